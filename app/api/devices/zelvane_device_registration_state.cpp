/*
 * Hands out each stored intent or supersession at most once, because a take removes the entry it
 * returns and a repeat gets nullopt until something new is stored.
 */
#include "app/api/devices/zelvane_device_registration_state.h"

namespace zelvane {

std::optional<DeviceRegistrationIntent> ZelvaneDeviceRegistrationState::takePendingInitialRegistrationIntent(
    const std::string& userId) {
  auto it = pendingInitialRegistrationIntents.find(userId);
  if (it == pendingInitialRegistrationIntents.end()) return std::nullopt;
  // Moved out first, since the erase destroys the map entry that the iterator points to.
  DeviceRegistrationIntent intent = std::move(it->second);
  pendingInitialRegistrationIntents.erase(it);
  return intent;
}

std::optional<ZelvaneInitialRegistrationSupersession> ZelvaneDeviceRegistrationState::takeSupersession(
    const std::string& challengeId) {
  auto it = initialRegistrationSupersessions.find(challengeId);
  if (it == initialRegistrationSupersessions.end()) return std::nullopt;
  ZelvaneInitialRegistrationSupersession supersession = std::move(it->second);
  initialRegistrationSupersessions.erase(it);
  return supersession;
}

void ZelvaneDeviceRegistrationState::forgetUser(const std::string& userId) {
  pendingInitialRegistrationIntents.erase(userId);
  // This map is keyed by challenge id, so the user's entries are found by scanning the intents.
  std::erase_if(initialRegistrationSupersessions,
                [&userId](const auto& entry) { return entry.second.intent.userId == userId; });
}

}  // namespace zelvane
