/*
 * Turns the server's package listing into drafts, assets and a sync record, with
 * rehydrateEncryptedPackages as the driver. The listing is gathered into one vector of receipts,
 * which the key snapshot, the key restore and the asset step read in listing order, so the first
 * receipt of an asset decides. A Z7 package that can't be opened becomes a placeholder, while a
 * failure of the run itself throws and, from step 3 on, leaves the start mark in place. `complete`
 * and `foundOperation` collect what the end mark will say.
 */
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"

#include <map>
#include <set>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/clock.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {

namespace {

std::string trimmedAssetRef(const EncryptedPackageReceipt& receipt) {
  return receipt.assetRef.has_value() ? trimZelvaneText(*receipt.assetRef) : "";
}

// Compares the texts untrimmed, unlike the payload conversion, so blanks around the algorithm are
// refused here. True also promises that keyId is set, which the callers rely on when they
// dereference it.
bool isWellFormedZ7Package(const EncryptedPackageReceipt& receipt) {
  return receipt.version == std::optional<std::int64_t>(2) &&
         receipt.algorithm == std::optional<std::string>("xchacha20poly1305") && receipt.keyId.has_value() &&
         isZ7PackageKeyId(*receipt.keyId) && isZ7VaultPackageReference(receipt.packageRef);
}

// Any exception counts as none here, the payload constructor's ArgumentError included, so
// rehydrateZ7Package has one case to answer.
std::optional<OpaqueVaultPayload> payloadOrNone(const EncryptedPackageReceipt& receipt) {
  try {
    return toOpaqueVaultPayloadOrNull(receipt);
  } catch (...) {
    return std::nullopt;
  }
}

// The manifest is not at hand, so the asset ref serves as title. serverPackageId is not set, which
// keeps the asset out of serverIds in step 7.
VaultAsset placeholder(const std::string& assetRef, const EncryptedPackageReceipt& receipt,
                       VaultAssetAvailability availability) {
  VaultAsset asset;
  asset.title = assetRef;
  asset.assetRef = assetRef;
  asset.category = VaultAssetCategory::document;
  asset.status = VaultAssetStatus::draft;
  asset.attachmentDigest = receipt.packageRef;
  asset.availability = availability;
  return asset;
}

VaultAsset tombstone(const std::string& assetRef) {
  VaultAsset asset;
  asset.title = assetRef;
  asset.assetRef = assetRef;
  asset.category = VaultAssetCategory::document;
  asset.status = VaultAssetStatus::sealed;
  asset.isDeleted = true;
  return asset;
}

}  // namespace

VaultPackageRehydrationServer VaultPackageRehydrationServer::of(const ZelvaneApiClient& client) {
  // The lambdas keep this pointer, so the client must outlive the returned server and its copies.
  const ZelvaneApiClient* api = &client;
  VaultPackageRehydrationServer server;
  server.readRuntime = [api](std::string token, std::string user) { return api->getZ7RuntimeReadback(token, user); };
  server.listPackages = [api](std::string token, std::string user) { return api->listEncryptedPackages(token, user); };
  return server;
}

// The receipt, key and payload come by reference or pointer and the coroutine suspends, so the
// caller must keep them alive until the task is done; the callers here await it at once.
QCoro::Task<std::optional<VaultAsset>> tryReadVaultAssetManifest(const EncryptedPackageReceipt& receipt,
                                                                 const VaultLocalPackageKey* key,
                                                                 const OpaqueVaultPayload& payload, bool pendingLocal,
                                                                 std::optional<std::string> observedServerPackageId) {
  if (key == nullptr) co_return std::nullopt;
  std::optional<OpenedVaultOpaquePackage> opened;
  try {
    opened.emplace(co_await openVaultOpaquePackage(payload, *key));
  } catch (...) {
    co_return std::nullopt;
  }
  std::optional<VaultAsset> asset;
  if (opened->assetManifest().has_value()) {
    asset = *opened->assetManifest();
    // The receipt's asset ref wins; the manifest's own fills in when the receipt has none.
    asset->assetRef = receipt.assetRef.has_value() ? receipt.assetRef : opened->assetManifest()->assetRef;
    // A pending upload comes with a receipt built on the device, whose packageId may be the text
    // "local", so the id observed on the server, or none, is used instead.
    asset->serverPackageId = pendingLocal ? observedServerPackageId : std::optional<std::string>(receipt.packageId);
    asset->attachmentDigest = receipt.packageRef;
    // An operation id sealed into the manifest says nothing about the present outbox; the overlay
    // sets the current one afterwards.
    asset->pendingOperationId.reset();
    asset->availability = VaultAssetAvailability::available;
  }
  opened->dispose();
  co_return asset;
}

QCoro::Task<VaultPackageRehydrationService::Z7PackageRehydration> VaultPackageRehydrationService::rehydrateZ7Package(
    std::string assetRef, EncryptedPackageReceipt receipt, std::string userId) {
  const std::optional<OpaqueVaultPayload> payload =
      isWellFormedZ7Package(receipt) ? payloadOrNone(receipt) : std::nullopt;
  // No draft is written on this path, and the false makes the caller mark the run incomplete.
  if (!payload.has_value())
    co_return Z7PackageRehydration{placeholder(assetRef, receipt, VaultAssetAvailability::unreadable), false};
  try {
    bool saved = true;
    const std::vector<std::string> draftKeys = {receipt.packageRef, assetRef};
    for (const std::string& key : draftKeys) {
      // Each save has its own try, so a failure under the package ref still lets the one under the
      // asset ref run; either failure leaves saved false.
      try {
        co_await offlineStore_.saveEncryptedDraft(key, *payload, userId);
      } catch (...) {
        saved = false;
      }
    }
    std::optional<VaultLocalPackageKey> packageKey;
    try {
      packageKey = co_await keys_.readZ7PackageKeyById(*receipt.keyId, userId);
    } catch (...) {
      packageKey.reset();
    }
    // A key that can't be read, is absent or carries another id is one case. The drafts have been
    // tried by then, so a missing key alone doesn't make the run incomplete.
    if (!packageKey.has_value() || packageKey->keyId() != *receipt.keyId) {
      co_return Z7PackageRehydration{placeholder(assetRef, receipt, VaultAssetAvailability::keyUnavailable), saved};
    }
    std::optional<VaultAsset> asset =
        co_await tryReadVaultAssetManifest(receipt, &*packageKey, *payload, false, std::nullopt);
    packageKey->dispose();
    if (!asset.has_value()) asset = placeholder(assetRef, receipt, VaultAssetAvailability::unreadable);
    co_return Z7PackageRehydration{std::move(*asset), saved};
  } catch (...) {
  }
  // Reached when something outside the inner handlers threw; the drafts then count as not saved.
  co_return Z7PackageRehydration{placeholder(assetRef, receipt, VaultAssetAvailability::unreadable), false};
}

QCoro::Task<void> VaultPackageRehydrationService::restoreMissingZ7Keys(
    const std::vector<EncryptedPackageReceipt>& receipts, std::string deviceId, std::function<void()> guard,
    std::string sessionToken, std::string userId) {
  std::set<std::string> looked;
  bool missing = false;
  for (const EncryptedPackageReceipt& receipt : receipts) {
    if (receipt.isDeleted || (trimmedAssetRef(receipt).empty() && !receipt.contentIdentity.has_value())) continue;
    // The well-formed check must come first, as it guarantees the keyId dereferenced after it. The
    // set then limits the key store to one read per key id.
    if (!isWellFormedZ7Package(receipt) || !looked.insert(*receipt.keyId).second) continue;
    std::optional<VaultLocalPackageKey> key;
    try {
      key = co_await keys_.readZ7PackageKeyById(*receipt.keyId, userId);
    } catch (...) {
      key.reset();
    }
    const bool present = key.has_value() && key->keyId() == *receipt.keyId;
    if (key.has_value()) key->dispose();
    if (!present) {
      // One missing key is enough to stop looking, because the restore is handed all the receipts
      // and not a list of missing keys.
      missing = true;
      break;
    }
  }
  if (!missing || !restorePackageKeys_) co_return;
  bool restoreFailed = false;
  try {
    Z7PackageKeyRestoreCall call{.userId = userId,
                                 .deviceId = deviceId,
                                 .sessionToken = sessionToken,
                                 .packages = receipts,
                                 .requireCurrentSession = guard};
    co_await restorePackageKeys_(std::move(call));
  } catch (...) {
    restoreFailed = true;
  }
  // A failed restore is let pass if the guard returns; packages whose key is still missing then
  // show as keyUnavailable.
  if (restoreFailed) guard();
}

QCoro::Task<VaultPackageRehydrationResult> VaultPackageRehydrationService::rehydrateEncryptedPackages(
    std::string deviceId, std::function<void()> guard, std::string sessionToken, std::string userId) {
  // 1. Mode.
  const ZelvaneZ7RuntimeReadback runtime = co_await server_.readRuntime(sessionToken, userId);
  const bool z7 = runtime.accountState == ZelvaneZ7AccountState::current;
  std::optional<VaultLocalPackageKey> vaultKey;
  if (!z7) {
    // A current account has keys looked up by id later on, while a pre-cutover account opens its
    // packages with the one key read below. Other states throw before the start mark, so the
    // stored metadata stays as it was.
    if (runtime.accountState != ZelvaneZ7AccountState::preCutover) {
      throw StateError("Package rehydration is unavailable for " + std::string(wireValue(runtime.accountState)) + ".");
    }
    if (!runtime.legacyReleaseMaterialPresent)
      throw StateError("PRE_CUTOVER package rehydration requires legacy materials.");
    vaultKey = co_await keys_.readPackageKey(userId);
  }
  // 2. Start mark.
  const std::vector<std::string> firstRead = co_await offlineStore_.pendingSyncItems(userId);
  const std::optional<Json> metadata = packageSyncMetadata(firstRead, userId);
  const PackageSyncObservation previous = metadata.has_value()
                                              ? PackageSyncObservation::fromJson(metadata->at("observation"))
                                              : PackageSyncObservation::initialFor(userId);
  PackageSyncObservation started = previous;
  started.userId = userId;
  started.acquisitionStarted = true;
  started.acquisitionComplete = false;
  started.queueDrained = false;
  co_await persistPackageSyncMetadata(firstRead, started, offlineStore_, userId);
  // Read again because the mark just written changed the outbox. The overlay and the end mark both
  // work from this reading, so an upload queued during the run makes the end mark's
  // compare-and-swap conflict instead of being overlooked.
  const std::vector<std::string> secondRead = co_await offlineStore_.pendingSyncItems(userId);

  // 3. Listing and first drafts.
  std::vector<EncryptedPackageReceipt> receipts;
  std::set<std::string> seenInListing;
  std::optional<std::int64_t> revision;
  bool finished = false;
  {
    QCoro::AsyncGenerator<EncryptedPackagePage> pages = server_.listPackages(sessionToken, userId);
    for (auto page = co_await pages.begin(); page != pages.end(); co_await ++page) {
      const EncryptedPackagePage& current = *page;
      if (!revision.has_value()) revision = current.revision;
      // The first page sets the revision. A page from another one, say 5 after 4, would mix two
      // states of the server into one listing.
      if (current.revision != *revision) throw OfflineStoreConflictException();
      // Only a page with neither items nor cursor finishes the listing; a generator that just
      // stops leaves this false and the run ends in a conflict.
      if (current.items.empty() && !current.nextCursor.has_value()) finished = true;
      for (const EncryptedPackageReceipt& receipt : current.items) {
        receipts.push_back(receipt);
        if (receipt.assetRef.has_value()) {
          // The ref is noted before the deleted check, so a deleted first receipt also blocks the
          // later ones: with p3 deleted and then p4 live for one asset, neither gets a draft here.
          if (!seenInListing.insert(*receipt.assetRef).second) continue;
        }
        if (receipt.isDeleted) continue;
        const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receipt);
        if (!payload.has_value()) continue;
        // Checked on both sides of the write, since the caller's hydration can go out of date
        // while the save is suspended.
        guard();
        co_await offlineStore_.saveEncryptedDraft(receipt.packageRef, *payload, userId);
        guard();
      }
      if (finished) break;
    }
  }
  if (!finished) throw OfflineStoreConflictException();
  guard();

  // 4. Server key snapshot.
  std::vector<std::string> keyIds;
  for (const EncryptedPackageReceipt& receipt : receipts) {
    // Takes in each live receipt, also the later ones of an asset already listed, so the keys of
    // those versions count as referenced too.
    if (receipt.isDeleted || !receipt.keyId.has_value()) continue;
    const std::string keyId = trimZelvaneText(*receipt.keyId);
    if (!keyId.empty()) keyIds.push_back(keyId);
  }
  snapshot_.record(keyIds, userId);

  // 5. Missing Z7 keys.
  if (z7) co_await restoreMissingZ7Keys(receipts, deviceId, guard, sessionToken, userId);

  // 6. Assets.
  std::vector<VaultAsset> assets;
  std::map<std::string, UtcInstant> updatedAt;
  bool complete = true;
  std::set<std::string> seen;
  Json projection = Json::object();
  for (const EncryptedPackageReceipt& receipt : receipts) {
    // Again the first receipt of an asset decides, here under the untrimmed ref. A deleted asset
    // keeps an entry whose packageRef is null.
    if (receipt.assetRef.has_value() && !projection.contains(*receipt.assetRef)) {
      Json entry = Json::object();
      entry["packageRef"] = receipt.isDeleted ? Json(nullptr) : Json(receipt.packageRef);
      entry["packageId"] = receipt.packageId;
      projection[*receipt.assetRef] = entry;
    }
    const std::string assetRef = trimmedAssetRef(receipt);
    if (assetRef.empty()) {
      if (receipt.isDeleted) continue;
      const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receipt);
      if (payload.has_value()) {
        co_await offlineStore_.saveEncryptedDraft(receipt.packageRef, *payload, userId);
      } else {
        complete = false;
      }
      continue;
    }
    if (!seen.insert(assetRef).second) continue;
    if (receipt.isDeleted) {
      assets.push_back(tombstone(assetRef));
      continue;
    }
    if (!z7) {
      const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receipt);
      if (!payload.has_value()) {
        complete = false;
        continue;
      }
      co_await offlineStore_.saveEncryptedDraft(receipt.packageRef, *payload, userId);
      std::optional<VaultAsset> asset = co_await tryReadVaultAssetManifest(
          receipt, vaultKey.has_value() ? &*vaultKey : nullptr, *payload, false, std::nullopt);
      // A package the vault key doesn't open yields neither asset nor placeholder, yet the run can
      // stay complete, because its draft is saved.
      if (asset.has_value()) {
        updatedAt.insert_or_assign(assetRef, receipt.createdAt);
        assets.push_back(std::move(*asset));
      }
      continue;
    }
    Z7PackageRehydration rehydrated = co_await rehydrateZ7Package(assetRef, receipt, userId);
    if (!rehydrated.draftsSaved) complete = false;
    updatedAt.insert_or_assign(assetRef, receipt.createdAt);
    assets.push_back(std::move(rehydrated.asset));
  }

  // 7. Outbox overlay.
  std::map<std::string, std::string> serverIds;
  for (const VaultAsset& asset : assets) {
    if (asset.assetRef.has_value() && asset.serverPackageId.has_value())
      serverIds.emplace(*asset.assetRef, *asset.serverPackageId);
  }
  bool foundOperation = false;
  for (const std::string& item : secondRead) {
    if (isPackageSyncMetadata(item)) continue;
    const ZelvaneSyncOperation operation = ZelvaneSyncOperation::fromStorageItem(item);
    if (operation.kind() != ZelvaneSyncOperationKind::storeEncryptedPackage ||
        operation.userId() != std::optional<std::string>(userId) || !operation.assetRef().has_value() ||
        !operation.packageRef().has_value()) {
      continue;
    }
    foundOperation = true;
    const std::optional<OpaqueVaultPayload> draft =
        co_await offlineStore_.readEncryptedDraft(*operation.packageRef(), userId);
    // Ends the run before the end mark, so the metadata goes on showing an acquisition that
    // started and didn't complete.
    if (!draft.has_value()) throw StateError("Recoverable local draft is missing.");
    std::optional<VaultLocalPackageKey> packKey;
    const VaultLocalPackageKey* key = vaultKey.has_value() ? &*vaultKey : nullptr;
    if (z7) {
      // The draft names its own key; the listed version of the asset may use another.
      packKey = co_await keys_.readZ7PackageKeyById(draft->keyId(), userId);
      key = packKey.has_value() ? &*packKey : nullptr;
    }
    // Holds the exception so that packKey is disposed before it travels on.
    std::exception_ptr failure;
    try {
      const bool serverBase =
          operation.base().has_value() && operation.base()->kind() == EncryptedPackageBase::Kind::package;
      // A receipt made up for the draft, so that one manifest reader serves listed and queued
      // packages alike.
      EncryptedPackageReceipt local;
      local.packageId = serverBase ? operation.base()->id() : "local";
      local.userId = userId;
      local.packageRef = *operation.packageRef();
      local.assetRef = operation.assetRef();
      local.cipherSize = 0;
      local.createdAt = draft->createdAt();
      std::optional<std::string> observed;
      // The id just listed wins over the one the upload was based on.
      if (const auto known = serverIds.find(*operation.assetRef()); known != serverIds.end()) {
        observed = known->second;
      } else if (serverBase) {
        observed = operation.base()->id();
      }
      std::optional<VaultAsset> asset = co_await tryReadVaultAssetManifest(local, key, *draft, true, observed);
      if (asset.has_value()) {
        // Removes the listed asset and the result of an earlier upload for the same ref, so the
        // last upload in the outbox shows. If the draft doesn't open, what was there stays.
        std::erase_if(assets, [&](const VaultAsset& a) { return a.assetRef == asset->assetRef; });
        asset->status = VaultAssetStatus::draft;
        asset->pendingOperationId = operation.operationId();
        if (asset->assetRef) updatedAt.insert_or_assign(*asset->assetRef, draft->createdAt());
        assets.push_back(std::move(*asset));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (packKey.has_value()) packKey->dispose();
    if (failure) std::rethrow_exception(failure);
  }
  // Held until here because the overlay opens pre-cutover drafts with it.
  if (vaultKey.has_value()) vaultKey->dispose();

  // 8. End mark.
  PackageSyncObservation ended = previous;
  ended.userId = userId;
  if (!foundOperation && complete) ended.lastCompletedAt = clock_.now();
  ended.revision = revision;
  ended.acquisitionStarted = true;
  ended.acquisitionComplete = complete;
  ended.queueDrained = !foundOperation;
  // The metadata keeps its previous projection unless this run was complete.
  std::optional<Json> endProjection;
  if (complete) endProjection = projection;
  co_await persistPackageSyncMetadata(secondRead, ended, offlineStore_, userId, endProjection);
  VaultPackageRehydrationResult result{std::move(assets), complete, std::move(updatedAt)};
  co_return result;
}

}  // namespace zelvane
