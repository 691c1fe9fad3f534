// The level-2 recovery on the local app server: the routes of
// FakeLevel2RecoveryRoutes (bootstrap, device, auth begin and complete, and
// the signed response resume) linked to the other local fakes, so that the
// app can finish a recovery it claimed there:
//   - every claim start the current-recovery routes answer reserves its
//     level-2 authorization here, for the target the start carried;
//   - every recovery token hash issued here is registered with the local
//     hosted authentication for the account's e-mail, so the app redeems it
//     there for the recovery session;
//   - the auth steps and the fresh password proofs take the live access
//     tokens of the local hosted authentication (their "sub", "session_id"
//     and "iat" claims);
//   - the device step registers the target device for the Z2 sessions, and
//     a Z2 session challenge may name the child authorization of a recovery
//     of that device once its auth step completed (AUTH_RESET_VERIFIED):
//     the new installation's first session.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/core/clock.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"
#include "tests/support/app_server/fake_level2_recovery_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane {

class LocalServicesLevel2Routes {
 public:
  // Installs the routes on `server` and links them; every argument must
  // outlive this object, which must outlive every request. It chains any
  // `editAnswer` the claim routes already had.
  LocalServicesLevel2Routes(FakeAppServer& server, const Clock& clock, FakeHostedAuthServer& hostedAuth,
                            FakeCurrentRecoveryRoutes& claims, FakeZ2SessionRoutes& sessions);

  // An account whose recovery token hashes the hosted auth redeems (its
  // e-mail as signed up).
  void addAccount(const std::string& email, const std::string& userId);

  FakeLevel2RecoveryRoutes& routes() { return routes_; }

  // The newest authorization whose device step authorized the user's
  // `deviceId` (the recovering installation's device), or none.
  const FakeLevel2RecoveryRoutes::Authorization* authorizationOfDevice(const std::string& userId,
                                                                       const std::string& deviceId) const;

 private:
  // Whether `childId` is the child authorization of a completed recovery of
  // the user's `deviceId`.
  bool completedChildAuthorization(const std::string& userId, const std::string& deviceId,
                                   const std::string& childId) const;

  FakeHostedAuthServer& hostedAuth_;
  std::map<std::string, std::string> emails_;  // user id -> e-mail
  // The recoveries whose device step ran, by user id, in order.
  std::multimap<std::string, FakeLevel2RecoveryRoutes::Authorization> authorizedDevices_;
  FakeLevel2RecoveryRoutes routes_;
};

}  // namespace zelvane
