/*
 * Runs the asset form's two background jobs, suggesting a category and submitting a new asset, as
 * coroutines over one shared State. A submission passes from submitFlow, which admits one at a
 * time and disposes the texts, to submitSteps, which checks the attachment, has prepareLocally
 * build and save the encrypted package, stores it and then assigns the beneficiary. The secrets
 * reach the packaging code only as views lent by withSecrets. Each coroutine holds its own
 * reference to the State, so it can finish after the controller is gone, and the mounted flag then
 * keeps it from showing messages.
 */
#include "app/vault/form/asset_form_controller.h"

#include <QDebug>

#include <array>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/packages/zelvane_asset_ref.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/vault_asset_catalog.h"
#include "app/vault/form/asset_form_failure_type.h"
#include "app/vault/form/asset_form_texts.h"
#include "app/vault/vault_document_attachment_error.h"

namespace zelvane {

// Shared by the controller and its running coroutines. The destructor clears mounted, so code that
// resumes after an await tests it before touching the form.
struct AssetFormController::State {
  AssetFormInputs inputs;
  bool mounted = true;
  bool suggesting = false;
  // The flag the form reads and sets through the controller. It does not guard against a second
  // submission, and submitSteps clears it only when it delivers a submission; after other results
  // it keeps its value.
  bool submitting = false;
  // A submission runs: a second press answers none at once.
  bool submitInFlight = false;

  std::string languageCode() const {
    return ZelvaneLocalizations::lookup(inputs.locale).locale().languageCode().toStdString();
  }
  void log(const std::string& line) const {
    if (inputs.log) {
      inputs.log(line);
    } else {
      qDebug().noquote() << QString::fromStdString(line);
    }
  }
  // Shows the text while the sheet is mounted; answers what was shown.
  std::optional<QString> show(const QString& text) const {
    if (!mounted) return std::nullopt;
    // Without a mounted message target nothing is displayed, yet the text is still returned, so
    // the caller can put it in the result.
    if (inputs.messages && inputs.messages->isMounted()) showReadableMessage(*inputs.messages, text);
    return text;
  }
  std::optional<QString> show(const std::string& text) const { return show(QString::fromStdString(text)); }
};

namespace {

using State = AssetFormController::State;

// The three secrets of a payload, lent at once to one body.
struct BorrowedSecrets {
  // Plain views that own nothing. An absent holder leaves its view empty.
  ByteView secret{};
  ByteView notes{};
  ByteView attachment{};
};
using BorrowedBody = std::function<QCoro::Task<void>(const BorrowedSecrets&)>;
using SecretHolders = std::array<std::shared_ptr<SensitiveBytes>, 3>;

std::string_view textOf(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Borrows holder `level` and the ones after it, then runs the body with their
// views; a missing holder lends an empty view. The views are valid only while
// the body runs.
QCoro::Task<void> borrowFrom(SecretHolders holders, std::size_t level, BorrowedSecrets* views,
                             const BorrowedBody* body) {
  if (level == holders.size()) {
    co_await (*body)(*views);
    co_return;
  }
  const std::shared_ptr<SensitiveBytes> holder = holders[level];
  if (!holder) {
    co_await borrowFrom(holders, level + 1, views, body);
    co_return;
  }
  auto action = [holders, level, views, body](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    const ByteView view(bytes.data(), bytes.size());
    if (level == 0) views->secret = view;
    if (level == 1) views->notes = view;
    if (level == 2) views->attachment = view;
    co_await borrowFrom(holders, level + 1, views, body);
  };
  // Awaited here because the action lives in this frame and must outlast the nested calls made
  // through it.
  co_await holder->use(action);
}

// The views and the body live in this frame while borrowFrom works on pointers to them, so the
// await must finish before returning. The holders array shares ownership of the bytes for the same
// time.
QCoro::Task<void> withSecrets(const VaultAssetDraftPayload& payload, BorrowedBody body) {
  SecretHolders holders{payload.secretValue, payload.notesValue,
                        payload.attachment ? payload.attachment->bytes : std::shared_ptr<SensitiveBytes>()};
  BorrowedSecrets views;
  co_await borrowFrom(holders, 0, &views, &body);
}

// Leaves the attachment's bytes alone, since submitFlow decides about those. One attempt can reach
// this more than once, after packaging, after a failure and at the end, so dispose() must accept
// repeated calls.
void disposeTexts(const VaultAssetDraftPayload& payload) {
  if (payload.secretValue) payload.secretValue->dispose();
  if (payload.notesValue) payload.notesValue->dispose();
}

// Disposes the key but leaves the optional filled, so a later has-value test still succeeds on a
// disposed key.
void disposeKey(std::optional<VaultLocalPackageKey>& key) {
  if (key) key->dispose();
}

// This manifest goes into the encrypted package before any assignment is tried, so it says draft
// and unassigned. submitSteps changes those two fields only in the copy it returns to the form.
VaultAsset manifestOf(const VaultAssetDraftPayload& payload, VaultCatalogCategory catalogCategory,
                      const std::string& assetRef, const std::string& unassigned) {
  VaultAsset manifest;
  manifest.title = payload.title;
  manifest.category = assetCategoryForCatalogCategory(catalogCategory);
  manifest.catalogCategory = catalogCategory;
  manifest.status = VaultAssetStatus::draft;
  manifest.assetRef = assetRef;
  manifest.beneficiaryName = unassigned;
  manifest.estimatedValueEur = payload.estimatedValue;
  if (payload.attachment) {
    manifest.attachmentName = payload.attachment->name;
    manifest.attachmentSizeBytes = payload.attachment->sizeBytes;
  }
  manifest.isDeleted = false;
  manifest.availability = VaultAssetAvailability::available;
  return manifest;
}

// What the local preparation produced.
struct PreparedPackage {
  // Filled step by step, so after a failure the fields that are set show how far the work came.
  // The keys belong to the non-Z7 path, and existingKey is read only when the model has not
  // confirmed its release materials.
  std::optional<ZelvaneRuntimeSession> session;
  std::optional<Z7PreparedVaultPackage> z7;
  std::optional<VaultOpaquePackage> package;
  std::optional<VaultLocalPackageKey> existingKey;
  std::optional<VaultLocalPackageKey> legacyKey;
  std::string stage;
};

// The local stages; a failure passes on with `prepared.stage` naming where it
// happened (and `prepared.z7` set once a Z7 package exists).
QCoro::Task<void> prepareLocally(std::shared_ptr<State> state, const VaultAssetDraftPayload& payload,
                                 const VaultAsset& manifest, PreparedPackage& prepared) {
  const AssetFormInputs& inputs = state->inputs;
  // Each stage name is set before its step starts, so an exception leaves the name of the step
  // that threw. submitSteps logs it and picks the failure text from it.
  prepared.stage = "resolve-device-session";
  if (!inputs.ensureDeviceBoundSessionForUserAction) throw StateError("Device session is required before asset sync.");
  prepared.session = co_await inputs.ensureDeviceBoundSessionForUserAction();
  if (!prepared.session) throw StateError("Device session is required before asset sync.");
  const std::string userId = prepared.session->userId();
  const std::optional<std::string> attachmentName =
      payload.attachment ? std::optional<std::string>(payload.attachment->name) : std::nullopt;

  if (inputs.protocol == VaultPackageWriteProtocol::z7) {
    prepared.stage = "prepare-z7-package";
    // The references captured here point into this frame and the caller's, which is sound because
    // withSecrets is awaited before either ends.
    auto prepare = [&prepared, &inputs, &manifest, &attachmentName,
                    userId](const BorrowedSecrets& views) -> QCoro::Task<void> {
      Z7VaultPackageSource source;
      source.assetManifest = manifest;
      source.attachmentBytes = views.attachment;
      source.attachmentName = attachmentName.value_or("");
      source.notesValue = textOf(views.notes);
      source.secretValue = textOf(views.secret);
      source.userId = userId;
      Z7PreparedVaultPackage made = co_await inputs.prepareZ7Package(source);
      prepared.z7.emplace(std::move(made));
    };
    const BorrowedBody body = prepare;
    co_await withSecrets(payload, body);
    // The package now exists, so the plain texts are dropped before the staging and saving steps
    // that follow.
    disposeTexts(payload);
    prepared.package = prepared.z7->package;
    prepared.stage = "stage-z7-package-material";
    // A copy is handed over, so prepared.z7 stays intact for the abort call if staging or a later
    // stage fails.
    Z7PreparedVaultPackage toStage = *prepared.z7;
    co_await inputs.stageZ7PackageMaterial(std::move(toStage));
  } else {
    prepared.stage = "read-existing-key";
    // This check must come before readOrCreatePackageKey: while release materials are unconfirmed,
    // a missing key ends the attempt here, before that call is reached.
    if (!inputs.model->vaultReleaseMaterialsConfirmed()) {
      prepared.existingKey = co_await inputs.readPackageKey(userId);
      if (!prepared.existingKey) throw StateError("Local vault key must be rehydrated before asset sync.");
    }
    prepared.stage = "read-or-create-key";
    VaultLocalPackageKey key = co_await inputs.readOrCreatePackageKey(userId);
    prepared.legacyKey.emplace(std::move(key));
    prepared.stage = "encrypt-package";
    auto encrypt = [&prepared, &inputs, &manifest, &attachmentName](const BorrowedSecrets& views) -> QCoro::Task<void> {
      VaultOpaquePackageContent content;
      content.assetManifest = manifest;
      content.attachmentBytes = views.attachment;
      content.attachmentName = attachmentName;
      content.notesValue = textOf(views.notes);
      content.secretValue = textOf(views.secret);
      // The key stays in prepared and is not disposed here, because the store request later points
      // to it.
      VaultOpaquePackage made = co_await createVaultOpaquePackageOnWorker(
          *prepared.legacyKey, content, *inputs.random, *inputs.clock, VaultOpaquePackageProtocol::legacyPreCutover);
      prepared.package.emplace(std::move(made));
    };
    const BorrowedBody body = encrypt;
    co_await withSecrets(payload, body);
    disposeTexts(payload);
  }
  prepared.stage = "save-local-draft";
  // Both protocols meet here. The encrypted payload is saved under its package reference before
  // the package store is called, so a failed store still leaves the local draft.
  std::string draftKey = prepared.package->metadata.packageRef;
  OpaqueVaultPayload draft = prepared.package->payload;
  co_await inputs.offlineStore->saveEncryptedDraft(std::move(draftKey), std::move(draft), userId);
}

// Answers in one of three ways: a message when the attempt stopped, a submission when it went
// through, or neither when the form closed meanwhile. Exceptions outside the guarded steps pass to
// submitFlow. The payload reference points into submitFlow's frame, which waits for this
// coroutine.
QCoro::Task<AssetFormSubmitResult> submitSteps(std::shared_ptr<State> state, VaultCatalogCategory catalogCategory,
                                               const VaultAssetDraftPayload& payload) {
  const AssetFormInputs& inputs = state->inputs;
  const std::string language = state->languageCode();
  const ZelvaneLocalizations localizations = ZelvaneLocalizations::lookup(inputs.locale);
  AssetFormSubmitResult result;

  // 1. The attachment as the details step handed it.
  if (payload.attachment) {
    const VaultDocumentAttachmentDraft& attachment = *payload.attachment;
    std::optional<std::string> code;
    // Size is tested first, so a document that is both too large and incomplete is reported as too
    // large. One of exactly the maximum size passes.
    if (attachment.sizeBytes > kVaultDocumentAttachmentMaxBytes) {
      code = kAttachmentTooLargeCode;
    } else if (!attachment.hasCompleteBytes()) {
      code = kAttachmentUploadFailedCode;
    }
    if (code) {
      result.message = state->show(localizedDocumentAttachmentError(language, *code));
      co_return result;
    }
  }

  // 2. to 4. The beneficiary, the new reference and the manifest.
  const std::optional<Beneficiary> beneficiary =
      beneficiaryForValue(inputs.model->beneficiaries(), payload.beneficiaryValue);
  // Stays empty when the form's value is blank, unassigned or matches no beneficiary in the model.
  // The assignment is then skipped and the outcome stays notRequested.
  const std::string targetId =
      beneficiary && beneficiary->beneficiaryId ? trimZelvaneText(*beneficiary->beneficiaryId) : std::string();
  // Created once per attempt and used for the manifest, the store request and the allocation,
  // which must all name the same asset.
  const std::string assetRef = zelvaneNewAssetRef(payload.title, *inputs.random);
  const std::string unassigned = localizations.unassigned().toStdString();
  const VaultAsset manifest = manifestOf(payload, catalogCategory, assetRef, unassigned);

  // 5. and 6. The local stages.
  PreparedPackage prepared;
  std::exception_ptr failure;
  try {
    co_await prepareLocally(state, payload, manifest, prepared);
  } catch (...) {
    // Kept for use after the handler, because C++ does not allow co_await inside a catch block and
    // the cleanup below has to await.
    failure = std::current_exception();
  }
  if (failure) {
    disposeTexts(payload);
    // Needed only once a Z7 package exists. A failure in prepare-z7-package leaves z7 empty and
    // skips this, while one in save-local-draft comes after staging and does abort.
    if (prepared.z7 && prepared.session && inputs.abortZ7PackageMaterial) {
      std::exception_ptr cleanup;
      try {
        Z7PreparedVaultPackage toAbort = *prepared.z7;
        co_await inputs.abortZ7PackageMaterial(prepared.session->userId(), std::move(toAbort));
      } catch (...) {
        cleanup = std::current_exception();
      }
      // A failed cleanup is only logged, so the message shown still speaks of the first failure.
      if (cleanup) state->log("Zelvane Z7 package cleanup failure type=" + assetFormFailureType(cleanup));
    }
    disposeKey(prepared.existingKey);
    disposeKey(prepared.legacyKey);
    state->log("Zelvane asset package failure stage=" + prepared.stage + " type=" + assetFormFailureType(failure));
    result.message = state->show(assetFormStageFailureText(language, prepared.stage));
    co_return result;
  }

  // 7. and 8. The package write.
  std::optional<std::string> pendingOperationId;
  std::optional<std::string> pendingUploadMessage;
  bool storedCleanly = false;
  std::exception_ptr storeFailure;
  try {
    AssetPackageStoreRequest request;
    // The request carries raw pointers into prepared, so the package and keys must stay put until
    // store() has finished.
    request.package = &*prepared.package;
    request.assetRef = assetRef;
    request.legacyKey = prepared.legacyKey ? &*prepared.legacyKey : nullptr;
    request.protocol = inputs.protocol;
    request.existingLegacyKey = prepared.existingKey ? &*prepared.existingKey : nullptr;
    request.session = prepared.session;
    pendingOperationId = co_await inputs.packageStore.store(std::move(request));
    storedCleanly = true;
  } catch (...) {
    storeFailure = std::current_exception();
  }
  // Both keys are disposed as soon as the store call has ended, whether it succeeded or threw, and
  // before any of the early returns below.
  disposeKey(prepared.existingKey);
  disposeKey(prepared.legacyKey);
  if (storeFailure) {
    if (!state->mounted) co_return result;
    const AssetPackageStore& store = inputs.packageStore;
    // Tested before the queue check, so a required KYC approval ends the attempt even if the
    // upload would also count as queued.
    if (store.isKycApprovalRequired && store.isKycApprovalRequired(storeFailure)) {
      result.message = state->show(localizations.serverWriteKycRequired());
      co_return result;
    }
    const std::string text = store.errorText ? store.errorText(storeFailure, language)
                                             : assetFormText(language, AssetFormText::encryptionFailed);
    // A durably queued upload is treated as pending, not failed. Its text is not shown here but
    // travels in pendingUploadMessage, and the flow goes on to the assignment. As storedCleanly
    // stays false, no owner change is noted for the store and no recount runs.
    if (!(store.isDurablyQueuedUpload && store.isDurablyQueuedUpload(storeFailure))) {
      result.message = state->show(text);
      co_return result;
    }
    pendingOperationId.reset();
    pendingUploadMessage = text;
  }

  // 9. and 10. The owner's change and the beneficiary.
  if (storedCleanly) inputs.model->noteOwnerVaultChange(true);
  if (storedCleanly && inputs.packageStore.recountAfterChange) {
    try {
      QCoro::Task<void> recounting = inputs.packageStore.recountAfterChange();
      co_await std::move(recounting);
    } catch (...) {
      // The count is read again at the next replay or sign-in.
    }
  }
  AssetBeneficiaryAssignmentOutcome outcome = AssetBeneficiaryAssignmentOutcome::notRequested;
  // A beneficiary was chosen but there is no client to reach the server, so this counts as failed
  // and not as notRequested, which would prompt for an assignment.
  if (!targetId.empty() && !inputs.apiClient) {
    outcome = AssetBeneficiaryAssignmentOutcome::failed;
  } else if (!targetId.empty()) {
    // The log shares the State and not the controller, so it still works if the form closes during
    // the assignment.
    const AssetFormLog log = [state](const std::string& line) { state->log(line); };
    outcome = co_await assignCreatedAssetToBeneficiary(*inputs.apiClient, *inputs.model, assetRef, payload.title,
                                                       targetId, *prepared.session, log);
  }

  // 11. The result.
  if (!state->mounted) co_return result;
  // A conflict or a failed assignment does not undo the stored package. The form still gets its
  // submission, with the asset as an unassigned draft and the outcome beside it.
  const bool assigned = outcome == AssetBeneficiaryAssignmentOutcome::assigned ||
                        outcome == AssetBeneficiaryAssignmentOutcome::alreadyAssigned;
  VaultAsset asset = manifest;
  asset.status = assigned ? VaultAssetStatus::ready : VaultAssetStatus::draft;
  asset.beneficiaryName = assigned && beneficiary ? beneficiary->name : unassigned;
  asset.pendingOperationId = pendingOperationId;
  // Holds the package reference, the same value the local draft was saved under, and is set even
  // when there is no attachment.
  asset.attachmentDigest = prepared.package->metadata.packageRef;
  state->submitting = false;
  AssetFormSubmission submission;
  submission.asset = std::move(asset);
  submission.promptBeneficiaryAssignment = outcome == AssetBeneficiaryAssignmentOutcome::notRequested;
  submission.beneficiaryAssignmentOutcome = outcome;
  submission.pendingUploadMessage = pendingUploadMessage;
  result.submission = std::move(submission);
  co_return result;
}

// Takes the payload by value so that it lives in this frame for the whole attempt, while the inner
// steps only refer to it.
QCoro::Task<AssetFormSubmitResult> submitFlow(std::shared_ptr<State> state, VaultCatalogCategory catalogCategory,
                                              VaultAssetDraftPayload payload) {
  AssetFormSubmitResult result;
  if (state->submitInFlight) {
    // The refused press brought its own payload, so its texts are disposed here. The empty result
    // carries neither message nor submission.
    disposeTexts(payload);
    co_return result;
  }
  state->submitInFlight = true;
  std::exception_ptr failure;
  try {
    result = co_await submitSteps(state, catalogCategory, payload);
  } catch (...) {
    // Held back so that the in-flight flag is cleared and the texts are disposed before the
    // exception goes on to the caller.
    failure = std::current_exception();
  }
  state->submitInFlight = false;
  // The payload's texts never outlive the attempt; the document's bytes go
  // with a closed sheet (a failed attempt leaves them to the details step).
  disposeTexts(payload);
  if (result.submission && payload.attachment && payload.attachment->bytes) payload.attachment->bytes->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Answers nothing for blank input, while another suggestion runs, or without a client or session.
// A failed request is logged and also gives nothing, so the caller sees no exception from it.
QCoro::Task<std::optional<VaultCatalogCategory>> suggestFlow(std::shared_ptr<State> state, std::string idea) {
  const std::string trimmed = trimZelvaneText(idea);
  if (trimmed.empty() || state->suggesting || !state->inputs.apiClient) co_return std::nullopt;
  if (!state->inputs.ensureDeviceBoundSessionForUserAction) co_return std::nullopt;
  const std::optional<ZelvaneRuntimeSession> session = co_await state->inputs.ensureDeviceBoundSessionForUserAction();
  // The form may have closed during the wait for the session, so this is tested before the flag is
  // set and the request sent.
  if (!state->mounted || !session) co_return std::nullopt;
  state->suggesting = true;
  std::optional<AssetCategorySuggestion> suggestion;
  std::exception_ptr failure;
  try {
    AssetCategorySuggestion answer = co_await state->inputs.apiClient->suggestAssetCategory(
        state->languageCode(), session->sessionToken(), trimmed, session->userId());
    suggestion = answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset before the failure is examined, so a failed request does not block the next suggestion.
  state->suggesting = false;
  if (failure) {
    state->log("Zelvane asset category suggestion failure type=" + assetFormFailureType(failure));
    co_return std::nullopt;
  }
  if (!state->mounted) co_return std::nullopt;
  co_return catalogCategoryForSuggestion(suggestion->category);
}

}  // namespace

// Several catalogue categories share one asset category: passwordsAndAccess and onlineAccounts
// both become identity. The original choice cannot be recovered from the result, which is why the
// manifest stores both values.
VaultAssetCategory assetCategoryForCatalogCategory(VaultCatalogCategory category) {
  switch (category) {
    case VaultCatalogCategory::digitalWallets:
      return VaultAssetCategory::crypto;
    case VaultCatalogCategory::passwordsAndAccess:
    case VaultCatalogCategory::onlineAccounts:
      return VaultAssetCategory::identity;
    case VaultCatalogCategory::personalWishes:
      return VaultAssetCategory::note;
    case VaultCatalogCategory::documents:
    case VaultCatalogCategory::safeDepositBoxes:
    case VaultCatalogCategory::preciousMetalsAndGems:
    case VaultCatalogCategory::artAndSkr:
    case VaultCatalogCategory::properties:
    case VaultCatalogCategory::equityHoldings:
      return VaultAssetCategory::document;
  }
  // Reached only by a value outside the listed enumerators. With no default label, a compiler can
  // warn when a new category is left out of the switch.
  return VaultAssetCategory::document;
}

VaultCatalogCategory catalogCategoryForSuggestion(VaultAssetCategory category) {
  return VaultAssetPresentation::categoryOfKind(category);
}

// Both sides are trimmed, so " b7 " finds the id "b7". Beneficiaries without an id are passed
// over, the first match wins, and the answer is a copy that does not depend on the model's list.
std::optional<Beneficiary> beneficiaryForValue(const std::vector<Beneficiary>& beneficiaries, std::string_view value) {
  const std::string wanted = trimZelvaneText(value);
  if (wanted.empty() || wanted == kVaultUnassignedBeneficiaryValue) return std::nullopt;
  for (const Beneficiary& beneficiary : beneficiaries) {
    if (beneficiary.beneficiaryId && trimZelvaneText(*beneficiary.beneficiaryId) == wanted) return beneficiary;
  }
  return std::nullopt;
}

AssetFormController::AssetFormController(AssetFormInputs inputs) : state_(std::make_shared<State>()) {
  state_->inputs = std::move(inputs);
}

// Cancels nothing. A submission already running goes on to store the package and assign the
// beneficiary, but shows no message and returns no submission.
AssetFormController::~AssetFormController() { state_->mounted = false; }

std::string AssetFormController::languageCode() const { return state_->languageCode(); }

QCoro::Task<std::optional<VaultCatalogCategory>> AssetFormController::suggest(std::string idea) {
  return suggestFlow(state_, std::move(idea));
}

bool AssetFormController::suggesting() const { return state_->suggesting; }

QCoro::Task<AssetFormSubmitResult> AssetFormController::submit(VaultCatalogCategory catalogCategory,
                                                               VaultAssetDraftPayload payload) {
  return submitFlow(state_, catalogCategory, std::move(payload));
}

bool AssetFormController::submitting() const { return state_->submitting; }
void AssetFormController::setSubmitting(bool submitting) {
  if (state_->mounted) state_->submitting = submitting;
}

}  // namespace zelvane
