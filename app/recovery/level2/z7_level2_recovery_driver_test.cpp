// The drive of a level-2 recovery end to end against the fake level-2 routes
// and the fake hosted-auth service on virtual time: from the reserved claim
// to the committed owner key, a restart (a new process over the same stores,
// the in-memory tokens lost) at every durable step and after every lost
// answer, the mapping of failures to what the screens can say, the lock that
// keeps two drives of one trigger apart, and the two read-only questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/recovery/level2/z7_level2_drive_world_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {
namespace {

using namespace level2_drive;
using Route = FakeLevel2RecoveryRoutes::Route;
using Fault = FakeLevel2RecoveryRoutes::Fault;
using Stage = Z7Level2RecoveryStage;

// The class name (typed failures), or "api <status>", or the message of a
// configuration error; "" for none.
[[maybe_unused]] std::string outcomeOf(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    return "api " + std::to_string(e.statusCode());
  } catch (const ZelvaneApiConfigurationException& e) {
    return e.message();
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Calls of a capability route that the server did not refuse.
int actedCalls(const World& w, Route route) {
  const std::string prefix = std::string(FakeLevel2RecoveryRoutes::nameOf(route)) + " ";
  int refused = 0;
  for (const std::string& refusal : w.level2.refusals()) {
    if (refusal.starts_with(prefix)) ++refused;
  }
  return w.level2.count(route) - refused;
}

// A new password other than the one the first drive chose.
constexpr char kOtherPassword[] = "Other-password-3-long";

// What must hold once a recovery is committed, however many drives it took:
// the account takes `password`, set exactly once.
void expectCommitted(World& w, const Z7Level2AuthCompletion& completion, const std::string& password = kNewPassword) {
  EXPECT_EQ(w.storedStage(), Stage::ownerKeyCommitted);
  const Z7Level2RecoveryRecord record = *w.stored();
  EXPECT_EQ(completion.authorizationId, kAuthorization);
  EXPECT_EQ(completion.userId, w.userId);
  EXPECT_EQ(completion.childAuthorizationId, record.childAuthorizationId());
  EXPECT_EQ(completion.authSessionId, record.authSessionId());
  const std::optional<FakeLevel2RecoveryRoutes::View> server = w.level2.view(kAuthorization);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->state, "AUTH_RESET_VERIFIED");
  EXPECT_EQ(server->childAuthorizationId, completion.childAuthorizationId);
  EXPECT_EQ(server->authSessionId, completion.authSessionId);
  // The owner's account now takes the new password, set exactly once.
  EXPECT_EQ(w.hosted.passwordOf(kEmail), password);
  EXPECT_EQ(w.hosted.passwordUpdateRequests(), 1);
  EXPECT_EQ(w.deviceAuthorizations, 1);
  EXPECT_EQ(actedCalls(w, Route::device), 1);
  EXPECT_EQ(actedCalls(w, Route::authComplete), 1);
  // The owner key was completed with a session of the target device.
  ASSERT_FALSE(w.ownerKey.calls.empty());
  const OwnerKeyCompletions::Call& call = w.ownerKey.calls.back();
  EXPECT_EQ(call.newPassword, password);
  EXPECT_EQ(call.session.userId(), w.userId);
  EXPECT_EQ(call.session.deviceId(), kTargetDevice);
  EXPECT_EQ(call.session.deviceGeneration(), 1);
  EXPECT_EQ(call.record.stage(), Stage::authResetVerified);
  // Every secret is gone, only the record stays; no trigger is active.
  const std::map<std::string, std::string> entries = w.level2Entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains(std::string(kZ7Level2RecoveryKeyPrefix) + ".record." + kTrigger));
  EXPECT_EQ(runToCompletion(w.journal().readActiveTriggerId()), std::nullopt);
  EXPECT_FALSE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()));
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);
}

TEST(Z7Level2RecoveryDrive, ADriveFromTheReservedClaimCommitsTheOwnerKeyWithANewDeviceSession) {
  World w;
  w.reserveClaim();
  EXPECT_TRUE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()));

  const Z7Level2AuthCompletion completion = w.drive();

  expectCommitted(w, completion);
  EXPECT_EQ(w.ownerKey.calls.size(), 1u);
  // One call of every capability route, no response resume needed.
  EXPECT_EQ(w.level2.count(Route::bootstrap), 1);
  EXPECT_EQ(w.level2.count(Route::device), 1);
  EXPECT_EQ(w.level2.count(Route::authBegin), 1);
  EXPECT_EQ(w.level2.count(Route::authComplete), 1);
  // The session was issued for the recovery's child authorization.
  ASSERT_EQ(w.sessions.challengeRecoveryIds.size(), 1u);
  EXPECT_EQ(w.sessions.challengeRecoveryIds[0], completion.childAuthorizationId);
  EXPECT_EQ(w.sessions.issued, 1);
  // The runtime holds that session.
  std::optional<ZelvaneRuntimeSession> held = runToCompletion(w.runtime().restorePersistedSessionForLifecycleAction());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, w.ownerKey.calls[0].session);
  EXPECT_EQ(w.level2.refusals(), std::vector<std::string>{}) << "no refusal on the main path";
}

using At = test::DurableStepCut::At;

// The durable steps of a whole drive from the reserved claim, in order.
std::vector<std::string> durableStepsOfADrive() {
  World w;
  w.reserveClaim();
  w.cut.revive();
  w.drive();
  return w.cut.steps();
}

// Runs `resume` on a fresh world whose first drive died at every durable
// step, before and after it acted; the world is already revived.
struct CutDrive {
  std::size_t step;
  At at;
  // What the dying drive left: a committed record, and what it did to the
  // account's password (its intent journalled, or the change itself).
  bool committed;
  bool passwordMayHaveChanged;
  std::size_t ownerKeyCalls;
};
void forEveryCut(const std::vector<std::string>& steps, const std::function<void(World&, const CutDrive&)>& resume) {
  const std::string intentKey = std::string(kZ7Level2RecoveryKeyPrefix) + ".password-change-intent." + kTrigger;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (At at : {At::before, At::after}) {
      SCOPED_TRACE(std::to_string(i) + (at == At::before ? " before " : " after ") + steps[i]);
      World w;
      w.reserveClaim();
      w.cut.arm(i, at);
      const std::exception_ptr first = w.driveFailure();
      ASSERT_TRUE(w.cut.fired());
      EXPECT_NE(first, nullptr);
      const CutDrive cut{i, at, w.storedStage() == Stage::ownerKeyCommitted,
                         w.secure->entries.contains(intentKey) || w.hosted.passwordOf(kEmail) != kOldPassword,
                         w.ownerKey.calls.size()};
      w.revive();
      resume(w, cut);
    }
  }
}

// Resumes the cut drive's trigger with `password`: the active trigger, or,
// after a death while the secrets were cleared (a committed record that no
// longer is the active trigger), the trigger named by its id.
std::exception_ptr resumeFailure(World& w, const CutDrive& cut, const std::string& password) {
  if (runToCompletion(w.journal().readActiveTriggerId())) return w.driveFailure(password);
  EXPECT_TRUE(cut.committed);
  return w.driveTriggerFailure(password);
}

// A process death at every durable step of a drive (the store write or
// removal fails before it acts, or acts and the process dies before it
// sees the answer): a new process over the same stores, with every token
// held in memory lost, drives the same trigger to the end with the same new
// password, and never repeats the password change or the device step.
TEST(Z7Level2RecoveryDrive, ARestartAtEveryDurableStepResumesToTheCommittedOwnerKey) {
  const std::vector<std::string> steps = durableStepsOfADrive();
  // Every store write and removal of the drive, the password change's intent
  // (written once, before the change) and its removal with the secrets
  // included.
  EXPECT_EQ(steps.size(), 47u);
  const std::string intentWrite =
      std::string("store write ") + kZ7Level2RecoveryKeyPrefix + ".password-change-intent." + kTrigger;
  EXPECT_EQ(std::count(steps.begin(), steps.end(), intentWrite), 1);
  int cuts = 0;
  forEveryCut(steps, [&](World& w, const CutDrive& cut) {
    const std::exception_ptr second = resumeFailure(w, cut, kNewPassword);
    ASSERT_EQ(second, nullptr) << outcomeOf(second);
    expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
    // The owner key is completed again only when the dying drive had not
    // committed it.
    if (cut.committed) {
      EXPECT_EQ(w.ownerKey.calls.size(), cut.ownerKeyCalls);
    }
    EXPECT_LE(w.ownerKey.calls.size(), cut.ownerKeyCalls + 1);
    ++cuts;
  });
  EXPECT_EQ(cuts, static_cast<int>(2 * steps.size()));
}

// The same deaths, resumed with another new password than the dying drive's.
// Once the dying drive journalled its password change's intent, the change
// may have happened: the other password is refused as a mismatch, the
// account's password is changed at most once and never to it, and nothing is
// left blocking: the first password then finishes. Before the intent the
// account still has its old password and the other one takes its place;
// after the commit there is nothing left to change.
TEST(Z7Level2RecoveryDrive, AResumeWithAnotherPasswordIsRefusedOnceTheChangeMayHaveHappened) {
  const std::vector<std::string> steps = durableStepsOfADrive();
  const std::size_t intent =
      std::find(steps.begin(), steps.end(),
                std::string("store write ") + kZ7Level2RecoveryKeyPrefix + ".password-change-intent." + kTrigger) -
      steps.begin();
  int refused = 0;
  forEveryCut(steps, [&](World& w, const CutDrive& cut) {
    // The intent is journalled before the account's password changes.
    EXPECT_EQ(cut.passwordMayHaveChanged, cut.step > intent || (cut.step == intent && cut.at == At::after));
    const std::exception_ptr other = resumeFailure(w, cut, kOtherPassword);
    if (cut.committed) {
      ASSERT_EQ(other, nullptr) << outcomeOf(other);
      expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
      return;
    }
    if (!cut.passwordMayHaveChanged) {
      ASSERT_EQ(other, nullptr) << outcomeOf(other);
      expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()), kOtherPassword);
      return;
    }
    EXPECT_EQ(outcomeOf(other), "Z7Level2PasswordMismatchException");
    EXPECT_LE(w.hosted.passwordUpdateRequests(), 1);
    EXPECT_NE(w.hosted.passwordOf(kEmail), kOtherPassword);
    ++refused;
    w.revive();
    const std::exception_ptr same = resumeFailure(w, cut, kNewPassword);
    ASSERT_EQ(same, nullptr) << outcomeOf(same);
    expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
  });
  // From the intent's write on to the commit every cut was refused.
  EXPECT_GT(refused, 0);
}

// The connection drops after the server acted on a step: the drive fails as
// the table says (a network failure before the password change passes
// unchanged, after it the owner is asked to retry), and a new process
// recovers the lost answers through the response resume.
TEST(Z7Level2RecoveryDrive, AnAnswerLostAfterTheServerActedIsRecoveredAfterARestart) {
  struct Case {
    const char* name;
    std::vector<std::pair<Route, int>> lost;  // route and call number (from 1)
    std::string firstOutcome;
    Stage stageAfterFirst;
  };
  const std::string network = "HttpTransportException: connection failed: RemoteHostClosedError";
  const std::vector<Case> cases = {
      {"bootstrap", {{Route::bootstrap, 1}}, network, Stage::claimReserved},
      {"device step", {{Route::device, 1}}, network, Stage::claimReserved},
      {"auth begin", {{Route::authBegin, 1}}, network, Stage::deviceAuthorized},
      {"auth complete",
       {{Route::authComplete, 1}},
       "Z7Level2CompletionResumableException",
       Stage::passwordResetVerified},
      {"device step, then its resume", {{Route::device, 1}, {Route::status, 1}}, network, Stage::claimReserved},
      {"auth begin, then the seal reissue",
       {{Route::authBegin, 1}, {Route::status, 2}},
       network,
       Stage::deviceAuthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.reserveClaim();
    for (const auto& [route, call] : c.lost) w.level2.script(route, call, Fault::lostAfterActing());
    EXPECT_EQ(outcomeOf(w.driveFailure()), c.firstOutcome);
    EXPECT_EQ(w.storedStage(), c.stageAfterFirst);
    // Until every lost answer is recovered, each drive runs in a new process.
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
      w.revive();
      failure = w.driveFailure();
      if (!failure) break;
    }
    ASSERT_EQ(failure, nullptr) << outcomeOf(failure);
    expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
    EXPECT_EQ(w.ownerKey.calls.size(), 1u);
    // Each capability route acted once; a repeated call was refused (its
    // capability spent) and the resume took over.
    for (Route route : {Route::bootstrap, Route::device, Route::authBegin, Route::authComplete}) {
      EXPECT_EQ(actedCalls(w, route), 1) << FakeLevel2RecoveryRoutes::nameOf(route);
    }
  }
}

std::exception_ptr apiError(int status, const std::string& message) {
  return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/level2-recovery/bootstrap"));
}

// The mapping of a drive's failure, rule by rule; each row fails when its
// rule (or its order) is removed.
TEST(Z7Level2RecoveryDrive, AFailureIsMappedByTheFirstRuleThatApplies) {
  using Action = Z7Level2DriveFailureAction;
  struct Case {
    const char* name;
    std::exception_ptr failure;
    Stage stage;
    bool deviceAlreadyBound;
    bool passwordMayHaveChanged;
    Action expected;
  };
  const std::exception_ptr network = apiError(503, "service_unavailable");
  const std::exception_ptr notMature = apiError(409, "level2_share_a_not_mature");
  const std::exception_ptr freshKyc = apiError(409, "level2_fresh_kyc_required");
  const std::exception_ptr kycPending = apiError(409, "level2_kyc_timing_pending");
  const std::exception_ptr inProgress = apiError(409, "level2_recovery_in_progress");
  const std::exception_ptr configuration =
      std::make_exception_ptr(ZelvaneApiConfigurationException("Z7 Level 2 device capability is unavailable."));
  const std::vector<Case> cases = {
      {"terminal signal", std::make_exception_ptr(Z7Level2TerminalSignal("EXPIRED")), Stage::claimReserved, false,
       false, Action::handleTerminal},
      {"typed failure after the password change", std::make_exception_ptr(Z7Level2PasswordMismatchException()),
       Stage::passwordResetVerified, false, true, Action::passUnchanged},
      {"fresh verification at claimReserved", freshKyc, Stage::claimReserved, false, false, Action::discardForFreshKyc},
      {"timing pending at claimReserved", kycPending, Stage::claimReserved, false, false, Action::kycTimingPending},
      {"fresh verification, device bound before", freshKyc, Stage::claimReserved, true, false,
       Action::completionResumable},
      {"fresh verification at deviceAuthorized", freshKyc, Stage::deviceAuthorized, false, false,
       Action::completionResumable},
      {"in progress before the password change", inProgress, Stage::claimReserved, false, false,
       Action::recoveryInProgress},
      {"in progress after it", inProgress, Stage::authResetVerified, false, true, Action::recoveryInProgress},
      {"network at deviceAuthorized", network, Stage::deviceAuthorized, false, false, Action::passUnchanged},
      {"network at authPrepared", network, Stage::authPrepared, false, false, Action::passUnchanged},
      {"network once the password may have changed", network, Stage::authPrepared, false, true,
       Action::completionResumable},
      {"network at passwordResetVerified", network, Stage::passwordResetVerified, false, false,
       Action::completionResumable},
      {"configuration error at authResetVerified", configuration, Stage::authResetVerified, false, false,
       Action::completionResumable},
      {"configuration error at claimReserved", configuration, Stage::claimReserved, false, false,
       Action::passUnchanged},
      {"not mature at authPrepared", notMature, Stage::authPrepared, false, false, Action::completionResumable},
      {"deadline conflict at authPrepared", apiError(409, "level2_recovery_deadline_conflict"), Stage::authPrepared,
       false, false, Action::completionResumable},
      {"not mature at deviceAuthorized", notMature, Stage::deviceAuthorized, false, false, Action::passUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(z7Level2DriveFailureAction(c.failure, c.stage, c.deviceAlreadyBound, c.passwordMayHaveChanged),
              c.expected);
  }
}

// How a drive ends against the servers' refusals: its outcome, and whether
// the trigger is kept (at which stage) or discarded.
TEST(Z7Level2RecoveryDrive, ADriveEndsAsTheServersAnswersSay) {
  const std::string windowExpired = "Z7Level2RecoveryWindowExpiredException";
  struct Case {
    const char* name;
    std::function<void(World&)> setUp;
    std::string outcome;
    std::optional<Stage> stage;  // none: the trigger is discarded
  };
  auto refuseRoute = [](Route route, int from, int to, int status, const char* error) {
    return [=](World& w) {
      for (int call = from; call <= to; ++call) {
        w.level2.script(route, call, Fault::refused(status, Json{{"error", error}}));
      }
    };
  };
  // The owner-key step fails with an unknown 409 after the server went
  // terminal: the probe's readback reports the state.
  auto terminalAtOwnerKey = [](const char* state) {
    return [state](World& w) {
      w.ownerKey.actions.push_back([&w, state] {
        w.level2.setTerminal(kAuthorization, std::string(state));
        throw ZelvaneApiException(409, "owner_key_conflict", "/v1/users/x/key-authority/level2/release/finalize");
      });
    };
  };
  const std::vector<Case> cases = {
      {"recipient key of another seal",
       [](World& w) { w.bridge.key.thumbprint = "Rl6p-egJQyEXdGA5iHP4_YUDXjBHEL8poWTfdTvQB6s"; },
       "Z7 Level 2 recipient key does not match the journal.", Stage::claimReserved},
      {"another signing key on this installation",
       [](World& w) { w.h.keys->installUnboundKey(w.userId, Bytes(32, 0x22), kInstall); },
       "Z7 Level 2 signing key does not match the journal.", Stage::claimReserved},
      {"the same signing key on another installation",
       [](World& w) {
         const std::string otherInstall = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
         w.preferences.setString(zelvaneUserScopedStorageKey(w.userId, kZelvaneClientInstallIdKey), otherInstall);
         w.h.keys->installUnboundKey(w.userId, Bytes(32, 0x21), otherInstall);
       },
       "Z7 Level 2 signing key does not match the journal.", Stage::claimReserved},
      {"signing key bound to another device",
       [](World& w) {
         w.h.keys->installBoundKey(w.userId, Bytes(32, 0x21), "b6c7d8e9-fa0b-4c5c-b6d3-7e8f90a1b2c3", 1,
                                   "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90", kInstall);
       },
       "Z7 Level 2 signing key does not match the journal.", Stage::claimReserved},
      {"window expired before the password change",
       [&](World& w) {
         refuseRoute(Route::bootstrap, 1, 1, 403, "capability_expired")(w);
         refuseRoute(Route::statusChallenge, 1, 1, 403, "capability_expired")(w);
       },
       windowExpired, std::nullopt},
      {"refused proofs after the password change",
       [&](World& w) {
         refuseRoute(Route::authComplete, 1, 1, 403, "capability_expired")(w);
         refuseRoute(Route::statusChallenge, 1, 6, 403, "capability_expired")(w);
       },
       "Z7Level2CompletionResumableException", Stage::passwordResetVerified},
      {"network failure at deviceAuthorized", refuseRoute(Route::authBegin, 1, 1, 503, "service_unavailable"),
       "api 503", Stage::deviceAuthorized},
      {"network failure at passwordResetVerified", refuseRoute(Route::authComplete, 1, 1, 503, "service_unavailable"),
       "Z7Level2CompletionResumableException", Stage::passwordResetVerified},
      // A 409 of the bootstrap is first taken for a spent resume token; the
      // refusal of its resume is the one that reaches the mapping.
      {"another device is finishing",
       [](World& w) {
         w.level2.scriptNext(Route::bootstrap, Fault::inProgress());
         w.level2.scriptNext(Route::statusChallenge, Fault::inProgress());
       },
       "Z7Level2RecoveryInProgressException", Stage::claimReserved},
      {"fresh identity verification required",
       [](World& w) { w.level2.scriptNext(Route::bootstrap, Fault::freshKycRequired(std::nullopt, std::nullopt)); },
       "Z7Level2FreshKycRequiredException", std::nullopt},
      {"identity verification timing pending",
       [](World& w) { w.level2.scriptNext(Route::bootstrap, Fault::kycTimingPending()); },
       "Z7Level2KycTimingPendingException", Stage::claimReserved},
      {"bootstrap without completion contract", [](World& w) { w.level2.completionContract.reset(); },
       "Z7Level2CompletionContractUnavailableException", std::nullopt},
      {"client too old for the contract",
       [](World& w) { w.level2.scriptNext(Route::bootstrap, Fault::clientUpdateRequired()); },
       "Z7Level2CompletionContractUnavailableException", Stage::claimReserved},
      {"terminal CONSUMED during the owner-key probe", terminalAtOwnerKey("CONSUMED"), "", Stage::ownerKeyCommitted},
      {"terminal EXPIRED during the owner-key probe", terminalAtOwnerKey("EXPIRED"), "Z7Level2RecoveryEndedException",
       std::nullopt},
      {"terminal SAFETY_HOLD during the owner-key probe", terminalAtOwnerKey("SAFETY_HOLD"),
       "Z7Level2RecoveryEndedException", std::nullopt},
      {"an unknown owner-key conflict without terminal state",
       [](World& w) {
         w.ownerKey.actions.push_back(
             [] { throw ZelvaneApiException(409, "owner_key_conflict", "/v1/users/x/key-authority"); });
       },
       "Z7Level2CompletionResumableException", Stage::authResetVerified},
      // The time-locked share opens only at its round: the same attempt waits.
      {"the owner key's time lock not open yet",
       [](World& w) {
         w.ownerKey.actions.push_back(
             [] { throw VaultTimeLockNotYetOpenException(UtcInstant::fromSeconds(1900000000)); });
       },
       "Z7Level2CompletionWaitingException", Stage::authResetVerified},
      {"the time-lock provider unavailable otherwise",
       [](World& w) {
         w.ownerKey.actions.push_back(
             [] { throw VaultTimeLockProviderUnavailableException("The quicknet beacon signature is invalid."); });
       },
       "Z7Level2CompletionResumableException", Stage::authResetVerified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.reserveClaim();
    c.setUp(w);
    EXPECT_EQ(outcomeOf(w.driveFailure()), c.outcome);
    EXPECT_EQ(w.storedStage(), c.stage);
    if (!c.stage) {
      EXPECT_EQ(runToCompletion(w.journal().readActiveTriggerId()), std::nullopt);
      EXPECT_TRUE(w.level2Entries().empty());
    }
    if (c.stage == Stage::ownerKeyCommitted) expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
    // Before the password change nothing of the account changed.
    if (c.stage && stageIndex(*c.stage) < stageIndex(Stage::authPrepared)) {
      EXPECT_EQ(w.hosted.passwordOf(kEmail), kOldPassword);
    }
  }
}

// A drive that failed after the point of no return is finished by another
// drive with the same new password, on the same process or after a restart.
TEST(Z7Level2RecoveryDrive, AResumableFailureIsFinishedByTheNextDrive) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "same process");
    World w;
    w.reserveClaim();
    w.level2.scriptNext(Route::authComplete, Fault::refused(503, Json{{"error", "service_unavailable"}}));
    EXPECT_EQ(outcomeOf(w.driveFailure()), "Z7Level2CompletionResumableException");
    if (restart) w.revive();
    const Z7Level2AuthCompletion completion = w.drive();
    expectCommitted(w, completion);
  }
}

TEST(Z7Level2RecoveryDrive, WithoutAnActiveTriggerNothingIsResumable) {
  World w;
  EXPECT_EQ(outcomeOf(w.driveFailure()), "No pre-auth Z7 Level 2 recovery is resumable.");
  EXPECT_FALSE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()));
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);
  // A named trigger without record.
  EXPECT_EQ(outcomeOf(w.driveTriggerFailure()), "Z7 Level 2 recovery journal is unavailable.");
}

TEST(Z7Level2RecoveryDrive, ATargetWithoutReservedClaimCannotBeDriven) {
  World w;
  runToCompletion(w.journal().write(w.record(Stage::targetPrepared)));
  EXPECT_EQ(outcomeOf(w.driveFailure()), "Z7 Level 2 recovery stage is not resumable.");
  EXPECT_EQ(w.storedStage(), Stage::targetPrepared);
  EXPECT_TRUE(w.level2.calls().empty());
  EXPECT_TRUE(w.bridge.ensured.empty());
}

TEST(Z7Level2RecoveryDrive, ACommittedRecordAnswersItsCompletionAtOnceAndClearsTheSecrets) {
  World w;
  Z7Level2RecoveryRecordChange change;
  change.stage = Stage::ownerKeyCommitted;
  change.childAuthorizationId = "728394a5-b6c7-4d18-b2f9-3a4b5c6d7e8f";
  change.authSessionId = "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90";
  runToCompletion(w.journal().write(w.record(Stage::claimReserved).copyWith(change)));
  runToCompletion(w.journal().writePhaseCapability(ZelvaneZ7Level2CapabilityPhase::authComplete, kTrigger, "cap-1"));

  const Z7Level2AuthCompletion completion = w.drive();

  EXPECT_EQ(completion.childAuthorizationId, "728394a5-b6c7-4d18-b2f9-3a4b5c6d7e8f");
  EXPECT_EQ(completion.authSessionId, "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90");
  EXPECT_EQ(completion.authorizationId, kAuthorization);
  EXPECT_TRUE(w.level2.calls().empty());
  EXPECT_TRUE(w.ownerKey.calls.empty());
  EXPECT_EQ(w.level2Entries().size(), 1u);
  EXPECT_EQ(runToCompletion(w.journal().readActiveTriggerId()), std::nullopt);
}

TEST(Z7Level2RecoveryDrive, TwoDrivesOfOneTriggerRunOneAfterTheOther) {
  World w;
  w.reserveClaim();
  // Both start before either has run a step; the lock lets the second in
  // only once the first has committed, so it finds the committed record.
  QCoro::Task<Z7Level2AuthCompletion> first =
      w.coordinator().resumeAndResetAuthentication(kClientType, kNewPassword, kTrigger);
  QCoro::Task<Z7Level2AuthCompletion> second =
      w.coordinator().resumeAndResetAuthentication(kClientType, kNewPassword, kTrigger);
  const Z7Level2AuthCompletion a = runToCompletion(std::move(first));
  const std::vector<std::string> callsOfTheFirst = w.level2.calls();
  const Z7Level2AuthCompletion b = runToCompletion(std::move(second));
  EXPECT_EQ(a, b);
  expectCommitted(w, a);
  EXPECT_EQ(w.ownerKey.calls.size(), 1u);
  // The second drive sent nothing: the committed record was its answer.
  EXPECT_EQ(w.level2.calls(), callsOfTheFirst);
  EXPECT_EQ(w.level2.refusals(), std::vector<std::string>{});
}

TEST(Z7Level2RecoveryDrive, ACompletionCountsAsInFlightFor48HoursAfterAuthPrepared) {
  World w;
  w.reserveClaim();
  w.level2.capabilityLifetimeSeconds = 4 * 86400;
  w.level2.scriptNext(Route::authComplete, Fault::refused(503, Json{{"error", "service_unavailable"}}));
  const UtcInstant started = w.h.clock->now();
  EXPECT_EQ(outcomeOf(w.driveFailure()), "Z7Level2CompletionResumableException");
  ASSERT_EQ(w.stored()->inFlightStartedAt(), started);

  const Z7Level2CompletionInFlight expected{kEmail, kTrigger, w.userId};
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), expected);
  EXPECT_TRUE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()));
  w.h.clock->advance(std::chrono::seconds(172799));
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), expected);
  w.h.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);

  // Without the canonical e-mail nothing is in flight either.
  w.h.clock->advance(std::chrono::seconds(-2));
  w.secure->entries.erase(std::string(kZ7Level2RecoveryKeyPrefix) + ".recovery-canonical-email." + kTrigger);
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);
}

}  // namespace
}  // namespace zelvane
