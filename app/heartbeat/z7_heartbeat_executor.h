// One owner check-in of a user, crash-safe: it settles what an earlier run
// left in the journal, checks whether the Key Authority asks for a restore,
// builds the plan, journals it, and drives every remote step through the Key
// Authority port, journalling before and after each of them so that the next
// run can settle a check-in cut off anywhere. It ends with the validated
// final readback, a check-in outcome exception, or a lower layer's failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/heartbeat/z7_heartbeat_interrupted.h"
#include "app/heartbeat/z7_heartbeat_plan.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {

class SecureRandom;

inline constexpr Duration kZ7HeartbeatCommittedReadbackReuse = std::chrono::seconds(600);
inline constexpr Duration kZ7HeartbeatRestoreStatusLimit = std::chrono::seconds(60);

// 16 bytes of the source; byte 6 becomes (b & 0x0f) | 0x40, byte 8 (b & 0x3f)
// | 0x80; 32 lowercase hex digits grouped 8-4-4-4-12.
std::string z7HeartbeatNewUuidV4(SecureRandom& random);

// Runs actions of one user one after another under the named lock
// "z7-heartbeat-execution:" + the normalised user id.
class Z7HeartbeatExecutionFence {
 public:
  // The user id is trimmed and must pass the secure-storage user-id rule
  // (that rule's ArgumentError otherwise), before any lock is taken.
  template <typename T>
  QCoro::Task<T> synchronized(std::string userId, std::function<QCoro::Task<T>()> action) const {
    std::string name = std::string(kZ7HeartbeatExecutionLockPrefix) + zelvaneNormalizeUserId(userId);
    return lock_.synchronized(std::move(action), std::move(name));
  }

 private:
  Z7LocalCrossContextLock lock_;
};

// The owner's restore of the CURRENT owner key, given by the root.
using Z7HeartbeatRestoreCallback =
    std::function<QCoro::Task<void>(std::string userId, Z7HeartbeatRunCredentials credentials, std::string password,
                                    ZelvaneEmailOtpResolver emailOtpResolver)>;

struct Z7HeartbeatCheckIn {
  std::string userId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  // The token the Key Authority generation commit presents; when it equals
  // the step-up token it follows every refresh of that token.
  std::string bearerToken;
  std::string operationId;
  std::string idempotencyKey;
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 0;
  // Never printed; only a non-empty password enables the restore path.
  std::string password;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::optional<ZelvaneAccessChainMode> accessChainMode;
};

class Z7ProductionHeartbeatExecutor : public std::enable_shared_from_this<Z7ProductionHeartbeatExecutor> {
 public:
  struct Environment {
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    std::function<std::string()> newUuid;
    // Z7HeartbeatRestoreLatch::shared() in the application.
    Z7HeartbeatRestoreLatch* restoreLatch = nullptr;
  };

  static std::shared_ptr<Z7ProductionHeartbeatExecutor> create(std::shared_ptr<Z7AssetDurabilityStore> durability,
                                                               std::shared_ptr<Z7HeartbeatAuthorityPort> port,
                                                               std::shared_ptr<Z7HeartbeatOperationJournal> journal,
                                                               std::shared_ptr<Z7HeartbeatPlanFactory> planFactory,
                                                               Z7HeartbeatRestoreCallback restore,
                                                               Environment environment);

  QCoro::Task<Z7HeartbeatExecutionResult> execute(Z7HeartbeatCheckIn checkIn);

 private:
  struct Run;

  Z7ProductionHeartbeatExecutor(std::shared_ptr<Z7AssetDurabilityStore> durability,
                                std::shared_ptr<Z7HeartbeatAuthorityPort> port,
                                std::shared_ptr<Z7HeartbeatOperationJournal> journal,
                                std::shared_ptr<Z7HeartbeatPlanFactory> planFactory, Z7HeartbeatRestoreCallback restore,
                                Environment environment);

  QCoro::Task<Z7HeartbeatExecutionResult> executeLocked(std::shared_ptr<Run> run);
  QCoro::Task<Z7HeartbeatExecutionResult> prepareAndRunRecovering(std::shared_ptr<Run> run);
  QCoro::Task<Z7HeartbeatExecutionResult> prepareAndRun(std::shared_ptr<Run> run);
  QCoro::Task<Z7HeartbeatExecutionResult> runPrepared(std::shared_ptr<Run> run,
                                                      std::shared_ptr<Z7PreparedHeartbeatPlan> plan);
  QCoro::Task<Z7HeartbeatExecutionResult> recoverInCallFailure(std::shared_ptr<Run> run, std::exception_ptr failure,
                                                               Z7HeartbeatJournalRecord record);
  QCoro::Task<void> discardNotStartedJournal(Z7HeartbeatJournalRecord record);
  QCoro::Task<void> tryDiscard(Z7HeartbeatJournalRecord record, Z7HeartbeatJournalDiscardReason reason);
  QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> tryReadRestoreStatus(std::string sessionToken,
                                                                                      std::string userId);
  QCoro::Task<std::optional<ZelvaneZ7ReleaseHeadAdoption>> adoptReleaseHead(std::shared_ptr<Run> run);

  std::shared_ptr<Z7AssetDurabilityStore> durability_;
  std::shared_ptr<Z7HeartbeatAuthorityPort> port_;
  std::shared_ptr<Z7HeartbeatOperationJournal> journal_;
  std::shared_ptr<Z7HeartbeatPlanFactory> planFactory_;
  Z7HeartbeatRestoreCallback restore_;
  Environment environment_;
  Z7HeartbeatExecutionFence fence_;
  Z7HeartbeatSettlementParts settlement_;
};

// The outcome a not-started prepare maps to: the server's known 409 refusals
// become check-in outcomes; any other cause is rethrown as it came.
[[noreturn]] void throwZ7HeartbeatNotStartedOutcome(const Z7HeartbeatNotStartedException& notStarted);

}  // namespace zelvane
