/*
 * Carries a form's result from the closed sheet to the view model and the snack bars.
 * showAssetFormSheet notes the vault's emptiness, awaits the sheet and hands over to
 * reportAssetFormSubmission, which updates the model before it awaits the first-asset step and
 * speaks to the owner last. The text helpers are pure functions of language and submission, so
 * they can be checked without a messenger.
 */
#include "app/vault/form/asset_form_report.h"

#include <QDateTime>

#include "app/core/clock.h"

#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/form/asset_form_texts.h"

namespace zelvane {
namespace {

// Takes the code from the localization that the lookup returned, not straight from the requested
// locale.
std::string languageOf(const ZelvaneLocale& locale) {
  return ZelvaneLocalizations::lookup(locale).locale().languageCode().toStdString();
}

}  // namespace

std::string pendingUploadSummary(std::string_view languageCode, std::string_view pendingUploadMessage,
                                 AssetBeneficiaryAssignmentOutcome outcome) {
  std::string text(pendingUploadMessage);
  // Has no default, so a compiler can warn about an outcome that is not listed; the return below
  // covers such a value at run time.
  switch (outcome) {
    case AssetBeneficiaryAssignmentOutcome::notRequested:
      return text;
    case AssetBeneficiaryAssignmentOutcome::assigned:
    case AssetBeneficiaryAssignmentOutcome::alreadyAssigned:
      return text + " " + assetFormText(languageCode, AssetFormText::pendingSuffixAssigned);
    case AssetBeneficiaryAssignmentOutcome::conflict:
      return text + " " + assetFormText(languageCode, AssetFormText::pendingSuffixConflict);
    case AssetBeneficiaryAssignmentOutcome::failed:
      return text + " " + assetFormText(languageCode, AssetFormText::pendingSuffixFailed);
  }
  return text;
}

std::string assetFormReportText(std::string_view languageCode, const AssetFormSubmission& submission) {
  // A pending upload takes precedence over the saved texts: with a conflict the owner reads the
  // pending message plus the conflict suffix, not assetSavedConflict.
  if (submission.pendingUploadMessage) {
    return pendingUploadSummary(languageCode, *submission.pendingUploadMessage,
                                submission.beneficiaryAssignmentOutcome);
  }
  switch (submission.beneficiaryAssignmentOutcome) {
    case AssetBeneficiaryAssignmentOutcome::conflict:
      return assetFormText(languageCode, AssetFormText::assetSavedConflict);
    case AssetBeneficiaryAssignmentOutcome::failed:
      return assetFormText(languageCode, AssetFormText::assetSavedNotAssigned);
    case AssetBeneficiaryAssignmentOutcome::notRequested:
    case AssetBeneficiaryAssignmentOutcome::assigned:
    case AssetBeneficiaryAssignmentOutcome::alreadyAssigned:
      break;
  }
  return assetFormText(languageCode, AssetFormText::assetSaved);
}

QCoro::Task<void> reportAssetFormSubmission(AssetFormOpenerInputs inputs, bool vaultWasEmpty,
                                            std::optional<AssetFormSubmission> submission) {
  if (!submission) co_return;
  if (inputs.model && !submission->asset.isDeleted) {
    inputs.model->addVaultAsset(submission->asset);
    // Without a clock or an asset ref only the date is skipped; the asset has already been added.
    if (inputs.clock != nullptr && submission->asset.assetRef) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(inputs.clock->now().millisecondsSinceEpoch(), Qt::UTC);
      inputs.model->noteVaultAssetUpdatedAt(*submission->asset.assetRef, at);
    }
  }
  if (vaultWasEmpty && inputs.activateContextualProtection) co_await inputs.activateContextualProtection();
  // Asked after the await, because the opener may have closed while the first-asset step ran. The
  // model is up to date by then either way.
  if (inputs.openerMounted && !inputs.openerMounted()) co_return;
  // The QPointer turns null when its messenger is destroyed, so this also covers one that went
  // away during the await.
  if (!inputs.messenger) co_return;
  const std::string language = languageOf(inputs.locale);
  showReadableOutcomeOn(*inputs.messenger, QString::fromStdString(assetFormReportText(language, *submission)));
  if (submission->promptBeneficiaryAssignment) {
    showReadableMessageOn(*inputs.messenger,
                          QString::fromStdString(assetFormText(language, AssetFormText::assignPrompt)), true);
  }
}

QCoro::Task<void> showAssetFormSheet(AssetFormOpenerInputs inputs,
                                     std::function<QCoro::Task<std::optional<AssetFormSubmission>>()> showSheet) {
  // Must be read before the sheet opens, since the model may gain assets while it is shown. A null
  // model counts as empty, so the first-asset step still runs.
  const bool vaultWasEmpty = !inputs.model || inputs.model->vaultAssets().empty();
  std::optional<AssetFormSubmission> submission = co_await showSheet();
  co_await reportAssetFormSubmission(std::move(inputs), vaultWasEmpty, std::move(submission));
}

}  // namespace zelvane
