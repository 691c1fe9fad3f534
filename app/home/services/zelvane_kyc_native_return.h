// The app side of the method channel "zelvane/kyc_return": the host program
// says "return" when the user comes back from the identity-verification
// provider, and the app refreshes the profile at once. The app's "ready"
// call, sent after the first frame following attach(), tells the host that
// the app listens now, so it delivers a return it held.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/platform/method_channel.h"
#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {

inline constexpr const char* kKycReturnChannelName = "zelvane/kyc_return";

class ZelvaneKycNativeReturn {
 public:
  using ReturnAction = std::function<QCoro::Task<void>()>;

  // Channel and frame scheduler must outlive this object.
  ZelvaneKycNativeReturn(MethodChannel& channel, FrameScheduler& frames, ReturnAction onReturn);
  ~ZelvaneKycNativeReturn();
  ZelvaneKycNativeReturn(const ZelvaneKycNativeReturn&) = delete;
  ZelvaneKycNativeReturn& operator=(const ZelvaneKycNativeReturn&) = delete;

  // Installs the handler and, after the next frame, says "ready"; nothing when attached.
  void attach();
  // Removes the handler; a pending "ready" is not sent.
  void dispose();
  bool isAttached() const;

  struct State;

 private:
  MethodChannel& channel_;
  FrameScheduler& frames_;
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
