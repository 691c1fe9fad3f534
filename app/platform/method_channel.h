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

}  // namespace zelvane
