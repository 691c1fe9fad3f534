// The root's level-2 completion and interrupted-onboarding work on virtual
// time: the interrupted onboarding test as a table, the route back to the
// completion over stepped frames, the probes over a scripted coordinator,
// the owner-key initializer and the abandonment on real mounts over the fake
// Key Authority, and the completion's continuation: its checks, its failures
// and its close and activity flush on every way out.
#include "app/root/owner_key/root_level2_completion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/level2/z7_level2_continuation_record.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/http_client.h"
#include "app/screen_kit/root_navigator.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
namespace rf = test::z7_resume_fixtures;
using test::RootStateRig;
using test::RootTerminalRig;

using State = ZelvaneZ7AccountState;
using Runtime = ZelvaneZ7RuntimeState;
using Purpose = ZelvaneZ7OwnerKeyOperationPurpose;

// Each literal is the full `what()` text, the exception's name, a colon and the message, and is
// compared as a whole. The messages are spelled out rather than built from the header's constants,
// so a changed wording there shows up as a failure here. The superseded exception carries no
// message, which is why its text is the bare name.
constexpr char kAmbiguous[] = "KeyAuthorityBridgeException: Z7 initialization reconciliation state is ambiguous.";
constexpr char kIncomplete[] = "ZelvaneApiConfigurationException: Z7 Level 2 owner-key binding is incomplete.";
constexpr char kOtherUser[] = "ZelvaneApiConfigurationException: Z7 requires the current exact Z2 session.";
constexpr char kSuperseded[] = "ZelvaneVaultSessionSupersededException";
constexpr char kTrigger[] = "9e3f4a5b-6c7d-4e8f-8a9b-1c2d3e4f5a6b";

// Runs the action, drops its result and turns the way it ended into one comparable string. Only a
// `ZelvaneException` becomes text; an exception of another family leaves the helper and fails the
// test by itself.
template <typename T>
std::string outcomeOf(const std::function<T()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  }
}
// Success gives "ok" and not an empty string, so a test that expects a failure text cannot pass
// when the action went through.
std::string errorOf(const std::function<void()>& action) { return outcomeOf<void>(action); }

// ----- the interrupted onboarding test -----

TEST(RootLevel2Completion, TellsWhenAPasswordEntryResumesAnInterruptedOnboarding) {
  // One row is a complete readback plus the expected answer. The purpose stands for the whole
  // active operation: without it the readback carries no operation at all, whatever the account
  // state says.
  struct Case {
    const char* name;
    std::optional<Purpose> purpose;  // none: no active operation
    State account;
    Runtime runtime;
    bool protocolReady;
    std::int64_t generation;
    std::optional<std::string> currentOwnerKey;
    bool resumes;
  };
  // The same string is the operation's candidate in each row that has an operation, so a row whose
  // current key is this value means "the candidate became current", and another string means a
  // foreign key.
  const std::string candidate = "candidate-key";
  // The row "held with its candidate current" is the reference for the later holds: generation 1,
  // runtime ready, protocol ready, candidate as key gives true. The rows with another key, no key,
  // a runtime not ready, a protocol not ready, generation 0 or generation 2 each change one of
  // these values and give false. Someone who drops one condition from the test therefore breaks
  // exactly the row that names it.
  const std::vector<Case> cases = {
      {"no active operation", std::nullopt, State::operationPending, Runtime::ready, true, 0, std::nullopt, false},
      {"a password change pending", Purpose::passwordRekey, State::operationPending, Runtime::ready, true, 1, "old-key",
       false},
      {"a pending onboarding", Purpose::onboarding, State::operationPending, Runtime::installed, false, 0, std::nullopt,
       true},
      {"onboarding required", Purpose::onboarding, State::onboardingRequired, Runtime::ready, true, 0, std::nullopt,
       false},
      {"current", Purpose::onboarding, State::current, Runtime::ready, true, 1, candidate, false},
      {"held before any key", Purpose::onboarding, State::safetyHold, Runtime::installed, false, 0, std::nullopt, true},
      {"held at generation 0 with a key named", Purpose::onboarding, State::safetyHold, Runtime::ready, true, 0,
       candidate, false},
      {"held with its candidate current", Purpose::onboarding, State::safetyHold, Runtime::ready, true, 1, candidate,
       true},
      {"held with another key current", Purpose::onboarding, State::safetyHold, Runtime::ready, true, 1, "another-key",
       false},
      {"held with no key at generation 1", Purpose::onboarding, State::safetyHold, Runtime::ready, true, 1,
       std::nullopt, false},
      {"held, candidate current, runtime not ready", Purpose::onboarding, State::safetyHold, Runtime::installed, true,
       1, candidate, false},
      {"held, candidate current, protocol not ready", Purpose::onboarding, State::safetyHold, Runtime::ready, false, 1,
       candidate, false},
      {"held at generation 2", Purpose::onboarding, State::safetyHold, Runtime::ready, true, 2, candidate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneZ7RuntimeReadback readback;
    readback.accountState = c.account;
    readback.runtimeState = c.runtime;
    readback.protocolReady = c.protocolReady;
    readback.currentGeneration = c.generation;
    readback.currentOwnerKeyId = c.currentOwnerKey;
    // Left unset for the first row, whose account state is still `operationPending`. It shows that
    // the pending account state alone does not count; there has to be an onboarding operation
    // behind it.
    if (c.purpose) {
      ZelvaneZ7ActiveOperation operation;
      operation.operationId = "operation";
      operation.purpose = *c.purpose;
      operation.candidateOwnerKeyId = candidate;
      readback.activeOperation = operation;
    }
    EXPECT_EQ(RootLevel2Completion::resumesInterruptedOnboarding(readback), c.resumes);
  }
}

// ----- the route back to the completion -----

class NamedRouteFactory final : public RouteFactory {
 public:
  // Routes are told apart by name alone in these tests, so the content is just a URL derived from
  // the name and no view object is supplied.
  RouteContent buildRoute(const RouteSettings& settings) override {
    return {nullptr, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

// Lists the stack from the bottom to the top, so the last name is the route the user sees. The
// expected lists below rely on that order.
std::vector<std::string> routeNames(const RootNavigator& navigator) {
  std::vector<std::string> names;
  for (const auto& route : navigator.routes()) names.push_back(route->name().toStdString());
  return names;
}

TEST(RootLevel2Completion, RoutesToTheCompletionAfterTheNextFrameUnlessItIsOnTop) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const std::string route = kLevel2CompletionRoute;
  // Replacing means the whole stack goes: "/" and "/settings" both disappear and one route is
  // left. If the completion is on top, the stack keeps both entries, so a second request adds no
  // duplicate. The row with `step=2` lacks `type=recovery` and still counts as the completion,
  // because the marker `z7_level2=1` is searched for within the name.
  const std::vector<Case> cases = {
      {{"/", "/settings"}, {route}},
      {{"/login"}, {route}},
      {{"/", route}, {"/", route}},
      {{"/", "/auth/callback?z7_level2=1&step=2"}, {"/", "/auth/callback?z7_level2=1&step=2"}},
      // Only the top route is looked at.
      {{route, "/login"}, {route}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.back());
    RootStateRig rig;
    NamedRouteFactory factory;
    RootNavigator navigator(factory, rig.frames);
    for (const std::string& name : c.before) navigator.push(RouteSettings{QString::fromStdString(name), {}});
    rig.root->setNavigator(&navigator);
    rig.root->level2Completion().routeToLevel2CompletionResume();
    // The call has only scheduled the work so far; the stack may change in the frame drawn next
    // and not before.
    EXPECT_EQ(routeNames(navigator), c.before);
    rig.frames.drawFrame();
    EXPECT_EQ(routeNames(navigator), c.after);
  }
}

TEST(RootLevel2Completion, WaitsForTheNavigatorForFourFramesAtMost) {
  struct Case {
    int navigatorAfterFrames;
    bool routed;
  };
  // The first try comes with frame 0 and three retries follow, so frames 0, 1, 2 and 3 look for a
  // navigator. One that appears before frame 3 is drawn is still used; one that appears before
  // frame 4 comes too late, as the last try has already ended.
  for (const Case& c : std::vector<Case>{{0, true}, {1, true}, {3, true}, {4, false}, {7, false}}) {
    SCOPED_TRACE(c.navigatorAfterFrames);
    RootStateRig rig;
    NamedRouteFactory factory;
    // The navigator gets a scheduler of its own so that the pending count checked at the end
    // covers the root's frame callbacks and nothing the navigator might schedule.
    SteppedFrameScheduler navigatorFrames;
    RootNavigator navigator(factory, navigatorFrames);
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    rig.root->level2Completion().routeToLevel2CompletionResume();
    // Eight frames are drawn, more than the four that can route, so the row with 7 really gets its
    // navigator and a retry that went on too long would be seen to route.
    for (int frame = 0; frame < 8; ++frame) {
      // The navigator is set before the frame is drawn. A value of 0 therefore means that it was
      // absent at the call but present at the first try.
      if (frame == c.navigatorAfterFrames) rig.root->setNavigator(&navigator);
      rig.frames.drawFrame();
    }
    // No callback is left in either outcome: a successful try schedules no further one, and the
    // last failed try does not schedule itself again.
    EXPECT_EQ(rig.frames.pendingCount(), 0u);
    EXPECT_EQ(routeNames(navigator),
              c.routed ? std::vector<std::string>{kLevel2CompletionRoute} : std::vector<std::string>{"/"});
  }
}

// The request is made while the root is still alive and mounted, and the root goes away before the
// frame. The state must therefore be checked inside the frame callback; a check at the time of the
// call would pass and the route would still be replaced.
TEST(RootLevel2Completion, DoesNotRouteOnceTheRootIsUnmountedOrDisposed) {
  for (const bool dispose : {false, true}) {
    SCOPED_TRACE(dispose);
    RootStateRig rig;
    NamedRouteFactory factory;
    RootNavigator navigator(factory, rig.frames);
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    rig.root->setNavigator(&navigator);
    rig.root->level2Completion().routeToLevel2CompletionResume();
    if (dispose) {
      rig.root->dispose();
    } else {
      rig.root->setMounted(false);
    }
    rig.frames.drawFrame();
    EXPECT_EQ(routeNames(navigator), std::vector<std::string>{"/"});
  }
}

// ----- the probes -----

class ScriptedLevel2Coordinator final : public Z7Level2CompletionProbe {
 public:
  QCoro::Task<std::optional<RootLevel2CompletionInFlight>> readLevel2CompletionInFlight() override {
    // Counted so that the bootstrap test can tell that its step really asked the coordinator, and
    // asked it once.
    ++inFlightReads;
    co_return std::optional<RootLevel2CompletionInFlight>(inFlight);
  }
  QCoro::Task<bool> hasResumablePreAuthRecovery() override {
    ++resumableReads;
    const bool answer = resumable;
    co_return answer;
  }
  std::optional<RootLevel2CompletionInFlight> inFlight;
  bool resumable = false;
  int inFlightReads = 0;
  int resumableReads = 0;
};

TEST(RootLevel2Completion, TheProbesAnswerFromTheCoordinator) {
  struct Case {
    bool resumable;
    bool inFlight;
    bool available;
    std::optional<std::string> email;
  };
  // The second row separates the two probes: a resumable pre-authentication recovery makes a
  // completion available, yet gives no e-mail, because the address comes from the completion in
  // flight alone. In the last row both sources are present and the e-mail is still answered.
  for (const Case& c : std::vector<Case>{{false, false, false, std::nullopt},
                                         {true, false, true, std::nullopt},
                                         {false, true, true, "owner@example.com"},
                                         {true, true, true, "owner@example.com"}}) {
    SCOPED_TRACE(std::to_string(c.resumable) + std::to_string(c.inFlight));
    RootStateRig rig;
    auto coordinator = std::make_shared<ScriptedLevel2Coordinator>();
    coordinator->resumable = c.resumable;
    if (c.inFlight) coordinator->inFlight = RootLevel2CompletionInFlight{"owner@example.com", "trigger-1", "user-1"};
    rig.root->context().services.z7Level2RecoveryCoordinator = coordinator;
    RootLevel2Completion& completion = rig.root->level2Completion();
    EXPECT_EQ(rig.scheduler.runTaskUntilIdle(completion.level2CompletionResumeAvailable()), c.available);
    EXPECT_EQ(rig.scheduler.runTaskUntilIdle(completion.level2CompletionInFlightEmail()), c.email);
  }
  // Without a coordinator nothing is in flight.
  RootStateRig rig;
  // The services hold no coordinator here, so both probes have to answer by themselves, with false
  // and with no address, instead of reaching through a null pointer.
  EXPECT_FALSE(rig.scheduler.runTaskUntilIdle(rig.root->level2Completion().level2CompletionResumeAvailable()));
  EXPECT_EQ(rig.scheduler.runTaskUntilIdle(rig.root->level2Completion().level2CompletionInFlightEmail()), std::nullopt);
}

// The test sets neither step itself. Both are put in place when the root builds its completion,
// and calling them through the bootstrap's own table shows that they lead to this coordinator and
// this navigator.
TEST(RootLevel2Completion, GivesTheBootstrapItsReadAndItsRoute) {
  RootStateRig rig;
  auto coordinator = std::make_shared<ScriptedLevel2Coordinator>();
  coordinator->inFlight = RootLevel2CompletionInFlight{"owner@example.com", "trigger-1", "user-1"};
  rig.root->context().services.z7Level2RecoveryCoordinator = coordinator;
  RootSessionBootstrapSteps& steps = rig.root->sessionBootstrap().steps();
  // Both steps are checked with ASSERT because calling an empty `std::function` throws, which
  // would hide the plain reason for the failure.
  ASSERT_TRUE(steps.readLevel2CompletionInFlight);
  ASSERT_TRUE(steps.routeToLevel2CompletionResume);
  const auto read = rig.scheduler.runTaskUntilIdle(steps.readLevel2CompletionInFlight());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->triggerId, "trigger-1");
  EXPECT_EQ(coordinator->inFlightReads, 1);

  NamedRouteFactory factory;
  RootNavigator navigator(factory, rig.frames);
  navigator.push(RouteSettings{QStringLiteral("/"), {}});
  rig.root->setNavigator(&navigator);
  // The step takes the completion that was read, but the route it leads to is the fixed one,
  // without the trigger or the e-mail in its name.
  steps.routeToLevel2CompletionResume(*read);
  rig.frames.drawFrame();
  EXPECT_EQ(routeNames(navigator), std::vector<std::string>{kLevel2CompletionRoute});
}

// ----- the flows on mounts -----

// The Key Authority mount family over the terminal rig: real mounts of the
// rig's services for its runtime's session; each mount records how it was
// asked and disposes its runtime on every way out.
struct MountLog {
  std::vector<std::string> mounts;  // "<kind> <token> <user> <allowVaultLocked>"
  // Shared ownership keeps each runtime alive after its mount has ended, so that a test can still
  // ask it whether it was disposed.
  std::vector<std::shared_ptr<KeyAuthorityRuntime>> runtimes;
  // Called inside each mount before the action.
  std::function<void()> insideMount;
};

// Puts a recording mount family in place of the root's own. The log is shared between the two
// mounts and the test, while the rig is held by plain pointer and has to outlive any flow started
// on these mounts. The abandonment mount passes `api` on, so a test that abandons an onboarding
// has to supply one.
std::shared_ptr<MountLog> installMounts(RootTerminalRig& rig, std::shared_ptr<Z7OnboardingAbandonmentApi> api = {}) {
  auto log = std::make_shared<MountLog>();
  RootLevel2CompletionMounts mounts;
  RootTerminalRig* r = &rig;
  mounts.withMountedZ7KeyAuthority = [r, log](RootLevel2CompletionMounts::KeyAuthorityAction action,
                                              std::function<void()> check, std::string token, std::string user,
                                              bool allowVaultLocked) -> QCoro::Task<void> {
    // The entry is written before the session check, so a mount that the check refuses is still
    // visible in the log. Such a mount records no runtime, since the check throws before one is
    // made.
    log->mounts.push_back("ka " + token + " " + user + " " + (allowVaultLocked ? "vault-locked" : "unlocked-only"));
    check();
    // The mount is made for the runtime's current session; the token and the user passed in are
    // only logged. The tests compare the logged text to see that the flow handed over the right
    // session.
    const std::optional<ZelvaneRuntimeSession> session = r->runtime->currentSession();
    auto mounted = co_await mountZ7KeyAuthorityCallbacks(*r->root().context().services.keyAuthorityMount, nullptr,
                                                         r->readback, *session);
    log->runtimes.push_back(mounted->runtime());
    // The failure is kept until the runtime has been disposed and is then rethrown as it was.
    // Success and failure share one dispose call this way, and the caller sees the action's own
    // exception.
    std::exception_ptr failure;
    try {
      // The hook runs after the mount is made and before the second check. If it disposes the root
      // or raises the generation, the check on the next line throws and the action is not started.
      // Swapping the two lines would let the action begin on a superseded session.
      if (log->insideMount) log->insideMount();
      check();
      co_await action(*mounted);
    } catch (...) {
      failure = std::current_exception();
    }
    mounted->dispose();
    if (failure) std::rethrow_exception(failure);
  };
  // Follows the same order as the Key Authority mount but has no hook and checks the session once,
  // before mounting. Its log entry has no vault-locked word, as this kind of mount is not given
  // that choice.
  mounts.withMountedZ7OnboardingAbandonmentAuthority =
      [r, log, api](RootLevel2CompletionMounts::AbandonmentAction action, std::function<void()> check,
                    std::string token, std::string user) -> QCoro::Task<void> {
    log->mounts.push_back("abandonment " + token + " " + user);
    check();
    const std::optional<ZelvaneRuntimeSession> session = r->runtime->currentSession();
    auto mounted = co_await mountZ7OnboardingAbandonmentAuthority(*r->root().context().services.keyAuthorityMount, api,
                                                                  r->readback, *session);
    log->runtimes.push_back(mounted->runtime());
    std::exception_ptr failure;
    try {
      co_await action(*mounted);
    } catch (...) {
      failure = std::current_exception();
    }
    mounted->dispose();
    if (failure) std::rethrow_exception(failure);
  };
  rig.root().level2Completion().setMounts(std::move(mounts));
  return log;
}

// An empty list also gives true, so the answer means something only next to a check that a mount
// took place.
bool allDisposed(const MountLog& log) {
  for (const auto& runtime : log.runtimes) {
    if (!runtime->isDisposed()) return false;
  }
  return true;
}

// The state of an onboarding that stopped half-way: the account is pending and the operation has
// got as far as a prepared candidate. The rig's readback already holds an active operation, so
// only its state is changed. The services keep the address of the time-lock provider, which
// therefore lives in the same struct as the rig.
struct OwnerKeyWorld {
  OwnerKeyWorld() {
    rig.readback.accountState = State::operationPending;
    rig.readback.activeOperation->state = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared;
    rig.root().context().services.z7OwnerRecoveryTimeLockProvider = &timeLock;
  }
  RootTerminalRig rig;
  test::FakeTimeLockShareProvider timeLock;
};

TEST(RootLevel2Completion, TheInitializerPicksReconcileResumeOrFreshAndRefusesOnePendingId) {
  struct Case {
    const char* name;
    bool reconcileCurrent;
    bool operationId;
    bool candidateId;
    std::string outcome;  // "ambiguous", "resume", "fresh", "reconcile"
  };
  // The last two rows fix the order of the choice. With `reconcileCurrent` set, the pending ids
  // are not looked at, so even a single id, which is refused in the first two rows, leads to the
  // reconciliation.
  const std::vector<Case> cases = {
      {"only the operation id", false, true, false, "ambiguous"},
      {"only the candidate id", false, false, true, "ambiguous"},
      {"both ids", false, true, true, "resume"},
      {"none", false, false, false, "fresh"},
      {"reconcile first, with both ids", true, true, true, "reconcile"},
      {"reconcile first, with one id", true, true, false, "reconcile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerKeyWorld w;
    auto log = installMounts(w.rig);
    int checks = 0;
    Z7OwnerKeyInitializationRequest request;
    request.userId = F::kUser;
    request.sessionToken = RootTerminalRig::kBearer;
    request.stepUpAccessToken = RootTerminalRig::kStepUp;
    request.password = "correct horse battery staple";
    // A fresh onboarding refuses this before anything else, which tells it
    // apart from the other two.
    request.frequencyDays = 0;
    request.reconcileCurrent = c.reconcileCurrent;
    // Counts the calls that reach the caller's own session check. At least one has to arrive,
    // which shows that the request's check is passed on to the mount.
    request.requireCurrentSession = [&checks] { ++checks; };
    if (c.operationId) request.pendingOnboardingOperationId = F::kOperation;
    if (c.candidateId) request.pendingOnboardingCandidateOwnerKeyId = rf::kCandidateKeyId;
    auto initializer = w.rig.root().level2Completion().ownerKeyInitializer();
    // None of the rows can finish on this rig, so the branch taken is recognised by how it fails
    // and by which server calls were made before that.
    const std::string outcome = errorOf([&] { w.rig.run(initializer(std::move(request))); });

    // Stops the row at once if there is not exactly one mount, because the next line indexes the
    // first entry. The ambiguous rows need the mount as well: their refusal comes from inside it.
    ASSERT_EQ(log->mounts.size(), 1u);
    EXPECT_EQ(log->mounts[0], std::string("ka ") + RootTerminalRig::kBearer + " " + F::kUser + " vault-locked");
    EXPECT_GE(checks, 1);
    EXPECT_TRUE(allDisposed(*log));
    // Among these rows only a resume asks the app server before it ends, so a recorded call is its
    // sign. The fresh one stops at the frequency of 0 before that.
    const bool resumeRead = !w.rig.server->calls.empty();
    if (c.outcome == "ambiguous") {
      EXPECT_EQ(outcome, kAmbiguous);
      EXPECT_TRUE(w.rig.ka.posts().empty());
      EXPECT_TRUE(w.rig.server->calls.empty());
    } else if (c.outcome == "fresh") {
      EXPECT_NE(outcome.find("heartbeat frequency must be positive"), std::string::npos) << outcome;
      EXPECT_FALSE(resumeRead);
    } else if (c.outcome == "resume") {
      EXPECT_TRUE(resumeRead) << outcome;
      EXPECT_EQ(outcome.find("heartbeat frequency"), std::string::npos) << outcome;
    } else {
      // The reconciliation is shown by exclusion: no ambiguity text rules out the refusal, no
      // frequency text rules out a fresh onboarding, and no server call rules out a resume.
      EXPECT_NE(outcome, kAmbiguous);
      EXPECT_EQ(outcome.find("heartbeat frequency"), std::string::npos) << outcome;
      EXPECT_FALSE(resumeRead) << outcome;
    }
  }
}

// The app server's abandonment calls, refusing the authorization after it
// recorded it.
class RefusingAbandonmentApi final : public Z7OnboardingAbandonmentApi {
 public:
  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string, std::string challengeId, std::optional<std::string>, std::int64_t expectedRevision,
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    authorizations.push_back(challengeId + " " + std::to_string(expectedRevision) + " " + operationId + " " +
                             sessionToken + " " + stepUpAccessToken.value_or("(none)") + " " + userId);
    // Without a coroutine keyword in its body this is a plain function, so the exception leaves at
    // the call itself and not when a task is awaited. The arguments are recorded first, so the
    // attempt stays visible after the refusal.
    throw ZelvaneApiConfigurationException("abandonment refused here");
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(std::string, Json, std::string,
                                                                              std::optional<std::string>,
                                                                              std::string) override {
    // Reached only if the service went on after the refused authorization. The test would then see
    // this text in place of the refusal and fail.
    throw StateError("unused");
  }
  std::vector<std::string> authorizations;
};

TEST(RootLevel2Completion, TheRoutersAbandonmentRunsTheServiceOnAnAbandonmentMount) {
  RootTerminalRig rig;
  test::FakeTimeLockShareProvider timeLock;
  rig.root().context().services.z7OwnerRecoveryTimeLockProvider = &timeLock;
  auto api = std::make_shared<RefusingAbandonmentApi>();
  auto log = installMounts(rig, api);
  int checks = 0;
  Z7OnboardingAbandonmentRequest request;
  request.userId = F::kUser;
  request.sessionToken = RootTerminalRig::kBearer;
  request.stepUpAccessToken = RootTerminalRig::kStepUp;
  request.operation = *rig.readback.activeOperation;
  request.requireCurrentSession = [&checks] { ++checks; };
  auto abandon = rig.root().level2Completion().abandonOnboarding();
  // The refusal's text arrives unchanged, through the service and the mount, which has disposed
  // its runtime in between.
  EXPECT_EQ(errorOf([&] { rig.run(abandon(std::move(request))); }),
            "ZelvaneApiConfigurationException: abandonment refused here");
  EXPECT_EQ(log->mounts,
            std::vector<std::string>{std::string("abandonment ") + RootTerminalRig::kBearer + " " + F::kUser});
  // The service reached the app server through the mounted abandonment
  // callbacks with the operation and the caller's tokens.
  ASSERT_EQ(api->authorizations.size(), 1u);
  // The recorded line is the challenge id, the revision, the operation, both tokens and the user.
  // The search starts at " 2 ", the expected revision, so that the challenge id in front of it is
  // left open.
  EXPECT_NE(api->authorizations[0].find(std::string(" 2 ") + F::kOperation + " " + RootTerminalRig::kBearer + " " +
                                        RootTerminalRig::kStepUp + " " + F::kUser),
            std::string::npos)
      << api->authorizations[0];
  EXPECT_GE(checks, 1);
  EXPECT_TRUE(allDisposed(*log));
}

// ----- the level-2 completion -----

class RecordingContinuationJournal final : public Z7Level2ContinuationJournal {
 public:
  QCoro::Task<std::optional<Z7Level2CandidateContinuation>> readCandidateContinuation(std::string triggerId) override {
    reads.push_back(triggerId);
    // No continuation is stored for any trigger, so the recovery has nothing to pick up and goes
    // on to the app server, where the rig stops it.
    co_return std::nullopt;
  }
  QCoro::Task<void> writeCandidateContinuation(std::string triggerId, Z7Level2CandidateContinuation) override {
    writes.push_back(triggerId);
    co_return;
  }
  std::vector<std::string> reads;
  std::vector<std::string> writes;
};

// Every request is refused as a lost connection.
class OfflineHttpClient final : public HttpClient {
 public:
  QCoro::Task<HttpResponse> send(HttpRequest request) override {
    // The path is noted before the exception, so an empty list proves that no request was even
    // attempted, not merely that none succeeded.
    paths.push_back(request.pathAndQuery);
    throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "offline");
  }
  std::vector<std::string> paths;
};

// A root prepared for a level-2 recovery, with the services the completion needs. With
// `scriptedMounts` false no log exists and the root's own mount family stays in place, so `log`
// must not be used then.
struct Level2World {
  explicit Level2World(bool scriptedMounts = true) {
    RootServices& services = rig.root().context().services;
    ZelvaneApiClient::Dependencies dependencies;
    dependencies.deviceSigningKeyStore = rig.mountKeys;
    dependencies.httpClient = http;
    // The world owns the client and the services get a plain pointer to it. The HTTP fake is
    // shared instead, which lets the tests read its paths while the client uses it.
    client = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
    services.apiClient = client.get();
    services.z7Level2RecoveryJournal = journal;
    services.z7Level2KeyAuthorityBridge = &bridge;
    services.z7OwnerRecoveryTimeLockProvider = &timeLock;
    // An account with a committed key at generation 1 and no operation under way. It fits the
    // record below, which replaces generation 1 by generation 2. The rig starts with an active
    // onboarding operation, so that one has to be cleared.
    rig.readback.accountState = State::current;
    rig.readback.currentGeneration = 1;
    rig.readback.currentOwnerKeyId = "current-key";
    rig.readback.activeOperation.reset();
    if (scriptedMounts) log = installMounts(rig);
  }
  // Returns the open fields, not a finished record, so that a test can clear or replace one value
  // before the record is built and checks them. The unchanged fields make a complete record.
  static Z7Level2RecoveryRecord::Fields recordFields() {
    Z7Level2RecoveryRecord::Fields r;
    r.userId = F::kUser;
    r.triggerId = kTrigger;
    r.targetDeviceId = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
    r.targetClientInstallId = F::kClientInstall;
    r.currentAuthorityGeneration = 1;
    r.candidateGeneration = 2;
    r.stage = Z7Level2RecoveryStage::authResetVerified;
    r.authorizationId = "8d2e3f4a-5b6c-4d7e-9f8a-0b1c2d3e4f5a";
    r.operationId = F::kOperation;
    r.idempotencyKey = F::kIdempotencyKey;
    r.candidateAuthorityOwnerKeyId = rf::kCandidateKeyId;
    r.authorityBindingSha256 = std::string(43, 'A');
    return r;
  }
  static Z7Level2RecoveryRecord record() { return Z7Level2RecoveryRecord(recordFields()); }
  // Passes the runtime's current session, so the session side is valid in each test and a mismatch
  // can come only from the record. The result is "ok" or the text of the failure.
  std::string complete(Z7Level2RecoveryRecord r) {
    return errorOf([&] {
      rig.run(rig.root().level2Completion().completeLevel2OwnerKey(std::move(r), *rig.runtime->currentSession(),
                                                                   "fresh-access", "new password"));
    });
  }

  // The rig has to stay the first member: `bridge` is built from the rig's bridge and scheduler,
  // and members are initialised in the order in which they are declared.
  RootTerminalRig rig;
  std::shared_ptr<OfflineHttpClient> http = std::make_shared<OfflineHttpClient>();
  std::unique_ptr<ZelvaneApiClient> client;
  std::shared_ptr<RecordingContinuationJournal> journal = std::make_shared<RecordingContinuationJournal>();
  test::FakeKeyAuthorityBridge bridge{rig.bridge, rig.base.scheduler};
  test::FakeTimeLockShareProvider timeLock;
  std::shared_ptr<MountLog> log;
};

TEST(RootLevel2Completion, AnIncompleteRecordOpensNoContinuation) {
  using Member = std::optional<std::string> Z7Level2RecoveryRecord::Fields::*;
  // The pointer to member names the one field that the row clears, so the five rows share the same
  // body and differ from a complete record in a single value.
  struct Case {
    const char* name;
    Member member;
  };
  const std::vector<Case> cases = {
      {"recovery authorization id", &Z7Level2RecoveryRecord::Fields::authorizationId},
      {"operation id", &Z7Level2RecoveryRecord::Fields::operationId},
      {"idempotency key", &Z7Level2RecoveryRecord::Fields::idempotencyKey},
      {"candidate owner key id", &Z7Level2RecoveryRecord::Fields::candidateAuthorityOwnerKeyId},
      {"binding digest", &Z7Level2RecoveryRecord::Fields::authorityBindingSha256},
  };
  // A blank member cannot be built: the record refuses it as no canonical id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Level2World w;
    bool continuationOpen = false;
    // Would turn true if a mount were reached while a continuation is open. Together with the
    // empty mount log it shows that the record is refused before either of them.
    w.log->insideMount = [&] { continuationOpen = w.rig.runtime->defersHumanActivityRotation(); };
    Z7Level2RecoveryRecord::Fields r = Level2World::recordFields();
    (r.*(c.member)).reset();
    EXPECT_EQ(w.complete(Z7Level2RecoveryRecord(std::move(r))), kIncomplete);
    EXPECT_TRUE(w.log->mounts.empty());
    EXPECT_TRUE(w.http->paths.empty());
    EXPECT_FALSE(continuationOpen);
    EXPECT_FALSE(w.rig.runtime->defersHumanActivityRotation());
  }
}

TEST(RootLevel2Completion, ASessionOfAnotherUserIsRefused) {
  Level2World w;
  Z7Level2RecoveryRecord::Fields r = Level2World::recordFields();
  // The record is changed, not the session. The new id is well formed, so the record can still be
  // built and the refusal comes from comparing its user with the session's.
  r.userId = "11111111-2222-4333-8444-555555555555";
  EXPECT_EQ(w.complete(Z7Level2RecoveryRecord(std::move(r))), kOtherUser);
  EXPECT_TRUE(w.log->mounts.empty());
  EXPECT_FALSE(w.rig.runtime->defersHumanActivityRotation());
}

TEST(RootLevel2Completion, AFailingRecoveryStillClosesTheContinuationAndFlushesHeldActivity) {
  Level2World w;
  bool deferredInside = false;
  // The hook runs in the middle of the completion, with the continuation open and the mount made,
  // which is the moment when activity has to be held back.
  w.log->insideMount = [&] {
    deferredInside = w.rig.runtime->defersHumanActivityRotation();
    // An activity of the user while the completion runs is held back.
    ZelvaneHumanActivityEvent event;
    // Runs the renewal to its end while the completion is still waiting on the mount. It has to
    // return without a rotation; the event is kept aside until the continuation closes.
    w.rig.run(w.rig.root().leaseRenewal().renewCurrentSessionLease(event));
  };
  const std::string outcome = w.complete(w.record());
  // The recovery ran on the mount: it read the stored continuation of the
  // record's trigger, then stopped at the rig's app server, whose refusal
  // passed unchanged.
  EXPECT_EQ(outcome, "Bad state: Z7 owner-key saga call is unavailable.");
  EXPECT_EQ(w.journal->reads, std::vector<std::string>{kTrigger});
  EXPECT_TRUE(w.rig.ka.posts().empty());
  EXPECT_EQ(w.log->mounts,
            std::vector<std::string>{std::string("ka ") + RootTerminalRig::kBearer + " " + F::kUser + " vault-locked"});
  EXPECT_TRUE(deferredInside);
  EXPECT_FALSE(w.rig.runtime->defersHumanActivityRotation());
  // The event held back inside the mount is gone, so the flush took place although the recovery
  // failed. If the flush belonged to the successful way out only, the event would still be here.
  EXPECT_EQ(w.rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  EXPECT_TRUE(allDisposed(*w.log));
}

TEST(RootLevel2Completion, ARaisedGenerationOrADisposedRootSupersedesTheCompletion) {
  for (const bool dispose : {false, true}) {
    SCOPED_TRACE(dispose);
    Level2World w;
    // The session goes stale after the mount is made and before the recovery starts. The mount's
    // second check notices it, which is why the journal below has seen no read.
    w.log->insideMount = [&] {
      if (dispose) {
        w.rig.root().dispose();
      } else {
        w.rig.root().advanceAuthenticationGeneration();
      }
    };
    EXPECT_EQ(w.complete(w.record()), kSuperseded);
    EXPECT_TRUE(w.http->paths.empty());
    EXPECT_TRUE(w.journal->reads.empty());
    // The continuation has to be closed on a disposed root as well; left open, it would keep the
    // runtime deferring activity rotations.
    EXPECT_FALSE(w.rig.runtime->defersHumanActivityRotation());
    EXPECT_TRUE(allDisposed(*w.log));
  }
}

// ----- on the root's own mount family -----

TEST(RootLevel2Completion, TheReleaseRouterResumesAPendingOnboardingThroughTheRootsInitializer) {
  // No scripted mounts are installed, so the request takes the whole way: the router reads the
  // runtime and finds the pending onboarding, the initialization service calls the root's
  // initializer, and that one mounts on the root's own family.
  OwnerKeyWorld w;
  VaultReleaseInitializationService initialization(VaultReleaseContext{},
                                                   w.rig.root().level2Completion().ownerKeyInitializer());
  VaultReleaseProtocolRouterParts parts;
  // Answers with the rig's readback whatever token and user it is asked for. The router finds the
  // pending operation there and takes both of its ids from it.
  parts.readRuntime = [&w](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    const ZelvaneZ7RuntimeReadback readback = w.rig.readback;
    co_return readback;
  };
  // Holds the service by reference. It is declared before the router and so is destroyed after it.
  parts.initialize = [&initialization](VaultReleaseInitializationRequest request) {
    return initialization.initializeFromPassword(std::move(request));
  };
  parts.abandonOnboarding = w.rig.root().level2Completion().abandonOnboarding();
  auto router = std::make_shared<VaultReleaseProtocolRouter>(std::move(parts));
  VaultReleaseInitializationRequest request;
  request.userId = F::kUser;
  request.sessionToken = RootTerminalRig::kBearer;
  request.stepUpAccessToken = RootTerminalRig::kStepUp;
  request.password = "Correct-Horse-Battery-9";
  request.requireCurrentSession = [] {};
  const std::string outcome = errorOf([&] { w.rig.run(router->initializeFromPassword(std::move(request))); });
  // The pending operation's resume was read: the resume ran (the rig's held
  // fixture is not resumable from there, which ends it).
  EXPECT_FALSE(w.rig.server->calls.empty()) << outcome;
  EXPECT_EQ(outcome.find("heartbeat frequency"), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("ambiguous"), std::string::npos) << outcome;
  // One bridge means one mount: the router's resume did not fall back to a second attempt with
  // another one.
  EXPECT_EQ(w.rig.bridgesMade, 1);
}

TEST(RootLevel2Completion, TheRootsOwnMountsCarryTheInitializerTheAbandonmentAndTheCompletion) {
  {
    SCOPED_TRACE("initializer with one pending id");
    OwnerKeyWorld w;
    Z7OwnerKeyInitializationRequest request;
    request.userId = F::kUser;
    request.sessionToken = RootTerminalRig::kBearer;
    request.stepUpAccessToken = RootTerminalRig::kStepUp;
    request.password = "correct horse battery staple";
    request.requireCurrentSession = [] {};
    request.pendingOnboardingOperationId = F::kOperation;
    auto initializer = w.rig.root().level2Completion().ownerKeyInitializer();
    EXPECT_EQ(errorOf([&] { w.rig.run(initializer(std::move(request))); }), kAmbiguous);
    // The bridge was made and the runtime read once although the request is refused, which places
    // the refusal inside the mount. The empty lists that follow show that it still comes before
    // any request is sent.
    EXPECT_EQ(w.rig.bridgesMade, 1);
    EXPECT_EQ(w.rig.readbackReads.size(), 1u);
    EXPECT_TRUE(w.rig.ka.posts().empty());
    EXPECT_TRUE(w.rig.server->calls.empty());
  }
  {
    SCOPED_TRACE("abandonment");
    RootTerminalRig rig;
    test::FakeTimeLockShareProvider timeLock;
    rig.root().context().services.z7OwnerRecoveryTimeLockProvider = &timeLock;
    auto api = std::make_shared<RefusingAbandonmentApi>();
    // The root's own family takes the abandonment calls from the services, whereas the scripted
    // one is handed them directly, so the fake has to be registered here.
    rig.root().context().services.onboardingAbandonmentApi = api;
    Z7OnboardingAbandonmentRequest request;
    request.userId = F::kUser;
    request.sessionToken = RootTerminalRig::kBearer;
    request.stepUpAccessToken = RootTerminalRig::kStepUp;
    request.operation = *rig.readback.activeOperation;
    request.requireCurrentSession = [] {};
    auto abandon = rig.root().level2Completion().abandonOnboarding();
    EXPECT_EQ(errorOf([&] { rig.run(abandon(std::move(request))); }),
              "ZelvaneApiConfigurationException: abandonment refused here");
    EXPECT_EQ(api->authorizations.size(), 1u);
    EXPECT_EQ(rig.bridgesMade, 1);
  }
  {
    SCOPED_TRACE("level-2 completion");
    // Keeps the root's own mounts. The outcome and the journal read are the same as on the
    // scripted family, so the scripted mounts stand in faithfully for this failure.
    Level2World w(false);
    EXPECT_EQ(w.complete(w.record()), "Bad state: Z7 owner-key saga call is unavailable.");
    EXPECT_EQ(w.journal->reads, std::vector<std::string>{kTrigger});
    EXPECT_EQ(w.rig.bridgesMade, 1);
    EXPECT_FALSE(w.rig.runtime->defersHumanActivityRotation());
  }
}

}  // namespace
}  // namespace zelvane
