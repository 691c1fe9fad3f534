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
#include "app/auth/device_signing_key_store.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_native_authentication_lifecycle.h"
#include "app/auth/zelvane_secure_storage.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/device_enrollment_journal.h"
#include "app/key_authority/key_authority_runtime.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_key_source.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/fake_app_server.h"
#include "tests/support/fake_hosted_auth_server.h"
#include "tests/support/fake_key_authority_bridge.h"
#include "tests/support/fake_pair_device_routes.h"
#include "tests/support/fake_root_hydration_routes.h"
#include "tests/support/fake_z2_session_routes.h"
#include "tests/support/root_state_rig.h"

namespace zelvane::test {

inline constexpr char kTwoInstallationEmail[] = "owner@example.com";
inline constexpr char kTwoInstallationPassword[] = "correct horse battery staple";
inline constexpr char kTwoInstallationDeviceA[] = "3b5d7f91-2c4e-4a68-8b3d-5f7a9b1c3d5e";

// One installation: a root state over its own stores and the real session
// stack. The file secure store holds everything the installation keeps
// sealed: the root's hosted-auth session, the session record, the device key.
class TwoInstallationDevice {
 public:
  // `folder` holds the key file and the secure store file; the servers are the shared ones.
  TwoInstallationDevice(const std::filesystem::path& folder, FakeAppServer& server, FakeHostedAuthServer& hostedAuth);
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

  ZelvaneAppRootState& root() { return *base.root; }
  RootContext& context() { return base.root->context(); }
  std::int64_t generation() { return base.root->authenticationGeneration(); }
  UtcInstant now() const { return base.now(); }
  // The secure store's entries as the file holds them, read through a
  // second store over the same file and key file.
  std::map<std::string, std::string> storedEntries();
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

  // ---- The Key Authority's side of a CURRENT account, played by the rig
  // in place of the mounted Key Authority. A's enrolment ticket is signed by
  // a Key Authority runtime of A's installation (its own checks of the
  // ticket against A's bound key and the source challenge, A's key signing)
  // over the fake native bridge, for the generation A's readback reports.
  // B's staging takes the ticket once its signature verifies with A's
  // device key over the ticket transcript the test side writes (else notes
  // why), checks that it names B's installation and stages it in B's
  // enrolment journal with B's Key Authority recipient key, which a Key
  // Authority runtime of B keeps in `recipientKeysB` (the fake native
  // side's software key).
  void standInForKeyAuthority();
  std::shared_ptr<KeyAuthorityRuntime> keyAuthorityA;
  std::shared_ptr<KeyAuthorityRuntime> keyAuthorityB;
  std::shared_ptr<FakeKeyAuthorityBridgeState> recipientKeysB = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::vector<DeviceEnrollmentTicket> stagedTickets;
  std::vector<std::string> stagingRefusals;
  // B's restore of the CURRENT package keys: reads the release materials
  // through B's API client (the server answers 404 without
  // `releaseMaterials`), then checks the password against the owner's.
  // Each password it was given, in order.
  std::optional<Json> releaseMaterials;
  std::vector<std::string> restorePasswords;
  // Called at the start of each restore.
  std::function<void()> onRestore;
  // The release materials the rig serves for the owner.
  Json releaseMaterialsJson() const;

  // "METHOD /path" of every request the server received, in order.
  std::vector<std::string> serverRequests() const;
};

// The readback of an account in `state` at `generation`, protocol and runtime ready.
ZelvaneZ7RuntimeReadback twoInstallationReadback(ZelvaneZ7AccountState state, std::int64_t generation);

}  // namespace zelvane::test
