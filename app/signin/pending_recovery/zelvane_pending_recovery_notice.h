// The notice the signed-out first pages (the welcome page and the sign-in
// form) show when this installation holds a recovery that can go on before
// sign-in: an installation restarted after it consumed a claim link, or
// whose browser never opened the identity verification, would otherwise
// show no trace of it. The notice asks once, after the page was built, and
// "Continue recovery" opens the level-2 recovery's route. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

struct ZelvanePendingRecoveryInputs {
  // True when a recovery of this installation can go on before sign-in.
  // Unset, absent or failing: none is shown.
  std::function<QCoro::Task<bool>()> pendingRecovery;
  // Opens the route that goes on with it.
  std::function<void()> openRecovery;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
};

class ZelvanePendingRecoveryNotice final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)

 public:
  explicit ZelvanePendingRecoveryNotice(ZelvanePendingRecoveryInputs inputs, QObject* parent = nullptr);

  bool shown() const { return shown_; }
  QString message() const { return texts_.recoveryPendingNotice(); }
  QString actionLabel() const { return texts_.recoveryPendingContinue(); }

  // The page was built: asks whether a recovery waits (once).
  Q_INVOKABLE void check();
  // "Continue recovery".
  Q_INVOKABLE void open();

  void setLocale(const ZelvaneLocale& locale);

 signals:
  void changed();

 private:
  ZelvanePendingRecoveryInputs inputs_;
  ZelvaneLocalizations texts_;
  bool shown_ = false;
  bool checked_ = false;
};

}  // namespace zelvane
