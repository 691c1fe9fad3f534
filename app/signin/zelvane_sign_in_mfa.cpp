// The multi-factor decision, the device-session bootstrap with its e-mail code
// prompts, and the verification of the authenticator code.
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/signin/zelvane_auth_screen_steps.h"

namespace zelvane {

namespace {

using Level = ZelvaneSupabaseAuthenticatorAssuranceLevel;

// Classifies by rethrowing, so the pointer must hold an exception. Both the status and the text
// must fit: a 403 whose message contains "MFA" in any letter case counts, while the same text
// under a 500, or an exception of another type, gives false and is treated as an ordinary failure.
bool isMfaBootstrapRequiredError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& api) {
    if (api.statusCode() != 401 && api.statusCode() != 403) return false;
    const QString message = QString::fromStdString(api.message()).toLower();
    return message.contains(QLatin1String("mfa")) || message.contains(QLatin1String("authenticator"));
  } catch (...) {
    return false;
  }
}

}  // namespace

// Parks the session and factor that runVerify later reads. The old message and the typed code are
// cleared before notify, so the form appears without leftovers of an earlier try. Once unmounted,
// nothing is stored.
void ZelvaneAuthScreenController::showMfaForm(const ZelvaneSupabaseAuthSession& session,
                                              const ZelvaneSupabaseMfaFactor& factor) {
  if (!mounted_) return;
  pendingMfaSession_ = session;
  pendingMfaFactor_ = factor;
  mfaCodeMessage_.clear();
  emit clearMfaCodeField();
  notify();
}

// An empty result means the caller has nothing to continue with, because the code form or a snack
// bar has taken over. A result that carries a device session was already bootstrapped here; one
// without it only says that the sign-in session is ready for that step.
QCoro::Task<std::optional<ZelvaneAuthScreenController::BootstrapHandoff>>
ZelvaneAuthScreenController::sessionReadyForBootstrap(std::int64_t g, ZelvaneSupabaseAuthSession session) {
  requireCurrentAuthenticationAttempt(g);
  std::optional<ZelvaneSupabaseMfaHandoff> handoff;
  bool bootstrapAttempted = false;
  if (session.authenticatorAssuranceLevel() != Level::aal2) {
    // In sign-in mode the factors are looked up first, so an account that can step up reaches the
    // code form before any device bootstrap is tried. In the other mode the bootstrap goes first
    // and the lookup happens only if it is refused.
    if (signInMode_) {
      handoff = co_await awaitCurrent<ZelvaneSupabaseMfaHandoff>(inputs_.authClient->createMfaHandoff(session), g);
      const std::optional<ZelvaneSupabaseMfaFactor> preferred = handoff->preferredFactor();
      if (handoff->currentLevel() != Level::aal2 && handoff->nextLevel() == Level::aal2 && preferred) {
        showMfaForm(session, *preferred);
        co_return std::nullopt;
      }
    }
    bootstrapAttempted = true;
    std::exception_ptr failure;
    std::optional<ZelvaneRuntimeSession> device;
    try {
      device = co_await awaitCurrent<ZelvaneRuntimeSession>(bootstrapSessionForAuthentication(g, session), g);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      // Without a lookup, as outside sign-in mode, this is false: it then means no verified factor
      // is known, not that none exists.
      const bool verified = handoff && !handoff->verifiedFactors().empty();
      BootstrapHandoff ready{session, verified, device};
      co_return ready;
    }
    // Only a refusal that asks for multi-factor falls through to the factor checks below; other
    // errors leave unchanged.
    if (!isMfaBootstrapRequiredError(failure)) std::rethrow_exception(failure);
  }
  (void)bootstrapAttempted;
  // Reuses the sign-in lookup when there is one. It is fetched here for a session already at aal2,
  // or after a refused bootstrap outside sign-in mode.
  if (!handoff) {
    handoff = co_await awaitCurrent<ZelvaneSupabaseMfaHandoff>(inputs_.authClient->createMfaHandoff(session), g);
  }
  const std::optional<ZelvaneSupabaseMfaFactor> preferred = handoff->preferredFactor();
  if (handoff->currentLevel() == Level::aal2 && !handoff->verifiedFactors().empty()) {
    BootstrapHandoff ready{session, true, std::nullopt};
    co_return ready;
  }
  // Example outside sign-in mode: an aal1 session is refused with a 403 naming MFA, the lookup
  // reports current aal1 and next aal2 with a preferred factor, and the form opens.
  if (handoff->currentLevel() != Level::aal2 && handoff->nextLevel() == Level::aal2 && preferred) {
    showMfaForm(session, *preferred);
    co_return std::nullopt;
  }
  if (handoff->nextLevel() == Level::aal1 && handoff->verifiedFactors().empty()) {
    BootstrapHandoff ready{session, false, std::nullopt};
    co_return ready;
  }
  // What remains has no usable step, such as next level aal2 without a preferred factor. Pending
  // state is dropped so that a stale factor cannot be verified.
  if (mounted_) {
    clearPendingMfa();
    showSnack(QString::fromUtf8(mfaCopy().noFactor));
  }
  co_return std::nullopt;
}

QCoro::Task<ZelvaneRuntimeSession> ZelvaneAuthScreenController::bootstrapSessionForAuthentication(
    std::int64_t g, ZelvaneSupabaseAuthSession session) {
  requireCurrentAuthenticationAttempt(g);
  const std::optional<std::string> inFlight = co_await level2InFlightEmailKey();
  // The await above is not wrapped in awaitCurrent, so the attempt may have been superseded while
  // it was suspended and has to be checked again.
  requireCurrentAuthenticationAttempt(g);
  // Stops before the runtime is touched, but only when the completion in flight is for the typed
  // e-mail; one for another address does not block.
  if (inFlight && *inFlight == typedEmailKey()) throw Z7Level2CompletionInFlightException();
  ZelvaneDeviceBoundSessionRuntime& runtime = *inputs_.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> previous;
  // Has to be read before the bootstrap, since the comparison below needs the session as it was
  // persisted until then.
  if (signInMode_) {
    previous = co_await awaitCurrent<std::optional<ZelvaneRuntimeSession>>(
        runtime.restorePersistedSessionForLifecycleAction(), g);
  }
  ZelvaneZ2EmailOtpResolverPtr resolver;
  // A session at aal2 passes a null resolver. The lambda holds the controller weakly, so a
  // resolver kept by the runtime does not extend the screen's life.
  if (session.authenticatorAssuranceLevel() != Level::aal2) {
    std::weak_ptr<ZelvaneAuthScreenController> weak = weak_from_this();
    const std::optional<ZelvaneEmailCodeReason> reason =
        signInMode_ ? std::optional<ZelvaneEmailCodeReason>(ZelvaneEmailCodeReason::signIn) : std::nullopt;
    resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>([weak, reason](ZelvaneZ2EmailOtpRequest request) {
      return resolveZ2EmailOtp(weak, std::move(request), reason);
    });
  }
  const std::string email = session.user().email;
  const std::string userId = session.user().id;
  const ZelvaneRuntimeSession device = co_await awaitCurrent<ZelvaneRuntimeSession>(
      runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(email, resolver, session.accessToken(), userId), g);
  // The bootstrap returned the token instance that was already persisted, so the session is
  // stepped up with the new access token instead of being returned as it is. Outside sign-in mode
  // there is no previous session and this branch is never taken.
  if (previous && device.sameTokenInstance(*previous)) {
    requireCurrentRuntimeSession(device);
    co_return co_await awaitCurrent<ZelvaneRuntimeSession>(
        runtime.refreshWithSupabaseStepUp(email, resolver, session.accessToken(), userId), g);
  }
  co_return device;
}

void ZelvaneAuthScreenController::requireCurrentRuntimeSession(const ZelvaneRuntimeSession& device,
                                                               bool includeVaultLocked) const {
  if (!inputs_.sessionRuntime || !inputs_.sessionRuntime->matchesRuntimeSession(device, includeVaultLocked)) {
    throw ZelvaneVaultSessionSupersededException();
  }
}

QCoro::Task<std::optional<std::string>> ZelvaneAuthScreenController::resolveZ2EmailOtp(
    std::weak_ptr<ZelvaneAuthScreenController> weak, ZelvaneZ2EmailOtpRequest request,
    std::optional<ZelvaneEmailCodeReason> reason) {
  // The strong reference keeps the controller alive while the dialog is open, even if its owner
  // lets go meanwhile.
  const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
  if (!self || !self->mounted_) co_return std::nullopt;
  const auto& current = self->inputs_.currentAuthenticationGeneration;
  // The generation at opening is compared with the one at closing: opened at 4 and closed at 5,
  // the code is discarded. Without the callback both read 0 and only the mounted check decides.
  const std::int64_t g0 = current ? current() : 0;
  self->emailCodeDialogNavigator_ = self->inputs_.dialogContext.navigator;
  ++self->openEmailCodeDialogs_;
  std::optional<std::string> code;
  std::exception_ptr failure;
  try {
    const ZelvaneDialogContext context = self->inputs_.dialogContext;
    code = co_await showZelvaneZ2EmailOtpDialog(context, request, reason);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, which is why the exception is held back until here. With
  // two dialogs open, the first to close leaves the count at 1 and the navigator in place for
  // dismissal.
  if (--self->openEmailCodeDialogs_ == 0) self->emailCodeDialogNavigator_ = nullptr;
  if (failure) std::rethrow_exception(failure);
  const std::int64_t now =
      self->inputs_.currentAuthenticationGeneration ? self->inputs_.currentAuthenticationGeneration() : 0;
  if (!self->mounted_ || now != g0) co_return std::nullopt;
  co_return code;
}

ZelvaneEmailOtpResolver ZelvaneAuthScreenController::resolveZ7EmailOtpFor(ZelvaneEmailCodeReason reason) {
  std::weak_ptr<ZelvaneAuthScreenController> weak = weak_from_this();
  // A plain function that returns the task, not a coroutine: everything is passed by value into
  // resolveZ2EmailOtp, so the task does not depend on these captures. With the controller gone,
  // that call yields no code.
  return [weak, reason](ZelvaneDeviceAuthorizationChallenge challenge) -> QCoro::Task<std::optional<std::string>> {
    const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
    if (!self) return resolveZ2EmailOtp(weak, ZelvaneZ2EmailOtpRequest{}, reason);
    ZelvaneZ2EmailOtpRequest request = self->promptAttempts_->nextRequest(challenge);
    return resolveZ2EmailOtp(weak, std::move(request), reason);
  };
}

void ZelvaneAuthScreenController::dismissInvalidatedEmailOtpDialogs() {
  if (openEmailCodeDialogs_ == 0 || !emailCodeDialogNavigator_) return;
  // The callback runs a frame later, when the navigator may have been destroyed, so it is tracked
  // by QPointer and checked again. The controller itself is not captured.
  QPointer<RootNavigator> navigator = emailCodeDialogNavigator_;
  navigator->afterNextFrame([navigator]() {
    if (navigator && navigator->isMounted()) dismissZelvaneZ2EmailOtpDialogs(*navigator);
  });
}

// ---- Verification -------------------------------------------------------------------

QCoro::Task<void> ZelvaneAuthScreenController::runVerify(std::shared_ptr<ZelvaneAuthScreenController> self,
                                                         QString code) {
  // The shared pointer parameter lives in the coroutine frame, so this reference stays valid
  // across the awaits.
  ZelvaneAuthScreenController& s = *self;
  s.mfaCodeMessage_ = s.mfaCodeCheck(code);
  s.notify();
  if (!s.mfaCodeMessage_.isEmpty()) co_return;
  if (!s.mfaPending()) {
    s.showSnack(QString::fromUtf8(s.mfaCopy().noFactor));
    co_return;
  }
  if (!s.attemptGeneration_) {
    s.clearPendingMfa();
    co_return;
  }
  const std::int64_t g = *s.attemptGeneration_;
  // Taken and cleared before the first await, so the flag counts for this attempt alone;
  // finishAttempt gets the saved value.
  const bool wasRestart = s.restartResubmitArmed_;
  s.restartResubmitArmed_ = false;
  s.busy_ = true;
  s.notify();
  const ZelvaneAuthFlowObservationPtr observation = s.signInMode_ ? beginZelvaneAuthFlowObservation() : nullptr;
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login);

  // Copies, because the pending members can be replaced or cleared while the calls below are
  // suspended.
  const ZelvaneSupabaseAuthSession pending = *s.pendingMfaSession_;
  const ZelvaneSupabaseMfaFactor factor = *s.pendingMfaFactor_;
  const std::string typedCode = code.trimmed().toStdString();
  bool fromBootstrap = false;
  std::exception_ptr failure;
  try {
    const ZelvaneSupabaseMfaChallenge challenge = co_await s.awaitCurrent<ZelvaneSupabaseMfaChallenge>(
        s.inputs_.authClient->createMfaChallenge(factor.id, pending), g);
    const ZelvaneSupabaseAuthSession verified = co_await s.awaitCurrent<ZelvaneSupabaseAuthSession>(
        s.inputs_.authClient->verifyMfaChallenge(challenge.id, typedCode, factor.id, pending), g);
    if (verified.authenticatorAssuranceLevel() != Level::aal2) {
      if (s.mounted_) s.showSnack(QString::fromUtf8(s.mfaCopy().verificationFailed));
    } else {
      // Set before the bootstrap starts, so mapFailure can tell a rejected code (false) from a
      // failure after the code was accepted (true).
      fromBootstrap = true;
      std::exception_ptr bootstrapFailure;
      try {
        co_await s.awaitCurrentVoid(
            s.bootstrapZelvaneSession(g, true, s.pendingVaultInitialization_, s.pendingPassword_,
                                      s.pendingVaultRehydration_, s.localized("authSuccess"), verified, std::nullopt),
            g);
      } catch (...) {
        bootstrapFailure = std::current_exception();
      }
      // Handled outside the catch block because C++ forbids co_await inside a handler. An error
      // thrown by one of these recovery steps still reaches the outer catch.
      if (bootstrapFailure) {
        if (isZelvaneOnboardingRestartAvailableError(bootstrapFailure) ||
            isZelvaneOnboardingRestartDeviceInUseError(bootstrapFailure)) {
          co_await s.handleOnboardingRestartRefusal(bootstrapFailure, g, verified);
        } else if (isZelvaneDevicePairingRequiredError(bootstrapFailure)) {
          co_await s.rememberThenPairingSnack(verified, g);
        } else if (isZelvaneDeviceRemovedError(bootstrapFailure)) {
          co_await s.rememberThenPairingSnack(verified, g, "authDeviceRemoved");
        } else {
          std::rethrow_exception(bootstrapFailure);
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Held back so that finishAttempt runs even when the mapping itself throws; the error goes on to
  // the caller afterwards.
  std::exception_ptr mappingFailure;
  if (failure) {
    try {
      co_await s.mapFailure(failure, g, pending, true, fromBootstrap, observation);
    } catch (...) {
      mappingFailure = std::current_exception();
    }
  }
  s.finishAttempt(observation, wasRestart, g);
  if (mappingFailure) std::rethrow_exception(mappingFailure);
}

}  // namespace zelvane
