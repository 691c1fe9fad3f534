/*
 * Joins the form's view state to its logic and runs the pair as one modal route. A save travels
 * from the sheet model through submitOn to the controller, and its result is put in submission_
 * before finished(true) ends the route. A dismissal emits an invalid QVariant instead.
 * showAssetFormSheetModal ignores that answer and reads submission_, so the stored result alone
 * decides what the opener gets.
 */
#include "app/vault/form/asset_form_sheet.h"

#include <utility>

#include "app/vault/form/asset_form_controller.h"

namespace zelvane {

AssetFormSheetDialog::AssetFormSheetDialog(const AssetFormInputs& form, VaultDocumentPicker pickDocument,
                                           ZelvaneLocalizations texts, QObject* parent)
    : QObject(parent), form_(std::make_unique<AssetFormController>(form)) {
  VaultAssetFormSheetInputs inputs;
  inputs.model = form.model;
  inputs.texts = std::move(texts);
  inputs.messages = form.messages;
  inputs.pickDocument = std::move(pickDocument);
  AssetFormController* controller = form_.get();
  inputs.suggestCategory = [controller](std::string idea) { return controller->suggest(std::move(idea)); };
  // Guarded, so that a submit call arriving after the dialog has gone ends at submitOn's first
  // check.
  QPointer<AssetFormSheetDialog> self(this);
  inputs.submit = [self](VaultAssetDraftPayload payload) { return submitOn(self, std::move(payload)); };
  sheet_ = new VaultAssetFormSheetModel(std::move(inputs), this);
}

AssetFormSheetDialog::~AssetFormSheetDialog() {
  // The details step and what it holds go first, then the form's logic (a
  // running submission finishes without touching either).
  sheet_->dispose();
  form_.reset();
}

void AssetFormSheetDialog::dismiss() {
  if (sheet_->submitting()) return;
  emit finished(QVariant());
}

QCoro::Task<void> AssetFormSheetDialog::submitOn(QPointer<AssetFormSheetDialog> self, VaultAssetDraftPayload payload) {
  if (!self) co_return;
  const std::optional<VaultCatalogCategory> category = self->sheet_->category();
  if (!category) co_return;
  AssetFormController* form = self->form_.get();
  AssetFormSubmitResult result = co_await form->submit(*category, std::move(payload));
  // The dialog may have been deleted during the await, so self is tested again before a member is
  // used; without a submission the route stays open.
  if (!self || !result.submission) co_return;
  self->sheet_->setSubmitting(false);
  // Stored before the signal, as a listener may read submission() at once.
  self->submission_ = std::move(result.submission);
  emit self->finished(QVariant(true));
}

QUrl assetFormSheetView() { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/vault/form/qml/AssetFormSheetRoute.qml")); }

QCoro::Task<std::optional<AssetFormSubmission>> showAssetFormSheetModal(AssetFormModalHost host, AssetFormInputs form,
                                                                        VaultDocumentPicker pickDocument,
                                                                        ZelvaneLocalizations texts) {
  // Tested before the dialog is created, since calling an empty std::function throws.
  if (!host) co_return std::nullopt;
  auto* dialog = new AssetFormSheetDialog(form, std::move(pickDocument), std::move(texts));
  QPointer<AssetFormSheetDialog> shown(dialog);
  const std::optional<QVariant> answer =
      co_await host(dialog, QStringLiteral("vault-new-asset-dialog"), assetFormSheetView());
  (void)answer;
  // The route deletes its controller later; until then it holds the result.
  std::optional<AssetFormSubmission> submission;
  if (shown) submission = shown->submission();
  co_return submission;
}

}  // namespace zelvane
