/*
 * Carries a device enrolment renewal from a verified step-up to the resumed vault unlock. It
 * checks the session, the step-up and the signed tickets against this installation's key, then
 * holds the session, locks the vault and pushes the renewal route. A detached coroutine waits for
 * that route to close; if nothing has changed meanwhile, it swaps the renewal hold for a restore
 * hold and starts the unlock after the next frame. The authentication generation, the route token
 * and the hosted session identity tie these steps together, and each is checked again after a
 * suspension.
 */
#include "app/root/pairing/root_device_enrollment_renewal.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <QtGlobal>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

using Continuation = std::shared_ptr<ZelvaneInitializationSessionContinuation>;

// Accepts null, because there is no continuation when the session runtime is absent; the exit
// paths can therefore call it without a check.
void closeContinuation(const Continuation& continuation) {
  if (continuation) continuation->close();
}

// Without a continuation there is no session, and both callers treat that as a reason not to
// resume.
std::optional<ZelvaneRuntimeSession> continuationSession(const Continuation& continuation) {
  if (!continuation) return std::nullopt;
  return continuation->resolveCurrentSession(true);
}

// Runs the resumed unlock and lets the hold go when it ends, in any way.
QCoro::Task<void> resumeHoldingRestore(RootDeviceEnrollmentRenewal::ResumeStep resume, RootPairedVaultUnlock* unlock,
                                       RootPairingAdmission* admission, std::shared_ptr<RootAliveToken> alive,
                                       RootPairingHold hold, ZelvaneRuntimeSession session, std::int64_t generation) {
  // The failure is kept until after the release, so a single release line serves success and
  // failure alike before the exception goes on.
  std::exception_ptr failure;
  try {
    // A resume step that was set takes the place of the real unlock.
    if (resume) {
      co_await resume(std::move(session), generation);
    } else {
      co_await unlock->resumePendingPairedVaultUnlock(std::move(session), generation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The admission is a plain pointer and may be gone after the await; the alive token tells
  // whether it can still be touched.
  if (alive->isAlive()) admission->releaseWindowsResumedRestoreHold(hold);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

RootDeviceEnrollmentRenewal::RootDeviceEnrollmentRenewal(RootContext& context, RootRuntimeSession& runtimeSession,
                                                         RootHostedAuthSession& hostedAuthSession,
                                                         RootPairingAdmission& pairingAdmission,
                                                         RootPairedVaultUnlock& pairedVaultUnlock)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuthSession_(hostedAuthSession),
      pairingAdmission_(pairingAdmission),
      pairedVaultUnlock_(pairedVaultUnlock) {}

bool RootDeviceEnrollmentRenewal::isDeviceEnrollmentRenewalHeld(const ZelvaneRuntimeSession& session) const {
  return pairingAdmission_.isDeviceEnrollmentRenewalHeld(session);
}

// The hooks capture plain pointers and do not check the alive token, so they may run only while
// this object, the admission and the context exist.
RootPairedVaultUnlockRenewal RootDeviceEnrollmentRenewal::pairedVaultUnlockHooks() {
  RootDeviceEnrollmentRenewal* self = this;
  RootPairingAdmission* admission = &pairingAdmission_;
  RootContext* context = &context_;
  RootPairedVaultUnlockRenewal hooks;
  hooks.isHeldFor = [self](const ZelvaneRuntimeSession& session) {
    return self->isDeviceEnrollmentRenewalHeld(session);
  };
  hooks.dropHeld = [admission] { admission->setHeldRenewalSession(std::nullopt); };
  hooks.holdAndOpenRenewal = [self, admission, context](ZelvaneRuntimeSession session, std::int64_t generation) {
    // The hold is set first and taken back when there is no navigator, so that refusal leaves no
    // session held. This hook opens the route directly, without the ticket checks of
    // continueRenewal.
    admission->setHeldRenewalSession(HeldRenewalSession{session, generation});
    if (context->navigator == nullptr) {
      admission->setHeldRenewalSession(std::nullopt);
      throw StateError(kDeviceAccessContinuationUnavailable);
    }
    self->pushSharedDeviceEnrollmentRenewalRoute(*context->navigator, std::move(session), generation);
  };
  return hooks;
}

QCoro::Task<void> RootDeviceEnrollmentRenewal::continueAuthenticatedDeviceEnrollmentRenewal(
    ZelvaneRuntimeSession session, ZelvaneSupabaseAuthSession stepUpSession, bool hasVerifiedMfaFactor,
    std::int64_t generation, DeviceEnrollmentRenewalEvidence renewal) {
  co_await continueRenewal(std::move(session), std::move(stepUpSession), hasVerifiedMfaFactor, generation,
                           std::move(renewal));
}

QCoro::Task<void> RootDeviceEnrollmentRenewal::continueRenewal(ZelvaneRuntimeSession session,
                                                               ZelvaneSupabaseAuthSession stepUpSession,
                                                               bool hasVerifiedMfaFactor, std::int64_t generation,
                                                               DeviceEnrollmentRenewalEvidence renewal) {
  // Locals stand in for the members because this object may be destroyed during an await.
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootRuntimeSession* runtime = &runtimeSession_;
  // Run after each await: aliveness comes first, since the context and runtime pointers may be
  // read only if it holds. The session is captured by reference to the coroutine's own parameter,
  // which lives in its frame across suspensions.
  const auto guard = [context, alive, runtime, generation, &session] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    runtime->requireCurrentRuntimeSession(session, true);
  };
  const std::string userId = session.userId();

  guard();
  // The step-up is checked before the key store is read or any state changes.
  requireFreshZ7StepUpAccessToken(stepUpSession, hasVerifiedMfaFactor, userId, context_.services.clock->now());
  const std::string identity = requireSupabaseAuthSessionId(stepUpSession);

  std::shared_ptr<DeviceSigningKeyStore> keys = context_.services.deviceSigningKeyStore;
  if (!keys) throw ZelvaneApiConfigurationException(std::string(kEnrollmentRenewalRequiresOriginalInstallation));
  const std::optional<DeviceSigningKeyMetadata> metadata =
      co_await awaitCurrentAuthenticationAttempt(context, alive, keys->readMetadata(userId), generation);
  guard();
  // The stored key must belong to exactly this device and generation: a key of generation 2 with a
  // session of generation 3 is refused, and generation 0 is refused even if both agree.
  if (!metadata || !metadata->deviceId || metadata->generation < 1 || *metadata->deviceId != session.deviceId() ||
      metadata->generation != session.deviceGeneration()) {
    throw ZelvaneApiConfigurationException(std::string(kEnrollmentRenewalRequiresOriginalInstallation));
  }
  // A ticket must be signed and be issued for this installation, device, generation, user and
  // public key.
  const auto requireEvidence = [&metadata, &session](const DeviceEnrollmentTicket& ticket) {
    if (!ticket.isSigned()) throw FormatException(std::string(kEnrollmentRenewalRequiresSignedEvidence));
    ticket.requireTarget(metadata->clientInstallId, session.deviceGeneration(), session.deviceId(), session.userId(),
                         metadata->publicKeyBase64Url);
  };
  requireEvidence(renewal.ticket);
  // One retained ticket that does not fit stops the whole renewal, just as the main ticket does.
  for (const DeviceEnrollmentTicket& retained : renewal.retained) requireEvidence(retained);

  // Checked before the first lasting change, so failing here leaves the hosted session, the holds
  // and the vault state as they were.
  if (context_.navigator == nullptr) throw StateError(kDeviceAccessContinuationUnavailable);

  co_await awaitCurrentAuthenticationAttempt(
      context, alive, hostedAuthSession_.rememberSupabaseAuthSessionForAuthentication(stepUpSession, generation),
      generation);
  guard();
  // Read back after the await: another sign-in may have replaced the hosted session meanwhile, so
  // both the user and the session identity must still be those of the step-up.
  const RootHostedAuthSession::Session& current = hostedAuthSession_.supabaseAuthSession();
  if (!current || current->user().id != userId || supabaseAuthSessionIdOf(*current) != identity) {
    throwAuthenticationAttemptInvalidated();
  }

  // Set before the vault is cleared and locked; every failure inside the try below takes it back.
  pairingAdmission_.setHeldRenewalSession(HeldRenewalSession{session, generation});
  pairingAdmission_.setPendingKeyAuthorityCompletion(std::nullopt);
  RootPairingAdmission* admission = &pairingAdmission_;
  try {
    pairedVaultUnlock_.markPendingPairedVaultUnlock(userId);
    guard();
    // Services that are absent are skipped here and in the next steps; the renewal goes on without
    // them.
    if (ZelvaneAppState* state = context_.services.appState) state->clearVaultState();
    if (ZelvaneDeviceBoundSessionRuntime* sessionRuntime = context_.services.sessionRuntime) {
      co_await awaitCurrentAuthenticationAttempt(context, alive, sessionRuntime->requireVaultUnlock(userId),
                                                 generation);
    }
    guard();
    if (ZelvaneAppLockController* lock = context_.services.appLock) lock->lockForSessionTransition();
    // Read again because the navigator may have gone during the awaits since the first check.
    RootNavigator* navigator = context_.navigator;
    if (navigator == nullptr) throw StateError(kDeviceAccessContinuationUnavailable);
    // The session is copied, not moved, because the handler below still compares it with the held
    // one.
    pushSharedDeviceEnrollmentRenewalRoute(*navigator, session, generation);
  } catch (...) {
    if (alive->isAlive()) {
      const std::optional<HeldRenewalSession>& held = admission->heldRenewalSession();
      // Drops only the hold of this very session instance; one that a newer renewal has put in its
      // place stays.
      if (held && held->session.sameTokenInstance(session)) admission->setHeldRenewalSession(std::nullopt);
    }
    throw;
  }
}

void RootDeviceEnrollmentRenewal::pushSharedDeviceEnrollmentRenewalRoute(RootNavigator& navigator,
                                                                         ZelvaneRuntimeSession session,
                                                                         std::int64_t generation) {
  // The token's address identifies this opening of the route. A later push stores another token,
  // and the closing of the earlier route then no longer matches.
  auto token = std::make_shared<const RootRenewalRouteToken>();
  Continuation continuation;
  if (ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    continuation = runtime->beginInitializationContinuation(session, true);
  }
  // Remembers which hosted session was current at the opening, to be compared when the route
  // closes. It stays empty when there is none.
  std::optional<std::string> identity;
  if (const RootHostedAuthSession::Session& hosted = hostedAuthSession_.supabaseAuthSession()) {
    identity = supabaseAuthSessionIdOf(*hosted);
  }
  renewalRouteToken_ = token;
  std::shared_ptr<NavigatorRoute> route;
  try {
    route =
        navigator.push(RouteSettings{QString::fromUtf8(kDeviceEnrollmentRenewalRoute.data(),
                                                       static_cast<qsizetype>(kDeviceEnrollmentRenewalRoute.size())),
                                     QVariant()});
  } catch (...) {
    // Nobody waits on the route yet, so the continuation has to be closed here.
    closeContinuation(continuation);
    throw;
  }

  // The push returns at once; the waiting coroutine now owns the continuation and has to close it
  // or hand it on.
  launchDetached(whenRouteClosed(std::move(route), std::move(token), std::move(continuation), std::move(identity),
                                 std::move(session), generation),
                 "enrolment renewal route close");
}

bool RootDeviceEnrollmentRenewal::authMatches(const std::string& userId,
                                              const std::optional<std::string>& identity) const {
  // A missing identity is no match, so a route opened without a hosted session cannot resume the
  // unlock.
  if (!identity) return false;
  const RootHostedAuthSession::Session& current = hostedAuthSession_.supabaseAuthSession();
  return current && current->user().id == userId && supabaseAuthSessionIdOf(*current) == identity;
}

QCoro::Task<void> RootDeviceEnrollmentRenewal::whenRouteClosed(std::shared_ptr<NavigatorRoute> route,
                                                               std::shared_ptr<const RootRenewalRouteToken> token,
                                                               Continuation continuation,
                                                               std::optional<std::string> identity,
                                                               ZelvaneRuntimeSession session, std::int64_t generation) {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  // The result itself is ignored: however the route closes, the state checks below decide whether
  // to resume.
  co_await route->result();
  route.reset();
  // Until this check passes, no member may be touched; the continuation is shared and can be
  // closed regardless.
  if (!alive->isAlive()) {
    closeContinuation(continuation);
    co_return;
  }
  // Declared outside the try so that the handler can release it.
  RootPairingHold hold;
  try {
    const std::optional<ZelvaneRuntimeSession> pinned = continuationSession(continuation);
    const ZelvaneAppState* state = context->services.appState;
    // Everything must still be as it was at the opening. If route A is followed by route B, the
    // token is B's, so A's closing resumes nothing; likewise a route opened at generation 4 is
    // ignored once the generation is 5. An absent app state counts as a vault that is still
    // locked.
    const bool resume = context->mounted && !context->disposed && context->authenticationGeneration == generation &&
                        renewalRouteToken_ == token && authMatches(session.userId(), identity) &&
                        isDeviceEnrollmentRenewalHeld(session) && pinned &&
                        runtimeSession_.guardCurrentRuntimeSession(*pinned, true) &&
                        (state == nullptr || !state->vaultReleaseMaterialsConfirmed());
    FrameScheduler* frames = context->services.frames;
    // This exit closes the continuation only; the held renewal session and the route token keep
    // their values.
    if (!resume || frames == nullptr) {
      closeContinuation(continuation);
      co_return;
    }
    // Cleared so that a token found after the frame can only mean that another renewal was opened
    // in between.
    renewalRouteToken_.reset();
    pairingAdmission_.setHeldRenewalSession(std::nullopt);
    hold = makeRootPairingHold();
    // The restore hold follows the renewal hold with no await between them, and it lasts until the
    // resumed unlock ends or is given up.
    pairingAdmission_.setWindowsResumedRestoreHold(hold);
    RootDeviceEnrollmentRenewal* self = this;
    std::string userId = session.userId();
    // The continuation stays open until the callback runs. The callback owns copies of all it
    // needs and checks the alive token before using this object.
    frames->addPostFrameCallback([self, alive, continuation, identity, userId, hold, generation] {
      if (!alive->isAlive()) {
        closeContinuation(continuation);
        return;
      }
      self->resumeAfterFrame(continuation, identity, userId, hold, generation);
    });
  } catch (...) {
    closeContinuation(continuation);
    pairingAdmission_.releaseWindowsResumedRestoreHold(hold);
    throw;
  }
}

void RootDeviceEnrollmentRenewal::resumeAfterFrame(Continuation continuation, std::optional<std::string> identity,
                                                   std::string userId, RootPairingHold hold, std::int64_t generation) {
  try {
    // Resolved anew instead of carried over from the closing, so the unlock starts with the
    // session that is current after the frame.
    const std::optional<ZelvaneRuntimeSession> current = continuationSession(continuation);
    // The checks are repeated because state may have changed while waiting for the frame. The
    // renewal hold is not among them: it was dropped when the route closed.
    if (!context_.mounted || context_.disposed || context_.authenticationGeneration != generation ||
        renewalRouteToken_ || !authMatches(userId, identity) || !current ||
        !runtimeSession_.guardCurrentRuntimeSession(*current, true)) {
      closeContinuation(continuation);
      pairingAdmission_.releaseWindowsResumedRestoreHold(hold);
      return;
    }
    // From here the coroutine is responsible for releasing the hold when the unlock ends. It gets
    // the session by value, so the continuation can be closed right after the launch.
    launchDetached(resumeHoldingRestore(resume_, &pairedVaultUnlock_, &pairingAdmission_, context_.alive, hold,
                                        *current, generation),
                   "resumed paired vault unlock");
    closeContinuation(continuation);
  } catch (...) {
    closeContinuation(continuation);
    pairingAdmission_.releaseWindowsResumedRestoreHold(hold);
    // A frame callback must not throw into the event loop.
    qWarning("resumed paired vault unlock failed to start: %s", detail::currentExceptionText().c_str());
  }
}

}  // namespace zelvane
