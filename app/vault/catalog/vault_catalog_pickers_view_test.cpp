// The two pickers rendered offscreen: ten category tiles in order with their
// glyphs, one tap calls the selection once and leaves no selected tile, and
// the subtype tiles carry no glyph. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/design/controls/zds_controls_style.h"
#include "app/vault/catalog/vault_catalog_picker_models.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

// The controls' style is chosen once, before the first view loads.
void selectControlsStyle() {
  // The initializer of a function-local static runs on the first call alone, so a test that builds
  // two PickerView objects still selects the style once.
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

// PickerView fills "categories" and "subtypes" by name. The names must agree on both sides,
// because setProperty with an undeclared name just adds a dynamic property and the pickers would
// stay without a model.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject categories
    property QtObject subtypes
    color: "#FFFFFFFF"
    Column {
        x: 20
        y: 20
        width: root.width - 40
        spacing: 24
        VaultAssetCategoryPicker { width: parent.width; model: root.categories }
        VaultAssetSubtypePicker { width: parent.width; model: root.subtypes }
    }
})";

// Owns the models and the window that shows them. Members are destroyed in reverse order, so
// stage, declared last, goes first while the models its QML refers to still exist. A failed open
// is reported by an EXPECT, which does not stop the test.
struct PickerView {
  explicit PickerView(const char* language) {
    selectControlsStyle();
    categories = std::make_unique<VaultAssetCategoryPickerModel>(language);
    // Digital wallets offer two subtypes, so there is an "exchange" tile for the tap test to hit.
    subtypes = std::make_unique<VaultAssetSubtypePickerModel>(VaultCatalogCategory::digitalWallets, language);
    // Held as QObject pointers so that QVariant::fromValue stores the type which the QtObject
    // properties accept.
    QObject* categoryModel = categories.get();
    QObject* subtypeModel = subtypes.get();
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/vault/PickerView.qml")), QSize(420, 1040),
                           QString::fromLatin1(language), [&](QQuickItem* root) {
                             root->setProperty("categories", QVariant::fromValue(categoryModel));
                             root->setProperty("subtypes", QVariant::fromValue(subtypeModel));
                           }));
  }
  std::unique_ptr<VaultAssetCategoryPickerModel> categories;
  std::unique_ptr<VaultAssetSubtypePickerModel> subtypes;
  testing::QuickWindowStage stage;
};

TEST(VaultCatalogPickersView, ATapSelectsItsEntryOnceAndLeavesNoSelection) {
  PickerView view("en");
  // The tiles from top to bottom, as the member names that complete the "vault-category-" item
  // names.
  const char* entries[] = {"digitalWallets",        "passwordsAndAccess", "documents",  "safeDepositBoxes",
                           "preciousMetalsAndGems", "artAndSkr",          "properties", "equityHoldings",
                           "onlineAccounts",        "personalWishes"};
  double lastBottom = 0;
  for (const char* entry : entries) {
    const QRectF box = view.stage.box(QStringLiteral("vault-category-") + QString::fromLatin1(entry));
    // lastBottom is 0 before the first tile, which just must not start above the window. After
    // that the gap needs 9.5, half a pixel less than the nominal 10: after a bottom of 100, a top
    // of 110 passes and 105 fails. A tile out of order gives a negative gap and fails too.
    EXPECT_GE(box.top() - lastBottom, lastBottom == 0 ? 0 : 9.5) << entry;  // 10 px apart, in order
    lastBottom = box.bottom();
  }
  // Grabbed before the first tap, as the reference for the pixel comparison below.
  const QImage before = view.stage.grab(QStringLiteral("vault_catalog_pickers_en.png"));
  std::vector<VaultCatalogCategory> categoryTaps;
  std::vector<std::string> subtypeTaps;
  // The handlers append instead of setting a flag, so a signal sent twice for one tap shows up as
  // a second element.
  QObject::connect(view.categories.get(), &VaultAssetCategoryPickerModel::categorySelected,
                   [&](VaultCatalogCategory category) { categoryTaps.push_back(category); });
  QObject::connect(view.subtypes.get(), &VaultAssetSubtypePickerModel::subtypeSelected,
                   [&](const VaultAssetSubtype& subtype) { subtypeTaps.push_back(subtype.id); });

  view.stage.click(view.stage.item(QStringLiteral("vault-category-documents")));
  EXPECT_EQ(categoryTaps, (std::vector<VaultCatalogCategory>{VaultCatalogCategory::documents}));
  view.stage.click(view.stage.item(QStringLiteral("vault-subtype-exchange")));
  EXPECT_EQ(subtypeTaps, (std::vector<std::string>{"exchange"}));

  // Once the pointer has left and the press has faded, the tapped tiles look
  // as before: no selection.
  QTest::mouseMove(view.stage.window(), QPoint(2, 1030));
  // The pointer now rests at x 2, inside the 20 px margin and off the tiles. The wait has to
  // outlast the fade, or the two images would still differ.
  QTest::qWait(900);
  const QImage after = view.stage.grab(QStringLiteral("vault_catalog_pickers_after_tap.png"));
  for (const char* name : {"vault-category-documents", "vault-subtype-exchange"}) {
    // toAlignedRect rounds outward to whole pixels, so the crop takes in a tile's edges at
    // fractional positions. One box serves both images, so a tile that moved would show as a
    // difference as well.
    const QRect box = view.stage.box(QString::fromLatin1(name)).toAlignedRect();
    EXPECT_EQ(before.copy(box), after.copy(box)) << name;
  }
  // The subtype tiles have no glyph; the category tiles each have one.
  QQuickItem* subtypeGlyph =
      testing::findQuickItem(view.stage.item(QStringLiteral("vault-subtype-btc-wallet")), QStringLiteral("tileGlyph"));
  // The subtype tile does contain a glyph item, just a hidden one, so it has to be found before
  // its visibility can be asked.
  ASSERT_NE(subtypeGlyph, nullptr);
  EXPECT_FALSE(subtypeGlyph->isVisible());
  QQuickItem* walletGlyph = testing::findQuickItem(view.stage.item(QStringLiteral("vault-category-digitalWallets")),
                                                   QStringLiteral("tileGlyph"));
  ASSERT_NE(walletGlyph, nullptr);
  EXPECT_EQ(walletGlyph->property("glyph").toString(), QStringLiteral("wallet"));
  // The glyph is drawn: dark pixels in its box.
  const QRect glyphBox = walletGlyph->mapRectToScene(QRectF(0, 0, 24, 24)).toAlignedRect();
  // A correct glyph property would also hold for an item that paints nothing; more than 20 dark
  // pixels in the 24 by 24 box show that something was drawn.
  EXPECT_GT(testing::QuickWindowStage::countNear(after, glyphBox, qRgb(0x0E, 0x0D, 0x0B), 60), 20);
}

// The English view is the control: the same tile must have its glyph on the left and its arrow on
// the right there, and the reverse in Arabic. A layout that ignores the direction fails one of the
// two.
TEST(VaultCatalogPickersView, ArabicTilesAreMirrored) {
  PickerView english("en");
  PickerView arabic("ar");
  const QImage image = arabic.stage.grab(QStringLiteral("vault_catalog_pickers_ar.png"));
  for (PickerView* view : {&english, &arabic}) {
    QQuickItem* tile = view->stage.item(QStringLiteral("vault-category-documents"));
    QQuickItem* glyph = testing::findQuickItem(tile, QStringLiteral("tileGlyph"));
    QQuickItem* arrow = testing::findQuickItem(tile, QStringLiteral("tileArrow"));
    // The three x values are mapped to the scene, since positions local to the tile, the glyph and
    // the arrow could not be compared with each other.
    const double tileMiddle = tile->mapToScene(QPointF(tile->width() / 2, 0)).x();
    const double glyphX = glyph->mapToScene(QPointF(12, 12)).x();
    const double arrowX = arrow->mapToScene(QPointF(8, 8)).x();
    if (view == &arabic) {
      EXPECT_GT(glyphX, tileMiddle);
      EXPECT_LT(arrowX, tileMiddle);
    } else {
      EXPECT_LT(glyphX, tileMiddle);
      EXPECT_GT(arrowX, tileMiddle);
    }
  }
  // The Arabic glyph is drawn at the right-hand end of its tile.
  QQuickItem* glyph = testing::findQuickItem(arabic.stage.item(QStringLiteral("vault-category-documents")),
                                             QStringLiteral("tileGlyph"));
  const QRect glyphBox = glyph->mapRectToScene(QRectF(0, 0, 24, 24)).toAlignedRect();
  // In a 420 px wide window the pickers run from x 20 to 400 with their middle at 210, so a left
  // edge beyond 300 means near the right end and not merely past the middle.
  EXPECT_GT(glyphBox.left(), 300);
  EXPECT_GT(testing::QuickWindowStage::countNear(image, glyphBox, qRgb(0x0E, 0x0D, 0x0B), 60), 20);
}

}  // namespace
}  // namespace zelvane
