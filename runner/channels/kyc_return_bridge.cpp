/*
 * Carries a return from the hand-off target to the app: the target's hook signals the latch, and
 * the latch calls SendKycReturn once a return and a "ready" have both been seen, in either order.
 * The lambdas held by the latch, the target and the channel capture the bridge itself. The
 * destructor therefore takes all three down, beginning with the target.
 */
#include "runner/channels/kyc_return_bridge.h"

namespace zelvane {

void KycReturnLatch::Signal() {
  pending_ = true;
  if (ready_) deliver();
}

void KycReturnLatch::MarkReady() {
  ready_ = true;
  if (pending_) deliver();
}

void KycReturnLatch::Clear() {
  pending_ = false;
  ready_ = false;
  callback_ = nullptr;
}

void KycReturnLatch::deliver() {
  if (!callback_) return;
  // Cleared before the call, so a callback that throws or signals again does not meet the old
  // flag.
  pending_ = false;
  callback_();
}

unsigned KycReturnRefreshMessage() { return 1; }

KycReturnBridge::KycReturnBridge(InProcessMessenger& messenger, const TargetFactory& makeTarget)
    : channel_(messenger, kycReturnChannelName) {
  // Set before the target is made, because the hook may signal the latch from then on.
  latch_.SetCallback([this] { SendKycReturn(); });
  if (makeTarget) {
    target_ = makeTarget([this](unsigned message, unsigned long long wParam, long long lParam) {
      return HandleRefreshMessage(message, wParam, lParam);
    });
  }
  channel_.setMethodCallHandler([this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleKycReturnCall(call, std::move(result));
  });
}

KycReturnBridge::~KycReturnBridge() {
  // The window stops being a target before anything else goes.
  target_.reset();
  latch_.Clear();
  channel_.setMethodCallHandler({});
}

bool KycReturnBridge::HandleRefreshMessage(unsigned message, unsigned long long wParam, long long lParam) {
  const unsigned refresh = KycReturnRefreshMessage();
  if (refresh == 0 || message != refresh || wParam != 0 || lParam != 0) return false;
  latch_.Signal();
  return true;
}

void KycReturnBridge::HandleKycReturnCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
  if (call.method == "ready" && call.arguments.isNull()) {
    latch_.MarkReady();
    result->success();
    return;
  }
  result->notImplemented();
}

void KycReturnBridge::SendKycReturn() { channel_.invokeMethod("return"); }

}  // namespace zelvane
