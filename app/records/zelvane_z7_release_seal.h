// The server's release-seal readback: what the beneficiaries would receive if
// a release happened now. The wire form is strict: any other key set,
// version label or state is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneZ7ReleaseSealVersion = "z7-release-seal-v1";

enum class ZelvaneZ7ReleaseSealState { noPackages, sealed, changesPending, blocked };

enum class ZelvaneZ7ReleaseDelivery { current, lastSealed, none };

// "NO_PACKAGES", "SEALED", "CHANGES_PENDING", "BLOCKED".
std::string_view wireValue(ZelvaneZ7ReleaseSealState state);
// "CURRENT", "LAST_SEALED", "NONE".
std::string_view wireValue(ZelvaneZ7ReleaseDelivery delivery);

// The member whose wire value equals the value exactly (case-sensitive; a
// value that is not a string matches nothing); else FormatException
// "Z7 release seal state is not supported." resp.
// "Z7 release seal delivery is not supported.".
ZelvaneZ7ReleaseSealState zelvaneZ7ReleaseSealStateFromWireValue(const Json& value);
ZelvaneZ7ReleaseDelivery zelvaneZ7ReleaseDeliveryFromWireValue(const Json& value);

struct ZelvaneZ7ReleaseSeal {
  std::int64_t ownerReleaseGeneration = 0;  // >= 0
  ZelvaneZ7ReleaseSealState state = ZelvaneZ7ReleaseSealState::noPackages;
  ZelvaneZ7ReleaseDelivery deliveryNow = ZelvaneZ7ReleaseDelivery::none;
  std::int64_t unassignedAssetCount = 0;  // >= 0, assets assigned to no beneficiary

  // Reads the wire object: exactly "version", "owner_release_generation",
  // "state", "delivery_if_triggered_now" and "unassigned_asset_count", checked
  // in that order. Failures are FormatExceptions with the record's messages.
  static ZelvaneZ7ReleaseSeal fromJson(const Json& object);
  // Parses the text (refusing duplicate member names with the key-set
  // message) and reads it as fromJson does.
  static ZelvaneZ7ReleaseSeal fromJsonText(std::string_view text);

  // The wire object with its members in the order above.
  Json toJson() const;

  bool operator==(const ZelvaneZ7ReleaseSeal&) const = default;
};

}  // namespace zelvane

template <>
struct std::hash<zelvane::ZelvaneZ7ReleaseSeal> {
  std::size_t operator()(const zelvane::ZelvaneZ7ReleaseSeal& value) const noexcept;
};
