// The signals by which the surfaces that share one session (a window, a
// tray, a browser extension) tell each other about activity, locks and
// logouts, and the transport that carries them. This desktop build has one
// surface, so its only transport sends nothing and receives nothing.
#pragma once

#include <functional>
#include <string>

#include <QCoroTask>

namespace zelvane {

enum class ZelvaneSessionLifecycleSignalAction { humanActivity, lock, logout };

struct ZelvaneSessionLifecycleSignal {
  // The instance id of the publishing controller.
  std::string instanceId;
  ZelvaneSessionLifecycleSignalAction action = ZelvaneSessionLifecycleSignalAction::humanActivity;
  bool operator==(const ZelvaneSessionLifecycleSignal&) const = default;
};

class ZelvaneSessionLifecycleSignalTransport {
 public:
  using Receiver = std::function<void(const ZelvaneSessionLifecycleSignal&)>;
  virtual ~ZelvaneSessionLifecycleSignalTransport() = default;

  virtual QCoro::Task<void> publish(ZelvaneSessionLifecycleSignal signal) = 0;
  // The incoming signals, as a broadcast: each subscriber gets every signal
  // that arrives while it is subscribed. Answers the id to unsubscribe with.
  virtual int subscribe(Receiver receiver) = 0;
  virtual void unsubscribe(int subscription) = 0;
};

// Completes every publish at once without sending anything; nothing ever arrives.
class NoopZelvaneSessionLifecycleSignalTransport final : public ZelvaneSessionLifecycleSignalTransport {
 public:
  QCoro::Task<void> publish(ZelvaneSessionLifecycleSignal) override { co_return; }
  int subscribe(Receiver) override { return 0; }
  void unsubscribe(int) override {}
};

}  // namespace zelvane
