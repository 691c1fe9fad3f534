/*
 * Passes the owner's answer on the conflict question to the opener through a single finished
 * signal.
 */
#include "app/vault/asset_sheets/vault_package_conflict_dialog.h"

#include <utility>

namespace zelvane {

VaultPackageConflictDialogController::VaultPackageConflictDialogController(VaultPackageConflictDialogTexts texts,
                                                                           QObject* parent)
    : QObject(parent), texts_(std::move(texts)) {}

void VaultPackageConflictDialogController::answer(bool editDraft) {
  if (finished_) return;
  // Set before the emit, so a second tap or a slot calling back cannot signal again.
  finished_ = true;
  emit finished(QVariant(editDraft));
}

QUrl vaultPackageConflictDialogView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/vault/asset_sheets/qml/VaultPackageConflictDialog.qml"));
}

}  // namespace zelvane
