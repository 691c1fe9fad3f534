// A test program: the program Zelvane with a stand-in for the app's C++ side
// that reports on standard output what the app sees. After the first frame
// it writes the window's title, logical size and visibility, saves the
// frame to ZELVANE_PROBE_FRAME_FILE (when set) and calls "ready" on the
// identity-verification return channel; every "return" call is reported.
#include <QImage>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

#include "app/core/async/launch_detached.h"
#include "runner/host_log.h"
#include "runner/kyc_return_bridge.h"
#include "runner/zelvane_program.h"

namespace {

void report(const QString& line) {
  std::printf("%lld %s\n", zelvane::monotonicMilliseconds(), qPrintable(line));
  std::fflush(stdout);
}

class ProbeApp final : public QObject {
 public:
  explicit ProbeApp(zelvane::AppEngine& engine)
      : channel_(engine.messenger.appChannel(QString::fromUtf8(zelvane::kycReturnChannelName))) {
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
    });
  }

 private:
  static QCoro::Task<void> callReady(zelvane::MethodChannel* channel) {
    co_await channel->invokeMethod(QStringLiteral("ready"));
    report("app ready answered");
  }

  std::unique_ptr<zelvane::MethodChannel> channel_;
};

}  // namespace

int main(int argc, char** argv) {
  return zelvane::RunZelvane(argc, argv, [](zelvane::AppEngine& engine) -> std::unique_ptr<QObject> {
    return std::make_unique<ProbeApp>(engine);
  });
}
