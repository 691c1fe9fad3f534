// The running window's end of the identity-verification return: another
// start of the same executable hands the return over (KycHandOff), the bridge
// holds at most one pending return and tells the app over the channel
// "zelvane/kyc_return" by calling "return" once the app has called "ready".
// The return carries no data.
#pragma once

#include <functional>
#include <memory>

#include "runner/channels/in_process_messenger.h"

namespace zelvane {

inline constexpr char kycReturnChannelName[] = "zelvane/kyc_return";
// The hand-off message, sent with both of its parameters 0.
inline constexpr char kycReturnRefreshMessageName[] = "Zelvane.KycReturn.Refresh.v1";

// One pending return until the app is ready; returns before "ready" collapse
// into one; "ready" is never reset.
class KycReturnLatch {
 public:
  void SetCallback(std::function<void()> callback) { callback_ = std::move(callback); }
  // A return arrived.
  void Signal();
  // The app called "ready".
  void MarkReady();
  void Clear();

  bool pending() const { return pending_; }
  bool ready() const { return ready_; }

 private:
  void deliver();

  std::function<void()> callback_;
  bool pending_ = false;
  bool ready_ = false;
};

// Where the window is marked as the target of hand-offs: set while the bridge
// lives. On Linux it is the window's hand-off socket (KycReturnListener).
class KycReturnTarget {
 public:
  virtual ~KycReturnTarget() = default;
};

class KycReturnBridge {
 public:
  // `makeTarget` marks the window as target; it gets the bridge's message
  // hook, which the target calls for every hand-off message it accepts.
  using TargetFactory = std::function<std::unique_ptr<KycReturnTarget>(
      std::function<bool(unsigned message, unsigned long long wParam, long long lParam)> hook)>;

  KycReturnBridge(InProcessMessenger& messenger, const TargetFactory& makeTarget);
  ~KycReturnBridge();
  KycReturnBridge(const KycReturnBridge&) = delete;
  KycReturnBridge& operator=(const KycReturnBridge&) = delete;

  // For the refresh message (number not 0) with both parameters 0: signals
  // the latch and answers true (handled, result 1). Anything else: false.
  bool HandleRefreshMessage(unsigned message, unsigned long long wParam, long long lParam);
  void HandleKycReturnCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result);

  const KycReturnLatch& latch() const { return latch_; }

 private:
  void SendKycReturn();

  NativeMethodChannel channel_;
  KycReturnLatch latch_;
  std::unique_ptr<KycReturnTarget> target_;
};

// The number of the refresh message in this process: 1 on Linux, where the
// hand-off carries the message's name rather than a registered number.
unsigned KycReturnRefreshMessage();

}  // namespace zelvane
