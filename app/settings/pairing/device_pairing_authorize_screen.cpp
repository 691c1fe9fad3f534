/*
 * Runs the authorizing side of device pairing: a pasted request is decoded, the session and the
 * vault password are confirmed, a step-up token is fetched, and a service produces a package or a
 * ticket that is checked before it is shown. The run is a coroutine that can outlive its
 * controller, so it holds a QPointer and looks at it again after waiting, before it touches the
 * page's state. Results stay in locals until the page is known to be still shown, then move into
 * the members that the expiry, code note and output getters read. The route factory at the end
 * ties the controller to its page and password dialog.
 */
#include "app/settings/pairing/device_pairing_authorize_screen.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/sharing/clipboard.h"
#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"
#include "app/settings/pairing/device_pairing_authorize_rules.h"
#include "app/settings/pairing/device_pairing_layout.h"

namespace zelvane {
namespace {

// These texts only travel inside exceptions thrown in runAuthorize, whose general handler replaces
// them with the copy's authorizationFailed; the page does not show them.
inline constexpr char kSignedByAnotherDevice[] = "Pairing authorization was signed by another device.";
inline constexpr char kAuthorizedByAnotherDevice[] = "Device access was authorized by another device.";
inline constexpr char kAuthorityUnavailable[] = "Device access authority is unavailable.";
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

const DevicePairingCopy& copyOf(const ZelvaneLocale& locale) {
  // The view passed on points into this array, so it has to be a named local that lives through
  // the call.
  const QByteArray language = locale.languageCode().toLower().toUtf8();
  return DevicePairingCopy::fromLanguage(
      std::string_view(language.constData(), static_cast<std::size_t>(language.size())));
}

void wipe(std::string& secret) {
  // The bytes are overwritten before clear(), which only sets the length to zero and would leave
  // them in the buffer. The span is built from size(), so the order cannot be swapped.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()));
  secret.clear();
}

// The result is a copy: a secret passed in still has to be wiped by the caller. For " abc\n" first
// is 1 and last is 3, which keeps three characters.
std::string trimmed(const std::string& value) {
  const auto first = value.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = value.find_last_not_of(" \t\r\n\f\v");
  return value.substr(first, last - first + 1);
}

}  // namespace

// copy_ is built from the member services_, as the parameter has been moved from by then. This
// relies on services_ being declared before copy_ in the class.
DevicePairingAuthorizeScreen::DevicePairingAuthorizeScreen(DevicePairingScreenServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), copy_(copyOf(services_.locale)) {}

DevicePairingAuthorizeScreen::~DevicePairingAuthorizeScreen() = default;

void DevicePairingAuthorizeScreen::setRequestText(const QString& text) {
  // Equal text stops here, so a two-way binding in the view does not echo back and forth.
  if (text == requestText_) return;
  requestText_ = text;
  emit requestTextChanged();
  if (errorText_.isEmpty()) return;
  errorText_.clear();
  emit changed();
}

bool DevicePairingAuthorizeScreen::shown() const { return !services_.isShown || services_.isShown(); }

UtcInstant DevicePairingAuthorizeScreen::now() const {
  if (services_.clock) return services_.clock->now();
  return SystemClock().now();
}

std::optional<UtcInstant> DevicePairingAuthorizeScreen::outputExpiry() const {
  // The package's expiry depends on the candidate it answers, so the two are set and cleared
  // together. A run stores either a package or a ticket, after clearOutput has dropped the earlier
  // one.
  if (package_) return package_->completableUntil(candidate_);
  if (ticket_) return UtcInstant::fromSeconds(ticket_->expiresAt());
  return std::nullopt;
}

QString DevicePairingAuthorizeScreen::expiresAtText() const {
  const std::optional<UtcInstant> expiry = outputExpiry();
  if (!expiry) return {};
  return QString::fromStdString(devicePairingExpiresAt(copy_, formatDevicePairingExpiry(*expiry)));
}

QString DevicePairingAuthorizeScreen::codeInstruction() const {
  if (package_ && package_->otpRequired()) {
    const std::string recipient =
        candidate_ ? devicePairingRecipientLabel(copy_, candidate_->clientType(), candidate_->clientOs())
                   : std::string(copy_.recipientOtherDevice);
    // The server sends the code when its challenge starts: the time its
    // enrolment ticket was issued at, else the time this device asked.
    const std::optional<UtcInstant> sentAt =
        package_->deviceEnrollmentTicket() ? UtcInstant::fromSeconds(package_->deviceEnrollmentTicket()->issuedAt())
                                           : askedAt_;
    // Without a start time there is no note at all, rather than one with a gap in it.
    if (!sentAt) return {};
    return QString::fromStdString(
        devicePairingNewDeviceCodeInstruction(copy_, recipient, formatDevicePairingExpiry(*sentAt),
                                              formatDevicePairingExpiry(package_->completableUntil(candidate_))));
  }
  // The note for a completion request uses the times of the source challenge, not the expiry of
  // the ticket shown as output.
  if (sourceChallenge_ && sourceChallenge_->emailConfirmationRequired() && sourceChallenge_->issuedAt()) {
    return QString::fromStdString(
        devicePairingCompletionCodeInstruction(copy_, formatDevicePairingExpiry(*sourceChallenge_->issuedAt()),
                                               formatDevicePairingExpiry(sourceChallenge_->expiresAt())));
  }
  return {};
}

QVariantMap DevicePairingAuthorizeScreen::texts() const {
  return {
      {QStringLiteral("title"), text(copy_.title)},
      {QStringLiteral("requestSectionTitle"), text(copy_.requestSectionTitle)},
      {QStringLiteral("requestIntro"), text(copy_.requestIntro)},
      {QStringLiteral("requestLabel"), text(copy_.requestFieldLabel)},
      {QStringLiteral("requestHint"), text(copy_.requestFieldHint)},
      {QStringLiteral("requestNote"), text(copy_.requestPublicDataNote)},
      {QStringLiteral("authorizeAction"), text(copy_.authorizeButton)},
      {QStringLiteral("outputSectionTitle"), text(copy_.resultTitle)},
      {QStringLiteral("outputIntro"), text(copy_.resultIntro)},
      {QStringLiteral("outputLabel"), text(copy_.authorizationFieldLabel)},
      {QStringLiteral("copyAction"), text(copy_.copyAuthorizationButton)},
  };
}

QString DevicePairingAuthorizeScreen::copyLabel() const {
  return copied_ ? ZelvaneLocalizations::lookup(services_.locale).devicePairingCopied()
                 : text(copy_.copyAuthorizationButton);
}

qreal DevicePairingAuthorizeScreen::sidePadding(qreal width) const { return devicePairingPagePadding(width).left; }

// For refusals before the run turns busy. The output of an earlier run stays on the page, since
// nothing has replaced it yet.
void DevicePairingAuthorizeScreen::fail(std::string_view message) {
  statusText_.clear();
  errorText_ = text(message);
  emit changed();
}

// Emits nothing; the caller emits changed() once its other fields are set too. copied_ belongs to
// the output, so a new one starts with the copy action's label again.
void DevicePairingAuthorizeScreen::clearOutput() {
  package_.reset();
  ticket_.reset();
  candidate_.reset();
  sourceChallenge_.reset();
  outputText_.clear();
  askedAt_.reset();
  copied_ = false;
}

void DevicePairingAuthorizeScreen::authorize() { launchDetached(authorizeRequest(), "Device pairing authorization"); }

QCoro::Task<void> DevicePairingAuthorizeScreen::authorizeRequest() {
  // running_ covers the whole run, while busy_ is set only after the password was confirmed.
  // Without running_ a second press during the dialog would start a second run.
  if (running_ || busy_) co_return;
  running_ = true;
  QPointer<DevicePairingAuthorizeScreen> self(this);
  co_await runAuthorize(self);
  // The controller may have been deleted during the wait; the QPointer is null then and the member
  // must not be written.
  if (self) self->running_ = false;
}

void DevicePairingAuthorizeScreen::copyAuthorization() {
  if (outputText_.isEmpty() || !services_.clipboard) return;
  // The output is public: a signed, single-use answer to one request.
  services_.clipboard->setText(outputText_.toStdString());
  // A repeated press writes the clipboard again, but the label has already changed and needs no
  // signal.
  if (copied_) return;
  copied_ = true;
  emit changed();
}

QCoro::Task<void> DevicePairingAuthorizeScreen::runAuthorize(QPointer<DevicePairingAuthorizeScreen> self) {
  // Refers to the object copy_ is bound to, not to a member inside the controller, so it does not
  // go through self after a wait.
  const DevicePairingCopy& copy = self->copy_;

  // The request, decoded and not expired.
  const std::optional<std::string> payload = normalizeDevicePairingPayload(self->requestText_.toStdString());
  if (!payload) {
    self->fail(copy.invalidRequest);
    co_return;
  }
  DevicePairingDecodedRequest request;
  try {
    request = decodeDevicePairingRequest(*payload);
  } catch (...) {
    self->fail(copy.invalidRequest);
    co_return;
  }
  const bool forCandidate = request.candidate.has_value();
  // Checked before the session and the password are asked for, so the owner does not type a
  // password for a request that has already run out.
  const UtcInstant checkedAt = self->now();
  if ((forCandidate && request.candidate->isExpired(checkedAt)) ||
      (!forCandidate && request.completion->isExpired(checkedAt))) {
    self->fail(copy.expiredRequest);
    co_return;
  }

  // A live device-bound session of this device.
  std::optional<ZelvaneRuntimeSession> session;
  // The function is copied into the coroutine's frame: if the controller goes during the wait, its
  // services go with it, and a lambda coroutine still running would lose its captures. The other
  // services are copied for the same reason.
  if (auto currentSession = self->services_.currentSession) {
    try {
      session = co_await currentSession();
    } catch (...) {
      session.reset();
    }
  }
  if (!self || !self->shown()) co_return;
  // The clock is read again, as the wait above may have taken a while.
  if (!session || session->isExpired(self->now())) {
    self->fail(copy.sessionRequired);
    co_return;
  }

  const bool confirmed = co_await confirmVaultPassword(self, *session);
  if (!self || !self->shown()) co_return;
  if (!confirmed) {
    self->fail(copy.passwordRequired);
    co_return;
  }

  // From here on an old output never stays next to the new request.
  self->busy_ = true;
  self->statusText_.clear();
  self->errorText_.clear();
  self->clearOutput();
  emit self->changed();

  // The handlers below only note the text here. An exception can arrive after the controller is
  // gone, so self is touched only after the check behind them.
  std::optional<std::string_view> failure;
  try {
    std::optional<std::string> token;
    if (auto stepUp = self->services_.stepUp) token = co_await stepUp(*session);
    if (!self || !self->shown()) co_return;
    // No step-up service, no token and a token of white space alone all end as an empty string and
    // are refused alike. The untrimmed original is wiped at once.
    std::string accessToken = token ? trimmed(*token) : std::string();
    if (token) wipe(*token);
    if (accessToken.empty()) {
      self->errorText_ = text(copy.verificationRequired);
      self->busy_ = false;
      emit self->changed();
      co_return;
    }

    std::optional<DevicePairingAuthorizationPackage> package;
    std::optional<DeviceEnrollmentTicket> ticket;
    if (forCandidate) {
      auto authorizeCandidate = self->services_.authorizeCandidate;
      if (!authorizeCandidate) throw StateError("No candidate authorizer.");
      // Taken before the call and after clearOutput, which would reset it. It stands in as the
      // sending time when the package carries no enrolment ticket.
      self->askedAt_ = self->now();
      package.emplace(co_await authorizeCandidate(*session, *request.candidate, accessToken));
      package->requireCandidateMatch(*request.candidate, self ? self->now() : SystemClock().now());
      // The package must match the candidate and also name this session's device as its signer;
      // otherwise it is dropped and the general failure text appears.
      if (package->authorizingDeviceId() != session->deviceId()) throw FormatException(kSignedByAnotherDevice);
    } else {
      // A completion request of another user is refused before the authorizer is called, so no
      // ticket is asked for it.
      if (request.completion->sourceChallenge().userId() != session->userId()) {
        throw FormatException(kAuthorityUnavailable);
      }
      auto authorizeCompletion = self->services_.authorizeCompletion;
      if (!authorizeCompletion) throw StateError("No completion authorizer.");
      ticket.emplace(co_await authorizeCompletion(*session, *request.completion, accessToken));
      // self may be null after the wait, so the system clock steps in and the check still runs.
      request.completion->requireTicketMatch(*ticket, self ? self->now() : SystemClock().now());
      if (ticket->authorizingDeviceId() != session->deviceId()) throw FormatException(kAuthorizedByAnotherDevice);
    }
    wipe(accessToken);
    if (!self || !self->shown()) co_return;

    if (package) {
      // The payload is read before the move, which leaves the local package without its contents.
      self->outputText_ = QString::fromStdString(package->encodedPayload());
      self->package_ = std::move(package);
      self->candidate_ = request.candidate;
    } else {
      self->outputText_ = QString::fromStdString(encodeDeviceEnrollmentTicket(*ticket));
      self->ticket_ = std::move(ticket);
      self->sourceChallenge_ = request.completion->sourceChallenge();
    }
    self->statusText_ = text(copy.authorizationCreated);
    self->errorText_.clear();
  } catch (const ZelvaneApiException& error) {
    // API failures get a text by their class; everything else, including the StateError and
    // FormatException above, gets the general one.
    failure = devicePairingAuthorizeApiFailureText(copy, error, forCandidate);
  } catch (...) {
    failure = copy.authorizationFailed;
  }
  if (!self || !self->shown()) co_return;
  if (failure) self->errorText_ = text(*failure);
  self->busy_ = false;
  emit self->changed();
}

// Asks until the password is confirmed, the dialog is cancelled or the page is gone. An empty try
// reopens the dialog with passwordEmpty, a wrong one with passwordInvalid; a cancel then returns
// false, and the caller shows passwordRequired.
QCoro::Task<bool> DevicePairingAuthorizeScreen::confirmVaultPassword(QPointer<DevicePairingAuthorizeScreen> self,
                                                                     ZelvaneRuntimeSession session) {
  const DevicePairingCopy& copy = self->copy_;
  std::optional<std::string> errorText;
  while (self && self->shown()) {
    auto requestPassword = self->services_.requestPassword;
    auto verifyPassword = self->services_.verifyPassword;
    if (!requestPassword || !verifyPassword) co_return false;
    std::optional<std::string> typed = co_await requestPassword(errorText);
    if (!typed) co_return false;
    if (!self || !self->shown()) {
      // The page went away while the dialog was open, so the typed text is wiped without being
      // used.
      wipe(*typed);
      co_return false;
    }
    // Only a truly empty text is caught here; blanks may be part of a password and go on to
    // verification untrimmed.
    if (typed->empty()) {
      errorText = std::string(copy.passwordEmpty);
      continue;
    }
    bool confirmed = false;
    bool expired = false;
    try {
      confirmed = co_await verifyPassword(session, *typed);
    } catch (const Z7EmailChallengeExpiredException&) {
      // Kept apart from a refusal so that the next dialog names the expired e-mail code instead of
      // a wrong password.
      expired = true;
    } catch (...) {
      confirmed = false;
    }
    // Wiped before the result is looked at, so both the return and the next round leave this copy
    // cleared.
    wipe(*typed);
    if (confirmed) co_return true;
    errorText = std::string(expired ? copy.emailCodeExpired : copy.passwordInvalid);
  }
  co_return false;
}

std::shared_ptr<NavigatorRoute> makeDevicePairingScreenRoute(DevicePairingScreenServices services,
                                                             RootNavigator& navigator) {
  // The services need the route and the route needs the controller built from them, so the lambdas
  // share a cell that is filled once the page exists. It holds a weak pointer: a strong one would
  // form a cycle from route to controller to lambda and keep the page alive. Until it is filled,
  // isShown answers false.
  auto route = std::make_shared<std::weak_ptr<NavigatorRoute>>();
  services.isShown = [route] {
    const std::shared_ptr<NavigatorRoute> page = route->lock();
    return page && page->isMounted();
  };
  if (!services.requestPassword) {
    QPointer<RootNavigator> host(&navigator);
    // Copied out because services is moved into the controller below. The lambda reads the route
    // cell when a dialog is asked for, not when it is created.
    ZelvaneLocale locale = services.locale;
    services.requestPassword = [route, host, locale](std::optional<std::string> errorText) {
      return showDevicePairingAuthorizePasswordDialog(ZelvaneDialogContext{host, *route, locale}, std::move(errorText));
    };
  }
  // Created without a parent, as the route takes it over through RouteContent. Both callbacks have
  // to be set before this move.
  auto* controller = new DevicePairingAuthorizeScreen(std::move(services));
  std::shared_ptr<NavigatorRoute> page = NavigatorRoute::create(
      RouteSettings{QString::fromLatin1(kDevicePairingScreenRoute), QVariant()}, RouteKind::page,
      RouteContent{controller,
                   QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/pairing/qml/DevicePairingAuthorizeScreen.qml"))});
  *route = page;
  return page;
}

}  // namespace zelvane
