// The app server's calls that the Key Authority callbacks make, as one narrow
// port: the mount hands the callbacks the implementation over the app's
// ZelvaneApiClient; tests hand them a scripted server. Each call keeps the
// API client's own checks, answers and failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/zelvane_device_enrollment_endpoints.h"
#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_finalize_records.h"
#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"
#include "app/api/owner_key/zelvane_candidate_lifecycle_records.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/api/owner_key/zelvane_z7_candidate_prepared_envelope.h"
#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_request.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/api/recovery/zelvane_z7_level2_owner_key_release.h"
#include "app/core/json.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class ZelvaneApiClient;

class Z7KeyAuthorityAppServer {
 public:
  virtual ~Z7KeyAuthorityAppServer() = default;

  virtual QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) = 0;
  virtual QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                                    std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string idempotencyKey,
                                                                                std::string operationId,
                                                                                std::string sessionToken,
                                                                                std::string userId) = 0;
  virtual QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt receipt, std::string sessionToken,
                                                          std::optional<std::string> stepUpAccessToken,
                                                          DeviceEnrollmentTicket ticket, std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(
      ZelvaneZ7LifecycleContextRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(
      ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
      std::string userId) = 0;

  // ----- check-in and release head -----
  // These have a default that refuses, so that a port made for other work
  // need not carry them; the port over the API client forwards each.
  virtual QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest request,
                                                                     std::string sessionToken,
                                                                     std::optional<std::string> stepUpAccessToken,
                                                                     std::string userId);
  virtual QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeZ7Heartbeat(std::string operationId,
                                                                    ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                                    std::string sessionToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7DeathShareCommit> finalizeZ7DeathShareB(std::string childOperationId,
                                                                       std::string materialId,
                                                                       ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                                       std::string sessionToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> putZ7HeartbeatOnSafetyHold(
      std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> getZ7HeartbeatFinalReadback(std::string operationId,
                                                                                   std::string sessionToken,
                                                                                   std::string userId);
  virtual QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeZ7ReleaseHeadAdoption(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeZ7ReleaseHeadAdoption(
      std::string authorizationChallengeId, Json keyAuthorityReceipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  // ----- end of check-in and release head -----
  // ----- owner-key saga -----
  // A server that does not take part in the saga (the live-factor and
  // enrolment scripts of tests) answers each of these with StateError
  // "Z7 owner-key saga call is unavailable."; the port over the API client
  // answers them all.
  // The challenge of an operation under a level-2 recovery authorization
  // (no access chain).
  virtual QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startRecoveryAuthorizedKeyAuthorityChallenge(
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId,
      std::string recoveryAuthorizationId);
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(
      ZelvaneZ7OwnerKeyOperationRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId);
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string operationId,
                                                                         std::string sessionToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                           std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId);
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId, bool includeFinalAdvance);
  virtual QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> registerZ7OwnerRecoveryShareA(
      std::optional<std::string> recoveryAuthorizationId, ZelvaneZ7OwnerRecoveryShareARegistration registration,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId);
  virtual QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string sessionToken,
                                                                                     std::string userId);
  virtual QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization> authorizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId);
  virtual QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationChallengeId, Json committedReceipt, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  virtual QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                            std::optional<std::string> stepUpAccessToken,
                                                            std::string userId);
  virtual QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId);
  // ----- end of owner-key saga -----
  // ----- level-2 recovery -----
  // The app server's half of a level-2 share release. A server that takes no
  // part in level-2 recovery answers each with StateError "Z7 level-2 release
  // call is unavailable."; the port over the API client forwards both.
  virtual QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareZ7Level2OwnerKeyRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::optional<std::string> stepUpToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId);
  virtual QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeZ7Level2OwnerKeyRelease(
      std::string authorizationId, Json keyAuthorityResponse, std::string sessionToken,
      std::optional<std::string> stepUpToken, std::string userId);
  // ----- end of level-2 recovery -----
  // ----- onboarding resume -----
  // The app server's calls that resume an interrupted onboarding: rebind the
  // operation to the current session, and authorize and finalize the
  // completion of an expired one (each answer the server's JSON object as it
  // came). A server that takes no part in resuming answers each with
  // StateError "Z7 onboarding resume call is unavailable."; the port over the
  // API client forwards all three.
  virtual QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindZ7OnboardingOperationSession(
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  virtual QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                                       std::optional<std::string> emailOtp,
                                                       std::int64_t expectedRevision, std::string operationId,
                                                       std::string sessionToken,
                                                       std::optional<std::string> stepUpAccessToken,
                                                       std::string userId);
  virtual QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                                      std::string sessionToken,
                                                      std::optional<std::string> stepUpAccessToken, std::string userId);
  // ----- end of onboarding resume -----
};

// The port over the app's API client, which it shares.
std::shared_ptr<Z7KeyAuthorityAppServer> createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient> client);

}  // namespace zelvane
