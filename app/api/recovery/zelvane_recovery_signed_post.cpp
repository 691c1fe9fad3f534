/*
 * Sends an already signed recovery body as a POST and returns the answer as a JSON object. Local
 * checks come first, then the request is assembled, awaited once and judged by the caller's list
 * of statuses.
 */
#include "app/api/recovery/zelvane_recovery_signed_post.h"

#include <algorithm>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {

// Both parameters are taken by value so that the coroutine frame owns them: post.path and
// post.acceptedStatuses are still read after the suspension.
QCoro::Task<Json> postCurrentRecoveryExact(ZelvaneApiRequests requests, ZelvaneRecoverySignedPost post) {
  const ZelvaneApiRequests::Services& services = requests.services();
  // 1-2. Local preconditions.
  services.config.ensureConfigured();
  requireCanonicalZelvaneBase64Url(post.signature, 64, "signature");
  if (post.capability) requireCanonicalZelvaneBase64Url(*post.capability, 32, "capability");
  if (post.nonceId) requireCanonicalZelvaneUuid(*post.nonceId, "nonceId");

  // 3-5. The exact bytes, with the recovery headers.
  const ZelvaneApiRequestTarget target = services.config.buildUri(post.path);
  HttpRequest request;
  request.method = "POST";
  request.url = target.origin;
  // Path "/a" with query "b=1" gives "/a?b=1"; a query that is present but empty still adds the
  // "?".
  request.pathAndQuery = post.query ? target.path + "?" + *post.query : target.path;
  request.headers.emplace_back("accept", post.accept);
  request.headers.emplace_back("content-type", "application/json; charset=utf-8");
  request.headers.emplace_back(std::string(kZelvaneRecoverySignatureHeader), post.signature);
  if (post.capability) request.headers.emplace_back(std::string(kZelvaneRecoveryCapabilityHeader), *post.capability);
  if (post.nonceId) request.headers.emplace_back(std::string(kZelvaneRecoveryNonceIdHeader), *post.nonceId);
  request.body = post.body;
  // The local shared_ptr keeps the transport alive while the send is suspended.
  std::shared_ptr<ZelvaneClientHttpClient> transport = services.transport;
  HttpResponse response = co_await transport->send(std::move(request));

  // 6. No provider or identity-verification mapping for signed posts.
  const auto& accepted = post.acceptedStatuses;
  // With {200, 201} a 202 throws, and an empty list refuses every status.
  if (std::find(accepted.begin(), accepted.end(), response.statusCode) == accepted.end()) {
    throw ZelvaneApiException(response.statusCode, zelvaneApiErrorMessage(response), post.path);
  }
  co_return zelvaneApiJsonObject(zelvaneApiResponseText(response));
}

}  // namespace zelvane
