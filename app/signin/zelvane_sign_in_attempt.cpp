// The attempt a submit starts: fences, the submit sequence, the failure
// mapping, the account-level refusals and the restart of an interrupted setup.
#include <QByteArray>
#include <QDebug>

#include <cstring>
#include <typeinfo>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/screen_kit/readable_messages.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/signin/z7_interrupted_setup_dialog.h"
#include "app/signin/zelvane_auth_screen_steps.h"

namespace zelvane {

namespace {

// Carries one submit from the typed fields to a live session, and turns a failure on the way into
// a message, a route change or a cleanup. runSubmit checks the input and opens the attempt,
// submitSteps does the asynchronous work, mapFailure sorts what was thrown, and finishAttempt
// gives the screen back. The steps share the pending password, the two vault flags and
// attemptUserId_. The screen may go away or another attempt may begin during an await, so the
// generation `g` taken at the start is passed along and mounted_ is looked at before the screen is
// touched. The restart of an interrupted setup is a second submit, requested after the first has
// ended.
std::string lowerTrimmed(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

// Groups the two refusals that handleOnboardingRestartRefusal takes; that method tells them apart
// again.
bool isOnboardingRestartRefusal(const std::exception_ptr& error) {
  return isZelvaneOnboardingRestartAvailableError(error) || isZelvaneOnboardingRestartDeviceInUseError(error);
}

// Both the status and the trimmed message must match: a 403 with another text is not this refusal,
// nor is the same text under another status. Exceptions of other types give false. The pointer
// must not be null, as rethrowing a null one is undefined.
bool isAccountClosingRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& api) {
    return api.statusCode() == 403 && QString::fromStdString(api.message()).trimmed() == "account_closure_in_progress";
  } catch (...) {
    return false;
  }
}

// Gives the name of the thrown object's dynamic type and leaves out what(), so the warnings built
// from it carry no exception text. The form of the name depends on the compiler.
std::string typeNameOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return typeid(e).name();
  } catch (...) {
    return "unknown";
  }
}

// The kinds mapFailure sorts an exception into. C++ forbids co_await inside a catch handler, so
// the handlers there only note the kind, and the awaiting is done from a switch afterwards.
enum class FailureKind {
  level2InFlight,
  invalidated,
  superseded,
  vaultAccess,
  supabaseAuth,
  supabaseConfiguration,
  ownerMismatch,
  deviceConfiguration,
  emailOtp,
  api,
  other,
};

}  // namespace

// The same form as level2InFlightEmailKey gives, so the two can be compared without regard to case
// or surrounding blanks.
std::string ZelvaneAuthScreenController::typedEmailKey() const { return lowerTrimmed(typedEmail_); }

// No callback, a callback that throws, no address and a blank address all come out as nullopt,
// which the caller treats as no completion in flight for the typed account.
QCoro::Task<std::optional<std::string>> ZelvaneAuthScreenController::level2InFlightEmailKey() {
  if (!inputs_.level2CompletionInFlightEmail) co_return std::nullopt;
  std::optional<std::string> email;
  try {
    email = co_await inputs_.level2CompletionInFlightEmail();
  } catch (...) {
    email.reset();
  }
  if (!email) co_return std::nullopt;
  std::string key = lowerTrimmed(*email);
  // An empty key would equal the key of an empty typed address, so it is not handed out.
  if (key.empty()) co_return std::nullopt;
  co_return key;
}

// ---- Submit -------------------------------------------------------------------------

QCoro::Task<void> ZelvaneAuthScreenController::runSubmit(std::shared_ptr<ZelvaneAuthScreenController> self,
                                                         QString email, QString password, QString inviteCode) {
  // `self` is held by value in the coroutine frame, which keeps the controller alive until the
  // submit ends, even when its other owners let go.
  ZelvaneAuthScreenController& s = *self;
  // The mark holds for one submit, so it is read and cleared at once. Each early return below must
  // also call dropUnstartedRestart, or the stored restart intent would stay armed without an
  // attempt.
  const bool wasRestart = s.restartResubmitArmed_;
  s.restartResubmitArmed_ = false;
  // While the vault has to be unlocked, a submit in sign-up mode does not start an attempt. It
  // turns the screen to sign-in and empties the password field, and the user has to submit again.
  if (s.inputs_.vaultUnlockRequired && !s.signInMode_) {
    s.dropUnstartedRestart(wasRestart);
    s.signInMode_ = true;
    s.showEmailConfirmation_ = false;
    emit s.clearPasswordField();
    s.clearPendingMfa();
    s.notify();
    co_return;
  }
  // All three checks run before any result is looked at, so the messages of several wrong fields
  // appear together.
  s.emailMessage_ = s.emailCheck(email);
  s.passwordMessage_ = s.passwordCheck(password);
  s.inviteCodeMessage_ = s.inviteCodeCheck(inviteCode);
  s.notify();
  if (!s.emailMessage_.isEmpty() || !s.passwordMessage_.isEmpty() || !s.inviteCodeMessage_.isEmpty()) {
    s.dropUnstartedRestart(wasRestart);
    co_return;
  }
  // submitSteps uses authClient and sessionRuntime without a null check, so this test and the next
  // must come before it.
  if (!s.inputs_.authClient || !s.inputs_.authClient->isConfigured()) {
    s.dropUnstartedRestart(wasRestart);
    s.showSnack(s.localized("authConfigMissing"));
    co_return;
  }
  if (!s.inputs_.sessionRuntime || !s.inputs_.sessionRuntime->hasDeviceIdentity()) {
    s.dropUnstartedRestart(wasRestart);
    s.showSnack(s.localized("authDeviceConfigMissing"));
    co_return;
  }
  // From here on finishAttempt has to run, as it sets busy_ back. That is why the code below
  // catches what the steps throw instead of letting it leave.
  s.busy_ = true;
  const std::int64_t g = s.inputs_.authenticationGeneration;
  s.attemptGeneration_ = g;
  s.prebootstrappedSession_.reset();
  s.attemptSupersededByVaultLock_ = false;
  s.notify();
  // Only a sign-in is observed; a sign-up passes a null observation on.
  const ZelvaneAuthFlowObservationPtr observation = s.signInMode_ ? beginZelvaneAuthFlowObservation() : nullptr;
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login);

  // Lives outside the try block because submitSteps fills it in through a pointer: when a later
  // step throws, mapFailure still learns which account was signed in.
  std::optional<ZelvaneSupabaseAuthSession> session;
  std::exception_ptr failure;
  try {
    co_await s.submitSteps(g, std::move(email), std::move(password), std::move(inviteCode), &session);
  } catch (...) {
    failure = std::current_exception();
  }
  // An exception from the mapping itself is kept until finishAttempt has run and is then rethrown.
  // Thrown at once, it would leave the screen busy.
  std::exception_ptr mappingFailure;
  if (failure) {
    try {
      co_await s.mapFailure(failure, g, session, false, false, observation);
    } catch (...) {
      mappingFailure = std::current_exception();
    }
  }
  s.finishAttempt(observation, wasRestart, g);
  if (mappingFailure) std::rethrow_exception(mappingFailure);
}

// Returns normally when a session is live, when the screen is gone, when an email confirmation or
// MFA step has to follow, and when a refusal was dealt with here. Other failures leave as
// exceptions for mapFailure. `sessionOut` must stay valid until the task has ended.
QCoro::Task<void> ZelvaneAuthScreenController::submitSteps(std::int64_t g, QString email, QString password,
                                                           QString inviteCode,
                                                           std::optional<ZelvaneSupabaseAuthSession>* sessionOut) {
  // The mode is read once, so all steps follow the same branch even if the member changes during
  // an await.
  const bool signIn = signInMode_;
  typedEmail_ = email.trimmed().toStdString();
  // The password leaves the field here, once.
  QByteArray typed = password.toUtf8();
  password.fill(QChar(0));
  password.clear();
  // The holder is shared: the controller keeps it as pendingPassword_, and this coroutine uses the
  // same object for the request and for the bootstrap.
  auto holder = std::make_shared<SensitiveBytes>(
      ByteView(reinterpret_cast<const std::uint8_t*>(typed.constData()), static_cast<std::size_t>(typed.size())));
  typed.fill(0);
  typed.clear();

  bool pending = false;
  // Asks for the mark that a sign-up sets further down. Without a store `pending` stays false.
  if (signIn && inputs_.vaultReleaseInitializationMarkerStore) {
    pending = co_await awaitCurrent<bool>(inputs_.vaultReleaseInitializationMarkerStore->hasPending(typedEmail_), g);
  }
  // Must come before the assignment: after it, the call would act on the new holder instead of the
  // one left by an earlier attempt.
  wipePendingPassword();
  pendingPassword_ = holder;
  // Exactly one of the two flags is true here. A sign-up, or a sign-in whose mark is still
  // pending, initializes the vault; a sign-in without a mark rehydrates it.
  pendingVaultInitialization_ = signIn ? pending : true;
  pendingVaultRehydration_ = signIn ? !pending : false;

  if (!signIn) {
    // The prefill is waited for first, so it has finished before the typed code is saved or
    // cleared. The wait is not tied to `g`, hence the two checks after it.
    if (prefill_.isValid()) co_await prefill_.get();
    if (!mounted_) co_return;
    requireCurrentAuthenticationAttempt(g);
    if (referralCodeEdited_ && inputs_.referralCodeStore) {
      std::weak_ptr<ZelvaneAuthScreenController> weak = weak_from_this();
      const std::int64_t generation = g;
      const std::function<std::int64_t()> current = inputs_.currentAuthenticationGeneration;
      // Handed to the store so that it can ask whether the write is still wanted. The weak pointer
      // does not keep the controller alive, and the answer is false once the controller is gone or
      // unmounted, the generation has moved on, or there is no callback to ask.
      ReferralPendingCodeStore::StillCurrent stillCurrent = [weak, generation, current]() {
        const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
        return self && self->isMounted() && current && current() == generation;
      };
      const std::string code = inviteCode.trimmed().toStdString();
      // Only an edited code gets this far, so an empty one means that the user removed it, and the
      // stored code is cleared.
      if (!code.empty()) {
        co_await awaitCurrentVoid(inputs_.referralCodeStore->save(code, stillCurrent), g);
      } else {
        co_await awaitCurrentVoid(inputs_.referralCodeStore->clear(stillCurrent), g);
      }
      if (!mounted_) co_return;
    }
  }

  std::string passwordText = co_await sensitiveText(holder);
  std::optional<ZelvaneSupabaseAuthSession> session;
  std::exception_ptr requestFailure;
  // The failure is held back so that wipeText runs on the plain text after success and failure
  // alike, before anything is rethrown.
  try {
    if (signIn) {
      session = co_await awaitCurrent<ZelvaneSupabaseAuthSession>(
          inputs_.authClient->signInWithPassword(typedEmail_, passwordText), g);
    } else {
      session = co_await awaitCurrent<std::optional<ZelvaneSupabaseAuthSession>>(
          inputs_.authClient->signUpWithPassword(typedEmail_, passwordText), g);
    }
  } catch (...) {
    requestFailure = std::current_exception();
  }
  wipeText(passwordText);
  if (requestFailure) std::rethrow_exception(requestFailure);
  *sessionOut = session;

  // Kept for handlers that are given no session, such as the account closure branch of
  // handleApiFailure.
  attemptUserId_ = session ? std::optional<std::string>(session->user().id) : std::nullopt;
  // While a vault waits to be unlocked, a session of another user is refused before a mark is
  // written or a bootstrap begins. `sessionOut` is already set, so the mapping knows the user.
  if (session && inputs_.vaultUnlockRequired &&
      !inputs_.sessionRuntime->vaultUnlockGateBelongsToUser(session->user().id)) {
    throw ZelvaneVaultUnlockOwnerMismatchException();
  }
  if (!mounted_) co_return;
  // A sign-up can succeed without a session, when the address has to be confirmed first. No
  // bootstrap follows in this attempt, so the password and both flags are given up.
  if (!session) {
    wipePendingPassword();
    pendingVaultInitialization_ = false;
    pendingVaultRehydration_ = false;
    showEmailConfirmation_ = true;
    notify();
    co_return;
  }
  // Written before the bootstrap: if that does not complete, the next sign-in finds the mark
  // through hasPending and initializes the vault instead of rehydrating it.
  if (!signIn && inputs_.vaultReleaseInitializationMarkerStore) {
    co_await awaitCurrentVoid(inputs_.vaultReleaseInitializationMarkerStore->markPending(session->user().email), g);
  }
  const std::optional<BootstrapHandoff> handoff =
      co_await awaitCurrent<std::optional<BootstrapHandoff>>(sessionReadyForBootstrap(g, *session), g);
  if (!mounted_) co_return;
  if (!handoff) {
    // While an MFA step is pending, the password and the flags are kept; without one, nothing is
    // left that would use them.
    if (!mfaPending()) {
      wipePendingPassword();
      pendingVaultInitialization_ = false;
      pendingVaultRehydration_ = false;
    }
    co_return;
  }
  std::exception_ptr bootstrapFailure;
  try {
    co_await awaitCurrentVoid(
        bootstrapZelvaneSession(g, handoff->hasVerifiedMfaFactor, pendingVaultInitialization_, holder,
                                pendingVaultRehydration_, localized("authSuccess"), handoff->session, handoff->device),
        g);
  } catch (...) {
    bootstrapFailure = std::current_exception();
  }
  if (!bootstrapFailure) co_return;
  // The refusals picked out here work with the session of the handoff, whereas mapFailure would be
  // given the one stored through `sessionOut`. What matches none of them is rethrown.
  if (isOnboardingRestartRefusal(bootstrapFailure)) {
    co_await handleOnboardingRestartRefusal(bootstrapFailure, g, handoff->session);
    co_return;
  }
  if (isZelvaneDevicePairingRequiredError(bootstrapFailure)) {
    co_await rememberThenPairingSnack(handoff->session, g);
    co_return;
  }
  if (isZelvaneDeviceRemovedError(bootstrapFailure)) {
    co_await rememberThenPairingSnack(handoff->session, g, "authDeviceRemoved");
    co_return;
  }
  std::rethrow_exception(bootstrapFailure);
}

// Remembers the session first, then, only for the removed-device message, has the device of that
// user forgotten, and shows the message last. An exception from either await leaves before the
// message. `messageKey` must not be null, since a string_view is made from it.
QCoro::Task<void> ZelvaneAuthScreenController::rememberThenPairingSnack(ZelvaneSupabaseAuthSession session,
                                                                        std::int64_t g, const char* messageKey) {
  if (inputs_.rememberAuthSession) co_await awaitCurrentVoid(inputs_.rememberAuthSession(session), g);
  if (inputs_.forgetRemovedDevice && std::string_view(messageKey) == "authDeviceRemoved") {
    QCoro::Task<void> forgetting = inputs_.forgetRemovedDevice(session.user().id);
    co_await awaitCurrentVoid(std::move(forgetting), g);
  }
  if (mounted_) showDevicePairingSnack(messageKey);
}

// ---- The end of an attempt ----------------------------------------------------------

void ZelvaneAuthScreenController::finishAttempt(const ZelvaneAuthFlowObservationPtr& observation, bool wasRestart,
                                                std::int64_t g) {
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::finished, ZelvaneAuthFlowStage::login);
  endZelvaneAuthFlowObservation(observation);
  // Stands outside the mounted_ check, so a restart intent is settled even when the screen has
  // gone.
  finishRestartAttempt(wasRestart);
  if (mounted_) {
    busy_ = false;
    completeAuthenticationAttemptIfTerminal(g);
    notify();
  }
  // Has to come after busy_ is cleared: without a navigator the resubmit runs right here, and
  // resubmitForRestart gives up while the screen is busy.
  scheduleRestartResubmit();
}

// For the exits of runSubmit that come before an attempt begins. After an ordinary submit it does
// nothing.
void ZelvaneAuthScreenController::dropUnstartedRestart(bool wasRestart) {
  if (wasRestart && inputs_.onboardingRestartIntent) inputs_.onboardingRestartIntent->clear();
}

void ZelvaneAuthScreenController::finishRestartAttempt(bool wasRestart) {
  if (!wasRestart) return;
  // With an MFA step pending the restart is not over: the intent stays and the next submit counts
  // as a restart again. Otherwise the intent has served its turn and is cleared.
  if (mfaPending()) {
    restartResubmitArmed_ = true;
  } else if (inputs_.onboardingRestartIntent) {
    inputs_.onboardingRestartIntent->clear();
  }
}

void ZelvaneAuthScreenController::scheduleRestartResubmit() {
  // The id is taken out as it is read, so one choice in the dialog leads to one resubmit. It is
  // also used up when the screen is no longer mounted.
  const std::optional<std::string> userId = std::exchange(restartUserId_, std::nullopt);
  if (!userId || !mounted_) return;
  std::weak_ptr<ZelvaneAuthScreenController> weak = weak_from_this();
  const std::string user = *userId;
  auto run = [weak, user]() {
    const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
    if (!self) return;
    resubmitForRestart(self, user);
  };
  // With a navigator the resubmit waits for the next frame, during which the controller may go
  // away; `run` therefore holds it weakly.
  if (inputs_.dialogContext.navigator) {
    inputs_.dialogContext.navigator->afterNextFrame(run);
  } else {
    run();
  }
}

void ZelvaneAuthScreenController::resubmitForRestart(std::shared_ptr<ZelvaneAuthScreenController> self,
                                                     std::string userId) {
  ZelvaneAuthScreenController& s = *self;
  // A frame may have passed since the request. If another submit has begun by then, the restart is
  // dropped and not tried again, because the user id is already used up.
  if (!s.mounted_ || s.busy_) return;
  // The intent and the mark are set before the signal, because a directly connected view may
  // answer within the emit, and runSubmit must then find both in place.
  auto armAndAsk = [](ZelvaneAuthScreenController& screen, const std::string& user) {
    if (screen.inputs_.onboardingRestartIntent) screen.inputs_.onboardingRestartIntent->arm(user);
    screen.restartResubmitArmed_ = true;
    // The view answers with the password field's text (resubmitWithPassword).
    emit screen.restartResubmitRequested();
  };
  if (s.mfaPending() && s.inputs_.dialogContext.navigator) {
    // The password field keeps its text: the step ends without clearing it.
    s.terminatePendingMfaAuthenticationAttempt(false);
    // The request goes out one frame after the MFA step was ended, so the screen is looked up and
    // checked for mounted_ once more.
    std::weak_ptr<ZelvaneAuthScreenController> weak = self;
    s.inputs_.dialogContext.navigator->afterNextFrame([weak, userId, armAndAsk]() {
      const std::shared_ptr<ZelvaneAuthScreenController> screen = weak.lock();
      if (screen && screen->mounted_) armAndAsk(*screen, userId);
    });
    return;
  }
  if (s.mfaPending()) s.terminatePendingMfaAuthenticationAttempt(false);
  armAndAsk(s, userId);
}

// ---- Failure mapping ----------------------------------------------------------------

QCoro::Task<void> ZelvaneAuthScreenController::mapFailure(std::exception_ptr failure, std::int64_t g,
                                                          std::optional<ZelvaneSupabaseAuthSession> session,
                                                          bool verification, bool fromBootstrap,
                                                          ZelvaneAuthFlowObservationPtr observation) {
  FailureKind kind = FailureKind::other;
  std::optional<VaultReleaseAccessException> vaultAccess;
  bool emailOtpCancelled = false;
  bool leaked = false;
  bool weak = false;
  // The first clause that fits decides, so an exception type derived from another listed one has
  // to stand before it. Types not listed fall through to `other`.
  try {
    std::rethrow_exception(failure);
  } catch (const Z7Level2CompletionInFlightException&) {
    kind = FailureKind::level2InFlight;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    kind = FailureKind::invalidated;
  } catch (const ZelvaneVaultSessionSupersededException&) {
    kind = FailureKind::superseded;
  } catch (const VaultReleaseAccessException& access) {
    kind = FailureKind::vaultAccess;
    // Copied, because the reference is not to be used after the handler, while the access failure
    // is handled much later.
    vaultAccess.emplace(access);
  } catch (const ZelvaneSupabaseAuthException& auth) {
    // During a verification this exception counts as `other`, which gets it reported by
    // emitAuthenticationFailure and shown with the verification text instead of the password
    // texts.
    kind = verification ? FailureKind::other : FailureKind::supabaseAuth;
    leaked = auth.isLeakedPassword();
    weak = auth.isWeakPassword();
  } catch (const ZelvaneSupabaseAuthConfigurationException&) {
    kind = FailureKind::supabaseConfiguration;
  } catch (const ZelvaneVaultUnlockOwnerMismatchException&) {
    kind = FailureKind::ownerMismatch;
  } catch (const ZelvaneDeviceSessionConfigurationException&) {
    kind = FailureKind::deviceConfiguration;
  } catch (const ZelvaneZ2EmailOtpResolutionException& otp) {
    kind = FailureKind::emailOtp;
    emailOtpCancelled = otp.failure() == ZelvaneZ2EmailOtpFailure::cancelled;
  } catch (const ZelvaneApiException&) {
    kind = FailureKind::api;
  } catch (...) {
    kind = FailureKind::other;
  }
  const std::optional<std::string> userId = session ? std::optional<std::string>(session->user().id) : std::nullopt;
  // These two kinds are handled before the mounted_ check below, so an invalidated attempt is
  // cleaned up even after the screen has gone.
  switch (kind) {
    case FailureKind::level2InFlight:
      routeToLevel2CompletionResume();
      co_return;
    case FailureKind::invalidated:
      co_await handleInvalidatedAuthenticationAttempt(g, userId);
      co_return;
    default:
      break;
  }
  // Also ahead of the mounted_ check: an unexpected failure is reported although no screen is left
  // to show it.
  if (kind == FailureKind::other) {
    emitAuthenticationFailure(failure, g, observation);
  }
  if (!mounted_) co_return;
  switch (kind) {
    // No message is shown for a superseded session; a verification just ends its MFA step.
    case FailureKind::superseded:
      if (verification) terminatePendingMfaAuthenticationAttempt();
      break;
    case FailureKind::vaultAccess:
      co_await handleVaultReleaseAccessFailure(*vaultAccess, g, userId);
      break;
    case FailureKind::supabaseAuth:
      // Looked at first, so a password that is both leaked and weak gets the message about the
      // leak.
      if (leaked) {
        showSnack(localized("authPasswordLeaked"));
      } else if (weak) {
        showSnack(localized("authPasswordRequirements"));
      } else {
        showSnack(localized("authSubmitError"));
      }
      break;
    case FailureKind::supabaseConfiguration:
      showSnack(localized("authConfigMissing"));
      break;
    case FailureKind::ownerMismatch:
      terminatePendingMfaAuthenticationAttempt();
      showSnack(localized("authSubmitError"));
      break;
    case FailureKind::deviceConfiguration:
      showSnack(localized("authDeviceConfigMissing"));
      break;
    case FailureKind::emailOtp:
      if (!emailOtpCancelled) showSnack(localized("authSubmitError"));
      break;
    case FailureKind::api:
      co_await handleApiFailure(failure, g, session, verification);
      break;
    default:
      // The verification text is for a failure of the check itself. When the bootstrap after it
      // failed, the general text is used.
      if (verification && !fromBootstrap) {
        showSnack(QString::fromUtf8(mfaCopy().verificationFailed));
      } else {
        showSnack(localized("authSubmitError"));
      }
      break;
  }
}

// The tests run in order and the first match ends the handling. What matches none of them gets the
// general message, if the screen is still there.
QCoro::Task<void> ZelvaneAuthScreenController::handleApiFailure(std::exception_ptr failure, std::int64_t g,
                                                                std::optional<ZelvaneSupabaseAuthSession> session,
                                                                bool verification) {
  if (isZ7Level2RecoveryInProgressError(failure)) {
    co_await handleLevel2RecoveryInProgress();
    co_return;
  }
  if (isOnboardingRestartRefusal(failure)) {
    co_await handleOnboardingRestartRefusal(failure, g, session);
    co_return;
  }
  // The pairing refusals need a session to remember and are taken here only outside a
  // verification. Otherwise they fall through to the general message.
  if (isZelvaneDevicePairingRequiredError(failure) && !verification && session) {
    co_await rememberThenPairingSnack(*session, g);
    co_return;
  }
  if (isZelvaneDeviceRemovedError(failure) && !verification && session) {
    co_await rememberThenPairingSnack(*session, g, "authDeviceRemoved");
    co_return;
  }
  if (isAccountClosingRefusal(failure)) {
    // The session's user wins; the id noted by submitSteps is the fallback when no session was
    // passed.
    std::optional<std::string> userId = attemptUserId_;
    if (session) userId = session->user().id;
    co_await handleAccountClosingRefusal(g, userId);
    co_return;
  }
  if (mounted_) showSnack(localized("authSubmitError"));
}

// ---- Account-level refusals ---------------------------------------------------------

QCoro::Task<void> ZelvaneAuthScreenController::handleLevel2RecoveryInProgress() {
  const std::optional<std::string> inFlight = co_await level2InFlightEmailKey();
  if (!mounted_) co_return;
  // Only a recovery begun for the address typed here can be resumed from this screen. For another
  // address, or when none is known, the user is just told that a recovery is in progress.
  if (inFlight && *inFlight == typedEmailKey()) {
    routeToLevel2CompletionResume();
  } else {
    showSnack(localized("level2RecoveryInProgress"));
  }
}

void ZelvaneAuthScreenController::routeToLevel2CompletionResume() {
  if (!mounted_) return;
  terminatePendingMfaAuthenticationAttempt();
  RootNavigator* navigator = inputs_.dialogContext.navigator;
  if (!navigator) return;
  // Holds the screen's own route across the push. The new page goes on before the old route is
  // removed, so the stack does not run empty when this was its only page.
  const std::shared_ptr<NavigatorRoute> own = inputs_.dialogContext.route.lock();
  navigator->push({QStringLiteral("/auth/callback?type=recovery&z7_level2=1")});
  if (own) navigator->removeRoute(*own);
}

QCoro::Task<void> ZelvaneAuthScreenController::handleAccountClosingRefusal(std::int64_t g,
                                                                           std::optional<std::string> userId) {
  // The purge needs a user id that is not empty. If it fails, only the type of the failure is
  // logged, and the sign-out below still runs.
  if (userId && !userId->empty() && inputs_.purgeLocalAccountAfterDeletion) {
    std::exception_ptr cleanupFailure;
    try {
      co_await inputs_.purgeLocalAccountAfterDeletion(*userId);
    } catch (...) {
      cleanupFailure = std::current_exception();
    }
    if (cleanupFailure) {
      qWarning().noquote() << QString::fromStdString("Account closure refusal: the local cleanup failed (" +
                                                     typeNameOf(cleanupFailure) + ").");
    }
  }
  // The messenger and the text are fetched before the sign-out, which may take the screen down.
  // QPointer turns null if the messenger is destroyed meanwhile, and the text stays empty if the
  // screen was already gone.
  QPointer<ZdsSnackBarMessenger> messenger;
  QString text;
  if (mounted_) {
    messenger = inputs_.messenger;
    text = localized("accountClosingSignInRefused");
  }
  std::exception_ptr signOutFailure;
  try {
    co_await handleInvalidatedAuthenticationAttempt(g, userId);
  } catch (...) {
    signOutFailure = std::current_exception();
  }
  if (signOutFailure) {
    qWarning().noquote() << QString::fromStdString("Account closure refusal: the local sign-out failed (" +
                                                   typeNameOf(signOutFailure) + ").");
  }
  // Deliberately independent of mounted_: the message appears as long as the messenger itself is
  // still alive.
  if (messenger && !text.isEmpty()) showReadableMessageOn(*messenger, text);
}

QCoro::Task<void> ZelvaneAuthScreenController::handleOnboardingRestartRefusal(
    std::exception_ptr failure, std::int64_t g, std::optional<ZelvaneSupabaseAuthSession> session) {
  // When the device is in use there is nothing to choose, so a message takes the place of the
  // dialog.
  if (isZelvaneOnboardingRestartDeviceInUseError(failure)) {
    if (mounted_) showSnack(robustness(2));
    co_return;
  }
  const ZelvaneDialogContext context = inputs_.dialogContext;
  const Z7InterruptedSetupChoice choice = co_await showZ7InterruptedSetupChoiceDialog(context, true);
  // The dialog can stay open for any length of time, so its answer counts only if the screen is
  // mounted and the generation is still `g`. A missing generation callback counts as outdated. The
  // answer is dropped quietly, without an exception.
  if (!mounted_ || !inputs_.currentAuthenticationGeneration || inputs_.currentAuthenticationGeneration() != g) {
    co_return;
  }
  // Only the id is noted here, as the attempt is still busy; scheduleRestartResubmit takes it up
  // later. Any other choice, or a restart without a usable id, goes on to the pairing message if
  // there is a session.
  if (choice == Z7InterruptedSetupChoice::restartHere && session && !session->user().id.empty()) {
    restartUserId_ = session->user().id;
    co_return;
  }
  if (session) co_await rememberThenPairingSnack(*session, g);
}

}  // namespace zelvane
