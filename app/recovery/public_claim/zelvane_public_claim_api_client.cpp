/*
 * Sends one POST for a claim session id and turns its outcome into a plain return or an exception.
 * requestReplacementLink checks the open client, the configuration and the id in that order before
 * it sends; a status outside 200 to 299 then goes through fromResponse, and a 2xx body must still
 * confirm the request. The HTTP client is shared state that close() may drop during the wait, so
 * the coroutine works on its own reference.
 */
#include "app/recovery/public_claim/zelvane_public_claim_api_client.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/json.h"
#include "app/platform/http_client.h"
#include "app/recovery/public_claim/public_claim_route.h"

namespace zelvane {
namespace {

constexpr char kJson[] = "application/json";

}  // namespace

// The base class is initialized first, so its text is built from path and message before the
// members move them away.
ZelvanePublicClaimApiException::ZelvanePublicClaimApiException(int statusCode, std::string path, std::string message)
    : ZelvaneException("ZelvanePublicClaimApiException(" + std::to_string(statusCode) + ") " + path + ": " + message),
      statusCode_(statusCode),
      path_(std::move(path)),
      message_(std::move(message)) {}

ZelvanePublicClaimApiException ZelvanePublicClaimApiException::fromResponse(int statusCode, ByteView body,
                                                                            std::string path) {
  std::string message = "HTTP " + std::to_string(statusCode);
  const std::optional<Json> decoded = tryParseJson(textOf(body));
  if (decoded && decoded->is_object()) {
    const auto error = decoded->find("error");
    if (error != decoded->end() && error->is_string()) {
      std::string trimmed = trimZelvaneText(error->get<std::string>());
      if (!trimmed.empty()) message = std::move(trimmed);
    }
  }
  return ZelvanePublicClaimApiException(statusCode, std::move(path), std::move(message));
}

ZelvanePublicClaimApiClient::ZelvanePublicClaimApiClient(ZelvaneApiConfig config, std::shared_ptr<HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {
  // Tests the member, since the parameter has been moved from by now.
  if (!http_) throw ArgumentError("http", "The public claim API client needs an HTTP client.");
}

void ZelvanePublicClaimApiClient::close() { http_.reset(); }

QCoro::Task<void> ZelvanePublicClaimApiClient::requestReplacementLink(std::string claimSessionId) {
  // The client may be closed while the answer is awaited: keep what the
  // request needs in the frame.
  std::shared_ptr<HttpClient> http = http_;
  if (!http) throw StateError("Public claim API client is closed.");
  config_.ensureConfigured();
  const std::string id = trimZelvaneText(claimSessionId);
  // A UUID holds only hex digits and hyphens, so no slash or dot from the id can change the
  // request path.
  if (!isPublicClaimUuid(id)) throw FormatException(std::string(kPublicClaimSessionIdNotUuid));
  const std::string path = "/v1/beneficiary-claim-sessions/" + encodeZelvanePathSegment(id, "sessionId") + "/resend";
  const ZelvaneApiRequestTarget target = config_.buildUri(path);

  HttpRequest request;
  request.method = "POST";
  request.url = target.origin;
  request.pathAndQuery = target.path;
  request.headers = {{"accept", kJson}, {"content-type", kJson}};
  request.body = Bytes{'{', '}'};
  // After this wait only locals are read, so a close() in the meantime does not affect how the
  // answer is handled.
  const HttpResponse response = co_await http->send(std::move(request));

  if (response.statusCode < 200 || response.statusCode > 299) {
    throw ZelvanePublicClaimApiException::fromResponse(response.statusCode, response.body, path);
  }
  const std::optional<Json> answer = tryParseJson(textOf(response.body));
  if (!answer || !answer->is_object()) throw FormatException(std::string(kPublicClaimResponseNotObject));
  const auto accepted = answer->find("accepted");
  // With exactly one member allowed, {"accepted": true, "session": "x"} is refused. The type is
  // checked before the value is read, so the text "true" ends here as well.
  if (answer->size() != 1 || accepted == answer->end() || !accepted->is_boolean() || !accepted->get<bool>()) {
    throw FormatException(std::string(kPublicClaimResendResponseInvalid));
  }
}

}  // namespace zelvane
