/*
 * Sends the preflight and start calls of a recovery claim and parses their answers. Both
 * preflights share one helper, which checks the trigger and the link credential before posting;
 * one caller gets the raw JSON, the other a strict record. The two starts post to the same path
 * and end in the same session parser, but one builds its body here while the other forwards bytes
 * and a signature prepared by the caller.
 */
#include "app/api/recovery/zelvane_recovery_claim_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"
#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/api/recovery/zelvane_recovery_signed_post.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {
namespace {

// Encoding refuses an empty trigger and dot segments such as "..", which would otherwise change
// the path.
std::string claimPath(const std::string& triggerId, std::string_view suffix) {
  return "/v1/recovery-requests/" + encodeZelvanePathSegment(triggerId, "triggerId") + std::string(suffix);
}

// Parameters are taken by value so that they live in the coroutine frame while the request is
// pending.
QCoro::Task<Json> postPreflight(ZelvaneApiRequests requests, std::optional<std::string> linkHandle,
                                std::optional<std::string> linkToken, std::string triggerId) {
  requireCanonicalZelvaneUuid(triggerId, "triggerId");
  Json body = publicLinkCredentialPayload(linkHandle, linkToken);
  ZelvaneApiPublicPostOptions options;
  options.expectedStatusCode = 200;
  const std::string path = claimPath(triggerId, "/claim/preflight");
  Json answer = co_await requests.postJsonPublic(path, body, options);
  co_return answer;
}

}  // namespace

QCoro::Task<Json> ZelvaneRecoveryClaimEndpoints::currentRecoveryClaimPreflight(std::optional<std::string> linkHandle,
                                                                               std::optional<std::string> linkToken,
                                                                               std::string triggerId) const {
  // Not a coroutine itself: it hands on the helper's task, so the answer reaches the caller
  // unparsed.
  return postPreflight(apiRequests(), std::move(linkHandle), std::move(linkToken), std::move(triggerId));
}

QCoro::Task<Z7Level2RecoveryPreflight> ZelvaneRecoveryClaimEndpoints::preflightLevel2RecoveryClaim(
    std::optional<std::string> linkHandle, std::optional<std::string> linkToken, std::string triggerId) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json answer = co_await postPreflight(requests, linkHandle, linkToken, triggerId);
  co_return Z7Level2RecoveryPreflight::fromJson(answer);
}

QCoro::Task<RecoveryClaimSession> ZelvaneRecoveryClaimEndpoints::startRecoveryClaimSessionWithToken(
    std::optional<std::string> linkHandle, Z7Level2RecoveryTarget level2Target, std::optional<std::string> linkToken,
    std::string triggerId) const {
  const ZelvaneApiRequests requests = apiRequests();
  // The path is built before the body, so a bad trigger is reported ahead of a bad credential.
  const std::string path = claimPath(triggerId, "/claim/start");
  Json body = publicLinkCredentialPayload(linkHandle, linkToken);
  body["level2"] = level2Target.toJson();
  ZelvaneApiPublicPostOptions options;
  options.accept = std::string(kZelvaneLevel2CompletionAccept);
  options.expectedStatusCodes = std::vector<int>{200, 201};
  Json answer = co_await requests.postJsonPublic(path, body, options);
  co_return RecoveryClaimSession::fromJson(answer);
}

QCoro::Task<RecoveryClaimSession> ZelvaneRecoveryClaimEndpoints::startPinnedCurrentRecoveryClaim(
    Bytes body, std::string nonceId, std::string signature, std::string triggerId) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(triggerId, "triggerId");
  ZelvaneRecoverySignedPost post;
  post.path = claimPath(triggerId, "/claim/start");
  // The body is moved through without being parsed or written again, because the signature
  // supplied with it was made beforehand.
  post.body = std::move(body);
  post.acceptedStatuses = {200, 201};
  post.signature = std::move(signature);
  post.nonceId = std::move(nonceId);
  post.accept = std::string(kZelvaneLevel2CompletionAccept);
  // `post` is a local of this coroutine, so it outlives the awaited call.
  Json answer = co_await postCurrentRecoveryExact(requests, post);
  co_return RecoveryClaimSession::fromJson(answer);
}

}  // namespace zelvane
