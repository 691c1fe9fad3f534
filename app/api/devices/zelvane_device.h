// One entry of the user's device list on the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneDefaultClientType = "pwa_browser";

struct ZelvaneDevice {
  std::string deviceId;
  std::string userId;
  std::string label;               // the owner's name for the device
  std::string publicKey;           // the device's signing public key as the server stores it
  std::int64_t keyGeneration = 0;  // 0 when the server names none
  std::optional<std::string> clientInstallId;
  std::string clientType = std::string(kZelvaneDefaultClientType);  // when absent or blank
  bool active = false;                                              // false for a revoked device
  std::optional<UtcInstant> lastHeartbeatAt;

  // Keys not named are ignored.
  static ZelvaneDevice fromJson(const Json& json);

  bool operator==(const ZelvaneDevice&) const = default;
};

}  // namespace zelvane
