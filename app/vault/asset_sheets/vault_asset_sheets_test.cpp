// The asset sheets' flows on virtual time, with a host that answers like the
// owner: what opens for each availability, the conflict review before the
// detail sheet, and what the sheets hand to the mutation and the unlock.
#include "app/vault/asset_sheets/vault_asset_sheets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/asset_sheets/vault_asset_sheets_rig_fake.h"
#include "app/vault/asset_sheets/vault_locked_asset_sheet.h"
#include "app/vault/asset_sheets/vault_package_conflict_dialog.h"

namespace zelvane {
namespace {

using testing::SheetsRig;

// The one digest in these tests for which the detail sheet offers to withdraw sealed versions.
constexpr char kZ7Ref[] = "z7.vaultpkg.v1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Spelled out in full, so the tests pin the English wording the owner reads and not just that some
// message appeared.
constexpr char kBindingFailure[] = "Asset not updated: the encrypted data does not match the authorized key.";
// The route names are repeated here as literals, so renaming a route in the flows makes these
// tests fail.
constexpr char kDetailRoute[] = "vault-asset-details-dialog";
constexpr char kLockedRoute[] = "vault-locked-asset-dialog";

// The tests lean on several of these values: the mixed case of the ref shows that allocations
// match regardless of case, digitalWallets sits at category index 0, and the digest is not a z7
// reference, so withdrawal is not offered unless a test replaces it.
VaultAsset assetOf(VaultAssetAvailability availability) {
  VaultAsset asset;
  asset.title = "Ledger Nano";
  asset.assetRef = "Asset-Ledger";
  asset.serverPackageId = "pkg-1";
  asset.category = VaultAssetCategory::crypto;
  asset.catalogCategory = VaultCatalogCategory::digitalWallets;
  asset.status = VaultAssetStatus::ready;
  asset.estimatedValueEur = 1200;
  asset.attachmentDigest = "legacy-package-ref";
  asset.availability = availability;
  return asset;
}

// Carries the same ref as assetOf and one queued item, enough to make the flow show the conflict
// dialog. It has no server version, which the dialog's body then states.
PackageConflictReview conflict() {
  PackageConflictReview review;
  review.userId = "11111111-1111-4111-8111-111111111111";
  review.assetRef = "Asset-Ledger";
  review.items = {"{\"operation_id\":\"op-7\"}"};
  return review;
}

// Gives null for a route that was never shown as well as for a controller of another type, so
// callers assert on the pointer before using it. Reading a controller after the flow ended works
// because the rig keeps each one in its route.
template <typename Controller>
Controller* shown(const SheetsRig& rig, std::size_t index) {
  if (index >= rig.routes.size()) return nullptr;
  return qobject_cast<Controller*>(rig.routes[index]->controller.get());
}

// The ASSERT leaves only this lambda: on a controller of the wrong type the test is marked failed
// and the act is skipped, while the flow itself runs on. Controller must be named by the caller,
// since it cannot be deduced from a lambda.
template <typename Controller>
SheetsRig::Gesture on(std::function<void(Controller&)> act) {
  return [act](QObject* controller) {
    auto* typed = qobject_cast<Controller*>(controller);
    ASSERT_NE(typed, nullptr);
    act(*typed);
  };
}

// Passing false presses Cancel and finishes the dialog with an answer; doNothing leaves it without
// one.
SheetsRig::Gesture answerConflict(bool edit) {
  return on<VaultPackageConflictDialogController>(
      [edit](VaultPackageConflictDialogController& dialog) { dialog.answer(edit); });
}

// The fields are set before save because a sheet that has taken a choice ignores later ones.
// Everything is captured by value, as the gesture runs long after this function returned.
SheetsRig::Gesture saveWith(QString title, QString value, int categoryIndex, bool withdraw = false) {
  return on<VaultAssetDetailSheetController>([=](VaultAssetDetailSheetController& sheet) {
    sheet.setTitle(title);
    sheet.setValueText(value);
    sheet.setCategoryIndex(categoryIndex);
    sheet.setWithdraw(withdraw);
    sheet.save();
  });
}

// Stands for the owner dismissing the route: the controller never finishes, so the rig's host
// answers none. An empty gesture queue has the same effect; pushing this one states the intent.
SheetsRig::Gesture doNothing() {
  return [](QObject*) {};
}

TEST(VaultAssetSheets, AnAssetWhoseKeyIsNotHereRunsTheUnlockAndShowsNoSheet) {
  SheetsRig rig;
  // Runs until the virtual scheduler is idle, so the unlock's 30 ms have passed before the
  // expectations are checked.
  rig.run(openVaultAsset(rig.inputs, assetOf(VaultAssetAvailability::keyUnavailable)));
  EXPECT_EQ(rig.unlocks, 1);
  EXPECT_TRUE(rig.routes.empty());
  // The unlock must start without asking for a session, which only the detail flow needs.
  EXPECT_EQ(rig.sessionCalls, 0);
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, AnUnreadableAssetOpensTheLockedSheetWithoutUnlock) {
  SheetsRig rig;
  rig.gestures.push_back(doNothing());
  rig.run(openVaultAsset(rig.inputs, assetOf(VaultAssetAvailability::unreadable)));
  ASSERT_EQ(rig.routes.size(), 1u);
  EXPECT_EQ(rig.routes[0]->name, QString::fromLatin1(kLockedRoute));
  EXPECT_EQ(rig.routes[0]->view, vaultLockedAssetSheetView());
  auto* sheet = shown<VaultLockedAssetSheetController>(rig, 0);
  ASSERT_NE(sheet, nullptr);
  // The rig does set an unlock callback, so it is the unreadable availability alone that withholds
  // the unlock.
  EXPECT_FALSE(sheet->canUnlock());
  EXPECT_EQ(sheet->heading(), QStringLiteral("Ledger Nano"));
  EXPECT_EQ(sheet->body(), QStringLiteral("Item not readable on this device"));
  EXPECT_EQ(rig.unlocks, 0);
  EXPECT_EQ(rig.sessionCalls, 0);
}

TEST(VaultAssetSheets, AnAvailableAssetWithoutAReviewOpensTheSheetWithoutADialog) {
  SheetsRig rig;
  rig.gestures.push_back(doNothing());
  rig.run(openVaultAsset(rig.inputs, assetOf(VaultAssetAvailability::available)));
  ASSERT_EQ(rig.routes.size(), 1u);
  EXPECT_EQ(rig.routes[0]->name, QString::fromLatin1(kDetailRoute));
  EXPECT_EQ(rig.routes[0]->view, vaultAssetDetailSheetView());
  // The review is asked for the asset's ref with the session's user.
  EXPECT_EQ(rig.reviewedRefs, std::vector<std::string>{"Asset-Ledger"});
  EXPECT_EQ(rig.reviewedUsers, std::vector<std::string>{"11111111-1111-4111-8111-111111111111"});
  auto* sheet = shown<VaultAssetDetailSheetController>(rig, 0);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), QStringLiteral("Ledger Nano"));
  EXPECT_EQ(sheet->valueText(), QStringLiteral("1200"));
  // The category is shown by its position in the catalog's order, where digitalWallets comes
  // first.
  EXPECT_EQ(sheet->categoryIndex(), 0);
  // The digest of assetOf is a legacy reference, and only a z7 reference can be withdrawn.
  EXPECT_FALSE(sheet->canWithdraw());
  EXPECT_EQ(sheet->designationLabel(), QStringLiteral("Beneficiary"));
  // The rig's model starts with no beneficiaries, so the fallback text is shown.
  EXPECT_EQ(sheet->designation(), QStringLiteral("Unassigned"));
  // Dismissed: nothing saved.
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, WithoutASessionTheSheetOpensWithoutAReview) {
  SheetsRig rig;
  rig.hasSession = false;
  // A review is scripted on purpose: if the flow asked for it without a session, the conflict
  // dialog would come first and the route count below would be 2.
  rig.scriptedReview = conflict();
  rig.gestures.push_back(saveWith(QStringLiteral("Ledger"), QString(), 0));
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  EXPECT_TRUE(rig.reviewedRefs.empty());
  ASSERT_EQ(rig.routes.size(), 1u);
  EXPECT_EQ(rig.routes[0]->name, QString::fromLatin1(kDetailRoute));
  ASSERT_EQ(rig.saves.size(), 1u);
  EXPECT_FALSE(rig.saves[0].review.has_value());
}

TEST(VaultAssetSheets, TheDesignationNamesTheBeneficiariesOfTheAssetRef) {
  SheetsRig rig;
  Beneficiary marta = testing::beneficiaryNamed("Marta", std::string("b-1"));
  // Matches by the allocation's ref although its case differs from Asset-Ledger; its label,
  // Ledger, is not the asset's title.
  marta.allocations = {BeneficiaryAssetAllocation{"Ledger", 50, std::string("asset-ledger")}};
  Beneficiary other = testing::beneficiaryNamed("Luca", std::string("b-2"));
  other.allocations = {BeneficiaryAssetAllocation{"Other", 100, std::string("asset-other")}};
  Beneficiary paolo = testing::beneficiaryNamed("Paolo", std::string("b-3"));
  // Has no ref, so the label is what matches: ASSET-LEDGER equals the asset's ref when case is
  // ignored.
  paolo.allocations = {BeneficiaryAssetAllocation{"ASSET-LEDGER", 50, std::nullopt}};
  rig.model->beneficiaryList = {marta, other, paolo};
  rig.gestures.push_back(doNothing());
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  auto* sheet = shown<VaultAssetDetailSheetController>(rig, 0);
  ASSERT_NE(sheet, nullptr);
  // The names appear in the order of the model's list, with Luca left out because his allocation
  // points to another ref.
  EXPECT_EQ(sheet->designation(), QStringLiteral("Marta, Paolo"));
}

TEST(VaultAssetSheets, TheConflictDialogComesFirstAndItsEditOpensTheSheetThatSavesWithTheReview) {
  SheetsRig rig;
  rig.scriptedReview = conflict();
  // Gestures are used up in the order in which routes are shown: the first answers the dialog, the
  // second acts on the detail sheet.
  rig.gestures.push_back(answerConflict(true));
  // The blanks around the title are there to be trimmed, the value has to turn from text into the
  // number 2500, and index 8 has to select onlineAccounts.
  rig.gestures.push_back(saveWith(QStringLiteral("  Ledger backup "), QStringLiteral("2500"), 8));
  const VaultAsset listed = assetOf(VaultAssetAvailability::available);
  rig.run(showVaultAssetDetails(rig.inputs, listed));
  ASSERT_EQ(rig.routes.size(), 2u);
  EXPECT_EQ(rig.routes[0]->name, QStringLiteral("vault-package-conflict-dialog"));
  EXPECT_EQ(rig.routes[0]->view, vaultPackageConflictDialogView());
  auto* dialog = shown<VaultPackageConflictDialogController>(rig, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), QStringLiteral("Review the conflict"));
  EXPECT_EQ(dialog->cancelLabel(), QStringLiteral("Cancel"));
  EXPECT_EQ(dialog->editLabel(), QStringLiteral("Review and save the local draft"));
  EXPECT_TRUE(
      dialog->body().startsWith(QStringLiteral("Server version:\nNo current server version\n\nLocal draft: "
                                               "Ledger Nano. ")));
  EXPECT_EQ(rig.routes[1]->name, QString::fromLatin1(kDetailRoute));
  ASSERT_EQ(rig.saves.size(), 1u);
  const SheetsRig::Saved& saved = rig.saves[0];
  EXPECT_EQ(saved.listed, listed);
  EXPECT_FALSE(saved.isDelete);
  EXPECT_EQ(saved.updated.title, "Ledger backup");
  // The edit chose only a catalog category; the asset's category follows from it, so crypto
  // becomes identity.
  EXPECT_EQ(saved.updated.category, VaultAssetCategory::identity);
  EXPECT_EQ(saved.updated.catalogCategory, VaultCatalogCategory::onlineAccounts);
  EXPECT_EQ(saved.updated.estimatedValueEur, 2500);
  // What the sheet does not edit has to come through unchanged, or the mutation would address
  // another package or asset.
  EXPECT_EQ(saved.updated.serverPackageId, listed.serverPackageId);
  EXPECT_EQ(saved.updated.assetRef, listed.assetRef);
  EXPECT_EQ(saved.updated.status, listed.status);
  // The review that was shown in the dialog must reach the mutation, not be dropped once the owner
  // accepted it.
  ASSERT_TRUE(saved.review.has_value());
  EXPECT_EQ(saved.review->items, conflict().items);
  EXPECT_FALSE(saved.withdraw);
}

TEST(VaultAssetSheets, CancellingOrDismissingTheConflictDialogOpensNothingAndSavesNothing) {
  for (const bool cancel : {true, false}) {
    SheetsRig rig;
    rig.scriptedReview = conflict();
    rig.gestures.push_back(cancel ? answerConflict(false) : doNothing());
    // Left unused when the flow is right. Were the detail sheet to open after a cancel, this
    // gesture would save and the last expectation would fail.
    rig.gestures.push_back(saveWith(QStringLiteral("Ledger"), QString(), 0));
    rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
    ASSERT_EQ(rig.routes.size(), 1u) << cancel;
    EXPECT_EQ(rig.routes[0]->name, QStringLiteral("vault-package-conflict-dialog"));
    EXPECT_TRUE(rig.saves.empty());
  }
}

TEST(VaultAssetSheets, AFailingSessionOrReviewShowsTheBindingFailureAndOpensNothing) {
  for (const bool sessionFails : {true, false}) {
    SheetsRig rig;
    rig.sessionFails = sessionFails;
    // Exactly one of the two steps fails in each round: first the session, before a review is
    // asked for, then the review with a valid session.
    rig.reviewFails = !sessionFails;
    rig.gestures.push_back(saveWith(QStringLiteral("Ledger"), QString(), 0));
    rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
    EXPECT_TRUE(rig.routes.empty());
    EXPECT_TRUE(rig.saves.empty());
    // Comparing the whole list also proves that the message appears once and that no other message
    // joins it.
    EXPECT_EQ(rig.messages.shown, std::vector<std::string>{kBindingFailure}) << sessionFails;
  }
}

// Offline the asset is edited as the device holds it: the sheet opens
// without a review and its save goes to the mutation (which queues it).
TEST(VaultAssetSheets, AReviewThatCannotReachTheServerOpensTheSheetWithoutAReview) {
  SheetsRig rig;
  // Makes the review throw a connection failure where reviewFails throws a StateError; that
  // difference alone decides between opening the sheet and showing the binding failure.
  rig.reviewUnreachable = true;
  rig.gestures.push_back(saveWith(QStringLiteral("Ledger offline"), QString(), 0));
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  ASSERT_EQ(rig.routes.size(), 1u);
  EXPECT_EQ(rig.routes[0]->name, QString::fromLatin1(kDetailRoute));
  ASSERT_EQ(rig.saves.size(), 1u);
  EXPECT_EQ(rig.saves[0].updated.title, "Ledger offline");
  EXPECT_FALSE(rig.saves[0].review.has_value());
  // Being offline is not reported when the sheet opens, so no snack bar may appear.
  EXPECT_TRUE(rig.messages.shown.empty());
}

TEST(VaultAssetSheets, TheServiceReviewWithoutItsClientOrStoreIsABindingFailure) {
  SheetsRig rig;
  // Replaces the rig's scripted reviewer with the real one. Building it over null pointers
  // succeeds; the error comes when the flow awaits the review.
  rig.inputs.reviewPackageConflict = vaultPackageConflictReviewerOver(nullptr, nullptr);
  rig.gestures.push_back(saveWith(QStringLiteral("Ledger"), QString(), 0));
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  EXPECT_TRUE(rig.routes.empty());
  EXPECT_EQ(rig.messages.shown, std::vector<std::string>{kBindingFailure});
}

TEST(VaultAssetSheets, AFailureAfterTheScreenWentShowsNoSnackBar) {
  SheetsRig rig;
  rig.reviewFails = true;
  *rig.mounted = false;
  // The screen counts as gone from the start, yet the session and the review still run. It is the
  // failure message that is held back.
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_TRUE(rig.routes.empty());
}

TEST(VaultAssetSheets, NoSheetOpensOnceTheScreenWent) {
  SheetsRig rig;
  rig.scriptedReview = conflict();
  // The owner accepts the review, but the screen went meanwhile.
  rig.gestures.push_back([&rig](QObject* controller) {
    *rig.mounted = false;
    // The flag is cleared before the answer, so the flow resumes with an accepted review and a
    // screen that is gone. The mounted check after the dialog has to stop it.
    qobject_cast<VaultPackageConflictDialogController*>(controller)->answer(true);
  });
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  // The one route is the conflict dialog; the detail sheet never followed.
  EXPECT_EQ(rig.routes.size(), 1u);
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, TheWithdrawChoiceIsPassedOnlyForAZ7Reference) {
  struct Case {
    std::optional<std::string> digest;
    bool ticked;
    bool passed;
  };
  // Each row holds the digest, whether the box is ticked and what the mutation must receive. Only
  // the first passes true: the second is not ticked, and the last two are ticked but hold no z7
  // reference.
  const std::vector<Case> cases = {
      {std::string(kZ7Ref), true, true},
      {std::string(kZ7Ref), false, false},
      {std::string("legacy-package-ref"), true, false},
      {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SheetsRig rig;
    VaultAsset asset = assetOf(VaultAssetAvailability::available);
    asset.attachmentDigest = c.digest;
    rig.gestures.push_back(saveWith(QStringLiteral("Ledger"), QString(), 0, c.ticked));
    rig.run(showVaultAssetDetails(rig.inputs, asset));
    ASSERT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(rig.saves[0].withdraw, c.passed) << c.digest.value_or("<none>") << ' ' << c.ticked;
    // Whether withdrawal is offered depends on the digest alone, so the second row expects true
    // here although nothing was ticked. An absent digest compares unequal and expects false.
    EXPECT_EQ(shown<VaultAssetDetailSheetController>(rig, 0)->canWithdraw(), c.digest == std::string(kZ7Ref));
  }
}

TEST(VaultAssetSheets, AnEmptyTitleSavesNothingAndKeepsTheSheetOpen) {
  SheetsRig rig;
  rig.gestures.push_back(on<VaultAssetDetailSheetController>([](VaultAssetDetailSheetController& sheet) {
    QSignalSpy finished(&sheet, &VaultAssetDetailSheetController::finished);
    // Blanks only, so the title is empty once trimmed.
    sheet.setTitle(QStringLiteral("   "));
    sheet.save();
    // Checked inside the gesture, right after save, because the sheet must neither finish nor turn
    // busy and has to stay usable for a corrected title.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_FALSE(sheet.busy());
  }));
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, DeletingFromTheDetailSheetPassesTheAssetMarkedDeletedAndTheReview) {
  SheetsRig rig;
  rig.scriptedReview = conflict();
  rig.gestures.push_back(answerConflict(true));
  rig.gestures.push_back(on<VaultAssetDetailSheetController>([](VaultAssetDetailSheetController& sheet) {
    // Edits made before the deletion do not reach it.
    sheet.setTitle(QStringLiteral("Renamed"));
    sheet.remove();
  }));
  const VaultAsset listed = assetOf(VaultAssetAvailability::available);
  rig.run(showVaultAssetDetails(rig.inputs, listed));
  ASSERT_EQ(rig.saves.size(), 1u);
  VaultAsset deleted = listed;
  deleted.isDeleted = true;
  EXPECT_TRUE(rig.saves[0].isDelete);
  EXPECT_EQ(rig.saves[0].listed, listed);
  // Equality over the whole asset proves that the deletion flag is the only difference: the title
  // is still Ledger Nano, not Renamed.
  EXPECT_EQ(rig.saves[0].updated, deleted);
  ASSERT_TRUE(rig.saves[0].review.has_value());
  EXPECT_EQ(rig.saves[0].review->assetRef, "Asset-Ledger");
  EXPECT_FALSE(rig.saves[0].withdraw);
}

TEST(VaultAssetSheets, ABusySheetTakesNoSecondChoice) {
  SheetsRig rig;
  rig.gestures.push_back(on<VaultAssetDetailSheetController>([](VaultAssetDetailSheetController& sheet) {
    QSignalSpy finished(&sheet, &VaultAssetDetailSheetController::finished);
    // The first choice makes the sheet busy at once; the calls after it try to replace or repeat
    // that choice.
    sheet.save();
    EXPECT_TRUE(sheet.busy());
    sheet.remove();
    sheet.save();
    sheet.dismiss();
    sheet.setWithdraw(true);
    EXPECT_FALSE(sheet.withdraw());
    // One signal for four attempts: the second save, the removal and the dismissal emitted
    // nothing.
    EXPECT_EQ(finished.count(), 1);
  }));
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  ASSERT_EQ(rig.saves.size(), 1u);
  EXPECT_FALSE(rig.saves[0].isDelete);
}

TEST(VaultAssetSheets, TheLockedSheetOfferingUnlockRunsTheUnlock) {
  SheetsRig rig;
  rig.gestures.push_back(on<VaultLockedAssetSheetController>([](VaultLockedAssetSheetController& sheet) {
    EXPECT_TRUE(sheet.canUnlock());
    EXPECT_EQ(sheet.body(), QStringLiteral("Item locked on this device: unlock it to open it."));
    EXPECT_EQ(sheet.unlockLabel(), QStringLiteral("Unlock to open"));
    sheet.unlock();
    EXPECT_TRUE(sheet.busy());
    // Comes after the unlock and must be ignored; otherwise the asset would be deleted as well and
    // the list of saves would not be empty.
    sheet.remove();
  }));
  // Opened directly, because openVaultAsset answers a missing key with the unlock itself and shows
  // no sheet.
  rig.run(showVaultLockedAssetSheet(rig.inputs, assetOf(VaultAssetAvailability::keyUnavailable)));
  EXPECT_EQ(rig.unlocks, 1);
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, TheLockedSheetDeletesTheAssetMarkedDeletedWithoutAReview) {
  for (const VaultAssetAvailability availability :
       {VaultAssetAvailability::unreadable, VaultAssetAvailability::keyUnavailable}) {
    SheetsRig rig;
    // The rig could deliver a review, but this flow must not ask for one; the session count of 0
    // below confirms that it never started that way.
    rig.scriptedReview = conflict();
    rig.gestures.push_back(on<VaultLockedAssetSheetController>([](VaultLockedAssetSheetController& sheet) {
      sheet.remove();
      // For the asset with the missing key this sheet does offer unlock, so here it is the earlier
      // removal that makes the call ineffective.
      sheet.unlock();
    }));
    const VaultAsset listed = assetOf(availability);
    rig.run(showVaultLockedAssetSheet(rig.inputs, listed));
    ASSERT_EQ(rig.saves.size(), 1u);
    VaultAsset deleted = listed;
    deleted.isDeleted = true;
    EXPECT_TRUE(rig.saves[0].isDelete);
    EXPECT_EQ(rig.saves[0].listed, listed);
    EXPECT_EQ(rig.saves[0].updated, deleted);
    EXPECT_FALSE(rig.saves[0].review.has_value());
    EXPECT_EQ(rig.unlocks, 0);
    EXPECT_EQ(rig.sessionCalls, 0);
  }
}

TEST(VaultAssetSheets, AnUnreadableAssetsSheetCannotUnlock) {
  SheetsRig rig;
  rig.gestures.push_back(on<VaultLockedAssetSheetController>([](VaultLockedAssetSheetController& sheet) {
    QSignalSpy finished(&sheet, &VaultLockedAssetSheetController::finished);
    // The rig has an unlock callback, so the sheet itself must refuse. The flow relies on this, as
    // it runs the callback without asking about availability again.
    sheet.unlock();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_FALSE(sheet.busy());
  }));
  rig.run(showVaultLockedAssetSheet(rig.inputs, assetOf(VaultAssetAvailability::unreadable)));
  EXPECT_EQ(rig.unlocks, 0);
  EXPECT_TRUE(rig.saves.empty());
}

TEST(VaultAssetSheets, TheSheetsSpeakTheScreensLanguage) {
  SheetsRig rig;
  rig.inputs.languageCode = QStringLiteral("it");
  // The label reaches the sheet through the inputs and not through the language lookup, so the
  // test has to supply the Italian word itself.
  rig.inputs.beneficiaryLabel = QStringLiteral("Beneficiario");
  rig.gestures.push_back(doNothing());
  rig.run(showVaultAssetDetails(rig.inputs, assetOf(VaultAssetAvailability::available)));
  auto* sheet = shown<VaultAssetDetailSheetController>(rig, 0);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->heading(), QStringLiteral("Dettagli dell’elemento"));
  EXPECT_EQ(sheet->saveLabel(), QStringLiteral("Salva"));
  EXPECT_EQ(sheet->designationLabel(), QStringLiteral("Beneficiario"));
  // One label for each catalog category, whatever the language.
  EXPECT_EQ(sheet->categoryLabels().size(), 10);
  EXPECT_FALSE(sheet->rightToLeft());
}

}  // namespace
}  // namespace zelvane
