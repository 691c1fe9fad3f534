/*
 * Runs the page behind a recovery e-mail link: it parses the route, consumes the link once the
 * view is shown, and turns the outcome into texts and states. viewShown() and retry() both lead to
 * runConsumeLink(), which either starts a claim, keeps its session and opens the provider, or
 * continues the recovery. The result lands in busy_, done_ and failure_, from which the getters
 * compute their answers, and changed() tells the view to read them again. The run is a coroutine
 * that may outlast the page, so it tests a QPointer after a wait before it touches the page.
 */
#include "app/recovery/recovery_public_link_screen.h"

#include <span>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/recovery/current_recovery_copy.h"
#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {
namespace {

using Key = RecoveryPublicLinkCopyKey;

constexpr int kConflict = 409;
constexpr char kCredentialRequired[] = "Recovery link credential is required.";
constexpr char kVerificationUrlInvalid[] = "Recovery verification URL is invalid.";

// The bytes are overwritten before the reset, because freeing a string leaves its content in
// memory. This reaches only the given string: a copy, such as the route in runConsumeLink(), has
// to be wiped by itself.
void wipeText(std::optional<std::string>& text) {
  if (!text) return;
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));
  text.reset();
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Rethrows the stored exception to learn its type. The codes are compared exactly after trimming
// and count only with status 409: the same text with a 400 is no refusal, and neither is an
// unknown text with a 409.
std::optional<RecoveryPublicLinkRefusal> recoveryPublicLinkRefusalFor(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  std::string message;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    if (e.statusCode() != kConflict) return std::nullopt;
    message = trimZelvaneText(e.message());
  } catch (...) {
    return std::nullopt;
  }
  if (message == "recovery claim is already approved") return RecoveryPublicLinkRefusal::alreadyApproved;
  if (message == "level2_recovery_attempt_used") return RecoveryPublicLinkRefusal::attemptUsed;
  if (message == "recovery_tail_in_progress") return RecoveryPublicLinkRefusal::tailInProgress;
  if (message == "level2_client_update_required") return RecoveryPublicLinkRefusal::clientUpdateRequired;
  return std::nullopt;
}

QUrl recoveryVerificationUrl(std::string_view text, bool loopbackServer) {
  // The strict parser: a text with blanks around it or inside is not repaired.
  const QUrl url(fromUtf8(text), QUrl::StrictMode);
  const QString host = url.host(QUrl::FullyDecoded).toLower();
  const bool loopbackHost =
      host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
  const bool scheme = url.scheme() == QLatin1String("https") ||
                      (loopbackServer && loopbackHost && url.scheme() == QLatin1String("http"));
  // Any "@" in the authority is user info, an empty one ("https://@host") too.
  const bool safe =
      url.isValid() && scheme && !url.host().isEmpty() && !url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
  if (!safe) throw FormatException(kVerificationUrlInvalid);
  return url;
}

// texts_ reads inputs_.locale, so inputs_ must be declared before texts_ in the class: members are
// initialised in declaration order, not in the order written here.
RecoveryPublicLinkScreen::RecoveryPublicLinkScreen(RecoveryPublicLinkInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {
  try {
    route_ = RecoveryPublicLinkRoute::fromRouteName(inputs_.routeName);
  } catch (...) {
    // A malformed link: every consumption fails with the link failure text.
    route_.reset();
  }
}

RecoveryPublicLinkScreen::~RecoveryPublicLinkScreen() {
  // The link's credential is a bearer capability of the recovery request.
  if (route_) {
    wipeText(route_->token);
    wipeText(route_->handle);
  }
  if (inputs_.routeName) wipeText(inputs_.routeName);
}

// busy_ goes first, so a retry shows as working. done_ goes before failure_, since a started claim
// whose provider did not open has both set and still counts as done.
QString RecoveryPublicLinkScreen::stateName() const {
  if (busy_) return QStringLiteral("working");
  if (done_) return QStringLiteral("done");
  return failure_ ? QStringLiteral("failed") : QStringLiteral("working");
}

QString RecoveryPublicLinkScreen::copy(Key key) const {
  return fromUtf8(recoveryPublicLinkCopy(inputs_.locale.languageCode().toStdString(), key));
}

QString RecoveryPublicLinkScreen::title() const {
  if (done_) return copy(claimLink() ? Key::claimDoneTitle : Key::continueDoneTitle);
  return copy(claimLink() ? Key::claimTitle : Key::continueTitle);
}

QString RecoveryPublicLinkScreen::body() const {
  if (done_) return copy(claimLink() ? Key::claimDoneBody : Key::continueDoneBody);
  return copy(Key::workingBody);
}

// Failures are stored as a kind and a key and translated on each read, so an error on screen
// follows a change of locale. A provider's own message is stored as text and stays as it came.
QString RecoveryPublicLinkScreen::errorText() const {
  if (!failure_) return {};
  switch (failure_->kind) {
    case FailureKind::copy:
      return copy(failure_->key);
    case FailureKind::clientUpdate:
      return texts_.level2RecoveryTemporarilyUnavailable();
    case FailureKind::wrongInstallation:
      return fromUtf8(currentRecoveryCopy(inputs_.locale.languageCode().toStdString(), CurrentRecoveryCopyKey::wrong));
    case FailureKind::provider:
      return failure_->providerMessage;
  }
  return {};
}

double RecoveryPublicLinkScreen::particleIntensity() const {
  if (hasError()) return 0.35;
  return done_ && !claimLink() ? 1.0 : 0.6;
}

QString RecoveryPublicLinkScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }

bool RecoveryPublicLinkScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

// Needs a non-null pointer, as rethrowing a null one is undefined. For kinds other than copy the
// key linkFailure is only a filler that errorText() does not read.
RecoveryPublicLinkScreen::Failure RecoveryPublicLinkScreen::failureFor(const std::exception_ptr& failure) {
  if (const auto refusal = recoveryPublicLinkRefusalFor(failure)) {
    switch (*refusal) {
      case RecoveryPublicLinkRefusal::alreadyApproved:
        return {FailureKind::copy, Key::alreadyApproved, {}};
      case RecoveryPublicLinkRefusal::attemptUsed:
        return {FailureKind::copy, Key::attemptUsed, {}};
      case RecoveryPublicLinkRefusal::tailInProgress:
        return {FailureKind::copy, Key::tailInProgress, {}};
      case RecoveryPublicLinkRefusal::clientUpdateRequired:
        return {FailureKind::clientUpdate, Key::linkFailure, {}};
    }
  }
  try {
    std::rethrow_exception(failure);
  } catch (const KycProviderException& e) {
    return {FailureKind::provider, Key::linkFailure, QString::fromStdString(e.displayMessage())};
  } catch (const CurrentRecoveryWrongInstallationException&) {
    return {FailureKind::wrongInstallation, Key::linkFailure, {}};
  } catch (...) {
  }
  return {FailureKind::copy, Key::linkFailure, {}};
}

void RecoveryPublicLinkScreen::viewShown() {
  if (started_) return;
  started_ = true;
  // The callback may run after the page is gone; the QPointer is then null and no request starts.
  const QPointer<RecoveryPublicLinkScreen> self(this);
  auto start = [self] {
    if (self) launchDetached(runConsumeLink(self), "Recovery public link");
  };
  if (inputs_.frames) {
    inputs_.frames->addPostFrameCallback(std::move(start));
  } else {
    start();
  }
}

void RecoveryPublicLinkScreen::retry() {
  if (consuming_) return;
  launchDetached(runConsumeLink(QPointer(this)), "Recovery public link retry");
}

void RecoveryPublicLinkScreen::openVerification() {
  if (!verificationUrl_) return;
  openWith(QPointer(this), inputs_.launchVerification, *verificationUrl_);
}

QString RecoveryPublicLinkScreen::verificationAddress() const {
  return verificationUrl_ ? verificationUrl_->toString(QUrl::FullyEncoded) : QString();
}

QString RecoveryPublicLinkScreen::onwardLabel() const {
  return claimStarted() ? texts_.recoveryPendingContinue() : texts_.recoveryBackToStart();
}

void RecoveryPublicLinkScreen::onward() {
  if (busy_ || !inputs_.replaceRoute) return;
  // A started claim goes on in the level-2 recovery it was handed to; every
  // other end goes back to the first page.
  inputs_.replaceRoute(std::string(claimStarted() ? kRecoveryLevel2ResumeRoute : kRecoveryPublicLinkStartRoute));
}

QCoro::Task<void> RecoveryPublicLinkScreen::consumeLink() { return runConsumeLink(QPointer(this)); }

void RecoveryPublicLinkScreen::openWith(QPointer<RecoveryPublicLinkScreen> self,
                                        const std::function<bool(const QUrl&)>& launcher, const QUrl& url) {
  bool opened = false;
  try {
    opened = launcher && launcher(url);
  } catch (...) {
    opened = false;
  }
  if (opened || !self) return;
  self->failure_ = Failure{FailureKind::copy, Key::launcherFailure, {}};
  emit self->changed();
}

QCoro::Task<void> RecoveryPublicLinkScreen::runConsumeLink(QPointer<RecoveryPublicLinkScreen> self) {
  // The flag is tested and set with no suspension between, so a second call during a run ends here
  // and the link is not consumed twice at once.
  if (!self || self->consuming_) co_return;
  self->consuming_ = true;
  self->busy_ = true;
  self->done_ = false;
  self->failure_.reset();
  emit self->changed();

  // The services are the root's and outlive the page: a claim the server
  // started is kept with the level-2 recovery and its provider opened even
  // when the page went away meanwhile.
  const RecoveryPublicLinkAction action = self->inputs_.action;
  const auto continueRecovery = self->inputs_.continueRecoveryWithToken;
  const auto startClaim = self->inputs_.startClaim;
  const auto keepSession = self->inputs_.persistClaimSession;
  const auto resumeAvailable = self->inputs_.level2ResumeAvailable;
  const auto launcher = self->inputs_.launchVerification;
  const auto replaceRoute = self->inputs_.replaceRoute;
  const bool loopbackServer = self->inputs_.loopbackServer;
  // A copy, so the wipe after the run leaves route_ intact for a retry.
  std::optional<RecoveryPublicLinkRoute> route = self->route_;
  // co_await is not allowed inside a catch handler, so the exception is stored and the later wait
  // for resumeAvailable happens outside.
  std::exception_ptr failure;
  try {
    if (!route) throw FormatException(kCredentialRequired);
    if (action == RecoveryPublicLinkAction::claimStart) {
      if (!startClaim || !keepSession) throw StateError("Recovery claim start is unavailable.");
      RecoveryClaimSession session = co_await startClaim(*route);
      // Copied first because the next line moves the session away.
      const std::string urlText = session.verificationUrl;
      // Kept before the address is checked: if recoveryVerificationUrl() throws, the session has
      // already been handed over.
      co_await keepSession(std::move(session));
      const QUrl url = recoveryVerificationUrl(urlText, loopbackServer);
      if (self) {
        self->verificationUrl_ = url;
        emit self->changed();
      }
      // If the provider does not open, failure_ is set here and the code below still sets done_,
      // giving a started claim with an error text; openVerification() can then try again.
      openWith(self, launcher, url);
    } else {
      if (!continueRecovery) throw StateError("Recovery continuation is unavailable.");
      co_await continueRecovery(route->handle, route->triggerId, route->token);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the test of self, so these copies are overwritten on success, on failure and
  // after the page has gone.
  if (route) {
    wipeText(route->token);
    wipeText(route->handle);
  }
  if (!self) co_return;

  if (!failure) {
    self->done_ = true;
    self->busy_ = false;
    self->consuming_ = false;
    emit self->changed();
    co_return;
  }

  // An approved claim may be one that can be resumed here. If it is not, or the question itself
  // fails, the code falls through to the alreadyApproved text.
  if (recoveryPublicLinkRefusalFor(failure) == RecoveryPublicLinkRefusal::alreadyApproved && replaceRoute) {
    bool resumable = false;
    if (resumeAvailable) {
      try {
        resumable = co_await resumeAvailable();
      } catch (...) {
        resumable = false;
      }
    }
    if (!self) co_return;
    if (resumable) {
      // busy_ stays set, so the page keeps showing as working while the route changes. The local
      // replaceRoute is used because the call may destroy the page, and nothing touches self after
      // it.
      self->consuming_ = false;
      replaceRoute(std::string(kRecoveryLevel2ResumeRoute));
      co_return;
    }
  }

  self->failure_ = failureFor(failure);
  self->busy_ = false;
  self->consuming_ = false;
  emit self->changed();
}

// Only passes the choice on; the page's own texts change when setLocale() is called. A tag that
// resolves to no enabled locale is ignored.
void RecoveryPublicLinkScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void RecoveryPublicLinkScreen::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

}  // namespace zelvane
