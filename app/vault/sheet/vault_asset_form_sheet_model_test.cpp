/*
 * Drives the three-step asset form model without any view: category, then subtype, then details,
 * with a category suggestion that can arrive late. Each test builds a SheetRig, whose scripted
 * submissions, document picks and suggestions share one virtual scheduler, so a pending answer
 * arrives when the test moves that clock. The tests act on the picker models and the details
 * controller, then read the step, labels and choices back from the sheet. Scripted answers are
 * queued before the scheduler runs, because a suggestion that wakes to an empty queue counts as no
 * suggestion.
 */
#include "app/vault/sheet/vault_asset_form_sheet_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/vault_asset_catalog.h"
#include "app/vault/details/vault_asset_details_rig_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Step = VaultAssetFormSheetModel::Step;

// The script for suggestCategory, one entry taken per call. An empty failures queue means the call
// succeeds, and an empty answers queue means it finds no category. A failing call uses up its
// failure flag but leaves its answer queued, because it throws before the answers are read.
struct Suggestions {
  VirtualScheduler* scheduler = nullptr;
  std::deque<std::optional<VaultCatalogCategory>> answers;
  std::deque<bool> failures;
  std::vector<std::string> ideas;
};

// Members are destroyed in reverse order of declaration, so the sheet goes first and the scheduler
// that its pending work sleeps on goes last. Keep that order when adding members.
struct SheetRig {
  explicit SheetRig(const char* language = "en") {
    submits->scheduler = &scheduler;
    picks->scheduler = &scheduler;
    suggestions->scheduler = &scheduler;
    VaultAssetFormSheetInputs inputs;
    inputs.model = std::make_shared<testing::FixedVaultWriteModel>();
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language)));
    inputs.submit = testing::scriptedSubmit(submits);
    inputs.pickDocument = testing::scriptedPicker(picks);
    inputs.messages = std::make_shared<testing::RecordingMessages>();
    std::shared_ptr<Suggestions> script = suggestions;
    inputs.suggestCategory = [script](std::string idea) -> QCoro::Task<std::optional<VaultCatalogCategory>> {
      // Recorded before the sleep, so a test can count the calls that started even when the answer
      // comes too late to matter.
      script->ideas.push_back(idea);
      // Virtual time. The suggestion table below stops at 799 ms to catch the call still running,
      // so the two numbers have to change together.
      co_await script->scheduler->sleepFor(800ms);
      const bool fail = !script->failures.empty() && script->failures.front();
      if (!script->failures.empty()) script->failures.pop_front();
      // Thrown after the sleep, so a failure reaches the sheet as late as an answer would.
      if (fail) throw StateError("suggestion refused");
      std::optional<VaultCatalogCategory> answer;
      if (!script->answers.empty()) {
        answer = script->answers.front();
        script->answers.pop_front();
      }
      co_return answer;
    };
    sheet = std::make_unique<VaultAssetFormSheetModel>(std::move(inputs));
  }

  // Selects by category and not by row, which relies on the picker's rows following the order of
  // kVaultCatalogCategories. A category missing from that list selects nothing.
  void tapCategory(VaultCatalogCategory category) {
    for (int row = 0; row < sheet->categoryPickerModel()->rowCount(); ++row) {
      if (kVaultCatalogCategories[static_cast<std::size_t>(row)] == category) sheet->categoryPickerModel()->select(row);
    }
  }

  VirtualScheduler scheduler;
  std::shared_ptr<testing::ScriptedSubmits> submits = std::make_shared<testing::ScriptedSubmits>();
  std::shared_ptr<testing::ScriptedPicks> picks = std::make_shared<testing::ScriptedPicks>();
  std::shared_ptr<Suggestions> suggestions = std::make_shared<Suggestions>();
  std::unique_ptr<VaultAssetFormSheetModel> sheet;
};

TEST(VaultAssetFormSheetModel, StartsOnTheCategoryStepWithItsTexts) {
  SheetRig rig;
  EXPECT_EQ(rig.sheet->step(), Step::category);
  EXPECT_EQ(rig.sheet->title(), QStringLiteral("Guided first item"));
  EXPECT_EQ(rig.sheet->stepLabel(), QStringLiteral("1/3 Category"));
  EXPECT_EQ(rig.sheet->ideaLabel(), QStringLiteral("Describe what you want to save (optional)"));
  EXPECT_EQ(rig.sheet->suggestLabel(), QStringLiteral("Suggest category"));
  EXPECT_EQ(rig.sheet->categoryBackLabel(), QStringLiteral("Category"));
  EXPECT_TRUE(rig.sheet->closable());
  // Neither the details controller nor the subtype picker exists before a category is picked, so
  // callers have to expect null here.
  EXPECT_EQ(rig.sheet->detailsController(), nullptr);
  EXPECT_EQ(rig.sheet->subtypePicker(), nullptr);
}

TEST(VaultAssetFormSheetModel, StepsForwardByPicksAndBackWithoutLosingTheChoices) {
  SheetRig rig;
  rig.tapCategory(VaultCatalogCategory::digitalWallets);
  EXPECT_EQ(rig.sheet->step(), Step::subtype);
  EXPECT_EQ(rig.sheet->stepLabel(), QStringLiteral("2/3 Subtype"));
  EXPECT_EQ(rig.sheet->categoryLabel(), QStringLiteral("Digital wallets"));
  ASSERT_NE(rig.sheet->subtypePickerModel(), nullptr);
  EXPECT_EQ(rig.sheet->subtypePickerModel()->count(), 2);

  // Row 1 of the two digital wallet subtypes is the exchange and row 0 the bitcoin wallet. The
  // test uses both to tell a kept choice from a new one.
  rig.sheet->subtypePickerModel()->select(1);
  EXPECT_EQ(rig.sheet->step(), Step::details);
  EXPECT_EQ(rig.sheet->stepLabel(), QStringLiteral("3/3 Details"));
  ASSERT_TRUE(rig.sheet->subtype().has_value());
  EXPECT_EQ(rig.sheet->subtype()->id, "exchange");
  // A QPointer turns null when its object is deleted, so the old controller can be watched after
  // the sheet has let it go.
  QPointer<VaultAssetDetailsController> first = rig.sheet->detailsController();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->secretLabel(), QStringLiteral("Recovery code"));

  // The details step's back: the subtype step, the subtype kept, the details gone.
  first->chooseBeneficiary(0);
  first->back();
  EXPECT_EQ(rig.sheet->step(), Step::subtype);
  EXPECT_EQ(rig.sheet->subtype()->id, "exchange");
  EXPECT_EQ(rig.sheet->detailsController(), nullptr);
  // Read through the old pointer, so the controller must be disposed by now but not yet deleted.
  EXPECT_TRUE(first->isDisposed());

  // Another subtype: a fresh details step.
  rig.sheet->subtypePickerModel()->select(0);
  ASSERT_NE(rig.sheet->detailsController(), nullptr);
  EXPECT_NE(rig.sheet->detailsController(), first.data());
  EXPECT_EQ(rig.sheet->detailsController()->secretLabel(), QStringLiteral("Recovery key"));

  // Back twice: the category step, category and subtype kept.
  rig.sheet->detailsController()->back();
  rig.sheet->backToCategory();
  EXPECT_EQ(rig.sheet->step(), Step::category);
  EXPECT_EQ(rig.sheet->category(), VaultCatalogCategory::digitalWallets);
  // The later pick of row 0 is the one kept, not the exchange chosen first.
  EXPECT_EQ(rig.sheet->subtype()->id, "btc-wallet");

  // A category picked again clears the subtype.
  rig.tapCategory(VaultCatalogCategory::documents);
  EXPECT_EQ(rig.sheet->step(), Step::subtype);
  EXPECT_FALSE(rig.sheet->subtype().has_value());
  EXPECT_EQ(rig.sheet->subtypePickerModel()->subtypes()[0].id, "document-file");
}

TEST(VaultAssetFormSheetModel, WhileSubmittingTheSheetCannotBeClosedNorLeft) {
  SheetRig rig;
  rig.tapCategory(VaultCatalogCategory::personalWishes);
  rig.sheet->subtypePickerModel()->select(0);
  VaultAssetDetailsController* details = rig.sheet->detailsController();
  // The scripted submission cannot finish until the scheduler runs, so the checks up to
  // runUntilIdle see the sheet in the middle of submitting.
  details->submit(QStringLiteral("Letter"), {}, QStringLiteral("pass"), {});
  EXPECT_TRUE(rig.sheet->submitting());
  EXPECT_FALSE(rig.sheet->closable());
  // Both ways out of the step are tried, the controller's own and the sheet's. Either one taking
  // effect would drop the details while their submission is still running.
  details->back();
  rig.sheet->backToSubtype();
  EXPECT_EQ(rig.sheet->step(), Step::details);
  rig.scheduler.runUntilIdle();
  EXPECT_FALSE(rig.sheet->submitting());
  EXPECT_TRUE(rig.sheet->closable());
  ASSERT_EQ(rig.submits->received.size(), 1u);
  EXPECT_EQ(rig.submits->received[0].title, "Letter");
}

TEST(VaultAssetFormSheetModel, ABlankIdeaSuggestsNothing) {
  SheetRig rig;
  rig.sheet->setIdea(QStringLiteral("   \n "));
  rig.sheet->suggest();
  EXPECT_FALSE(rig.sheet->suggesting());
  // Running the scheduler dry shows that no call was merely waiting to start.
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(rig.suggestions->ideas.empty());
  EXPECT_EQ(rig.sheet->step(), Step::category);
}

TEST(VaultAssetFormSheetModel, AnAcceptedSuggestionMovesOnAndAFailedOrEmptyOneLeavesTheStep) {
  struct Case {
    const char* what;
    std::optional<VaultCatalogCategory> answer;
    bool fails;
    Step step;
  };
  const Case cases[] = {
      {"accepted", VaultCatalogCategory::digitalWallets, false, Step::subtype},
      {"no suggestion", std::nullopt, false, Step::category},
      {"failed", std::nullopt, true, Step::category},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetRig rig;
    // The failed case queues an empty answer too, but its call throws before reading it.
    rig.suggestions->answers.push_back(c.answer);
    rig.suggestions->failures.push_back(c.fails);
    rig.sheet->setIdea(QStringLiteral("  my bitcoin seed  "));
    rig.sheet->suggest();
    EXPECT_TRUE(rig.sheet->suggesting());
    EXPECT_EQ(rig.sheet->suggestLabel(), QStringLiteral("Suggesting…"));
    rig.sheet->suggest();  // a second press while it runs
    rig.scheduler.advanceBy(799ms);
    EXPECT_TRUE(rig.sheet->suggesting());
    rig.scheduler.runUntilIdle();
    // One entry proves two things: the second press started no call, and the idea was trimmed
    // before it was sent.
    EXPECT_EQ(rig.suggestions->ideas, (std::vector<std::string>{"my bitcoin seed"}));
    EXPECT_FALSE(rig.sheet->suggesting());
    EXPECT_EQ(rig.sheet->suggestLabel(), QStringLiteral("Suggest category"));
    EXPECT_EQ(rig.sheet->step(), c.step);
    // Without an accepted answer this compares against nullopt, so the category must still be
    // unset.
    EXPECT_EQ(rig.sheet->category(), c.answer);
    if (c.answer) {
      EXPECT_EQ(rig.sheet->subtypePickerModel()->subtypes()[0].id, "btc-wallet");
    }
  }
}

TEST(VaultAssetFormSheetModel, ASuggestionArrivingAfterTheOwnerPickedLeavesTheirChoice) {
  SheetRig rig;
  rig.suggestions->answers.push_back(VaultCatalogCategory::personalWishes);
  rig.sheet->setIdea(QStringLiteral("a letter"));
  rig.sheet->suggest();
  // The owner reaches the details step on documents while the answer, personalWishes, is still
  // asleep. When it wakes it may only end the suggesting state, not move the step or replace the
  // category.
  rig.tapCategory(VaultCatalogCategory::documents);
  rig.sheet->subtypePickerModel()->select(0);
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.sheet->step(), Step::details);
  EXPECT_EQ(rig.sheet->category(), VaultCatalogCategory::documents);
  EXPECT_FALSE(rig.sheet->suggesting());
}

TEST(VaultAssetFormSheetModel, TheSheetGoingDuringASuggestionOrAPickIsHarmless) {
  SheetRig rig;
  rig.suggestions->answers.push_back(VaultCatalogCategory::documents);
  rig.sheet->setIdea(QStringLiteral("deed"));
  rig.sheet->suggest();
  // The sheet is destroyed while the suggestion sleeps, and the scheduler then runs that sleep out
  // with no sheet left to take the answer.
  rig.sheet.reset();
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.suggestions->ideas.size(), 1u);
}

TEST(VaultAssetFormSheetModel, TextsFollowTheLanguage) {
  SheetRig italian("it");
  EXPECT_EQ(italian.sheet->title(), QStringLiteral("Primo elemento guidato"));
  EXPECT_EQ(italian.sheet->stepLabel(), QStringLiteral("1/3 Categoria"));
  SheetRig dutch("nl");
  // Dutch shows the English title, while Italian above has its own.
  EXPECT_EQ(dutch.sheet->title(), QStringLiteral("Guided first item"));
  SheetRig arabic("ar");
  EXPECT_TRUE(arabic.sheet->rightToLeft());
  // Row 0 is digital wallets, the same order tapCategory relies on.
  EXPECT_EQ(arabic.sheet->categoryPickerModel()->data(arabic.sheet->categoryPickerModel()->index(0),
                                                      VaultAssetCategoryPickerModel::TitleRole),
            QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(VaultCatalogCategory::digitalWallets, "ar")));
}

}  // namespace
}  // namespace zelvane
