// The owner-key saga: every change of the owner key is an owner-key operation
// that the app server records and the Key Authority countersigns, while the
// device keeps the staged candidate, an operation journal and, in the end,
// the CURRENT key. The application root builds one service per onboarding
// task on the Key Authority callbacks it has just mounted and drops it after;
// the service keeps nothing between calls.
//
// This header holds the service object and the routines that the onboarding
// flows share: reading an onboarding resume, the exact check of a terminal
// onboarding safety hold, the nonterminal-state test, clearing the local
// resume state and the Key Authority conflict test.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/owner_key/z7_owner_key_prepared_candidate.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

class KeyAuthorityBridge;
struct Z7Level2RecoveryRequest;
class Z7KeyAuthorityOnboardingAccess;
class Z7OnboardingAbandonmentCallbacks;

class SecureRandom;
class VaultTimeLockProvider;
struct OwnerKeyPasswordContribution;

inline constexpr char kZ7TerminalOnboardingHoldInconsistent[] =
    "Terminal Z7 onboarding SAFETY_HOLD readback is inconsistent.";
inline constexpr char kZ7OnboardingJournalCleanupMismatch[] = "Z7 onboarding journal does not match operation cleanup.";

// Fails when the session that started the task is no longer current.
using Z7SagaSessionCheck = std::function<void()>;

struct Z7CurrentOwnerKeyRequest;
struct Z7CandidatePreparationRequest;

class Z7OwnerKeyOrchestrationService {
 public:
  struct Options {
    std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
    std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
    // The mounted abandonment callbacks; the service builds its onboarding
    // access over them. Needed by abandonInterruptedOnboarding only.
    std::shared_ptr<Z7OnboardingAbandonmentCallbacks> abandonmentCallbacks;
    // Inspection for tests (none in the product): called with each fresh
    // onboarding's K_owner holder right after it is made, and with each
    // candidate preparation's salt and password contribution right after the
    // derivation, so a test can read them once the call has ended.
    std::function<void(std::shared_ptr<const SensitiveBytes>)> ownerKeyInspection;
    std::function<void(std::shared_ptr<const Bytes>, std::shared_ptr<const OwnerKeyPasswordContribution>)>
        passwordContributionInspection;
  };

  // The server port, the callbacks, the store, the provider and the random
  // source must outlive every call.
  Z7OwnerKeyOrchestrationService(std::shared_ptr<Z7KeyAuthorityAppServer> apiClient,
                                 std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks,
                                 std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore,
                                 VaultTimeLockProvider& timeLockProvider, SecureRandom& random, Options options = {});

  // ----- shared onboarding routines -----
  // The resume; a 404, or a 403 whose trimmed message is "forbidden", becomes
  // Z7InterruptedOnboardingRestartRequiredException(true).
  static QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> readOnboardingResume(
      std::shared_ptr<Z7KeyAuthorityAppServer> apiClient, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);
  // Z7OwnerKeyOrchestrationException "Terminal Z7 onboarding SAFETY_HOLD
  // readback is inconsistent." unless the resume is exactly a terminal
  // onboarding hold of `operationId` (from `expectedOrigin` when given).
  static void requireExactTerminalOnboardingSafetyHold(
      std::string_view operationId, const ZelvaneZ7OwnerKeyOperationResume& resume,
      std::optional<ZelvaneZ7OwnerKeyOperationState> expectedOrigin = std::nullopt);
  static bool isNonterminalOnboardingState(ZelvaneZ7OwnerKeyOperationState state);
  // Deletes the operation's staged candidate and then its journal record;
  // "Z7 onboarding journal does not match operation cleanup." (nothing
  // deleted) for a record of another operation, purpose or candidate.
  static QCoro::Task<void> clearExactOnboardingResumeState(
      std::string operationId, std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal,
      std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore, std::string userId,
      std::optional<std::string> expectedCandidateOwnerKeyId = std::nullopt,
      Z7SagaSessionCheck requireCurrentSession = {});
  // The former with this service's journal and store.
  QCoro::Task<void> clearOnboardingResumeState(std::string operationId, std::string userId) const;
  static bool isKeyAuthorityConflict(const KeyAuthorityTransportException& failure, std::string_view errorCode);
  std::string newUuidV4() const;
  static std::string emptyRoot(std::string_view label, std::string_view userId);

  // ----- owner-key access -----
  // Unwraps the CURRENT key live from the server's envelope with the password
  // and a live factor lease and runs `action` with it, under the user's
  // owner-key usage lock. Z7OwnerKeyOrchestrationException "Live K_owner is
  // unavailable after local account closure." when the account is closed
  // locally. The password contribution is disposed however it ends.
  template <typename T>
  QCoro::Task<T> withCurrentOwnerKey(std::function<QCoro::Task<T>(SensitiveBytes&)> action,
                                     Z7CurrentOwnerKeyRequest request) const;
  // Unwraps the key live ("prefer" access chain) and stores it as CURRENT
  // once its verifier matches the authority ("Restored K_owner does not
  // match CURRENT authority." otherwise).
  QCoro::Task<void> restoreCurrentPackageKeys(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string password, Z7SagaSessionCheck requireCurrentSession,
      std::string sessionToken, std::string accessToken, std::string userId,
      std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver = {}) const;
  // The stored CURRENT key, verified against the server's current material.
  template <typename T>
  QCoro::Task<T> withStoredCurrentOwnerKey(std::function<QCoro::Task<T>(SensitiveBytes&)> action,
                                           std::string sessionToken, std::string userId) const;

  // ----- fresh onboarding and reconciliation -----
  // Finishes the local cleanup of an expired onboarding whose completion the
  // server already holds: with a journaled held operation, checks the
  // resume (an exact hold from RESERVED), the record and the server's
  // completion against it, clears the staged candidate and operation journal
  // of that operation and then the expired-onboarding record. Nothing without
  // an expired-onboarding journal or record.
  QCoro::Task<void> reconcilePendingExpiredOnboardingCompletion(Z7SagaSessionCheck requireCurrentSession,
                                                                std::string sessionToken,
                                                                std::optional<std::string> stepUpAccessToken,
                                                                std::string userId) const;
  // The account's first owner key: after a pending expired completion and
  // the local leftovers of an earlier onboarding are cleared, a new random
  // K_owner is prepared, committed as generation 1 with empty roots, checked
  // against the server's readback ("Fresh Z7 owner-key readback does not
  // match the committed candidate.") and stored as CURRENT. "Z7 onboarding
  // heartbeat frequency must be positive." before anything else for
  // `frequencyDays` < 1. K_owner is zero-filled however it ends. Run only
  // while the server has no pending onboarding.
  QCoro::Task<VaultReleaseInitializationResult> initializeFreshOwnerKey(
      ZelvaneEmailOtpResolver emailOtpResolver, std::int64_t frequencyDays, std::string password,
      Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::string stepUpAccessToken,
      std::string userId) const;
  // Removes a staged candidate and an onboarding journal record that an
  // earlier onboarding left (its crash, or an abandonment whose local cleanup
  // failed): the key was never committed, and staging is write-once, so it
  // would refuse every later onboarding. A journal record of another purpose
  // is left alone.
  QCoro::Task<void> clearLeftoverOnboardingState(std::string userId, Z7SagaSessionCheck requireCurrentSession) const;
  // After an onboarding committed at the server: finishes a pending expired
  // completion, unwraps the server's CURRENT key live ("prefer" access
  // chain; the step-up token serves the Key Authority too), stores it as
  // CURRENT once its rekey verifier is the material's (Z7OwnerKeyOrchestration-
  // Exception "Reconciled K_owner does not match CURRENT authority."
  // otherwise) and clears the local resume state of the material's source
  // operation.
  QCoro::Task<VaultReleaseInitializationResult> reconcileCommittedOnboarding(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string password, Z7SagaSessionCheck requireCurrentSession,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId,
      std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver = {}) const;
  // ----- end of fresh onboarding and reconciliation -----

  // ----- interrupted onboarding -----
  // Continues the pending onboarding `operationId` whose candidate authority
  // owner-key id is `candidateOwnerKeyId` with exactly its staged key, journal
  // and server state; see resumeZ7InterruptedOnboarding for the decisions.
  // The result is reconcileCommittedOnboarding's. Ends with
  // ZelvaneZ7ExpiredOnboardingCompleted for an expired reservation and with
  // Z7InterruptedOnboardingRestartRequiredException after a hold that asks
  // for a restart.
  QCoro::Task<VaultReleaseInitializationResult> resumeInterruptedOnboarding(
      std::string candidateOwnerKeyId, ZelvaneEmailOtpResolver emailOtpResolver, std::string operationId,
      std::string password, Z7SagaSessionCheck requireCurrentSession, std::string sessionToken,
      std::string stepUpAccessToken, std::string userId) const;
  // Gives up the server's active onboarding `operation` at the app server and
  // the Key Authority, then clears this device's state of it (failures there
  // are ignored); see abandonZ7InterruptedOnboarding. KeyAuthorityBridge-
  // Exception "Z7 onboarding abandonment authority is not mounted." before
  // anything when the service was built without abandonment callbacks.
  QCoro::Task<void> abandonInterruptedOnboarding(ZelvaneEmailOtpResolver emailOtpResolver,
                                                 ZelvaneZ7ActiveOperation operation,
                                                 Z7SagaSessionCheck requireCurrentSession, std::string sessionToken,
                                                 std::string stepUpAccessToken, std::string userId) const;
  const std::shared_ptr<Z7KeyAuthorityOnboardingAccess>& onboardingAccess() const { return onboardingAccess_; }
  // ----- end of interrupted onboarding -----

  // ----- candidate commit -----
  // The Key Authority state of the same wire value; Z7OwnerKeyOrchestration-
  // Exception "Z7 owner-key state is unsupported by the Key Authority." when
  // there is none.
  static KeyAuthorityCandidateState candidateState(ZelvaneZ7OwnerKeyOperationState state);
  // Whether an onboarding's final advance may have reached the Key Authority
  // although no answer came back: no response or a time-out, an app-server
  // status 408, 429 or >= 500, a Key Authority failure without status or with
  // one of those.
  static bool isUnknownOnboardingAdvanceOutcome(const std::exception_ptr& failure);
  // The operation read back through the callbacks; Z7OwnerKeyOrchestration-
  // Exception "Z7 transition readback is <read>; expected <expected>." when
  // it is in another state.
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> readExpected(ZelvaneZ7OwnerKeyOperationState expectedState,
                                                       std::string operationId, std::string sessionToken,
                                                       std::string userId) const;
  // Awaited once, right before the AUTH_COMMIT_REQUIRED step's advance: the
  // password change records its hosted-auth checkpoints there; onboarding
  // and recovery pass one that does nothing.
  using CommitAuth = std::function<QCoro::Task<void>()>;
  // Drives a prepared candidate from the state the server reports to
  // COMMITTED, one lifecycle step at a time, each read back in exactly the
  // next state; stores the Share-A registration before the last step. A
  // first onboarding (purpose onboarding, current generation 0) commits with
  // the acknowledgement exchange. Z7OwnerKeyOrchestrationException (see the
  // messages in the cpp) or the callbacks' failures unchanged;
  // Z7InterruptedOnboardingRestartRequiredException(false) when the
  // acknowledgement's receipt key was rotated.
  QCoro::Task<void> commitPreparedCandidate(std::string keyAuthorityAccessToken, CommitAuth commitAuth,
                                            Z7PreparedOwnerKeyCandidate candidate, std::string sessionToken,
                                            std::string stepUpAccessToken, std::string userId,
                                            ZelvaneEmailOtpResolver emailOtpResolver = {},
                                            Z7SagaSessionCheck requireCurrentSession = {}) const;
  // Commits a password re-key (the access token serves both Key Authority and
  // step-up) and promotes the stored CURRENT key to the committed generation
  // once the server's current material is the candidate's.
  QCoro::Task<VaultReleasePasswordRekeyResult> commitPasswordRekey(CommitAuth commitAuth,
                                                                   ZelvaneEmailOtpResolver emailOtpResolver,
                                                                   Z7PreparedOwnerKeyCandidate candidate,
                                                                   Z7SagaSessionCheck requireCurrentSession,
                                                                   std::string sessionToken, std::string accessToken,
                                                                   std::string userId) const;
  // Puts the candidate on safety hold from whatever state it is in (failures
  // of the hold request are ignored; the SAFETY_HOLD readback is not);
  // nothing for a held candidate; "A committed Z7 owner-key candidate cannot
  // enter safety hold." for a committed one.
  QCoro::Task<void> putPreparedCandidateOnSafetyHold(std::string keyAuthorityAccessToken,
                                                     ZelvaneEmailOtpResolver emailOtpResolver,
                                                     Z7PreparedOwnerKeyCandidate candidate,
                                                     Z7SagaSessionCheck requireCurrentSession, std::string sessionToken,
                                                     std::string stepUpAccessToken, std::string userId) const;
  // ----- end of candidate commit -----

  // ----- candidate preparation -----
  // Prepares the candidate of `ownerKey` (borrowed) up to
  // KA_CANDIDATE_PREPARED through the Key Authority callbacks; see
  // prepareZ7OwnerKeyCandidate.
  QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareCandidate(SensitiveBytes& ownerKey,
                                                            Z7CandidatePreparationRequest request) const;
  // The password re-key's candidate: the CURRENT key unwrapped live with the
  // current password, stored as CURRENT, and prepared under the new password;
  // see prepareZ7PasswordRekey. `requireCurrentSession` is required.
  QCoro::Task<Z7PreparedOwnerKeyCandidate> preparePasswordRekey(
      std::string currentPassword, ZelvaneEmailOtpResolver emailOtpResolver, std::string newPassword,
      std::function<QCoro::Task<void>(Z7PreparedOwnerKeyCandidate)> onPrepared,
      Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::string accessToken,
      std::string userId) const;
  // ----- end of candidate preparation -----

  // Level-2 recovery through this service with the recovery's Key Authority
  // bridge; see recoverZ7Level2OwnerKey.
  QCoro::Task<VaultReleasePasswordRekeyResult> recoverLevel2OwnerKey(KeyAuthorityBridge& bridge,
                                                                     Z7Level2RecoveryRequest request) const;

  const std::shared_ptr<Z7KeyAuthorityAppServer>& apiClient() const { return apiClient_; }
  const std::shared_ptr<Z7KeyAuthorityCallbacks>& callbacks() const { return callbacks_; }
  const std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore>& authorizedOwnerKeyStore() const { return store_; }
  const std::shared_ptr<Z7OwnerKeyOperationJournal>& operationJournal() const { return options_.operationJournal; }
  const std::shared_ptr<Z7ExpiredOnboardingJournal>& expiredOnboardingJournal() const {
    return options_.expiredOnboardingJournal;
  }
  VaultTimeLockProvider& timeLockProvider() const { return timeLockProvider_; }
  SecureRandom& random() const { return random_; }
  const Options& options() const { return options_; }

 private:
  // ----- candidate commit -----
  struct CommitRun;
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> advanceStep(std::shared_ptr<CommitRun> run,
                                                      ZelvaneZ7OwnerKeyOperationState from,
                                                      ZelvaneZ7OwnerKeyOperationState to, std::string seed,
                                                      ZelvaneZ7OwnerKeyOperation readback) const;
  QCoro::Task<void> commitWithAcknowledgement(std::shared_ptr<CommitRun> run, ZelvaneZ7OwnerKeyOperation readback,
                                              bool resumedAtFinalStep) const;
  QCoro::Task<std::optional<KeyAuthorityLifecycleReceipt>> acknowledgeCommit(std::shared_ptr<CommitRun> run,
                                                                             std::string idempotencyKey) const;
  // ----- end of candidate commit -----

  std::shared_ptr<Z7KeyAuthorityAppServer> apiClient_;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks_;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store_;
  VaultTimeLockProvider& timeLockProvider_;
  SecureRandom& random_;
  Options options_;
  std::shared_ptr<Z7KeyAuthorityOnboardingAccess> onboardingAccess_;
};

}  // namespace zelvane

#include "app/key_authority/owner_key/z7_owner_key_access.h"
