// The app server's side of a paired device's first factor lease, beside the
// lease's own route: a lease authorization whose request carries an
// enrolment ticket (the new device's, signed by the authorizing device) is
// answered with the enroll_device request the Key Authority then receives
// from the new device, and the device's acknowledgement of the Key
// Authority's receipt (POST .../key-authority/device-enrollments/
// acknowledgements) is checked against the lease it followed and answered.
//
// What it checks: the ticket names the session's user and device (target
// id, generation, install id and signing key), the sealing key is given
// with its digest and the mode is one the lease knows; an acknowledgement
// names an operation a lease carried, and its receipt the same ticket
// operation, target device and sealing key. The enroll_device body and the
// acknowledgement are written member by member from its own lines; the
// ticket's transcript and the receipt's are the test side's renderings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z2_session_routes.h"

namespace zelvane::test {

class FakeDeviceEnrollmentLeaseRoutes {
 public:
  // Installs the acknowledgement route on `server`; everything outlives it.
  FakeDeviceEnrollmentLeaseRoutes(FakeAppServer& server, const FakeZ2SessionRoutes& sessions);

  // The enroll_device request ({"body_base64url", "body_sha256"}) for a lease
  // authorization `asked` of the session's device, bound to the lease's
  // authorization id, challenge nonce and times; none when `asked` carries
  // no ticket; `refusal` names the error when the ticket does not fit.
  std::optional<Json> enrollmentRequestFor(const FakeAppSession& session, const Json& asked,
                                           const std::string& authorizationId, const std::string& challengeNonce,
                                           std::int64_t issuedAt, std::int64_t expiresAt, std::string& refusal);

  // The tickets of the acknowledged enrolments, in order.
  const std::vector<Json>& acknowledgedTickets() const { return acknowledged_; }

 private:
  struct Lease {
    std::string userId;
    std::string deviceId;
    std::string sealingKeySha256;
    Json ticket;
  };

  LoopbackHttpResponse acknowledge(const FakeAppServerRequest& request);

  const FakeZ2SessionRoutes& sessions_;
  std::map<std::string, Lease> leases_;  // by the ticket's operation id
  std::vector<Json> acknowledged_;
};

}  // namespace zelvane::test
