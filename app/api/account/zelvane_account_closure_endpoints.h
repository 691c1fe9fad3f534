// Closing one's own account: a step-up challenge (the server may e-mail a
// code), its verification into a closure step-up token, the closing request,
// and the public query whether the receipt of a closure receipt key was
// recorded (the answer to the closing request can be lost). Part of
// ZelvaneApiClient.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/account/account_closure_records.h"
#include "app/api/client/zelvane_api_requests.h"

namespace zelvane {

// The query `closureReceiptRecorded` as a value, for the account-closure markers.
using ZelvaneClosureReceiptRecordedQuery = std::function<QCoro::Task<bool>(std::string closureReceiptFingerprint)>;

class ZelvaneAccountClosureEndpoints {
 public:
  // The three signed-in calls carry the hosted-auth step-up token in the
  // step-up authorization header, and first require the user id to be a
  // canonical lowercase UUID (FormatException "userId must be a canonical lowercase UUID.").

  // POST /v1/users/{user}/account-closure/step-up-challenge {} or, with
  // `newCode` (a fresh code), {"new_code": true}; 200.
  QCoro::Task<AccountClosureStepUpChallenge> createAccountClosureStepUpChallenge(std::string sessionToken,
                                                                                 std::string stepUpAccessToken,
                                                                                 std::string userId,
                                                                                 bool newCode = false) const;
  // POST .../account-closure/step-up-challenge/verify {"challenge_id","code"},
  // both trimmed and non-empty (ArgumentError, nothing sent); 200.
  QCoro::Task<AccountClosureStepUpToken> verifyAccountClosureStepUpChallenge(std::string challengeId, std::string code,
                                                                             std::string sessionToken,
                                                                             std::string stepUpAccessToken,
                                                                             std::string userId) const;
  // POST /v1/users/{user}/account-closure with "step_up_token" (trimmed,
  // non-empty when given) and "closure_receipt_key" (unchanged), each only
  // when given; {} with neither. 200.
  QCoro::Task<AccountClosureReceipt> closeOwnAccount(std::optional<std::string> closureReceiptKey,
                                                     std::string sessionToken, std::string stepUpAccessToken,
                                                     std::optional<std::string> stepUpToken, std::string userId) const;
  // Public POST /v1/closure-receipts/status {"closure_receipt_fingerprint"}; 200.
  // "recorded" is true, "not_recorded" false, any other "status"
  // FormatException "Unexpected closure receipt status.".
  QCoro::Task<bool> closureReceiptRecorded(std::string closureReceiptFingerprint) const;
  // The same query as a function value; it keeps the client's services alive.
  ZelvaneClosureReceiptRecordedQuery closureReceiptRecordedQuery() const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneAccountClosureEndpoints() = default;
};

}  // namespace zelvane
