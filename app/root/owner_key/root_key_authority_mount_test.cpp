// The root's Key Authority mounts on virtual time, each over the real mount
// functions (the Key Authority runtime over the fake native bridge, the
// client over the fake Key Authority) and the real device-bound session
// runtime: the exact session each member requires, the vault-locked session
// only where it is allowed, the caller's session check at each of its five
// points, the disposal of the mount on every way out, the operation's result
// and failure passed unchanged, the fenced check-in credentials and the
// pairing stages the readback and the mount are observed as.
#include "app/root/owner_key/root_key_authority_mount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using test::RootSessionRig;
using test::RootTerminalRig;

// These three texts differ by member, so a refusal also shows which mount function raised it. They
// are compared with the whole string from errorOf, so any change of wording in the mount code must
// be made here too.
constexpr char kExact[] = "ZelvaneApiConfigurationException: Z7 requires the current exact Z2 session.";
constexpr char kTerminalExact[] =
    "ZelvaneApiConfigurationException: Z7 terminal retry requires the current exact Z2 session.";
constexpr char kAbandonmentExact[] =
    "ZelvaneApiConfigurationException: Z7 onboarding abandonment requires the current exact Z2 session.";
// Expected when the root is disposed during the readback, and when the authentication generation
// moves on or the session is signed out while an operation is running.
constexpr char kSuperseded[] = "ZelvaneVaultSessionSupersededException";
constexpr char kOtherUser[] = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

// Turns an action into one comparable string: "ok" when it returns, the bare what() text for the
// app's own exceptions, and a "std: " prefix for other standard exceptions. The prefix keeps a
// stray library failure from matching an expected app message. The more specific handler has to
// stay first.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
}

// The app server's abandonment calls; a mount never makes one.
class UnusedAbandonmentApi final : public Z7OnboardingAbandonmentApi {
 public:
  int calls = 0;
  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string, std::string, std::optional<std::string>, std::int64_t, std::string, std::string,
      std::optional<std::string>, std::string) override {
    ++calls;
    throw StateError("unexpected authorize");
    // Never reached, but the co_return makes this function a coroutine. Without it the throw would
    // leave the call itself instead of travelling through the returned task to whoever awaits it.
    co_return ZelvaneZ7OnboardingAbandonmentAuthorization::fromJson(Json::object());
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(std::string, Json, std::string,
                                                                              std::optional<std::string>,
                                                                              std::string) override {
    ++calls;
    throw StateError("unexpected finalize");
    co_return ZelvaneZ7OnboardingAbandonment::fromJson(Json::object());
  }
};

// The three ways to mount that the tests loop over. A new value also needs a branch in nameOf,
// exactMessageOf, runMember and runMemberVoid, and an entry in kMembers.
enum class Member { keyAuthority, terminal, abandonment };

const char* nameOf(Member member) {
  switch (member) {
    case Member::keyAuthority:
      return "key authority";
    case Member::terminal:
      return "terminal completion";
    case Member::abandonment:
      return "onboarding abandonment";
  }
  return "?";
}

// Pairs each member with the refusal it gives when the session is not the exact one required.
const char* exactMessageOf(Member member) {
  switch (member) {
    case Member::keyAuthority:
      return kExact;
    case Member::terminal:
      return kTerminalExact;
    case Member::abandonment:
      return kAbandonmentExact;
  }
  return "?";
}

// The rig with the readback each member mounts on: a current account for the
// Key Authority callbacks, the held fresh onboarding for the two onboarding
// members.
struct MountRig {
  // The services are changed before the first call to mount(). The Key Authority member needs an
  // account that is already current, at generation 1 and with no operation in progress; the other
  // two keep the rig's own readback untouched.
  explicit MountRig(Member which) : member(which) {
    rig.root().context().services.onboardingAbandonmentApi = std::make_shared<UnusedAbandonmentApi>();
    if (member == Member::keyAuthority) {
      rig.readback.accountState = ZelvaneZ7AccountState::current;
      rig.readback.currentGeneration = 1;
      rig.readback.activeOperation.reset();
    }
  }
  RootKeyAuthorityMount& mount() { return rig.root().keyAuthorityMount(); }

  Member member;
  RootTerminalRig rig;
};

struct MountRun {
  // "ok" or the failure text, as errorOf gives it.
  std::string outcome;
  int operations = 0;
  // Stays empty when the mount or the operation throws, because the assignment in runMember is
  // then never reached.
  std::optional<int> answer;
  std::shared_ptr<KeyAuthorityRuntime> runtime;  // the mounted one, as the operation saw it
  // Starts as true so that a run whose operation never started cannot pass for one that saw a live
  // runtime.
  bool disposedDuringOperation = true;
};

// The defaults describe a call that should succeed: the rig's own user and token, and hooks that
// do nothing. A test therefore passes {} or changes only the field it is about.
struct Call {
  std::string userId = F::kUser;
  std::string token = RootTerminalRig::kBearer;
  // Read only by the Key Authority branch of runMember; the two onboarding mount functions are
  // given no such option.
  bool allowVaultLocked = false;
  std::function<void()> check = [] {};
  // Runs inside the operation; it may throw.
  std::function<void()> inOperation = [] {};
};

// Runs one member through its real mount function and records what happened. Each branch wraps the
// shared recorder in an operation of that member's type and returns its own number (42, 43 or 44),
// so an answer can be traced back to the branch that produced it. Failures end up in outcome and
// do not leave this function.
MountRun runMember(MountRig& m, Call call) {
  // Shared rather than local by reference, because the recorder is copied into an operation that
  // is handed over to the mount code.
  auto out = std::make_shared<MountRun>();
  // Records the count, the runtime and its state before calling the hook. A hook that throws
  // therefore still leaves operations at 1 and a runtime whose disposal can be checked afterwards.
  auto see = [out, inOperation = call.inOperation](const std::shared_ptr<KeyAuthorityRuntime>& runtime) {
    ++out->operations;
    out->runtime = runtime;
    out->disposedDuringOperation = runtime->isDisposed();
    inOperation();
  };
  out->outcome = errorOf([&] {
    switch (m.member) {
      case Member::keyAuthority: {
        Z7KeyAuthorityOperation<int> operation = [see](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<int> {
          // A non-fatal check is required here: the ASSERT forms of GoogleTest contain a plain
          // return, which is not allowed inside a coroutine.
          EXPECT_TRUE(mounted.callbacks());
          see(mounted.runtime());
          co_return 42;
        };
        RootKeyAuthorityMountOptions options;
        options.allowVaultLocked = call.allowVaultLocked;
        // This member takes the session check through its options, while the two onboarding
        // members take it as an argument of its own.
        options.requireCurrentSession = call.check;
        out->answer = m.rig.run(m.mount().withMountedZ7KeyAuthority<int>(call.userId, call.token, std::move(operation),
                                                                         std::move(options)));
        break;
      }
      case Member::terminal: {
        Z7TerminalCompletionOperation<int> operation =
            [see](MountedZ7TerminalOnboardingSafetyHoldCompletion& mounted) -> QCoro::Task<int> {
          EXPECT_TRUE(mounted.terminalCompletion());
          see(mounted.runtime());
          co_return 43;
        };
        out->answer = m.rig.run(m.mount().withMountedZ7TerminalOnboardingSafetyHoldCompletion<int>(
            std::move(operation), call.check, call.token, call.userId));
        break;
      }
      case Member::abandonment: {
        Z7OnboardingAbandonmentOperation<int> operation =
            [see](MountedZ7OnboardingAbandonmentAuthority& mounted) -> QCoro::Task<int> {
          EXPECT_TRUE(mounted.callbacks());
          see(mounted.runtime());
          co_return 44;
        };
        out->answer = m.rig.run(m.mount().withMountedZ7OnboardingAbandonmentAuthority<int>(
            std::move(operation), call.check, call.token, call.userId));
        break;
      }
    }
  });
  return *out;
}

// The order matters: the expected answers 42, 43, 44 in the result test are matched to this list
// by index.
const std::vector<Member> kMembers = {Member::keyAuthority, Member::terminal, Member::abandonment};

// ----- the exact session -----

TEST(RootKeyAuthorityMount, EachMemberMountsOnlyOnTheRuntimesExactSession) {
  struct Row {
    const char* name;
    std::function<void(RootTerminalRig&)> arrange;
    std::string userId;
    std::string token;
    bool allowVaultLocked;
    // Whether the Key Authority member mounts; the onboarding members
    // always accept the vault-locked session.
    bool keyAuthorityMounts;
    // One column serves both onboarding members, since every row expects the same of them.
    bool onboardingMounts;
  };
  const std::string user = F::kUser;
  const std::string bearer = RootTerminalRig::kBearer;
  const auto none = [](RootTerminalRig&) {};
  // Requiring an unlock puts the held session into its vault-locked state without signing it out,
  // so the row differs from the signed-out one.
  const auto lockVault = [](RootTerminalRig& rig) { rig.run(rig.runtime->requireVaultUnlock(F::kUser)); };
  // The last two rows allow vault-locked sessions and are still refused, which shows that the
  // option does not stand in for a missing session or runtime. The row with a trailing blank shows
  // that the token is compared as it stands, without trimming.
  const std::vector<Row> rows = {
      {"the held session", none, user, bearer, false, true, true},
      {"the held session, vault-locked sessions allowed", none, user, bearer, true, true, true},
      {"vault-locked, not allowed", lockVault, user, bearer, false, false, true},
      {"vault-locked, allowed: restored for the lifecycle action", lockVault, user, bearer, true, true, true},
      {"another user", none, kOtherUser, bearer, false, false, false},
      {"another token", none, user, "z1.b3RoZXI.c2ln", false, false, false},
      {"the token with a blank", none, user, bearer + " ", false, false, false},
      {"no session: signed out", [](RootTerminalRig& rig) { rig.run(rig.runtime->signOutLocal(F::kUser)); }, user,
       bearer, true, false, false},
      {"no runtime", [](RootTerminalRig& rig) { rig.root().context().services.sessionRuntime = nullptr; }, user, bearer,
       true, false, false},
  };
  for (Member member : kMembers) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(nameOf(member)) + ": " + row.name);
      // A new rig for each pair of member and row, because arrange may lock the vault, sign out or
      // remove the runtime for good.
      MountRig m(member);
      // Without a session to start from, the refusal rows would pass for the wrong reason.
      ASSERT_TRUE(m.rig.initial.has_value());
      row.arrange(m.rig);
      Call call;
      call.userId = row.userId;
      call.token = row.token;
      call.allowVaultLocked = row.allowVaultLocked;
      const MountRun run = runMember(m, call);
      // For example, "vault-locked, not allowed" expects kExact and no readback from the Key
      // Authority member, but a full mount from the terminal and abandonment members.
      const bool mounts = member == Member::keyAuthority ? row.keyAuthorityMounts : row.onboardingMounts;
      if (mounts) {
        EXPECT_EQ(run.outcome, "ok");
        EXPECT_EQ(run.operations, 1);
        EXPECT_FALSE(run.disposedDuringOperation);
        // Stops the test here if no runtime was recorded, as the next check dereferences it.
        // Together with the check above it shows the runtime alive inside the operation and
        // disposed once the call has returned.
        ASSERT_TRUE(run.runtime);
        EXPECT_TRUE(run.runtime->isDisposed());
        EXPECT_EQ(m.rig.bridgesMade, 1);
        EXPECT_EQ(m.rig.bridge->disposeCalls, 1);
        // The rig logs a readback as the token, a blank and the user id. One entry proves both a
        // single server read and that it was made for the caller's own session.
        EXPECT_EQ(m.rig.readbackReads, (std::vector<std::string>{bearer + " " + user}));
      } else {
        EXPECT_EQ(run.outcome, exactMessageOf(member));
        EXPECT_EQ(run.operations, 0);
        // Refused before any server call.
        EXPECT_TRUE(m.rig.readbackReads.empty());
        EXPECT_EQ(m.rig.bridgesMade, 0);
      }
    }
  }
}

// Runs the same member twice on one rig, so a runtime or readback kept from the first call would
// show up in the second as a count that is too low or as the same runtime pointer.
TEST(RootKeyAuthorityMount, TheOperationsResultIsAnsweredAndNothingMountedIsKept) {
  const std::vector<int> answers = {42, 43, 44};
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    SCOPED_TRACE(nameOf(kMembers[i]));
    MountRig m(kMembers[i]);
    const MountRun first = runMember(m, {});
    const MountRun second = runMember(m, {});
    EXPECT_EQ(first.answer, answers[i]);
    EXPECT_EQ(second.answer, answers[i]) << second.outcome;
    // A runtime and a readback of its own for each operation.
    EXPECT_EQ(m.rig.bridgesMade, 2);
    // The count covers both runs, so 2 means one disposal for each mount.
    EXPECT_EQ(m.rig.bridge->disposeCalls, 2);
    EXPECT_EQ(m.rig.readbackReads.size(), 2u);
    ASSERT_TRUE(first.runtime && second.runtime);
    // Both runs still hold their runtime here, so the second could not have been given the freed
    // address of the first. Different pointers therefore do mean different runtimes.
    EXPECT_NE(first.runtime, second.runtime);
    EXPECT_TRUE(first.runtime->isDisposed());
    EXPECT_TRUE(second.runtime->isDisposed());
  }
}

// Another token of the stored session's family, issued by the server.
std::string anotherBearer(RootSessionRig& rig) {
  // Moves the virtual clock on first, so that the token is issued at a later time than the stored
  // session's.
  rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  const ZelvaneRuntimeSession& s = *rig.storedSession;
  const FakeAppSession* known = rig.server.sessionById(s.sessionId());
  // Keeps the stored session's user, session id, device and device generation, so only the token
  // differs. If the server does not know the session, an empty device key is passed instead of
  // dereferencing null.
  return rig.server.issueSession(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration(),
                                 known != nullptr ? known->devicePublicKey : std::string());
}

// The awaiting counterpart of errorOf, for use inside a running coroutine. It takes the task by
// value and so owns it until it ends. Only the app's own exceptions become text; others pass on to
// the caller.
QCoro::Task<std::string> outcomeOf(QCoro::Task<void> task) {
  std::string outcome = "ok";
  try {
    co_await std::move(task);
  } catch (const ZelvaneException& e) {
    outcome = e.what();
  }
  co_return outcome;
}

// Mounts a member with an operation that does nothing, so the outcome depends only on the checks
// and steps before it. The operation is a local of this coroutine and lives until the awaited
// mount has ended. The mount is held by reference and must outlive the task.
QCoro::Task<void> runMemberVoid(RootKeyAuthorityMount& mount, Member member, std::string token) {
  const std::function<void()> check = [] {};
  switch (member) {
    case Member::keyAuthority: {
      Z7KeyAuthorityOperation<void> operation = [](MountedZ7KeyAuthorityCallbacks&) -> QCoro::Task<void> { co_return; };
      co_await mount.withMountedZ7KeyAuthority<void>(test::kSessionRigUser, token, operation);
      break;
    }
    case Member::terminal: {
      Z7TerminalCompletionOperation<void> operation =
          [](MountedZ7TerminalOnboardingSafetyHoldCompletion&) -> QCoro::Task<void> { co_return; };
      co_await mount.withMountedZ7TerminalOnboardingSafetyHoldCompletion<void>(operation, check, token,
                                                                               test::kSessionRigUser);
      break;
    }
    case Member::abandonment: {
      Z7OnboardingAbandonmentOperation<void> operation =
          [](MountedZ7OnboardingAbandonmentAuthority&) -> QCoro::Task<void> { co_return; };
      co_await mount.withMountedZ7OnboardingAbandonmentAuthority<void>(operation, check, token, test::kSessionRigUser);
      break;
    }
  }
}

TEST(RootKeyAuthorityMount, ATokenRenewedByAnOpenContinuationPassesOnlyTheKeyAuthorityMembersCheck) {
  // Reaching this failure counts as success for the session check: the replaced readback throws
  // it, so nothing beyond the readback needs to work in this rig.
  constexpr char kReadbackReached[] = "Bad state: readback reached";
  for (Member member : kMembers) {
    SCOPED_TRACE(nameOf(member));
    RootSessionRig rig;
    const ZelvaneRuntimeSession current = *rig.run(rig.runtime->ensureBootstrapped());
    const std::string renewedFrom = anotherBearer(rig);
    // A check that passes ends at the readback, which answers nothing.
    RootServices& services = rig.root().context().services;
    auto reads = std::make_shared<std::vector<std::string>>();
    services.keyAuthorityMount = std::make_shared<Z7KeyAuthorityMountServices>();
    services.onboardingAbandonmentApi = std::make_shared<UnusedAbandonmentApi>();
    services.readZ7RuntimeReadback = [reads](std::string token, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      reads->push_back(token);
      throw StateError("readback reached");
      co_return ZelvaneZ7RuntimeReadback{};
    };
    RootKeyAuthorityMount& mount = rig.root().keyAuthorityMount();
    // The same token is first tried with no continuation open, where all three members must refuse
    // it. This shows that the later pass comes from the continuation and not from the token.
    const std::string outside = rig.run(outcomeOf(runMemberVoid(mount, member, renewedFrom)));

    std::string inside;
    RootRuntimeSession& checks = rig.root().runtimeSession();
    auto operation = [&](ZelvaneApiClient scoped) -> QCoro::Task<void> {
      // The registration is held in a local so that it lasts until the member's call below has
      // finished.
      const auto registration = checks.registerHydrationContinuation(scoped);
      inside = co_await outcomeOf(runMemberVoid(mount, member, renewedFrom));
    };
    // The continuation is opened under the renewed token, while the callback supplies the token of
    // the session bootstrapped at the start. The two tokens differ, which is the situation the
    // test needs.
    rig.run(rig.apiClient->withInitializationSessionContinuation(
        test::kSessionRigUser, renewedFrom, [&] { return current.sessionToken(); }, operation));

    EXPECT_EQ(outside, exactMessageOf(member));
    if (member == Member::keyAuthority) {
      EXPECT_EQ(inside, kReadbackReached);
      // Exactly one read, carrying the caller's token. The list is shared with the attempt
      // outside, so it also proves that the earlier attempt never got as far as the readback.
      EXPECT_EQ(*reads, std::vector<std::string>{renewedFrom});
    } else {
      EXPECT_EQ(inside, exactMessageOf(member));
      EXPECT_TRUE(reads->empty());
    }
  }
}

// ----- the caller's session check -----

TEST(RootKeyAuthorityMount, TheCallersCheckRunsAtFivePointsAndItsFailurePassesAfterTheDispose) {
  struct Row {
    // Numbered from 1, as the counter is raised before it is compared; 0 can therefore never
    // match.
    int failingCall;  // 0: never
    bool readbackRead;
    bool mounted;
    bool operationRan;
  };
  // 1 before the session lookup, 2 after it, 3 after the readback, 4 right
  // before the operation, 5 right after it.
  const std::vector<Row> rows = {
      {0, true, true, true},   {1, false, false, false}, {2, false, false, false},
      {3, true, false, false}, {4, true, true, false},   {5, true, true, true},
  };
  for (Member member : kMembers) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(nameOf(member)) + ": failing call " + std::to_string(row.failingCall));
      MountRig m(member);
      int calls = 0;
      Call call;
      // Counts each call and throws on the chosen one. The count lives in the test, so it can
      // still be read after the run has failed.
      call.check = [&calls, failing = row.failingCall] {
        if (++calls == failing) throw ZelvaneAuthenticationAttemptInvalidatedException();
      };
      // With failing call 3, the readback has been read once, no bridge is made and the count
      // stops at 3. With failing call 4, a bridge exists and is disposed once although the
      // operation never ran. With failing call 5, the operation ran, but the caller gets the
      // check's failure and not its answer.
      const MountRun run = runMember(m, call);
      EXPECT_EQ(run.outcome, row.failingCall == 0 ? "ok" : "ZelvaneAuthenticationAttemptInvalidatedException");
      // No further check may run after a failed one, so the count equals the number of the failing
      // call.
      EXPECT_EQ(calls, row.failingCall == 0 ? 5 : row.failingCall);
      EXPECT_EQ(m.rig.readbackReads.size(), row.readbackRead ? 1u : 0u);
      EXPECT_EQ(m.rig.bridgesMade, row.mounted ? 1 : 0);
      EXPECT_EQ(m.rig.bridge->disposeCalls, row.mounted ? 1 : 0);
      EXPECT_EQ(run.operations, row.operationRan ? 1 : 0);
    }
  }
}

TEST(RootKeyAuthorityMount, TheOnboardingMembersRequireASessionCheck) {
  for (Member member : {Member::terminal, Member::abandonment}) {
    SCOPED_TRACE(nameOf(member));
    MountRig m(member);
    Call call;
    // An empty function, unlike the default that does nothing. The Key Authority member is left
    // out because its check is an option.
    call.check = nullptr;
    const MountRun run = runMember(m, call);
    // Only the fact of a failure is fixed here, not its text. The two checks below require that it
    // comes before the readback and the operation.
    EXPECT_NE(run.outcome, "ok");
    EXPECT_EQ(run.operations, 0);
    EXPECT_TRUE(m.rig.readbackReads.empty());
  }
}

TEST(RootKeyAuthorityMount, AThrowingOperationStillDisposesAndItsOwnFailureReachesTheCaller) {
  const ZelvaneApiException conflict(409, "key_authority_conflict", "/v1/users/x/owner-key");
  for (Member member : kMembers) {
    SCOPED_TRACE(nameOf(member));
    MountRig m(member);
    Call call;
    // The exception is captured by value, so the hook does not depend on the local it was copied
    // from.
    call.inOperation = [conflict] { throw conflict; };
    const MountRun run = runMember(m, call);
    // Comparing the full text shows that neither the mount nor the disposal replaced or wrapped
    // the operation's failure.
    EXPECT_EQ(run.outcome, conflict.what());
    EXPECT_EQ(run.operations, 1);
    ASSERT_TRUE(run.runtime);
    EXPECT_TRUE(run.runtime->isDisposed());
    EXPECT_EQ(m.rig.bridge->disposeCalls, 1);
  }
}

TEST(RootKeyAuthorityMount, AFailedReadbackPassesUnchangedWithNothingMounted) {
  for (Member member : kMembers) {
    SCOPED_TRACE(nameOf(member));
    MountRig m(member);
    // Replaces the rig's own readback with one that fails, so this test looks at the bridge count
    // and not at readbackReads.
    m.rig.root().context().services.readZ7RuntimeReadback = [](std::string,
                                                               std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      throw ZelvaneApiException(503, "unavailable", "/v1/users/x/z7-runtime");
      co_return ZelvaneZ7RuntimeReadback{};
    };
    const MountRun run = runMember(m, {});
    EXPECT_EQ(run.outcome, ZelvaneApiException(503, "unavailable", "/v1/users/x/z7-runtime").what());
    EXPECT_EQ(run.operations, 0);
    EXPECT_EQ(m.rig.bridgesMade, 0);
  }
}

TEST(RootKeyAuthorityMount, AMountRefusalPassesUnchanged) {
  // The Key Authority callbacks refuse an account on safety hold with their
  // own message; the root adds nothing.
  MountRig m(Member::keyAuthority);
  // Overrides the current state that MountRig has just set for this member. It has to happen
  // before the run, because the readback is what carries the state to the mount.
  m.rig.readback.accountState = ZelvaneZ7AccountState::safetyHold;
  const MountRun run = runMember(m, {});
  EXPECT_EQ(run.outcome, std::string("ZelvaneApiConfigurationException: ") + kZ7KeyAuthorityRuntimeNotReady);
  EXPECT_EQ(run.operations, 0);
  // The session check had passed and the readback was read, so the refusal comes from the
  // account's state.
  EXPECT_EQ(m.rig.readbackReads.size(), 1u);
}

TEST(RootKeyAuthorityMount, ARootDisposedDuringTheReadbackEndsTheWorkAsSupersededWithoutAMount) {
  for (Member member : kMembers) {
    SCOPED_TRACE(nameOf(member));
    MountRig m(member);
    ZelvaneAppRootState* root = &m.rig.root();
    // Copied before the root is disposed, so the readback itself succeeds with usable data. The
    // only thing left to stop the work is the disposed root.
    const ZelvaneZ7RuntimeReadback readback = m.rig.readback;
    root->context().services.readZ7RuntimeReadback =
        [root, readback](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      // Disposes the root while the mount is waiting for this answer. The work must notice that on
      // resuming, before it makes a bridge.
      root->dispose();
      co_return readback;
    };
    const MountRun run = runMember(m, {});
    EXPECT_EQ(run.outcome, kSuperseded);
    EXPECT_EQ(run.operations, 0);
    EXPECT_EQ(m.rig.bridgesMade, 0);
  }
}

// ----- the check-in credentials of the mounted callbacks -----

struct CredentialsAsked {
  Duration session{};
  // Optional because the callback's signature allows a request without a step-up duration.
  std::optional<Duration> stepUp;
  std::string userId;
};

TEST(RootKeyAuthorityMount, TheMountedCallbacksAskTheAccountsCredentialsBehindTheMountsFence) {
  struct Row {
    const char* name;
    // Runs inside the operation before the credentials are asked.
    std::function<void(RootTerminalRig&)> meanwhile;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"still current", [](RootTerminalRig&) {}, "ok"},
      {"another generation", [](RootTerminalRig& rig) { rig.root().advanceAuthenticationGeneration(); }, kSuperseded},
      {"the session signed out", [](RootTerminalRig& rig) { rig.run(rig.runtime->signOutLocal(F::kUser)); },
       kSuperseded},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MountRig m(Member::keyAuthority);
    auto asked = std::make_shared<std::vector<CredentialsAsked>>();
    m.mount().setHeartbeatRunCredentials([asked](Duration session, std::optional<Duration> stepUp,
                                                 std::function<void()> requireCurrent,
                                                 std::string userId) -> QCoro::Task<Z7HeartbeatRunCredentials> {
      // Recorded before the fence is called, so the superseded rows also show exactly one request
      // and the durations it carried.
      asked->push_back({session, stepUp, userId});
      // This call is the fence. It returns while the mount's generation and session are still
      // current and throws otherwise, so no credentials are handed out in the two superseded rows.
      requireCurrent();
      Z7HeartbeatRunCredentials credentials;
      credentials.sessionToken = "renewed-session";
      credentials.stepUpAccessToken = "fresh-step-up";
      co_return credentials;
    });
    RootTerminalRig* rig = &m.rig;
    auto answered = std::make_shared<std::optional<Z7HeartbeatRunCredentials>>();
    std::function<void(RootTerminalRig&)> meanwhile = row.meanwhile;
    Z7KeyAuthorityOperation<void> operation =
        [rig, answered, meanwhile](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
      // The change happens after the mount has succeeded and before the resolver is asked. The
      // refusal therefore has to come from the fence, not from the checks made while mounting.
      meanwhile(*rig);
      Z7HeartbeatRunCredentials current;
      // A value that must not come back: the test expects the token made by the account's resolver
      // instead.
      current.sessionToken = "ignored";
      const std::shared_ptr<Z7HeartbeatRunCredentialsResolver> resolver =
          mounted.callbacks()->options().heartbeatRunCredentialsResolver;
      // 480 and 900 seconds are two different values on purpose, so the checks below would notice
      // if the session and step-up durations were swapped on the way.
      Z7HeartbeatRunCredentials got =
          co_await resolver->resolve(F::kUser, current, std::chrono::seconds(480), std::chrono::seconds(900));
      answered->emplace(std::move(got));
    };
    const std::string outcome = errorOf(
        [&] { m.rig.run(m.mount().withMountedZ7KeyAuthority<void>(F::kUser, RootTerminalRig::kBearer, operation)); });
    EXPECT_EQ(outcome, row.outcome);
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ((*asked)[0].session, std::chrono::seconds(480));
    EXPECT_EQ((*asked)[0].stepUp, std::optional<Duration>(std::chrono::seconds(900)));
    EXPECT_EQ((*asked)[0].userId, F::kUser);
    // In the other rows the resolver threw before anything was stored, so there are no credentials
    // to compare.
    if (row.outcome == "ok") {
      ASSERT_TRUE(answered->has_value());
      EXPECT_EQ((*answered)->sessionToken, "renewed-session");
      EXPECT_EQ((*answered)->stepUpAccessToken, "fresh-step-up");
    }
    // Holds for each row, including those where the operation ended with the superseded failure.
    EXPECT_EQ(m.rig.bridge->disposeCalls, 1);
  }
}

TEST(RootKeyAuthorityMount, WithoutTheAccountsResolverACredentialsRequestFails) {
  MountRig m(Member::keyAuthority);
  // The root wires the check-in's resolver; this mount has none.
  m.mount().setHeartbeatRunCredentials({});
  Z7KeyAuthorityOperation<void> operation = [](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    const std::shared_ptr<Z7HeartbeatRunCredentialsResolver> resolver =
        mounted.callbacks()->options().heartbeatRunCredentialsResolver;
    const Z7HeartbeatRunCredentials current;
    co_await resolver->resolve(F::kUser, current, std::chrono::seconds(120), std::chrono::seconds(120));
  };
  EXPECT_EQ(errorOf([&] {
              m.rig.run(m.mount().withMountedZ7KeyAuthority<void>(F::kUser, RootTerminalRig::kBearer, operation));
            }),
            std::string("Bad state: ") + kZ7HeartbeatRunCredentialsUnavailable);
  EXPECT_EQ(m.rig.bridge->disposeCalls, 1);
}

// ----- the pairing stages -----

class CapturedLines {
 public:
  // Installs a line writer that appends to this object and keeps the one that was there before.
  // The member order matters: lines is declared before previous_, so it already exists when the
  // initializer of previous_ installs the writer that uses it.
  CapturedLines()
      : previous_(setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); })) {}
  // Puts the earlier writer back before the members are destroyed, so no later line can reach a
  // vector that is gone.
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(std::move(previous_)); }
  // The installed writer holds a pointer to this very object, so a copy would not receive lines,
  // and its destructor would restore the writer a second time.
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::vector<std::string> lines;

 private:
  ZelvaneAuthFlowLineWriter previous_;
};

std::string line(const std::string& json) { return "ZELVANE_AUTH_FLOW " + json; }

TEST(RootKeyAuthorityMount, TheReadbackAndTheMountAreObservedAsPairingStages) {
  // Declared before the rig, so it is destroyed after it and the writer stays valid while the rig
  // shuts down.
  CapturedLines captured;
  MountRig m(Member::keyAuthority);
  RootKeyAuthorityMountOptions options;
  options.pairingObservation = beginZelvaneAuthFlowObservation();
  // Taken from the root just before the call, so the observation belongs to the generation that is
  // current during the mount.
  options.pairingAuthenticationGeneration = m.rig.root().authenticationGeneration();
  Z7KeyAuthorityOperation<void> operation = [](MountedZ7KeyAuthorityCallbacks&) -> QCoro::Task<void> { co_return; };
  EXPECT_EQ(
      errorOf([&] {
        m.rig.run(m.mount().withMountedZ7KeyAuthority<void>(F::kUser, RootTerminalRig::kBearer, operation, options));
      }),
      "ok");
  // The whole list is compared, so an extra line, a missing one or a changed order fails. The
  // readback must be finished before the mount stage starts.
  EXPECT_EQ(captured.lines, (std::vector<std::string>{
                                line(R"({"stage":"pairingAuthorityReadback","outcome":"start"})"),
                                line(R"({"stage":"pairingAuthorityReadback","outcome":"success"})"),
                                line(R"({"stage":"pairingAuthorityMount","outcome":"start"})"),
                                line(R"({"stage":"pairingAuthorityMount","outcome":"success"})"),
                            }));
}

TEST(RootKeyAuthorityMount, AFailedMountIsObservedAsTheMountStagesFailure) {
  CapturedLines captured;
  MountRig m(Member::keyAuthority);
  // A state the Key Authority callbacks refuse. The readback itself succeeds, which places the
  // failure in the mount stage.
  m.rig.readback.accountState = ZelvaneZ7AccountState::preCutover;
  RootKeyAuthorityMountOptions options;
  options.pairingObservation = beginZelvaneAuthFlowObservation();
  options.pairingAuthenticationGeneration = m.rig.root().authenticationGeneration();
  Z7KeyAuthorityOperation<void> operation = [](MountedZ7KeyAuthorityCallbacks&) -> QCoro::Task<void> { co_return; };
  EXPECT_EQ(
      errorOf([&] {
        m.rig.run(m.mount().withMountedZ7KeyAuthority<void>(F::kUser, RootTerminalRig::kBearer, operation, options));
      }),
      std::string("ZelvaneApiConfigurationException: ") + kZ7KeyAuthorityRuntimeNotReady);
  // Start and success of the readback, then start and failure of the mount. The assertion also
  // guards the indexed reads below.
  ASSERT_EQ(captured.lines.size(), 4u);
  EXPECT_EQ(captured.lines[2], line(R"({"stage":"pairingAuthorityMount","outcome":"start"})"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // expected text has no closing brace, which lets the failure line carry further fields after the
  // outcome.
  EXPECT_EQ(captured.lines[3].rfind(line(R"({"stage":"pairingAuthorityMount","outcome":"failure")"), 0), 0u)
      << captured.lines[3];
}

}  // namespace
}  // namespace zelvane
