// The server calls of the level-2 recovery, which restores an owner's access
// and owner key on a new installation after a successful recovery claim. The
// server hands out a chain of short-lived capabilities; each stage spends one
// ("authorization: Z7Level2 <capability>") and receives the next. A lost
// answer is recovered by the signed response resume. With a normal signed-in
// session, the owner-key release is prepared and finalized through the Key
// Authority. The coordinators drive the calls; nothing is kept or retried.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/recovery/z7_level2_recovery_bootstrap.h"
#include "app/api/recovery/z7_level2_response_resume_challenge.h"
#include "app/api/recovery/z7_level2_response_resume_result.h"
#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/api/recovery/zelvane_z7_level2_owner_key_release.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneLevel2CompletionAccept = "application/json; zelvane-level2-completion=v2";
inline constexpr std::string_view kZelvaneLevel2RecoveryDeviceLabel = "Recovery device";

class ZelvaneLevel2RecoveryEndpoints {
 public:
  // Level-2 POST /v1/level2-recovery/bootstrap {} with the resume capability.
  QCoro::Task<Z7Level2RecoveryBootstrap> bootstrapLevel2Recovery(std::string resumeCapability) const;
  // Level-2 POST /v1/level2-recovery/device {"challenge_id",
  // "candidate_signature", "label": "Recovery device", "client_type"}. The
  // challenge id canonical, the signature 64 bytes, the client type trimmed
  // and not empty (ArgumentError "clientType").
  QCoro::Task<Z7Level2DeviceAuthorization> authorizeLevel2RecoveryDevice(std::string deviceCapability,
                                                                         std::string challengeId,
                                                                         std::string clientType,
                                                                         std::string signature) const;
  // Level-2 POST /v1/level2-recovery/auth/begin {} with the hosted-auth header.
  QCoro::Task<Z7Level2AuthCapability> beginLevel2RecoveryAuth(std::string authCapability,
                                                              std::string hostedAuthAccessToken) const;
  // Level-2 POST /v1/level2-recovery/auth/complete {} with the hosted-auth header.
  QCoro::Task<Z7Level2AuthCompletion> completeLevel2RecoveryAuth(std::string authCapability,
                                                                 std::string hostedAuthAccessToken) const;
  // Public POST /v1/level2-recovery/status/challenge; the challenge must come
  // back bound to what was sent ("Z7 Level 2 response-resume challenge changed
  // its source binding.").
  QCoro::Task<Z7Level2ResponseResumeChallenge> startLevel2ResponseResumeChallenge(
      std::string authorizationId, std::optional<std::string> stepUpBearer, std::string consumedCapability,
      ZelvaneZ7Level2CapabilityPhase sourcePhase, std::string userId) const;
  // Public POST /v1/level2-recovery/status {"challenge_id", "signature"}.
  QCoro::Task<Z7Level2ResponseResumeResult> completeLevel2ResponseResume(std::string challengeId,
                                                                         std::optional<std::string> stepUpBearer,
                                                                         std::string signature) const;
  // Authenticated POST /v1/users/{user}/key-authority/level2/release/prepare; 200 or 201.
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareZ7Level2OwnerKeyRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::optional<std::string> stepUpToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) const;
  // Authenticated POST /v1/users/{user}/key-authority/level2/release/finalize; 200.
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeZ7Level2OwnerKeyRelease(std::string authorizationId,
                                                                              Json keyAuthorityResponse,
                                                                              std::string sessionToken,
                                                                              std::optional<std::string> stepUpToken,
                                                                              std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneLevel2RecoveryEndpoints() = default;
};

}  // namespace zelvane
