/*
 * Turns a refused request into one of the failure kinds, from the status code first, then the
 * shape of the path, then the trimmed message. The path helpers cut off the user segment and
 * compare the rest as a whole, so a trailing slash or an extra segment does not match. The two
 * e-mail code checks share one helper and stand apart from the classifier, which reports every 403
 * as authenticationRequired. Nothing here keeps state.
 */
#include "app/settings/pairing/device_pairing_api_failure.h"

#include <optional>
#include <string>

#include "app/api/client/zelvane_api_text.h"

namespace zelvane {
namespace {

// The rest of `path` after "/v1/users/<id>", where the id is one or more
// characters other than '/'; none when the path does not start so.
std::optional<std::string_view> afterUserSegment(std::string_view path) {
  constexpr std::string_view prefix = "/v1/users/";
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  // A slash at 0 means an empty id, as in "/v1/users//devices"; no slash means that nothing
  // follows the id.
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  // The slash stays in the result: "/v1/users/u-1/devices" gives "/devices", while
  // "/v1/users/a/b/devices" gives "/b/devices" and matches nothing. The view points into the
  // caller's path.
  return rest.substr(slash);
}

// "/v1/users/<id>/devices", with "/challenges" when `challenges` allows it.
bool isDevicesPath(std::string_view path, bool challenges) {
  const std::optional<std::string_view> rest = afterUserSegment(path);
  if (!rest) return false;
  return *rest == "/devices" || (challenges && *rest == "/devices/challenges");
}

// "/v1/users/<id>/key-authority/device-enrollments/" + prepare, readback or acknowledgements.
bool isEnrollmentPath(std::string_view path) {
  const std::optional<std::string_view> rest = afterUserSegment(path);
  if (!rest) return false;
  constexpr std::string_view enrollments = "/key-authority/device-enrollments/";
  if (!rest->starts_with(enrollments)) return false;
  const std::string_view step = rest->substr(enrollments.size());
  // Compared whole, so "readbacks" or "readback/x" is no step.
  return step == "prepare" || step == "readback" || step == "acknowledgements";
}

// The shared test of the two e-mail code refusals: 403, the expected trimmed
// message, on the devices path without its challenges.
bool isDevicePairingEmailCodeFailure(std::string_view expected, std::string_view path, std::string_view message,
                                     int statusCode) {
  return statusCode == 403 && trimZelvaneText(message) == expected && isDevicesPath(path, false);
}

}  // namespace

std::string_view devicePairingApiFailureName(DevicePairingApiFailure failure) {
  switch (failure) {
    case DevicePairingApiFailure::requestMustBeRegenerated:
      return "requestMustBeRegenerated";
    case DevicePairingApiFailure::authorizationPending:
      return "authorizationPending";
    case DevicePairingApiFailure::enrollmentIntentChanged:
      return "enrollmentIntentChanged";
    case DevicePairingApiFailure::deviceBindingChanged:
      return "deviceBindingChanged";
    case DevicePairingApiFailure::enrollmentReceiptChanged:
      return "enrollmentReceiptChanged";
    case DevicePairingApiFailure::authenticationRequired:
      return "authenticationRequired";
    case DevicePairingApiFailure::failed:
      return "failed";
  }
  // Reached only by a value outside the enum. With no default in the switch, compilers can warn
  // about a member that was added but not named.
  return "failed";
}

DevicePairingApiFailure classifyDevicePairingApiFailure(std::string_view path, std::string_view message,
                                                        int statusCode) {
  using Failure = DevicePairingApiFailure;
  // Comes before any look at the path or message, so a caller that wants to know about a locked or
  // rejected e-mail code has to ask the two functions below.
  if (statusCode == 401 || statusCode == 403) return Failure::authenticationRequired;
  if (statusCode != 409) return Failure::failed;
  const bool devices = isDevicesPath(path, true);
  const bool enrollment = isEnrollmentPath(path);
  // From here on exactly one of the two flags is true, as no path has both shapes.
  if (!devices && !enrollment) return Failure::failed;
  const std::string trimmed = trimZelvaneText(message);
  if (trimmed == "device pairing request must be regenerated") {
    return devices ? Failure::requestMustBeRegenerated : Failure::failed;
  }
  if (trimmed == "device authorization challenge already pending") {
    return devices ? Failure::authorizationPending : Failure::failed;
  }
  // The one message that counts on both kinds of path, so it needs no further check.
  if (trimmed == "device enrollment intent changed") return Failure::enrollmentIntentChanged;
  if (trimmed == "device locator already exists" || trimmed == "device key generation already exists") {
    return devices ? Failure::deviceBindingChanged : Failure::failed;
  }
  if (trimmed == "device enrollment receipt changed") {
    return enrollment ? Failure::enrollmentReceiptChanged : Failure::failed;
  }
  return Failure::failed;
}

bool isDevicePairingEmailCodeLocked(std::string_view path, std::string_view message, int statusCode) {
  return isDevicePairingEmailCodeFailure("email_confirmation_locked", path, message, statusCode);
}

bool isDevicePairingEmailCodeRejected(std::string_view path, std::string_view message, int statusCode) {
  return isDevicePairingEmailCodeFailure("email_confirmation_rejected", path, message, statusCode);
}

}  // namespace zelvane
