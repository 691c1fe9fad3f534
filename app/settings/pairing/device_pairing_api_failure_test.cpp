// The pairing failure classifier and the two e-mail code refusals over a
// table of paths, messages and statuses: the two path shapes (whole path,
// case-sensitive, one user segment), the trimmed messages and which message
// counts on which path.
#include "app/settings/pairing/device_pairing_api_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

using Failure = DevicePairingApiFailure;

// The well-formed paths: the first two have the devices shape, the other three the enrollment
// shape. Malformed variants are written out in the rows that use them.
constexpr const char* kDevices = "/v1/users/u-1/devices";
// Counts as a devices path for the classifier but not for the e-mail code checks, so it appears in
// both tables with opposite meaning.
constexpr const char* kChallenges = "/v1/users/u-1/devices/challenges";
constexpr const char* kPrepare = "/v1/users/u-1/key-authority/device-enrollments/prepare";
constexpr const char* kReadback = "/v1/users/u-1/key-authority/device-enrollments/readback";
constexpr const char* kAcknowledgements = "/v1/users/u-1/key-authority/device-enrollments/acknowledgements";

// Each row changes one thing against a row that succeeds, such as the status, the path or the case
// of a letter, so a failing row points at the rule that broke.
TEST(DevicePairingApiFailureTest, ClassifiesByStatusPathAndTrimmedMessage) {
  struct Case {
    const char* path;
    const char* message;
    int status;
    Failure expected;
  };
  // Two rows traced: "  device locator already exists \n" with 409 on the devices path is trimmed,
  // matches and gives deviceBindingChanged. The same message on the prepare path also passes the
  // path check, but it counts only for devices and so gives failed. A new message needs a row on
  // both kinds of path, as the classifier decides that for each message.
  const std::vector<Case> cases = {
      // 401 and 403 need authentication whatever the path and message.
      {kDevices, "anything", 401, Failure::authenticationRequired},
      {"/v1/elsewhere", "device locator already exists", 403, Failure::authenticationRequired},
      {kDevices, "email_confirmation_locked", 403, Failure::authenticationRequired},
      // A 500 (and any other status but 409) failed on every path.
      {kDevices, "device locator already exists", 500, Failure::failed},
      {kReadback, "device enrollment receipt changed", 500, Failure::failed},
      {"/v1/elsewhere", "x", 500, Failure::failed},
      {kDevices, "device pairing request must be regenerated", 400, Failure::failed},
      // Each message on the paths it counts on, and failed on the others.
      {kDevices, "device pairing request must be regenerated", 409, Failure::requestMustBeRegenerated},
      {kChallenges, "device pairing request must be regenerated", 409, Failure::requestMustBeRegenerated},
      {kPrepare, "device pairing request must be regenerated", 409, Failure::failed},
      {kChallenges, "device authorization challenge already pending", 409, Failure::authorizationPending},
      {kReadback, "device authorization challenge already pending", 409, Failure::failed},
      {kDevices, "device enrollment intent changed", 409, Failure::enrollmentIntentChanged},
      {kAcknowledgements, "device enrollment intent changed", 409, Failure::enrollmentIntentChanged},
      {kDevices, "  device locator already exists \n", 409, Failure::deviceBindingChanged},
      {kDevices, "device key generation already exists", 409, Failure::deviceBindingChanged},
      {kPrepare, "device locator already exists", 409, Failure::failed},
      {kReadback, "device enrollment receipt changed", 409, Failure::enrollmentReceiptChanged},
      {kDevices, "device enrollment receipt changed", 409, Failure::failed},
      {kDevices, "some other conflict", 409, Failure::failed},
      {kDevices, "Device locator already exists", 409, Failure::failed},
      // Path shapes: the whole path, case-sensitive, exactly one user segment.
      {"/v1/users/u-1/devices/", "device locator already exists", 409, Failure::failed},
      {"/v1/users//devices", "device locator already exists", 409, Failure::failed},
      {"/v1/users/a/b/devices", "device locator already exists", 409, Failure::failed},
      {"/v1/users/u-1/Devices", "device locator already exists", 409, Failure::failed},
      {"/api/v1/users/u-1/devices", "device locator already exists", 409, Failure::failed},
      {"/v1/users/u-1/devices/challenges/x", "device authorization challenge already pending", 409, Failure::failed},
      {"/v1/users/u-1/devices/abc", "device enrollment intent changed", 409, Failure::failed},
      {"/v1/users/u-1/key-authority/device-enrollments/", "device enrollment receipt changed", 409, Failure::failed},
      {"/v1/users/u-1/key-authority/device-enrollments/readbacks", "device enrollment receipt changed", 409,
       Failure::failed},
      {"/v1/users/u-1/key-authority/device-enrollments/readback/x", "device enrollment receipt changed", 409,
       Failure::failed},
      {"/v1/users/u-1/key-authority/device-enrollments/prepare", "device enrollment receipt changed", 409,
       Failure::enrollmentReceiptChanged},
  };
  for (const Case& c : cases) {
    // The rows have no names, so path, status and message are put together as the label of a
    // failing one.
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " \"" + c.message + "\"");
    // Compares the names and not the enum values, so a failure prints readable words. The names
    // differ from member to member, so equal names mean equal kinds.
    EXPECT_EQ(devicePairingApiFailureName(classifyDevicePairingApiFailure(c.path, c.message, c.status)),
              devicePairingApiFailureName(c.expected));
  }
}

// Both functions run on every row, so a row also shows that the refusal meant for one is not taken
// for the other. No row expects both to be true.
TEST(DevicePairingApiFailureTest, TellsTheTwoEmailCodeRefusalsApartOnTheDevicesPathOnly) {
  struct Case {
    const char* path;
    const char* message;
    int status;
    bool locked;
    bool rejected;
  };
  // The path, the status and the message have to fit together. " email_confirmation_locked\t" with
  // 403 on the devices path is trimmed and counts as locked; with 401, on the challenges path or
  // in capitals the same text counts as neither. The last row has the same prefix but another
  // ending, which shows that the message is compared whole.
  const std::vector<Case> cases = {
      {kDevices, "email_confirmation_locked", 403, true, false},
      {kDevices, " email_confirmation_locked\t", 403, true, false},
      {kDevices, "email_confirmation_rejected", 403, false, true},
      // Not on the challenges path, though the classifier's devices path holds it.
      {kChallenges, "email_confirmation_locked", 403, false, false},
      {kChallenges, "email_confirmation_rejected", 403, false, false},
      {"/v1/users/u-1/devices/", "email_confirmation_locked", 403, false, false},
      {"/v1/users//devices", "email_confirmation_rejected", 403, false, false},
      {kPrepare, "email_confirmation_locked", 403, false, false},
      // Only a 403.
      {kDevices, "email_confirmation_locked", 401, false, false},
      {kDevices, "email_confirmation_rejected", 409, false, false},
      {kDevices, "EMAIL_CONFIRMATION_LOCKED", 403, false, false},
      {kDevices, "email_confirmation_required", 403, false, false},
  };
  for (const Case& c : cases) {
    // The same label as in the test above; the two checks below share it, and the failing
    // expression tells which of them it was.
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " \"" + c.message + "\"");
    EXPECT_EQ(isDevicePairingEmailCodeLocked(c.path, c.message, c.status), c.locked);
    EXPECT_EQ(isDevicePairingEmailCodeRejected(c.path, c.message, c.status), c.rejected);
  }
}

}  // namespace
}  // namespace zelvane
