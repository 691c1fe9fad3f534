// The vault's write path as the root builds it for one build of the home
// shell: the asset form's inputs and those of the vault screen's edits and
// deletions, over the root's services (the API client, the offline store, the
// vault key store, the durability marks, the random source, the clock) and
// the shell build's callbacks bound to its authentication generation.
#pragma once

#include <functional>
#include <memory>

#include "app/home/home_shell_inputs.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault/mutations/vault_asset_mutations.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {

class ZelvaneAppRootState;

// The root's view model as the write path's model.
std::shared_ptr<VaultWriteModel> vaultWriteModelOf(ZelvaneAppRootState& root);

// The package write of a new asset (outbox, flush, server) and the texts and
// questions of its failures, over the root's API client, offline store and
// preferences (the debug record) with the shell build's escrow resolver.
AssetPackageStore vaultPackageStoreOf(ZelvaneAppRootState& root, std::shared_ptr<VaultWriteModel> model,
                                      std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver);

// The asset form's inputs for a form opened from `shell`'s build with the
// write protocol the vault screen resolved. The root must outlive the form.
AssetFormInputs assetFormInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell,
                                  VaultPackageWriteProtocol protocol);

// The vault screen's edit and delete inputs for `shell`'s build; `mounted`
// tells whether the screen that started a save still shows.
VaultAssetMutationsInputs vaultAssetMutationsInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell,
                                                      std::function<bool()> mounted);

}  // namespace zelvane
