// The question the sign-in flow asks before it restarts an interrupted first
// vault setup, and the texts of the related sign-in notices. This dialog only
// asks and answers; the sign-in screen decides when to ask and what a restart
// means.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <string_view>

#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

enum class Z7InterruptedSetupChoice { restartHere, cancel };

// The texts of the dialog and of the sign-in notices about a restart, one
// constant set per language (UTF-8).
struct Z7AccessRobustnessCopy {
  std::string_view dialogTitle;
  std::string_view bodyOtherDevice;
  std::string_view bodyThisDevice;
  std::string_view restartAction;
  std::string_view cancelAction;
  std::string_view passwordNeeded;
  std::string_view restartNoLongerPossible;
  std::string_view setupOpenElsewhere;

  // The set of it, fr, de, es, zh, ar, ja, pt, ko or ru; English for every
  // other code ("en" included). Deprecated codes are replaced by the caller
  // (ZelvaneLocale does).
  static const Z7AccessRobustnessCopy& forLanguage(std::string_view languageCode);
};

inline constexpr const char* kZ7InterruptedSetupDialogRoute = "interrupted-setup-dialog";

class Z7InterruptedSetupDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString restartLabel READ restartLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  Z7InterruptedSetupDialogController(const Z7AccessRobustnessCopy& copy, bool begunOnAnotherDevice, bool rightToLeft,
                                     QObject* parent = nullptr);

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  QString title() const { return title_; }
  QString body() const { return body_; }
  QString restartLabel() const { return restartLabel_; }
  QString cancelLabel() const { return cancelLabel_; }
  bool rightToLeft() const { return rightToLeft_; }

  Q_INVOKABLE void restart();
  Q_INVOKABLE void cancel();
  // A press on the barrier outside the dialog: closes it with cancel when it
  // is the top route (the dialogs above it take their own presses).
  Q_INVOKABLE void outsidePressed();

 private:
  void finish(Z7InterruptedSetupChoice choice);

  QString title_;
  QString body_;
  QString restartLabel_;
  QString cancelLabel_;
  bool rightToLeft_;
  std::weak_ptr<NavigatorRoute> route_;
};

// Asks whether to restart the setup here. Cancel when the calling view is no
// longer shown (nothing is shown), and when the dialog is closed without a
// choice (a press outside it, Escape, its route removed).
QCoro::Task<Z7InterruptedSetupChoice> showZ7InterruptedSetupChoiceDialog(ZelvaneDialogContext context,
                                                                         bool begunOnAnotherDevice);

}  // namespace zelvane
