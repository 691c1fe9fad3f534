/*
 * Runs an HTTP server on the loopback address that imitates a hosted sign-in service, with its
 * state held in memory. The handler set in the constructor records a request, passes it to
 * dispatch, and writes back the answer. Dispatch picks a route, checks headers and then the body,
 * and changes users, factors, challenges or tokens. Routes that sign a user in end in
 * sessionAnswer, which issues an access token and a refresh token under one session id; logout
 * uses that id to revoke both. Times come from the caller's clock, so a test can move them.
 */
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace zelvane {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Signs the tokens for form only: incoming tokens are matched by their full text in liveSession,
// and the signature is not computed again.
constexpr std::string_view kSigningKey = "fake-hosted-auth-token-signing-key";
constexpr std::int64_t kAccessTokenLifetime = 3600;
// Seconds, like the token lifetime above; added to nowSeconds() when a challenge is made.
constexpr std::int64_t kChallengeLifetime = 300;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Encodes without padding, as the parts of a JWT need. Bits collect in buffer and leave six at a
// time; bits counts those still waiting. Old bits are not cleared, since the mask hides them and
// later shifts push them out. The single byte 0x4d gives 19 and then 16, so "TQ".
std::string base64Url(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  // The last one to five bits are filled up with zeros on the right to make one more character;
  // input whose length is a multiple of three leaves nothing here.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

// Works like base64Url with groups of five bits, also without padding. The byte 0x66 gives 12 and
// then 24, so "MY". The 20-byte secrets made in dispatch are 160 bits and come out as exactly 32
// characters.
std::string base32(const unsigned char* bytes, std::size_t size) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(buffer >> bits) & 0x1f];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(buffer << (5 - bits)) & 0x1f];
  return out;
}

// Reverses base32, taking either letter case and stopping at the first '='. Left-over bits that do
// not fill a byte are dropped: "MY" carries ten bits, gives back 0x66 and discards two. Any other
// character, a space included, throws.
std::string unbase32(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t value = kBase32Alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (value == std::string_view::npos) throw std::invalid_argument("not base32");
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// Returns the raw MAC bytes, not text: 20 for SHA-1 and 32 for SHA-256. Callers encode or cut them
// as they need.
std::string hmac(const EVP_MD* digest, std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), out, &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::vector<std::string> FakeHostedAuthServer::ReceivedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lowerCase(header.first));
  return names;
}

// Names match in any letter case, and the first match wins when a header is repeated. An absent
// header gives nullopt, which differs from an empty value and compares unequal to any string.
std::optional<std::string> FakeHostedAuthServer::ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lowerCase(key) == lowerCase(name)) return value;
  }
  return std::nullopt;
}

// Computes the RFC 6238 code with SHA-1 and 30-second steps, so seconds 30 to 59 share step 1. It
// depends only on its arguments, so a test that uses the server's clock gets the code that the
// verify route expects. digits must not exceed 9, because the modulus has to fit in 32 bits.
std::string FakeHostedAuthServer::totpCode(std::string_view base32Secret, std::int64_t unixSeconds, int digits) {
  const std::uint64_t step = static_cast<std::uint64_t>(unixSeconds / 30);
  std::string counter(8, '\0');
  // Writes the step as eight bytes with the highest first, as the HMAC input requires. Step 1
  // becomes seven zero bytes and then 1.
  for (int i = 7; i >= 0; --i) counter[static_cast<std::size_t>(i)] = static_cast<char>((step >> (8 * (7 - i))) & 0xff);
  const std::string mac = hmac(EVP_sha1(), unbase32(base32Secret), counter);
  // The low four bits of the last MAC byte choose where to read four bytes. The offset is at most
  // 15, so the last byte read is at most 18, within the 20 bytes of SHA-1.
  const std::size_t offset = static_cast<unsigned char>(mac.back()) & 0x0f;
  // Masking the top bit leaves a 31-bit number, so the result does not depend on how a sign bit is
  // treated.
  const std::uint32_t binary =
      ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) | (static_cast<unsigned char>(mac[offset + 1]) << 16) |
      (static_cast<unsigned char>(mac[offset + 2]) << 8) | static_cast<unsigned char>(mac[offset + 3]);
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  // The number loses its leading zeros as text, so the loop below puts them back: a remainder of
  // 5924 with six digits becomes "005924".
  std::string code = std::to_string(binary % modulus);
  while (static_cast<int>(code.size()) < digits) code.insert(code.begin(), '0');
  return code;
}

FakeHostedAuthServer::FakeHostedAuthServer(const Clock& clock, std::string publishableKey)
    : clock_(clock), publishableKey_(std::move(publishableKey)), server_(std::make_unique<QHttpServer>()) {
  // No routes are registered here, so requests arrive at this handler and dispatch alone decides
  // on method and path. The lambda holds this, so the object must stay at the same address while
  // the server runs.
  server_->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    ReceivedRequest received;
    received.method = request.method() == QHttpServerRequest::Method::Get      ? "GET"
                      : request.method() == QHttpServerRequest::Method::Post   ? "POST"
                      : request.method() == QHttpServerRequest::Method::Put    ? "PUT"
                      : request.method() == QHttpServerRequest::Method::Delete ? "DELETE"
                                                                               : "OTHER";
    const QUrl url = request.url();
    // The encoded form keeps percent escapes, so target shows the path and query in their escaped
    // form and dispatch compares that same text.
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    const std::string query = url.hasQuery() ? url.query(QUrl::FullyEncoded).toStdString() : std::string();
    received.target = path + (url.hasQuery() ? "?" + query : std::string());
    for (const auto& [name, value] : request.headers())
      received.headers.emplace_back(name.toStdString(), value.toStdString());
    received.body = request.body().toStdString();
    // Recorded before dispatch, so a test also sees requests that are then refused or match no
    // route.
    requests_.push_back(received);
    const Answer answer = dispatch(received, path, query);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
    // An empty body, as in the 204 answer of logout, is sent without a content type.
    if (answer.body.empty()) {
      responder.write(status);
    } else {
      responder.write(QByteArray::fromStdString(answer.body), "application/json", status);
    }
  });
  // Port 0 lets the system choose a free port, so several servers can run side by side; baseUrl
  // reports the chosen one. A result of 0 means that listening failed.
  port_ = server_->listen(QHostAddress::LocalHost, 0);
  if (port_ == 0) throw std::runtime_error("fake hosted-auth server cannot listen");
}

FakeHostedAuthServer::~FakeHostedAuthServer() = default;

std::string FakeHostedAuthServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Ids follow the order of calls and so repeat from run to run when the calls do. Refresh tokens
// draw on the same counter, so ids may skip numbers. The counter is written in hex: 26 ends in
// 00000000001a.
std::string FakeHostedAuthServer::nextId() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(++counter_));
  return text;
}

std::int64_t FakeHostedAuthServer::nowSeconds() const { return clock_.now().secondsSinceEpoch(); }

// Adding an email again replaces its user, giving a new id and dropping the old factors. Sessions
// are tied to the email, so those already issued then lead to the new user.
std::string FakeHostedAuthServer::addUser(const std::string& email, const std::string& password) {
  User user{nextId(), email, password, {}};
  // Copied first, because user is moved into the map on the next line.
  const std::string id = user.id;
  users_[email] = std::move(user);
  return id;
}

std::optional<std::string> FakeHostedAuthServer::passwordOf(const std::string& email) const {
  const auto it = users_.find(email);
  if (it == users_.end()) return std::nullopt;
  return it->second.password;
}

// The email must belong to an added user by the time the hash is redeemed, since the verify route
// goes straight to sessionAnswer. A hash registered twice keeps the later email.
void FakeHostedAuthServer::addRecoveryTokenHash(const std::string& tokenHash, const std::string& email) {
  recoveryTokenHashes_[tokenHash] = email;
}

bool FakeHostedAuthServer::isAccessTokenLive(const std::string& token) const { return liveSession(token) != nullptr; }

FakeHostedAuthServer::User* FakeHostedAuthServer::userByEmail(const std::string& email) {
  const auto it = users_.find(email);
  return it == users_.end() ? nullptr : &it->second;
}

// Returns null for an unknown or revoked token. Only revocation ends a token here; the exp claim
// is not consulted, so moving the clock forward leaves it live. The pointer leads into the map
// entry itself.
const FakeHostedAuthServer::Session* FakeHostedAuthServer::liveSession(const std::string& accessToken) const {
  const auto it = accessTokens_.find(accessToken);
  if (it == accessTokens_.end() || it->second.revoked) return nullptr;
  return &it->second;
}

FakeHostedAuthServer::Answer FakeHostedAuthServer::error(int status, const std::string& code,
                                                         const std::string& message) {
  Json body = Json::object();
  body["code"] = status;
  body["error_code"] = code;
  body["msg"] = message;
  return Answer{status, body.dump()};
}

// Returns nullopt when the password is acceptable. Signup and password update both call this, so
// the two routes refuse alike. Length is counted in bytes, so a letter that takes two bytes in
// UTF-8 counts twice.
std::optional<FakeHostedAuthServer::Answer> FakeHostedAuthServer::refuseWeakPassword(
    const std::string& password) const {
  // The service checks the length first and the breach list after it; each
  // refusal names its one reason.
  std::string message;
  std::string reason;
  if (static_cast<int>(password.size()) < minimumPasswordLength_) {
    message = "Password should be at least " + std::to_string(minimumPasswordLength_) + " characters.";
    reason = "length";
  } else if (breachedPasswords_.contains(password)) {
    message = "Password is known to be weak and easy to guess, please choose a different one.";
    reason = "pwned";
  } else {
    return std::nullopt;
  }
  Json body = Json::object();
  body["code"] = 422;
  body["error_code"] = "weak_password";
  body["msg"] = message;
  Json reasons = Json::array();
  reasons.push_back(reason);
  Json weak = Json::object();
  weak["reasons"] = std::move(reasons);
  body["weak_password"] = std::move(weak);
  return Answer{422, body.dump()};
}

FakeHostedAuthServer::Answer FakeHostedAuthServer::json(int status, const Json& body) {
  return Answer{status, body.dump()};
}

FakeHostedAuthServer::Json FakeHostedAuthServer::userJson(const User& user) const {
  Json json = Json::object();
  json["id"] = user.id;
  json["aud"] = "authenticated";
  json["role"] = "authenticated";
  json["email"] = user.email;
  Json factors = Json::array();
  for (const Factor& factor : user.factors) {
    Json entry = Json::object();
    entry["id"] = factor.id;
    entry["friendly_name"] = factor.friendlyName ? Json(*factor.friendlyName) : Json(nullptr);
    entry["factor_type"] = "totp";
    entry["status"] = factor.status;
    factors.push_back(std::move(entry));
  }
  // A user without factors has no factors key at all, rather than an empty list.
  if (!factors.empty()) json["factors"] = std::move(factors);
  return json;
}

// Builds header.payload.signature and stores the session under the whole token text, which is how
// liveSession later finds it.
std::string FakeHostedAuthServer::issueAccessToken(const User& user, const std::string& sessionId,
                                                   const std::string& aal, const std::vector<Json>& amr) {
  const std::int64_t now = nowSeconds();
  Json header = Json::object();
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  Json payload = Json::object();
  payload["sub"] = user.id;
  payload["email"] = user.email;
  payload["session_id"] = sessionId;
  payload["aal"] = aal;
  payload["amr"] = amr;
  payload["role"] = "authenticated";
  payload["iat"] = now;
  payload["exp"] = now + kAccessTokenLifetime;
  // A fresh id makes each token text unique. Without it, two tokens for one session in the same
  // second could be equal and share one map entry.
  payload["jti"] = nextId();
  const std::string signingInput = base64Url(header.dump()) + "." + base64Url(payload.dump());
  const std::string token = signingInput + "." + base64Url(hmac(EVP_sha256(), kSigningKey, signingInput));
  accessTokens_[token] = Session{user.email, sessionId, aal, amr, false};
  // Called after the session is stored, so a callback that asks isAccessTokenLive already gets
  // true.
  if (onAccessTokenIssued) onAccessTokenIssued(token, user.id, user.email);
  return token;
}

// The email must name an existing user, as the pointer is not checked. Passing a known sessionId
// continues that session, while a new id starts another. Earlier access tokens of the session stay
// live.
FakeHostedAuthServer::Answer FakeHostedAuthServer::sessionAnswer(const std::string& email, const std::string& sessionId,
                                                                 const std::string& aal, std::vector<Json> amr) {
  User& user = *userByEmail(email);
  const std::string accessToken = issueAccessToken(user, sessionId, aal, amr);
  const std::string refreshToken = "fake-refresh-" + std::to_string(++counter_);
  // The second member tells whether the refresh token has been used; revocation is kept apart in
  // the session, so the two cases can give different errors.
  refreshTokens_[refreshToken] = {Session{email, sessionId, aal, std::move(amr), false}, false};
  Json body = Json::object();
  body["access_token"] = accessToken;
  body["token_type"] = "bearer";
  body["expires_in"] = kAccessTokenLifetime;
  body["expires_at"] = nowSeconds() + kAccessTokenLifetime;
  body["refresh_token"] = refreshToken;
  body["user"] = userJson(user);
  return json(200, body);
}

// Returns nullopt when the headers fit the route, otherwise the first refusal in the order shown.
// With bearerIsKey false, success means that sessionTokenOut holds a live token, which is why
// callers use liveSession(token) without a null check. With bearerIsKey true it is left untouched.
std::optional<FakeHostedAuthServer::Answer> FakeHostedAuthServer::refuseHeaders(const ReceivedRequest& request,
                                                                                bool bearerIsKey, bool jsonBody,
                                                                                std::string* sessionTokenOut) {
  if (request.header("accept") != "application/json") return error(406, "bad_accept", "Accept must be JSON");
  if (request.header("apikey") != publishableKey_) return error(401, "no_api_key", "Invalid API key");
  const std::optional<std::string> authorization = request.header("authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return error(401, "no_authorization", "No bearer");
  const std::string bearer = authorization->substr(7);
  if (bearerIsKey) {
    if (bearer != publishableKey_) return error(401, "bad_jwt", "Bearer must be the publishable key");
  } else {
    if (liveSession(bearer) == nullptr)
      return error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    *sessionTokenOut = bearer;
  }
  const std::optional<std::string> contentType = request.header("content-type");
  if (jsonBody && contentType != "application/json; charset=utf-8") {
    return error(415, "bad_content_type", "Content-Type must be JSON");
  }
  // Routes without a body refuse both a content type and stray bytes, so a client that sends an
  // empty JSON object to logout gets 400.
  if (!jsonBody && (contentType || !request.body.empty())) return error(400, "unexpected_body", "No body expected");
  return std::nullopt;
}

// Accepts only a JSON object that has each required key, perhaps some optional ones, and nothing
// else, with string values throughout. One extra key is enough for nullopt, so a test notices a
// client that sends more than it should.
std::optional<FakeHostedAuthServer::Json> FakeHostedAuthServer::bodyWithKeys(const ReceivedRequest& request,
                                                                             std::set<std::string> required,
                                                                             std::set<std::string> optional) {
  // With exceptions turned off, broken JSON yields a discarded value, which the next line turns
  // into nullopt.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  for (const std::string& key : required) {
    if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  }
  for (const auto& [key, value] : body.items()) {
    if (!required.contains(key) && (!optional.contains(key) || !value.is_string())) return std::nullopt;
  }
  return body;
}

// Tries the routes from top to bottom and ends in a 404. In each route the header check comes
// before the body is read, and token is filled only on routes that need a session.
FakeHostedAuthServer::Answer FakeHostedAuthServer::dispatch(const ReceivedRequest& request, const std::string& path,
                                                            const std::string& query) {
  const Answer badBody = error(400, "validation_failed", "Request body is not as expected");
  std::string token;
  const std::string& method = request.method;

  if (method == "POST" && path == "/auth/v1/token" && query == "grant_type=password") {
    if (auto refused = refuseHeaders(request, true, true, &token)) return *refused;
    const auto body = bodyWithKeys(request, {"email", "password"});
    if (!body) return badBody;
    User* user = userByEmail((*body)["email"].get<std::string>());
    // An unknown email and a wrong password get the same answer, so the client cannot tell them
    // apart.
    if (user == nullptr || user->password != (*body)["password"].get<std::string>()) {
      return error(400, "invalid_credentials", "Invalid login credentials");
    }
    Json amr = Json::object();
    amr["method"] = "password";
    amr["timestamp"] = nowSeconds();
    // Emails in this set get an aal2 session straight from the password, with both methods listed
    // in amr and no challenge round.
    if (aal2PasswordGrants_.contains(user->email)) {
      Json totp = Json::object();
      totp["method"] = "totp";
      totp["timestamp"] = nowSeconds();
      return sessionAnswer(user->email, nextId(), "aal2", {amr, totp});
    }
    return sessionAnswer(user->email, nextId(), "aal1", {amr});
  }

  if (method == "POST" && path == "/auth/v1/token" && query == "grant_type=refresh_token") {
    if (auto refused = refuseHeaders(request, true, true, &token)) return *refused;
    const auto body = bodyWithKeys(request, {"refresh_token"});
    if (!body) return badBody;
    const auto it = refreshTokens_.find((*body)["refresh_token"].get<std::string>());
    // A refresh token revoked by logout is answered as if it had never existed; one that was
    // already exchanged gets its own error below.
    if (it == refreshTokens_.end() || it->second.first.revoked) {
      return error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    if (it->second.second) return error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    it->second.second = true;
    // A copy, because sessionAnswer adds to the same map. The new tokens keep the session id,
    // level and methods, so an aal2 session is still aal2 after a refresh.
    const Session session = it->second.first;
    return sessionAnswer(session.userEmail, session.sessionId, session.aal, session.amr);
  }

  if (method == "POST" && path == "/auth/v1/signup") {
    if (auto refused = refuseHeaders(request, true, true, &token)) return *refused;
    // The query must be redirect_to alone. Its name and equals sign take 12 characters, which is
    // what substr(12) skips. The redirect is recorded before the body is checked, so a refused
    // signup leaves one too.
    if (!query.starts_with("redirect_to=") || query.find('&') != std::string::npos) return badBody;
    signUpRedirects_.push_back(QUrl::fromPercentEncoding(QByteArray::fromStdString(query.substr(12))).toStdString());
    const auto body = bodyWithKeys(request, {"email", "password"});
    if (!body) return badBody;
    const std::string email = (*body)["email"].get<std::string>();
    // Checked before the email is looked up, so a weak password for a registered email reports
    // weak_password.
    if (auto weak = refuseWeakPassword((*body)["password"].get<std::string>())) return *weak;
    if (userByEmail(email) != nullptr) return error(422, "user_already_exists", "User already registered");
    addUser(email, (*body)["password"].get<std::string>());
    // With confirmation required, the reply is the bare user without tokens, although the account
    // is already stored.
    if (signUpConfirmationRequired_) {
      Json user = userJson(*userByEmail(email));
      user["confirmation_sent_at"] = "2024-01-01T00:00:00Z";
      return json(200, user);
    }
    Json amr = Json::object();
    amr["method"] = "password";
    amr["timestamp"] = nowSeconds();
    return sessionAnswer(email, nextId(), "aal1", {amr});
  }

  if (path == "/auth/v1/user" && (method == "GET" || method == "PUT")) {
    if (auto refused = refuseHeaders(request, false, method == "PUT", &token)) return *refused;
    User& user = *userByEmail(liveSession(token)->userEmail);
    if (method == "PUT") {
      const auto body = bodyWithKeys(request, {"password"});
      if (!body) return badBody;
      const std::string password = (*body)["password"].get<std::string>();
      // Counts well-formed update requests, including those refused below as weak or unchanged,
      // but not those with a bad body.
      ++passwordUpdateRequests_;
      if (auto weak = refuseWeakPassword(password)) return *weak;
      if (password == user.password) {
        return error(422, "same_password", "New password should be different from the old password.");
      }
      user.password = password;
    }
    return json(200, userJson(user));
  }

  if (method == "POST" && path == "/auth/v1/logout" && query == "scope=local") {
    if (auto refused = refuseHeaders(request, false, false, &token)) return *refused;
    // Copied as the key for both loops. They revoke what this session was ever issued, including
    // tokens from before a refresh or a step up to aal2; other sessions of the same user go on.
    const std::string sessionId = liveSession(token)->sessionId;
    for (auto& [issued, session] : accessTokens_) {
      if (session.sessionId == sessionId) session.revoked = true;
    }
    for (auto& [issued, entry] : refreshTokens_) {
      if (entry.first.sessionId == sessionId) entry.first.revoked = true;
    }
    return Answer{204, ""};
  }

  if (method == "POST" && path == "/auth/v1/verify" && query.empty()) {
    if (auto refused = refuseHeaders(request, true, true, &token)) return *refused;
    const auto body = bodyWithKeys(request, {"token_hash", "type"});
    if (!body || (*body)["type"] != "recovery") return badBody;
    const auto it = recoveryTokenHashes_.find((*body)["token_hash"].get<std::string>());
    if (it == recoveryTokenHashes_.end()) return error(403, "otp_expired", "Email link is invalid or has expired");
    // Copied before the erase destroys the entry. Erasing makes the hash work once, so a second
    // try gets otp_expired.
    const std::string email = it->second;
    recoveryTokenHashes_.erase(it);
    Json amr = Json::object();
    amr["method"] = "otp";
    amr["timestamp"] = nowSeconds();
    return sessionAnswer(email, nextId(), "aal1", {amr});
  }

  if (method == "POST" && path == "/auth/v1/factors" && query.empty()) {
    if (auto refused = refuseHeaders(request, false, true, &token)) return *refused;
    const auto body = bodyWithKeys(request, {"factor_type"}, {"friendly_name"});
    if (!body || (*body)["factor_type"] != "totp") return badBody;
    User& user = *userByEmail(liveSession(token)->userEmail);
    std::optional<std::string> name;
    if (body->contains("friendly_name")) name = (*body)["friendly_name"].get<std::string>();
    // Unverified factors also hold their name, so an abandoned enrollment blocks the same name
    // until it is deleted.
    const bool taken = name && std::any_of(user.factors.begin(), user.factors.end(),
                                           [&name](const Factor& factor) { return factor.friendlyName == name; });
    // conflictingNamedEnrollments_ forces conflicts even for free names: set to 2, it refuses the
    // next two named enrollments and lets the third through. Enrollments without a name neither
    // meet nor use up a forced conflict.
    if (name && (taken || conflictingNamedEnrollments_ > 0)) {
      conflictingNamedEnrollments_ = std::max(0, conflictingNamedEnrollments_ - 1);
      return error(422, "mfa_factor_name_conflict",
                   "A factor with the friendly name \"" + *name + "\" for this user already exists");
    }
    unsigned char secretBytes[20];
    if (RAND_bytes(secretBytes, sizeof secretBytes) != 1) throw std::runtime_error("RAND_bytes failed");
    Factor factor{nextId(), name, "unverified", base32(secretBytes, sizeof secretBytes)};
    Json totp = Json::object();
    totp["qr_code"] = "data:image/svg+xml;utf-8,<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    totp["secret"] = factor.secret;
    if (sendTotpUri_) totp["uri"] = "otpauth://totp/Fake:" + user.email + "?secret=" + factor.secret;
    Json reply = Json::object();
    reply["id"] = factor.id;
    reply["type"] = "totp";
    reply["friendly_name"] = name ? Json(*name) : Json(nullptr);
    reply["totp"] = std::move(totp);
    // Comes last, since the reply above still reads the id and secret that this moves away. The
    // factor stays unverified until the verify action accepts a code.
    user.factors.push_back(std::move(factor));
    return json(200, reply);
  }

  if (path.starts_with("/auth/v1/factors/")) {
    const std::string rest = path.substr(std::string_view("/auth/v1/factors/").size());
    // For "abc/verify" the id is "abc" and the action "verify". Without a slash the whole rest is
    // the id and the action is empty, which is the form that DELETE uses.
    const std::size_t slash = rest.find('/');
    const std::string factorId = rest.substr(0, slash);
    const std::string action = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    const bool isDelete = method == "DELETE" && action.empty();
    // Unknown actions get 404 before the headers are looked at.
    if (!isDelete && !(method == "POST" && (action == "challenge" || action == "verify"))) {
      return error(404, "not_found", "Not found");
    }
    if (auto refused = refuseHeaders(request, false, !isDelete, &token)) return *refused;
    const Session session = *liveSession(token);
    User& user = *userByEmail(session.userEmail);
    // Searches only the session's own user, so the id of another user's factor is answered as not
    // found.
    auto factor = std::find_if(user.factors.begin(), user.factors.end(),
                               [&factorId](const Factor& candidate) { return candidate.id == factorId; });
    if (factor == user.factors.end()) return error(404, "mfa_factor_not_found", "Factor not found");
    if (isDelete) {
      // As the service does: a verified factor goes only with a session that proved a second factor.
      if (factor->status == "verified" && session.aal != "aal2") {
        return error(422, "insufficient_aal", "AAL2 required to unenroll verified factor");
      }
      user.factors.erase(factor);
      Json reply = Json::object();
      reply["id"] = factorId;
      return json(200, reply);
    }
    if (action == "challenge") {
      const auto body = bodyWithKeys(request, {"factorId"});
      // The body must repeat the factor id from the path.
      if (!body || (*body)["factorId"] != factorId) return badBody;
      const std::string challengeId = nextId();
      challenges_[challengeId] = Challenge{factorId, user.email, nowSeconds() + kChallengeLifetime, false};
      Json reply = Json::object();
      reply["id"] = challengeId;
      reply["type"] = "totp";
      reply["expires_at"] = nowSeconds() + kChallengeLifetime;
      return json(200, reply);
    }
    const auto body = bodyWithKeys(request, {"challenge_id", "code"});
    if (!body) return badBody;
    const auto challenge = challenges_.find((*body)["challenge_id"].get<std::string>());
    // A challenge serves one factor and one success. The end time is exclusive: made at second
    // 1000, it works at 1299 and is refused at 1300.
    if (challenge == challenges_.end() || challenge->second.factorId != factorId || challenge->second.used ||
        challenge->second.expiresAt <= nowSeconds()) {
      return error(422, "mfa_challenge_expired", "Challenge is not valid");
    }
    // Only the code of the current 30-second step counts, with no allowance for its neighbours. A
    // wrong code leaves the challenge unused, so the client may try again until it expires.
    if ((*body)["code"].get<std::string>() != totpCode(factor->secret, nowSeconds())) {
      return error(422, "mfa_verification_failed", "Invalid TOTP code entered");
    }
    challenge->second.used = true;
    factor->status = "verified";
    std::vector<Json> amr = session.amr;
    Json totpEntry = Json::object();
    totpEntry["method"] = "totp";
    totpEntry["timestamp"] = nowSeconds();
    amr.push_back(std::move(totpEntry));
    // Keeps the session id and raises the level on the new tokens only. The token used for this
    // request stays live at aal1, so deleting the factor, now verified, needs the new one.
    return sessionAnswer(user.email, session.sessionId, "aal2", std::move(amr));
  }

  return error(404, "not_found", "Not found");
}

}  // namespace zelvane
