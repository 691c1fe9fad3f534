/*
 * Hosts the app's QML entry in a QQuickWindow and joins the runner's channels to it. OpenWindow
 * builds the window, then the view controller with its messenger, then the bridges that use that
 * messenger. The window is mapped fully transparent, and the first swapped frame makes it visible
 * and releases the waiting callbacks. Closing, reopening and destruction all go through TearDown,
 * which removes the bridges first, then the controller, then the window, and leaves the object
 * ready for another OpenWindow.
 */
#include "runner/engine_window.h"

#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>

#include "app/core/secure_random.h"
#include "runner/startup/host_log.h"

namespace zelvane {

// Info messages of this category, such as the startup times, are off unless logging rules turn
// them on.
Q_LOGGING_CATEGORY(hostLog, "zelvane.host", QtWarningMsg)

long long monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QUrl AppEntryUrl() { return QUrl(QStringLiteral("qrc:/zelvane/runner/Main.qml")); }

WindowPlacement ScaledPlacement(int x, int y, int width, int height, unsigned dpi) {
  // 96 DPI is a scale of 1; the casts cut toward zero, so at 144 DPI an x of 11 becomes 16.5 and
  // then 16.
  const double scale = dpi / 96.0;
  return WindowPlacement{static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(width * scale),
                         static_cast<int>(height * scale)};
}

// Failure to load the entry is not thrown: root_ stays null, and OnWindowCreated checks for a view
// afterwards. The app object is made before the QML entry because the entry receives it when
// created.
EngineViewController::EngineViewController(QSize pixels, const EngineProject& project, QQuickWindow& window,
                                           std::function<void(std::function<void()>)> afterFirstFrame)
    : messenger_(std::make_unique<InProcessMessenger>()), qml_(std::make_unique<QQmlEngine>()) {
  // The app's QML module with its views.
  qml_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  if (project.appEntryPoint) {
    AppEngine engine{*messenger_, *qml_, window, project.entryArguments, std::move(afterFirstFrame)};
    app_ = project.appEntryPoint(engine);
  }
  QQmlComponent component(qml_.get(), project.entry, QQmlComponent::PreferSynchronous);
  // The entry gets the app's C++ side as its `app` property.
  QObject* created = nullptr;
  // Loading is not waited for: a component that is not ready by now counts as failed.
  if (component.isReady()) {
    created = app_ ? component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app_.get())}})
                   : component.create();
  }
  if (created == nullptr) {
    qWarning("The app's entry cannot be loaded: %s", qPrintable(component.errorString()));
    return;
  }
  root_ = qobject_cast<QQuickItem*>(created);
  if (root_ == nullptr) {
    qWarning("The app's entry is not a view.");
    delete created;
    return;
  }
  root_->setSize(QSizeF(pixels));
}

// The order counts: the view goes before the app object it was given, and the app before the QML
// engine and messenger it was handed.
EngineViewController::~EngineViewController() {
  delete root_.data();
  app_.reset();
  qml_.reset();
  messenger_.reset();
}

void EngineViewController::ForceRedraw() {
  if (root_ != nullptr) root_->update();
}

EngineWindow::EngineWindow(EngineProject project, HostServices services)
    : project_(std::move(project)), services_(std::move(services)) {}

EngineWindow::~EngineWindow() { TearDown(); }

bool EngineWindow::OpenWindow(const QString& title, QPoint origin, QSize size) {
  TearDown();
  window_ = std::make_unique<QQuickWindow>();
  window_->setTitle(title);
  // The canvas colour, so that nothing else shows before the app draws.
  window_->setColor(QColor(0xf5, 0xf4, 0xf0));
  // Qt places windows in device-independent units: the logical placement is
  // the 96-DPI one, scaled by the platform.
  window_->setGeometry(QRect(origin, size));
  window_->installEventFilter(this);
  return OnWindowCreated();
}

bool EngineWindow::OnWindowCreated() {
  const QSize pixels = window_->size() * window_->devicePixelRatio();
  controller_ = std::make_unique<EngineViewController>(
      pixels, project_, *window_, [this](std::function<void()> callback) { AfterFirstFrame(std::move(callback)); });
  // On failure the window and controller stay, not shown, until the next TearDown.
  if (controller_->messenger() == nullptr || controller_->view() == nullptr) return false;
  InProcessMessenger& messenger = *controller_->messenger();
  admission_ = CreateAdmissionBridge(messenger);
  kycReturn_ = std::make_unique<KycReturnBridge>(
      messenger, [this](std::function<bool(unsigned, unsigned long long, long long)> hook) {
        if (!services_.kycTarget) return std::unique_ptr<KycReturnTarget>();
        // The guarded pointer makes a late call from the target do nothing once this object is
        // gone.
        return services_.kycTarget(std::move(hook), [window = QPointer<EngineWindow>(this)] {
          if (window) window->RevealWindow();
        });
      });
  ownerKeyWrapping_ = CreateOwnerKeyWrappingChannel(messenger, services_.dataProtection);
  recipient_ = CreateKeyAuthorityRecipientChannel(messenger, services_.recipientKeys, services_.crypto);
  storeUpdate_ = std::make_unique<StoreUpdateBridge>(messenger, services_.store, window_.get());
  AttachContent(controller_->view());
  // frameSwapped can come from the render thread; the queued connection runs the slot in this
  // object's thread.
  connect(window_.get(), &QQuickWindow::frameSwapped, this, &EngineWindow::ShowOnFirstFrame, Qt::QueuedConnection);
  // Qt renders only an exposed window: it is mapped fully transparent and
  // made opaque on its first frame.
  window_->setOpacity(0.0);
  window_->show();
  controller_->ForceRedraw();
  qCInfo(hostLog, "%lld window created", monotonicMilliseconds());
  return true;
}

std::unique_ptr<WindowsPairingAdmissionBridge> EngineWindow::CreateAdmissionBridge(InProcessMessenger& messenger) {
  const auto randomBytes = [](std::uint8_t* bytes, std::size_t size) {
    try {
      SystemSecureRandom().fill(std::span<std::uint8_t>(bytes, size));
      return true;
    } catch (...) {
      return false;
    }
  };
  AdmissionTrace& trace = services_.admissionTrace != nullptr ? *services_.admissionTrace : ProcessAdmissionTrace();
  try {
    return std::make_unique<WindowsPairingAdmissionBridge>(
        messenger, *window_, controller_->view(), services_.admissionSession ? services_.admissionSession() : nullptr,
        trace, randomBytes);
  } catch (const std::exception& failure) {
    // Without the bridge the app's "connect" finds no handler and fails closed.
    qWarning("The pairing admission is unavailable: %s", failure.what());
    return nullptr;
  }
}

void EngineWindow::AttachContent(QQuickItem* content) {
  content->setParentItem(window_->contentItem());
  content->setPosition(QPointF(0, 0));
  // The client area is the window's size; the content item follows it once shown.
  content->setSize(QSizeF(window_->size()));
  QQuickItem* area = window_->contentItem();
  // With content as context the connection ends when the content is deleted, before the window
  // goes.
  connect(area, &QQuickItem::widthChanged, content, [content, area] { content->setWidth(area->width()); });
  connect(area, &QQuickItem::heightChanged, content, [content, area] { content->setHeight(area->height()); });
  content->forceActiveFocus();
}

// Before the first frame, callbacks wait in a list that TearDown empties without running them.
// Afterwards each one is posted to the event loop, so it does not run inside this call.
void EngineWindow::AfterFirstFrame(std::function<void()> callback) {
  if (firstFrameSeen_) {
    QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
    return;
  }
  firstFrameCallbacks_.push_back(std::move(callback));
}

void EngineWindow::ShowOnFirstFrame() {
  // A queued signal may arrive after TearDown or after an earlier frame was handled.
  if (firstFrameSeen_ || window_ == nullptr) return;
  firstFrameSeen_ = true;
  disconnect(window_.get(), &QQuickWindow::frameSwapped, this, &EngineWindow::ShowOnFirstFrame);
  RevealWindow();
  qCInfo(hostLog, "%lld first frame shown", monotonicMilliseconds());
  emit firstFrameShown();
  // Taken out of the member first, so the loop runs over a list that callbacks cannot change; with
  // firstFrameSeen_ already set, one they add is posted instead.
  std::vector<std::function<void()>> callbacks = std::move(firstFrameCallbacks_);
  for (auto& callback : callbacks) callback();
}

// Also called when the KYC target asks for it, thus possibly with no window open or with a
// minimised one, which showNormal restores.
void EngineWindow::RevealWindow() {
  if (window_ == nullptr) return;
  window_->setOpacity(1.0);
  window_->showNormal();
  window_->raise();
  window_->requestActivate();
  revealed_ = true;
}

bool EngineWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) {
    // The window goes after the close event has been handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
          TearDown();
          if (quitWhenClosed_) QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

// Members already cleared are null, so a second run does nothing. The controller goes last because
// it owns the messenger the bridges were built on.
void EngineWindow::OnWindowDestroyed() {
  // Each field is cleared before its object goes; the admission is shut
  // down first, while everything it watches still exists.
  std::unique_ptr<WindowsPairingAdmissionBridge> admission = std::move(admission_);
  if (admission) admission->ShutDown();
  admission.reset();
  std::unique_ptr<KycReturnBridge> kycReturn = std::move(kycReturn_);
  kycReturn.reset();
  std::unique_ptr<StoreUpdateBridge> storeUpdate = std::move(storeUpdate_);
  storeUpdate.reset();
  std::unique_ptr<KeyAuthorityRecipientChannel> recipient = std::move(recipient_);
  recipient.reset();
  std::unique_ptr<OwnerKeyWrappingChannel> ownerKeyWrapping = std::move(ownerKeyWrapping_);
  ownerKeyWrapping.reset();
  std::unique_ptr<EngineViewController> controller = std::move(controller_);
  controller.reset();
}

void EngineWindow::TearDown() {
  OnWindowDestroyed();
  if (window_ != nullptr) {
    window_->removeEventFilter(this);
    window_.reset();
  }
  firstFrameCallbacks_.clear();
  // The next window has to wait for a first frame of its own.
  firstFrameSeen_ = false;
  revealed_ = false;
}

}  // namespace zelvane
