// The opener's report after the sheet: nothing without a result, the asset
// into the view model (not a deleted one), the first-asset step awaited only
// after the first asset of an empty vault and before the snack bar, the
// report texts and the pending-upload summary, and the texts' languages.
#include "app/vault/form/asset_form_report.h"

#include <gtest/gtest.h>

#include "app/core/async/scheduler_fake.h"
#include "app/vault/form/asset_form_rig_fake.h"
#include "app/vault/form/asset_form_texts.h"

namespace zelvane {
namespace {

// Sets the assignment prompt only for notRequested, so a submission with that outcome asks for a
// second snack bar and the other outcomes show one.
AssetFormSubmission submissionWith(AssetBeneficiaryAssignmentOutcome outcome,
                                   std::optional<std::string> pending = std::nullopt) {
  AssetFormSubmission submission;
  submission.asset.title = "Deed";
  submission.asset.assetRef = "z1.asset.0123456789abcdef0123456789abcdef";
  submission.beneficiaryAssignmentOutcome = outcome;
  submission.promptBeneficiaryAssignment = outcome == AssetBeneficiaryAssignmentOutcome::notRequested;
  submission.pendingUploadMessage = std::move(pending);
  return submission;
}

// The inputs point at this rig's members and their callbacks capture the rig itself, so it must
// outlive every task started with them.
struct OpenerRig {
  VirtualScheduler scheduler;
  std::shared_ptr<AssetFormTestModel> model = std::make_shared<AssetFormTestModel>();
  ZdsSnackBarMessenger messenger;
  int activations = 0;
  bool activated = false;
  bool mounted = true;

  AssetFormOpenerInputs inputs() {
    AssetFormOpenerInputs in;
    in.model = model;
    in.messenger = &messenger;
    in.locale = ZelvaneLocale(QStringLiteral("en"));
    in.openerMounted = [this] { return mounted; };
    // Counts on entry but sets activated only after 1 s of virtual time, which leaves a moment
    // where a test can look while the step is still running.
    in.activateContextualProtection = [this]() -> QCoro::Task<void> {
      ++activations;
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      activated = true;
    };
    return in;
  }
};

TEST(AssetFormReportTest, TheFirstAssetOfAnEmptyVaultAwaitsTheFirstAssetStepBeforeTheReport) {
  OpenerRig rig;
  std::optional<AssetFormSubmission> result = submissionWith(AssetBeneficiaryAssignmentOutcome::assigned);
  auto sheet = [&]() -> QCoro::Task<std::optional<AssetFormSubmission>> { co_return result; };
  bool done = false;
  // Kept in a variable because the coroutine reads its captures through the closure, which must
  // live until the task ends. The same closure serves the second opening.
  auto run = [&]() -> QCoro::Task<void> {
    AssetFormOpenerInputs inputs = rig.inputs();
    std::function<QCoro::Task<std::optional<AssetFormSubmission>>()> showSheet = sheet;
    co_await showAssetFormSheet(std::move(inputs), std::move(showSheet));
    done = true;
  };
  // The sheet returns its result without suspending, so this call runs on until the first-asset
  // step sleeps. At that point the asset is in the model and no snack bar shows yet.
  auto task = run();
  EXPECT_EQ(rig.activations, 1);
  EXPECT_EQ(rig.model->assets.size(), 1u);
  EXPECT_FALSE(rig.messenger.showing());
  rig.scheduler.advanceBy(std::chrono::seconds(1));
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.messenger.message().toStdString(),
            "Asset saved. Available on all your devices; for beneficiaries from the next sealing.");
  // The outcome is assigned, so no prompt waits behind the report.
  EXPECT_EQ(rig.messenger.queued(), 0);

  // A later asset: no first-asset step.
  rig.messenger.clear();
  // The model now holds one asset, so the step is skipped and nothing suspends: the report shows
  // without the scheduler being moved.
  auto second = run();
  EXPECT_EQ(rig.activations, 1);
  EXPECT_EQ(rig.model->assets.size(), 2u);
  EXPECT_TRUE(rig.messenger.showing());
}

TEST(AssetFormReportTest, NoResultDeletedAssetsAndAGoneOpener) {
  OpenerRig rig;
  // The vault is passed as empty, yet activations stays 0, because a missing result returns before
  // the first-asset step is considered.
  rig.scheduler.runTaskUntilIdle(reportAssetFormSubmission(rig.inputs(), true, std::nullopt));
  EXPECT_EQ(rig.activations, 0);
  EXPECT_TRUE(rig.model->assets.empty());
  EXPECT_FALSE(rig.messenger.showing());

  // Two rules in one run: the deleted mark keeps the asset out of the model, and the unmounted
  // opener keeps the snack bar away.
  AssetFormSubmission deleted = submissionWith(AssetBeneficiaryAssignmentOutcome::notRequested);
  deleted.asset.isDeleted = true;
  rig.mounted = false;
  rig.scheduler.runTaskUntilIdle(reportAssetFormSubmission(rig.inputs(), false, deleted));
  EXPECT_TRUE(rig.model->assets.empty());
  EXPECT_FALSE(rig.messenger.showing());
}

TEST(AssetFormReportTest, ReportTextsByOutcomeAndPendingUpload) {
  using O = AssetBeneficiaryAssignmentOutcome;
  const std::string saved = "Asset saved. Available on all your devices; for beneficiaries from the next sealing.";
  const std::string pending = "Saved here; uploading later.";
  const std::string designated = "Beneficiary designated: they will receive it after the upload and the next sealing.";
  // Each row holds the text without a pending upload and the text with one. For notRequested the
  // summary is the pending message alone, with no blank or suffix after it.
  const struct {
    O outcome;
    std::string plain;
    std::string summary;
  } rows[] = {
      {O::notRequested, saved, pending},
      {O::assigned, saved, pending + " " + designated},
      {O::alreadyAssigned, saved, pending + " " + designated},
      {O::conflict, "Asset saved, but it is already assigned to another beneficiary: check the Beneficiaries tab.",
       pending + " It is already assigned to another beneficiary: check the Beneficiaries tab."},
      {O::failed, "Asset saved but not assigned: assign it from the Beneficiaries tab.",
       pending + " It is not assigned yet: assign it from the Beneficiaries tab."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(assetFormReportText("en", submissionWith(row.outcome)), row.plain);
    // The report with a pending message must equal what pendingUploadSummary gives directly, so
    // both are compared with the same string.
    EXPECT_EQ(assetFormReportText("en", submissionWith(row.outcome, pending)), row.summary);
    EXPECT_EQ(pendingUploadSummary("en", pending, row.outcome), row.summary);
  }
}

TEST(AssetFormReportTest, TextsInEachLanguageWithEnglishAsFallback) {
  const std::vector<std::string> languages = {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"};
  // Walks the enumerators by number from the first to the last named here. A text added before
  // deviceSessionUnavailable or after assignPrompt escapes this loop until its bounds are changed.
  for (int t = static_cast<int>(AssetFormText::deviceSessionUnavailable);
       t <= static_cast<int>(AssetFormText::assignPrompt); ++t) {
    const auto text = static_cast<AssetFormText>(t);
    const std::string english = assetFormText("en", text);
    EXPECT_FALSE(english.empty());
    // Dutch stands for a language without its own texts and must give the English ones.
    EXPECT_EQ(assetFormText("nl", text), english);
    for (const std::string& language : languages) {
      SCOPED_TRACE(language + " " + std::to_string(t));
      // Since an unknown language falls back to English, a text equal to the English one would
      // point to a missing translation.
      EXPECT_NE(assetFormText(language, text), english);
    }
  }
  EXPECT_EQ(assetFormText("en", AssetFormText::assetSaved),
            "Asset saved. Available on all your devices; for beneficiaries from the next sealing.");
  EXPECT_EQ(assetFormText("it", AssetFormText::assignPrompt), "Assegnalo a chi dovrà riceverlo.");
  EXPECT_EQ(assetFormStageFailureText("en", "stage-z7-package-material"),
            "Could not encrypt your data on this device. Check this device and try again.");
}

}  // namespace
}  // namespace zelvane
