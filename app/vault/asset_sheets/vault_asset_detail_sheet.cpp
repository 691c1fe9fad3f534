#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"

#include <algorithm>
#include <utility>

#include "app/records/vault_asset_catalog.h"
#include "app/vault/asset_sheets/vault_asset_sheet_rules.h"

namespace zelvane {

namespace {

int indexOf(VaultCatalogCategory category) {
  const auto found = std::find(kVaultCatalogCategories.begin(), kVaultCatalogCategories.end(), category);
  return static_cast<int>(found - kVaultCatalogCategories.begin());
}

// The value field's text for the asset as stored.
QString valueTextOf(const VaultAsset& asset) {
  return asset.estimatedValueEur ? QString::number(*asset.estimatedValueEur) : QString();
}

}  // namespace

VaultAssetDetailSheetController::VaultAssetDetailSheetController(
    VaultAsset asset, QString designation, QString attachmentLine, VaultAssetDetailSheetTexts texts,
    std::shared_ptr<std::optional<VaultAssetDetailSheetChoice>> choice, QObject* parent)
    : QObject(parent),
      asset_(std::move(asset)),
      designation_(std::move(designation)),
      attachmentLine_(std::move(attachmentLine)),
      texts_(std::move(texts)),
      choice_(std::move(choice)),
      canWithdraw_(vaultAssetCanWithdrawSealedVersion(asset_)),
      title_(QString::fromStdString(asset_.title)),
      valueText_(valueTextOf(asset_)),
      categoryIndex_(indexOf(VaultAssetPresentation::catalogCategory(asset_))) {}

bool VaultAssetDetailSheetController::typedInput() const {
  return title_ != QString::fromStdString(asset_.title) || valueText_ != valueTextOf(asset_);
}

void VaultAssetDetailSheetController::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  emit changed();
}

void VaultAssetDetailSheetController::setValueText(const QString& text) {
  if (text == valueText_) return;
  valueText_ = text;
  emit changed();
}

void VaultAssetDetailSheetController::setCategoryIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kVaultCatalogCategories.size()) || index == categoryIndex_) return;
  categoryIndex_ = index;
  emit changed();
}

VaultCatalogCategory VaultAssetDetailSheetController::category() const {
  return kVaultCatalogCategories[static_cast<std::size_t>(categoryIndex_)];
}

void VaultAssetDetailSheetController::setWithdraw(bool withdraw) {
  if (busy_ || withdraw == withdraw_) return;
  withdraw_ = withdraw;
  emit changed();
}

void VaultAssetDetailSheetController::save() {
  if (busy_ || finished_) return;
  std::optional<VaultAsset> updated =
      vaultAssetDetailSheetUpdate(asset_, title_.toStdString(), valueText_.toStdString(), category());
  if (!updated) return;
  finishWith(VaultAssetDetailSheetChoice{false, std::move(*updated), canWithdraw_ && withdraw_});
}

void VaultAssetDetailSheetController::remove() {
  if (busy_ || finished_) return;
  VaultAsset deleted = asset_;
  deleted.isDeleted = true;
  finishWith(VaultAssetDetailSheetChoice{true, std::move(deleted), false});
}

void VaultAssetDetailSheetController::dismiss() {
  if (busy_ || finished_) return;
  finished_ = true;
  emit finished(QVariant());
}

void VaultAssetDetailSheetController::finishWith(VaultAssetDetailSheetChoice choice) {
  busy_ = true;
  finished_ = true;
  if (choice_) *choice_ = std::move(choice);
  emit changed();
  emit finished(QVariant(true));
}

QUrl vaultAssetDetailSheetView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/vault/asset_sheets/qml/VaultAssetDetailSheetRoute.qml"));
}

}  // namespace zelvane
