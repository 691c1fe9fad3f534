// The profile page's quick app unlock group. While the app-lock controller
// is not initialised, or the device has no device authentication (the Linux
// desktop never has), the group shows the unavailable pill and no switch.
// Otherwise its switch turns the app lock on or off through the controller;
// a second change while the first waits is ignored, and a refusal shows the
// snack bar `appLockUnavailable`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class ZelvaneAppLockController;

// What the group needs of the app-lock controller.
class ProfileAppLock {
 public:
  virtual ~ProfileAppLock() = default;
  virtual bool initialized() const = 0;
  // The device can prompt for device authentication.
  virtual bool supported() const = 0;
  virtual bool enabled() const = 0;
  // Starts the controller's initialisation; not awaited.
  virtual void startInitialize() = 0;
  // True when the choice was stored.
  virtual QCoro::Task<bool> setEnabled(bool enable, std::string reason) = 0;
  // `listener` hears every change of the controller until the returned
  // object is dropped.
  virtual std::shared_ptr<void> listen(std::function<void()> listener) = 0;
};

// The app's controller, which outlives the page.
std::shared_ptr<ProfileAppLock> profileAppLockOver(ZelvaneAppLockController& controller);

struct ProfileAppLockSectionInputs {
  std::shared_ptr<ProfileAppLock> appLock;
  // Records the stored choice in the view model.
  std::function<void(bool enabled)> recordChoice;
  std::function<void(QString message)> showSnack;
  ZelvaneLocale locale{QStringLiteral("en")};
};

class ProfileAppLockSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool available READ available NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString rowTitle READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString unavailableLabel READ unavailableLabel NOTIFY changed)

 public:
  // Starts the controller's initialisation when it has not run yet.
  explicit ProfileAppLockSection(ProfileAppLockSectionInputs inputs, QObject* parent = nullptr);
  ~ProfileAppLockSection() override;

  void setLocale(const ZelvaneLocale& locale);

  bool available() const;
  bool enabled() const;
  bool busy() const { return busy_; }
  QString title() const { return texts_.profileAppLockTitle(); }
  QString subtitle() const { return texts_.profileAppLockSubtitle(); }
  QString unavailableLabel() const;

  // The switch: ignored while busy or unavailable.
  Q_INVOKABLE void toggle(bool enable);
  // The same as an awaitable task, for tests.
  static QCoro::Task<void> toggleAppLock(QPointer<ProfileAppLockSection> self, bool enable);

 signals:
  void changed();

 private:
  ProfileAppLockSectionInputs inputs_;
  ZelvaneLocalizations texts_;
  std::shared_ptr<void> listening_;
  bool busy_ = false;
};

}  // namespace zelvane
