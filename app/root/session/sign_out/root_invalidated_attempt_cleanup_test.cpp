// The clean-up after an invalidated authentication attempt, on virtual time
// over the real device-bound runtime, app lock, lifecycle controller, invite
// store and the root's hosted-auth session: what it removes for its user, and
// what a sign-in or a change of the stored record meanwhile keeps.
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/platform/device_security.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::accessTokenWithPayload;
using test::RootLeaseRig;

const std::string kUserA = "11111111-1111-4111-8111-111111111111";
const std::string kUserB = "44444444-4444-4444-8444-444444444444";
// The key under which the device-bound session of user A is stored; the tests look it up to see
// whether a local sign-out happened.
const std::string kSessionRecordOfA = "zelvane.user." + kUserA + ".session.record.v2";
constexpr const char* kHostedKey = "zelvane.supabase.session";

// The root's secure store with reads or writes of the hosted-auth record that
// wait 10 s of virtual time, so a test can act in between.
class PausingSecureStore final : public SecureStore {
 public:
  // Wraps the given store and shares its ownership; the scheduler is only referenced and must
  // outlive this object.
  PausingSecureStore(std::shared_ptr<SecureStore> inner, Scheduler& scheduler)
      : inner_(std::move(inner)), scheduler_(scheduler) {}

  std::set<int> pausedReads;  // 1-based numbers of the reads of the record
  bool pauseWrites = false;
  int reads = 0;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The key is compared first, so reads of other keys neither count nor wait. With pausedReads =
    // {2}, the first read of the record passes at once and the second waits.
    if (key == kHostedKey && pausedReads.contains(++reads)) co_await scheduler_.sleepFor(10s);
    co_return co_await inner_->read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The wait comes before the inner write, so for those 10 s the inner store still holds the old
    // record.
    if (key == kHostedKey && pauseWrites) co_await scheduler_.sleepFor(10s);
    co_await inner_->write(std::move(key), std::move(value));
  }
  // Removal never waits: a test that wants to act before a deletion has to pause the read that
  // precedes it.
  QCoro::Task<void> remove(std::string key) override { return inner_->remove(std::move(key)); }
  QCoro::Task<bool> contains(std::string key) override { return inner_->contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_->readAll(); }
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override {
    return inner_->holdsValue(std::move(key), std::move(expected));
  }

 private:
  std::shared_ptr<SecureStore> inner_;
  Scheduler& scheduler_;
};

// Stands in for the app lock's clean-up of retired secrets, to make the app-lock step fail. The
// co_return after the throw turns the method into a coroutine, so the error is kept in the task
// and comes out where it is awaited, not at the call.
class RetiredSecretCleanupThatFails final : public RetiredDeviceSecretCleanup {
 public:
  QCoro::Task<void> clear(bool, std::optional<std::string>) override {
    throw StateError("retired secrets are out of reach");
    co_return;
  }
};

// Builds routes from their name alone; the tests compare the names on the navigator's stack and
// nothing of the content.
class NamedRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override {
    return {nullptr, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

QCoro::Task<void> nothing(std::string) { co_return; }

// The suffix ends up in the token's "n" claim, so two sessions of the same user get different
// access tokens and a test can tell which of them was stored.
ZelvaneSupabaseAuthSession hostedSessionOf(const std::string& userId, const std::string& accessSuffix = "") {
  const std::string token = accessTokenWithPayload(
      R"({"sub":")" + userId + R"(","session_id":"0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44","aal":"aal2","n":")" +
      accessSuffix + R"("})");
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), std::nullopt,
                                    ZelvaneSupabaseUser{userId, "owner@example.com", {}});
}

// One root with the real collaborators plugged in, its runtime already holding a session of user
// A. The members are declared in the order they depend on each other: the invite store and the
// navigator take references into the rig, and the navigator also needs the factory.
struct Fixture {
  explicit Fixture(bool appLockFails = false) {
    std::unique_ptr<RetiredDeviceSecretCleanup> retired;
    if (appLockFails) {
      retired = std::make_unique<RetiredSecretCleanupThatFails>();
    } else {
      retired = std::make_unique<NativeRetiredDeviceSecretCleanup>(rig.storage, rig.preferences);
    }
    appLock = std::make_unique<ZelvaneAppLockController>(
        [](std::string user) { return nothing(std::move(user)); }, rig.storage, rig.preferences, rig.native,
        rig.base.scheduler.clock(), std::make_unique<UnsupportedDeviceSecurity>(), std::move(retired));
    // Binds the lock to user A, so that a cleared lock shows up as an empty user ID and an
    // untouched one as A.
    run(appLock->bindAuthenticatedInstallation(kUserA, "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
    hostedStore = std::make_shared<PausingSecureStore>(rig.base.secureStore, rig.base.scheduler);
    RootServices& services = rig.root().context().services;
    // The root's services are swapped after construction, and from here on the hosted-auth record
    // goes through the pausing store.
    services.secureStore = hostedStore;
    services.appLock = appLock.get();
    services.referralCodes = &referralCodes;
    rig.root().setNavigator(&navigator);
    // Starts on "/", so a redirect is visible as a changed stack and its absence as an unchanged
    // one.
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    cleanup = &rig.root().invalidatedAttemptCleanup();
  }

  // Runs a task on 30 s of virtual time: enough for every pause here, and
  // far from the session's idle deadline and lease.
  template <typename T>
  T run(QCoro::Task<T> task) {
    // A failure is rethrown before completion is checked, so a test sees the task's own error and
    // not the general one about the 30 s.
    auto outcome = observe(std::move(task));
    rig.base.scheduler.advanceBy(30s);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if (!outcome->done) throw StateError("The task did not finish in 30 s.");
    if constexpr (!std::is_void_v<T>) return *outcome->value;
  }
  void rememberHosted(const std::string& userId) {
    run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(hostedSessionOf(userId), 0));
  }
  // Marks A's session as bound to the root, the second way, besides the runtime's current session,
  // in which the clean-up sees the user as held.
  void bindA() { rig.root().context().boundRuntimeSession = rig.initial; }
  std::optional<std::string> pendingCode() { return run(referralCodes.read()); }
  std::vector<std::string> routes() const {
    std::vector<std::string> names;
    for (const auto& route : navigator.routes()) names.push_back(route->name().toStdString());
    return names;
  }
  // Routes are read only after some frames, also where no redirect is expected: a late one would
  // otherwise go unnoticed.
  void drawFrames() {
    for (int i = 0; i < 4; ++i) rig.base.frames.drawFrame();
  }
  // Looks into the backing map directly, so the answer does not depend on what the runtime
  // believes.
  bool sessionRecordOfAStored() const { return rig.secureBacking->entries.contains(kSessionRecordOfA); }

  RootLeaseRig rig;
  ReferralPendingCodeStore referralCodes{rig.preferences};
  std::unique_ptr<ZelvaneAppLockController> appLock;
  std::shared_ptr<PausingSecureStore> hostedStore;
  NamedRouteFactory factory;
  RootNavigator navigator{factory, rig.base.frames};
  // Points into the root held by the rig; not owned here.
  RootInvalidatedAttemptCleanup* cleanup = nullptr;
};

TEST(RootInvalidatedAttemptCleanup, RemovesEveryTraceOfTheAttemptForItsUserAndReturnsToSignIn) {
  Fixture f;
  f.rememberHosted(kUserA);
  f.bindA();
  f.run(f.referralCodes.saveIfEmpty("ABCD2345", [] { return true; }));
  // Both refresh marks are set to something other than their cleared state, so the later
  // expectations prove a reset. The value 3 has no meaning of its own.
  f.rig.root().context().authenticatedRefreshRequested = true;
  f.rig.root().context().queuedAuthenticatedRefreshGeneration = 3;
  ASSERT_TRUE(f.rig.base.storedHostedAuthSession());

  // The blanks around the ID must be trimmed; otherwise it would differ from the held user and the
  // clean-up would stop at its first account check.
  f.run(f.cleanup->clearInvalidatedAuthenticationAttempt(" " + kUserA + " "));

  EXPECT_FALSE(f.rig.base.storedHostedAuthSession());
  EXPECT_EQ(f.rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_EQ(f.pendingCode(), std::nullopt);
  EXPECT_FALSE(f.rig.runtime->currentSession());
  EXPECT_FALSE(f.sessionRecordOfAStored());
  // The runtime was told that the clean-up ended, which happens when the coroutine's guard object
  // is destroyed.
  EXPECT_FALSE(f.rig.runtime->cleanupInProgress());
  EXPECT_EQ(f.appLock->userId(), std::nullopt);
  EXPECT_FALSE(f.rig.lifecycle->hasActiveSession());
  EXPECT_FALSE(f.rig.root().context().boundRuntimeSession);
  EXPECT_FALSE(f.rig.root().context().authenticatedRefreshRequested);
  EXPECT_FALSE(f.rig.root().context().queuedAuthenticatedRefreshGeneration);
  EXPECT_GE(f.rig.base.rootChanges, 1);
  f.drawFrames();
  EXPECT_EQ(f.routes(), std::vector<std::string>{"/login"});
}

TEST(RootInvalidatedAttemptCleanup, DoesNothingForABlankUserOrWhileAnotherAccountIsHeld) {
  // Each case stops at a different guard: the missing optional, the ID that is empty after
  // trimming, the runtime's session of A against B, and the hosted session of B against A. All of
  // them lie before the first wait.
  struct Case {
    const char* name;
    std::optional<std::string> userId;
    std::optional<std::string> hostedUser;
  };
  const Case cases[] = {
      {"no user", std::nullopt, kUserA},
      {"blank user", std::string("  "), kUserA},
      {"the runtime holds A, the attempt was B's", kUserB, std::nullopt},
      {"the stored hosted session is B's", kUserA, kUserB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.hostedUser) f.rememberHosted(*c.hostedUser);
    f.run(f.referralCodes.saveIfEmpty("ABCD2345", [] { return true; }));
    // Empty in the case without a hosted user, so the comparison below also shows that nothing was
    // written.
    const auto storedBefore = f.rig.base.storedHostedAuthSession();

    f.run(f.cleanup->clearInvalidatedAuthenticationAttempt(c.userId));

    EXPECT_EQ(f.rig.base.storedHostedAuthSession(), storedBefore);
    EXPECT_TRUE(f.rig.runtime->currentSession());
    EXPECT_TRUE(f.sessionRecordOfAStored());
    EXPECT_EQ(f.pendingCode(), std::optional<std::string>("ABCD2345"));
    EXPECT_EQ(f.appLock->userId(), std::optional<std::string>(kUserA));
    f.drawFrames();
    EXPECT_EQ(f.routes(), std::vector<std::string>{"/"});
  }
}

TEST(RootInvalidatedAttemptCleanup, ASignInThatWritesWhileTheCleanUpWaitsForTheSnapshotKeepsItsSession) {
  Fixture f;
  f.rememberHosted(kUserA);
  // Set only after the first session was stored, so just the second write waits.
  f.hostedStore->pauseWrites = true;
  // The same user's new session is being written when the clean-up starts.
  auto write = f.rig.root().hostedAuthSession().persistSupabaseAuthSession(hostedSessionOf(kUserA, "new"));
  bool writeDone = false;
  // Captures nothing and takes the task and the flag as parameters: these are copied into the
  // coroutine's frame, which does not depend on the lambda object.
  auto noteWrite = [](QCoro::Task<SupabaseSessionSnapshot> task, bool* done) -> QCoro::Task<void> {
    co_await std::move(task);
    *done = true;
  };
  auto writing = noteWrite(std::move(write), &writeDone);
  const auto newRecord = [&] { return f.rig.base.storedHostedAuthSession(); };

  // The 30 s cover the 10 s of the paused write, so the write and the clean-up both come to an end
  // within this call.
  f.run(f.cleanup->clearInvalidatedAuthenticationAttempt(kUserA));

  ASSERT_TRUE(writeDone);
  ASSERT_TRUE(newRecord());
  // Looks for the token with the "new" suffix: a mere check that some record exists would also
  // accept the old one.
  EXPECT_NE(newRecord()->find(hostedSessionOf(kUserA, "new").accessToken()), std::string::npos);
  EXPECT_TRUE(f.rig.runtime->currentSession());
  EXPECT_TRUE(f.sessionRecordOfAStored());
  f.drawFrames();
  EXPECT_EQ(f.routes(), std::vector<std::string>{"/"});
}

TEST(RootInvalidatedAttemptCleanup, AStoredRecordChangedBeforeItsDeletionStopsTheCleanUpQuietly) {
  Fixture f;
  f.rememberHosted(kUserA);
  f.bindA();
  // The first read is the snapshot; the second is the deletion's own check.
  f.hostedStore->pausedReads = {2};
  bool finished = false;
  std::exception_ptr failure;
  auto observe = [](QCoro::Task<void> task, bool* done, std::exception_ptr* error) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      *error = std::current_exception();
    }
    *done = true;
  };
  auto running = observe(f.cleanup->clearInvalidatedAuthenticationAttempt(kUserA), &finished, &failure);
  // Stops in the middle of the 10 s pause, after the snapshot was taken and before the deletion
  // has read the record again.
  f.rig.base.scheduler.advanceBy(5s);
  ASSERT_FALSE(finished);
  // The changed record belongs to the same user, so it is the different text, not a different
  // account, that has to stop the deletion.
  const std::string peerRecord = R"({"access_token":"peer","token_type":"bearer","user":{"id":")" + kUserA + R"("}})";
  f.rig.base.storeHostedAuthSession(peerRecord);
  // Brings the time to 15 s, past the end of the pause at 10 s, so the second read now finds the
  // peer's record.
  f.rig.base.scheduler.advanceBy(10s);

  ASSERT_TRUE(finished);
  // Losing to a newer record is an ordinary end, not an error.
  EXPECT_FALSE(failure);
  EXPECT_EQ(f.rig.base.storedHostedAuthSession(), std::optional<std::string>(peerRecord));
  // No local sign-out and no redirect.
  EXPECT_TRUE(f.sessionRecordOfAStored());
  // The token is completed on the early return as well.
  EXPECT_FALSE(f.rig.runtime->cleanupInProgress());
  f.drawFrames();
  EXPECT_EQ(f.routes(), std::vector<std::string>{"/"});
}

TEST(RootInvalidatedAttemptCleanup, AFailedAppLockClearingIsReportedAfterEverythingElseRan) {
  Fixture f(/*appLockFails=*/true);
  f.rememberHosted(kUserA);
  f.bindA();
  // Stays empty if nothing is thrown, and the search for the text then fails the test.
  std::string message;
  try {
    f.run(f.cleanup->clearInvalidatedAuthenticationAttempt(kUserA));
  } catch (const StateError& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("retired secrets are out of reach"), std::string::npos) << message;
  // The steps after the failed one left their marks: the hosted record and the session record are
  // gone and the sign-in route is shown.
  EXPECT_FALSE(f.rig.base.storedHostedAuthSession());
  EXPECT_FALSE(f.sessionRecordOfAStored());
  EXPECT_FALSE(f.rig.runtime->cleanupInProgress());
  f.drawFrames();
  EXPECT_EQ(f.routes(), std::vector<std::string>{"/login"});
}

TEST(RootInvalidatedAttemptCleanup, AHostedAuthOnlyAttemptKeepsThePendingInviteCode) {
  Fixture f;
  // Leaves the runtime without a session and binds none to the root, so the hosted session is the
  // only trace of user A.
  f.run(f.rig.runtime->signOutLocal(kUserA));
  ASSERT_FALSE(f.rig.runtime->currentSession());
  f.rememberHosted(kUserA);
  f.run(f.referralCodes.saveIfEmpty("ABCD2345", [] { return true; }));

  f.run(f.cleanup->clearInvalidatedAuthenticationAttempt(kUserA));

  EXPECT_FALSE(f.rig.base.storedHostedAuthSession());
  // The code is kept because the user was not held on this device when the clean-up began; the
  // redirect follows all the same.
  EXPECT_EQ(f.pendingCode(), std::optional<std::string>("ABCD2345"));
  f.drawFrames();
  EXPECT_EQ(f.routes(), std::vector<std::string>{"/login"});
}

}  // namespace
}  // namespace zelvane
