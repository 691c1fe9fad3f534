#include "app/vault/asset_sheets/vault_asset_sheet_rules.h"

#include "app/vault/form/asset_form_controller.h"

#include <QDateTime>

#include <charconv>

#include "app/records/record_text.h"
#include "app/vault/asset_sheets/vault_asset_sheets_texts.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

std::optional<std::int64_t> vaultAssetWholeEuroValue(std::string_view text) {
  const std::string trimmed = trimText(text);
  std::string_view digits = trimmed;
  // from_chars takes a minus sign but not a plus sign: one sign at most.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool vaultAssetCanWithdrawSealedVersion(const VaultAsset& asset) {
  return isZ7VaultPackageReference(trimText(asset.attachmentDigest.value_or(std::string())));
}

std::optional<VaultAsset> vaultAssetDetailSheetUpdate(const VaultAsset& asset, std::string_view titleText,
                                                      std::string_view valueText, VaultCatalogCategory category) {
  std::string title = trimText(titleText);
  if (title.empty()) return std::nullopt;
  VaultAsset updated = asset;
  updated.title = std::move(title);
  updated.category = assetCategoryForCatalogCategory(category);
  updated.catalogCategory = category;
  updated.estimatedValueEur = vaultAssetWholeEuroValue(valueText);
  updated.availability = VaultAssetAvailability::available;
  return updated;
}

std::string vaultAssetAttachmentLine(const VaultAsset& asset, std::string_view languageCode) {
  if (!asset.attachmentName || isBlankText(*asset.attachmentName)) return {};
  return *asset.attachmentName + " · " + std::to_string(asset.attachmentSizeBytes.value_or(0)) +
         vaultAssetSheetText(VaultAssetSheetText::bytesSuffix, languageCode);
}

QString vaultPackageCreatedAtText(UtcInstant createdAt, const std::optional<QTimeZone>& zone) {
  const std::int64_t micros = createdAt.microsecondsSinceEpoch();
  const std::int64_t millis = createdAt.millisecondsSinceEpoch();
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
  const QDateTime shown = zone ? utc.toTimeZone(*zone) : utc.toLocalTime();
  QString text = shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  const std::int64_t extra = micros - millis * 1000;
  if (extra != 0) text += QStringLiteral("%1").arg(static_cast<int>(extra), 3, 10, QLatin1Char('0'));
  return text;
}

QString vaultPackageConflictServerVersion(const PackageConflictReview& review, const ZelvaneLocalizations& texts,
                                          const std::optional<QTimeZone>& zone) {
  if (!review.serverPackage || review.serverPackage->isDeleted) return texts.packageConflictAbsent();
  const EncryptedPackageReceipt& server = *review.serverPackage;
  return QString::fromStdString(server.packageId) + QLatin1Char('\n') + QString::fromStdString(server.packageRef) +
         QLatin1Char('\n') + vaultPackageCreatedAtText(server.createdAt, zone);
}

QString vaultPackageConflictBody(const PackageConflictReview& review, const QString& title,
                                 const ZelvaneLocalizations& texts, const std::optional<QTimeZone>& zone) {
  return texts.packageConflictReviewBody(vaultPackageConflictServerVersion(review, texts, zone), title);
}

}  // namespace zelvane
