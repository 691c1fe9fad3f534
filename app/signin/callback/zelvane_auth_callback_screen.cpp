/*
 * Runs the callback screen as a small state machine: the route decides between a notice, an error
 * and the password form, and the form's password goes through the root's handler. Steps that can
 * suspend are static coroutines holding a QPointer, since the screen may be destroyed while they
 * wait. The generation in attempt_ ties a password step to the sign-in it began under; when it is
 * reset or outdated, the step's outcome no longer counts. A refusal that names an opening time
 * makes the screen hold the password and run the same step again later, unless a new step or an
 * invalidation drops the wait. The view follows through changed(), so fields are set before it is
 * emitted.
 */
#include "app/signin/callback/zelvane_auth_callback_screen.h"

#include <QDateTime>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/signin/callback/zelvane_auth_callback_payload.h"

namespace zelvane {
namespace {

using State = ZelvaneAuthCallbackState;

// Stands in when the inputs bring no clock; it has static lifetime because callers bind a
// reference to it.
const SystemClock kSystemClock;

// The bytes are overwritten before clear(), which by itself only sets the length to zero.
void wipePassword(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// ZdsTone members.
constexpr int kWarningTone = 3;
constexpr int kCriticalTone = 4;

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, so callers
// test for a failure first.
bool isInvalidation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isFreshKycRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7Level2FreshKycRequiredException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Handlers are tried from top to bottom, so a type derived from another one listed here would have
// to stand before it. The failure must not be null, as it is rethrown.
QString zelvaneLevel2RecoveryFailureCopy(const std::exception_ptr& failure, const ZelvaneLocalizations& texts,
                                         bool use24HourTime) {
  auto moment = [&](UtcInstant at) { return zelvaneLevel2Moment(at, texts.locale(), use24HourTime); };
  try {
    std::rethrow_exception(failure);
  } catch (const Z7Level2KycTimingPendingException&) {
    return texts.level2RecoveryKycTimingPending();
  } catch (const Z7Level2RecoveryInProgressException&) {
    return texts.level2RecoveryInProgress();
  } catch (const Z7Level2SessionUnavailableException&) {
    return texts.level2RecoverySessionUnavailable();
  } catch (const Z7Level2RecoveryEndedException&) {
    return texts.level2RecoveryEnded();
  } catch (const Z7Level2CompletionInFlightException&) {
    return texts.level2RecoveryCompletionResumable();
  } catch (const Z7Level2CompletionResumableException&) {
    return texts.level2RecoveryCompletionResumable();
  } catch (const Z7Level2PasswordMismatchException&) {
    return texts.level2RecoveryPasswordMismatch();
  } catch (const Z7Level2RecoveryWindowExpiredException&) {
    return texts.level2RecoveryWindowExpired();
  } catch (const Z7Level2DeadlineConflictException&) {
    return texts.level2RecoveryDeadlineConflict();
  } catch (const Z7Level2CompletionWaitingException& e) {
    return texts.level2RecoveryWaitingForTimeLock(moment(e.opensAt()));
  } catch (const Z7Level2NotYetAvailableException& e) {
    // Without a maturity time there is no date to show, and the later branches rely on this check
    // to dereference it. They then separate an attempt that can go on from one that must be
    // restarted, with or without a check-in deadline.
    if (!e.maturesAt()) return texts.level2RecoveryTemporarilyUnavailable();
    if (e.sameAttemptCanResume()) return texts.level2RecoveryNotYetAvailable(moment(*e.maturesAt()));
    if (e.checkInDueAt()) {
      return texts.level2RecoveryRestartAfterMaturity(moment(*e.maturesAt()), moment(*e.checkInDueAt()));
    }
    return texts.level2RecoveryRestartAfterMaturityNoDeadline(moment(*e.maturesAt()));
  } catch (...) {
  }
  // Reached only when no type above matched. It runs ahead of the contract check, so a failure
  // that meets both reads as in progress.
  if (isZ7Level2RecoveryInProgressError(failure)) return texts.level2RecoveryInProgress();
  try {
    std::rethrow_exception(failure);
  } catch (const Z7Level2CompletionContractUnavailableException&) {
    return texts.level2RecoveryTemporarilyUnavailable();
  } catch (...) {
  }
  return texts.profileRecoveryPasswordFailed();
}

// Members are initialised in declaration order, so inputs_ must stay declared before texts_ and
// attempt_, which read from it.
ZelvaneAuthCallbackScreen::ZelvaneAuthCallbackScreen(ZelvaneAuthCallbackInputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      texts_(ZelvaneLocalizations::lookup(inputs_.locale)),
      attempt_(inputs_.authenticationGeneration) {}

ZelvaneAuthCallbackScreen::~ZelvaneAuthCallbackScreen() { stopWaiting(); }

// Every wait is at most an hour long: the clock may be set meanwhile, and
// the time lock's round can lie weeks ahead.
constexpr std::int64_t kLongestResumeWaitMs = 3600 * 1000;
// The round's beacon is published at its time; the resume comes a little after.
constexpr std::int64_t kResumeMarginMs = 2000;

void ZelvaneAuthCallbackScreen::waitUntil(UtcInstant at, QString password) {
  // Without a scheduler nothing is held and waiting() stays false; the owner has to submit again.
  if (inputs_.scheduler == nullptr) return;
  resumesAt_ = at;
  heldPassword_ = std::move(password);
  armResume();
}

// May be called when nothing is waiting. It emits no signal, so the caller has to publish the
// change of waiting().
void ZelvaneAuthCallbackScreen::stopWaiting() {
  resumeCall_.cancel();
  resumesAt_.reset();
  heldPassword_.fill(QChar(u'\0'));
  heldPassword_.clear();
}

// Reads the clock afresh on each call instead of trusting one long timer. With the opening 150
// minutes ahead, 9,002,000 ms are left: two waits of 3,600,000 ms, then one of 1,802,000 ms, and
// the next call finds nothing left and runs the step. A clock set back only adds another wait.
void ZelvaneAuthCallbackScreen::armResume() {
  if (!resumesAt_ || inputs_.scheduler == nullptr) return;
  const Clock& clock = inputs_.clock ? *inputs_.clock : kSystemClock;
  const std::int64_t left =
      resumesAt_->millisecondsSinceEpoch() + kResumeMarginMs - clock.now().millisecondsSinceEpoch();
  if (left > 0) {
    // The scheduled call may fire after the screen is gone, so it holds a guarded pointer instead
    // of this.
    const QPointer<ZelvaneAuthCallbackScreen> self(this);
    resumeCall_ = inputs_.scheduler->callAfter(std::chrono::milliseconds(std::min(left, kLongestResumeWaitMs)), [self] {
      if (self) self->armResume();
    });
    return;
  }
  // Copied first, because stopWaiting empties heldPassword_.
  const QString password = heldPassword_;
  stopWaiting();
  // The password serves as its own confirmation, so the form check in runPasswordStep passes the
  // match again.
  launchDetached(runPasswordStep(QPointer(this), password, password), "Auth callback resume after the time lock");
}

QString ZelvaneAuthCallbackScreen::stateName() const {
  // There is no default, so a compiler that warns about unhandled enumerators points at a newly
  // added state; title, body and statusIcon are built the same way.
  switch (state_) {
    case State::loading:
      return QStringLiteral("loading");
    case State::neutral:
      return QStringLiteral("neutral");
    case State::nativeHandoff:
      return QStringLiteral("nativeHandoff");
    case State::passwordRecovery:
      return QStringLiteral("passwordRecovery");
    case State::passwordRecoverySuccess:
      return QStringLiteral("passwordRecoverySuccess");
    case State::needsSignIn:
      return QStringLiteral("needsSignIn");
    case State::error:
      return QStringLiteral("error");
  }
  return {};
}

QString ZelvaneAuthCallbackScreen::title() const {
  switch (state_) {
    case State::loading:
      return texts_.authCallbackTitle();
    case State::neutral:
      return texts_.authCallbackNeutralTitle();
    case State::nativeHandoff:
      return texts_.authCallbackNativeTitle();
    case State::passwordRecovery:
      return texts_.authPasswordRecoveryTitle();
    case State::passwordRecoverySuccess:
      return texts_.profileRecoveryPasswordSuccess();
    case State::needsSignIn:
      return texts_.authCallbackNeedsSignInTitle();
    case State::error:
      return texts_.authCallbackErrorTitle();
  }
  return {};
}

QString ZelvaneAuthCallbackScreen::body() const {
  switch (state_) {
    case State::loading:
      return texts_.authCallbackBody();
    case State::neutral:
      return texts_.authCallbackNeutralBody();
    case State::nativeHandoff:
      // runCompleteCallback sets platform_ before it enters this state. The temporary string
      // supplies the terminating null and lives until the conversion is done.
      return texts_.authCallbackNativeBody(platform_ ? QString::fromUtf8(std::string(displayLabel(*platform_)).c_str())
                                                     : QString());
    case State::passwordRecovery:
      return texts_.authPasswordRecoveryBody();
    case State::passwordRecoverySuccess:
    // A finished recovery shares its body text with a lost attempt; title, icon and button tell
    // them apart.
    case State::needsSignIn:
      return texts_.authCallbackNeedsSignInBody();
    case State::error:
      return texts_.authCallbackErrorBody();
  }
  return {};
}

QString ZelvaneAuthCallbackScreen::statusIcon() const {
  switch (state_) {
    case State::loading:
      return QStringLiteral("spinner");
    case State::neutral:
    case State::nativeHandoff:
    case State::passwordRecoverySuccess:
      return QStringLiteral("check");
    case State::error:
      return QStringLiteral("alert");
    case State::passwordRecovery:
    case State::needsSignIn:
      return QStringLiteral("shield");
  }
  return {};
}

int ZelvaneAuthCallbackScreen::messageTone() const { return state_ == State::error ? kCriticalTone : kWarningTone; }

// The password form keeps this button as a way out, although signIn ignores it while a step is
// running. It never shows together with the continue button.
bool ZelvaneAuthCallbackScreen::showsSignIn() const {
  return state_ == State::neutral || state_ == State::needsSignIn || state_ == State::error ||
         state_ == State::passwordRecovery;
}

bool ZelvaneAuthCallbackScreen::showsContinue() const { return state_ == State::passwordRecoverySuccess; }

QString ZelvaneAuthCallbackScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }
bool ZelvaneAuthCallbackScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

bool ZelvaneAuthCallbackScreen::attemptIsCurrent(std::int64_t attempt) const {
  // Without a generation callback the attempt is compared with itself and so always counts as
  // current.
  const std::int64_t current =
      inputs_.currentAuthenticationGeneration ? inputs_.currentAuthenticationGeneration() : attempt;
  return current == attempt;
}

// Leaving out the message clears the previous one. Fields the view reads, such as platform_ or
// completed_, must be set before this call, as the signal makes the view read them.
void ZelvaneAuthCallbackScreen::setState(State state, std::optional<QString> message) {
  state_ = state;
  message_ = std::move(message);
  emit changed();
}

// Leaves state_, message_ and attempt_ alone and does not emit changed(), so callers follow it
// with setState or their own signal.
void ZelvaneAuthCallbackScreen::clearPendingState() {
  stopWaiting();
  level2_ = false;
  recoveryBusy_ = false;
  completed_ = false;
  newPasswordError_.clear();
  confirmationError_.clear();
  emit passwordFieldsCleared();
}

void ZelvaneAuthCallbackScreen::viewShown() {
  // A view that is built again must not read the link a second time, which could throw the screen
  // back from a later state.
  if (started_) return;
  started_ = true;
  const QPointer<ZelvaneAuthCallbackScreen> self(this);
  auto start = [self] {
    if (self) launchDetached(runCompleteCallback(self), "Auth callback");
  };
  if (inputs_.frames) {
    inputs_.frames->addPostFrameCallback(std::move(start));
  } else {
    start();
  }
}

QCoro::Task<void> ZelvaneAuthCallbackScreen::completeCallback() { return runCompleteCallback(QPointer(this)); }

QCoro::Task<void> ZelvaneAuthCallbackScreen::runCompleteCallback(QPointer<ZelvaneAuthCallbackScreen> self) {
  // An empty attempt means the screen has already finished or been invalidated, so the link has
  // nothing left to decide.
  if (!self || !self->attempt_) co_return;
  // A screen built before a sign-out waits for the root's rebuild.
  if (!self->attemptIsCurrent(*self->attempt_)) co_return;
  // Checked before the route is read, so even the app's own level-2 address ends in this error.
  if (!self->inputs_.hostedAuthConfigured) {
    self->setState(State::error, self->texts_.authConfigMissing());
    co_return;
  }
  const Clock& clock = self->inputs_.clock ? *self->inputs_.clock : kSystemClock;
  const ZelvaneAuthCallbackPayload payload = ZelvaneAuthCallbackPayload::fromRouteName(self->inputs_.routeName, clock);
  // The flag alone opens the password form: neither a platform parameter nor the callback type is
  // consulted. An error text still wins over the form.
  if (payload.level2) {
    if (payload.errorText) {
      self->setState(State::error, zelvaneShownCallbackErrorText(*payload.errorText));
      co_return;
    }
    self->level2_ = true;
    self->setState(State::passwordRecovery);
    co_return;
  }
  const std::optional<ZelvaneAuthPlatformContext> platform = zelvaneCallbackPlatform(self->inputs_.routeName);
  // The order of these cases matters: an error without a valid platform shows the neutral notice,
  // and the same error with one shows the error state.
  if (!platform) {
    self->setState(State::neutral);
  } else if (payload.errorText) {
    // Only the presence of the token is tested; its value is not passed on from here.
    self->setState(State::error, zelvaneShownCallbackErrorText(*payload.errorText));
  } else if (!payload.accessToken || payload.accessToken->isEmpty()) {
    self->setState(State::error);
  } else if (*platform == ZelvaneAuthPlatformContext::pwa) {
    self->setState(State::neutral);
  } else {
    // Set ahead of setState because body() reads it as soon as changed() is emitted.
    self->platform_ = platform;
    self->setState(State::nativeHandoff);
  }
}

void ZelvaneAuthCallbackScreen::submitPassword(const QString& newPassword, const QString& confirmation) {
  if (recoveryBusy_) return;
  launchDetached(runPasswordStep(QPointer(this), newPassword, confirmation), "Auth callback password step");
}

QCoro::Task<void> ZelvaneAuthCallbackScreen::submitPasswordStep(QString newPassword, QString confirmation) {
  return runPasswordStep(QPointer(this), std::move(newPassword), std::move(confirmation));
}

// The strings are taken by value because the coroutine keeps its parameters across suspension,
// where references could dangle.
QCoro::Task<void> ZelvaneAuthCallbackScreen::runPasswordStep(QPointer<ZelvaneAuthCallbackScreen> self,
                                                             QString newPassword, QString confirmation) {
  if (!self || self->recoveryBusy_) co_return;
  // A step typed while the recovery waits replaces the wait.
  self->stopWaiting();
  std::string password = newPassword.toStdString();
  // The form: the policy on the new password, then a matching confirmation.
  const std::optional<ZelvanePasswordPolicyViolation> violation = zelvanePasswordPolicyViolation(password);
  // Both errors are worked out before returning, so the form can show them together. An empty
  // confirmation is refused even when it equals an empty new password.
  self->newPasswordError_ = violation ? self->texts_.authPasswordPolicyViolation(*violation) : QString();
  self->confirmationError_ = confirmation.isEmpty() || confirmation != newPassword
                                 ? self->texts_.profileRecoveryPasswordValidation()
                                 : QString();
  // Also tells the view that a wait dropped above has ended, since stopWaiting emits nothing.
  emit self->changed();
  if (violation || !self->confirmationError_.isEmpty()) {
    wipePassword(password);
    co_return;
  }
  // Copied into the coroutine, so the callable outlives the screen if that is destroyed during the
  // await. Outside the level-2 flow there is no handler, and the step ends in the error state.
  const auto handler = self->level2_ ? self->inputs_.level2PasswordHandler : nullptr;
  if (!handler) {
    wipePassword(password);
    self->setState(State::error);
    co_return;
  }
  if (!self->attempt_) {
    wipePassword(password);
    self->setState(State::needsSignIn);
    co_return;
  }
  const std::int64_t attempt = *self->attempt_;
  // Nothing is shown here; the move to sign-in comes when the root calls
  // setAuthenticationGeneration.
  if (!self->attemptIsCurrent(attempt)) {
    wipePassword(password);
    co_return;
  }
  // Set before the await, so a second submit is turned away while the handler runs.
  self->recoveryBusy_ = true;
  emit self->changed();
  std::exception_ptr failure;
  try {
    co_await handler(std::move(password));
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler, and handling an
    // invalidation needs one.
    failure = std::current_exception();
  }
  wipePassword(password);
  // The screen may have been destroyed during the await, so nothing may touch self before this
  // line.
  if (!self) co_return;
  // An invalidation wins over the handler's own outcome.
  if (!self->attempt_ || *self->attempt_ != attempt || !self->attemptIsCurrent(attempt)) {
    // With attempt 4 and a sign-out that raises the generation to 5 while the handler runs, even a
    // handler that succeeded ends here as invalidated.
    failure = std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException());
  }
  if (!failure) {
    self->recoveryBusy_ = false;
    // Set before setState, because continueLabel and continueOn depend on it.
    self->completed_ = true;
    // The attempt is used up: a later generation change finds nothing to invalidate and leaves the
    // success on screen.
    self->attempt_.reset();
    emit self->passwordFieldsCleared();
    self->setState(State::passwordRecoverySuccess);
    co_return;
  }
  if (isInvalidation(failure)) {
    self->recoveryBusy_ = false;
    co_await handleInvalidatedAttempt(self, attempt, std::nullopt);
    co_return;
  }
  if (isFreshKycRefusal(failure)) {
    self->recoveryBusy_ = false;
    self->clearPendingState();
    // This attempt cannot be retried from the form; the refusal goes along to "/recovery" as the
    // route's argument.
    self->attempt_.reset();
    emit self->changed();
    if (self->inputs_.replaceRoute) self->inputs_.replaceRoute("/recovery", failure);
    co_return;
  }
  self->recoveryBusy_ = false;
  // Rethrown only to pick out the one refusal that carries an opening time; the others fall
  // through and leave a retry to the owner.
  try {
    std::rethrow_exception(failure);
  } catch (const Z7Level2CompletionWaitingException& waiting) {
    // The same attempt goes on by itself once the time lock opens.
    self->waitUntil(waiting.opensAt(), newPassword);
  } catch (...) {
  }
  // attempt_ is kept, so the form can be submitted again. The signal sent here also publishes the
  // wait that waitUntil has just set up.
  self->setState(State::passwordRecovery,
                 zelvaneLevel2RecoveryFailureCopy(failure, self->texts_, self->inputs_.use24HourTime));
}

QCoro::Task<void> ZelvaneAuthCallbackScreen::handleInvalidatedAttempt(QPointer<ZelvaneAuthCallbackScreen> self,
                                                                      std::optional<std::int64_t> attempt,
                                                                      std::optional<std::string> userId) {
  if (!self) co_return;
  // Resets only the attempt this call was made for, so a different one is left untouched.
  if (self->attempt_ == attempt) self->attempt_.reset();
  self->clearPendingState();
  self->setState(State::needsSignIn);
  // Copied out so that the callable stays alive if the screen is destroyed while it is awaited.
  const auto clear = self->inputs_.clearInvalidatedAuthenticationAttempt;
  if (clear) co_await clear(std::move(userId));
}

void ZelvaneAuthCallbackScreen::setAuthenticationGeneration(std::int64_t generation) {
  // A password step still waiting for its handler later finds attempt_ empty and ends as
  // invalidated.
  if (!attempt_ || *attempt_ == generation) return;
  // The pending session of the token path is never held here, so there is no user to name.
  launchDetached(handleInvalidatedAttempt(QPointer(this), attempt_, std::nullopt), "Auth callback invalidation");
}

void ZelvaneAuthCallbackScreen::signIn() {
  if (recoveryBusy_) return;
  if (inputs_.replaceRoute) inputs_.replaceRoute("/login", nullptr);
}

void ZelvaneAuthCallbackScreen::continueOn() {
  // Only a completed password step leads to "/"; otherwise the button goes to sign-in, matching
  // its label.
  if (inputs_.replaceRoute) inputs_.replaceRoute(completed_ ? "/" : "/login", nullptr);
}

// Only reports the choice; the screen's own texts change when setLocale is called. A tag that does
// not resolve to an enabled locale is ignored.
void ZelvaneAuthCallbackScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvaneAuthCallbackScreen::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  // Titles, bodies and labels are read from texts_ on demand, so replacing it and emitting
  // changed() is enough to show them in the new language.
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

}  // namespace zelvane
