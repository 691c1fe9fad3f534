/*
 * Turns the view model's assets into plain display data in two passes. The first walks the assets
 * in order, skips the deleted ones and gathers category, designation and counts for the rest. The
 * second walks that gathered list backwards, applies the category filter and builds the table
 * rows. Counts and overview figures are taken before the filter, so choosing a category changes
 * the table alone. An asset is referred to by its position in the input list, which stays the same
 * through both passes.
 */
#include "app/vault/screen_view/vault_screen_rows.h"

#include "app/records/vault_asset_catalog.h"
#include "app/vault/vault_asset_designation.h"
#include "app/vault/vault_asset_lock_label.h"

namespace zelvane {
namespace {

// ZdsTone indexes (app/design/zds_colors.h), which the vault cannot include.
constexpr int kSuccessTone = 2;
constexpr int kWarningTone = 3;

}  // namespace

std::string_view vaultCategoryGlyph(VaultCatalogCategory category) {
  switch (category) {
    case VaultCatalogCategory::digitalWallets:
      return "wallet";
    case VaultCatalogCategory::passwordsAndAccess:
      return "key";
    case VaultCatalogCategory::documents:
      return "file";
    case VaultCatalogCategory::safeDepositBoxes:
      return "safe";
    case VaultCatalogCategory::preciousMetalsAndGems:
      return "gem";
    case VaultCatalogCategory::artAndSkr:
      return "frame";
    case VaultCatalogCategory::properties:
      return "building";
    case VaultCatalogCategory::equityHoldings:
      return "chart";
    case VaultCatalogCategory::onlineAccounts:
      return "globe";
    case VaultCatalogCategory::personalWishes:
      return "scroll";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler's switch
  // warning can still point out a new category that has no glyph.
  return "file";
}

VaultStatusPill vaultStatusPill(VaultAssetStatus status, std::string_view languageCode) {
  const bool draft = status == VaultAssetStatus::draft;
  return {VaultAssetStatusCopy::label(status, languageCode), draft ? kWarningTone : kSuccessTone, !draft};
}

QString vaultUpdatedText(const std::optional<QDateTime>& updatedAt, const VaultDateFormatter& formatDate) {
  // The optional is tested before it is dereferenced, and an empty formatter is caught here
  // because calling an empty std::function throws.
  if (!updatedAt || !updatedAt->isValid() || !formatDate) return QStringLiteral("—");
  return formatDate(updatedAt->toLocalTime());
}

bool vaultScreenIsDesktop(double width) { return width >= 760; }
bool vaultHeaderIsStacked(double width) { return width < 980; }
bool vaultToolbarIsStacked(double width) { return width < 760; }
double vaultTableWidth(double availableWidth) {
  return availableWidth > kVaultTableMinWidth ? availableWidth : kVaultTableMinWidth;
}

VaultScreenRows vaultScreenRows(const VaultScreenRowsInputs& inputs) {
  VaultScreenRows rows;
  const VaultAssetDesignationIndex designations(inputs.beneficiaries, inputs.unassignedText);
  const std::string_view language = inputs.languageCode;
  // Filled by position in kVaultCatalogCategories but read by enum value below, so that list must
  // keep the enum's order and hold no more than ten entries.
  std::array<std::string, 10> compactLabels;
  for (std::size_t i = 0; i < kVaultCatalogCategories.size(); ++i) {
    compactLabels[i] = VaultCatalogCategoryCopy::compactLabel(kVaultCatalogCategories[i], language);
  }

  struct Visible {
    int index;
    VaultCatalogCategory category;
    VaultAssetDesignation designation;
  };
  std::vector<Visible> visible;
  visible.reserve(inputs.assets.size());
  for (std::size_t i = 0; i < inputs.assets.size(); ++i) {
    const VaultAsset& asset = inputs.assets[i];
    if (asset.isDeleted) continue;
    Visible entry{static_cast<int>(i), VaultAssetPresentation::catalogCategory(asset), designations.of(asset)};
    rows.visible.push_back(entry.index);
    // The enum value is the array index, so it must stay within 0 to 9.
    ++rows.categoryCounts[static_cast<std::size_t>(entry.category)];
    if (entry.designation.status != VaultAssetStatus::draft) ++rows.overview.protectedCount;
    if (entry.designation.designated) ++rows.overview.assigned;
    visible.push_back(std::move(entry));
  }
  const int n = static_cast<int>(visible.size());
  rows.empty = n == 0;
  // The complements are derived, so each pair adds up to n: six visible assets with two assigned
  // leave four unassigned.
  rows.overview.drafts = n - rows.overview.protectedCount;
  rows.overview.unassigned = n - rows.overview.assigned;
  rows.overview.particleIntensity = rows.empty ? 0.4 : 1.0;

  for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
    if (inputs.selectedCategory && it->category != *inputs.selectedCategory) continue;
    const VaultAsset& asset = inputs.assets[static_cast<std::size_t>(it->index)];
    VaultScreenRow row;
    row.assetIndex = it->index;
    row.title = asset.title;
    const std::optional<std::string> lock = vaultAssetLockLabel(asset.availability, language);
    row.locked = lock.has_value();
    row.lockLabel = lock.value_or(std::string());
    row.glyph = row.locked ? "lock" : std::string(vaultCategoryGlyph(it->category));
    row.category = it->category;
    row.categoryLabel = compactLabels[static_cast<std::size_t>(it->category)];
    const std::size_t at = static_cast<std::size_t>(it->index);
    // A time list shorter than the assets is allowed: an index past its end counts as an unknown
    // time and gives the dash.
    row.updatedText =
        vaultUpdatedText(at < inputs.updatedAt.size() ? inputs.updatedAt[at] : std::nullopt, inputs.formatDate);
    row.detail = QString::fromStdString(row.categoryLabel) + QStringLiteral(" · ") + row.updatedText;
    row.designationLabel = it->designation.label;
    row.status = it->designation.status;
    if (asset.estimatedValueEur) {
      row.valueText =
          inputs.formatEuro ? inputs.formatEuro(*asset.estimatedValueEur) : QString::number(*asset.estimatedValueEur);
    }
    rows.table.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelvane
