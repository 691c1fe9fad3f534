// The asset form as the owner meets it: the sheet's view state
// (VaultAssetFormSheetModel, its three steps) bound to the form's logic
// (AssetFormController), shown modally over the opener. The details step's
// "Save item" goes to the controller's submission; a submission that ends
// with a result closes the sheet with it. Closing the sheet any other way
// (the back action or a tap outside, never while a submission runs) ends it
// without a result.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/l10n/zelvane_localizations.h"
#include "app/vault/details/vault_asset_details_controller.h"
#include "app/vault/sheet/vault_asset_form_sheet_model.h"
#include "app/vault/vault_asset_write_types.h"

namespace zelvane {

// The form's logic and its inputs (asset_form_controller.h, kept out of this
// header: moc cannot read all of what that one includes).
class AssetFormController;
struct AssetFormInputs;

// Shows `controller` with `view` modally and answers the value the
// controller's finished(QVariant) ended it with, or none when it went
// without one (a RouteDialogHost).
using AssetFormModalHost =
    std::function<QCoro::Task<std::optional<QVariant>>(QObject* controller, QString routeName, QUrl view)>;

// The route controller of one shown sheet: its view binds to `sheet`.
class AssetFormSheetDialog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* sheet READ sheetObject CONSTANT)

 public:
  AssetFormSheetDialog(const AssetFormInputs& form, VaultDocumentPicker pickDocument, ZelvaneLocalizations texts,
                       QObject* parent = nullptr);
  ~AssetFormSheetDialog() override;

  QObject* sheetObject() const { return sheet_; }
  VaultAssetFormSheetModel* sheet() const { return sheet_; }
  AssetFormController& form() { return *form_; }
  // The submission the sheet closed with, once it did.
  const std::optional<AssetFormSubmission>& submission() const { return submission_; }

  // The view's close (back action, tap outside): ends the route without a
  // result unless a submission runs.
  Q_INVOKABLE void dismiss();

 signals:
  void finished(const QVariant& answer);

 private:
  static QCoro::Task<void> submitOn(QPointer<AssetFormSheetDialog> self, VaultAssetDraftPayload payload);

  std::unique_ptr<AssetFormController> form_;
  VaultAssetFormSheetModel* sheet_ = nullptr;
  std::optional<AssetFormSubmission> submission_;
};

// The view of a shown sheet (the route view of the root navigator).
QUrl assetFormSheetView();

// Shows the sheet through `host` and answers the submission it closed with,
// or none (dismissed, or the opener went).
QCoro::Task<std::optional<AssetFormSubmission>> showAssetFormSheetModal(AssetFormModalHost host, AssetFormInputs form,
                                                                        VaultDocumentPicker pickDocument,
                                                                        ZelvaneLocalizations texts);

}  // namespace zelvane
