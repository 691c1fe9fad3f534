// The new device's pairing screen. It prepares this installation's request
// (a Key Authority completion request when the root has one for it, else a
// pairing candidate request), shows it as a QR code and as text to carry to
// an active device, takes the authorization that device produced (pasted),
// asks for the e-mail code when the authorization needs one and completes
// the pairing through the root. Every wait is followed by the attempt check:
// when the root's authentication generation moved on, the screen drops its
// results, clears its state once and starts the root's clean-up.
//
// The root's route builder hands every input down (this folder sits below
// the root). The view (DevicePairingConsumeScreen.qml) binds to the
// properties. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/utc_instant.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#endif
#include "app/settings/pairing/device_pairing_consume_copy.h"

namespace zelvane {

class Clipboard;
class Clock;

// The most of a pasted authorization the screen keeps (an authorization
// with its enrolment ticket is a few KB); the records' own limits stay.
inline constexpr qsizetype kDevicePairingPastedPayloadLimit = 64 * 1024;

// What the root's route builder gives the screen.
struct DevicePairingConsumeInputs {
  ZelvaneLocale locale{QStringLiteral("en")};
  // The root's authentication generation when the route was built, and now.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  // The root's clean-up of an invalidated attempt (user id or none).
  std::function<QCoro::Task<void>(std::optional<std::string>)> clearInvalidatedAuthenticationAttempt;
  // The root's completion after the pairing: the vault restore and the
  // sign-in completion for the paired session.
  std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t)> onPaired;
  std::function<QCoro::Task<DevicePairingCandidateRequest>(std::int64_t)> prepareCandidate;
  // Drops the root's remembered candidate when the payload is its (or none
  // is given). Unset: nothing is dropped.
  std::function<void(std::optional<std::string>)> discardRequest;
  // (candidate, package, e-mail code, session e-mail code resolver, generation).
  std::function<QCoro::Task<ZelvaneRuntimeSession>(DevicePairingCandidateRequest, DevicePairingAuthorizationPackage,
                                                   std::optional<std::string>, ZelvaneZ2EmailOtpResolverPtr,
                                                   std::int64_t)>
      completePairing;
  // None when this installation needs a pairing candidate instead.
  std::function<QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>>(std::int64_t)> prepareCompletion;
  // (completion request, ticket, generation).
  std::function<QCoro::Task<ZelvaneRuntimeSession>(DeviceKeyAuthorityCompletionRequest, DeviceEnrollmentTicket,
                                                   std::int64_t)>
      completeAccess;
  // The view model receives the newly paired device.
  std::function<void(const AuthorizedDevice&)> addAuthorizedDevice;
  // The root state a pairing observation owner made here names, and the
  // root's handler of such an owner opening (true) and closing (false).
  const void* observationRoot = nullptr;
  std::function<void(ZelvanePairingObservationOwner&, bool)> observationOwnerChanged;
  // Asks the owner for the session's e-mail code (the code dialog, reason
  // sign-in); answers the code or none.
  std::function<QCoro::Task<std::optional<std::string>>(ZelvaneZ2EmailOtpRequest)> askSessionEmailCode;
  // Where "Copy request" puts the payload; null: the desktop's clipboard.
  std::shared_ptr<Clipboard> clipboard;
  // Null: the system clock.
  const Clock* clock = nullptr;
};

// The local time of day of `instant` as "HH:mm".
QString devicePairingTimeOfDay(UtcInstant instant);

// The pasted text without blanks around and without any run of white space
// inside; none when nothing is left.
std::optional<std::string> normalizeDevicePairingPayload(const QString& text);

class DevicePairingConsumeScreen final : public QObject {
  Q_OBJECT
  // The fixed texts of the page by field name (title, requestIntro, ...).
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
  Q_PROPERTY(bool completing READ completing NOTIFY changed)
  Q_PROPERTY(QString requestPayload READ requestPayload NOTIFY changed)
  // "Expires at HH:mm" when a request and its expiry are known, else empty;
  // the QR code shows exactly then.
  Q_PROPERTY(QString requestExpiry READ requestExpiry NOTIFY changed)
  Q_PROPERTY(bool showsRequest READ showsRequest NOTIFY changed)
  // The completion request's e-mail code instruction, else empty.
  Q_PROPERTY(QString completionCodeInstruction READ completionCodeInstruction NOTIFY changed)
  Q_PROPERTY(QString authorizationText READ authorizationText WRITE setAuthorizationText NOTIFY changed)
  Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY changed)
  Q_PROPERTY(bool codeRequired READ codeRequired NOTIFY changed)
  Q_PROPERTY(QString codeHelp READ codeHelp NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool canComplete READ canComplete NOTIFY changed)
  Q_PROPERTY(bool canRegenerate READ canRegenerate NOTIFY changed)
  Q_PROPERTY(bool canScan READ canScan NOTIFY changed)
  // The copy button's label: "Copied" once this request was copied, else its action.
  Q_PROPERTY(QString copyRequestLabel READ copyRequestLabel NOTIFY changed)
  Q_PROPERTY(bool requestCopied READ requestCopied NOTIFY changed)

 public:
  // Starts the first preparation.
  explicit DevicePairingConsumeScreen(DevicePairingConsumeInputs inputs, QObject* parent = nullptr);
  // Leaving the screen hands the shown request to the request discard.
  ~DevicePairingConsumeScreen() override;

  const DevicePairingConsumeCopy& copy() const { return *copy_; }
  QVariantMap texts() const;
  bool rightToLeft() const;
  bool preparing() const { return preparing_; }
  bool completing() const { return completing_; }
  QString requestPayload() const { return requestPayload_; }
  QString requestExpiry() const;
  bool showsRequest() const { return !requestExpiry().isEmpty(); }
  QString completionCodeInstruction() const;
  QString authorizationText() const { return authorizationText_; }
  QString codeText() const { return codeText_; }
  bool codeRequired() const { return codeRequired_; }
  QString codeHelp() const;
  QString errorText() const { return errorText_.value_or(QString()); }
  QString statusText() const { return statusText_.value_or(QString()); }
  bool canComplete() const { return !preparing_ && !completing_ && (candidate_ || completionRequest_); }
  bool canRegenerate() const { return !preparing_ && !completing_; }
  bool canScan() const { return !completing_; }
  const std::optional<DevicePairingCandidateRequest>& candidate() const { return candidate_; }
  const std::optional<DeviceKeyAuthorityCompletionRequest>& completionRequest() const { return completionRequest_; }
  std::optional<std::int64_t> attemptGeneration() const { return attemptGeneration_; }
  const std::optional<std::string>& pairedUserId() const { return pairedUserId_; }

  QString copyRequestLabel() const;
  bool requestCopied() const { return requestCopied_; }

  // Every change of the authorization field recomputes the code requirement;
  // a change of either field clears the error of the previous try.
  void setAuthorizationText(const QString& text);
  void setCodeText(const QString& text);
  // The page padding for an available width: left, right, top, bottom.
  Q_INVOKABLE QVariantMap pagePadding(double availableWidth) const;
  // "Copy request": the shown payload (public data only) to the clipboard.
  Q_INVOKABLE void copyRequest();
  // "Generate a new request": the root forgets the shown candidate, and a
  // new preparation starts.
  Q_INVOKABLE void regenerate();
  // "Scan authorization": this build reads authorizations by pasting.
  Q_INVOKABLE void scan();
  // "Complete pairing".
  Q_INVOKABLE void complete();

  // The route builder's new inputs; a new authentication generation while an
  // attempt is held clears the screen and starts the root's clean-up.
  void setInputs(DevicePairingConsumeInputs inputs);

  // The operations behind the buttons; each completes when it ended (also
  // when the screen went away meanwhile).
  QCoro::Task<void> prepareRequest();
  QCoro::Task<void> completePairing();

 signals:
  void changed();

 private:
  static QCoro::Task<void> runPrepare(QPointer<DevicePairingConsumeScreen> self);
  static QCoro::Task<void> runComplete(QPointer<DevicePairingConsumeScreen> self);
  static QCoro::Task<void> handleInvalidated(QPointer<DevicePairingConsumeScreen> self,
                                             std::function<QCoro::Task<void>(std::optional<std::string>)> cleanUp,
                                             std::int64_t generation, std::optional<std::string> userId);
  // Clears the attempt (invalidation) and answers whether `generation` was it.
  bool resetAttempt(std::int64_t generation);
  void refreshCodeRequirement();
  void setError(std::string_view text);
  void clearStatusAndSetError(std::string_view text);
  // The error text of a failed completion (steps 7 to 10).
  std::string_view completionFailureText(const std::exception_ptr& failure, bool codeSent);
  void emitFailure(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneAuthFlowStage stage,
                   const std::exception_ptr& failure, std::int64_t generation) const;
  UtcInstant now() const;
  std::optional<UtcInstant> requestExpiresAt() const;

  DevicePairingConsumeInputs inputs_;
  const DevicePairingConsumeCopy* copy_;
  QString authorizationText_;
  QString requestPayload_;
  QString codeText_;
  std::optional<DevicePairingCandidateRequest> candidate_;
  std::optional<DeviceKeyAuthorityCompletionRequest> completionRequest_;
  bool preparing_ = true;
  bool completing_ = false;
  bool codeRequired_ = false;
  bool requestCopied_ = false;
  std::optional<UtcInstant> codeSentAt_;
  std::optional<UtcInstant> codeValidUntil_;
  std::optional<QString> statusText_;
  std::optional<QString> errorText_;
  std::optional<std::int64_t> attemptGeneration_;
  std::optional<std::string> pairedUserId_;
};

}  // namespace zelvane
