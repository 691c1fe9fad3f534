// Level-2 owner-key recovery: on a new installation, once Share A's time lock
// has matured, the app server and the Key Authority release both shares of the
// owner key to this installation. The device opens Share B (sealed to its
// recipient key) and Share A (with the drand beacon of its round), rebuilds the
// owner key, proves it is the key the authority names as CURRENT, re-wraps the
// same key under the new password as the next generation's candidate (purpose
// level2-recovery), commits it and stores it as CURRENT.
//
// While the candidate is prepared, after the wrap and before the Key
// Authority completes it, the candidate's local material is handed to the
// caller as a continuation record, which the caller stores.
//
// The remote and opening steps go through Z7Level2RecoverySteps; the
// production steps forward to the saga service, its Key Authority callbacks
// (their app-server port for the release calls) and the Key Authority bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/api/recovery/zelvane_z7_level2_owner_key_release.h"
#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/level2/z7_level2_continuation_record.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_prepared_candidate.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class KeyAuthorityBridge;
class KeyAuthorityClient;
class Z7OwnerKeyOrchestrationService;

inline constexpr char kZ7Level2ShareANotBeforeMismatch[] = "Level 2 Share A not-before does not match its round.";
inline constexpr char kZ7Level2NotCurrentOwnerKey[] = "Level 2 recovery did not reconstruct the CURRENT owner key.";
inline constexpr char kZ7Level2ContinuationUnavailable[] =
    "Level 2 candidate continuation is unavailable after preparation.";
inline constexpr char kZ7Level2WrapperChangedKey[] = "Level 2 candidate wrapper changed the recovered owner key.";
inline constexpr char kZ7Level2CommitReadbackInconsistent[] = "Level 2 owner-key commit readback is inconsistent.";
inline constexpr char kZ7Level2ContinuationOfAnotherRecovery[] =
    "Level 2 candidate continuation does not match this recovery.";
inline constexpr char kZ7Level2OperationMismatch[] = "Level 2 candidate operation does not match its continuation.";
inline constexpr char kZ7Level2SafetyHold[] = "Level 2 candidate is in SAFETY_HOLD.";
inline constexpr char kZ7Level2ContinuationNotCurrent[] =
    "Level 2 candidate continuation does not match CURRENT authority.";
inline constexpr char kZ7Level2CommittedUnavailable[] = "Committed Level 2 authority is unavailable for verification.";
inline constexpr char kZ7Level2ResumeUnavailable[] = "Level 2 candidate operation is unavailable for resume.";
inline constexpr char kZ7Level2FactorReservationMismatch[] =
    "Level 2 factor reservation does not match its continuation.";
inline constexpr char kZ7Level2CandidateReadbackMismatch[] =
    "Level 2 candidate readback does not match its continuation.";
inline constexpr char kZ7Level2CommittedMismatch[] = "Committed Level 2 authority does not match its continuation.";
inline constexpr char kZ7Level2PreparationChangedOperation[] =
    "Z7 Level 2 release preparation changed its bound operation.";
inline constexpr char kZ7Level2ReleaseChangedParent[] = "Key Authority Level 2 release changed its parent binding.";
inline constexpr char kZ7Level2ReleaseMismatch[] =
    "Zelvane Level 2 release does not match the verified authority response.";

// Both halves of a level-2 release as this installation received them.
struct Z7Level2ReleasedOwnerKeyShares {
  KeyAuthorityLevel2OwnerKeyRecoveryResponse keyAuthorityResponse;
  ZelvaneZ7Level2OwnerKeyRelease release;
  // The preparation, the Key Authority response or the release said replayed.
  bool replayed = false;
};

// The three remote calls of a share release: the app server's preparation,
// the Key Authority's share call and the app server's finalize.
class Z7Level2ReleaseSteps {
 public:
  virtual ~Z7Level2ReleaseSteps() = default;

  virtual QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::string stepUpAccessToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) = 0;
  virtual QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShare(
      bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint) = 0;
  virtual QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeRelease(std::string authorizationId,
                                                                      Json keyAuthorityResponse,
                                                                      std::string sessionToken,
                                                                      std::string stepUpAccessToken,
                                                                      std::string userId) = 0;
};

// The release calls over the Key Authority callbacks: their app-server port
// and their Key Authority client. The callbacks must outlive the steps.
class Z7CallbacksLevel2ReleaseSteps final : public Z7Level2ReleaseSteps {
 public:
  explicit Z7CallbacksLevel2ReleaseSteps(const Z7KeyAuthorityCallbacks& callbacks) : callbacks_(callbacks) {}

  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::string stepUpAccessToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override;
  QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShare(
      bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint) override;
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeRelease(std::string authorizationId, Json keyAuthorityResponse,
                                                              std::string sessionToken, std::string stepUpAccessToken,
                                                              std::string userId) override;

 private:
  const Z7KeyAuthorityCallbacks& callbacks_;
};

// The steps a level-2 recovery takes outside this file. Openings answer the
// share in a holder the recovery shares with the caller of the step, so the
// recovery disposes it and nothing else.
class Z7Level2RecoverySteps : public Z7Level2ReleaseSteps {
 public:
  virtual QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() = 0;
  virtual QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(std::string recoveryAuthorizationId,
                                                                                   std::string sessionToken,
                                                                                   std::string stepUpAccessToken,
                                                                                   std::string userId) = 0;
  virtual QCoro::Task<std::shared_ptr<SensitiveBytes>> openSealedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                        std::string expectedClientInstallId,
                                                                        KeyAuthoritySealedFactorResponse response) = 0;
  virtual QCoro::Task<std::shared_ptr<SensitiveBytes>> openReplayedShareB(
      ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
      KeyAuthoritySealedFactorResponse response) = 0;
  virtual QCoro::Task<std::shared_ptr<SensitiveBytes>> openTimeLockedShareA(std::string ciphertext, std::string scheme,
                                                                            UtcInstant notBefore,
                                                                            std::int64_t round) = 0;
  // The owner key rebuilt from both shares (borrowed, neither changed nor
  // wiped); the default is the protocol's recombination.
  virtual std::shared_ptr<SensitiveBytes> recombine(const std::string& shareASha256, const std::string& shareBSha256,
                                                    ByteView shareA, ByteView shareB);
  virtual QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getCurrentOwnerKeyMaterial(std::string sessionToken,
                                                                                   std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getOperationResume(std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string stepUpAccessToken,
                                                                           std::string userId) = 0;
  // The candidate preparation of the saga with `ownerKey` borrowed.
  virtual QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareCandidate(SensitiveBytes& ownerKey,
                                                                    Z7CandidatePreparationRequest request) = 0;
  // The saga's commit of a prepared candidate (its commit-auth step does nothing).
  virtual QCoro::Task<void> commitPreparedCandidate(std::string keyAuthorityAccessToken,
                                                    Z7PreparedOwnerKeyCandidate candidate, std::string sessionToken,
                                                    std::string stepUpAccessToken, std::string userId) = 0;
  // The owner-key operation as the app server holds it.
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperation> readOperation(std::string operationId, std::string sessionToken,
                                                                std::string userId) = 0;
  // The Key Authority callbacks' candidate-factor reservation, completion and
  // the app server's CANDIDATE_PREPARED finalize.
  virtual QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFactor(
      std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
      ZelvaneZ7OwnerKeyOperation operation, std::string userId) = 0;
  virtual QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(
      std::string keyAuthorityAccessToken, Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
      ZelvaneZ7OwnerKeyOperation operation, KeyAuthoritySealedFactorResponse reservation) = 0;
  virtual QCoro::Task<void> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper,
                                                      KeyAuthorityOperationReceipt receipt, std::string sessionToken,
                                                      std::string userId) = 0;
  // The authorized owner-key store's CURRENT write.
  virtual QCoro::Task<void> writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation,
                                         SensitiveBytes& ownerKey, std::string userId) = 0;
};

// The steps over the saga service (its callbacks, server port, preparation,
// commit and store) and the recovery's Key Authority bridge. Both must
// outlive the recovery.
class Z7ServiceLevel2RecoverySteps final : public Z7Level2RecoverySteps {
 public:
  Z7ServiceLevel2RecoverySteps(const Z7OwnerKeyOrchestrationService& service, KeyAuthorityBridge& bridge);

  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() override;
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(std::string recoveryAuthorizationId,
                                                                           std::string sessionToken,
                                                                           std::string stepUpAccessToken,
                                                                           std::string userId) override;
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::string stepUpAccessToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override;
  QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShare(
      bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint) override;
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeRelease(std::string authorizationId, Json keyAuthorityResponse,
                                                              std::string sessionToken, std::string stepUpAccessToken,
                                                              std::string userId) override;
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openSealedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                std::string expectedClientInstallId,
                                                                KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openReplayedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                  std::string expectedClientInstallId,
                                                                  KeyAuthoritySealedFactorResponse response) override;
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openTimeLockedShareA(std::string ciphertext, std::string scheme,
                                                                    UtcInstant notBefore, std::int64_t round) override;
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getCurrentOwnerKeyMaterial(std::string sessionToken,
                                                                           std::string userId) override;
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getOperationResume(std::string operationId, std::string sessionToken,
                                                                   std::string stepUpAccessToken,
                                                                   std::string userId) override;
  QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareCandidate(SensitiveBytes& ownerKey,
                                                            Z7CandidatePreparationRequest request) override;
  QCoro::Task<void> commitPreparedCandidate(std::string keyAuthorityAccessToken, Z7PreparedOwnerKeyCandidate candidate,
                                            std::string sessionToken, std::string stepUpAccessToken,
                                            std::string userId) override;
  QCoro::Task<void> writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation, SensitiveBytes& ownerKey,
                                 std::string userId) override;

  QCoro::Task<ZelvaneZ7OwnerKeyOperation> readOperation(std::string operationId, std::string sessionToken,
                                                        std::string userId) override;
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFactor(
      std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
      ZelvaneZ7OwnerKeyOperation operation, std::string userId) override;
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string keyAuthorityAccessToken,
                                                              Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation operation,
                                                              KeyAuthoritySealedFactorResponse reservation) override;
  QCoro::Task<void> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt,
                                              std::string sessionToken, std::string userId) override;

 private:
  const Z7OwnerKeyOrchestrationService& service_;
  KeyAuthorityBridge& bridge_;
};

// The inputs of a level-2 recovery, from the recovery record the application
// root holds (the Key Authority access token also serves as step-up token
// when none is given apart).
struct Z7Level2RecoveryRequest {
  std::string authorityBindingSha256;
  std::string keyAuthorityAccessToken;
  std::string candidateAuthorityOwnerKeyId;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  std::string idempotencyKey;
  std::string targetClientInstallId;
  // The stored continuation of this recovery, or nothing.
  std::function<QCoro::Task<std::optional<Z7Level2CandidateContinuation>>()> readContinuation;
  std::string newPassword;
  std::string operationId;
  // Stores the continuation; awaited during the candidate's preparation.
  std::function<QCoro::Task<void>(Z7Level2CandidateContinuation)> writeContinuation;
  std::string recoveryAuthorizationId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
};

// Asks the app server to prepare the release, forwards its canonical Key
// Authority body, has the server finalize the release with the whole Key
// Authority answer and checks that both halves agree.
// ZelvaneApiConfigurationException with the three release messages above;
// the steps' failures pass on unchanged.
QCoro::Task<Z7Level2ReleasedOwnerKeyShares> recoverZ7Level2OwnerKeyShares(
    Z7Level2ReleaseSteps& steps, Z7OwnerKeyOperationAuthorization authorization, std::string keyAuthorityAccessToken,
    std::string idempotencyKey, std::string operationId, KeyAuthorityInstallationKey installationKey,
    std::string recoveryAuthorizationId, std::string sessionToken, std::string stepUpAccessToken, std::string userId);

// The operation resume, or nothing when the server answers 404.
QCoro::Task<std::optional<ZelvaneZ7OwnerKeyOperationResume>> readZ7Level2OperationResumeOrNull(
    Z7Level2RecoverySteps& steps, std::string operationId, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId);

// Finishes the candidate of a stored continuation from the server's state
// without the owner key: resumes a candidate still in RESERVED (factor
// re-reserved, completed, finalized), commits what is not committed yet and
// checks the committed CURRENT authority against the continuation. Writes no
// CURRENT key.
QCoro::Task<VaultReleasePasswordRekeyResult> commitZ7Level2FromContinuation(
    Z7Level2RecoverySteps& steps, const Z7Level2RecoveryRequest& request,
    const Z7Level2CandidateContinuation& continuation);

// The whole recovery. ZelvanePasswordPolicyException(required) for an empty
// new password, before anything else; with a stored continuation, the
// continuation path (no release, no share, no CURRENT write); otherwise the
// direct path. Z7OwnerKeyOrchestrationException with the messages above;
// failures of the steps pass on unchanged. Both shares and the rebuilt key
// are disposed on every path.
QCoro::Task<VaultReleasePasswordRekeyResult> recoverZ7Level2OwnerKey(Z7Level2RecoverySteps& steps,
                                                                     Z7Level2RecoveryRequest request);

}  // namespace zelvane
