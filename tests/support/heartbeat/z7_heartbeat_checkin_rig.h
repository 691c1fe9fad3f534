// One owner check-in wired from end to end for tests and the benchmark: the
// executor over the mounted port, the Key Authority callbacks' run against the
// fake app server (in process, or its check-in routes over loopback HTTP
// through the real API client) and the fake Key Authority, the real plan
// factory with the
// real key store and pack cryptography, and the real time-lock library behind
// the fake drand relay on loopback. The beneficiaries' packs are literal; the
// second beneficiary's first package is a personal message when asked. The
// owner key is a fixed one lent as the stored CURRENT key (no Argon2id).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/heartbeat/z7_heartbeat_executor.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_app_server.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane::test {

// Measures every Share A time-lock of the provider it wraps.
class TimedTimeLock final : public VaultTimeLockProvider {
 public:
  explicit TimedTimeLock(VaultTimeLockProvider& inner) : inner_(inner) {}
  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t frequencyDays,
                                                       const VaultLocalPackageKey& key) override;
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver& observer, std::int64_t frequencyDays,
                                                 SensitiveBytes& shareA) override;
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string ciphertext, std::string scheme,
                                                                   UtcInstant notBefore, std::int64_t round) override;
  std::vector<std::chrono::nanoseconds> shareALocks;

 private:
  VaultTimeLockProvider& inner_;
};

class Z7HeartbeatCheckInRig {
 public:
  // `libraryPath`: the time-lock library (absolute).
  // `overHttp`: the app server's check-in routes over loopback HTTP through
  // the real API client (else the in-process fake app server).
  Z7HeartbeatCheckInRig(std::string libraryPath, int beneficiaries, int packagesEach, bool withMessage,
                        bool overHttp = false);

  // One check-in from the Key Authority owner's release generation; drives
  // the real event loop (the relay answers over loopback HTTP) while the
  // virtual scheduler runs its due calls without moving time.
  Z7HeartbeatExecutionResult checkIn(int serial);

  // The durability mark's reference of a package.
  static std::string markReferenceOf(const ZelvaneZ7PackAssignmentPackage& package);
  static std::string uuid(int group, int n);

  KeyAuthorityHarness h;
  SystemClock wall;
  std::unique_ptr<ApiTestHarness> api;               // over HTTP
  std::unique_ptr<FakeZ7HeartbeatRoutes> routes;     // over HTTP
  std::shared_ptr<FakeZ7HeartbeatAppServer> server;  // in process
  std::string sessionToken = "session-token";
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<MountedZ7HeartbeatAuthority> port;
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  InMemoryPreferencesStore preferences;
  std::unique_ptr<SecureVaultKeyStore> keys;
  std::shared_ptr<SecureZ7HeartbeatOperationJournal> journal;
  std::shared_ptr<FakeZ7AssetDurabilityStore> durability;
  std::vector<ZelvaneZ7PackAssignment> assignments;
  int assignmentReads = 0;
  FakeDrandRelay relay;
  RealScheduler realScheduler;
  std::unique_ptr<QtHttpClient> http;
  std::unique_ptr<NativeLibraryVaultTimeLockProvider> timeLock;
  std::unique_ptr<TimedTimeLock> timedTimeLock;
  std::unique_ptr<Z7HeartbeatRestoreLatch> latch;
  std::shared_ptr<Z7ProductionHeartbeatExecutor> executor;
};

}  // namespace zelvane::test
