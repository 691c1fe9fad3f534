// The entries of the asset form's two pickers: the ten catalog categories in
// their fixed order, and the subtypes of one category. Each row has a title,
// a description, a glyph (empty for subtypes) and its entry (the category's
// member name, or the subtype's id). A tap on a row reaches select(row),
// which signals the tapped entry once; the models keep no selection, so the
// views show none afterwards. Views: VaultAssetCategoryPicker.qml and
// VaultAssetSubtypePicker.qml.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <string>
#include <vector>

#include "app/records/vault_asset.h"

namespace zelvane {

class VaultAssetCategoryPickerModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { TitleRole = Qt::UserRole + 1, DescriptionRole, GlyphRole, EntryRole };

  // Texts in the language of the code (English for one without its own).
  explicit VaultAssetCategoryPickerModel(std::string languageCode, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The tapped row: signals its category; a row out of range does nothing.
  Q_INVOKABLE void select(int row);

 signals:
  void categorySelected(zelvane::VaultCatalogCategory category);

 private:
  std::string languageCode_;
};

class VaultAssetSubtypePickerModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count CONSTANT)

 public:
  enum Role { TitleRole = Qt::UserRole + 1, DescriptionRole, GlyphRole, EntryRole };

  VaultAssetSubtypePickerModel(VaultCatalogCategory category, std::string languageCode, QObject* parent = nullptr);

  VaultCatalogCategory category() const { return category_; }
  const std::vector<VaultAssetSubtype>& subtypes() const { return subtypes_; }
  int count() const { return static_cast<int>(subtypes_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The tapped row: signals its subtype; a row out of range does nothing.
  Q_INVOKABLE void select(int row);

 signals:
  void subtypeSelected(const zelvane::VaultAssetSubtype& subtype);

 private:
  VaultCatalogCategory category_;
  std::vector<VaultAssetSubtype> subtypes_;
};

}  // namespace zelvane
