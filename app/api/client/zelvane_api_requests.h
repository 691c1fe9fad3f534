// The seven request operations behind every endpoint method of
// ZelvaneApiClient: how a request is assembled (bearer and proof headers,
// body bytes, query), sent once through the client's transport, which
// statuses count as success, how a success body is decoded and how every
// other answer becomes a typed failure. Nothing here retries or waits; the
// transport's per-request time limit is the only one.
//
// A ZelvaneApiRequests is a cheap handle: copies share the client's services.
// A handle made by `withScope` also carries an initialization-session scope,
// which its requests consult to use the current token of a rotating session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_api_config.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/api/devices/zelvane_session_request_order.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/platform/http_client.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

class Clock;
class SecureRandom;
class ZelvaneClientHttpClient;

struct ZelvaneApiPostOptions {
  // The accepted statuses: `expectedStatusCodes` when given, else the single
  // `expectedStatusCode`; with neither, no status is accepted.
  std::optional<int> expectedStatusCode;
  std::optional<std::vector<int>> expectedStatusCodes;
  // Decodes an accepted answer's body text instead of reading a JSON object.
  std::function<Json(const std::string& bodyText)> decodeResponse;
  // Sent as "x-zelvane-supabase-step-up-authorization: Bearer <token>", outside the proof.
  std::optional<std::string> supabaseStepUpAccessToken;
  // The rotation's own request (the session activity), sent in this turn of
  // the session request order instead of taking a request's turn.
  std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotationTurn;
  // The largest answer accepted; none: the transport's default.
  std::optional<std::size_t> maxResponseBytes;
};

struct ZelvaneApiGetOptions {
  // Percent-encoded and joined in this order. A signed request needs them
  // sorted by key, then value (the proof refuses any other order).
  std::vector<std::pair<std::string, std::string>> queryParameters;
  std::optional<std::string> supabaseStepUpAccessToken;
  // The largest answer accepted; none: the transport's default.
  std::optional<std::size_t> maxResponseBytes;
};

struct ZelvaneApiPublicPostOptions {
  std::string accept = "application/json";
  std::optional<int> expectedStatusCode;
  std::optional<std::vector<int>> expectedStatusCodes;
  std::optional<std::string> supabaseStepUpBearer;
};

// The state of one initialization-session continuation.
struct ZelvaneInitializationSessionScope {
  std::string userId;
  std::set<std::string> knownTokens;
  // The current Z2 session token; may throw (a superseded session).
  std::function<std::string()> resolver;
  bool closed = false;
};

inline constexpr std::string_view kZelvaneStepUpHeader = "x-zelvane-supabase-step-up-authorization";

// The option structs are aggregates: inside a coroutine, name them before the
// co_await that passes them (see CONTRIBUTING.md).
class ZelvaneApiRequests {
 public:
  struct Services {
    ZelvaneApiConfig config;
    std::shared_ptr<ZelvaneClientHttpClient> transport;
    std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<SecureRandom> random;
    // The order of the session's token rotations and the requests with its
    // tokens: a request with a Z1 token is sent in a turn of it, with the
    // token current then.
    std::shared_ptr<ZelvaneSessionRequestOrder> sessionOrder = std::make_shared<ZelvaneSessionRequestOrder>();
  };

  explicit ZelvaneApiRequests(std::shared_ptr<const Services> services,
                              std::shared_ptr<ZelvaneInitializationSessionScope> scope = nullptr);

  // A handle whose requests see `scope`.
  ZelvaneApiRequests withScope(std::shared_ptr<ZelvaneInitializationSessionScope> scope) const;
  const Services& services() const { return *services_; }

  QCoro::Task<Json> postJson(std::string path, Json body, std::string sessionToken,
                             ZelvaneApiPostOptions options) const;
  // As postJson, with the body's JSON text already written (an outbox's
  // frozen request of tens of megabytes): its bytes are sent as they are,
  // never parsed or written again. The sign-in diagnostics of the Key
  // Authority's device paths see no body members.
  QCoro::Task<Json> postJsonText(std::string path, std::shared_ptr<const std::string> bodyText,
                                 std::string sessionToken, ZelvaneApiPostOptions options) const;
  QCoro::Task<Json> getJson(std::string path, std::string sessionToken) const;
  QCoro::Task<Json> getJson(std::string path, std::string sessionToken, ZelvaneApiGetOptions options) const;
  QCoro::Task<Json> getJsonArray(std::string path, std::string sessionToken) const;
  QCoro::Task<Json> putJson(std::string path, Json body, std::string sessionToken) const;
  QCoro::Task<Json> patchJson(std::string path, Json body, std::string sessionToken) const;
  // An empty or blank accepted body gives an empty object.
  QCoro::Task<Json> deleteJson(std::string path, std::string sessionToken, int acceptedStatus,
                               std::optional<Json> payload = std::nullopt) const;
  // No bearer token and no proof.
  QCoro::Task<Json> postJsonPublic(std::string path, Json body, ZelvaneApiPublicPostOptions options) const;

  // The headers of one authenticated request: "accept", "authorization"
  // (and "content-type" when asked), then the proof headers for a Z1 token on
  // a user-scoped path. Signed again once when the scope's session rotates
  // while signing; ZelvaneApiConfigurationException "Initialization session
  // changed repeatedly during request signing." when it rotates again.
  // `body` must outlive the task. `bodySha256`, when given, is the proof's
  // digest of exactly `body` (made while the body was), used instead of
  // hashing it again.
  QCoro::Task<HttpHeaders> authorizedHeaders(std::string sessionToken, const Bytes& body, std::string endpointPath,
                                             std::string method, ZelvaneApiRequestTarget target, std::string query,
                                             bool includeContentType = false,
                                             std::optional<std::string> bodySha256 = std::nullopt) const;

  // The token to use now for `userId`: the scope's current token when the
  // token is one the scope knows for that user, else the token unchanged.
  std::string resolveInitializationSessionToken(const std::string& token, const std::string& userId) const;

  // The user's device key metadata when it is bound to a device and a
  // session; else ZelvaneApiConfigurationException "Device-bound Z2 session
  // key is unavailable.".
  QCoro::Task<DeviceSigningKeyMetadata> requiredBoundSessionMetadata(std::string userId) const;
  // Its session id.
  QCoro::Task<std::string> requiredBoundSessionId(std::string userId) const;

  // A fresh proof nonce (version-4 UUID) and the current time.
  std::string generateCanonicalProofNonce() const;
  UtcInstant utcNow() const;

 private:
  struct Outgoing;
  QCoro::Task<HttpResponse> sendAuthenticated(Outgoing outgoing) const;
  // Sends a request with a JSON body whose answer must be a 200 JSON object.
  QCoro::Task<Json> sendForJsonObject(Outgoing outgoing) const;
  // Sends a POST and reads its answer under `options`.
  QCoro::Task<Json> sendPost(Outgoing outgoing, ZelvaneApiPostOptions options) const;

  std::shared_ptr<const Services> services_;
  std::shared_ptr<ZelvaneInitializationSessionScope> scope_;
};

// Reading answers; each is also used by request builders outside this class.

// The body as text: decoded with the charset of the "content-type" (Latin-1
// when it names Latin-1), as UTF-8 otherwise, also when no charset is named.
std::string zelvaneApiResponseText(const HttpResponse& response);
// The text parsed as a JSON object; FormatException "API response must be a
// JSON object" for another value and "API response is not valid JSON" for
// text that is no JSON (an empty body included).
Json zelvaneApiJsonObject(const std::string& text);
// The error body's "error" text when it is not blank, else "HTTP <status>".
std::string zelvaneApiErrorMessage(const HttpResponse& response);
// The error body's "code" text (empty included), or none.
std::optional<std::string> zelvaneApiErrorCode(const HttpResponse& response);
// For 429 and 503 answers of the identity-verification provider.
std::optional<KycProviderException> zelvaneKycProviderException(const HttpResponse& response, const std::string& path);
// For 409 "level2_fresh_kyc_required".
std::optional<ZelvaneLevel2FreshKycRequiredApiException> zelvaneLevel2FreshKycRequiredApiError(
    const HttpResponse& response, const std::string& path);

}  // namespace zelvane
