/*
 * Takes an invite code from a route to the server. A code caught while signed out is just stored;
 * one caught while signed in goes through submit(), which stores it, reads back what is pending,
 * sends it and clears it once the answer settles the matter. Submissions pass through the store's
 * serializeSubmission(), so a second one for the same session finds the result of the first. The
 * same stillCurrent test is asked again after each wait, because a sign-out or a new attempt can
 * happen during it.
 */
#include "app/root/session/root_referral_attribution.h"

#include <exception>
#include <memory>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {

namespace {

// The first three settle the code, which is then cleared; `other` is thrown on and leaves it
// pending. Only notAccepted shows a message.
enum class AttributionAnswer { attributed, notAccepted, refusedForGood, other };

// The reason is in the message for a 400 and in the code for a 409. An attribution that already
// exists settles just a code that requires an unattributed account: the same 409 gives
// refusedForGood for such a code and `other` for one without that requirement, which stays
// pending.
AttributionAnswer classify(const ZelvaneApiException& error, bool requiresUnattributed) {
  if (error.statusCode() == 400 &&
      (error.message() == "referral_code_unknown" || error.message() == "referral_code_invalid" ||
       error.message() == "referral_code_own")) {
    return AttributionAnswer::notAccepted;
  }
  if (error.statusCode() == 409 && error.code() == std::optional<std::string>("referral_code_locked")) {
    return AttributionAnswer::refusedForGood;
  }
  if (requiresUnattributed && error.statusCode() == 409 &&
      error.code() == std::optional<std::string>("referral_attribution_exists")) {
    return AttributionAnswer::refusedForGood;
  }
  return AttributionAnswer::other;
}

// A coroutine with parameters taken by value, so the code and the test live in its frame while the
// detached save runs on after captureReferralRoute() has returned.
QCoro::Task<void> saveLinkCode(ReferralPendingCodeStore* store, std::string code, std::function<bool()> stillCurrent) {
  co_await store->saveIfEmpty(std::move(code), std::move(stillCurrent));
}

}  // namespace

RootReferralAttribution::RootReferralAttribution(RootContext& context) : context_(context) {}

void RootReferralAttribution::captureReferralRoute(const std::string& routeName) {
  std::optional<std::string> code = referralCodeFromRoute(routeName);
  ReferralPendingCodeStore* store = context_.services.referralCodes;
  if (!code || store == nullptr) return;
  const std::int64_t generation = context_.authenticationGeneration;
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!session) {
    RootContext* context = &context_;
    auto alive = context_.alive;
    auto stillCurrent = [context, alive, generation] {
      // The token is asked first, since the context pointer may no longer be valid once it says
      // no.
      return alive->isAlive() && context->mounted && context->isCurrentGeneration(generation);
    };
    launchDetached(saveLinkCode(store, *code, stillCurrent), "referral capture");
    return;
  }
  // The code is not saved here: submit() does it first thing in its serialized part, so that it
  // cannot cut into a submission already under way for the session.
  launchDetached(submitPendingReferralAttribution(*session, generation, code), "referral submission");
}

QCoro::Task<void> RootReferralAttribution::submitPendingReferralAttribution(ZelvaneRuntimeSession session,
                                                                            std::int64_t generation,
                                                                            std::optional<std::string> linkCode) {
  try {
    co_await submit(std::move(session), generation, std::move(linkCode));
  } catch (...) {
    // Time-outs, network errors and superseded sessions end the submission
    // silently; the code stays pending for the next attempt.
  }
}

QCoro::Task<void> RootReferralAttribution::submit(ZelvaneRuntimeSession session, std::int64_t generation,
                                                  std::optional<std::string> linkCode) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  ReferralPendingCodeStore* store = context_.services.referralCodes;
  const ZelvaneApiClient* api = context_.services.apiClient;
  Scheduler* scheduler = context_.services.scheduler;
  if (runtime == nullptr || store == nullptr || api == nullptr || scheduler == nullptr) co_return;
  const ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Checked before anything is stored or sent. A generation taken before a sign-out, or a session
  // the runtime no longer holds, ends the submission with the pending code untouched.
  if (!context_.mounted || context_.signOutInProgress || (lifecycle != nullptr && lifecycle->isLogoutInFlight()) ||
      !context_.isCurrentGeneration(generation) || !runtime->matchesRuntimeSession(session)) {
    co_return;
  }
  const std::optional<ZelvaneRuntimeSession> current = runtime->currentSession();
  if (!current) co_return;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime->beginInitializationContinuation(*current);
  if (!continuation) co_return;
  // Closes the continuation however this coroutine ends, by return or by exception. Dropping the
  // pointer would not be enough, as the lambdas below hold copies of it.
  struct Closing {
    std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation;
    ~Closing() { continuation->close(); }
  } closing{continuation};

  RootContext* context = &context_;
  auto alive = context_.alive;
  // Mounted, the same generation, and the continuation still resolves a
  // session that is not vault-locked.
  auto stillCurrent = [context, alive, generation, continuation] {
    return alive->isAlive() && context->mounted && context->isCurrentGeneration(generation) &&
           continuation->resolveCurrentSession(false).has_value();
  };
  std::function<std::string()> resolver = [continuation]() -> std::string {
    const auto resolved = continuation->resolveCurrentSession(false);
    // Ends the request instead of sending it with an outdated token;
    // submitPendingReferralAttribution() swallows the exception.
    if (!resolved) throw ZelvaneVaultSessionSupersededException();
    return resolved->sessionToken();
  };
  // The address of the field, not its present value: the messenger may be set or cleared during
  // the server calls. It may be followed only after stillCurrent() has confirmed the root.
  ZdsSnackBarMessenger** messenger = &context_.messenger;
  auto notAcceptedText = [context] {
    return context->localizedText ? context->localizedText(QStringLiteral("referralCodeNotAccepted")) : QString();
  };

  // Captures of a lambda coroutine live in the closure, not in the coroutine's frame, so a copy of
  // this closure has to outlive the task it returns.
  auto attribution = [store, scheduler, stillCurrent, linkCode, alive, messenger, notAcceptedText](
                         ZelvaneApiClient client, std::string userId, std::string token) -> QCoro::Task<void> {
    if (!stillCurrent()) co_return;
    if (linkCode) {
      const bool saved = co_await store->saveIfEmpty(*linkCode, stillCurrent);
      // The link's code was not stored, so the submission ends here and leaves what is pending
      // alone.
      if (!saved) co_return;
    }
    const std::optional<PendingReferralCode> pending = co_await store->readPending();
    if (!pending || !stillCurrent()) co_return;
    const std::string code = pending->code;
    // Such a code costs two server calls, each with a limit of its own, so the whole can take
    // nearly 240 s. If the account already has an attribution, the code is dropped without a
    // second call.
    if (pending->requiresUnattributed) {
      ZelvaneReferralState state =
          co_await withTimeout(client.getReferralState(token, userId), kServerCallLimit, *scheduler);
      if (!stillCurrent()) co_return;
      if (state.attribution) {
        co_await store->clear(stillCurrent, code);
        co_return;
      }
    }
    if (!stillCurrent()) co_return;
    // Stands for the call that throws nothing. Since `other` is rethrown below, whatever passes
    // the try block has settled the code.
    AttributionAnswer answer = AttributionAnswer::attributed;
    try {
      co_await withTimeout(client.setReferralAttribution(code, token, userId, pending->requiresUnattributed),
                           kServerCallLimit, *scheduler);
    } catch (const ZelvaneApiException& error) {
      answer = classify(error, pending->requiresUnattributed);
      if (answer == AttributionAnswer::other) throw;
    }
    // If the attempt ended during the call, the code stays pending even though the server may have
    // taken it; a later submission sends it again.
    if (!stillCurrent()) co_return;
    co_await store->clear(stillCurrent, code);
    // Asked once more because clearing was a wait too, and the messenger is read through the
    // context.
    if (answer == AttributionAnswer::notAccepted && stillCurrent() && *messenger != nullptr) {
      showReadableMessageOn(**messenger, notAcceptedText(), true, ZdsSnackBarReach::window);
    }
  };
  const ReferralSubmissionKey key{generation, current->sessionId(), current->userId()};
  const std::string userId = current->userId();
  const std::string token = current->sessionToken();
  auto serialized = [api, userId, token, resolver, attribution]() -> QCoro::Task<void> {
    // The scoped client swaps the session's token for the current one of
    // its family in every request.
    auto operation = [attribution, userId, token](ZelvaneApiClient client) {
      return attribution(client, userId, token);
    };
    co_await api->withInitializationSessionContinuation(userId, token, resolver, operation);
  };
  // `serialized` is a local of this coroutine, so its captures stay alive until the wait here is
  // over.
  co_await store->serializeSubmission(key, serialized);
}

QCoro::Task<void> RootReferralAttribution::retryPendingReferralBeforeKyc() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  Scheduler* scheduler = context_.services.scheduler;
  if (runtime == nullptr || scheduler == nullptr) co_return;
  const std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  if (!session) co_return;
  try {
    // Passes no link code, so it sends what is already stored. The submission swallows its own
    // failures; what the catch below sees comes from the wait.
    co_await withTimeout(submitPendingReferralAttribution(*session, context_.authenticationGeneration),
                         kServerCallLimit, *scheduler);
  } catch (...) {
    // After 120 s the wait ends; the submission goes on by itself.
  }
}

}  // namespace zelvane
