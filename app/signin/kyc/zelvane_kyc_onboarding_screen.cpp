/*
 * Drives the verification step of onboarding: it starts a provider session, polls the profile and
 * completes onboarding once the status is verified. A start or refresh bootstraps the session,
 * pins a continuation, calls the server, puts the result into the model and closes the
 * continuation. The screen or the session can go while a coroutine is suspended, so both are
 * checked again before results are used. `busy_` keeps starts and refreshes apart, and
 * `completing_` guards completion. A verified status that reaches the model by another way is
 * picked up by the model listener and completed after a frame.
 */
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"

#include <QDebug>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway.h"

namespace zelvane {
namespace {

using Status = ZelvaneKycOperationalStatus;

const char* const kSupersededMessage = "Identity verification session was superseded.";

bool isVerifiedStatus(Status status) { return status == Status::verified || status == Status::complete; }
bool isFailedStatus(Status status) {
  return status == Status::rejected || status == Status::expired || status == Status::failed;
}

// 401 and 403 while re-reading a verified start keep onboarding open.
bool isAccessRefusal(const std::exception_ptr& failure) {
  // Rethrowing is how the type inside an `exception_ptr` is reached. Failures that carry no HTTP
  // status, such as a `StateError`, give false.
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    return e.statusCode() == 401 || e.statusCode() == 403;
  } catch (...) {
    return false;
  }
}

bool sessionIsCurrent(const std::shared_ptr<ZelvaneKycSessionContinuation>& continuation) {
  // A null continuation counts as no session, since `beginContinuation` answers null for a session
  // the runtime does not hold.
  return continuation && continuation->currentSession().has_value();
}

}  // namespace

// Accepts an absolute https URL with a host and no user info. A bare path such as "/s/1" fails as
// relative, and an http URL fails on its scheme. User info is refused because text before an "@"
// can pass for the host. Strict mode rejects malformed text instead of repairing it.
bool isOpenableVerificationUrl(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

ZelvaneKycOnboardingScreen::ZelvaneKycOnboardingScreen(ZelvaneKycOnboardingInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {
  listenTo(inputs_.model);
  const Status status = inputs_.model->kycProfile().status;
  // The listener reports later changes, so a status the model already has must be handled here.
  if (isVerifiedStatus(status)) {
    scheduleVerifiedOnboarding();
  } else if (status == Status::inReview && inputs_.frames) {
    const Self self(this);
    inputs_.frames->addPostFrameCallback([self] {
      if (!self) return;
      // Polling is armed first, so it goes on even if the immediate refresh fails.
      self->startPolling();
      launchDetached(runRefresh(self), "Identity verification refresh");
    });
  }
}

ZelvaneKycOnboardingScreen::~ZelvaneKycOnboardingScreen() {
  // The model is shared and may outlive the screen, so the listener is taken off. An id of 0
  // stands for no listener.
  if (inputs_.model && listener_ != 0) inputs_.model->removeChangeListener(listener_);
  cancelPolling();
}

void ZelvaneKycOnboardingScreen::listenTo(const std::shared_ptr<ZelvaneOnboardingModel>& model) {
  const Self self(this);
  listener_ = model->addChangeListener([self] {
    if (self) self->scheduleVerifiedOnboarding();
  });
}

void ZelvaneKycOnboardingScreen::setModel(std::shared_ptr<ZelvaneOnboardingModel> model) {
  if (!model || model == inputs_.model) return;
  // The id belongs to the old model, so it is removed there before the pointer changes.
  if (listener_ != 0) inputs_.model->removeChangeListener(listener_);
  inputs_.model = std::move(model);
  listenTo(inputs_.model);
  // The new model may be verified already and would then send no change to react to.
  scheduleVerifiedOnboarding();
  emit changed();
}

QString ZelvaneKycOnboardingScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }
bool ZelvaneKycOnboardingScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

bool ZelvaneKycOnboardingScreen::verified() const { return isVerifiedStatus(inputs_.model->kycProfile().status); }
bool ZelvaneKycOnboardingScreen::verificationFailed() const {
  return isFailedStatus(inputs_.model->kycProfile().status);
}
bool ZelvaneKycOnboardingScreen::waiting() const {
  return providerOpened_ || inputs_.model->kycProfile().status == Status::inReview;
}
bool ZelvaneKycOnboardingScreen::warning() const { return startFailed_ || verificationFailed(); }

// The order of the checks decides which text wins. With a profile in review and a failed status
// read, the status error is shown and not the pending text; an empty result means there is nothing
// to say.
QString ZelvaneKycOnboardingScreen::message() const {
  if (verified()) return texts_.kycApprovedBody();
  if (statusError_) return texts_.kycStatusError();
  if (startFailed_) return providerError_.value_or(texts_.kycLaunchError());
  if (verificationFailed()) return texts_.kycRequiresInputBody();
  if (waiting()) return texts_.kycPendingBody();
  return {};
}

ZelvaneKycOnboardingScreen::PrimaryAction ZelvaneKycOnboardingScreen::primaryAction() const {
  // A failure outranks waiting: if the provider was opened earlier and a later start failed, the
  // button starts again instead of refreshing.
  if (startFailed_ || verificationFailed()) return PrimaryAction::start;
  return waiting() ? PrimaryAction::refresh : PrimaryAction::start;
}

QString ZelvaneKycOnboardingScreen::primaryLabel() const {
  if (startFailed_ || verificationFailed()) return texts_.retryKycProvider();
  return waiting() ? texts_.refreshKycStatus() : texts_.startKycProvider();
}

// True when the primary button is a refresh and the user is not verified, so the provider flow can
// still be opened again beside it.
bool ZelvaneKycOnboardingScreen::showsContinue() const {
  return !verified() && waiting() && !startFailed_ && !verificationFailed();
}

bool ZelvaneKycOnboardingScreen::showsStatusCard() const {
  return !verified() && (providerOpened_ || !message().isEmpty() || busy_);
}

bool ZelvaneKycOnboardingScreen::isPolling() const { return pollTimer_.isPending() || pollStopTimer_.isPending(); }

void ZelvaneKycOnboardingScreen::primary() {
  if (busy_) return;
  if (primaryAction() == PrimaryAction::refresh) {
    launchDetached(runRefresh(Self(this)), "Identity verification refresh");
  } else {
    launchDetached(runStart(Self(this)), "Identity verification start");
  }
}

void ZelvaneKycOnboardingScreen::continueVerification() {
  if (busy_) return;
  launchDetached(runStart(Self(this)), "Identity verification start");
}

void ZelvaneKycOnboardingScreen::toggleReferral() {
  if (busy_) return;
  showReferral_ = !showReferral_;
  emit changed();
}

void ZelvaneKycOnboardingScreen::changeLocale(const QString& tag) {
  // Reports the choice and changes nothing here; the texts change when the owner calls
  // `setLocale`. An unknown or disabled tag is ignored.
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvaneKycOnboardingScreen::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

QCoro::Task<void> ZelvaneKycOnboardingScreen::startVerification() { return runStart(Self(this)); }
QCoro::Task<void> ZelvaneKycOnboardingScreen::refreshStatus() { return runRefresh(Self(this)); }

// Meant to follow a suspension and to come before `self` is used again. The exception unwinds the
// calling coroutine, so a late answer is not applied to another session.
void ZelvaneKycOnboardingScreen::requireSession(const Self& self, const Continuation& continuation) {
  if (!self || !sessionIsCurrent(continuation)) throw StateError(kSupersededMessage);
}

void ZelvaneKycOnboardingScreen::applyStartStatus(const KycProviderSession& session, const std::string& userId) {
  inputs_.model->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(session.provider, session.status, userId));
}

// Gives the same key for a user until the intent is cleared, looking in memory, then in the store,
// then making a new one. If a start fails after key K was stored, the next attempt sends K again,
// also after an app restart, so the server can recognise the repeat.
QCoro::Task<std::string> ZelvaneKycOnboardingScreen::idempotencyKeyFor(Self self, Continuation continuation,
                                                                       std::string userId) {
  requireSession(self, continuation);
  if (self->intentKey_ && self->intentUser_ == userId) co_return std::string(*self->intentKey_);
  // Drops a key held for another user before the first suspension, so it cannot be sent for this
  // one.
  self->intentKey_.reset();
  self->intentUser_ = userId;
  KycIntentIdempotencyStore* store = self->inputs_.idempotencyStore;
  const std::optional<std::string> stored = co_await store->read(userId, kZelvaneOnboardingKycPurpose);
  requireSession(self, continuation);
  if (stored) {
    self->intentKey_ = *stored;
    co_return std::string(*stored);
  }
  const std::string key = self->inputs_.newIdempotencyKey();
  // Stored before it is used: if the write fails, the exception ends the start and no request
  // carries a key that a restart would lose.
  co_await store->write(userId, kZelvaneOnboardingKycPurpose, key);
  requireSession(self, continuation);
  self->intentKey_ = key;
  co_return key;
}

QCoro::Task<void> ZelvaneKycOnboardingScreen::clearKycIntent(Self self, Continuation continuation, std::string userId) {
  requireSession(self, continuation);
  KycIntentIdempotencyStore* store = self->inputs_.idempotencyStore;
  co_await store->clear(userId, kZelvaneOnboardingKycPurpose);
  requireSession(self, continuation);
  // The key in memory may belong to another user by now, and then it stays.
  if (self->intentUser_ == userId) self->intentKey_.reset();
}

QCoro::Task<void> ZelvaneKycOnboardingScreen::endVerification(Self self, Continuation continuation,
                                                              std::string userId) {
  // Held back so that polling stops even when the stored key cannot be cleared. The rethrow then
  // lets the caller show the failure.
  std::exception_ptr clearFailure;
  try {
    co_await clearKycIntent(self, continuation, userId);
  } catch (...) {
    clearFailure = std::current_exception();
  }
  if (self) self->cancelPolling();
  if (clearFailure) std::rethrow_exception(clearFailure);
}

// Takes the guarded pointer by value instead of relying on `this`, because the screen may be
// destroyed at any `co_await`. `busy_` is set before the first suspension, so a second tap returns
// at once.
QCoro::Task<void> ZelvaneKycOnboardingScreen::runStart(Self self) {
  if (!self || self->busy_) co_return;
  self->busy_ = true;
  self->startFailed_ = false;
  self->providerError_.reset();
  self->statusError_ = false;
  emit self->changed();
  const std::string languageTag = self->localeTag().toStdString();
  // A local share keeps the gateway alive for the coroutine even if the screen goes.
  std::shared_ptr<ZelvaneKycOnboardingGateway> gateway = self->inputs_.gateway;
  Continuation continuation;
  bool pollAfter = false;
  try {
    const std::optional<ZelvaneRuntimeSession> session = co_await gateway->ensureBootstrapped();
    if (!self) co_return;
    if (!session) throw StateError("Device session is required for identity verification.");
    continuation = gateway->beginContinuation(*session);
    // If the session changed right after the bootstrap, the start is skipped without an error
    // message.
    if (sessionIsCurrent(continuation)) {
      const std::string userId = session->userId();
      const std::string key = co_await idempotencyKeyFor(self, continuation, userId);
      if (self && self->inputs_.retryPendingReferralBeforeKyc) {
        // Copied to a local so the callable outlives its own coroutine if the screen is destroyed
        // meanwhile.
        const auto retry = self->inputs_.retryPendingReferralBeforeKyc;
        try {
          co_await retry();
        } catch (...) {
          // The referral is tried again later; the verification goes on.
        }
      }
      // Stands outside the inner try: a lost session must stop the start, while a failed referral
      // must not.
      requireSession(self, continuation);
      const KycProviderSession provider = co_await continuation->kycStart(key, languageTag);
      requireSession(self, continuation);
      switch (provider.startDisposition()) {
        case KycStartDisposition::requiresHostedFlow: {
          const bool openable = provider.verificationUrl && isOpenableVerificationUrl(*provider.verificationUrl);
          const bool opened = openable && self->inputs_.launchVerification &&
                              self->inputs_.launchVerification(QUrl(QString::fromStdString(*provider.verificationUrl)));
          // Covers a missing or refused URL, no launcher, and a launcher that reports failure. All
          // end as a failed start, and `providerOpened_` is not set by this attempt.
          if (!opened) throw StateError("Identity verification could not be opened.");
          self->providerOpened_ = true;
          self->startFailed_ = false;
          pollAfter = true;
          break;
        }
        case KycStartDisposition::processing:
          self->applyStartStatus(provider, userId);
          pollAfter = true;
          break;
        case KycStartDisposition::verified: {
          // Hands over the server's verified answer, so completion can rely on it when the profile
          // lags behind or cannot be read.
          const std::optional<KycProviderSession> verifiedStart = provider;
          co_await runComplete(self, continuation, verifiedStart);
          break;
        }
        case KycStartDisposition::terminal: {
          self->applyStartStatus(provider, userId);
          co_await endVerification(self, continuation, userId);
          break;
        }
        case KycStartDisposition::unknown:
          throw StateError("Unsupported identity verification status.");
      }
    }
  } catch (const KycProviderException& e) {
    // A failure before a continuation exists, such as no device session, is shown. Once there is
    // one, the failure is shown while its session is current; after a sign-out it is dropped.
    if (self && (!continuation || sessionIsCurrent(continuation))) {
      self->startFailed_ = true;
      self->providerError_ = QString::fromStdString(e.displayMessage());
    }
  } catch (...) {
    if (self && (!continuation || sessionIsCurrent(continuation))) self->startFailed_ = true;
  }
  if (!self) {
    if (continuation) continuation->close();
    co_return;
  }
  // Decided before `close`, because a closed continuation gives no session and the answer would
  // turn false.
  const bool polls = pollAfter && sessionIsCurrent(continuation);
  if (polls) self->startPolling();
  if (continuation) continuation->close();
  // Has to be cleared before the refresh below, which returns at once while `busy_` is set.
  self->busy_ = false;
  emit self->changed();
  if (polls) co_await runRefresh(self);
}

QCoro::Task<void> ZelvaneKycOnboardingScreen::runRefresh(Self self) {
  if (!self || self->busy_) co_return;
  self->busy_ = true;
  self->statusError_ = false;
  emit self->changed();
  std::shared_ptr<ZelvaneKycOnboardingGateway> gateway = self->inputs_.gateway;
  Continuation continuation;
  try {
    const std::optional<ZelvaneRuntimeSession> session = co_await gateway->ensureBootstrapped();
    // Without a session the continuation stays null and the refresh ends quietly, with no status
    // error.
    if (self && session) continuation = gateway->beginContinuation(*session);
  } catch (...) {
    // No continuation yet: nothing to show.
  }
  if (self && sessionIsCurrent(continuation)) {
    // Nothing suspends between the check above and this read, so the session is still there to
    // dereference.
    const std::string userId = continuation->currentSession()->userId();
    try {
      const KycProfile profile = co_await continuation->getKycProfile();
      if (self && sessionIsCurrent(continuation)) {
        self->inputs_.model->updateKycProfile(profile.toAppProfileState());
        // Read back from the model, so the decision follows the status the rest of the screen
        // shows.
        const Status status = self->inputs_.model->kycProfile().status;
        if (isVerifiedStatus(status)) {
          const std::optional<KycProviderSession> noStart;
          co_await runComplete(self, continuation, noStart);
        } else if (isFailedStatus(status)) {
          co_await endVerification(self, continuation, userId);
        }
      }
    } catch (...) {
      if (self && sessionIsCurrent(continuation)) self->statusError_ = true;
    }
  }
  if (continuation) continuation->close();
  if (!self) co_return;
  self->busy_ = false;
  emit self->changed();
}

// Completes onboarding in one of two ways. Without `verifiedStart` the model is already verified
// and `complete` begins true. With it, `complete` turns true after the profile read, unless the
// session is gone or the server refused access.
QCoro::Task<void> ZelvaneKycOnboardingScreen::runComplete(Self self, Continuation given,
                                                          std::optional<KycProviderSession> verifiedStart) {
  if (!self || self->completing_ || self->inputs_.model->onboardingComplete()) co_return;
  self->completing_ = true;
  bool complete = !verifiedStart.has_value();
  std::shared_ptr<ZelvaneKycOnboardingGateway> gateway = self->inputs_.gateway;
  // Holds a continuation opened here, which is closed at the end; a given one is left for its
  // caller to close.
  Continuation opened;
  Continuation continuation = given;
  try {
    bool proceed = true;
    if (!continuation) {
      const std::optional<ZelvaneRuntimeSession> session = co_await gateway->ensureBootstrapped();
      if (!self || !session) {
        proceed = false;
      } else {
        opened = gateway->beginContinuation(*session);
        continuation = opened;
      }
    }
    if (proceed && !sessionIsCurrent(continuation)) proceed = false;
    std::string userId;
    if (proceed) userId = continuation->currentSession()->userId();
    if (proceed && verifiedStart) {
      std::exception_ptr readFailure;
      try {
        const KycProfile profile = co_await continuation->getKycProfile();
        if (self) self->inputs_.model->updateKycProfile(profile.toAppProfileState());
      } catch (...) {
        readFailure = std::current_exception();
      }
      if (!self || !sessionIsCurrent(continuation)) {
        proceed = false;
      } else if (readFailure) {
        self->statusError_ = true;
        // A 403 shows the status error and leaves onboarding open. A 500 shows the error too, but
        // completion goes on with the status from the start.
        if (isAccessRefusal(readFailure)) proceed = false;
      }
      if (proceed) {
        // The profile can still say "processing" when the start has said verified; the start's
        // status then replaces it.
        if (!isVerifiedStatus(self->inputs_.model->kycProfile().status)) {
          self->applyStartStatus(*verifiedStart, userId);
        }
        complete = true;
      }
    }
    // Runs after `complete` is settled, so a store that fails delays the cleanup of the key
    // without holding up onboarding.
    if (proceed) co_await clearKycIntent(self, continuation, userId);
  } catch (...) {
    qDebug("KYC verified-state cleanup was deferred.");
  }
  if (self) {
    // Asked again after the last suspension: a session that went during the cleanup must not
    // complete onboarding.
    if (complete && sessionIsCurrent(continuation)) {
      self->cancelPolling();
      self->inputs_.model->completeOnboarding();
    }
    self->completing_ = false;
    emit self->changed();
  }
  if (opened) opened->close();
}

// Runs on model changes. It tells the view first, then queues at most one completion: further
// changes before the frame find `completionScheduled_` set and return.
void ZelvaneKycOnboardingScreen::scheduleVerifiedOnboarding() {
  emit changed();
  if (!verified() || inputs_.model->onboardingComplete() || completionScheduled_ || completing_) return;
  if (!inputs_.frames) return;
  completionScheduled_ = true;
  const Self self(this);
  inputs_.frames->addPostFrameCallback([self] {
    if (!self) return;
    self->completionScheduled_ = false;
    // The status may have changed before the frame came, so it is checked again. The null
    // continuation makes `runComplete` open its own.
    if (self->verified()) launchDetached(runComplete(self, nullptr, std::nullopt), "Identity verification completion");
  });
}

// Starts over with a full timeout, dropping timers from an earlier run. With an interval of 5 s
// and a timeout of 12 s, ticks come at 5 and 10 s and polling ends at 12 s.
void ZelvaneKycOnboardingScreen::startPolling() {
  cancelPolling();
  if (!inputs_.scheduler) return;
  const Self self(this);
  pollTimer_ = inputs_.scheduler->callAfter(inputs_.pollInterval, [self] {
    if (self) self->pollTick();
  });
  pollStopTimer_ = inputs_.scheduler->callAfter(inputs_.pollTimeout, [self] {
    if (self) self->cancelPolling();
  });
}

// Reached from timers that `startPolling` or an earlier tick armed, so the scheduler is known to
// be set.
void ZelvaneKycOnboardingScreen::pollTick() {
  // The periodic timer arms its next tick first, so a long refresh does not shift the beat.
  const Self self(this);
  pollTimer_ = inputs_.scheduler->callAfter(inputs_.pollInterval, [self] {
    if (self) self->pollTick();
  });
  // A tick that meets a running start or refresh is skipped, not queued; the next one tries again.
  if (!busy_ && !verified()) launchDetached(runRefresh(self), "Identity verification refresh");
}

// Ends both timers together, so no old stop timer can cut a later polling run short.
void ZelvaneKycOnboardingScreen::cancelPolling() {
  pollTimer_.cancel();
  pollStopTimer_.cancel();
  pollTimer_ = ScheduledCall();
  pollStopTimer_ = ScheduledCall();
}

}  // namespace zelvane
