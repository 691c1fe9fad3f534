/*
 * Simulates the app's server and its device signing key store, so that client code can be tested
 * over a loopback HTTP connection. A request enters through the HTTP server's fallback, passes an
 * optional client build check, and is matched against the routes from the newest to the oldest.
 * The matching route's access kind decides whether a session with a signed request proof or an
 * access token is needed before a scripted answer or the handler replies. Handlers share the
 * in-memory state, and one record is kept per answered request. The key store holds one key entry
 * per user and makes the signatures such proofs need.
 */
#include "tests/support/app_server/fake_app_server.h"

#include <algorithm>
#include <charconv>
#include <regex>

#include <QByteArray>
#include <QString>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hmac_sha256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"

namespace zelvane {

// ---------------------------------------------------------------------------
// FakeDeviceSigningKeyStore

std::string FakeDeviceSigningKeyStore::installBoundKey(const std::string& userId, Bytes seed,
                                                       const std::string& deviceId, std::int64_t generation,
                                                       const std::string& sessionId,
                                                       const std::string& clientInstallId) {
  // The public key is derived from the seed before the seed is moved into the entry, and its text
  // is copied before the entry is moved into the map. Reordering either pair would read a
  // moved-from value. An earlier key of the same user is replaced, pending data included.
  Key key;
  key.metadata.clientInstallId = clientInstallId;
  key.metadata.publicKeyBase64Url = base64UrlEncodeUnpadded(ed25519PublicKey(seed));
  key.metadata.deviceId = deviceId;
  key.metadata.generation = generation;
  key.metadata.sessionId = sessionId;
  key.seed = std::move(seed);
  std::string publicKey = key.metadata.publicKeyBase64Url;
  keys_[userId] = std::move(key);
  return publicKey;
}

std::string FakeDeviceSigningKeyStore::installUnboundKey(const std::string& userId, Bytes seed,
                                                         const std::string& clientInstallId) {
  // Leaves device id, generation and session id unset, the state of a key that has not been
  // registered yet. bindDevice or confirmRegistrationSession fills them in later.
  Key key;
  key.metadata.clientInstallId = clientInstallId;
  key.metadata.publicKeyBase64Url = base64UrlEncodeUnpadded(ed25519PublicKey(seed));
  key.seed = std::move(seed);
  std::string publicKey = key.metadata.publicKeyBase64Url;
  keys_[userId] = std::move(key);
  return publicKey;
}

// Shared lookup of the methods that cannot work without a key. A user with no map entry and a user
// whose entry is empty both end in the same StateError. The returned reference points into the
// map, so changes made through it are stored at once.
FakeDeviceSigningKeyStore::Key& FakeDeviceSigningKeyStore::requireKey(const std::string& userId) {
  auto it = keys_.find(userId);
  if (it == keys_.end() || !it->second) throw StateError("The device signing key is unavailable.");
  return *it->second;
}

// Repeated calls with the same installation id return the existing key unchanged, so its public
// key stays stable. A different installation id throws instead of replacing the key. Without a
// key, a new unbound one is made from 32 random bytes, the length of an Ed25519 seed.
QCoro::Task<DeviceSigningKeyMetadata> FakeDeviceSigningKeyStore::ensureSigningKey(std::string clientInstallId,
                                                                                  std::string userId) {
  auto it = keys_.find(userId);
  if (it != keys_.end() && it->second) {
    if (it->second->metadata.clientInstallId != clientInstallId) {
      throw StateError("The device signing key belongs to another installation.");
    }
    co_return DeviceSigningKeyMetadata(it->second->metadata);
  }
  SystemSecureRandom random;
  installUnboundKey(userId, random.bytes(32), clientInstallId);
  co_return DeviceSigningKeyMetadata(requireKey(userId).metadata);
}

// A missing key is an ordinary result here, reported as no value, whereas requireKey throws for
// it.
QCoro::Task<std::optional<DeviceSigningKeyMetadata>> FakeDeviceSigningKeyStore::readMetadata(std::string userId) {
  auto it = keys_.find(userId);
  if (it == keys_.end() || !it->second) co_return std::nullopt;
  co_return std::optional<DeviceSigningKeyMetadata>(it->second->metadata);
}

QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> FakeDeviceSigningKeyStore::readPendingSigningKey(
    std::string userId) {
  auto it = keys_.find(userId);
  if (it == keys_.end() || !it->second) co_return std::nullopt;
  co_return std::optional<PendingDeviceSigningKeyMetadata>(it->second->pendingMetadata);
}

// The counter rises before the key is looked up, so attempts that fail for lack of a key are
// counted too. The onSign hook also runs before the lookup, which lets a test replace or remove
// the key at that moment. signatureFilter sees the encoded signature and can swap it for another
// text, for instance to provoke proof_signature from the server.
QCoro::Task<std::string> FakeDeviceSigningKeyStore::signActive(Bytes message, std::string userId) {
  ++signCount_;
  if (onSign) onSign(userId);
  const Key& key = requireKey(userId);
  std::string signature = base64UrlEncodeUnpadded(ed25519Sign(key.seed, message));
  if (signatureFilter) signature = signatureFilter(signature);
  co_return signature;
}

// Signs with the pending seed and leaves the active key alone. Neither the counter nor the hooks
// of signActive take part, so a test that counts signatures does not see these.
QCoro::Task<std::string> FakeDeviceSigningKeyStore::signPending(Bytes message, std::string userId) {
  Key& key = requireKey(userId);
  if (!key.pendingSeed) throw StateError("The pending device signing key is unavailable.");
  co_return base64UrlEncodeUnpadded(ed25519Sign(*key.pendingSeed, message));
}

// The stored intent is overwritten without being compared with the superseded one.
// confirmRegistrationSession later accepts just the intent that was stored last.
QCoro::Task<void> FakeDeviceSigningKeyStore::persistRegistrationIntent(
    DeviceRegistrationIntent intent, std::optional<DeviceRegistrationIntent> /*supersededIntent*/, std::string userId) {
  requireKey(userId).metadata.registrationIntent = std::move(intent);
  co_return;
}

QCoro::Task<DeviceSigningKeyMetadata> FakeDeviceSigningKeyStore::confirmRegistrationSession(
    std::string deviceId, std::int64_t generation, DeviceRegistrationIntent intent, std::string sessionId,
    std::string userId) {
  // Confirmation needs a stored intent equal to the given one, the same device id in that intent,
  // and generation 1, the first generation of a key. Success clears the intent, so a second
  // confirmation with the same arguments throws.
  Key& key = requireKey(userId);
  if (!key.metadata.registrationIntent || !key.metadata.registrationIntent->sameIntent(intent) || generation != 1 ||
      intent.deviceId != deviceId) {
    throw StateError("The confirmed session does not match the original registration.");
  }
  key.metadata.deviceId = deviceId;
  key.metadata.generation = 1;
  key.metadata.sessionId = sessionId;
  key.metadata.registrationIntent.reset();
  co_return DeviceSigningKeyMetadata(key.metadata);
}

QCoro::Task<DeviceSigningKeyMetadata> FakeDeviceSigningKeyStore::bindDevice(std::string deviceId,
                                                                            std::int64_t generation,
                                                                            std::string userId) {
  // Binding to a device drops the session id and any open registration intent, because both
  // belonged to the earlier binding. A call to bindSession with the same device id and generation
  // has to follow before the metadata names a session again.
  Key& key = requireKey(userId);
  key.metadata.deviceId = deviceId;
  key.metadata.generation = generation;
  key.metadata.sessionId.reset();
  key.metadata.registrationIntent.reset();
  co_return DeviceSigningKeyMetadata(key.metadata);
}

QCoro::Task<DeviceSigningKeyMetadata> FakeDeviceSigningKeyStore::bindSession(std::string deviceId,
                                                                             std::int64_t generation,
                                                                             std::string sessionId,
                                                                             std::string userId) {
  // The device id and generation must already be stored. A key at generation 2, for example,
  // refuses a session for generation 1 and keeps its previous session id.
  Key& key = requireKey(userId);
  if (key.metadata.deviceId != deviceId || key.metadata.generation != generation) {
    throw StateError("The session binding does not match the stored device key.");
  }
  key.metadata.sessionId = sessionId;
  co_return DeviceSigningKeyMetadata(key.metadata);
}

QCoro::Task<void> FakeDeviceSigningKeyStore::clear(std::string userId) {
  keys_.erase(userId);
  co_return;
}

// ---------------------------------------------------------------------------
// FakeAppServer

namespace {

// Applied in both directions and inclusive: with the clock at 10000, proofs created from 9700 to
// 10300 are accepted.
constexpr std::int64_t kProofClockSkewSeconds = 300;
// Added to the issue time in issueSession. A session issued at 1000 expires at 1900 and is already
// refused at 1900 itself.
constexpr std::int64_t kSessionLifetimeSeconds = 900;

// The body's bytes as text, in place.
std::string_view bodyText(const LoopbackHttpRequest& request) {
  // The view points into the request's own body, so it must not outlive the request.
  return std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size());
}

// The whole text has to be one number that fits 64 bits: "120" gives 120, while "", "12a", "+5"
// and an overflowing number give no value. A leading minus sign is accepted here, so callers that
// need a positive number check the text with a pattern first.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Unpadded base64url of the SHA-256 of the bytes, as the proof headers carry it.
std::string digestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// These are the bytes a canonical query must write as themselves. The ranges are spelled out
// instead of using isalnum, whose result depends on the locale.
bool isUnreservedQueryByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Takes both letter cases and returns -1 for anything else. The rule that queries use upper-case
// digits is kept separately in isCanonicalQueryComponent.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a percent-encoded text, or none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the percent sign. In "%4" the index is 0 and the size 2, so 2 >=
    // 2 refuses it; "%41" has size 3 and decodes to 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexDigitValue(text[i + 1]);
    const int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Decoding replaces invalid sequences with the replacement character, so encoding the result again
// yields different bytes. Equality after the round trip therefore shows that the input was valid.
bool isUtf8(const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  return QString::fromUtf8(raw).toUtf8() == raw;
}

// One key or value of a canonical query: unreserved bytes as themselves,
// every other byte as "%" and two upper-case hexadecimal digits, and the
// decoded bytes UTF-8.
bool isCanonicalQueryComponent(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isUnreservedQueryByte(c)) continue;
    if (c != '%' || i + 2 >= text.size()) return false;
    const char hi = text[i + 1];
    const char lo = text[i + 2];
    const bool upperHex = ((hi >= '0' && hi <= '9') || (hi >= 'A' && hi <= 'F')) &&
                          ((lo >= '0' && lo <= '9') || (lo >= 'A' && lo <= 'F'));
    // An escape of a byte that could stand as itself is refused, which leaves one spelling per
    // value: "%2F" passes, "%2f" fails for its lower-case digit, and "%41" fails because A needs
    // no escape.
    if (!upperHex || isUnreservedQueryByte(static_cast<unsigned char>(hexDigitValue(hi) * 16 + hexDigitValue(lo)))) {
      return false;
    }
    i += 2;
  }
  // UTF-8 is checked on the whole decoded text, since one character may span several escapes:
  // "%C3%A9" passes, "%C3" alone does not.
  std::optional<std::string> decoded = percentDecoded(text);
  return decoded && isUtf8(*decoded);
}

// The raw query as this server takes it: empty, or "key=value" pairs with a
// non-empty key, joined by "&", each part canonical, the pairs in ascending
// order of key and then value (as encoded).
bool isCanonicalRawQuery(std::string_view query) {
  if (query.empty()) return true;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = query.find('&', start);
    const std::string_view pair = query.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t equals = pair.find('=');
    // A missing "=" or an empty key is refused, while an empty value as in "a=" is allowed. An
    // empty pair has no "=", so "a=1&", "&a=1" and "a=1&&b=2" all fail here. A second raw "=" ends
    // up in the value and fails the component check.
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (!isCanonicalQueryComponent(key) || !isCanonicalQueryComponent(value)) return false;
    pairs.emplace_back(key, value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The order is that of the encoded text, not of numbers: "a=10&a=2" is accepted and "a=2&a=10"
  // is not, because "1" sorts before "2". Equal pairs next to each other count as sorted.
  return std::is_sorted(pairs.begin(), pairs.end());
}

// The text a request proof signs, line by line as this server writes it.
struct ProofTranscriptFields {
  std::string sessionId;
  std::string method;
  std::string rawPath;
  std::string rawQuery;
  std::string bodySha256;
  std::string createdAt;  // the header's decimal text
  std::string nonce;
  std::string userId;
  std::string deviceId;
  std::int64_t generation = 0;
  std::string tokenSha256;
};

// The client has to sign exactly these bytes, so labels, line order and the newline after the last
// line are all part of the contract. Changing any of them makes verifyProof answer proof_signature
// until the client changes as well.
std::string requestProofTranscript(const ProofTranscriptFields& f) {
  std::string text;
  text += "zelvane-proof-v2\n";
  text += "audience:zelvane-api\n";
  text += "session:" + f.sessionId + "\n";
  text += "method:" + f.method + "\n";
  text += "path:" + f.rawPath + "\n";
  text += "query:" + f.rawQuery + "\n";
  text += "body-sha256:" + f.bodySha256 + "\n";
  text += "timestamp:" + f.createdAt + "\n";
  text += "nonce:" + f.nonce + "\n";
  text += "user:" + f.userId + "\n";
  text += "device:" + f.deviceId + "\n";
  text += "generation:" + std::to_string(f.generation) + "\n";
  text += "token-sha256:" + f.tokenSha256 + "\n";
  return text;
}

// The scheme is compared case-sensitively, and 7 is the length of "Bearer " with its space. A bare
// "Bearer " gives an empty token rather than none.
std::optional<std::string> bearerOf(const LoopbackHttpRequest& request) {
  std::optional<std::string> header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  return header->substr(7);
}

// The percent-decoded user segment of /v1/users/<segment>[/...], or none.
std::optional<std::string> pathUser(const std::string& path) {
  static const std::regex kPattern("^/v1/users/([^/]+)(?:/.*)?$");
  std::smatch match;
  if (!std::regex_match(path, match, kPattern)) return std::nullopt;
  return percentDecoded(match[1].str());
}

// Returns a pointer into the given list, so a caller's change lands in the stored device. The
// pointer holds until the list grows or shrinks.
Json* findDevice(std::vector<Json>& devices, const std::string& deviceId) {
  for (Json& device : devices) {
    if (device.value("device_id", "") == deviceId) return &device;
  }
  return nullptr;
}

}  // namespace

// patternText keeps the source of the pattern, because a std::regex cannot give it back and
// declineUnless finds its route by that text.
struct FakeAppServer::Route {
  std::string method;
  std::regex pattern;
  Access access;
  Handler handler;
  std::string patternText;
};

namespace {

// A declined request's answer carries a status no answer has.
constexpr int kDeclinedStatus = 0;

}  // namespace

// clock_ is initialised by dereferencing ownClock_, so ownClock_ has to be constructed first.
FakeAppServer::FakeAppServer()
    : ownClock_(std::make_unique<SystemClock>()), clock_(*ownClock_), http_(std::make_unique<LoopbackHttpServer>()) {
  start();
}

FakeAppServer::FakeAppServer(const Clock& clock) : clock_(clock), http_(std::make_unique<LoopbackHttpServer>()) {
  start();
}

// The built-in endpoints are registered during construction, which makes them the oldest routes. A
// route a test adds later for the same path is therefore tried before them. The token key is
// random per server, so tokens differ between instances.
void FakeAppServer::start() {
  SystemSecureRandom random;
  tokenKey_ = random.bytes(32);
  http_->setFallback([this](const LoopbackHttpRequest& request) { return answer(request); });
  addUserEndpoints();
}

// Defined here, after Route is a complete type, because destroying the routes needs its
// definition.
FakeAppServer::~FakeAppServer() = default;

std::string FakeAppServer::baseUrl() const { return http_->origin(); }

LoopbackHttpResponse FakeAppServer::json(int statusCode, const Json& body) {
  return LoopbackHttpResponse::text(statusCode, writeJson(body), "application/json; charset=utf-8");
}

// The "code" member is left out entirely when no code is given, so clients can meet both shapes.
LoopbackHttpResponse FakeAppServer::error(int statusCode, const std::string& error, std::optional<std::string> code) {
  Json body = Json::object();
  body["error"] = error;
  if (code) body["code"] = *code;
  return json(statusCode, body);
}

// The token is "z1.", the encoded claims and an HMAC over the encoded claims, joined by a dot.
// Dispatch recognises it by comparing the full text with the stored sessions. Issuing again under
// the same session id replaces the entry, including its revoked flag, and an earlier token with
// different text stops matching.
std::string FakeAppServer::issueSession(const std::string& userId, const std::string& sessionId,
                                        const std::string& deviceId, std::int64_t deviceGeneration,
                                        const std::string& devicePublicKey) {
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  Json claims = Json::object();
  claims["iss"] = "zelvane-api";
  claims["aud"] = "zelvane-api";
  claims["sub"] = userId;
  claims["sid"] = sessionId;
  claims["device_id"] = deviceId;
  claims["device_generation"] = deviceGeneration;
  claims["iat"] = now;
  claims["exp"] = now + kSessionLifetimeSeconds;
  const std::string payload = base64UrlEncodeUnpadded(bytesOf(writeJson(claims)));
  const std::string signature = base64UrlEncodeUnpadded(hmacSha256(tokenKey_, bytesOf(payload)));
  FakeAppSession session;
  session.userId = userId;
  session.sessionId = sessionId;
  session.deviceId = deviceId;
  session.deviceGeneration = deviceGeneration;
  session.devicePublicKey = devicePublicKey;
  session.token = "z1." + payload + "." + signature;
  session.issuedAt = now;
  session.expiresAt = now + kSessionLifetimeSeconds;
  sessions_[sessionId] = session;
  return session.token;
}

// The entry stays in the map and is just marked, so sessionById still finds it. An unknown id is
// ignored.
void FakeAppServer::revokeSession(const std::string& sessionId) {
  auto it = sessions_.find(sessionId);
  if (it != sessions_.end()) it->second.revoked = true;
}

const FakeAppSession* FakeAppServer::sessionById(const std::string& sessionId) const {
  auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : &it->second;
}

// The email is kept per user, not per token, so a second token for the same user overwrites it.
// POST /v1/users reads it when it creates the user.
void FakeAppServer::addAccessToken(const std::string& token, const std::string& userId, const std::string& email) {
  accessTokens_[token] = userId;
  accessTokenEmails_[userId] = email;
}

Json FakeAppServer::deviceRecord(const std::string& deviceId, const std::string& userId, const std::string& label,
                                 const std::string& publicKey, std::int64_t keyGeneration, bool active) {
  Json device = Json::object();
  device["device_id"] = deviceId;
  device["user_id"] = userId;
  device["label"] = label;
  device["public_key"] = publicKey;
  device["key_generation"] = keyGeneration;
  device["client_install_id"] = nullptr;
  device["client_type"] = "windows_desktop";
  device["active"] = active;
  device["last_heartbeat_at"] = nullptr;
  return device;
}

// The timestamps are fixed instead of read from the clock, so the record is the same in each run.
Json FakeAppServer::userRecord(const std::string& userId, const std::string& email, const std::string& locale) {
  Json user = Json::object();
  user["user_id"] = userId;
  user["email"] = email;
  user["display_name"] = nullptr;
  user["locale"] = locale;
  user["created_at"] = "2024-05-01T08:00:00.000Z";
  user["updated_at"] = "2024-05-01T08:00:00.000Z";
  return user;
}

// Answers are queued per method and literal path, not per pattern, and are used up in order. A
// matching route is still required and its access check comes first, so a refused request leaves
// the queue untouched.
void FakeAppServer::enqueueAnswer(const std::string& method, const std::string& path, LoopbackHttpResponse response) {
  enqueued_[{method, path}].push_back(std::move(response));
}

// The pattern must match the entire path, and its capture groups reach the handler as captures,
// numbered from 0. A later call takes precedence over earlier ones that match the same path.
void FakeAppServer::route(const std::string& method, const std::string& pathPattern, Access access, Handler handler) {
  routes_.push_back(Route{method, std::regex(pathPattern), access, std::move(handler), pathPattern});
}

LoopbackHttpResponse FakeAppServer::decline() {
  LoopbackHttpResponse response;
  response.statusCode = kDeclinedStatus;
  return response;
}

// Wraps the handler of the newest route with exactly this method and pattern text; requests that
// the predicate rejects fall through to the next older match. The route's access check still runs
// before the predicate. Calling it twice nests the wrappers, so both predicates must accept.
// Without such a route it throws, which exposes a mistyped pattern.
void FakeAppServer::declineUnless(const std::string& method, const std::string& pathPattern,
                                  std::function<bool(const FakeAppServerRequest&)> takes) {
  for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
    if (route->method != method || route->patternText != pathPattern) continue;
    route->handler = [inner = std::move(route->handler), takes = std::move(takes)](
                         const FakeAppServerRequest& request) { return takes(request) ? inner(request) : decline(); };
    return;
  }
  throw StateError("The fake app server has no route " + method + " " + pathPattern + ".");
}

// The record is stored after dispatch, so a handler that reads the records does not find its own
// request there yet. Refused requests are recorded too, and they also carry the update header when
// it is switched on.
LoopbackHttpResponse FakeAppServer::answer(const LoopbackHttpRequest& request) {
  FakeAppServerRecord record;
  record.request = http_->keepsRequestBodies() ? request : request.withoutBody();
  LoopbackHttpResponse response = dispatch(request, record);
  records_.push_back(std::move(record));
  if (updateAvailable_) response.headers.emplace_back("x-zelvane-update-available", "1");
  return response;
}

LoopbackHttpResponse FakeAppServer::dispatch(const LoopbackHttpRequest& request, FakeAppServerRecord& record) {
  const std::string path = request.path();
  // Runs before any route is looked up, so an outdated client gets 426 even for an unknown path.
  // For "windows/1.4.0+120" the build is 120, refused when the minimum is 121. A missing or
  // malformed header counts as outdated. Ten digits at most keep the number within 64 bits.
  if (minimumClientBuild_) {
    static const std::regex kClient("^[a-z]+/[0-9A-Za-z.-]{1,32}\\+([0-9]{1,10})$");
    std::optional<std::string> client = request.header("x-zelvane-client");
    std::smatch match;
    std::optional<std::int64_t> build;
    if (client && std::regex_match(*client, match, kClient)) build = decimal(match[1].str());
    if (!build || *build < *minimumClientBuild_) {
      record.refusal = "client_update_required";
      return error(426, "client_update_required", std::string("client_update_required"));
    }
  }

  // What the request proved to a route that then declined it.
  const FakeAppSession* verifiedSession = nullptr;
  // The body is parsed for the first route that matches and handed on to
  // the next one when that declines: an upload runs to tens of megabytes.
  std::optional<std::optional<Json>> parsedBody;
  for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
    std::smatch match;
    if (route->method != request.method || !std::regex_match(path, match, route->pattern)) continue;
    std::vector<std::string> captures;
    for (std::size_t i = 1; i < match.size(); ++i) captures.push_back(match[i].str());
    FakeAppServerRequest call{request, captures, nullptr, std::nullopt, std::nullopt};
    if (!request.body.empty()) {
      if (!parsedBody) parsedBody.emplace(tryParseJson(bodyText(request)));
      // The body is moved into the call and moved back after a decline, so a large one is neither
      // copied nor parsed twice. An empty request body leaves call.body without a value.
      call.body = std::move(*parsedBody);
      parsedBody.reset();
    }

    Access access = route->access;
    // A bearer listed as an access token selects that check; anything else, a missing header
    // included, is treated as a session. An unknown token on such a route is thus reported as
    // invalid_session.
    if (access == Access::sessionOrAccessToken) {
      std::optional<std::string> bearer = bearerOf(request);
      access = bearer && accessTokens_.contains(*bearer) ? Access::accessToken : Access::session;
    }
    // Verifying a proof uses up its nonce, so checking the same request again for the next route
    // would fail with proof_replayed. The session proved for the declining route is reused
    // instead.
    if (access == Access::session && verifiedSession != nullptr) {
      call.session = verifiedSession;
    } else if (access == Access::session) {
      std::optional<std::string> token = bearerOf(request);
      const FakeAppSession* session = nullptr;
      for (const auto& [id, candidate] : sessions_) {
        if (token && candidate.token == *token) session = &candidate;
      }
      if (session == nullptr || session->revoked || clock_.now().secondsSinceEpoch() >= session->expiresAt) {
        record.refusal = "invalid_session";
        return error(401, "invalid_session");
      }
      // Comparing an empty optional with the user id counts as different, so a path without a user
      // segment is refused as well.
      if (pathUser(path) != session->userId) {
        record.refusal = "forbidden";
        return error(403, "forbidden");
      }
      // The token has a value at this point, because a session was found by it. The precise reason
      // goes into the record and into the answer's code, while the error text stays the same for
      // all proof failures.
      if (std::optional<std::string> failure = verifyProof(request, *session, *token)) {
        record.refusal = *failure;
        return error(401, "invalid_request_proof", *failure);
      }
      record.proofVerified = true;
      call.session = session;
      verifiedSession = session;
    } else if (access == Access::accessToken) {
      std::optional<std::string> token = bearerOf(request);
      auto user = token ? accessTokens_.find(*token) : accessTokens_.end();
      if (user == accessTokens_.end()) {
        record.refusal = "invalid_access_token";
        return error(401, "invalid_access_token");
      }
      call.accessTokenUserId = user->second;
    }

    // A queued answer replaces the handler of the first matching route that gets this far, even of
    // one that would have declined. It is removed when used, so the next request reaches the
    // handler again.
    auto scripted = enqueued_.find({request.method, path});
    if (scripted != enqueued_.end() && !scripted->second.empty()) {
      LoopbackHttpResponse response = std::move(scripted->second.front());
      scripted->second.erase(scripted->second.begin());
      return response;
    }
    LoopbackHttpResponse response = route->handler(call);
    if (response.statusCode != kDeclinedStatus) return response;
    if (!request.body.empty()) parsedBody.emplace(std::move(call.body));
  }
  // Reached when nothing matched and also when every matching route declined.
  record.refusal = "no_route";
  return error(404, "not_found");
}

// Returns the name of the first rule that fails, or no value on success. Tests can see that name,
// so the order of the checks matters: a request with both a wrong body digest and a wrong
// signature reports proof_body_digest.
std::optional<std::string> FakeAppServer::verifyProof(const LoopbackHttpRequest& request, const FakeAppSession& session,
                                                      const std::string& token) {
  static const std::vector<std::string> kHeaders = {"x-zelvane-proof-version",     "x-zelvane-proof-algorithm",
                                                    "x-zelvane-proof-key-id",      "x-zelvane-proof-generation",
                                                    "x-zelvane-proof-body-sha256", "x-zelvane-proof-created-at",
                                                    "x-zelvane-proof-nonce",       "x-zelvane-proof-signature"};
  std::map<std::string, std::string> proof;
  for (const std::string& name : kHeaders) {
    std::optional<std::string> value = request.header(name);
    if (!value) return "proof_missing";
    proof[name] = *value;
  }
  if (proof["x-zelvane-proof-version"] != "v2") return "proof_version";
  if (proof["x-zelvane-proof-algorithm"] != "ed25519") return "proof_algorithm";
  if (proof["x-zelvane-proof-key-id"] != session.deviceId) return "proof_key_id";
  // Compared as text, so "01" does not pass for generation 1.
  if (proof["x-zelvane-proof-generation"] != std::to_string(session.deviceGeneration)) return "proof_generation";
  const std::string bodyDigest = digestOf(request.body);
  if (proof["x-zelvane-proof-body-sha256"] != bodyDigest) return "proof_body_digest";
  const std::string& createdAtText = proof["x-zelvane-proof-created-at"];
  // No sign, no leading zero and at most 18 digits, which fits a 64-bit integer. The text itself
  // goes into the transcript, so a single spelling per time is needed.
  static const std::regex kSeconds("^[1-9][0-9]{0,17}$");
  std::optional<std::int64_t> createdAt;
  if (std::regex_match(createdAtText, kSeconds)) createdAt = decimal(createdAtText);
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  if (!createdAt || *createdAt < now - kProofClockSkewSeconds || *createdAt > now + kProofClockSkewSeconds) {
    return "proof_stale";
  }
  // The references to the created-at and nonce texts stay valid during later lookups, because a
  // std::map does not move its elements.
  const std::string& nonce = proof["x-zelvane-proof-nonce"];
  if (!isCanonicalUuid(nonce)) return "proof_nonce";
  if (seenNonces_.contains(nonce)) return "proof_replayed";

  // The signed path and query are the request target exactly as received.
  const std::size_t question = request.target.find('?');
  // For the target "/v1/users/u?a=1" the path is "/v1/users/u" and the query "a=1". Without a
  // question mark the path is the whole target and the query is empty. Nothing is decoded, because
  // the client signed the encoded form.
  ProofTranscriptFields fields;
  fields.sessionId = session.sessionId;
  fields.method = request.method;
  fields.rawPath = request.target.substr(0, question);
  fields.rawQuery = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  fields.bodySha256 = bodyDigest;
  fields.createdAt = createdAtText;
  fields.nonce = nonce;
  fields.userId = session.userId;
  fields.deviceId = session.deviceId;
  fields.generation = session.deviceGeneration;
  // Hashing the bearer token into the transcript ties the proof to that token; the same signature
  // fails with another one.
  fields.tokenSha256 = digestOf(bytesOf(token));
  if (!isCanonicalRawQuery(fields.rawQuery)) return "proof_transcript";
  const Bytes signingInput = bytesOf(requestProofTranscript(fields));
  std::optional<Bytes> signature = base64UrlDecodeCanonical(proof["x-zelvane-proof-signature"]);
  std::optional<Bytes> publicKey = base64UrlDecodeCanonical(session.devicePublicKey);
  // The sizes are checked before verification: an Ed25519 signature has 64 bytes and a public key
  // 32. A session issued with an undecodable public key therefore fails here and not earlier.
  if (!signature || signature->size() != 64 || !publicKey || publicKey->size() != 32 ||
      !ed25519Verify(*publicKey, signingInput, *signature)) {
    return "proof_signature";
  }
  // The nonce is stored after all checks have passed, so a request refused for another reason does
  // not use it up. The set is shared by all sessions of this server.
  seenNonces_.insert(nonce);
  return std::nullopt;
}

// The patterns take lower-case UUIDs; with other ids these routes do not match and the request
// ends in 404. In the handlers captures[0] is the user and captures[1], where present, the device.
void FakeAppServer::addUserEndpoints() {
  constexpr char kUser[] = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
  constexpr char kDevice[] = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

  // Uses an access token because a new user has no session yet. The first call creates the user
  // and answers 201; later ones change just the locale and answer 200.
  route("POST", "/v1/users", Access::accessToken, [this](const FakeAppServerRequest& request) {
    if (!request.body || !request.body->is_object() || !request.body->contains("locale") ||
        !(*request.body)["locale"].is_string()) {
      return error(400, "invalid_request");
    }
    // Dispatch sets this value before it calls a handler of an access token route, so it can be
    // read without a check.
    const std::string& userId = *request.accessTokenUserId;
    const std::string locale = (*request.body)["locale"].get<std::string>();
    auto existing = state_.users.find(userId);
    if (existing != state_.users.end()) {
      existing->second["locale"] = locale;
      return json(200, existing->second);
    }
    state_.users[userId] = userRecord(userId, accessTokenEmails_[userId], locale);
    return json(201, state_.users[userId]);
  });

  route("GET", std::string("/v1/users/") + kUser, Access::session, [this](const FakeAppServerRequest& request) {
    auto user = state_.users.find(request.captures[0]);
    if (user == state_.users.end()) return error(404, "user_not_found");
    return json(200, user->second);
  });

  route("GET", std::string("/v1/users/") + kUser + "/preferences", Access::session,
        [this](const FakeAppServerRequest& request) {
          const std::string& userId = request.captures[0];
          auto preferences = state_.preferences.find(userId);
          // The defaults are built for the answer and not stored; the user has an entry once a
          // PATCH succeeds.
          if (preferences == state_.preferences.end()) {
            Json defaults = Json::object();
            defaults["user_id"] = userId;
            defaults["heartbeat_frequency_days"] = 30;
            defaults["owner_phone_e164"] = nullptr;
            return json(200, defaults);
          }
          return json(200, preferences->second);
        });

  route("PATCH", std::string("/v1/users/") + kUser + "/preferences", Access::session,
        [this](const FakeAppServerRequest& request) {
          const std::string& userId = request.captures[0];
          const std::optional<Json>& body = request.body;
          // The key checks come before the lookups, because operator[] on a constant Json requires
          // the key to exist. A further member, such as a phone number, makes the request invalid.
          if (!body || !hasExactKeys(*body, {"heartbeat_frequency_days", "owner_change_code"}) ||
              !isJsonInteger((*body)["heartbeat_frequency_days"]) ||
              !hasExactKeys((*body)["owner_change_code"], {"challenge_id", "code"})) {
            return error(400, "invalid_request");
          }
          const std::int64_t days = (*body)["heartbeat_frequency_days"].get<std::int64_t>();
          // Checked before the code is looked up, so a refused frequency does not use up the
          // owner's code.
          if (days != 15 && days != 30 && days != 60 && days != 90) return error(400, "invalid_heartbeat_frequency");
          const Json& proof = (*body)["owner_change_code"];
          // A challenge id that is not a string is treated like an unknown one and gets the same
          // 403, not a 400.
          auto code = proof["challenge_id"].is_string()
                          ? state_.ownerChangeCodes.find(proof["challenge_id"].get<std::string>())
                          : state_.ownerChangeCodes.end();
          if (code == state_.ownerChangeCodes.end() || proof["code"] != code->second) {
            return error(403, "owner_change_code_invalid", std::string("owner_change_code_invalid"));
          }
          // A code works once. A wrong code leaves the entry in place, so the right one can still
          // be sent afterwards.
          state_.ownerChangeCodes.erase(code);
          Json preferences = Json::object();
          preferences["user_id"] = userId;
          preferences["heartbeat_frequency_days"] = days;
          preferences["owner_phone_e164"] = nullptr;
          state_.preferences[userId] = preferences;
          return json(200, preferences);
        });

  route("GET", std::string("/v1/users/") + kUser + "/devices", Access::session,
        [this](const FakeAppServerRequest& request) {
          Json list = Json::array();
          // Indexing creates an empty list for a user without devices, so the answer is an empty
          // array and not an error. Deactivated devices are listed as well.
          for (const Json& device : state_.devices[request.captures[0]]) list.push_back(device);
          return json(200, list);
        });

  route("PATCH", std::string("/v1/users/") + kUser + "/devices/" + kDevice, Access::session,
        [this](const FakeAppServerRequest& request) {
          const std::optional<Json>& body = request.body;
          if (!body || !hasExactKeys(*body, {"label"}) || !(*body)["label"].is_string() ||
              (*body)["label"].get<std::string>().empty()) {
            return error(400, "invalid_request");
          }
          // The pointer refers to the stored record, so the new label shows up in later device
          // lists.
          Json* device = findDevice(state_.devices[request.captures[0]], request.captures[1]);
          if (device == nullptr) return error(404, "device_not_found");
          (*device)["label"] = (*body)["label"];
          return json(200, *device);
        });

  // The record is kept and marked inactive rather than erased. Deleting the same device again
  // therefore answers 200 with the same record, while an unknown device gets 404.
  route("DELETE", std::string("/v1/users/") + kUser + "/devices/" + kDevice, Access::session,
        [this](const FakeAppServerRequest& request) {
          Json* device = findDevice(state_.devices[request.captures[0]], request.captures[1]);
          if (device == nullptr) return error(404, "device_not_found");
          (*device)["active"] = false;
          return json(200, *device);
        });
}

}  // namespace zelvane
