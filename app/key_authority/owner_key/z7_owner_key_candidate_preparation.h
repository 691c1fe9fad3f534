// Preparing a candidate owner key up to KA_CANDIDATE_PREPARED: reserve (or
// adopt) the owner-key operation, prove that the server-authored canonical Key
// Authority body carries this app's bindings, open the candidate's live
// factor, wrap the owner key under the new password and that factor, prepare
// the Share-A registration, sign the current-key proof of a re-key, hand the
// local material and the journal record to the caller, complete the candidate
// at the Key Authority, finalize it at the app server and read it back.
//
// The remote steps go through Z7CandidatePreparationSteps; the service's
// steps forward to its Key Authority callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/bytes.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_prepared_candidate.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_operation_journal_record.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class Clock;
class SecureRandom;
class VaultTimeLockProvider;
class Z7KeyAuthorityAppServer;

inline constexpr char kZ7ReservedCandidateMismatch[] = "Reserved Z7 candidate does not match the requested operation.";
inline constexpr char kZ7CanonicalCandidateBodyInvalid[] = "Z7 canonical candidate body is invalid.";
inline constexpr char kZ7CanonicalCandidateBindingIncomplete[] = "Z7 canonical candidate binding is incomplete.";
inline constexpr char kZ7CanonicalCandidateBodyMismatch[] =
    "Z7 canonical candidate body does not match authoritative bindings.";
inline constexpr char kZ7ShareAFrequencyUnavailable[] = "Z7 recovery Share-A frequency is unavailable.";
inline constexpr char kZ7RekeyRequiresCurrentMaterial[] = "Current-key re-key requires CURRENT owner-key material.";
inline constexpr char kZ7StepUpPolicyUnsupported[] = "Z7 step-up policy is unsupported.";
inline constexpr char kZ7CurrentKeyProofVerifierMismatch[] = "Current-key proof does not match the CURRENT verifier.";
inline constexpr char kZ7LegacyCutoverUndecided[] =
    "LEGACY_CUTOVER requires a separately decided current-key migration.";
inline constexpr char kZ7CandidateReadbackMismatch[] = "Z7 candidate readback does not match local preparation.";
inline constexpr char kZ7CurrentOwnerKeyVerifierMismatch[] =
    "Current K_owner does not match the authoritative re-key verifier.";

// The bindings the server wrote into an operation's canonical Key Authority
// request body.
struct Z7CandidateCanonicalBody {
  std::string challengeId;
  std::string challengeNonce;
  std::int64_t issuedAt = 0;   // seconds since the epoch
  std::int64_t expiresAt = 0;  // seconds since the epoch
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  std::string z2AuthorizationProofSha256;
  std::string rekeyVerifierPublicKey;

  // Z7OwnerKeyOrchestrationException "Z7 canonical candidate body is
  // invalid." for a body that is not UTF-8 JSON; "Z7 canonical candidate
  // binding is incomplete." for one that is not an object, names another
  // operation or idempotency key, or lacks a member (or has it of another
  // type). Other members are ignored.
  static Z7CandidateCanonicalBody fromOperation(const ZelvaneZ7OwnerKeyOperation& operation);
};

// What a level-2 recovery persists of its candidate before the Key Authority
// completes it.
struct Z7Level2LocalCandidateMaterial {
  std::string derivedOwnerKeyId;
  std::string encodedOwnerKeyWrapper;
  std::string wrapperSha256;
  std::string passwordKdfSha256;
  std::string z7IntentSha256;
  ZelvaneZ7OwnerRecoveryShareARegistration ownerRecoveryShareARegistration;
};

// The remote and key-derivation steps of a preparation. The service's own
// steps forward to the Key Authority callbacks; tests script them.
class Z7CandidatePreparationSteps {
 public:
  using CandidateFactorStep =
      std::function<QCoro::Task<void>(const KeyAuthoritySealedFactorResponse&, KeyAuthorityFactorLease&)>;

  virtual ~Z7CandidatePreparationSteps() = default;

  virtual const Clock& clock() const = 0;
  virtual QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() = 0;
  virtual QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(
      std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId,
      std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) = 0;
  virtual QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveOperation(
      ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
      ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) = 0;
  // Reserves the candidate's factor, opens it into a lease, runs `step` and
  // disposes the lease however it ends.
  virtual QCoro::Task<void> withOpenedCandidateFactor(CandidateFactorStep step, std::string keyAuthorityAccessToken,
                                                      std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
                                                      ZelvaneZ7OwnerKeyOperation operation,
                                                      Z7RequireCurrentSession requireCurrentSession,
                                                      std::string userId) = 0;
  virtual QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(
      std::string keyAuthorityAccessToken, Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
      ZelvaneZ7OwnerKeyOperation operation, KeyAuthoritySealedFactorResponse reservation) = 0;
  virtual QCoro::Task<void> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper,
                                                      KeyAuthorityOperationReceipt receipt, std::string sessionToken,
                                                      std::string userId) = 0;
  virtual QCoro::Task<void> putPreparedCandidateOnSafetyHold(
      std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
      Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) = 0;
  // The password contribution of the new wrap under `salt` (16 bytes). The
  // preparation zero-fills the salt and disposes the contribution when it
  // ends; an implementation keeps neither.
  virtual QCoro::Task<std::shared_ptr<OwnerKeyPasswordContribution>> derivePasswordContribution(
      std::string password, std::shared_ptr<const Bytes> salt);
};

// The steps over the Key Authority callbacks; the safety hold is the saga's
// own (given as a function).
class Z7CallbackCandidatePreparationSteps final : public Z7CandidatePreparationSteps {
 public:
  using SafetyHold = std::function<QCoro::Task<void>(
      std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
      Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId)>;

  // Sees each derived salt and contribution (tests only).
  using ContributionInspection =
      std::function<void(std::shared_ptr<const Bytes>, std::shared_ptr<const OwnerKeyPasswordContribution>)>;

  Z7CallbackCandidatePreparationSteps(std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks, SafetyHold safetyHold,
                                      ContributionInspection inspection = {});

  const Clock& clock() const override;
  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() override;
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(
      std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId,
      std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) override;
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveOperation(
      ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
      ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<void> withOpenedCandidateFactor(CandidateFactorStep step, std::string keyAuthorityAccessToken,
                                              std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
                                              ZelvaneZ7OwnerKeyOperation operation,
                                              Z7RequireCurrentSession requireCurrentSession,
                                              std::string userId) override;
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string keyAuthorityAccessToken,
                                                              Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation operation,
                                                              KeyAuthoritySealedFactorResponse reservation) override;
  QCoro::Task<void> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt,
                                              std::string sessionToken, std::string userId) override;
  QCoro::Task<void> putPreparedCandidateOnSafetyHold(
      std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
      Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<std::shared_ptr<OwnerKeyPasswordContribution>> derivePasswordContribution(
      std::string password, std::shared_ptr<const Bytes> salt) override;

 private:
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks_;
  SafetyHold safetyHold_;
  ContributionInspection inspection_;
};

// One preparation's inputs: the required ones first, in the order the saga
// names them, then the optional ones. Callers pass the same hosted-auth token
// as Key Authority access token and step-up access token.
struct Z7CandidatePreparationRequest {
  std::string authIntentSha256;
  std::string keyAuthorityAccessToken;
  std::string candidateAuthorityOwnerKeyId;
  std::string deathMaterialRootSha256;
  std::string idempotencyKey;
  ZelvaneAuthFlowObservationPtr observation;
  std::string operationId;
  std::string packageRootSha256;
  std::string newPassword;
  ZelvaneZ7OwnerKeyOperationPurpose purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
  std::string userId;
  // The rekey verifier of the key to wrap.
  Z7RekeyVerifier verifier;

  std::optional<std::string> authorityBindingSha256Override;
  // CURRENT material; required for the two re-key purposes.
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> current;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  std::function<QCoro::Task<void>(Z7OwnerKeyOperationJournalRecord)> onCandidateJournalPrepared;
  std::function<QCoro::Task<void>(Z7Level2LocalCandidateMaterial)> onLocalMaterialPrepared;
  std::function<QCoro::Task<void>(Z7PreparedOwnerKeyCandidate)> onPrepared;
  std::function<QCoro::Task<void>(ZelvaneZ7OwnerKeyOperation)> onReserved;
  std::optional<std::string> recoveryAuthorizationId;
  Z7RequireCurrentSession requireCurrentSession;
  std::optional<ZelvaneZ7OwnerKeyOperation> reservedOperation;
};

// What a preparation uses besides its steps; all must outlive the call.
struct Z7CandidatePreparationContext {
  std::shared_ptr<Z7CandidatePreparationSteps> steps;
  std::shared_ptr<Z7KeyAuthorityAppServer> apiClient;
  VaultTimeLockProvider* timeLockProvider = nullptr;
  SecureRandom* random = nullptr;
};

// Prepares the candidate of `ownerKey` (borrowed: the caller keeps and
// disposes it). Z7OwnerKeyOrchestrationException with the messages above;
// failures of the steps, the server port, the wrap, the time lock and the
// caller's functions pass on unchanged. When `onPrepared` (or the session
// check around it) fails and a session check is given, the candidate is put
// on safety hold first; a failing hold's own failure is then what passes on.
QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareZ7OwnerKeyCandidate(Z7CandidatePreparationContext context,
                                                                    SensitiveBytes& ownerKey,
                                                                    Z7CandidatePreparationRequest request);

// What a password re-key preparation uses; all must outlive the call.
struct Z7PasswordRekeyPreparationContext {
  using CurrentOwnerKeyRunner = std::function<QCoro::Task<Z7PreparedOwnerKeyCandidate>(
      std::function<QCoro::Task<Z7PreparedOwnerKeyCandidate>(SensitiveBytes&)> action,
      Z7CurrentOwnerKeyRequest request)>;

  Z7CandidatePreparationContext preparation;
  std::shared_ptr<Z7AuthorizedOwnerKeyStore> store;
  // Runs the action with the live-unwrapped CURRENT key (the saga's owner-key
  // access, under the user's owner-key usage lock).
  CurrentOwnerKeyRunner withCurrentOwnerKey;
  std::function<std::string()> newUuidV4;
};

// The inputs of preparePasswordRekey; the access token serves as Key
// Authority and step-up token.
struct Z7PasswordRekeyRequest {
  std::string currentPassword;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::string newPassword;
  std::function<QCoro::Task<void>(Z7PreparedOwnerKeyCandidate)> onPrepared;
  Z7RequireCurrentSession requireCurrentSession;  // required
  std::string sessionToken;
  std::string accessToken;
  std::string userId;
};

// Unwraps the CURRENT key live, proves it against the authority's re-key
// verifier ("Current K_owner does not match the authoritative re-key
// verifier." otherwise), stores it as CURRENT and prepares the same key under
// the new password (purpose password-rekey), all while the unwrap's live
// factor lease is open.
QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareZ7PasswordRekey(Z7PasswordRekeyPreparationContext context,
                                                                Z7PasswordRekeyRequest request);

// The Key Authority purpose of an operation purpose; Z7OwnerKeyOrchestration-
// Exception "LEGACY_CUTOVER requires a separately decided current-key
// migration." for the legacy cutover.
KeyAuthorityPurpose z7CandidateKeyAuthorityPurpose(ZelvaneZ7OwnerKeyOperationPurpose purpose);

}  // namespace zelvane
