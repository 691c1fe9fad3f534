// The app server's calls of an onboarding operation of the owner-key saga:
// register the owner recovery Share A, rebind an interrupted operation to the
// current session, and the two-step abandonment and commit acknowledgement
// (authorize, then hand back the Key Authority's receipt). Inputs are checked
// before any request is built; every answer is checked against its request
// (FormatException); a status outside the accepted set is a
// ZelvaneApiException. The step-up token, when given, goes along as the
// step-up header. Nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"

namespace zelvane {

class ZelvaneOnboardingEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/recovery-share-a (200 or 201) with
  // {"recovery_authorization_id" (only when given), "registration"}. The
  // receipt must name the registration and its generation ("Z7 owner recovery
  // Share-A receipt changed its binding."); a replay of the same is accepted.
  QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> registerZ7OwnerRecoveryShareA(
      std::optional<std::string> recoveryAuthorizationId, ZelvaneZ7OwnerRecoveryShareARegistration registration,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // POST .../key-authority/operations/{operation}/session-rebind (200) with
  // {"expected_revision"}. The answer must be that operation ("Z7 onboarding
  // session rebind does not match the request.").
  QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindZ7OnboardingOperationSession(
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // POST .../key-authority/onboarding-abandonments/authorizations (200). The
  // binding must name the user, the operation and the challenge ("Z7
  // onboarding abandonment authorization does not match the request.").
  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // POST .../key-authority/onboarding-abandonments/finalize (200) with the
  // Key Authority's receipt envelope as given (checked before sending). The
  // answer must be the user's and the receipt's operation ("Z7 onboarding
  // abandonment does not match the request.").
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(
      std::string authorizationChallengeId, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // POST .../key-authority/onboarding-commit-acknowledgements/authorizations
  // (200). The binding must name the user, the operation and the challenge
  // ("Z7 onboarding commit acknowledgement authorization does not match the
  // request.").
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization> authorizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) const;

  // POST .../key-authority/onboarding-commit-acknowledgements/finalize (200)
  // with the acknowledgement's receipt envelope and the committed receipt as
  // given. Before sending, the acknowledgement receipt must bind the
  // committed receipt ("Z7 onboarding commit acknowledgement does not bind
  // the committed receipt."); the answer must be its operation ("Z7
  // onboarding commit acknowledgement does not match the request.").
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationChallengeId, Json committedReceipt, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneOnboardingEndpoints() = default;
};

}  // namespace zelvane
