// The app server's calls of one Key Authority lifecycle step on a prepared
// candidate: prepare a fresh lifecycle context under a signed challenge,
// register the intent that binds the Key Authority request body, and hand
// the Key Authority's lifecycle receipt to the server as a transition. Every
// answer is checked against its request (FormatException); a status outside
// the accepted set is a ZelvaneApiException. Nothing is retried.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/owner_key/zelvane_candidate_lifecycle_records.h"
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"

namespace zelvane {

class ZelvaneCandidateLifecycleEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/intents/context (200). The answer must
  // be for the request's action, operation, challenge and for the user ("Z7
  // lifecycle context does not match the authorization request.").
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUpAccessToken,
                                                                           std::string userId) const;

  // POST .../key-authority/intents (200 or 201). The registration must name
  // the request's operation and action ("Z7 lifecycle intent does not match
  // the request.").
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(
      ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) const;

  // POST .../key-authority/operations/{operation}/transitions (200) with the
  // envelope (transition request id included). A terminal retry (a pending
  // safety hold of an interrupted onboarding) is given by the step-up token
  // and the retry context challenge together; it appends
  // "terminal_retry_context_challenge_id" and sends the step-up header.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
      std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneCandidateLifecycleEndpoints() = default;
};

}  // namespace zelvane
