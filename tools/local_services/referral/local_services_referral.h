// The referral invite on the local app server: the fake referral routes
// (state, own code, attribution), whose attribution locks once the user's
// identity-verification profile is verified, with every own code it makes
// printed ("referral code for user <user>: <code>") so that a second
// account can apply it.
#pragma once

#include <functional>
#include <string>

#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/app_server/referral/fake_referral_routes.h"

namespace zelvane {

class LocalServicesReferral {
 public:
  using Report = std::function<void(const std::string& line)>;

  // The server and the profiles must outlive this object.
  LocalServicesReferral(FakeAppServer& server, test::FakeRootHydrationRoutes& profiles, Report report);

  FakeReferralRoutes& routes() { return routes_; }

  // Whether the profile the hydration routes hold for the user is verified.
  static bool profileVerified(const test::FakeRootHydrationRoutes& profiles, const std::string& userId);

 private:
  FakeReferralRoutes routes_;
};

}  // namespace zelvane
