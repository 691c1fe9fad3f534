// What a refusal of the pairing and enrollment endpoints means for the two
// pairing screens and the devices screen: one of seven kinds, and the two
// e-mail code refusals of a device authorization told apart. The callers pass
// the path, the message and the status code of a ZelvaneApiException.
#pragma once

#include <string_view>

namespace zelvane {

enum class DevicePairingApiFailure {
  requestMustBeRegenerated,  // the server wants a new pairing request
  authorizationPending,      // another authorization is already pending for this request
  enrollmentIntentChanged,   // the request no longer matches the pending enrollment intent
  deviceBindingChanged,      // the device (locator or key generation) is already registered
  enrollmentReceiptChanged,  // the Key Authority enrollment receipt changed
  authenticationRequired,    // refused for authentication (401 or 403)
  failed,                    // anything else
};

// The member's name ("requestMustBeRegenerated", ...), for logs and tests.
std::string_view devicePairingApiFailureName(DevicePairingApiFailure failure);

// 401 and 403 need authentication on any path; a 409 on a user's devices path
// ("/v1/users/<id>/devices", optionally "/challenges") or enrollment path
// ("/v1/users/<id>/key-authority/device-enrollments/" + prepare, readback or
// acknowledgements) is told by its trimmed message; everything else failed.
DevicePairingApiFailure classifyDevicePairingApiFailure(std::string_view path, std::string_view message,
                                                        int statusCode);

// 403 "email_confirmation_locked" on "/v1/users/<id>/devices" (not its challenges).
bool isDevicePairingEmailCodeLocked(std::string_view path, std::string_view message, int statusCode);
// 403 "email_confirmation_rejected" on "/v1/users/<id>/devices" (not its challenges).
bool isDevicePairingEmailCodeRejected(std::string_view path, std::string_view message, int statusCode);

}  // namespace zelvane
