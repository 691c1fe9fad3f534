// A scripted stand-in for everything a check-in talks to: the app server's
// heartbeat state (the owner release generation, prepared and committed
// operations, final readbacks) and the Key Authority (commits taken, receipts
// by commit body, Share B deliveries), behind the executor's port. A run can
// be cut at a chosen step, as if the process had died there: from then on
// the world is dead (every call fails, and the test's journal and durability
// wrappers refuse everything), so nothing the dying executor still tries
// lands; the test then revives the world and builds a new executor.
//
// Beside it, a plan factory that builds plans of literal, well-formed
// children against the world's generation, and keeps every plan it made.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/heartbeat/z7_heartbeat_plan.h"

namespace zelvane::test {

enum class Z7HeartbeatCut {
  none,
  afterLocalPrepared,        // the plan is journalled; nothing was sent
  afterPrepareSent,          // the prepare left; no answer
  afterRemotePrepared,       // the server prepared; no commit body yet
  afterCommitBodyJournaled,  // the body is journalled; the Key Authority never got it
  afterKeyAuthorityCommit,   // the Key Authority took the commit; the server did not commit
  afterServerCommit,         // the server committed; no Share B, no readback returned
};

class ScriptedZ7HeartbeatWorld final : public Z7HeartbeatAuthorityPort {
 public:
  ScriptedZ7HeartbeatWorld(const Clock& clock, Scheduler* scheduler, std::string ownerId, std::int64_t generation)
      : generation(generation), clock_(clock), scheduler_(scheduler), ownerId_(std::move(ownerId)) {}

  QCoro::Task<Z7HeartbeatExecutionResult> runHeartbeat(Z7HeartbeatRunRequest request) override;
  QCoro::Task<Z7HeartbeatRunCredentials> resolveRunCredentials(Z7HeartbeatRunCredentials current,
                                                               Duration minimumSessionValidity,
                                                               Duration minimumStepUpValidity,
                                                               std::string userId) override;
  QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> readKeyAuthorityHeartbeatStatus(
      std::string sessionToken, std::string userId) override;
  QCoro::Task<void> confirmSessionIsCurrent(std::string sessionToken, std::string userId) override;
  // As the server answers: the committed readback; 404 "heartbeat_not_found"
  // for an operation never prepared; 409 "Z7 heartbeat final readback is not
  // committed" for a prepared one.
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readFinalHeartbeat(std::string operationId, std::string sessionToken,
                                                                  std::string userId) override;
  QCoro::Task<bool> recoverKeyAuthorityHeartbeatCommit(std::string stepUpAccessToken, std::string commitBodyBase64Url,
                                                       std::string commitBodySha256, std::string sessionToken,
                                                       std::string ownerId) override;
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> adoptKeyAuthorityReleaseHead(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) override;

  // ---- The state of the world.
  std::int64_t generation;
  bool dead = false;  // set at a cut; the test revives the world
  int keyAuthorityCommits = 0;
  std::map<std::string, int> shareBDeliveries;                       // by "<child operation id>:<material id>"
  std::map<std::string, ZelvaneZ7HeartbeatFinalReadback> committed;  // by operation id
  std::map<std::string, std::string> receipts;                       // commit body -> operation id

  // ---- Scripts. Each one-shot script is taken by the next call.
  Z7HeartbeatCut cut = Z7HeartbeatCut::none;  // one-shot
  // Replaces the whole run when set (one-shot).
  std::function<QCoro::Task<Z7HeartbeatExecutionResult>(Z7HeartbeatRunRequest&)> runScript;
  // Thrown by readFinalHeartbeat, front first, before its own answer.
  std::deque<std::exception_ptr> finalReadFailures;
  std::deque<std::exception_ptr> recoverFailures;
  std::exception_ptr confirmFailure;
  std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status;
  bool statusHangs = false;
  std::optional<ZelvaneZ7ReleaseHeadAdoption> adoption;
  std::exception_ptr adoptionFailure;
  std::exception_ptr refreshFailure;

  // ---- What was asked.
  std::vector<std::string> events;
  std::vector<Z7HeartbeatRunRequest> runs;
  struct Refresh {
    Duration minimumSession;
    Duration minimumStepUp;
  };
  std::vector<Refresh> refreshes;
  int finalReads = 0;
  int recoverCalls = 0;
  int statusReads = 0;
  int confirmations = 0;
  std::vector<std::string> adoptionIds;  // operation id, idempotency key

  // StateError "the process was cut" while dead.
  void requireAlive() const;
  // The commit body the world's run journals for an operation.
  static std::string commitBodyOf(const std::string& operationId);
  // Commits the prepared operation at the server now: generation + 1, readback.
  void serverCommit(const std::string& operationId);
  // The readback the server would give for a run of the request, confirmed now.
  ZelvaneZ7HeartbeatFinalReadback readbackOf(const Z7HeartbeatRunRequest& request) const;

 private:
  [[noreturn]] void die();
  QCoro::Task<void> sleep(Duration duration);

  const Clock& clock_;
  Scheduler* scheduler_;
  std::string ownerId_;
  std::map<std::string, Z7HeartbeatRunRequest> prepared_;
};

// Plans of `childCount` children against the world's generation (stale
// otherwise, as the real factory), every value literal and well-formed.
class ScriptedZ7HeartbeatPlanFactory final : public Z7HeartbeatPlanFactory {
 public:
  explicit ScriptedZ7HeartbeatPlanFactory(ScriptedZ7HeartbeatWorld& world, int childCount = 2)
      : world_(world), childCount_(childCount) {}

  QCoro::Task<std::shared_ptr<Z7PreparedHeartbeatPlan>> prepare(std::int64_t expectedGeneration,
                                                                std::int64_t frequencyDays, std::string idempotencyKey,
                                                                std::string operationId, std::string sessionToken,
                                                                std::string userId) override;

  // The packages every plan binds: one per child, the same in every plan.
  std::vector<Z7HeartbeatJournalPackage> packages() const;

  std::vector<std::shared_ptr<Z7PreparedHeartbeatPlan>> made;
  std::exception_ptr failure;  // one-shot

 private:
  ScriptedZ7HeartbeatWorld& world_;
  int childCount_;
  int serial_ = 0;
};

}  // namespace zelvane::test
