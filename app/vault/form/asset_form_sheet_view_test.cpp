// The asset form as a route shows it: the sheet over the window, its three
// steps, and "Save item" through the form's logic, which closes the route
// with the saved asset; a dismissal closes it without one.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

#include "app/core/async/launch_detached.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/form/asset_form_rig_fake.h"
#include "app/vault/form/asset_form_sheet.h"
#include "tests/support/quick_render.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

// The root forwards its own controller property to the route, which lets ShownSheet hand in the
// C++ dialog through the callback it gives stage.open.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    AssetFormSheetRoute {
        controller: root.controller
    }
})";

// Puts the route straight into a test window with no host around it, so the dialog outlives its
// own close and a test can still read submission() afterwards.
struct ShownSheet {
  ShownSheet() {
    ZdsControlsStyle::select();
    dialog = std::make_unique<AssetFormSheetDialog>(rig.inputs(), VaultDocumentPicker{},
                                                    ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en"))));
    QObject* controller = dialog.get();
    EXPECT_TRUE(stage.open(
        kWrapper, QUrl(QStringLiteral("qrc:/vault/AssetFormRoute.qml")), QSize(480, 900), QStringLiteral("en"),
        [&](QQuickItem* root) { root->setProperty("controller", QVariant::fromValue(controller)); }));
    QTest::qWait(400);  // the sheet's entrance
  }

  // Members are destroyed in reverse order: the window first, then the dialog its QML is bound to,
  // then the rig whose inputs the dialog was built from.
  AssetFormTestRig rig{VaultPackageWriteProtocol::z7};
  std::unique_ptr<AssetFormSheetDialog> dialog;
  testing::QuickWindowStage stage;
};

TEST(AssetFormSheetRoute, SavingClosesTheRouteWithTheSavedAsset) {
  ShownSheet shown;
  QSignalSpy finished(shown.dialog.get(), &AssetFormSheetDialog::finished);
  VaultAssetFormSheetModel* sheet = shown.dialog->sheet();
  ASSERT_NE(testing::findQuickItem(shown.stage.window()->contentItem(), QStringLiteral("sheet")), nullptr);
  sheet->chooseCategory(VaultCatalogCategory::personalWishes);
  sheet->chooseSubtype(vaultSubtypesForCategory(VaultCatalogCategory::personalWishes, "en").front());
  QTest::qWait(300);
  shown.stage.grab(QStringLiteral("asset_form_route_details.png"));
  VaultAssetDetailsController* details = sheet->detailsController();
  ASSERT_NE(details, nullptr);
  // Submits through the details step, so the whole chain runs: the sheet's submit input, submitOn,
  // the form controller and the rig's package store.
  runToCompletion(details->submitNow(QStringLiteral("Letter to Marta"), QString(), QStringLiteral("rose"),
                                     QStringLiteral("Read it on her birthday.")),
                  std::chrono::seconds(30));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0), QVariant(true));
  ASSERT_TRUE(shown.dialog->submission().has_value());
  EXPECT_EQ(shown.dialog->submission()->asset.title, "Letter to Marta");
  EXPECT_EQ(shown.dialog->submission()->asset.catalogCategory, VaultCatalogCategory::personalWishes);
  // One save must lead to exactly one store request.
  EXPECT_EQ(shown.rig.storeRequests.size(), 1u);
  EXPECT_FALSE(sheet->submitting());
}

TEST(AssetFormSheetRoute, ADismissalEndsTheRouteWithoutAResultUnlessASaveRuns) {
  ShownSheet shown;
  QSignalSpy finished(shown.dialog.get(), &AssetFormSheetDialog::finished);
  VaultAssetFormSheetModel* sheet = shown.dialog->sheet();
  // With the flag set, dismiss() returns before it emits, so the count stays at 0; the later close
  // then makes it 1, not 2.
  sheet->setSubmitting(true);
  shown.dialog->dismiss();
  EXPECT_EQ(finished.count(), 0);
  sheet->setSubmitting(false);
  // The sheet's own close (what its close policy lets through) reaches the route.
  QQuickItem* route =
      testing::findQuickItem(shown.stage.window()->contentItem(), QStringLiteral("vault-asset-form-route"));
  ASSERT_NE(route, nullptr);
  QObject* popup = route->findChild<QObject*>(QStringLiteral("vault-asset-form-sheet"));
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "close");
  QTest::qWait(400);
  ASSERT_EQ(finished.count(), 1);
  // dismiss() sends a default QVariant, which is invalid, while a save sends true.
  EXPECT_FALSE(finished.at(0).at(0).isValid());
  EXPECT_FALSE(shown.dialog->submission().has_value());
  EXPECT_TRUE(shown.rig.storeRequests.empty());
}

// The sheet as the program shows it, in the root navigator's popup.
struct HostedSheet {
  explicit HostedSheet(int width = 1280, int height = 720) {
    EXPECT_TRUE(stage.showView(width, height)) << stage.error().toStdString();
    // Held by a plain pointer because the route deletes the dialog after closing; a test must not
    // use it once closed is true.
    dialog = new AssetFormSheetDialog(rig.inputs(), VaultDocumentPicker{},
                                      ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en"))));
    // Runs detached because the host's task ends only with the route, while the constructor has to
    // return with the sheet still open.
    launchDetached(shownUntilClosed(routeDialogHostOver(stage.context()), dialog, &closed), "asset form view test");
    QTest::qWait(450);  // the popup's and the sheet's entrance
  }
  // Takes all it needs as arguments, which the coroutine keeps while it waits. The flag turns true
  // only after the host has answered, whichever way the route ended.
  static QCoro::Task<void> shownUntilClosed(RouteDialogHost host, QObject* controller, bool* closed) {
    co_await host(controller, QStringLiteral("/vault/new-asset"), assetFormSheetView());
    *closed = true;
  }

  AssetFormTestRig rig{VaultPackageWriteProtocol::z7};
  testing::DialogStage stage;
  AssetFormSheetDialog* dialog = nullptr;
  bool closed = false;
};

// Each way of closing, on a sheet with nothing typed and on one with a typed
// idea: that one asks first, and "Keep editing" keeps it open as it was.
TEST(AssetFormSheetRoute, ClosesByItsControlEscapeTheHandleAndATapOutsideAskingFirstWhenTextIsTyped) {
  using testing::CloseWay;
  // Four ways, each empty and typed, give eight runs; each builds a fresh HostedSheet, so no typed
  // text carries over.
  for (const CloseWay way : {CloseWay::control, CloseWay::escape, CloseWay::handle, CloseWay::outside}) {
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(std::string(testing::closeWayName(way)) + (typed ? " typed" : " empty"));
      HostedSheet hosted;
      ASSERT_NE(hosted.stage.findVisible(QStringLiteral("vault-asset-form-content")), nullptr);
      if (typed) hosted.dialog->sheet()->setIdea(QStringLiteral("my bank"));
      testing::closeBy(hosted.stage, way, QStringLiteral("sheet-close"));
      // The typed idea makes the first attempt raise the question, so the sheet is still open
      // here; the helper then keeps editing once before it discards. Only the control's run passes
      // a picture name.
      if (typed) {
        EXPECT_FALSE(hosted.closed);
        testing::keepEditingThenDiscard(
            hosted.stage, way, QStringLiteral("sheet-close"),
            way == CloseWay::control ? QStringLiteral("asset_form_route_close_question.png") : QString());
      }
      EXPECT_TRUE(hosted.closed);
      EXPECT_EQ(hosted.stage.findVisible(QStringLiteral("vault-asset-form-content")), nullptr);
    }
  }
}

// Nothing closes the sheet while its save runs, and it shows no close control.
TEST(AssetFormSheetRoute, StaysWhileASaveRuns) {
  HostedSheet hosted;
  hosted.dialog->sheet()->setSubmitting(true);
  // The close control is not among these ways because it is hidden during a save, as the last
  // expectation checks.
  for (const testing::CloseWay way :
       {testing::CloseWay::escape, testing::CloseWay::handle, testing::CloseWay::outside}) {
    testing::closeBy(hosted.stage, way, QStringLiteral("sheet-close"));
  }
  EXPECT_FALSE(hosted.closed);
  EXPECT_EQ(hosted.stage.findVisible(QStringLiteral("sheet-close")), nullptr);
  hosted.dialog->sheet()->setSubmitting(false);
}

// At 720 px of height the sheet scrolls to its last categories, and the
// last one, once in view, is pressed.
TEST(AssetFormSheetRoute, ScrollsToTheLastCategoryAt720PxOfHeight) {
  for (const int width : {1280, 420}) {
    SCOPED_TRACE(width);
    HostedSheet hosted(width, 720);
    const QString last = QStringLiteral("vault-category-personalWishes");
    // Guards the test itself: if the last category already fitted, no scrolling would be proved.
    ASSERT_GT(hosted.stage.box(last).bottom(), 720);
    // Stops once the bottom edge is within 720 or after 40 notches, so a sheet that does not
    // scroll fails the assertion below instead of looping for ever. The pointer stays at mid
    // width: x is 640 for 1280 and 210 for 420.
    for (int notch = 0; notch < 40 && hosted.stage.box(last).bottom() > 720; ++notch) {
      hosted.stage.wheelDown(QPointF(width / 2.0, 400));
    }
    QTest::qWait(300);
    // Measured again after the wait, as the content may still have been moving when the loop
    // ended.
    ASSERT_LE(hosted.stage.box(last).bottom(), 720);
    // Limits the scroll from the other side: this category must not have left through the top
    // while the last one came into view.
    ASSERT_GE(hosted.stage.box(QStringLiteral("vault-category-onlineAccounts")).top(), 0);
    testing::saveScreenshot(hosted.stage.settleAndGrab(100),
                            QStringLiteral("asset_form_route_scrolled_%1x720.png").arg(width));
    hosted.stage.clickAt(hosted.stage.box(last).center());
    EXPECT_EQ(hosted.dialog->sheet()->category(), std::optional(VaultCatalogCategory::personalWishes));
  }
}

}  // namespace
}  // namespace zelvane
