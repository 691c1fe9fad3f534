/*
 * Binds an API client, a clock and an optional restart intent into function values that each run
 * one server exchange as a task. Session issue and registration share one path: start a challenge,
 * sign it, then give completeZelvaneZ2ChallengeWithEmailOtp a completion that takes an optional
 * code. Reconciliation leaves the exchange to the client and only supplies the answers to its code
 * prompts, while local continuation is a single client call. Clients and requests travel by value,
 * because a suspended coroutine can outlive the arguments of its caller.
 */
#include "app/auth/session/zelvane_device_bound_session_steps.h"

#include <memory>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"

namespace zelvane {
namespace {

// The challenge is signed once, before the completion exists. Each run of the completion therefore
// sends the same challenge id and signature, and only the code can differ.
QCoro::Task<ZelvaneUserSessionToken> issueSessionStep(ZelvaneApiClient client, const Clock* clock,
                                                      ZelvaneSessionIssueStepRequest request,
                                                      std::optional<ZelvaneAccessChainMode> accessChain) {
  ZelvaneDeviceAuthorizationChallenge challenge = co_await client.startUserSessionChallenge(
      request.supabaseAccessToken, request.deviceId, request.userId, accessChain);
  const std::string signature = co_await client.signUserSessionChallenge(challenge, request.userId);
  // Captures live in this closure, not in the frame of the coroutine it starts, so the closure has
  // to stay alive until that task ends. As a local of the outer coroutine it does, since that
  // frame waits at the co_await below.
  std::function<QCoro::Task<ZelvaneUserSessionToken>(std::optional<std::string>)> completion =
      [client, request, challengeId = challenge.challengeId(),
       signature](std::optional<std::string> code) -> QCoro::Task<ZelvaneUserSessionToken> {
    ZelvaneUserSessionToken token = co_await client.completeUserSessionChallenge(
        request.supabaseAccessToken, challengeId, signature, request.userId, code);
    co_return token;
  };
  ZelvaneUserSessionToken token = co_await completeZelvaneZ2ChallengeWithEmailOtp<ZelvaneUserSessionToken>(
      challenge, completion, request.emailOtpResolver, *clock);
  co_return token;
}

// Yields a token only if the client calls the session callback while the registration completes.
// An exception from any awaited call passes through, so an empty result means success without a
// session, not failure.
QCoro::Task<std::optional<ZelvaneUserSessionToken>> registerDeviceStep(ZelvaneApiClient client, const Clock* clock,
                                                                       Z7OnboardingRestartIntent* restartIntent,
                                                                       ZelvaneDeviceRegistrationStepRequest request) {
  ZelvaneDeviceAuthorizationStartOptions options;
  // A null intent, or one armed for another account, gives false. The intent is read once, before
  // the first suspension, and is not changed here.
  options.onboardingRestart = restartIntent != nullptr && restartIntent->isArmedFor(request.userId);
  // Refers into the by-value parameter, which is kept in the coroutine frame and so stays valid
  // across the co_awaits.
  const ZelvaneClientDeviceIdentity& identity = request.identity;
  ZelvaneDeviceAuthorizationChallenge challenge = co_await client.startDeviceAuthorizationChallenge(
      request.supabaseAccessToken, identity.clientInstallId, identity.deviceLabel, identity.publicKey,
      ZelvaneDeviceAuthorizationPurpose::registerInitial, request.userId, options);
  const std::string signature = co_await client.signCandidateDeviceAuthorizationChallenge(challenge, request.userId);
  // The registration answer may carry the device's first session.
  auto issued = std::make_shared<std::optional<ZelvaneUserSessionToken>>();
  // The completion has to return a ZelvaneDevice, so the token leaves by a side path: the callback
  // writes it to the shared optional, which the outer coroutine reads afterwards. If the callback
  // runs more than once, the last token wins.
  std::function<QCoro::Task<ZelvaneDevice>(std::optional<std::string>)> completion =
      [client, request, challenge, signature, issued](std::optional<std::string> code) -> QCoro::Task<ZelvaneDevice> {
    ZelvaneSessionIssuedCallback keep = [issued](const ZelvaneUserSessionToken& token) { *issued = token; };
    ZelvaneDevice device = co_await client.completeDeviceAuthorizationChallenge(
        request.supabaseAccessToken, signature, challenge, code, request.identity.deviceLabel, keep, request.userId);
    co_return device;
  };
  // The returned device is dropped. The await must come before the read of issued, which is still
  // empty until a completion has run.
  co_await completeZelvaneZ2ChallengeWithEmailOtp<ZelvaneDevice>(challenge, completion, request.emailOtpResolver,
                                                                 *clock);
  co_return std::optional<ZelvaneUserSessionToken>(*issued);
}

// Throws instead of returning an empty code, so a returned optional holds a value.
QCoro::Task<std::optional<std::string>> answerReconcilePrompt(ZelvaneZ2EmailOtpResolverPtr resolver,
                                                              std::shared_ptr<int> prompts,
                                                              ZelvaneDeviceAuthorizationChallenge challenge) {
  // Counted before the prompt is shown: the first prompt carries 1, the next 2, and a cancelled
  // one uses up its number too.
  const int attempt = ++*prompts;
  const ZelvaneZ2EmailOtpRequest prompt = zelvaneZ2EmailOtpRequestForChallenge(challenge, attempt);
  std::optional<std::string> code = co_await (*resolver)(prompt);
  if (!code) throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::cancelled);
  co_return code;
}

QCoro::Task<std::optional<ZelvaneUserSessionToken>> reconcileStep(ZelvaneApiClient client,
                                                                  ZelvaneRegistrationReconcileStepRequest request) {
  ZelvaneEmailCodeResolver adapter;
  // Both the pointer and the callable behind it are tested, because answerReconcilePrompt calls
  // through both unchecked. If either is empty, the client receives an empty adapter.
  if (request.emailOtpResolver && *request.emailOtpResolver) {
    // The counter is shared, so copies of the adapter continue one numbering. It is created per
    // reconcile call, so a later reconciliation starts again at 1.
    adapter = [resolver = request.emailOtpResolver,
               prompts = std::make_shared<int>(0)](ZelvaneDeviceAuthorizationChallenge challenge) {
      return answerReconcilePrompt(resolver, prompts, std::move(challenge));
    };
  }
  std::optional<ZelvaneUserSessionToken> token =
      co_await client.reconcileDeviceRegistration(request.supabaseAccessToken, adapter, request.userId);
  co_return token;
}

}  // namespace

ZelvaneDeviceBoundSessionSteps zelvaneDeviceBoundSessionStepsFor(const ZelvaneApiClient& apiClient, const Clock& clock,
                                                                 Z7OnboardingRestartIntent* restartIntent) {
  // Capturing the reference by copy would copy the Clock itself. The pointer makes the steps read
  // the caller's clock.
  const Clock* clockPointer = &clock;
  ZelvaneDeviceBoundSessionSteps steps;
  steps.issueSession = [apiClient, clockPointer](ZelvaneSessionIssueStepRequest request) {
    return issueSessionStep(apiClient, clockPointer, std::move(request), std::nullopt);
  };
  // Differs from issueSession only in the access chain mode passed to the challenge start.
  steps.issueSessionAfterRegistration = [apiClient, clockPointer](ZelvaneSessionIssueStepRequest request) {
    return issueSessionStep(apiClient, clockPointer, std::move(request), ZelvaneAccessChainMode::prefer);
  };
  steps.registerDevice = [apiClient, clockPointer, restartIntent](ZelvaneDeviceRegistrationStepRequest request) {
    return registerDeviceStep(apiClient, clockPointer, restartIntent, std::move(request));
  };
  steps.reconcileRegistration = [apiClient](ZelvaneRegistrationReconcileStepRequest request) {
    return reconcileStep(apiClient, std::move(request));
  };
  // Needs no challenge, signature or code, which is why its request has no resolver.
  steps.continueLocalUnlock = [apiClient](ZelvaneLocalContinuationStepRequest request) {
    return apiClient.continueUserSessionForLocalUnlock(request.supabaseAccessToken, request.deviceId, request.familyId,
                                                       request.userId);
  };
  return steps;
}

}  // namespace zelvane
