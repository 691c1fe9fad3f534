// Fresh onboarding and the reconciliation of a committed onboarding start by
// finishing a pending expired-onboarding completion; this file holds that
// first step.
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/key_authority/z7_owner_key_orchestration_service.h"

namespace zelvane {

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
  co_await expired->clear(operationId, userId);
  check();
}

}  // namespace zelvane
