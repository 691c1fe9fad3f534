// The display rule of the app's snack bar: shown for 60 s, except that a bar
// with an action persists until it is closed or replaced.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <optional>

#include "app/design/components/zds_motion_items.h"

namespace zelvane {

class ZdsSnackBarTimer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasAction READ hasAction WRITE setHasAction NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)

 public:
  static constexpr int displayMs = 60000;
  explicit ZdsSnackBarTimer(QObject* parent = nullptr);
  bool hasAction() const { return hasAction_; }
  void setHasAction(bool hasAction);
  bool open() const { return open_; }
  // Shows the bar (again, for a replacement) and starts its display time.
  Q_INVOKABLE void show();
  Q_INVOKABLE void close();
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  // Closes the bar when its display time has passed.
  void check();

 signals:
  void changed();
  void timedOut();

 private:
  void arm();
  bool hasAction_ = false;
  bool open_ = false;
  std::optional<qint64> shownAt_;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer timer_;
};

}  // namespace zelvane
