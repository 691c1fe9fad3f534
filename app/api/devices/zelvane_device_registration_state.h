// What the API client remembers between device-registration calls, in memory
// only (lost on restart, never persisted): the initial-registration intents
// whose device the server no longer knows, per user, and the new challenges
// that supersede such an intent, per challenge id. The client instance owns
// one of these; its copies share it. Each lookup-and-removal is one step on
// the UI thread, so the maps need no lock.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

// A stored initial-registration intent and the new "register_initial"
// challenge that replaces it.
struct ZelvaneInitialRegistrationSupersession {
  DeviceRegistrationIntent intent;
  ZelvaneDeviceAuthorizationChallenge challenge;
};

struct ZelvaneDeviceRegistrationState {
  // user id -> the intent that the next "register_initial" start takes out.
  std::map<std::string, DeviceRegistrationIntent> pendingInitialRegistrationIntents;
  // challenge id -> the supersession that candidate signing of that challenge takes out.
  std::map<std::string, ZelvaneInitialRegistrationSupersession> initialRegistrationSupersessions;

  // Removes and returns the user's pending initial intent.
  std::optional<DeviceRegistrationIntent> takePendingInitialRegistrationIntent(const std::string& userId);
  // Removes and returns the supersession recorded for the challenge.
  std::optional<ZelvaneInitialRegistrationSupersession> takeSupersession(const std::string& challengeId);
  // Drops the user's pending intent and every supersession whose intent is the user's.
  void forgetUser(const std::string& userId);
};

// An unfinished paired registration can only be continued by pairing again.
// Recognised by its type (like a 403 "device_pairing_required" on a devices path).
class ZelvanePairedRegistrationContinuationRequired : public ZelvaneApiException {
 public:
  ZelvanePairedRegistrationContinuationRequired(int statusCode, std::string message, std::string path)
      : ZelvaneApiException(statusCode, std::move(message), std::move(path)) {}
};

}  // namespace zelvane
