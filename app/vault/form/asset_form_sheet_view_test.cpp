// The asset form as a route shows it: the sheet over the window, its three
// steps, and "Save item" through the form's logic, which closes the route
// with the saved asset; a dismissal closes it without one.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "app/design/controls/zds_controls_style.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/form/asset_form_rig_fake.h"
#include "app/vault/form/asset_form_sheet.h"
#include "tests/support/quick_render.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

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
  runToCompletion(details->submitNow(QStringLiteral("Letter to Marta"), QString(), QStringLiteral("rose"),
                                     QStringLiteral("Read it on her birthday.")),
                  std::chrono::seconds(30));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0), QVariant(true));
  ASSERT_TRUE(shown.dialog->submission().has_value());
  EXPECT_EQ(shown.dialog->submission()->asset.title, "Letter to Marta");
  EXPECT_EQ(shown.dialog->submission()->asset.catalogCategory, VaultCatalogCategory::personalWishes);
  EXPECT_EQ(shown.rig.storeRequests.size(), 1u);
  EXPECT_FALSE(sheet->submitting());
}

TEST(AssetFormSheetRoute, ADismissalEndsTheRouteWithoutAResultUnlessASaveRuns) {
  ShownSheet shown;
  QSignalSpy finished(shown.dialog.get(), &AssetFormSheetDialog::finished);
  VaultAssetFormSheetModel* sheet = shown.dialog->sheet();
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
  EXPECT_FALSE(finished.at(0).at(0).isValid());
  EXPECT_FALSE(shown.dialog->submission().has_value());
  EXPECT_TRUE(shown.rig.storeRequests.empty());
}

}  // namespace
}  // namespace zelvane
