/*
 * Carries a paired device from a valid session to an unlocked vault, either straight after pairing
 * or later, when a stored marker shows that the unlock is still pending. Both paths share one
 * password loop, which restores the release materials, then the packages, then the home state;
 * afterwards the runtime session is marked unlocked and the marker removed, in that order. Work is
 * tied to an authentication generation and a runtime session, and both are checked again after
 * suspensions. The in-flight flag in the shared context keeps a second resume from starting beside
 * the first.
 */
#include "app/root/pairing/root_paired_vault_unlock.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/platform/preferences_store.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_authenticated_hydration.h"
#include "app/root/session/hydration/root_hydration_view.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_session_bootstrap.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/storage/device_signing_key_store.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"

namespace zelvane {

namespace {

inline constexpr char kPairedVaultUnlockMarkerNotStored[] = "Paired vault unlock marker was not stored.";
inline constexpr Duration kDialogHostPollInterval = std::chrono::seconds(1);

// For places with nothing to wait for that still pass through awaitCurrentAuthenticationAttempt,
// as after a marker was written or removed.
QCoro::Task<void> noWait() { co_return; }

}  // namespace

// Keeps references only, so the collaborators must outlive this object. The constructor also
// installs the default password prompt and the test for a dialog host; both capture the mount
// rather than `this`.
RootPairedVaultUnlock::RootPairedVaultUnlock(RootContext& context, RootRuntimeSession& runtimeSession,
                                             RootHostedAuthSession& hostedAuthSession, RootLeaseRenewal& leaseRenewal,
                                             RootSessionBootstrap& bootstrap, RootPairingAdmission& pairingAdmission,
                                             RootSignOut& signOut, RootKeyAuthorityMount& keyAuthorityMount,
                                             RootReleaseMaterialRehydration& rehydration,
                                             RootAuthenticatedHydration& hydration)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuthSession_(hostedAuthSession),
      leaseRenewal_(leaseRenewal),
      bootstrap_(bootstrap),
      pairingAdmission_(pairingAdmission),
      signOut_(signOut),
      keyAuthorityMount_(keyAuthorityMount),
      rehydration_(rehydration),
      hydration_(hydration) {
  RootKeyAuthorityMount* mount = &keyAuthorityMount_;
  requestPassword_ = [mount](std::optional<std::string> errorText) -> QCoro::Task<std::optional<std::string>> {
    const std::optional<ZelvaneDialogContext> prompt = mount->promptContext();
    // No mounted host gives the same empty answer as a cancelled dialog. The password loop uses
    // dialogHostAvailable_ to tell a missing host from a user who entered nothing.
    if (!prompt || !prompt->isMounted()) co_return std::nullopt;
    co_return co_await showPairedVaultUnlockDialog(*prompt, std::move(errorText));
  };
  dialogHostAvailable_ = [mount] { return mount->promptContext().has_value(); };
}

// ---- Marker

bool RootPairedVaultUnlock::hasPendingPairedVaultUnlock(const std::string& accountId) const {
  return signOut_.hasPendingPairedVaultUnlock(accountId);
}

// A missing store and a failed write both throw, so the new-device unlock does not go on without a
// marker by which an interrupted run could be found again.
void RootPairedVaultUnlock::markPendingPairedVaultUnlock(const std::string& accountId) {
  PreferencesStore* preferences = context_.services.preferences;
  if (preferences == nullptr || !preferences->setBool(pendingPairedVaultUnlockKey(accountId), true)) {
    throw StateError(kPairedVaultUnlockMarkerNotStored);
  }
}

void RootPairedVaultUnlock::clearPendingPairedVaultUnlock(const std::string& accountId) {
  // A marker left behind only asks for the password once more.
  if (PreferencesStore* preferences = context_.services.preferences) {
    preferences->remove(pendingPairedVaultUnlockKey(accountId));
  }
}

// ---- Flag

void RootPairedVaultUnlock::setPairedVaultUnlockInFlight(bool inFlight, std::int64_t generation) {
  // The flag belongs to the generation that raised it last. If generation 4 raises it and
  // generation 5 takes it over, the late lowering by 4 is ignored and the flag stays up for 5. The
  // view is rebuilt only when the visible state changes.
  if (!context_.mounted || context_.disposed) return;
  if (inFlight) {
    // Set even when the flag is already shown, which is how a newer generation takes over
    // ownership.
    context_.pairedVaultUnlockGeneration = generation;
    if (!context_.pairedVaultUnlockShown) {
      context_.pairedVaultUnlockShown = true;
      context_.rebuildView();
    }
    return;
  }
  if (context_.pairedVaultUnlockGeneration != generation) return;
  context_.pairedVaultUnlockGeneration.reset();
  if (context_.pairedVaultUnlockShown) {
    context_.pairedVaultUnlockShown = false;
    context_.rebuildView();
  }
}

bool RootPairedVaultUnlock::pairedVaultUnlockInFlight() const {
  // A flag left up by an older generation does not count: raised for 4 while the context is at 5,
  // it reads as false and does not block the new attempt.
  return context_.pairedVaultUnlockShown && context_.pairedVaultUnlockGeneration == context_.authenticationGeneration;
}

bool RootPairedVaultUnlock::renewalHeldFor(const ZelvaneRuntimeSession& session) const {
  // An unset hook means that no renewal is holding the session.
  return renewal_.isHeldFor && renewal_.isHeldFor(session);
}

// ---- New-device completion

QCoro::Task<PairedVaultRestoreResult> RootPairedVaultUnlock::completePairedDeviceVaultUnlock(
    ZelvaneRuntimeSession session, std::int64_t generation, ZelvaneAuthFlowObservationPtr observation) {
  // The marker is written before the password is asked for, so that an unlock cut short leaves a
  // trace that the resume path can pick up. It is removed only after the runtime session was
  // marked unlocked.
  RootContext* context = &context_;
  requireCurrentAuthenticationAttempt(context_, generation);
  markPendingPairedVaultUnlock(session.userId());
  co_await awaitCurrentAuthenticationAttempt(*context, noWait(), generation);
  setPairedVaultUnlockInFlight(true, generation);
  // A renewal still held would make renewalHeldFor() true and keep the resume path from running
  // for that session.
  if (renewal_.dropHeld) renewal_.dropHeld();

  std::optional<PairedVaultRestoreResult> result;
  std::exception_ptr failure;
  try {
    requireCurrentAuthenticationAttempt(context_, generation);
    scrubPairingRouteBeforeVaultUnlock(observation);
    result = co_await awaitCurrentAuthenticationAttempt(
        *context, rehydratePairedDeviceVault(session, generation, observation), generation);
    if (*result == PairedVaultRestoreResult::restored) {
      // Restored materials alone are not enough. The result is set back to staleSession and
      // becomes restored again only when the runtime accepts the unlock mark and the session
      // passes the guard afterwards.
      result = PairedVaultRestoreResult::staleSession;
      if (runtimeSession_.guardCurrentRuntimeSession(session, true)) {
        ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
        const bool unlocked =
            runtime != nullptr && co_await awaitCurrentAuthenticationAttempt(
                                      *context, runtime->markVaultUnlockedIfCurrent(session), generation);
        // The guard is asked with true before the vault is marked unlocked and with false after
        // it, so this call tests the session in its new state.
        if (unlocked && runtimeSession_.guardCurrentRuntimeSession(session, false)) {
          clearPendingPairedVaultUnlock(session.userId());
          co_await awaitCurrentAuthenticationAttempt(*context, noWait(), generation);
          result = PairedVaultRestoreResult::restored;
        }
      }
    }
  } catch (...) {
    // Kept instead of rethrown here, so that success and failure both lower the flag below before
    // leaving. Without that the flag would stay up and pairedVaultUnlockInFlight() would block
    // later resumes of this generation.
    failure = std::current_exception();
  }
  setPairedVaultUnlockInFlight(false, generation);
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

// ---- Hydration gate and scheduling

QCoro::Task<bool> RootPairedVaultUnlock::preparePendingPairedVaultUnlockBeforeHydration(ZelvaneRuntimeSession session,
                                                                                        std::int64_t generation) {
  // Returns false only when the session is current and either its materials are confirmed or no
  // unlock is pending. A held renewal, an old generation or a stale session gives true, as does a
  // pending unlock, which is also scheduled here.
  if (renewalHeldFor(session) || !context_.isCurrentGeneration(generation)) co_return true;
  if (!runtimeSession_.guardCurrentRuntimeSession(session, true)) co_return true;
  const ZelvaneAppState* state = context_.services.appState;
  if (state != nullptr && state->vaultReleaseMaterialsConfirmed()) co_return false;
  const bool pending = hasPendingPairedVaultUnlock(session.userId());
  if (!context_.isCurrentGeneration(generation) || !runtimeSession_.guardCurrentRuntimeSession(session, true)) {
    co_return true;
  }
  if ((state != nullptr && state->vaultReleaseMaterialsConfirmed()) || !pending) co_return false;
  // With an unlock already running the answer is still true, but the route is not replaced again
  // and no second resume is queued.
  if (!pairedVaultUnlockInFlight()) {
    scrubPairingRouteBeforeVaultUnlock();
    schedulePendingPairedVaultUnlockIfNeeded(session, generation);
  }
  co_return true;
}

// The common entry test for scheduling and for resuming. It is asked at both points because a
// frame and several awaits lie between them, in which another unlock may start or the materials
// may be confirmed.
bool RootPairedVaultUnlock::mayResume(const ZelvaneRuntimeSession& session, std::int64_t generation) {
  const ZelvaneAppState* state = context_.services.appState;
  return context_.isCurrentGeneration(generation) && !renewalHeldFor(session) &&
         runtimeSession_.guardCurrentRuntimeSession(session, true) && !pairedVaultUnlockInFlight() &&
         (state == nullptr || !state->vaultReleaseMaterialsConfirmed());
}

void RootPairedVaultUnlock::schedulePendingPairedVaultUnlockIfNeeded(ZelvaneRuntimeSession session,
                                                                     std::int64_t generation) {
  if (!mayResume(session, generation) || context_.services.frames == nullptr) return;
  RootPairedVaultUnlock* self = this;
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  // The callback runs in a later frame, when this object may be gone. It therefore holds its own
  // copy of the alive token and asks it before following `self` or `context`, then checks
  // generation and session anew.
  context_.services.frames->addPostFrameCallback([self, context, alive, session, generation] {
    if (!alive->isAlive() || !context->mounted || !context->isCurrentGeneration(generation)) return;
    if (!self->runtimeSession_.guardCurrentRuntimeSession(session, true)) return;
    launchDetached(self->resumePendingPairedVaultUnlock(session, generation), "paired vault unlock resume");
  });
}

// ---- Resume

QCoro::Task<void> RootPairedVaultUnlock::resumePendingPairedVaultUnlock(ZelvaneRuntimeSession session,
                                                                        std::int64_t generation) {
  // The captures of a coroutine lambda live in the closure, not in the coroutine frame. `resume`
  // is a named local for that reason: it stays in this frame until the awaited call has finished.
  RootPairedVaultUnlock* self = this;
  auto resume = [self, session, generation]() -> QCoro::Task<bool> {
    const bool resumed = co_await self->resumeWindowsPairedVaultUnlock(session, generation);
    co_return resumed;
  };
  // The whole resume, including the time the user spends at the prompt, runs inside this call, so
  // the deferral of activity rotation covers all of it.
  const bool resumed = co_await leaseRenewal_.withActivityRotationDeferred(session, resume);
  if (!resumed) co_return;
  try {
    // Bootstrapping starts only after a verified unlock. An attempt that was invalidated meanwhile
    // ends silently here; other exceptions pass on to whoever runs this task.
    co_await awaitCurrentAuthenticationAttempt(context_, bootstrap_.handleAuthenticated(generation), generation);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
  }
}

QCoro::Task<bool> RootPairedVaultUnlock::resumePendingPairedVaultUnlockForGeneration(ZelvaneRuntimeSession session,
                                                                                     std::int64_t generation) {
  // False covers the cases in which there is nothing to do or the attempt was overtaken. Real
  // failures are rethrown, and resumeWindowsPairedVaultUnlock turns them into a purge, so the two
  // must stay distinct.
  if (!mayResume(session, generation)) co_return false;
  const bool pending = hasPendingPairedVaultUnlock(session.userId());
  if (!context_.isCurrentGeneration(generation) || !runtimeSession_.guardCurrentRuntimeSession(session, true) ||
      !pending) {
    co_return false;
  }
  RootContext* context = &context_;
  setPairedVaultUnlockInFlight(true, generation);
  bool unlocked = false;
  std::exception_ptr failure;
  try {
    scrubPairingRouteBeforeVaultUnlock();
    const PairedVaultRestoreResult result = co_await rehydratePairedDeviceVault(session, generation);
    // Throws if the generation moved during the prompt. The handler below swallows that exception,
    // which leaves `unlocked` false.
    requireCurrentAuthenticationAttempt(context_, generation);
    if (result == PairedVaultRestoreResult::restored && runtimeSession_.guardCurrentRuntimeSession(session, true)) {
      ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
      const bool marked = runtime != nullptr && co_await awaitCurrentAuthenticationAttempt(
                                                    *context, runtime->markVaultUnlockedIfCurrent(session), generation);
      // The marker goes only after the mark was accepted and the session still holds. If either
      // fails, the marker stays and the unlock can be resumed later.
      if (marked && runtimeSession_.guardCurrentRuntimeSession(session, false)) {
        clearPendingPairedVaultUnlock(session.userId());
        co_await awaitCurrentAuthenticationAttempt(*context, noWait(), generation);
        unlocked = true;
      }
    }
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
  } catch (...) {
    // Held until the flag has been lowered, as in the new-device path.
    failure = std::current_exception();
  }
  setPairedVaultUnlockInFlight(false, generation);
  if (failure) std::rethrow_exception(failure);
  co_return unlocked;
}

// ---- Password loop and restore

QCoro::Task<PairedVaultRestoreResult> RootPairedVaultUnlock::rehydratePairedDeviceVault(
    ZelvaneRuntimeSession session, std::int64_t generation, ZelvaneAuthFlowObservationPtr observation) {
  // Asks for the password until a restore gives a result, the session goes stale or the host goes
  // away. A wrong password or an empty answer leads to another round with a message; a result from
  // the restore step, including missingMaterials, leaves the loop at once.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const ZelvaneLocale locale = keyAuthorityMount_.activeLocale();
  // Chosen once before the loop, so the messages of later rounds stay in the language active at
  // the start.
  const DevicePairingVaultUnlockCopy& copy = devicePairingVaultUnlockCopyOf(locale);
  std::optional<std::string> errorText;
  while (alive->isAlive() && context_.mounted) {
    if (!context_.isCurrentGeneration(generation) || !runtimeSession_.guardCurrentRuntimeSession(session, true)) {
      co_return PairedVaultRestoreResult::staleSession;
    }
    const std::optional<std::string> password = co_await requestPairingVaultPassword(errorText, observation);
    // The alive token comes first after each await, since the checks that follow read members.
    // Leaving the loop this way ends in the StateError at the bottom.
    if (!alive->isAlive()) break;
    if (!context_.isCurrentGeneration(generation) || !runtimeSession_.guardCurrentRuntimeSession(session, true)) {
      co_return PairedVaultRestoreResult::staleSession;
    }
    if (!password || password->empty()) {
      // Without a dialog host the prompt answers none at once: wait for one
      // instead of asking again in a loop.
      while (dialogHostAvailable_ && !dialogHostAvailable_()) {
        if (context_.services.scheduler == nullptr) co_return PairedVaultRestoreResult::staleSession;
        co_await context_.services.scheduler->sleepFor(kDialogHostPollInterval);
        if (!alive->isAlive() || !context_.mounted) throw StateError(kPairedVaultPasswordRequiredAfterPairing);
        if (!context_.isCurrentGeneration(generation) || !runtimeSession_.guardCurrentRuntimeSession(session, true)) {
          co_return PairedVaultRestoreResult::staleSession;
        }
      }
      // Cancelling does not leave the loop: the prompt opens again and says that a password is
      // required.
      errorText = std::string(copy.passwordRequired);
      continue;
    }
    // The handlers only note what happened, because the follow-up below has to co_await, which a
    // catch block does not allow.
    std::exception_ptr failure;
    bool renewalRequired = false;
    bool emailExpired = false;
    try {
      const PairedVaultRestoreResult result = co_await rehydratePairedDeviceVaultWithPassword(
          generation, ZelvaneEmailCodeReason::vaultAccess, *password, true, session);
      // Retrying cannot help when there are no materials to restore, so the user is told and the
      // result is returned instead of another prompt.
      if (result == PairedVaultRestoreResult::missingMaterials && alive->isAlive()) {
        runtimeSession_.showSnack(QString::fromUtf8(copy.vaultNotInitialized.data(),
                                                    static_cast<qsizetype>(copy.vaultNotInitialized.size())));
      }
      co_return result;
    } catch (const DeviceEnrollmentRenewalRequired&) {
      renewalRequired = true;
    } catch (const Z7EmailChallengeExpiredException&) {
      emailExpired = true;
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive->isAlive()) break;
    const bool current =
        context_.isCurrentGeneration(generation) && runtimeSession_.guardCurrentRuntimeSession(session, true);
    // Tested before the failure is looked at: an error that belongs to an overtaken session
    // neither opens a renewal nor reaches the user as a message.
    if (!current) co_return PairedVaultRestoreResult::staleSession;
    if (renewalRequired) {
      if (context_.navigator == nullptr) throw StateError(kDeviceAccessContinuationUnavailable);
      if (!renewal_.holdAndOpenRenewal) co_return PairedVaultRestoreResult::staleSession;
      // The pending key-authority completion is dropped before the renewal opens, so that it is
      // not still set when the renewal takes over the session.
      pairingAdmission_.setPendingKeyAuthorityCompletion(std::nullopt);
      renewal_.holdAndOpenRenewal(session, generation);
      co_return PairedVaultRestoreResult::authorizationRequired;
    }
    if (context_.services.preferences && context_.services.clock) {
      co_await maybeRecordVaultReleaseDebugError(*context_.services.preferences, *context_.services.clock, failure,
                                                 kPairedDeviceRehydrateDebugStage);
      if (!alive->isAlive()) break;
    }
    // Shown by the next round of the loop. An expired email code gets its own text, since the
    // password itself may have been right.
    errorText = std::string(emailExpired ? copy.emailCodeExpired : copy.unlockFailed);
  }
  throw StateError(kPairedVaultPasswordRequiredAfterPairing);
}

// Does one restore with one password: release materials, then packages, then the home state. An
// error from the first step mostly passes to the loop, while failed packages are tolerated. After
// each awaited step holds() decides whether the results may still be applied.
QCoro::Task<PairedVaultRestoreResult> RootPairedVaultUnlock::rehydratePairedDeviceVaultWithPassword(
    std::int64_t generation, ZelvaneEmailCodeReason reason, std::string password, bool resolvePairedOnboardingRecovery,
    ZelvaneRuntimeSession session) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // Captures the session by reference, which works because the parameter lives in this coroutine's
  // frame and the lambda is not handed out. The later stillCurrent is handed out and so copies
  // what it needs.
  auto holds = [this, alive, generation, &session] {
    return alive->isAlive() && context_.isCurrentGeneration(generation) &&
           runtimeSession_.guardCurrentRuntimeSession(session, true);
  };
  if (!holds()) co_return PairedVaultRestoreResult::staleSession;
  runtimeSession_.bindVaultStateToSession(session);

  RootReleaseMaterialRehydrationRequest request(generation, session);
  request.keyAuthorityEmailOtpResolver = keyAuthorityMount_.resolveZ7EmailOtpFor(reason);
  if (resolvePairedOnboardingRecovery) {
    request.vaultSetupEmailOtpResolver = keyAuthorityMount_.resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::vaultSetup);
  }
  request.password = std::move(password);
  request.resolvePairedOnboardingRecovery = resolvePairedOnboardingRecovery;
  try {
    co_await rehydration_.rehydrateVaultReleaseMaterialsForProtocol(std::move(request));
  } catch (const ZelvaneApiException& e) {
    // Staleness is tested before the error is interpreted, so a missing-materials answer for a
    // session that has gone is reported as staleSession.
    if (!holds()) co_return PairedVaultRestoreResult::staleSession;
    if (isMissingVaultReleaseMaterials(e)) co_return PairedVaultRestoreResult::missingMaterials;
    throw;
  }
  if (!holds()) co_return PairedVaultRestoreResult::staleSession;
  ZelvaneAppState* state = context_.services.appState;
  // From here on mayResume() refuses a further unlock, and the check for an unlocked identity in
  // the resume path can succeed. It must follow holds(), or an old session could confirm materials
  // for a new one.
  if (state != nullptr) state->confirmVaultReleaseMaterials();

  // The packages: a failure is ignored while the attempt and the session hold.
  RootContext* context = &context_;
  RootRuntimeSession* runtimeSession = &runtimeSession_;
  // Passed into the package service, so it throws instead of returning false, which lets it stop
  // the work from inside.
  std::function<void()> stillCurrent = [context, runtimeSession, alive, generation, session] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    runtimeSession->requireCurrentRuntimeSession(session, true);
  };
  std::optional<VaultPackageRehydrationResult> packages;
  try {
    const RootPackageRehydration& rehydrate = context_.services.rehydrateEncryptedPackages;
    // A service that is not configured takes the same path as a failed download: the handler just
    // below catches this and the restore goes on without packages.
    if (!rehydrate || context_.services.apiClient == nullptr) throw StateError("Package rehydration is not available.");
    packages.emplace(co_await rehydrate(*context_.services.apiClient, session.deviceId(), stillCurrent,
                                        session.sessionToken(), session.userId()));
  } catch (...) {
    packages.reset();
  }
  if (!holds()) co_return PairedVaultRestoreResult::staleSession;
  // Only a complete set is merged. A partial one is ignored like a failure, and the function can
  // still return restored.
  if (packages && packages->complete && state != nullptr) {
    state->mergeVaultAssets(packages->assets);
    state->noteVaultAssetsUpdatedAt(packages->updatedAt);
  }

  co_await hydration_.refreshHomeReadyState(session, generation, true);
  if (!holds()) co_return PairedVaultRestoreResult::staleSession;
  if (state != nullptr) {
    addReviewDemoAssetFallbackIfReady(*state);
    completeOnboardingIfReady(*state);
  }
  co_return PairedVaultRestoreResult::restored;
}

// Wraps the prompt in a start and an outcome event. An empty password is reported as cancelled but
// returned as it came, so the caller has to test for both none and empty.
QCoro::Task<std::optional<std::string>> RootPairedVaultUnlock::requestPairingVaultPassword(
    std::optional<std::string> errorText, ZelvaneAuthFlowObservationPtr observation) {
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::pairingVaultPassword);
  std::optional<std::string> password;
  if (requestPassword_) password = co_await requestPassword_(std::move(errorText));
  const bool supplied = password && !password->empty();
  emitZelvaneAuthFlowDiagnostic(observation,
                                supplied ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                ZelvaneAuthFlowStage::pairingVaultPassword);
  co_return password;
}

void RootPairedVaultUnlock::scrubPairingRouteBeforeVaultUnlock(ZelvaneAuthFlowObservationPtr observation) {
  // Without a navigator there is no route to replace, and no event is sent either. Otherwise the
  // whole stack gives way to the root route with an empty argument, so the pairing route and its
  // arguments are no longer on it.
  if (context_.navigator == nullptr) return;
  context_.navigator->replaceAll(RouteSettings{QStringLiteral("/"), QVariant()});
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::sent, ZelvaneAuthFlowStage::pairingRouteScrub);
}

// ---- Device access key

QCoro::Task<DeviceSigningKeyMetadata> RootPairedVaultUnlock::readDeviceAccessKey(
    std::int64_t generation, std::function<void()> guard, ZelvaneRuntimeSession session,
    std::optional<DeviceSigningKeyMetadata> expected) {
  // The qualified name is needed: unqualified lookup would stop at this member and not reach the
  // free function of the same name.
  return zelvane::readDeviceAccessKey(context_, generation, std::move(guard), std::move(session), std::move(expected));
}

}  // namespace zelvane
