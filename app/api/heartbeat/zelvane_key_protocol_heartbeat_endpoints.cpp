/*
 * Runs five calls to the app's server in one pattern: check the identifiers, build the path, send,
 * read the answer into its record, and compare that record with the arguments of the call before
 * returning it. The checks run inside coroutines, so a refused argument shows up when the task is
 * awaited rather than as a throw from the call itself. Parameters are taken by value because the
 * coroutine frame has to own them across co_await.
 */
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

namespace rules = key_protocol_heartbeat;

// Prepare posts to this path, and heartbeatPath appends an operation id to it for the commit, the
// safety hold and the readback, so a change here moves four endpoints.
std::string heartbeatsPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/heartbeats";
}

std::string heartbeatPath(const std::string& userId, const std::string& operationId) {
  return heartbeatsPath(userId) + "/" + encodeZelvanePathSegment(operationId, "operationId");
}

std::string operationsPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/operations";
}

}  // namespace

QCoro::Task<ZelvaneZ7PreparedHeartbeat> ZelvaneKeyProtocolHeartbeatEndpoints::prepareZ7Heartbeat(
    ZelvaneZ7PrepareHeartbeatRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  rules::requireUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = heartbeatsPath(userId);
  Json body = request.toJson();
  ZelvaneApiPostOptions options;
  // Both codes count as success here, unlike in the other POST calls, which accept 200 alone.
  options.expectedStatusCodes = std::vector<int>{200, 201};
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7PreparedHeartbeat prepared = ZelvaneZ7PreparedHeartbeat::fromJson(answer);
  // Reading the answer proves its form. This step ties it to the request that produced the body,
  // so a well-formed preparation for another operation or owner throws instead of reaching the
  // caller.
  prepared.requireMatches(request, userId);
  co_return prepared;
}

QCoro::Task<ZelvaneZ7HeartbeatCommit> ZelvaneKeyProtocolHeartbeatEndpoints::finalizeZ7Heartbeat(
    std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope receipt, std::string sessionToken,
    std::string userId) const {
  rules::requireUuid(userId, "userId");
  rules::requireUuid(operationId, "operationId");
  // The operation id alone is not enough: a Share B receipt that names this very operation has the
  // wrong action and is refused before anything is built or sent.
  if (receipt.operationId() != operationId || receipt.action() != ZelvaneZ7LifecycleAction::commitHeartbeatGeneration) {
    throw FormatException("Z7 heartbeat receipt does not match the finalizer.");
  }
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = heartbeatPath(userId, operationId) + "/commit";
  Json body = receipt.toJson(false);
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7HeartbeatCommit commit = ZelvaneZ7HeartbeatCommit::fromJson(answer);
  if (commit.operationId != operationId) {
    throw FormatException("Z7 heartbeat finalizer response does not match the operation.");
  }
  co_return commit;
}

QCoro::Task<ZelvaneZ7DeathShareCommit> ZelvaneKeyProtocolHeartbeatEndpoints::finalizeZ7DeathShareB(
    std::string childOperationId, std::string materialId, ZelvaneZ7LifecycleReceiptEnvelope receipt,
    std::string sessionToken, std::string userId) const {
  rules::requireUuid(userId, "userId");
  rules::requireUuid(childOperationId, "childOperationId");
  rules::requireUuid(materialId, "materialId");
  // The receipt has to name the child operation, so one issued for the parent heartbeat fails here
  // even with the right action.
  if (receipt.operationId() != childOperationId || receipt.action() != ZelvaneZ7LifecycleAction::prepareDeathShareB) {
    throw FormatException("Z7 death Share B receipt does not match the finalizer.");
  }
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = operationsPath(userId) + "/" +
                           encodeZelvanePathSegment(childOperationId, "childOperationId") + "/death-materials/" +
                           encodeZelvanePathSegment(materialId, "materialId") + "/share-b";
  Json body = receipt.toJson(false);
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7DeathShareCommit commit = ZelvaneZ7DeathShareCommit::fromJson(answer);
  // Both identifiers count: the right child with another material is refused too.
  if (commit.childOperationId != childOperationId || commit.materialId != materialId) {
    throw FormatException("Z7 death Share B finalizer response does not match the material.");
  }
  co_return commit;
}

QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> ZelvaneKeyProtocolHeartbeatEndpoints::putZ7HeartbeatOnSafetyHold(
    std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  // The order of the four checks decides which message a caller gets when several arguments are
  // wrong; the user id comes first.
  rules::requireUuid(userId, "userId");
  rules::requireUuid(operationId, "operationId");
  rules::requireUuid(idempotencyKey, "idempotencyKey");
  rules::requireDigest(evidenceSha256, "evidenceSha256");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = heartbeatPath(userId, operationId) + "/safety-hold";
  Json body = Json::object();
  // The tests compare this body as text with idempotency_key ahead of evidence_sha256, so the
  // order of the two assignments matters.
  body["idempotency_key"] = idempotencyKey;
  body["evidence_sha256"] = evidenceSha256;
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  ZelvaneZ7HeartbeatSafetyHold hold = ZelvaneZ7HeartbeatSafetyHold::fromJson(answer);
  if (hold.operationId != operationId) {
    throw FormatException("Z7 heartbeat SAFETY_HOLD does not match the operation.");
  }
  co_return hold;
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> ZelvaneKeyProtocolHeartbeatEndpoints::getZ7HeartbeatFinalReadback(
    std::string operationId, std::string sessionToken, std::string userId) const {
  rules::requireUuid(userId, "userId");
  rules::requireUuid(operationId, "operationId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = heartbeatPath(userId, operationId);
  Json answer = co_await requests.getJson(path, sessionToken);
  ZelvaneZ7HeartbeatFinalReadback readback = ZelvaneZ7HeartbeatFinalReadback::fromJson(answer);
  // The readback carries the owner id, so it is compared along with the operation.
  if (readback.operationId != operationId || readback.ownerId != userId) {
    throw FormatException("Z7 heartbeat final readback does not match the committed operation.");
  }
  co_return readback;
}

}  // namespace zelvane
