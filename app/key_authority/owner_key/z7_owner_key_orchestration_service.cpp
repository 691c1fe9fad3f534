/*
 * Reads the server's record of an onboarding, checks a terminal hold of it, clears what the device
 * kept of it, and restores the CURRENT key from the server's envelope. The onboarding routines are
 * static and get the port, store and journal as arguments, so they work without a service object;
 * the members supply the service's own. The cleanup and the restore repeat the session check
 * around their awaits, because the session can end while a coroutine is suspended. Coroutine
 * arguments are mostly taken by value so that they live in the frame across those suspensions.
 */
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"

#include <variant>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/key_authority/onboarding/z7_interrupted_onboarding.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

// An empty std::function throws std::bad_function_call when called, so an omitted check has to be
// skipped here. restoreCurrentPackageKeys calls its check directly and therefore needs a non-empty
// one.
void check(const Z7SagaSessionCheck& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

}  // namespace

Z7OwnerKeyOrchestrationService::Z7OwnerKeyOrchestrationService(
    std::shared_ptr<Z7KeyAuthorityAppServer> apiClient, std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks,
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore, VaultTimeLockProvider& timeLockProvider,
    SecureRandom& random, Options options)
    : apiClient_(std::move(apiClient)),
      callbacks_(std::move(callbacks)),
      store_(std::move(authorizedOwnerKeyStore)),
      timeLockProvider_(timeLockProvider),
      random_(random),
      options_(std::move(options)) {
  // Reads the member, since the parameter `options` has been moved from by now. Without
  // abandonment callbacks onboardingAccess_ stays null, and onboardingAccess() returns that null
  // pointer.
  if (options_.abandonmentCallbacks) {
    onboardingAccess_ = createZ7KeyAuthorityOnboardingAccess(options_.abandonmentCallbacks);
  }
}

QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> Z7OwnerKeyOrchestrationService::readOnboardingResume(
    std::shared_ptr<Z7KeyAuthorityAppServer> apiClient, std::string operationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) {
  // The handler only sets this flag; the restart exception is thrown after it, when the API
  // exception is no longer being handled.
  bool restart = false;
  std::optional<ZelvaneZ7OwnerKeyOperationResume> resume;
  try {
    resume.emplace(co_await apiClient->getZ7OwnerKeyOperationResume(
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId), false));
  } catch (const ZelvaneApiException& e) {
    // For a 403 both status and text count: " forbidden " is trimmed and means restart, while "not
    // yours" is rethrown unchanged, as is a 401 with the text "forbidden".
    if (e.statusCode() == 404 || (e.statusCode() == 403 && trimZelvaneText(e.message()) == "forbidden")) {
      restart = true;
    } else {
      throw;
    }
  }
  if (restart) throw Z7InterruptedOnboardingRestartRequiredException(true);
  // A failed read has thrown by this point, so the optional holds a value.
  ZelvaneZ7OwnerKeyOperationResume value = std::move(*resume);
  co_return value;
}

void Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(
    std::string_view operationId, const ZelvaneZ7OwnerKeyOperationResume& resume,
    std::optional<ZelvaneZ7OwnerKeyOperationState> expectedOrigin) {
  using State = ZelvaneZ7OwnerKeyOperationState;
  const ZelvaneZ7OwnerKeyOperation& operation = resume.operation;
  // Has to throw: the code below dereferences the optionals right after their checks and relies on
  // fail() not returning.
  const auto fail = [] { throw Z7OwnerKeyOrchestrationException(kZ7TerminalOnboardingHoldInconsistent); };
  // An onboarding creates the first key, so the only accepted step is from generation 0 to
  // generation 1.
  if (operation.operationId != operationId || operation.purpose != ZelvaneZ7OwnerKeyOperationPurpose::onboarding ||
      operation.currentGeneration != 0 || operation.candidateGeneration != 1 || operation.state != State::safetyHold) {
    fail();
  }
  if (!operation.safetyHoldFromState || !isNonterminalOnboardingState(*operation.safetyHoldFromState)) fail();
  const State origin = *operation.safetyHoldFromState;
  // Fails when both sides are equal. A RESERVED origin with a candidate gives true == true, a
  // later origin without one gives false == false; a candidate must exist exactly when the
  // operation got past RESERVED.
  if (resume.candidate.has_value() == (origin == State::reserved)) fail();
  if (!resume.safetyHoldTerminal) fail();
  const auto& terminal = *resume.safetyHoldTerminal;
  // The receipt must fit the origin: RESERVED takes only the readback without an authority
  // receipt, a later origin only a pending or attached one that names the same state. The reserved
  // readback under a later origin ends in the last branch.
  if (origin == State::reserved) {
    if (!std::holds_alternative<ZelvaneZ7ReservedNoAuthorityReceiptReadback>(terminal)) fail();
  } else if (const auto* pending = std::get_if<ZelvaneZ7PendingAuthorityReceiptReadback>(&terminal)) {
    if (pending->fromState != origin) fail();
  } else if (const auto* attached = std::get_if<ZelvaneZ7AttachedAuthorityReceiptReadback>(&terminal)) {
    if (attached->fromState != origin) fail();
  } else {
    fail();
  }
  if (expectedOrigin && origin != *expectedOrigin) fail();
}

bool Z7OwnerKeyOrchestrationService::isNonterminalOnboardingState(ZelvaneZ7OwnerKeyOperationState state) {
  return state != ZelvaneZ7OwnerKeyOperationState::committed && state != ZelvaneZ7OwnerKeyOperationState::safetyHold;
}

QCoro::Task<void> Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
    std::string operationId, std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal,
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore, std::string userId,
    std::optional<std::string> expectedCandidateOwnerKeyId, Z7SagaSessionCheck requireCurrentSession) {
  check(requireCurrentSession);
  std::optional<Z7OwnerKeyOperationJournalRecord> record;
  // A null journal is treated like a journal without a record: only the staged candidate is
  // cleared.
  if (operationJournal) record = co_await operationJournal->read(userId);
  check(requireCurrentSession);
  if (record) {
    const auto& fields = record->fields();
    // Compared before the first delete, so a mismatch leaves both the candidate and the record in
    // place. Without an expected candidate id, only operation and purpose are compared.
    if (fields.operationId != operationId || fields.purpose != "onboarding" ||
        (expectedCandidateOwnerKeyId && fields.candidateAuthorityOwnerKeyId != expectedCandidateOwnerKeyId)) {
      throw Z7OwnerKeyOrchestrationException(kZ7OnboardingJournalCleanupMismatch);
    }
  }
  check(requireCurrentSession);
  // The candidate goes first. If the session ends before the next step, the journal record remains
  // and still names the operation, so a later cleanup can match it.
  co_await authorizedOwnerKeyStore->clearStagedCandidate(operationId, userId);
  check(requireCurrentSession);
  if (record) co_await operationJournal->clear(operationId, userId);
}

QCoro::Task<void> Z7OwnerKeyOrchestrationService::clearOnboardingResumeState(std::string operationId,
                                                                             std::string userId) const {
  // Passes neither an expected candidate id nor a session check, so both of those tests are
  // skipped.
  co_await clearExactOnboardingResumeState(std::move(operationId), options_.operationJournal, store_,
                                           std::move(userId));
}

bool Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(const KeyAuthorityTransportException& failure,
                                                            std::string_view errorCode) {
  return failure.statusCode() == 409 && failure.errorCode() == errorCode;
}

std::string Z7OwnerKeyOrchestrationService::newUuidV4() const { return newZ7UuidV4(random_); }

namespace detail {

std::shared_ptr<ZelvaneAuthFlowFailureObserver> z7DefaultFailureObserver(ZelvaneAuthFlowStage stage) {
  return std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(), stage);
}

}  // namespace detail

QCoro::Task<void> Z7OwnerKeyOrchestrationService::restoreCurrentPackageKeys(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string password, Z7SagaSessionCheck requireCurrentSession,
    std::string sessionToken, std::string accessToken, std::string userId,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver) const {
  requireCurrentSession();
  if (!failureObserver) failureObserver = detail::z7DefaultFailureObserver(ZelvaneAuthFlowStage::z7RecipientReadKey);
  const ZelvaneZ7CurrentOwnerKeyMaterial material =
      co_await apiClient_->getZ7CurrentOwnerKeyMaterial(sessionToken, userId);
  requireCurrentSession();
  Z7CurrentOwnerKeyRequest request;
  request.keyAuthorityAccessToken = accessToken;
  request.emailOtpResolver = std::move(emailOtpResolver);
  request.password = std::move(password);
  request.sessionToken = sessionToken;
  request.stepUpAccessToken = accessToken;
  request.userId = userId;
  request.accessChainMode = ZelvaneAccessChainMode::prefer;
  // The same material selects the key to unwrap and is what the action compares against, so both
  // steps refer to one server answer.
  request.current = material;
  request.failureObserver = failureObserver;
  request.requireCurrentSession = requireCurrentSession;
  auto store = store_;
  // The captures live in the function object, not in the coroutine it starts, so the object that
  // is called must outlive that coroutine. Capturing the store pointer keeps `this` out of it.
  std::function<QCoro::Task<void>(SensitiveBytes&)> action =
      [store, material, userId, requireCurrentSession](SensitiveBytes& ownerKey) -> QCoro::Task<void> {
    requireCurrentSession();
    const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
    requireCurrentSession();
    // The verifier is derived from the unwrapped key itself and must match before the write, so a
    // key that does not belong to the material never becomes CURRENT.
    if (verifier.publicKeyBase64Url != material.rekeyVerifierPublicKey ||
        verifier.publicKeySha256 != material.rekeyVerifierSha256) {
      throw Z7OwnerKeyOrchestrationException(kZ7RestoredOwnerKeyMismatchMessage);
    }
    co_await store->writeCurrent(material.ownerKeyId, material.generation, ownerKey, userId, requireCurrentSession);
    requireCurrentSession();
  };
  co_await withCurrentOwnerKey<void>(action, std::move(request));
}

std::string Z7OwnerKeyOrchestrationService::emptyRoot(std::string_view label, std::string_view userId) {
  return z7EmptyRootSha256(label, userId);
}

}  // namespace zelvane
