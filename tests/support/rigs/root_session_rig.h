// The root state over the real device-bound session stack, on the root rig's
// virtual scheduler and clock: the fake app server with its Z2 session
// routes (real HTTP on 127.0.0.1), the real API client pointed at it, the
// real device signing key store and session runtime, the real app lock
// controller (device authentication scripted), a real session lifecycle
// controller whose logout steps only record and whose peer synchronisation
// is the root's, the view model and in-memory preferences. All of them sit
// in the root's services.
//
// With `storedSession` an earlier start of the app signed the owner in: its
// installation key is bound to a device the server knows, and the session
// that the server issued for it is in the session record, so the rig's
// runtime restores it at its first bootstrap.
//
// Nothing of the session stack waits on a timer: `run` and `runUntil` drive
// the real event loop (the server's answers) and the posted Qt events while
// virtual time stands still; a test moves virtual time itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

inline constexpr char kSessionRigUser[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kSessionRigOtherUser[] = "44444444-4444-4444-8444-444444444444";
inline constexpr char kSessionRigEmail[] = "owner@example.com";
inline constexpr char kSessionRigDevice[] = "55555555-5555-4555-8555-555555555555";
// A hosted-auth access token the app server accepts for the owner.
inline constexpr char kSessionRigAccessToken[] = "hosted-access-token-rig";

class RootSessionRig {
 public:
  struct Options {
    // An earlier start left the owner's session in the record.
    bool storedSession = true;
  };

  RootSessionRig();
  explicit RootSessionRig(Options options);
  ~RootSessionRig();
  RootSessionRig(const RootSessionRig&) = delete;
  RootSessionRig& operator=(const RootSessionRig&) = delete;

  RootStateRig base;
  FakeAppServer server{base.scheduler.clock()};
  FakeZ2SessionRoutes routes{server, base.scheduler.clock()};

  // The installation's stores (the session record, the device key, the app
  // lock, the active account), shared by every start.
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  InMemoryPreferencesStore preferences{preferenceBacking};
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  SystemSecureRandom random;
  ZelvaneClientUpdateGate gate;

  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  std::unique_ptr<ZelvaneApiClient> apiClient;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  SecureVaultKeyStore vaultKeys{storage, preferences, random};
  ScriptedDeviceSecurity* deviceSecurity = nullptr;
  std::unique_ptr<ZelvaneAppLockController> appLock;
  std::unique_ptr<ZelvaneAppState> appState;
  ScriptedSecureRandom lifecycleRandom;
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> lifecycle;
  // The reasons the lifecycle controller's logouts started with.
  std::vector<ZelvaneCurrentAppLogoutReason> logoutReasons;

  // The session the earlier start stored (none without `storedSession`).
  std::optional<ZelvaneRuntimeSession> storedSession;

  ZelvaneAppRootState& root() { return *base.root; }
  RootContext& context() { return base.root->context(); }

  // Binds this installation's key for `userId` to a device the server knows,
  // as an earlier registration would have.
  void bindDevice(const std::string& userId = kSessionRigUser, const std::string& deviceId = kSessionRigDevice);
  // Signs `userId` in from an earlier start over the same stores (bound
  // device, a session issued by the server, the record written) and answers
  // that session; the rig's runtime has not seen it.
  ZelvaneRuntimeSession storeSessionFromEarlierStart(const std::string& userId = kSessionRigUser,
                                                     const std::string& email = kSessionRigEmail);

  // The server rotates the runtime's current session for an activity of the
  // owner, a second of virtual time later (so that it issues another token),
  // its expiry and lease moved on by `extended`; the runtime installs it.
  // Answers the installed session.
  ZelvaneRuntimeSession rotateCurrentSession(Duration extended = Duration::zero());

  // Drives real I/O and posted events until `task` ends; rethrows its failure.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return runToCompletion(std::move(task), std::chrono::milliseconds(15000));
  }
  // Drives real I/O and posted events until `done` holds (false when the
  // real-time limit ran out first). Virtual time does not move.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
  // Drives real I/O and posted events for a short real time (work that is
  // expected to stop on its own), then settles.
  void drain(std::chrono::milliseconds period = std::chrono::milliseconds(200));

  // "METHOD /path" of every request the app server received since the rig
  // was built (the earlier start's are not kept), in order.
  std::vector<std::string> serverRequests() const;

 private:
};

}  // namespace zelvane::test
