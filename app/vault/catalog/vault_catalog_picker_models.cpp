/*
 * Feeds the asset form's two pickers as flat list models and turns a tapped row into a signal. The
 * category model keeps the language code and looks its texts up on each data() call, while the
 * subtype model fetches its list once in the constructor and serves rows from that. Rows do not
 * change after construction, so neither model signals row or data changes.
 */
#include "app/vault/catalog/vault_catalog_picker_models.h"

#include <utility>

#include "app/records/vault_asset_catalog.h"
#include "app/vault/catalog/vault_asset_subtypes.h"

namespace zelvane {
namespace {

// Serves both models although it is written with the category model's enum: the subtype model's
// Role has the same names in the same order from Qt::UserRole + 1. A change to one enum has to be
// made in the other too.
QHash<int, QByteArray> pickerRoles() {
  return {{VaultAssetCategoryPickerModel::TitleRole, "title"},
          {VaultAssetCategoryPickerModel::DescriptionRole, "description"},
          {VaultAssetCategoryPickerModel::GlyphRole, "glyph"},
          {VaultAssetCategoryPickerModel::EntryRole, "entry"}};
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

VaultAssetCategoryPickerModel::VaultAssetCategoryPickerModel(std::string languageCode, QObject* parent)
    : QAbstractListModel(parent), languageCode_(std::move(languageCode)) {}

int VaultAssetCategoryPickerModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so a valid parent gives 0, as Qt expects of list models.
  return parent.isValid() ? 0 : static_cast<int>(kVaultCatalogCategories.size());
}

QVariant VaultAssetCategoryPickerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const VaultCatalogCategory category = kVaultCatalogCategories[static_cast<std::size_t>(index.row())];
  switch (role) {
    case TitleRole:
      return qText(VaultCatalogCategoryCopy::fullLabel(category, languageCode_));
    case DescriptionRole:
      return qText(VaultCatalogCategoryCopy::description(category, languageCode_));
    case GlyphRole:
      return vaultCatalogCategoryGlyph(category);
    case EntryRole:
      // The length is passed along with the pointer, so the conversion does not depend on a
      // terminating zero.
      return QString::fromLatin1(memberName(category).data(), static_cast<qsizetype>(memberName(category).size()));
    default:
      return {};
  }
}

QHash<int, QByteArray> VaultAssetCategoryPickerModel::roleNames() const { return pickerRoles(); }

void VaultAssetCategoryPickerModel::select(int row) {
  // Checked before the cast below, where a row of -1 would become a huge index.
  if (row < 0 || row >= rowCount()) return;
  emit categorySelected(kVaultCatalogCategories[static_cast<std::size_t>(row)]);
}

// The language code is used here and not kept, so another language needs a new model. That also
// keeps count true to its CONSTANT property.
VaultAssetSubtypePickerModel::VaultAssetSubtypePickerModel(VaultCatalogCategory category, std::string languageCode,
                                                           QObject* parent)
    : QAbstractListModel(parent), category_(category), subtypes_(vaultSubtypesForCategory(category, languageCode)) {}

int VaultAssetSubtypePickerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant VaultAssetSubtypePickerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const VaultAssetSubtype& subtype = subtypes_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case TitleRole:
      return qText(subtype.label);
    case DescriptionRole:
      return qText(subtype.description);
    case GlyphRole:
      // Empty but still a string, so a view reading the glyph role gets text from either model.
      return QString();
    case EntryRole:
      return qText(subtype.id);
    default:
      return {};
  }
}

QHash<int, QByteArray> VaultAssetSubtypePickerModel::roleNames() const { return pickerRoles(); }

void VaultAssetSubtypePickerModel::select(int row) {
  if (row < 0 || row >= count()) return;
  // A copy: a receiver may replace this model while handling the signal.
  const VaultAssetSubtype subtype = subtypes_[static_cast<std::size_t>(row)];
  emit subtypeSelected(subtype);
}

}  // namespace zelvane
