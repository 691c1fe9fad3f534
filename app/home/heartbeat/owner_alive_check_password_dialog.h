// The alive-check's password dialog: title, one obscured field, Cancel and
// Confirm. The typed text leaves the view only on confirm; the view clears
// its field when it closes. With a password check, a confirm closes the
// dialog only once the check accepts the text: while it runs the dialog is
// busy, and a refused text leaves the dialog open with its error text.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/zelvane_locale.h"

namespace zelvane {

inline constexpr char kOwnerAliveCheckPasswordDialogRoute[] = "owner-alive-check-password-dialog";

class OwnerAliveCheckPasswordDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString errorText READ errorText NOTIFY checkChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY checkChanged)

 public:
  // Whether a typed password is the account's; false for any failure.
  using PasswordCheck = std::function<QCoro::Task<bool>(std::string password)>;

  explicit OwnerAliveCheckPasswordDialogController(const ZelvaneLocale& locale, PasswordCheck check = {},
                                                   QObject* parent = nullptr);

  QString title() const { return title_; }
  QString fieldLabel() const { return fieldLabel_; }
  QString confirmLabel() const { return confirmLabel_; }
  QString cancelLabel() const { return cancelLabel_; }
  bool rightToLeft() const { return rightToLeft_; }
  // The last refusal's text; empty before one and while a check runs.
  QString errorText() const { return errorText_; }
  bool busy() const { return busy_; }

  // Closes the dialog with the field's text (the confirm button, or the
  // field submitted), once the password check (if any) accepts it; ignored
  // while a check runs and once the dialog has closed.
  Q_INVOKABLE void confirm(const QString& fieldText);
  // Closes it with no value; once only (a check still running is dropped).
  Q_INVOKABLE void cancel();

 signals:
  // The dialog's answer: the text, or an invalid value for none.
  void finished(const QVariant& answer);
  void checkChanged();

 private:
  static QCoro::Task<void> check(QPointer<OwnerAliveCheckPasswordDialogController> self, PasswordCheck passwordCheck,
                                 QString typed);
  void finish(const QVariant& answer);

  QString title_;
  QString fieldLabel_;
  QString confirmLabel_;
  QString cancelLabel_;
  QString refusedText_;
  bool rightToLeft_;
  PasswordCheck check_;
  QString errorText_;
  bool busy_ = false;
  bool finished_ = false;
};

// Shows a dialog over the calling screen as a modal popup and completes with
// the value it ends with: the controller (the host owns it from then on), the
// route name and the view; the host ends the dialog's route with the value of
// the controller's `finished(QVariant)` signal, and answers none when the
// calling screen is no longer shown or the route goes without an answer. The
// root's route builder hands its DialogHost on the root navigator.
using OwnerAliveCheckDialogHost =
    std::function<QCoro::Task<std::optional<QVariant>>(QObject* controller, QString routeName, QUrl view)>;

// Asks for the account password through the host: the typed text (one
// `check` accepted, when given), or none when cancelled, closed otherwise or
// when nothing could be shown.
QCoro::Task<std::optional<QString>> promptOwnerAliveCheckPassword(
    OwnerAliveCheckDialogHost host, ZelvaneLocale locale,
    OwnerAliveCheckPasswordDialogController::PasswordCheck check = {});

}  // namespace zelvane
