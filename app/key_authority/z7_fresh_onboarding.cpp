// Fresh onboarding and the reconciliation of a committed onboarding start by
// finishing a pending expired-onboarding completion; this file holds that
// first step and the reconciliation.
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/key_authority/z7_owner_key_orchestration_service.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"

namespace zelvane {

// Brings local onboarding state back in line with what the server already holds. The pending half
// runs first and finishes an expired onboarding: it checks the server's answers against a local
// journal record, then deletes the local state. The committed half fetches the CURRENT material,
// reopens the owner key through withCurrentOwnerKey, compares it with the material's verifier and
// writes it to the store. The session check is repeated around the awaits because the session can
// change while a coroutine is suspended, and an exception from it stops the steps that follow.
QCoro::Task<void> Z7OwnerKeyOrchestrationService::reconcilePendingExpiredOnboardingCompletion(
    Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  const auto check = [&requireCurrentSession] {
    if (requireCurrentSession) requireCurrentSession();
  };
  auto expired = options_.expiredOnboardingJournal;
  if (!expired) co_return;
  const std::optional<Z7ExpiredOnboardingJournalRecord> record = co_await expired->read(userId);
  check();
  if (!record) co_return;
  auto api = apiClient_;
  const std::string operationId = record->operationId();
  // A 404 here is not a restart: the held operation must still be readable.
  const ZelvaneZ7OwnerKeyOperationResume resume =
      co_await api->getZ7OwnerKeyOperationResume(operationId, sessionToken, stepUpAccessToken, userId, false);
  check();
  // These checks come before anything is deleted: the server must report the operation as held in
  // the reserved state, and it must be the one the record describes. A throw here leaves both
  // journals as they were.
  requireExactTerminalOnboardingSafetyHold(operationId, resume, ZelvaneZ7OwnerKeyOperationState::reserved);
  record->requireOperation(resume.operation);
  const Json answer =
      co_await api->readExpiredOnboardingCompletion(operationId, sessionToken, stepUpAccessToken, userId);
  const ZelvaneZ7ExpiredOnboardingCompletion completion = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer);
  check();
  completion.requireOperation(record->candidateOwnerKeyId(), resume.operation, userId);
  co_await clearExactOnboardingResumeState(operationId, options_.operationJournal, store_, userId,
                                           record->candidateOwnerKeyId(), requireCurrentSession);
  check();
  // The expired record goes last because it is what leads back into these steps. If clearing the
  // resume state fails, the record is still there and the next call repeats the sequence.
  co_await expired->clear(operationId, userId);
  check();
}

QCoro::Task<VaultReleaseInitializationResult> Z7OwnerKeyOrchestrationService::reconcileCommittedOnboarding(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string password, Z7SagaSessionCheck requireCurrentSession,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver) const {
  if (!failureObserver) failureObserver = detail::z7DefaultFailureObserver(ZelvaneAuthFlowStage::z7RecipientReadKey);
  const Z7SagaSessionCheck check = requireCurrentSession;
  if (check) check();
  co_await reconcilePendingExpiredOnboardingCompletion(check, sessionToken, stepUpAccessToken, userId);
  auto api = apiClient_;
  const ZelvaneZ7CurrentOwnerKeyMaterial material = co_await api->getZ7CurrentOwnerKeyMaterial(sessionToken, userId);
  if (check) check();

  Z7CurrentOwnerKeyRequest request;
  request.keyAuthorityAccessToken = stepUpAccessToken;
  request.emailOtpResolver = std::move(emailOtpResolver);
  request.password = std::move(password);
  request.sessionToken = sessionToken;
  request.stepUpAccessToken = stepUpAccessToken;
  request.userId = userId;
  request.accessChainMode = ZelvaneAccessChainMode::prefer;
  request.current = material;
  request.failureObserver = failureObserver;
  request.requireCurrentSession = check;
  auto store = store_;
  std::function<QCoro::Task<void>(SensitiveBytes&)> action = [store, material, userId,
                                                              check](SensitiveBytes& ownerKey) -> QCoro::Task<void> {
    if (check) check();
    const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
    if (check) check();
    // Both the key and its digest must match. The comparison precedes writeCurrent, so a key that
    // was opened without error but belongs to another authority leaves the stored CURRENT
    // untouched.
    if (verifier.publicKeyBase64Url != material.rekeyVerifierPublicKey ||
        verifier.publicKeySha256 != material.rekeyVerifierSha256) {
      throw Z7OwnerKeyOrchestrationException("Reconciled K_owner does not match CURRENT authority.");
    }
    if (check) check();
    co_await store->writeCurrent(material.ownerKeyId, material.generation, ownerKey, userId, check);
    if (check) check();
  };
  co_await withCurrentOwnerKey<void>(action, std::move(request));
  // Resume state is dropped after the write has succeeded. A stop before this line leaves it in
  // place, and a later call can fetch the material and write the key again.
  co_await clearOnboardingResumeState(material.sourceOperationId, userId);
  if (check) check();
  co_return VaultReleaseInitializationResult{};
}

}  // namespace zelvane
