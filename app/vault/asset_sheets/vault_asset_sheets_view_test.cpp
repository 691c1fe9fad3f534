// The asset sheets as their routes show them, rendered offscreen: the detail
// sheet with its withdraw box (and busy), both locked-asset variants, the
// conflict dialog, the detail sheet in Arabic (mirrored), and each way of
// closing the detail sheet in the root navigator's popup. Screenshots go into
// the build folder.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "app/core/async/launch_detached.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/records/vault_asset_catalog.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/asset_sheets/vault_asset_sheet_rules.h"
#include "app/vault/asset_sheets/vault_asset_sheets_texts.h"
#include "app/vault/asset_sheets/vault_locked_asset_sheet.h"
#include "app/vault/asset_sheets/vault_package_conflict_dialog.h"
#include "tests/support/quick_render.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

// Loads the real QML sheets with real controllers, drives them with clicks and property writes,
// and checks the items on screen, the controller's state and its finished signal. Most tests build
// an asset and its texts, wrap the view in a small QML page and open it through Stage, where
// nothing acts on finished, so a sheet stays up to be inspected. HostedDetailSheet takes the
// longer path through the root dialog host, which does close the sheet. Items are found by name,
// so the names in the QML and here must agree.
constexpr char kZ7Ref[] = "z7.vaultpkg.v1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a page around one view by pasting its QML type name between two halves of source, so view
// has to be a bare type name such as VaultLockedAssetSheetRoute. The page's controller property
// starts out null and is filled in by Stage::open; the binding then hands it on to the view.
// Starting from a QByteArray is what makes the + signs join text, since two char pointers cannot
// be added.
QByteArray wrapperOf(const char* view) {
  return QByteArray(R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    )") + view +
         R"( {
        anchors.fill: parent
        controller: root.controller
    }
})";
}

// The dialog as the navigator's popup shows it: centred over a dimmed page.
constexpr char kDialogWrapper[] = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    Rectangle {
        anchors.fill: parent
        color: "#66000000"
    }
    VaultPackageConflictDialog {
        width: Math.min(420, root.width - 32)
        anchors.centerIn: parent
        controller: root.controller
    }
})";

// The sample asset for the detail sheet tests. Its title contains markup characters, and the tests
// expect them back as typed, not as formatting. Other values reappear in expected texts: 1200 in
// the value field, and the file name and 48213 in the attachment line.
VaultAsset walletAsset() {
  VaultAsset asset;
  asset.title = "Ledger <b>Nano</b>";
  asset.assetRef = "asset-ledger";
  asset.category = VaultAssetCategory::crypto;
  asset.catalogCategory = VaultCatalogCategory::digitalWallets;
  asset.status = VaultAssetStatus::sealed;
  asset.estimatedValueEur = 1200;
  asset.attachmentName = "seed-backup.pdf";
  asset.attachmentSizeBytes = 48213;
  // This reference is what makes the withdraw box appear. The test without the box swaps it for
  // one of another form.
  asset.attachmentDigest = kZ7Ref;
  return asset;
}

// Gathers the sheet's labels from two sources: the fixed texts through the small lambda, and the
// message catalogue through l10n. Both get the same language, so a sheet never mixes two. The
// beneficiary argument is the label of the designation field, not a person's name.
VaultAssetDetailSheetTexts detailTexts(const char* language, const QString& beneficiary) {
  auto text = [language](VaultAssetSheetText which) {
    return QString::fromStdString(vaultAssetSheetText(which, language));
  };
  const ZelvaneLocalizations l10n = ZelvaneLocalizations::lookup(ZelvaneLocale(QString::fromLatin1(language)));
  VaultAssetDetailSheetTexts texts;
  texts.heading = text(VaultAssetSheetText::detailHeading);
  texts.titleLabel = l10n.assetTitleFieldLabel();
  texts.categoryLabel = text(VaultAssetSheetText::category);
  // The labels are appended in the order of kVaultCatalogCategories. The first test checks that an
  // asset in digitalWallets shows that category's own label.
  for (const VaultCatalogCategory category : kVaultCatalogCategories) {
    texts.categoryLabels.append(QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(category, language)));
  }
  texts.designationLabel = beneficiary;
  texts.designationHint = text(VaultAssetSheetText::designationHint);
  texts.valueLabel = l10n.assetEstimatedValueFieldLabel();
  texts.withdrawTitle = text(VaultAssetSheetText::withdrawTitle);
  texts.withdrawSubtitle = text(VaultAssetSheetText::withdrawSubtitle);
  texts.deleteLabel = text(VaultAssetSheetText::deleteAction);
  texts.saveLabel = text(VaultAssetSheetText::saveAction);
  // Taken from the locale's text direction and not from a comparison with "ar", so the sheet
  // mirrors for whichever locale reports right to left.
  texts.rightToLeft = l10n.locale().textDirection() == Qt::RightToLeft;
  texts.closeTexts = closeGuardTexts(l10n);
  return texts;
}

// Shows one view in an offscreen window and finds its items. The tests declare the controller
// before the Stage; locals are destroyed in reverse order, so the window goes first and its QML
// never outlives the controller it is bound to.
struct Stage {
  // A template so that a test can pass its own controller type without a cast. ASSERT_TRUE leaves
  // only this function when loading fails, not the test, so a test should still check its first
  // item for null before using it.
  template <typename Controller>
  void open(const QByteArray& qml, Controller* controller, const char* language = "en", QSize size = {480, 900}) {
    // Qt Quick Controls fixes its style when the first QML that imports it loads, so the choice
    // has to come before stage.open.
    ZdsControlsStyle::select();
    QObject* shown = controller;
    ASSERT_TRUE(stage.open(qml, QUrl(QStringLiteral("qrc:/vault/AssetSheetsView.qml")), size,
                           QString::fromLatin1(language),
                           [&](QQuickItem* root) { root->setProperty("controller", QVariant::fromValue(shown)); }));
    // qWait keeps the event loop running, so the animation moves on during the wait. Without it,
    // clicks and measured positions would refer to a sheet still in motion.
    QTest::qWait(400);  // the sheet's entrance
  }
  QQuickItem* item(const char* name) const {
    return testing::findQuickItem(stage.window()->contentItem(), QString::fromLatin1(name));
  }
  // Maps the item into scene coordinates, so items with different parents can be compared
  // directly. A missing item records a failure and gives an empty rectangle, which lets the test
  // go on without a null dereference.
  QRectF box(const char* name) const {
    QQuickItem* found = item(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  }

  testing::QuickWindowStage stage;
};

// The last two arguments are both strings and easy to swap: beneficiary is the field's label,
// designation is who is assigned. The controller also gets a fresh, empty holder for the owner's
// choice; the tests watch the finished signal and do not read it.
std::unique_ptr<VaultAssetDetailSheetController> detailSheet(const VaultAsset& asset, const char* language,
                                                             const QString& beneficiary, const QString& designation) {
  return std::make_unique<VaultAssetDetailSheetController>(
      asset, designation, QString::fromStdString(vaultAssetAttachmentLine(asset, language)),
      detailTexts(language, beneficiary), std::make_shared<std::optional<VaultAssetDetailSheetChoice>>());
}

// A null item counts as not enabled, so EXPECT_TRUE on this also proves that the item exists.
// isEnabled reports the effective state, which means a disabled parent counts as well.
bool enabled(QQuickItem* item) { return item != nullptr && item->isEnabled(); }

TEST(VaultAssetSheetsView, TheDetailSheetShowsTheAssetAndTheWithdrawBox) {
  const auto controller =
      detailSheet(walletAsset(), "en", QStringLiteral("Beneficiary"), QStringLiteral("Marta, Paolo"));
  Stage shown;
  shown.open(wrapperOf("VaultAssetDetailSheetRoute"), controller.get());
  ASSERT_NE(shown.item("vault-asset-detail-heading"), nullptr);
  EXPECT_EQ(shown.item("vault-asset-detail-heading")->property("text"), QStringLiteral("Asset details"));
  EXPECT_EQ(shown.item("vault-asset-detail-title")->property("text"), QStringLiteral("Ledger <b>Nano</b>"));
  EXPECT_EQ(shown.item("vault-asset-detail-value")->property("text"), QStringLiteral("1200"));
  // The expected label is looked up, not written out, so rewording the category does not break
  // this test.
  EXPECT_EQ(shown.item("vault-asset-detail-category-text")->property("text"),
            QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(VaultCatalogCategory::digitalWallets, "en")));
  EXPECT_EQ(shown.item("vault-asset-designation-value")->property("text"), QStringLiteral("Marta, Paolo"));
  EXPECT_EQ(shown.item("vault-asset-detail-attachment")->property("text"),
            QStringLiteral("seed-backup.pdf · 48213 bytes"));
  QQuickItem* withdraw = shown.item("vault-asset-withdraw-sealed-version");
  ASSERT_NE(withdraw, nullptr);
  EXPECT_TRUE(withdraw->isVisible());
  // Ticking the box (a tap on its texts does it too) sets the choice.
  shown.stage.click(shown.item("vault-asset-withdraw-box"));
  EXPECT_TRUE(controller->withdraw());
  shown.stage.click(shown.item("vault-asset-withdraw-title"));
  // The three clicks alternate: the box turns the choice on, the title turns it off, the box turns
  // it on again. The middle one shows that the title works the same switch and does not merely set
  // it.
  EXPECT_FALSE(controller->withdraw());
  shown.stage.click(shown.item("vault-asset-withdraw-box"));
  EXPECT_TRUE(controller->withdraw());
  // The fields write through to the controller.
  shown.item("vault-asset-detail-title")->setProperty("text", QStringLiteral("Ledger Nano"));
  // Setting the text property stands in for typing; the controller must have picked up the new
  // title by the time setProperty returns.
  EXPECT_EQ(controller->title(), QStringLiteral("Ledger Nano"));
  // Delete stands at the start, Save at the end.
  EXPECT_LT(shown.box("vault-asset-detail-delete").left(), shown.box("vault-asset-detail-save").left());
  EXPECT_TRUE(enabled(shown.item("vault-asset-detail-save")));
  EXPECT_TRUE(enabled(shown.item("vault-asset-detail-delete")));
  EXPECT_FALSE(shown.item("vault-asset-detail-save-progress")->isVisible());
  shown.stage.grab(QStringLiteral("vault_asset_detail_sheet.png"));
}

TEST(VaultAssetSheetsView, ABusyDetailSheetDisablesBothButtonsAndTurnsItsSpinner) {
  const auto controller = detailSheet(walletAsset(), "en", QStringLiteral("Beneficiary"), QStringLiteral("Marta"));
  Stage shown;
  shown.open(wrapperOf("VaultAssetDetailSheetRoute"), controller.get());
  // A spy counts only signals sent after it was made, so it has to exist before the click on Save.
  QSignalSpy finished(controller.get(), &VaultAssetDetailSheetController::finished);
  shown.stage.click(shown.item("vault-asset-detail-save"));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(controller->busy());
  // busy is already true on the controller here, but the items need the event loop to run before
  // their state can be relied on.
  testing::QuickWindowStage::settle();
  EXPECT_FALSE(enabled(shown.item("vault-asset-detail-save")));
  EXPECT_FALSE(enabled(shown.item("vault-asset-detail-delete")));
  EXPECT_FALSE(enabled(shown.item("vault-asset-withdraw-sealed-version")));
  EXPECT_TRUE(shown.item("vault-asset-detail-save-progress")->isVisible());
  // A second press does nothing.
  shown.stage.click(shown.item("vault-asset-detail-delete"));
  EXPECT_EQ(finished.count(), 1);
  shown.stage.grab(QStringLiteral("vault_asset_detail_sheet_busy.png"));
}

TEST(VaultAssetSheetsView, NoWithdrawBoxWithoutAZ7Reference) {
  VaultAsset asset = walletAsset();
  // Each change hides one item: the other form of reference hides the withdraw box, and the
  // missing name hides the attachment line even though the size is still set. Both items stay in
  // the tree, which is why the test looks at isVisible and not for null.
  asset.attachmentDigest = "legacy-package-ref";
  asset.attachmentName.reset();
  const auto controller = detailSheet(asset, "en", QStringLiteral("Beneficiary"), QStringLiteral("Unassigned"));
  Stage shown;
  shown.open(wrapperOf("VaultAssetDetailSheetRoute"), controller.get());
  ASSERT_NE(shown.item("vault-asset-withdraw-sealed-version"), nullptr);
  EXPECT_FALSE(shown.item("vault-asset-withdraw-sealed-version")->isVisible());
  EXPECT_FALSE(shown.item("vault-asset-detail-attachment")->isVisible());
}

TEST(VaultAssetSheetsView, ClosingTheDetailSheetDismissesIt) {
  const auto controller = detailSheet(walletAsset(), "en", QStringLiteral("Beneficiary"), QStringLiteral("Marta"));
  Stage shown;
  shown.open(wrapperOf("VaultAssetDetailSheetRoute"), controller.get());
  QSignalSpy finished(controller.get(), &VaultAssetDetailSheetController::finished);
  QQuickItem* route = shown.item("vault-asset-detail-route");
  ASSERT_NE(route, nullptr);
  // Fetched as a plain QObject because only its close method is needed, and that is called by name
  // through the meta-object.
  QObject* popup = route->findChild<QObject*>(QStringLiteral("vault-asset-detail-sheet"));
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "close");
  QTest::qWait(400);
  ASSERT_EQ(finished.count(), 1);
  // An invalid QVariant means the sheet closed without a choice; Save and Delete are not involved.
  EXPECT_FALSE(finished.at(0).at(0).isValid());
}

TEST(VaultAssetSheetsView, TheDetailSheetInArabicRunsRightToLeft) {
  const auto controller = detailSheet(walletAsset(), "ar", QStringLiteral("المستفيد"), QStringLiteral("مارتا"));
  Stage shown;
  shown.open(wrapperOf("VaultAssetDetailSheetRoute"), controller.get(), "ar");
  ASSERT_TRUE(controller->rightToLeft());
  // Delete stands at the start, which is the right.
  EXPECT_GT(shown.box("vault-asset-detail-delete").left(), shown.box("vault-asset-detail-save").left());
  // The box sits at the right edge, its texts to its left.
  EXPECT_GT(shown.box("vault-asset-withdraw-box").left(), shown.box("vault-asset-withdraw-title").left());
  shown.stage.grab(QStringLiteral("vault_asset_detail_sheet_ar.png"));
}

// The detail sheet as the program shows it, in the root navigator's popup.
struct HostedDetailSheet {
  // Opens the sheet through the real dialog host and returns once it has settled. The showView
  // check is an EXPECT because ASSERT macros return from the function and cannot be used in a
  // constructor. The unique_ptr is released since the host takes a raw pointer; otherwise the
  // controller would be deleted at the end of that statement.
  explicit HostedDetailSheet(const char* language) {
    EXPECT_TRUE(stage.showView(480, 900)) << stage.error().toStdString();
    const bool arabic = std::string(language) == "ar";
    sheet = detailSheet(walletAsset(), language, arabic ? QStringLiteral("المستفيد") : QStringLiteral("Beneficiary"),
                        arabic ? QStringLiteral("مارتا") : QStringLiteral("Marta"))
                .release();
    // A constructor cannot co_await, so the dialog runs as a detached task and reports back
    // through closed. The task writes through that address, so this object must stay in place
    // until the sheet has closed.
    launchDetached(shownUntilClosed(routeDialogHostOver(stage.context(ZelvaneLocale(QString::fromLatin1(language)))),
                                    sheet, &closed),
                   "asset detail sheet view test");
    QTest::qWait(450);  // the popup's and the sheet's entrance
  }
  // Static, so the coroutine holds no this pointer. The host is taken by value and kept in the
  // coroutine's frame, where it stays alive while the dialog is open.
  static QCoro::Task<void> shownUntilClosed(RouteDialogHost host, QObject* controller, bool* closed) {
    co_await host(controller, QStringLiteral("/vault/asset"), vaultAssetDetailSheetView());
    *closed = true;
  }

  testing::DialogStage stage;
  VaultAssetDetailSheetController* sheet = nullptr;
  bool closed = false;
};

// Each way of closing the detail sheet, as it opened and after the owner
// edited its title or its value, in English and Arabic: an edited sheet asks
// first and "Keep editing" keeps it open with the edit; the close control
// stands at the sheet's end edge (the left in Arabic).
TEST(VaultAssetSheetsView, TheDetailSheetClosesEveryWayAskingFirstOnceItsTitleOrValueWasEdited) {
  using testing::CloseWay;
  // One starting state for the close test. An empty apply means the sheet was not touched, and the
  // loop also uses that to decide whether a question is expected.
  struct Edit {
    const char* name;
    std::function<void(VaultAssetDetailSheetController&)> apply;
  };
  // Both edits differ from what walletAsset supplies: the title loses its markup and gains an X,
  // and the value goes from 1200 to 1500.
  const Edit edits[] = {
      {"as opened", nullptr},
      {"title edited", [](VaultAssetDetailSheetController& c) { c.setTitle(QStringLiteral("Ledger Nano X")); }},
      {"value edited", [](VaultAssetDetailSheetController& c) { c.setValueText(QStringLiteral("1500")); }},
  };
  // Two languages, four ways of closing and three starting states make 24 runs. Each opens its own
  // sheet, since a run ends with it closed. A failed ASSERT ends the whole test, while a failed
  // EXPECT lets the later runs go on.
  for (const char* language : {"en", "ar"}) {
    for (const CloseWay way : {CloseWay::control, CloseWay::escape, CloseWay::handle, CloseWay::outside}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(std::string(language) + " " + testing::closeWayName(way) + " " + edit.name);
        HostedDetailSheet hosted(language);
        ASSERT_NE(hosted.stage.findVisible(QStringLiteral("vault-asset-detail-route")), nullptr);
        const QRectF control = hosted.stage.box(QStringLiteral("sheet-close"));
        ASSERT_FALSE(control.isEmpty());
        const double width = hosted.stage.view()->width();
        // The control must reach into the 24 pixels at the end edge. In a view 480 wide, its right
        // side has to lie beyond 456 in English, and its left side below 24 in Arabic.
        if (std::string(language) == "ar") {
          EXPECT_LT(control.left(), 24);
        } else {
          EXPECT_GT(control.right(), width - 24);
        }
        // Limits this picture to one per language; the other runs would show the same control
        // again.
        if (way == CloseWay::control && !edit.apply) {
          testing::saveScreenshot(hosted.stage.settleAndGrab(100),
                                  QStringLiteral("vault_asset_detail_close_control_%1.png").arg(language));
        }
        if (edit.apply) edit.apply(*hosted.sheet);
        testing::closeBy(hosted.stage, way, QStringLiteral("sheet-close"));
        if (edit.apply) {
          // The close attempt must only have raised the question, so the host is still waiting at
          // this point.
          EXPECT_FALSE(hosted.closed);
          // Only the close control passes a picture name, for example
          // vault_asset_detail_close_question_en_title_edited.png; the other ways pass an empty
          // one.
          testing::keepEditingThenDiscard(
              hosted.stage, way, QStringLiteral("sheet-close"),
              way == CloseWay::control
                  ? QStringLiteral("vault_asset_detail_close_question_%1_%2.png")
                        .arg(QString::fromLatin1(language), QString::fromLatin1(edit.name).replace(' ', '_'))
                  : QString());
        }
        // Both paths meet here: an untouched sheet closed at the first attempt, an edited one
        // after its changes were discarded.
        EXPECT_TRUE(hosted.closed);
        EXPECT_EQ(hosted.stage.findVisible(QStringLiteral("vault-asset-detail-route")), nullptr);
      }
    }
  }
}

// The availability decides two things, the body text and whether unlocking is offered. The unlock
// label is filled in either way, so a hidden button is down to the flag and not to a missing
// label.
std::unique_ptr<VaultLockedAssetSheetController> lockedSheet(VaultAssetAvailability availability) {
  VaultLockedAssetSheetTexts texts;
  texts.heading = QStringLiteral("Ledger <i>Nano</i>");
  texts.body = availability == VaultAssetAvailability::keyUnavailable
                   ? QString::fromStdString(vaultAssetSheetText(VaultAssetSheetText::lockedKeyUnavailable, "en"))
                   : QStringLiteral("Item not readable on this device");
  texts.deleteLabel = QString::fromStdString(vaultAssetSheetText(VaultAssetSheetText::deleteAction, "en"));
  texts.unlockLabel = QString::fromStdString(vaultAssetSheetText(VaultAssetSheetText::unlockAction, "en"));
  return std::make_unique<VaultLockedAssetSheetController>(
      texts, availability == VaultAssetAvailability::keyUnavailable,
      std::make_shared<std::optional<VaultLockedAssetSheetChoice>>());
}

TEST(VaultAssetSheetsView, TheLockedSheetOffersUnlockOnlyWhenTheKeyCanBeUnlocked) {
  struct Case {
    VaultAssetAvailability availability;
    bool unlock;
    const char* screenshot;
  };
  for (const Case& c : {Case{VaultAssetAvailability::keyUnavailable, true, "vault_locked_asset_sheet_unlock.png"},
                        Case{VaultAssetAvailability::unreadable, false, "vault_locked_asset_sheet_unreadable.png"}}) {
    const auto controller = lockedSheet(c.availability);
    Stage shown;
    shown.open(wrapperOf("VaultLockedAssetSheetRoute"), controller.get(), "en", {480, 640});
    EXPECT_EQ(shown.item("vault-locked-asset-heading")->property("text"), QStringLiteral("Ledger <i>Nano</i>"));
    EXPECT_EQ(shown.item("vault-locked-asset-body")->property("text"), controller->body());
    ASSERT_NE(shown.item("vault-locked-asset-unlock"), nullptr);
    // The button exists in both cases and only its visibility differs, which is why the null check
    // above holds for the unreadable asset too.
    EXPECT_EQ(shown.item("vault-locked-asset-unlock")->isVisible(), c.unlock);
    EXPECT_TRUE(enabled(shown.item("vault-locked-asset-delete")));
    shown.stage.grab(QString::fromLatin1(c.screenshot));
    QSignalSpy finished(controller.get(), &VaultLockedAssetSheetController::finished);
    // Presses the button that suits the case, unlock for the first and delete for the second, so
    // each of the two is shown to finish the sheet once and make it busy.
    shown.stage.click(shown.item(c.unlock ? "vault-locked-asset-unlock" : "vault-locked-asset-delete"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(controller->busy());
    testing::QuickWindowStage::settle();
    EXPECT_FALSE(enabled(shown.item("vault-locked-asset-delete")));
    EXPECT_FALSE(enabled(shown.item("vault-locked-asset-unlock")));
  }
}

TEST(VaultAssetSheetsView, TheConflictDialogShowsTheServerVersionAndItsTwoAnswers) {
  const ZelvaneLocalizations english{ZelvaneLocale(QStringLiteral("en"))};
  PackageConflictReview review;
  // Creates the server package in place, as its fields can be set only once it holds a value.
  review.serverPackage.emplace();
  review.serverPackage->packageId = "5b0c6a52-8f7e-4c1d-9a33-2f6d1e0b7c44";
  review.serverPackage->packageRef = kZ7Ref;
  review.serverPackage->createdAt = UtcInstant::fromSeconds(1772612130);
  VaultPackageConflictDialogTexts texts;
  texts.title = english.packageConflictReviewTitle();
  // The fixed UTC zone keeps the time in the body the same on every machine, whatever its local
  // zone.
  texts.body = vaultPackageConflictBody(review, QStringLiteral("Ledger <b>Nano</b>"), english, QTimeZone::utc());
  texts.cancelLabel = english.cancel();
  texts.editLabel = english.packageConflictEditDraft();
  VaultPackageConflictDialogController controller(texts);
  Stage shown;
  shown.open(kDialogWrapper, &controller, "en", {480, 640});
  ASSERT_NE(shown.item("package-conflict-review"), nullptr);
  EXPECT_EQ(shown.item("package-conflict-body")->property("text"), texts.body);
  ASSERT_NE(shown.item("package-conflict-cancel"), nullptr);
  ASSERT_NE(shown.item("package-conflict-edit"), nullptr);
  shown.stage.grab(QStringLiteral("vault_package_conflict_dialog.png"));
  QSignalSpy finished(&controller, &VaultPackageConflictDialogController::finished);
  shown.stage.click(shown.item("package-conflict-edit"));
  shown.stage.click(shown.item("package-conflict-cancel"));
  // Two answers were clicked but only the first counts: edit reports true, and the cancel that
  // follows sends nothing more.
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0), QVariant(true));
}

}  // namespace
}  // namespace zelvane
