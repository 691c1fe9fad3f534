// The candidate half of a level-2 recovery over HTTP: what the recovering
// installation calls once the owner key is rebuilt, to reserve, prepare and
// commit it under the new password as the next generation.
//
//   FakeLevel2CandidateRoutes candidate(server, keyAuthority, clock);
//   candidate.followCommits(ownerKeyRoutes, before);  // CURRENT after the commit
//
// Server rules (each route needs the device-bound session of the path's user):
//   the owner-key operation routes (FakeOwnerKeyOperationRoutes over the
//        fake Key Authority: reserve, candidate transition, resume, lifecycle
//        contexts, intents and transitions); a reservation's Key Authority
//        request is the reserve_candidate body written here member by member
//        from the reservation and the operation (its challenge issued now for
//        ten minutes, step-up "mfa-aal2"), on `clientInstallId`
//   GET  /v1/users/{user}/heartbeat   200 a new account's heartbeat state
//        (frequency `heartbeatFrequencyDays`, release generation 1)
//   POST /v1/users/{user}/key-authority/recovery-share-a   201 the receipt
//        of the registration (its id, generation and ciphertext digest),
//        which is kept in `shareARegistrations`; 400 "invalid_request" for a
//        body without one
// `followCommits` makes the owner-key routes' CURRENT material that of the
// committed candidate of the reservation (its owner-key id and verifier from
// the reservation, its wrapper and digests from the candidate the operation
// routes kept), and `before` until then.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane::test {

class FakeLevel2CandidateRoutes {
 public:
  // Installs the routes; every argument must outlive the server.
  FakeLevel2CandidateRoutes(FakeAppServer& server, FakeKeyAuthority& keyAuthority, const Clock& clock);

  void followCommits(FakeLevel2OwnerKeyRoutes& ownerKeyRoutes, ZelvaneZ7CurrentOwnerKeyMaterial before);

  FakeOwnerKeyOperationRoutes& operations() { return operations_; }
  // The reservation request of each operation, by operation id.
  const std::map<std::string, Json>& reservations() const { return reservations_; }
  const std::vector<Json>& shareARegistrations() const { return shareARegistrations_; }
  std::int64_t heartbeatFrequencyDays = 15;
  // The installation the server knows for the recovering device: the
  // reserved operation's (else the operation routes' stand-in).
  std::string clientInstallId;

 private:
  void writeKeyAuthorityReservation(const FakeAppServerRequest& request, Json& operation);

  const Clock& clock_;
  FakeOwnerKeyOperationRoutes operations_;
  std::map<std::string, Json> reservations_;
  std::vector<Json> shareARegistrations_;
};

}  // namespace zelvane::test
