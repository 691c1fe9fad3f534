// The detail sheet of an asset that can be opened here: its title, catalog
// category and estimated value can be edited, its designation is shown read
// only, and it is saved or deleted. Save and Delete close the sheet with the
// owner's choice (what the opener then hands to the asset's mutation); both
// set busy first, so a second press does nothing. An empty title makes Save
// do nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "app/records/vault_asset.h"

namespace zelvane {

// What the owner closed the sheet with.
struct VaultAssetDetailSheetChoice {
  bool remove = false;
  // The edited asset (remove false) or the asset marked deleted (remove true).
  VaultAsset updated;
  bool withdrawSealedVersions = false;
};

// The sheet's texts in its language.
struct VaultAssetDetailSheetTexts {
  QString heading;
  QString titleLabel;
  QString categoryLabel;
  QStringList categoryLabels;  // the ten catalog categories' full labels in their order
  QString designationLabel;
  QString designationHint;
  QString valueLabel;
  QString withdrawTitle;
  QString withdrawSubtitle;
  QString deleteLabel;
  QString saveLabel;
  bool rightToLeft = false;
  QVariantMap closeTexts;  // closeGuardTexts
};

class VaultAssetDetailSheetController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString heading READ heading CONSTANT)
  Q_PROPERTY(QString titleLabel READ titleLabel CONSTANT)
  Q_PROPERTY(QString categoryLabel READ categoryLabel CONSTANT)
  Q_PROPERTY(QStringList categoryLabels READ categoryLabels CONSTANT)
  Q_PROPERTY(QString designationLabel READ designationLabel CONSTANT)
  Q_PROPERTY(QString designationHint READ designationHint CONSTANT)
  Q_PROPERTY(QString designation READ designation CONSTANT)
  Q_PROPERTY(QString valueLabel READ valueLabel CONSTANT)
  Q_PROPERTY(QString attachmentLine READ attachmentLine CONSTANT)
  Q_PROPERTY(bool canWithdraw READ canWithdraw CONSTANT)
  Q_PROPERTY(QString withdrawTitle READ withdrawTitle CONSTANT)
  Q_PROPERTY(QString withdrawSubtitle READ withdrawSubtitle CONSTANT)
  Q_PROPERTY(QString deleteLabel READ deleteLabel CONSTANT)
  Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts CONSTANT)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
  Q_PROPERTY(QString valueText READ valueText WRITE setValueText NOTIFY changed)
  Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY changed)
  Q_PROPERTY(bool withdraw READ withdraw WRITE setWithdraw NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool typedInput READ typedInput NOTIFY changed)

 public:
  // `choice` receives what the sheet closed with (it outlives the sheet,
  // which its route deletes later). `attachmentLine` may be empty.
  VaultAssetDetailSheetController(VaultAsset asset, QString designation, QString attachmentLine,
                                  VaultAssetDetailSheetTexts texts,
                                  std::shared_ptr<std::optional<VaultAssetDetailSheetChoice>> choice,
                                  QObject* parent = nullptr);

  QString heading() const { return texts_.heading; }
  QString titleLabel() const { return texts_.titleLabel; }
  QString categoryLabel() const { return texts_.categoryLabel; }
  QStringList categoryLabels() const { return texts_.categoryLabels; }
  QString designationLabel() const { return texts_.designationLabel; }
  QString designationHint() const { return texts_.designationHint; }
  QString designation() const { return designation_; }
  QString valueLabel() const { return texts_.valueLabel; }
  QString attachmentLine() const { return attachmentLine_; }
  bool canWithdraw() const { return canWithdraw_; }
  QString withdrawTitle() const { return texts_.withdrawTitle; }
  QString withdrawSubtitle() const { return texts_.withdrawSubtitle; }
  QString deleteLabel() const { return texts_.deleteLabel; }
  QString saveLabel() const { return texts_.saveLabel; }
  bool rightToLeft() const { return texts_.rightToLeft; }
  QVariantMap closeTexts() const { return texts_.closeTexts; }

  QString title() const { return title_; }
  void setTitle(const QString& title);
  QString valueText() const { return valueText_; }
  void setValueText(const QString& text);
  int categoryIndex() const { return categoryIndex_; }
  // An index outside the ten categories changes nothing.
  void setCategoryIndex(int index);
  VaultCatalogCategory category() const;
  bool withdraw() const { return withdraw_; }
  void setWithdraw(bool withdraw);
  bool busy() const { return busy_; }
  // The title or the value differs from the asset's: closing would lose it.
  bool typedInput() const;

  // Closes the sheet with the edited asset; nothing while busy or with an
  // empty title.
  Q_INVOKABLE void save();
  // Closes the sheet with the asset marked deleted; nothing while busy.
  Q_INVOKABLE void remove();
  // The view's close (back action, tap outside): ends without a choice,
  // unless a choice was already made.
  Q_INVOKABLE void dismiss();

 signals:
  void changed();
  void finished(const QVariant& answer);

 private:
  void finishWith(VaultAssetDetailSheetChoice choice);

  VaultAsset asset_;
  QString designation_;
  QString attachmentLine_;
  VaultAssetDetailSheetTexts texts_;
  std::shared_ptr<std::optional<VaultAssetDetailSheetChoice>> choice_;
  bool canWithdraw_ = false;
  QString title_;
  QString valueText_;
  int categoryIndex_ = 0;
  bool withdraw_ = false;
  bool busy_ = false;
  bool finished_ = false;
};

// The sheet's route view.
QUrl vaultAssetDetailSheetView();

}  // namespace zelvane
