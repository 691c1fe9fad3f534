/*
 * Runs heartbeat, rehydration and initialization against a real SecureVaultKeyStore over in-memory
 * storage, with a scripted server and a time lock of one fixed round. A test usually puts a local
 * key into keys_, fills the server state with materials and packages sealed under chosen keys, and
 * then calls a service built from context(). Test and service share the server state through a
 * shared_ptr, so a later change reaches a service that already exists. The key that ends up stored
 * is read back through storedKeyId().
 */
#include "app/vault_crypto/release/vault_release_services.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/vault_password_wrap.h"
#include "tests/support/app_server/package_receipt_fixtures.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kPassword[] = "Correct-Horse-9!";

// Locks to a fixed round without a relay or library.
class FixedTimeLock final : public VaultTimeLockProvider {
 public:
  // Round 657413 is also what serverHolds puts into the materials and what the first heartbeat
  // test expects back, so these literals must change together.
  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t, const VaultLocalPackageKey&) override {
    co_return VaultTimeLockMaterials{"armored", 657413, "drand-quicknet"};
  }
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver&, std::int64_t,
                                                 SensitiveBytes&) override {
    // With no co_return or co_await in its body this is an ordinary function, so it throws at the
    // call itself and not when a task is awaited.
    throw StateError("unused");
  }
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string, std::string, UtcInstant,
                                                                   std::int64_t) override {
    throw StateError("unused");
  }
};

// While materials is empty, getMaterials throws, as for a user who has no release materials yet.
// Packages are listed in insertion order, deleted ones included.
struct ServerState {
  std::optional<VaultReleaseMaterials> materials;
  std::vector<EncryptedPackageReceipt> packages;
  int upserts = 0;
};

// The shared_ptr is taken by value so the generator's own frame keeps the state alive between
// pages. The loop stays inside the vector across each co_yield, so packages must not change while
// a listing is being read.
QCoro::AsyncGenerator<EncryptedPackagePage> pagesOf(std::shared_ptr<ServerState> state) {
  for (const EncryptedPackageReceipt& receipt : state->packages) {
    EncryptedPackagePage page;
    page.revision = 1;
    page.items.push_back(receipt);
    co_yield page;
  }
  // A listing ends with an empty page: three packages give four pages, and no packages still give
  // one page that carries the revision.
  EncryptedPackagePage last;
  last.revision = 1;
  co_yield last;
}

// A payload field that is not copied here stays at its default when a service reads the materials
// back, so a new field that matters to a service has to be added here too.
VaultReleaseMaterials materialsOf(const VaultReleaseMaterialsPayload& payload) {
  VaultReleaseMaterials materials;
  materials.passwordKdfParams = payload.passwordKdfParams;
  materials.passwordWrappedVaultKey = payload.passwordWrappedVaultKey;
  materials.passwordKdfSaltB64 = payload.passwordKdfSaltB64;
  materials.timeLockRound = payload.timeLockRound;
  materials.drandNetwork = payload.drandNetwork;
  return materials;
}

class ReleaseServicesTest : public ::testing::Test {
 protected:
  ReleaseServicesTest() : keys_(storage_, preferences_, random_) {}

  // The context points at members of the fixture, so a service built from it must not outlive the
  // test.
  VaultReleaseContext context() {
    VaultReleaseContext context;
    auto state = state_;
    // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so the
    // function object in the context has to live until the returned task is done.
    context.server.getMaterials = [state](std::string, std::string) -> QCoro::Task<VaultReleaseMaterials> {
      if (!state->materials.has_value()) throw StateError("no materials");
      co_return VaultReleaseMaterials(*state->materials);
    };
    context.server.upsertMaterials = [state](VaultReleaseMaterialsPayload payload, std::string,
                                             std::string) -> QCoro::Task<VaultReleaseMaterials> {
      ++state->upserts;
      state->materials = materialsOf(payload);
      co_return VaultReleaseMaterials(*state->materials);
    };
    context.server.listPackages = [state](std::string, std::string) { return pagesOf(state); };
    context.vaultKeys = &keys_;
    context.timeLock = &timeLock_;
    context.random = &random_;
    context.clock = &clock_;
    return context;
  }
  // The server's release materials wrap `key` under the password.
  void serverHolds(const VaultLocalPackageKey& key) {
    // The production builder does the wrapping, so a service has to unwrap real materials with
    // kPassword to get the key back.
    const VaultReleaseMaterialsPayload payload = runToCompletion(buildVaultReleaseMaterialsPayload(
        kPassword, VaultTimeLockMaterials{"armored", 657413, "drand-quicknet"}, key, random_, clock_));
    state_->materials = materialsOf(payload);
  }
  // A live legacy package sealed under `key`.
  void listPackage(const VaultLocalPackageKey& key, const std::string& id, bool deleted = false) {
    // The secret is derived from the id, so "p1" holds "secret-p1" and a test can tell which
    // package it opened.
    const VaultOpaquePackage package =
        runToCompletion(createVaultOpaquePackage(key, {.secretValue = "secret-" + id}, random_, clock_));
    EncryptedPackageReceipt receipt =
        test_fixtures::receiptOf(package, id, kUser, "asset-" + id, clock_.now(), deleted);
    state_->packages.push_back(receipt);
  }
  // Reads through the store and not from raw storage, so the id is the one that production code
  // would see; "none" stands for no stored key.
  std::string storedKeyId() {
    std::optional<VaultLocalPackageKey> key = runToCompletion(keys_.readPackageKey(kUser));
    return key.has_value() ? key->keyId() : "none";
  }
  VaultReleaseHeartbeatRotationPayload rotate() {
    VaultReleaseRefreshService refresh(context());
    return runToCompletion(refresh.buildHeartbeatRefreshPayload(kUser, "session", 30, kPassword,
                                                                VaultReleaseKeyProtocol::legacyPreCutover),
                           std::chrono::seconds(60));
  }

  InMemorySecureStore memory_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  // Members are built in declaration order: storage_ needs memory_ and lifecycle_ before it, and
  // keys_ needs storage_, preferences_ and random_. Moving a line here can bind a reference to an
  // object that is not built yet.
  ZelvaneSecureStorage storage_{memory_, lifecycle_};
  InMemoryPreferencesStore preferences_;
  SystemSecureRandom random_;
  FakeClock clock_{UtcInstant::fromSeconds(1760000000)};
  FixedTimeLock timeLock_;
  SecureVaultKeyStore keys_;
  std::shared_ptr<ServerState> state_ = std::make_shared<ServerState>();
};

// Of p1, p2 and p3 the deleted p2 is skipped, so two packages come back in listing order, sealed
// under a key that is neither stored nor sent by the service.
TEST_F(ReleaseServicesTest, ALegacyHeartbeatSealsEveryLivePackageUnderAFreshKey) {
  VaultLocalPackageKey local = runToCompletion(keys_.readOrCreatePackageKey(kUser));
  serverHolds(local);
  listPackage(local, "p1");
  listPackage(local, "p2", /*deleted=*/true);
  listPackage(local, "p3");
  VaultReleaseHeartbeatRotationPayload payload = rotate();
  ASSERT_EQ(payload.reencryptedPackages.size(), 2u);
  EXPECT_EQ(payload.reencryptedPackages[0].packageId, "p1");
  EXPECT_EQ(payload.reencryptedPackages[1].packageId, "p3");
  EXPECT_NE(payload.newVaultKey.keyId(), local.keyId());
  EXPECT_EQ(payload.reencryptedPackages[0].envelope.keyId(), payload.newVaultKey.keyId());
  // The envelope opens under the fresh key.
  EncryptedPackageReceipt reencrypted = state_->packages[0];
  // Just the key id, nonce and ciphertext are swapped; the receipt keeps its package and asset
  // ids, and must still open with those.
  reencrypted.keyId = payload.reencryptedPackages[0].envelope.keyId();
  reencrypted.nonceB64 = payload.reencryptedPackages[0].envelope.nonceB64();
  reencrypted.ciphertextB64 = payload.reencryptedPackages[0].envelope.ciphertextB64();
  OpenedVaultOpaquePackage opened =
      runToCompletion(openVaultOpaquePackage(*toOpaqueVaultPayloadOrNull(reencrypted), payload.newVaultKey));
  EXPECT_EQ(opened.secretValue(), "secret-p1");
  EXPECT_EQ(payload.materials.timeLockRound, 657413);
  EXPECT_EQ(storedKeyId(), local.keyId());  // the caller stores the new key
}

// The server's materials unwrap to a key that cannot open p1. The rotation has to stop there,
// because replacing the local key would lose the one key that opens the package.
TEST_F(ReleaseServicesTest, AStaleServerKeyLeavesTheLocalKey) {
  VaultLocalPackageKey local = runToCompletion(keys_.readOrCreatePackageKey(kUser));
  VaultLocalPackageKey stale = keys_.generateVaultLocalPackageKey();
  serverHolds(stale);
  listPackage(local, "p1");
  EXPECT_THROW(rotate(), VaultOpaquePackageIntegrityException);
  EXPECT_EQ(storedKeyId(), local.keyId());
}

TEST_F(ReleaseServicesTest, AStaleLocalKeyIsReplacedOnceTheServerKeyOpensThePackages) {
  // The server took a rotation whose new key this device never stored.
  VaultLocalPackageKey stale = runToCompletion(keys_.readOrCreatePackageKey(kUser));
  VaultLocalPackageKey rotated = keys_.generateVaultLocalPackageKey();
  serverHolds(rotated);
  listPackage(rotated, "p1");
  VaultReleaseHeartbeatRotationPayload payload = rotate();
  EXPECT_EQ(payload.reencryptedPackages.size(), 1u);
  // The stored key is the one unwrapped from the server's materials, not payload.newVaultKey,
  // which the caller has yet to store.
  EXPECT_EQ(storedKeyId(), rotated.keyId());
}

TEST_F(ReleaseServicesTest, AHeartbeatWithoutPackagesStillRotatesAndOneWithoutALocalKeyFails) {
  VaultReleaseRefreshService refresh(context());
  // Neither a local key nor server materials exist yet, and the failure must surface as the
  // service's own exception type.
  EXPECT_THROW(runToCompletion(refresh.buildHeartbeatRefreshPayload(kUser, "s", 30, kPassword,
                                                                    VaultReleaseKeyProtocol::legacyPreCutover)),
               VaultReleaseRefreshException);
  VaultLocalPackageKey local = runToCompletion(keys_.readOrCreatePackageKey(kUser));
  serverHolds(local);
  VaultReleaseHeartbeatRotationPayload payload = rotate();
  EXPECT_TRUE(payload.reencryptedPackages.empty());
  EXPECT_FALSE(payload.materials.passwordWrappedVaultKey.empty());
}

// The same mismatch between local and server key is tried twice: a live package under the local
// key blocks the replacement, a deleted one does not.
TEST_F(ReleaseServicesTest, RehydrationKeepsALocalKeyThatLivePackagesStillUse) {
  VaultLocalPackageKey local = runToCompletion(keys_.readOrCreatePackageKey(kUser));
  VaultLocalPackageKey server = keys_.generateVaultLocalPackageKey();
  serverHolds(server);
  listPackage(local, "p1");
  VaultReleaseRehydrationService rehydration(context());
  try {
    runToCompletion(rehydration.rehydrateFromPassword(kPassword, "s", kUser), std::chrono::seconds(60));
    // Reached when nothing was thrown. ADD_FAILURE records the failure without throwing, so the
    // handler below does not swallow it.
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), "Bad state: Local vault key does not match the release materials.");
  }
  EXPECT_EQ(storedKeyId(), local.keyId());

  state_->packages.clear();
  listPackage(local, "p1", /*deleted=*/true);
  runToCompletion(rehydration.rehydrateFromPassword(kPassword, "s", kUser), std::chrono::seconds(60));
  EXPECT_EQ(storedKeyId(), server.keyId());
}

TEST_F(ReleaseServicesTest, Z7EdgeCases) {
  std::vector<Z7OwnerKeyInitializationRequest> initialized;
  auto initializer =
      [&initialized](Z7OwnerKeyInitializationRequest request) -> QCoro::Task<VaultReleaseInitializationResult> {
    initialized.push_back(request);
    co_return VaultReleaseInitializationResult{};
  };
  VaultReleaseInitializationService initialization(context(), initializer);
  int guards = 0;
  // Each request shares the guards counter, which shows how often the services checked the
  // session.
  auto request = [&guards](std::optional<std::string> stepUp) {
    return VaultReleaseInitializationRequest{.userId = kUser,
                                             .sessionToken = "s",
                                             .stepUpAccessToken = stepUp,
                                             .password = kPassword,
                                             .requireCurrentSession = [&guards] { ++guards; },
                                             .keyProtocol = VaultReleaseKeyProtocol::z7};
  };
  // Turns the outcome into text so that one comparison covers both success and the exact message.
  // An exception outside ZelvaneException escapes and fails the test.
  auto failure = [&](VaultReleaseInitializationRequest r) {
    try {
      runToCompletion(initialization.initializeFromPassword(std::move(r)));
      return std::string("initialized");
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  };
  // A token of blanks counts as missing, while " t " further down is accepted and reaches the
  // initializer as "t".
  EXPECT_EQ(failure(request("  ")),
            "KeyAuthorityBridgeException: Z7 owner-key initialization requires a fresh step-up session.");
  VaultReleaseInitializationRequest ambiguous = request("t");
  ambiguous.pendingOnboardingOperationId = "op";
  EXPECT_EQ(failure(ambiguous), "KeyAuthorityBridgeException: Z7 initialization reconciliation state is ambiguous.");
  // Two requests were refused but the guard ran once, so one of them was turned away before the
  // session check.
  EXPECT_EQ(guards, 1);
  VaultReleaseInitializationRequest reconcile = request(" t ");
  reconcile.reconcileCurrentZ7 = true;
  EXPECT_EQ(failure(reconcile), "initialized");
  // A size of one also proves that the two refused requests did not reach the initializer. It is
  // an ASSERT because the next lines index the vector.
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_TRUE(initialized[0].reconcileCurrent);
  EXPECT_EQ(initialized[0].stepUpAccessToken, "t");
  // A weak password fails first, for both protocols, before the key store.
  VaultReleaseInitializationRequest weak = request("t");
  weak.password = "weak";
  weak.keyProtocol = VaultReleaseKeyProtocol::legacyPreCutover;
  EXPECT_NE(failure(weak), "initialized");
  // No K_vault was created on the way to the refusal.
  EXPECT_EQ(storedKeyId(), "none");

  int executions = 0;
  auto executor = [&executions](Z7HeartbeatExecutorRequest) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    ++executions;
    co_return Z7HeartbeatExecutionResult{};
  };
  VaultReleaseRefreshService refresh(context(), executor);
  VaultReleaseHeartbeatRequest heartbeat{.userId = kUser,
                                         .sessionToken = "s",
                                         .expectedGeneration = 0,
                                         .stepUpAccessToken = std::string("t"),
                                         .keyProtocol = VaultReleaseKeyProtocol::z7};
  try {
    runToCompletion(refresh.executeHeartbeat(heartbeat));
    ADD_FAILURE();
  } catch (const VaultReleaseRefreshException& e) {
    EXPECT_EQ(e.text(),
              "VaultReleaseRefreshException: Z7 owner-key heartbeat requires the current release generation.");
  }
  // Generation 0 is refused before the executor runs; the same request with generation 4 then runs
  // it once.
  EXPECT_EQ(executions, 0);
  heartbeat.expectedGeneration = 4;
  const VaultReleaseHeartbeatExecution execution = runToCompletion(refresh.executeHeartbeat(heartbeat));
  EXPECT_TRUE(std::holds_alternative<Z7VaultReleaseHeartbeatExecution>(execution));
  EXPECT_EQ(executions, 1);
}

}  // namespace
}  // namespace zelvane
