/*
 * Builds the three requests of the expired-onboarding step and returns the server's JSON
 * undecoded. Each call checks its path ids, takes the request helper from the derived class
 * through apiRequests(), puts the step-up token into the options and awaits one POST or GET. The
 * calls share no state; a caller carries the challenge id, the receipt and the operation id from
 * one to the next.
 */
#include "app/api/onboarding/zelvane_expired_onboarding_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {
namespace {

// The user id is encoded here but `rest` is appended as it stands, so a caller that puts an id
// into `rest` has to encode it first.
std::string expiredOnboardingPath(const std::string& userId, const std::string& rest) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/key-authority/expired-onboarding/" + rest;
}

}  // namespace

QCoro::Task<Json> ZelvaneExpiredOnboardingEndpoints::authorizeExpiredOnboarding(
    std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
    std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  // This runs inside the coroutine, so a bad id reaches the caller as an exception when the task
  // is awaited.
  requireCanonicalZelvaneUuid(userId, "userId");
  // Held by value in the coroutine frame, as the parameters are, so the helper object itself is
  // still there after the suspension below.
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = expiredOnboardingPath(userId, "authorizations");
  Json body = Json::object();
  body["operation_id"] = operationId;
  body["expected_revision"] = expectedRevision;
  body["challenge_id"] = challengeId;
  body["authorization_signature"] = authorizationSignature;
  // A missing code is written as an explicit null, so the key is present either way. An empty
  // string counts as given and is sent as "".
  body["email_otp"] = emailOtp ? Json(*emailOtp) : Json(nullptr);
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return answer;
}

QCoro::Task<Json> ZelvaneExpiredOnboardingEndpoints::finalizeExpiredOnboarding(
    std::string authorizationChallengeId, Json receipt, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = expiredOnboardingPath(userId, "finalize");
  Json body = Json::object();
  body["authorization_challenge_id"] = authorizationChallengeId;
  body["receipt"] = receipt;
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return answer;
}

QCoro::Task<Json> ZelvaneExpiredOnboardingEndpoints::readExpiredOnboardingCompletion(
    std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  // The user id is checked before this one, so when both are malformed the error names userId.
  requireCanonicalZelvaneUuid(operationId, "operationId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path =
      expiredOnboardingPath(userId, "operations/" + encodeZelvanePathSegment(operationId, "operationId"));
  ZelvaneApiGetOptions options;
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  Json answer = co_await requests.getJson(path, sessionToken, options);
  co_return answer;
}

}  // namespace zelvane
