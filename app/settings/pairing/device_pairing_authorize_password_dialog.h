// The password dialog of the authorizing device's pairing page: the title,
// the confirmation line, one obscured field, the error text of the previous
// try (when there is one), Cancel and Verify. Each try is a dialog of its
// own: the page checks the typed text after the dialog closed and shows a new
// one with the refusal's text.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/records/devices/device_pairing_copy.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

inline constexpr char kDevicePairingAuthorizePasswordDialogRoute[] = "device-pairing-password-dialog";

class DevicePairingAuthorizePasswordDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString errorText READ errorText CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  DevicePairingAuthorizePasswordDialogController(const DevicePairingCopy& copy, QString cancelLabel, QString errorText,
                                                 bool rightToLeft, QObject* parent = nullptr);

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  QString title() const { return title_; }
  QString body() const { return body_; }
  QString fieldLabel() const { return title_; }
  QString cancelLabel() const { return cancelLabel_; }
  QString confirmLabel() const { return confirmLabel_; }
  // Empty: no error line.
  QString errorText() const { return errorText_; }
  bool rightToLeft() const { return rightToLeft_; }

  // Closes the dialog with the field's text as typed (Verify, or the field
  // submitted); once only, like cancel.
  Q_INVOKABLE void confirm(const QString& fieldText);
  // Closes it with no value.
  Q_INVOKABLE void cancel();

 private:
  void finish(const QVariant& answer);

  QString title_;
  QString body_;
  QString cancelLabel_;
  QString confirmLabel_;
  QString errorText_;
  bool rightToLeft_;
  bool finished_ = false;
  std::weak_ptr<NavigatorRoute> route_;
};

// Shows one dialog over the context's navigator: the typed text (possibly
// empty), or none when it was cancelled, its route removed, or the context
// is not mounted (nothing is shown then).
QCoro::Task<std::optional<std::string>> showDevicePairingAuthorizePasswordDialog(ZelvaneDialogContext context,
                                                                                 std::optional<std::string> errorText);

}  // namespace zelvane
