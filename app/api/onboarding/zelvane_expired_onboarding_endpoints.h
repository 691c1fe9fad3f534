// The app server's calls of the terminal step that closes an onboarding held
// in SAFETY_HOLD after its original Key Authority request expired: authorize
// the completion, hand back the Key Authority's terminal receipt, and read
// the stored completion. Each returns the server's JSON object as it came;
// the caller decodes it (ZelvaneZ7ExpiredOnboardingCompletion) and checks it.
// A status other than 200 is a ZelvaneApiException. The user id and the
// operation id, which go into the path, must be canonical UUIDs
// (FormatException before anything is sent); the body values are sent as
// given. The step-up token, when given, goes along as the step-up header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneExpiredOnboardingEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/expired-onboarding/authorizations with
  // "operation_id", "expected_revision", "challenge_id",
  // "authorization_signature", "email_otp" (exactly as given, or null).
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string sessionToken,
                                               std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // POST .../key-authority/expired-onboarding/finalize with
  // {"authorization_challenge_id", "receipt"}.
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                              std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                              std::string userId) const;

  // GET .../key-authority/expired-onboarding/operations/{operation}.
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                    std::optional<std::string> stepUpAccessToken,
                                                    std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneExpiredOnboardingEndpoints() = default;
};

}  // namespace zelvane
