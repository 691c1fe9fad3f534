// The test method channel.
#pragma once

#include <vector>

#include "app/platform/method_channel.h"

namespace zelvane {

// A channel for tests: scripted native answers, recorded calls, and calls
// into the app's handler as the native side would make them. An asynchronous
// native handler may call into the app (with `callApp`) before it answers, and
// may hold its answer, e.g. on a VirtualScheduler's sleep.
class FakeMethodChannel final : public MethodChannel {
 public:
  using NativeHandler = std::function<QVariant(const QString& method, const QVariant& arguments)>;
  using AsyncNativeHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

  explicit FakeMethodChannel(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }

  // Not a coroutine itself: it records the call and hands over the native side's task.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override {
    Call call{method, arguments};
    calls_.push_back(std::move(call));
    if (asyncNative_) {
      auto handler = asyncNative_;
      return handler(std::move(method), std::move(arguments));
    }
    return answerNatively(std::move(method), std::move(arguments));
  }
  void setMethodCallHandler(Handler handler) override { handler_ = std::move(handler); }

  // The native side's answers; throw MethodChannelException to fail a call.
  void setNativeHandler(NativeHandler handler) { native_ = std::move(handler); }
  // Takes the place of the synchronous handler while set; throw MethodChannelException to fail a call.
  void setAsyncNativeHandler(AsyncNativeHandler handler) { asyncNative_ = std::move(handler); }
  bool hasAppHandler() const { return static_cast<bool>(handler_); }
  // Delivers a call from the native side to the app's handler.
  QCoro::Task<QVariant> callApp(QString method, QVariant arguments) {
    if (!handler_) throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "", method.toStdString());
    auto handler = handler_;
    co_return co_await handler(method, arguments);
  }

  struct Call {
    QString method;
    QVariant arguments;
  };
  const std::vector<Call>& calls() const { return calls_; }

 private:
  QCoro::Task<QVariant> answerNatively(QString method, QVariant arguments) {
    if (!native_) throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "", method.toStdString());
    co_return native_(method, arguments);
  }

  QString name_;
  Handler handler_;
  NativeHandler native_;
  AsyncNativeHandler asyncNative_;
  std::vector<Call> calls_;
};

}  // namespace zelvane
