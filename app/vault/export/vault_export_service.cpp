#include "app/vault/export/vault_export_service.h"

#include <QCoroAsyncGenerator>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/on_worker.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/record_text.h"
#include "app/vault/export/vault_export_acquisition.h"
#include "app/vault/export/vault_export_page_reader.h"
#include "app/vault/vault_asset_designation.h"
#include "app/vault/vault_write_model.h"
#include "app/vault_crypto/beneficiary_message_crypto.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {
namespace {

using vault_export::isCacheablePackageRef;
using vault_export::isOfflineStorageKey;
using vault_export::pendingLocalPackageRefsByAssetRef;
using vault_export::pendingZ7UploadAssetRefs;

// Packages from this size on are opened and written on a worker thread, so
// the UI thread's event loop keeps turning; smaller ones stay on the caller's
// thread (no suspension for them).
constexpr std::int64_t kWorkerPackageBytes = 1024 * 1024;
constexpr std::uint64_t kMaxArchiveBytes = 0xFFFFFFFFu;

constexpr char kChanged[] = "Package acquisition changed during export.";

// The key mode of the run: the account's one legacy vault key, or the Z7
// per-package keys of this device's store.
struct ExportKeyContext {
  bool z7 = false;
  std::optional<VaultLocalPackageKey> legacyKey;
  SecureVaultKeyStore* z7Keys = nullptr;

  void dispose() {
    if (legacyKey) legacyKey->dispose();
  }
};

enum class KeyOutcome { key, unavailable, integrityFailure };

// The key of one listed package: the legacy key itself (owned by the
// context) or a Z7 key owned here, disposed by the caller after use.
struct PackageKey {
  KeyOutcome outcome = KeyOutcome::unavailable;
  std::optional<VaultLocalPackageKey> owned;

  const VaultLocalPackageKey& in(const ExportKeyContext& context) const { return owned ? *owned : *context.legacyKey; }
};

struct OpenedDraft {
  OpenedExportPackage package;
  bool used = false;
};

// Everything the run opened or decrypted, disposed on every path.
struct RunHoldings {
  ExportKeyContext keys;
  std::vector<std::shared_ptr<OpenedVaultOpaquePackage>> opened;
  std::vector<Bytes> messages;
  std::vector<OpenedDraft> drafts;

  // Wipes a package the run is done with and lets its buffers go: the run
  // keeps no opened package beyond the one in hand, so the memory it holds
  // stays that of one package however many the vault has.
  void release(std::shared_ptr<OpenedVaultOpaquePackage>& package) {
    package->dispose();
    std::erase(opened, package);
    package.reset();
  }

  void wipe() {
    for (auto& package : opened) {
      if (package) package->dispose();
    }
    for (OpenedDraft& draft : drafts) {
      if (draft.package.package) draft.package.package->dispose();
    }
    for (Bytes& message : messages) wipeBytes(std::span<std::uint8_t>(message));
    keys.dispose();
  }
  ~RunHoldings() { wipe(); }
};

bool isMetadataItem(const std::string& item) {
  try {
    return isPackageSyncMetadata(item);
  } catch (const ZelvaneException&) {
    return false;
  }
}

bool isParkedItem(const std::string& item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed || !parsed->is_object()) return false;
  auto parked = parsed->find("parked");
  return parked != parsed->end() && parked->is_boolean() && parked->get<bool>();
}

PackageSyncObservation observationIn(const std::vector<std::string>& items, const std::string& userId) {
  std::optional<Json> metadata = packageSyncMetadata(items, userId);
  if (!metadata) return PackageSyncObservation::initialFor(userId);
  return PackageSyncObservation::fromJson(metadata->at("observation"));
}

// Publishes to the view model only while nobody else replaced its
// observation since this run's last publication.
struct ObservationPublisher {
  VaultWriteModel& model;
  std::string userId;
  PackageSyncObservation lastPublished;

  void publish(const PackageSyncObservation& observation, const std::vector<std::string>& items) {
    if (!(model.packageSyncObservation() == lastPublished)) return;
    if (observation.userId && *observation.userId != userId) return;
    std::int64_t pending = 0;
    std::int64_t parked = 0;
    for (const std::string& item : items) {
      if (isMetadataItem(item)) continue;
      ++pending;
      if (isParkedItem(item)) ++parked;
    }
    model.updatePackageSyncObservation(observation, parked, pending, userId);
    lastPublished = observation;
  }
};

// The archive as the run fills it: every asset goes in with its status and
// beneficiaries as the vault screen shows them, from the view model's asset
// of that ref (else the package's own manifest) and the beneficiaries'
// allocations. Read-only once made, so assets may be added from a worker.
class DesignatingArchive final : public VaultExportArchiveSink {
 public:
  DesignatingArchive(VaultExportArchiveSink& archive, const VaultWriteModel& model, std::string unassignedLabel)
      : archive_(archive), designations_(model.beneficiaries(), std::move(unassignedLabel)) {
    for (const VaultAsset& asset : model.vaultAssets()) {
      if (!asset.isDeleted) listed_.try_emplace(lowerCaseText(vaultAssetRefFor(asset)), asset);
    }
  }

  void addAsset(const OpenedExportPackage& package) override {
    OpenedExportPackage designated = package;
    designated.designation = designationOf(package);
    archive_.addAsset(designated);
  }
  void addMessage(const BeneficiaryMessageIdentity& identity, ByteView plaintext) override {
    archive_.addMessage(identity, plaintext);
  }
  StoredZipSummary finish() override { return archive_.finish(); }

 private:
  std::optional<VaultAssetDesignation> designationOf(const OpenedExportPackage& package) const {
    const std::string assetRef = package.assetRef ? trimText(*package.assetRef) : std::string();
    if (!assetRef.empty()) {
      const auto listed = listed_.find(lowerCaseText(assetRef));
      if (listed != listed_.end()) return designations_.of(listed->second);
    }
    const std::optional<VaultAsset>& manifest = package.package->assetManifest();
    if (!manifest) return std::nullopt;
    VaultAsset asset = *manifest;
    if (!assetRef.empty()) asset.assetRef = assetRef;
    return designations_.of(asset);
  }

  VaultExportArchiveSink& archive_;
  VaultAssetDesignationIndex designations_;
  std::map<std::string, VaultAsset> listed_;
};

// Opens on the calling thread; the package crypto does its work before the
// task is returned, so awaiting it here never suspends.
QCoro::Task<void> openInto(const OpaqueVaultPayload& payload, const VaultLocalPackageKey& key,
                           std::optional<OpenedVaultOpaquePackage>& opened, std::exception_ptr& failure) {
  try {
    opened.emplace(co_await openVaultOpaquePackage(payload, key));
  } catch (...) {
    failure = std::current_exception();
  }
}

// The opened package, or none when it does not open.
std::shared_ptr<OpenedVaultOpaquePackage> openSynchronously(const OpaqueVaultPayload& payload,
                                                            const VaultLocalPackageKey& key) {
  std::optional<OpenedVaultOpaquePackage> opened;
  std::exception_ptr failure;
  QCoro::Task<void> done = openInto(payload, key, opened, failure);
  if (!opened) return nullptr;
  return std::make_shared<OpenedVaultOpaquePackage>(std::move(*opened));
}

std::size_t approximateCiphertextBytes(const OpaqueVaultPayload& payload) {
  return payload.ciphertextBase64().size() / 4 * 3;
}

// Opens a payload (on a worker when it is large); none when it does not open.
QCoro::Task<std::shared_ptr<OpenedVaultOpaquePackage>> tryOpen(const OpaqueVaultPayload& payload,
                                                               const VaultLocalPackageKey& key, bool large) {
  if (!large) co_return openSynchronously(payload, key);
  try {
    OpenedVaultOpaquePackage opened = co_await openVaultOpaquePackageOnWorker(payload, key);
    co_return std::make_shared<OpenedVaultOpaquePackage>(std::move(opened));
  } catch (...) {
    co_return std::shared_ptr<OpenedVaultOpaquePackage>();
  }
}

// Writes one asset into the archive, on a worker when it is large.
QCoro::Task<void> addAsset(VaultExportArchiveSink& archive, const OpenedExportPackage& package, bool large) {
  if (!large) {
    archive.addAsset(package);
    co_return;
  }
  VaultExportArchiveSink* sink = &archive;
  auto step = [sink, package] { sink->addAsset(package); };
  co_await runOnWorker(step);
}

// Opens a listed package and writes it into the archive, both on a worker
// when it is large; none when it does not open (nothing written).
QCoro::Task<std::shared_ptr<OpenedVaultOpaquePackage>> openAndAdd(VaultExportArchiveSink& archive,
                                                                  const OpaqueVaultPayload& payload,
                                                                  const VaultLocalPackageKey& key,
                                                                  std::optional<std::string> assetRef,
                                                                  std::string packageRef, bool large) {
  if (!large) {
    std::shared_ptr<OpenedVaultOpaquePackage> opened = openSynchronously(payload, key);
    if (opened) {
      try {
        archive.addAsset(OpenedExportPackage{assetRef, packageRef, opened});
      } catch (...) {
        opened->dispose();
        throw;
      }
    }
    co_return opened;
  }
  VaultExportArchiveSink* sink = &archive;
  const OpaqueVaultPayload* source = &payload;
  const VaultLocalPackageKey* packageKey = &key;
  auto step = [sink, source, packageKey, assetRef, packageRef]() -> std::shared_ptr<OpenedVaultOpaquePackage> {
    std::shared_ptr<OpenedVaultOpaquePackage> opened = openSynchronously(*source, *packageKey);
    if (opened) {
      try {
        sink->addAsset(OpenedExportPackage{assetRef, packageRef, opened});
      } catch (...) {
        opened->dispose();
        throw;
      }
    }
    return opened;
  };
  co_return co_await runOnWorker(step);
}

QCoro::Task<ExportKeyContext> resolveKeyContext(const ZelvaneApiClient& api, SecureVaultKeyStore& legacyKeys,
                                                SecureVaultKeyStore& z7Keys, std::string sessionToken,
                                                std::string userId) {
  std::optional<ZelvaneZ7RuntimeReadback> readback;
  try {
    readback.emplace(co_await api.getZ7RuntimeReadback(sessionToken, userId));
  } catch (...) {
  }
  if (!readback) throw VaultExportException("Vault key protocol could not be verified.");
  ExportKeyContext context;
  switch (readback->accountState) {
    case ZelvaneZ7AccountState::preCutover: {
      if (!readback->legacyReleaseMaterialPresent) {
        throw VaultExportException("Legacy vault export material is unavailable.");
      }
      std::optional<VaultLocalPackageKey> key = co_await legacyKeys.readPackageKey(userId);
      if (!key) throw VaultExportException("Vault key is not available on this device.");
      context.legacyKey.emplace(std::move(*key));
      co_return context;
    }
    case ZelvaneZ7AccountState::current:
      if (!readback->protocolReady) throw VaultExportException("Z7 package-key runtime is unavailable.");
      context.z7 = true;
      context.z7Keys = &z7Keys;
      co_return context;
    default:
      break;
  }
  throw VaultExportException("Vault export is unavailable for " + std::string(wireValue(readback->accountState)) + ".");
}

QCoro::Task<PackageKey> readPackageKey(ExportKeyContext& context, const EncryptedPackageReceipt& receipt,
                                       std::string userId) {
  PackageKey result;
  const std::string keyId = receipt.keyId.value_or("");
  if (!context.z7) {
    if (isZ7PackageKeyId(keyId) || isZ7VaultPackageReference(receipt.packageRef)) {
      throw VaultExportException("PRE_CUTOVER export cannot open an Z7 package.");
    }
    result.outcome = KeyOutcome::key;
    co_return result;
  }
  const bool bound = (receipt.assetRef && !trimText(*receipt.assetRef).empty()) || receipt.contentIdentity;
  if (!bound || receipt.version != 2 || receipt.algorithm != std::string(kVaultOpaquePackageAlgorithm) ||
      !isZ7PackageKeyId(keyId) || !isZ7VaultPackageReference(receipt.packageRef)) {
    result.outcome = KeyOutcome::integrityFailure;
    co_return result;
  }
  std::optional<VaultLocalPackageKey> key;
  try {
    key = co_await context.z7Keys->readZ7PackageKeyById(keyId, userId);
  } catch (...) {
    key.reset();
  }
  if (!key) co_return result;  // unavailable
  if (key->keyId() != keyId) {
    key->dispose();
    result.outcome = KeyOutcome::integrityFailure;
    co_return result;
  }
  result.outcome = KeyOutcome::key;
  result.owned.emplace(std::move(*key));
  co_return result;
}

bool isLarge(const EncryptedPackageReceipt& receipt) { return receipt.cipherSize >= kWorkerPackageBytes; }

// The receipt's copy without its ciphertext (whose digest it computes), on a
// worker when it is large; the receipt stays alive meanwhile.
QCoro::Task<EncryptedPackageReceipt> withoutCiphertextOf(const EncryptedPackageReceipt& receipt, bool large) {
  if (!large) co_return receipt.withoutCiphertext();
  const EncryptedPackageReceipt* listed = &receipt;
  auto copy = [listed] { return listed->withoutCiphertext(); };
  co_return co_await runOnWorker(copy);
}

struct PackageSnapshot {
  std::vector<EncryptedPackageReceipt> receipts;
  std::int64_t revision = 0;
};

QCoro::Task<PackageSnapshot> loadCurrentPackages(const ZelvaneApiClient& api, std::string sessionToken,
                                                 std::string userId) {
  PackageSnapshot snapshot;
  bool anyPage = false;
  bool failed = false;
  // The next page is read while a page's receipts are copied.
  VaultExportPageReader<EncryptedPackagePage> pages(api.listEncryptedPackages(sessionToken, userId));
  try {
    while (std::optional<EncryptedPackagePage> page = co_await pages.next()) {
      anyPage = true;
      snapshot.revision = page->revision;
      for (const EncryptedPackageReceipt& receipt : page->items) {
        snapshot.receipts.push_back(co_await withoutCiphertextOf(receipt, isLarge(receipt)));
      }
    }
  } catch (...) {
    failed = true;
  }
  co_await pages.settle();
  if (failed || !anyPage) throw VaultExportException("Current vault packages could not be loaded.");
  co_return snapshot;
}

// Opens the legacy drafts of the view model's assets that this device keeps:
// per asset the first draft found under its queued package ref, its package
// ref (kept in the attachment digest) or its asset ref.
QCoro::Task<std::int64_t> openVisibleOfflinePackages(VaultWriteModel& model, const VaultLocalPackageKey& key,
                                                     const std::map<std::string, std::string>& localRefs,
                                                     OfflineStore& store, std::string userId,
                                                     std::vector<OpenedDraft>& drafts) {
  std::int64_t failures = 0;
  std::set<std::string> tried;
  for (const VaultAsset& asset : model.vaultAssets()) {
    if (asset.isDeleted) continue;
    std::vector<std::optional<std::string>> raw;
    if (asset.assetRef) {
      auto local = localRefs.find(*asset.assetRef);
      raw.push_back(local == localRefs.end() ? std::nullopt : std::optional<std::string>(local->second));
    }
    raw.push_back(asset.attachmentDigest);
    raw.push_back(asset.assetRef);
    std::vector<std::string> candidates;
    for (const std::optional<std::string>& candidate : raw) {
      if (!candidate) continue;
      std::string draftKey = trimText(*candidate);
      if (draftKey.empty() || tried.contains(draftKey)) continue;
      tried.insert(draftKey);
      candidates.push_back(std::move(draftKey));
    }
    std::optional<OpaqueVaultPayload> draft;
    std::string draftKey;
    for (const std::string& candidate : candidates) {
      try {
        draft = co_await store.readEncryptedDraft(candidate, userId);
      } catch (...) {
        draft.reset();
      }
      if (draft) {
        draftKey = candidate;
        break;
      }
    }
    if (!draft) continue;
    const bool large = approximateCiphertextBytes(*draft) >= static_cast<std::size_t>(kWorkerPackageBytes);
    std::shared_ptr<OpenedVaultOpaquePackage> opened = co_await tryOpen(*draft, key, large);
    if (!opened) {
      ++failures;
      continue;
    }
    const std::string packageRef =
        asset.attachmentDigest && !asset.attachmentDigest->empty() ? *asset.attachmentDigest : draftKey;
    drafts.push_back(OpenedDraft{OpenedExportPackage{asset.assetRef, packageRef, std::move(opened)}, false});
  }
  co_return failures;
}

// Whether both stand for one asset of the export: equal asset refs when both
// have one, else equal package refs.
bool sameExportPackage(const OpenedExportPackage& a, const std::optional<std::string>& assetRef,
                       const std::string& packageRef) {
  const std::string first = a.assetRef ? trimText(*a.assetRef) : std::string();
  const std::string second = assetRef ? trimText(*assetRef) : std::string();
  if (!first.empty() && !second.empty()) return first == second;
  return a.packageRef == packageRef;
}

// A local draft may stand in for the server's version of its asset only
// while a store of that asset is queued; its package ref becomes the queued one.
void keepEligibleDrafts(std::vector<OpenedDraft>& drafts, const std::map<std::string, std::string>& localRefs) {
  for (OpenedDraft& draft : drafts) {
    const std::string assetRef = draft.package.assetRef ? trimText(*draft.package.assetRef) : std::string();
    auto local = assetRef.empty() ? localRefs.end() : localRefs.find(assetRef);
    if (local == localRefs.end()) {
      draft.used = true;  // dropped: never exported
      continue;
    }
    draft.package.packageRef = local->second;
  }
}

// The listed package's payload (its ciphertext decoded, split and encoded
// again), on a worker when it is large; the receipt stays alive meanwhile and
// is left without its ciphertext text, which goes once decoded.
QCoro::Task<std::optional<OpaqueVaultPayload>> payloadOf(EncryptedPackageReceipt& receipt, bool large) {
  if (!large) co_return takeOpaqueVaultPayloadOrNull(receipt);
  EncryptedPackageReceipt* listed = &receipt;
  auto convert = [listed] { return takeOpaqueVaultPayloadOrNull(*listed); };
  co_return co_await runOnWorker(convert);
}

// A listed page with its packages' payloads made ahead, in item order: a
// deleted item's is none; a conversion's failure is kept for its turn.
struct PreparedPayload {
  std::optional<OpaqueVaultPayload> payload;
  std::exception_ptr failure;
};
struct PreparedPage {
  EncryptedPackagePage page;
  std::vector<PreparedPayload> payloads;
};

// The listing's pages with their payloads made (on a worker when large) as
// each page is read: read one page ahead, the next package's conversion
// runs while the current one is cached, opened and written. Only the
// receipt's ciphertext text is taken (as the conversion takes it in turn);
// the loop's checks still come first for each item, in order.
QCoro::AsyncGenerator<PreparedPage> preparedPages(QCoro::AsyncGenerator<EncryptedPackagePage> pages) {
  for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
    PreparedPage prepared{std::move(*it), {}};
    for (EncryptedPackageReceipt& receipt : prepared.page.items) {
      PreparedPayload made;
      if (!receipt.isDeleted) {
        try {
          made.payload = co_await payloadOf(receipt, isLarge(receipt));
        } catch (...) {
          made.failure = std::current_exception();
        }
      }
      prepared.payloads.push_back(std::move(made));
    }
    co_yield prepared;
  }
}

}  // namespace

VaultExportService::VaultExportService(VaultExportServiceInputs inputs) : inputs_(inputs) {}

QCoro::Task<VaultExportBuild> VaultExportService::buildDecryptedVaultZip(VaultWriteModel& model,
                                                                         std::string sessionToken, std::string userId,
                                                                         VaultExportArchiveSink& output,
                                                                         std::function<void(double)> progress) {
  const ZelvaneApiClient& api = *inputs_.apiClient;
  OfflineStore& store = *inputs_.offlineStore;
  const Clock& clock = *inputs_.clock;

  // Made once the legacy drafts were read, right before the second listing.
  std::optional<DesignatingArchive> archive;
  RunHoldings holdings;
  holdings.keys = co_await resolveKeyContext(api, *inputs_.legacyKeys, *inputs_.z7Keys, sessionToken, userId);
  const bool z7 = holdings.keys.z7;

  std::exception_ptr failure;
  std::optional<VaultExportBuild> build;
  try {
    // Open the acquisition: the observation says a listing is under way.
    ObservationPublisher publisher{model, userId, model.packageSyncObservation()};
    std::vector<std::string> pending;
    try {
      pending = co_await store.pendingSyncItems(userId);
    } catch (...) {
      pending.clear();
    }
    std::vector<std::string> current = co_await store.pendingSyncItems(userId);
    const PackageSyncObservation before = observationIn(current, userId);
    PackageSyncObservation started = PackageSyncObservation::initialFor(userId);
    started.lastCompletedAt = before.lastCompletedAt;
    started.revision = before.revision;
    started.acquisitionStarted = true;
    co_await persistPackageSyncMetadata(current, started, store, userId);
    const std::vector<std::string> written = co_await store.pendingSyncItems(userId);
    publisher.publish(started, written);

    const PackageSnapshot snapshot = co_await loadCurrentPackages(api, sessionToken, userId);
    std::uint64_t totalBytes = 0;
    for (const EncryptedPackageReceipt& receipt : snapshot.receipts) {
      totalBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(receipt.cipherSize, 0));
    }
    if (totalBytes > kMaxArchiveBytes) throw ArgumentError("entries", "ZIP is too large.");
    std::set<std::string> snapshotIds;
    for (const EncryptedPackageReceipt& receipt : snapshot.receipts) snapshotIds.insert(receipt.packageId);

    const std::map<std::string, std::string> localRefs = pendingLocalPackageRefsByAssetRef(pending);
    const std::vector<std::string> pendingUploads =
        z7 ? pendingZ7UploadAssetRefs(pending, snapshot.receipts, userId) : std::vector<std::string>{};
    std::int64_t draftFailures = 0;
    if (!z7) {
      draftFailures = co_await openVisibleOfflinePackages(model, *holdings.keys.legacyKey, localRefs, store, userId,
                                                          holdings.drafts);
      keepEligibleDrafts(holdings.drafts, localRefs);
    }
    archive.emplace(output, model, inputs_.unassignedLabel);

    std::int64_t skipped = 0;
    std::int64_t locked = 0;
    std::int64_t unreadable = 0;
    std::int64_t exportedAssets = 0;
    std::int64_t exportedMessages = 0;
    bool acquisitionComplete = true;
    Json projection = Json::object();
    std::optional<Json> writtenMetadata = packageSyncMetadata(written, userId);
    std::set<std::string> seen;
    std::set<std::string> takenAssetRefs;
    std::uint64_t processedBytes = 0;
    auto report = [&](const EncryptedPackageReceipt& receipt) {
      processedBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(receipt.cipherSize, 0));
      if (!progress) return;
      progress(totalBytes == 0 ? 1.0 : static_cast<double>(processedBytes) / static_cast<double>(totalBytes));
    };

    {
      // The next page is read while a package is cached, opened and
      // written. The listing is settled (ended) on success and failure.
      VaultExportPageReader<PreparedPage> pages(preparedPages(api.listEncryptedPackages(sessionToken, userId)));
      std::exception_ptr listingFailure;
      // The draft of the package before, written while this one is opened:
      // each package is done once its draft is too, at the next package's
      // end or the listing's.
      std::optional<QCoro::Task<void>> earlierDraft;
      try {
        while (std::optional<PreparedPage> page = co_await pages.next()) {
          if (page->page.revision != snapshot.revision) throw VaultExportException(kChanged);
          // The page is this loop's own: its receipt's ciphertext text is
          // taken by the payload.
          for (std::size_t index = 0; index < page->page.items.size(); ++index) {
            EncryptedPackageReceipt& receipt = page->page.items[index];
            if (seen.contains(receipt.packageId) || !snapshotIds.contains(receipt.packageId)) {
              throw VaultExportException(kChanged);
            }
            seen.insert(receipt.packageId);

            if (receipt.assetRef && isOfflineStorageKey(*receipt.assetRef)) {
              const std::string& ref = *receipt.assetRef;
              if (!projection.contains(ref)) {
                if (!localRefs.contains(ref)) {
                  Json entry = Json::object();
                  entry["packageRef"] = receipt.isDeleted ? Json(nullptr) : Json(receipt.packageRef);
                  entry["packageId"] = receipt.packageId;
                  projection[ref] = std::move(entry);
                } else if (writtenMetadata) {
                  const Json& existing = writtenMetadata->at("projection");
                  auto old = existing.find(ref);
                  if (old != existing.end() && old->is_object()) projection[ref] = *old;
                }
              }
            }

            if (receipt.isDeleted) {
              ++skipped;
              report(receipt);
              continue;
            }

            // A conversion's failure counts as unreadable in Z7 mode and
            // ends a legacy export.
            PreparedPayload& prepared = page->payloads[index];
            if (prepared.failure && !z7) std::rethrow_exception(prepared.failure);
            std::optional<OpaqueVaultPayload> payload = std::move(prepared.payload);
            if (!payload) {
              ++(z7 ? unreadable : skipped);
              acquisitionComplete = false;
              report(receipt);
              continue;
            }

            // Only the first package of an asset ref is exported.
            const std::string assetRef = receipt.assetRef ? trimText(*receipt.assetRef) : std::string();
            const bool repeatedAssetRef = !assetRef.empty() && takenAssetRefs.contains(assetRef);
            if (!assetRef.empty()) takenAssetRefs.insert(assetRef);
            // The package's key is asked for before its draft is written:
            // both take the account's lock in this device's stores, where
            // the key's small read would otherwise wait for a write of tens
            // of megabytes (it still waits for the earlier package's draft).
            std::optional<QCoro::Task<PackageKey>> keying;
            if (!repeatedAssetRef) keying.emplace(readPackageKey(holdings.keys, receipt, userId));

            // The draft is written while the package is opened and written
            // into the archive (both only read the payload).
            std::optional<QCoro::Task<void>> drafting;
            if (isCacheablePackageRef(receipt.packageRef, z7)) {
              try {
                drafting.emplace(store.saveEncryptedDraft(receipt.packageRef, *payload, userId));
              } catch (...) {
                acquisitionComplete = false;
              }
            } else {
              acquisitionComplete = false;
            }
            std::exception_ptr stepFailure;
            // A `continue` below leaves this block for the draft's end.
            do {
              try {
                if (repeatedAssetRef) {
                  ++skipped;
                  report(receipt);
                  continue;
                }

                PackageKey key = co_await std::move(*keying);
                if (key.outcome != KeyOutcome::key) {
                  ++(key.outcome == KeyOutcome::unavailable ? locked : unreadable);
                  report(receipt);
                  continue;
                }

                std::exception_ptr packageFailure;
                try {
                  if (!receipt.contentIdentity) {
                    // A queued local edit of this asset stands in for the server's version.
                    OpenedDraft* standIn = nullptr;
                    for (OpenedDraft& draft : holdings.drafts) {
                      if (!draft.used && sameExportPackage(draft.package, receipt.assetRef, receipt.packageRef)) {
                        standIn = &draft;
                        break;
                      }
                    }
                    std::shared_ptr<OpenedVaultOpaquePackage> opened;
                    if (standIn) {
                      opened = co_await tryOpen(*payload, key.in(holdings.keys), isLarge(receipt));
                    } else {
                      opened = co_await openAndAdd(*archive, *payload, key.in(holdings.keys), receipt.assetRef,
                                                   receipt.packageRef, isLarge(receipt));
                    }
                    if (opened) holdings.opened.push_back(opened);
                    if (!opened) {
                      ++(z7 ? unreadable : skipped);
                    } else if (standIn) {
                      holdings.release(opened);
                      standIn->used = true;
                      co_await addAsset(*archive, standIn->package, isLarge(receipt));
                      holdings.release(standIn->package.package);
                      ++exportedAssets;
                    } else {
                      holdings.release(opened);
                      ++exportedAssets;
                    }
                  } else {
                    const BeneficiaryMessageIdentity& identity = *receipt.contentIdentity;
                    if (identity.ownerId() != userId || receipt.assetRef) {
                      throw FormatException("Owner export message binding mismatch.");
                    }
                    std::optional<Bytes> plaintext;
                    try {
                      plaintext.emplace(co_await decryptBeneficiaryMessage(*payload, identity, key.in(holdings.keys)));
                    } catch (const BeneficiaryMessageAuthenticationException&) {
                      if (!z7) throw;
                    } catch (const FormatException&) {
                      if (!z7) throw;
                    }
                    if (plaintext) {
                      holdings.messages.push_back(std::move(*plaintext));
                      Bytes& message = holdings.messages.back();
                      archive->addMessage(identity, message);
                      wipeBytes(std::span<std::uint8_t>(message));
                      ++exportedMessages;
                    } else {
                      ++unreadable;
                    }
                  }
                } catch (...) {
                  packageFailure = std::current_exception();
                }
                if (key.owned) key.owned->dispose();
                if (packageFailure) std::rethrow_exception(packageFailure);
                report(receipt);
              } catch (...) {
                stepFailure = std::current_exception();
              }
            } while (false);
            if (earlierDraft) {
              try {
                co_await std::move(*earlierDraft);
              } catch (...) {
                acquisitionComplete = false;
              }
            }
            earlierDraft = std::move(drafting);
            if (stepFailure) std::rethrow_exception(stepFailure);
          }
        }
      } catch (...) {
        listingFailure = std::current_exception();
      }
      if (earlierDraft) {
        try {
          co_await std::move(*earlierDraft);
        } catch (...) {
          acquisitionComplete = false;
        }
      }
      co_await pages.settle();
      if (listingFailure) std::rethrow_exception(listingFailure);
    }

    if (seen.size() != snapshot.receipts.size()) {
      throw VaultExportException("Package export acquisition is incomplete.");
    }

    // Close the acquisition with the listing's revision; the projection is
    // replaced only when every listed package was acquired.
    const PackageSyncObservation last = observationIn(written, userId);
    bool queued = false;
    for (const std::string& item : written) {
      if (!isMetadataItem(item)) queued = true;
    }
    PackageSyncObservation closed = PackageSyncObservation::initialFor(userId);
    closed.lastCompletedAt =
        !queued && acquisitionComplete ? std::optional<UtcInstant>(clock.now()) : last.lastCompletedAt;
    closed.revision = snapshot.revision;
    closed.acquisitionStarted = true;
    closed.acquisitionComplete = acquisitionComplete;
    closed.queueDrained = !queued;
    std::optional<Json> newProjection;
    if (acquisitionComplete) newProjection = projection;
    co_await persistPackageSyncMetadata(written, closed, store, userId, newProjection);
    publisher.publish(closed, written);

    // Queued local edits with no server version to stand in for come last.
    for (OpenedDraft& draft : holdings.drafts) {
      if (draft.used) continue;
      draft.used = true;
      const bool large =
          draft.package.package->attachmentBytes().size() >= static_cast<std::size_t>(kWorkerPackageBytes);
      co_await addAsset(*archive, draft.package, large);
      holdings.release(draft.package.package);
      ++exportedAssets;
    }

    if (exportedAssets + exportedMessages == 0) {
      const auto pendingCount = static_cast<std::int64_t>(pendingUploads.size());
      if (locked > 0) throw VaultExportKeysUnavailableException(locked, pendingCount, unreadable);
      if (pendingCount < 1) throw VaultExportException("No vault package could be exported.");
      throw VaultExportPendingUploadsException(pendingCount, unreadable);
    }

    VaultExportBuild result;
    if (processedBytes < static_cast<std::uint64_t>(kWorkerPackageBytes)) {
      result.summary = archive->finish();
    } else {
      // The archive's end copies every spooled asset behind the manifest:
      // hundreds of megabytes, on a worker.
      VaultExportArchiveSink* sink = &*archive;
      auto finishing = [sink] { return sink->finish(); };
      result.summary = co_await runOnWorker(finishing);
    }
    result.artifact.exportedCount = exportedAssets + exportedMessages;
    result.artifact.exportedAssetCount = exportedAssets;
    result.artifact.exportedMessageCount = exportedMessages;
    result.artifact.skippedCount = draftFailures + skipped;
    result.artifact.lockedCount = locked;
    result.artifact.unreadableCount = unreadable;
    result.artifact.pendingUploadCount = static_cast<std::int64_t>(pendingUploads.size());
    build.emplace(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  holdings.wipe();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*build);
}

}  // namespace zelvane
