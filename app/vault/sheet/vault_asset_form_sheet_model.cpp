/*
 * Drives a three-step sheet in which picking a category leads to the subtypes and picking a
 * subtype builds a details controller. The two pickers report choices by signal, while the details
 * step calls back through functions that hold a guarded pointer. State is changed first and
 * announced afterwards with one changed() signal, from which the view rereads step, pickers and
 * labels. A running submission blocks new choices and the way back from the details, and dispose()
 * makes later choices, callbacks and suggestion results have no effect.
 */
#include "app/vault/sheet/vault_asset_form_sheet_model.h"

#include <exception>
#include <utility>

#include "app/core/async/launch_detached.h"
#include "app/records/vault_asset_catalog.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/vault/sheet/vault_asset_form_sheet_copy.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

VaultAssetFormSheetModel::VaultAssetFormSheetModel(VaultAssetFormSheetInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  // languageCode() reads inputs_, which the initializer list has already filled. The picker is
  // made once and lives as long as this parent, which is why its property can be CONSTANT.
  categoryPicker_ = new VaultAssetCategoryPickerModel(languageCode(), this);
  connect(categoryPicker_, &VaultAssetCategoryPickerModel::categorySelected, this,
          &VaultAssetFormSheetModel::chooseCategory);
}

VaultAssetFormSheetModel::~VaultAssetFormSheetModel() { dispose(); }

std::string VaultAssetFormSheetModel::languageCode() const {
  return inputs_.texts.locale().languageCode().toStdString();
}

QVariantMap VaultAssetFormSheetModel::closeTexts() const { return closeGuardTexts(inputs_.texts); }

bool VaultAssetFormSheetModel::rightToLeft() const { return inputs_.texts.locale().textDirection() == Qt::RightToLeft; }
QString VaultAssetFormSheetModel::title() const { return qText(VaultAssetFormSheetCopy::title(languageCode())); }
QString VaultAssetFormSheetModel::stepLabel() const {
  return qText(VaultAssetFormSheetCopy::stepLabel(stepIndex(), languageCode()));
}
QString VaultAssetFormSheetModel::ideaLabel() const {
  return qText(VaultAssetFormSheetCopy::ideaLabel(languageCode()));
}
QString VaultAssetFormSheetModel::suggestLabel() const {
  return qText(suggesting_ ? VaultAssetFormSheetCopy::suggesting(languageCode())
                           : VaultAssetFormSheetCopy::suggest(languageCode()));
}
QString VaultAssetFormSheetModel::categoryBackLabel() const {
  return qText(VaultAssetFormSheetCopy::categoryBack(languageCode()));
}
// Empty until a category has been chosen or suggested.
QString VaultAssetFormSheetModel::categoryLabel() const {
  return category_ ? qText(VaultCatalogCategoryCopy::fullLabel(*category_, languageCode())) : QString();
}

// The equality check keeps a text field bound both ways from looping. Typing has its own signal,
// so it does not make the view reread everything tied to changed().
void VaultAssetFormSheetModel::setIdea(const QString& idea) {
  if (idea == idea_) return;
  idea_ = idea;
  emit ideaChanged();
}

// Emits even when the step stays the same, because callers have usually replaced a picker or the
// details just before and rely on this signal to show it.
void VaultAssetFormSheetModel::setStep(Step step) {
  step_ = step;
  emit changed();
}

// Emits nothing itself; the caller must emit changed() afterwards. Deletion is deferred, so the
// old picker still exists while the view switches to the new one.
void VaultAssetFormSheetModel::replaceSubtypePicker() {
  if (subtypePicker_) subtypePicker_->deleteLater();
  subtypePicker_ = nullptr;
  if (!category_) return;
  subtypePicker_ = new VaultAssetSubtypePickerModel(*category_, languageCode(), this);
  connect(subtypePicker_, &VaultAssetSubtypePickerModel::subtypeSelected, this,
          &VaultAssetFormSheetModel::chooseSubtype);
}

void VaultAssetFormSheetModel::dropDetails() {
  if (!details_) return;
  details_->dispose();
  // Later: the call may come from the details step itself (its back button).
  details_->deleteLater();
  // A QPointer clears itself only on the actual deletion, so without this line the view would
  // still be handed the dropped controller.
  details_ = nullptr;
}

void VaultAssetFormSheetModel::chooseCategory(VaultCatalogCategory category) {
  if (disposed_ || submitting_) return;
  // Must be compared before the assignment below. An empty category_ differs from any value, so
  // the first pick always counts as a change; picking the same category again keeps the existing
  // subtype picker but still clears the subtype and details.
  const bool changedCategory = category_ != category;
  category_ = category;
  subtype_.reset();
  dropDetails();
  if (changedCategory || !subtypePicker_) replaceSubtypePicker();
  setStep(Step::subtype);
}

void VaultAssetFormSheetModel::chooseSubtype(const VaultAssetSubtype& subtype) {
  if (disposed_ || submitting_ || !category_) return;
  subtype_ = subtype;
  dropDetails();
  QPointer<VaultAssetFormSheetModel> self(this);
  VaultAssetDetailsInputs inputs;
  // Copied rather than moved out of inputs_, since every subtype picked later builds another
  // controller from them.
  inputs.model = inputs_.model;
  inputs.texts = inputs_.texts;
  inputs.subtype = subtype;
  inputs.submit = inputs_.submit;
  inputs.pickDocument = inputs_.pickDocument;
  inputs.messages = inputs_.messages;
  inputs.onBack = [self] {
    if (self) self->backToSubtype();
  };
  inputs.onSubmittingChanged = [self](bool submitting) {
    if (self) self->setSubmitting(submitting);
  };
  details_ = new VaultAssetDetailsController(std::move(inputs), this);
  setStep(Step::details);
}

void VaultAssetFormSheetModel::backToCategory() {
  if (disposed_ || step_ != Step::subtype) return;
  setStep(Step::category);
}

// Refused during a submission, since going back would drop the details controller that is
// submitting.
void VaultAssetFormSheetModel::backToSubtype() {
  if (disposed_ || submitting_ || step_ != Step::details) return;
  dropDetails();
  setStep(Step::subtype);
}

void VaultAssetFormSheetModel::setSubmitting(bool submitting) {
  if (disposed_ || submitting_ == submitting) return;
  submitting_ = submitting;
  emit changed();
}

void VaultAssetFormSheetModel::suggest() { launchDetached(suggestNow(), "Zelvane asset category suggestion"); }

QCoro::Task<void> VaultAssetFormSheetModel::suggestNow() {
  if (disposed_ || suggesting_) co_return;
  // The idea leaves the device only here, on the owner's press.
  std::string idea = idea_.trimmed().toStdString();
  if (idea.empty()) co_return;
  // Set before the first suspension, so a second press during the run returns at the guard above.
  suggesting_ = true;
  emit changed();
  QPointer<VaultAssetFormSheetModel> self(this);
  // The suggestion is held by this frame: the sheet may go while it runs.
  VaultCategorySuggestion suggestion = inputs_.suggestCategory;
  std::optional<VaultCatalogCategory> suggested;
  std::exception_ptr failure;
  try {
    // With no suggestion function injected, suggested stays empty and the sheet remains on its
    // step.
    if (suggestion) suggested = co_await suggestion(std::move(idea));
  } catch (...) {
    failure = std::current_exception();
  }
  // The model may have been destroyed during the await, so self is tested before any member is
  // touched.
  if (self && !self->disposed_) {
    // Applied only while the category step is still shown: a category the
    // owner picked meanwhile, and whatever was typed after it, stay.
    if (suggested && step_ == Step::category) {
      if (category_ != suggested || !subtypePicker_) {
        category_ = suggested;
        replaceSubtypePicker();
      }
      // Assigned directly instead of through setStep(), so that the new step and the cleared
      // suggesting flag reach the view in one changed().
      step_ = Step::subtype;
    }
    suggesting_ = false;
    emit changed();
  }
  // Rethrown last, after the flag is cleared, so a failed suggestion leaves the button usable; it
  // is passed on even if the sheet is gone.
  if (failure) std::rethrow_exception(failure);
}

// May be called more than once: the destructor calls it again after an explicit call, and the flag
// makes that a no-op.
void VaultAssetFormSheetModel::dispose() {
  if (disposed_) return;
  dropDetails();
  disposed_ = true;
}

}  // namespace zelvane
