// The alive-check's password dialog: title, one obscured field, Cancel and
// Confirm. The typed text leaves the view only on confirm; the view clears
// its field when it closes.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "app/l10n/zelvane_locale.h"

namespace zelvane {

class NavigatorRoute;
class RootNavigator;

inline constexpr char kOwnerAliveCheckPasswordDialogRoute[] = "owner-alive-check-password";

class OwnerAliveCheckPasswordDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  explicit OwnerAliveCheckPasswordDialogController(const ZelvaneLocale& locale, QObject* parent = nullptr);

  QString title() const { return title_; }
  QString fieldLabel() const { return fieldLabel_; }
  QString confirmLabel() const { return confirmLabel_; }
  QString cancelLabel() const { return cancelLabel_; }
  bool rightToLeft() const { return rightToLeft_; }

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }
  // Closes the dialog with the field's text (the confirm button, or the field submitted).
  Q_INVOKABLE void confirm(const QString& fieldText);
  // Closes it with no value.
  Q_INVOKABLE void cancel();

 private:
  QString title_;
  QString fieldLabel_;
  QString confirmLabel_;
  QString cancelLabel_;
  bool rightToLeft_;
  std::weak_ptr<NavigatorRoute> route_;
};

// Asks for the account password over the calling screen's route: the typed
// text, or none when cancelled, closed otherwise or when the caller's route is
// no longer shown (then nothing opens).
QCoro::Task<std::optional<QString>> promptOwnerAliveCheckPassword(QPointer<RootNavigator> navigator,
                                                                  std::weak_ptr<NavigatorRoute> caller,
                                                                  ZelvaneLocale locale);

}  // namespace zelvane
