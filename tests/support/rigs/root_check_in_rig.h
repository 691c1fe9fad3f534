// The root state with everything one owner check-in runs over, from the
// screen's callback down to the server: a real device-bound session runtime
// holding the account's stored session (the one the fake app server issued),
// the real Key Authority mount (its runtime over the fake native bridge, its
// Key Authority client over the fake Key Authority, which knows this
// installation and the owner's generations), a real API client over the fake
// app server on loopback serving the check-in routes, the pack assignments,
// the encrypted-package listing and the CURRENT owner-key material, a stored
// CURRENT owner key that verifies against that material, the real vault key
// store holding the package keys, the real heartbeat journal, a durability
// store, the package-key recovery service and the real time-lock library
// behind the fake drand relay on loopback.
//
// With `onboarded` the owner key is a real one: a fresh onboarding runs first
// (the real owner-key wrap under kZ7FlowPassword and Argon2id, over a Key
// Authority of its own), the account is the onboarding's owner on the
// onboarding's device, the server serves the CURRENT material it committed
// and authorizes live factor leases, and the Key Authority holds the owner's
// state the onboarding left (its live factor, which the fake native side
// opens), so the root can restore the owner key with the password.
//
// Virtual time stands still during a run: `drive` turns the real event loop
// (the servers answer over loopback HTTP) and runs the virtual scheduler's due
// calls without moving its clock, so no idle deadline of the session expires.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

class RootCheckInRig {
 public:
  struct Options {
    int beneficiaries = 3;
    int packagesEach = 1;
    // The second beneficiary's first package is a personal message.
    bool withMessage = true;
    // The CURRENT owner key is stored on the device.
    bool storeOwnerKey = true;
    // The remembered hosted-auth session is at aal2 (else aal1).
    bool aal2 = true;
    // The device lacks the key of the first beneficiary's first package.
    bool withoutFirstPackageKey = false;
    // The owner key comes from a real onboarding (see above); a stored one
    // is then the committed key.
    bool onboarded = false;
  };

  // Under the account's identity of the API harness. The time-lock library
  // path comes from ZELVANE_TLOCK_LIBRARY.
  explicit RootCheckInRig(Options options);
  RootCheckInRig() : RootCheckInRig(Options{}) {}
  ~RootCheckInRig();
  RootCheckInRig(const RootCheckInRig&) = delete;
  RootCheckInRig& operator=(const RootCheckInRig&) = delete;

  static constexpr std::int64_t kAuthorityGeneration = 3;
  static constexpr std::int64_t kReleaseGeneration = 4;
  // The owner's authority generation at the Key Authority: kAuthorityGeneration,
  // or the onboarding's committed one.
  std::int64_t authorityGeneration() const { return authorityGeneration_; }

  RootStateRig base;
  ZelvaneAppRootState& root() { return *base.root; }
  VirtualScheduler& scheduler() { return base.scheduler; }
  const std::string& userId() const { return userId_; }
  // The Z1 token of the runtime's session, as the app server issued it.
  const std::string& sessionToken() const { return sessionToken_; }
  // The hosted-auth access token the step-ups answer.
  const std::string& stepUpToken() const { return stepUpToken_; }

  // Runs the task to its end on the real event loop, virtual time standing.
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> drive(QCoro::Task<T> task, int limitMs = 60000) {
    auto outcome = observe(std::move(task));
    QElapsedTimer timer;
    timer.start();
    while (!outcome->done && timer.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      base.scheduler.advanceBy(Duration::zero());
    }
    return outcome;
  }

  // A check-in as the screen asks for it for `sessionToken`: fresh ids of
  // `serial`, the owner's release generation at the Key Authority, the
  // step-up token, no password.
  VaultReleaseHeartbeatRequest checkInRequest(const std::string& sessionToken, int serial = 1);
  enum class Entry { screen, releaseHeartbeat };
  // The root's check-in of its current authentication generation: the
  // screen's (its e-mail code callback, never asked here, answers none) or
  // the release heartbeat's.
  Z7HeartbeatEntry entry(Entry entry);
  // The packages of every pack whose durability mark reads committed.
  int committedMarks();

  // The server's answer to the pack-assignment read: the owner's release
  // generation at the Key Authority and `assignments`.
  Json assignmentsJson();
  // The CURRENT owner-key material the server serves: `servedOwnerKey`'s
  // rekey verifier, at kAuthorityGeneration; with `onboarded` the material
  // the onboarding committed.
  Json currentMaterialJson() const;
  // The stored CURRENT owner key of the authority generation, when the
  // device holds one (read on the event loop, virtual time standing).
  std::optional<Bytes> storedCurrentKey();

  // "ok" for none, else the failure's text.
  static std::string errorText(const std::exception_ptr& error);

  // Requests of the fake app server to a path ending in `suffix`.
  int requestsTo(const std::string& method, const std::string& suffix) const;
  // The requests a full read of the encrypted-package listing takes: one
  // page per package, then the last empty one.
  int listingPages() const;
  // Whether the package key of `package` is readable in the vault key store.
  bool hasPackageKey(const ZelvaneZ7PackAssignmentPackage& package);

  // The account on the app server.
  std::unique_ptr<ApiTestHarness> api;
  std::unique_ptr<FakeZ7HeartbeatRoutes> routes;
  std::unique_ptr<FakeEncryptedPackageRoutes> packages;
  std::vector<ZelvaneZ7PackAssignment> assignments;
  // Reads of the CURRENT owner-key material, and a call made before each answer.
  int materialReads = 0;
  std::function<void()> onCurrentMaterial;
  // The owner key the server's material names; the stored one is `storedOwnerKey`.
  Bytes servedOwnerKey = Bytes(32, 0x6b);
  Bytes storedOwnerKey = Bytes(32, 0x6b);
  std::string authorityOwnerKeyId = "7b000000-0000-4000-8000-000000000001";

  // With `onboarded`: the onboarding and the owner key it committed.
  std::unique_ptr<Z7OnboardingFlow> flow;
  std::optional<Bytes> committedKey;
  // Each live factor-lease authorization the server gave, in order: its
  // e-mail code, and how many check-in prepares the server had taken then.
  std::vector<std::optional<std::string>> factorLeaseCodes;
  std::vector<int> factorLeasePrepares;
  // Called before each factor-lease answer.
  std::function<void()> onFactorLease;
  // The Key Authority heartbeat status the server's heartbeat read carries;
  // unset: the read is not served (404).
  std::optional<Json> keyAuthorityHeartbeat;

  // The device.
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  InMemoryPreferencesStore preferences{preferenceBacking};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  SystemSecureRandom random;
  std::shared_ptr<SecureDeviceSigningKeyStore> runtimeKeys;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  std::optional<ZelvaneRuntimeSession> initial;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  std::unique_ptr<SecureVaultKeyStore> vaultKeys;
  std::shared_ptr<SecureZ7HeartbeatOperationJournal> journal;
  std::shared_ptr<FakeZ7AssetDurabilityStore> durability;
  std::unique_ptr<Z7PackageKeyRecoveryService> recovery;
  std::unique_ptr<Z7HeartbeatRestoreLatch> latch;

  // The Key Authority side of the mount.
  FakeKeyAuthority ka{base.scheduler.clock(), base.scheduler};
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  int bridgesMade = 0;
  ZelvaneZ7RuntimeReadback readback;
  int readbackReads = 0;

  // The time lock.
  FakeDrandRelay relay;
  std::unique_ptr<QtHttpClient> http;
  std::unique_ptr<NativeLibraryVaultTimeLockProvider> timeLock;

  // How often the root's pending offline count was refreshed, and the Key
  // Authority's release generation each time.
  std::vector<std::int64_t> countRefreshes;

 private:
  Json factorLeaseJson(const FakeAppServerRequest& request) const;

  Options options_;
  std::int64_t authorityGeneration_ = kAuthorityGeneration;
  // With `onboarded`: the committed material as the server serves it.
  Json onboardedMaterial_;
  std::string userId_;
  std::string installId_;
  std::string sessionToken_;
  std::string stepUpToken_;
};

}  // namespace zelvane::test
