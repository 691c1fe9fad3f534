// The root state with a real device-bound session runtime (account A's
// session stored and restored), a real session lifecycle controller whose
// renewals go to the root's lease renewal, and a scripted activity endpoint.
// Everything runs on the root rig's virtual scheduler and clock.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

class RootLeaseRig {
 public:
  // One answer of the activity endpoint: after `delay`, the rotated token or
  // an answer without one.
  struct ActivityAnswer {
    Duration delay{0};
    std::optional<ZelvaneUserSessionToken> rotated;
  };
  struct ActivityCall {
    UtcInstant occurredAt;
    std::string bearer;
    std::string userId;
  };

  RootLeaseRig();
  ~RootLeaseRig();

  RootStateRig base;
  std::deque<ActivityAnswer> answers;
  std::vector<ActivityCall> activityCalls;
  // The reasons the lifecycle controller's logouts started with.
  std::vector<ZelvaneCurrentAppLogoutReason> logoutReasons;

  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  InMemoryPreferencesStore preferences{preferenceBacking};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  SystemSecureRandom runtimeRandom;
  ScriptedSecureRandom lifecycleRandom;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  // The order the runtime takes its session after rotations in (the scripted
  // activity endpoint sends nothing, so only the runtime and the root use it).
  std::shared_ptr<ZelvaneSessionRequestOrder> requestOrder = std::make_shared<ZelvaneSessionRequestOrder>();
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> lifecycle;
  // Account A's stored session, restored by the runtime.
  std::optional<ZelvaneRuntimeSession> initial;

  ZelvaneAppRootState& root() { return *base.root; }
  // Account A's token with another bearer and lease.
  static ZelvaneUserSessionToken tokenOfA(std::string bearer, UtcInstant lease);

 private:
  QCoro::Task<ZelvaneSessionFamilyActionReceipt> answerActivity(UtcInstant occurredAt, std::string bearer,
                                                                std::string userId);
};

}  // namespace zelvane::test
