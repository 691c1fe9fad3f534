// Profile updates on the local app server: POST /v1/users/{user}/kyc/start
// with purpose "PROFILE_UPDATE" (a device-bound session of that user) answers
// 201 with a "processing" session of the provider, without a hosted flow, and
// the user's profile (GET .../kyc-profile) shows the update as a pending
// PROFILE_UPDATE candidate beside the CURRENT identity. 5 s later the CURRENT
// identity advances (a new version, reconciled later, the pending candidate
// gone) and the intent counts as completed: a start with its key again is the
// server's 409 "idempotency_key belongs to a completed identity intent".
// Prints
//   "profile update started for user <user id>: CURRENT advances in 5 s"
//   "profile update reconciled for user <user id>: CURRENT version <n>"
// Starts of any other purpose are left to the routes mounted before.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <QObject>

#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"

namespace zelvane {

class LocalServicesProfileUpdateRoutes final : public QObject {
 public:
  using Report = std::function<void(const std::string& line)>;

  // Installs the route on `server`; the server and the profiles must outlive
  // this object, which must outlive every request.
  LocalServicesProfileUpdateRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& profiles, Report report,
                                   std::chrono::milliseconds reconcileDelay = std::chrono::seconds(5));

  // The profile with CURRENT version `generation` and, when `pending`, a
  // profile update waiting for the provider (exposed for the tests).
  static std::string profileText(const std::string& userId, int generation, bool pending);
  // The version id of CURRENT version `generation`.
  static std::string versionIdOf(int generation);

 private:
  struct Intent {
    std::string sessionId;
    bool completed = false;
  };
  LoopbackHttpResponse start(const FakeAppServerRequest& request);

  test::FakeRootHydrationRoutes& profiles_;
  Report report_;
  std::chrono::milliseconds reconcileDelay_;
  std::map<std::string, Intent> intents_;   // user id + "/" + idempotency key
  std::map<std::string, int> generations_;  // user id -> CURRENT version
  int sessions_ = 0;
};

}  // namespace zelvane
