/*
 * Talks to the Supabase auth REST API for the sign-in, sign-up, refresh, password, recovery and
 * MFA flows. Operations build a Request and pass it to send, which adds the base path and headers,
 * turns a status outside 2xx into an exception and hands back a JSON object for the operation to
 * parse. Session replies are parsed with the clock's time read after the answer arrives. The
 * methods that send are coroutines taking their arguments by value, so the text outlives each
 * suspension.
 */
#include "app/auth/hosted/zelvane_supabase_auth_client.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_auth_uri_encoding.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/clock.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::string_view kNotAnObjectMessage = "Supabase auth response must be a JSON object";
constexpr std::string_view kFactorsPath = "/auth/v1/factors";

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The trimmed id, token or hash; ArgumentError(name, "must not be empty") for
// a blank one (the value given is only white space, so it may be kept).
std::string requiredArgument(std::string_view value, std::string_view name) {
  std::string trimmed = trimZelvaneText(value);
  if (trimmed.empty()) throw ArgumentError(std::string(name), "must not be empty", std::string(value));
  return trimmed;
}

// Tries the keys in the order given and takes the first that holds a non-blank string; numbers,
// nulls and blanks are passed over. With trim false the text keeps its surrounding white space.
std::optional<std::string> firstNonBlankText(const Json& object, std::initializer_list<std::string_view> keys,
                                             bool trim) {
  for (std::string_view key : keys) {
    const auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) continue;
    const std::string text = it->get<std::string>();
    if (trimZelvaneText(text).empty()) continue;
    return trim ? trimZelvaneText(text) : text;
  }
  return std::nullopt;
}

std::vector<std::string> weakPasswordReasonsOf(const Json& object) {
  std::vector<std::string> reasons;
  const auto weak = object.find("weak_password");
  if (weak == object.end() || !weak->is_object()) return reasons;
  const auto list = weak->find("reasons");
  if (list == weak->end() || !list->is_array()) return reasons;
  for (const Json& entry : *list) {
    if (!entry.is_string()) continue;
    std::string reason = lowerCase(trimZelvaneText(entry.get<std::string>()));
    // Comparing after trimming and lowering makes "Length" and " length " one entry; first-seen
    // order is kept.
    if (reason.empty() || std::find(reasons.begin(), reasons.end(), reason) != reasons.end()) continue;
    reasons.push_back(std::move(reason));
  }
  return reasons;
}

// Lets a code be typed with separators: "123 456" becomes "123456".
std::string digitsOf(std::string_view code) {
  std::string digits;
  std::copy_if(code.begin(), code.end(), std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

Json replyObject(const HttpResponse& response) {
  const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  // A blank success body counts as an empty object; whether that is enough is left to the parser
  // each operation uses.
  if (trimZelvaneText(text).empty()) return Json::object();
  std::optional<Json> value = tryParseJson(text);
  if (!value || !value->is_object()) throw FormatException(std::string(kNotAnObjectMessage));
  return std::move(*value);
}

}  // namespace

// Copes with a body that is not JSON: an HTML page with status 502 gives the message "HTTP 502",
// no code and no reasons.
ZelvaneSupabaseAuthException zelvaneSupabaseAuthExceptionFromReply(int statusCode, ByteView body, std::string path) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const std::optional<Json> value = tryParseJson(text);
  std::string message = "HTTP " + std::to_string(statusCode);
  std::optional<std::string> code;
  std::vector<std::string> reasons;
  if (value && value->is_object()) {
    // The order sets the priority: with both error and error_description present, the latter
    // becomes the message.
    if (auto found = firstNonBlankText(*value, {"error_description", "msg", "message", "error"}, false)) {
      message = std::move(*found);
    }
    // A numeric code is skipped: {"code":422,"error_code":"weak_password"} gives "weak_password".
    code = firstNonBlankText(*value, {"code", "error_code"}, true);
    reasons = weakPasswordReasonsOf(*value);
  }
  return ZelvaneSupabaseAuthException(statusCode, std::move(message), std::move(path), std::move(code),
                                      std::move(reasons));
}

ZelvaneSupabaseAuthClient::ZelvaneSupabaseAuthClient(ZelvaneSupabaseAuthConfig config,
                                                     std::shared_ptr<HttpClient> httpClient, const Clock& clock,
                                                     std::optional<ZelvaneAuthPlatformContext> platform)
    : config_(std::move(config)), http_(std::move(httpClient)), clock_(clock), platform_(platform) {}

ZelvaneSupabaseAuthClient::ZelvaneSupabaseAuthClient(ZelvaneSupabaseAuthConfig config, Scheduler& scheduler,
                                                     const Clock& clock)
    : ZelvaneSupabaseAuthClient(std::move(config), std::make_shared<QtHttpClient>(scheduler), clock) {}

// Only this client's reference is dropped, so an exchange in progress can finish, while a later
// send throws connectionFailed.
void ZelvaneSupabaseAuthClient::close() { http_.reset(); }

// With the windows platform the result ends in "?platform=windows", the parameter from which a
// callback route's platform is read.
std::string ZelvaneSupabaseAuthClient::authRedirectTarget() const {
  if (!platform_) return config_.redirectUrl();
  return config_.redirectUrl() + "?" + encodeZelvaneFormQuery({{"platform", std::string(wireValue(*platform_))}});
}

// The one route to the network for the operations below. The order matters: the configuration is
// checked before baseUri() is dereferenced, and the client before any part of the request is
// built.
QCoro::Task<Json> ZelvaneSupabaseAuthClient::send(Request request, bool readBody) {
  config_.ensureConfigured();
  // The HTTP client stays alive for this exchange even across close().
  std::shared_ptr<HttpClient> http = http_;
  if (!http) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "HTTP client is closed");

  std::string_view basePath = config_.baseUri()->path;
  // Avoids a double slash: base path "/api/" and "/auth/v1/user" join as "/api/auth/v1/user".
  if (basePath.ends_with('/')) basePath.remove_suffix(1);
  std::string pathAndQuery = basePath == "/" ? std::string() : std::string(basePath);
  if (!request.path.starts_with('/')) pathAndQuery += '/';
  pathAndQuery += request.path;
  if (!request.query.empty()) pathAndQuery += "?" + encodeZelvaneFormQuery(request.query);

  HttpRequest httpRequest;
  httpRequest.method = request.method;
  httpRequest.url = config_.baseUri()->origin();
  httpRequest.pathAndQuery = std::move(pathAndQuery);
  httpRequest.headers.emplace_back("accept", "application/json");
  httpRequest.headers.emplace_back("apikey", config_.publishableKey());
  // Without a user's access token the publishable key fills the bearer slot as well as the apikey
  // header.
  httpRequest.headers.emplace_back("authorization",
                                   "Bearer " + (request.accessToken ? *request.accessToken : config_.publishableKey()));
  if (request.body) {
    httpRequest.headers.emplace_back("content-type", "application/json; charset=utf-8");
    const std::string text = writeJson(*request.body);
    httpRequest.body.assign(text.begin(), text.end());
  }

  const HttpResponse response = co_await http->send(std::move(httpRequest));
  // A 3xx status that reaches this point is a failure too. The exception gets the request path
  // without base path or query, so values such as redirect_to are not added to it.
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw zelvaneSupabaseAuthExceptionFromReply(response.statusCode, response.body, request.path);
  }
  // Operations that need no answer skip parsing, so a success with a non-JSON body cannot fail
  // them.
  if (!readBody) co_return Json::object();
  co_return replyObject(response);
}

// Only the email is trimmed; the password goes out exactly as given, since blanks may belong to
// it. The password policy is not applied here, as it governs new passwords.
QCoro::Task<ZelvaneSupabaseAuthSession> ZelvaneSupabaseAuthClient::signInWithPassword(std::string email,
                                                                                      std::string password) {
  Json body = Json::object();
  body["email"] = trimZelvaneText(email);
  body["password"] = password;
  Request request{"POST", "/auth/v1/token", {{"grant_type", "password"}}, std::nullopt, body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseAuthSession::fromJson(reply, clock_.now());
}

QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> ZelvaneSupabaseAuthClient::signUpWithPassword(
    std::string email, std::string password) {
  requireZelvanePasswordPolicy(password);
  Json body = Json::object();
  body["email"] = trimZelvaneText(email);
  body["password"] = password;
  Request request{"POST", "/auth/v1/signup", {{"redirect_to", authRedirectTarget()}}, std::nullopt, body};
  const Json reply = co_await send(std::move(request));
  // A sign-up can succeed without a session, so an empty result is not a failure.
  co_return ZelvaneSupabaseAuthSession::maybeFromJson(reply, clock_.now());
}

QCoro::Task<ZelvaneSupabaseAuthSession> ZelvaneSupabaseAuthClient::refreshSession(std::string refreshToken) {
  // A blank token throws before any request is made and, as in any such coroutine, the error
  // surfaces when the task is awaited.
  const std::string token = requiredArgument(refreshToken, "refreshToken");
  Json body = Json::object();
  body["refresh_token"] = token;
  Request request{"POST", "/auth/v1/token", {{"grant_type", "refresh_token"}}, std::nullopt, body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseAuthSession::fromJson(reply, clock_.now());
}

QCoro::Task<ZelvaneSupabaseUser> ZelvaneSupabaseAuthClient::getUser(std::string accessToken) {
  const std::string token = requiredArgument(accessToken, "accessToken");
  Request request{"GET", "/auth/v1/user", {}, token, std::nullopt};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseUser::fromJson(reply);
}

// Fetches the user afresh instead of using the copy in the session, so the handoff rests on the
// server's current record; a failed fetch fails the handoff.
QCoro::Task<ZelvaneSupabaseMfaHandoff> ZelvaneSupabaseAuthClient::createMfaHandoff(ZelvaneSupabaseAuthSession session) {
  const ZelvaneSupabaseUser user = co_await getUser(session.accessToken());
  co_return ZelvaneSupabaseMfaHandoff::fromSession(user, session);
}

QCoro::Task<void> ZelvaneSupabaseAuthClient::signOutLocal(std::string accessToken) {
  const std::string token = requiredArgument(accessToken, "accessToken");
  // The local scope ends just this session, leaving the user's other sessions signed in.
  Request request{"POST", "/auth/v1/logout", {{"scope", "local"}}, token, std::nullopt};
  co_await send(std::move(request), false);
}

QCoro::Task<ZelvaneSupabaseUser> ZelvaneSupabaseAuthClient::updatePassword(std::string accessToken,
                                                                           std::string newPassword) {
  const std::string token = requiredArgument(accessToken, "accessToken");
  requireZelvanePasswordPolicy(newPassword);
  Json body = Json::object();
  body["password"] = newPassword;
  Request request{"PUT", "/auth/v1/user", {}, token, body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseUser::fromJson(reply);
}

// Needs no earlier session: the hash stands in for the credentials, and the reply carries the new
// session.
QCoro::Task<ZelvaneSupabaseAuthSession> ZelvaneSupabaseAuthClient::verifyRecoveryTokenHash(std::string tokenHash) {
  const std::string hash = requiredArgument(tokenHash, "tokenHash");
  Json body = Json::object();
  body["token_hash"] = hash;
  body["type"] = "recovery";
  Request request{"POST", "/auth/v1/verify", {}, std::nullopt, body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseAuthSession::fromJson(reply, clock_.now());
}

QCoro::Task<Json> ZelvaneSupabaseAuthClient::postTotpEnrollment(std::string friendlyName, std::string accessToken) {
  Json body = Json::object();
  body["factor_type"] = "totp";
  // An empty name is left out of the body instead of being sent as blank text.
  if (!friendlyName.empty()) body["friendly_name"] = friendlyName;
  Request request{"POST", std::string(kFactorsPath), {}, accessToken, body};
  co_return co_await send(std::move(request));
}

// Makes at most two attempts. A friendly name conflict triggers one more with the time appended;
// other errors, and any error of the second attempt, reach the caller.
QCoro::Task<ZelvaneSupabaseTotpEnrollment> ZelvaneSupabaseAuthClient::enrollTotpFactor(
    std::string friendlyName, ZelvaneSupabaseAuthSession session) {
  const std::string name = trimZelvaneText(friendlyName);
  std::optional<Json> reply;
  bool renamed = false;
  try {
    reply.emplace(co_await postTotpEnrollment(name, session.accessToken()));
  } catch (const ZelvaneSupabaseAuthException& error) {
    // With no name given there is nothing to make unique, so the conflict is passed on.
    if (!error.isMfaFactorFriendlyNameConflict() || name.empty()) throw;
    // co_await is not allowed inside a catch handler, so the flag carries the decision out to the
    // retry below.
    renamed = true;
  }
  if (renamed) {
    // For example, "Phone" becomes "Phone 1700000000000".
    const std::string unique = name + " " + std::to_string(clock_.now().millisecondsSinceEpoch());
    reply.emplace(co_await postTotpEnrollment(unique, session.accessToken()));
  }
  co_return ZelvaneSupabaseTotpEnrollment::fromJson(*reply, session.user().email);
}

QCoro::Task<ZelvaneSupabaseMfaChallenge> ZelvaneSupabaseAuthClient::createMfaChallenge(
    std::string factorId, ZelvaneSupabaseAuthSession session) {
  const std::string id = requiredArgument(factorId, "factorId");
  Json body = Json::object();
  body["factorId"] = id;
  // The id is percent-encoded so that a character such as "/" cannot split the path; the body
  // carries it unencoded.
  Request request{"POST",
                  std::string(kFactorsPath) + "/" + encodeZelvaneUriComponent(id) + "/challenge",
                  {},
                  session.accessToken(),
                  body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseMfaChallenge::fromJson(reply);
}

QCoro::Task<ZelvaneSupabaseAuthSession> ZelvaneSupabaseAuthClient::verifyMfaChallenge(
    std::string challengeId, std::string code, std::string factorId, ZelvaneSupabaseAuthSession session) {
  const std::string challenge = requiredArgument(challengeId, "challengeId");
  const std::string id = requiredArgument(factorId, "factorId");
  // Filtering comes before the check, so "abc" is refused without a request, while any number of
  // digits is passed on for the server to judge.
  const std::string digits = digitsOf(code);
  // The typed text is not kept in the error: it is (part of) a second factor.
  if (digits.empty()) throw ArgumentError("code", "must include digits");
  Json body = Json::object();
  body["challenge_id"] = challenge;
  body["code"] = digits;
  Request request{"POST",
                  std::string(kFactorsPath) + "/" + encodeZelvaneUriComponent(id) + "/verify",
                  {},
                  session.accessToken(),
                  body};
  const Json reply = co_await send(std::move(request));
  co_return ZelvaneSupabaseAuthSession::fromJson(reply, clock_.now());
}

QCoro::Task<void> ZelvaneSupabaseAuthClient::unenrollMfaFactor(std::string factorId,
                                                               ZelvaneSupabaseAuthSession session) {
  const std::string id = requiredArgument(factorId, "factorId");
  Request request{"DELETE",
                  std::string(kFactorsPath) + "/" + encodeZelvaneUriComponent(id),
                  {},
                  session.accessToken(),
                  std::nullopt};
  // As in signOutLocal, the status alone decides success and the reply body is ignored.
  co_await send(std::move(request), false);
}

}  // namespace zelvane
