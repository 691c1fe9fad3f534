// The server side of closing one's own account, on the fake app server: the
// closure step-up challenge (an e-mailed code when the account asks for one),
// its verification into a closure step-up token, the closing request with its
// closure receipt key, and the public query whether the receipt of a key was
// recorded.
//
// What it checks, as the real server does: the device-bound session of the
// path's user (the server's own session check), the hosted-auth step-up
// header on the three signed-in calls ("Bearer " and a token), the challenge
// of the user and its latest code (a new code ends the previous one; a code
// is used once), the closure step-up token it granted for the user (once),
// and an account already closed. The receipt's fingerprint is written from
// this file's own lines: SHA-256 of key + ":" + user id, unpadded base64url.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeAccountClosureRoutes {
 public:
  // How the next closing request ends once the server has recorded the closure.
  enum class Answer {
    delivered,  // 200 with the receipt
    dropped,    // the connection drops before the answer is complete
    refused,    // 503 after the closure was recorded
  };

  using CodeSink =
      std::function<void(const std::string& userId, const std::string& challengeId, const std::string& code)>;

  // Installs the routes on `server`, which keeps them for its life (the
  // answer shares them); the clock must outlive the server. `onCode` is told
  // each code the server e-mails.
  static std::shared_ptr<FakeAccountClosureRoutes> mount(FakeAppServer& server, const Clock& clock,
                                                         CodeSink onCode = {});
  FakeAccountClosureRoutes(const Clock& clock, CodeSink onCode);

  // Whether a challenge asks for an e-mailed code.
  bool emailCodeRequired = true;
  // Whether a closed account's data is purged later (the receipt says so).
  bool purgePending = true;
  // The account has a delivery to beneficiaries under way: 409 "account_closure_delivery_evidence".
  std::set<std::string> deliveryStarted;
  Answer nextAnswer = Answer::delivered;
  // Told the user id of each account once its closure is recorded.
  std::function<void(const std::string& userId)> onClosed;

  // The accounts closed so far.
  const std::set<std::string>& closed() const { return closed_; }
  // The fingerprints of the receipt keys recorded with a closure.
  const std::set<std::string>& recordedFingerprints() const { return recorded_; }
  // The body of every closing request, in order.
  const std::vector<Json>& closingBodies() const { return closingBodies_; }

 private:
  struct Challenge {
    std::string userId;
    std::string code;
    bool used = false;
  };

  LoopbackHttpResponse challenge(const FakeAppServerRequest& request);
  LoopbackHttpResponse verify(const FakeAppServerRequest& request);
  LoopbackHttpResponse close(const FakeAppServerRequest& request);
  LoopbackHttpResponse status(const FakeAppServerRequest& request);
  // The refusal of a signed-in call without the step-up header or of a closed account, if any.
  std::optional<LoopbackHttpResponse> refusalOf(const FakeAppServerRequest& request) const;
  std::string nextCode();

  const Clock& clock_;
  CodeSink onCode_;
  std::map<std::string, Challenge> challenges_;       // challenge id -> challenge
  std::map<std::string, std::string> openChallenge_;  // user id -> its latest challenge id
  std::map<std::string, std::string> grantedTokens_;  // closure step-up token -> user id
  std::set<std::string> closed_;
  std::set<std::string> recorded_;
  std::vector<Json> closingBodies_;
  std::int64_t counter_ = 0;
};

}  // namespace zelvane
