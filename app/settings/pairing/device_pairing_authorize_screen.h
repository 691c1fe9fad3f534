// The "Add device" page on a device already active for the signed-in owner:
// the owner pastes the request a new device shows, confirms the vault
// password, passes a fresh account verification, and this device produces
// one authorization valid only for that request, shown as a QR code and as
// text to copy. Two kinds of request: a pairing candidate (answered with a
// signed authorization package) and a Key Authority completion request of a
// registered device (answered with a signed enrolment ticket).
//
// The cryptographic work is the root's, behind the services this page is
// given; the page decodes and checks what goes in and what comes out, drops
// results once it is no longer shown, and turns every failure into one of its
// texts. UI thread only. The view is settings/pairing/qml/DevicePairingAuthorizeScreen.qml.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/clock.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/records/devices/device_pairing_copy.h"

namespace zelvane {

class Clipboard;
class NavigatorRoute;
class RootNavigator;

// What the page stands on; the root binds each to its own operation.
struct DevicePairingScreenServices {
  // The runtime's device-bound session (ensureBootstrapped); none or a
  // failure: no session.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> currentSession;
  // True when the vault password is confirmed on this device; may fail with
  // Z7EmailChallengeExpiredException.
  std::function<QCoro::Task<bool>(ZelvaneRuntimeSession session, std::string password)> verifyPassword;
  // A fresh account-verification access token, or none.
  std::function<QCoro::Task<std::optional<std::string>>(ZelvaneRuntimeSession session)> stepUp;
  // The signed authorization package for a pairing candidate.
  std::function<QCoro::Task<DevicePairingAuthorizationPackage>(
      ZelvaneRuntimeSession session, DevicePairingCandidateRequest candidateRequest, std::string stepUpAccessToken)>
      authorizeCandidate;
  // The signed enrolment ticket for a Key Authority completion request.
  std::function<QCoro::Task<DeviceEnrollmentTicket>(ZelvaneRuntimeSession session,
                                                    DeviceKeyAuthorityCompletionRequest completionRequest,
                                                    std::string stepUpAccessToken)>
      authorizeCompletion;
  // The password dialog with the error text of the previous try: the text
  // typed (untrimmed, possibly empty), or none when it was cancelled.
  // makeDevicePairingScreenRoute binds it to the page's own dialog.
  std::function<QCoro::Task<std::optional<std::string>>(std::optional<std::string> errorText)> requestPassword;
  // Where "Copy authorization" puts the output; none: the button does nothing.
  std::shared_ptr<Clipboard> clipboard;
  // The time the request's expiry and the result are checked at; none: the system clock.
  std::shared_ptr<const Clock> clock;
  ZelvaneLocale locale{QStringLiteral("en")};
  // Whether the page is still shown; none: while the controller lives.
  std::function<bool()> isShown;
};

class DevicePairingAuthorizeScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString requestText READ requestText WRITE setRequestText NOTIFY requestTextChanged)
  Q_PROPERTY(QString outputText READ outputText NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasOutput READ hasOutput NOTIFY changed)
  Q_PROPERTY(QString expiresAtText READ expiresAtText NOTIFY changed)
  Q_PROPERTY(QString codeInstruction READ codeInstruction NOTIFY changed)
  // The copy button's label: "Copied" once this output was copied, else its action.
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  // The page's fixed texts by field name ("title", "requestIntro", ...).
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  explicit DevicePairingAuthorizeScreen(DevicePairingScreenServices services, QObject* parent = nullptr);
  ~DevicePairingAuthorizeScreen() override;

  const DevicePairingCopy& copy() const { return copy_; }
  QString requestText() const { return requestText_; }
  // A new request text clears the error of the previous try.
  void setRequestText(const QString& text);
  QString outputText() const { return outputText_; }
  bool busy() const { return busy_; }
  QString statusText() const { return statusText_; }
  QString errorText() const { return errorText_; }
  // A package or a ticket is held and its expiry is known.
  bool hasOutput() const { return outputExpiry().has_value(); }
  // "Expires at HH:mm", empty without an output.
  QString expiresAtText() const;
  // The e-mail code note, empty when there is none.
  QString codeInstruction() const;
  QString copyLabel() const;
  bool copied() const { return copied_; }
  QVariantMap texts() const;
  bool rightToLeft() const { return services_.locale.textDirection() == Qt::RightToLeft; }

  const std::optional<DevicePairingAuthorizationPackage>& package() const { return package_; }
  const std::optional<DeviceEnrollmentTicket>& ticket() const { return ticket_; }
  const std::optional<DevicePairingCandidateRequest>& candidate() const { return candidate_; }
  const std::optional<ZelvaneDeviceAuthorizationChallenge>& sourceChallenge() const { return sourceChallenge_; }
  // When the output is no longer completable: the package's for its
  // candidate, else the ticket's "expires_at".
  std::optional<UtcInstant> outputExpiry() const;

  // The authorize button. A press while an earlier one still runs (its
  // session check or password dialog included) does nothing.
  Q_INVOKABLE void authorize();
  // The same action, awaitable (tests, and the button through it).
  QCoro::Task<void> authorizeRequest();
  // The copy button: the output text onto the clipboard.
  Q_INVOKABLE void copyAuthorization();
  // Left and right padding of the page's content for the available width.
  Q_INVOKABLE qreal sidePadding(qreal width) const;

 signals:
  void changed();
  void requestTextChanged();

 private:
  static QCoro::Task<void> runAuthorize(QPointer<DevicePairingAuthorizeScreen> self);
  static QCoro::Task<bool> confirmVaultPassword(QPointer<DevicePairingAuthorizeScreen> self,
                                                ZelvaneRuntimeSession session);
  bool shown() const;
  UtcInstant now() const;
  void fail(std::string_view text);
  void clearOutput();

  DevicePairingScreenServices services_;
  const DevicePairingCopy& copy_;
  QString requestText_;
  QString outputText_;
  std::optional<DevicePairingAuthorizationPackage> package_;
  std::optional<DeviceEnrollmentTicket> ticket_;
  std::optional<DevicePairingCandidateRequest> candidate_;
  std::optional<ZelvaneDeviceAuthorizationChallenge> sourceChallenge_;
  bool busy_ = false;
  bool running_ = false;
  bool copied_ = false;
  // When this device asked for the output (the e-mail code goes out then).
  std::optional<UtcInstant> askedAt_;
  QString statusText_;
  QString errorText_;
};

// The page as a route for the root navigator: the controller (owned by the
// route), its view, a password dialog over `navigator` on top of this page
// unless the services bring their own, and the shown check of the route.
// Push it with RootNavigator::pushRoute; it completes with none when popped.
std::shared_ptr<NavigatorRoute> makeDevicePairingScreenRoute(DevicePairingScreenServices services,
                                                             RootNavigator& navigator);

inline constexpr char kDevicePairingScreenRoute[] = "device-pairing-page";

}  // namespace zelvane
