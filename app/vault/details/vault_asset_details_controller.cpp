/*
 * Backs the details step of the asset form: it gives the view its labels and options, checks the
 * input, keeps the picked document and hands a draft payload to the submit step from its inputs.
 * Picking and submitting are detached coroutines that copy their step into their own frame and,
 * after the await, check that the controller still exists and is not disposed before they touch
 * its members. preparing_ and submitting_ refuse a second run of the same kind. submitting_ also
 * decides who wipes the document's bytes: the submission while it is set, otherwise the
 * controller.
 */
#include "app/vault/details/vault_asset_details_controller.h"

#include <QByteArray>
#include <QVariantMap>

#include <utility>

#include "app/core/async/launch_detached.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/details/vault_asset_details_copy.h"
#include "app/vault/details/vault_asset_details_rules.h"
#include "app/vault/vault_document_attachment_error.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Strips whitespace at both ends, so an id made of blanks becomes empty and counts as no id.
std::string trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The text's UTF-8 bytes in a holder of their own; the one transient copy is
// wiped at once.
std::shared_ptr<SensitiveBytes> sensitiveText(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  auto held = std::make_shared<SensitiveBytes>(
      ByteView(reinterpret_cast<const std::uint8_t*>(utf8.constData()), static_cast<std::size_t>(utf8.size())));
  // Has to follow the construction of the holder, which reads these bytes. No other QByteArray
  // shares this buffer, so the non-const data() does not detach and the wipe reaches the converted
  // bytes themselves.
  wipeBytes(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(utf8.data()), static_cast<std::size_t>(utf8.size())));
  return held;
}

}  // namespace

VaultAssetDetailsController::VaultAssetDetailsController(VaultAssetDetailsInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  // Stays first and enabled: beneficiaryText() falls back to front(), which therefore exists even
  // without a model or beneficiaries.
  options_.push_back({inputs_.texts.unassigned(), kVaultUnassignedBeneficiaryValue, true});
  if (inputs_.model) {
    for (const Beneficiary& beneficiary : inputs_.model->beneficiaries()) {
      // A beneficiary with a missing or blank id is still listed but disabled, so it can be seen
      // and not chosen. An id of " b7 " is stored as "b7".
      const std::string id = trimmedText(beneficiary.beneficiaryId.value_or(std::string()));
      options_.push_back({qText(beneficiary.name), id, !id.empty()});
    }
  }
}

VaultAssetDetailsController::~VaultAssetDetailsController() { dispose(); }

std::string VaultAssetDetailsController::languageCode() const {
  return inputs_.texts.locale().languageCode().toStdString();
}

bool VaultAssetDetailsController::rightToLeft() const {
  return inputs_.texts.locale().textDirection() == Qt::RightToLeft;
}
QString VaultAssetDetailsController::heading() const { return qText(inputs_.subtype.label); }
QString VaultAssetDetailsController::subheading() const { return qText(inputs_.subtype.description); }
QString VaultAssetDetailsController::titleLabel() const { return inputs_.texts.assetTitleFieldLabel(); }
QString VaultAssetDetailsController::beneficiaryLabel() const { return inputs_.texts.assetBeneficiaryFieldLabel(); }

QVariantList VaultAssetDetailsController::beneficiaryOptions() const {
  QVariantList list;
  for (const Option& option : options_) {
    list.append(QVariantMap{
        {"text", option.text}, {"value", QString::fromStdString(option.value)}, {"enabled", option.enabled}});
  }
  return list;
}

QString VaultAssetDetailsController::beneficiaryText() const {
  for (const Option& option : options_) {
    // An entry without an id has an empty value and is disabled, so it is never taken for the
    // current choice. If two beneficiaries share an id, the name of the first one shows.
    if (option.enabled && option.value == beneficiaryValue_) return option.text;
  }
  return options_.front().text;
}

QString VaultAssetDetailsController::secretLabel() const { return qText(inputs_.subtype.protectedFieldLabel); }
QString VaultAssetDetailsController::contextLabel() const {
  return qText(VaultAssetDetailsCopy::contextDetails(languageCode()));
}
QString VaultAssetDetailsController::estimatedValueLabel() const {
  return inputs_.texts.assetEstimatedValueFieldLabel();
}
// Also decides in submitNow() whether the attachment goes into the payload.
bool VaultAssetDetailsController::documentSectionShown() const {
  return inputs_.subtype.id == kVaultDocumentFileSubtypeId;
}
QString VaultAssetDetailsController::documentStatus() const {
  return qText(attachment_ ? VaultAssetDetailsCopy::documentReady(languageCode())
                           : VaultAssetDetailsCopy::noDocumentUploaded(languageCode()));
}
QString VaultAssetDetailsController::documentLine() const {
  if (!attachment_) return {};
  return qText(attachment_->name) + QStringLiteral(" · ") + qText(formatVaultDocumentSize(attachment_->sizeBytes));
}
QString VaultAssetDetailsController::uploadLabel() const {
  return preparing_ ? qText(VaultAssetDetailsCopy::preparingDocument(languageCode())) : inputs_.texts.uploadDocument();
}
QString VaultAssetDetailsController::note() const {
  return qText(VaultAssetDetailsCopy::encryptionNote(languageCode()));
}
QString VaultAssetDetailsController::backLabel() const { return qText(VaultAssetDetailsCopy::back(languageCode())); }
QString VaultAssetDetailsController::saveLabel() const { return inputs_.texts.saveAsset(); }

void VaultAssetDetailsController::chooseBeneficiary(int index) {
  if (disposed_ || index < 0 || index >= static_cast<int>(options_.size())) return;
  const Option& option = options_[static_cast<std::size_t>(index)];
  // Disabled rows are refused here as well, whatever the view lets through. Choosing the current
  // value again signals nothing.
  if (!option.enabled || option.value == beneficiaryValue_) return;
  beneficiaryValue_ = option.value;
  emit changed();
}

void VaultAssetDetailsController::toggleSecretHidden() {
  secretHidden_ = !secretHidden_;
  emit changed();
}

void VaultAssetDetailsController::titleEdited() {
  // Without a message there is nothing to clear, so ordinary typing does not signal; the first
  // edit after a failed check does.
  if (titleError_.isEmpty()) return;
  titleError_.clear();
  emit changed();
}

void VaultAssetDetailsController::estimatedValueEdited() {
  if (estimatedValueError_.isEmpty()) return;
  estimatedValueError_.clear();
  emit changed();
}

void VaultAssetDetailsController::pickDocument() { launchDetached(pickDocumentNow(), "Zelvane asset document pick"); }

void VaultAssetDetailsController::submit(const QString& title, const QString& estimatedValue, const QString& secret,
                                         const QString& notes) {
  launchDetached(submitNow(title, estimatedValue, secret, notes), "Zelvane asset details submit");
}

void VaultAssetDetailsController::back() {
  // A running submission holds the owner on this step. A running document pick does not, and
  // pickDocumentNow() copes with the step being gone.
  if (submitting_ || disposed_) return;
  if (inputs_.onBack) inputs_.onBack();
}

void VaultAssetDetailsController::setPreparing(bool preparing) {
  if (preparing_ == preparing) return;
  preparing_ = preparing;
  emit changed();
}

QString VaultAssetDetailsController::documentError() const {
  if (!lastFailure_ || attachment_) return {};
  return qText(localizedDocumentAttachmentError(languageCode(), lastFailure_));
}

QCoro::Task<void> VaultAssetDetailsController::pickDocumentNow() {
  if (preparing_ || disposed_) co_return;
  // Cleared before the picker opens, so the old message goes at once. It stays cleared if the
  // owner cancels, and submitNow() then no longer stops on it.
  lastFailure_ = nullptr;
  emit changed();
  setPreparing(true);
  // Turns null when the controller is destroyed; the coroutine's frame does not keep the
  // controller alive.
  QPointer<VaultAssetDetailsController> self(this);
  // The picker is held by this frame: the step may go while it runs.
  VaultDocumentPicker picker = inputs_.pickDocument;
  std::optional<VaultDocumentAttachmentDraft> picked;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing picker takes the same path as a picker that failed.
    if (!picker) throw VaultDocumentAttachmentException(kAttachmentUploadFailedCode);
    picked = co_await picker();
  } catch (...) {
    failure = std::current_exception();
  }
  // self is tested first, since disposed_ cannot be read once the controller is gone. Nobody will
  // take over the picked bytes in that case, so this frame disposes of them.
  if (!self || self->disposed_) {
    if (picked && picked->bytes) picked->bytes->dispose();
    co_return;
  }
  if (!failure && !picked) {  // cancelled: an earlier document stays
    setPreparing(false);
    co_return;
  }
  if (!failure) {
    // The size comes first, so a document over the limit is reported as too large even if its
    // bytes are incomplete. One of exactly the maximum size passes.
    if (picked->sizeBytes > kVaultDocumentAttachmentMaxBytes) {
      failure = std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentTooLargeCode));
    } else if (!picked->hasCompleteBytes()) {
      failure = std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentUploadFailedCode));
    }
  }
  if (failure) {
    if (picked && picked->bytes) picked->bytes->dispose();
    // Unlike a cancel, a failure drops the earlier document too. documentError() stays empty while
    // there is an attachment, so keeping it would hide the message.
    releaseAttachment();
    lastFailure_ = failure;
    emit changed();
  } else {
    // Must run before the move: afterwards it would dispose of the new document's bytes instead of
    // the old ones.
    releaseAttachment();
    attachment_ = std::move(picked);
    lastFailure_ = nullptr;
    emit changed();
  }
  setPreparing(false);
}

QCoro::Task<void> VaultAssetDetailsController::submitNow(QString title, QString estimatedValue, QString secret,
                                                         QString notes) {
  if (submitting_ || disposed_) co_return;
  const QString trimmedTitle = title.trimmed();
  const VaultEstimatedValueReading reading = readVaultEstimatedValue(estimatedValue.toStdString());
  // Both messages are set before the exit below, so a blank title and an unreadable value are
  // reported together. A field that is now in order loses its old message.
  titleError_ = trimmedTitle.isEmpty() ? inputs_.texts.assetTitleRequired() : QString();
  estimatedValueError_ = reading.valid ? QString() : inputs_.texts.invalidEstimatedValue();
  emit changed();
  if (!titleError_.isEmpty() || !estimatedValueError_.isEmpty()) co_return;
  // The step already says why the document was not taken.
  if (lastFailure_ && !attachment_) co_return;

  // Set before the callback and the await, so that from here on a second submit and back() are
  // refused and releaseAttachment() leaves the bytes to the submission.
  submitting_ = true;
  emit changed();
  if (inputs_.onSubmittingChanged) inputs_.onSubmittingChanged(true);

  VaultAssetDraftPayload payload;
  payload.title = trimmedTitle.toStdString();
  payload.estimatedValue = reading.value;
  payload.beneficiaryValue = beneficiaryValue_;
  payload.secretValue = sensitiveText(secret);
  payload.notesValue = sensitiveText(notes);
  // The payload gets a copy of the draft and attachment_ stays set, so the document can serve
  // another attempt if its bytes are still complete afterwards.
  if (documentSectionShown()) payload.attachment = attachment_;
  // This frame's own copies go now; the view's fields keep theirs.
  secret.clear();
  notes.clear();

  QPointer<VaultAssetDetailsController> self(this);
  // The submit step is held by this frame: the step may go while it runs.
  VaultAssetDraftSubmit submitStep = inputs_.submit;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so the submitting state is reset below before the error goes on.
    if (!submitStep) throw StateError("The asset form has no submit step.");
    co_await submitStep(std::move(payload));
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike. If the step has gone, onSubmittingChanged(false) is not
  // called.
  if (self && !self->disposed_) {
    // A document the submission packed and wiped cannot be sent again: the
    // owner picks it anew for another attempt.
    if (attachment_ && !attachment_->hasCompleteBytes()) attachment_.reset();
    submitting_ = false;
    emit changed();
    if (inputs_.onSubmittingChanged) inputs_.onSubmittingChanged(false);
  }
  // Comes last and uses nothing but the frame's own variable, so the error is passed on even when
  // the controller no longer exists.
  if (failure) std::rethrow_exception(failure);
}

void VaultAssetDetailsController::dispose() {
  if (disposed_) return;
  // Makes a second call, such as the destructor's after an explicit dispose(), return at once.
  // Coroutines still waiting see the flag when they resume and leave the members alone.
  disposed_ = true;
  releaseAttachment();
  lastFailure_ = nullptr;
}

// Leaves attachment_ empty whether or not there was a document, so pickDocumentNow() can assign a
// new one right after and dispose() needs no check of its own.
void VaultAssetDetailsController::releaseAttachment() {
  // A running submission holds its own share and wipes it when done.
  if (!submitting_ && attachment_ && attachment_->bytes) attachment_->bytes->dispose();
  attachment_.reset();
}

}  // namespace zelvane
