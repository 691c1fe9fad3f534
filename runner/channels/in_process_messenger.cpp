/*
 * Carries method calls between app channels and native handlers within one process, always through
 * the event loop and never by a direct call. A call from the app is copied into native values,
 * queued and given to the channel's handler, whose answer is queued back into a shared state that
 * the caller awaits. Calls from the native side are queued towards the app's handler, and their
 * reply is thrown away. Native copies of arguments and answers are zeroed once they have been
 * passed on.
 */
#include "runner/channels/in_process_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <exception>
#include <utility>

#include "app/core/async/launch_detached.h"
#include "app/core/async/shared_task.h"
#include "runner/channels/standard_codec_copy.h"

namespace zelvane {

namespace {

using ReplyState = detail::SharedTaskState<QVariant>;

// Runs `step` later on the event loop of `context`'s thread (of the
// application's main thread once the messenger is gone).
void post(QObject* context, std::function<void()> step) {
  QObject* target = context != nullptr ? context : QCoreApplication::instance();
  // Queued even on the same thread, so the step runs after the caller has returned. If the target
  // dies first, Qt discards the step and destroys its captures; PendingCall relies on that.
  QMetaObject::invokeMethod(target, std::move(step), Qt::QueuedConnection);
}

MethodChannelException missingImplementation(const std::string& channel, const std::string& method) {
  return MethodChannelException(MethodChannelException::Kind::missingPlugin, "",
                                "No implementation found for method " + method + " on channel " + channel);
}

// Completes the caller's shared state exactly once: the first answer claims it, later ones are
// logged and dropped, and destruction without an answer counts as a failure.
class InProcessMethodResult final : public MethodResult {
 public:
  InProcessMethodResult(QPointer<InProcessMessenger> messenger, std::string channel, std::string method,
                        std::shared_ptr<ReplyState> state)
      : messenger_(std::move(messenger)),
        channel_(std::move(channel)),
        method_(std::move(method)),
        state_(std::move(state)) {}

  ~InProcessMethodResult() override {
    if (!answered_) {
      answered_ = true;
      // Without this, a handler that forgets to answer or throws would leave the app's call
      // waiting for ever.
      fail(MethodChannelException(MethodChannelException::Kind::platformError, nativeHandlerFailedCode,
                                  nativeHandlerFailedMessage));
    }
  }

  void success(ChannelValue value) override {
    // A dropped second answer may carry secrets too, so it is wiped all the same.
    if (!claim()) return wipeChannelValue(value);
    QVariant copy = copyToApp(value);
    wipeChannelValue(value);
    // Captures the state and not this object, which is usually gone by the time the step runs.
    post(messenger_, [state = state_, copy] { state->succeed(copy); });
  }

  void error(std::string code, std::string message, ChannelValue details) override {
    // Wiped before the claim, so on both paths; the app receives just the code and the message.
    wipeChannelValue(details);
    if (!claim()) return;
    fail(MethodChannelException(MethodChannelException::Kind::platformError, std::move(code), std::move(message)));
  }

  void notImplemented() override {
    if (!claim()) return;
    fail(missingImplementation(channel_, method_));
  }

  // The call found no handler on the channel.
  void answerMissing() { notImplemented(); }

 private:
  bool claim() {
    if (answered_) {
      qWarning("A native handler of channel %s answered the call of %s a second time; the answer is dropped.",
               channel_.c_str(), method_.c_str());
      return false;
    }
    answered_ = true;
    return true;
  }

  void fail(const MethodChannelException& failure) {
    post(messenger_, [state = state_, error = std::make_exception_ptr(failure)] { state->fail(error); });
  }

  QPointer<InProcessMessenger> messenger_;
  std::string channel_;
  std::string method_;
  std::shared_ptr<ReplyState> state_;
  bool answered_ = false;
};

// A call on its way to the native handler. Dropped undelivered (the messenger
// went first), it answers as missing.
struct PendingCall {
  NativeMethodCall call;
  std::unique_ptr<InProcessMethodResult> result;
  ~PendingCall() {
    // Delivery moves the result out and leaves null, so this answers only for a call that was
    // never delivered. With the messenger gone, the answer travels by the application object's
    // event loop.
    if (result) result->answerMissing();
    wipeChannelValue(call.arguments);
  }
};

// Awaits the reply to discard its value; an exception from the app's handler passes on to
// launchDetached.
QCoro::Task<void> ignoreReply(QCoro::Task<QVariant> reply) { co_await reply; }

}  // namespace

class InProcessMethodChannel final : public MethodChannel {
 public:
  // channel_ is built from name_, which works because name_ is declared, and so initialised,
  // before it.
  InProcessMethodChannel(QPointer<InProcessMessenger> messenger, QString name, std::uint64_t id)
      : messenger_(std::move(messenger)), name_(std::move(name)), channel_(name_.toStdString()), id_(id) {}
  ~InProcessMethodChannel() override {
    // The id limits this to the channel's own handler: if a newer channel of the same name has set
    // one, it stays.
    if (messenger_) messenger_->removeAppHandler(channel_, id_);
  }

  QString name() const override { return name_; }

  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override {
    auto pending = std::make_shared<PendingCall>();
    pending->call.method = method.toStdString();
    pending->call.arguments = copyToNative(arguments);
    QPointer<InProcessMessenger> messenger = messenger_;
    // Leaves through the returned task, not at the call itself. No result is set yet, so the
    // destructor of the pending call just wipes the arguments.
    if (!messenger) throw missingImplementation(channel_, pending->call.method);
    auto state = std::make_shared<ReplyState>();
    pending->result = std::make_unique<InProcessMethodResult>(messenger, channel_, pending->call.method, state);
    // Held by shared pointer because std::function needs a copyable step, while a pending call
    // owns a unique_ptr.
    post(messenger, [messenger, channel = channel_, pending] {
      if (messenger) messenger->deliverToNative(channel, std::move(pending->call), std::move(pending->result));
    });
    // From here on the coroutine uses nothing of the channel object, so the channel may be
    // destroyed while the reply is outstanding.
    co_return co_await detail::awaitSharedState<QVariant>(std::move(state));
  }

  void setMethodCallHandler(Handler handler) override {
    if (messenger_) messenger_->setAppHandler(channel_, id_, std::move(handler));
  }

 private:
  QPointer<InProcessMessenger> messenger_;
  QString name_;
  std::string channel_;
  std::uint64_t id_;
};

InProcessMessenger::InProcessMessenger(QObject* parent) : QObject(parent) {}

InProcessMessenger::~InProcessMessenger() = default;

std::unique_ptr<MethodChannel> InProcessMessenger::appChannel(QString name) {
  // A fresh id for each channel, so two channels with the same name can be told apart as owners.
  return std::make_unique<InProcessMethodChannel>(QPointer<InProcessMessenger>(this), std::move(name),
                                                  nextAppChannel_++);
}

void InProcessMessenger::setNativeHandler(const std::string& channel, NativeMethodHandler handler) {
  if (handler) {
    // One handler per channel name, with no owner kept: the last one set wins, and an empty one
    // removes whatever is there.
    nativeHandlers_[channel] = std::move(handler);
  } else {
    nativeHandlers_.erase(channel);
  }
}

void InProcessMessenger::setAppHandler(const std::string& channel, std::uint64_t owner,
                                       MethodChannel::Handler handler) {
  if (handler) {
    // Setting replaces any owner's handler, while removing needs the matching id. If channel 1
    // sets, channel 2 sets and channel 1 then goes, the slot still belongs to 2.
    appHandlers_[channel] = AppHandlerSlot{owner, std::move(handler)};
  } else {
    removeAppHandler(channel, owner);
  }
}

void InProcessMessenger::removeAppHandler(const std::string& channel, std::uint64_t owner) {
  auto it = appHandlers_.find(channel);
  if (it != appHandlers_.end() && it->second.owner == owner) appHandlers_.erase(it);
}

void InProcessMessenger::deliverToNative(const std::string& channel, NativeMethodCall call,
                                         std::unique_ptr<MethodResult> result) {
  auto it = nativeHandlers_.find(channel);
  if (it == nativeHandlers_.end()) {
    // The cast requires that the result is an InProcessMethodResult, as the one made in
    // invokeMethod is.
    static_cast<InProcessMethodResult&>(*result).answerMissing();
  } else {
    // A copy: the handler may replace itself while it runs.
    NativeMethodHandler handler = it->second;
    try {
      handler(call, std::move(result));
    } catch (...) {
      // A result the handler dropped on its way out answers with the failure.
      qWarning("A native handler of channel %s threw: %s", channel.c_str(), detail::currentExceptionText().c_str());
    }
  }
  // Runs as soon as the handler returns, so a handler that needs the arguments later must take its
  // own copy.
  wipeChannelValue(call.arguments);
}

void InProcessMessenger::deliverToApp(const std::string& channel, const std::string& method, ChannelValue arguments) {
  auto it = appHandlers_.find(channel);
  // A call without a listener is dropped, not kept for later: the app has to set its handler
  // before the event is delivered.
  if (it == appHandlers_.end()) {
    wipeChannelValue(arguments);
    return;
  }
  MethodChannel::Handler handler = it->second.handler;
  // The app's copy has to be taken before the native value is zeroed on the next line.
  QVariant copy = copyToApp(arguments);
  wipeChannelValue(arguments);
  try {
    launchDetached(ignoreReply(handler(QString::fromStdString(method), copy)), "call of " + method + " on " + channel);
  } catch (...) {
    qWarning("The app's handler of channel %s threw: %s", channel.c_str(), detail::currentExceptionText().c_str());
  }
}

NativeMethodChannel::NativeMethodChannel(InProcessMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::move(name)) {}

NativeMethodChannel::~NativeMethodChannel() {
  // Removes the handler by name, so once the channel is gone the messenger holds no handler that
  // could call into its owner.
  if (messenger_) messenger_->setNativeHandler(name_, {});
}

void NativeMethodChannel::setMethodCallHandler(NativeMethodHandler handler) {
  if (messenger_) messenger_->setNativeHandler(name_, std::move(handler));
}

void NativeMethodChannel::invokeMethod(const std::string& method, ChannelValue arguments) {
  if (!messenger_) return wipeChannelValue(arguments);
  // Shared so that copies of the queued step all refer to one value; copying the value itself
  // would leave duplicates that the wipe does not reach.
  auto carried = std::make_shared<ChannelValue>(std::move(arguments));
  QPointer<InProcessMessenger> messenger = messenger_;
  post(messenger, [messenger, channel = name_, method, carried] {
    if (messenger) {
      messenger->deliverToApp(channel, method, std::move(*carried));
    } else {
      wipeChannelValue(*carried);
    }
  });
}

}  // namespace zelvane
