/*
 * Turns the owner's tap on the locked-asset sheet into one finished signal. remove and unlock go
 * through finishWith, which stores the choice for the opener first; dismiss leaves the choice as
 * it was and signals an empty QVariant.
 */
#include "app/vault/asset_sheets/vault_locked_asset_sheet.h"

#include <utility>

namespace zelvane {

VaultLockedAssetSheetController::VaultLockedAssetSheetController(
    VaultLockedAssetSheetTexts texts, bool canUnlock,
    std::shared_ptr<std::optional<VaultLockedAssetSheetChoice>> choice, QObject* parent)
    : QObject(parent), texts_(std::move(texts)), canUnlock_(canUnlock), choice_(std::move(choice)) {}

void VaultLockedAssetSheetController::remove() {
  if (busy_ || finished_) return;
  finishWith(VaultLockedAssetSheetChoice::remove);
}

void VaultLockedAssetSheetController::unlock() {
  if (busy_ || finished_ || !canUnlock_) return;
  finishWith(VaultLockedAssetSheetChoice::unlock);
}

void VaultLockedAssetSheetController::dismiss() {
  if (busy_ || finished_) return;
  finished_ = true;
  emit finished(QVariant());
}

void VaultLockedAssetSheetController::finishWith(VaultLockedAssetSheetChoice choice) {
  busy_ = true;
  finished_ = true;
  // Stored before the emits, so a directly connected slot already finds it; a null holder is
  // skipped.
  if (choice_) *choice_ = choice;
  emit changed();
  emit finished(QVariant(true));
}

QUrl vaultLockedAssetSheetView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/vault/asset_sheets/qml/VaultLockedAssetSheetRoute.qml"));
}

}  // namespace zelvane
