#include "app/api/account/zelvane_account_closure_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string closurePath(const std::string& userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/account-closure";
}

ZelvaneApiPostOptions stepUpOptions(const std::string& stepUpAccessToken) {
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = stepUpAccessToken;
  return options;
}

QCoro::Task<bool> closureReceiptRecordedWith(ZelvaneApiRequests requests, std::string closureReceiptFingerprint) {
  Json body = Json::object();
  body["closure_receipt_fingerprint"] = closureReceiptFingerprint;
  ZelvaneApiPublicPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJsonPublic("/v1/closure-receipts/status", body, options);
  auto status = answer.find("status");
  if (status != answer.end() && *status == "recorded") co_return true;
  if (status != answer.end() && *status == "not_recorded") co_return false;
  throw FormatException("Unexpected closure receipt status.");
}

}  // namespace

QCoro::Task<AccountClosureStepUpChallenge> ZelvaneAccountClosureEndpoints::createAccountClosureStepUpChallenge(
    std::string sessionToken, std::string stepUpAccessToken, std::string userId, bool newCode) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = closurePath(userId) + "/step-up-challenge";
  Json body = Json::object();
  if (newCode) body["new_code"] = true;
  const ZelvaneApiPostOptions options = stepUpOptions(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return AccountClosureStepUpChallenge::fromJson(answer);
}

QCoro::Task<AccountClosureStepUpToken> ZelvaneAccountClosureEndpoints::verifyAccountClosureStepUpChallenge(
    std::string challengeId, std::string code, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = closurePath(userId) + "/step-up-challenge/verify";
  Json body = Json::object();
  body["challenge_id"] = api::requiredNonEmptyClientString(challengeId, "challengeId");
  body["code"] = api::requiredNonEmptyClientString(code, "code");
  const ZelvaneApiPostOptions options = stepUpOptions(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return AccountClosureStepUpToken::fromJson(answer);
}

QCoro::Task<AccountClosureReceipt> ZelvaneAccountClosureEndpoints::closeOwnAccount(
    std::optional<std::string> closureReceiptKey, std::string sessionToken, std::string stepUpAccessToken,
    std::optional<std::string> stepUpToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = closurePath(userId);
  Json body = Json::object();
  if (stepUpToken) body["step_up_token"] = api::requiredNonEmptyClientString(*stepUpToken, "stepUpToken");
  if (closureReceiptKey) body["closure_receipt_key"] = *closureReceiptKey;
  const ZelvaneApiPostOptions options = stepUpOptions(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return AccountClosureReceipt::fromJson(answer);
}

QCoro::Task<bool> ZelvaneAccountClosureEndpoints::closureReceiptRecorded(std::string closureReceiptFingerprint) const {
  return closureReceiptRecordedWith(apiRequests(), std::move(closureReceiptFingerprint));
}

ZelvaneClosureReceiptRecordedQuery ZelvaneAccountClosureEndpoints::closureReceiptRecordedQuery() const {
  const ZelvaneApiRequests requests = apiRequests();
  return [requests](std::string closureReceiptFingerprint) {
    return closureReceiptRecordedWith(requests, std::move(closureReceiptFingerprint));
  };
}

}  // namespace zelvane
