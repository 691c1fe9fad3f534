#include "app/root/session/hydration/root_authenticated_hydration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/session/hydration/root_hydration_view.h"
#include "app/root/session/hydration/root_package_rehydration.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/offline_store_harness.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using test::FakeRootHydrationRoutes;

constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "55555555-5555-4555-8555-555555555555";
constexpr char kOtherDevice[] = "66666666-6666-4666-8666-666666666666";
constexpr char kReviewSource[] = "review_demo_access_v2";

// The hydration of the root in the session rig: the owner's stored session
// restored by the real runtime, the real API client against the fake app
// server (with the hydration's reads and the package listing added), the
// root's own session checks and vault binding, the view model and the
// device's vault keys. The members of later features are recorded in
// `calls`.
class HydrationFixture : public ::testing::Test {
 protected:
  HydrationFixture() {
    session = *rig.run(rig.runtime->ensureBootstrapped());
    RootServices& services = context().services;
    context().admissionPresentable = [] { return true; };
    services.vaultKeys = &rig.vaultKeys;
    services.rehydrateEncryptedPackages =
        packageRehydrationOver(offline.store, rig.vaultKeys, restoreNothing(), snapshot, rig.base.scheduler.clock());
    RootHydrationHooks h = hydration().hooks();
    h.submitPendingReferralAttribution = [this](ZelvaneRuntimeSession, std::int64_t g) -> QCoro::Task<void> {
      calls.push_back("referral " + std::to_string(g));
      co_return;
    };
    h.flushPendingOfflineSyncQueue = [this]() -> QCoro::Task<void> {
      calls.push_back("flush");
      co_return;
    };
    h.refreshPendingOfflineSyncCount = [this]() -> QCoro::Task<void> {
      calls.push_back("pending count");
      co_return;
    };
    h.syncProfileLocale = [this] { calls.push_back("locale sync"); };
    hydration().setHooks(h);

    rig.server.state().users[kUser] = FakeAppServer::userRecord(kUser, "owner@example.com", " fr ");
    rig.server.state().devices[kUser] = {
        FakeAppServer::deviceRecord(kDevice, kUser, "Laptop", "AAAA", 1, true),
        FakeAppServer::deviceRecord(kOtherDevice, kUser, "Old phone", "AAAA", 1, false)};
    Json preferences = Json::object();
    preferences["user_id"] = kUser;
    preferences["heartbeat_frequency_days"] = 60;
    preferences["owner_phone_e164"] = nullptr;
    rig.server.state().preferences[kUser] = preferences;
    routes.kycProfiles[kUser] = FakeRootHydrationRoutes::kycProfileText(kUser, "verified", "provider");
    routes.heartbeats[kUser] = FakeRootHydrationRoutes::heartbeatText(kUser, 60, 4);
    routes.beneficiaries[kUser] = FakeRootHydrationRoutes::beneficiariesText({"Anna Rossi"});
    routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText("CURRENT");
    rig.server.clearRecords();
  }

  RootAuthenticatedHydration& hydration() { return rig.root().authenticatedHydration(); }
  RootContext& context() { return rig.context(); }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  ZelvaneAppState& state() { return *rig.appState; }

  static Z7PackageKeyRestoreCallback restoreNothing() {
    return [](Z7PackageKeyRestoreCall) -> QCoro::Task<void> { co_return; };
  }

  void hydrateAtBootstrap() { rig.run(hydration().hydrateAfterBootstrap(*session, generation())); }

  // The requests the server answered, in order, without the user prefix.
  std::vector<std::string> paths() const {
    const std::string prefix = std::string("/v1/users/") + kUser;
    std::vector<std::string> out;
    for (const FakeAppServerRecord& record : rig.server.records()) {
      std::string path = record.request.path();
      if (path.starts_with(prefix)) path = path.substr(prefix.size());
      out.push_back(record.request.method + " " + (path.empty() ? "/" : path));
    }
    return out;
  }
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (const FakeAppServerRecord& record : rig.server.records()) {
      out.push_back(record.request.header("authorization").value_or(""));
    }
    return out;
  }
  // The vault of this session, already bound to it (a bind then only swaps
  // the session): confirmed materials and one asset.
  void seedVault() {
    context().boundRuntimeSession = session;
    state().confirmVaultReleaseMaterials();
    VaultAsset asset;
    asset.title = "Old asset";
    asset.assetRef = "z1.asset.old";
    state().addVaultAsset(asset);
  }
  // The view model of a later part of a table: a fresh one in the services.
  ZelvaneAppState& freshState() {
    rig.appState = std::make_unique<ZelvaneAppState>(rig.base.scheduler.clock());
    context().services.appState = rig.appState.get();
    return *rig.appState;
  }

  test::RootSessionRig rig;
  FakeRootHydrationRoutes routes{rig.server};
  FakeEncryptedPackageRoutes packages{rig.server, &rig.base.scheduler.clock()};
  testing_support::OfflineStoreHarness offline;
  Z7ServerPackageKeySnapshot snapshot;
  std::optional<ZelvaneRuntimeSession> session;
  std::vector<std::string> calls;
};

// ---- The whole run

TEST_F(HydrationFixture, BootstrapHydratesInOrderAndFillsTheViewModel) {
  hydrateAtBootstrap();

  std::vector<std::string> p = paths();
  ASSERT_EQ(p.size(), 9u);
  // Devices and beneficiaries are fetched together, in either order.
  std::sort(p.begin() + 4, p.begin() + 6);
  // The rehydration reads the readback once more before it lists the packages.
  EXPECT_EQ(p, (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat",
                                         "GET /beneficiaries", "GET /devices", "GET /key-authority/runtime",
                                         "GET /key-authority/runtime", "GET /encrypted-packages"}));
  for (const FakeAppServerRecord& record : rig.server.records())
    EXPECT_TRUE(record.proofVerified) << record.request.path();

  EXPECT_EQ(state().profileEmail(), std::optional<std::string>("owner@example.com"));
  EXPECT_EQ(state().kycProfileState().status, ZelvaneKycOperationalStatus::verified);
  EXPECT_EQ(state().heartbeatFrequencyDays(), 60);
  EXPECT_EQ(state().ownerReleaseGeneration(), 4);
  ASSERT_EQ(state().authorizedDevices().size(), 2u);
  EXPECT_EQ(state().authorizedDevices()[0].name, "Laptop");
  EXPECT_TRUE(state().authorizedDevices()[0].isCurrent);
  EXPECT_FALSE(state().authorizedDevices()[1].isCurrent);
  EXPECT_EQ(state().authorizedDevices()[1].activityLabel, "Never synced");
  ASSERT_EQ(state().beneficiaries().size(), 1u);
  EXPECT_EQ(state().beneficiaries()[0].name, "Anna Rossi");
  EXPECT_TRUE(state().vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(state().onboardingComplete());
  EXPECT_EQ(context().boundRuntimeSession, session);
  // The profile's language (trimmed) for the locale sync, then the pending
  // count after the packages and the referral last.
  EXPECT_EQ(context().serverProfileLocaleTag, std::optional<std::string>("fr"));
  EXPECT_EQ(context().profileLocaleUserId, std::optional<std::string>(kUser));
  EXPECT_EQ(context().profileLocaleGeneration, std::optional<std::int64_t>(0));
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "pending count", "referral 0"}));
}

TEST_F(HydrationFixture, AuthenticatedRefreshWaitsForTheFlushLast) {
  rig.run(hydration().hydrateAfterAuthenticatedRefresh(*session, generation()));
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "pending count", "referral 0", "flush"}));
  EXPECT_TRUE(state().vaultReleaseMaterialsConfirmed());
}

TEST_F(HydrationFixture, AContinuationIsNotOpenedForATokenTheRuntimeDoesNotHold) {
  const ZelvaneRuntimeSession other(kUser, session->sessionId(), kDevice, session->deviceGeneration(), "zelvane-api",
                                    "z1.b3RoZXI.c2ln", session->expiresAt(), session->leaseExpiresAt());
  rig.run(hydration().hydrateAfterBootstrap(other, generation()));
  EXPECT_TRUE(rig.server.records().empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(HydrationFixture, BlankProfileLanguageIsRecordedAsNone) {
  rig.server.state().users[kUser]["locale"] = "  ";
  hydrateAtBootstrap();
  EXPECT_EQ(context().serverProfileLocaleTag, std::nullopt);
  EXPECT_EQ(context().profileLocaleUserId, std::optional<std::string>(kUser));
}

// ---- Stale runs

TEST_F(HydrationFixture, ASignOutBetweenStepsWritesNothingMore) {
  routes.beforeAnswer = [this](const std::string& route) {
    if (route == "heartbeat") ++context().authenticationGeneration;
  };
  hydrateAtBootstrap();

  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  EXPECT_EQ(state().heartbeatFrequencyDays(), 60);  // preferences came before
  EXPECT_EQ(state().ownerReleaseGeneration(), 0);   // the heartbeat answer came after
  EXPECT_TRUE(state().authorizedDevices().size() == 1u &&
              state().authorizedDevices()[0].id == ZelvaneAppState::seedDevice().id);
  EXPECT_TRUE(state().beneficiaries().empty());
  EXPECT_FALSE(state().vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(context().boundRuntimeSession, std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync"}));  // no count, no referral
}

TEST_F(HydrationFixture, ATokenRotationDuringTheRunCarriesTheNewTokenAndKeepsTheVaultBound) {
  std::string rotated;
  routes.beforeAnswer = [this, &rotated](const std::string& route) {
    if (route != "kyc-profile" || !rotated.empty()) return;
    rotated = rig.rotateCurrentSession().sessionToken();
  };
  hydrateAtBootstrap();

  ASSERT_FALSE(rotated.empty());
  ASSERT_NE(rotated, session->sessionToken());
  const std::vector<std::string> b = bearers();
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(b[0], "Bearer " + session->sessionToken());
  EXPECT_EQ(b[1], "Bearer " + session->sessionToken());
  for (std::size_t i = 2; i < b.size(); ++i) EXPECT_EQ(b[i], "Bearer " + rotated) << paths()[i];
  // The run completed, bound to the rotated token of the same family.
  EXPECT_TRUE(state().vaultReleaseMaterialsConfirmed());
  ASSERT_TRUE(context().boundRuntimeSession);
  EXPECT_EQ(context().boundRuntimeSession->sessionToken(), rotated);
  EXPECT_EQ(calls.back(), "referral 0");
}

TEST_F(HydrationFixture, AnExpiringSessionSupersedesTheRunAndTheViewModelFollowsTheRuntime) {
  routes.beforeAnswer = [this](const std::string& route) {
    if (route == "heartbeat") rig.base.scheduler.clock().set(session->expiresAt() + Duration(std::chrono::seconds(1)));
  };
  EXPECT_THROW(hydrateAtBootstrap(), ZelvaneVaultSessionSupersededException);

  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  // The runtime holds no live session any more: the guard cleared the view model.
  EXPECT_EQ(state().profileEmail(), std::nullopt);
  EXPECT_EQ(state().heartbeatFrequencyDays(), 30);
  EXPECT_EQ(state().kycProfileState(), ZelvaneKycProfileState::pending());
  EXPECT_EQ(context().boundRuntimeSession, std::nullopt);
}

TEST_F(HydrationFixture, ThePinnedSessionsOwnExpiryEndsTheRunEvenAfterARotationThatLivesLonger) {
  std::optional<ZelvaneRuntimeSession> rotated;
  routes.beforeAnswer = [this, &rotated](const std::string& route) {
    if (route == "kyc-profile" && !rotated) rotated = rig.rotateCurrentSession(Duration(std::chrono::hours(1)));
    // The pinned session has run out; the rotated one still lives.
    if (route == "heartbeat") rig.base.scheduler.clock().set(session->expiresAt() + Duration(std::chrono::seconds(1)));
  };
  EXPECT_THROW(hydrateAtBootstrap(), ZelvaneVaultSessionSupersededException);

  ASSERT_TRUE(rotated);
  ASSERT_NE(rotated->sessionToken(), session->sessionToken());
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  // The view model follows the runtime: bound to its live session.
  EXPECT_EQ(context().boundRuntimeSession, rotated);
  EXPECT_EQ(state().ownerReleaseGeneration(), 0);
}

TEST_F(HydrationFixture, AVaultLockedSessionRefreshesTheHomeOnlyWhenAllowed) {
  rig.run(rig.runtime->requireVaultUnlock(kUser));
  for (const bool allowVaultLocked : {true, false}) {
    SCOPED_TRACE(allowVaultLocked ? "allowed" : "not allowed");
    ZelvaneAppState& fresh = freshState();
    rig.server.clearRecords();
    rig.run(hydration().refreshHomeReadyState(*session, generation(), allowVaultLocked));
    EXPECT_EQ(fresh.ownerReleaseGeneration(), allowVaultLocked ? 4 : 0);
    EXPECT_EQ(fresh.beneficiaries().size(), allowVaultLocked ? 1u : 0u);
    // Not allowed: the first check already fails and nothing is asked.
    EXPECT_EQ(paths().size(), allowVaultLocked ? 5u : 0u);
  }
}

// ---- Refreshers swallow their failures

TEST_F(HydrationFixture, AFailingRefresherChangesOnlyItsOwnPartAndTheRunGoesOn) {
  struct Case {
    std::string path;
    std::function<bool(const ZelvaneAppState&)> untouched;
  };
  const std::string user = std::string("/v1/users/") + kUser;
  const std::vector<Case> cases = {
      {user, [](const ZelvaneAppState& s) { return !s.profileEmail(); }},
      {user + "/kyc-profile",
       [](const ZelvaneAppState& s) { return s.kycProfileState() == ZelvaneKycProfileState::pending(); }},
      {user + "/preferences", [](const ZelvaneAppState& s) { return s.ownerReleaseGeneration() == 4; }},
      {user + "/heartbeat", [](const ZelvaneAppState& s) { return s.ownerReleaseGeneration() == 0; }},
      {user + "/devices",
       [](const ZelvaneAppState& s) {
         return s.authorizedDevices().size() == 1u && s.authorizedDevices()[0].id == ZelvaneAppState::seedDevice().id;
       }},
      {user + "/beneficiaries", [](const ZelvaneAppState& s) { return s.beneficiaries().empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZelvaneAppState& fresh = freshState();
    rig.server.clearRecords();
    rig.server.enqueueAnswer("GET", c.path, FakeAppServer::error(503, "unavailable"));
    rig.run(hydration().hydrateAfterBootstrap(*session, generation()));
    EXPECT_TRUE(c.untouched(fresh));
    // Everything else arrived and the run reached its end.
    EXPECT_TRUE(paths().back().starts_with("GET /encrypted-packages"));
    EXPECT_TRUE(fresh.vaultReleaseMaterialsConfirmed());
    if (c.path != user + "/beneficiaries") {
      EXPECT_EQ(fresh.beneficiaries().size(), 1u);
    }
  }
}

// ---- Release materials

TEST_F(HydrationFixture, ReleaseMaterialsByAccountState) {
  struct Case {
    std::string state;
    bool legacyReleaseMaterial;
    bool legacyKeyStored;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"CURRENT", false, false, true},
      {"PRE_CUTOVER", true, true, true},
      {"PRE_CUTOVER", false, true, false},
      {"PRE_CUTOVER", true, false, false},
      {"ONBOARDING_REQUIRED", false, true, false},
      {"LEGACY_CUTOVER_REQUIRED", true, true, false},
      {"OPERATION_PENDING", false, true, false},
      {"SAFETY_HOLD", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + (c.legacyReleaseMaterial ? " with legacy material" : "") +
                 (c.legacyKeyStored ? " with the key" : ""));
    rig.run(rig.vaultKeys.clearPackageKey(kUser));
    if (c.legacyKeyStored) rig.run(rig.vaultKeys.writePackageKey(rig.vaultKeys.generateVaultLocalPackageKey(), kUser));
    routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText(c.state, c.legacyReleaseMaterial);
    state().clearVaultState();
    seedVault();
    rig.server.clearRecords();

    const bool usable = rig.run(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation()));
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(state().vaultReleaseMaterialsConfirmed(), c.usable);
    EXPECT_EQ(state().hasFirstAsset(), c.usable);  // cleared unless usable
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /key-authority/runtime"}));
  }
}

TEST_F(HydrationFixture, UnusableMaterialsSkipThePackages) {
  routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", false);
  hydrateAtBootstrap();
  EXPECT_EQ(paths().back(), "GET /key-authority/runtime");
  EXPECT_FALSE(state().vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "referral 0"}));
}

TEST_F(HydrationFixture, AFailingReadbackIsRecordedAndClearsTheVault) {
  rig.preferences.set(std::string(kVaultReleaseDebugFlagKey), PreferenceValue(true));
  seedVault();
  rig.server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/key-authority/runtime",
                           FakeAppServer::error(503, "unavailable"));
  const bool usable = rig.run(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation()));
  EXPECT_FALSE(usable);
  EXPECT_FALSE(state().vaultReleaseMaterialsConfirmed());
  EXPECT_FALSE(state().hasFirstAsset());
  const std::optional<std::string> record = rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey));
  ASSERT_TRUE(record);
  EXPECT_EQ(
      *record,
      R"({"stage":"local-vault-key-startup-confirmation","type":"ZelvaneApiException",)"
      R"("message":"ZelvaneApiException(503) /v1/users/11111111-1111-4111-8111-111111111111/key-authority/runtime: )"
      R"(unavailable","recorded_at_utc":"2026-01-15T08:00:00.000Z"})");
}

TEST_F(HydrationFixture, AFailingReadbackWithoutTheDeveloperFlagRecordsNothing) {
  seedVault();
  rig.server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/key-authority/runtime",
                           FakeAppServer::error(503, "unavailable"));
  EXPECT_FALSE(rig.run(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation())));
  EXPECT_FALSE(state().hasFirstAsset());
  EXPECT_FALSE(rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey)));
}

// The readback fails only after the root was disposed (the failure of a
// request torn down with the window): the run must not touch the root's
// services any more, so the flagged debug record stays unwritten.
TEST_F(HydrationFixture, AReadbackThatFailsAfterTheRootWasDisposedRecordsNothing) {
  rig.preferences.set(std::string(kVaultReleaseDebugFlagKey), PreferenceValue(true));
  seedVault();
  std::shared_ptr<RootAliveToken> alive = context().alive;
  rig.server.route("GET", std::string("/v1/users/") + kUser + "/key-authority/runtime", FakeAppServer::Access::open,
                   [alive](const FakeAppServerRequest&) {
                     alive->end();
                     return FakeAppServer::error(503, "unavailable");
                   });
  EXPECT_FALSE(rig.run(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation())));
  EXPECT_FALSE(rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey)));
  EXPECT_TRUE(state().hasFirstAsset());
}

// ---- Packages

TEST_F(HydrationFixture, RehydrationMergesOnlyACompleteAcquisitionAndAlwaysRefreshesTheCount) {
  struct Case {
    std::string name;
    bool complete;
    bool fails;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"complete", true, false, true},
      {"partial", false, false, false},
      {"failing", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().clearVaultState();
    state().confirmVaultReleaseMaterials();
    calls.clear();
    std::vector<std::string> seen;
    context().services.rehydrateEncryptedPackages =
        [&c, &seen](const ZelvaneApiClient&, std::string deviceId, std::function<void()> check, std::string token,
                    std::string userId) -> QCoro::Task<VaultPackageRehydrationResult> {
      check();
      seen.push_back(deviceId + " " + userId + " " + (token.starts_with("z1.") ? "z1" : token));
      if (c.fails) throw StateError("listing failed");
      VaultAsset asset;
      asset.title = "Rehydrated";
      asset.assetRef = "z1.asset.one";
      co_return VaultPackageRehydrationResult{{asset}, c.complete};
    };
    rig.run(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(kDevice) + " " + kUser + " z1"}));
    EXPECT_EQ(state().hasFirstAsset(), c.merged);
    EXPECT_EQ(calls, (std::vector<std::string>{"pending count"}));
  }
}

TEST_F(HydrationFixture, NoRehydrationWithoutConfirmedMaterials) {
  int runs = 0;
  context().services.rehydrateEncryptedPackages = [&runs](const ZelvaneApiClient&, std::string, std::function<void()>,
                                                          std::string,
                                                          std::string) -> QCoro::Task<VaultPackageRehydrationResult> {
    ++runs;
    co_return VaultPackageRehydrationResult{};
  };
  rig.run(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(HydrationFixture, TheRehydrationCheckStopsAfterASignOut) {
  state().confirmVaultReleaseMaterials();
  std::string failure;
  context().services.rehydrateEncryptedPackages =
      [this, &failure](const ZelvaneApiClient&, std::string, std::function<void()> check, std::string,
                       std::string) -> QCoro::Task<VaultPackageRehydrationResult> {
    check();
    ++context().authenticationGeneration;
    try {
      check();
    } catch (const ZelvaneException& e) {
      failure = e.text();
      throw;
    }
    co_return VaultPackageRehydrationResult{};
  };
  rig.run(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
  EXPECT_EQ(failure, "ZelvaneAuthenticationAttemptInvalidatedException");
  EXPECT_TRUE(calls.empty());  // not current any more: no count
}

TEST_F(HydrationFixture, TheReviewAccountGetsItsDemoItemAfterRehydrationEvenWhenItFails) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "empty");
    ZelvaneAppState& fresh = freshState();
    routes.kycProfiles[kUser] = FakeRootHydrationRoutes::kycProfileText(kUser, "verified", kReviewSource);
    routes.beneficiaries[kUser] = "[]";
    if (fails) {
      rig.server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/encrypted-packages",
                               FakeAppServer::error(503, "unavailable"));
    }
    rig.run(hydration().hydrateAfterBootstrap(*session, generation()));
    ASSERT_EQ(fresh.vaultAssets().size(), 1u);
    EXPECT_EQ(fresh.vaultAssets()[0].title, "Review demo vault item");
    EXPECT_EQ(fresh.vaultAssets()[0].beneficiaryName, "Non assegnato");
  }
}

TEST_F(HydrationFixture, AnOrdinaryAccountGetsNoDemoItem) {
  hydrateAtBootstrap();
  EXPECT_FALSE(state().hasFirstAsset());
}

// ---- Profile-update intent

TEST_F(HydrationFixture, ASettledProfileUpdateClearsItsIntent) {
  constexpr char kBaseline[] = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  constexpr char kNewVersion[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  struct Case {
    std::string name;
    std::string versionId;
    std::string reconciledAt;
    bool pending;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"new version reconciled later", kNewVersion, "2026-01-12T00:00:00Z", false, true},
      {"still the baseline version", kBaseline, "2026-01-12T00:00:00Z", false, false},
      {"reconciled at the baseline time", kNewVersion, "2026-01-10T00:00:00Z", false, false},
      {"an update still pending", kNewVersion, "2026-01-12T00:00:00Z", true, false},
  };
  SharedPreferencesProfileUpdateIntentStateStore intents(rig.preferences);
  const ProfileUpdateIntentState intent{"cccccccc-cccc-4ccc-8ccc-cccccccccccc", kBaseline,
                                        *parseIso8601("2026-01-10T00:00:00Z")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneAppState& fresh = freshState();
    rig.run(intents.write(intent, kUser));
    std::string profile =
        FakeRootHydrationRoutes::kycProfileText(kUser, "verified", "provider", c.versionId, c.reconciledAt);
    if (c.pending) {
      Json json = Json::parse(profile);
      json["pending_identity"] =
          Json::parse(R"({"purpose":"PROFILE_UPDATE","intent_state":"PROCESSING","version_state":"IN_REVIEW",)"
                      R"("archive_sync_state":null,"generation":2,"updated_at":"2026-01-12T00:00:00Z"})");
      profile = json.dump();
    }
    routes.kycProfiles[kUser] = profile;
    rig.run(hydration().refreshBackendKycProfile(*session, false, generation()));
    EXPECT_EQ(fresh.kycProfileState().status, ZelvaneKycOperationalStatus::verified);
    EXPECT_EQ(rig.run(intents.read(kUser)).has_value(), !c.cleared);
  }
}

TEST_F(HydrationFixture, AnUnchangedProfileLeavesTheIntent) {
  constexpr char kNewVersion[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  routes.kycProfiles[kUser] =
      FakeRootHydrationRoutes::kycProfileText(kUser, "verified", "provider", kNewVersion, "2026-01-12T00:00:00Z");
  rig.run(hydration().refreshBackendKycProfile(*session, false, generation()));
  SharedPreferencesProfileUpdateIntentStateStore intents(rig.preferences);
  rig.run(intents.write(
      ProfileUpdateIntentState{"cccccccc-cccc-4ccc-8ccc-cccccccccccc", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                               *parseIso8601("2026-01-10T00:00:00Z")},
      kUser));
  // The same profile again: the view model reports no change.
  rig.run(hydration().refreshBackendKycProfile(*session, false, generation()));
  EXPECT_TRUE(rig.run(intents.read(kUser)).has_value());
}

}  // namespace
}  // namespace zelvane
