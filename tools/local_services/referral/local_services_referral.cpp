/*
 * Ties the referral routes to the stored identity profiles through two callbacks: one reads the
 * user's profile text afresh whenever it is asked, the other turns a new code into a report line.
 */
#include "tools/local_services/referral/local_services_referral.h"

#include <utility>

#include "app/core/json.h"

namespace zelvane {

LocalServicesReferral::LocalServicesReferral(FakeAppServer& server, test::FakeRootHydrationRoutes& profiles,
                                             Report report)
    : routes_(server) {
  // Holds the caller's map owner and no copy, so a profile verified later is seen.
  test::FakeRootHydrationRoutes* held = &profiles;
  routes_.identityVerified = [held](const std::string& userId) { return profileVerified(*held, userId); };
  routes_.onCodeCreated = [report = std::move(report)](const std::string& userId, const std::string& code) {
    if (report) report("referral code for user " + userId + ": " + code);
  };
}

bool LocalServicesReferral::profileVerified(const test::FakeRootHydrationRoutes& profiles, const std::string& userId) {
  const auto found = profiles.kycProfiles.find(userId);
  if (found == profiles.kycProfiles.end()) return false;
  // Malformed text yields a non-object instead of an exception and so counts as not verified.
  const Json profile = Json::parse(found->second, nullptr, /*allow_exceptions=*/false);
  if (!profile.is_object()) return false;
  const auto status = profile.find("status");
  return status != profile.end() && status->is_string() && status->get<std::string>() == "verified";
}

}  // namespace zelvane
