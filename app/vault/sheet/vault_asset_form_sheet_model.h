// The view state of the asset form sheet: three steps (category, subtype,
// details), the chosen catalog category and subtype, the optional idea text
// and the category suggestion, and whether a submission runs (the sheet
// cannot be closed meanwhile). Picking a category clears the subtype and goes
// on to the subtypes; the subtype step's back button keeps both choices;
// picking a subtype makes a fresh details step (VaultAssetDetailsController),
// and leaving it drops everything typed and attached there. The suggestion
// and the submission are injected: the form flow encrypts and stores what the
// details step hands it. Its view is VaultAssetFormSheet.qml.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/zelvane_localizations.h"
#include "app/records/vault_asset.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/catalog/vault_catalog_picker_models.h"
#include "app/vault/details/vault_asset_details_controller.h"

namespace zelvane {

// The catalog category suggested for the owner's idea (already trimmed, not
// empty); none when there is no session or no suggestion. A failure is
// passed on.
using VaultCategorySuggestion = std::function<QCoro::Task<std::optional<VaultCatalogCategory>>(std::string idea)>;

struct VaultAssetFormSheetInputs {
  std::shared_ptr<VaultWriteModel> model;
  ZelvaneLocalizations texts{ZelvaneLocalizations::italian()};
  VaultCategorySuggestion suggestCategory;
  // The details step's submission (the form flow).
  VaultAssetDraftSubmit submit;
  VaultDocumentPicker pickDocument;
  std::shared_ptr<const ReadableMessageContext> messages;
};

class VaultAssetFormSheetModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int step READ stepIndex NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString stepLabel READ stepLabel NOTIFY changed)
  Q_PROPERTY(QString ideaLabel READ ideaLabel CONSTANT)
  Q_PROPERTY(QString idea READ idea WRITE setIdea NOTIFY ideaChanged)
  Q_PROPERTY(QString suggestLabel READ suggestLabel NOTIFY changed)
  Q_PROPERTY(bool suggesting READ suggesting NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(bool closable READ closable NOTIFY changed)
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts CONSTANT)
  Q_PROPERTY(QString categoryBackLabel READ categoryBackLabel CONSTANT)
  Q_PROPERTY(QString categoryLabel READ categoryLabel NOTIFY changed)
  Q_PROPERTY(QObject* categoryPicker READ categoryPicker CONSTANT)
  Q_PROPERTY(QObject* subtypePicker READ subtypePicker NOTIFY changed)
  Q_PROPERTY(QObject* details READ detailsObject NOTIFY changed)

 public:
  enum class Step { category = 0, subtype = 1, details = 2 };

  explicit VaultAssetFormSheetModel(VaultAssetFormSheetInputs inputs, QObject* parent = nullptr);
  ~VaultAssetFormSheetModel() override;

  Step step() const { return step_; }
  int stepIndex() const { return static_cast<int>(step_); }
  bool rightToLeft() const;
  QString title() const;
  QString stepLabel() const;
  QString ideaLabel() const;
  QString idea() const { return idea_; }
  void setIdea(const QString& idea);
  QString suggestLabel() const;
  bool suggesting() const { return suggesting_; }
  bool submitting() const { return submitting_; }
  bool closable() const { return !submitting_; }
  // The sheet's close control and the question before typed text is lost.
  QVariantMap closeTexts() const;
  QString categoryBackLabel() const;
  QString categoryLabel() const;
  QObject* categoryPicker() const { return categoryPicker_; }
  QObject* subtypePicker() const { return subtypePicker_; }
  QObject* detailsObject() const { return details_; }

  const std::optional<VaultCatalogCategory>& category() const { return category_; }
  const std::optional<VaultAssetSubtype>& subtype() const { return subtype_; }
  VaultAssetCategoryPickerModel* categoryPickerModel() const { return categoryPicker_; }
  VaultAssetSubtypePickerModel* subtypePickerModel() const { return subtypePicker_; }
  // The details step while it is shown, else null.
  VaultAssetDetailsController* detailsController() const { return details_; }

  // The suggestion button: the idea trimmed (nothing for a blank one) goes
  // to the injected suggestion; an accepted category moves the category step
  // on to the subtypes. While one runs, another press does nothing.
  Q_INVOKABLE void suggest();
  QCoro::Task<void> suggestNow();
  // The subtype step's back button: the category step, nothing cleared.
  Q_INVOKABLE void backToCategory();

  void chooseCategory(VaultCatalogCategory category);
  void chooseSubtype(const VaultAssetSubtype& subtype);
  // The details step's back step: the subtype step, the subtype kept, the
  // details dropped.
  void backToSubtype();
  // The details step's submitting-changed callback; the form flow also
  // clears it just before it closes the sheet with a result.
  void setSubmitting(bool submitting);

  // The sheet is gone: drops the details step (and what it holds).
  void dispose();

 signals:
  void changed();
  void ideaChanged();

 private:
  std::string languageCode() const;
  void replaceSubtypePicker();
  void dropDetails();
  void setStep(Step step);

  VaultAssetFormSheetInputs inputs_;
  Step step_ = Step::category;
  std::optional<VaultCatalogCategory> category_;
  std::optional<VaultAssetSubtype> subtype_;
  QString idea_;
  bool suggesting_ = false;
  bool submitting_ = false;
  bool disposed_ = false;
  VaultAssetCategoryPickerModel* categoryPicker_ = nullptr;
  QPointer<VaultAssetSubtypePickerModel> subtypePicker_;
  QPointer<VaultAssetDetailsController> details_;
};

}  // namespace zelvane
