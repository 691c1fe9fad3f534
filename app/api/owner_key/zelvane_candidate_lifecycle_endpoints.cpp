#include "app/api/owner_key/zelvane_candidate_lifecycle_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string keyAuthorityPath(const std::string& userId, const std::string& rest) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/" + rest;
}

}  // namespace

QCoro::Task<ZelvaneZ7PreparedLifecycleContext> ZelvaneCandidateLifecycleEndpoints::prepareZ7LifecycleContext(
    ZelvaneZ7LifecycleContextRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "intents/context");
  Json body = request.toJson();
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7PreparedLifecycleContext prepared = ZelvaneZ7PreparedLifecycleContext::fromJson(answer);
  if (prepared.action != request.action() || prepared.context.operationId != request.operationId() ||
      prepared.context.ownerId != userId || prepared.challengeId != request.challengeId()) {
    throw FormatException("Z7 lifecycle context does not match the authorization request.");
  }
  co_return prepared;
}

QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> ZelvaneCandidateLifecycleEndpoints::registerZ7LifecycleIntent(
    ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = keyAuthorityPath(userId, "intents");
  Json body = request.toJson();
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::vector<int>{200, 201};
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7LifecycleIntentRegistration registration = ZelvaneZ7LifecycleIntentRegistration::fromJson(answer);
  if (registration.operationId != request.operationId() || registration.action != request.action()) {
    throw FormatException("Z7 lifecycle intent does not match the request.");
  }
  co_return registration;
}

QCoro::Task<ZelvaneZ7SagaTransition> ZelvaneCandidateLifecycleEndpoints::finalizeZ7CandidateLifecycle(
    std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  if (envelope.operationId() != operationId) {
    throw FormatException("Z7 lifecycle receipt operation does not match the finalizer.");
  }
  const bool terminalRetry = stepUpAccessToken.has_value() && terminalRetryContextChallengeId.has_value();
  if (stepUpAccessToken.has_value() != terminalRetryContextChallengeId.has_value() ||
      (terminalRetry &&
       (envelope.action() != ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold || !envelope.transitionRequestId()))) {
    throw FormatException("Z7 terminal lifecycle retry authorization is invalid.");
  }
  if (terminalRetry) {
    requireCanonicalZelvaneUuid(*terminalRetryContextChallengeId, "terminalRetryContextChallengeId");
    if (trimZelvaneText(*stepUpAccessToken).empty()) {
      throw FormatException("Z7 terminal lifecycle retry step-up token is invalid.");
    }
  }
  Json body = envelope.toJson(true);
  if (terminalRetry) body["terminal_retry_context_challenge_id"] = *terminalRetryContextChallengeId;
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path =
      keyAuthorityPath(userId, "operations/" + encodeZelvanePathSegment(operationId, "operationId") + "/transitions");
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7SagaTransition transition = ZelvaneZ7SagaTransition::fromJson(answer);
  if (transition.operationId != operationId) {
    throw FormatException("Z7 lifecycle finalizer response does not match the operation.");
  }
  co_return transition;
}

}  // namespace zelvane
