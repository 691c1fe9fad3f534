// The package write of a new asset against the fake app server (real HTTP on
// 127.0.0.1, request proofs checked), the real offline store and outbox, and
// packages sealed by the real package crypto, for both protocols.
#include "app/vault/write/vault_encrypted_package_store.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/vault/write/vault_encrypted_package_store_error.h"
#include "app/vault_crypto/vault_package_envelope.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kDevice;
using sync_test::kSession;
using sync_test::kUser;
using sync_test::SyncHarness;
using Kind = FakeEncryptedPackageRoutes::Kind;

// The rig's legacy keys and its release-materials route both start with this first id, so a legacy
// write matches until a test changes one side. The second id supplies the mismatch.
constexpr char kLegacyKeyId[] = "vault.pkey.v2.key-1";
constexpr char kOtherLegacyKeyId[] = "vault.pkey.v2.key-2";
constexpr char kAssetRef[] = "asset-new-1";

// Stands in for the app's vault model and keeps what the store reports to it. The asset and
// beneficiary methods are inert, so nothing a test observes here comes from them.
class RecordingWriteModel final : public VaultWriteModel {
 public:
  bool confirmed = false;
  // Counted apart from the flag, so a test that presets confirmed to true can still tell that no
  // confirmation call was made.
  int confirmations = 0;
  PackageSyncObservation observation;
  struct ObservationUpdate {
    PackageSyncObservation observation;
    std::int64_t parked = 0;
    std::int64_t pending = 0;
    std::string userId;
  };
  // Kept in call order: a store that reaches the end of its flush leaves the state after queueing
  // at index 0 and the state after the flush at index 1.
  std::vector<ObservationUpdate> updates;
  std::vector<std::int64_t> parkedCounts;

  std::vector<VaultAsset> vaultAssets() const override { return {}; }
  std::vector<Beneficiary> beneficiaries() const override { return {}; }
  void addVaultAsset(const VaultAsset&) override {}
  bool replaceVaultAsset(const VaultAsset&, const VaultAsset&) override { return false; }
  bool removeVaultAsset(const VaultAsset&) override { return false; }
  void updateBeneficiary(const Beneficiary&) override {}
  void noteOwnerVaultChange(bool) override {}
  bool vaultReleaseMaterialsConfirmed() const override { return confirmed; }
  void confirmVaultReleaseMaterials() override {
    confirmed = true;
    ++confirmations;
  }
  PackageSyncObservation packageSyncObservation() const override { return observation; }
  void updatePackageSyncObservation(const PackageSyncObservation& next, std::int64_t parked, std::int64_t pending,
                                    const std::string& userId) override {
    updates.push_back({next, parked, pending, userId});
    // The update also becomes the current observation, so a later read through
    // packageSyncObservation() sees the last one written and not the one the test started with.
    observation = next;
  }
  void setParkedSyncOperationCount(std::int64_t count) override { parkedCounts.push_back(count); }
};

// A password-wrapped vault key as the server keeps it; only its key id is read here.
std::string wrappedVaultKeyNaming(const std::string& keyId) {
  // The key id is spliced into the JSON without escaping, so it must not hold a quote or a
  // backslash. The whole envelope is then encoded behind the textual prefix.
  const std::string envelope = R"({"version":1,"kind":"vault-password-wrapped-key","algorithm":"aes-256-gcm",)"
                               R"("keyId":")" +
                               keyId +
                               R"(","nonceBase64":"AAAAAAAAAAAAAAAA","ciphertextBase64":"AAAA",)"
                               R"("macBase64":"AAAAAAAAAAAAAAAAAAAAAA=="})";
  return "z1.wkpw.v1." + base64UrlEncodeUnpadded(bytesOf(envelope));
}

Json releaseMaterialsNaming(const std::string& keyId) {
  Json json = Json::parse(R"({"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f","password_wrapped_vault_key":"",)"
                          R"("password_kdf_salt_b64":"c2FsdDI=","password_kdf_params":{"t":3,"m":65536,"p":1,)"
                          R"("alg":"argon2id"},"time_lock_ciphertext":"tl","time_lock_round":657413,)"
                          R"("drand_network":"drand-quicknet","created_at":"2025-01-01T00:00:00Z",)"
                          R"("updated_at":"2025-01-02T00:00:00Z"})");
  // The template leaves this field blank and it is filled here, so two calls differ in the wrapped
  // key's id and in nothing else.
  json["password_wrapped_vault_key"] = wrappedVaultKeyNaming(keyId);
  return json;
}

// One test's whole surroundings: server, offline store, model, keys and the materials route. The
// route's handler captures this, so a rig must stay where it was built and outlive the requests
// made to it.
struct StoreRig {
  StoreRig() {
    h.server.route("GET", "/v1/users/([0-9a-f-]{36})/vault-release-materials", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest&) {
                     // Counted before the status is looked at, so a refused read counts as well.
                     // The handler reads the status and the key id at request time, which lets a
                     // test change them after the rig is built.
                     ++materialsReads;
                     if (materialsStatus != 200) return FakeAppServer::error(materialsStatus, materialsError);
                     return FakeAppServer::json(200, releaseMaterialsNaming(remoteKeyId));
                   });
  }

  ZelvaneRuntimeSession session() {
    // Taken from the harness's virtual clock, not the wall clock, so both times below lie 15
    // minutes ahead of what the rest of the rig takes as now.
    const UtcInstant now = h.scheduler.clock().now();
    return ZelvaneRuntimeSession(kUser, kSession, kDevice, 2, "zelvane-api", h.tokens->tokens[kUser],
                                 now + std::chrono::minutes(15), now + std::chrono::minutes(15));
  }

  // Takes the key as a parameter, so the package names whatever key id the caller passes; the Z7
  // variant below is tied to the rig's own z7Key.
  VaultOpaquePackage sealLegacy(const VaultLocalPackageKey& key) {
    VaultOpaquePackageContent content;
    content.secretValue = "legacy secret";
    content.notesValue = "legacy notes";
    return runToCompletion(createVaultOpaquePackage(key, content, random, h.scheduler.clock()));
  }
  VaultOpaquePackage sealZ7() {
    VaultOpaquePackageContent content;
    content.secretValue = "z7 secret";
    content.notesValue = "z7 notes";
    return runToCompletion(createZ7VaultOpaquePackage(z7Key, content, random, h.scheduler.clock()));
  }

  // Builds a complete, valid set of inputs for the protocol; tests then spoil one part of it. The
  // model is shared, but the other pointers borrow from the rig, which must outlive the store. The
  // scheduler is not set here; the test of the unanswered upload sets its own.
  EncryptedPackageStoreInputs inputs(VaultPackageWriteProtocol protocol) {
    EncryptedPackageStoreInputs in;
    in.model = model;
    in.apiClient = &h.apiClient;
    in.offlineStore = h.durable;
    in.ownerKeyEscrowResolver = h.resolver;
    in.preferences = &preferences;
    in.clock = h.clock;
    in.session = session();
    in.protocol = protocol;
    in.assetRef = kAssetRef;
    // The protocols differ in more than the package: a legacy write also names its two keys, while
    // a Z7 write must leave both unset or its binding is refused.
    if (protocol == VaultPackageWriteProtocol::z7) {
      in.package = sealZ7();
    } else {
      in.package = sealLegacy(legacyKey);
      in.readOrCreatedKey = &legacyKey;
      in.existingKey = &existingLegacyKey;
    }
    return in;
  }

  // The failure of a store, or none when it succeeded.
  std::exception_ptr failureOf(EncryptedPackageStoreInputs in) {
    try {
      // On success the operation id is left in result for the caller to read. On a throw the
      // assignment does not happen, so result keeps its former value and means something only when
      // this method returned null.
      result = runToCompletion(storeEncryptedPackage(std::move(in)));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // An empty outbox alone would prove little, since a completed upload empties it too. No store
  // request may have reached the server either.
  bool nothingQueued() { return h.queuedOperations().empty() && h.packages.requestCount(Kind::store) == 0; }

  SyncHarness h;
  SystemSecureRandom random;
  std::shared_ptr<RecordingWriteModel> model = std::make_shared<RecordingWriteModel>();
  InMemoryPreferencesStore preferences;
  VaultLocalPackageKey legacyKey = VaultLocalPackageKey::fromBytes(Bytes(32, 0x11), kLegacyKeyId);
  // A separate object with the same bytes and id as legacyKey. Legacy writes succeed with this
  // pair, so the two keys are matched by content and not by address.
  VaultLocalPackageKey existingLegacyKey = VaultLocalPackageKey::fromBytes(Bytes(32, 0x11), kLegacyKeyId);
  Bytes z7KeyBytes = Bytes(32, 0x22);
  // The id is derived from a second literal that must equal z7KeyBytes; change both together.
  // Members are initialised in declaration order, so z7KeyBytes has to stay above this line.
  VaultLocalPackageKey z7Key = VaultLocalPackageKey::fromBytes(z7KeyBytes, z7PackageKeyIdOf(Bytes(32, 0x22)));
  // Starts equal to the legacy keys' id, so the legacy proof succeeds unless a test names another
  // id here.
  std::string remoteKeyId = kLegacyKeyId;
  int materialsStatus = 200;
  std::string materialsError;
  int materialsReads = 0;
  std::optional<std::string> result;
};

// Yields a marker text for any other exception instead of letting it escape, so a test can also
// assert that an error was raised outside the stages. The pointer must not be null, because
// rethrowing a null one is undefined; callers assert that first.
std::string storeStage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EncryptedPackageStoreFailure& e) {
    return e.stage();
  } catch (...) {
  }
  return "(not a store failure)";
}

// The ZelvaneException handler stands first so that text() is used where it exists, with what() as
// the fallback. Something thrown that is neither of the two types escapes to the test. As above,
// the pointer must not be null.
std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string english(const std::exception_ptr& failure) { return localizedStoreEncryptedPackageError("en", failure); }

// Tests that hold for both protocols loop over this and build a fresh rig in each round, so no
// queue, server state or confirmed key carries over.
const VaultPackageWriteProtocol kBothProtocols[] = {VaultPackageWriteProtocol::z7,
                                                    VaultPackageWriteProtocol::legacyPreCutover};

const char* nameOf(VaultPackageWriteProtocol protocol) {
  return protocol == VaultPackageWriteProtocol::z7 ? "z7" : "legacyPreCutover";
}

TEST(VaultEncryptedPackageStore, ACompletedFlushReturnsTheOperationIdAndTheServerHoldsTheDraftsEnvelope) {
  for (const VaultPackageWriteProtocol protocol : kBothProtocols) {
    SCOPED_TRACE(nameOf(protocol));
    StoreRig rig;
    rig.model->observation = PackageSyncObservation::initialFor(kUser);
    // A recognisable earlier completion time. The first update must still carry it, which shows
    // that queueing builds on the model's observation instead of starting a new one.
    rig.model->observation.lastCompletedAt = UtcInstant::fromMicroseconds(1'700'000'000'000'000);
    EncryptedPackageStoreInputs in = rig.inputs(protocol);
    // Copied before the inputs are moved into the store, since the comparisons with the server's
    // copy below need the package as it was sealed.
    const VaultOpaquePackage package = *in.package;

    ASSERT_EQ(rig.failureOf(std::move(in)), nullptr);

    ASSERT_TRUE(rig.result.has_value());
    const auto stored = rig.h.packages.current(kUser, kAssetRef);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->packageRef, package.metadata.packageRef);
    // The id returned to the caller is the one the server filed the package under, which ties the
    // result to this very upload.
    EXPECT_EQ(stored->operationId, *rig.result);
    // The draft's envelope as the landed conversion builds it: the ciphertext
    // with its tag, under the draft's key id and nonce.
    EXPECT_EQ(stored->envelope, serverEnvelopeFromOpaquePayload(package.payload).toJson());
    EXPECT_EQ(stored->cipherSize,
              static_cast<std::int64_t>(base64DecodeLenient(package.payload.ciphertextBase64())->size() +
                                        base64DecodeLenient(package.payload.macBase64())->size()));
    EXPECT_EQ(stored->envelope.at("key_id"), package.payload.keyId());
    // Only a Z7 upload carries an owner-key escrow.
    EXPECT_EQ(stored->ownerKeyEscrowBase64Url.has_value(), protocol == VaultPackageWriteProtocol::z7);
    // The resolver is asked once for a Z7 store and not at all for a legacy one, which matches the
    // escrow found on the server.
    EXPECT_EQ(rig.h.resolver->requests.size(), protocol == VaultPackageWriteProtocol::z7 ? 1u : 0u);

    // The outbox is drained; the model saw the queued operation, then the
    // parked count and the outbox as the flush left it: nothing queued.
    EXPECT_TRUE(rig.h.queuedOperations().empty());
    // Exactly two: one between queueing and the flush, one after it. Both are checked below, the
    // later one first.
    ASSERT_EQ(rig.model->updates.size(), 2u);
    const auto& after = rig.model->updates[1];
    EXPECT_EQ(after.userId, kUser);
    EXPECT_EQ(after.pending, 0);
    EXPECT_EQ(after.parked, 0);
    EXPECT_TRUE(after.observation.queueDrained);
    const auto& update = rig.model->updates[0];
    EXPECT_EQ(update.userId, kUser);
    // The store's own operation is already in the outbox when the model first hears of it, so this
    // count is 1 while the update's queueDrained is still false.
    EXPECT_EQ(update.pending, 1);
    EXPECT_EQ(update.parked, 0);
    EXPECT_EQ(update.observation.userId, std::optional<std::string>(kUser));
    EXPECT_EQ(update.observation.lastCompletedAt, UtcInstant::fromMicroseconds(1'700'000'000'000'000));
    EXPECT_TRUE(update.observation.acquisitionStarted);
    EXPECT_FALSE(update.observation.acquisitionComplete);
    EXPECT_FALSE(update.observation.queueDrained);
    EXPECT_EQ(rig.model->parkedCounts, std::vector<std::int64_t>{0});
    // Only the legacy write proves its key against the release materials, once.
    EXPECT_EQ(rig.materialsReads, protocol == VaultPackageWriteProtocol::z7 ? 0 : 1);
    // Success of the legacy proof is remembered in the model, which is what lets a later write
    // skip it.
    EXPECT_EQ(rig.model->confirmed, protocol == VaultPackageWriteProtocol::legacyPreCutover);
  }
}

TEST(VaultEncryptedPackageStore, AConfirmedLegacyKeyIsNotProvedAgain) {
  StoreRig rig;
  rig.model->confirmed = true;
  rig.remoteKeyId = kOtherLegacyKeyId;  // would fail a confirmation
  EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::legacyPreCutover);
  in.existingKey = nullptr;  // not read once confirmed
  // Either change above would block an unconfirmed write, so plain success shows that neither the
  // server's key id nor the existing key was consulted.
  ASSERT_EQ(rig.failureOf(std::move(in)), nullptr);
  EXPECT_EQ(rig.materialsReads, 0);
  // Stays 0 because the flag was preset through the field; a skipped proof must not confirm again.
  EXPECT_EQ(rig.model->confirmations, 0);
  EXPECT_TRUE(rig.h.packages.current(kUser, kAssetRef).has_value());
}

// A Z7 write is bound to a Z7 reference and a Z7 payload and carries no legacy keys. Each fault
// breaks exactly one of these and leaves the rest valid, so no check can hide behind another.
TEST(VaultEncryptedPackageStore, AZ7WriteWithoutItsBindingFailsBeforeAnythingIsQueued) {
  enum class Fault { readOrCreatedKey, existingKey, legacyReference, legacyKeyId };
  for (const Fault fault : {Fault::readOrCreatedKey, Fault::existingKey, Fault::legacyReference, Fault::legacyKeyId}) {
    SCOPED_TRACE(static_cast<int>(fault));
    StoreRig rig;
    EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::z7);
    // Sealed for all four faults, though only the last two borrow a half of it.
    const VaultOpaquePackage legacy = rig.sealLegacy(rig.legacyKey);
    switch (fault) {
      case Fault::readOrCreatedKey:
        in.readOrCreatedKey = &rig.legacyKey;
        break;
      case Fault::existingKey:
        in.existingKey = &rig.legacyKey;
        break;
      case Fault::legacyReference:  // a Z7 payload under a legacy reference
        // Only the metadata is swapped; the payload stays Z7. The next case does the reverse, so
        // checking just one half of the package would let one of them through.
        in.package->metadata = legacy.metadata;
        break;
      case Fault::legacyKeyId:  // a Z7 reference over a legacy payload
        in.package->payload = legacy.payload;
        break;
    }
    const std::exception_ptr failure = rig.failureOf(std::move(in));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(textOf(failure), "Bad state: Z7 package write binding is invalid.");
    // The binding is checked outside the staged steps, so the error arrives unwrapped. It
    // therefore has no stage, and its English text below is the general one for remote
    // synchronization.
    EXPECT_EQ(storeStage(failure), "(not a store failure)");
    EXPECT_TRUE(rig.nothingQueued());
    EXPECT_TRUE(rig.model->updates.empty());
    EXPECT_TRUE(rig.model->parkedCounts.empty());
    EXPECT_EQ(english(failure),
              "An unexpected error occurred during remote synchronization. Your encrypted data stays on this device; "
              "retry.");
  }
}

// The proof has two halves in a fixed order. The two local keys are compared first, without a
// server read; only if they agree is the remote key id fetched. Hence three cases expect 0 reads
// and the last expects 1.
TEST(VaultEncryptedPackageStore, ALegacyKeyThatDoesNotMatchTheReleaseMaterialsBlocksTheWrite) {
  const std::string localChanged =
      "Sync was blocked because the local vault key changed during preparation. Unlock or rehydrate the vault on "
      "this device and retry.";
  const std::string remoteDiffers =
      "Sync was blocked: the local vault key does not match the remote release materials. Unlock or rehydrate the "
      "vault on this device and retry.";
  struct Case {
    const char* name;
    std::function<void(StoreRig&, EncryptedPackageStoreInputs&)> arrange;
    std::string text;
    std::string cause;
    int materialsReads;
  };
  // Shared ownership, because the inputs take bare pointers: the key must outlive the store, and
  // it is examined again after the loop.
  auto oneByteOff = std::make_shared<VaultLocalPackageKey>(VaultLocalPackageKey::fromBytes(
      [] {
        Bytes bytes(32, 0x11);
        // The last byte is the one changed (0x11 to 0x10), so a comparison that stopped before the
        // end of the 32 bytes would miss it.
        bytes[31] = 0x10;
        return bytes;
      }(),
      kLegacyKeyId));
  // Same bytes under another id: the id is part of the match, so equal key material alone is not
  // enough.
  auto otherId =
      std::make_shared<VaultLocalPackageKey>(VaultLocalPackageKey::fromBytes(Bytes(32, 0x11), kOtherLegacyKeyId));
  const Case cases[] = {
      {"one byte differs",
       [oneByteOff](StoreRig&, EncryptedPackageStoreInputs& in) { in.existingKey = oneByteOff.get(); }, localChanged,
       "VaultReleaseMaterialsConfirmationException: localKeyMismatch", 0},
      {"another key id", [otherId](StoreRig&, EncryptedPackageStoreInputs& in) { in.existingKey = otherId.get(); },
       localChanged, "VaultReleaseMaterialsConfirmationException: localKeyMismatch", 0},
      {"no existing key", [](StoreRig&, EncryptedPackageStoreInputs& in) { in.existingKey = nullptr; }, localChanged,
       "VaultReleaseMaterialsConfirmationException: localKeyMismatch", 0},
      {"remote key id differs",
       [](StoreRig& rig, EncryptedPackageStoreInputs&) { rig.remoteKeyId = kOtherLegacyKeyId; }, remoteDiffers,
       "VaultReleaseMaterialsConfirmationException: remoteKeyMismatch", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::legacyPreCutover);
    // Runs after the inputs are built, so it can overwrite their pointers. The remote id may be
    // changed this late because the route reads it when the request comes in.
    c.arrange(rig, in);
    const std::exception_ptr failure = rig.failureOf(std::move(in));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(textOf(failure),
              "EncryptedPackageStoreFailure(stage: confirm-release-materials, cause: "
              "VaultReleaseMaterialsConfirmationException)");
    try {
      std::rethrow_exception(failure);
    } catch (const EncryptedPackageStoreFailure& e) {
      // The outer text names only the cause's type. The reason, localKeyMismatch or
      // remoteKeyMismatch, has to be read from the cause itself, and it is what selects between
      // the two user texts.
      EXPECT_EQ(textOf(e.cause()), c.cause);
      EXPECT_FALSE(e.perPackageKey());
    }
    EXPECT_EQ(english(failure), c.text);
    EXPECT_FALSE(isDurablyQueuedUpload(failure));
    EXPECT_EQ(rig.materialsReads, c.materialsReads);
    EXPECT_FALSE(rig.model->confirmed);
    EXPECT_TRUE(rig.nothingQueued());
  }
  // The keys stay the caller's and readable: nothing was disposed or copied away.
  EXPECT_FALSE(oneByteOff->isDisposed());
}

// The materials read is the first contact with the server in a legacy write, so a refusal there
// ends the write with an empty outbox. The user text must come from the status and error of the
// server's answer, not from the stage.
TEST(VaultEncryptedPackageStore, ReleaseMaterialRefusalsOfTheServerPassThroughAtTheFirstStage) {
  struct Case {
    int status;
    std::string error;
    std::string text;
    bool kyc;
  };
  const Case cases[] = {
      {404, "vault_release_materials_not_found",
       "Remote release materials were not found. Complete vault initialization or rehydration and retry.", false},
      {413, "encrypted_package_storage_quota_exceeded",
       "Zelvane storage is full: the total limit is 5 GB per user. Delete an asset and try again.", false},
      {403, "kyc approval required",
       "The server rejected sync because the device session is invalid. Sign in again and retry.", true},
      {503, "maintenance", "Sync was not queued because the service is temporarily unavailable. Retry shortly.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StoreRig rig;
    rig.materialsStatus = c.status;
    rig.materialsError = c.error;
    const std::exception_ptr failure = rig.failureOf(rig.inputs(VaultPackageWriteProtocol::legacyPreCutover));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(textOf(failure),
              "EncryptedPackageStoreFailure(stage: confirm-release-materials, cause: ZelvaneApiException)");
    EXPECT_EQ(english(failure), c.text);
    EXPECT_EQ(isKycApprovalRequiredRefusal(failure), c.kyc);
    EXPECT_FALSE(isDurablyQueuedUpload(failure));
    EXPECT_FALSE(rig.model->confirmed);
    EXPECT_TRUE(rig.nothingQueued());
  }
}

TEST(VaultEncryptedPackageStore, ALegacyWriteWithoutItsKeyFailsAtTheFirstStage) {
  StoreRig rig;
  EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::legacyPreCutover);
  in.readOrCreatedKey = nullptr;
  const std::exception_ptr failure = rig.failureOf(std::move(in));
  ASSERT_NE(failure, nullptr);
  // Unlike the missing Z7 binding, this error is raised inside the first stage and so comes
  // wrapped. It precedes the materials read, which is why the count below is 0.
  EXPECT_EQ(textOf(failure), "EncryptedPackageStoreFailure(stage: confirm-release-materials, cause: StateError)");
  EXPECT_EQ(english(failure),
            "An unexpected error occurred during release-material confirmation. Your encrypted data stays on this "
            "device; retry.");
  EXPECT_EQ(rig.materialsReads, 0);
  EXPECT_TRUE(rig.nothingQueued());
}

// A 400 is final for the operation: it is parked and waits for the user to retry or discard it.
// That is why it does not count as durably queued although it is still in the outbox.
TEST(VaultEncryptedPackageStore, AParkedStoreIsARejectionThatKeepsTheFormOpen) {
  for (const VaultPackageWriteProtocol protocol : kBothProtocols) {
    SCOPED_TRACE(nameOf(protocol));
    StoreRig rig;
    rig.h.packages.failNext(Kind::store, 1, 400, "invalid_request");
    const std::exception_ptr failure = rig.failureOf(rig.inputs(protocol));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(textOf(failure),
              "EncryptedPackageStoreFailure(stage: flush-sync, cause: EncryptedPackageRejectedByServer)");
    EXPECT_EQ(english(failure), "Upload rejected by the server: you can retry or discard it from the Vault screen.");
    EXPECT_FALSE(isDurablyQueuedUpload(failure));
    // The parked operation stays in the outbox, counted.
    ASSERT_EQ(rig.h.queuedOperations().size(), 1u);
    EXPECT_TRUE(rig.h.queuedOperations()[0].parked());
    EXPECT_EQ(rig.model->parkedCounts, std::vector<std::int64_t>{1});
  }
}

// A quota refusal during the flush reaches the user as the same text as a quota refusal of the
// materials read, although status and wording differ (409 here, 413 there).
TEST(VaultEncryptedPackageStore, AQuotaRefusalOfTheFlushNamesTheStorageLimit) {
  for (const VaultPackageWriteProtocol protocol : kBothProtocols) {
    SCOPED_TRACE(nameOf(protocol));
    StoreRig rig;
    rig.h.packages.failNext(Kind::store, 1, 409,
                            "encrypted package storage quota exceeded; maximum storage is 5GB per user");
    const std::exception_ptr failure = rig.failureOf(rig.inputs(protocol));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(english(failure),
              "Zelvane storage is full: the total limit is 5 GB per user. Delete an asset and try again.");
    EXPECT_FALSE(isDurablyQueuedUpload(failure));
  }
}

TEST(VaultEncryptedPackageStore, AStoreLeftWaitingInTheOutboxIsDurablyQueued) {
  // The escrow waits for an absent owner: the flush ends with the wait.
  StoreRig rig;
  // Only a Z7 store needs the escrow, so this test uses that protocol alone. The operation waits
  // unparked: one queued, zero parked.
  rig.h.resolver->failReason = "owner_absent";
  const std::exception_ptr failure = rig.failureOf(rig.inputs(VaultPackageWriteProtocol::z7));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(textOf(failure), "EncryptedPackageStoreFailure(stage: flush-sync, cause: ZelvaneSyncException)");
  EXPECT_EQ(english(failure), "Upload pending: we will retry automatically.");
  EXPECT_TRUE(isDurablyQueuedUpload(failure));
  EXPECT_EQ(rig.h.queuedOperations().size(), 1u);
  EXPECT_EQ(rig.model->parkedCounts, std::vector<std::int64_t>{0});
}

// Here the flush itself makes progress, so it raises no sync error of its own. The store must
// notice that its own operation is still queued and report it as deferred, where the test above
// sees a ZelvaneSyncException.
TEST(VaultEncryptedPackageStore, AFlushThatCompletesOthersButNotThisStoreIsDeferred) {
  StoreRig rig;
  {
    // Another asset's legacy store, queued earlier: it needs no escrow.
    auto service = rig.h.restore();
    // Queued through a separate service over the same offline store before the Z7 write starts, so
    // the write finds it already in the outbox and its flush takes it along.
    ZelvaneSyncEnqueueStoreOptions options;
    options.assetRef = "asset-earlier";
    runToCompletion(service->enqueueStoreEncryptedPackage(kUser, "ref-earlier",
                                                          sync_test::testEnvelope(sync_test::kPlainKeyId), options));
  }
  rig.h.resolver->failReason = "owner_absent";
  const std::exception_ptr failure = rig.failureOf(rig.inputs(VaultPackageWriteProtocol::z7));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(textOf(failure), "EncryptedPackageStoreFailure(stage: flush-sync, cause: EncryptedPackageUploadDeferred)");
  EXPECT_EQ(english(failure), "Upload pending: we will retry automatically.");
  EXPECT_TRUE(isDurablyQueuedUpload(failure));
  EXPECT_TRUE(rig.h.packages.current(kUser, "asset-earlier").has_value());
  EXPECT_FALSE(rig.h.packages.current(kUser, kAssetRef).has_value());
  // Both queued before the flush; after it only this store is left.
  ASSERT_EQ(rig.model->updates.size(), 2u);
  // Two waiting, of which the earlier legacy store gets through and this one does not, so the
  // count falls from 2 to 1.
  EXPECT_EQ(rig.model->updates[0].pending, 2);
  EXPECT_EQ(rig.model->updates[1].pending, 1);
  EXPECT_EQ(rig.h.queuedOperations().size(), 1u);
}

TEST(VaultEncryptedPackageStore, ATransientFlushFailureLeavesTheUploadDurablyQueued) {
  struct Case {
    VaultPackageWriteProtocol protocol;
    int status;
    std::string text;
  };
  const std::string savedNotSent =
      "The asset is saved on this device but not sent yet: the sync service is temporarily unavailable. We will "
      "retry automatically.";
  // The text depends on the protocol as well as the status: 503 gives one text for Z7 and another
  // for legacy, while Z7 with 502 shares the legacy one. All of them count as durably queued.
  const Case cases[] = {
      {VaultPackageWriteProtocol::z7, 503, "Upload pending: we will retry automatically."},
      {VaultPackageWriteProtocol::z7, 502, savedNotSent},
      {VaultPackageWriteProtocol::legacyPreCutover, 503, savedNotSent},
      {VaultPackageWriteProtocol::legacyPreCutover, 500, savedNotSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.protocol)) + " " + std::to_string(c.status));
    StoreRig rig;
    // Two refusals are lined up, so a second attempt within the same save would be refused too.
    rig.h.packages.failNext(Kind::store, 2, c.status, "maintenance window");
    const std::exception_ptr failure = rig.failureOf(rig.inputs(c.protocol));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(storeStage(failure), "flush-sync");
    EXPECT_EQ(english(failure), c.text);
    EXPECT_TRUE(isDurablyQueuedUpload(failure));
    EXPECT_EQ(rig.h.queuedOperations().size(), 1u);
    // Refreshed after the failed attempt too.
    EXPECT_EQ(rig.model->parkedCounts, std::vector<std::int64_t>{0});
  }
}

// An offline store whose outbox cannot be read, or whose first outbox write fails.
class BrokenOfflineStore final : public OfflineStore {
 public:
  // Holds a reference, so the wrapped store must outlive this one. Apart from the two switches
  // below, calls go straight through to it.
  explicit BrokenOfflineStore(OfflineStore& inner) : inner_(inner) {}
  bool failReads = false;
  bool failFirstWrite = false;

  QCoro::Task<std::vector<std::string>> pendingSyncItems(std::string userId) override {
    // This method awaits nothing and so is no coroutine: the error leaves the call itself, before
    // there is a task to await. The failing write below behaves the same way.
    if (failReads) throw StateError("Offline store is unreadable.");
    return inner_.pendingSyncItems(std::move(userId));
  }
  QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items, std::vector<std::string> expectedItems,
                                                std::string userId) override {
    // The exchange clears the switch as it is read, so one write fails and later ones reach the
    // real store.
    if (std::exchange(failFirstWrite, false)) throw StateError("Offline store write failed.");
    return inner_.replaceSyncItemsIfUnchanged(std::move(items), std::move(expectedItems), std::move(userId));
  }
  QCoro::Task<std::optional<OpaqueVaultPayload>> readEncryptedDraft(std::string key, std::string userId) override {
    return inner_.readEncryptedDraft(std::move(key), std::move(userId));
  }
  QCoro::Task<void> saveEncryptedDraft(std::string key, OpaqueVaultPayload payload, std::string userId) override {
    return inner_.saveEncryptedDraft(std::move(key), std::move(payload), std::move(userId));
  }
  QCoro::Task<std::optional<std::string>> readPackageWriteProtocol(std::string userId) override {
    return inner_.readPackageWriteProtocol(std::move(userId));
  }
  QCoro::Task<void> savePackageWriteProtocol(std::optional<std::string> protocol, std::string userId) override {
    return inner_.savePackageWriteProtocol(std::move(protocol), std::move(userId));
  }
  QCoro::Task<void> purgeOfflineDataForAccount(std::string userId) override {
    return inner_.purgeOfflineDataForAccount(std::move(userId));
  }

 private:
  OfflineStore& inner_;
};

// Reading the outbox and writing to it are separate stages with separate advice to the user. Both
// fail before the flush, so the upload is not durably queued and no parked count is reported.
TEST(VaultEncryptedPackageStore, LocalOutboxFailuresNameTheirStage) {
  struct Case {
    bool failReads;
    std::string stage;
    std::string text;
  };
  const Case cases[] = {
      {true, "restore-offline-sync",
       "The local sync queue could not be read. Restart Zelvane and retry; your encrypted data stays on this "
       "device."},
      {false, "enqueue-store",
       "Your data was encrypted on this device but not queued for sync. Check its free space and retry."},
  };
  for (const VaultPackageWriteProtocol protocol : kBothProtocols) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(protocol)) + " " + c.stage);
      StoreRig rig;
      BrokenOfflineStore broken(*rig.h.durable);
      broken.failReads = c.failReads;
      // Exactly one of the two faults is on in each case, so the stage named in the failure can
      // have only one origin.
      broken.failFirstWrite = !c.failReads;
      EncryptedPackageStoreInputs in = rig.inputs(protocol);
      in.offlineStore = &broken;
      const std::exception_ptr failure = rig.failureOf(std::move(in));
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(textOf(failure), "EncryptedPackageStoreFailure(stage: " + c.stage + ", cause: StateError)");
      EXPECT_EQ(english(failure), c.text);
      EXPECT_FALSE(isDurablyQueuedUpload(failure));
      EXPECT_TRUE(rig.nothingQueued());
      EXPECT_TRUE(rig.model->parkedCounts.empty());
    }
  }
}

TEST(VaultEncryptedPackageStore, TheStoreWaitsForOtherOutboxWorkOfTheSameStore) {
  StoreRig rig;
  VirtualScheduler& scheduler = rig.h.scheduler;
  // Holds the outbox lock for 10 seconds of virtual time, which pass only when the test advances
  // the scheduler.
  auto holder = [&scheduler]() -> QCoro::Task<void> { co_await scheduler.sleepFor(std::chrono::seconds(10)); };
  // Started before the store so that it has the lock first; the other way round the store would
  // not have to wait.
  auto held = observe(ZelvaneOfflineSyncService::synchronizeStore(*rig.h.durable, std::move(holder)));
  auto store = observe(storeEncryptedPackage(rig.inputs(VaultPackageWriteProtocol::z7)));
  // The event loop runs (the other work holds the lock on virtual time):
  // nothing of the store runs meanwhile.
  auto realPause = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(200)); };
  // Real time, not virtual: the store gets 200 ms of event loop in which it could wrongly run,
  // while the holder's 10 seconds do not move.
  runToCompletion(realPause());
  EXPECT_FALSE(held->done);
  EXPECT_TRUE(rig.h.queuedOperations().empty());
  EXPECT_TRUE(rig.model->updates.empty());
  scheduler.advanceBy(std::chrono::seconds(10));
  EXPECT_TRUE(held->done);
  // The upload uses real HTTP, so its end has to be awaited on the real event loop. The lambda is
  // kept in a named variable because a lambda coroutine reads its captures through the closure,
  // which must outlive it.
  auto untilDone = [store]() -> QCoro::Task<void> {
    while (!store->done) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
  };
  runToCompletion(untilDone());
  EXPECT_EQ(store->error, nullptr);
  EXPECT_TRUE(rig.h.packages.current(kUser, kAssetRef).has_value());
}

// Two ways of getting no answer: an open port that stays silent, and a closed one that refuses the
// connection. In both the operation must still be in the outbox afterwards, unsent.
TEST(VaultEncryptedPackageStore, AnUploadThatGetsNoAnswerIsLeftQueuedAfterItsWait) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "refused");
    StoreRig rig;
    sync_test::UnansweringPort port;
    if (!silent) port.close();
    const std::unique_ptr<ZelvaneApiClient> offline = rig.h.apiClientAt(port.baseUrl());
    // A Z7 write reads no release materials, so it can reach the outbox without a server that
    // answers. A legacy write would already stop at its first stage.
    EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::z7);
    in.apiClient = offline.get();
    // Puts the upload wait on virtual time, so the test can step to either side of its limit
    // without really waiting.
    in.scheduler = &rig.h.scheduler;
    auto store = observe(storeEncryptedPackage(std::move(in)));
    auto pause = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(100)); };
    // Turns the event loop until the operation is in the outbox or the store has ended. The bound
    // of 100 turns of 100 ms keeps a hanging store from blocking the test for more than about 10
    // seconds.
    for (int turns = 0; turns < 100 && !store->done && rig.h.queuedOperations().empty(); ++turns) {
      runToCompletion(pause());
    }
    // One more turn after queueing, so that the request is under way and the upload wait has begun
    // before virtual time is moved.
    runToCompletion(pause());
    if (silent) {
      // The request waits for its own timeout (60 s of virtual time); the
      // save waits only its upload wait, then leaves the store queued.
      EXPECT_FALSE(store->done);
      // Stops one second short of the limit to show the store still waiting; the last second then
      // releases it, which pins the wait from both sides.
      rig.h.scheduler.advanceBy(kEncryptedPackageUploadWait - std::chrono::seconds(1));
      runToCompletion(pause());
      EXPECT_FALSE(store->done);
      rig.h.scheduler.advanceBy(std::chrono::seconds(1));
    }
    auto untilDone = [store]() -> QCoro::Task<void> {
      while (!store->done) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    };
    runToCompletion(untilDone(), std::chrono::seconds(10));
    ASSERT_TRUE(store->done);
    ASSERT_NE(store->error, nullptr);
    EXPECT_TRUE(isDurablyQueuedUpload(store->error));
    const std::vector<ZelvaneSyncOperation> queued = rig.h.queuedOperations();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].assetRef(), std::string(kAssetRef));
    // Stage and text are pinned for the silent port alone. The refused connection ends the flush
    // by itself, so for it only the durable queueing checked above is required.
    if (silent) {
      EXPECT_EQ(textOf(store->error),
                "EncryptedPackageStoreFailure(stage: flush-sync, cause: EncryptedPackageUploadDeferred)");
      EXPECT_EQ(english(store->error), "Upload pending: we will retry automatically.");
      // The flush runs on in the lock until the request's own timeout.
      rig.h.scheduler.advanceBy(std::chrono::minutes(3));
    }
  }
}

TEST(VaultEncryptedPackageStore, AFailureIsRecordedForSupportOnlyWithTheDeveloperFlag) {
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    StoreRig rig;
    if (flag) rig.preferences.setBool(std::string(kVaultReleaseDebugFlagKey), true);
    rig.h.packages.failNext(Kind::store, 1, 400, "invalid_request");
    const std::exception_ptr failure = rig.failureOf(rig.inputs(VaultPackageWriteProtocol::z7));
    ASSERT_NE(failure, nullptr);
    const std::optional<std::string> record = rig.preferences.getString(std::string(kVaultReleaseDebugRecordKey));
    if (!flag) {
      EXPECT_FALSE(record.has_value());
      // Nothing more to check without the flag: the failure was raised as usual and no record was
      // written.
      continue;
    }
    ASSERT_TRUE(record.has_value());
    const Json json = Json::parse(*record);
    EXPECT_EQ(json.at("stage"), "flush-sync");
    // The record names the cause, not the EncryptedPackageStoreFailure around it; the wrapper
    // contributes only the stage. The message carries the HTTP status but not the server's error
    // text.
    EXPECT_EQ(json.at("type"), "EncryptedPackageRejectedByServer");
    EXPECT_EQ(json.at("message"), "EncryptedPackageRejectedByServer(HTTP 400)");
  }
}

// Recording is a side step of the failure path. If its own error escaped, it would replace the
// rejection that the caller has to show.
TEST(VaultEncryptedPackageStore, ARecordingThatFailsDoesNotChangeTheFailureRaised) {
  // A preferences store that fails every read and write.
  class FailingPreferences final : public PreferencesStore {
   public:
    // The developer flag is read through the preferences too, so even finding out whether to
    // record can throw, not only writing the record.
    std::optional<PreferenceValue> get(const std::string&) const override { throw StateError("unreadable"); }
    bool set(const std::string&, PreferenceValue) override { throw StateError("unwritable"); }
    bool remove(const std::string&) override { return false; }
    std::vector<std::string> keysWithPrefix(const std::string&) const override { return {}; }
    bool reload() override { return false; }
  };
  StoreRig rig;
  FailingPreferences preferences;
  rig.h.packages.failNext(Kind::store, 1, 400, "invalid_request");
  EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::z7);
  in.preferences = &preferences;
  const std::exception_ptr failure = rig.failureOf(std::move(in));
  ASSERT_NE(failure, nullptr);
  // The same text as with working preferences in the parked-store test, so neither preferences
  // error shows through.
  EXPECT_EQ(textOf(failure),
            "EncryptedPackageStoreFailure(stage: flush-sync, cause: EncryptedPackageRejectedByServer)");
}

TEST(VaultEncryptedPackageStore, RefusesMissingInputsBeforeAnything) {
  StoreRig rig;
  EncryptedPackageStoreInputs in = rig.inputs(VaultPackageWriteProtocol::z7);
  // The rest of the inputs stays valid, so the missing session is the sole reason for the refusal.
  // It is raised as a plain argument error, without a stage, before the outbox is touched.
  in.session.reset();
  const std::exception_ptr failure = rig.failureOf(std::move(in));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(textOf(failure), "Invalid argument(s) (session): A device session is required.");
  EXPECT_TRUE(rig.nothingQueued());
}

}  // namespace
}  // namespace zelvane
