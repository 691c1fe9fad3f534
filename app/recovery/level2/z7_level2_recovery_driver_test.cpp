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

}  // namespace
}  // namespace zelvane
