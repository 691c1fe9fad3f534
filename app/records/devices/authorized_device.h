// One device that may open the vault, as the devices and profile pages list it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// `primary` is the device of the current session; every other device is
// `secondary` (a device that has just joined by pairing is secondary and current).
enum class AuthorizedDeviceRole { primary, secondary };

// From the server's active flag.
enum class AuthorizedDeviceStatus { active, revoked };

// The fields AuthorizedDevice::copyWith may replace; an absent member keeps the old value.
struct AuthorizedDeviceChanges {
  std::optional<std::string> name{};
  std::optional<AuthorizedDeviceStatus> status{};
};

// The kind and activity texts of a device record read from the server, as
// the record holds them (English); the pages show them in the owner's language.
inline constexpr std::string_view kAuthorizedDeviceClientKind = "Zelvane client";
inline constexpr std::string_view kAuthorizedDeviceNeverSynced = "Never synced";
inline constexpr std::string_view kAuthorizedDeviceLastSyncLead = "Last sync ";

struct AuthorizedDevice {
  std::string id{};
  std::string name{};           // display name
  std::string platformLabel{};  // the kind of client or the platform
  std::string activityLabel{};  // last synchronisation or access
  AuthorizedDeviceRole role = AuthorizedDeviceRole::secondary;
  AuthorizedDeviceStatus status = AuthorizedDeviceStatus::active;
  bool isCurrent = false;  // the device is this installation

  // Revoking a device on screen is copyWith({.status = revoked}).
  AuthorizedDevice copyWith(const AuthorizedDeviceChanges& changes) const;

  bool operator==(const AuthorizedDevice&) const = default;
};

}  // namespace zelvane
