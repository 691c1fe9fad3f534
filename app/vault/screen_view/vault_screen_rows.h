// What the vault screen shows, worked out from the view model's assets at
// each change: the visible and filtered assets, the overview figures, the
// category counts and the rows of the recent list and the all-items table.
// Free of any view; the presentation turns it into QML values.
#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

// The glyph of a catalog category's rows and tiles.
std::string_view vaultCategoryGlyph(VaultCatalogCategory category);

// The status pill of a designation status: draft in the warning tone on its
// tinted background, ready and sealed in the success tone, plain.
struct VaultStatusPill {
  std::string label;
  int tone = 0;  // ZdsTone index
  bool plain = false;

  bool operator==(const VaultStatusPill&) const = default;
};
VaultStatusPill vaultStatusPill(VaultAssetStatus status, std::string_view languageCode);

// The local date of an updated time as the app writes dates in every
// language (`formatDate`, ZelvaneLocalizations::formatDate); "—" when the
// time is unknown or no formatter is given.
using VaultDateFormatter = std::function<QString(const QDateTime&)>;
QString vaultUpdatedText(const std::optional<QDateTime>& updatedAt, const VaultDateFormatter& formatDate);

// Layout breaks, by the width offered to each part.
bool vaultScreenIsDesktop(double width);        // the whole screen: from 760
bool vaultHeaderIsStacked(double width);        // the desktop header: below 980
bool vaultToolbarIsStacked(double width);       // the all-items toolbar: below 760
double vaultTableWidth(double availableWidth);  // at least 880
inline constexpr double kVaultTableMinWidth = 880;

struct VaultScreenRowsInputs {
  std::vector<VaultAsset> assets;  // the view model's, in its order
  std::vector<Beneficiary> beneficiaries;
  // Aligned with `assets`; a missing or empty entry is an unknown time.
  std::vector<std::optional<QDateTime>> updatedAt;
  std::optional<VaultCatalogCategory> selectedCategory;
  std::string languageCode;
  std::string unassignedText;
  VaultDateFormatter formatDate;
  std::function<QString(std::int64_t)> formatEuro;  // none: plain digits
};

struct VaultScreenRow {
  int assetIndex = -1;  // in VaultScreenRowsInputs::assets
  std::string title;
  std::string glyph;      // the category's, or "lock" for a locked asset
  std::string lockLabel;  // empty when the asset opens on this device
  bool locked = false;
  VaultCatalogCategory category = VaultCatalogCategory::digitalWallets;
  std::string categoryLabel;  // the category's compact label
  QString updatedText;
  QString detail;  // compact label, " · ", updated text
  std::string designationLabel;
  VaultAssetStatus status = VaultAssetStatus::draft;  // the designation's
  QString valueText;                                  // empty without an estimated value
};

struct VaultOverviewFigures {
  int protectedCount = 0;  // designation status not draft
  int drafts = 0;
  int assigned = 0;  // designated by at least one beneficiary
  int unassigned = 0;
  double particleIntensity = 0.4;  // 1 with at least one visible asset
};

struct VaultScreenRows {
  std::vector<int> visible;  // asset indexes not deleted, in order
  bool empty = true;         // no visible asset
  VaultOverviewFigures overview;
  std::array<int, 10> categoryCounts{};  // visible assets per catalog category
  // The filtered assets (the selected category's, or all visible ones), the
  // last of the list first: the whole table; the recent list is its first three.
  std::vector<VaultScreenRow> table;
};

inline constexpr std::size_t kVaultRecentRowCount = 3;

// One pass over the assets and one index of the allocations.
VaultScreenRows vaultScreenRows(const VaultScreenRowsInputs& inputs);

}  // namespace zelvane
