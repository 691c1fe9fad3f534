// The level-2 recovery drive from end to end on a fresh installation: the
// claim link consumed, the trigger pinned at claimReserved, then the real
// coordinator over the real API, hosted-auth and session clients against the
// fake app server (claim, level-2 and Z2 session routes) and the fake hosted
// authentication, on virtual time. The drive ends with a device-bound session
// for the target device, the owner-key completion called with it, the record
// at ownerKeyCommitted and nothing but the record left in the journal. Then
// one table of interruptions, each followed by a restart of the program over
// the same stores (its in-memory tokens lost): a failure at every stage
// boundary and every lost answer resume through the signed status challenge
// and end committed, and no irreversible step runs twice. Last, the drive
// hands over to the root's own level-2 completion (its Key Authority mount
// scripted): the record and session the drive gives are complete enough for
// it, a completion that fails resumes after a restart without a second
// reset, and a process death at any durable step around it (the Key
// Authority's commit in the mount included) resumes to one commit. Then
// the same completion over the root's real Key Authority mount (the fake Key
// Authority, the owner-key routes of the fake app server over HTTP): the
// drive ends with the owner key committed as generation 2 and stored as
// CURRENT, and a process death at every durable step (each Key Authority
// post included) resumes to one committed owner key. The session the drive
// issued stays behind the vault-unlock gate until a local unlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/level2_root_completion_rig.h"

namespace zelvane {
namespace {

using test::Level2DriveRig;
using Route = FakeLevel2RecoveryRoutes::Route;
using Fault = FakeLevel2RecoveryRoutes::Fault;
using Stage = Z7Level2RecoveryStage;
using Phase = ZelvaneZ7Level2CapabilityPhase;

const std::string kTrigger = Level2DriveRig::kTrigger;

std::string stageOf(Level2DriveRig& rig) {
  const std::optional<Z7Level2RecoveryRecord> record = rig.record();
  return record ? std::string(wireValue(record->stage())) : "(none)";
}

// What a drive that should fail threw: "<type-ish>: <message>".
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The end state every finished recovery must reach.
void expectCommittedAndCleared(Level2DriveRig& rig, const Z7Level2AuthCompletion& completion) {
  EXPECT_EQ(stageOf(rig), "OWNER_KEY_COMMITTED");
  // Only the record is left of the trigger; its secrets read back as none.
  EXPECT_EQ(rig.level2Keys(), std::vector<std::string>{".record." + kTrigger});
  Z7Level2RecoveryJournal& journal = *rig.process().journal;
  EXPECT_EQ(runToCompletion(journal.readActiveTriggerId()), std::nullopt);
  EXPECT_EQ(runToCompletion(journal.readResumeToken(kTrigger)), std::nullopt);
  for (const Phase phase : {Phase::resume, Phase::deviceRegistration, Phase::authBegin, Phase::authComplete}) {
    EXPECT_EQ(runToCompletion(journal.readPhaseCapability(phase, kTrigger)), std::nullopt);
  }
  EXPECT_EQ(runToCompletion(journal.readRecoveryCanonicalEmail(kTrigger)), std::nullopt);
  EXPECT_EQ(runToCompletion(journal.readSealedAuthSession(kTrigger)), std::nullopt);
  EXPECT_EQ(runToCompletion(journal.readFreshSupabaseAccessToken(kTrigger)), std::nullopt);

  // The server saw one recovery: one child authorization, one auth session,
  // the device-bound session issued under that child authorization.
  const std::optional<FakeLevel2RecoveryRoutes::View> view =
      rig.level2.view(runToCompletion(rig.process().journal->read(kTrigger))->authorizationId().value_or(""));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->state, "AUTH_RESET_VERIFIED");
  EXPECT_EQ(view->childAuthorizationId, completion.childAuthorizationId);
  EXPECT_EQ(view->authSessionId, completion.authSessionId);
  ASSERT_FALSE(rig.sessions.issuedRecoveryAuthorizations().empty());
  EXPECT_EQ(rig.sessions.issuedRecoveryAuthorizations().back(), completion.childAuthorizationId);
  // The password changed once, to the new one.
  EXPECT_EQ(rig.hostedAuth.passwordOf(Level2DriveRig::kEmail), std::string(Level2DriveRig::kNewPassword));
}

TEST(RootLevel2DriveEndToEnd, AClaimReservedTriggerIsDrivenToACommittedOwnerKeyAndItsSecretsCleared) {
  Level2DriveRig rig;
  rig.reserveClaim();
  ASSERT_EQ(stageOf(rig), "CLAIM_RESERVED");

  const Z7Level2AuthCompletion completion = rig.drive();
  EXPECT_EQ(completion.userId, rig.userId);
  expectCommittedAndCleared(rig, completion);
  EXPECT_EQ(rig.hostedAuth.passwordUpdateRequests(), 1);
  // The seal key came with the auth-begin resume under the new password's
  // proof; with no device-bound session yet, the completion was read back
  // under a fresh proof before the session was issued.
  EXPECT_EQ(rig.level2.calls(), (std::vector<std::string>{"bootstrap", "device", "authBegin", "statusChallenge",
                                                          "status", "authComplete", "statusChallenge", "status"}));
  EXPECT_TRUE(rig.level2.refusals().empty());
  // The owner key was completed once, with the new session of the account
  // and the new password, before the record was committed.
  EXPECT_EQ(rig.ownerKeyCompletions,
            std::vector<std::string>{"AUTH_RESET_VERIFIED " + rig.userId + " " + Level2DriveRig::kNewPassword});
  // The target device now has a device-bound session of its own.
  ASSERT_NE(rig.sessions.deviceOf(rig.userId), nullptr);
  EXPECT_EQ(rig.sessions.issuedRecoveryAuthorizations().size(), 1u);
}

// The device-bound session the drive has issued is activated with the
// vault-unlock gate set, as every issued session is (device pairing does
// the same): the runtime holds it, the owner-key completion was handed it,
// but `currentSession` answers none until the vault is unlocked locally
// with the new password. The gate is durable: a new start of the program
// restores the session still gated. Clearing the gate for that session
// makes it the current one.
TEST(RootLevel2DriveEndToEnd, TheIssuedSessionIsHeldBehindTheVaultUnlockGateUntilALocalUnlock) {
  Level2DriveRig rig;
  rig.reserveClaim();
  rig.drive();
  ASSERT_EQ(stageOf(rig), "OWNER_KEY_COMMITTED");
  ASSERT_EQ(rig.sessions.issuedTokens().size(), 1u);
  const std::string issued = rig.sessions.issuedTokens().back();

  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "in the process that drove");
    if (restarted) rig.restart();
    ZelvaneDeviceBoundSessionRuntime& runtime = *rig.process().runtime;
    const std::optional<ZelvaneRuntimeSession> held =
        runToCompletion(runtime.restorePersistedSessionForLifecycleAction());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sessionToken(), issued);
    EXPECT_EQ(held->userId(), rig.userId);
    EXPECT_TRUE(runtime.vaultLocked());
    EXPECT_TRUE(runtime.vaultUnlockGateBelongsToUser(rig.userId));
    EXPECT_EQ(runtime.currentSession(), std::nullopt);
    EXPECT_FALSE(runtime.matchesRuntimeSession(*held));
    EXPECT_TRUE(runtime.matchesRuntimeSession(*held, true));
  }

  // The local vault unlock clears the gate for that very session.
  ZelvaneDeviceBoundSessionRuntime& runtime = *rig.process().runtime;
  const ZelvaneRuntimeSession held = *runtime.heldSession();
  EXPECT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(held)));
  const std::optional<ZelvaneRuntimeSession> current = runtime.currentSession();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->sessionToken(), issued);
  EXPECT_FALSE(runtime.vaultLocked());
}

// The calls of a route that the server acted on: those it did not refuse.
int actedCalls(const Level2DriveRig& rig, Route route) {
  const std::string prefix = std::string(FakeLevel2RecoveryRoutes::nameOf(route)) + " ";
  int refused = 0;
  for (const std::string& refusal : rig.level2.refusals()) {
    if (refusal.starts_with(prefix)) ++refused;
  }
  return rig.level2.count(route) - refused;
}

// One interruption of the first drive, then a restart over the same stores.
struct Interruption {
  const char* name;
  std::function<void(Level2DriveRig&)> arm;
  std::string stageAfterFirstDrive;  // where the first drive left the record
  // The route whose call acted before its answer was lost: its answer
  // comes back through the status resume.
  std::optional<Route> lostRoute;
};

Fault unavailable() { return Fault::refused(503, Json{{"error", "service_unavailable"}}); }

TEST(RootLevel2DriveEndToEnd, ARestartAfterEveryStageBoundaryAndEveryLostAnswerResumesAndEndsCommitted) {
  const std::vector<Interruption> cases = {
      // A step refused before it acted: the drive stops at the stage before it.
      {"refused bootstrap", [](Level2DriveRig& r) { r.level2.scriptNext(Route::bootstrap, unavailable()); },
       "CLAIM_RESERVED", std::nullopt},
      {"refused auth begin", [](Level2DriveRig& r) { r.level2.scriptNext(Route::authBegin, unavailable()); },
       "DEVICE_AUTHORIZED", std::nullopt},
      {"refused seal reissue", [](Level2DriveRig& r) { r.level2.scriptNext(Route::statusChallenge, unavailable()); },
       "PASSWORD_RESET_VERIFIED", std::nullopt},
      {"refused auth complete", [](Level2DriveRig& r) { r.level2.scriptNext(Route::authComplete, unavailable()); },
       "PASSWORD_RESET_VERIFIED", std::nullopt},
      {"failed owner-key completion",
       [](Level2DriveRig& r) {
         Z7Level2RecoveryCoordinator::CompleteOwnerKey recorded = r.completeOwnerKey;
         auto failed = std::make_shared<bool>(false);
         r.completeOwnerKey = [recorded, failed](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                                 std::string token, std::string password) -> QCoro::Task<void> {
           if (!*failed) {
             *failed = true;
             throw StateError("owner-key completion interrupted");
           }
           co_await recorded(std::move(record), std::move(session), std::move(token), std::move(password));
         };
       },
       "AUTH_RESET_VERIFIED", std::nullopt},
      // A step that acted and lost its answer.
      {"lost bootstrap answer",
       [](Level2DriveRig& r) { r.level2.scriptNext(Route::bootstrap, Fault::lostAfterActing()); }, "CLAIM_RESERVED",
       Route::bootstrap},
      {"lost device answer", [](Level2DriveRig& r) { r.level2.scriptNext(Route::device, Fault::lostAfterActing()); },
       "CLAIM_RESERVED", Route::device},
      {"lost auth begin answer",
       [](Level2DriveRig& r) { r.level2.scriptNext(Route::authBegin, Fault::lostAfterActing()); }, "DEVICE_AUTHORIZED",
       Route::authBegin},
      {"lost auth complete answer",
       [](Level2DriveRig& r) { r.level2.scriptNext(Route::authComplete, Fault::lostAfterActing()); },
       "PASSWORD_RESET_VERIFIED", Route::authComplete},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.name);
    Level2DriveRig rig;
    rig.reserveClaim();
    c.arm(rig);
    const std::string first = failureOf([&] { rig.drive(); });
    EXPECT_NE(first, "") << "the first drive was not interrupted";
    EXPECT_EQ(stageOf(rig), c.stageAfterFirstDrive) << first;

    // A new start of the program: every token held in memory is gone.
    rig.restart();
    std::optional<Z7Level2AuthCompletion> completion;
    const std::string second = failureOf([&] { completion = rig.drive(); });
    ASSERT_EQ(second, "") << "calls: " << testing::PrintToString(rig.level2.calls())
                          << " refusals: " << testing::PrintToString(rig.level2.refusals());
    ASSERT_TRUE(completion);
    expectCommittedAndCleared(rig, *completion);

    // Nothing irreversible ran twice: the password changed once and each
    // capability step acted once (a spent capability offered again is
    // refused by the server); a step whose answer was lost was recovered
    // through the signed status challenge.
    EXPECT_EQ(rig.hostedAuth.passwordUpdateRequests(), 1);
    for (const Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
      EXPECT_EQ(actedCalls(rig, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
    }
    if (c.lostRoute) {
      EXPECT_GE(rig.level2.count(Route::status), 1);
    }
    EXPECT_EQ(rig.ownerKeyCompletions.size(), 1u);
  }
}

// The process dies at each write and removal of the device's secure store
// during the drive, before the step acts and after it acted: the next start
// of the program resumes the active trigger and ends committed (or finds it
// committed already), with the password changed once and every capability
// step acted on once.
TEST(RootLevel2DriveEndToEnd, AProcessDeathAtEveryDurableStepOfTheDriveResumesToACommittedOwnerKey) {
  std::vector<std::string> steps;
  {
    Level2DriveRig rig;
    rig.reserveClaim();
    rig.cut.arm(std::numeric_limits<std::size_t>::max(), test::DurableStepCut::At::before);
    rig.drive();
    steps = rig.cut.steps();
  }
  ASSERT_GT(steps.size(), 8u);
  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (const auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      SCOPED_TRACE(std::to_string(step) + (at == test::DurableStepCut::At::before ? " before " : " after ") +
                   steps[step]);
      Level2DriveRig rig;
      rig.reserveClaim();
      rig.cut.arm(step, at);
      const std::string first = failureOf([&] { rig.drive(); });
      EXPECT_TRUE(rig.cut.fired());
      EXPECT_NE(first, "");

      rig.restart();
      std::optional<Z7Level2AuthCompletion> completion;
      if (runToCompletion(rig.process().journal->readActiveTriggerId())) {
        const std::string second = failureOf([&] { completion = rig.drive(); });
        ASSERT_EQ(second, "") << "first: " << first << " calls: " << testing::PrintToString(rig.level2.calls());
      } else {
        // The dying drive had finished the recovery already.
        ASSERT_EQ(stageOf(rig), "OWNER_KEY_COMMITTED") << first;
        Z7Level2AuthCompletion finished;
        const std::optional<Z7Level2RecoveryRecord> record = rig.record();
        finished.childAuthorizationId = record->childAuthorizationId().value_or("");
        finished.authSessionId = record->authSessionId().value_or("");
        completion = finished;
      }
      expectCommittedAndCleared(rig, *completion);
      EXPECT_EQ(rig.hostedAuth.passwordUpdateRequests(), 1);
      for (const Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
        EXPECT_EQ(actedCalls(rig, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
      }
      EXPECT_GE(rig.ownerKeyCompletions.size(), 1u);
    }
  }
}

// ----- the drive handing over to the root's own completion -----

// The drive with the root's real level-2 completion as the coordinator's
// owner-key step (its Key Authority mount scripted).
struct RootCompletionWorld {
  RootCompletionWorld() : completion(drive) {}
  // The mount line of the device-bound session the server issued last.
  std::string issuedSessionLine() const {
    const std::vector<std::string>& tokens = drive.sessions.issuedTokens();
    return test::Level2RootCompletion::mountLine(tokens.empty() ? std::string("(none)") : tokens.back(), drive.userId);
  }

  Level2DriveRig drive;
  test::Level2RootCompletion completion;
};

TEST(RootLevel2DriveEndToEnd, TheRootsOwnCompletionTakesTheDrivesRecordAndSessionAndTheTriggerEndsCommitted) {
  RootCompletionWorld w;
  w.drive.reserveClaim();
  const Z7Level2AuthCompletion completion = w.drive.drive();
  EXPECT_EQ(completion.userId, w.drive.userId);
  // The drive's record carried the whole owner-key binding and its session
  // was the runtime's current one: the completion opened its continuation
  // on it and mounted the Key Authority once for that session, vault-locked
  // sessions allowed, with the continuation open inside.
  EXPECT_EQ(w.completion.mounts, std::vector<std::string>{w.issuedSessionLine()});
  // The continuation was closed when the completion ended.
  EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());
  EXPECT_EQ(w.completion.root.root->leaseRenewal().suppressedHumanActivity(), nullptr);
  expectCommittedAndCleared(w.drive, completion);
  EXPECT_EQ(w.drive.hostedAuth.passwordUpdateRequests(), 1);
  EXPECT_TRUE(w.drive.level2.refusals().empty());
}

TEST(RootLevel2DriveEndToEnd, AFailedRootCompletionLeavesTheTriggerVerifiedAndARestartCompletesItOnce) {
  struct Case {
    const char* name;
    std::function<void(RootCompletionWorld&)> arm;
    int failedStarts;  // starts of the program whose completion failed
    std::string outcome;
  };
  const std::string resumable = "Z7Level2CompletionResumableException";
  const std::vector<Case> cases = {
      {"an unreachable Key Authority once", [](RootCompletionWorld& w) { w.completion.failingMounts = 1; }, 1,
       resumable},
      {"an unreachable Key Authority twice", [](RootCompletionWorld& w) { w.completion.failingMounts = 2; }, 2,
       resumable},
      {"a sign-out raising the generation inside the mount",
       [](RootCompletionWorld& w) {
         w.completion.insideMount = [&w] { w.completion.root.root->advanceAuthenticationGeneration(); };
       },
       1, resumable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootCompletionWorld w;
    w.drive.reserveClaim();
    c.arm(w);
    EXPECT_EQ(failureOf([&] { w.drive.drive(); }), c.outcome);
    // Nothing was committed: the trigger waits at its verified reset with
    // its secrets, and the continuation is closed.
    EXPECT_EQ(stageOf(w.drive), "AUTH_RESET_VERIFIED");
    EXPECT_NE(runToCompletion(w.drive.process().journal->readActiveTriggerId()), std::nullopt);
    EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());

    std::optional<Z7Level2AuthCompletion> completion;
    for (int start = 1; start <= c.failedStarts && !completion; ++start) {
      w.completion.restart();
      const std::string outcome = failureOf([&] { completion = w.drive.drive(); });
      if (start < c.failedStarts) {
        EXPECT_EQ(outcome, c.outcome);
      }
    }
    ASSERT_TRUE(completion);
    // Each start mounted once more for the session the restarted runtime
    // holds; the reset itself was not run again.
    EXPECT_EQ(w.completion.mounts.size(), static_cast<std::size_t>(c.failedStarts + 1));
    EXPECT_EQ(w.completion.mounts.back(), w.issuedSessionLine());
    expectCommittedAndCleared(w.drive, *completion);
    EXPECT_EQ(w.drive.hostedAuth.passwordUpdateRequests(), 1);
    for (const Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
      EXPECT_EQ(actedCalls(w.drive, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
    }
  }
}

// The process dies at every durable step of a drive whose owner-key step is
// the root's own completion: each write and removal of the device's secure
// store and the Key Authority's commit inside the completion's mount, before
// the step acts and after it acted, its answer lost. The next start of the
// program, the root following it, resumes the trigger and ends committed.
// Nothing lost: the record is never committed before a Key Authority commit
// acted. Nothing done twice: the resumed run completes the owner key once
// and only when the dying run had not committed the record, the password
// changed once and each capability step acted once. Nothing left behind:
// every completion closed its continuation.
TEST(RootLevel2DriveEndToEnd, AProcessDeathAtEveryDurableStepAroundTheRootsCompletionResumesToOneCommit) {
  const std::string commitStep = test::Level2RootCompletion::kKeyAuthorityCommitStep;
  std::vector<std::string> steps;
  {
    RootCompletionWorld w;
    w.drive.reserveClaim();
    w.drive.cut.arm(std::numeric_limits<std::size_t>::max(), test::DurableStepCut::At::before);
    w.drive.drive();
    steps = w.drive.cut.steps();
    ASSERT_EQ(w.completion.commits, 1);
  }
  ASSERT_EQ(std::count(steps.begin(), steps.end(), commitStep), 1);
  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (const auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      SCOPED_TRACE(std::to_string(step) + (at == test::DurableStepCut::At::before ? " before " : " after ") +
                   steps[step]);
      RootCompletionWorld w;
      w.drive.reserveClaim();
      w.drive.cut.arm(step, at);
      const std::string first = failureOf([&] { w.drive.drive(); });
      EXPECT_TRUE(w.drive.cut.fired());
      EXPECT_NE(first, "");
      const int commitsAtDeath = w.completion.commits;
      const bool committedAtDeath = stageOf(w.drive) == "OWNER_KEY_COMMITTED";
      if (committedAtDeath) {
        EXPECT_EQ(commitsAtDeath, 1) << "the record was committed without its owner key";
      }
      EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());

      w.completion.restart();
      std::optional<Z7Level2AuthCompletion> completion;
      if (runToCompletion(w.drive.process().journal->readActiveTriggerId())) {
        const std::string second = failureOf([&] { completion = w.drive.drive(); });
        ASSERT_EQ(second, "") << "first: " << first << " calls: " << testing::PrintToString(w.drive.level2.calls());
        // A record committed before the death is finished without the
        // owner key again; any other is completed once more.
        EXPECT_EQ(w.completion.commits, commitsAtDeath + (committedAtDeath ? 0 : 1));
        if (!committedAtDeath) {
          EXPECT_EQ(w.completion.mounts.back(), w.issuedSessionLine());
        }
      } else {
        // The dying drive had finished the recovery already.
        ASSERT_TRUE(committedAtDeath) << first;
        const std::optional<Z7Level2RecoveryRecord> record = w.drive.record();
        Z7Level2AuthCompletion finished;
        finished.childAuthorizationId = record->childAuthorizationId().value_or("");
        finished.authSessionId = record->authSessionId().value_or("");
        completion = finished;
        EXPECT_EQ(w.completion.commits, commitsAtDeath);
      }
      expectCommittedAndCleared(w.drive, *completion);
      EXPECT_EQ(w.drive.hostedAuth.passwordUpdateRequests(), 1);
      for (const Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
        EXPECT_EQ(actedCalls(w.drive, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
      }
      EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());
      EXPECT_EQ(w.completion.root.root->leaseRenewal().suppressedHumanActivity(), nullptr);
    }
  }
}

// ----- the drive handing over to the root's completion over the real mount -----

// The drive with the root's real level-2 completion over the root's own Key
// Authority mount: the recovering device enrolled at the fake Key Authority,
// the owner-key routes of the fake app server over HTTP.
struct RealOwnerKeyWorld {
  RealOwnerKeyWorld() : ownerKey(drive) {}

  Level2DriveRig drive;
  test::Level2RootOwnerKey ownerKey;
};

// The rebuilt owner key is proved against CURRENT, re-wrapped under the new
// password, committed at the Key Authority and the app server as generation
// 2 and stored on the installation as CURRENT of that generation; the
// trigger ends committed with its secrets cleared.
TEST(RootLevel2DriveEndToEnd, OverTheRealKeyAuthorityMountTheDriveEndsWithACommittedOwnerKey) {
  RealOwnerKeyWorld w;
  w.drive.reserveClaim();
  std::optional<Z7Level2AuthCompletion> completion;
  const std::string outcome = failureOf([&] { completion = w.drive.drive(); });
  ASSERT_EQ(outcome, "") << "Key Authority: " << w.ownerKey.ka.lastRefusal();
  ASSERT_TRUE(completion);
  expectCommittedAndCleared(w.drive, *completion);
  EXPECT_EQ(w.drive.hostedAuth.passwordUpdateRequests(), 1);
  EXPECT_EQ(w.ownerKey.completions, 1);

  EXPECT_EQ(w.ownerKey.ka.owner(w.drive.userId).authorityGeneration, 2);
  EXPECT_EQ(w.ownerKey.keyAuthorityActions(),
            (std::vector<std::string>{"recover_owner_key_share", "reserve_candidate", "complete_candidate",
                                      "advance_candidate", "advance_candidate", "advance_candidate",
                                      "activate_candidate", "advance_candidate", "advance_candidate"}));
  const std::string operationId = w.drive.record()->operationId().value_or("");
  const Json& operation = w.ownerKey.candidateRoutes.operations().operations().at(operationId);
  EXPECT_EQ(operation.at("state"), "COMMITTED");
  EXPECT_EQ(operation.at("purpose"), "level2-recovery");
  const ZelvaneZ7CurrentOwnerKeyMaterial after = w.ownerKey.ownerKeyRoutes.currentMaterial().value();
  EXPECT_EQ(after.generation, 2);
  EXPECT_EQ(after.sourceOperationId, operationId);
  EXPECT_EQ(after.rekeyVerifierSha256, w.ownerKey.before.rekeyVerifierSha256) << "the same owner key";
  EXPECT_EQ(w.ownerKey.storedCurrent(after.ownerKeyId, 2), test::Level2RootOwnerKey::ownerKey());
  // The continuation was closed when the completion ended.
  EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());
}

// The process dies at every durable step of a drive whose completion runs
// over the real mount: each write and removal of the device's secure store
// (the candidate's continuation and the CURRENT key among them) and each
// Key Authority post, before the step acts and after it acted, its answer
// lost. The next start of the program resumes and ends with the trigger
// committed and the owner key committed once, as generation 2 (never a
// generation 3, one candidate committed at the Key Authority); the password
// changed once and each capability step of the drive acted once.
TEST(RootLevel2DriveEndToEnd, OverTheRealMountAProcessDeathAtEveryDurableStepResumesToOneCommittedOwnerKey) {
  std::vector<std::string> steps;
  {
    RealOwnerKeyWorld w;
    w.drive.reserveClaim();
    w.drive.cut.arm(std::numeric_limits<std::size_t>::max(), test::DurableStepCut::At::before);
    w.drive.drive();
    steps = w.drive.cut.steps();
  }
  ASSERT_NE(std::find(steps.begin(), steps.end(), "key authority reserve_candidate"), steps.end());
  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (const auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      SCOPED_TRACE(std::to_string(step) + (at == test::DurableStepCut::At::before ? " before " : " after ") +
                   steps[step]);
      RealOwnerKeyWorld w;
      w.drive.reserveClaim();
      w.drive.cut.arm(step, at);
      const std::string first = failureOf([&] { w.drive.drive(); });
      EXPECT_TRUE(w.drive.cut.fired());
      EXPECT_NE(first, "");

      w.ownerKey.restart();
      std::optional<Z7Level2AuthCompletion> completion;
      if (runToCompletion(w.drive.process().journal->readActiveTriggerId())) {
        const std::string second = failureOf([&] { completion = w.drive.drive(); });
        ASSERT_EQ(second, "") << "first: " << first << " Key Authority: " << w.ownerKey.ka.lastRefusal();
      } else {
        ASSERT_EQ(stageOf(w.drive), "OWNER_KEY_COMMITTED") << first;
        const std::optional<Z7Level2RecoveryRecord> record = w.drive.record();
        Z7Level2AuthCompletion finished;
        finished.childAuthorizationId = record->childAuthorizationId().value_or("");
        finished.authSessionId = record->authSessionId().value_or("");
        completion = finished;
      }
      expectCommittedAndCleared(w.drive, *completion);
      EXPECT_EQ(w.drive.hostedAuth.passwordUpdateRequests(), 1);
      for (const Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
        EXPECT_EQ(actedCalls(w.drive, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
      }
      EXPECT_EQ(w.ownerKey.ka.owner(w.drive.userId).authorityGeneration, 2);
      // One candidate committed at the Key Authority (a post repeated after
      // its lost answer moved nothing twice).
      int committedCandidates = 0;
      for (const auto& [operationId, candidate] : w.ownerKey.ka.owner(w.drive.userId).candidates) {
        if (candidate.state == "COMMITTED") ++committedCandidates;
      }
      EXPECT_EQ(committedCandidates, 1);
      const ZelvaneZ7CurrentOwnerKeyMaterial after = w.ownerKey.ownerKeyRoutes.currentMaterial().value();
      EXPECT_EQ(after.generation, 2);
      EXPECT_EQ(after.rekeyVerifierSha256, w.ownerKey.before.rekeyVerifierSha256);
      EXPECT_FALSE(w.drive.process().runtime->defersHumanActivityRotation());
    }
  }
}

}  // namespace
}  // namespace zelvane
