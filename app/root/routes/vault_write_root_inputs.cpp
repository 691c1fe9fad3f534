/*
 * Joins the vault's write path to the root's services, for new assets as well as for edits and
 * deletions. A form's store callback starts a free coroutine that reads the services from the root
 * at that moment, while the other inputs take theirs when they are built. The form and its package
 * store share one model adapter; the mutations get one of their own. Both paths use the same
 * outbox recount, which does nothing once the root is gone. Most services are passed as borrowed
 * pointers, so the root's services have to outlive whatever uses these inputs.
 */
#include "app/root/routes/vault_write_root_inputs.h"

#include <QPointer>

#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault/write/vault_encrypted_package_store.h"
#include "app/vault/write/vault_encrypted_package_store_error.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {

namespace {

// A service the root owns, lent to a write that never outlives the root.
template <typename T>
std::shared_ptr<T> lent(T* service) {
  // The empty deleter makes this a handle without ownership: when the last copy goes, the service
  // stays. The default deleter would destroy an object that the root still owns.
  return std::shared_ptr<T>(service, [](T*) {});
}

// One store of the form's request over the root's services (free function:
// the form's inputs a running store came from may be replaced meanwhile).
QCoro::Task<std::optional<std::string>> storeOn(QPointer<ZelvaneAppRootState> root,
                                                std::shared_ptr<VaultWriteModel> model,
                                                std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> escrow,
                                                AssetPackageStoreRequest request) {
  // A root that is gone is reported as an invalidated attempt, not as an empty result, so the
  // caller can't take it for a store that ended without a value.
  if (!root) throw ZelvaneAuthenticationAttemptInvalidatedException();
  const RootServices& services = root->context().services;
  EncryptedPackageStoreInputs inputs;
  inputs.model = std::move(model);
  inputs.apiClient = services.apiClient;
  inputs.offlineStore = services.offlineStore;
  inputs.ownerKeyEscrowResolver = std::move(escrow);
  inputs.preferences = services.preferences;
  if (services.clock != nullptr) inputs.clock = lent(services.clock);
  inputs.scheduler = services.scheduler;
  inputs.session = std::move(request.session);
  inputs.protocol = request.protocol;
  // The request carries the package as a pointer that may be null; then the field keeps its
  // default. Otherwise the package is copied into the inputs.
  if (request.package != nullptr) inputs.package = *request.package;
  inputs.assetRef = std::move(request.assetRef);
  inputs.readOrCreatedKey = request.legacyKey;
  inputs.existingKey = request.existingLegacyKey;
  co_return co_await storeEncryptedPackage(std::move(inputs));
}

// The outbox counted again for the root's view model; nothing once the root went.
QCoro::Task<void> recountOutboxOn(QPointer<ZelvaneAppRootState> root) {
  if (!root) co_return;
  // The root is used only to start the recount. Nothing here touches it after the wait, so the one
  // check above is enough for this function.
  QCoro::Task<void> recounting = root->offlineQueue().refreshPendingOfflineSyncCount();
  co_await std::move(recounting);
}

}  // namespace

// Each call makes a new adapter over the same app state, so separate adapters still work on one
// state. The result is null when the root has no app state, and callers have to allow for that.
std::shared_ptr<VaultWriteModel> vaultWriteModelOf(ZelvaneAppRootState& root) {
  ZelvaneAppState* state = root.context().services.appState;
  if (state == nullptr) return nullptr;
  return std::make_shared<VaultWriteAppStateModel<ZelvaneAppState>>(*state);
}

AssetPackageStore vaultPackageStoreOf(ZelvaneAppRootState& root, std::shared_ptr<VaultWriteModel> model,
                                      std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  AssetPackageStore store;
  store.store = [guarded, model, ownerKeyEscrowResolver](AssetPackageStoreRequest request) {
    // This callback is no coroutine itself: it hands copies of its captures to one, so a running
    // store doesn't depend on the callback object.
    return storeOn(guarded, model, ownerKeyEscrowResolver, std::move(request));
  };
  // These three callbacks capture nothing, so a failure can still be classified and put into words
  // after the root is gone.
  store.isKycApprovalRequired = [](const std::exception_ptr& failure) { return isKycApprovalRequiredRefusal(failure); };
  store.isDurablyQueuedUpload = [](const std::exception_ptr& failure) { return isDurablyQueuedUpload(failure); };
  store.errorText = [](const std::exception_ptr& failure, std::string_view languageCode) {
    return localizedStoreEncryptedPackageError(languageCode, failure);
  };
  store.recountAfterChange = [guarded] { return recountOutboxOn(guarded); };
  return store;
}

AssetFormInputs assetFormInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell,
                                  VaultPackageWriteProtocol protocol) {
  const RootServices& services = root.context().services;
  AssetFormInputs inputs;
  inputs.model = vaultWriteModelOf(root);
  inputs.apiClient = services.apiClient;
  inputs.protocol = protocol;
  inputs.locale = shell.locale;
  inputs.ensureDeviceBoundSessionForUserAction = shell.ensureDeviceBoundSessionForUserAction;
  inputs.prepareZ7Package = shell.prepareZ7Package;
  inputs.stageZ7PackageMaterial = shell.stageZ7PackageMaterial;
  inputs.abortZ7PackageMaterial = shell.abortZ7PackageMaterial;
  // Both key readers stay unset when there is no key store. They hold the bare pointer without a
  // guard, which is one reason the root must outlive the form.
  if (SecureVaultKeyStore* keys = services.vaultKeys) {
    inputs.readPackageKey = [keys](std::string userId) { return keys->readPackageKey(std::move(userId)); };
    inputs.readOrCreatePackageKey = [keys](std::string userId) {
      return keys->readOrCreatePackageKey(std::move(userId));
    };
  }
  if (services.offlineStore != nullptr) inputs.offlineStore = lent(services.offlineStore);
  // Needs `inputs.model` to be set already: the store takes the same adapter, so the form and its
  // package write share one model. A null model is passed on as it is.
  inputs.packageStore = vaultPackageStoreOf(root, inputs.model, shell.ownerKeyEscrowResolver);
  inputs.random = services.random;
  inputs.clock = services.clock;
  inputs.messages = shell.messages;
  return inputs;
}

VaultAssetMutationsInputs vaultAssetMutationsInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell,
                                                      std::function<bool()> mounted) {
  const RootServices& services = root.context().services;
  VaultAssetMutationsInputs inputs;
  inputs.appState = vaultWriteModelOf(root);
  inputs.sessionRuntime = services.sessionRuntime;
  inputs.ensureDeviceBoundSessionForUserAction = shell.ensureDeviceBoundSessionForUserAction;
  inputs.apiClient = services.apiClient;
  inputs.stageZ7PackageMaterial = shell.stageZ7PackageMaterial;
  inputs.abortZ7PackageMaterial = shell.abortZ7PackageMaterial;
  inputs.ownerKeyEscrowResolver = shell.ownerKeyEscrowResolver;
  inputs.offlineStore = services.offlineStore;
  inputs.vaultKeys = services.vaultKeys;
  // Borrowed from the services without a share in its ownership; null when there is no durability
  // store.
  inputs.durabilityStore = services.z7AssetDurabilityStore.get();
  inputs.random = services.random;
  inputs.clock = services.clock;
  inputs.scheduler = services.scheduler;
  inputs.messenger = shell.messenger;
  // The language is fixed when the inputs are gathered, so a later change of locale shows only in
  // inputs built after it.
  inputs.languageCode = ZelvaneLocalizations::lookup(shell.locale).locale().languageCode();
  inputs.mounted = std::move(mounted);
  inputs.recountAfterChange = [guarded = QPointer<ZelvaneAppRootState>(&root)] { return recountOutboxOn(guarded); };
  return inputs;
}

}  // namespace zelvane
