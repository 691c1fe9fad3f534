// The pure parts of the vault export's package acquisition: what the outbox
// says about queued package operations, and which package references the
// export may cache its drafts under. Kept apart from the service so that
// they are tested without a server.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/packages/encrypted_package_receipt.h"

namespace zelvane::vault_export {

// Asset ref -> package ref of every queued store ("kind"
// "storeEncryptedPackage" with non-blank text "assetRef" and "packageRef",
// both trimmed); a later store of an asset wins; items that are not JSON
// objects are ignored. Any user's items count (the outbox is the user's).
std::map<std::string, std::string> pendingLocalPackageRefsByAssetRef(const std::vector<std::string>& items);

// The user's assets whose newest queued operation is a store that is not
// parked for review, names a Z7 package ref ("z7.vaultpkg.v1." + 64 lower-case
// hex) and is not yet among the packages the server lists for that asset
// (deleted receipts left out). An asset with any parked operation does not
// count. In the order the assets first appear in the outbox.
std::vector<std::string> pendingZ7UploadAssetRefs(const std::vector<std::string>& items,
                                                  const std::vector<EncryptedPackageReceipt>& snapshot,
                                                  std::string_view userId);

// Whether `text` is a key the offline store accepts (a letter or digit, then
// at most 127 of A-Z a-z 0-9 . _ : -).
bool isOfflineStorageKey(std::string_view text);

// Whether a listed package may have its payload cached as a draft under its
// package ref: only a ref of the run's own package-reference form, so that a
// ref shaped like an asset ref never overwrites the draft of a queued edit.
bool isCacheablePackageRef(std::string_view packageRef, bool z7);

}  // namespace zelvane::vault_export
