// What the heartbeat executor hands the Key Authority callbacks for one
// check-in: the death-share plans with their Share B generators, the journal
// callbacks and the credentials; and the safety-hold evidence of a check-in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/bytes.h"
#include "app/key_authority/client/key_authority_records.h"

namespace zelvane {

inline constexpr int kZ7HeartbeatMaxPlans = 139;

// Yields one beneficiary package's 32 Share B bytes, once. The caller owns
// the buffer it gets and zero-fills it when done; a second call fails
// ("Z7 heartbeat Share B is already consumed.").
class Z7HeartbeatShareBGenerator {
 public:
  virtual ~Z7HeartbeatShareBGenerator() = default;
  virtual std::shared_ptr<Bytes> takeShareB() = 0;
};

inline constexpr char kZ7HeartbeatShareBConsumed[] = "Z7 heartbeat Share B is already consumed.";

struct Z7HeartbeatDeathSharePlan {
  ZelvaneZ7PrepareHeartbeatDeathShareItem item;
  std::shared_ptr<Z7HeartbeatShareBGenerator> shareB;
};

// "<child operation id>:<material id>", the key of a plan and of a readback child.
std::string z7HeartbeatPlanKey(const std::string& childOperationId, const std::string& materialId);

struct Z7HeartbeatRunRequest {
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  std::string keyAuthorityAccessToken;
  // Journals the generation commit body before the commit leaves.
  std::function<QCoro::Task<void>(KeyAuthorityCanonicalBody)> commitBody;
  // Called before every prepare send.
  std::function<QCoro::Task<void>()> beforePrepareSend;
  std::vector<Z7HeartbeatDeathSharePlan> plans;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::int64_t expectedReleaseGeneration = 0;
  std::int64_t heartbeatFrequencyDays = 0;
  std::string idempotencyKey;
  std::string operationId;
  // Receives the prepared heartbeat once.
  std::function<QCoro::Task<void>(ZelvaneZ7PreparedHeartbeat)> onPrepared;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
};

// The text whose digest is the safety-hold evidence: four lines, each ended
// by a line feed.
std::string z7HeartbeatSafetyHoldEvidenceText(const std::string& operationId, const std::string& idempotencyKey,
                                              std::int64_t expectedReleaseGeneration);
// SHA-256 of that text in unpadded base64url.
std::string z7HeartbeatSafetyHoldEvidence(const std::string& operationId, const std::string& idempotencyKey,
                                          std::int64_t expectedReleaseGeneration);

}  // namespace zelvane
