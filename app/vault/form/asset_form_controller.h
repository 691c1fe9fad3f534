// The asset form's logic behind its sheet: the category suggestion from the
// owner's idea, and the submission of the details step's payload (checks,
// encryption on the device, the encrypted draft, the package write, the
// optional beneficiary assignment) ending in the AssetFormSubmission the
// opener reports. The sheet's view holds the steps and the fields and calls
// suggest() and submit(); the flow shows its own failure messages through
// the sheet's readable-message context and tells the view which text it
// showed.
//
// The controller may be destroyed while a call runs (the sheet went): the
// running call then finishes without touching the view, the view model's
// assets or the sheet, and answers none; what was already stored stays stored.
#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/offline/offline_store.h"
#include "app/records/vault_asset.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/form/asset_beneficiary_assignment.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {

class Clock;
class SecureRandom;
class ZelvaneApiClient;

// What the package write of a new asset takes. The pointers stay valid until
// the store's task has finished.
struct AssetPackageStoreRequest {
  const VaultOpaquePackage* package = nullptr;
  std::string assetRef{};
  // The read-or-created legacy vault key; null on the Z7 path.
  const VaultLocalPackageKey* legacyKey = nullptr;
  VaultPackageWriteProtocol protocol = VaultPackageWriteProtocol::z7;
  // The legacy key that existed before this save; null unless it was read.
  const VaultLocalPackageKey* existingLegacyKey = nullptr;
  std::optional<ZelvaneRuntimeSession> session{};
};

// The package write (outbox, flush, server) and how its failures read.
struct AssetPackageStore {
  // The pending operation id when the upload has not finished, else none.
  std::function<QCoro::Task<std::optional<std::string>>(AssetPackageStoreRequest)> store;
  // The server refused the write with 403 "kyc approval required".
  std::function<bool(const std::exception_ptr&)> isKycApprovalRequired;
  // The package is durably queued on the device; only its upload failed.
  std::function<bool(const std::exception_ptr&)> isDurablyQueuedUpload;
  // The text the owner reads for a store failure, in the language of the code.
  std::function<std::string(const std::exception_ptr&, std::string_view languageCode)> errorText;
  // Counts the outbox again once a store the server took is noted as the
  // owner's change, so that the sync status sees it; none: the status waits
  // for the next count.
  std::function<QCoro::Task<void>()> recountAfterChange;
};

struct AssetFormInputs {
  std::shared_ptr<VaultWriteModel> model;
  // The signed-in client (beneficiaries, category suggestion); outlives the form.
  const ZelvaneApiClient* apiClient = nullptr;
  VaultPackageWriteProtocol protocol = VaultPackageWriteProtocol::z7;
  ZelvaneLocale locale{QStringLiteral("it")};
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureDeviceBoundSessionForUserAction;
  // Z7 path (HomeShellInputs' callbacks).
  std::function<QCoro::Task<Z7PreparedVaultPackage>(Z7VaultPackageSource)> prepareZ7Package;
  std::function<QCoro::Task<void>(Z7PreparedVaultPackage)> stageZ7PackageMaterial;
  std::function<QCoro::Task<void>(std::string userId, Z7PreparedVaultPackage)> abortZ7PackageMaterial;
  // Legacy path: the package-key store's reads for the user.
  std::function<QCoro::Task<std::optional<VaultLocalPackageKey>>(std::string userId)> readPackageKey;
  std::function<QCoro::Task<VaultLocalPackageKey>(std::string userId)> readOrCreatePackageKey;
  // Where the encrypted draft is kept.
  std::shared_ptr<OfflineStore> offlineStore;
  AssetPackageStore packageStore;
  // Both outlive the form (the legacy encryption and the new asset refs).
  SecureRandom* random = nullptr;
  const Clock* clock = nullptr;
  // The sheet's place for readable messages; may be null (nothing shown).
  std::shared_ptr<const ReadableMessageContext> messages;
  // The debug log; null logs to Qt's debug output.
  AssetFormLog log;
};

// What one press of "Save item" ended with: the result to close the sheet
// with (none: the sheet stays open on the details step), and the text the
// flow showed, if any.
struct AssetFormSubmitResult {
  std::optional<AssetFormSubmission> submission;
  std::optional<QString> message;
};

// Catalog category -> asset category of the new asset.
VaultAssetCategory assetCategoryForCatalogCategory(VaultCatalogCategory category);
// Suggested asset category -> catalog category.
VaultCatalogCategory catalogCategoryForSuggestion(VaultAssetCategory category);
// Trimmed "" or "__unassigned__": none; else the first beneficiary of the list
// whose trimmed id equals the trimmed value.
std::optional<Beneficiary> beneficiaryForValue(const std::vector<Beneficiary>& beneficiaries, std::string_view value);

class AssetFormController {
 public:
  explicit AssetFormController(AssetFormInputs inputs);
  // The sheet goes: every running call stops at its next step.
  ~AssetFormController();
  AssetFormController(const AssetFormController&) = delete;
  AssetFormController& operator=(const AssetFormController&) = delete;

  // The language code the form's texts are chosen by.
  std::string languageCode() const;

  // The catalog category the server suggests for the idea: none for an idea
  // of blanks, without a device session, while another suggestion runs, when
  // the request fails (logged by type only) or when the sheet went. The idea
  // is sent only here, and never logged.
  QCoro::Task<std::optional<VaultCatalogCategory>> suggest(std::string idea);
  bool suggesting() const;

  // Saves the payload as a new asset of the catalog category. The secret and
  // the notes of the payload are wiped once packed and in any case when the
  // call ends; the attachment's bytes once the sheet closes with a result
  // (a failed attempt leaves them to the details step for the next try).
  // While one submission runs, another answers none at once and stores nothing.
  QCoro::Task<AssetFormSubmitResult> submit(VaultCatalogCategory catalogCategory, VaultAssetDraftPayload payload);

  // The view's submitting flag (set by the details step around submit()).
  bool submitting() const;
  void setSubmitting(bool submitting);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
