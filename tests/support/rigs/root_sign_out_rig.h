// The root state as it ends a session: the admission rig's root (scripted
// hosted-auth service, frames, native admission side) with a real
// device-bound session runtime (account A's session stored), a real app
// lock, the view model, and a real lifecycle controller and logout
// orchestrator whose steps and callbacks are the root's sign-out members,
// wired as the composition root wires them. The server's session-family
// revoke is scripted. Everything runs on the root rig's virtual scheduler.
//
// The secure store and the preferences are backings that a second rig can
// open again: that is a restart of the app on the same device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/root_navigator.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane::test {

inline constexpr char kSignOutAccount[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kSignOutBearer[] = "z1.aGVhZA.c2ln";
inline constexpr char kSignOutHostedSessionId[] = "44444444-4444-4444-8444-444444444444";

// Routes named by their path only.
class PathRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override;
};

class RootSignOutRig {
 public:
  struct Stores {
    std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
    std::shared_ptr<InMemoryPreferencesStore::Backing> preferences =
        std::make_shared<InMemoryPreferencesStore::Backing>();
  };
  struct Options {
    // Account A's session record and active account are written first.
    bool storeSession = true;
    // The runtime restores the stored session at once and the root binds it
    // (a restart leaves it to the start-up hold). The lifecycle is not made
    // active: its idle timers would fire in every runUntilIdle.
    bool bootstrap = true;
  };
  struct RevokeCall {
    std::string bearer;
    std::string userId;
  };

  RootSignOutRig();
  RootSignOutRig(Stores stores, Options options);
  ~RootSignOutRig();

  RootAdmissionRig admission;
  Stores stores;
  InMemorySecureStore secureStore{stores.secure};
  InMemoryPreferencesStore preferences{stores.preferences};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  SystemSecureRandom runtimeRandom;
  ScriptedSecureRandom lifecycleRandom;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  // The runtime's session persistence locks (a test may hold the lock).
  std::shared_ptr<NamedLocks> persistenceLocks = std::make_shared<NamedLocks>();
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  SecureVaultKeyStore vaultKeys{storage, preferences, runtimeRandom};
  ScriptedDeviceSecurity* deviceSecurity = nullptr;
  std::unique_ptr<ZelvaneAppLockController> appLock;
  std::unique_ptr<ZelvaneAppState> appState;
  std::unique_ptr<Z7HeartbeatRestoreLatch> restoreLatch;
  std::unique_ptr<Z7OnboardingRestartIntent> onboardingIntent;
  ReferralPendingCodeStore referralCodes{preferences};
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> lifecycle;
  PathRouteFactory routes;
  std::unique_ptr<RootNavigator> navigator;
  // The session the runtime restored at construction, if any.
  std::optional<ZelvaneRuntimeSession> initial;

  // The scripted revoke: each call is noted, waits `revokeDelay`, then fails
  // as an unreachable server when `revokeUnreachable`, else is accepted.
  // The app lock's clearing of the account's vault key fails with "vault key clear broke".
  bool vaultKeyClearFails = false;
  Duration revokeDelay{0};
  bool revokeUnreachable = false;
  std::vector<RevokeCall> revokeCalls;
  // The reasons the logouts started with, and how many completed.
  std::vector<ZelvaneCurrentAppLogoutReason> logoutReasons;
  int logoutsCompleted = 0;

  RootStateRig& base() { return admission.base; }
  ZelvaneAppRootState& root() { return *admission.base.root; }
  VirtualScheduler& scheduler() { return admission.base.scheduler; }
  // Remembers a hosted-auth session of the account (stored and in memory).
  void rememberHostedSession(std::string userId = kSignOutAccount);
  // The access token of that session.
  static std::string hostedAccessToken();
  // A device-bound session token of account A with that bearer (lease 2 h, expiry 24 h after the rig's start).
  static ZelvaneUserSessionToken sessionTokenOfAccount(std::string bearer);
  // The route names of the navigator, bottom first.
  std::vector<std::string> routeNames() const;

 private:
  QCoro::Task<ZelvaneSessionFamilyActionReceipt> answerRevoke(std::string bearer, std::string userId);
};

}  // namespace zelvane::test
