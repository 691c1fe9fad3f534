// The e-mail code dialog of every sign-in step-up and every Z2 e-mail
// challenge: it asks for the 6-digit code the server e-mailed and answers the
// typed code, or nothing. Checking the code is the caller's business; a new
// prompt for the same challenge comes through Z7EmailOtpPromptAttempts with a
// higher attempt number. Several code dialogs may be stacked; one dismiss
// call closes the whole stack of them at the top of the navigator.
//
// The dialog's texts are held here in 11 languages (ar, de, en, es, fr, it,
// ja, ko, pt, ru, zh); any other language gets the Italian ones. The code
// never reaches a log or a diagnostic line.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// moc cannot parse what the authentication headers pull in; it needs none of it.
#ifndef Q_MOC_RUN
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#endif
#include "app/l10n/zelvane_locale.h"
#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

// Why the code is asked; it only selects the dialog's title.
enum class ZelvaneEmailCodeReason {
  signIn,
  vaultAccess,
  vaultSetup,
  authorizeDevice,
  checkIn,
  revokeDevice,
  exportVault,
  passwordChange,
  identityUpdate,
};

// Everything the dialog shows, in the language of one locale.
struct ZelvaneEmailCodeDialogTexts {
  QString title;
  QString instruction;
  QString deliveryNote;  // empty: no note (delivery notRequired or unknown)
  QString fieldLabel;
  QString validationMessage;
  QString cancelLabel;
  QString confirmLabel;

  bool operator==(const ZelvaneEmailCodeDialogTexts&) const = default;
};

// The texts for the request: the reason's title unless the purpose is
// registerInitial, the instruction of the attempt and the delivery note with
// local times (HH:mm, 24-hour).
ZelvaneEmailCodeDialogTexts zelvaneEmailCodeDialogTexts(const ZelvaneLocale& locale,
                                                        const ZelvaneZ2EmailOtpRequest& request,
                                                        std::optional<ZelvaneEmailCodeReason> reason);

// The route name and tag (its settings argument) of every code dialog.
inline constexpr const char* kZelvaneEmailCodeDialogRoute = "email-code-dialog";

// The controller of one dialog: its texts for the view and what the view's
// two actions do. Owned by its route.
class ZelvaneEmailCodeDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString viewKey READ viewKey CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString instruction READ instruction CONSTANT)
  Q_PROPERTY(QString deliveryNote READ deliveryNote CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  // The validation message while the last confirm was refused, else empty.
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)

 public:
  using ExitReporter = std::function<void(ZelvaneAuthFlowDialogExit)>;

  ZelvaneEmailCodeDialogController(ZelvaneEmailCodeDialogTexts texts, QString purposeWireValue, bool rightToLeft,
                                   ExitReporter reportExit, QObject* parent = nullptr);

  // The route the controller finishes; set once before it is shown.
  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  // "z2-email-otp-" + purpose wire value; the view's keys end "-dialog",
  // "-field", "-cancel" and "-submit".
  QString viewKey() const { return viewKey_; }
  QString title() const { return texts_.title; }
  QString instruction() const { return texts_.instruction; }
  QString deliveryNote() const { return texts_.deliveryNote; }
  QString fieldLabel() const { return texts_.fieldLabel; }
  QString cancelLabel() const { return texts_.cancelLabel; }
  QString confirmLabel() const { return texts_.confirmLabel; }
  bool rightToLeft() const { return rightToLeft_; }
  QString message() const { return message_; }

  // The field's text, sent once: when it is exactly six digits (after
  // trimming) the dialog closes with it; otherwise it stays open with the
  // validation message.
  Q_INVOKABLE void confirm(const QString& fieldText);
  // Closes the dialog with nothing.
  Q_INVOKABLE void cancel();

 signals:
  void messageChanged();

 private:
  void setMessage(const QString& message);

  ZelvaneEmailCodeDialogTexts texts_;
  QString viewKey_;
  bool rightToLeft_;
  ExitReporter reportExit_;
  std::weak_ptr<NavigatorRoute> route_;
  QString message_;
};

// Shows the dialog over the calling view and completes with the trimmed code
// when the person confirms, with nothing when the dialog is cancelled or its
// route closed by other means, and with nothing at once (no dialog, no
// diagnostic line) when the calling view is no longer shown. Writes one line
// to the auth-flow observation current at the start: stage emailDialog,
// outcome supplied or cancelled, and the last reported exit (routeClosed
// when the route went without an action).
QCoro::Task<std::optional<std::string>> showZelvaneZ2EmailOtpDialog(ZelvaneDialogContext context,
                                                                    ZelvaneZ2EmailOtpRequest request,
                                                                    std::optional<ZelvaneEmailCodeReason> reason);

// Pops, from the top of the navigator, every code dialog, stopping at the
// first route that is not one. Their callers receive nothing. Answers how
// many were closed.
int dismissZelvaneZ2EmailOtpDialogs(RootNavigator& navigator);

// How many times each challenge was prompted, for the attempt number of the
// next prompt: the 16 most recently prompted challenges are remembered.
class Z7EmailOtpPromptAttempts {
 public:
  static constexpr std::size_t capacity = 16;

  // Counts a prompt of the challenge (it becomes the most recent one; the
  // oldest is forgotten when 16 are held) and builds its request.
  ZelvaneZ2EmailOtpRequest nextRequest(const ZelvaneDeviceAuthorizationChallenge& challenge);

  std::size_t size() const { return counts_.size(); }
  // The challenge ids, oldest first.
  std::vector<std::string> challengeIds() const;

 private:
  std::vector<std::pair<std::string, int>> counts_;  // insertion order
};

}  // namespace zelvane
