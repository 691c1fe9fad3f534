// The root state's window admission over a scripted native side, and a real
// session lifecycle controller whose purge and logout steps only note
// themselves. Everything runs on the root rig's virtual scheduler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/method_channel_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

// One admission event of the native side, with coverage, in the foreground and visible.
WindowsPairingSecuritySnapshot admissionEvent(std::int64_t sequence, std::string kind, std::int64_t epoch = 0,
                                              std::int64_t systemLoss = 0);

class RootAdmissionRig {
 public:
  using Progress = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t>;

  RootAdmissionRig();
  ~RootAdmissionRig();

  RootStateRig base;
  FakeMethodChannel channel{kWindowsPairingAdmissionChannel};
  // Sent as events before the native side answers "connect" (after
  // `connectDelay`); "acknowledge" and "snapshot" answer the last event sent.
  std::vector<WindowsPairingSecuritySnapshot> stream;
  Duration connectDelay{0};
  QVariant last;
  std::vector<Progress> progress;
  // What the lifecycle controller's callbacks did, in order.
  std::vector<std::string> lifecycleLog;
  bool purgeFails = false;
  int bootstraps = 0;

  ScriptedSecureRandom random;
  ZelvaneNativeAuthenticationLifecycle native;
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> lifecycle;

  ZelvaneAppRootState& root() { return *base.root; }
  // Makes the root's session bootstrap count itself in `bootstraps`.
  void countBootstraps();
  // Creates the root's admission (its bootstrap counts `bootstraps`) and runs until idle.
  void startAdmission();
  // Delivers one event from the native side and runs until idle.
  void send(const WindowsPairingSecuritySnapshot& event);
  bool progressRecorded(std::uint32_t checkpoint) const;
};

}  // namespace zelvane::test
