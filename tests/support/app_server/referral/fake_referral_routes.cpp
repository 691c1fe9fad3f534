/*
 * Keeps one account per user in a map and answers three referral routes from it. The constructor
 * binds each route to a method through `this`, and each method first turns away a session that
 * belongs to another user than the path names. Creating a code fills the account's `code`;
 * attributing one fills `appliedCode` on the account that was brought in. Nothing is stored on the
 * owner's side: owners and invite counts are found by scanning all accounts, so they follow
 * directly from what the accounts hold.
 */
#include "tests/support/app_server/referral/fake_referral_routes.h"

#include <algorithm>

namespace zelvane {

namespace {

const char* const kUserPath = "/v1/users/([^/]+)/referral";

bool sessionOfPathUser(const FakeAppServerRequest& request) {
  return request.session != nullptr && !request.captures.empty() && request.session->userId == request.captures[0];
}

LoopbackHttpResponse notThisUser() { return FakeAppServer::error(403, "forbidden"); }

}  // namespace

FakeReferralRoutes::FakeReferralRoutes(FakeAppServer& server) {
  const std::string base = kUserPath;
  server.route("GET", base, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return state(request); });
  server.route("POST", base + "/code", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return createCode(request); });
  server.route("PUT", base + "/attribution", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return attribute(request); });
}

// An account with no applied code holds an empty optional, which equals no string, so it is never
// counted.
std::int64_t FakeReferralRoutes::invitedCount(const std::string& code) const {
  std::int64_t count = 0;
  for (const auto& [user, account] : accounts_) {
    if (account.appliedCode == code) ++count;
  }
  return count;
}

std::optional<std::string> FakeReferralRoutes::ownerOf(const std::string& code) const {
  for (const auto& [user, account] : accounts_) {
    if (account.code == code) return user;
  }
  return std::nullopt;
}

// The account's own flag is tested first, so the callback is asked only when that flag is false
// and a callback is set. Looking up the account creates it for a new user.
bool FakeReferralRoutes::locked(const std::string& userId) {
  return account(userId).identityVerified || (identityVerified && identityVerified(userId));
}

LoopbackHttpResponse FakeReferralRoutes::state(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  const bool isLocked = locked(userId);
  const Account& held = account(userId);
  Json body = Json::object();
  body["retail"] = held.retail;
  if (held.code) body["code"] = *held.code;
  body["invited_count"] = held.code ? invitedCount(*held.code) : 0;
  if (held.appliedCode) {
    body["attribution"] = Json{{"code", *held.appliedCode}, {"locked", isLocked}};
  } else {
    body["attribution"] = nullptr;
  }
  return FakeAppServer::json(200, body);
}

LoopbackHttpResponse FakeReferralRoutes::createCode(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  Account& held = account(userId);
  if (!held.retail) return FakeAppServer::error(403, "referral_not_available");
  if (!held.code) {
    // Eight characters of the code alphabet, counting up from "ZLV22222".
    static const std::string alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    // The counter is written in base 32, filling the tail from its right end, with '2' as the zero
    // digit. Counter 0 leaves "ZLV22222", 1 gives "ZLV22223", and 33 (1 * 32 + 1) gives
    // "ZLV22233".
    std::int64_t n = codesMade_++;
    std::string tail(5, '2');
    for (int i = 4; i >= 0 && n > 0; --i, n /= 32) tail[static_cast<std::size_t>(i)] = alphabet[n % 32];
    held.code = "ZLV" + tail;
    if (onCodeCreated) onCodeCreated(userId, *held.code);
  }
  return FakeAppServer::json(200, Json{{"code", *held.code}});
}

LoopbackHttpResponse FakeReferralRoutes::attribute(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  if (!request.body || !request.body->is_object() || !request.body->contains("code") ||
      !(*request.body)["code"].is_string()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  const std::string code = (*request.body)["code"].get<std::string>();
  const bool onlyIfAbsent = request.body->value("only_if_absent", false);
  // Eight of the code alphabet: 2-9 and the capitals without I and O.
  auto inAlphabet = [](char c) { return (c >= '2' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O'); };
  if (code.size() != 8 || !std::all_of(code.begin(), code.end(), inAlphabet)) {
    return FakeAppServer::error(400, "referral_code_invalid");
  }
  // The order of the checks from here on decides the answer when several apply: a locked account
  // sending its own code gets 409 "referral_code_locked", not "referral_code_own".
  if (locked(userId)) return FakeAppServer::error(409, "conflict", std::string("referral_code_locked"));
  Account& held = account(userId);
  if (onlyIfAbsent && held.appliedCode) {
    return FakeAppServer::error(409, "conflict", std::string("referral_attribution_exists"));
  }
  if (held.code == code) return FakeAppServer::error(400, "referral_code_own");
  // The account's own code was refused above, so an owner found here is another account.
  if (!ownerOf(code)) return FakeAppServer::error(400, "referral_code_unknown");
  // Without `only_if_absent` a later code replaces the earlier one, which moves this account from
  // one owner's invite count to the other's.
  held.appliedCode = code;
  return FakeAppServer::json(200, Json::object());
}

}  // namespace zelvane
