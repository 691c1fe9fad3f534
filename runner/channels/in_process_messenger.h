// The method channels between the app and the runner inside one process. The
// messenger stands where the engine's messenger stands on the platform: the
// runner installs its handlers on it by channel name (NativeMethodChannel),
// and the app reaches them through ordinary MethodChannel objects
// (`appChannel`). Every value is copied as the standard method codec would
// copy it, and every call and every reply is delivered later, through the
// event loop of the thread the messenger lives on (the UI thread), never
// within the caller's own step.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/platform/method_channel.h"
#include "runner/channels/channel_value.h"

namespace zelvane {

// One call from the app, as the runner's handler sees it. Arguments that the
// app left out are null.
struct NativeMethodCall {
  std::string method;
  ChannelValue arguments;
};

// The one answer to a call: a value, an error (code, message, details) or the
// not-implemented answer. Only the first answer counts; a result dropped
// without an answer answers with the error "native_handler_failed".
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  virtual void success(ChannelValue value = {}) = 0;
  virtual void error(std::string code, std::string message, ChannelValue details = {}) = 0;
  virtual void notImplemented() = 0;
};

using NativeMethodHandler = std::function<void(const NativeMethodCall& call, std::unique_ptr<MethodResult> result)>;

// The code and message of a call whose native handler threw or dropped its result.
inline constexpr char nativeHandlerFailedCode[] = "native_handler_failed";
inline constexpr char nativeHandlerFailedMessage[] = "The native handler failed without answering.";

class InProcessMessenger final : public QObject {
  Q_OBJECT

 public:
  explicit InProcessMessenger(QObject* parent = nullptr);
  ~InProcessMessenger() override;

  // The app's side of the channel `name`. Its calls go to the native handler
  // installed for that name when they are delivered: with none there, or
  // when the handler answers "not implemented", the call fails with
  // MethodChannelException of kind missingPlugin; a handler's error fails it
  // with kind platformError. The channel may outlive the messenger; its calls
  // then fail as missing.
  std::unique_ptr<MethodChannel> appChannel(QString name);

 private:
  friend class NativeMethodChannel;
  friend class InProcessMethodChannel;
  struct AppHandlerSlot {
    std::uint64_t owner = 0;
    MethodChannel::Handler handler;
  };

  void setNativeHandler(const std::string& channel, NativeMethodHandler handler);
  void setAppHandler(const std::string& channel, std::uint64_t owner, MethodChannel::Handler handler);
  void removeAppHandler(const std::string& channel, std::uint64_t owner);
  // Runs on the event loop: hands one app call to the native handler.
  void deliverToNative(const std::string& channel, NativeMethodCall call, std::unique_ptr<MethodResult> result);
  // Runs on the event loop: hands one runner call to the app's handler.
  void deliverToApp(const std::string& channel, const std::string& method, ChannelValue arguments);

  std::map<std::string, NativeMethodHandler> nativeHandlers_;
  std::map<std::string, AppHandlerSlot> appHandlers_;
  std::uint64_t nextAppChannel_ = 1;
};

// The runner's side of one channel: it installs the handler of the app's
// calls and calls into the app. Removing the handler (destroying the channel)
// makes later calls fail as missing.
class NativeMethodChannel {
 public:
  NativeMethodChannel(InProcessMessenger& messenger, std::string name);
  ~NativeMethodChannel();
  NativeMethodChannel(const NativeMethodChannel&) = delete;
  NativeMethodChannel& operator=(const NativeMethodChannel&) = delete;

  const std::string& name() const { return name_; }
  // Installs (or, with an empty handler, removes) the handler of the app's calls.
  void setMethodCallHandler(NativeMethodHandler handler);
  // Calls a method of the app's handler without waiting for its answer; with
  // no app handler installed when it is delivered, the call is dropped.
  void invokeMethod(const std::string& method, ChannelValue arguments = {});

 private:
  QPointer<InProcessMessenger> messenger_;
  std::string name_;
};

}  // namespace zelvane
