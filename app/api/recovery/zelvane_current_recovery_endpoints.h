// The server calls of the current recovery, by which an owner who lost access
// starts over on a fresh installation without being signed in: intake, e-mail
// verification, target preparation, the signed recovery request and the
// signed actions on it. The coordinator of the recovery drives them and keeps
// every state; nothing is held or retried here.
//
// Every intake id that goes into a path must be a canonical UUID
// (FormatException "intakeId must be a canonical lowercase UUID.") and an
// action posted to a path must be "progress" or "withdraw"; both are checked
// before any request is built. The resume handle (the intake capability) is
// a secret: it travels only in bodies and in the capability header.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/recovery/current_recovery_challenge.h"
#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/current_recovery_receipt.h"
#include "app/api/recovery/z7_level2_recovery_target.h"
#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneCurrentRecoveryEndpoints {
 public:
  // Public POST /v1/recovery-intakes/start {"email", "start_idempotency_key",
  // "resume_handle"}; 202 with {"accepted": true, "intake_id"}. The intake id.
  QCoro::Task<std::string> startCurrentRecoveryIntake(std::string resumeHandle, std::string email,
                                                      std::string startIdempotencyKey) const;
  // Public POST /v1/recovery-intakes/email/reissue {"email",
  // "start_idempotency_key", "reissue_idempotency_key"[, "intake_id"]}; 202.
  QCoro::Task<std::string> reissueCurrentRecoveryEmail(std::string email, std::optional<std::string> intakeId,
                                                       std::string reissueIdempotencyKey,
                                                       std::string startIdempotencyKey) const;
  // Public POST /v1/recovery-intakes/{intake}/email/verify; 200. The proof
  // must be canonical base64url of 32 bytes ("emailProof").
  QCoro::Task<CurrentRecoveryContext> verifyCurrentRecoveryEmail(std::string resumeHandle, std::string emailProof,
                                                                 std::string intakeId, std::string startIdempotencyKey,
                                                                 std::string verificationIdempotencyKey) const;
  // Public POST /v1/recovery-intakes/{intake}/target/prepare {"resume_handle",
  // "request_idempotency_key", "level2"}; 200. The request challenge.
  QCoro::Task<CurrentRecoveryChallenge> prepareCurrentRecoveryTarget(std::string resumeHandle, std::string intakeId,
                                                                     std::string requestIdempotencyKey,
                                                                     Z7Level2RecoveryTarget target) const;
  // Signed POST /v1/recovery-intakes/{intake}/request of the challenge's
  // request bytes, unchanged, with the capability header; 200 or 201.
  QCoro::Task<CurrentRecoveryReceipt> submitCurrentRecoveryRequest(Bytes requestBody, std::string capability,
                                                                   std::string intakeId, std::string signature) const;
  // Public POST /v1/recovery-intakes/{intake}/action/challenge {"action",
  // "body_sha256"}; 200.
  QCoro::Task<CurrentRecoveryChallenge> currentRecoveryActionChallenge(std::string action, Bytes body,
                                                                       std::string intakeId) const;
  // Signed POST /v1/recovery-intakes/{intake}/{action} with the nonce-id
  // header (query "view=level2_restart" with restart view); 200. The answer's
  // object as received: its reader is the coordinator's.
  QCoro::Task<Json> currentRecoveryAction(std::string action, Bytes body, std::string intakeId, std::string nonceId,
                                          std::string signature, bool restartView = false) const;
  // Public POST /v1/recovery-intakes/{intake}/withdraw {"intake_id",
  // "resume_handle"}; 200.
  QCoro::Task<void> withdrawUnpreparedCurrentRecovery(std::string resumeHandle, std::string intakeId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneCurrentRecoveryEndpoints() = default;
};

// The group's name as the recovery coordinator knows it.
using CurrentRecoveryApi = ZelvaneCurrentRecoveryEndpoints;

}  // namespace zelvane
