/*
 * Takes the page from the provider's return link to a verdict on the identity check. viewShown,
 * runAction and completeCallback all lead into the static coroutine runCallback, which ends runs
 * that cannot poll and hands a session continuation to runWithSession; that one polls through
 * pollKycProfile and fetchWithKycSession and turns the outcome into a state. The coroutines hold
 * the page by QPointer and work on their own copy of the inputs, so after a wait they check again
 * that the page lives and, once there is a session, that the continuation still resolves it. show
 * and setLocale write what the getters read and then emit changed(), while running_ admits one run
 * at a time.
 */
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"

#include <algorithm>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/recovery/kyc_return/kyc_callback_payload.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {
namespace {

using Status = ZelvaneKycOperationalStatus;

constexpr char kSessionSuperseded[] = "Identity verification session was superseded.";
constexpr char kProfileUpdatePurpose[] = "PROFILE_UPDATE";

// Raised inside the poll when the fetched profile reports a terminal outcome.
class KycCallbackTerminalStatusException final : public ZelvaneException {
 public:
  // A type of its own lets runWithSession tell a final outcome, shown as `terminalFailure`, from
  // any other exception, shown as `error`.
  KycCallbackTerminalStatusException() : ZelvaneException("KycCallbackTerminalStatusException") {}
};

// The guard around the waits of a run: once it is false, the run must neither show a result nor
// change a route or an intent.
bool resolves(const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation) {
  return continuation->resolveCurrentSession(/*includeVaultLocked=*/false).has_value();
}

// The same lookup as resolves, for callers that need the session itself. Its exception ends in
// runWithSession's catch-all, where setResult drops the error as long as the continuation still
// does not resolve.
ZelvaneRuntimeSession requireKycSession(const ZelvaneInitializationSessionContinuation& continuation) {
  std::optional<ZelvaneRuntimeSession> session = continuation.resolveCurrentSession(/*includeVaultLocked=*/false);
  if (!session) throw StateError(kSessionSuperseded);
  return *session;
}

bool isDone(Status status) { return status == Status::verified || status == Status::complete; }

// These end the poll by an exception. A status that is neither done nor terminal keeps it going
// until the deadline.
bool isTerminal(Status status) {
  return status == Status::rejected || status == Status::expired || status == Status::failed;
}

// A recovery callback's answer; one that is unset or fails counts as false.
QCoro::Task<bool> askSafely(std::function<QCoro::Task<bool>()> ask) {
  if (!ask) co_return false;
  bool answer = false;
  try {
    answer = co_await ask();
  } catch (...) {
    answer = false;
  }
  co_return answer;
}

}  // namespace

std::string_view kycCallbackStateName(KycCallbackState state) {
  switch (state) {
    case KycCallbackState::processing:
      return "processing";
    case KycCallbackState::success:
      return "success";
    case KycCallbackState::background:
      return "background";
    case KycCallbackState::needsSignIn:
      return "needsSignIn";
    case KycCallbackState::terminalFailure:
      return "terminalFailure";
    case KycCallbackState::error:
      return "error";
  }
  // Reached only by a value outside the enumerators. With no default label, the compiler can warn
  // when a new state is missing above.
  return "processing";
}

// inputs_ is declared before texts_, so the locale read here is that of the member already filled,
// not of the moved-from parameter. Swapping the two declarations would read a locale not yet
// constructed.
ZelvaneKycCallbackScreen::ZelvaneKycCallbackScreen(ZelvaneKycCallbackInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {}

ZelvaneKycCallbackScreen::~ZelvaneKycCallbackScreen() = default;

// Passing data() without a length works because the names are string literals and so end in a null
// character.
QString ZelvaneKycCallbackScreen::stateName() const { return QString::fromLatin1(kycCallbackStateName(state_).data()); }

QString ZelvaneKycCallbackScreen::title() const {
  switch (state_) {
    case KycCallbackState::processing:
    // `background` reads the same as `processing` in title and body; the missing spinner, the
    // action button and the weaker particle opacity set it apart.
    case KycCallbackState::background:
      return text("kycPending");
    case KycCallbackState::success:
      return text("kycApproved");
    case KycCallbackState::needsSignIn:
      return text("authCallbackNeedsSignInTitle");
    case KycCallbackState::terminalFailure:
    case KycCallbackState::error:
      return text("kycProviderTitle");
  }
  return {};
}

QString ZelvaneKycCallbackScreen::body() const {
  switch (state_) {
    case KycCallbackState::processing:
    case KycCallbackState::background:
      return text("kycPendingBody");
    case KycCallbackState::success:
      return text("kycApprovedBody");
    case KycCallbackState::needsSignIn:
      return text("authCallbackNeedsSignInBody");
    case KycCallbackState::terminalFailure:
      return text("kycRequiresInputBody");
    case KycCallbackState::error:
      return text("kycLaunchError");
  }
  return {};
}

// The text is looked up at each read from the stored key, so it follows a change of locale. The
// view is copied with its length, since a string_view need not end in a null character.
QString ZelvaneKycCallbackScreen::detailMessage() const {
  if (!detail_) return {};
  const std::string_view copy = kycCallbackCopy(inputs_.locale.languageCode().toStdString(), *detail_);
  return QString::fromUtf8(copy.data(), static_cast<qsizetype>(copy.size()));
}

QString ZelvaneKycCallbackScreen::actionLabel() const {
  switch (state_) {
    case KycCallbackState::background:
      return text("refreshKycStatus");
    case KycCallbackState::needsSignIn: {
      const std::string_view copy =
          kycCallbackCopy(inputs_.locale.languageCode().toStdString(), KycCallbackCopyKey::goToSignIn);
      return QString::fromUtf8(copy.data(), static_cast<qsizetype>(copy.size()));
    }
    case KycCallbackState::terminalFailure:
    case KycCallbackState::error:
      return text("retryKycProvider");
    case KycCallbackState::processing:
    case KycCallbackState::success:
      return {};
  }
  return {};
}

// The glyph follows what runAction does: "refresh" where it starts a new run, the arrow where it
// leaves for another route. The two states without a button get an empty string.
QString ZelvaneKycCallbackScreen::actionGlyph() const {
  switch (state_) {
    case KycCallbackState::background:
    case KycCallbackState::error:
      return QStringLiteral("refresh");
    case KycCallbackState::needsSignIn:
    case KycCallbackState::terminalFailure:
      return QStringLiteral("arrowRight");
    case KycCallbackState::processing:
    case KycCallbackState::success:
      return {};
  }
  return {};
}

double ZelvaneKycCallbackScreen::particleIntensity() const {
  switch (state_) {
    case KycCallbackState::processing:
    case KycCallbackState::background:
      return 0.6;
    case KycCallbackState::success:
      return 1.0;
    case KycCallbackState::needsSignIn:
    case KycCallbackState::terminalFailure:
    case KycCallbackState::error:
      return 0.35;
  }
  return 0.6;
}

// Chosen apart from the intensity: `background` keeps the 0.6 intensity of `processing` but falls
// from 1.0 to 0.6 here.
double ZelvaneKycCallbackScreen::particleOpacity() const {
  switch (state_) {
    case KycCallbackState::processing:
    case KycCallbackState::success:
      return 1.0;
    case KycCallbackState::background:
    case KycCallbackState::needsSignIn:
    case KycCallbackState::terminalFailure:
    case KycCallbackState::error:
      return 0.6;
  }
  return 1.0;
}

// ZdsUrgency: normal 0, soon 1.
int ZelvaneKycCallbackScreen::urgency() const {
  return state_ == KycCallbackState::terminalFailure || state_ == KycCallbackState::error ? 1 : 0;
}

QString ZelvaneKycCallbackScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }

bool ZelvaneKycCallbackScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

// started_ is never reset, so a view that is built again does not start a second run; later runs
// come from runAction or completeCallback.
void ZelvaneKycCallbackScreen::viewShown() {
  if (started_) return;
  started_ = true;
  // The frame callback may fire after the page is gone, so it holds a QPointer instead of `this`.
  const QPointer<ZelvaneKycCallbackScreen> self(this);
  auto start = [self] {
    if (self) launchDetached(runCallback(self), "Identity verification return");
  };
  if (inputs_.frames) {
    inputs_.frames->addPostFrameCallback(std::move(start));
  } else {
    start();
  }
}

void ZelvaneKycCallbackScreen::runAction() {
  if (running_) return;
  switch (state_) {
    case KycCallbackState::background:
    case KycCallbackState::error:
      launchDetached(runCallback(QPointer(this)), "Identity verification return again");
      return;
    case KycCallbackState::needsSignIn:
      if (inputs_.replaceRoute) inputs_.replaceRoute("/login");
      return;
    case KycCallbackState::terminalFailure:
      if (inputs_.replaceRoute) inputs_.replaceRoute("/");
      return;
    case KycCallbackState::processing:
    case KycCallbackState::success:
      return;
  }
}

// The page's own texts stay as they are here: the choice goes out through onLocaleChanged, and
// setLocale brings the new locale in. A tag that resolves to no enabled locale is ignored.
void ZelvaneKycCallbackScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void ZelvaneKycCallbackScreen::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

QCoro::Task<void> ZelvaneKycCallbackScreen::completeCallback() { return runCallback(QPointer(this)); }

// The detail defaults to none, so a state shown without one also removes the notice of the state
// before.
void ZelvaneKycCallbackScreen::show(KycCallbackState state, std::optional<KycCallbackCopyKey> detail) {
  state_ = state;
  detail_ = detail;
  emit changed();
}

// running_ falls before changed() goes out; otherwise a handler that calls runAction at once would
// be turned away.
void ZelvaneKycCallbackScreen::endRun(KycCallbackState state, std::optional<KycCallbackCopyKey> detail) {
  running_ = false;
  show(state, detail);
}

// Leaves running_ set, unlike endRun: runCallback clears it once runWithSession has returned,
// after the continuation is closed.
void ZelvaneKycCallbackScreen::setResult(const QPointer<ZelvaneKycCallbackScreen>& self,
                                         const Continuation& continuation, KycCallbackState state) {
  if (!self || !resolves(continuation)) return;
  self->show(state);
}

// Static, with the QPointer passed by value, because the page may be destroyed during any co_await
// and `this` would then dangle. running_ is set before the first wait, so a second call returns at
// once. The later returns clear it again whenever the page is still alive.
QCoro::Task<void> ZelvaneKycCallbackScreen::runCallback(QPointer<ZelvaneKycCallbackScreen> self) {
  if (!self || self->running_) co_return;
  self->running_ = true;
  self->show(KycCallbackState::processing);
  // The services are the root's and outlive the page; the run keeps its own
  // copy of the callbacks.
  const ZelvaneKycCallbackInputs inputs = self->inputs_;

  // Without these the poll can neither fetch nor wait. A null runtime is not tested here: it leads
  // to the branch without a session below.
  if (inputs.apiClient == nullptr || !inputs.apiClient->isConfigured() || inputs.scheduler == nullptr ||
      inputs.clock == nullptr) {
    self->endRun(KycCallbackState::error);
    co_return;
  }
  // Comes before any session work: "/kyc/callback?error=access_denied" ends here without a
  // request. A fragment that cannot be decoded also yields a provider error and ends the same way.
  if (KycCallbackPayload::fromRouteName(inputs.routeName).providerError) {
    self->endRun(KycCallbackState::terminalFailure);
    co_return;
  }

  // A failure to find the session counts as no session.
  std::optional<ZelvaneRuntimeSession> session;
  if (inputs.runtime != nullptr) {
    try {
      session = inputs.runtime->currentSession();
      if (!session) session = co_await inputs.runtime->ensureBootstrapped();
    } catch (...) {
      session.reset();
    }
  }
  if (!self) co_return;

  // The current recovery is asked about first, and the level-2 one only if the first gave no
  // route. Without replaceRoute even a yes falls through to sign-in.
  if (!session) {
    const bool recoveryWaits = co_await askSafely(inputs.currentRecoveryWaits);
    if (!self) co_return;
    if (recoveryWaits && inputs.replaceRoute) {
      // Cleared before the route change, which may take the page down; self is not touched after
      // it.
      self->running_ = false;
      inputs.replaceRoute("/recovery");
      co_return;
    }
    const bool level2Resumable = co_await askSafely(inputs.level2ResumeAvailable);
    if (!self) co_return;
    if (level2Resumable && inputs.replaceRoute) {
      self->running_ = false;
      // The auth callback resumes the level-2 recovery.
      inputs.replaceRoute(std::string(kRecoveryLevel2ResumeRoute));
      co_return;
    }
    self->endRun(KycCallbackState::needsSignIn, KycCallbackCopyKey::sessionUnavailable);
    co_return;
  }

  // runtime cannot be null here, since only it can have supplied the session.
  Continuation continuation = inputs.runtime->beginInitializationContinuation(*session, true);
  if (!continuation) {
    // The session just found is no longer the runtime's: the page would
    // otherwise spin without a way on, so it offers its retry.
    self->endRun(KycCallbackState::error);
    co_return;
  }
  co_await runWithSession(self, inputs, continuation);
  if (self) self->running_ = false;
}

QCoro::Task<void> ZelvaneKycCallbackScreen::runWithSession(QPointer<ZelvaneKycCallbackScreen> self,
                                                           ZelvaneKycCallbackInputs inputs, Continuation continuation) {
  bool terminal = false;
  bool failed = false;
  try {
    if (resolves(continuation)) {
      const std::optional<KycProfile> profile = co_await pollKycProfile(self, inputs, continuation);
      if (resolves(continuation)) {
        // No profile means that the deadline passed, the page went away or the session was lost.
        // setResult drops the last two, which leaves `background` for the timeout.
        if (!profile) {
          setResult(self, continuation, KycCallbackState::background);
        } else if (self) {
          // Done before the redirect, so that "/" opens with onboarding already marked complete.
          // If either callback is unset the step is skipped.
          if (inputs.viewModel.onboardingComplete && inputs.viewModel.completeOnboarding &&
              !inputs.viewModel.onboardingComplete()) {
            inputs.viewModel.completeOnboarding();
          }
          setResult(self, continuation, KycCallbackState::success);
          // Keeps the success in view, 900 ms by default. The page or the session may go during
          // the wait, hence the second check before the route changes.
          co_await inputs.scheduler->sleepFor(inputs.redirectDelay);
          if (self && resolves(continuation) && inputs.replaceRoute) inputs.replaceRoute("/");
        }
      }
    }
  } catch (const KycCallbackTerminalStatusException&) {
    terminal = true;
  } catch (...) {
    failed = true;
  }
  if (terminal) setResult(self, continuation, KycCallbackState::terminalFailure);
  if (failed) setResult(self, continuation, KycCallbackState::error);
  // The handlers above catch everything, so the continuation is closed after a failure too. It
  // must come after setResult, which still asks the continuation for its session.
  continuation->close();
}

// Returns the fetched profile once the verification is complete, nothing on a timeout or when the
// page or session is lost, and throws on a terminal status.
QCoro::Task<std::optional<KycProfile>> ZelvaneKycCallbackScreen::pollKycProfile(QPointer<ZelvaneKycCallbackScreen> self,
                                                                                ZelvaneKycCallbackInputs inputs,
                                                                                Continuation continuation) {
  if (!resolves(continuation)) co_return std::nullopt;
  const UtcInstant deadline = inputs.clock->now() + inputs.pollTimeout;
  const std::string userId = requireKycSession(*continuation).userId();
  // Without a preferences store there is no intent, and completion rests on the fetched status
  // alone.
  std::optional<SharedPreferencesProfileUpdateIntentStateStore> intents;
  if (inputs.preferences != nullptr) intents.emplace(*inputs.preferences);

  std::optional<ProfileUpdateIntentState> intent;
  if (intents) intent = co_await intents->read(userId);
  if (!resolves(continuation)) co_return std::nullopt;

  while (self) {
    if (!resolves(continuation)) co_return std::nullopt;
    KycProfile fetched = co_await fetchWithKycSession(inputs.apiClient, continuation);
    if (!self || !resolves(continuation)) co_return std::nullopt;

    // The view model may keep a newer profile than the one fetched.
    if (inputs.viewModel.updateKycProfile) inputs.viewModel.updateKycProfile(fetched.toAppProfileState());
    // From here the pending candidate and the current identity are read from what the view model
    // holds, not from the answer just fetched, which may be older.
    const ZelvaneKycProfileState held =
        inputs.viewModel.kycProfile ? inputs.viewModel.kycProfile() : fetched.toAppProfileState();
    const std::optional<OwnerIdentityPendingCandidateState>& pending = held.ownerIdentity.pending;
    const bool pendingProfileUpdate = pending.has_value() && pending->purpose == kProfileUpdatePurpose;
    const std::optional<OwnerIdentityCurrentState>& current = held.ownerIdentity.current;
    // Both must have moved on from the intent's baseline. With a baseline of version 1, version 2
    // with a later reconciliation time counts; version 2 with the old time, or version 1 with a
    // later one, does not.
    const bool advanced = intent.has_value() && current.has_value() &&
                          current->versionId != intent->baselineVersionId &&
                          current->archiveReconciledAt > intent->baselineArchiveReconciledAt;
    const Status fetchedStatus = ZelvaneKycProfileState::normalizeBackendStatus(fetched.status);
    // During an update the old identity may still read as verified, so with an intent a done
    // status is not enough: the identity must have advanced as well.
    const bool complete = intent ? isDone(held.status) && advanced : isDone(fetchedStatus);

    // While a profile update is pending even a complete profile is not returned, and polling goes
    // on.
    if (complete && !pendingProfileUpdate) {
      // advanced implies an intent, and an intent implies the store, so both can be dereferenced
      // here.
      if (advanced) {
        if (!resolves(continuation)) co_return std::nullopt;
        const std::optional<ProfileUpdateIntentState> again = co_await intents->read(userId);
        if (!resolves(continuation)) co_return std::nullopt;
        // An intent replaced meanwhile belongs to a newer update: it stays.
        if (again && again->idempotencyKey == intent->idempotencyKey) {
          // Handed to the store so that it can check the session again while clearing; it throws
          // once the session is superseded.
          std::function<void()> requireSession = [continuation] { requireKycSession(*continuation); };
          co_await intents->clear(userId, requireSession);
          if (!resolves(continuation)) co_return std::nullopt;
        }
      }
      co_return fetched;
    }
    // Tested after completion, so a finished update held by the view model wins over a terminal
    // status in the fetched answer.
    if (isTerminal(fetchedStatus)) throw KycCallbackTerminalStatusException();
    if (self && resolves(continuation)) self->show(KycCallbackState::processing);

    const UtcInstant now = inputs.clock->now();
    // The deadline is tested after the fetch, so even a zero timeout makes one request.
    if (now >= deadline) co_return std::nullopt;
    // The last wait is cut to the time left. With 15 s and 600 s and instant answers, fetches fall
    // at 0, 15 and so on up to 600 s, 41 in all; with 10 s left it waits 10 s and fetches once
    // more.
    const Duration wait = std::max(Duration::zero(), std::min(deadline - now, inputs.pollInterval));
    co_await inputs.scheduler->sleepFor(wait);
  }
  co_return std::nullopt;
}

QCoro::Task<KycProfile> ZelvaneKycCallbackScreen::fetchWithKycSession(const ZelvaneApiClient* apiClient,
                                                                      Continuation continuation) {
  const ZelvaneRuntimeSession session = requireKycSession(*continuation);
  const std::string userId = session.userId();
  const std::string token = session.sessionToken();
  // Every request asks for the session afresh: a superseded one fails it.
  std::function<std::string()> resolver = [continuation] { return requireKycSession(*continuation).sessionToken(); };
  auto operation = [token, userId](ZelvaneApiClient scoped) { return scoped.getKycProfile(token, userId); };
  // Awaiting here, instead of returning the task, keeps resolver and operation alive in this frame
  // until the request ends.
  co_return co_await apiClient->withInitializationSessionContinuation(userId, token, resolver, operation);
}

}  // namespace zelvane
