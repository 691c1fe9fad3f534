// The vault screen's values as its QML view reads them. The screen feeds it
// at every change of the view model or of the selected category; each
// update() works out the rows again (vault_screen_rows.h) and notifies once.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"
#include "app/vault/screen_view/vault_screen_rows.h"

namespace zelvane {

struct VaultScreenPresentationInputs {
  std::vector<VaultAsset> assets;  // the view model's, in its order
  std::vector<Beneficiary> beneficiaries;
  // Aligned with `assets` (VaultScreenModel::vaultAssetUpdatedAt); a missing
  // or empty entry shows "—".
  std::vector<std::optional<QDateTime>> updatedAt;
  std::optional<VaultCatalogCategory> selectedCategory;
  QString languageCode;           // the bare code: "en", "pt", ...
  QString unassignedText;         // ZelvaneLocalizations::unassigned
  QString addElementText;         // ZelvaneLocalizations::addElement; empty: the copy's new-asset label
  VaultDateFormatter formatDate;  // ZelvaneLocalizations::formatDate
  std::function<QString(std::int64_t)> formatEuro;  // ZelvaneLocalizations::formatEuro
};

class VaultScreenPresentation : public QObject {
  Q_OBJECT
  // The twenty texts of VaultCopy under their field names, and the inline
  // texts: categoriesTitle, moreActions, emptyTitle, emptyBody, emptyAction,
  // addElement.
  Q_PROPERTY(QVariantMap copy READ copy NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
  Q_PROPERTY(double particleIntensity READ particleIntensity NOTIFY changed)
  // {label, count}: Protected and Drafts; the desktop adds Assigned and Unassigned.
  Q_PROPERTY(QVariantList compactMetrics READ compactMetrics NOTIFY changed)
  Q_PROPERTY(QVariantList desktopMetrics READ desktopMetrics NOTIFY changed)
  // All ten: {category, glyph, fullLabel, description, count, selected}.
  Q_PROPERTY(QVariantList categoryRows READ categoryRows NOTIFY changed)
  // Rows (keys: see rowMap in the source): at most three, the last first.
  Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY changed)
  // Every filtered asset, the last first.
  Q_PROPERTY(QVariantList tableRows READ tableRows NOTIFY changed)
  // All and the ten categories: {category (-1 for All), label, selected}.
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(int selectedCategory READ selectedCategory NOTIFY changed)

 public:
  explicit VaultScreenPresentation(QObject* parent = nullptr);

  void update(VaultScreenPresentationInputs inputs);

  QVariantMap copy() const { return copy_; }
  bool rightToLeft() const { return rightToLeft_; }
  bool isEmpty() const { return rows_.empty; }
  double particleIntensity() const { return rows_.overview.particleIntensity; }
  QVariantList compactMetrics() const { return compactMetrics_; }
  QVariantList desktopMetrics() const { return desktopMetrics_; }
  QVariantList categoryRows() const { return categoryRows_; }
  QVariantList recentRows() const { return recentRows_; }
  QVariantList tableRows() const { return tableRows_; }
  QVariantList chips() const { return chips_; }
  int selectedCategory() const { return selectedCategory_; }
  const VaultScreenRows& rows() const { return rows_; }

  // Layout breaks by the width each part is given.
  Q_INVOKABLE bool isDesktop(double width) const { return vaultScreenIsDesktop(width); }
  Q_INVOKABLE bool headerStacked(double width) const { return vaultHeaderIsStacked(width); }
  Q_INVOKABLE bool toolbarStacked(double width) const { return vaultToolbarIsStacked(width); }
  Q_INVOKABLE double tableWidth(double width) const { return vaultTableWidth(width); }

 signals:
  void changed();

 private:
  void rebuildCopy(const QString& languageCode, const QString& addElementText);

  QString copyLanguage_;
  QString copyAddElement_;
  bool copyBuilt_ = false;
  QVariantMap copy_;
  bool rightToLeft_ = false;
  VaultScreenRows rows_;
  QVariantList compactMetrics_;
  QVariantList desktopMetrics_;
  QVariantList categoryRows_;
  QVariantList recentRows_;
  QVariantList tableRows_;
  QVariantList chips_;
  int selectedCategory_ = -1;
};

}  // namespace zelvane
