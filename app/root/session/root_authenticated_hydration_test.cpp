/*
 * Runs the root's authenticated hydration against a fake app server and checks the order of
 * requests, what reaches the view model and which hooks run. The fixture restores a stored session
 * through the real runtime, points the context's services at its own members and records the hook
 * calls in one list. A test then changes a route's answer, queues an error or replaces a service,
 * and runs the hydration to completion. The run is given a session and an authentication
 * generation, and the tests stop it by making one of the two outdated while it is under way.
 */
#include "app/root/session/root_authenticated_hydration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/auth/zelvane_native_authentication_lifecycle.h"
#include "app/auth/zelvane_secure_storage.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/key_authority/z7_heartbeat_errors.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/session/root_hydration_view.h"
#include "app/root/session/root_package_rehydration.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release_debug_error_record.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/fake_app_server.h"
#include "tests/support/fake_encrypted_package_routes.h"
#include "tests/support/fake_root_hydration_routes.h"
#include "tests/support/offline_store_harness.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using test::FakeRootHydrationRoutes;

constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kSession[] = "22222222-2222-4222-8222-222222222222";
constexpr char kDevice[] = "33333333-3333-4333-8333-333333333333";
constexpr char kOtherDevice[] = "44444444-4444-4444-8444-444444444444";
// The generation of the device's key, used for the bound key, the token and the current device's
// record. It is not the authentication generation returned by generation(), which is 0 when a run
// starts, as "referral 0" shows.
constexpr std::int64_t kGeneration = 1;
// 2026-01-15T08:00:00Z
constexpr std::int64_t kStartSeconds = 1'768'464'000;
// As the source of a verified profile, this value is what makes the hydration add the demo vault
// item; the other tests use "provider".
constexpr char kReviewSource[] = "review_demo_access_v2";

// The hydration of the root over the real device-bound session runtime (the
// user's session stored and restored), the real API client against the fake
// app server on the rig's virtual clock, the view model and the device's
// vault keys. The session check is the runtime's: the session is current
// while the runtime holds its token; when it does not, the view model follows
// the runtime (rebound to its session, or cleared without one).
class HydrationFixture : public ::testing::Test {
 protected:
  HydrationFixture()
      : server(scheduler.clock()),
        routes(server),
        packages(server, &scheduler.clock()),
        client(clientDependencies()),
        state(scheduler.clock()),
        vaultKeys(offline.storage, offline.preferences, random) {
    // The key is installed first because the token is issued for its public key, and the device
    // records below carry the same one, so the client's proofs, the token and the device list all
    // speak of one key.
    publicKey = deviceKeys->installBoundKey(kUser, Bytes(32, 0x42), kDevice, kGeneration, kSession);
    const std::string token = server.issueSession(kUser, kSession, kDevice, kGeneration, publicKey);
    // Expiry and lease both end 900 seconds after the start, at 08:15:00 on the virtual clock, so
    // nothing expires unless a test moves the clock.
    const UtcInstant end = UtcInstant::fromSeconds(kStartSeconds + 900);
    const ZelvaneRuntimeSession stored(kUser, kSession, kDevice, kGeneration, "zelvane-api", token, end, end);
    // The record and, below, the active user id go straight into the backings before the runtime
    // is built over the stores that share them; ensureBootstrapped then has a signed-in user to
    // restore.
    secureBacking->entries[std::string("zelvane.user.") + kUser + ".session.record.v2"] =
        ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
    preferenceBacking->values["zelvane.session.activeUserId"] = std::string(kUser);
    // The runtime gets its own signing key store over the secure storage, while the API client
    // signs with the fake deviceKeys; the two are not the same object.
    runtimeKeys = std::make_shared<SecureDeviceSigningKeyStore>(storage, runtimePreferences, native, random);
    ZelvaneDeviceBoundSessionEnvironment environment{storage, runtimePreferences, scheduler.clock(), random,
                                                     std::make_shared<NamedLocks>()};
    runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(runtimeKeys, session_test::unscriptedSessionSteps(),
                                                                 environment);
    // The result is dereferenced without a check, so every test presumes that the stored record is
    // restored. The member session keeps that restored value and does not change when the runtime
    // later takes a new token.
    session = *runToCompletion(runtime->ensureBootstrapped());

    RootServices& services = context().services;
    context().admissionPresentable = [] { return true; };
    services.apiClient = &client;
    services.sessionRuntime = runtime.get();
    services.appState = &state;
    services.preferences = &preferences;
    services.clock = &scheduler.clock();
    services.vaultKeys = &vaultKeys;
    services.rehydrateEncryptedPackages =
        packageRehydrationOver(offline.store, vaultKeys, restoreNothing(), snapshot, scheduler.clock());
    hydration().setHooks(hooks());

    server.state().users[kUser] = FakeAppServer::userRecord(kUser, "owner@example.com", " fr ");
    server.state().devices[kUser] = {
        FakeAppServer::deviceRecord(kDevice, kUser, "Laptop", publicKey, kGeneration, true),
        FakeAppServer::deviceRecord(kOtherDevice, kUser, "Old phone", publicKey, 1, false)};
    Json preferences = Json::object();
    preferences["user_id"] = kUser;
    // The frequency is 60 in the preferences and in the heartbeat below, and differs from the 30
    // of a cleared view model, so a 60 shows that an answer arrived but not by itself which one.
    preferences["heartbeat_frequency_days"] = 60;
    preferences["owner_phone_e164"] = nullptr;
    server.state().preferences[kUser] = preferences;
    routes.kycProfiles[kUser] = FakeRootHydrationRoutes::kycProfileText(kUser, "verified", "provider");
    routes.heartbeats[kUser] = FakeRootHydrationRoutes::heartbeatText(kUser, 60, 4);
    routes.beneficiaries[kUser] = FakeRootHydrationRoutes::beneficiariesText({"Anna Rossi"});
    routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText("CURRENT");
  }

  // Runs before any member is destroyed, so the context's alive marker is ended while everything
  // the root's code may still refer to exists.
  ~HydrationFixture() override { context().alive->end(); }

  RootAuthenticatedHydration& hydration() { return rootHydration; }
  RootContext& context() { return rootContext; }
  std::int64_t generation() { return rootContext.authenticationGeneration; }

  // The lambdas capture only this and look members up when called, so a runtime or session changed
  // by a test is seen. Several append to the one list calls, which makes the order across hooks
  // checkable.
  RootHydrationHooks hooks() {
    RootHydrationHooks h;
    // A session the runtime still matches passes untouched. Otherwise the repair counts itself,
    // binds the context to whatever session the runtime holds and, when it holds none, clears the
    // view model; false tells the caller that its session is no longer the current one.
    h.guardCurrentRuntimeSession = [this](const ZelvaneRuntimeSession& s, bool allowVaultLocked) {
      ++guardCalls;
      if (runtime->matchesRuntimeSession(s, allowVaultLocked)) return true;
      ++guardRepairs;
      const std::optional<ZelvaneRuntimeSession> held = runtime->currentSession();
      context().boundRuntimeSession = held;
      if (!held) state.clearAuthenticatedState();
      return false;
    };
    h.bindVaultStateToSession = [this](const ZelvaneRuntimeSession& s) {
      bound.push_back(s);
      context().boundRuntimeSession = s;
    };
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
    return h;
  }

  static Z7PackageKeyRestoreCallback restoreNothing() {
    return [](Z7PackageKeyRestoreCall) -> QCoro::Task<void> { co_return; };
  }

  // Called from the constructor's initialiser list, so it may only use members declared before
  // client: the gate, the server, the device keys and both schedulers.
  ZelvaneApiClient::Dependencies clientDependencies() {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = deviceKeys;
    // The HTTP client works on the real scheduler, while the client's clock set below is the
    // virtual one, so a request can take real time without bringing the session nearer to its
    // expiry.
    d.httpClient = std::make_shared<QtHttpClient>(realScheduler);
    d.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    d.updateGate = &gate;
    // An aliasing pointer with an empty owner: it points at the scheduler's clock without owning
    // it, so it never deletes it, and the scheduler has to outlive the client. It does, being the
    // first member declared and so the last destroyed.
    d.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &scheduler.clock());
    return d;
  }

  void hydrateAtBootstrap() { runToCompletion(hydration().hydrateAfterBootstrap(*session, generation())); }

  // The paths the server answered, in order, without the user prefix.
  std::vector<std::string> paths() const {
    const std::string prefix = std::string("/v1/users/") + kUser;
    std::vector<std::string> out;
    for (const FakeAppServerRecord& record : server.records()) {
      std::string path = record.request.path();
      if (path.starts_with(prefix)) path = path.substr(prefix.size());
      out.push_back(record.request.method + " " + (path.empty() ? "/" : path));
    }
    return out;
  }
  // One entry for each server record, with an empty string when the header is absent, so that
  // index i here and in paths() is the same request.
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (const FakeAppServerRecord& record : server.records()) {
      out.push_back(record.request.header("authorization").value_or(""));
    }
    return out;
  }
  // A vault left from before: confirmed materials and one asset.
  void seedVault() {
    // The confirmation and the asset give the clearing of the vault something visible to remove:
    // after it, both the confirmed flag and hasFirstAsset must read false.
    state.confirmVaultReleaseMaterials();
    VaultAsset asset;
    asset.title = "Old asset";
    asset.assetRef = "z1.asset.old";
    state.addVaultAsset(asset);
  }

  // Members are built in this order whatever the initialiser list says, and destroyed in reverse.
  // The clock's scheduler comes first, server before its routes and client, offline and random
  // before vaultKeys; moving a user above what it uses would hand it a reference to something not
  // yet built.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStartSeconds)};
  InMemoryPreferencesStore preferences;
  RootContext rootContext{RootServices{}};
  RootAuthenticatedHydration rootHydration{rootContext, RootHydrationHooks{}};
  RealScheduler realScheduler;
  ZelvaneClientUpdateGate gate;
  FakeAppServer server;
  FakeRootHydrationRoutes routes;
  FakeEncryptedPackageRoutes packages;
  std::shared_ptr<FakeDeviceSigningKeyStore> deviceKeys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneApiClient client;
  ZelvaneAppState state;
  testing_support::OfflineStoreHarness offline;
  SystemSecureRandom random;
  SecureVaultKeyStore vaultKeys;
  Z7ServerPackageKeySnapshot snapshot;

  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore runtimeStore{secureBacking};
  InMemoryPreferencesStore runtimePreferences{preferenceBacking};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{runtimeStore, native};
  std::shared_ptr<SecureDeviceSigningKeyStore> runtimeKeys;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  std::optional<ZelvaneRuntimeSession> session;
  std::string publicKey;

  int guardCalls = 0;
  int guardRepairs = 0;
  std::vector<ZelvaneRuntimeSession> bound;
  std::vector<std::string> calls;
};

// ---- The whole run

TEST_F(HydrationFixture, BootstrapHydratesInOrderAndFillsTheViewModel) {
  hydrateAtBootstrap();

  const std::vector<std::string> p = paths();
  ASSERT_GE(p.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 4),
            (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  // Devices and beneficiaries are fetched together, in either order.
  std::vector<std::string> together(p.begin() + 4, p.begin() + 6);
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, (std::vector<std::string>{"GET /beneficiaries", "GET /devices"}));
  EXPECT_EQ(p[6], "GET /key-authority/runtime");
  EXPECT_TRUE(p.back().starts_with("GET /encrypted-packages")) << p.back();
  for (const FakeAppServerRecord& record : server.records()) EXPECT_TRUE(record.proofVerified) << record.request.path();

  EXPECT_EQ(state.profileEmail(), std::optional<std::string>("owner@example.com"));
  EXPECT_EQ(state.kycProfileState().status, ZelvaneKycOperationalStatus::verified);
  EXPECT_EQ(state.heartbeatFrequencyDays(), 60);
  EXPECT_EQ(state.ownerReleaseGeneration(), 4);
  ASSERT_EQ(state.authorizedDevices().size(), 2u);
  EXPECT_EQ(state.authorizedDevices()[0].name, "Laptop");
  EXPECT_TRUE(state.authorizedDevices()[0].isCurrent);
  // The two records share the public key and the generation, so neither can be what tells the
  // current device from the other.
  EXPECT_FALSE(state.authorizedDevices()[1].isCurrent);
  EXPECT_EQ(state.authorizedDevices()[1].activityLabel, "Never synced");
  ASSERT_EQ(state.beneficiaries().size(), 1u);
  EXPECT_EQ(state.beneficiaries()[0].name, "Anna Rossi");
  EXPECT_TRUE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(state.onboardingComplete());
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0], *session);
  // The profile's language (trimmed) for the locale sync, then the pending
  // count after the packages and the referral last.
  EXPECT_EQ(context().serverProfileLocaleTag, std::optional<std::string>("fr"));
  EXPECT_EQ(context().profileLocaleUserId, std::optional<std::string>(kUser));
  EXPECT_EQ(context().profileLocaleGeneration, std::optional<std::int64_t>(0));
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "pending count", "referral 0"}));
}

TEST_F(HydrationFixture, AuthenticatedRefreshWaitsForTheFlushLast) {
  runToCompletion(hydration().hydrateAfterAuthenticatedRefresh(*session, generation()));
  // The same as after a bootstrap but for the flush at the end: the bootstrap entry point leaves
  // that hook alone, although the fixture sets it.
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "pending count", "referral 0", "flush"}));
  EXPECT_TRUE(state.vaultReleaseMaterialsConfirmed());
}

TEST_F(HydrationFixture, AContinuationIsNotOpenedForATokenTheRuntimeDoesNotHold) {
  // Everything but the token text equals the restored session, so the refusal rests on the token
  // alone; the run ends without an exception, a request or a hook call.
  const ZelvaneRuntimeSession other(kUser, kSession, kDevice, kGeneration, "zelvane-api", "z1.b3RoZXI.c2ln",
                                    session->expiresAt(), session->leaseExpiresAt());
  runToCompletion(hydration().hydrateAfterBootstrap(other, generation()));
  EXPECT_TRUE(server.records().empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(HydrationFixture, BlankProfileLanguageIsRecordedAsNone) {
  // Two blanks trim to nothing and are stored as no language, while the user id is still recorded:
  // the profile was read, it just names no language.
  server.state().users[kUser]["locale"] = "  ";
  hydrateAtBootstrap();
  EXPECT_EQ(context().serverProfileLocaleTag, std::nullopt);
  EXPECT_EQ(context().profileLocaleUserId, std::optional<std::string>(kUser));
}

// ---- Stale runs

TEST_F(HydrationFixture, ASignOutBetweenStepsWritesNothingMore) {
  // The run was started with generation 0 and this step makes it 1 before the heartbeat is
  // answered. The request is thus already in the records, but its answer finds an outdated run and
  // must not be written.
  routes.beforeAnswer = [this](const std::string& route) {
    if (route == "heartbeat") ++context().authenticationGeneration;
  };
  // Unlike a superseded session, a changed generation ends the run quietly, so no exception is
  // expected here.
  hydrateAtBootstrap();

  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  EXPECT_EQ(state.heartbeatFrequencyDays(), 60);  // preferences came before
  EXPECT_EQ(state.ownerReleaseGeneration(), 0);   // the heartbeat answer came after
  EXPECT_TRUE(state.authorizedDevices().size() == 1u &&
              state.authorizedDevices()[0].id == ZelvaneAppState::seedDevice().id);
  EXPECT_TRUE(state.beneficiaries().empty());
  EXPECT_FALSE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(bound.empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync"}));  // no count, no referral
}

TEST_F(HydrationFixture, ATokenRotationDuringTheRunCarriesTheNewTokenAndKeepsTheVaultBound) {
  std::string rotated;
  routes.beforeAnswer = [this, &rotated](const std::string& route) {
    if (route != "kyc-profile" || !rotated.empty()) return;
    // The new token keeps user, session id, device, generation and key, and is put into the
    // runtime before the profile is answered, so the run meets a changed token of the same session
    // at its next step.
    rotated = server.issueSession(kUser, kSession, kDevice, kGeneration, publicKey);
    ZelvaneUserSessionToken token;
    token.userId = kUser;
    token.sessionToken = rotated;
    token.sessionId = kSession;
    token.deviceId = kDevice;
    token.deviceGeneration = kGeneration;
    token.audience = "zelvane-api";
    token.expiresAt = session->expiresAt();
    token.leaseExpiresAt = session->leaseExpiresAt();
    runToCompletion(runtime->replaceCurrentSessionAfterHumanActivityWithReceipt(*session, token));
  };
  hydrateAtBootstrap();

  ASSERT_FALSE(rotated.empty());
  const std::vector<std::string> b = bearers();
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(b[0], "Bearer " + session->sessionToken());
  // The profile request had left with the old token before the rotation took place, so the first
  // two requests carry it and those from index 2 on carry the new one.
  EXPECT_EQ(b[1], "Bearer " + session->sessionToken());
  for (std::size_t i = 2; i < b.size(); ++i) EXPECT_EQ(b[i], "Bearer " + rotated) << paths()[i];
  // The run completed, bound to the rotated token of the same family.
  EXPECT_TRUE(state.vaultReleaseMaterialsConfirmed());
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].sessionToken(), rotated);
  EXPECT_EQ(guardRepairs, 0);
  EXPECT_EQ(calls.back(), "referral 0");
}

TEST_F(HydrationFixture, AnExpiringSessionSupersedesTheRunAndTheViewModelFollowsTheRuntime) {
  routes.beforeAnswer = [this](const std::string& route) {
    // One second past the expiry, 08:15:01, so the runtime no longer counts the session as live
    // when the heartbeat's answer is taken up.
    if (route == "heartbeat") scheduler.clock().set(session->expiresAt() + Duration(std::chrono::seconds(1)));
  };
  EXPECT_THROW(hydrateAtBootstrap(), ZelvaneVaultSessionSupersededException);

  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /", "GET /kyc-profile", "GET /preferences", "GET /heartbeat"}));
  // The runtime holds no live session any more: the guard cleared the view model.
  EXPECT_GE(guardRepairs, 1);
  EXPECT_EQ(state.profileEmail(), std::nullopt);
  EXPECT_EQ(state.heartbeatFrequencyDays(), 30);
  EXPECT_EQ(state.kycProfileState(), ZelvaneKycProfileState::pending());
  EXPECT_TRUE(bound.empty());
}

// ---- Refreshers swallow their failures

TEST_F(HydrationFixture, AFailingRefresherChangesOnlyItsOwnPartAndTheRunGoesOn) {
  struct Case {
    std::string path;
    // Tells that the part fed by path kept its initial value. The preferences row is the
    // exception: the heartbeat also brings a frequency of 60, so the row instead checks that the
    // heartbeat still got through after the failure.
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
    // Each row needs an empty view model, or the values of an earlier run would hide the failure.
    // The pointer is set back at the end of the row, before fresh goes out of scope.
    ZelvaneAppState fresh(scheduler.clock());
    context().services.appState = &fresh;
    server.clearRecords();
    server.enqueueAnswer("GET", c.path, FakeAppServer::error(503, "unavailable"));
    runToCompletion(hydration().hydrateAfterBootstrap(*session, generation()));
    EXPECT_TRUE(c.untouched(fresh));
    // Everything else arrived and the run reached its end.
    EXPECT_TRUE(paths().back().starts_with("GET /encrypted-packages"));
    EXPECT_TRUE(fresh.vaultReleaseMaterialsConfirmed());
    if (c.path != user + "/beneficiaries") {
      EXPECT_EQ(fresh.beneficiaries().size(), 1u);
    }
    context().services.appState = &state;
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
    // Rows share one key store, so the key of an earlier row is removed before this row decides
    // whether to store one.
    runToCompletion(vaultKeys.clearPackageKey(kUser));
    if (c.legacyKeyStored) runToCompletion(vaultKeys.writePackageKey(vaultKeys.generateVaultLocalPackageKey(), kUser));
    routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText(c.state, c.legacyReleaseMaterial);
    // Each row starts from the same filled vault: without the new seed, a vault cleared by an
    // unusable row would make the next usable row fail.
    state.clearVaultState();
    seedVault();
    server.clearRecords();

    const bool usable =
        runToCompletion(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation()));
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(state.vaultReleaseMaterialsConfirmed(), c.usable);
    EXPECT_EQ(state.hasFirstAsset(), c.usable);  // cleared unless usable
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /key-authority/runtime"}));
  }
}

TEST_F(HydrationFixture, UnusableMaterialsSkipThePackages) {
  // With the flag false the account before the cutover is not usable, so the run neither lists
  // packages nor refreshes the pending count, yet goes on to the referral.
  routes.readbacks[kUser] = FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", false);
  hydrateAtBootstrap();
  EXPECT_EQ(paths().back(), "GET /key-authority/runtime");
  EXPECT_FALSE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(calls, (std::vector<std::string>{"locale sync", "referral 0"}));
}

TEST_F(HydrationFixture, AFailingReadbackIsRecordedAndClearsTheVault) {
  // The failure is recorded only while this flag is set, as the next test shows by leaving it out.
  preferences.set(std::string(kVaultReleaseDebugFlagKey), PreferenceValue(true));
  seedVault();
  server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/key-authority/runtime",
                       FakeAppServer::error(503, "unavailable"));
  const bool usable = runToCompletion(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation()));
  EXPECT_FALSE(usable);
  EXPECT_FALSE(state.vaultReleaseMaterialsConfirmed());
  EXPECT_FALSE(state.hasFirstAsset());
  const std::optional<std::string> record = preferences.getString(std::string(kVaultReleaseDebugRecordKey));
  ASSERT_TRUE(record);
  const Json json = Json::parse(*record);
  EXPECT_EQ(json.at("stage"), "local-vault-key-startup-confirmation");
  EXPECT_EQ(json.at("type"), "ZelvaneApiException");
  EXPECT_EQ(json.at("recorded_at_utc"), "2026-01-15T08:00:00.000Z");
}

TEST_F(HydrationFixture, AFailingReadbackWithoutTheDeveloperFlagRecordsNothing) {
  seedVault();
  server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/key-authority/runtime",
                       FakeAppServer::error(503, "unavailable"));
  EXPECT_FALSE(runToCompletion(hydration().confirmLocalVaultReleaseMaterialsIfAvailable(*session, generation())));
  EXPECT_FALSE(state.hasFirstAsset());
  EXPECT_FALSE(preferences.getString(std::string(kVaultReleaseDebugRecordKey)));
}

// ---- Packages

TEST_F(HydrationFixture, RehydrationMergesOnlyACompleteAcquisitionAndAlwaysRefreshesTheCount) {
  // The partial row returns an asset like the complete one, so only the complete flag can keep it
  // out; the failing row throws before it has an asset.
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
    state.clearVaultState();
    state.confirmVaultReleaseMaterials();
    calls.clear();
    std::vector<std::string> seen;
    // The lambda refers to the row and to seen, so it is good for this iteration only and is
    // replaced in the next. The stored function also keeps the captures alive while the coroutine
    // runs.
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
    runToCompletion(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(kDevice) + " " + kUser + " z1"}));
    EXPECT_EQ(state.hasFirstAsset(), c.merged);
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
  runToCompletion(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
  EXPECT_EQ(runs, 0);
  // The pending count is skipped as well: it follows a rehydration that was tried, not one that
  // was never started.
  EXPECT_TRUE(calls.empty());
}

TEST_F(HydrationFixture, TheRehydrationCheckStopsAfterASignOut) {
  state.confirmVaultReleaseMaterials();
  std::string failure;
  context().services.rehydrateEncryptedPackages =
      [this, &failure](const ZelvaneApiClient&, std::string, std::function<void()> check, std::string,
                       std::string) -> QCoro::Task<VaultPackageRehydrationResult> {
    check();
    // The first check passes with the generation the run was given; after this step the second
    // must throw.
    ++context().authenticationGeneration;
    try {
      check();
    } catch (const ZelvaneException& e) {
      failure = e.text();
      throw;
    }
    co_return VaultPackageRehydrationResult{};
  };
  runToCompletion(hydration().rehydrateEncryptedPackagesIfReady(*session, generation()));
  EXPECT_EQ(failure, "ZelvaneAuthenticationAttemptInvalidatedException");
  EXPECT_TRUE(calls.empty());  // not current any more: no count
}

TEST_F(HydrationFixture, TheReviewAccountGetsItsDemoItemAfterRehydrationEvenWhenItFails) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "empty");
    ZelvaneAppState fresh(scheduler.clock());
    context().services.appState = &fresh;
    routes.kycProfiles[kUser] = FakeRootHydrationRoutes::kycProfileText(kUser, "verified", kReviewSource);
    // With no beneficiary on the account, the demo item carries the text "Non assegnato".
    routes.beneficiaries[kUser] = "[]";
    if (fails) {
      // Only the listing fails, after the profile with the demo source has been read, so the item
      // must not depend on the listing.
      server.enqueueAnswer("GET", std::string("/v1/users/") + kUser + "/encrypted-packages",
                           FakeAppServer::error(503, "unavailable"));
    }
    runToCompletion(hydration().hydrateAfterBootstrap(*session, generation()));
    ASSERT_EQ(fresh.vaultAssets().size(), 1u);
    EXPECT_EQ(fresh.vaultAssets()[0].title, "Review demo vault item");
    EXPECT_EQ(fresh.vaultAssets()[0].beneficiaryName, "Non assegnato");
    context().services.appState = &state;
  }
}

TEST_F(HydrationFixture, AnOrdinaryAccountGetsNoDemoItem) {
  hydrateAtBootstrap();
  EXPECT_FALSE(state.hasFirstAsset());
}

// ---- Profile-update intent

TEST_F(HydrationFixture, ASettledProfileUpdateClearsItsIntent) {
  constexpr char kBaseline[] = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  constexpr char kNewVersion[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  // The intent is cleared only when three things hold: the profile has a version other than the
  // baseline, it was reconciled after the baseline time and no update is pending. Rows two to four
  // each break one of them; in the third the times are equal, which is not later.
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
  SharedPreferencesProfileUpdateIntentStateStore intents(preferences);
  const ProfileUpdateIntentState intent{"cccccccc-cccc-4ccc-8ccc-cccccccccccc", kBaseline,
                                        *parseIso8601("2026-01-10T00:00:00Z")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view model makes the profile count as a change in each row; the next test shows that
    // an unchanged profile leaves the intent alone.
    ZelvaneAppState fresh(scheduler.clock());
    context().services.appState = &fresh;
    runToCompletion(intents.write(intent, kUser));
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
    runToCompletion(hydration().refreshBackendKycProfile(*session, false, generation()));
    EXPECT_EQ(fresh.kycProfileState().status, ZelvaneKycOperationalStatus::verified);
    EXPECT_EQ(runToCompletion(intents.read(kUser)).has_value(), !c.cleared);
    context().services.appState = &state;
  }
}

TEST_F(HydrationFixture, AnUnchangedProfileLeavesTheIntent) {
  constexpr char kNewVersion[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  routes.kycProfiles[kUser] =
      FakeRootHydrationRoutes::kycProfileText(kUser, "verified", "provider", kNewVersion, "2026-01-12T00:00:00Z");
  // The first refresh brings the profile in before an intent exists. That profile would settle the
  // intent written next, with a new version reconciled two days after its baseline, so the intent
  // can only survive because the second refresh changes nothing.
  runToCompletion(hydration().refreshBackendKycProfile(*session, false, generation()));
  SharedPreferencesProfileUpdateIntentStateStore intents(preferences);
  runToCompletion(intents.write(
      ProfileUpdateIntentState{"cccccccc-cccc-4ccc-8ccc-cccccccccccc", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                               *parseIso8601("2026-01-10T00:00:00Z")},
      kUser));
  // The same profile again: the view model reports no change.
  runToCompletion(hydration().refreshBackendKycProfile(*session, false, generation()));
  EXPECT_TRUE(runToCompletion(intents.read(kUser)).has_value());
}

}  // namespace
}  // namespace zelvane
