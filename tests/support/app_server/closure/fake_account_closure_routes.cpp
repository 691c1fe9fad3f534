/*
 * Plays the closing of an account: a challenge sends a code, verifying the code grants a step-up
 * token, and the closing spends that token. The maps of challenges, open challenges and tokens
 * carry the state from one call to the next, and one counter numbers both challenges and tokens.
 * When `emailCodeRequired` is off, the closing needs no token. After a closing, the three session
 * calls are refused for that user, and the open status call can still tell whether a receipt was
 * recorded.
 */
#include "tests/support/app_server/closure/fake_account_closure_routes.h"

#include <string_view>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// Only lower-case hex matches, so a path with an upper-case user id does not reach these routes.
constexpr char kUsers[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
constexpr char kStepUpHeader[] = "x-zelvane-supabase-step-up-authorization";

LoopbackHttpResponse refuse(int status, const char* error) { return FakeAppServer::error(status, error); }

// A text member of the body, or none.
std::optional<std::string> textMember(const std::optional<Json>& body, const char* name) {
  if (!body || !body->is_object()) return std::nullopt;
  const auto found = body->find(name);
  if (found == body->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// SHA-256 over "<key>:<user id>" in unpadded base64url, 43 characters. The status call compares
// this text exactly, so a client has to build it in the same way.
std::string fingerprintOf(const std::string& key, const std::string& userId) {
  const std::string input = key + ":" + userId;
  return base64UrlEncodeUnpadded(sha256(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
}

}  // namespace

FakeAccountClosureRoutes::FakeAccountClosureRoutes(const Clock& clock, CodeSink onCode)
    : clock_(clock), onCode_(std::move(onCode)) {}

std::shared_ptr<FakeAccountClosureRoutes> FakeAccountClosureRoutes::mount(FakeAppServer& server, const Clock& clock,
                                                                          CodeSink onCode) {
  using Access = FakeAppServer::Access;
  // Each handler holds a shared pointer to the routes, so they live as long as the server keeps
  // its handlers, even if the caller drops the returned pointer.
  auto routes = std::make_shared<FakeAccountClosureRoutes>(clock, std::move(onCode));
  const std::string closure = std::string(kUsers) + "/account-closure";
  server.route("POST", closure + "/step-up-challenge", Access::session,
               [routes](const FakeAppServerRequest& request) { return routes->challenge(request); });
  server.route("POST", closure + "/step-up-challenge/verify", Access::session,
               [routes](const FakeAppServerRequest& request) { return routes->verify(request); });
  server.route("POST", closure, Access::session,
               [routes](const FakeAppServerRequest& request) { return routes->close(request); });
  server.route("POST", "/v1/closure-receipts/status", Access::open,
               [routes](const FakeAppServerRequest& request) { return routes->status(request); });
  return routes;
}

// The shared gate of the three session calls. A closed account is reported before a missing
// header, so a client that retries after closing learns that the closing took place.
std::optional<LoopbackHttpResponse> FakeAccountClosureRoutes::refusalOf(const FakeAppServerRequest& request) const {
  const std::string& userId = request.session->userId;
  if (closed_.contains(userId)) return refuse(403, "account_closure_in_progress");
  const std::optional<std::string> stepUp = request.http.header(kStepUpHeader);
  // "Bearer " is 7 characters, so at least one more must follow. The value behind it is not
  // compared with anything.
  if (!stepUp || !stepUp->starts_with("Bearer ") || stepUp->size() <= 7) return refuse(403, "step_up_required");
  return std::nullopt;
}

std::string FakeAccountClosureRoutes::nextCode() {
  // Six characters of letters and digits, different for each challenge.
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // The alphabet has 32 characters, so the code is the low 30 bits, five per character. Counter
  // value 1 gives 2654435858 and the code "US8QDR". The multiplier is odd, so codes differ for
  // 2^30 counter values in a row.
  std::uint64_t value = 2654435761u * static_cast<std::uint64_t>(++counter_) + 97;
  std::string code;
  for (int i = 0; i < 6; ++i) {
    code.push_back(alphabet[value % alphabet.size()]);
    value /= alphabet.size();
  }
  return code;
}

LoopbackHttpResponse FakeAccountClosureRoutes::challenge(const FakeAppServerRequest& request) {
  if (auto refusal = refusalOf(request)) return *refusal;
  const std::string& userId = request.session->userId;
  Json answer = Json::object();
  if (!emailCodeRequired) {
    answer["email_required"] = false;
    return FakeAppServer::json(200, answer);
  }
  const bool newCode = request.body && request.body->is_object() && request.body->value("new_code", false);
  const auto open = openChallenge_.find(userId);
  // An open, unused challenge is handed out again without sending another code, unless the body
  // asks for a new one. The end check must come first, because the last test reads through `open`.
  if (open == openChallenge_.end() || newCode || challenges_[open->second].used) {
    // Built before `nextCode` raises the counter, so the id carries the number its code is made
    // from.
    const std::string id = "closure-challenge-" + std::to_string(counter_ + 1);
    const std::string code = nextCode();
    challenges_[id] = Challenge{userId, code, false};
    // A replaced challenge stays in `challenges_`, but `verify` refuses it because it is no longer
    // the user's open one.
    openChallenge_[userId] = id;
    if (onCode_) onCode_(userId, id, code);
  }
  answer["email_required"] = true;
  answer["challenge_id"] = openChallenge_[userId];
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeAccountClosureRoutes::verify(const FakeAppServerRequest& request) {
  if (auto refusal = refusalOf(request)) return *refusal;
  const std::string& userId = request.session->userId;
  const std::optional<std::string> id = textMember(request.body, "challenge_id");
  const std::optional<std::string> code = textMember(request.body, "code");
  if (!id || !code) return refuse(400, "invalid_request");
  const auto found = challenges_.find(*id);
  const auto open = openChallenge_.find(userId);
  // An unknown, foreign, used, replaced or mistyped challenge all get one answer. A wrong code
  // does not use up the challenge, so the owner can try again.
  if (found == challenges_.end() || found->second.userId != userId || found->second.used ||
      open == openChallenge_.end() || open->second != *id || found->second.code != *code) {
    return refuse(403, "closure_code_invalid");
  }
  found->second.used = true;
  // Takes the next number of the shared counter: after challenge 1 comes token 2, and the next
  // challenge is 3.
  const std::string token = "closure-step-up-" + std::to_string(++counter_);
  grantedTokens_[token] = userId;
  Json answer = Json::object();
  answer["step_up_token"] = token;
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeAccountClosureRoutes::close(const FakeAppServerRequest& request) {
  if (auto refusal = refusalOf(request)) return *refusal;
  const std::string& userId = request.session->userId;
  // Kept before the checks below, so bodies of closings refused there are recorded too; a missing
  // body is kept as null.
  closingBodies_.push_back(request.body.value_or(Json()));
  // Checked before the token is looked up, so a token is not spent on this refusal.
  if (deliveryStarted.contains(userId)) return refuse(409, "account_closure_delivery_evidence");
  if (emailCodeRequired) {
    const std::optional<std::string> token = textMember(request.body, "step_up_token");
    const auto granted = token ? grantedTokens_.find(*token) : grantedTokens_.end();
    // A token works only for the user it was granted to, and the erase below makes it good for one
    // closing.
    if (granted == grantedTokens_.end() || granted->second != userId) return refuse(403, "closure_code_invalid");
    grantedTokens_.erase(granted);
  }
  // The closing and its receipt are recorded before the kind of answer is chosen. Even a 503 or a
  // cut-off answer therefore leaves the account closed, and the status call is how a client can
  // find out.
  closed_.insert(userId);
  if (onClosed) onClosed(userId);
  if (const std::optional<std::string> key = textMember(request.body, "closure_receipt_key")) {
    recorded_.insert(fingerprintOf(*key, userId));
  }
  const Answer how = nextAnswer;
  // The chosen answer applies to one closing; the next one is delivered normally again.
  nextAnswer = Answer::delivered;
  if (how == Answer::refused) return refuse(503, "closure_answer_lost");
  Json answer = Json::object();
  answer["closed_at"] = formatIso8601Utc(clock_.now());
  answer["purge_pending"] = purgePending;
  LoopbackHttpResponse response = FakeAppServer::json(200, answer);
  if (how == Answer::dropped) {
    // The head and half the body go out, then the connection closes.
    const std::size_t full = response.body.size();
    // The header has to state the full length, taken before the cut: of an 80-byte body 40 bytes
    // are sent, so the client can tell that the answer is incomplete.
    response.headers.emplace_back("Content-Length", std::to_string(full));
    response.body.resize(full / 2);
    response.closeAfterAnswer = true;
  }
  return response;
}

LoopbackHttpResponse FakeAccountClosureRoutes::status(const FakeAppServerRequest& request) {
  const std::optional<std::string> fingerprint = textMember(request.body, "closure_receipt_fingerprint");
  if (!fingerprint || fingerprint->empty()) return refuse(400, "invalid_request");
  Json answer = Json::object();
  // An unknown fingerprint is a normal 200 answer, not an error.
  answer["status"] = recorded_.contains(*fingerprint) ? "recorded" : "not_recorded";
  return FakeAppServer::json(200, answer);
}

}  // namespace zelvane
