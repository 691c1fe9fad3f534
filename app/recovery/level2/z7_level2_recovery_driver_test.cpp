// The drive of a level-2 recovery end to end against the fake level-2 routes
// and the fake hosted-auth service on virtual time: from the reserved claim
// to the committed owner key, a restart (a new process over the same stores,
// the in-memory tokens lost) at every durable step and after every lost
// answer, the mapping of failures to what the screens can say, the lock that
// keeps two drives of one trigger apart, and the two read-only questions.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/recovery/level2/z7_level2_drive_world_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"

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

// What must hold once a recovery is committed, however many drives it took.
void expectCommitted(World& w, const Z7Level2AuthCompletion& completion) {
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
  EXPECT_EQ(w.hosted.passwordOf(kEmail), kNewPassword);
  EXPECT_EQ(w.hosted.passwordUpdateRequests(), 1);
  EXPECT_EQ(w.deviceAuthorizations, 1);
  EXPECT_EQ(actedCalls(w, Route::device), 1);
  EXPECT_EQ(actedCalls(w, Route::authComplete), 1);
  // The owner key was completed with a session of the target device.
  ASSERT_FALSE(w.ownerKey.calls.empty());
  const OwnerKeyCompletions::Call& call = w.ownerKey.calls.back();
  EXPECT_EQ(call.newPassword, kNewPassword);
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

// A process death at every durable step of a drive (the store write or
// removal fails before it acts, or acts and the process dies before it
// sees the answer): a new process over the same stores, with every token
// held in memory lost, drives the same trigger to the end with the same new
// password, and never repeats the password change or the device step.
TEST(Z7Level2RecoveryDrive, ARestartAtEveryDurableStepResumesToTheCommittedOwnerKey) {
  std::vector<std::string> steps;
  {
    World w;
    w.reserveClaim();
    w.cut.revive();
    w.drive();
    steps = w.cut.steps();
  }
  ASSERT_GT(steps.size(), 10u);
  int cuts = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (test::DurableStepCut::At at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      SCOPED_TRACE(std::to_string(i) + (at == test::DurableStepCut::At::before ? " before " : " after ") + steps[i]);
      World w;
      w.reserveClaim();
      w.cut.arm(i, at);
      const std::exception_ptr first = w.driveFailure();
      ASSERT_TRUE(w.cut.fired());
      EXPECT_NE(first, nullptr);
      const bool committedBeforeRestart = w.storedStage() == Stage::ownerKeyCommitted;
      const std::size_t ownerKeyCallsBefore = w.ownerKey.calls.size();
      w.revive();

      // A death while the secrets were cleared leaves a committed record
      // that no longer is the active trigger: a drive of that trigger
      // finishes the clearing.
      std::exception_ptr second;
      if (runToCompletion(w.journal().readActiveTriggerId())) {
        second = w.driveFailure();
      } else {
        ASSERT_TRUE(committedBeforeRestart);
        second = w.driveTriggerFailure();
      }
      ASSERT_EQ(second, nullptr) << outcomeOf(second);
      expectCommitted(w, z7Level2CompletionFromRecord(*w.stored()));
      // The owner key is completed again only when the dying drive had not
      // committed it.
      if (committedBeforeRestart) {
        EXPECT_EQ(w.ownerKey.calls.size(), ownerKeyCallsBefore);
      }
      EXPECT_LE(w.ownerKey.calls.size(), ownerKeyCallsBefore + 1);
      ++cuts;
    }
  }
  EXPECT_EQ(cuts, static_cast<int>(2 * steps.size()));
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

}  // namespace
}  // namespace zelvane
