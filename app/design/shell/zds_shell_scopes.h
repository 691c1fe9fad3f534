// The scopes the adaptive scaffold hands to its pages: the shell scope
// (account and whether the compact shell shows), the reveal scope and the
// activation of the page.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QEasingCurve>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <optional>

#include "app/design/components/zds_motion_items.h"
#include "app/design/shell/zds_destination.h"

namespace zelvane {

class ZdsShellScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelvane::ZdsAccountSummary* accountSummary READ accountSummary WRITE setAccountSummary NOTIFY
                 accountSummaryChanged)
  Q_PROPERTY(bool isCompact READ isCompact WRITE setIsCompact NOTIFY isCompactChanged)

 public:
  using QQuickItem::QQuickItem;
  ZdsAccountSummary* accountSummary() const { return accountSummary_; }
  // Tells dependants only when another summary object is set.
  void setAccountSummary(ZdsAccountSummary* summary);
  bool isCompact() const { return isCompact_; }
  void setIsCompact(bool compact);

  // The nearest shell scope above an object, or null outside a scaffold.
  static ZdsShellScope* maybeOf(const QObject* object);

 signals:
  void accountSummaryChanged();
  void isCompactChanged();

 private:
  QPointer<ZdsAccountSummary> accountSummary_;
  bool isCompact_ = false;
};

// The scaffold's reveal registry: only its identity matters.
class ZdsRevealRegistry : public QObject {
  Q_OBJECT
  QML_ELEMENT
 public:
  using QObject::QObject;
};

class ZdsRevealScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelvane::ZdsRevealRegistry* registry READ registry WRITE setRegistry NOTIFY registryChanged)
 public:
  using QQuickItem::QQuickItem;
  ZdsRevealRegistry* registry() const { return registry_; }
  void setRegistry(ZdsRevealRegistry* registry);
  static ZdsRevealScope* maybeOf(const QObject* object);
 signals:
  void registryChanged();

 private:
  QPointer<ZdsRevealRegistry> registry_;
};

// The activation of one page: a 140 ms controller made at 1.0 that runs from 0
// to 1 each time the page turns from inactive to active (at once under
// reduced motion), seen through the emphasized-decelerate easing.
class ZdsTabActivation : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(double value READ value NOTIFY valueChanged)

 public:
  static constexpr int durationMs = 140;
  explicit ZdsTabActivation(QQuickItem* parent = nullptr);

  bool active() const { return active_; }
  void setActive(bool active);
  // The eased value, 0 to 1.
  double value() const;
  // The controller's own value, 0 to 1.
  double progress() const { return progress_; }
  bool running() const { return startMs_.has_value(); }
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  void tick();

  // The eased value of the nearest activation above an object; 1 outside
  // any page.
  static double of(const QObject* object);
  static const QEasingCurve& easing();

 signals:
  void activeChanged();
  void valueChanged();

 private:
  bool active_ = true;
  double progress_ = 1.0;
  std::optional<qint64> startMs_;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

}  // namespace zelvane
