// The state of the notice that warns of a closing session: it shows exactly
// while the session lifecycle controller's idle-warning flag is set, with the
// active language's "sessionIdleWarning" text for 60 seconds. The number is
// fixed; it does not count down.
#pragma once

#include <QObject>
#include <QString>

#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class ZelvaneCurrentAppSessionLifecycleController;

class SessionIdleWarningState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showing READ showing NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  static constexpr std::int64_t kShownSeconds = 60;

  // Follows the controller (which must outlive this object, or be null: no
  // session, no notice) in the given language.
  SessionIdleWarningState(ZelvaneCurrentAppSessionLifecycleController* lifecycle, ZelvaneLocalizations localizations,
                          QObject* parent = nullptr);
  ~SessionIdleWarningState() override;

  bool showing() const { return showing_; }
  QString text() const { return localizations_.sessionIdleWarning(kShownSeconds); }
  void setLocalizations(ZelvaneLocalizations localizations);

 signals:
  void changed();

 private:
  void follow();

  ZelvaneCurrentAppSessionLifecycleController* lifecycle_;
  ZelvaneLocalizations localizations_;
  int listener_ = 0;
  bool showing_ = false;
};

}  // namespace zelvane
