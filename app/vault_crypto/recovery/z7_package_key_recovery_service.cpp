/*
 * Brings back package keys that this device cannot read, and seals the escrow that goes with an
 * upload. A restore works out the unreadable key ids, tries the escrows on the receipts, and turns
 * to the owner packs only for what is left; both stages shrink the same `missing` list. An upload
 * takes the opposite direction: read the package key, borrow the owner key, seal, and open the
 * result again. Session checks are repeated around the awaits, because the session can end while a
 * coroutine is suspended.
 */
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

#include <algorithm>
#include <memory>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/api/zelvane_api_client.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_opener.h"
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

namespace {

// An empty guard means the caller has no session to check; calling an empty std::function would
// throw std::bad_function_call.
void guard(const Z7RecoveryGuard& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void erase(std::vector<std::string>& ids, const std::string& id) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// Callers dereference the escrow after this test, so it must keep checking that one is set. A
// receipt without a key id never matches, and one with neither a content identity nor a non-empty
// asset reference has nothing to bind the escrow to.
bool isEscrowRow(const EncryptedPackageReceipt& receipt, const std::string& keyId) {
  return !receipt.isDeleted && receipt.keyId == keyId && receipt.ownerKeyEscrowBase64Url.has_value() &&
         !receipt.ownerKeyEscrowBase64Url->empty() &&
         (receipt.contentIdentity.has_value() || (receipt.assetRef.has_value() && !receipt.assetRef->empty()));
}

[[noreturn]] void escrowUnavailable(const char* reason) { throw ZelvaneOwnerKeyEscrowUnavailableException(reason); }

}  // namespace

// The base is initialised before the member, so the count is read before the set is moved away.
Z7PackageKeysUnavailableException::Z7PackageKeysUnavailableException(std::set<std::string> assetRefs)
    : ZelvaneException("Z7PackageKeysUnavailableException: " + std::to_string(assetRefs.size()) +
                       " assigned package key(s) are unavailable on this device."),
      assetRefs_(std::move(assetRefs)) {}

Z7PackageKeyRecoveryServer Z7PackageKeyRecoveryServer::of(const ZelvaneApiClient& client) {
  const ZelvaneApiClient* api = &client;
  Z7PackageKeyRecoveryServer server;
  server.packAssignments = [api](std::string sessionToken,
                                 std::string userId) -> QCoro::Task<ZelvaneZ7PackAssignments> {
    return api->getZ7PackAssignments(std::move(sessionToken), std::move(userId));
  };
  server.currentOwnerKeyMaterial = z7CurrentOwnerKeyMaterialReaderOf(client);
  return server;
}

// A failed read counts as not readable, so a broken entry leads to a restore attempt instead of an
// error. The key is only needed for the id comparison and is disposed at once.
QCoro::Task<bool> Z7PackageKeyRecoveryService::isReadable(std::string keyId, std::string userId) {
  try {
    std::optional<VaultLocalPackageKey> key = co_await packageKeys_.readZ7PackageKeyById(keyId, userId);
    const bool readable = key.has_value() && key->keyId() == keyId;
    if (key.has_value()) key->dispose();
    co_return readable;
  } catch (...) {
    co_return false;
  }
}

// Holds `receipts` by reference across awaits, so the caller has to keep the vector alive until
// the task ends.
QCoro::Task<std::vector<std::string>> Z7PackageKeyRecoveryService::unreadableCurrentKeyIds(
    const std::vector<EncryptedPackageReceipt>& receipts, std::string userId) {
  std::vector<std::string> current;
  for (const EncryptedPackageReceipt& receipt : receipts) {
    if (receipt.isDeleted || !receipt.keyId.has_value() || !isZ7PackageKeyId(*receipt.keyId)) continue;
    // Keeps the first occurrence only: receipts with keys A, B, A give A, B, and each id is read
    // from the store once.
    if (!contains(current, *receipt.keyId)) current.push_back(*receipt.keyId);
  }
  std::vector<std::string> unreadable;
  for (const std::string& keyId : current) {
    const bool readable = co_await isReadable(keyId, userId);
    if (!readable) unreadable.push_back(keyId);
  }
  co_return unreadable;
}

QCoro::Task<Z7PackageKeyRecoverySources> Z7PackageKeyRecoveryService::fetchSources(
    std::vector<EncryptedPackageReceipt> receipts, std::string sessionToken, std::string userId) {
  Z7PackageKeyRecoverySources sources;
  sources.packages = std::move(receipts);
  const std::vector<std::string> unreadable = co_await unreadableCurrentKeyIds(sources.packages, userId);
  // With nothing to restore the server is not asked. The assignments then stay empty with the flag
  // false, which differs from a failed fetch.
  if (unreadable.empty()) co_return sources;
  try {
    sources.assignments.emplace(co_await server_.packAssignments(sessionToken, userId));
  } catch (...) {
    sources.assignments.reset();
    // Recorded instead of thrown, because the escrows on the receipts can still restore keys
    // without the assignments.
    sources.assignmentsUnavailable = true;
  }
  co_return sources;
}

QCoro::Task<Z7PackageKeyRestoreReport> Z7PackageKeyRecoveryService::restoreWithStoredOwnerKey(
    std::vector<EncryptedPackageReceipt> receipts, Z7RecoveryGuard requireCurrentSession, std::string sessionToken,
    std::string userId) {
  guard(requireCurrentSession);
  auto sources =
      std::make_shared<Z7PackageKeyRecoverySources>(co_await fetchSources(std::move(receipts), sessionToken, userId));
  guard(requireCurrentSession);
  Z7PackageKeyRecoveryService* self = this;
  // A lambda coroutine reaches its captures through the lambda object, so `restore` is a named
  // local that lives through the await below. The sources are shared because the fallback report
  // also reads them.
  auto restore = [self, sources, requireCurrentSession, userId](
                     SensitiveBytes& ownerKey, std::string ownerKeyId,
                     Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Z7PackageKeyRestoreReport> {
    co_return co_await self->restoreWithVerifiedOwnerKey(ownerKey, std::move(ownerKeyId), requireCurrentSession,
                                                         *sources, userId);
  };
  std::optional<Z7PackageKeyRestoreReport> report;
  try {
    // Only an unavailable stored owner key becomes a report; other errors, such as one from the
    // session guard inside the callback, go on to the caller.
    report.emplace(co_await withVerifiedStoredZ7CurrentOwnerKey(restore, server_.currentOwnerKeyMaterial, ownerKeys_,
                                                                sessionToken, userId));
  } catch (const Z7StoredOwnerKeyUnavailableException&) {
    report.reset();
  }
  if (report.has_value()) co_return *report;
  // Checked first, so that an ended session is not reported as a missing owner key.
  guard(requireCurrentSession);
  co_return Z7PackageKeyRestoreReport{.assignmentsUnavailable = sources->assignmentsUnavailable,
                                      .ownerKeyUnavailable = true};
}

QCoro::Task<Z7PackageKeyRestoreReport> Z7PackageKeyRecoveryService::restoreWithVerifiedOwnerKey(
    SensitiveBytes& ownerKey, std::string ownerKeyId, Z7RecoveryGuard requireCurrentSession,
    Z7PackageKeyRecoverySources sources, std::string userId) {
  guard(requireCurrentSession);
  // Worked out again, because the sources do not carry the list and the store may have changed
  // since they were fetched.
  std::vector<std::string> missing = co_await unreadableCurrentKeyIds(sources.packages, userId);
  guard(requireCurrentSession);
  co_await restoreFromEscrows(ownerKey, requireCurrentSession, sources.packages, missing, userId);
  if (!missing.empty() && sources.assignments.has_value()) {
    co_await restoreFromOwnerPacks(ownerKey, ownerKeyId, requireCurrentSession, *sources.assignments, missing, userId);
  }
  guard(requireCurrentSession);
  // The report names the inputs that were lacking, not the keys that came back: a key that no
  // source could restore leaves both flags unchanged.
  co_return Z7PackageKeyRestoreReport{.assignmentsUnavailable = sources.assignmentsUnavailable,
                                      .ownerKeyUnavailable = false};
}

// False also covers a guard error thrown during the write. Callers therefore run the guard again
// right after this call, which brings an ended session back to the surface.
QCoro::Task<bool> Z7PackageKeyRecoveryService::storeRestored(const VaultLocalPackageKey& key, Z7RecoveryGuard guardFn,
                                                             std::string userId) {
  // Staged (marker, read-back, promotion) when the caller has a session guard.
  try {
    co_await packageKeys_.writeZ7PackageKeyById(key, userId, guardFn);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<void> Z7PackageKeyRecoveryService::restoreFromEscrows(SensitiveBytes& ownerKey,
                                                                  const Z7RecoveryGuard& guardFn,
                                                                  const std::vector<EncryptedPackageReceipt>& receipts,
                                                                  std::vector<std::string>& missing,
                                                                  std::string userId) {
  // Looks for a usable row first, so that no opener is derived when the receipts hold no escrow
  // for a missing key.
  bool anyRow = false;
  for (const std::string& keyId : missing) {
    for (const EncryptedPackageReceipt& receipt : receipts) anyRow = anyRow || isEscrowRow(receipt, keyId);
  }
  if (!anyRow) co_return;
  std::unique_ptr<Z7PackageKeyEscrowOpener> opener;
  try {
    opener = co_await Z7PackageKeyEscrowOpener::derive(userId, ownerKey);
  } catch (...) {
    opener.reset();
  }
  // Without an opener `missing` stays as it is, and the owner packs still get their turn.
  if (!opener) {
    guard(guardFn);
    co_return;
  }
  // What escapes the loop, such as a guard error, is held until the opener has been disposed, then
  // rethrown.
  std::exception_ptr failure;
  try {
    // Iterates over a copy, because erasing from `missing` would invalidate the loop's iterators.
    const std::vector<std::string> wanted = missing;
    for (const std::string& keyId : wanted) {
      // Receipts sharing a key id are fallbacks for each other. If the escrow on the first does
      // not open and the one on the second does, the key is stored from the second, leaves
      // `missing`, and the remaining receipts are not tried.
      for (const EncryptedPackageReceipt& receipt : receipts) {
        if (!isEscrowRow(receipt, keyId)) continue;
        guard(guardFn);
        bool restored = false;
        std::optional<VaultLocalPackageKey> opened;
        try {
          Z7PackageKeyEscrowBinding binding{.assetRef = receipt.assetRef,
                                            .contentIdentity = receipt.contentIdentity,
                                            .packageRef = receipt.packageRef};
          opened.emplace(co_await opener->open(*receipt.ownerKeyEscrowBase64Url, binding, keyId));
        } catch (...) {
          opened.reset();
        }
        if (opened.has_value()) {
          guard(guardFn);
          restored = co_await storeRestored(*opened, guardFn, userId);
          opened->dispose();
        }
        guard(guardFn);
        if (restored) {
          erase(missing, keyId);
          break;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  opener->dispose();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> Z7PackageKeyRecoveryService::restoreFromOwnerPacks(SensitiveBytes& ownerKey, std::string ownerKeyId,
                                                                     const Z7RecoveryGuard& guardFn,
                                                                     const ZelvaneZ7PackAssignments& assignments,
                                                                     std::vector<std::string>& missing,
                                                                     std::string userId) {
  for (const ZelvaneZ7PackAssignment& assignment : assignments.assignments) {
    if (missing.empty()) break;
    if (!assignment.ownerPackEnvelope.has_value()) continue;
    // Skips packs that cannot help: with only K3 missing, a pack of K1 and K2 stays closed, while
    // one of K3 and K4 is opened and just K3 is stored.
    const bool needed =
        std::any_of(assignment.packages.begin(), assignment.packages.end(),
                    [&](const ZelvaneZ7PackAssignmentPackage& p) { return contains(missing, p.keyId); });
    if (!needed) continue;
    guard(guardFn);
    // Working copy shared with the callback, which erases each key it stores. It is written back
    // after the pack, whether or not the opening ended in an error.
    auto state = std::make_shared<std::vector<std::string>>(missing);
    bool opened = true;
    try {
      std::vector<Z7PackAssignmentEntry> entries;
      // Lists the packages of the whole pack, including those whose keys are already readable
      // here.
      for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages) {
        entries.emplace_back(package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes, package.keyId);
      }
      Z7OwnerPackEnvelope envelope{.ownerKeyId = ownerKeyId,
                                   .binding = {.ownerId = userId,
                                               .stablePackId = assignment.stablePackId,
                                               .stablePackRootSha256 = assignment.stablePackRootSha256,
                                               .stablePackByteSize = assignment.stablePackByteSize},
                                   .contextSha256 = assignment.ownerPackEnvelope->contextSha256,
                                   .ciphertextBase64url = assignment.ownerPackEnvelope->ciphertextBase64Url};
      Z7PackageKeyRecoveryService* self = this;
      const Z7RecoveryGuard guardCopy = guardFn;
      Z7OwnerPackCallback storeKeys = [self, state, guardCopy,
                                       userId](const std::vector<VaultLocalPackageKey>& keys) -> QCoro::Task<void> {
        for (const VaultLocalPackageKey& key : keys) {
          // Passes over keys that were readable before or were already stored from this pack.
          if (!contains(*state, key.keyId())) continue;
          guard(guardCopy);
          const bool stored = co_await self->storeRestored(key, guardCopy, userId);
          guard(guardCopy);
          if (stored) erase(*state, key.keyId());
        }
      };
      co_await withOpenedZ7OwnerPack(std::move(envelope), std::move(entries), ownerKey, storeKeys);
    } catch (...) {
      opened = false;
    }
    // Keys stored before a later failure of the same pack stay restored.
    missing = *state;
    // A guard error from the callback was swallowed above with the rest. Asking again ends the
    // restore if the session is gone; otherwise the next pack is tried.
    if (!opened) guard(guardFn);
  }
}

QCoro::Task<std::set<std::string>> Z7PackageKeyRecoveryService::missingAssignedPackageAssetRefs(
    std::string sessionToken, std::string userId) {
  std::optional<ZelvaneZ7PackAssignments> assignments;
  try {
    assignments.emplace(co_await server_.packAssignments(sessionToken, userId));
  } catch (...) {
    // An empty result is therefore no proof that every assigned key is readable.
    co_return std::set<std::string>{};
  }
  // Remembers the answer per key id. For packages a1 and a2 under K1 and a3 under K2, with only K1
  // unreadable, the store is read twice and the result is a1 and a2.
  std::map<std::string, bool> readable;
  std::set<std::string> missing;
  for (const ZelvaneZ7PackAssignment& assignment : assignments->assignments) {
    for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages) {
      auto known = readable.find(package.keyId);
      if (known == readable.end()) {
        const bool isReadableKey = co_await isReadable(package.keyId, userId);
        known = readable.emplace(package.keyId, isReadableKey).first;
      }
      if (!known->second) missing.insert(package.assetRef);
    }
  }
  co_return missing;
}

// Asks for the session before sealing, after sealing and after the trial opening, so an escrow is
// not handed back once the session has ended.
QCoro::Task<std::string> Z7PackageKeyRecoveryService::sealAndCheckEscrow(SensitiveBytes& ownerKey,
                                                                         const Z7OwnerKeyEscrowUpload& upload,
                                                                         const VaultLocalPackageKey& packageKey) {
  upload.requireSessionSeal();
  Z7PackageKeyEscrowBinding binding{
      .assetRef = upload.assetRef, .contentIdentity = upload.contentIdentity, .packageRef = upload.packageRef};
  const std::string escrow =
      co_await sealZ7PackageKeyEscrow(binding, upload.deviceId, upload.userId, ownerKey, packageKey, random_);
  upload.requireSessionSeal();
  // The escrow counts only once this device has opened it again.
  std::unique_ptr<Z7PackageKeyEscrowOpener> opener = co_await Z7PackageKeyEscrowOpener::derive(upload.userId, ownerKey);
  std::exception_ptr failure;
  try {
    // Only the fact that it opens under the expected key id matters, so the reopened key is
    // dropped at once.
    VaultLocalPackageKey reopened = co_await opener->open(escrow, binding, upload.packageKeyId);
    reopened.dispose();
  } catch (...) {
    failure = std::current_exception();
  }
  opener->dispose();
  if (failure) std::rethrow_exception(failure);
  upload.requireSessionSeal();
  co_return escrow;
}

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7PackageKeyRecoveryService::resolveOwnerKeyEscrowForUpload(
    Z7OwnerKeyEscrowUpload upload) {
  // Tests for a prefix, as rfind from position 0 can match only at the start. It comes before the
  // checks, so a legacy key needs neither a session nor a present owner.
  if (upload.packageKeyId.rfind(kZ7PackageKeyIdPrefix, 0) != 0) co_return std::nullopt;
  // A content identity is enough by itself; otherwise an asset reference of blanks counts as
  // missing.
  if (!upload.contentIdentity.has_value() &&
      (!upload.assetRef.has_value() || trimZelvaneText(*upload.assetRef).empty())) {
    escrowUnavailable("asset_ref_missing");
  }
  // The session comes first, so its reason wins when the owner is absent as well.
  upload.requireSessionSeal();
  upload.requireOwnerPresent();
  std::optional<VaultLocalPackageKey> packageKey;
  try {
    packageKey = co_await packageKeys_.readZ7PackageKeyById(upload.packageKeyId, upload.userId);
  } catch (...) {
    // A failed read is treated like an absent key. The session check that follows runs before the
    // key is judged, so an ended session keeps its own reason.
    packageKey.reset();
  }
  // From here on errors are held back until the package key has been disposed at the end.
  std::exception_ptr failure;
  std::optional<std::string> escrow;
  try {
    upload.requireSessionSeal();
    if (!packageKey.has_value() || packageKey->keyId() != upload.packageKeyId)
      escrowUnavailable("package_key_unavailable");
    try {
      const Z7PackageKeyEscrowBinding binding{
          .assetRef = upload.assetRef, .contentIdentity = upload.contentIdentity, .packageRef = upload.packageRef};
      // Checked before the owner key is involved: the same error during sealing would be reported
      // as "owner_key_unavailable".
      requireZ7PackageKeyEscrowSealInputs(binding, upload.deviceId, upload.userId, *packageKey);
    } catch (const ArgumentError&) {
      escrowUnavailable("escrow_binding_invalid");
    } catch (const Z7PackageKeyEscrowIntegrityException&) {
      escrowUnavailable("escrow_binding_invalid");
    }
    // Read here and not left to the call below, so a failure of this request reaches the caller
    // unchanged.
    ZelvaneZ7CurrentOwnerKeyMaterial material =
        co_await server_.currentOwnerKeyMaterial(upload.sessionToken, upload.userId);
    // Both conditions are asked again, as they may have changed during the server request.
    upload.requireSessionSeal();
    upload.requireOwnerPresent();
    Z7PackageKeyRecoveryService* self = this;
    // Points into this coroutine's frame; `packageKey` must not be disposed or replaced before the
    // sealing has ended.
    const VaultLocalPackageKey* key = &*packageKey;
    const auto request = std::make_shared<const Z7OwnerKeyEscrowUpload>(upload);
    auto seal = [self, request, key](SensitiveBytes& ownerKey, std::string,
                                     Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> {
      co_return co_await self->sealAndCheckEscrow(ownerKey, *request, *key);
    };
    bool sealed = true;
    try {
      escrow.emplace(co_await withVerifiedStoredZ7CurrentOwnerKey(seal, server_.currentOwnerKeyMaterial, ownerKeys_,
                                                                  upload.sessionToken, upload.userId, material));
    } catch (...) {
      sealed = false;
    }
    if (!sealed) {
      // A stale session fails here with its own reason.
      upload.requireSessionSeal();
      escrowUnavailable("owner_key_unavailable");
    }
    upload.requireSessionSeal();
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and on failure alike, before any rethrow.
  if (packageKey.has_value()) packageKey->dispose();
  if (failure) std::rethrow_exception(failure);
  // Reached only without a failure, in which case the sealing step has set `escrow`.
  co_return EncryptedPackageOwnerKeyEscrow(*escrow);
}

}  // namespace zelvane
