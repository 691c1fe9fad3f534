// A named channel to the native host, carrying method calls with values of
// the standard method codec (null, bool, integers, doubles, texts, bytes,
// lists and maps), here as QVariant.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include "app/core/errors.h"

namespace zelvane {

// A call the other side could not answer: no handler for the channel or the
// method ("missing plugin"), or the handler's own error with its code.
class MethodChannelException : public ZelvaneException {
 public:
  enum class Kind { missingPlugin, platformError };
  MethodChannelException(Kind kind, std::string code, std::string message)
      : ZelvaneException(kind == Kind::missingPlugin ? "MissingPluginException(" + message + ")"
                                                     : "PlatformException(" + code + ", " + message + ")"),
        kind_(kind),
        code_(std::move(code)),
        message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string code_;
  std::string message_;
};

class MethodChannel {
 public:
  using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;
  virtual ~MethodChannel() = default;
  virtual QString name() const = 0;
  // Calls a method on the native side and answers its reply.
  virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) = 0;
  // Installs (or, with an empty handler, removes) the handler of calls from the native side.
  virtual void setMethodCallHandler(Handler handler) = 0;
};

// A channel for tests: scripted native answers, recorded calls, and calls
// into the app's handler as the native side would make them.
class FakeMethodChannel final : public MethodChannel {
 public:
  using NativeHandler = std::function<QVariant(const QString& method, const QVariant& arguments)>;

  explicit FakeMethodChannel(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }

  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override {
    calls_.push_back({method, arguments});
    if (!native_) throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "", method.toStdString());
    co_return native_(method, arguments);
  }
  void setMethodCallHandler(Handler handler) override { handler_ = std::move(handler); }

  // The native side's answers; throw MethodChannelException to fail a call.
  void setNativeHandler(NativeHandler handler) { native_ = std::move(handler); }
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
  QString name_;
  Handler handler_;
  NativeHandler native_;
  std::vector<Call> calls_;
};

}  // namespace zelvane
