/*
 * Turns what happens to a Qt window and its view into inputs for the admission core, and answers
 * the core's questions about their present state. The constructor wires signals and channel to the
 * core; calls from the app pass through the channel handler into the core, and the core's events
 * leave by the same channel. ShutDown takes this apart, core first, and the destructor runs it
 * too.
 */
#include "runner/admission/windows_pairing_admission_bridge.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QThread>

namespace zelvane {

namespace {

// Out of line: g++ 12 warns wrongly about a variant moved inside the lambda.
[[gnu::noinline]] void SendAdmissionEvent(NativeMethodChannel& channel, ChannelMap event) {
  ChannelValue value(std::move(event));
  channel.invokeMethod("event", std::move(value));
}

}  // namespace

WindowsPairingAdmissionBridge::WindowsPairingAdmissionBridge(
    InProcessMessenger& messenger, QQuickWindow& topLevel, QQuickItem* view,
    std::unique_ptr<AdmissionSessionSource> session, AdmissionTrace& trace,
    const std::function<bool(std::uint8_t*, std::size_t)>& randomBytes)
    : topLevel_(&topLevel),
      view_(view),
      session_(session ? std::move(session) : std::make_unique<NoAdmissionSessionSource>()) {
  // Made before the channel exists, so a throw here leaves no handler registered with the
  // messenger.
  std::string root = NewAdmissionRoot(randomBytes);
  channel_ = std::make_unique<NativeMethodChannel>(messenger, windowsPairingAdmissionChannelName);
  // The core's sender keeps this raw pointer. core_ is declared after channel_ and so destroyed
  // before it, and ShutDown stops the core before it resets the channel; keep both orders.
  NativeMethodChannel* channel = channel_.get();
  core_ = std::make_unique<AdmissionCore>(std::move(root), *this, *session_, trace, [channel](ChannelMap event) {
    SendAdmissionEvent(*channel, std::move(event));
  });
  // Started before the handler and the window signals are connected, so neither a call nor a
  // window signal meets a core that has not started.
  core_->Start();
  channel_->setMethodCallHandler([this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleAdmissionCall(call, std::move(result));
  });
  QQuickWindow* window = &topLevel;
  connect(window, &QWindow::activeChanged, this, [this, window] {
    Observe(window->isActive() ? AdmissionInputKind::activated : AdmissionInputKind::deactivated);
  });
  connect(window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
    if (visibility == QWindow::Hidden) {
      Observe(AdmissionInputKind::hidden);
    } else if (visibility == QWindow::Minimized) {
      Observe(AdmissionInputKind::minimized);
    } else {
      // Windowed, maximised and full screen all count as shown.
      Observe(AdmissionInputKind::shown);
    }
  });
  // Qt clears QPointers before it emits destroyed, so topLevel_ is already null and VisibleNow
  // answers false while the core handles this input.
  connect(window, &QObject::destroyed, this, [this] { Observe(AdmissionInputKind::topDestroyed); });
}

WindowsPairingAdmissionBridge::~WindowsPairingAdmissionBridge() { ShutDown(); }

void WindowsPairingAdmissionBridge::ShutDown() {
  // A second call does nothing, so an explicit ShutDown followed by the destructor is fine.
  if (core_ == nullptr || core_->shutDown()) return;
  core_->ShutDown();
  disconnect();
  // The bare disconnect() covers connections with the bridge as sender; those from the window to
  // the bridge need this one.
  if (topLevel_) disconnect(topLevel_, nullptr, this, nullptr);
  if (channel_) channel_->setMethodCallHandler({});
  channel_.reset();
}

void WindowsPairingAdmissionBridge::HandleAdmissionCall(const NativeMethodCall& call,
                                                        std::unique_ptr<MethodResult> result) {
  // The result is lent for the length of the call and destroyed on return, so the core has to
  // answer before it returns.
  core_->HandleAdmissionCall(call, *result);
}

void WindowsPairingAdmissionBridge::Observe(AdmissionInputKind kind, bool toOwnWindow) {
  if (core_ != nullptr) core_->Observe(AdmissionInput{kind, 0, toOwnWindow});
}

bool WindowsPairingAdmissionBridge::VisibleNow() {
  // A minimised Qt window still reports isVisible() as true, hence the separate test of its state.
  return topLevel_ && topLevel_->isVisible() && !(topLevel_->windowStates() & Qt::WindowMinimized);
}

bool WindowsPairingAdmissionBridge::ForegroundNow() {
  return topLevel_ && QGuiApplication::focusWindow() == topLevel_.data() && VisibleNow();
}

bool WindowsPairingAdmissionBridge::WindowsOnThisThread() {
  return topLevel_ && view_ && topLevel_->thread() == QThread::currentThread() &&
         view_->thread() == QThread::currentThread();
}

bool WindowsPairingAdmissionBridge::SubclassView() {
  if (!view_) return false;
  view_->installEventFilter(this);
  // The handle is kept so that RemoveViewSubclass can cut this one connection and leave the
  // bridge's others alone.
  viewDestroyed_ = connect(view_, &QObject::destroyed, this, [this] {
    view_ = nullptr;
    Observe(AdmissionInputKind::viewDestroyed);
  });
  return true;
}

bool WindowsPairingAdmissionBridge::ViewExists() { return !view_.isNull(); }

void WindowsPairingAdmissionBridge::RemoveViewSubclass() {
  if (view_) view_->removeEventFilter(this);
  disconnect(viewDestroyed_);
}

bool WindowsPairingAdmissionBridge::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_.data() && core_ != nullptr && !core_->shutDown()) {
    if (event->type() == QEvent::FocusIn) {
      Observe(AdmissionInputKind::focusIn);
    } else if (event->type() == QEvent::FocusOut) {
      // Focus that moves to another item of the same window stays in the window's own tree.
      const bool toOwnWindow = topLevel_ && topLevel_->isActive() && topLevel_->activeFocusItem() != nullptr;
      Observe(AdmissionInputKind::focusOut, toOwnWindow);
    }
  }
  // The base filter returns false, so the view still receives the focus events observed here.
  return QObject::eventFilter(watched, event);
}

}  // namespace zelvane
