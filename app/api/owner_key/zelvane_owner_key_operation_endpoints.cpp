/*
 * Turns the owner-key operation calls into HTTP requests and returns a typed record once the
 * answer has been tied back to the arguments. The coroutines share one order: check the
 * identifiers, build the path with the two helpers, await the request, parse the JSON, compare the
 * record. Failures are thrown inside the coroutine, so a caller meets them when it awaits the
 * task. Arguments are taken by value and live in the coroutine frame, which keeps them valid for
 * the comparison after the suspension.
 */
#include "app/api/owner_key/zelvane_owner_key_operation_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string operationsPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/operations";
}

// The finalizer and the resume call append "/transitions" and "/resume" to this, after the encoded
// id, so their slashes stay path separators.
std::string operationPath(const std::string& userId, const std::string& operationId) {
  return operationsPath(userId) + "/" + encodeZelvanePathSegment(operationId, "operationId");
}

}  // namespace

QCoro::Task<ZelvaneZ7OwnerKeyOperation> ZelvaneOwnerKeyOperationEndpoints::reserveZ7OwnerKeyOperation(
    ZelvaneZ7OwnerKeyOperationRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = operationsPath(userId);
  // The body is a copy of the request's data; `request` itself must stay intact, as its fields are
  // compared with the answer after the await.
  Json body = request.toJson();
  ZelvaneApiPostOptions options;
  // A status outside this pair, such as 202, ends in a ZelvaneApiException and never reaches the
  // parser.
  options.expectedStatusCodes = std::vector<int>{200, 201};
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(answer);
  // Compares parsed values, so a purpose answered as "ONBOARDING" still equals `onboarding`.
  // `replayed` is left out on purpose of the comparison: repeating a reservation is allowed here.
  if (operation.operationId != request.operationId() || operation.idempotencyKey != request.idempotencyKey() ||
      operation.purpose != request.purpose()) {
    throw FormatException("Z7 owner-key operation does not match the reservation request.");
  }
  co_return operation;
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> ZelvaneOwnerKeyOperationEndpoints::getZ7OwnerKeyOperation(
    std::string operationId, std::string sessionToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = operationPath(userId, operationId);
  Json answer = co_await requests.getJson(path, sessionToken);
  ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(answer);
  // A plain read cannot be a replay, so the flag alone is enough to refuse the answer.
  if (operation.operationId != operationId || operation.replayed) {
    throw FormatException("Z7 owner-key operation readback does not match the request.");
  }
  co_return operation;
}

QCoro::Task<ZelvaneZ7SagaTransition> ZelvaneOwnerKeyOperationEndpoints::finalizeZ7CandidatePrepared(
    ZelvaneZ7CandidatePreparedEnvelope envelope, std::string operationId, std::string sessionToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  // The envelope carries its own operation id. Without this comparison a receipt for one operation
  // could be posted under the path of another.
  if (envelope.operationId() != operationId) {
    throw FormatException("Z7 candidate receipt operation does not match the finalizer.");
  }
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = operationPath(userId, operationId) + "/transitions";
  Json body = envelope.toJson();
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7SagaTransition transition = ZelvaneZ7SagaTransition::fromJson(answer);
  if (transition.operationId != operationId) {
    throw FormatException("Z7 candidate finalizer response does not match the operation.");
  }
  co_return transition;
}

QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> ZelvaneOwnerKeyOperationEndpoints::getZ7OwnerKeyOperationResume(
    std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId,
    bool includeFinalAdvance) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = operationPath(userId, operationId) + "/resume";
  ZelvaneApiGetOptions options;
  // When not asked for, the parameter is left out, not sent as "false". It is appended first to
  // keep the query in alphabetical order.
  if (includeFinalAdvance) options.queryParameters.emplace_back("include_final_advance", "true");
  options.queryParameters.emplace_back("include_server_time", "true");
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.getJson(path, sessionToken, options);
  // The parser is told what was asked, so it can itself refuse an answer that carries the
  // final-advance field unasked, before the comparison below runs.
  ZelvaneZ7OwnerKeyOperationResume resume =
      ZelvaneZ7OwnerKeyOperationResume::fromJson(answer, userId, includeFinalAdvance);
  if (resume.operation.operationId != operationId || resume.operation.replayed) {
    throw FormatException("Z7 owner-key operation resume does not match the request.");
  }
  co_return resume;
}

}  // namespace zelvane
