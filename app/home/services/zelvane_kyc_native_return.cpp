/*
 * Connects a method channel to an asynchronous return action. attach() installs a handler that
 * runs the action when the host calls "return" without arguments, and queues a post-frame callback
 * that sends "ready". Both work on a shared State instead of the object itself, so either may run
 * after the object is gone.
 */
#include "app/home/services/zelvane_kyc_native_return.h"

#include "app/core/async/launch_detached.h"

namespace zelvane {

struct ZelvaneKycNativeReturn::State {
  ReturnAction onReturn;
  bool attached = false;
  int attachment = 0;  // rises at every attach, so a frame knows its own
};

namespace {

// The state and the action are held by this coroutine's own frame, so the action's captures stay
// alive while it is awaited, even if dispose() runs meanwhile. An exception from the action passes
// through to the caller as the call's failure.
QCoro::Task<QVariant> handleCall(std::shared_ptr<ZelvaneKycNativeReturn::State> state, QString method,
                                 QVariant arguments) {
  const bool withoutArguments = !arguments.isValid() || arguments.isNull();
  if (!state->attached || method != QStringLiteral("return") || !withoutArguments) co_return QVariant();
  auto action = state->onReturn;
  co_await action();
  co_return QVariant();
}

QCoro::Task<void> sendReady(MethodChannel* channel) {
  try {
    co_await channel->invokeMethod(QStringLiteral("ready"));
  } catch (const MethodChannelException&) {
    // A host without the channel, or its own error: returns then arrive by
    // the regular polling and on resume.
  }
}

}  // namespace

ZelvaneKycNativeReturn::ZelvaneKycNativeReturn(MethodChannel& channel, FrameScheduler& frames, ReturnAction onReturn)
    : channel_(channel), frames_(frames), state_(std::make_shared<State>()) {
  state_->onReturn = std::move(onReturn);
}

ZelvaneKycNativeReturn::~ZelvaneKycNativeReturn() { dispose(); }

bool ZelvaneKycNativeReturn::isAttached() const { return state_->attached; }

void ZelvaneKycNativeReturn::attach() {
  if (state_->attached) return;
  state_->attached = true;
  const int attachment = ++state_->attachment;
  const std::shared_ptr<State> state = state_;
  channel_.setMethodCallHandler([state](QString method, QVariant arguments) {
    return handleCall(state, std::move(method), std::move(arguments));
  });
  MethodChannel* channel = &channel_;
  const std::weak_ptr<State> weakState = state_;
  // The weak pointer covers destruction, the number a quick re-attach: after attach, dispose,
  // attach, the first frame callback carries 1, finds 2 and stops, and only the second sends.
  frames_.addPostFrameCallback([weakState, attachment, channel] {
    const auto current = weakState.lock();
    if (!current || !current->attached || current->attachment != attachment) return;
    launchDetached(sendReady(channel), "Zelvane identity-verification ready");
  });
}

void ZelvaneKycNativeReturn::dispose() {
  if (!state_->attached) return;
  state_->attached = false;
  channel_.setMethodCallHandler({});
}

}  // namespace zelvane
