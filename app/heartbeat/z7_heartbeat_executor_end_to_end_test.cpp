// One check-in from end to end: the executor over the mounted port, the Key
// Authority callbacks' run against the fake app server and the fake Key
// Authority, the real plan factory with the real key store, the real pack
// cryptography and the real time-lock library behind a fake drand relay.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/auth/canonical_encoding.h"
#include "app/auth/zelvane_native_authentication_lifecycle.h"
#include "app/auth/zelvane_secure_storage.h"
#include "app/core/async/scheduler.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/heartbeat/z7_heartbeat_executor.h"
#include "app/heartbeat/z7_heartbeat_operation_journal.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/fake_drand_relay.h"
#include "tests/support/fake_z7_asset_durability_store.h"
#include "tests/support/fake_z7_heartbeat_app_server.h"
#include "tests/support/key_authority_harness.h"

namespace zelvane {
namespace {

using test::FakeZ7HeartbeatAppServer;
using test::KeyAuthorityHarness;
using test::kKaBearer;
using test::kKaOwnerId;

const Bytes kOwnerKey(32, 0x5a);

std::string uuid(int group, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", group, n);
  return text;
}

class FixedOwnerKeyAccess final : public Z7HeartbeatOwnerKeyAccess {
 public:
  QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action, std::string,
                                        std::string) override {
    SensitiveBytes key{kOwnerKey};
    co_await action(key);
  }
};

// Drives a task on the real event loop (the drand relay answers over
// loopback HTTP) while the virtual scheduler delivers its due callbacks
// without moving time; fails after `limit` of real time.
template <typename T>
T drive(QCoro::Task<T> task, VirtualScheduler& scheduler, int limitMs = 60000) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  auto watch = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        s->value.emplace(true);
      } else {
        s->value.emplace(co_await std::move(inner));
      }
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  };
  auto running = watch(std::move(task), state);
  QElapsedTimer timer;
  timer.start();
  while (!state->done && timer.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    scheduler.advanceBy(Duration::zero());
  }
  if (!state->done) throw StateError("the check-in did not finish in time");
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// The durability mark's reference: the asset ref, or for the message a
// reference of its own (marks are matched by key id, digest and size).
std::string markReferenceOf(const ZelvaneZ7PackAssignmentPackage& package) {
  return package.assetRef.empty() ? "z7.vaultpkg.v1." + std::string(64, 'd') : package.assetRef;
}

std::string keyIdOf(std::uint8_t seed) { return z7PackageKeyIdOf(Bytes(32, seed)); }

ZelvaneZ7PackAssignmentPackage packageOf(int n, std::uint8_t seed, std::int64_t size) {
  ZelvaneZ7PackAssignmentPackage package;
  package.encryptedPackageId = uuid(90, n);
  package.assetRef = "z7.vaultpkg.v1." + std::string(63, 'c') + std::to_string(n % 10);
  package.keyId = keyIdOf(seed);
  package.ciphertextObjectSha256 = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(0x30 + n)));
  package.ciphertextObjectSizeBytes = size;
  return package;
}

ZelvaneZ7PackAssignment assignmentOf(int n, std::vector<ZelvaneZ7PackAssignmentPackage> packages) {
  std::string root = "[";
  std::int64_t total = 0;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) root += ",";
    root += "{\"part_ordinal\":" + std::to_string(i + 1) + ",\"object_digest\":\"" +
            packages[i].ciphertextObjectSha256 +
            "\",\"byte_size\":" + std::to_string(packages[i].ciphertextObjectSizeBytes) + "}";
    total += packages[i].ciphertextObjectSizeBytes;
  }
  ZelvaneZ7PackAssignment assignment;
  assignment.beneficiaryId = uuid(10, n);
  assignment.stablePackId = uuid(20, n);
  assignment.stablePackRootSha256 = zelvaneBodySha256Base64Url(bytesOf(root + "]"));
  assignment.stablePackByteSize = total;
  assignment.packages = std::move(packages);
  return assignment;
}

TEST(Z7HeartbeatEndToEnd, ThreeBeneficiariesOneWithAMessageMoveTheGenerationByOne) {
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  ASSERT_NE(library, nullptr) << "ZELVANE_TLOCK_LIBRARY names the time-lock library";

  KeyAuthorityHarness h;
  h.fake.owner(kKaOwnerId).authorityGeneration = 3;
  h.fake.owner(kKaOwnerId).releaseGeneration = 4;
  auto server = std::make_shared<FakeZ7HeartbeatAppServer>(h.fake, kKaOwnerId, h.scheduler.clock(), h.scheduler);
  auto client = std::shared_ptr<KeyAuthorityClient>(h.client.get(), [](KeyAuthorityClient*) {});
  auto callbacks = Z7KeyAuthorityCallbacks::create(server, client, h.scheduler.clock(), h.scheduler, h.random);
  auto port = std::make_shared<MountedZ7HeartbeatAuthority>(server, callbacks);

  // The device's stores.
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  InMemoryPreferencesStore preferences;
  SecureVaultKeyStore keys{storage, preferences, h.random};
  for (std::uint8_t seed : {0x11, 0x12, 0x13, 0x14}) {
    VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(Bytes(32, seed), keyIdOf(seed));
    drive(keys.writeZ7PackageKeyById(key, kKaOwnerId), h.scheduler);
  }
  auto journal = std::make_shared<SecureZ7HeartbeatOperationJournal>(storage);
  auto durability = std::make_shared<FakeZ7AssetDurabilityStore>();

  // Three beneficiaries; the second one's pack is a personal message.
  ZelvaneZ7PackAssignmentPackage message = packageOf(3, 0x13, 70);
  message.assetRef.clear();
  message.contentIdentity.emplace(BeneficiaryMessageIdentity::Fields{kKaOwnerId, uuid(10, 2), uuid(30, 1), 1});
  std::vector<ZelvaneZ7PackAssignment> assignments = {
      assignmentOf(1, {packageOf(1, 0x11, 100), packageOf(2, 0x12, 50)}), assignmentOf(2, {message}),
      assignmentOf(3, {packageOf(4, 0x14, 30)})};
  for (const auto& assignment : assignments)
    for (const auto& package : assignment.packages)
      durability->put(Z7AssetDurabilityReadback::create(
          kKaOwnerId, markReferenceOf(package), package.keyId, package.ciphertextObjectSha256,
          package.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat));
  int assignmentReads = 0;
  Z7ProductionHeartbeatPlanFactory::AssignmentsReader reader =
      [&](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
    ++assignmentReads;
    ZelvaneZ7PackAssignments served;
    served.ownerReleaseGeneration = h.fake.owner(kKaOwnerId).releaseGeneration;
    served.assignments = assignments;
    co_return served;
  };

  // The real time-lock library behind the fake relay, on the harness's clock.
  FakeDrandRelay relay;
  relay.setLatestRound(drandQuicknetRoundAt(h.scheduler.clock().now()));
  RealScheduler realScheduler;
  QtHttpClient http(realScheduler);
  NativeLibraryVaultTimeLockProvider timeLock(http, h.scheduler.clock(),
                                              VaultTimeLockProviderSettings{relay.baseUrl(), library});
  auto plans = std::make_shared<Z7ProductionHeartbeatPlanFactory>(reader, std::make_shared<FixedOwnerKeyAccess>(), keys,
                                                                  timeLock, h.random,
                                                                  [&h]() { return z7HeartbeatNewUuidV4(h.random); });

  Z7HeartbeatRestoreLatch latch(h.scheduler.clock());
  Z7ProductionHeartbeatExecutor::Environment environment;
  environment.clock = &h.scheduler.clock();
  environment.scheduler = &h.scheduler;
  environment.newUuid = [&h]() { return z7HeartbeatNewUuidV4(h.random); };
  environment.restoreLatch = &latch;
  Z7HeartbeatRestoreCallback restore = [](std::string, Z7HeartbeatRunCredentials, std::string,
                                          ZelvaneEmailOtpResolver) -> QCoro::Task<void> { co_return; };
  auto executor = Z7ProductionHeartbeatExecutor::create(durability, port, journal, plans, restore, environment);

  Z7HeartbeatCheckIn checkIn;
  checkIn.userId = kKaOwnerId;
  checkIn.sessionToken = "session-token";
  checkIn.stepUpAccessToken = kKaBearer;
  checkIn.bearerToken = kKaBearer;
  checkIn.operationId = uuid(40, 1);
  checkIn.idempotencyKey = uuid(40, 2);
  checkIn.expectedGeneration = 4;
  checkIn.frequencyDays = 30;
  const Z7HeartbeatExecutionResult result = drive(executor->execute(checkIn), h.scheduler);

  EXPECT_EQ(assignmentReads, 1);
  EXPECT_EQ(result.finalReadback.operationId, uuid(40, 1));
  EXPECT_EQ(result.finalReadback.expectedReleaseGeneration, 4);
  EXPECT_EQ(result.finalReadback.ownerReleaseGeneration, 5);
  EXPECT_EQ(result.finalReadback.children.size(), 3u);
  EXPECT_EQ(h.fake.owner(kKaOwnerId).releaseGeneration, 5);
  EXPECT_FALSE(drive(journal->read(kKaOwnerId), h.scheduler).has_value());
  for (const auto& assignment : assignments)
    for (const auto& package : assignment.packages) {
      const auto mark = durability->stored(kKaOwnerId, markReferenceOf(package));
      ASSERT_TRUE(mark.has_value());
      EXPECT_EQ(mark->state(), Z7AssetDurabilityState::committed);
      EXPECT_EQ(mark->ownerReleaseGeneration(), 5);
    }
  // The server took one commit and every beneficiary's Share B.
  ASSERT_EQ(server->operations.count(uuid(40, 1)), 1u);
  EXPECT_TRUE(server->operations.at(uuid(40, 1)).committed);
  EXPECT_EQ(server->operations.at(uuid(40, 1)).finalizedMaterials.size(), 3u);
  // One "latest" read of the relay per time-locked Share A.
  EXPECT_EQ(relay.requestCount(), 3u);
}

}  // namespace
}  // namespace zelvane
