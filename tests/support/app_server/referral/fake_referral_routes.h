// The referral invite on the fake app server: an account's state (GET
// /v1/users/{user}/referral), its own invite code (POST .../referral/code)
// and the code that brought it in (PUT .../referral/attribution), each with
// the user's device-bound session and its proof, for the path's user only.
//
// What it checks, as the real server does: a code of 8 characters of 2-9
// and A-Z without I and O ("referral_code_invalid"), the attribution still
// open, that is the account's identity not yet verified (409
// "referral_code_locked"), "only_if_absent" against an attribution already
// made (409 "referral_attribution_exists"), not the account's own code
// ("referral_code_own") and a code some other account owns
// ("referral_code_unknown"). An attribution counts as a sign-up of the code's
// owner. Answers are written from the routes' own lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeReferralRoutes {
 public:
  struct Account {
    bool retail = true;
    std::optional<std::string> code;
    std::optional<std::string> appliedCode;
    bool identityVerified = false;  // locks the attribution
  };

  // Installs the routes on `server`, which must outlive this object.
  explicit FakeReferralRoutes(FakeAppServer& server);

  // The user's account, made on first use (retail, nothing applied).
  Account& account(const std::string& userId) { return accounts_[userId]; }
  // When set, asked before each attribution whether the user's identity is
  // verified (besides the account's own flag).
  std::function<bool(const std::string& userId)> identityVerified;
  // Called with each own code the server makes ("<user> <code>").
  std::function<void(const std::string& userId, const std::string& code)> onCodeCreated;

  // The number of accounts whose applied code is `code`.
  std::int64_t invitedCount(const std::string& code) const;

 private:
  LoopbackHttpResponse state(const FakeAppServerRequest& request);
  LoopbackHttpResponse createCode(const FakeAppServerRequest& request);
  LoopbackHttpResponse attribute(const FakeAppServerRequest& request);
  std::optional<std::string> ownerOf(const std::string& code) const;
  bool locked(const std::string& userId);

  std::map<std::string, Account> accounts_;
  std::int64_t codesMade_ = 0;
};

}  // namespace zelvane
