// A test program: the program Zelvane with a stand-in for the app's C++ side
// that reports on standard output what the app sees. After the first frame
// it writes the window's title, logical size and visibility, saves the
// frame to ZELVANE_PROBE_FRAME_FILE (when set) and calls "ready" on the
// identity-verification return channel; every "return" call is reported.
// Its session notifications come from the scripted session source. As the
// app's admission client it connects to the pairing admission channel after
// the first frame and reports every "event" it receives; with
// ZELVANE_PROBE_SWITCH_WINDOW set it then activates a second window of its
// own and, shortly after, the host window again.
#include <QImage>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

#include "app/core/async/launch_detached.h"
#include "runner/admission/admission_core.h"
#include "runner/admission/admission_session_source_fake.h"
#include "runner/channels/kyc_return_bridge.h"
#include "runner/startup/host_log.h"
#include "runner/zelvane_program.h"

namespace {

void report(const QString& line) {
  std::printf("%lld %s\n", zelvane::monotonicMilliseconds(), qPrintable(line));
  std::fflush(stdout);
}

class ProbeApp final : public QObject {
 public:
  explicit ProbeApp(zelvane::AppEngine& engine)
      : channel_(engine.messenger.appChannel(QString::fromUtf8(zelvane::kycReturnChannelName))),
        admission_(engine.messenger.appChannel(QString::fromUtf8(zelvane::windowsPairingAdmissionChannelName))) {
    admission_->setMethodCallHandler([](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
      report("app admission " + method + " " + describe(arguments));
      co_return QVariant();
    });
    channel_->setMethodCallHandler([](QString method, QVariant) -> QCoro::Task<QVariant> {
      report("app received " + method);
      co_return QVariant();
    });
    QQuickWindow* window = &engine.window;
    engine.afterFirstFrame([this, window] {
      report(QStringLiteral("first frame title=%1 size=%2x%3 visible=%4 opacity=%5")
                 .arg(window->title())
                 .arg(window->width())
                 .arg(window->height())
                 .arg(window->isVisible() ? 1 : 0)
                 .arg(window->opacity()));
      const QByteArray file = qgetenv("ZELVANE_PROBE_FRAME_FILE");
      if (!file.isEmpty()) {
        const QImage frame = window->grabWindow();
        report(QStringLiteral("frame saved=%1").arg(frame.save(QString::fromLocal8Bit(file), "PNG") ? 1 : 0));
      }
      zelvane::launchDetached(callReady(channel_.get()), "probe ready");
      QTimer::singleShot(300, this, [this, window] {
        zelvane::launchDetached(connectAdmission(admission_.get(), this, window), "probe admission");
      });
    });
  }

 private:
  static QCoro::Task<void> callReady(zelvane::MethodChannel* channel) {
    co_await channel->invokeMethod(QStringLiteral("ready"));
    report("app ready answered");
  }

  static QString describe(const QVariant& arguments) {
    const QVariantMap map = arguments.toMap();
    return QStringLiteral("kind=%1 sequence=%2 epoch=%3 coverage=%4 foreground=%5")
        .arg(map.value("kind").toString())
        .arg(map.value("sequence").toLongLong())
        .arg(map.value("epoch").toLongLong())
        .arg(map.value("coverage").toBool() ? 1 : 0)
        .arg(map.value("foreground").toBool() ? 1 : 0);
  }

  static QCoro::Task<void> connectAdmission(zelvane::MethodChannel* channel, ProbeApp* app, QQuickWindow* window) {
    try {
      const QVariant reply = co_await channel->invokeMethod(QStringLiteral("connect"));
      report("app admission connected " + describe(reply));
    } catch (const std::exception& failure) {
      report(QStringLiteral("app admission refused %1").arg(QString::fromUtf8(failure.what())));
      co_return;
    }
    if (qEnvironmentVariableIsEmpty("ZELVANE_PROBE_SWITCH_WINDOW")) co_return;
    app->other_ = std::make_unique<QWindow>();
    app->other_->setGeometry(1400, 100, 200, 200);
    app->other_->show();
    app->other_->requestActivate();
    report("app activated another window");
    QTimer::singleShot(1000, app, [window] {
      window->requestActivate();
      report("app activated the host window");
    });
  }

  std::unique_ptr<zelvane::MethodChannel> channel_;
  std::unique_ptr<zelvane::MethodChannel> admission_;
  std::unique_ptr<QWindow> other_;
};

}  // namespace

int main(int argc, char** argv) {
  return zelvane::RunZelvane(
      argc, argv,
      [](zelvane::AppEngine& engine) -> std::unique_ptr<QObject> { return std::make_unique<ProbeApp>(engine); },
      [] {
        return std::unique_ptr<zelvane::AdmissionSessionSource>(
            std::make_unique<zelvane::FakeAdmissionSessionSource>());
      });
}
