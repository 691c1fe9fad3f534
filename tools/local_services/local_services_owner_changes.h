// The owner-change guard of the local app server: the codes that changes
// redirecting what beneficiaries receive must carry, and the beneficiaries a
// started release retains.
//
//   POST /v1/users/{user}/owner-change-codes
//       {"action", "beneficiary_id", "name", "email",
//       "heartbeat_frequency_days", "new_code"}: every change needs a code.
//       The answer names the challenge, "sent" with a fresh 6-digit code
//       (printed on the output like the e-mail codes) or "resumed" when an
//       open challenge of the same change is reused (a new code is sent on
//       "new_code" once its resend time has come), the end of the code (10
//       minutes) and the resend time (60 s). 422 for a body the app's server
//       would refuse; 409 with the release's refusal texts when the change
//       removes a retained beneficiary or changes its e-mail; 429
//       "owner_change_code_locked;available_at=<instant>" for 15 minutes
//       after 5 wrong codes in a row.
//
// The beneficiary writes hand their body to `refusal`; the check-in interval
// change finds the codes of its challenges in the app server's own state.
// Each route serves only the session's own user (403 otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class LocalServicesOwnerChanges {
 public:
  // Installs the route on `server`; server and clock must outlive this
  // object, which must outlive every request. Each code sent is handed to
  // `line` as "owner-change code for user <user>: <code>".
  LocalServicesOwnerChanges(FakeAppServer& server, const Clock& clock, std::function<void(const std::string&)> line);

  // A release that has started holds the beneficiary: it cannot be removed
  // and its delivery e-mail cannot change (409), until the retention ends.
  void retainForRelease(const std::string& beneficiaryId);
  void endRetention(const std::string& beneficiaryId);
  bool retainedForRelease(const std::string& beneficiaryId) const;

  // The change a guarded write makes: the action's wire text, the
  // beneficiary it touches and the delivery e-mail it sets (when it does).
  struct Change {
    std::string action;
    std::optional<std::string> beneficiaryId;
    std::optional<std::string> email;
  };
  // None when the body's "owner_change_code" answers an open challenge of the
  // user for this change with its code: the challenge is used up. Else the
  // answer that refuses the write: 403 "owner_change_code_required" without
  // a proof, 403 "owner_change_code_invalid" for any other proof (a wrong
  // code counts towards the lock).
  std::optional<LoopbackHttpResponse> refusal(const std::string& userId, const Json& body, const Change& change);

  static constexpr std::int64_t kCodeLifetimeSeconds = 600;
  static constexpr std::int64_t kNewCodeDelaySeconds = 60;
  static constexpr int kWrongCodesBeforeLock = 5;
  static constexpr std::int64_t kLockSeconds = 900;

 private:
  struct Challenge {
    std::string userId;
    std::string startKey;  // the start's action and fields, as sent
    Change change;
    std::string code;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
  };
  LoopbackHttpResponse start(const FakeAppServerRequest& request);
  bool open(const std::string& challengeId, const Challenge& challenge, std::int64_t now) const;
  void drop(const std::string& challengeId);
  void countWrongCode(const std::string& userId, std::int64_t now);
  std::string freshCode() const;

  FakeAppServer& server_;
  const Clock& clock_;
  std::function<void(const std::string&)> line_;
  std::map<std::string, Challenge> challenges_;      // challenge id -> challenge
  std::map<std::string, int> wrongCodes_;            // user id -> wrong codes in a row
  std::map<std::string, std::int64_t> lockedUntil_;  // user id -> seconds
  std::set<std::string> retained_;                   // beneficiary ids
};

}  // namespace zelvane
