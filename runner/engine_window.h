// The program's one top-level window and the engine it hosts. The window is
// created hidden at its logical placement; the engine (the QML engine with
// the in-process messenger and the app's C++ side) is started for the app's
// QML entry; the runner's native channels are created in a fixed order and
// destroyed in a fixed order before the engine; the window is shown only once
// the engine has produced its first frame.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/admission/admission_core.h"
#include "runner/admission/windows_pairing_admission_bridge.h"
#include "runner/channels/in_process_messenger.h"
#include "runner/channels/key_authority_recipient_channel.h"
#include "runner/channels/kyc_return_bridge.h"
#include "runner/channels/owner_key_wrapping_channel.h"
#include "runner/channels/store_update_bridge.h"
#include "runner/key_storage/data_protection.h"

class QQmlEngine;

namespace zelvane {

// What the app's entry point is given when the engine starts.
struct AppEngine {
  InProcessMessenger& messenger;
  QQmlEngine& qml;
  QQuickWindow& window;
  const std::vector<std::string>& arguments;
  // Runs the callback once, after the window's first frame.
  std::function<void(std::function<void()>)> afterFirstFrame;
};

// The app's C++ side: started with the engine, kept until the engine stops.
using AppEntryPoint = std::function<std::unique_ptr<QObject>(AppEngine& engine)>;

// The app the engine runs: its QML entry, its C++ entry point and the launch
// arguments as its entry-point arguments.
struct EngineProject {
  QUrl entry;
  AppEntryPoint appEntryPoint;
  std::vector<std::string> entryArguments;
};

// The app's QML entry inside the program.
QUrl AppEntryUrl();

// The platform services behind the channels.
struct HostServices {
  DataProtection& dataProtection;
  RecipientKeyStorage& recipientKeys;
  KeyChannelCrypto& crypto;
  StoreService& store;
  // Marks the window as hand-off target; `bringToFront` raises the window.
  std::function<std::unique_ptr<KycReturnTarget>(std::function<bool(unsigned, unsigned long long, long long)> hook,
                                                 std::function<void()> bringToFront)>
      kycTarget;
  // The session and power notifications of the pairing admission (none: no coverage).
  std::function<std::unique_ptr<AdmissionSessionSource>()> admissionSession = {};
  // Where the admission progress goes; the process's trace when null.
  AdmissionTrace* admissionTrace = nullptr;
};

// A window placement in pixels for a monitor's DPI: origin and size in
// 96-DPI units, each scaled by DPI / 96 and truncated towards zero.
struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowPlacement&) const = default;
};
WindowPlacement ScaledPlacement(int x, int y, int width, int height, unsigned dpi);

// The engine: the messenger, the QML engine, the app's C++ side and the
// entry's root item. Missing engine or view show as a null root.
class EngineViewController {
 public:
  EngineViewController(QSize pixels, const EngineProject& project, QQuickWindow& window,
                       std::function<void(std::function<void()>)> afterFirstFrame);
  ~EngineViewController();

  InProcessMessenger* messenger() { return messenger_.get(); }
  QQuickItem* view() { return root_.data(); }
  void ForceRedraw();

 private:
  std::unique_ptr<InProcessMessenger> messenger_;
  std::unique_ptr<QQmlEngine> qml_;
  std::unique_ptr<QObject> app_;
  QPointer<QQuickItem> root_;
};

class EngineWindow final : public QObject {
  Q_OBJECT

 public:
  EngineWindow(EngineProject project, HostServices services);
  ~EngineWindow() override;

  // Creates the hidden window (title, logical origin and size) and the engine
  // and channels; false when the engine or its view cannot be started.
  bool OpenWindow(const QString& title, QPoint origin, QSize size);
  void SetQuitWhenClosed(bool quit) { quitWhenClosed_ = quit; }
  // Shows the window in its normal state, raised and activated.
  void RevealWindow();
  QQuickWindow* window() { return window_.get(); }
  // The pairing admission bridge, when it could be made.
  WindowsPairingAdmissionBridge* admission() { return admission_.get(); }
  bool revealed() const { return revealed_; }

 signals:
  void firstFrameShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OnWindowCreated();
  void OnWindowDestroyed();
  void TearDown();
  std::unique_ptr<WindowsPairingAdmissionBridge> CreateAdmissionBridge(InProcessMessenger& messenger);
  void AttachContent(QQuickItem* content);
  void ShowOnFirstFrame();
  void AfterFirstFrame(std::function<void()> callback);

  EngineProject project_;
  HostServices services_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<EngineViewController> controller_;
  std::unique_ptr<WindowsPairingAdmissionBridge> admission_;
  std::unique_ptr<KycReturnBridge> kycReturn_;
  std::unique_ptr<OwnerKeyWrappingChannel> ownerKeyWrapping_;
  std::unique_ptr<KeyAuthorityRecipientChannel> recipient_;
  std::unique_ptr<StoreUpdateBridge> storeUpdate_;
  std::vector<std::function<void()>> firstFrameCallbacks_;
  bool firstFrameSeen_ = false;
  bool quitWhenClosed_ = false;
  bool revealed_ = false;
};

}  // namespace zelvane
