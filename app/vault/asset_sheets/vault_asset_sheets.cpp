/*
 * Turns a tap on a vault asset into a sheet, a dialog or an unlock, and passes what the owner
 * chose to the callbacks in the inputs. For the two sheets the choice travels in a shared slot
 * that is read once the host completes; the conflict dialog instead answers through the host's own
 * value. A conflict review fetched before the detail sheet stays with the flow and goes to the
 * mutation with the owner's choice. The flows are coroutines that take inputs and asset by value,
 * so both live in the coroutine while it waits.
 */
#include "app/vault/asset_sheets/vault_asset_sheets.h"

#include <QTimeZone>

#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/with_timeout.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/http_client.h"
#include "app/records/offline/offline_store.h"
#include "app/records/vault_asset_catalog.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/asset_sheets/vault_asset_sheet_rules.h"
#include "app/vault/asset_sheets/vault_asset_sheets_texts.h"
#include "app/vault/asset_sheets/vault_locked_asset_sheet.h"
#include "app/vault/asset_sheets/vault_package_conflict_dialog.h"
#include "app/vault/mutations/vault_asset_mutation_copy.h"
#include "app/vault/vault_asset_designation.h"
#include "app/vault/vault_asset_lock_label.h"

namespace zelvane {

namespace {

// An unset callback counts as a screen that is gone: without one, neither the detail sheet nor a
// failure snack bar is shown.
bool isMounted(const VaultAssetSheetsInputs& inputs) { return inputs.mounted && inputs.mounted(); }

ZelvaneLocalizations localizationsOf(const VaultAssetSheetsInputs& inputs) {
  return ZelvaneLocalizations::lookup(ZelvaneLocale(inputs.languageCode));
}

QString inlineText(VaultAssetSheetText text, const VaultAssetSheetsInputs& inputs) {
  return QString::fromStdString(vaultAssetSheetText(text, inputs.languageCode.toStdString()));
}

// As a coroutine it reports the StateError when its task is awaited, which puts a missing client
// or store inside the try block of showVaultAssetDetails. There it counts as a binding failure,
// not as an unreachable server.
QCoro::Task<std::optional<PackageConflictReview>> reviewOver(const ZelvaneApiClient* apiClient, OfflineStore* store,
                                                             Scheduler* scheduler, ZelvaneRuntimeSession session,
                                                             std::string assetRef) {
  if (apiClient == nullptr || store == nullptr) throw StateError("The conflict review has no API client or store.");
  QCoro::Task<std::optional<PackageConflictReview>> reviewing = ZelvaneOfflineSyncService::reviewPackageConflict(
      *apiClient, std::move(assetRef), session.sessionToken(), *store, session.userId());
  // Without a scheduler there is nothing to measure the wait with, so the review takes as long as
  // the service needs.
  if (scheduler == nullptr) {
    std::optional<PackageConflictReview> review = co_await std::move(reviewing);
    co_return review;
  }
  std::optional<PackageConflictReview> review =
      co_await withTimeout(std::move(reviewing), kPackageConflictReviewWait, *scheduler);
  co_return review;
}

// The conflict dialog; true only for "Review and save the local draft".
QCoro::Task<bool> askToEditDraft(VaultAssetSheetsInputs inputs, QString body) {
  // The texts are looked up on each call from the language code, so the dialog follows the
  // language its flow was started with.
  const ZelvaneLocalizations texts = localizationsOf(inputs);
  VaultPackageConflictDialogTexts dialogTexts;
  dialogTexts.title = texts.packageConflictReviewTitle();
  dialogTexts.body = std::move(body);
  dialogTexts.cancelLabel = texts.cancel();
  dialogTexts.editLabel = texts.packageConflictEditDraft();
  dialogTexts.rightToLeft = texts.locale().textDirection() == Qt::RightToLeft;
  auto* dialog = new VaultPackageConflictDialogController(std::move(dialogTexts));
  const std::optional<QVariant> answer = co_await inputs.host(
      dialog, QString::fromLatin1(kVaultPackageConflictDialogRoute), vaultPackageConflictDialogView());
  // The type is checked before the value because QVariant converts: an int 1 or a non-empty string
  // could also read as true. No answer, or one that is not a bool, counts as a cancel.
  co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

VaultAssetDetailSheetTexts detailSheetTexts(const VaultAssetSheetsInputs& inputs) {
  const ZelvaneLocalizations texts = localizationsOf(inputs);
  const std::string language = inputs.languageCode.toStdString();
  VaultAssetDetailSheetTexts sheet;
  sheet.heading = inlineText(VaultAssetSheetText::detailHeading, inputs);
  sheet.titleLabel = texts.assetTitleFieldLabel();
  sheet.categoryLabel = inlineText(VaultAssetSheetText::category, inputs);
  // The sheet hands back a category by its index, so the labels must keep the order of
  // kVaultCatalogCategories. Index 0 stands for digitalWallets and index 8 for onlineAccounts, for
  // example.
  for (const VaultCatalogCategory category : kVaultCatalogCategories) {
    sheet.categoryLabels.append(QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(category, language)));
  }
  sheet.designationLabel = inputs.beneficiaryLabel;
  sheet.designationHint = inlineText(VaultAssetSheetText::designationHint, inputs);
  sheet.valueLabel = texts.assetEstimatedValueFieldLabel();
  sheet.withdrawTitle = inlineText(VaultAssetSheetText::withdrawTitle, inputs);
  sheet.withdrawSubtitle = inlineText(VaultAssetSheetText::withdrawSubtitle, inputs);
  sheet.deleteLabel = inlineText(VaultAssetSheetText::deleteAction, inputs);
  sheet.saveLabel = inlineText(VaultAssetSheetText::saveAction, inputs);
  sheet.rightToLeft = texts.locale().textDirection() == Qt::RightToLeft;
  sheet.closeTexts = closeGuardTexts(texts);
  return sheet;
}

void showBindingFailure(const VaultAssetSheetsInputs& inputs) {
  if (!isMounted(inputs)) return;
  // The QPointer turns null when the messenger is destroyed, which can happen while the session or
  // the review is awaited; the message is then dropped.
  ZdsSnackBarMessenger* messenger = inputs.messenger.data();
  if (messenger == nullptr) return;
  const std::string text =
      vaultAssetMutationMessage(VaultAssetMutationMessage::bindingFailure, inputs.languageCode.toStdString());
  showReadableMessageOn(*messenger, QString::fromStdString(text), true);
}

}  // namespace

// The null checks run when a review is requested, not here, so building a reviewer over null
// pointers succeeds and its first use fails. The function keeps bare pointers and owns neither the
// client nor the store.
VaultPackageConflictReviewer vaultPackageConflictReviewerOver(const ZelvaneApiClient* apiClient, OfflineStore* store,
                                                              Scheduler* scheduler) {
  return [apiClient, store, scheduler](ZelvaneRuntimeSession session, std::string assetRef) {
    return reviewOver(apiClient, store, scheduler, std::move(session), std::move(assetRef));
  };
}

QCoro::Task<void> openVaultAsset(VaultAssetSheetsInputs inputs, VaultAsset asset) {
  // There is no default case, so compilers that warn about unhandled enumerators can point here
  // when an availability is added. A value outside the cases would end the flow without showing
  // anything.
  switch (asset.availability) {
    case VaultAssetAvailability::unreadable:
      co_await showVaultLockedAssetSheet(std::move(inputs), std::move(asset));
      co_return;
    case VaultAssetAvailability::keyUnavailable:
      // With no unlock callback set, a tap on such an asset does nothing.
      if (inputs.unlockVaultKeys) co_await inputs.unlockVaultKeys();
      co_return;
    case VaultAssetAvailability::available:
      co_await showVaultAssetDetails(std::move(inputs), std::move(asset));
      co_return;
  }
}

QCoro::Task<void> showVaultAssetDetails(VaultAssetSheetsInputs inputs, VaultAsset asset) {
  // Nothing could be shown without a host, so the flow ends before it asks for a session or a
  // review.
  if (!inputs.host) co_return;
  std::optional<PackageConflictReview> review;
  bool failed = false;
  try {
    std::optional<ZelvaneRuntimeSession> session;
    // An unset callback and an answer of none both leave the session empty. The review is then
    // skipped, and the sheet opens as it does for an asset without a conflict.
    if (inputs.ensureDeviceBoundSessionForUserAction) session = co_await inputs.ensureDeviceBoundSessionForUserAction();
    if (session && inputs.reviewPackageConflict) {
      review = co_await inputs.reviewPackageConflict(*session, vaultAssetRefFor(asset));
    }
  } catch (...) {
    // A server that cannot be reached leaves the asset as the device holds
    // it: the sheet opens without a review, and a change saved from it is
    // queued; the outbox's replay meets any newer server version then.
    // Every other failure is the same to the owner.
    failed = !isServerUnreachable(std::current_exception());
  }
  if (failed) {
    showBindingFailure(inputs);
    co_return;
  }

  if (review) {
    // The screen may have gone during the wait for the session and the review, so this is asked
    // before the dialog is built.
    if (!isMounted(inputs)) co_return;
    const QString body =
        vaultPackageConflictBody(*review, QString::fromStdString(asset.title), localizationsOf(inputs));
    // The inputs are copied into the dialog's coroutine, not moved, because the sheet and the
    // mutation below still need them.
    const bool editDraft = co_await askToEditDraft(inputs, body);
    if (!editDraft) co_return;
  }
  // Asked again because the dialog may have stayed open for long; without a review this is the
  // first check after the waits.
  if (!isMounted(inputs)) co_return;

  // Read only now, after the waits, so the designation reflects the beneficiaries at the moment
  // the sheet opens. Without a model the list is empty and the asset reads as unassigned.
  const std::vector<Beneficiary> beneficiaries =
      inputs.model ? inputs.model->beneficiaries() : std::vector<Beneficiary>{};
  const VaultAssetDesignation designation =
      vaultAssetDesignation(asset, beneficiaries, localizationsOf(inputs).unassigned().toStdString());
  // Shared between the controller, which fills it, and this flow, which reads it after the host
  // completes. The host owns the controller and may have destroyed it by then, so the choice must
  // not live in the controller alone.
  auto choice = std::make_shared<std::optional<VaultAssetDetailSheetChoice>>();
  auto* sheet = new VaultAssetDetailSheetController(
      asset, QString::fromStdString(designation.label),
      QString::fromStdString(vaultAssetAttachmentLine(asset, inputs.languageCode.toStdString())),
      detailSheetTexts(inputs), choice);
  const std::optional<QVariant> answer =
      co_await inputs.host(sheet, QStringLiteral("vault-asset-details-dialog"), vaultAssetDetailSheetView());
  (void)answer;
  // An empty slot means the sheet was closed without a save or a delete, so there is nothing to
  // run.
  if (!*choice || !inputs.saveAssetMutation) co_return;
  VaultAssetDetailSheetChoice chosen = std::move(**choice);
  // A deletion never carries a withdrawal, even when the box was ticked before Delete was chosen.
  const bool withdraw = chosen.remove ? false : chosen.withdrawSealedVersions;
  // The asset as listed goes along with the edited one, which is why it was not moved into the
  // controller above.
  co_await inputs.saveAssetMutation(std::move(asset), chosen.remove, std::move(chosen.updated), std::move(review),
                                    withdraw);
}

QCoro::Task<void> showVaultLockedAssetSheet(VaultAssetSheetsInputs inputs, VaultAsset asset) {
  if (!inputs.host) co_return;
  const std::string language = inputs.languageCode.toStdString();
  // Both conditions are needed: a missing key that an unlock could bring, and a callback to run
  // it. Taps routed by openVaultAsset arrive here only as unreadable, so unlock is offered just to
  // callers that open this sheet directly.
  const bool canUnlock = asset.availability == VaultAssetAvailability::keyUnavailable && bool(inputs.unlockVaultKeys);
  VaultLockedAssetSheetTexts texts;
  texts.heading = QString::fromStdString(asset.title);
  // An availability without a lock label gives an empty body, not a failure.
  texts.body = asset.availability == VaultAssetAvailability::keyUnavailable
                   ? inlineText(VaultAssetSheetText::lockedKeyUnavailable, inputs)
                   : QString::fromStdString(vaultAssetLockLabel(asset.availability, language).value_or(std::string()));
  texts.deleteLabel = inlineText(VaultAssetSheetText::deleteAction, inputs);
  texts.unlockLabel = inlineText(VaultAssetSheetText::unlockAction, inputs);
  texts.rightToLeft = localizationsOf(inputs).locale().textDirection() == Qt::RightToLeft;
  texts.closeTexts = closeGuardTexts(localizationsOf(inputs));
  auto choice = std::make_shared<std::optional<VaultLockedAssetSheetChoice>>();
  auto* sheet = new VaultLockedAssetSheetController(std::move(texts), canUnlock, choice);
  const std::optional<QVariant> answer =
      co_await inputs.host(sheet, QStringLiteral("vault-locked-asset-dialog"), vaultLockedAssetSheetView());
  (void)answer;
  if (!*choice) co_return;
  if (**choice == VaultLockedAssetSheetChoice::unlock) {
    // Called without a check because the sheet offers unlock only when canUnlock was true, which
    // required the callback to be set.
    co_await inputs.unlockVaultKeys();
    co_return;
  }
  if (!inputs.saveAssetMutation) co_return;
  // The copy has to be made before the asset is moved into the call below, since the mutation
  // receives both the listed asset and the one marked deleted.
  VaultAsset deleted = asset;
  deleted.isDeleted = true;
  co_await inputs.saveAssetMutation(std::move(asset), true, std::move(deleted), std::nullopt, false);
}

}  // namespace zelvane
