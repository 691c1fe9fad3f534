/*
 * Turns the vault's assets, beneficiaries and language into the plain maps and lists that the view
 * reads as properties. The constructor runs one update with empty inputs, so the texts, the chips
 * and the zero counts are there before the first real data. Each update refreshes the texts first,
 * then works out the rows, then derives metrics, category rows, chips and table rows from them.
 * The signal comes last, so a reader that reacts to it finds all the properties from the same
 * update. The texts are kept until the language or the add label changes, while everything else is
 * built anew each time.
 */
#include "app/vault/screen_view/vault_screen_presentation.h"

#include <array>
#include <string>
#include <utility>

#include "app/records/vault_asset_catalog.h"
#include "app/vault/screen_view/vault_copy.h"

namespace zelvane {
namespace {

// The length is passed on because a string_view need not end in a null character. The QString
// holds its own copy, so it does not depend on the view afterwards.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QVariantMap metric(std::string_view label, int count) {
  return {{QStringLiteral("label"), text(label)}, {QStringLiteral("count"), count}};
}

// The keys of one row of the recent list and the table.
QVariantMap rowMap(const VaultScreenRow& row, const std::array<VaultStatusPill, 3>& pills) {
  // The status value is used directly as the index, so the array built in update() must follow the
  // order of the enum. A further status would need a further pill, or this would read past the
  // end.
  const VaultStatusPill& pill = pills[static_cast<std::size_t>(row.status)];
  QVariantMap map;
  map.insert(QStringLiteral("assetIndex"), row.assetIndex);
  map.insert(QStringLiteral("title"), QString::fromStdString(row.title));
  map.insert(QStringLiteral("glyph"), QString::fromStdString(row.glyph));
  map.insert(QStringLiteral("lockLabel"), QString::fromStdString(row.lockLabel));
  map.insert(QStringLiteral("locked"), row.locked);
  // The same number identifies the category in categoryRows_ and chips_, so the view can compare
  // them directly.
  map.insert(QStringLiteral("category"), static_cast<int>(row.category));
  map.insert(QStringLiteral("categoryLabel"), QString::fromStdString(row.categoryLabel));
  map.insert(QStringLiteral("detail"), row.detail);
  map.insert(QStringLiteral("designationLabel"), QString::fromStdString(row.designationLabel));
  map.insert(QStringLiteral("updatedText"), row.updatedText);
  // This is the member name, such as "draft", which is the same in every language. The translated
  // word goes under statusLabel.
  map.insert(QStringLiteral("status"), text(memberName(row.status)));
  map.insert(QStringLiteral("statusLabel"), QString::fromStdString(pill.label));
  map.insert(QStringLiteral("statusTone"), pill.tone);
  map.insert(QStringLiteral("statusPlain"), pill.plain);
  map.insert(QStringLiteral("valueText"), row.valueText);
  return map;
}

}  // namespace

VaultScreenPresentation::VaultScreenPresentation(QObject* parent) : QObject(parent) {
  // Nothing can be connected yet, so the signal of this first update reaches no one.
  update(VaultScreenPresentationInputs{});
}

void VaultScreenPresentation::rebuildCopy(const QString& languageCode, const QString& addElementText) {
  // copyBuilt_ is needed for the very first call: the constructor passes an empty language and an
  // empty label, which equal the initial members, and without the flag the copy would stay an
  // empty map.
  if (copyBuilt_ && languageCode == copyLanguage_ && addElementText == copyAddElement_) return;
  copyBuilt_ = true;
  copyLanguage_ = languageCode;
  copyAddElement_ = addElementText;
  const std::string language = languageCode.toStdString();
  const VaultCopy& c = VaultCopy::fromLanguage(language);
  const VaultScreenInlineTexts inline_ = VaultScreenInlineTexts::of(language);
  // The keys are the names the view looks up, so renaming one here breaks the binding there. An
  // empty add label is replaced by the copy's own text: for "pt" that is "Novo ativo".
  copy_ = QVariantMap{
      {QStringLiteral("headingEyebrow"), text(c.headingEyebrow)},
      {QStringLiteral("headingTitle"), text(c.headingTitle)},
      {QStringLiteral("headingSubtitle"), text(c.headingSubtitle)},
      {QStringLiteral("protectedLabel"), text(c.protectedLabel)},
      {QStringLiteral("draftsLabel"), text(c.draftsLabel)},
      {QStringLiteral("assignedLabel"), text(c.assignedLabel)},
      {QStringLiteral("unassignedLabel"), text(c.unassignedLabel)},
      {QStringLiteral("recentTitle"), text(c.recentTitle)},
      {QStringLiteral("exportAction"), text(c.exportAction)},
      {QStringLiteral("exportFailed"), text(c.exportFailed)},
      {QStringLiteral("exportReadyTemplate"), text(c.exportReadyTemplate)},
      {QStringLiteral("exportPartialTemplate"), text(c.exportPartialTemplate)},
      {QStringLiteral("newAssetAction"), text(c.newAssetAction)},
      {QStringLiteral("allAssetsTitle"), text(c.allAssetsTitle)},
      {QStringLiteral("allFilter"), text(c.allFilter)},
      {QStringLiteral("nameColumn"), text(c.nameColumn)},
      {QStringLiteral("categoryColumn"), text(c.categoryColumn)},
      {QStringLiteral("beneficiaryColumn"), text(c.beneficiaryColumn)},
      {QStringLiteral("updatedColumn"), text(c.updatedColumn)},
      {QStringLiteral("statusColumn"), text(c.statusColumn)},
      {QStringLiteral("categoriesTitle"), text(inline_.categoriesTitle)},
      {QStringLiteral("moreActions"), text(inline_.moreActions)},
      {QStringLiteral("emptyTitle"), text(inline_.emptyTitle)},
      {QStringLiteral("emptyBody"), text(inline_.emptyBody)},
      {QStringLiteral("emptyAction"), text(inline_.emptyAction)},
      {QStringLiteral("addElement"), addElementText.isEmpty() ? text(c.newAssetAction) : addElementText},
  };
  // The empty code shows English texts, so it is kept left to right whatever direction QLocale
  // would report for it.
  rightToLeft_ = QLocale(languageCode).textDirection() == Qt::RightToLeft && !languageCode.isEmpty();
}

void VaultScreenPresentation::update(VaultScreenPresentationInputs inputs) {
  rebuildCopy(inputs.languageCode, inputs.addElementText);
  const std::string language = inputs.languageCode.toStdString();
  // The values are matched to the members by position. The language and the unassigned text are
  // both strings, so swapping them would still compile. After this statement the assets,
  // beneficiaries, dates and formatters have been moved out of the inputs and must not be read
  // below.
  VaultScreenRowsInputs rowsInputs{std::move(inputs.assets),
                                   std::move(inputs.beneficiaries),
                                   std::move(inputs.updatedAt),
                                   inputs.selectedCategory,
                                   language,
                                   inputs.unassignedText.toStdString(),
                                   std::move(inputs.formatDate),
                                   std::move(inputs.formatEuro)};
  rows_ = vaultScreenRows(rowsInputs);
  // -1 means no filter and is also the number the All chip carries.
  selectedCategory_ = inputs.selectedCategory ? static_cast<int>(*inputs.selectedCategory) : -1;

  const VaultCopy& c = VaultCopy::fromLanguage(language);
  const VaultOverviewFigures& o = rows_.overview;
  compactMetrics_ = {metric(c.protectedLabel, o.protectedCount), metric(c.draftsLabel, o.drafts)};
  // The desktop list starts as a copy of the compact one, so the two figures they share cannot
  // differ.
  desktopMetrics_ = compactMetrics_;
  desktopMetrics_.append(metric(c.assignedLabel, o.assigned));
  desktopMetrics_.append(metric(c.unassignedLabel, o.unassigned));

  categoryRows_.clear();
  chips_.clear();
  // The All chip takes the first place, so the chips run one ahead of the categories: category 2
  // is at chip 3.
  chips_.append(QVariantMap{{QStringLiteral("category"), -1},
                            {QStringLiteral("label"), text(c.allFilter)},
                            {QStringLiteral("selected"), selectedCategory_ < 0}});
  // Without a filter selectedCategory_ is -1, which no category equals, so no row or chip below is
  // marked as selected.
  for (const VaultCatalogCategory category : kVaultCatalogCategories) {
    const int index = static_cast<int>(category);
    const bool selected = index == selectedCategory_;
    categoryRows_.append(QVariantMap{
        {QStringLiteral("category"), index},
        {QStringLiteral("glyph"), text(vaultCategoryGlyph(category))},
        {QStringLiteral("fullLabel"), QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(category, language))},
        {QStringLiteral("description"),
         QString::fromStdString(VaultCatalogCategoryCopy::description(category, language))},
        {QStringLiteral("count"), rows_.categoryCounts[static_cast<std::size_t>(index)]},
        {QStringLiteral("selected"), selected},
    });
    chips_.append(QVariantMap{
        {QStringLiteral("category"), index},
        {QStringLiteral("label"), QString::fromStdString(VaultCatalogCategoryCopy::compactLabel(category, language))},
        {QStringLiteral("selected"), selected}});
  }

  tableRows_.clear();
  tableRows_.reserve(static_cast<qsizetype>(rows_.table.size()));
  // The three pills are worked out once per update and shared by all rows, instead of once per
  // row. Their order must match the index taken in rowMap().
  const std::array<VaultStatusPill, 3> pills{vaultStatusPill(VaultAssetStatus::draft, language),
                                             vaultStatusPill(VaultAssetStatus::ready, language),
                                             vaultStatusPill(VaultAssetStatus::sealed, language)};
  for (const VaultScreenRow& row : rows_.table) tableRows_.append(rowMap(row, pills));
  // The table already has the last asset first, so its front is the recent list, and it follows
  // the category filter too. mid() returns what there is when the table is shorter: two assets
  // give two recent rows.
  recentRows_ = tableRows_.mid(0, static_cast<qsizetype>(kVaultRecentRowCount));
  emit changed();
}

}  // namespace zelvane
