// The device side of the app server's part in every protected Key Authority
// step: a stateless adapter over the app server that obtains a signed
// challenge authorization (with the current e-mail code when the challenge
// asks for one), prepares the authorized lifecycle context of a candidate
// step, registers the intent that binds the exact Key Authority body before
// it is sent, and hands the Key Authority's lifecycle receipt back to the
// server. The callbacks hold five instances in their five roles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_step_up.h"

namespace zelvane {

inline constexpr char kZ7LifecycleEmailCodeRequired[] =
    "Key Authority lifecycle requires the current email confirmation code.";

// A server challenge signed by the device key, with the e-mail code when the
// challenge requires one.
struct Z7ChallengeAuthorization {
  ZelvaneDeviceAuthorizationChallenge challenge;
  std::string authorizationSignature;
  std::optional<std::string> emailOtp;
};

struct Z7AuthorizedLifecycleContext {
  KeyAuthorityLifecycleContext context;
  std::string challengeId;
  std::string authorizationSignature;
  std::optional<std::string> acceptedEmailOtp;
};

// No chain without a mode; else the chain of that mode and scope.
std::optional<ZelvaneKeyAuthorityAccessChain> z7AccessChain(std::optional<ZelvaneAccessChainMode> mode,
                                                            ZelvaneKeyAuthorityChainScope scope);
// The app-side action with the same wire value.
ZelvaneZ7LifecycleAction z7ApiLifecycleAction(KeyAuthorityLifecycleAction action);
// The server's lifecycle context as the Key Authority client takes it;
// FormatException "Unsupported Z7 lifecycle step-up policy." for an unknown policy.
KeyAuthorityLifecycleContext z7KeyAuthorityLifecycleContext(const ZelvaneZ7LifecycleContext& context);
// The receipt as the server takes it.
ZelvaneZ7LifecycleReceiptEnvelope z7LifecycleReceiptEnvelope(
    const KeyAuthorityLifecycleReceipt& receipt, std::optional<std::string> transitionRequestId = std::nullopt);

// FormatException "<label> body digest does not match its binding." unless
// the body's SHA-256 (unpadded base64url) is the binding's member under
// `digestKey`; "<label> body is not the <action> request." unless the body
// is a JSON object of version "z7-key-authority-v1" and that action.
void requireZ7CanonicalOnboardingBody(std::string_view action, const Json& binding, ByteView body,
                                      std::string_view digestKey, std::string_view label);

class ZelvaneZ7LifecycleApiBoundary {
 public:
  // The server and the clock must outlive every call.
  ZelvaneZ7LifecycleApiBoundary(std::shared_ptr<Z7KeyAuthorityAppServer> server, const Clock& clock)
      : server_(std::move(server)), clock_(&clock) {}

  QCoro::Task<Z7ChallengeAuthorization> authorize(std::optional<ZelvaneKeyAuthorityAccessChain> accessChain,
                                                  ZelvaneEmailOtpResolver resolver, std::string sessionToken,
                                                  std::optional<std::string> stepUpAccessToken,
                                                  std::string userId) const;

  // Authorizes, then runs the e-mail step-up around `post`.
  template <typename Result>
  QCoro::Task<Result> authorizeWithEmailOtp(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, ZelvaneEmailOtpResolver resolver,
      std::function<QCoro::Task<Result>(Z7ChallengeAuthorization, std::optional<std::string>)> post,
      Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const {
    if (requireCurrentSession) requireCurrentSession();
    Z7ChallengeAuthorization authorization = co_await authorize(
        std::move(accessChain), resolver, std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
    if (requireCurrentSession) requireCurrentSession();
    std::function<QCoro::Task<Result>(std::optional<std::string>)> codePost =
        [post, authorization](std::optional<std::string> code) { return post(authorization, std::move(code)); };
    Z7EmailStepUpResult<Result> stepUp = co_await postWithZ7KeyAuthorityEmailOtp<Result>(
        authorization.challenge, resolver, authorization.emailOtp, kZ7LifecycleEmailCodeRequired, codePost,
        requireCurrentSession, *clock_);
    Result result = std::move(stepUp.result);
    co_return result;
  }

  QCoro::Task<Z7AuthorizedLifecycleContext> prepareCandidateContext(std::optional<ZelvaneAccessChainMode> mode,
                                                                    ZelvaneZ7LifecycleAction action,
                                                                    ZelvaneEmailOtpResolver resolver,
                                                                    std::string operationId, std::string sessionToken,
                                                                    std::optional<std::string> stepUpAccessToken,
                                                                    std::string userId) const;

  // FormatException "Z7 lifecycle intent does not match its fresh
  // authorization context." before anything is sent when the authorization
  // names another operation, owner, device or installation.
  QCoro::Task<void> registerIntent(KeyAuthorityLifecyclePreSend preSend, std::string sessionToken,
                                   std::optional<std::string> stepUpAccessToken, std::string userId,
                                   std::optional<Z7AuthorizedLifecycleContext> authorization = std::nullopt,
                                   std::optional<std::string> evidenceSha256 = std::nullopt,
                                   std::optional<std::string> transitionRequestId = std::nullopt) const;

  QCoro::Task<ZelvaneZ7SagaTransition> finalizeCandidate(
      KeyAuthorityLifecycleReceipt receipt, std::string sessionToken, std::string userId,
      std::optional<std::string> stepUpAccessToken = std::nullopt,
      std::optional<std::string> terminalRetryContextChallengeId = std::nullopt,
      std::optional<std::string> transitionRequestId = std::nullopt) const;

  // The app server's authorization of an onboarding commit acknowledgement
  // (access chain scope "onboarding-acknowledgement"), inside the e-mail
  // step-up.
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization> authorizeOnboardingCommitAcknowledgement(
      std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::string operationId,
      Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;
  // Sends the Key Authority's acknowledgement receipt unchanged and the
  // committed receipt as exactly its payload, digest, signature and key
  // version.
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeOnboardingCommitAcknowledgement(
      std::string authorizationChallengeId, KeyAuthorityLifecycleReceipt committedReceipt, Json receipt,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const;

  const Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> server_;
  const Clock* clock_;
};

}  // namespace zelvane
