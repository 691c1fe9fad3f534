// The runner's side of the pairing admission channel on a Qt window: the
// admission state machine (AdmissionCore) fed by the window's own signals
// (activation, keyboard focus of the window and of the engine's view,
// showing, hiding, minimising, destruction) and by a session source (power,
// lock, connection and log-off of this session), answering the app's calls on
// the channel "zelvane/windows_pairing_admission".
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

#include "runner/admission/admission_core.h"
#include "runner/channels/in_process_messenger.h"

namespace zelvane {

class WindowsPairingAdmissionBridge final : public QObject, public AdmissionWindowPort {
 public:
  // Throws std::runtime_error when the bridge cannot be made (no random
  // identity, an impossible start state). `session` may be null: then no
  // notification is registered and the bridge reports coverage false.
  WindowsPairingAdmissionBridge(InProcessMessenger& messenger, QQuickWindow& topLevel, QQuickItem* view,
                                std::unique_ptr<AdmissionSessionSource> session, AdmissionTrace& trace,
                                const std::function<bool(std::uint8_t*, std::size_t)>& randomBytes);
  ~WindowsPairingAdmissionBridge() override;

  void ShutDown();
  const AdmissionCore& core() const { return *core_; }
  // The channel handler, as the messenger calls it (tests call it from other threads).
  void HandleAdmissionCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool VisibleNow() override;
  bool ForegroundNow() override;
  bool WindowsOnThisThread() override;
  bool SubclassView() override;
  bool ViewExists() override;
  void RemoveViewSubclass() override;
  void Observe(AdmissionInputKind kind, bool toOwnWindow = false);

  QPointer<QQuickWindow> topLevel_;
  QPointer<QQuickItem> view_;
  std::unique_ptr<AdmissionSessionSource> session_;
  std::unique_ptr<NativeMethodChannel> channel_;
  std::unique_ptr<AdmissionCore> core_;
  QMetaObject::Connection viewDestroyed_;
};

// No session source at all: nothing can be registered.
class NoAdmissionSessionSource final : public AdmissionSessionSource {
 public:
  std::optional<std::uint32_t> SessionOfProcess() override { return std::nullopt; }
  bool RegisterSuspendResume(Deliver) override { return false; }
  bool UnregisterSuspendResume() override { return true; }
  bool RegisterSessionChanges(std::uint32_t, Deliver) override { return false; }
  bool UnregisterSessionChanges() override { return true; }
};

}  // namespace zelvane
