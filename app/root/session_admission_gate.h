// The state of the gate between the window and the app: only the loading view
// until the session bootstrap has started, then the app, blocked (no pointer
// input, no focus, hidden from accessibility, the loading view over it)
// while native security refuses the session, the window's admission is
// missing or not presentable, or a security purge runs in it. `refresh`
// re-reads the root's lifecycle; the gate follows the session lifecycle
// controller by itself, and the view connects the root's rootChanged().
#pragma once

#include <functional>

#include <QObject>

namespace zelvane {

class RootAppLifecycle;
class ZelvaneCurrentAppSessionLifecycleController;

class SessionAdmissionGateState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsOnlyLoading READ showsOnlyLoading NOTIFY changed)
  Q_PROPERTY(bool blocksApp READ blocksApp NOTIFY changed)

 public:
  // Both outlive this object; the controller may be null.
  SessionAdmissionGateState(RootAppLifecycle& lifecycle, ZelvaneCurrentAppSessionLifecycleController* controller,
                            QObject* parent = nullptr);
  ~SessionAdmissionGateState() override;

  bool showsOnlyLoading() const { return showsOnlyLoading_; }
  bool blocksApp() const { return blocksApp_; }

 public slots:
  // Notifies when either answer changed.
  void refresh();

 signals:
  void changed();

 private:
  RootAppLifecycle& lifecycle_;
  ZelvaneCurrentAppSessionLifecycleController* controller_;
  int listener_ = 0;
  bool showsOnlyLoading_ = true;
  bool blocksApp_ = true;
};

}  // namespace zelvane
