// The handlers behind the lock screen and the restore after a local unlock,
// on virtual time over the root rig: the real app lock (scripted device
// authentication), the real lifecycle controller, the root's hosted-auth
// session over the rig's secure store, and a scripted world for the calls the
// restore makes outside the root (each recorded in order).
#include "app/root/session/root_local_unlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/with_timeout.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/http_client.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::accessTokenWithPayload;
using test::RootLeaseRig;
using test::RootStateRig;

// This id has to agree in three places: the token's sub claim, the app lock's binding and the
// recorded call names such as "metadata " + kUserA. A test makes one of them differ to see the
// restore refused.
const std::string kUserA = "11111111-1111-4111-8111-111111111111";
const std::string kInstall = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
// The session id of the remembered hosted session. It must differ from kOtherHostedSessionId,
// which the password's temporary proof session carries: a proof that signs in to the remembered
// session ends the restore with false.
const std::string kHostedSessionId = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
const std::string kOtherHostedSessionId = "5e1b7c2a-9d3f-4a8e-b6c1-7f2e4d9a0b35";
const std::string kPassword = "correct horse battery";

QCoro::Task<void> nothing(std::string) { co_return; }

// Builds a hosted session whose claims are all inside the access token. The mark goes into the
// claim "n", so two sessions with the same id and level still get different tokens; the fixture
// tells sessions apart by comparing tokens. The user starts without factors, because
// createMfaHandoff adds the scripted ones.
ZelvaneSupabaseAuthSession hostedSession(const std::string& sessionId, const std::string& aal,
                                         const std::string& mark) {
  const std::string token = accessTokenWithPayload(R"({"sub":")" + kUserA + R"(","session_id":")" + sessionId +
                                                   R"(","aal":")" + aal + R"(","n":")" + mark + R"("})");
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), std::nullopt,
                                    ZelvaneSupabaseUser{kUserA, "owner@example.com", {}});
}

// The calls outside the root, scripted: each is recorded by name, may wait,
// may fail with the exception given for its name.
struct ScriptedWorld {
  explicit ScriptedWorld(Scheduler& s) : scheduler(s) {}
  Scheduler& scheduler;
  // The recorded name includes the arguments, and the same full text is the key into failures and
  // delays. A key that matches no call does nothing, which is why the table tests also check that
  // their step was reached.
  std::vector<std::string> calls;
  std::map<std::string, std::exception_ptr> failures;
  std::map<std::string, Duration> delays;
  std::optional<ZelvaneRuntimeSession> persisted;
  // restored and temporary are dereferenced without a check when their service is called, so both
  // must hold a value by then. The fixture sets them; persisted and metadata may be empty, which
  // is an answer of its own.
  std::optional<ZelvaneRuntimeSession> restored;
  std::vector<ZelvaneSupabaseMfaFactor> factors;
  std::optional<ZelvaneSupabaseAuthSession> temporary;
  std::optional<DeviceSigningKeyMetadata> metadata;
  // One flag feeds both isRuntimeSession and holdsSession, so clearing it makes the verification
  // fail and also stops the connectivity refresh.
  bool runtimeHolds = true;
  std::string answeredUser = kUserA;
  bool ownerKeyMatches = true;
  bool marked = true;
  bool persistedMatches = true;

  QCoro::Task<void> step(std::string name) {
    // The call is recorded before the wait, so a test can see a call that is still in flight. The
    // failure is looked up after the wait, so a step can be both slow and failing.
    calls.push_back(name);
    const auto delay = delays.find(name);
    if (delay != delays.end()) co_await scheduler.sleepFor(delay->second);
    const auto failure = failures.find(name);
    if (failure != failures.end()) std::rethrow_exception(failure->second);
  }

  LocalUnlockServices services() {
    // Each lambda below that is a coroutine reaches this world through its closure object, not
    // through the coroutine frame. The stored functions and this world must therefore outlive a
    // call that is suspended in step().
    LocalUnlockServices s;
    s.restorePersistedSession = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      co_await step("persisted");
      // The answer is read after the step, so a value changed during a scripted delay is the one
      // returned.
      std::optional<ZelvaneRuntimeSession> answer = persisted;
      co_return answer;
    };
    s.createMfaHandoff = [this](ZelvaneSupabaseAuthSession session) -> QCoro::Task<ZelvaneSupabaseMfaHandoff> {
      co_await step("mfa");
      ZelvaneSupabaseUser user = session.user();
      // Only the user's factor list is scripted; the assurance level still comes from the session
      // passed in. This lets a test pair a verified factor with an aal1 or an aal2 session.
      user.factors = factors;
      co_return ZelvaneSupabaseMfaHandoff::fromSession(user, session);
    };
    s.signInWithPassword = [this](std::string email, std::string password) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      co_await step("sign-in " + email + (password == kPassword ? " with the password" : " with another text"));
      ZelvaneSupabaseAuthSession answer = *temporary;
      co_return answer;
    };
    s.signOutHostedSession = [this](std::string accessToken) -> QCoro::Task<void> {
      // Compares against the proof session's token, so a sign-out that reached the remembered
      // session instead would show up as "other".
      co_await step(std::string("hosted sign-out ") +
                    (temporary && accessToken == temporary->accessToken() ? "temporary" : "other"));
    };
    s.restoreForLocalUnlock = [this](bool continueExpired, std::optional<std::string> email, std::string accessToken,
                                     std::string userId) -> QCoro::Task<ZelvaneRuntimeSession> {
      co_await step(std::string("local unlock ") + (continueExpired ? "expired allowed " : "live only ") +
                    email.value_or("-") + " " + userId + (accessToken.empty() ? " no token" : ""));
      ZelvaneRuntimeSession answer = *restored;
      co_return answer;
    };
    s.readSigningKeyMetadata = [this](std::string userId) -> QCoro::Task<std::optional<DeviceSigningKeyMetadata>> {
      co_await step("metadata " + userId);
      std::optional<DeviceSigningKeyMetadata> answer = metadata;
      co_return answer;
    };
    s.isRuntimeSession = [this](const ZelvaneRuntimeSession&) {
      // This service is synchronous and does not go through step(), so delays and failures set for
      // "runtime session" have no effect.
      calls.push_back("runtime session");
      return runtimeHolds;
    };
    s.readUserId = [this](std::string, std::string) -> QCoro::Task<std::string> {
      co_await step("user");
      std::string answer = answeredUser;
      co_return answer;
    };
    s.verifyStoredOwnerKey = [this](std::string, std::string) -> QCoro::Task<bool> {
      co_await step("owner key");
      co_return ownerKeyMatches;
    };
    s.markVaultUnlockedIfCurrent = [this](ZelvaneRuntimeSession) -> QCoro::Task<bool> {
      co_await step("mark unlocked");
      co_return marked;
    };
    s.matchesPersistedCurrentSession = [this](ZelvaneRuntimeSession,
                                              std::function<bool()> stillCurrent) -> QCoro::Task<bool> {
      co_await step("persisted match");
      // stillCurrent() is asked after the step, so a lock that moved during a delay is noticed. It
      // is not asked at all when the record is scripted as not matching.
      co_return persistedMatches&& stillCurrent();
    };
    // Records nothing, so asking whether a session is held does not disturb the tests that compare
    // the whole call list.
    s.holdsSession = [this] { return runtimeHolds; };
    return s;
  }
};

// Plays the pairing candidate that may be held while the app is locked. Without an expiry there is
// no held candidate, which is the fixture's default. The tests compare the marker's token and not
// its epoch.
class HeldCandidate final : public LocalUnlockPairingCandidate {
 public:
  std::optional<UtcInstant> expiry;
  std::int64_t epoch = 7;
  std::optional<std::pair<std::int64_t, std::string>> reopen;
  std::vector<std::string> clears;

  std::optional<UtcInstant> heldCandidateExpiry() const override { return expiry; }
  std::int64_t candidateEpoch() const override { return epoch; }
  void setCredentialReopen(std::int64_t e, std::string token) override { reopen.emplace(e, std::move(token)); }
  void clearCredentialReopenIfHeld(const std::string& token) override {
    // The attempt is recorded even when the token does not match, but only a matching token
    // removes the marker. A clean-up for an older marker thus leaves a newer one in place.
    clears.push_back(token);
    if (reopen && reopen->second == token) reopen.reset();
  }
};

// Wires the real lock and the scripted world into the rig's root. By default the app is unlocked,
// the remembered hosted session is aal2 without factors, and a current-restore entry is stored, so
// a restore started after a lock succeeds unless the test changes something.
struct Fixture {
  explicit Fixture(bool appLockEnabled = false) {
    auto scripted = std::make_unique<ScriptedDeviceSecurity>();
    // The raw pointer is taken before ownership moves into the app lock. It stays usable for as
    // long as appLock lives.
    device = scripted.get();
    appLock = std::make_unique<ZelvaneAppLockController>(
        [](std::string user) { return nothing(std::move(user)); }, rig.storage, rig.preferences, rig.native,
        rig.base.scheduler.clock(), std::move(scripted),
        std::make_unique<NativeRetiredDeviceSecretCleanup>(rig.storage, rig.preferences));
    run(appLock->initialize());
    // Binds the lock to the same user and installation as the signing key metadata below. A
    // difference in either makes the local unlock unavailable.
    run(appLock->bindAuthenticatedInstallation(kUserA, kInstall));
    if (appLockEnabled) {
      EXPECT_TRUE(run(appLock->setEnabled(true, "enable")));
    }
    // Drops what the set-up prompted, so a test that compares the prompts sees only its own.
    device->prompts.clear();

    RootServices& services = rig.root().context().services;
    // The root gets plain pointers to objects owned by this fixture. The destructor must reset
    // them, because both objects are destroyed before the rig.
    services.appLock = appLock.get();
    services.appState = &appState;

    world.persisted = rig.initial;
    world.restored = rig.initial;
    // The proof session has another hosted session id and only aal1. That is enough for the
    // ordinary password restore, whose step-ups ask for any level.
    world.temporary = hostedSession(kOtherHostedSessionId, "aal1", "proof");
    DeviceSigningKeyMetadata metadata;
    metadata.clientInstallId = kInstall;
    metadata.publicKeyBase64Url = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    metadata.deviceId = "33333333-3333-4333-8333-333333333333";
    metadata.generation = 1;
    metadata.sessionId = "22222222-2222-4222-8222-222222222222";
    world.metadata = metadata;
    storeRemembered(hostedSession(kHostedSessionId, "aal2", "remembered"));
    // Stored from the start so that a test can tell a deleted entry from a kept one through
    // currentRestoreStored().
    rig.base.secureStore->backing()->entries[std::string(kCurrentRestoreKey)] = "{\"operation\":\"restore\"}";

    unlock().setServices(world.services());
    unlock().setSignOut([this](std::optional<std::string> marker) -> QCoro::Task<void> {
      signOuts.push_back(marker.value_or("-"));
      // Copies the marker's token while the sign-out runs, because the code under test clears the
      // marker right afterwards and the tests could not see it later.
      if (candidate.reopen) reopenDuringSignOut.push_back(candidate.reopen->second);
      // Thrown before the generation advances, so a failed sign-out leaves the running restore
      // current, and the restore still purges the secrets itself.
      if (signOutFails) throw StateError("sign-out failed");
      // A sign-out moves to a new authentication generation.
      rig.root().advanceAuthenticationGeneration();
      co_return;
    });
    unlock().setPurgeRuntimeSecretsForBackground([this]() -> QCoro::Task<void> {
      ++purges;
      co_return;
    });
    unlock().setHandleAuthenticated([this](std::int64_t generation) -> QCoro::Task<void> {
      // Recorded in the same list as the scripted calls, so the refresh's place in the order is
      // checked together with them. The number is the authentication generation, 0 as long as
      // nothing has signed out.
      world.calls.push_back("authenticated refresh " + std::to_string(generation));
      co_return;
    });
    unlock().setRequireFreshStepUpToken(
        [this](ZelvaneSupabaseAuthSession session, bool aal2) -> QCoro::Task<std::string> {
          // Both the remembered and the proof session go through this one callback; the token
          // comparison puts into the name which of them was stepped up.
          const bool temporary = world.temporary && session.accessToken() == world.temporary->accessToken();
          co_await world.step(std::string("step-up ") + (temporary ? "temporary" : "remembered") +
                              (aal2 ? " aal2" : " any level"));
          co_return session.accessToken();
        });
    unlock().setRefreshNativeSecuritySnapshot([this]() -> QCoro::Task<bool> {
      co_await world.step("native security");
      // The flag is read after the step and is the callback's whole answer; false makes the
      // restore end without unlocking.
      co_return nativeAllows;
    });
    unlock().setRefreshNetworkConnectivity([this] { ++connectivityRefreshes; });
    unlock().setPairingCandidate(&candidate);
    // Counts up from "reopen-1" in each fixture, so the tests can expect exact marker tokens.
    unlock().setFreshToken([this] { return "reopen-" + std::to_string(++tokens); });
  }

  ~Fixture() {
    // Stops the listeners while the app lock and the app state still exist. Members are destroyed
    // in reverse order, the rig last, so without the two resets below the root would be left with
    // dangling pointers.
    unlock().stop();
    rig.root().context().services.appLock = nullptr;
    rig.root().context().services.appState = nullptr;
  }

  // Runs a task on 30 s of virtual time: enough for every pause here, and
  // far from the session's idle deadline and lease.
  template <typename T>
  T run(QCoro::Task<T> task, Duration time = 30s) {
    auto outcome = observe(std::move(task));
    // The clock moves by the whole time even when the task ends at once. Each run therefore costs
    // 30 s: the constructor alone spends 60 s, or 90 s with the app lock enabled. Tests take their
    // deadlines from the current time for this reason.
    rig.base.scheduler.advanceBy(time);
    // The task's own error is rethrown first, so EXPECT_THROW and catch blocks see it. A task that
    // is still waiting becomes a StateError instead of a read of an empty value.
    if (outcome->error) std::rethrow_exception(outcome->error);
    if (!outcome->done) throw StateError("The task did not finish in time.");
    if constexpr (!std::is_void_v<T>) return *outcome->value;
  }

  RootLocalUnlock& unlock() { return rig.root().localUnlock(); }
  // Writes the session in the stored JSON form and replaces the one the constructor stored, so a
  // test can call it again to change the remembered level.
  void storeRemembered(const ZelvaneSupabaseAuthSession& session) {
    rig.base.storeHostedAuthSession(writeJson(supabaseSessionToJson(session)));
  }
  bool currentRestoreStored() const {
    return rig.base.secureStore->backing()->entries.contains(std::string(kCurrentRestoreKey));
  }

  // The rig must stay the first member: the initializers of appState and world read its scheduler,
  // and the app lock works on its storage. Being first, it is also destroyed last.
  RootLeaseRig rig;
  ScriptedDeviceSecurity* device = nullptr;
  std::unique_ptr<ZelvaneAppLockController> appLock;
  ZelvaneAppState appState{rig.base.scheduler.clock()};
  ScriptedWorld world{rig.base.scheduler};
  HeldCandidate candidate;
  std::vector<std::string> signOuts;
  std::vector<std::string> reopenDuringSignOut;
  bool signOutFails = false;
  bool nativeAllows = true;
  int purges = 0;
  int connectivityRefreshes = 0;
  int tokens = 0;
};

// The full order of a successful password restore. "persisted" comes from
// handleAppLockUsePassword, so a direct call of restoreSessionAfterLocalUnlock starts at "native
// security". The proof session is signed out before the local unlock is asked for. The list is
// built from kUserA during static initialization, so it must stay below that constant in this
// file.
const std::vector<std::string> kPasswordRestoreCalls = {
    "persisted",
    "native security",
    "mfa",
    "step-up remembered any level",
    "sign-in owner@example.com with the password",
    "step-up temporary any level",
    "hosted sign-out temporary",
    "local unlock live only owner@example.com " + kUserA,
    "metadata " + kUserA,
    // the verification
    "native security",
    "runtime session",
    "user",
    "owner key",
    "mark unlocked",
    "authenticated refresh 0",
    // the credential unlock verifies twice, each time with the persisted record
    "native security",
    "runtime session",
    "user",
    "owner key",
    "persisted match",
    "native security",
    "runtime session",
    "user",
    "owner key",
    "persisted match",
    "runtime session",
};

TEST(RootLocalUnlock, APasswordRestoresTheSessionUnlocksTheAppAndRunsTheRefresh) {
  Fixture f;
  // The restored session's lease ends before the idle timeout: the lifecycle's
  // deadline shows it was told of that session.
  const UtcInstant lease = f.rig.base.now() + 600s;
  // Only the restored session gets the short lease; the persisted one keeps the rig's. The
  // deadline checked at the end can thus only come from the session that the local unlock
  // answered.
  f.world.restored =
      ZelvaneRuntimeSession::fromZ2Token(RootLeaseRig::tokenOfA("z1.bmV3.c2ln", lease), f.rig.base.now());
  f.appLock->lockForSessionTransition();
  ASSERT_TRUE(f.appLock->isLocked());
  f.run(f.unlock().handleAppLockUsePassword(kPassword));
  EXPECT_EQ(f.world.calls, kPasswordRestoreCalls);
  EXPECT_FALSE(f.appLock->isLocked());
  EXPECT_TRUE(f.appState.vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(f.rig.lifecycle->hasActiveSession());
  EXPECT_EQ(f.rig.lifecycle->idleDeadline(), lease);
  EXPECT_TRUE(f.signOuts.empty());
  EXPECT_EQ(f.purges, 0);
  EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
  // A successful restore leaves the current-restore entry alone; the failure table shows the one
  // refusal that deletes it.
  EXPECT_TRUE(f.currentRestoreStored());
}

TEST(RootLocalUnlock, AQuickUnlockRestoresThroughTheDeviceAuthenticationWithoutAPasswordProof) {
  Fixture f(true);
  f.run(f.appLock->lockForBackground());
  ASSERT_TRUE(f.appLock->isLocked());
  RootLocalUnlock* unlock = &f.unlock();
  // The lock runs this callback after the device authentication. The lambda is not a coroutine
  // itself: it only returns the task, so nothing depends on the closure while the task waits.
  auto restore = [unlock]() { return unlock->restoreSessionAfterLocalUnlock(true); };
  EXPECT_TRUE(f.run(f.appLock->unlock("Confirm to unlock Zelvane.", restore)));
  EXPECT_EQ(f.device->prompts, (std::vector<std::string>{"Confirm to unlock Zelvane."}));
  EXPECT_FALSE(f.appLock->isLocked());
  // No password was given, so there must be no proof sign-in, and the local unlock below may
  // continue an expired session.
  for (const std::string& call : f.world.calls) EXPECT_EQ(call.find("sign-in"), std::string::npos);
  EXPECT_NE(
      std::find(f.world.calls.begin(), f.world.calls.end(), "local unlock expired allowed owner@example.com " + kUserA),
      f.world.calls.end());
}

// Continuing an expired session needs both conditions: quick and enabled gives "expired allowed",
// and the other three combinations give "live only". All four still unlock here, because the
// scripted session is live.
TEST(RootLocalUnlock, OnlyAQuickUnlockWithTheLockEnabledMayContinueAnExpiredSession) {
  struct Case {
    const char* name;
    bool enabled;
    bool quick;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"quick, enabled", true, true, "local unlock expired allowed "},
      {"password, enabled", true, false, "local unlock live only "},
      {"quick, not enabled", false, true, "local unlock live only "},
      {"password, not enabled", false, false, "local unlock live only "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.enabled);
    f.appLock->lockForSessionTransition();
    std::optional<std::string> password;
    // A quick unlock passes no password at all; an empty optional, not an empty string, is what
    // skips the proof sign-in.
    if (!c.quick) password = kPassword;
    EXPECT_TRUE(f.run(f.unlock().restoreSessionAfterLocalUnlock(c.quick, password)));
    EXPECT_NE(
        std::find(f.world.calls.begin(), f.world.calls.end(), std::string(c.expected) + "owner@example.com " + kUserA),
        f.world.calls.end());
  }
}

TEST(RootLocalUnlock, AQuickUnlockWhileARestoreRunsAnswersFalseAndChangesNothing) {
  Fixture f(true);
  f.run(f.appLock->lockForBackground());
  // Holds the first restore inside the local unlock for 10 s. The second attempt comes at 1 s and
  // is looked at by 2 s, well before the first one can finish.
  f.world.delays["local unlock live only owner@example.com " + kUserA] = 10s;
  auto first = f.unlock().restoreSessionAfterLocalUnlock(false, kPassword);
  bool firstAnswer = false;
  // This coroutine lambda writes through its captured reference, so both the closure and
  // firstAnswer must outlive the running task. It also hides the test helper of the same name
  // within this test.
  auto observe = [&firstAnswer](QCoro::Task<bool> task) -> QCoro::Task<void> {
    firstAnswer = co_await std::move(task);
  };
  auto running = observe(std::move(first));
  f.rig.base.scheduler.advanceBy(1s);
  ASSERT_TRUE(f.unlock().restoringAfterLocalUnlock());
  const std::vector<std::string> callsBefore = f.world.calls;
  RootLocalUnlock* unlock = &f.unlock();
  auto second = [unlock]() { return unlock->restoreSessionAfterLocalUnlock(true); };
  auto quick = f.appLock->unlock("Confirm to unlock Zelvane.", second);
  f.rig.base.scheduler.advanceBy(1s);
  // The second attempt made no call outside the root, not even the native security check, and the
  // app stays locked although the device authentication had its turn.
  EXPECT_EQ(f.world.calls, callsBefore);
  EXPECT_TRUE(f.appLock->isLocked());
  f.rig.base.scheduler.advanceBy(30s);
  // The refused attempt did not disturb the first one, which finishes at 10 s and opens the lock.
  // Neither attempt purged anything.
  EXPECT_TRUE(firstAnswer);
  EXPECT_FALSE(f.appLock->isLocked());
  EXPECT_EQ(f.purges, 0);
}

TEST(RootLocalUnlock, ANewLockDuringTheRestoreMakesItStaleAndNothingUnlocks) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.world.delays["local unlock live only owner@example.com " + kUserA] = 10s;
  // Starts as true so that the false expected below must have come from the finished restore.
  bool answer = true;
  auto observe = [&answer](QCoro::Task<bool> task) -> QCoro::Task<void> { answer = co_await std::move(task); };
  auto running = observe(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword));
  f.rig.base.scheduler.advanceBy(5s);
  // Locks an app that is already locked, 5 s into the 10 s wait. This still counts as a new lock,
  // so the restore belongs to an older one when its answer arrives and stops before "mark
  // unlocked".
  f.appLock->lockForSessionTransition();
  f.rig.base.scheduler.advanceBy(30s);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(f.appLock->isLocked());
  EXPECT_EQ(std::find(f.world.calls.begin(), f.world.calls.end(), "mark unlocked"), f.world.calls.end());
  EXPECT_FALSE(f.appState.vaultReleaseMaterialsConfirmed());
  EXPECT_TRUE(f.signOuts.empty());
  // The new lock owns the purge: a stale restore does not purge on its behalf.
  EXPECT_EQ(f.purges, 0);
  EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
}

// Here the lock and the authentication generation do not move, so the failed restore is still the
// current one and has to purge what it brought back. The cases fail at different depths: native
// security is the first check, while the persisted match is asked only after the vault was marked
// unlocked.
TEST(RootLocalUnlock, ARestoreThatEndsWithoutUnlockingWhileCurrentPurgesTheSecretsAgain) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
  };
  const std::vector<Case> cases = {
      {"native security refuses", [](Fixture& f) { f.nativeAllows = false; }},
      {"the vault gate was not cleared", [](Fixture& f) { f.world.marked = false; }},
      {"another user answers", [](Fixture& f) { f.world.answeredUser = "44444444-4444-4444-8444-444444444444"; }},
      {"the owner key does not match", [](Fixture& f) { f.world.ownerKeyMatches = false; }},
      {"the record moved on", [](Fixture& f) { f.world.persistedMatches = false; }},
      {"the runtime holds another session", [](Fixture& f) { f.world.runtimeHolds = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    // Arranged after the lock and before the restore, so the set-up of the fixture never runs
    // under the changed condition.
    c.arrange(f);
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
    EXPECT_TRUE(f.appLock->isLocked());
    EXPECT_EQ(f.purges, 1);
    EXPECT_TRUE(f.signOuts.empty());
    EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
  }
}

// Makes one step throw in each row and checks what follows: a sign-out, the deletion of the
// current-restore entry, the clean-up of a closing account, or nothing but a locked app. None of
// these failures reaches the caller as an exception; the restore answers false.
TEST(RootLocalUnlock, TheFailureTableDecidesTheActionOfEachFailure) {
  struct Case {
    const char* name;
    // The full recorded name of the call that fails, arguments included.
    std::string step;
    std::exception_ptr failure;
    int signOuts;
    bool currentRestoreDeleted;
    bool accountCleanedUp;
  };
  const std::string localUnlock = "local unlock live only owner@example.com " + kUserA;
  // The status and the message decide together. For example, "d5_current_restore_expired" under
  // 409 deletes the entry, also with spaces and a line break around it, but under 400 it changes
  // nothing. A 409 with an unknown message signs out.
  const auto api = [](int status, const char* message) {
    return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/sessions/current/restore"));
  };
  // For hosted-auth failures the path counts too: 401 and 403 on the user path sign out, while 401
  // on the factors path and 500 on the user path do not.
  const auto hosted = [](int status, const char* path) {
    return std::make_exception_ptr(ZelvaneSupabaseAuthException(status, "refused", path));
  };
  const std::vector<Case> cases = {
      {"expired restore", localUnlock, api(409, "d5_current_restore_expired"), 0, true, false},
      {"expired restore, padded", localUnlock, api(409, "  d5_current_restore_expired\n"), 0, true, false},
      {"pending operation", localUnlock, api(409, "d5_current_restore_pending_operation"), 0, false, false},
      {"the expired text under 400", localUnlock, api(400, "d5_current_restore_expired"), 0, false, false},
      {"account being closed", "user", api(403, "account_closure_in_progress"), 0, false, true},
      {"other 403", "user", api(403, "forbidden"), 1, false, false},
      {"401", "owner key", api(401, "session_revoked"), 1, false, false},
      {"other 409", localUnlock, api(409, "conflict"), 1, false, false},
      {"500", localUnlock, api(500, "HTTP 500"), 0, false, false},
      {"hosted-auth 401 on the user", "mfa", hosted(401, "/auth/v1/user"), 1, false, false},
      {"hosted-auth 403 on the user", "mfa", hosted(403, "/auth/v1/user"), 1, false, false},
      {"hosted-auth 500 on the user", "mfa", hosted(500, "/auth/v1/user"), 0, false, false},
      {"hosted-auth 401 elsewhere", "mfa", hosted(401, "/auth/v1/factors"), 0, false, false},
      {"local unlock unavailable", localUnlock, std::make_exception_ptr(ZelvaneLocalUnlockUnavailableException()), 1,
       false, false},
      {"no stored owner key", "owner key", std::make_exception_ptr(Z7StoredOwnerKeyUnavailableException()), 1, false,
       false},
      {"owner key mismatch", "owner key",
       std::make_exception_ptr(Z7OwnerKeyOrchestrationException("Stored K_owner does not match CURRENT authority.")), 1,
       false, false},
      {"key authority bridge", "step-up remembered any level",
       std::make_exception_ptr(KeyAuthorityBridgeException("bridge down")), 0, false, false},
      {"anything else", "user", std::make_exception_ptr(FormatException("bad")), 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    f.world.failures[c.step] = c.failure;
    // Observed by hand instead of through run(), because the row with the closing account needs
    // frames drawn and may still be waiting after 30 s.
    auto outcome = observe(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword));
    f.rig.base.scheduler.advanceBy(30s);
    // The clean-up of a closing account tells the owner, waiting a few frames for the message host.
    for (int frame = 0; frame < kClosureNoticeAttempts && !outcome->done; ++frame) {
      f.rig.base.frames.drawFrame();
      f.rig.base.scheduler.advanceBy(1s);
    }
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
    EXPECT_FALSE(*outcome->value);
    // Proves that the row's failure was really thrown. A changed call name would otherwise let the
    // rows that expect no action pass unnoticed.
    EXPECT_NE(std::find(f.world.calls.begin(), f.world.calls.end(), c.step), f.world.calls.end());
    EXPECT_EQ(static_cast<int>(f.signOuts.size()), c.signOuts);
    EXPECT_EQ(f.currentRestoreStored(), !c.currentRestoreDeleted);
    EXPECT_EQ(!f.rig.base.closedAccountStores.calls.empty(), c.accountCleanedUp);
    EXPECT_TRUE(f.appLock->isLocked());
    // A sign-out ends the restore's currency; otherwise the secrets are purged again.
    EXPECT_EQ(f.purges, c.signOuts == 0 ? 1 : 0);
    EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
  }
}

// Only the unlock started with a password tells the lock screen a reason. A wrong password needs
// status 400 together with the code invalid_credentials: the same code under 401, or another code
// under 400, answers other. A failed connection, a request timeout and the outer time limit count
// as an unreachable server; an answer that is too large does not.
TEST(RootLocalUnlock, APasswordUnlockAnswersWhyItLeftTheAppLocked) {
  struct Case {
    const char* name;
    std::string step;
    std::exception_ptr failure;
    LocalUnlockFailure kind;
  };
  const std::string signIn = "sign-in owner@example.com with the password";
  const std::string localUnlock = "local unlock live only owner@example.com " + kUserA;
  const auto transport = [](HttpTransportException::Kind kind) {
    return std::make_exception_ptr(HttpTransportException(kind, "no route"));
  };
  const auto token = [](int status, const char* code) {
    return std::make_exception_ptr(
        ZelvaneSupabaseAuthException(status, "Invalid login credentials", "/auth/v1/token", std::string(code)));
  };
  const std::vector<Case> cases = {
      {"invalid credentials", signIn, token(400, "invalid_credentials"), LocalUnlockFailure::wrongPassword},
      {"connection refused", "mfa", transport(HttpTransportException::Kind::connectionFailed),
       LocalUnlockFailure::serverUnreachable},
      {"request timed out", signIn, transport(HttpTransportException::Kind::timeout),
       LocalUnlockFailure::serverUnreachable},
      {"outer time limit", localUnlock, std::make_exception_ptr(AsyncTimeoutException(60s)),
       LocalUnlockFailure::serverUnreachable},
      {"another refusal of the token grant", signIn, token(400, "refresh_token_not_found"), LocalUnlockFailure::other},
      {"invalid credentials under 401", signIn, token(401, "invalid_credentials"), LocalUnlockFailure::other},
      {"an answer too large", "mfa", transport(HttpTransportException::Kind::responseTooLarge),
       LocalUnlockFailure::other},
      {"a server error", localUnlock,
       std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/v1/sessions/current/restore")),
       LocalUnlockFailure::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    f.world.failures[c.step] = c.failure;
    // Kept as stored text, so the comparison after the failed unlock also notices a session that
    // was rewritten and not just one that was removed.
    const std::optional<std::string> remembered = f.rig.base.storedHostedAuthSession();
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(f.run(f.unlock().handleAppLockUsePassword(kPassword)), c.kind);
    EXPECT_NE(std::find(f.world.calls.begin(), f.world.calls.end(), c.step), f.world.calls.end());
    // The owner stays on the lock screen, signed in: the remembered hosted
    // session and the pending restore are still stored.
    EXPECT_TRUE(f.appLock->isLocked());
    EXPECT_TRUE(f.signOuts.empty());
    EXPECT_EQ(f.rig.base.storedHostedAuthSession(), remembered);
    EXPECT_TRUE(f.currentRestoreStored());
    EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
  }
  // An unlock that opens the app answers the general kind.
  Fixture opened;
  opened.appLock->lockForSessionTransition();
  // Success answers other as well, so a caller must look at the lock, not at the returned kind, to
  // learn whether the app opened.
  EXPECT_EQ(opened.run(opened.unlock().handleAppLockUsePassword(kPassword)), LocalUnlockFailure::other);
  EXPECT_FALSE(opened.appLock->isLocked());
}

TEST(RootLocalUnlock, MissingOrForeignKeyMetadataMakesTheLocalUnlockUnavailable) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no metadata", [](Fixture& f) { f.world.metadata.reset(); }},
      {"another installation",
       [](Fixture& f) { f.world.metadata->clientInstallId = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"; }},
      {"the lock bound to another user",
       [](Fixture& f) {
         // The metadata and the token stay with the first user, so only the lock's binding
         // differs. The case runs before the app is locked.
         f.run(f.appLock->bindAuthenticatedInstallation("44444444-4444-4444-8444-444444444444", kInstall));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    f.appLock->lockForSessionTransition();
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
    // A plain sign-out without a reopen marker, the same action as for a local unlock that is
    // unavailable.
    EXPECT_EQ(f.signOuts, (std::vector<std::string>{"-"}));
    // The metadata is checked before the user is read from the server, so the verification never
    // gets that far.
    EXPECT_EQ(std::find(f.world.calls.begin(), f.world.calls.end(), "user"), f.world.calls.end());
  }
}

TEST(RootLocalUnlock, TheSecretsArePurgedAndTheFlagClearedAlsoWhenTheFailureActionFails) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.signOutFails = true;
  // A 401 leads to a sign-out, and that sign-out throws. Because it throws before the generation
  // advances, the restore is still current, which is why one purge is expected here and none after
  // a sign-out that works.
  f.world.failures["user"] = std::make_exception_ptr(ZelvaneApiException(401, "session_revoked", "/v1/users/me"));
  bool threw = false;
  try {
    f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword));
  } catch (const StateError& error) {
    // The message is compared because run() throws a StateError too when a task does not finish in
    // time.
    threw = error.message() == "sign-out failed";
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(f.purges, 1);
  EXPECT_FALSE(f.unlock().restoringAfterLocalUnlock());
  EXPECT_TRUE(f.appLock->isLocked());
}

// The proof must be a session of its own, because it is signed out after use; signing out the
// remembered session would end the owner's own session. Equal tokens and equal session ids are
// both recognised.
TEST(RootLocalUnlock, APasswordThatSignsInToTheSameHostedSessionEndsFalseWithoutSignOut) {
  struct Case {
    const char* name;
    std::function<ZelvaneSupabaseAuthSession()> temporary;
  };
  const std::vector<Case> cases = {
      {"the same access token", [] { return hostedSession(kHostedSessionId, "aal2", "remembered"); }},
      {"the same hosted session, a new token", [] { return hostedSession(kHostedSessionId, "aal1", "again"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    f.world.temporary = c.temporary();
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
    EXPECT_TRUE(f.signOuts.empty());
    // Sign-in is the last call: no step-up for the proof and no hosted sign-out follow.
    EXPECT_EQ(f.world.calls.back(), "sign-in owner@example.com with the password");
    EXPECT_TRUE(f.appLock->isLocked());
    EXPECT_EQ(f.purges, 1);
  }
}

TEST(RootLocalUnlock, TheTemporaryProofSessionIsSignedOutEvenWhenItsStepUpFails) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.world.failures["step-up temporary any level"] = std::make_exception_ptr(KeyAuthorityBridgeException("no"));
  EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
  // The proof session is closed although its step-up threw, so it does not stay open on the
  // server. The failure itself is of a kind that does not sign the owner out.
  EXPECT_EQ(f.world.calls.back(), "hosted sign-out temporary");
  EXPECT_TRUE(f.signOuts.empty());
}

TEST(RootLocalUnlock, AVerifiedFactorWithAnAal1SessionIsSignedOutByAnyLocalUnlock) {
  for (const bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "quick" : "password");
    Fixture f(true);
    f.appLock->lockForSessionTransition();
    // Replaces the remembered aal2 session by an aal1 one. Together with the verified factor
    // below, the session lacks the level the account requires, and the restore stops right after
    // the factors are known.
    f.storeRemembered(hostedSession(kHostedSessionId, "aal1", "remembered"));
    f.world.factors = {ZelvaneSupabaseMfaFactor{"f-1", "totp", "verified", std::nullopt}};
    std::optional<std::string> password;
    if (!quick) password = kPassword;
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(quick, password)));
    EXPECT_EQ(f.signOuts, (std::vector<std::string>{"-"}));
    EXPECT_EQ(f.world.calls.back(), "mfa");
  }
}

TEST(RootLocalUnlock, AVerifiedFactorAsksTheStepUpForAal2) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.world.factors = {ZelvaneSupabaseMfaFactor{"f-1", "totp", "verified", std::nullopt}};
  EXPECT_TRUE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
  // The remembered session is already aal2 here, and the step-up is still asked, now for aal2 in
  // place of "any level".
  EXPECT_NE(std::find(f.world.calls.begin(), f.world.calls.end(), "step-up remembered aal2"), f.world.calls.end());
}

TEST(RootLocalUnlock, WithoutARememberedHostedSessionTheRestoreSignsOut) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  // Removes the stored session behind the root's back. The restore notices it after the native
  // security check and before any hosted-auth call.
  f.rig.base.secureStore->backing()->entries.erase("zelvane.supabase.session");
  EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
  EXPECT_EQ(f.signOuts, (std::vector<std::string>{"-"}));
  EXPECT_EQ(f.world.calls, (std::vector<std::string>{"native security"}));
}

TEST(RootLocalUnlock, ARestoreIsRefusedDuringASignOutOrAfterDisposal) {
  {
    Fixture f;
    // The refusal comes before the first check, so nothing is called. Nothing was brought back
    // either, and so nothing is purged.
    f.rig.root().context().signOutInProgress = true;
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(true)));
    EXPECT_TRUE(f.world.calls.empty());
    EXPECT_EQ(f.purges, 0);
  }
  {
    Fixture f;
    // The fixture still calls stop() on the disposed root when this block ends, so stop() has to
    // work after dispose().
    f.rig.root().dispose();
    EXPECT_FALSE(f.run(f.unlock().restoreSessionAfterLocalUnlock(true)));
    EXPECT_TRUE(f.world.calls.empty());
  }
}

TEST(RootLocalUnlock, UsePasswordWithoutARestorableSessionSignsOutInsteadOfOpeningTheField) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"a live session", [](Fixture&) {}, true},
      {"no session", [](Fixture& f) { f.world.persisted.reset(); }, false},
      {"an expired session",
       [](Fixture& f) {
         // The session is built first and the clock moves afterwards. Its lease ends 900 s after
         // the rig's start, so a further 901 s pass it whatever the set-up has already used.
         f.world.persisted = ZelvaneRuntimeSession::fromZ2Token(
             RootLeaseRig::tokenOfA("z1.aGVhZA.c2ln", UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 900)),
             f.rig.base.now());
         f.rig.base.scheduler.advanceBy(901s);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    c.arrange(f);
    EXPECT_EQ(f.run(f.unlock().beginAppLockPasswordFallback()), c.opens);
    // When the field does not open, the owner is signed out exactly once; a live session opens it
    // without a sign-out.
    EXPECT_EQ(f.signOuts.size(), c.opens ? 0u : 1u);
  }
}

TEST(RootLocalUnlock, UsePasswordIsRefusedWhileARestoreOrASignOutRunsOrWhenTheLockMoved) {
  {
    Fixture f;
    f.rig.root().context().signOutInProgress = true;
    EXPECT_FALSE(f.run(f.unlock().beginAppLockPasswordFallback()));
    EXPECT_TRUE(f.world.calls.empty());
  }
  {
    Fixture f;
    f.appLock->lockForSessionTransition();
    // Holds the read of the persisted session until 5 s, so the lock at 1 s falls inside it. The
    // late answer belongs to the earlier lock: the field does not open, and there is no sign-out
    // either.
    f.world.delays["persisted"] = 5s;
    bool answer = true;
    auto observe = [&answer](QCoro::Task<bool> task) -> QCoro::Task<void> { answer = co_await std::move(task); };
    auto running = observe(f.unlock().beginAppLockPasswordFallback());
    f.rig.base.scheduler.advanceBy(1s);
    f.appLock->lockForSessionTransition();
    f.rig.base.scheduler.advanceBy(30s);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(f.signOuts.empty());
  }
}

TEST(RootLocalUnlock, UsePasswordWithAHeldUnexpiredCandidateSignsOutWithAReopenMarkerClearedAfterwards) {
  struct Case {
    const char* name;
    Duration left;
    std::vector<std::string> signOuts;
  };
  const std::vector<Case> cases = {
      {"unexpired", 60s, {"reopen-1"}},
      {"expired", -1s, {"-"}},
      {"expiring now", 0s, {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.appLock->lockForSessionTransition();
    // Computed right before the call, because the fixture's set-up has already moved the clock.
    f.candidate.expiry = f.rig.base.now() + c.left;
    EXPECT_FALSE(f.run(f.unlock().beginAppLockPasswordFallback()));
    EXPECT_EQ(f.signOuts, c.signOuts);
    // The candidate is looked at before the persisted session, so no outside call is made, even
    // when the candidate has expired.
    EXPECT_TRUE(f.world.calls.empty());
    EXPECT_FALSE(f.candidate.reopen.has_value());
    if (c.signOuts.front() == "reopen-1") {
      // The marker has to be in place while the sign-out runs and gone afterwards, cleared with
      // the same token that set it.
      EXPECT_EQ(f.reopenDuringSignOut, (std::vector<std::string>{"reopen-1"}));
      EXPECT_EQ(f.candidate.clears, (std::vector<std::string>{"reopen-1"}));
    } else {
      EXPECT_TRUE(f.reopenDuringSignOut.empty());
    }
  }
}

TEST(RootLocalUnlock, TheReopenMarkerIsClearedAlsoWhenTheSignOutFails) {
  Fixture f;
  f.candidate.expiry = f.rig.base.now() + 60s;
  f.signOutFails = true;
  // The typed password takes the same candidate path as opening the field does. The sign-out's
  // error reaches the caller, and the marker is cleared on the way out, so it cannot take effect
  // later.
  EXPECT_THROW(f.run(f.unlock().handleAppLockUsePassword(kPassword)), StateError);
  EXPECT_FALSE(f.candidate.reopen.has_value());
  EXPECT_EQ(f.candidate.clears, (std::vector<std::string>{"reopen-1"}));
}

TEST(RootLocalUnlock, APasswordWithoutARestorableSessionSignsOut) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.world.persisted.reset();
  f.run(f.unlock().handleAppLockUsePassword(kPassword));
  EXPECT_EQ(f.signOuts, (std::vector<std::string>{"-"}));
  // The missing session is found before the restore begins, so not even the native security check
  // runs.
  EXPECT_EQ(f.world.calls, (std::vector<std::string>{"persisted"}));
}

TEST(RootLocalUnlock, TheCurrentRestoreEntryIsDeletedAloneFromTheUnscopedStore) {
  Fixture f;
  // A user's own entry with a similar name. Deletion must hit the unscoped key exactly and not
  // whatever ends in the same words.
  f.rig.base.secureStore->backing()->entries["zelvane.user." + kUserA + ".d5.current-restore"] = "kept";
  f.run(f.unlock().clearCurrentRestoreOperation());
  EXPECT_FALSE(f.currentRestoreStored());
  EXPECT_TRUE(f.rig.base.secureStore->backing()->entries.contains("zelvane.user." + kUserA + ".d5.current-restore"));
  EXPECT_TRUE(f.rig.base.secureStore->backing()->entries.contains("zelvane.supabase.session"));
}

TEST(RootLocalUnlock, ConnectivityIsRefreshedOnceWhenTheLockOpensWhileASessionIsHeld) {
  Fixture f;
  f.appLock->lockForSessionTransition();
  f.unlock().start(&f.rig.native);
  // The app was locked before start(), so start() must pick up the present state; it cannot wait
  // for the next change.
  EXPECT_TRUE(f.unlock().appLockBlocksSync());
  EXPECT_TRUE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
  EXPECT_FALSE(f.unlock().appLockBlocksSync());
  EXPECT_EQ(f.connectivityRefreshes, 1);
  // A second notification without a change of the lock does nothing.
  f.unlock().handleAppLockChangedForSync();
  EXPECT_EQ(f.connectivityRefreshes, 1);
  // Locked and opened again: once more.
  f.appLock->lockForSessionTransition();
  EXPECT_TRUE(f.unlock().appLockBlocksSync());
  // Closing the lock is a change too, but only the change from locked to open refreshes
  // connectivity.
  EXPECT_EQ(f.connectivityRefreshes, 1);
  EXPECT_TRUE(f.run(f.unlock().restoreSessionAfterLocalUnlock(false, kPassword)));
  EXPECT_EQ(f.connectivityRefreshes, 2);
}

TEST(RootLocalUnlock, TheLockOpeningWithoutAHeldSessionOrUnmountedRefreshesNothing) {
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "no session" : "unmounted");
    Fixture f;
    f.appLock->lockForSessionTransition();
    // start() also accepts no native runtime. The app lock is still followed, as the cleared sync
    // block below shows.
    f.unlock().start(nullptr);
    if (mounted) {
      f.world.runtimeHolds = false;
      f.appLock->lockForSessionTransition();
      // Opens the lock directly: nothing of the restore is needed here.
      auto yes = [] { return true; };
      // Answers that the credential is verified, so the lock opens without a restore. The lambda
      // captures nothing, so its coroutine does not depend on the closure.
      auto verify = []() -> QCoro::Task<bool> { co_return true; };
      EXPECT_TRUE(f.run(f.appLock->completeCredentialUnlock(yes, verify)));
    } else {
      f.rig.root().setMounted(false);
      auto yes = [] { return true; };
      auto verify = []() -> QCoro::Task<bool> { co_return true; };
      EXPECT_TRUE(f.run(f.appLock->completeCredentialUnlock(yes, verify)));
    }
    // The block is lifted in both cases; only the refresh is withheld, once for want of a held
    // session and once because the root is unmounted.
    EXPECT_FALSE(f.unlock().appLockBlocksSync());
    EXPECT_EQ(f.connectivityRefreshes, 0);
  }
}

TEST(RootLocalUnlock, TheListenersComeAndGoWithStartAndStop) {
  Fixture f;
  // Compared with the count before start(), so listeners the rig registered itself do not matter.
  const std::size_t before = f.rig.native.unprotectedInactiveListenerCount();
  f.unlock().start(&f.rig.native);
  EXPECT_EQ(f.rig.native.unprotectedInactiveListenerCount(), before + 1);
  f.unlock().stop();
  EXPECT_EQ(f.rig.native.unprotectedInactiveListenerCount(), before);
  f.appLock->lockForSessionTransition();
  auto yes = [] { return true; };
  auto verify = []() -> QCoro::Task<bool> { co_return true; };
  EXPECT_TRUE(f.run(f.appLock->completeCredentialUnlock(yes, verify)));
  // A session is held and the root is mounted, so only the removed lock listener explains why no
  // refresh came. The fixture's destructor calls stop() a second time, which must do no harm.
  EXPECT_EQ(f.connectivityRefreshes, 0);
}

TEST(RootLocalUnlock, AnUnprotectedInactiveEventLetsTheLifecycleHandleAnOrdinaryBackground) {
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "mounted" : "unmounted");
    Fixture f;
    f.rig.root().setMounted(mounted);
    // A session whose idle deadline is now: an ordinary background closes it.
    f.rig.lifecycle->sessionBecameActive(f.rig.base.now());
    ASSERT_TRUE(f.rig.lifecycle->hasActiveSession());
    // Called directly, without start(), so the result depends only on the handler and on whether
    // the root is mounted. When it is unmounted, the event is ignored and the session stays
    // active.
    f.unlock().handleUnprotectedInactive();
    EXPECT_EQ(f.rig.lifecycle->hasActiveSession(), !mounted);
    // Gives work begun by the event time to end while the fixture still exists.
    f.rig.base.scheduler.advanceBy(30s);
  }
}

// Runs a task on one second of virtual time: far from the stored session's lease.
template <typename T>
T runForASecond(VirtualScheduler& scheduler, QCoro::Task<T> task) {
  // The same contract as Fixture::run, for a rig without a fixture: the task's error is rethrown,
  // and an unfinished task becomes a StateError.
  auto outcome = observe(std::move(task));
  scheduler.advanceBy(1s);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if (!outcome->done) throw StateError("The task did not finish in a second.");
  if constexpr (!std::is_void_v<T>) return *outcome->value;
}

// A lease store that holds no owner key.
class EmptyLeaseStore final : public Z7AuthorizedOwnerKeyLeaseStore {
 protected:
  // The action is never called. The test below needs a store to build the services and does not
  // call verifyStoredOwnerKey.
  QCoro::Task<void> runCurrentLease(std::string, std::string, std::int64_t,
                                    Z7CurrentOwnerKeyLeaseAction<void>) override {
    co_return;
  }
  QCoro::Task<void> runLiveOwnerKeyLease(std::string, Z7LiveOwnerKeyLeaseAction<void>) override { co_return; }
};

TEST(RootLocalUnlock, TheServicesReachTheRuntimeTheHostedAuthClientAndTheKeyStore) {
  RootLeaseRig rig;
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = rig.keyStore;
  // The API client and the hosted-auth client share the rig's scripted HTTP client, so both would
  // take their answers from one queue and record into one request list.
  dependencies.httpClient = rig.base.hostedAuth;
  const ZelvaneApiClient api(std::move(dependencies));
  // Declared before the services, as api is, so that both outlive the functions built over them.
  EmptyLeaseStore leases;
  LocalUnlockServices services =
      localUnlockServicesOver(*rig.runtime, *rig.base.supabaseAuth, api, rig.keyStore, leases);
  auto run = [&rig](auto task) { return runForASecond(rig.base.scheduler, std::move(task)); };

  ASSERT_TRUE(rig.initial.has_value());
  EXPECT_EQ(run(services.restorePersistedSession()), rig.initial);
  EXPECT_TRUE(services.isRuntimeSession(*rig.initial));
  EXPECT_TRUE(services.holdsSession());
  EXPECT_EQ(run(services.readSigningKeyMetadata(kUserA)), run(rig.keyStore->readMetadata(kUserA)));

  const ZelvaneSupabaseAuthSession session = hostedSession(kHostedSessionId, "aal1", "adapter");
  // The answer is queued before the call that consumes it. The factor is sent as "verified",
  // because only such factors appear in verifiedFactors().
  rig.base.hostedAuth->answer(200, R"({"id":")" + kUserA +
                                       R"(","email":"owner@example.com","factors":[{"id":"f-1","factor_type":"totp",)"
                                       R"("status":"verified"}]})");
  const ZelvaneSupabaseMfaHandoff handoff = run(services.createMfaHandoff(session));
  ASSERT_EQ(handoff.verifiedFactors().size(), 1u);
  EXPECT_EQ(handoff.verifiedFactors().front().id, "f-1");
  rig.base.hostedAuth->answer(204, "");
  run(services.signOutHostedSession(session.accessToken()));
  // The order and the exact targets matter: the proof session is ended with scope=local, which
  // signs out that one session and leaves the user's others open.
  EXPECT_EQ(rig.base.hostedAuth->requests(),
            (std::vector<std::string>{"GET /auth/v1/user", "POST /auth/v1/logout?scope=local"}));

  rig.lifecycle->dispose();
}

}  // namespace
}  // namespace zelvane
