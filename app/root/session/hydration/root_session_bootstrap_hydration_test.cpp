// The start-up of a signed-in installation end to end: the window's admission
// starts the bootstrap, which restores the stored session and hydrates the
// view model from the fake app server through the root's own hydration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/root/session/hydration/root_package_rehydration.h"
#include "app/root/session/root_session_bootstrap.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/offline_store_harness.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using test::FakeRootHydrationRoutes;
using test::kSessionRigUser;

// Drives the whole start-up through the rig. The rig's own root is used, so the constructor only
// adds what the run reads: the vault keys, the rehydration service, two recording hooks and the
// server's answers.
class BootstrapHydration : public ::testing::Test {
 protected:
  BootstrapHydration() {
    RootServices& services = rig.context().services;
    services.vaultKeys = &rig.vaultKeys;
    // No package key is restored here; the listing is still requested, and the tests look at that
    // request.
    Z7PackageKeyRestoreCallback restoreNothing = [](Z7PackageKeyRestoreCall) -> QCoro::Task<void> { co_return; };
    services.rehydrateEncryptedPackages =
        packageRehydrationOver(offline.store, rig.vaultKeys, restoreNothing, snapshot, rig.base.scheduler.clock());
    // This step belongs to the bootstrap, not to the hydration hooks set below, which is how the
    // third test can tell a bootstrap from a later refresh.
    rig.root().sessionBootstrap().steps().flushPendingOfflineSyncQueue = [this] { calls.push_back("flush"); };
    // The current hooks are copied, one is replaced and the whole set is put back, so the root's
    // other hooks stay as they were wired.
    RootHydrationHooks hooks = rig.root().authenticatedHydration().hooks();
    hooks.submitPendingReferralAttribution = [this](ZelvaneRuntimeSession, std::int64_t g) -> QCoro::Task<void> {
      calls.push_back("referral " + std::to_string(g));
      co_return;
    };
    rig.root().authenticatedHydration().setHooks(hooks);

    rig.server.state().users[kSessionRigUser] = FakeAppServer::userRecord(kSessionRigUser, "owner@example.com", "it");
    rig.server.state().devices[kSessionRigUser] = {
        FakeAppServer::deviceRecord(test::kSessionRigDevice, kSessionRigUser, "Laptop", "AAAA", 1, true)};
    Json preferences = Json::object();
    preferences["user_id"] = kSessionRigUser;
    // Ninety days in both the preferences and the heartbeat; the release generation 7 comes from
    // the heartbeat alone, which lets a test see which of the two answers arrived.
    preferences["heartbeat_frequency_days"] = 90;
    preferences["owner_phone_e164"] = nullptr;
    rig.server.state().preferences[kSessionRigUser] = preferences;
    routes.kycProfiles[kSessionRigUser] =
        FakeRootHydrationRoutes::kycProfileText(kSessionRigUser, "verified", "provider");
    routes.heartbeats[kSessionRigUser] = FakeRootHydrationRoutes::heartbeatText(kSessionRigUser, 90, 7);
    routes.beneficiaries[kSessionRigUser] = FakeRootHydrationRoutes::beneficiariesText({"Marta Bianchi"});
    routes.readbacks[kSessionRigUser] = FakeRootHydrationRoutes::readbackText("CURRENT");
  }

  // Admission only starts the bootstrap, so the rig is run until no authenticated refresh future
  // is held, and then for another 50 ms, so that what is still under way can end before the
  // checks.
  void startAndSettle() {
    rig.root().pairingAdmission().startSessionBootstrap();
    rig.runUntil([this] { return !rig.root().sessionBootstrap().authenticatedRefreshFuture().has_value(); });
    rig.drain(std::chrono::milliseconds(50));
  }

  // The requests the server answered, in order, the user's prefix left out.
  std::vector<std::string> paths() const {
    const std::string prefix = std::string("/v1/users/") + kSessionRigUser;
    std::vector<std::string> out;
    for (std::string request : rig.serverRequests()) {
      const auto at = request.find(prefix);
      // Erasing the prefix turns the request for the user's own record into "GET ", which the next
      // step completes to "GET /"; a request for the user's devices becomes "GET /devices".
      if (at != std::string::npos) request.erase(at, prefix.size());
      if (request.back() == ' ') request += "/";
      out.push_back(request);
    }
    return out;
  }

  // The route fakes are built on rig.server and so must come after rig. The hooks and steps
  // capture this and write to calls.
  test::RootSessionRig rig;
  FakeRootHydrationRoutes routes{rig.server};
  FakeEncryptedPackageRoutes packages{rig.server, &rig.base.scheduler.clock()};
  testing_support::OfflineStoreHarness offline;
  Z7ServerPackageKeySnapshot snapshot;
  std::vector<std::string> calls;
};

TEST_F(BootstrapHydration, AStoredSessionHydratesInOrderAfterTheWindowIsAdmitted) {
  startAndSettle();

  std::vector<std::string> p = paths();
  // An exact count stops the test before the iterators of the sort below can reach past the end.
  ASSERT_EQ(p.size(), 9U);
  // Devices and beneficiaries are read together, in either order.
  std::sort(p.begin() + 4, p.begin() + 6);
  EXPECT_EQ(p, (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat",
                                         "GET /beneficiaries", "GET /devices", "GET /key-authority/runtime",
                                         "GET /key-authority/runtime", "GET /encrypted-packages"}));
  // Every one signed with the stored session's token.
  for (const FakeAppServerRecord& record : rig.server.records()) {
    EXPECT_TRUE(record.proofVerified) << record.request.path();
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + rig.storedSession->sessionToken());
  }
  const ZelvaneAppState& state = *rig.appState;
  EXPECT_EQ(state.profileEmail(), std::optional<std::string>("owner@example.com"));
  EXPECT_EQ(state.heartbeatFrequencyDays(), 90);
  EXPECT_EQ(state.ownerReleaseGeneration(), 7);
  ASSERT_EQ(state.beneficiaries().size(), 1U);
  EXPECT_EQ(state.beneficiaries()[0].name, "Marta Bianchi");
  ASSERT_EQ(state.authorizedDevices().size(), 1U);
  EXPECT_TRUE(state.authorizedDevices()[0].isCurrent);
  EXPECT_TRUE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(rig.context().boundRuntimeSession, rig.storedSession);
  // The referral of the run's generation, then the offline flush.
  EXPECT_EQ(calls, (std::vector<std::string>{"referral 0", "flush"}));
}

TEST_F(BootstrapHydration, ASignOutMidHydrationWritesNothingMore) {
  // The generation moves while the server is about to answer the heartbeat, so the request has
  // been recorded but its answer comes back to a run of an older generation.
  routes.beforeAnswer = [this](const std::string& route) {
    if (route == "heartbeat") rig.root().advanceAuthenticationGeneration();
  };
  startAndSettle();

  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  const ZelvaneAppState& state = *rig.appState;
  EXPECT_EQ(state.heartbeatFrequencyDays(), 90);  // the preferences came before
  EXPECT_EQ(state.ownerReleaseGeneration(), 0);   // the heartbeat's answer came after
  EXPECT_TRUE(state.beneficiaries().empty());
  EXPECT_FALSE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(calls.empty());  // no referral, no flush
}

TEST_F(BootstrapHydration, AnAuthenticatedRefreshAfterTheBootstrapHydratesAgainWithTheSameSession) {
  startAndSettle();
  rig.server.clearRecords();
  calls.clear();
  // Runs the refresh directly after the records and calls were emptied, so the nine requests and
  // the one referral counted below are its own.
  rig.run(rig.root().sessionBootstrap().handleAuthenticated());

  std::vector<std::string> p = paths();
  ASSERT_EQ(p.size(), 9U);
  EXPECT_EQ(p.front(), "GET /");
  EXPECT_EQ(p.back(), "GET /encrypted-packages");
  // The refresh's hydration waits for the flush of its own hooks (unset
  // here); the bootstrap's flush belongs to the bootstrap only.
  EXPECT_EQ(calls, (std::vector<std::string>{"referral 0"}));
  EXPECT_EQ(rig.appLock->userId(), std::optional<std::string>(kSessionRigUser));
}

}  // namespace
}  // namespace zelvane
