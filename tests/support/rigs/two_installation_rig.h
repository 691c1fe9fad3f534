// Two installations of one account over one server: A, the device the owner
// already uses (its key bound to a device the server knows and a
// device-bound session of its own), and B, a new installation signed in to
// the hosted-auth service only. Each is a whole root state over the real
// session stack of its own: a file secure store in its own folder under its
// own key file, its own preferences, device signing key store, session
// runtime, API client, app lock, session lifecycle and window admission
// (scripted native side). Both talk over loopback HTTP to the one fake app
// server with its Z2 session routes and the pair-device routes, and to the
// one fake hosted-auth server (each root's hosted-auth client points at it;
// every access token it issues is one the app server accepts).
//
// Time: every root runs on a virtual scheduler of its own; the server judges
// by a third one. `advanceBy` moves the three together, so each side sees
// the same instant. `run` and `runUntil` drive the real event loop (the
// server's answers) and the schedulers' due calls while time stands still.
//
// The Key Authority: each root mounts it for real (its runtime over a fake
// native bridge of its own, the one fake Key Authority as transport, whose
// receipt key the readbacks name and the mount pins), with the app server's
// Key Authority routes in process (TwoInstallationKeyAuthorityServer). A
// signs B's enrolment ticket on its mount; B stages it in its enrolment
// journal on its own mount, and enrols at the Key Authority with it on its
// first live factor lease, which restores the CURRENT owner key the rig
// wrapped (serveOwnerKey) with the password.
#pragma once

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_key_source.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_pair_device_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/two_installation_key_authority.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

inline constexpr char kTwoInstallationEmail[] = "owner@example.com";
inline constexpr char kTwoInstallationPassword[] = "correct horse battery staple";
inline constexpr char kTwoInstallationDeviceA[] = "3b5d7f91-2c4e-4a68-8b3d-5f7a9b1c3d5e";

// One installation: a root state over its own stores and the real session
// stack. The file secure store holds everything the installation keeps
// sealed: the root's hosted-auth session, the session record, the device key,
// the owner key once restored.
class TwoInstallationDevice {
 public:
  // `folder` holds the key file and the secure store file; the servers are the shared ones.
  TwoInstallationDevice(const std::filesystem::path& folder, FakeAppServer& server, FakeHostedAuthServer& hostedAuth,
                        FakeKeyAuthority& keyAuthority);
  ~TwoInstallationDevice();
  TwoInstallationDevice(const TwoInstallationDevice&) = delete;
  TwoInstallationDevice& operator=(const TwoInstallationDevice&) = delete;

  RootStateRig base;
  std::filesystem::path keyFile;
  std::filesystem::path storeFile;
  SystemSecureRandom random;
  std::unique_ptr<KeyFileSecureStoreKeySource> keySource;
  std::shared_ptr<FileSecureStore> secureStore;
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences{preferenceBacking};
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  ZelvaneNativeAuthenticationLifecycle native;
  std::unique_ptr<ZelvaneSecureStorage> storage;
  ZelvaneClientUpdateGate gate;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  std::shared_ptr<DeviceEnrollmentJournal> enrollmentJournal;
  std::unique_ptr<ZelvaneApiClient> apiClient;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  std::unique_ptr<SecureVaultKeyStore> vaultKeys;
  ScriptedDeviceSecurity* deviceSecurity = nullptr;
  std::unique_ptr<ZelvaneAppLockController> appLock;
  std::unique_ptr<ZelvaneAppState> appState;
  ScriptedSecureRandom lifecycleRandom;
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> lifecycle;
  FakeMethodChannel admissionChannel;
  // The installation's client install id (A's, once A signed in).
  std::string clientInstallIdA;
  // Runtime-secret purges the session lifecycle made.
  int purges = 0;
  // The account's key protocol as the Key Authority reports it to this root.
  ZelvaneZ7RuntimeReadback readback;
  // The mounted Key Authority's side: the native bridge's state (the
  // installation's recipient key; the factor its openings answer), the
  // bridges made, the app server's Key Authority routes.
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  int bridgesMade = 0;
  std::shared_ptr<TwoInstallationKeyAuthorityServer> keyAuthorityServer;
  // The owner-key store, the owner-recovery time lock, the legacy release
  // rehydration over the API client.
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  FakeTimeLockShareProvider timeLock;
  std::unique_ptr<VaultReleaseRehydrationService> legacyRehydration;

  ZelvaneAppRootState& root() { return *base.root; }
  RootContext& context() { return base.root->context(); }
  std::int64_t generation() { return base.root->authenticationGeneration(); }
  UtcInstant now() const { return base.now(); }
  // The secure store's entries as the file holds them, read through a
  // second store over the same file and key file.
  std::map<std::string, std::string> storedEntries();
  // The stored CURRENT owner key of `ownerKeyId` at generation 1, when there is one.
  std::optional<Bytes> storedOwnerKey(const std::string& userId, const std::string& ownerKeyId);
};

class TwoInstallationRig {
 public:
  TwoInstallationRig();
  ~TwoInstallationRig();
  TwoInstallationRig(const TwoInstallationRig&) = delete;
  TwoInstallationRig& operator=(const TwoInstallationRig&) = delete;

  // The server's time, moved with the installations'.
  VirtualScheduler serverTime{UtcInstant::fromSeconds(RootStateRig::kStartSeconds)};
  FakeAppServer server{serverTime.clock()};
  FakeHostedAuthServer hostedAuth{serverTime.clock()};
  // The one Key Authority, judging by the server's time; it accepts every
  // access token the hosted-auth server issues.
  FakeKeyAuthority keyAuthority{serverTime.clock(), serverTime};
  FakeZ2SessionRoutes sessions{server, serverTime.clock()};
  FakePairDeviceRoutes pairing{server, sessions, serverTime.clock()};
  // The hydration's reads; the owner's key-protocol readback is CURRENT.
  FakeRootHydrationRoutes hydration{server};
  QTemporaryDir folder;
  std::unique_ptr<TwoInstallationDevice> a;
  std::unique_ptr<TwoInstallationDevice> b;
  // The owner, a user of the hosted-auth server.
  std::string userId;
  // A's installation public key, once A signed in.
  std::string authorizerKeyA;

  // The owner signs in to the hosted-auth server on `device` with the
  // password; the session is remembered for the root's current attempt.
  ZelvaneSupabaseAuthSession signInHosted(TwoInstallationDevice& device);
  // A signs in: the hosted-auth sign-in, its key bound to
  // kTwoInstallationDeviceA, a device-bound session the server issues for
  // it, the account in `state` at `generation`. Answers A's session.
  ZelvaneRuntimeSession signInA(ZelvaneZ7AccountState state, std::int64_t generation);
  // B's hosted-auth sign-in.
  void signInB() { signInHosted(*b); }
  // The access token of the hosted-auth session `device` holds now (its
  // fresh step-up token).
  static std::string hostedAccessToken(TwoInstallationDevice& device);

  // Drives real I/O and the schedulers' due calls until `task` ends (time
  // standing); rethrows its failure.
  template <typename T>
  T run(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    if (!runUntil([&] { return outcome->done; })) throw std::runtime_error("the task did not end in time");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*std::const_pointer_cast<TaskOutcome<T>>(outcome)->value);
  }
  // The same, answering the task's failure (none when it succeeded).
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      run(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
  // Moves all three clocks by `duration`, a second at a time, running what
  // falls due on each side and the real event loop in between.
  void advanceBy(Duration duration);
  void settle();
  // Sets the three clocks `duration` later at once, running nothing (time
  // that passes inside one wait, such as an open dialog).
  void jumpBy(Duration duration);

  // The readback of the owner's account in `state` at `generation`,
  // protocol and runtime ready, naming the Key Authority's receipt key.
  ZelvaneZ7RuntimeReadback readbackOf(ZelvaneZ7AccountState state, std::int64_t generation) const;

  // The owner's CURRENT owner key of generation 1, wrapped under the password
  // (wrapTwoInstallationOwnerKey): its material is what both installations'
  // servers serve from now on, the Key Authority keeps its live factor, and
  // B's native side opens that factor.
  void serveOwnerKey();
  std::optional<TwoInstallationOwnerKey> ownerKey;

  // Each password B's CURRENT package-key restore was given, in order; the
  // restore itself is the root's own.
  std::vector<std::string> restorePasswords;
  // How each of them ended: "none", or the failure's text.
  std::vector<std::string> restoreFailures;
  // Called at the start of each restore.
  std::function<void()> onRestore;
  // The legacy release materials the server serves for the owner on
  // "/vault-release-materials" (none: 404 "vault_release_materials_not_found").
  std::optional<Json> releaseMaterials;

  // "METHOD /path" of every request the server received, in order.
  std::vector<std::string> serverRequests() const;
};

}  // namespace zelvane::test
