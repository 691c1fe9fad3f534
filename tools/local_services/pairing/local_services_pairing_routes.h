// The app server's pair-device routes in zelvane-local-services: the
// "pair_device" challenge an authorizing device starts for a new
// installation's candidate key, the new device's registration and the Key
// Authority challenge of a completion (tests/support's FakePairDeviceRoutes,
// mounted after the Z2 session routes, answering only the requests of a
// pairing; every other request on those paths goes to the routes before).
// The code such a challenge asks for
// is the run's one e-mail code, so the line the program prints for every
// device challenge ("e-mail code for user <id>: <code>") is also the code of
// a pairing.
//
// Beside them, the paired device's enrolment with the Key Authority: its
// first factor lease carries the enrolment ticket the authorizing device
// signed, and the lease's answer then names the enroll_device request
// (`enrollments().enrollmentRequestFor`, which the factor-lease route asks);
// the device acknowledges the Key Authority's receipt on its own route.
#pragma once

#include <string>

#include "app/core/clock.h"
#include "tests/support/app_server/enrollment/fake_device_enrollment_lease_routes.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_pair_device_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"

namespace zelvane {

class LocalServicesPairingRoutes {
 public:
  // Everything outlives the routes.
  LocalServicesPairingRoutes(FakeAppServer& server, FakeZ2SessionRoutes& sessions, const Clock& clock);

  // The run's e-mail code, from now on the code of every pairing too.
  void useEmailCode(const std::string& code) { routes_.emailCode = code; }

  FakePairDeviceRoutes& routes() { return routes_; }
  test::FakeDeviceEnrollmentLeaseRoutes& enrollments() { return enrollments_; }

 private:
  FakePairDeviceRoutes routes_;
  test::FakeDeviceEnrollmentLeaseRoutes enrollments_;
};

}  // namespace zelvane
