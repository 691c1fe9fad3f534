// The owner-key release of a level-2 recovery on the local app server: the
// recovering installation's Key Authority challenge under its recovery
// authorization and the share release (prepare and finalize) of
// FakeLevel2OwnerKeyRoutes, bound to the account as the local services know
// it. The rest of the completion (the CURRENT owner-key material, the
// operation and candidate routes, the heartbeat and the new Share A) is the
// local services' own, as for a first set-up.
//
// Each request is bound to the level-2 authorization whose device step
// authorized the session's device (LocalServicesLevel2Routes): the release
// names that authorization, its operation and idempotency key, the target
// device and installation, and the owner's authority generation at the local
// Key Authority, whose Share B (derived there from the live factor of that
// generation) it seals to the target. The Share A it hands out is the one the
// account registered for that generation (the recovery-share-a route, kept
// here by user as the set-up sends it). A request of a device no recovery
// authorized, or of an account without a Share A of its generation, is
// declined (404 as an unknown route).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z7_level2_routes.h"
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tools/local_services/local_services_level2_routes.h"

namespace zelvane {

class LocalServicesLevel2OwnerKey {
 public:
  // Installs the routes on `server`; install it after the route that takes
  // the Share A registrations, which it watches. Every argument must outlive
  // this object, which must outlive every request.
  LocalServicesLevel2OwnerKey(FakeAppServer& server, const Clock& clock, test::FakeKeyAuthority& keyAuthority,
                              const LocalServicesLevel2Routes& level2);

  // The Share A registration of the user for an authority generation, as the
  // set-up sent it (the newest one), or none.
  std::optional<Json> shareARegistration(const std::string& userId, std::int64_t generation) const;
  // What the release routes took, in order ("challenge", "prepare", "finalize").
  const std::vector<test::FakeLevel2OwnerKeyRoutes::Call>& calls() const { return http_.calls(); }

 private:
  bool bind(const FakeAppServerRequest& request);

  test::FakeKeyAuthority& keyAuthority_;
  const LocalServicesLevel2Routes& level2_;
  // (user id, authority generation) -> the registration's JSON.
  std::map<std::pair<std::string, std::int64_t>, Json> shareARegistrations_;
  test::FakeZ7Level2Routes routes_;
  test::FakeLevel2OwnerKeyRoutes http_;
};

}  // namespace zelvane
