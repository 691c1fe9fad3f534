// The root's terminal onboarding work on virtual time: the clean-up the
// router's hook runs (a pending hold replayed to the fake Key Authority
// through a terminal completion mount of the root's, then the device's
// onboarding state removed), and the mount member itself: the exact session
// it requires, the session checks around each step and the disposal of the
// mount on every way out.
#include "app/root/owner_key/root_terminal_onboarding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
namespace rf = test::z7_resume_fixtures;
using test::RootTerminalRig;

// The error text starts with the exception's type, so one string comparison covers both type and
// message.
constexpr char kExactSession[] =
    "ZelvaneApiConfigurationException: Z7 terminal retry requires the current exact Z2 session.";

// Returns "ok" when nothing was thrown. Only the project's own exceptions become text; another
// kind escapes and fails the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  }
}

// Names are compared exactly, case included. A missing header gives "(none)", so a failed
// comparison shows what was absent.
std::string headerOf(const HttpHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "(none)";
}

// The request for the rig's own session. It leaves the email resolver at its default, and the
// caller's counter must outlive the run.
Z7TerminalOnboardingCleanupRequest cleanupRequest(int* checks) {
  Z7TerminalOnboardingCleanupRequest r;
  r.userId = F::kUser;
  r.sessionToken = RootTerminalRig::kBearer;
  r.stepUpAccessToken = RootTerminalRig::kStepUp;
  r.operationId = F::kOperation;
  r.candidateOwnerKeyId = rf::kCandidateKeyId;
  r.requireCurrentSession = [checks] { ++*checks; };
  return r;
}

// ----- the router's clean-up hook -----

TEST(RootTerminalOnboardingCleanup, APendingHoldIsReplayedToTheKeyAuthorityThroughTheRootsMountAndCleaned) {
  RootTerminalRig rig;
  // Leaves both the staged key and the journal entry on the device, the two records the end of the
  // test expects gone.
  rig.stageHeldOnboarding();
  int checks = 0;
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  // The hook is called inside the wrapper, because a missing service throws from the call itself
  // and not from the task.
  EXPECT_EQ(errorOf([&] { rig.run(cleanup(cleanupRequest(&checks))); }), "ok");

  // The registered bytes went to the Key Authority as a terminal retry
  // under the fresh challenge, with the step-up token as bearer.
  ASSERT_EQ(rig.ka.posts().size(), 1u) << rig.ka.lastRefusal();
  const auto& post = rig.ka.posts()[0];
  const Json pending = rig.server->hold.pendingReadback();
  // Compares bytes as they arrived with the registered ones, so a body that was parsed and written
  // out again would fail if one byte differed.
  EXPECT_EQ(base64UrlEncodeUnpadded(post.bodyAtArrival), pending["request_body_base64url"]);
  // The two servers get different tokens: the step-up token goes to the Key Authority, the session
  // bearer to the app server, as the loop below checks.
  EXPECT_EQ(headerOf(post.request.headers, "authorization"), std::string("Bearer ") + RootTerminalRig::kStepUp);
  EXPECT_EQ(headerOf(post.request.headers, "x-zelvane-z7-terminal-retry-mode"), "pending_authority_receipt_v1");
  EXPECT_EQ(headerOf(post.request.headers, "x-zelvane-z7-terminal-context-challenge-id"), test::kApiChallenge);
  // The retry leaves the candidate on hold at the Key Authority; what the clean-up removes is the
  // device's state.
  EXPECT_EQ(rig.ka.owner(F::kUser).candidates.at(F::kOperation).state, "SAFETY_HOLD");

  // The app server: the hold read, a fresh authorization, the receipt
  // finalized under the fresh challenge, the attached receipt read back.
  EXPECT_EQ(rig.server->calls,
            (std::vector<std::string>{"resume", "challenge", "signature", "context", "finalize", "resume"}));
  EXPECT_EQ(rig.server->terminalChallenges, (std::vector<std::optional<std::string>>{test::kApiChallenge}));
  for (const auto& token : rig.server->sessionTokens) EXPECT_EQ(token, RootTerminalRig::kBearer);

  // One mount, for the runtime readback of this session, disposed after.
  EXPECT_EQ(rig.readbackReads, (std::vector<std::string>{std::string(RootTerminalRig::kBearer) + " " + F::kUser}));
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
  // No exact number here, as this run covers the whole clean-up. The mount's own five checks are
  // pinned further down.
  EXPECT_GT(checks, 0);

  EXPECT_FALSE(rig.staged());
  EXPECT_FALSE(rig.journaled());
}

TEST(RootTerminalOnboardingCleanup, TheRoutersResolverIsAskedPerChallengeWithItsAttemptsNumbered) {
  RootTerminalRig rig;
  rig.stageHeldOnboarding();
  rig.server->emailConfirmationRequired = true;
  // One rejected code is enough to force a second attempt.
  rig.server->rejectedCodes = 1;
  std::vector<int> attempts;
  auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [&attempts](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
        attempts.push_back(request.attempt);
        // The first answer has blanks around it, while the server is expected to see "111111": the
        // code is trimmed on the way.
        co_return std::optional<std::string>(request.attempt == 1 ? " 111111 " : "222222");
      });
  int checks = 0;
  auto request = cleanupRequest(&checks);
  request.emailOtpResolver = resolver;
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  EXPECT_EQ(errorOf([&] { rig.run(cleanup(std::move(request))); }), "ok");
  // The attempt number goes up with the rejection: 1 for the refused code, 2 for the accepted one.
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
  EXPECT_EQ(rig.server->contextCodes, (std::vector<std::optional<std::string>>{"111111", "222222"}));
  // The rejected code costs no extra post, since the Key Authority is reached only after the
  // context was granted.
  EXPECT_EQ(rig.ka.posts().size(), 1u);
  EXPECT_FALSE(rig.staged());
}

TEST(RootTerminalOnboardingCleanup, AKeyAuthorityRefusalPassesUnchangedDisposesTheMountAndKeepsTheDeviceState) {
  RootTerminalRig rig;
  rig.stageHeldOnboarding();
  rig.ka.scriptStatus(503, std::nullopt);
  int checks = 0;
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  // Stays empty if nothing is thrown, so a clean-up that wrongly succeeds fails the comparison
  // with 503.
  std::optional<int> status;
  try {
    rig.run(cleanup(cleanupRequest(&checks)));
  } catch (const KeyAuthorityTransportException& e) {
    status = e.statusCode();
  }
  EXPECT_EQ(status, 503);
  EXPECT_EQ(rig.ka.posts().size(), 1u);
  // The calls stop at the context: without a receipt there is nothing to finalize.
  EXPECT_EQ(rig.server->calls, (std::vector<std::string>{"resume", "challenge", "signature", "context"}));
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
  // Nothing is removed on failure, so the hold is still on the device for a later run.
  EXPECT_TRUE(rig.staged());
  EXPECT_TRUE(rig.journaled());
}

TEST(RootTerminalOnboardingCleanup, ThePendingHoldOfAnotherSessionIsNotReplayed) {
  RootTerminalRig rig;
  rig.stageHeldOnboarding();
  int checks = 0;
  auto request = cleanupRequest(&checks);
  // Differs from the token the rig's runtime holds, while the user id still matches.
  request.sessionToken = "z1.b3RoZXI.c2ln";
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  EXPECT_EQ(errorOf([&] { rig.run(cleanup(std::move(request))); }), kExactSession);
  EXPECT_TRUE(rig.ka.posts().empty());
  // The service reads the hold before it asks for the replay, so one call is made; the refusal
  // comes from the session test in runMounted.
  EXPECT_EQ(rig.server->calls, (std::vector<std::string>{"resume"}));
  EXPECT_TRUE(rig.readbackReads.empty());
  EXPECT_EQ(rig.bridgesMade, 0);
  EXPECT_TRUE(rig.staged());
  EXPECT_TRUE(rig.journaled());
}

TEST(RootTerminalOnboardingCleanup, AnExpiredHoldIsCompletedAtTheKeyAuthorityThroughTheRootsMountAndCleaned) {
  RootTerminalRig rig;
  // The argument acts as the time at which the hold is judged. At 10:03:00 it counts as expired;
  // one second earlier, in the next test, it does not.
  rig.stageReservedHold("2024-05-01T10:03:00.000000Z");
  int checks = 0;
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  // This clean-up reports success by throwing an exception that carries the completion, so the
  // text wrapper is not used here.
  std::optional<Json> completedBinding;
  try {
    rig.run(cleanup(cleanupRequest(&checks)));
  } catch (const ZelvaneZ7ExpiredOnboardingCompleted& done) {
    completedBinding = done.completion().binding();
  }
  // Also fails when the clean-up returned normally, as the binding is then never set.
  ASSERT_TRUE(completedBinding.has_value());
  EXPECT_EQ(*completedBinding, rig.expiredServer->binding());

  // The server-authored request went to the Key Authority as it came.
  ASSERT_EQ(rig.ka.posts().size(), 1u) << rig.ka.lastRefusal();
  const auto& post = rig.ka.posts()[0];
  // The body has to pass through character for character, so it is compared as text and not as
  // parsed JSON.
  EXPECT_EQ(std::string(post.bodyAtArrival.begin(), post.bodyAtArrival.end()), rig.expiredServer->keyAuthorityBody());
  EXPECT_EQ(headerOf(post.request.headers, "authorization"), std::string("Bearer ") + RootTerminalRig::kStepUp);
  EXPECT_EQ(rig.expiredServer->calls,
            (std::vector<std::string>{std::string("authorize ") + F::kOperation + " 1 " + test::kApiChallenge,
                                      std::string("finalize ") + rf::kTerminalChallenge,
                                      std::string("read ") + F::kOperation}));
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
  EXPECT_FALSE(rig.staged());
  EXPECT_FALSE(rig.journaled());
  // The expired path has a journal of its own, which must be emptied along with the other two
  // records.
  EXPECT_FALSE(rig.expiredJournaled());
}

TEST(RootTerminalOnboardingCleanup, AReservedHoldBeforeItsExpiryIsCleanedWithoutAMount) {
  RootTerminalRig rig;
  // One second short of the expiry, so the service calls neither completion callback.
  rig.stageReservedHold("2024-05-01T10:02:59.000000Z");
  int checks = 0;
  auto cleanup = rig.root().terminalOnboarding().terminalOnboardingCleanup();
  EXPECT_EQ(errorOf([&] { rig.run(cleanup(cleanupRequest(&checks))); }), "ok");
  EXPECT_TRUE(rig.ka.posts().empty());
  EXPECT_TRUE(rig.expiredServer->calls.empty());
  // No readback and no bridge shows that runMounted was not entered this far, which is why the
  // clean-up can do without those services.
  EXPECT_TRUE(rig.readbackReads.empty());
  EXPECT_EQ(rig.bridgesMade, 0);
  EXPECT_FALSE(rig.staged());
  EXPECT_FALSE(rig.journaled());
}

// ----- the mount member -----

struct MountRun {
  std::string outcome;
  int actions = 0;
  // Held past the run so that the disposal can be seen from outside.
  std::shared_ptr<KeyAuthorityRuntime> runtime;  // the mounted one, as the action saw it
  // Starts as true so that an action which never ran cannot pass for one that saw a live mount.
  bool disposedDuringAction = true;
};

// Takes the user id before the token, the reverse of the member it calls. The default check is a
// callable that does nothing, because an empty one is refused.
MountRun runMounted(
    RootTerminalRig& rig, std::string userId, std::string token, std::function<void()> check = [] {},
    std::function<void()> inAction = [] {}) {
  MountRun out;
  Z7TerminalMountedAction action =
      [&out, inAction](MountedZ7TerminalOnboardingSafetyHoldCompletion& mounted) -> QCoro::Task<void> {
    ++out.actions;
    out.runtime = mounted.runtime();
    out.disposedDuringAction = mounted.runtime()->isDisposed();
    // EXPECT and not ASSERT: a fatal assertion uses a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(mounted.terminalCompletion());
    EXPECT_TRUE(mounted.expiredCompletion());
    inAction();
    // Without this the lambda would contain no coroutine keyword and would not compile as a task.
    co_return;
  };
  out.outcome = errorOf([&] {
    rig.run(rig.root().terminalOnboarding().withMountedZ7TerminalOnboardingSafetyHoldCompletion(
        action, check, std::move(token), std::move(userId)));
  });
  return out;
}

TEST(RootTerminalOnboardingMount, OnlyTheRuntimesExactSessionMountsAVaultLockedOneIncluded) {
  struct Row {
    const char* name;
    // Brings a fresh rig into the row's state before the mount is tried.
    std::function<void(RootTerminalRig&)> arrange;
    std::string userId;
    std::string token;
    bool mounts;
  };
  const std::string user = F::kUser;
  const std::string bearer = RootTerminalRig::kBearer;
  // Two rows mount and five are refused. The row with a blank pins that the token is not trimmed,
  // and the last two reach the guards for an empty session and a null runtime.
  const std::vector<Row> rows = {
      {"the held session", [](RootTerminalRig&) {}, user, bearer, true},
      {"vault-locked: restored for the lifecycle action",
       [](RootTerminalRig& rig) { rig.run(rig.runtime->requireVaultUnlock(F::kUser)); }, user, bearer, true},
      {"another user", [](RootTerminalRig&) {}, "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", bearer, false},
      {"another token", [](RootTerminalRig&) {}, user, "z1.b3RoZXI.c2ln", false},
      {"the token with a blank", [](RootTerminalRig&) {}, user, bearer + " ", false},
      {"no session: signed out", [](RootTerminalRig& rig) { rig.run(rig.runtime->signOutLocal(F::kUser)); }, user,
       bearer, false},
      {"no runtime", [](RootTerminalRig& rig) { rig.root().context().services.sessionRuntime = nullptr; }, user, bearer,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row, since signing out or locking the vault would carry over into the
    // next.
    RootTerminalRig rig;
    // Makes sure a session was there to begin with; otherwise the refusals could pass for the
    // wrong reason.
    ASSERT_TRUE(rig.initial.has_value());
    row.arrange(rig);
    const MountRun run = runMounted(rig, row.userId, row.token);
    if (row.mounts) {
      EXPECT_EQ(run.outcome, "ok");
      EXPECT_EQ(run.actions, 1);
      // The mount has to be live while the action runs and disposed once the run has ended.
      EXPECT_FALSE(run.disposedDuringAction);
      ASSERT_TRUE(run.runtime);
      EXPECT_TRUE(run.runtime->isDisposed());
      EXPECT_EQ(rig.bridge->disposeCalls, 1);
      EXPECT_EQ(rig.readbackReads, (std::vector<std::string>{bearer + " " + user}));
    } else {
      // The five refusals share one text, so the caller is not told which part of the session
      // differed.
      EXPECT_EQ(run.outcome, kExactSession);
      EXPECT_EQ(run.actions, 0);
      // Refused before any server call.
      EXPECT_TRUE(rig.readbackReads.empty());
      EXPECT_EQ(rig.bridgesMade, 0);
    }
  }
}

TEST(RootTerminalOnboardingMount, TheActionsFailurePassesUnchangedAndTheMountIsStillDisposed) {
  RootTerminalRig rig;
  std::optional<int> status;
  MountRun out;
  Z7TerminalMountedAction action =
      [&out](MountedZ7TerminalOnboardingSafetyHoldCompletion& mounted) -> QCoro::Task<void> {
    // Stored before the throw, since it is the only way to look at the mount afterwards.
    out.runtime = mounted.runtime();
    throw KeyAuthorityTransportException(409, std::string("key_authority_conflict"));
    // Never reached, but it makes the lambda a coroutine, so the exception travels in the task and
    // is not thrown by the call of the action.
    co_return;
  };
  try {
    rig.run(rig.root().terminalOnboarding().withMountedZ7TerminalOnboardingSafetyHoldCompletion(
        action, [] {}, RootTerminalRig::kBearer, F::kUser));
  } catch (const KeyAuthorityTransportException& e) {
    status = e.statusCode();
    // Status and error code both survive, which shows that the same exception was rethrown and not
    // a new one built from it.
    EXPECT_EQ(e.errorCode(), "key_authority_conflict");
  }
  EXPECT_EQ(status, 409);
  ASSERT_TRUE(out.runtime);
  EXPECT_TRUE(out.runtime->isDisposed());
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
}

TEST(RootTerminalOnboardingMount, EachSessionCheckStopsTheWorkAtItsPlace) {
  // The checks in order: at the start, after the session lookup, after the
  // readback, before the action, after the action.
  struct Row {
    // Counts from 1; the other fields say how far the work had come when that check threw.
    int failingCheck;
    std::size_t readbacks;
    int bridges;
    int actions;
  };
  // Read {4, 1, 1, 0} as: the fourth check throws after one readback and one mount, before the
  // action. In {5, 1, 1, 1} the action has run and the work still fails.
  const std::vector<Row> rows = {
      {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 0, 0}, {4, 1, 1, 0}, {5, 1, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.failingCheck);
    RootTerminalRig rig;
    int calls = 0;
    const int failing = row.failingCheck;
    const MountRun run = runMounted(rig, F::kUser, RootTerminalRig::kBearer, [&calls, failing] {
      // Counts first and then compares, so the first call is number 1.
      if (++calls == failing) throw ZelvaneAuthenticationAttemptInvalidatedException();
    });
    EXPECT_EQ(run.outcome, "ZelvaneAuthenticationAttemptInvalidatedException");
    // No further check runs after the one that threw.
    EXPECT_EQ(calls, failing);
    EXPECT_EQ(rig.readbackReads.size(), row.readbacks);
    EXPECT_EQ(rig.bridgesMade, row.bridges);
    // Disposals equal mounts in every row: none for the first three checks, one for the last two.
    EXPECT_EQ(rig.bridge->disposeCalls, row.bridges);
    EXPECT_EQ(run.actions, row.actions);
  }
}

TEST(RootTerminalOnboardingMount, ARootDisposedDuringTheActionEndsTheWorkAndDisposesTheMount) {
  RootTerminalRig rig;
  // The session check passes throughout and the action itself succeeds, so only the alive check
  // after the action can end this run.
  const MountRun run = runMounted(
      rig, F::kUser, RootTerminalRig::kBearer, [] {}, [&rig] { rig.root().dispose(); });
  EXPECT_EQ(run.outcome, "ZelvaneVaultSessionSupersededException");
  EXPECT_EQ(run.actions, 1);
  ASSERT_TRUE(run.runtime);
  // The disposal works although the root is already gone, because the coroutine holds the mount
  // itself.
  EXPECT_TRUE(run.runtime->isDisposed());
}

TEST(RootTerminalOnboardingMount, AReadbackThatIsNotAHeldOnboardingMountsNothing) {
  RootTerminalRig rig;
  // One changed field in the readback is enough for the mount to be refused.
  rig.readback.currentGeneration = 1;
  const MountRun run = runMounted(rig, F::kUser, RootTerminalRig::kBearer);
  // The session is fine here, so the text differs from the exact-session one: the refusal comes
  // from building the mount, before there is anything to dispose.
  EXPECT_EQ(run.outcome, std::string("ZelvaneApiConfigurationException: ") + kZ7TerminalHoldAuthorityUnavailable);
  EXPECT_EQ(run.actions, 0);
  EXPECT_EQ(rig.bridgesMade, 0);
}

}  // namespace
}  // namespace zelvane
