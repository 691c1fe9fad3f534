// The vault export's password dialog: the title, a line saying what the
// password authorizes, one obscured field, the error text of the previous
// try (when there is one), Cancel and Export. Each try is a dialog of its
// own: the export step checks the typed text after the dialog closed and
// shows a new one with the refusal's text.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include "app/home/heartbeat/owner_alive_check_password_dialog.h"

namespace zelvane {

class HomeShellShared;

inline constexpr char kHomeShellVaultExportPasswordDialogRoute[] = "vault-export-password-dialog";

// The dialog's texts and the export step's refusals in the shell's language
// (English for a language they lack); the expired-code text is the device
// pairing's.
struct HomeShellVaultExportTexts {
  QString title;
  QString body;
  QString fieldLabel;
  QString cancel;
  QString confirm;
  QString passwordRequired;
  QString passwordInvalid;
  QString emailCodeExpired;

  static HomeShellVaultExportTexts of(const HomeShellShared& shell);
};

class HomeShellVaultExportPasswordDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString errorText READ errorText CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  HomeShellVaultExportPasswordDialogController(HomeShellVaultExportTexts texts, QString errorText, bool rightToLeft,
                                               QObject* parent = nullptr);

  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  QString fieldLabel() const { return texts_.fieldLabel; }
  QString cancelLabel() const { return texts_.cancel; }
  QString confirmLabel() const { return texts_.confirm; }
  // Empty: no error line.
  QString errorText() const { return errorText_; }
  bool rightToLeft() const { return rightToLeft_; }

  // Ends the dialog with the field's text (Export, or the field submitted);
  // once only, like cancel.
  Q_INVOKABLE void confirm(const QString& fieldText);
  // Ends it with no value.
  Q_INVOKABLE void cancel();

 signals:
  // The typed text, or an invalid value for none.
  void finished(const QVariant& answer);

 private:
  void finish(const QVariant& answer);

  HomeShellVaultExportTexts texts_;
  QString errorText_;
  bool rightToLeft_;
  bool finished_ = false;
};

// Shows one dialog through the host (which owns the controller from then
// on): the typed text (possibly empty), or none when cancelled, closed
// otherwise or when there is no host.
QCoro::Task<std::optional<QString>> showHomeShellVaultExportPasswordDialog(OwnerAliveCheckDialogHost host,
                                                                           HomeShellVaultExportTexts texts,
                                                                           QString errorText, bool rightToLeft);

}  // namespace zelvane
