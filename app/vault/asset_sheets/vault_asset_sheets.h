// What a tap on an asset of the vault screen opens, and the sheets behind it:
// an asset that can be opened here shows its detail sheet (after the owner
// reviewed a conflict of its queued changes, when there is one); an asset
// whose key is not on this device starts the vault unlock; an asset that
// cannot be read here shows the locked-asset sheet. What the owner chooses in
// a sheet (save, delete, unlock) runs after the sheet closed, so its snack
// bar shows over the vault screen; each flow completes when that ran.
#pragma once

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/core/utc_instant.h"
#include "app/records/vault_asset.h"
#include "app/vault/form/asset_form_sheet.h"
#include "app/vault/vault_screen_model.h"

namespace zelvane {

class OfflineStore;
class ZdsSnackBarMessenger;
class ZelvaneApiClient;

// Shows a sheet's or dialog's controller with its route view modally and
// answers the value the controller finished with (the host owns the
// controller from then on), or none when it went without one.
using VaultAssetSheetHost = AssetFormModalHost;
// The conflict review of one asset ref for a session: a review when queued
// changes of that ref were rejected or have no base, else none.
using VaultPackageConflictReviewer =
    std::function<QCoro::Task<std::optional<PackageConflictReview>>(ZelvaneRuntimeSession, std::string assetRef)>;
// The asset's mutation (VaultAssetMutations::saveAssetMutation): the listed
// asset, a deletion or not, the edited asset (or the one marked deleted), the
// review its sheet was opened with, and whether sealed versions are withdrawn.
using VaultAssetSaveMutation = std::function<QCoro::Task<void>(
    VaultAsset listed, bool isDelete, VaultAsset updated, std::optional<PackageConflictReview> review, bool withdraw)>;

struct VaultAssetSheetsInputs {
  VaultAssetSheetHost host;
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureDeviceBoundSessionForUserAction;
  VaultPackageConflictReviewer reviewPackageConflict;
  // The beneficiaries the designation is read from.
  std::shared_ptr<VaultScreenModel> model;
  VaultAssetSaveMutation saveAssetMutation;
  // The vault unlock (may be empty: no unlock is offered then).
  std::function<QCoro::Task<void>()> unlockVaultKeys;
  // Where a failure's snack bar goes (may be gone), in which language, and
  // whether the vault screen is still shown.
  QPointer<ZdsSnackBarMessenger> messenger;
  QString languageCode = QStringLiteral("en");
  std::function<bool()> mounted;
  // The designation field's label: the vault copy's "Beneficiary".
  QString beneficiaryLabel;
};

// The longest the detail sheet waits for the conflict review before it opens
// the asset as the device holds it (as for a server that cannot be reached).
inline constexpr Duration kPackageConflictReviewWait = std::chrono::seconds(10);

// The review through the offline sync service with the app's API client and
// offline store (both outlive the screen); with a scheduler it is given up
// after kPackageConflictReviewWait.
VaultPackageConflictReviewer vaultPackageConflictReviewerOver(const ZelvaneApiClient* apiClient, OfflineStore* store,
                                                              Scheduler* scheduler = nullptr);

// By availability: `available` shows the details, `keyUnavailable` runs the
// unlock (no sheet), `unreadable` shows the locked-asset sheet.
QCoro::Task<void> openVaultAsset(VaultAssetSheetsInputs inputs, VaultAsset asset);

// The session for a user action, the conflict review with it (none without a
// session), the conflict dialog when there is a review (only "Review and save
// the local draft" goes on), then the detail sheet; its save or delete runs
// the mutation with that review. A server that cannot be reached (or a review
// given up) opens the sheet without a review, so an offline edit is queued;
// any other failure of the session or the review shows the binding-failure
// snack bar and opens nothing.
QCoro::Task<void> showVaultAssetDetails(VaultAssetSheetsInputs inputs, VaultAsset asset);

// The locked-asset sheet: Delete runs the mutation as a deletion of the asset
// marked deleted, without a review; "Unlock to open" is offered only for an
// asset whose key is not on this device, and runs the unlock.
QCoro::Task<void> showVaultLockedAssetSheet(VaultAssetSheetsInputs inputs, VaultAsset asset);

}  // namespace zelvane
