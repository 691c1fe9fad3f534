// The snack-bar sentences of the vault screen's edits and deletions: one per
// outcome, held here in the eleven languages (English for any other language
// code). The conflict and the incomplete-sync outcomes use the catalogue's
// packageSyncConflicted and packageSyncIncomplete messages instead.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

enum class VaultAssetMutationMessage {
  editSynced,             // "Asset updated and synced."
  editPendingDurability,  // stored; beneficiaries get it from the next sealing
  editQueued,             // "Asset updated locally. Sync is pending."
  withdrawPending,        // appended to a queued edit that withdraws sealed versions
  bindingFailure,         // the encrypted data does not bind to the asset or its key
  editRejected,           // the server parked the edit
  deleteSynced,           // "Asset deleted and synced."
  deleteQueued,           // hidden here, the remote deletion waits in the outbox
  deleteRejected,         // the server parked the deletion
  deleteNotSynced,        // the deletion failed before it could be queued
  writingNotSetUp,        // offline, and this device never read how to write new assets
};

std::string vaultAssetMutationMessage(VaultAssetMutationMessage message, std::string_view languageCode);

}  // namespace zelvane
