/*
 * Sends the client's JSON requests and turns the answers into JSON or exceptions. The
 * authenticated verbs fill an Outgoing and hand it to sendAuthenticated, which settles the token,
 * writes the body, has authorizedHeaders build the headers and passes the request to the
 * transport; postJsonPublic goes to the transport directly. Status is checked before decoding, and
 * a refused one becomes an exception that carries the path. Path, query and body bytes are worked
 * out once and serve both the proof and the request, so they must not change between signing and
 * sending. Coroutines copy this object first, because the caller's may be gone after a suspension.
 */
#include "app/api/client/zelvane_api_requests.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "app/api/client/zelvane_api_auth_flow.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_bearer_token.h"
#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/client/zelvane_request_proof.h"
#include "app/core/async/on_worker.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"

namespace zelvane {
namespace {

constexpr char kJsonContentType[] = "application/json; charset=utf-8";

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes from 0x80 up are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a content type, lower-cased, without quotes.
std::optional<std::string> charsetOf(std::string_view contentType) {
  // With no semicolon there are no parameters, the loop is skipped and the result is none.
  std::size_t start = contentType.find(';');
  while (start != std::string_view::npos) {
    std::size_t end = contentType.find(';', start + 1);
    // Cuts out the text between two semicolons. In "a; b=1; charset=x" the first pass has start 1
    // and end 6, so it takes 4 characters from position 2, " b=1", and the trim removes the space.
    std::string parameter =
        trimZelvaneText(contentType.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    std::size_t equals = parameter.find('=');
    if (equals != std::string::npos && lowerCase(trimZelvaneText(parameter.substr(0, equals))) == "charset") {
      std::string value = trimZelvaneText(parameter.substr(equals + 1));
      // The size test keeps a value that is one lone quote from counting as both its opening and
      // its closing quote.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lowerCase(value);
    }
    start = end;
  }
  return std::nullopt;
}

bool namesLatin1(const std::string& charset) {
  // Names are compared exactly, so the caller must pass them in lower case, as charsetOf returns
  // them. A charset not listed here is treated as UTF-8.
  static const std::set<std::string> kNames = {"iso-8859-1", "iso8859-1",   "iso_8859-1",     "latin1",
                                               "latin-1",    "l1",          "cp819",          "ibm819",
                                               "iso-ir-100", "csisolatin1", "iso_8859-1:1987"};
  return kNames.contains(charset);
}

std::string latin1ToUtf8(ByteView bytes) {
  std::string out;
  // A lower bound: bytes from 0x80 up become two, so the string may still grow.
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Latin-1 byte values equal their code points, so two UTF-8 bytes are enough. 0xe9 gives
      // 0xc0 | 3 = 0xc3 and then 0x80 | 0x29 = 0xa9.
      out.push_back(static_cast<char>(0xc0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
  return out;
}

Bytes jsonBodyBytes(const Json& body) {
  try {
    // Writing throws when a text is not valid UTF-8. That is a fault of the caller's data, so it
    // leaves as an ArgumentError and nothing is sent.
    return bytesOf(writeJson(body));
  } catch (const Json::exception&) {
    throw ArgumentError("body", "JSON body texts must be valid UTF-8.");
  }
}

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string query;
  for (const auto& [key, value] : parameters) {
    // Pairs keep the caller's order and repeated keys stay. The resulting string is signed as well
    // as sent, so it must be built once and not sorted or re-encoded later.
    if (!query.empty()) query.push_back('&');
    query += encodeQueryComponent(key) + "=" + encodeQueryComponent(value);
  }
  return query;
}

bool isAccepted(int status, const std::optional<int>& single, const std::optional<std::vector<int>>& many) {
  // A list, when given, replaces the single status entirely; an empty list therefore accepts
  // nothing.
  if (many) return std::find(many->begin(), many->end(), status) != many->end();
  return single && *single == status;
}

std::optional<Json> parsedObject(const HttpResponse& response) {
  // Never throws for bad JSON. The error readers below run on failed answers, which may be an HTML
  // page, and must still be able to fall back to the status code.
  std::optional<Json> value = tryParseJson(zelvaneApiResponseText(response));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// The decimal "retry-after" seconds, or none (missing, an HTTP date, negative).
std::optional<std::int64_t> retryAfterSeconds(const HttpResponse& response) {
  std::optional<std::string> header = response.header("retry-after");
  if (!header) return std::nullopt;
  std::string text = trimZelvaneText(*header);
  std::string_view digits = text;
  // std::from_chars does not take a leading plus, so "+5" has to lose it first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test refuses trailing text: "1.5" stops at the dot and gives none. A number too large
  // for 64 bits sets the error and gives none as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// Selects the failure mapping and whether sign-in stages are noted. The verb on the wire is the
// separate method text in Outgoing, so the two must be set together.
enum class Operation { post, get, getArray, put, patch, del };

}  // namespace

// ---------------------------------------------------------------------------
// Reading answers

std::string zelvaneApiResponseText(const HttpResponse& response) {
  std::optional<std::string> contentType = response.header("content-type");
  // Without a content type, or without a charset in it, the body is taken as UTF-8.
  std::optional<std::string> charset = contentType ? charsetOf(*contentType) : std::nullopt;
  // JSON is UTF-8; only an explicit Latin-1 charset is read as Latin-1.
  if (charset && namesLatin1(*charset)) return latin1ToUtf8(response.body);
  return textOf(response.body);
}

namespace {

Json jsonObjectOf(std::string_view text) {
  std::optional<Json> value = tryParseJson(text);
  // Two messages keep broken JSON apart from valid JSON of the wrong kind, such as a list.
  if (!value) throw FormatException("API response is not valid JSON");
  if (!value->is_object()) throw FormatException("API response must be a JSON object");
  return std::move(*value);
}

}  // namespace

Json zelvaneApiJsonObject(const std::string& text) { return jsonObjectOf(text); }

namespace {

// Answers from a megabyte on (a package's envelope, a listing page) are
// parsed on a worker: parsing tens of megabytes would hold the UI thread.
constexpr std::size_t kParseOnWorkerFromBytes = 1 << 20;

// The bytes of the texts in a JSON value (keys and strings), stopping once
// they reach `limit`: tells a large body before it is written.
std::size_t textBytesIn(const Json& value, std::size_t limit) {
  // Counts text only. {"a":"xyz"} gives 1 + 3 = 4, while numbers, punctuation and escapes add
  // nothing, so the result is a lower estimate of the written size.
  std::size_t total = 0;
  // A lambda cannot name itself, so it gets itself as its first parameter in order to recurse.
  const auto visit = [&](const auto& self, const Json& node) -> void {
    // Once the limit is reached the remaining nodes return at once. The total may pass the limit
    // by the length of the last text, so callers should only compare it with the limit.
    if (total >= limit) return;
    if (node.is_string()) {
      total += node.get_ref<const std::string&>().size();
    } else if (node.is_object()) {
      for (const auto& [key, member] : node.items()) {
        total += key.size();
        self(self, member);
      }
    } else if (node.is_array()) {
      for (const Json& element : node) self(self, element);
    }
  };
  visit(visit, value);
  return total;
}

// A body from a megabyte on (a package's envelope) is written on a worker.
QCoro::Task<Bytes> bodyBytesOf(const Json* body) {
  // Requests without a body, such as GET, still need bytes to hash, and those are empty.
  if (body == nullptr) co_return Bytes{};
  if (textBytesIn(*body, kParseOnWorkerFromBytes) < kParseOnWorkerFromBytes) co_return jsonBodyBytes(*body);
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto write = [body] { return jsonBodyBytes(*body); };
  co_return co_await runOnWorker(std::move(write));
}

// The bytes of a body's text and, from a megabyte on (a package's envelope),
// the proof's digest of them: the copy and the digest are made on two
// workers at once, as both only read the text.
struct TextBody {
  Bytes bytes;
  // None for a smaller text; authorizedHeaders then computes the digest itself, and only if a
  // proof is needed.
  std::optional<std::string> sha256;
};

QCoro::Task<TextBody> textBodyOf(std::shared_ptr<const std::string> text) {
  // Holds its own share of the text, so the worker can read it even if the caller lets go.
  auto copy = [text] {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    return Bytes(data, data + text->size());
  };
  // A small text is copied on the spot, as a trip to a worker would cost more than it saves.
  if (text->size() < kParseOnWorkerFromBytes) co_return TextBody{copy(), std::nullopt};
  auto hash = [text] {
    return zelvaneBodySha256Base64Url(ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  };
  // Started before the copy is awaited, which is what lets the two run side by side.
  QCoro::Task<std::string> hashing = runOnWorker(std::move(hash));
  TextBody body;
  // The failure is kept rather than handled in the catch block, because co_await is not allowed
  // inside a handler and the digest still has to be awaited.
  std::exception_ptr failure;
  try {
    body.bytes = co_await runOnWorker(std::move(copy));
  } catch (...) {
    failure = std::current_exception();
  }
  // The digest's worker reads the text: it is awaited whatever the copy did.
  std::string digest = co_await std::move(hashing);
  if (failure) std::rethrow_exception(failure);
  body.sha256 = std::move(digest);
  co_return body;
}

// The proof's digest of the body; from a megabyte on (a package's
// envelope) hashed on a worker. `body` must outlive the task.
QCoro::Task<std::string> bodySha256Of(const Bytes& body) {
  if (body.size() < kParseOnWorkerFromBytes) co_return zelvaneBodySha256Base64Url(body);
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  const Bytes* held = &body;
  auto hash = [held] { return zelvaneBodySha256Base64Url(*held); };
  co_return co_await runOnWorker(std::move(hash));
}

// The answer's body read as text and parsed; both on a worker from a
// megabyte on (the body's copy into text alone takes tens of milliseconds).
QCoro::Task<Json> jsonObjectOfResponse(HttpResponse response) {
  if (response.body.size() < kParseOnWorkerFromBytes) co_return zelvaneApiJsonObject(zelvaneApiResponseText(response));
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto parse = [response = std::move(response)]() mutable {
    std::optional<std::string> contentType = response.header("content-type");
    // Repeats the charset decision of zelvaneApiResponseText. The two must stay in step, or an
    // answer would be read differently depending on its size.
    std::optional<std::string> charset = contentType ? charsetOf(*contentType) : std::nullopt;
    if (charset && namesLatin1(*charset)) {
      std::string text = zelvaneApiResponseText(response);
      // Swapping with an empty value gives the memory back, which clear() need not do. The text is
      // already a separate copy here, so text and body are not both held during the parse.
      Bytes().swap(response.body);
      return zelvaneApiJsonObject(text);
    }
    // UTF-8 (the text would be the body's bytes as they are): parsed in
    // place, without a copy of tens of megabytes into a text first.
    Json value =
        jsonObjectOf(std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    // Must come after the parse, since the view passed to it points into these bytes.
    Bytes().swap(response.body);
    return value;
  };
  co_return co_await runOnWorker(std::move(parse));
}

}  // namespace

std::string zelvaneApiErrorMessage(const HttpResponse& response) {
  if (std::optional<Json> body = parsedObject(response)) {
    auto error = body->find("error");
    // Trimming serves only to detect a blank text; the message is returned as the server sent it.
    // A blank or missing one falls back to a form like "HTTP 502".
    if (error != body->end() && error->is_string() && !trimZelvaneText(error->get_ref<const std::string&>()).empty()) {
      return error->get<std::string>();
    }
  }
  return "HTTP " + std::to_string(response.statusCode);
}

std::optional<std::string> zelvaneApiErrorCode(const HttpResponse& response) {
  if (std::optional<Json> body = parsedObject(response)) {
    auto code = body->find("code");
    // Unlike the message, the code has no blank check and no fallback: any text is returned
    // unchanged.
    if (code != body->end() && code->is_string()) return code->get<std::string>();
  }
  return std::nullopt;
}

// Recognises failures that the server passes on from the identity provider. The status, the origin
// and a known code must all match; otherwise the result is none and the caller raises its general
// exception. The message comes from the fixed table, not from the answer.
std::optional<KycProviderException> zelvaneKycProviderException(const HttpResponse& response, const std::string& path) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kProviderMessages = {
      {"identity_provider_configuration", "Identity verification provider is not configured."},
      {"identity_provider_authentication", "Identity verification provider authentication failed."},
      {"identity_provider_permission", "Identity verification provider access was rejected."},
      {"identity_provider_rate_limited", "The identity verification provider rate-limited this request."},
      {"identity_provider_validation", "The identity verification provider rejected the request parameters."},
      {"identity_provider_outcome_unknown", "The identity verification provider outcome is not yet known."},
  };
  // Tested first so that other statuses are not parsed for nothing.
  if (response.statusCode != 429 && response.statusCode != 503) return std::nullopt;
  std::optional<Json> body = parsedObject(response);
  if (!body) return std::nullopt;
  auto origin = body->find("error_origin");
  auto code = body->find("code");
  // An origin that is not text simply compares unequal, whereas the code needs its type test
  // because get_ref below would throw.
  if (origin == body->end() || *origin != "identity_provider" || code == body->end() || !code->is_string()) {
    return std::nullopt;
  }
  for (const auto& [providerCode, message] : kProviderMessages) {
    if (code->get_ref<const std::string&>() == providerCode) {
      // A retry-after of "120" is passed on as 120 seconds, and an HTTP date as none.
      return KycProviderException(response.statusCode, std::string(message), path, retryAfterSeconds(response));
    }
  }
  return std::nullopt;
}

std::optional<ZelvaneLevel2FreshKycRequiredApiException> zelvaneLevel2FreshKycRequiredApiError(
    const HttpResponse& response, const std::string& path) {
  if (response.statusCode != 409) return std::nullopt;
  std::optional<Json> body = parsedObject(response);
  if (!body) return std::nullopt;
  auto error = body->find("error");
  if (error == body->end() || *error != "level2_fresh_kyc_required") return std::nullopt;
  // A missing or unreadable instant becomes none instead of failing, so a flaw in a date does not
  // hide the reason for the refusal.
  auto instant = [&body](std::string_view key) -> std::optional<UtcInstant> {
    auto member = body->find(key);
    if (member == body->end() || !member->is_string()) return std::nullopt;
    return parseIso8601(member->get_ref<const std::string&>(), Iso8601ReadOptions{.allowLocalTime = true});
  };
  return ZelvaneLevel2FreshKycRequiredApiException(path, instant("matures_at"), instant("check_in_due_at"));
}

// ---------------------------------------------------------------------------
// Requests

struct ZelvaneApiRequests::Outgoing {
  Operation operation = Operation::get;
  std::string method;
  std::string path;
  std::string sessionToken;
  // Emptied by sendAuthenticated once the bytes are written, so it cannot be read from that
  // Outgoing afterwards.
  std::optional<Json> body;
  // Instead of `body`: its text, already written, sent as it is.
  std::shared_ptr<const std::string> bodyText;
  std::vector<std::pair<std::string, std::string>> queryParameters;
  bool bodyIsJson = false;  // POST, PUT, PATCH: content type in the authorized headers
  // Set when a DELETE carries a payload. Its content type is added after authorizedHeaders
  // returns, as bodyIsJson stays false for DELETE.
  bool deletePayload = false;
  std::optional<std::string> stepUpToken;
  // POST only: the sign-in observation current when the request began.
  ZelvaneAuthFlowObservationPtr observation;
  // POST only: the rotation turn the request is sent in (see ZelvaneApiPostOptions).
  std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotationTurn;
  std::optional<std::size_t> maxResponseBytes;
  // POST only: the sign-in request family its answer is reported for.
  std::optional<ZelvaneAuthFlowZ2Request> z2;
};

ZelvaneApiRequests::ZelvaneApiRequests(std::shared_ptr<const Services> services,
                                       std::shared_ptr<ZelvaneInitializationSessionScope> scope)
    : services_(std::move(services)), scope_(std::move(scope)) {}

ZelvaneApiRequests ZelvaneApiRequests::withScope(std::shared_ptr<ZelvaneInitializationSessionScope> scope) const {
  // The new object shares the same services, and with them the session order and the transport;
  // only the scope differs.
  return ZelvaneApiRequests(services_, std::move(scope));
}

QCoro::Task<DeviceSigningKeyMetadata> ZelvaneApiRequests::requiredBoundSessionMetadata(std::string userId) const {
  // Held locally so that the key store outlives the await even if this object does not.
  std::shared_ptr<const Services> services = services_;
  std::optional<DeviceSigningKeyMetadata> metadata = co_await services->deviceSigningKeyStore->readMetadata(userId);
  // A key without a session binding is treated like no key at all, because the proof needs the
  // session it belongs to.
  if (!metadata || !metadata->hasSessionBinding()) {
    throw ZelvaneApiConfigurationException(std::string(kZelvaneDeviceSessionKeyUnavailable));
  }
  co_return std::move(*metadata);
}

QCoro::Task<std::string> ZelvaneApiRequests::requiredBoundSessionId(std::string userId) const {
  const ZelvaneApiRequests self = *this;
  DeviceSigningKeyMetadata metadata = co_await self.requiredBoundSessionMetadata(userId);
  // The dereference relies on the call above having refused metadata without a session binding.
  co_return std::string(*metadata.sessionId);
}

std::string ZelvaneApiRequests::generateCanonicalProofNonce() const {
  // Called anew in each signing pass, so a repeated pass does not reuse the nonce of the first.
  return generateZelvaneIdempotencyKey(*services_->random);
}

UtcInstant ZelvaneApiRequests::utcNow() const { return services_->clock->now(); }

std::string ZelvaneApiRequests::resolveInitializationSessionToken(const std::string& token,
                                                                  const std::string& userId) const {
  ZelvaneInitializationSessionScope* scope = scope_.get();
  // Tokens are replaced only for the scope's own user and only if the scope already knows them.
  // Any other token comes back unchanged, even when the scope is closed.
  if (scope == nullptr || scope->userId != userId || !scope->knownTokens.contains(token)) return token;
  if (scope->closed) throw ZelvaneApiConfigurationException("Initialization session continuation is closed.");
  std::string current = validZelvaneBearerToken(scope->resolver(), "Current Z2 token");
  // The resolver's result is checked again, since a token without this prefix would make
  // authorizedHeaders skip the proof without any error.
  if (!current.starts_with(kZelvaneZ1TokenPrefix)) {
    throw ZelvaneApiConfigurationException("Initialization continuation did not resolve an Z2 token.");
  }
  // Remembering the new token keeps the chain going. If A is known and the resolver gives B, later
  // requests that carry either A or B are resolved to the current token.
  scope->knownTokens.insert(current);
  return current;
}

QCoro::Task<HttpHeaders> ZelvaneApiRequests::authorizedHeaders(std::string sessionToken, const Bytes& body,
                                                               std::string endpointPath, std::string method,
                                                               ZelvaneApiRequestTarget target, std::string query,
                                                               bool includeContentType,
                                                               std::optional<std::string> bodySha256) const {
  const ZelvaneApiRequests self = *this;
  const std::optional<std::string> userId = zelvaneUserIdFromUserEndpoint(endpointPath);
  // Lets the prefix test below work for paths written with or without the leading slash.
  const std::string scopedPath = endpointPath.starts_with('/') ? endpointPath : "/" + endpointPath;
  std::string working = userId ? self.resolveInitializationSessionToken(sessionToken, *userId) : sessionToken;
  std::optional<std::string> bodyDigest = std::move(bodySha256);
  // Building the proof awaits, and the session token may be replaced meanwhile. If A is signed and
  // the token is now B, the second pass signs with B. If it has changed again after that, the call
  // gives up instead of sending a proof for an outdated token.
  for (int pass = 0; pass < 2; ++pass) {
    HttpHeaders headers;
    headers.emplace_back("accept", "application/json");
    headers.emplace_back("authorization", "Bearer " + working);
    if (includeContentType) headers.emplace_back("content-type", kJsonContentType);
    // Other paths and other kinds of token get the plain bearer headers, with no key lookup and no
    // hashing.
    if (userId && scopedPath.starts_with("/v1/users/") && working.starts_with(kZelvaneZ1TokenPrefix)) {
      DeviceSigningKeyMetadata metadata = co_await self.requiredBoundSessionMetadata(*userId);
      // Does not depend on the token, so it is computed at most once and kept for the second pass.
      if (!bodyDigest) bodyDigest = co_await bodySha256Of(body);
      // These values must be the ones that go out: sendAuthenticated puts the same target path and
      // query string into the request.
      ZelvaneProofSubject subject{working, *bodyDigest, method, target.path, query};
      HttpHeaders proof =
          co_await buildZelvaneUserScopedProofV2Headers(*self.services_->deviceSigningKeyStore, subject, metadata,
                                                        *userId, self.utcNow(), self.generateCanonicalProofNonce());
      headers.insert(headers.end(), proof.begin(), proof.end());
    }
    // Resolved once more after the awaits, starting from the caller's token. An equal result means
    // the headers belong to the token that is still current.
    std::string again = userId ? self.resolveInitializationSessionToken(sessionToken, *userId) : sessionToken;
    if (again == working) co_return headers;
    working = std::move(again);
  }
  throw ZelvaneApiConfigurationException("Initialization session changed repeatedly during request signing.");
}

// The common path of the authenticated verbs. The order is fixed: the token is settled under the
// session order, then the body is written, then signed, then sent. It returns the answer whatever
// its status, and judging that is left to the caller.
QCoro::Task<HttpResponse> ZelvaneApiRequests::sendAuthenticated(Outgoing outgoing) const {
  const ZelvaneApiRequests self = *this;
  const Services& services = *self.services_;
  services.config.ensureConfigured();
  std::string token = validZelvaneBearerToken(outgoing.sessionToken, "bearer token");
  // A request with a session token waits for a rotation in flight and sends
  // the token current then; the turn keeps the next rotation back until the
  // answer is in. The rotation's own request is sent in the rotation's turn.
  std::shared_ptr<ZelvaneSessionRequestOrder::Turn> turn = outgoing.rotationTurn;
  const std::shared_ptr<ZelvaneSessionRequestOrder> order = services.sessionOrder;
  if (order && token.starts_with(kZelvaneZ1TokenPrefix)) {
    // A rotation's request brings its own turn. Entering here as well would make it wait for the
    // rotation it belongs to.
    if (!turn) turn = co_await order->enterRequest();
    // Read after the wait, because a rotation that finished meanwhile has replaced the token the
    // caller passed.
    token = order->currentTokenOf(token);
  }
  const ZelvaneApiRequestTarget target = services.config.buildUri(outgoing.path);
  const std::string query = encodeQuery(outgoing.queryParameters);
  Bytes body;
  std::optional<std::string> bodySha256;
  if (outgoing.bodyText) {
    TextBody text = co_await textBodyOf(std::move(outgoing.bodyText));
    body = std::move(text.bytes);
    bodySha256 = std::move(text.sha256);
  } else {
    // Null stands for no body and gives empty bytes.
    const Json* json = outgoing.body ? &*outgoing.body : nullptr;
    body = co_await bodyBytesOf(json);
    // Written: the tree (tens of megabytes for a package) is not kept while the answer is awaited.
    outgoing.body.reset();
  }

  // Sign-in diagnostics: only POSTs of the Key Authority paths write these lines.
  const ZelvaneAuthFlowObservationPtr observation = outgoing.observation;
  // None for other verbs and for paths without such stages, which switches off the notes below.
  const std::optional<ZelvaneAuthFlowZ7Stages> z7 =
      outgoing.operation == Operation::post ? zelvaneAuthFlowZ7PostStages(outgoing.path) : std::nullopt;
  auto note = [&observation](ZelvaneAuthFlowStage stage, ZelvaneAuthFlowOutcome outcome,
                             std::optional<ZelvaneAuthFlowErrorCategory> category = std::nullopt,
                             std::optional<std::int64_t> status = std::nullopt) {
    ZelvaneAuthFlowDiagnosticDetails details;
    details.errorCategory = category;
    details.httpStatus = status;
    emitZelvaneAuthFlowDiagnostic(observation, outcome, stage, details);
  };

  if (z7) note(z7->proof, ZelvaneAuthFlowOutcome::start);
  HttpHeaders headers;
  // Kept so that the failure can be noted under its category and then rethrown unchanged to the
  // caller.
  std::exception_ptr headerFailure;
  try {
    headers = co_await self.authorizedHeaders(token, body, outgoing.path, outgoing.method, target, query,
                                              outgoing.bodyIsJson, std::move(bodySha256));
  } catch (...) {
    headerFailure = std::current_exception();
  }
  if (headerFailure) {
    if (z7) {
      note(z7->proof, ZelvaneAuthFlowOutcome::failure, zelvaneApiHeaderFailureCategory(headerFailure));
    }
    std::rethrow_exception(headerFailure);
  }
  if (z7) note(z7->proof, ZelvaneAuthFlowOutcome::ready);
  // Added after signing, which is fine because the proof subject has no field for headers.
  if (outgoing.deletePayload) headers.emplace_back("content-type", kJsonContentType);
  if (outgoing.stepUpToken) {
    headers.emplace_back(kZelvaneStepUpHeader,
                         "Bearer " + validZelvaneBearerToken(*outgoing.stepUpToken, "Supabase step-up access token"));
  }

  HttpRequest request;
  request.method = outgoing.method;
  request.url = target.origin;
  // Uses the same path and query strings that were signed. The question mark is left out when
  // there are no parameters.
  request.pathAndQuery = query.empty() ? target.path : target.path + "?" + query;
  request.headers = std::move(headers);
  request.body = std::move(body);
  // When no limit is given, the request keeps its own default.
  if (outgoing.maxResponseBytes) request.maxResponseBytes = *outgoing.maxResponseBytes;
  if (z7) note(z7->post, ZelvaneAuthFlowOutcome::sent);
  // An own share keeps the transport alive until the answer is in.
  std::shared_ptr<ZelvaneClientHttpClient> transport = services.transport;
  HttpResponse response = co_await transport->send(std::move(request));
  // Not reached when sending throws, so in the diagnostics a sent line without a response line
  // means that no answer came back.
  if (z7) note(z7->post, ZelvaneAuthFlowOutcome::response, std::nullopt, response.statusCode);
  co_return response;
}

namespace {

// The failure for a status the operation does not accept.
[[noreturn]] void throwMapped(Operation operation, const HttpResponse& response, const std::string& path) {
  if (operation == Operation::post) {
    // Tried first, because the general exception below would lose the provider's retry time.
    if (auto provider = zelvaneKycProviderException(response, path)) throw *provider;
  }
  if (operation == Operation::get || operation == Operation::getArray) {
    // Exceptions of the two reading operations carry no error code, whereas the others add the
    // code found in the answer.
    throw ZelvaneApiException(response.statusCode, zelvaneApiErrorMessage(response), path);
  }
  throw ZelvaneApiException(response.statusCode, zelvaneApiErrorMessage(response), path, zelvaneApiErrorCode(response));
}

}  // namespace

QCoro::Task<Json> ZelvaneApiRequests::postJson(std::string path, Json body, std::string sessionToken,
                                               ZelvaneApiPostOptions options) const {
  Outgoing outgoing;
  outgoing.path = std::move(path);
  // Has to run before the body is moved away in the next line, because it looks into the body to
  // recognise the request.
  outgoing.z2 = zelvaneAuthFlowZ2PostRequest(outgoing.path, body);
  outgoing.body = std::move(body);  // moved, not copied: a package's body is tens of megabytes
  outgoing.sessionToken = std::move(sessionToken);
  return sendPost(std::move(outgoing), std::move(options));
}

QCoro::Task<Json> ZelvaneApiRequests::postJsonText(std::string path, std::shared_ptr<const std::string> bodyText,
                                                   std::string sessionToken, ZelvaneApiPostOptions options) const {
  Outgoing outgoing;
  outgoing.path = std::move(path);
  // The text is not parsed, so the classifier gets an empty object and nothing in the body can
  // influence its result.
  outgoing.z2 = zelvaneAuthFlowZ2PostRequest(outgoing.path, Json::object());
  outgoing.bodyText = std::move(bodyText);
  outgoing.sessionToken = std::move(sessionToken);
  return sendPost(std::move(outgoing), std::move(options));
}

QCoro::Task<Json> ZelvaneApiRequests::sendPost(Outgoing outgoing, ZelvaneApiPostOptions options) const {
  const ZelvaneApiRequests self = *this;
  outgoing.operation = Operation::post;
  outgoing.method = "POST";
  outgoing.bodyIsJson = true;
  outgoing.stepUpToken = options.supabaseStepUpAccessToken;
  outgoing.rotationTurn = options.rotationTurn;
  outgoing.maxResponseBytes = options.maxResponseBytes;
  // The observation is taken when the request begins, before anything is awaited.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  outgoing.observation = observation;
  // Path and z2 are copied out before outgoing is moved into the send, as both are needed once the
  // answer is in.
  const std::string path = outgoing.path;
  const std::optional<ZelvaneAuthFlowZ2Request> z2 = outgoing.z2;

  HttpResponse response = co_await self.sendAuthenticated(std::move(outgoing));
  const bool accepted = isAccepted(response.statusCode, options.expectedStatusCode, options.expectedStatusCodes);
  // Emitted before a refused status throws, so refusals are recorded too, together with an error
  // code.
  if (z2) {
    ZelvaneAuthFlowDiagnosticDetails details;
    details.httpStatus = response.statusCode;
    details.requestFamily = z2->family;
    details.purpose = z2->purpose;
    if (!accepted) details.errorCode = zelvaneAuthFlowZ2ErrorCode(zelvaneApiErrorMessage(response));
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::response, ZelvaneAuthFlowStage::z2BootstrapPost,
                                  details);
  }
  if (!accepted) throwMapped(Operation::post, response, path);
  // A caller's decoder gets the plain text and replaces the object check, so it may accept answers
  // that are not JSON objects. It runs after the status check, never on a refused answer.
  if (options.decodeResponse) co_return options.decodeResponse(zelvaneApiResponseText(response));
  co_return co_await jsonObjectOfResponse(std::move(response));
}

QCoro::Task<Json> ZelvaneApiRequests::getJson(std::string path, std::string sessionToken) const {
  return getJson(std::move(path), std::move(sessionToken), ZelvaneApiGetOptions{});
}

QCoro::Task<Json> ZelvaneApiRequests::getJson(std::string path, std::string sessionToken,
                                              ZelvaneApiGetOptions options) const {
  const ZelvaneApiRequests self = *this;
  Outgoing outgoing;
  outgoing.operation = Operation::get;
  outgoing.method = "GET";
  outgoing.path = path;
  outgoing.sessionToken = std::move(sessionToken);
  outgoing.queryParameters = std::move(options.queryParameters);
  outgoing.stepUpToken = std::move(options.supabaseStepUpAccessToken);
  outgoing.maxResponseBytes = options.maxResponseBytes;
  // Passed as a copy; the path is kept separately for the exception below.
  HttpResponse response = co_await self.sendAuthenticated(outgoing);
  if (response.statusCode != 200) throwMapped(Operation::get, response, path);
  co_return co_await jsonObjectOfResponse(std::move(response));
}

QCoro::Task<Json> ZelvaneApiRequests::getJsonArray(std::string path, std::string sessionToken) const {
  const ZelvaneApiRequests self = *this;
  Outgoing outgoing;
  outgoing.operation = Operation::getArray;
  outgoing.method = "GET";
  outgoing.path = path;
  outgoing.sessionToken = std::move(sessionToken);
  HttpResponse response = co_await self.sendAuthenticated(outgoing);
  if (response.statusCode != 200) throwMapped(Operation::getArray, response, path);
  // Parsed right here whatever its size, unlike the object answers of getJson.
  std::optional<Json> value = tryParseJson(zelvaneApiResponseText(response));
  if (!value) throw FormatException("API response is not valid JSON");
  if (!value->is_array()) throw FormatException("API response must be a JSON array");
  co_return std::move(*value);
}

QCoro::Task<Json> ZelvaneApiRequests::sendForJsonObject(Outgoing outgoing) const {
  const ZelvaneApiRequests self = *this;
  // Saved first because a failure is mapped by the verb that was sent.
  const Operation operation = outgoing.operation;
  const std::string path = outgoing.path;
  HttpResponse response = co_await self.sendAuthenticated(outgoing);
  if (response.statusCode != 200) throwMapped(operation, response, path);
  // PUT and PATCH answers are parsed in place, with no switch to a worker for large ones.
  co_return zelvaneApiJsonObject(zelvaneApiResponseText(response));
}

QCoro::Task<Json> ZelvaneApiRequests::putJson(std::string path, Json body, std::string sessionToken) const {
  Outgoing outgoing;
  outgoing.operation = Operation::put;
  outgoing.method = "PUT";
  outgoing.path = std::move(path);
  outgoing.sessionToken = std::move(sessionToken);
  outgoing.body = std::move(body);
  // Makes authorizedHeaders add the JSON content type, as it does for PATCH and POST.
  outgoing.bodyIsJson = true;
  return sendForJsonObject(std::move(outgoing));
}

QCoro::Task<Json> ZelvaneApiRequests::patchJson(std::string path, Json body, std::string sessionToken) const {
  Outgoing outgoing;
  outgoing.operation = Operation::patch;
  outgoing.method = "PATCH";
  outgoing.path = std::move(path);
  outgoing.sessionToken = std::move(sessionToken);
  outgoing.body = std::move(body);
  outgoing.bodyIsJson = true;
  return sendForJsonObject(std::move(outgoing));
}

QCoro::Task<Json> ZelvaneApiRequests::deleteJson(std::string path, std::string sessionToken, int acceptedStatus,
                                                 std::optional<Json> payload) const {
  const ZelvaneApiRequests self = *this;
  Outgoing outgoing;
  outgoing.operation = Operation::del;
  outgoing.method = "DELETE";
  outgoing.path = path;
  outgoing.sessionToken = std::move(sessionToken);
  // Depends on whether a payload was passed, not on its content: an empty object is still sent,
  // with a content type.
  outgoing.deletePayload = payload.has_value();
  outgoing.body = std::move(payload);
  HttpResponse response = co_await self.sendAuthenticated(outgoing);
  if (response.statusCode != acceptedStatus) throwMapped(Operation::del, response, path);
  const std::string text = zelvaneApiResponseText(response);
  // A success without content, as with status 204, would fail as invalid JSON, so a blank answer
  // is returned as an empty object.
  if (trimZelvaneText(text).empty()) co_return Json::object();
  co_return zelvaneApiJsonObject(text);
}

// Sends without a session: no authorization header, no proof and no place in the session order, so
// a rotation in flight does not hold it up. The step-up header is added only when the caller
// supplies a token.
QCoro::Task<Json> ZelvaneApiRequests::postJsonPublic(std::string path, Json body,
                                                     ZelvaneApiPublicPostOptions options) const {
  const ZelvaneApiRequests self = *this;
  const Services& services = *self.services_;
  services.config.ensureConfigured();
  const ZelvaneApiRequestTarget target = services.config.buildUri(path);
  HttpRequest request;
  request.method = "POST";
  request.url = target.origin;
  request.pathAndQuery = target.path;
  request.headers.emplace_back("accept", options.accept);
  request.headers.emplace_back("content-type", kJsonContentType);
  if (options.supabaseStepUpBearer) {
    request.headers.emplace_back(
        kZelvaneStepUpHeader,
        "Bearer " + validZelvaneBearerToken(*options.supabaseStepUpBearer, "Supabase step-up authorization"));
  }
  // Written in place at any size, and a text that is not UTF-8 raises here before anything is
  // sent.
  request.body = jsonBodyBytes(body);
  std::shared_ptr<ZelvaneClientHttpClient> transport = services.transport;
  HttpResponse response = co_await transport->send(std::move(request));
  if (!isAccepted(response.statusCode, options.expectedStatusCode, options.expectedStatusCodes)) {
    // The specific failures come before the general one. They cannot compete with each other, as
    // the first needs status 429 or 503 and the second 409.
    if (auto provider = zelvaneKycProviderException(response, path)) throw *provider;
    if (auto freshKyc = zelvaneLevel2FreshKycRequiredApiError(response, path)) throw *freshKyc;
    throw ZelvaneApiException(response.statusCode, zelvaneApiErrorMessage(response), path);
  }
  co_return zelvaneApiJsonObject(zelvaneApiResponseText(response));
}

}  // namespace zelvane
