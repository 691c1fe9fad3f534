// The vault screen's edits and deletions on virtual time, against the real API
// client and the fake app server (encrypted-package routes, the key-protocol
// runtime readback as literal JSON), the real offline store and sync service,
// the real vault key store and real package crypto. The root's staging is a
// small stand-in that records the PENDING_HEARTBEAT mark in an in-memory
// durability store, as the root does.
#include "app/vault/mutations/vault_asset_mutations.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/offline_sync_harness.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using sync_test::DraftRefusingStore;
using sync_test::kUser;

// Equals the ref derived from the default title "Deed of the house", so a listed asset with a
// blank ref still resolves to the server package seeded under this one.
constexpr char kRef[] = "z1.asset.deed-of-the-house";
constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
// Goes into the marks that markOf builds for the committed and safetyHold states; marks of the
// other states carry no operation id.
constexpr char kHeartbeatOperation[] = "7d1f0b2a-3c4d-4e5f-8a6b-9c0d1e2f3a4b";

const char kBinding[] = "Asset not updated: the encrypted data does not match the authorized key.";
const char kSynced[] = "Asset updated and synced.";
const char kPendingDurability[] =
    "Asset updated. Available on all your devices; for beneficiaries from the next sealing.";
const char kQueued[] = "Asset updated locally. Sync is pending.";
// Follows the queued text after one space when the edit asked for withdrawal. An edit that syncs
// at once shows the plain synced text even with withdrawal asked for.
const char kWithdraw[] = "The sealed version will be withdrawn once the edit is uploaded.";
const char kRejected[] = "Edit rejected by the server: you can retry or discard it.";
const char kConflict[] = "Changes need reconciliation";
const char kIncomplete[] = "Recovery incomplete";
const char kDeleteSynced[] = "Asset deleted and synced.";
const char kDeleteQueued[] = "Asset hidden locally. Remote deletion is queued.";
const char kDeleteRejected[] = "Deletion rejected by the server: you can retry or discard it.";
const char kDeleteNone[] = "Delete not synced: pair this device before deleting this asset from the server.";

// The view model's part the write path touches, recording each write.
class RecordingWriteModel final : public VaultWriteModel {
 public:
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return {}; }
  void addVaultAsset(const VaultAsset& asset) override {
    calls.push_back("add");
    assets.push_back(asset);
  }
  // Finds the asset by equality of the whole value, not by its ref. A test that changes its listed
  // asset after seeding must therefore put the changed value back into `assets`, or the
  // replacement finds nothing and answers false. The call is recorded before the search, so
  // "replace" in `calls` shows the attempt and not its success.
  bool replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement) override {
    calls.push_back("replace");
    for (VaultAsset& asset : assets) {
      if (asset == existing) {
        asset = replacement;
        return true;
      }
    }
    return false;
  }
  // Erases every asset equal to the given one and derives the answer from the change in size, so
  // an asset that is not listed answers false.
  bool removeVaultAsset(const VaultAsset& asset) override {
    calls.push_back("remove");
    const auto before = assets.size();
    std::erase(assets, asset);
    return assets.size() != before;
  }
  void updateBeneficiary(const Beneficiary&) override { calls.push_back("updateBeneficiary"); }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    calls.push_back(ownerInitiated ? "noteOwnerVaultChange owner" : "noteOwnerVaultChange other");
  }
  bool vaultReleaseMaterialsConfirmed() const override { return false; }
  void confirmVaultReleaseMaterials() override { calls.push_back("confirmVaultReleaseMaterials"); }
  PackageSyncObservation packageSyncObservation() const override { return observation; }
  // The counts become part of the recorded text, for example "observation parked=0 pending=1", so
  // a test checks both numbers with one exact string. The observation and the user are also kept,
  // and later reads through packageSyncObservation() see the new value.
  void updatePackageSyncObservation(const PackageSyncObservation& next, std::int64_t parkedCount,
                                    std::int64_t pendingCount, const std::string& userId) override {
    calls.push_back("observation parked=" + std::to_string(parkedCount) + " pending=" + std::to_string(pendingCount));
    observation = next;
    observedUser = userId;
  }
  void setParkedSyncOperationCount(std::int64_t count) override { calls.push_back("parked " + std::to_string(count)); }

  // Matches the whole recorded text and tells neither how often nor in what order calls came.
  // Where order matters the rig records it separately, in recountsAfterNotedChange.
  bool wasCalled(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

  std::vector<VaultAsset> assets;
  std::vector<std::string> calls;
  PackageSyncObservation observation;
  std::string observedUser;
};

// Every debug line written while it exists.
class DebugLineCapture {
 public:
  // The handler is installed before `current_` is set; a line arriving in between is dropped by
  // the null check in `handle`. One capture may exist at a time, because a second would take over
  // `current_` and clear it when it ends.
  DebugLineCapture() : previous_(qInstallMessageHandler(&DebugLineCapture::handle)) { current_ = this; }
  ~DebugLineCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  std::vector<std::string> lines;

 private:
  // Keeps debug lines and drops those of other levels, without passing them to the previous
  // handler. An expectation of no lines therefore speaks about debug output alone.
  static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && current_ != nullptr) current_->lines.push_back(message.toStdString());
  }
  // Static because Qt takes a plain function pointer as message handler, with no place for an
  // object to hand along.
  inline static DebugLineCapture* current_ = nullptr;
  QtMessageHandler previous_;
};

// What one seeded asset looks like: the listed form and the package the
// device holds as its draft.
struct SeedOptions {
  // Kept apart from the ref inside the package so that a test can make them disagree. With a blank
  // value here the ref is derived from the title; with a different one the edit refuses to bind.
  std::string listedRef = kRef;        // the listed asset's assetRef
  std::string packageAssetRef = kRef;  // the ref inside the package and on the server
  std::string title = "Deed of the house";
  // When false the listed asset has no serverPackageId either, so an operation on it has no base
  // unless the test sets pendingOperationId.
  bool serverPackage = true;
  // When false the package key is still created and kept; what is missing on the device is just
  // the draft.
  bool saveDraft = true;
};

// One installation: the servers, the stores, the view model, the messenger
// and the mutations over them.
struct MutationRig {
  MutationRig() {
    // Every rig starts as a CURRENT account, which selects the Z7 protocol. seedLegacy() and
    // single tests overwrite this entry, and the mutations see the new state at their next
    // readback.
    hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("CURRENT");
    // Runs as a store request reaches the server, then lets the package
    // routes answer it.
    h.server.route("POST", "/v1/users/[^/]+/encrypted-packages", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest&) {
                     // This is the moment between staging and the second look at the durability
                     // mark, so a hook here can change the mark while the upload is under way.
                     // Declining hands the same request on to the package routes for the real
                     // answer.
                     if (onStoreRequest) onStoreRequest();
                     return FakeAppServer::decline();
                   });
    mutations = VaultAssetMutations::create(inputs());
  }

  // Builds a fresh set each time, so a test can change one field and pass the result to
  // setInputs() while the rest stays wired to the rig. The fields hold pointers into the rig and
  // lambdas capturing `this`, so the rig must stay at one address and outlive the mutations.
  VaultAssetMutationsInputs inputs() {
    VaultAssetMutationsInputs in;
    in.appState = model;
    in.ensureDeviceBoundSessionForUserAction = [this] { return userActionSession(); };
    in.apiClient = &h.apiClient;
    in.stageZ7PackageMaterial = [this](Z7PreparedVaultPackage prepared) { return stage(std::move(prepared)); };
    in.abortZ7PackageMaterial = [this](std::string userId, Z7PreparedVaultPackage prepared) {
      return abort(std::move(userId), std::move(prepared));
    };
    in.ownerKeyEscrowResolver = h.resolver;
    in.offlineStore = &h.stores.store;
    in.vaultKeys = &keys;
    in.durabilityStore = &durability;
    in.random = &random;
    // Time comes from the harness's virtual clock. The `scheduler` field is left unset here; the
    // tests that step through a wait set it to h.scheduler themselves.
    in.clock = &h.scheduler.clock();
    in.messenger = &messenger;
    in.languageCode = QStringLiteral("en");
    in.mounted = [this] { return mounted; };
    // Each recount notes whether the owner's change was noted before it.
    in.recountAfterChange = [this]() -> QCoro::Task<void> {
      // One entry per recount, true when the owner's change was already noted. A result of {true}
      // thus proves two things at once: there was one recount, and it came after the note.
      recountsAfterNotedChange.push_back(model->wasCalled("noteOwnerVaultChange owner"));
      co_return;
    };
    in.wipeObserver = [this](std::string_view buffer, ByteView bytes) {
      // Copies the bytes at the moment of the report, since the buffer itself belongs to the
      // mutations and may be gone when the test looks at it.
      wiped.emplace_back(std::string(buffer), Bytes(bytes.begin(), bytes.end()));
    };
    return in;
  }

  ZelvaneRuntimeSession session() const {
    return ZelvaneRuntimeSession::fromZ2Token(session_test::tokenFor(kUser, h.tokens->tokens.at(kUser)),
                                              h.scheduler.clock().now());
  }
  // Answers from `sessions` front to back and falls back to a valid session once the queue is
  // empty. With {session(), nullopt} the first call succeeds, the second has no session and a
  // third would succeed again. A nullopt in the queue means "no session", while an empty queue
  // means "no special arrangement".
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> userActionSession() {
    ++sessionCalls;
    if (sessions.empty()) co_return std::optional<ZelvaneRuntimeSession>(session());
    std::optional<ZelvaneRuntimeSession> next = sessions.front();
    sessions.pop_front();
    co_return next;
  }
  // The manifest is recorded before the refusal, so `staged` also shows attempts that failed.
  // `afterStage` runs last because its hooks overwrite the pending mark just written; run earlier,
  // their state would be replaced by PENDING_HEARTBEAT again.
  QCoro::Task<void> stage(Z7PreparedVaultPackage prepared) {
    staged.push_back(prepared.manifest);
    if (stageFails) throw StateError("staging refused");
    if (recordPendingMark) co_await durability.markPending(prepared.manifest, kUser);
    if (afterStage) afterStage(prepared.manifest);
  }
  // Recorded before it throws, so a test can count the attempt even when the cleanup fails.
  QCoro::Task<void> abort(std::string userId, Z7PreparedVaultPackage prepared) {
    aborted.push_back(userId + " " + prepared.manifest.packageReference);
    // The message carries a path on purpose: the debug line test compares the whole logged line,
    // so any part of this text reaching the log would fail it.
    if (abortFails) throw StateError("cleanup refused at /home/owner/.local/share/zelvane");
    co_return;
  }

  // Builds a mark from the manifest's own reference, key id, hash and size, so it matches the
  // package it was made for. Committed and safetyHold come with an operation id and a number; for
  // the other states both are empty.
  Z7AssetDurabilityReadback markOf(const Z7StablePackageManifest& m, Z7AssetDurabilityState state) const {
    const bool committedOrHeld =
        state == Z7AssetDurabilityState::committed || state == Z7AssetDurabilityState::safetyHold;
    return Z7AssetDurabilityReadback::create(
        kUser, m.packageReference, m.packageKeyId, m.ciphertextObjectSha256, m.ciphertextObjectSizeBytes, state,
        committedOrHeld ? std::optional<std::string>(kHeartbeatOperation) : std::nullopt,
        committedOrHeld ? std::optional<std::int64_t>(3) : std::nullopt);
  }
  // From the next stage on, the staged package's mark is `state`.
  void markAfterStage(Z7AssetDurabilityState state) {
    // Runs inside stage(), after the pending mark was written and before the store request is
    // sent, so the edit meets this state when it checks the mark ahead of the upload.
    afterStage = [this, state](const Z7StablePackageManifest& m) { durability.put(markOf(m, state)); };
  }
  // Once the store reached the server, the staged package's mark is `state`.
  void markAfterStore(Z7AssetDurabilityState state) {
    onStoreRequest = [this, state] {
      // The mark is built from the last staged manifest, so a stage must come before the store.
      // The legacy path stages nothing, so this hook does not fit a legacy edit.
      ASSERT_FALSE(staged.empty());
      durability.put(markOf(staged.back(), state));
    };
  }

  // A Z7 asset whose package this device holds (key, draft), as the asset
  // form left it, and whose first version the server holds.
  VaultAsset seedZ7(const SeedOptions& options = {}) {
    // This manifest goes into the package. The listed asset below is a copy with its own ref,
    // status and server id, which lets the two differ where a test needs it.
    VaultAsset manifest;
    manifest.title = options.title;
    manifest.assetRef = options.packageAssetRef;
    manifest.category = VaultAssetCategory::document;
    manifest.beneficiaryName = "Anna Rossi";
    manifest.attachmentName = "deed.pdf";
    manifest.attachmentSizeBytes = static_cast<std::int64_t>(attachment.size());
    Z7VaultPackageSource source;
    source.assetManifest = manifest;
    source.attachmentBytes = attachment;
    source.attachmentName = "deed.pdf";
    source.notesValue = notes;
    source.secretValue = secret;
    source.userId = kUser;
    // Preparing the package also leaves its key in `keys`, from where an edit reads it back by id.
    // The rig's stage() is not involved, so `staged` holds nothing from seeding and staged[0] is
    // the first edit's package.
    Z7PreparedVaultPackage prepared = runToCompletion(prepareZ7VaultPackage(source, keys, random, h.scheduler.clock()));
    const std::string packageRef = prepared.package.metadata.packageRef;
    // Overwritten by each seeding; a test that seeds twice has to copy the first value before the
    // second call.
    seededKeyId = prepared.package.payload.keyId();
    if (options.saveDraft) {
      runToCompletion(h.stores.store.saveEncryptedDraft(packageRef, prepared.package.payload, kUser));
    }
    VaultAsset listed = manifest;
    listed.assetRef = options.listedRef;
    // Despite its name this field holds the package reference, which is also the key under which
    // the draft lies in the offline store. An edit finds the package to open through it.
    listed.attachmentDigest = packageRef;
    listed.status = VaultAssetStatus::ready;
    if (options.serverPackage) {
      // The server's copy is an envelope made from the key id alone and holds none of the seeded
      // content. An edit has the local draft to open, so without a saved draft it cannot bind.
      listed.serverPackageId =
          h.packages
              .seedPackage(kUser, options.packageAssetRef, packageRef,
                           FakeEncryptedPackageRoutes::envelopeJson(prepared.package.payload.keyId()))
              .packageId;
    }
    // Replaces the whole list. After a second seeding the first asset is no longer listed, and a
    // test that edits the first must put it back.
    model->assets = {listed};
    return listed;
  }

  // A legacy asset under the account's K_vault.
  VaultAsset seedLegacy() {
    // Sets the account to PRE_CUTOVER with legacy release material, the one state in which a
    // legacy package can be rewritten. A test that wants another state must set it after this
    // call, or it is overwritten here.
    hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true);
    VaultAsset manifest;
    manifest.title = "Deed of the house";
    manifest.assetRef = std::string(kRef);
    manifest.beneficiaryName = "Anna Rossi";
    manifest.attachmentName = "deed.pdf";
    manifest.attachmentSizeBytes = static_cast<std::int64_t>(attachment.size());
    // One key per account rather than per package: asking again for the same user gives the key
    // that opens both the seeded draft and the edited one.
    VaultLocalPackageKey key = runToCompletion(keys.readOrCreatePackageKey(kUser));
    VaultOpaquePackageContent content;
    content.assetManifest = manifest;
    content.attachmentBytes = attachment;
    content.attachmentName = "deed.pdf";
    content.notesValue = notes;
    content.secretValue = secret;
    VaultOpaquePackage package = runToCompletion(createVaultOpaquePackage(key, content, random, h.scheduler.clock()));
    seededKeyId = key.keyId();
    runToCompletion(h.stores.store.saveEncryptedDraft(package.metadata.packageRef, package.payload, kUser));
    VaultAsset listed = manifest;
    listed.attachmentDigest = package.metadata.packageRef;
    listed.serverPackageId = h.packages
                                 .seedPackage(kUser, kRef, package.metadata.packageRef,
                                              FakeEncryptedPackageRoutes::envelopeJson(key.keyId()))
                                 .packageId;
    model->assets = {listed};
    return listed;
  }

  // Changes the title and the value and leaves the refs and ids alone, as an edit form would hand
  // them back. The new title would derive a different ref, which the test with a blank ref relies
  // on.
  static VaultAsset editOf(const VaultAsset& listed) {
    VaultAsset edited = listed;
    edited.title = "Deed of the house (notarised)";
    edited.estimatedValueEur = 250000;
    return edited;
  }
  static VaultAsset deletionOf(const VaultAsset& listed) {
    VaultAsset deleted = listed;
    deleted.isDeleted = true;
    return deleted;
  }

  void save(const VaultAsset& listed, const VaultAsset& updated, std::optional<PackageConflictReview> review = {},
            bool withdraw = false) {
    // The second argument says whether the change is a deletion: false here, true in remove().
    runToCompletion(mutations->saveAssetMutation(listed, false, updated, std::move(review), withdraw));
  }
  void remove(const VaultAsset& listed, std::optional<PackageConflictReview> review = {}) {
    runToCompletion(mutations->saveAssetMutation(listed, true, deletionOf(listed), std::move(review)));
  }

  // The one snack bar shown, or "" with none; "several" when more were asked for.
  std::string snackBar() const {
    // Id 0 means nothing was shown, and the first message has id 1. A higher id or a waiting
    // message means there was more than one, and "several" then fails the comparison with any
    // expected text.
    if (messenger.currentId() == 0) return "";
    if (messenger.currentId() != 1 || messenger.queued() != 0) return "several";
    return messenger.message().toStdString();
  }
  std::vector<ZelvaneSyncOperation> queued() { return h.queuedOperations(); }
  int storeRequests() const { return h.packages.requestCount(FakeEncryptedPackageRoutes::Kind::store); }

  // Declared first because `hydration` and `keys` below are initialised from its members, and
  // members are initialised in the order of their declaration. `random` stands before `keys` for
  // the same reason.
  sync_test::SyncHarness h;
  test::FakeRootHydrationRoutes hydration{h.server};
  // Real randomness, so keys and package references differ from run to run. The tests compare them
  // with values read back from the rig, never with literals.
  SystemSecureRandom random;
  SecureVaultKeyStore keys{h.stores.storage, h.stores.preferences, random};
  FakeZ7AssetDurabilityStore durability;
  std::shared_ptr<RecordingWriteModel> model = std::make_shared<RecordingWriteModel>();
  ZdsSnackBarMessenger messenger;
  bool mounted = true;
  std::vector<bool> recountsAfterNotedChange;
  std::deque<std::optional<ZelvaneRuntimeSession>> sessions;
  int sessionCalls = 0;
  std::vector<Z7StablePackageManifest> staged;
  bool stageFails = false;
  bool recordPendingMark = true;
  std::function<void(const Z7StablePackageManifest&)> afterStage;
  std::function<void()> onStoreRequest;
  std::vector<std::string> aborted;
  bool abortFails = false;
  std::vector<std::pair<std::string, Bytes>> wiped;
  std::string seededKeyId;
  // Filled with a non-zero byte, so that an all-zero buffer of the same length in `wiped` can only
  // come from overwriting.
  Bytes attachment = Bytes(1536, 0x5c);
  std::string secret = "correct horse battery staple";
  std::string notes = "The deed is in the blue folder.";
  // Declared last and so released first, while the stores, the messenger and the clock it points
  // to still exist.
  std::shared_ptr<VaultAssetMutations> mutations;
};

// Each test gets its own rig as its base. Table-driven tests make a new MutationRig per case
// instead, since marks, queues and snack bars would carry over from one case to the next.
class VaultAssetMutationsTest : public ::testing::Test, public MutationRig {};

// ---- Edits

TEST_F(VaultAssetMutationsTest, AnEditIsReencryptedUnderTheSameKeyStoredAndTheAssetReplaced) {
  const VaultAsset listed = seedZ7();
  // Without this the mark stays PENDING_HEARTBEAT after the upload and the edit ends with the text
  // about the next sealing instead of the plain synced one.
  markAfterStore(Z7AssetDurabilityState::committed);
  save(listed, editOf(listed));

  EXPECT_EQ(snackBar(), kSynced);
  const std::optional<FakeEncryptedPackageRoutes::StoredPackage> current = h.packages.current(kUser, kRef);
  ASSERT_TRUE(current);
  ASSERT_EQ(staged.size(), 1u);
  const std::string newRef = staged[0].packageReference;
  // Every edit makes a new package with a new reference, while the key id checked below stays the
  // same. References therefore tell versions apart and key ids do not.
  EXPECT_NE(newRef, *listed.attachmentDigest);
  EXPECT_TRUE(isZ7VaultPackageReference(newRef));
  EXPECT_EQ(current->packageRef, newRef);
  EXPECT_EQ(current->envelope.at("key_id").get<std::string>(), seededKeyId);
  EXPECT_TRUE(queued().empty());

  // The new package opens with the old key and holds the edit, unassigned
  // in the manifest, with the document, secret and notes kept.
  const std::optional<OpaqueVaultPayload> draft = runToCompletion(h.stores.store.readEncryptedDraft(newRef, kUser));
  ASSERT_TRUE(draft);
  std::optional<VaultLocalPackageKey> key = runToCompletion(keys.readZ7PackageKeyById(seededKeyId, kUser));
  ASSERT_TRUE(key);
  OpenedVaultOpaquePackage opened = runToCompletion(openVaultOpaquePackage(*draft, *key));
  ASSERT_TRUE(opened.assetManifest());
  EXPECT_EQ(opened.assetManifest()->title, "Deed of the house (notarised)");
  EXPECT_EQ(opened.assetManifest()->assetRef, std::string(kRef));
  // The beneficiary is left out of the sealed manifest but stays on the listed asset, which still
  // names Anna Rossi further down. The two must not be compared field by field.
  EXPECT_EQ(opened.assetManifest()->beneficiaryName, "Unassigned");
  EXPECT_EQ(opened.assetManifest()->status, VaultAssetStatus::draft);
  EXPECT_EQ(opened.secretValue(), secret);
  EXPECT_EQ(opened.notesValue(), notes);
  EXPECT_EQ(Bytes(opened.attachmentBytes().begin(), opened.attachmentBytes().end()), attachment);
  // The draft is also found by the asset ref for the next edit.
  EXPECT_EQ(runToCompletion(h.stores.store.readEncryptedDraft(kRef, kUser)), draft);

  ASSERT_EQ(model->assets.size(), 1u);
  const VaultAsset& replaced = model->assets[0];
  EXPECT_EQ(replaced.title, "Deed of the house (notarised)");
  EXPECT_EQ(replaced.attachmentDigest, newRef);
  EXPECT_EQ(replaced.serverPackageId, listed.serverPackageId);
  // The operation id stays on the asset even after the upload succeeded, while serverPackageId
  // above is still that of the first version. originalPackageBase() prefers the operation id, so
  // the next edit builds on this one and not on the version it replaced.
  EXPECT_TRUE(replaced.pendingOperationId);
  EXPECT_EQ(replaced.beneficiaryName, "Anna Rossi");
  EXPECT_TRUE(model->wasCalled("noteOwnerVaultChange owner"));
  // The observation was taken with the new store counted as pending, although the queue is empty
  // by the time the edit has ended.
  EXPECT_TRUE(model->wasCalled("observation parked=0 pending=1"));
  EXPECT_TRUE(model->wasCalled("parked 0"));
  EXPECT_EQ(model->observation.userId, std::string(kUser));
  EXPECT_TRUE(model->observation.acquisitionStarted);
  EXPECT_FALSE(model->observation.acquisitionComplete);
}

TEST_F(VaultAssetMutationsTest, EveryEditOutcomeShowsItsOneText) {
  struct Case {
    const char* name;
    std::function<void(MutationRig&)> arrange;
    bool withdraw;
    std::string text;
    // Separate from `noted` because a queued edit already replaces the listed asset but is not yet
    // noted as an owner's change; that needs the upload to have succeeded.
    bool replaced;
    bool noted;
  };
  const std::string queuedWithWithdraw = std::string(kQueued) + " " + kWithdraw;
  const std::vector<Case> cases = {
      {"committed after the store", [](MutationRig& t) { t.markAfterStore(Z7AssetDurabilityState::committed); }, false,
       kSynced, true, true},
      {"synced with withdraw: no withdraw text",
       [](MutationRig& t) { t.markAfterStore(Z7AssetDurabilityState::committed); }, true, kSynced, true, true},
      {"pending heartbeat", [](MutationRig&) {}, false, kPendingDurability, true, true},
      {"local cleanup pending", [](MutationRig& t) { t.markAfterStore(Z7AssetDurabilityState::localCleanupPending); },
       false, kPendingDurability, true, true},
      {"no mark written", [](MutationRig& t) { t.recordPendingMark = false; }, false, kPendingDurability, true, true},
      {"flush fails, the store stays queued",
       [](MutationRig& t) { t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 503, "x"); }, false,
       kQueued, true, false},
      {"queued with withdraw",
       [](MutationRig& t) { t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 503, "x"); }, true,
       queuedWithWithdraw, true, false},
      {"rejected by the server",
       [](MutationRig& t) {
         // A 400 ends the operation as rejected and the list keeps the old asset. The 503 answers
         // in the cases above leave the operation queued, and there the edit is shown.
         t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 1, 400, "invalid_request");
       },
       false, kRejected, false, false},
      {"no session for the store",
       [](MutationRig& t) {
         // The edit asks for a session twice: first to choose the protocol, then for the store.
         // Losing the second gives the incomplete text, whereas losing the first, as in the
         // binding table, means that the edit does not bind at all.
         t.sessions = {t.session(), std::nullopt};
       },
       false, kIncomplete, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that the rig keeps its address: its lambdas and the mutations' inputs
    // point back into it.
    auto t = std::make_unique<MutationRig>();
    const VaultAsset listed = t->seedZ7();
    c.arrange(*t);
    t->save(listed, t->editOf(listed), std::nullopt, c.withdraw);
    EXPECT_EQ(t->snackBar(), c.text);
    EXPECT_EQ(t->model->assets[0] != listed, c.replaced);
    EXPECT_EQ(t->model->wasCalled("replace"), c.replaced);
    EXPECT_EQ(t->model->wasCalled("noteOwnerVaultChange owner"), c.noted);
    // A noted change is counted again once, after it was noted.
    EXPECT_EQ(t->recountsAfterNotedChange, c.noted ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

TEST_F(VaultAssetMutationsTest, AQueuedEditReplacesTheAssetWithTheNewReferenceAndOperationButNotesNoChange) {
  const VaultAsset listed = seedZ7();
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 503, "unavailable");
  save(listed, editOf(listed), std::nullopt, true);

  EXPECT_EQ(snackBar(), std::string(kQueued) + " " + kWithdraw);
  const std::vector<ZelvaneSyncOperation> operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  const ZelvaneSyncOperation& store = operations[0];
  EXPECT_EQ(store.kind(), ZelvaneSyncOperationKind::storeEncryptedPackage);
  // The wish to withdraw travels with the queued operation, so it still applies when the upload
  // happens later.
  EXPECT_TRUE(store.withdrawSealedVersions());
  EXPECT_EQ(store.assetRef(), std::string(kRef));
  EXPECT_EQ(store.base(), EncryptedPackageBase::package(*listed.serverPackageId));
  ASSERT_EQ(model->assets.size(), 1u);
  EXPECT_EQ(model->assets[0].attachmentDigest, store.packageRef());
  // Links the listed asset to the queued operation. A further edit made before the upload is then
  // based on this operation.
  EXPECT_EQ(model->assets[0].pendingOperationId, store.operationId());
  EXPECT_EQ(model->assets[0].serverPackageId, listed.serverPackageId);
  EXPECT_FALSE(model->wasCalled("noteOwnerVaultChange owner"));
  EXPECT_FALSE(model->wasCalled("noteOwnerVaultChange other"));
  EXPECT_TRUE(model->wasCalled("parked 0"));
}

TEST_F(VaultAssetMutationsTest, AnEditBasedOnAPendingOperationQueuesOnThatOperation) {
  SeedOptions options;
  // With no server package and an operation id set by hand, the pending operation is the sole base
  // the edit can have. The id names nothing in the queue; what counts is that it is carried over
  // unchanged.
  options.serverPackage = false;
  VaultAsset listed = seedZ7(options);
  listed.pendingOperationId = "AbCdEfGhIjKlMnOpQrStUv";
  // The seeding listed the asset without the operation id. Replacement compares whole values, so
  // the list needs the changed asset.
  model->assets = {listed};
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 2, 503, "unavailable");
  save(listed, editOf(listed));
  const std::vector<ZelvaneSyncOperation> operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].base(), EncryptedPackageBase::operation("AbCdEfGhIjKlMnOpQrStUv"));
  EXPECT_EQ(snackBar(), kQueued);
}

TEST_F(VaultAssetMutationsTest, EveryBindingFailureShowsTheBindingTextAndQueuesNothing) {
  struct Case {
    const char* name;
    // Arranges the world and answers the listed asset to edit.
    std::function<VaultAsset(MutationRig&)> arrange;
    // True for the one case in which the mark turns to SAFETY_HOLD during the upload. One store
    // request is then counted, yet the asset is not replaced and nothing stays queued, as in the
    // cases that stop earlier.
    bool reachesServer = false;
  };
  // Seeds under CURRENT and changes the state afterwards, so the package itself is in order and
  // the account's state is the sole reason for the refusal.
  const auto inState = [](const char* state) {
    return [state](MutationRig& t) {
      const VaultAsset listed = t.seedZ7();
      t.hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText(state);
      return listed;
    };
  };
  const std::vector<Case> cases = {
      {"no draft on this device",
       [](MutationRig& t) {
         SeedOptions options;
         options.saveDraft = false;
         return t.seedZ7(options);
       }},
      {"OPERATION_PENDING", inState("OPERATION_PENDING")},
      {"ONBOARDING_REQUIRED", inState("ONBOARDING_REQUIRED")},
      {"LEGACY_CUTOVER_REQUIRED", inState("LEGACY_CUTOVER_REQUIRED")},
      {"SAFETY_HOLD", inState("SAFETY_HOLD")},
      {"PRE_CUTOVER without legacy release material", inState("PRE_CUTOVER")},
      {"PRE_CUTOVER with material, but a Z7 package",
       [](MutationRig& t) {
         // The state would allow the legacy protocol, but the package carries a Z7 reference.
         // Protocol and package format must agree; the case of a legacy package in a CURRENT
         // account is the reverse.
         const VaultAsset listed = t.seedZ7();
         t.hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true);
         return listed;
       }},
      {"a legacy package while the cut-over is required",
       [](MutationRig& t) {
         // Seeded before the state is set, because seedLegacy() sets the state to PRE_CUTOVER
         // itself.
         const VaultAsset listed = t.seedLegacy();
         t.hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("LEGACY_CUTOVER_REQUIRED");
         return listed;
       }},
      {"a legacy package of a CURRENT account",
       [](MutationRig& t) {
         const VaultAsset listed = t.seedLegacy();
         t.hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("CURRENT");
         return listed;
       }},
      {"no session",
       [](MutationRig& t) {
         // May be set before seeding, since seeding asks for no session. The edit takes this entry
         // with its first request, the one for the protocol.
         t.sessions = {std::nullopt};
         return t.seedZ7();
       }},
      {"the readback fails",
       [](MutationRig& t) {
         t.hydration.readbacks.erase(kUser);
         return t.seedZ7();
       }},
      {"the draft's key id differs from the stored key's",
       [](MutationRig& t) {
         const VaultAsset listed = t.seedZ7();
         // Another package of the same asset under another K_pack, kept under
         // this asset's reference: its key id names a key of this device,
         // which is not the one recorded for this reference.
         SeedOptions other;
         other.serverPackage = false;
         const VaultAsset foreign = t.seedZ7(other);
         const auto payload = runToCompletion(t.h.stores.store.readEncryptedDraft(*foreign.attachmentDigest, kUser));
         runToCompletion(t.h.stores.store.saveEncryptedDraft(*listed.attachmentDigest, *payload, kUser));
         // Seeding the second package replaced the list, so the asset under test is put back.
         t.model->assets = {listed};
         return listed;
       }},
      {"the draft's key id names no key of this device",
       [](MutationRig& t) {
         const VaultAsset listed = t.seedZ7();
         const auto payload = runToCompletion(t.h.stores.store.readEncryptedDraft(*listed.attachmentDigest, kUser));
         OpaqueVaultPayload::Envelope envelope;
         envelope.algorithm = payload->algorithm();
         envelope.ciphertextBase64 = payload->ciphertextBase64();
         envelope.createdAt = payload->createdAt();
         // Names a key that was never stored. The lookup by id finds nothing and the one by
         // reference still returns the seeded key, whose id differs from the draft's, so the edit
         // must refuse. The other envelope fields are copied unchanged, which leaves the key id as
         // the one difference.
         envelope.keyId = z7PackageKeyIdOf(Bytes(32, 0x11));
         envelope.macBase64 = payload->macBase64();
         envelope.nonceBase64 = payload->nonceBase64();
         runToCompletion(t.h.stores.store.saveEncryptedDraft(
             *listed.attachmentDigest, OpaqueVaultPayload::fromEncryptedEnvelope(envelope), kUser));
         return listed;
       }},
      {"the package holds another asset ref",
       [](MutationRig& t) {
         SeedOptions options;
         // The listed ref stays kRef, so key and draft are found and the package opens. The
         // mismatch shows when the manifest inside is compared with the listed asset.
         options.packageAssetRef = "z1.asset.someone-elses-deed";
         return t.seedZ7(options);
       }},
      {"the staging fails",
       [](MutationRig& t) {
         // A refused staging counts as a binding failure. A refused draft write, which comes after
         // a successful staging, shows the incomplete text instead.
         t.stageFails = true;
         return t.seedZ7();
       }},
      {"SAFETY_HOLD mark before the store",
       [](MutationRig& t) {
         t.markAfterStage(Z7AssetDurabilityState::safetyHold);
         return t.seedZ7();
       }},
      {"SAFETY_HOLD mark after the store",
       [](MutationRig& t) {
         t.markAfterStore(Z7AssetDurabilityState::safetyHold);
         return t.seedZ7();
       },
       true},
      {"a mark of another ciphertext",
       [](MutationRig& t) {
         t.afterStage = [&t](const Z7StablePackageManifest& m) {
           Z7StablePackageManifest other = m;
           // One byte more makes the mark describe another object although reference, key id and
           // hash are equal. A mark counts for a package when all of these agree, the size
           // included.
           other.ciphertextObjectSizeBytes += 1;
           t.durability.put(t.markOf(other, Z7AssetDurabilityState::pendingHeartbeat));
         };
         return t.seedZ7();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<MutationRig>();
    const VaultAsset listed = c.arrange(*t);
    // A copy of the whole list, so the comparison below also notices an asset that was added,
    // removed or changed in a field no other check looks at.
    const std::vector<VaultAsset> before = t->model->assets;
    t->save(listed, t->editOf(listed));
    EXPECT_EQ(t->snackBar(), kBinding);
    EXPECT_EQ(t->storeRequests(), c.reachesServer ? 1 : 0);
    EXPECT_TRUE(t->queued().empty());
    EXPECT_EQ(t->model->assets, before);
    EXPECT_FALSE(t->model->wasCalled("replace"));
    EXPECT_FALSE(t->model->wasCalled("noteOwnerVaultChange owner"));
  }
}

TEST_F(VaultAssetMutationsTest, ABlankAssetRefIsStoredUnderTheRefOfTheTitle) {
  SeedOptions options;
  // Spaces alone count as no ref. The ref is then derived from the title before the edit, "Deed of
  // the house", and not from the new one; otherwise the edit would land under a different ref than
  // the package it replaces.
  options.listedRef = "   ";
  options.packageAssetRef = "z1.asset.deed-of-the-house";
  const VaultAsset listed = seedZ7(options);
  markAfterStore(Z7AssetDurabilityState::committed);
  save(listed, editOf(listed));

  EXPECT_EQ(snackBar(), kSynced);
  ASSERT_TRUE(h.packages.current(kUser, "z1.asset.deed-of-the-house"));
  EXPECT_EQ(h.packages.current(kUser, "z1.asset.deed-of-the-house")->packageRef, staged.at(0).packageReference);
  EXPECT_EQ(model->assets.at(0).assetRef, std::string("z1.asset.deed-of-the-house"));
  EXPECT_TRUE(runToCompletion(h.stores.store.readEncryptedDraft("z1.asset.deed-of-the-house", kUser)));
}

TEST_F(VaultAssetMutationsTest, TheLegacyPathReencryptsUnderTheVaultKeyBeforeTheCutOver) {
  const VaultAsset listed = seedLegacy();
  save(listed, editOf(listed));

  EXPECT_EQ(snackBar(), kSynced);
  // The legacy path has no staging and no durability mark, which is why it reaches the synced text
  // without markAfterStore().
  EXPECT_TRUE(staged.empty());
  const auto current = h.packages.current(kUser, kRef);
  ASSERT_TRUE(current);
  EXPECT_TRUE(isLegacyVaultPackageReference(current->packageRef));
  EXPECT_NE(current->packageRef, *listed.attachmentDigest);
  EXPECT_EQ(current->envelope.at("key_id").get<std::string>(), seededKeyId);
  // A legacy upload carries no owner key escrow.
  EXPECT_FALSE(current->ownerKeyEscrowBase64Url);
  EXPECT_EQ(model->assets.at(0).attachmentDigest, current->packageRef);
  EXPECT_TRUE(model->wasCalled("noteOwnerVaultChange owner"));

  const auto draft = runToCompletion(h.stores.store.readEncryptedDraft(current->packageRef, kUser));
  ASSERT_TRUE(draft);
  VaultLocalPackageKey key = runToCompletion(keys.readOrCreatePackageKey(kUser));
  OpenedVaultOpaquePackage opened = runToCompletion(openVaultOpaquePackage(*draft, key));
  EXPECT_EQ(opened.assetManifest()->title, "Deed of the house (notarised)");
  EXPECT_EQ(opened.secretValue(), secret);
}

TEST_F(VaultAssetMutationsTest, TheLegacyPathRefusesWithoutLegacyReleaseMaterial) {
  const VaultAsset listed = seedLegacy();
  // Same state as the successful legacy edit but without the release material, which makes the
  // material the deciding condition. It is set after seeding, which would otherwise put it back.
  hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", false);
  save(listed, editOf(listed));
  EXPECT_EQ(snackBar(), kBinding);
  EXPECT_EQ(storeRequests(), 0);
}

TEST_F(VaultAssetMutationsTest, TheOpenedPackageAndTheKeyReadZeroAfterSuccessAndFailure) {
  struct Case {
    const char* name;
    std::function<void(MutationRig&, SeedOptions&)> arrange;
    std::string text;
    // The asset ref is compared before the secret and the notes are decoded. With a foreign ref
    // those two texts never exist as buffers, and nothing is reported for them.
    bool decoded;  // the secret and the notes were decoded for the new package
  };
  const std::vector<Case> cases = {
      {"synced", [](MutationRig& t, SeedOptions&) { t.markAfterStore(Z7AssetDurabilityState::committed); }, kSynced,
       true},
      {"another asset ref inside the package",
       [](MutationRig&, SeedOptions& options) { options.packageAssetRef = "z1.asset.other"; }, kBinding, false},
      {"rejected by the server",
       [](MutationRig& t, SeedOptions&) {
         t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::store, 1, 400, "invalid_request");
       },
       kRejected, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<MutationRig>();
    SeedOptions options;
    // Runs before the seeding, unlike in the other tables, because one case changes the ref that
    // is sealed into the package.
    c.arrange(*t, options);
    const VaultAsset listed = t->seedZ7(options);
    t->save(listed, t->editOf(listed));
    EXPECT_EQ(t->snackBar(), c.text);
    std::map<std::string, Bytes> seen(t->wiped.begin(), t->wiped.end());
    // The map keeps one entry per name, so equal sizes show that no buffer was reported twice.
    EXPECT_EQ(seen.size(), t->wiped.size());
    // Compared at the original length: the buffer must be overwritten in place, and an emptied one
    // would not match.
    EXPECT_EQ(seen["attachment"], Bytes(t->attachment.size(), 0));
    EXPECT_EQ(seen["package key"], Bytes(32, 0));
    if (c.decoded) {
      EXPECT_EQ(seen["secret text"], Bytes(t->secret.size(), 0));
      EXPECT_EQ(seen["notes text"], Bytes(t->notes.size(), 0));
    } else {
      // Exactly the attachment and the key. The texts are not looked up in this branch, because
      // operator[] would insert an empty entry and change the count.
      EXPECT_EQ(seen.size(), 2u);
    }
  }
}

TEST_F(VaultAssetMutationsTest, AReviewOfAnotherAccountIsAConflict) {
  const VaultAsset listed = seedZ7();
  PackageConflictReview review;
  // The asset ref fits, so the foreign account is the one reason for the conflict. It is found
  // before any request is sent, as the store count of 0 shows.
  review.userId = kOtherUser;
  review.assetRef = kRef;
  save(listed, editOf(listed), review);
  EXPECT_EQ(snackBar(), kConflict);
  EXPECT_EQ(storeRequests(), 0);
  EXPECT_FALSE(model->wasCalled("replace"));
}

TEST_F(VaultAssetMutationsTest, AReviewReplacesTheStuckOperationByOneOnTheReviewedBase) {
  SeedOptions options;
  // Neither a server package nor a pending operation, so originalPackageBase() gives no base and
  // the server turns the first edit away.
  options.serverPackage = false;
  VaultAsset listed = seedZ7(options);
  model->assets = {listed};
  // An earlier edit queued without a base is parked by the server's flush.
  runToCompletion(mutations->saveAssetMutation(listed, false, editOf(listed)));
  ASSERT_EQ(snackBar(), kRejected);
  std::optional<PackageConflictReview> review = runToCompletion(ZelvaneOfflineSyncService::reviewPackageConflict(
      h.client, kRef, h.tokens->tokens.at(kUser), h.stores.store, kUser));
  ASSERT_TRUE(review);

  // The first edit already used the rig's messenger. A second message there would make snackBar()
  // answer "several", so the reviewed edit gets its own.
  ZdsSnackBarMessenger second;
  VaultAssetMutationsInputs in = inputs();
  in.messenger = &second;
  mutations->setInputs(in);
  markAfterStore(Z7AssetDurabilityState::committed);
  // Passes the same listed asset as before, since a rejected edit leaves the list as it was. With
  // the review, its base takes the place of the missing one, and the empty queue afterwards shows
  // that the stuck operation is gone as well.
  runToCompletion(mutations->saveAssetMutation(listed, false, editOf(listed), review));
  EXPECT_EQ(second.message().toStdString(), kSynced);
  EXPECT_TRUE(queued().empty());
  // Both edits staged a package, so the last entry is the one the server must hold.
  EXPECT_EQ(h.packages.current(kUser, kRef)->packageRef, staged.back().packageReference);
}

TEST_F(VaultAssetMutationsTest, AFailedDraftWriteAbortsTheStagedPackageAndFailsAsIncomplete) {
  DraftRefusingStore refusing(h.stores.store);
  VaultAssetMutationsInputs in = inputs();
  in.offlineStore = &refusing;
  mutations->setInputs(in);
  // Seeding writes through h.stores.store directly and passes by the refusing wrapper, so the
  // draft to be edited is there. The edit's own write then goes through the wrapper and is
  // refused.
  const VaultAsset listed = seedZ7();
  refusing.refusedPrefix = "z7.vaultpkg.v1.";
  DebugLineCapture debug;
  save(listed, editOf(listed));

  EXPECT_EQ(snackBar(), kIncomplete);
  ASSERT_EQ(staged.size(), 1u);
  // The package was staged before its draft could be saved, so the staging has to be undone;
  // otherwise a package that will never be uploaded would stay staged.
  EXPECT_EQ(aborted, std::vector<std::string>{std::string(kUser) + " " + staged[0].packageReference});
  EXPECT_EQ(storeRequests(), 0);
  // The cleanup succeeded here, so it leaves no line. The next test shows the line of a failing
  // cleanup.
  EXPECT_TRUE(debug.lines.empty());
  EXPECT_FALSE(model->wasCalled("replace"));
}

TEST_F(VaultAssetMutationsTest, ACleanupFailureLeavesOneDebugLineWithItsTypeOnly) {
  abortFails = true;
  const VaultAsset listed = seedZ7();
  const auto draft = runToCompletion(h.stores.store.readEncryptedDraft(*listed.attachmentDigest, kUser));
  Z7PreparedVaultPackage prepared{VaultOpaquePackage{{*listed.attachmentDigest}, *draft}, Z7StablePackageManifest{}};
  DebugLineCapture debug;
  // Completes without throwing although the abort fails, so a failed cleanup cannot hide the
  // failure that led to it.
  runToCompletion(mutations->abortStagedZ7Package(prepared, kUser));
  // With nothing staged the abort callback is not called; the count of 1 below comes from the
  // first call alone.
  runToCompletion(mutations->abortStagedZ7Package(std::nullopt, kUser));
  EXPECT_EQ(aborted.size(), 1u);
  EXPECT_EQ(debug.lines, std::vector<std::string>{"Zelvane Z7 package cleanup failure type=StateError"});
}

TEST_F(VaultAssetMutationsTest, NothingIsShownOnceTheScreenIsGoneButTheEditStillLands) {
  const VaultAsset listed = seedZ7();
  mounted = false;
  save(listed, editOf(listed));
  EXPECT_EQ(snackBar(), "");
  EXPECT_TRUE(model->wasCalled("replace"));
  EXPECT_TRUE(h.packages.current(kUser, kRef));
}

TEST_F(VaultAssetMutationsTest, TheSnackBarHasACloseIconAndGoesAfterSixtySeconds) {
  qint64 now = 1'000;
  // Puts the messenger on a clock in milliseconds that the test moves by hand. The message appears
  // at 1,000, is still there at 60,999 and is gone at 61,000, so the limit itself already counts
  // as expired.
  messenger.setClock([&now] { return now; });
  const VaultAsset listed = seedZ7();
  save(listed, editOf(listed));
  ASSERT_TRUE(messenger.showing());
  ASSERT_NE(ReadableMessageQueue::find(&messenger), nullptr);
  EXPECT_TRUE(ReadableMessageQueue::find(&messenger)->showCloseIcon());
  now += 59'999;
  messenger.check();
  EXPECT_TRUE(messenger.showing());
  now += 1;
  messenger.check();
  EXPECT_FALSE(messenger.showing());
}

TEST_F(VaultAssetMutationsTest, TheTextsFollowTheLanguage) {
  VaultAssetMutationsInputs in = inputs();
  in.languageCode = QStringLiteral("it");
  mutations->setInputs(in);
  const VaultAsset listed = seedZ7();
  hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("SAFETY_HOLD");
  save(listed, editOf(listed));
  EXPECT_EQ(snackBar(), "Asset non aggiornato: i dati cifrati non corrispondono alla chiave autorizzata.");
}

// ---- Deletions

TEST_F(VaultAssetMutationsTest, EveryDeletionOutcomeShowsItsOneText) {
  struct Case {
    const char* name;
    std::function<VaultAsset(MutationRig&)> arrange;
    std::string text;
    bool removed;
  };
  const auto listedWithServerPackage = [](MutationRig& t) { return t.seedZ7(); };
  const std::vector<Case> cases = {
      {"synced", listedWithServerPackage, kDeleteSynced, true},
      {"flush fails, the delete stays queued",
       [](MutationRig& t) {
         // The next two delete requests get a 503, which leaves the operation queued. The asset
         // leaves the list all the same, as the text about local hiding says.
         t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::remove, 2, 503, "unavailable");
         return t.seedZ7();
       },
       kDeleteQueued, true},
      {"rejected, with a base and no review",
       [](MutationRig& t) {
         t.h.packages.failNext(FakeEncryptedPackageRoutes::Kind::remove, 1, 400, "invalid_request");
         return t.seedZ7();
       },
       kDeleteRejected, false},
      {"rejected without a base: a conflict",
       [](MutationRig& t) {
         // Without a server package the deletion has no base, and a rejection then counts as a
         // conflict to reconcile. With a base, as in the case above, the same outcome is offered
         // for retry or discard.
         SeedOptions options;
         options.serverPackage = false;
         return t.seedZ7(options);
       },
       kConflict, false},
      {"no session",
       [](MutationRig& t) {
         // A deletion needs a session before anything is queued, so the asset stays listed.
         t.sessions = {std::nullopt};
         return t.seedZ7();
       },
       kDeleteNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<MutationRig>();
    const VaultAsset listed = c.arrange(*t);
    t->remove(listed);
    EXPECT_EQ(t->snackBar(), c.text);
    EXPECT_EQ(t->model->assets.empty(), c.removed);
    // Removal and note go together here, even for a deletion that is still queued. An edit
    // differs: it replaces the asset while queued but notes the change after the upload.
    EXPECT_EQ(t->model->wasCalled("noteOwnerVaultChange owner"), c.removed);
    EXPECT_EQ(t->recountsAfterNotedChange, c.removed ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

TEST_F(VaultAssetMutationsTest, ASyncedDeletionLeavesATombstoneOnTheServer) {
  const VaultAsset listed = seedZ7();
  remove(listed);
  EXPECT_EQ(snackBar(), kDeleteSynced);
  ASSERT_TRUE(h.packages.current(kUser, kRef));
  // The server keeps an entry for the ref and marks it deleted, so looking it up still finds
  // something. Code that treats a present entry as a live asset would be wrong.
  EXPECT_TRUE(h.packages.current(kUser, kRef)->isDeleted);
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(model->wasCalled("parked 0"));
}

TEST_F(VaultAssetMutationsTest, ADeletionWithAReviewOfAnotherAccountIsAConflict) {
  const VaultAsset listed = seedZ7();
  PackageConflictReview review;
  review.userId = kOtherUser;
  review.assetRef = kRef;
  remove(listed, review);
  EXPECT_EQ(snackBar(), kConflict);
  EXPECT_EQ(model->assets.size(), 1u);
  EXPECT_EQ(h.packages.requestCount(FakeEncryptedPackageRoutes::Kind::remove), 0);
}

TEST_F(VaultAssetMutationsTest, AQueuedDeletionIsBasedOnTheListedServerPackage) {
  const VaultAsset listed = seedZ7();
  h.packages.failNext(FakeEncryptedPackageRoutes::Kind::remove, 2, 503, "unavailable");
  remove(listed);
  const std::vector<ZelvaneSyncOperation> operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].kind(), ZelvaneSyncOperationKind::deleteEncryptedPackage);
  EXPECT_EQ(operations[0].assetRef(), std::string(kRef));
  EXPECT_EQ(operations[0].base(), EncryptedPackageBase::package(*listed.serverPackageId));
}

// ---- The write protocol

TEST_F(VaultAssetMutationsTest, TheWriteProtocolFollowsTheAccountState) {
  struct Case {
    std::string readback;
    // Empty when the state allows no writes; `failure` then holds the full text expected.
    std::optional<VaultPackageWriteProtocol> protocol;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {test::FakeRootHydrationRoutes::readbackText("CURRENT"), VaultPackageWriteProtocol::z7, ""},
      {test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true), VaultPackageWriteProtocol::legacyPreCutover,
       ""},
      {test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", false), std::nullopt,
       "Bad state: PRE_CUTOVER package writes require legacy release materials."},
      {test::FakeRootHydrationRoutes::readbackText("OPERATION_PENDING"), std::nullopt,
       "Bad state: Package writes are unavailable for OPERATION_PENDING."},
      {test::FakeRootHydrationRoutes::readbackText("ONBOARDING_REQUIRED"), std::nullopt,
       "Bad state: Package writes are unavailable for ONBOARDING_REQUIRED."},
      {test::FakeRootHydrationRoutes::readbackText("LEGACY_CUTOVER_REQUIRED"), std::nullopt,
       "Bad state: Package writes are unavailable for LEGACY_CUTOVER_REQUIRED."},
      {test::FakeRootHydrationRoutes::readbackText("SAFETY_HOLD"), std::nullopt,
       "Bad state: Package writes are unavailable for SAFETY_HOLD."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readback);
    // The same mutations object goes through all states, and a protocol read in an earlier round
    // must not stand in for a refusal: once the server has answered, its answer decides.
    hydration.readbacks[kUser] = c.readback;
    if (c.protocol) {
      EXPECT_EQ(runToCompletion(mutations->resolvePackageWriteProtocol()), *c.protocol);
    } else {
      EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()), c.failure);
    }
  }
  sessions = {std::nullopt};
  EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()),
            "Bad state: A device-bound session is required to select the package protocol.");
}

TEST_F(VaultAssetMutationsTest, TheWriteProtocolTakesTheRuntimesSessionFirst) {
  session_test::SessionStores stores;
  const ZelvaneRuntimeSession held = session();
  // Writes the session record and, below, the active user into the stores, so that the runtime
  // restores this session when it bootstraps.
  stores.secure->entries["zelvane.user." + std::string(kUser) + ".session.record.v2"] =
      ZelvaneSessionPersistence::recordText(held, std::nullopt);
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUser);
  session_test::SessionRuntimeInstance runtime(stores);
  ASSERT_TRUE(runToCompletion(runtime.runtime->ensureBootstrapped()));
  VaultAssetMutationsInputs in = inputs();
  in.sessionRuntime = runtime.runtime.get();
  mutations->setInputs(in);
  EXPECT_EQ(runToCompletion(mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::z7);
  // The callback that may ask the user for a session is not used as long as the runtime holds one.
  EXPECT_EQ(sessionCalls, 0);
}

TEST_F(VaultAssetMutationsTest, OfflineTheFormOpensWithTheProtocolLastReadForTheAccount) {
  // Online: each read is kept for the account, a state without writes forgets it.
  hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("PRE_CUTOVER", true);
  EXPECT_EQ(runToCompletion(mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::legacyPreCutover);
  EXPECT_EQ(runToCompletion(h.stores.store.readPackageWriteProtocol(kUser)),
            std::optional<std::string>("legacyPreCutover"));
  hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("CURRENT");
  EXPECT_EQ(runToCompletion(mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::z7);

  // The server out of reach: a silent one (the wait ends at its limit, long
  // before the request's own timeout) and a refused one.
  sync_test::UnansweringPort port;
  const std::unique_ptr<ZelvaneApiClient> offline = h.apiClientAt(port.baseUrl());
  VaultAssetMutationsInputs in = inputs();
  in.apiClient = offline.get();
  // Puts the readback's wait on virtual time, so that it ends when the test advances the
  // scheduler.
  in.scheduler = &h.scheduler;
  mutations->setInputs(in);
  auto silent = observe(mutations->resolvePackageWriteProtocol());
  // A pause in real time. The connection runs over a real socket, so the request needs event loop
  // turns to get going before virtual time is moved; advancing earlier could miss a wait that has
  // not begun.
  auto pause = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(100)); };
  runToCompletion(pause());
  EXPECT_FALSE(silent->done);
  h.scheduler.advanceBy(VaultAssetMutations::kProtocolReadbackWait);
  // Advancing the scheduler ends the wait, but the coroutine still needs turns of the event loop
  // to finish. The poll is limited to ten real seconds below, so a hang fails instead of blocking
  // the run.
  auto untilDone = [silent]() -> QCoro::Task<void> {
    while (!silent->done) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
  };
  runToCompletion(untilDone(), std::chrono::seconds(10));
  ASSERT_EQ(silent->error, nullptr);
  EXPECT_EQ(silent->value, VaultPackageWriteProtocol::z7);
  port.close();
  // A refused connection fails by itself, so the kept protocol is used without advancing the
  // clock.
  EXPECT_EQ(runToCompletion(mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::z7);

  // Kept durably: a new store over the same data (a restart) still has it.
  h.reopenStores();
  EXPECT_EQ(runToCompletion(h.durable->readPackageWriteProtocol(kUser)), std::optional<std::string>("z7"));

  // A state without writes read online forgets it; offline the form then
  // cannot open, and says why.
  in.apiClient = &h.apiClient;
  mutations->setInputs(in);
  hydration.readbacks[kUser] = test::FakeRootHydrationRoutes::readbackText("SAFETY_HOLD");
  // The refusal comes from an answer the server gave, so the kept "z7" is not used in its place
  // and is dropped.
  EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()),
            "Bad state: Package writes are unavailable for SAFETY_HOLD.");
  in.apiClient = offline.get();
  mutations->setInputs(in);
  EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()),
            "VaultPackageWriteSetupRequiredException");
}

TEST_F(VaultAssetMutationsTest, AnAccountThatNeverReadAProtocolCannotOpenTheFormOffline) {
  sync_test::UnansweringPort port;
  // Closed at once, so its address refuses connections and the readback fails without any wait.
  port.close();
  const std::unique_ptr<ZelvaneApiClient> offline = h.apiClientAt(port.baseUrl());
  VaultAssetMutationsInputs in = inputs();
  in.apiClient = offline.get();
  mutations->setInputs(in);
  EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()),
            "VaultPackageWriteSetupRequiredException");
  // Another account's protocol is not this one's.
  runToCompletion(h.stores.store.savePackageWriteProtocol(std::string("z7"), "11111111-2222-4333-8444-555555555555"));
  // Kept protocols are stored per account: the one just saved for another user must not open the
  // form for this one.
  EXPECT_EQ(session_test::taskFailureText(mutations->resolvePackageWriteProtocol()),
            "VaultPackageWriteSetupRequiredException");
}

// Offline an edit is sealed with the protocol kept from the last read and
// queued, as a new asset is; without a kept protocol it cannot bind.
TEST(VaultAssetMutationsOffline, AnEditWhileTheServerCannotBeReachedIsSealedWithTheKeptProtocolAndQueued) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a protocol kept from the last read" : "no protocol ever read");
    MutationRig t;
    const VaultAsset listed = t.seedZ7();
    if (kept) {
      // This online read is what leaves the protocol in the store. Seeding alone does not, which
      // makes the other round the case without a kept protocol.
      ASSERT_EQ(runToCompletion(t.mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::z7);
    }
    sync_test::UnansweringPort port;
    port.close();
    const std::unique_ptr<ZelvaneApiClient> offline = t.h.apiClientAt(port.baseUrl());
    VaultAssetMutationsInputs in = t.inputs();
    in.apiClient = offline.get();
    t.mutations->setInputs(in);
    t.save(listed, t.editOf(listed));
    const std::vector<ZelvaneSyncOperation> operations = t.queued();
    if (!kept) {
      EXPECT_EQ(t.snackBar(), kBinding);
      EXPECT_TRUE(operations.empty());
      continue;
    }
    EXPECT_EQ(t.snackBar(), kQueued);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].assetRef(), std::string(kRef));
    // The base is still the listed server package, so once the server can be reached the queued
    // edit is checked against the version the user actually changed.
    EXPECT_EQ(operations[0].base(), EncryptedPackageBase::package(*listed.serverPackageId));
  }
}

// A server that takes connections and never answers: the edit waits for the
// protocol's readback and for its upload only their own waits (virtual time),
// then ends queued while the flush runs on to the request's timeout.
TEST(VaultAssetMutationsOffline, AnEditToAServerThatDoesNotAnswerEndsQueuedAfterTheUploadWait) {
  MutationRig t;
  const VaultAsset listed = t.seedZ7();
  // Read while the server still answers. Without a kept protocol the edit would end with the
  // binding text instead of reaching the upload.
  ASSERT_EQ(runToCompletion(t.mutations->resolvePackageWriteProtocol()), VaultPackageWriteProtocol::z7);
  sync_test::UnansweringPort port;
  const std::unique_ptr<ZelvaneApiClient> silent = t.h.apiClientAt(port.baseUrl());
  VaultAssetMutationsInputs in = t.inputs();
  in.apiClient = silent.get();
  in.scheduler = &t.h.scheduler;
  t.mutations->setInputs(in);
  auto saving = observe(t.mutations->saveAssetMutation(listed, false, t.editOf(listed)));
  auto pause = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(100)); };
  runToCompletion(pause());
  t.h.scheduler.advanceBy(VaultAssetMutations::kProtocolReadbackWait);
  // Sealing and queueing take real time, so this polls for up to 100 turns of 100 ms, about ten
  // seconds. Virtual time stands still meanwhile, and the upload wait cannot run out early.
  for (int turns = 0; turns < 100 && t.queued().empty(); ++turns) runToCompletion(pause());
  ASSERT_EQ(t.queued().size(), 1u);
  // One more pause after the operation appears, so that the upload's wait has started before the
  // clock is moved.
  runToCompletion(pause());
  // Stops one second short and expects the edit to be still running, then adds that second.
  // Together the two steps pin the wait to its exact length and not just to some upper bound.
  t.h.scheduler.advanceBy(kEncryptedPackageUploadWait - std::chrono::seconds(1));
  runToCompletion(pause());
  EXPECT_FALSE(saving->done);
  t.h.scheduler.advanceBy(std::chrono::seconds(1));
  auto untilDone = [saving]() -> QCoro::Task<void> {
    while (!saving->done) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
  };
  runToCompletion(untilDone(), std::chrono::seconds(10));
  EXPECT_EQ(saving->error, nullptr);
  EXPECT_EQ(t.snackBar(), kQueued);
  ASSERT_EQ(t.model->assets.size(), 1u);
  // The edit ends while its operation is still in the queue, and the asset already points to it,
  // so later edits build on the right base.
  EXPECT_EQ(t.model->assets[0].pendingOperationId, t.queued()[0].operationId());
  // The flush runs on in the lock until the request's own timeout.
  t.h.scheduler.advanceBy(std::chrono::minutes(3));
}

// ---- The steps on their own

TEST_F(VaultAssetMutationsTest, DraftKeysAreTrimmedAndBlankOrInvalidKeysReadAndSaveNothing) {
  const VaultAsset listed = seedZ7();
  const auto draft = runToCompletion(h.stores.store.readEncryptedDraft(*listed.attachmentDigest, kUser));
  ASSERT_TRUE(draft);
  OfflineStore& store = h.stores.store;
  EXPECT_EQ(
      runToCompletion(VaultAssetMutations::tryReadEncryptedDraft(store, "  " + *listed.attachmentDigest + " ", kUser)),
      draft);
  // Blank and malformed keys count as "no draft" and do not throw, so a caller can try several
  // possible keys in a row without checking each first.
  EXPECT_FALSE(runToCompletion(VaultAssetMutations::tryReadEncryptedDraft(store, "   ", kUser)));
  EXPECT_FALSE(runToCompletion(VaultAssetMutations::tryReadEncryptedDraft(store, "not a key!", kUser)));
  // Both unusable keys complete without error and without a result to look at. A caller that must
  // know whether the draft was saved cannot tell it from this function.
  runToCompletion(VaultAssetMutations::trySaveEncryptedDraft(store, "not a key!", *draft, kUser));
  runToCompletion(VaultAssetMutations::trySaveEncryptedDraft(store, " ", *draft, kUser));
  runToCompletion(VaultAssetMutations::trySaveEncryptedDraft(store, " z1.asset.saved ", *draft, kUser));
  EXPECT_EQ(runToCompletion(store.readEncryptedDraft("z1.asset.saved", kUser)), draft);
}

TEST_F(VaultAssetMutationsTest, TheExistingKeyIsTheOneByIdAndTwoDifferentKeysDoNotBind) {
  const VaultAsset first = seedZ7();
  // Copied because the next seeding overwrites seededKeyId.
  const std::string firstKeyId = seededKeyId;
  SeedOptions other;
  other.listedRef = other.packageAssetRef = "z1.asset.other";
  const VaultAsset second = seedZ7(other);

  std::optional<VaultLocalPackageKey> byId =
      runToCompletion(mutations->readExistingZ7PackageKey(kUser, *first.attachmentDigest, firstKeyId));
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->keyId(), firstKeyId);
  std::optional<VaultLocalPackageKey> byReference = runToCompletion(
      mutations->readExistingZ7PackageKey(kUser, *first.attachmentDigest, z7PackageKeyIdOf(Bytes(32, 0x11))));
  // An id that names no key falls back to the key recorded for the reference, so the returned
  // key's id can differ from the one asked for. The caller has to compare it with the draft's key
  // id before using the key.
  ASSERT_TRUE(byReference);
  EXPECT_EQ(byReference->keyId(), firstKeyId);
  // Here the reference leads to the second key and the id to the first. Both exist and differ, so
  // the function throws and does not choose one.
  EXPECT_EQ(
      session_test::taskFailureText(mutations->readExistingZ7PackageKey(kUser, *second.attachmentDigest, firstKeyId)),
      "VaultAssetEditBindingException");
}

TEST_F(VaultAssetMutationsTest, TheAssetRefAndTheBaseOfTheListedAsset) {
  VaultAsset asset;
  asset.title = " Ma Maison à Paris!! ";
  // Letters are lowercased, and each run of other characters becomes one hyphen, with none at the
  // ends. The "à" is dropped and not turned into "a": "Maison à Paris!!" gives "maison-paris".
  EXPECT_EQ(VaultAssetMutations::assetRefFor(asset), "z1.asset.ma-maison-paris");
  asset.assetRef = "  z1.asset.kept ";
  // An existing ref wins over the title and is merely trimmed, so renaming an asset does not move
  // it to another ref.
  EXPECT_EQ(VaultAssetMutations::assetRefFor(asset), "z1.asset.kept");

  EXPECT_EQ(VaultAssetMutations::originalPackageBase(asset), std::nullopt);
  asset.serverPackageId = "pkg-1";
  EXPECT_EQ(VaultAssetMutations::originalPackageBase(asset), EncryptedPackageBase::package("pkg-1"));
  asset.pendingOperationId = "AbCdEfGhIjKlMnOpQrStUv";
  // With both ids set the pending operation wins, because it is newer than the server package the
  // asset was listed with.
  EXPECT_EQ(VaultAssetMutations::originalPackageBase(asset), EncryptedPackageBase::operation("AbCdEfGhIjKlMnOpQrStUv"));
}

}  // namespace
}  // namespace zelvane
