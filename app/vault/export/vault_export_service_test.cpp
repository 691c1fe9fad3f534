// The decrypted vault export over the fake app server (real HTTP on
// 127.0.0.1), the real offline store and key stores over in-memory platform
// stores, and packages sealed by the real package crypto. A recording sink
// stands for the archive writer: it records what was exported, in order,
// and keeps the opened packages alive so that their buffers can be read
// after the run.
#include "app/vault/export/vault_export_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/secure_random.h"
#include "app/vault/vault_write_model.h"
#include "app/vault_crypto/beneficiary_message_crypto.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kUser;
using sync_test::SyncHarness;
using Kind = FakeEncryptedPackageRoutes::Kind;

constexpr char kBeneficiary[] = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
// Every message seeded here has this beneficiary and message id, so two seeded messages differ in
// their revision, text and key. seedMessage() takes the revision for that reason.
constexpr char kMessageId[] = "3c4d5e6f-7081-4293-a4b5-c6d7e8f90a12";

// Stands for the vault screen's model. A test fills `assets`, `people` and `observation`
// beforehand and reads `updates` afterwards. The mutators do nothing or answer false, so an export
// that tried to change an asset through them would leave no trace here.
class RecordingWriteModel final : public VaultWriteModel {
 public:
  std::vector<VaultAsset> assets;
  std::vector<Beneficiary> people;
  PackageSyncObservation observation;
  struct Update {
    PackageSyncObservation observation;
    std::int64_t parked = 0;
    std::int64_t pending = 0;
  };
  std::vector<Update> updates;
  // Runs at the start of each vaultAssets() call, before the list is copied. It gives a test a
  // fixed moment inside the run at which to change the server.
  std::function<void()> onVaultAssets;

  std::vector<VaultAsset> vaultAssets() const override {
    if (onVaultAssets) onVaultAssets();
    return assets;
  }
  std::vector<Beneficiary> beneficiaries() const override { return people; }
  void addVaultAsset(const VaultAsset&) override {}
  bool replaceVaultAsset(const VaultAsset&, const VaultAsset&) override { return false; }
  bool removeVaultAsset(const VaultAsset&) override { return false; }
  void updateBeneficiary(const Beneficiary&) override {}
  void noteOwnerVaultChange(bool) override {}
  bool vaultReleaseMaterialsConfirmed() const override { return false; }
  void confirmVaultReleaseMaterials() override {}
  PackageSyncObservation packageSyncObservation() const override { return observation; }
  void updatePackageSyncObservation(const PackageSyncObservation& next, std::int64_t parked, std::int64_t pending,
                                    const std::string&) override {
    // Each update is kept in order and also becomes the current observation, so the next
    // packageSyncObservation() call answers with it. That lets a test compare both the steps on
    // the way and the final state with what the outbox holds.
    updates.push_back({next, parked, pending});
    observation = next;
  }
  void setParkedSyncOperationCount(std::int64_t) override {}
};

// Records what the export hands over, and where the opened buffers are.
class RecordingSink final : public VaultExportArchiveSink {
 public:
  // The strings are copied while addAsset() runs, because the export wipes the package afterwards.
  // What remains to be read after the run is the buffer itself, through `attachmentData`.
  struct Asset {
    std::optional<std::string> assetRef;
    std::string packageRef;
    std::string title;
    std::string secret;
    std::string notes;
    std::string attachment;
    std::optional<VaultAssetDesignation> designation;
    // Kept alive so that the buffer can be read after the run.
    std::shared_ptr<OpenedVaultOpaquePackage> package;
    // Points into the buffer owned by `package`. It can be read as long as that shared pointer is
    // held, and it relies on disposal overwriting the bytes in place rather than releasing them.
    const std::uint8_t* attachmentData = nullptr;
    std::size_t attachmentSize = 0;
  };
  // `text` is a copy of the plaintext. `data` and `size` note where the caller's buffer lay, so
  // that a test can look at the same bytes once the sink has returned.
  struct Message {
    BeneficiaryMessageIdentity identity;
    std::string text;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  std::vector<Asset> assets;
  std::vector<Message> messages;
  std::vector<std::string> order;     // "asset <title>" / "message <text>"
  std::vector<bool> onCallingThread;  // per asset
  bool finished = false;
  // Fail the n-th addAsset (1-based); 0: never.
  int failAsset = 0;
  // Makes finish() throw before it sets `finished`, so a run that fails there still reads as
  // unfinished.
  bool failFinish = false;
  // With false the sink keeps no package alive, as the archive writer: it
  // watches each one and notes, as each asset comes, how many of the earlier
  // packages still live.
  bool keepPackages = true;
  std::vector<std::weak_ptr<OpenedVaultOpaquePackage>> watched;
  std::vector<std::size_t> earlierAlive;

  void addAsset(const OpenedExportPackage& package) override {
    // The asset now arriving has the number assets.size() + 1. With failAsset = 3 and two assets
    // recorded, 2 + 1 == 3 throws. The throw comes before anything is recorded, so after the
    // failure assets.size() is failAsset - 1.
    if (failAsset != 0 && static_cast<int>(assets.size()) + 1 == failAsset) throw StateError("sink refused");
    Asset asset;
    asset.assetRef = package.assetRef;
    asset.packageRef = package.packageRef;
    asset.title = package.package->assetManifest() ? package.package->assetManifest()->title : "";
    asset.secret = package.package->secretValue();
    asset.notes = package.package->notesValue();
    ByteView attachment = package.package->attachmentBytes();
    // The view shows the package's own buffer, which reads zero after the run. The expected
    // contents can be compared later only because they are copied here.
    asset.attachment = std::string(attachment.begin(), attachment.end());
    asset.designation = package.designation;
    if (keepPackages) {
      asset.package = package.package;
      asset.attachmentData = attachment.data();
      asset.attachmentSize = attachment.size();
    } else {
      // Counted before this package joins `watched`, so the number covers the earlier ones alone.
      // For the first asset the list is empty and the count is 0. A weak pointer that has not
      // expired means somebody still owns that package.
      earlierAlive.push_back(static_cast<std::size_t>(
          std::count_if(watched.begin(), watched.end(), [](const auto& earlier) { return !earlier.expired(); })));
      watched.push_back(package.package);
    }
    order.push_back("asset " + asset.title);
    // Compares with the thread the application object lives on, which is the one that runs the
    // tests. True means the asset was written there, false that it was written on another thread.
    onCallingThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    assets.push_back(std::move(asset));
  }
  void addMessage(const BeneficiaryMessageIdentity& identity, ByteView plaintext) override {
    std::string text(plaintext.begin(), plaintext.end());
    order.push_back("message " + text);
    messages.push_back(Message{identity, text, plaintext.data(), plaintext.size()});
  }
  StoredZipSummary finish() override {
    if (failFinish) throw StateError("finish refused");
    finished = true;
    StoredZipSummary summary;
    // A recognisable value: a test that finds 42 in the build's summary knows that the summary
    // came from this call.
    summary.totalSize = 42;
    return summary;
  }

  // Every package handed over is disposed and its attachment reads zero.
  bool everyPackageWiped() const {
    // Checks two things for each kept package: that it reports itself disposed, and that each byte
    // of its attachment reads zero through the pointer noted in addAsset(). The second check looks
    // at memory and does not rely on the flag. Assets recorded with keepPackages off are passed
    // over.
    for (const Asset& asset : assets) {
      if (!asset.package) continue;  // not kept
      if (!asset.package->isDisposed()) return false;
      for (std::size_t i = 0; i < asset.attachmentSize; ++i) {
        if (asset.attachmentData[i] != 0) return false;
      }
    }
    return true;
  }
};

// The envelope the server keeps of a sealed package: ciphertext and tag as one.
Json envelopeOf(const VaultOpaquePackage& package) {
  Json envelope = Json::object();
  envelope["version"] = 2;
  envelope["algorithm"] = package.payload.algorithm();
  envelope["key_id"] = package.payload.keyId();
  envelope["nonce_b64"] = package.payload.nonceBase64();
  // The payload carries ciphertext and tag as two Base64 strings. They are decoded, joined as
  // bytes with the tag last, and encoded again, since joining the strings would leave padding in
  // the middle whenever the ciphertext's length is not a multiple of three.
  envelope["ciphertext_b64"] = base64EncodePadded(concatBytes(
      {*base64DecodeLenient(package.payload.ciphertextBase64()), *base64DecodeLenient(package.payload.macBase64())}));
  return envelope;
}

std::string textOf(const std::exception_ptr& failure) {
  // A missing failure becomes a text too, so a test can assert success by comparing with "(none)"
  // and the message of a failed assertion shows what went wrong instead.
  if (!failure) return "(none)";
  try {
    // A stored exception can be examined only by throwing it again. The ZelvaneException handler
    // stands first so that its own text() is used rather than what().
    std::rethrow_exception(failure);
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One outbox item, as text ready for writeOutbox(). The operation id is derived from the asset
// ref: "asset-1" gives "op-asset-1", so two items for different assets have different ids. An item
// that is not parked has no `parked` field at all, rather than a false one.
std::string queuedStore(const std::string& assetRef, const std::string& packageRef, bool parked = false) {
  Json item = Json::object();
  item["kind"] = "storeEncryptedPackage";
  item["userId"] = kUser;
  item["assetRef"] = assetRef;
  item["packageRef"] = packageRef;
  item["operationId"] = "op-" + assetRef;
  if (parked) item["parked"] = true;
  return item.dump();
}

// The surroundings of one export: fake server, device stores, view model and sink. It starts in Z7
// mode with an empty vault. A test seeds packages, changes whatever hooks or pointers it needs,
// calls run(), then reads the sink, the model, the outbox and `build`.
struct ExportRig {
  ExportRig() {
    // The handler parses `readback` at the time of the request, so a test may still change the
    // account state after the rig is built. It captures `this`, so the rig has to stay where it
    // was constructed.
    h.server.route("GET", "/v1/users/([0-9a-f-]{36})/key-authority/runtime", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest&) {
                     ++runtimeReads;
                     return FakeAppServer::json(200, Json::parse(readback));
                   });
    model.observation = PackageSyncObservation::initialFor(kUser);
  }

  // Call this before seedLegacy() or any use of `legacyKey`, which is empty until then. Both steps
  // are needed: the readback puts the account in the legacy state, and creating the key puts it on
  // the device. Without the key the run is refused with "Vault key is not available on this
  // device."
  void legacyMode() {
    readback = test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true);
    legacyKey.emplace(runToCompletion(legacyKeys.readOrCreatePackageKey(kUser)));
  }

  // The secret is given, the notes are derived from the title ("Deed" gives "notes of Deed"), so
  // tests can tell packages apart by content. An empty attachment leaves the attachment fields
  // unset in both manifest and content. The manifest gets no status or beneficiary from here.
  VaultOpaquePackage seal(const VaultLocalPackageKey& key, const std::string& title, const std::string& secret,
                          const Bytes& attachment, bool z7) {
    VaultAsset manifest;
    manifest.title = title;
    manifest.category = VaultAssetCategory::document;
    VaultOpaquePackageContent content;
    content.secretValue = secret;
    const std::string notes = "notes of " + title;
    content.notesValue = notes;
    if (!attachment.empty()) {
      manifest.attachmentName = "file.bin";
      manifest.attachmentSizeBytes = static_cast<std::int64_t>(attachment.size());
      content.attachmentBytes = attachment;
      content.attachmentName = "file.bin";
    }
    content.assetManifest = manifest;
    return runToCompletion(
        createVaultOpaquePackage(key, content, random, h.scheduler.clock(),
                                 z7 ? VaultOpaquePackageProtocol::z7 : VaultOpaquePackageProtocol::legacyPreCutover));
  }

  // A Z7 asset on the server; its key on this device unless `keyHere` is false.
  FakeEncryptedPackageRoutes::StoredPackage& seedZ7(const std::string& assetRef, const std::string& title,
                                                    bool keyHere = true, Bytes attachment = Bytes(64, 0x7e)) {
    // Each Z7 package gets a key of its own. With keyHere false the key is used for sealing and
    // then dropped, so the server lists a package that this device cannot open; the export counts
    // it as locked.
    VaultLocalPackageKey key = z7Keys.generateZ7PackageKey();
    if (keyHere) runToCompletion(z7Keys.writeZ7PackageKeyById(key, kUser));
    VaultOpaquePackage package = seal(key, title, "secret of " + title, attachment, true);
    // The server entry carries the package ref the sealing produced. Use the returned reference at
    // once: seeding another package may move this one, so values needed later have to be copied
    // out first.
    return h.packages.seedPackage(kUser, assetRef, package.metadata.packageRef, envelopeOf(package));
  }

  // A legacy asset on the server under the account's vault key.
  FakeEncryptedPackageRoutes::StoredPackage& seedLegacy(const std::string& assetRef, const std::string& title) {
    // Needs legacyMode() first, since `legacyKey` is dereferenced. All legacy packages share this
    // one key, unlike the Z7 ones.
    VaultOpaquePackage package = seal(*legacyKey, title, "secret of " + title, Bytes(48, 0x3c), false);
    return h.packages.seedPackage(kUser, assetRef, package.metadata.packageRef, envelopeOf(package));
  }

  // A beneficiary message on the server under its own Z7 key.
  FakeEncryptedPackageRoutes::StoredPackage& seedMessage(const std::string& text, std::int64_t revision = 1) {
    VaultLocalPackageKey key = z7Keys.generateZ7PackageKey();
    runToCompletion(z7Keys.writeZ7PackageKeyById(key, kUser));
    BeneficiaryMessageIdentity identity(
        {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kMessageId, .revision = revision});
    VaultOpaquePackage package =
        runToCompletion(encryptBeneficiaryMessage(identity, key, text, random, h.scheduler.clock()));
    // seedPackage() wants an asset ref, and a second seed under the same ref replaces the first.
    // The revision therefore makes the name distinct, for example "message-2". The two lines below
    // then turn the entry into a message: no asset ref, but an identity saying what the content
    // is.
    FakeEncryptedPackageRoutes::StoredPackage& stored = h.packages.seedPackage(
        kUser, "message-" + std::to_string(revision), package.metadata.packageRef, envelopeOf(package));
    stored.assetRef.reset();
    stored.contentIdentity = identity.toJson();
    return stored;
  }

  VaultExportService service() {
    VaultExportServiceInputs inputs;
    inputs.apiClient = &h.apiClient;
    // Taken when the service is built, which run() does at its start. A test that wants another
    // store has to point `store` at it before calling run().
    inputs.offlineStore = store;
    inputs.legacyKeys = &legacyKeys;
    inputs.z7Keys = &z7Keys;
    inputs.clock = &h.scheduler.clock();
    inputs.unassignedLabel = "Nobody yet";
    return VaultExportService(inputs);
  }

  // Runs one export; its failure, or none.
  std::exception_ptr run() {
    VaultExportService exporter = service();
    try {
      // `build` is assigned only when the run succeeds. After a failure it stays empty, and the
      // exception is handed back as a value so that a test can go on to inspect the sink and the
      // stores.
      build = runToCompletion(
          exporter.buildDecryptedVaultZip(model, h.tokens->tokens[kUser], kUser, sink, [this](double share) {
            // Recorded before the hook runs, so inside onProgress progress.size() already counts
            // the current call: it is 1 at the first package and 3 at the third.
            progress.push_back(share);
            if (onProgress) onProgress(share);
          }));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  std::optional<PackageSyncObservation> storedObservation() {
    // The observation and projection are kept as metadata within the outbox, not in a store of
    // their own. Nothing is returned as long as no run has written them.
    std::optional<Json> metadata = packageSyncMetadata(h.outbox(), kUser);
    if (!metadata) return std::nullopt;
    return PackageSyncObservation::fromJson(metadata->at("observation"));
  }
  Json storedProjection() {
    std::optional<Json> metadata = packageSyncMetadata(h.outbox(), kUser);
    // Missing metadata gives a null value, which also counts as empty. Tests that expect an empty
    // projection therefore first assert that a stored observation exists.
    return metadata ? metadata->at("projection") : Json(nullptr);
  }

  // Declared first because the key stores, `interfering` and `store` below take references or
  // pointers into it, and members are initialised in the order of declaration. `random` has to
  // precede both key stores for the same reason.
  SyncHarness h;
  std::string readback = test::FakeRootHydrationRoutes::readbackText("CURRENT");
  int runtimeReads = 0;
  SystemSecureRandom random;
  SecureVaultKeyStore legacyKeys{h.stores.storage, h.stores.preferences, random};
  SecureVaultKeyStore z7Keys{h.stores.storage, h.stores.preferences, random};
  std::optional<VaultLocalPackageKey> legacyKey;
  RecordingWriteModel model;
  RecordingSink sink;
  std::vector<double> progress;
  std::function<void(double)> onProgress;
  std::optional<VaultExportBuild> build;
  // Passes through to the real store until a test sets `interferences`. It plays no part in a run
  // unless `store` is pointed at it.
  sync_test::InterferingOfflineStore interfering{h.stores.store};
  OfflineStore* store = &h.stores.store;
};

// ---- Key protocol

TEST(VaultExportServiceTest, AnAccountStateWithoutExportTouchesNothingOnTheDevice) {
  struct Case {
    std::string readback;
    std::string failure;
  };
  // Each state stops the run at a different check. The fourth one offers legacy material, so the
  // run goes on to look for the device's key and finds none, because legacyMode() was not called.
  // The last readback is valid JSON but not a valid account state.
  const Case cases[] = {
      {test::FakeRootHydrationRoutes::readbackText("OPERATION_PENDING"),
       "VaultExportException: Vault export is unavailable for OPERATION_PENDING."},
      {test::FakeRootHydrationRoutes::readbackText("SAFETY_HOLD"),
       "VaultExportException: Vault export is unavailable for SAFETY_HOLD."},
      {test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", false),
       "VaultExportException: Legacy vault export material is unavailable."},
      {test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true),
       "VaultExportException: Vault key is not available on this device."},
      {"{\"version\":\"broken\"}", "VaultExportException: Vault key protocol could not be verified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    ExportRig rig;
    // A package that could be exported, with its key on the device, so that the refusal can come
    // from the account state alone. Seeding writes that key, which is why the call log is cleared
    // and the preferences are counted after it.
    rig.seedZ7("asset-1", "Deed");
    rig.readback = c.readback;
    rig.h.stores.secure.calls.clear();
    const std::size_t preferencesBefore = rig.h.stores.preferenceValues().size();
    EXPECT_EQ(textOf(rig.run()), c.failure);
    EXPECT_EQ(rig.runtimeReads, 1);
    EXPECT_EQ(rig.h.packages.requestCount(Kind::list), 0);
    // Only the legacy key's own read (PRE_CUTOVER with material) reaches the secure store.
    for (const std::string& call : rig.h.stores.secure.calls) {
      // Reading the outbox would already be more than a refused run may do, so any call naming it
      // fails the test. The line below rejects calls whose text starts with "write".
      EXPECT_EQ(call.find("syncOutbox"), std::string::npos) << call;
      EXPECT_EQ(call.rfind("write", 0), std::string::npos) << call;
    }
    EXPECT_EQ(rig.h.stores.preferenceValues().size(), preferencesBefore);
    // The package-sync observation is stored in the outbox as well, so an empty outbox also shows
    // that no acquisition was started.
    EXPECT_TRUE(rig.h.outbox().empty());
    EXPECT_TRUE(rig.model.updates.empty());
    EXPECT_TRUE(rig.sink.order.empty());
  }
}

// ---- Z7 mode

TEST(VaultExportServiceTest, ExportsEveryOpenablePackageAndClosesTheObservation) {
  ExportRig rig;
  rig.seedZ7("asset-1", "Deed");
  rig.seedZ7("asset-2", "Will");
  rig.seedMessage("Dear Anna, the keys are with the notary.");
  // Read before the run, as the value that the closed observation has to carry.
  const std::int64_t revision = rig.h.packages.revision(kUser);

  ASSERT_EQ(textOf(rig.run()), "(none)");
  // Newest first: the message, then the will, then the deed.
  EXPECT_EQ(rig.sink.order,
            (std::vector<std::string>{"message Dear Anna, the keys are with the notary.", "asset Will", "asset Deed"}));
  ASSERT_EQ(rig.sink.assets.size(), 2u);
  EXPECT_EQ(rig.sink.assets[0].assetRef, "asset-2");
  EXPECT_EQ(rig.sink.assets[0].secret, "secret of Will");
  EXPECT_EQ(rig.sink.assets[0].notes, "notes of Will");
  EXPECT_EQ(rig.sink.assets[0].attachment, std::string(64, '\x7e'));
  EXPECT_EQ(rig.sink.assets[1].packageRef, rig.h.packages.current(kUser, "asset-1")->packageRef);
  ASSERT_EQ(rig.sink.messages.size(), 1u);
  EXPECT_EQ(rig.sink.messages[0].identity.messageId(), kMessageId);
  EXPECT_TRUE(rig.sink.finished);
  EXPECT_TRUE(rig.sink.everyPackageWiped());

  ASSERT_TRUE(rig.build);
  EXPECT_EQ(rig.build->artifact.exportedCount, 3);
  EXPECT_EQ(rig.build->artifact.exportedAssetCount, 2);
  EXPECT_EQ(rig.build->artifact.exportedMessageCount, 1);
  EXPECT_EQ(rig.build->artifact.skippedCount, 0);
  EXPECT_EQ(rig.build->artifact.lockedCount, 0);
  EXPECT_EQ(rig.build->artifact.unreadableCount, 0);
  EXPECT_EQ(rig.build->artifact.pendingUploadCount, 0);
  EXPECT_TRUE(rig.build->artifact.fileName.empty());
  EXPECT_EQ(rig.build->summary.totalSize, 42u);

  // Started, then closed with the listing's revision, complete and drained.
  ASSERT_EQ(rig.model.updates.size(), 2u);
  EXPECT_TRUE(rig.model.updates[0].observation.acquisitionStarted);
  EXPECT_FALSE(rig.model.updates[0].observation.acquisitionComplete);
  const std::optional<PackageSyncObservation> stored = rig.storedObservation();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, revision);
  EXPECT_TRUE(stored->acquisitionStarted);
  EXPECT_TRUE(stored->acquisitionComplete);
  EXPECT_TRUE(stored->queueDrained);
  EXPECT_EQ(stored->lastCompletedAt, rig.h.scheduler.clock().now());
  // The view model and the outbox have to end with the same observation, or the screen and the
  // next start would disagree about the sync state.
  EXPECT_EQ(rig.model.observation, *stored);
  EXPECT_EQ(rig.storedProjection()["asset-1"]["packageRef"], rig.h.packages.current(kUser, "asset-1")->packageRef);

  // Each listed package's payload is cached under its package ref.
  const std::string ref = rig.h.packages.current(kUser, "asset-2")->packageRef;
  EXPECT_TRUE(runToCompletion(rig.h.stores.store.readEncryptedDraft(ref, kUser)));

  // Progress rises to the whole.
  ASSERT_EQ(rig.progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(rig.progress.begin(), rig.progress.end()));
  EXPECT_DOUBLE_EQ(rig.progress.back(), 1.0);
}

TEST(VaultExportServiceTest, CountsLockedUnreadableDeletedAndDuplicatePackages) {
  ExportRig rig;
  // Seeded first, so listed last: a second, older package of asset-ok.
  rig.seedZ7("asset-dup", "Second").assetRef = "asset-ok";
  rig.seedZ7("asset-ok", "Deed");
  rig.seedZ7("asset-locked", "Locked", /*keyHere=*/false);
  FakeEncryptedPackageRoutes::StoredPackage& bad = rig.seedZ7("asset-bad", "Bad");
  // The key is on this device, so the package is tried and fails to open. That makes it
  // unreadable, not locked.
  bad.envelope["nonce_b64"] = base64EncodePadded(Bytes(24, 0x01));  // does not open
  FakeEncryptedPackageRoutes::StoredPackage& deleted = rig.seedZ7("asset-gone", "Gone");
  deleted.isDeleted = true;
  const std::string deletedId = deleted.packageId;  // before later seeds move the package

  ASSERT_EQ(textOf(rig.run()), "(none)");
  EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"asset Deed"}));
  // Five packages were seeded and each falls into exactly one count: 1 exported + 2 skipped + 1
  // locked + 1 unreadable = 5.
  EXPECT_EQ(rig.build->artifact.exportedCount, 1);
  EXPECT_EQ(rig.build->artifact.skippedCount, 2);  // deleted + duplicate
  EXPECT_EQ(rig.build->artifact.lockedCount, 1);
  EXPECT_EQ(rig.build->artifact.unreadableCount, 1);
  // The deleted asset's projection names no package.
  const Json projection = rig.storedProjection();
  ASSERT_TRUE(projection.contains("asset-gone"));
  EXPECT_TRUE(projection["asset-gone"]["packageRef"].is_null());
  EXPECT_EQ(projection["asset-gone"]["packageId"], deletedId);
}

TEST(VaultExportServiceTest, NothingOpenedGivesOneOfThreeRefusals) {
  struct Case {
    std::string name;
    std::function<void(ExportRig&)> setUp;
    std::string failure;
    std::int64_t locked, pending, unreadable;
  };
  // Has the form of a Z7 package ref but belongs to no listed package, so a store queued under it
  // is still waiting for its upload.
  const std::string z7Ref = "z7.vaultpkg.v1." + std::string(64, 'a');
  const Case cases[] = {
      {"every key missing", [](ExportRig& r) { r.seedZ7("asset-1", "Deed", false); },
       "VaultExportException: Vault package keys are unavailable on this device.", 1, 0, 0},
      {"an upload queued", [z7Ref](ExportRig& r) { r.h.writeOutbox({queuedStore("asset-new", z7Ref)}); },
       "VaultExportException: Vault items are still being uploaded.", 0, 1, 0},
      {"a parked store is not pending",
       [z7Ref](ExportRig& r) { r.h.writeOutbox({queuedStore("asset-new", z7Ref, /*parked=*/true)}); },
       "VaultExportException: No vault package could be exported.", 0, 0, 0},
      {"nothing at all", [](ExportRig&) {}, "VaultExportException: No vault package could be exported.", 0, 0, 0},
      {"unreadable and pending",
       [z7Ref](ExportRig& r) {
         // The changed algorithm name makes the package unreadable although its key is here. With
         // an upload queued as well, the pending refusal is chosen and carries the unreadable
         // count along.
         r.seedZ7("asset-1", "Deed").envelope["algorithm"] = "aes-256-gcm";
         r.h.writeOutbox({queuedStore("asset-new", z7Ref)});
       },
       "VaultExportException: Vault items are still being uploaded.", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    c.setUp(rig);
    const std::exception_ptr failure = rig.run();
    EXPECT_EQ(textOf(failure), c.failure);
    EXPECT_FALSE(rig.sink.finished);
    try {
      // Thrown again to check the type and the counts, which the text alone does not show. The two
      // refusals have to be caught before VaultExportException, their base, or its handler would
      // take them.
      std::rethrow_exception(failure);
    } catch (const VaultExportKeysUnavailableException& e) {
      EXPECT_EQ(e.lockedCount(), c.locked);
      EXPECT_EQ(e.pendingUploadCount(), c.pending);
      EXPECT_EQ(e.unreadableCount(), c.unreadable);
    } catch (const VaultExportPendingUploadsException& e) {
      EXPECT_EQ(e.pendingUploadCount(), c.pending);
      EXPECT_EQ(e.unreadableCount(), c.unreadable);
    } catch (const VaultExportException&) {
      // Reached by the plain exception, which carries no counts. A case that expected locked or
      // pending packages fails here, since one of the other two types was due.
      EXPECT_EQ(c.locked + c.pending, 0);
    }
  }
}

TEST(VaultExportServiceTest, APendingUploadIsCountedBesideWhatWasExported) {
  ExportRig rig;
  rig.seedZ7("asset-1", "Deed");
  const std::string listedRef = rig.h.packages.current(kUser, "asset-1")->packageRef;
  // Two stores are queued but one upload is pending: the package ref of the second is already in
  // the server's listing, so its content goes out with the export.
  rig.h.writeOutbox({queuedStore("asset-new", "z7.vaultpkg.v1." + std::string(64, 'b')),
                     // Already on the server: not pending.
                     queuedStore("asset-1", listedRef)});
  ASSERT_EQ(textOf(rig.run()), "(none)");
  EXPECT_EQ(rig.build->artifact.pendingUploadCount, 1);
  EXPECT_EQ(rig.build->artifact.exportedCount, 1);
  // Operations are queued: the observation is closed but not drained, and
  // the last completion time stays unset.
  const std::optional<PackageSyncObservation> stored = rig.storedObservation();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->queueDrained);
  EXPECT_FALSE(stored->lastCompletedAt);
  // Counts the operations still in the queue, not the missing uploads. Both stores are in it,
  // hence 2 here against a pendingUploadCount of 1.
  EXPECT_EQ(rig.model.updates.back().pending, 2);
}

TEST(VaultExportServiceTest, AMessageOnlyVaultExportsItsMessages) {
  ExportRig rig;
  rig.seedMessage("First words", 1);
  // Same message id as the first, with a higher revision. The two are exported as separate
  // messages, and neither counts as a duplicate of the other.
  rig.seedMessage("Second words", 2);
  ASSERT_EQ(textOf(rig.run()), "(none)");
  EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"message Second words", "message First words"}));
  EXPECT_TRUE(rig.sink.assets.empty());
  EXPECT_EQ(rig.build->artifact.exportedCount, 2);
  EXPECT_EQ(rig.build->artifact.exportedAssetCount, 0);
  EXPECT_EQ(rig.build->artifact.exportedMessageCount, 2);
}

// A package keeps the manifest its asset was saved with (a draft for
// nobody); the vault screen knows better: its own asset of that ref and the
// beneficiaries whose allocations name it.
TEST(VaultExportServiceTest, EachAssetGoesOutWithTheStatusAndBeneficiariesTheVaultShows) {
  struct Case {
    std::string name;
    std::optional<VaultAssetStatus> listedAs;  // none: not in the view model
    std::vector<std::string> allocatedTo;
    VaultAssetDesignation expected;
  };
  // The beneficiaries decide between draft and ready whatever the listed status says: a draft with
  // one beneficiary goes out as ready, a ready asset with none as draft. Sealed is kept as it is.
  // Several names are joined in the model's order, and with none the unassigned label takes their
  // place.
  const Case cases[] = {
      {"a listed draft allocated to one",
       VaultAssetStatus::draft,
       {"Anna Rossi"},
       {"Anna Rossi", VaultAssetStatus::ready, true}},
      {"a listed ready asset allocated to two",
       VaultAssetStatus::ready,
       {"Anna Rossi", "Luca Bianchi"},
       {"Anna Rossi, Luca Bianchi", VaultAssetStatus::ready, true}},
      {"a listed ready asset nobody is allocated",
       VaultAssetStatus::ready,
       {},
       {"Nobody yet", VaultAssetStatus::draft, false}},
      {"a listed sealed asset stays sealed",
       VaultAssetStatus::sealed,
       {},
       {"Nobody yet", VaultAssetStatus::sealed, false}},
      {"an unlisted asset reads its manifest",
       std::nullopt,
       {"Luca Bianchi"},
       {"Luca Bianchi", VaultAssetStatus::ready, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    rig.seedZ7("asset-1", "Deed");
    if (c.listedAs) {
      VaultAsset listed;
      listed.title = "Deed";
      listed.assetRef = "ASSET-1";  // refs compare without letter case
      listed.status = *c.listedAs;
      rig.model.assets.push_back(listed);
    }
    for (const std::string& name : c.allocatedTo) {
      Beneficiary person;
      person.name = name;
      // The allocation names the asset by ref, so it is found even in the case where the view
      // model does not list the asset.
      person.allocations.push_back(
          BeneficiaryAssetAllocation{.assetName = "asset-1", .percent = 50, .assetRef = "asset-1"});
      rig.model.people.push_back(person);
    }
    ASSERT_EQ(textOf(rig.run()), "(none)");
    ASSERT_EQ(rig.sink.assets.size(), 1u);
    EXPECT_EQ(rig.sink.assets[0].designation, std::optional<VaultAssetDesignation>(c.expected));
  }
}

TEST(VaultExportServiceTest, AMessageOfAnotherOwnerEndsTheRun) {
  ExportRig rig;
  rig.seedZ7("asset-1", "Deed");
  FakeEncryptedPackageRoutes::StoredPackage& message = rig.seedMessage("Hello");
  // Changes the identity the server reports, not the sealed content. The run has to end with an
  // error here; counting the message as unreadable would let an export for the wrong owner pass as
  // complete.
  message.contentIdentity->at("owner_id") = sync_test::kOtherUser;
  EXPECT_EQ(textOf(rig.run()), "FormatException: Owner export message binding mismatch.");
  EXPECT_FALSE(rig.sink.finished);
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

// ---- Acquisition

TEST(VaultExportServiceTest, AListingThatChangesBetweenTheTwoReadsEndsTheRun) {
  struct Case {
    std::string name;
    std::function<void(ExportRig&, const VaultOpaquePackage& late)> between;
    std::string failure;
  };
  const Case cases[] = {
      {"a package added",
       [](ExportRig& r, const VaultOpaquePackage& late) {
         r.h.packages.seedPackage(kUser, "asset-late", late.metadata.packageRef, envelopeOf(late));
       },
       "VaultExportException: Package acquisition changed during export."},
      {"a package replaced at the same revision",
       [](ExportRig& r, const VaultOpaquePackage& late) {
         // Seeding raises the revision, so the old one is put back. The two listings then agree on
         // revision and length and differ only in the package itself, which a comparison of
         // revisions would not notice.
         const std::int64_t revision = r.h.packages.revision(kUser);
         r.h.packages.seedPackage(kUser, "asset-1", late.metadata.packageRef, envelopeOf(late));
         r.h.packages.setRevision(kUser, revision);
       },
       "VaultExportException: Package acquisition changed during export."},
      {"a package gone at the same revision",
       [](ExportRig& r, const VaultOpaquePackage&) {
         Json terminal = Json::parse(R"({"version":1,"items":[],"next_cursor":null})");
         terminal["revision"] = r.h.packages.revision(kUser);
         // Despite the name, the scripted answer is a successful one: a well-formed last page with
         // no items and the unchanged revision. The second listing thus ends early without any
         // transport error, and the run has to notice that a package is missing.
         r.h.packages.failNext(Kind::list, 1, FakeEncryptedPackageRoutes::ScriptedAnswer{200, terminal});
       },
       "VaultExportException: Package export acquisition is incomplete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    // Legacy mode is needed for the hook below, since that is where the run reads the view model
    // between the two listings.
    rig.legacyMode();
    rig.seedLegacy("asset-1", "Deed");
    // Sealed now: the hook below only changes the server's state.
    const VaultOpaquePackage late = rig.seal(*rig.legacyKey, "Late", "late secret", Bytes(), false);
    // The view model is read between the two listings (legacy drafts).
    bool done = false;
    rig.model.onVaultAssets = [&] {
      // The change is made once, however often the model is read. The later check of `done` shows
      // that the hook ran at all, so the case did test a change during the run.
      if (!done) c.between(rig, late);
      done = true;
    };
    EXPECT_EQ(textOf(rig.run()), c.failure);
    EXPECT_TRUE(done);
    EXPECT_FALSE(rig.sink.finished);
    EXPECT_TRUE(rig.sink.everyPackageWiped());
    // The acquisition stays started, not complete.
    const std::optional<PackageSyncObservation> stored = rig.storedObservation();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->acquisitionStarted);
    EXPECT_FALSE(stored->acquisitionComplete);
  }
}

TEST(VaultExportServiceTest, APackageRefOfAnotherFormIsNotCachedAndLeavesTheAcquisitionIncomplete) {
  ExportRig rig;
  rig.legacyMode();
  rig.seedLegacy("asset-1", "Deed");
  // A queued edit's draft under an asset ref, and a listed package whose ref
  // is that asset ref.
  rig.seedLegacy("asset-2", "Will").packageRef = "asset-3";
  VaultOpaquePackage draft = rig.seal(*rig.legacyKey, "Queued", "queued secret", Bytes(), false);
  runToCompletion(rig.h.stores.store.saveEncryptedDraft("asset-3", draft.payload, kUser));

  ASSERT_EQ(textOf(rig.run()), "(none)");
  // Still exported, but the draft under "asset-3" is the queued edit's own.
  EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"asset Will", "asset Deed"}));
  EXPECT_EQ(runToCompletion(rig.h.stores.store.readEncryptedDraft("asset-3", kUser)), draft.payload);
  const std::optional<PackageSyncObservation> stored = rig.storedObservation();
  ASSERT_TRUE(stored);
  // One listed package has no cached draft, so the acquisition must not be recorded as complete,
  // even though the export itself succeeded.
  EXPECT_FALSE(stored->acquisitionComplete);
  // The projection is not replaced when acquisition is incomplete.
  EXPECT_TRUE(rig.storedProjection().empty());
}

// A draft that cannot be saved, whichever package's it is (the last one's
// ends after the listing), leaves the acquisition incomplete; every package
// is still exported and every other draft saved.
TEST(VaultExportServiceTest, ADraftThatCannotBeSavedLeavesTheAcquisitionIncomplete) {
  // Tries the refusal at each position. Packages are listed newest first, so asset-3 comes first
  // and asset-1 last.
  for (const std::string failing : {"asset-1", "asset-2", "asset-3"}) {
    SCOPED_TRACE(failing);
    ExportRig rig;
    rig.seedZ7("asset-1", "Deed");
    rig.seedZ7("asset-2", "Will");
    rig.seedZ7("asset-3", "Lease");
    sync_test::DraftRefusingStore refusing(rig.h.stores.store);
    // The whole package ref serves as the prefix, so the drafts of the other two packages are not
    // refused.
    refusing.refusedPrefix = rig.h.packages.current(kUser, failing)->packageRef;
    rig.store = &refusing;

    ASSERT_EQ(textOf(rig.run()), "(none)");
    EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"asset Lease", "asset Will", "asset Deed"}));
    for (const std::string assetRef : {"asset-1", "asset-2", "asset-3"}) {
      const std::string ref = rig.h.packages.current(kUser, assetRef)->packageRef;
      // Read from the real store behind the refusing one. The draft has to exist for exactly the
      // two packages that were not refused.
      EXPECT_EQ(runToCompletion(rig.h.stores.store.readEncryptedDraft(ref, kUser)).has_value(), assetRef != failing)
          << assetRef;
    }
    const std::optional<PackageSyncObservation> stored = rig.storedObservation();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->acquisitionComplete);
    EXPECT_TRUE(rig.storedProjection().empty());
  }
}

TEST(VaultExportServiceTest, ListedCiphertextAboveTheArchiveLimitFailsBeforeAnyDecryption) {
  ExportRig rig;
  rig.seedZ7("asset-1", "Deed");
  // Only the declared size is raised; the package itself stays small. 4294967285 alone is within
  // the limit of 4294967295. The first package adds more than the missing 10 bytes, its attachment
  // alone having 64, so it is the sum that goes over.
  rig.seedZ7("asset-2", "Will").cipherSize = 0xFFFFFFFFll - 10;
  EXPECT_EQ(textOf(rig.run()), "Invalid argument(s) (entries): ZIP is too large.");
  EXPECT_TRUE(rig.sink.order.empty());
  // Only the first listing was read.
  EXPECT_EQ(rig.h.packages.requestCount(Kind::list), 3);
}

// ---- Legacy mode

TEST(VaultExportServiceTest, AQueuedLegacyEditReplacesTheServerVersion) {
  ExportRig rig;
  rig.legacyMode();
  rig.seedLegacy("asset-1", "Deed");
  rig.seedLegacy("asset-2", "Will");
  // An edit of asset-1 queued on this device, and a draft of asset-2 with no
  // queued store (not exported).
  VaultOpaquePackage edit = rig.seal(*rig.legacyKey, "Deed (edited)", "new secret", Bytes(), false);
  VaultOpaquePackage stale = rig.seal(*rig.legacyKey, "Will (stale)", "old secret", Bytes(), false);
  runToCompletion(rig.h.stores.store.saveEncryptedDraft(edit.metadata.packageRef, edit.payload, kUser));
  // Saved and, through the asset's attachmentDigest below, named by the view model, yet no queued
  // store refers to it. The run has to take the server's will instead, because a draft alone does
  // not show that an edit is still to be uploaded.
  runToCompletion(rig.h.stores.store.saveEncryptedDraft("asset-2-draft", stale.payload, kUser));
  // This item is what makes the edit count: it ties asset-1 to the draft saved under the edit's
  // package ref.
  rig.h.writeOutbox({queuedStore("asset-1", edit.metadata.packageRef)});
  VaultAsset deed;
  deed.title = "Deed";
  deed.assetRef = "asset-1";
  VaultAsset will;
  will.title = "Will";
  will.assetRef = "asset-2";
  will.attachmentDigest = "asset-2-draft";
  rig.model.assets = {deed, will};

  ASSERT_EQ(textOf(rig.run()), "(none)");
  EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"asset Will", "asset Deed (edited)"}));
  // The ref is the edit's own, not that of the server's older package. The exported count of 2
  // below shows that the older one was not written beside it.
  EXPECT_EQ(rig.sink.assets[1].packageRef, edit.metadata.packageRef);
  EXPECT_EQ(rig.sink.assets[1].secret, "new secret");
  EXPECT_EQ(rig.build->artifact.exportedCount, 2);
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

TEST(VaultExportServiceTest, ALegacyRunMeetingAZ7PackageEndsTheRun) {
  ExportRig rig;
  rig.legacyMode();
  rig.seedLegacy("asset-1", "Deed");
  // seedZ7() also stores the key on this device, so it is the mode that forbids opening the
  // package and not a missing key. The run ends instead of counting it as locked.
  rig.seedZ7("asset-2", "Z7 asset");
  EXPECT_EQ(textOf(rig.run()), "VaultExportException: PRE_CUTOVER export cannot open an Z7 package.");
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

// ---- Wiping

TEST(VaultExportServiceTest, EveryOpenedBufferReadsZeroAfterAFailureAtEachStep) {
  struct Case {
    std::string name;
    std::function<void(ExportRig&)> setUp;
    std::string failure;
    std::size_t handedOver;  // assets the sink took before the failure
  };
  // The failures move along the run: the first three while packages are written, the fourth when
  // the observation is closed, the last at the end of the archive. In the last two the sink has
  // already taken every package.
  const Case cases[] = {
      {"the first asset's write", [](ExportRig& r) { r.sink.failAsset = 1; }, "Bad state: sink refused", 0},
      {"the second asset's write", [](ExportRig& r) { r.sink.failAsset = 2; }, "Bad state: sink refused", 1},
      {"the third asset's write", [](ExportRig& r) { r.sink.failAsset = 3; }, "Bad state: sink refused", 2},
      {"the outbox changed before the close",
       [](ExportRig& r) {
         r.store = &r.interfering;
         r.interfering.otherWritersItem = [](int n) { return queuedStore("other-" + std::to_string(n), "p"); };
         r.onProgress = [&r](double) {
           // Armed at the third and last progress report, so that the foreign write lands on the
           // closing update of the outbox. Armed earlier, it could hit the update that starts the
           // acquisition and no package would have been opened.
           if (r.progress.size() == 3) r.interfering.interferences = 1;
         };
       },
       "Offline storage changed concurrently.", 3},
      {"the archive's end", [](ExportRig& r) { r.sink.failFinish = true; }, "Bad state: finish refused", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    // The three attachments are filled with non-zero bytes, so a buffer that reads zero afterwards
    // must have been overwritten.
    rig.seedZ7("asset-1", "Deed", true, Bytes(2048, 0x41));
    rig.seedZ7("asset-2", "Will", true, Bytes(2048, 0x42));
    rig.seedZ7("asset-3", "Ring", true, Bytes(2048, 0x43));
    c.setUp(rig);
    EXPECT_EQ(textOf(rig.run()), c.failure);
    EXPECT_EQ(rig.sink.assets.size(), c.handedOver);
    EXPECT_FALSE(rig.sink.finished);
    EXPECT_TRUE(rig.sink.everyPackageWiped());
  }
}

// The listing is read one page ahead: when the first package has been
// written, the second page may already be in hand. Whichever page is asked
// for next fails; the packages of the pages before it were handed over, and
// every one of them reads zero.
TEST(VaultExportServiceTest, EveryOpenedBufferReadsZeroAfterTheListingFailsMidRun) {
  ExportRig rig;
  rig.seedZ7("asset-1", "Deed", true, Bytes(2048, 0x41));
  rig.seedZ7("asset-2", "Will", true, Bytes(2048, 0x42));
  rig.seedZ7("asset-3", "Ring", true, Bytes(2048, 0x43));
  // The snapshot's four pages (three packages and the end), then the
  // acquisition's own.
  constexpr int kSnapshotPages = 4;
  std::size_t handedOver = 0;
  rig.onProgress = [&](double) {
    // Acts at the first report alone, when one package has been written and the listing still has
    // pages to come.
    if (rig.progress.size() != 1) return;
    // Takes the finished first listing off the total. With 6 requests so far, 6 - 4 = 2 pages of
    // the second listing were asked for. Each holds one package, so the sink should receive 2
    // before the run fails.
    const int acquisitionPages = rig.h.packages.requestCount(Kind::list) - kSnapshotPages;
    handedOver = static_cast<std::size_t>(acquisitionPages);
    // Three failures in a row, so that a repeated request does not succeed at once and hide the
    // failure.
    rig.h.packages.failNext(Kind::list, 3, 503, "unavailable");
  };
  EXPECT_EQ(textOf(rig.run()),
            "ZelvaneApiException(503) /v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/encrypted-packages: unavailable");
  // One page ahead at most: page 1 and 2 asked for, or page 1 only.
  EXPECT_TRUE(handedOver == 1 || handedOver == 2) << handedOver;
  EXPECT_EQ(rig.sink.assets.size(), handedOver);
  EXPECT_FALSE(rig.sink.finished);
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

TEST(VaultExportServiceTest, MessageBuffersAreWipedRightAfterTheArchiveTookThem) {
  ExportRig rig;
  rig.seedMessage("First words", 1);
  rig.seedZ7("asset-1", "Deed");
  rig.seedMessage("Second words", 2);
  bool checked = false;
  VaultExportService exporter = rig.service();
  // Passed to the service directly in place of the rig's recorder. It looks at the messages taken
  // so far each time a package is done, while the run is still going on, which a check after the
  // run could not tell from a late wipe.
  auto progress = [&](double) {
    for (const RecordingSink::Message& message : rig.sink.messages) {
      // A failed ASSERT leaves this lambda, not the test. That is allowed because the lambda
      // returns nothing.
      for (std::size_t i = 0; i < message.size; ++i) ASSERT_EQ(message.data[i], 0);
      // Without this flag the test would also pass if no message had been in the sink at any
      // report, as the loops would then have nothing to check.
      checked = true;
    }
  };
  runToCompletion(exporter.buildDecryptedVaultZip(rig.model, rig.h.tokens->tokens[kUser], kUser, rig.sink, progress));
  EXPECT_TRUE(checked);
  EXPECT_EQ(rig.sink.messages.size(), 2u);
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

// The run holds one opened package at a time: once written (and wiped) a
// package is let go before the next is opened, so a large vault needs the
// memory of one package, not of all.
TEST(VaultExportServiceTest, EachPackageIsLetGoOnceWritten) {
  ExportRig rig;
  // The sink's own shared pointers would keep each package alive and hide what the service holds,
  // so it just watches them here.
  rig.sink.keepPackages = false;
  // Large, small, large: the large ones are opened and written on another thread, and that path
  // has to let go of its package too.
  rig.seedZ7("asset-1", "Deed", true, Bytes(1024 * 1024 + 1, 0x51));
  rig.seedZ7("asset-2", "Will", true, Bytes(2048, 0x52));
  rig.seedZ7("asset-3", "Ring", true, Bytes(1024 * 1024 + 1, 0x53));
  ASSERT_EQ(textOf(rig.run()), "(none)");
  ASSERT_EQ(rig.sink.assets.size(), 3u);
  EXPECT_EQ(rig.sink.earlierAlive, (std::vector<std::size_t>{0, 0, 0}));
  // Nothing may own a package once the run is over, including the last one, which no later
  // addAsset() call could observe.
  for (const auto& package : rig.sink.watched) EXPECT_TRUE(package.expired());
}

TEST(VaultExportServiceTest, LargePackagesAreOpenedAndWrittenOffTheCallingThread) {
  ExportRig rig;
  // 1048577 bytes go to another thread and the 16 bytes of the second asset stay on this one. The
  // test fixes these two sizes and leaves open where between them the limit lies.
  rig.seedZ7("asset-1", "Big", true, Bytes(1024 * 1024 + 1, 0x55));
  rig.seedZ7("asset-2", "Small", true, Bytes(16, 0x56));
  ASSERT_EQ(textOf(rig.run()), "(none)");
  ASSERT_EQ(rig.sink.assets.size(), 2u);
  EXPECT_EQ(rig.sink.order, (std::vector<std::string>{"asset Small", "asset Big"}));
  EXPECT_EQ(rig.sink.assets[1].attachment, std::string(1024 * 1024 + 1, '\x55'));
  // In the order of arrival: the newer, small asset first, then the big one. Moving work to
  // another thread must not change the order of the listing.
  EXPECT_EQ(rig.sink.onCallingThread, (std::vector<bool>{true, false}));
  EXPECT_TRUE(rig.sink.everyPackageWiped());
}

}  // namespace
}  // namespace zelvane
