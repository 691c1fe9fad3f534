// The vault screen's view rendered offscreen over its presentation: the
// compact and desktop layouts at 759/760 px, the header at 979/980 px, the
// toolbar at 759/760 px, the table 880 wide and scrolling at 800 px and
// filling 1200 px, the chips and rows calling their signals, the selection
// kept across a widening, the notices of each tone, and the desktop table in
// Arabic running right to left. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/design/controls/zds_controls_style.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/vault/screen/vault_notices.h"
#include "app/vault/screen_view/vault_screen_presentation.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

// The static's initializer runs once per process, so every ScreenView can call this without
// selecting the style again. The constructor calls it before it opens the stage, so the style is
// set by the time the QML is loaded.
void selectControlsStyle() {
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

// The page under test sits in a plain root whose two properties the fixture sets from C++. An
// unset var property is undefined in QML, so the fallback to an empty list keeps the view's
// notices a list. The root's fill is the colour the notices test compares a notice against.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject presentation
    property var notices
    color: "#FFF4F1EA"
    VaultScreenView { anchors.fill: parent; presentation: root.presentation; notices: root.notices || [] }
})";

// The margins of the desktop page (28 px each side).
constexpr int kDesktopMargins = 56;

// The ref ties an asset to its beneficiaries: naming() puts the same string into an allocation.
// Value and availability default to the plain case, an asset without an estimate that opens on
// this device.
VaultAsset asset(std::string title, VaultCatalogCategory category, VaultAssetStatus status, std::string ref,
                 std::optional<std::int64_t> value = std::nullopt,
                 VaultAssetAvailability availability = VaultAssetAvailability::available) {
  VaultAsset a;
  a.title = std::move(title);
  a.catalogCategory = category;
  a.status = status;
  a.assetRef = ref;
  a.estimatedValueEur = value;
  a.availability = availability;
  return a;
}

// The order is part of the tests, because rows are named after an asset's position here. Positions
// 3 and 5 are locked, 2 and 5 are the two documents, 0, 2 and 4 have a value, and no asset belongs
// to equityHoldings. Inserting an asset or moving one shifts the numbers expected throughout this
// file.
std::vector<VaultAsset> sampleAssets() {
  using C = VaultCatalogCategory;
  using S = VaultAssetStatus;
  return {
      asset("Ledger Nano X", C::digitalWallets, S::ready, "r-ledger", 18500),
      asset("Family passwords", C::passwordsAndAccess, S::draft, "r-pass"),
      asset("Home insurance policy", C::documents, S::sealed, "r-policy", 2400),
      asset("Bank safe box", C::safeDepositBoxes, S::draft, "r-safe", std::nullopt,
            VaultAssetAvailability::keyUnavailable),
      asset("Seaside flat", C::properties, S::sealed, "r-flat", 320000),
      asset("Old scans", C::documents, S::draft, "r-scans", std::nullopt, VaultAssetAvailability::unreadable),
  };
}

// Each ref becomes an allocation of 100 percent, so two beneficiaries may both hold the whole of
// one asset, as they do with r-flat. The name field repeats the ref instead of the asset's title.
Beneficiary naming(std::string name, std::vector<std::string> refs) {
  Beneficiary b;
  b.name = std::move(name);
  for (const std::string& ref : refs) {
    BeneficiaryAssetAllocation allocation;
    allocation.assetName = ref;
    allocation.assetRef = ref;
    allocation.percent = 100;
    b.allocations.push_back(allocation);
  }
  return b;
}

// Holds one window with the vault view and the presentation that feeds it. Construction loads
// everything; after that a test reads items by name, clicks them, resizes the window or calls
// feed() again to replace the data under the living view.
struct ScreenView {
  ScreenView(std::vector<VaultAsset> assets, int width, int height, const char* language = "en",
             std::optional<VaultCatalogCategory> selected = std::nullopt, QVariantList notices = {}) {
    selectControlsStyle();
    language_ = QString::fromLatin1(language);
    // The presentation is filled before the stage opens, so the view finds its rows and its
    // language in place when it loads. language_ must be set first, since feed() reads it.
    feed(std::move(assets), selected);
    // The pointer is widened to QObject* so that the QVariant holds the type that the root's
    // QtObject property takes.
    QObject* object = &presentation;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and a constructor
    // cannot do that.
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/vault/VaultScreenViewTest.qml")), QSize(width, height),
                           language_, [&](QQuickItem* root) {
                             root->setProperty("presentation", QVariant::fromValue(object));
                             root->setProperty("notices", notices);
                           }));
    stage.followWindowSize();
  }
  // Replaces all inputs at once, as a change in the view model would. Texts and formatters are
  // built anew from language_, so a second call needs only the assets and the selection.
  void feed(std::vector<VaultAsset> assets, std::optional<VaultCatalogCategory> selected) {
    VaultScreenPresentationInputs in;
    // The size is read before the assets are moved away below. Ten o'clock UTC keeps the local
    // date at 9 March for offsets from -10 up to, but not including, +14 hours, so the expected
    // 2026-03-09 does not depend on the machine's time zone in that range.
    in.updatedAt.assign(assets.size(), QDateTime(QDate(2026, 3, 9), QTime(10, 0), QTimeZone::utc()));
    // The first asset gets an unknown time, which is what makes its row show the dash. The guard
    // is for the empty vault, where there is no element 0.
    if (!in.updatedAt.empty()) in.updatedAt[0] = std::nullopt;
    in.assets = std::move(assets);
    in.beneficiaries = {naming("Anna Rossi", {"r-ledger", "r-flat"}), naming("Luca Bianchi", {"r-flat"})};
    in.selectedCategory = selected;
    in.languageCode = language_;
    in.unassignedText = language_ == "ar" ? QStringLiteral("غير مخصص") : QStringLiteral("Unassigned");
    in.addElementText = QStringLiteral("New asset");
    const ZelvaneLocalizations texts{ZelvaneLocale(language_)};
    // Captured by value, because the function is handed to the presentation and may be called
    // after this local object is gone.
    in.formatDate = [texts](const QDateTime& at) { return texts.formatDate(at); };
    // Grouping follows English whatever the view's language, so 320000 gives €320,000 in each
    // test.
    in.formatEuro = [](std::int64_t euros) { return QStringLiteral("€") + QLocale(QLocale::English).toString(euros); };
    presentation.update(std::move(in));
    // Lets the view take up the new data before the caller looks at it.
    testing::QuickWindowStage::settle();
  }
  QQuickItem* screen() const { return stage.item(QStringLiteral("vault-screen")); }
  // The named item when it and all its ancestors are visible.
  QQuickItem* shown(const QString& name) const {
    // A null result means either that no such item exists or that it is hidden. Tests that need to
    // tell the two apart ask stage.item() directly, which does not look at visibility.
    QQuickItem* item = stage.item(name);
    for (QQuickItem* at = item; at; at = at->parentItem()) {
      if (!at->isVisible()) return nullptr;
    }
    return item;
  }
  QRectF box(const QString& name) const { return stage.box(name); }
  // The window changes size while the view and its presentation stay alive, so state kept in
  // either is carried over to the new layout.
  void resize(int width, int height) {
    stage.window()->resize(width, height);
    testing::QuickWindowStage::settle();
  }
  // Scrolls the page so that the item is on screen, then clicks it.
  void clickShown(const QString& name) {
    QQuickItem* item = shown(name);
    // A fatal assertion leaves this function alone; the calling test goes on, and the missing
    // click then shows up in its signal counts.
    ASSERT_NE(item, nullptr) << name.toStdString();
    QQuickItem* page = screen();
    // Measured within the scrolled content and not the window, so the result does not depend on
    // how far the page is scrolled already.
    const QRectF inPage = item->mapRectToItem(page->property("contentItem").value<QQuickItem*>(),
                                              QRectF(0, 0, item->width(), item->height()));
    // Never below zero, since std::clamp needs its lower bound to be no greater than its upper
    // one, and a page shorter than its viewport would give a negative range.
    const double maxY = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
    // Brings the item's centre to the middle of the page, as far as the content allows. With a
    // centre at 1000, a page 1400 high and content 1600 high, 300 is wanted but 200 is the most
    // there is, so 200 is set.
    page->setProperty("contentY", std::clamp(inPage.center().y() - page->height() / 2, 0.0, maxY));
    // The scroll has to take effect before the click, which is aimed at the item's place on
    // screen.
    testing::QuickWindowStage::settle();
    stage.click(item);
  }

  QString language_;
  VaultScreenPresentation presentation;
  // Declared after the presentation and so destroyed before it: the view goes first and is not
  // left holding a pointer to a dead object.
  testing::QuickWindowStage stage;
};

// Loads the same data one pixel to each side of the layout break. Comparing two booleans checks
// both directions in one line: each part must be there in its own layout and absent from the
// other.
TEST(VaultScreenView, CompactBelow760AndDesktopFrom760) {
  for (const int width : {759, 760}) {
    SCOPED_TRACE(width);
    ScreenView view(sampleAssets(), width, 1800);
    const bool desktop = width >= 760;
    EXPECT_EQ(view.shown("vault-heading") != nullptr, !desktop);
    EXPECT_EQ(view.shown("vault-desktop-header") != nullptr, desktop);
    EXPECT_EQ(view.shown("vault-categories-section") != nullptr, !desktop);
    EXPECT_EQ(view.shown("vault-recent-section") != nullptr, !desktop);
    EXPECT_EQ(view.shown("vault-compact-new-asset") != nullptr, !desktop);
    EXPECT_EQ(view.shown("vault-all-items") != nullptr, desktop);
    EXPECT_EQ(view.shown("vault-empty-state"), nullptr);
    EXPECT_NE(view.shown("vault-overview-metric-1"), nullptr);
    // The compact overview shows fewer metrics: number 1 appears in both layouts, number 3 on the
    // desktop alone.
    EXPECT_EQ(view.shown("vault-overview-metric-3") != nullptr, desktop);
    QQuickItem* card = view.shown("vault-overview-surface");
    ASSERT_NE(card, nullptr);
    // Full intensity because the vault has visible assets; the empty vault further down expects
    // 0.4.
    EXPECT_DOUBLE_EQ(card->property("intensity").toDouble(), 1.0);
    EXPECT_EQ(card->property("shape").toInt(), 1);  // the key mark
    EXPECT_TRUE(card->property("compact").toBool());
    if (!desktop) {
      view.stage.grab(QStringLiteral("vault_screen_compact_recent.png"));
      // The recent list: the last three, the last first.
      EXPECT_NE(view.shown("vault-recent-row-5"), nullptr);
      // Rows carry the asset's position, not their place in the list. Of positions 0 to 5 the last
      // three are 5, 4 and 3, so row 2 must not exist at all, which is why it is looked up without
      // the visibility test.
      EXPECT_NE(view.shown("vault-recent-row-3"), nullptr);
      EXPECT_EQ(view.stage.item("vault-recent-row-2"), nullptr);
      EXPECT_LT(view.box("vault-recent-row-5").top(), view.box("vault-recent-row-4").top());
      EXPECT_EQ(view.shown("vault-recent-detail-4")->property("text").toString(),
                QStringLiteral("Properties · 2026-03-09"));
      // A locked asset shows its lock text where an open one shows category and date, and it alone
      // has the manage button: row 3 is locked, row 4 is not.
      EXPECT_EQ(view.shown("vault-recent-detail-3")->property("text").toString(), QStringLiteral("Unlock to open"));
      EXPECT_NE(view.shown("vault-recent-manage-3"), nullptr);
      EXPECT_EQ(view.shown("vault-recent-manage-4"), nullptr);
      EXPECT_EQ(view.shown("vault-recent-value-4")->property("text").toString(), QStringLiteral("€320,000"));
      // Old scans has no estimate, so its value text is empty and the item is not shown.
      EXPECT_EQ(view.shown("vault-recent-value-5"), nullptr);
      // The number in the name is the category's enum value. Two of the samples are documents,
      // category 2, and none is in category 7.
      EXPECT_EQ(view.stage.item("vault-category-count-2")->property("text").toString(), QStringLiteral("2"));
      EXPECT_EQ(view.stage.item("vault-category-count-7")->property("text").toString(), QStringLiteral("0"));
    } else {
      view.stage.grab(QStringLiteral("vault_screen_desktop_table.png"));
    }
  }
}

TEST(VaultScreenView, TheHeaderStacksTheExportButtonBelow980) {
  for (const int header : {979, 980}) {
    SCOPED_TRACE(header);
    // The break depends on the header's own width, not the window's, so the margins are added: a
    // header of 979 needs a window of 1035. The next line confirms that this sum still holds.
    ScreenView view(sampleAssets(), header + kDesktopMargins, 1400);
    const QRectF box = view.box("vault-desktop-header");
    EXPECT_DOUBLE_EQ(box.width(), header);
    const QRectF heading = view.box("vault-desktop-heading");
    const QRectF button = view.box("vault-header-export");
    if (header < 980) {
      // Stacked, the button starts below the heading with a gap, and the heading takes the full
      // width since nothing stands beside it.
      EXPECT_GE(button.top(), heading.bottom() + 13.5);
      EXPECT_NEAR(button.right(), box.right(), 0.5);  // at the end edge
      EXPECT_DOUBLE_EQ(heading.width(), header);
    } else {
      EXPECT_NEAR(button.top(), box.top(), 0.5);  // top-aligned on one line
      EXPECT_NEAR(button.right(), box.right(), 0.5);
      // On one line the heading fills all the space up to 20 px before the button.
      EXPECT_NEAR(heading.right() + 20, button.left(), 0.5);
    }
    EXPECT_GE(button.height(), 44);
  }
}

TEST(VaultScreenView, TheToolbarPutsTheTitleAboveTheButtonsBelow760) {
  for (const int toolbar : {759, 760}) {
    SCOPED_TRACE(toolbar);
    // The window is 815 or 816 wide, well inside the desktop layout, so only the toolbar's own
    // break is crossed here.
    ScreenView view(sampleAssets(), toolbar + kDesktopMargins, 1400);
    EXPECT_DOUBLE_EQ(view.box("vault-all-items-toolbar").width(), toolbar);
    const QRectF title = view.box("vault-toolbar-title");
    const QRectF exportButton = view.box("vault-toolbar-export");
    const QRectF newButton = view.box("vault-toolbar-new");
    // The gap between the two buttons is the same in both arrangements, so it is checked before
    // the branch.
    EXPECT_NEAR(newButton.left() - exportButton.right(), 10, 0.5);
    if (toolbar < 760) {
      EXPECT_GE(exportButton.top(), title.bottom() + 11.5);
      EXPECT_NEAR(exportButton.left(), title.left(), 0.5);  // wrapped from the start edge
    } else {
      // Overlapping heights mean that title and buttons share a line; the last button then ends 16
      // px inside the toolbar's edge.
      EXPECT_LT(exportButton.top(), title.bottom());
      EXPECT_NEAR(newButton.right(), view.box("vault-all-items-toolbar").right() - 16, 0.5);
    }
  }
}

TEST(VaultScreenView, TheTableIsAtLeast880WideAndScrollsSidewaysElseFills) {
  // The viewport is 80 px narrower than the table's minimum of 880, which is what makes the table
  // scroll.
  ScreenView view(sampleAssets(), 800 + kDesktopMargins, 1400);
  QQuickItem* scroll = view.shown("vault-table-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_DOUBLE_EQ(scroll->width(), 800);
  EXPECT_DOUBLE_EQ(view.box("vault-table").width(), 880);
  EXPECT_DOUBLE_EQ(scroll->property("contentWidth").toDouble(), 880);
  EXPECT_TRUE(scroll->property("interactive").toBool());
  const double before = view.box("vault-table-header-name").left();
  // 80 is the full distance, 880 less 800, so this scrolls to the far end. The header must move by
  // the same amount, which shows that it scrolls together with the rows.
  scroll->setProperty("contentX", 80);
  testing::QuickWindowStage::settle();
  EXPECT_NEAR(view.box("vault-table-header-name").left(), before - 80, 0.5);
  // Flex 3/2/2/2/1 of the row's inner width.
  EXPECT_NEAR(view.box("vault-table-header-name").width(), (880 - 32) * 0.3, 0.5);
  EXPECT_NEAR(view.box("vault-table-header-status").width(), (880 - 32) * 0.1, 0.5);
  // A body cell has the same width as its header cell, so the columns line up.
  EXPECT_NEAR(view.box("vault-table-name-cell-0").width(), (880 - 32) * 0.3, 0.5);

  view.resize(1200 + kDesktopMargins, 1400);
  // The same scroll item is read again after the resize, so it has to survive the change of width.
  // With the table as wide as the viewport there is nothing to scroll and dragging is off.
  EXPECT_DOUBLE_EQ(scroll->width(), 1200);
  EXPECT_DOUBLE_EQ(view.box("vault-table").width(), 1200);
  EXPECT_FALSE(scroll->property("interactive").toBool());
  const QImage image = view.stage.grab(QStringLiteral("vault_screen_desktop_1200.png"));
  // The header band in its tint.
  const QRectF header = view.box("vault-table-header");
  // The rectangle is drawn in by 4 px to keep edges out, and more than half of the band's area
  // must match, which leaves room for the header texts.
  EXPECT_GT(testing::QuickWindowStage::countNear(image, header.toAlignedRect().adjusted(4, 4, -4, -4), 0xFFF5F4F0, 2),
            header.width() * header.height() / 2);
}

TEST(VaultScreenView, TableRowsShowEveryFilteredAssetLockedOnesWithMoreActions) {
  ScreenView view(sampleAssets(), 1280, 1400);
  for (int i = 0; i < 6; ++i) EXPECT_NE(view.shown("vault-table-row-" + QString::number(i)), nullptr) << i;
  // A higher position lies further up: the last asset of the list comes first.
  for (int i = 5; i > 0; --i) {
    EXPECT_LT(view.box("vault-table-row-" + QString::number(i)).top(),
              view.box("vault-table-row-" + QString::number(i - 1)).top());
  }
  // The two kinds of lock give different texts: a missing key can be unlocked, while an unreadable
  // item only says so.
  EXPECT_EQ(view.shown("vault-table-lock-3")->property("text").toString(), QStringLiteral("Unlock to open"));
  EXPECT_EQ(view.shown("vault-table-lock-5")->property("text").toString(),
            QStringLiteral("Item not readable on this device"));
  EXPECT_EQ(view.shown("vault-table-lock-4"), nullptr);
  EXPECT_EQ(view.shown("vault-table-glyph-3")->property("glyph").toString(), QStringLiteral("lock"));
  EXPECT_EQ(view.shown("vault-table-glyph-4")->property("glyph").toString(), QStringLiteral("building"));
  EXPECT_NE(view.shown("vault-table-manage-3"), nullptr);
  EXPECT_NE(view.shown("vault-table-manage-5"), nullptr);
  EXPECT_EQ(view.shown("vault-table-manage-4"), nullptr);
  EXPECT_EQ(view.shown("vault-table-manage-3")->property("tooltip").toString(), QStringLiteral("More actions"));
  EXPECT_EQ(view.shown("vault-table-updated-4")->property("text").toString(), QStringLiteral("2026-03-09"));
  // The dash comes from the time that feed() clears for the first asset.
  EXPECT_EQ(view.shown("vault-table-updated-0")->property("text").toString(), QStringLiteral("—"));
  // Both beneficiaries hold r-flat, so both names appear, in the order in which they are fed.
  EXPECT_EQ(view.shown("vault-table-beneficiary-4")->property("text").toString(),
            QStringLiteral("Anna Rossi, Luca Bianchi"));
  EXPECT_EQ(view.shown("vault-table-status-1")->property("label").toString(), QStringLiteral("Draft"));
  EXPECT_EQ(view.shown("vault-table-status-0")->property("label").toString(), QStringLiteral("Protected"));
  view.stage.grab(QStringLiteral("vault_screen_desktop_locked_rows.png"));

  // These signals are declared in QML and have no C++ member function to point to, so the spies
  // name them by their text signature.
  QSignalSpy opened(view.screen(), SIGNAL(assetOpened(int)));
  QSignalSpy managed(view.screen(), SIGNAL(assetManaged(int)));
  // The manage button lies inside a row that can itself be clicked. Its click must not reach the
  // row, or three opens would be counted instead of two. Row 3 still reports an open although its
  // asset is locked; the view leaves that decision to whoever receives the signal.
  view.clickShown("vault-table-manage-3");
  view.clickShown("vault-table-row-3");
  view.clickShown("vault-table-row-4");
  ASSERT_EQ(managed.count(), 1);
  EXPECT_EQ(managed[0][0].toInt(), 3);
  ASSERT_EQ(opened.count(), 2);
  EXPECT_EQ(opened[0][0].toInt(), 3);
  EXPECT_EQ(opened[1][0].toInt(), 4);
}

TEST(VaultScreenView, ChipsSelectAndASelectedChipTappedAgainKeepsItsCategory) {
  // Chips are numbered by category, with -1 for All. Documents is 2, so the table keeps positions
  // 2 and 5.
  ScreenView view(sampleAssets(), 1280, 1400, "en", VaultCatalogCategory::documents);
  QSignalSpy selected(view.screen(), SIGNAL(categorySelected(int)));
  // The table shows the documents only; the documents chip is the selected one.
  EXPECT_NE(view.shown("vault-table-row-2"), nullptr);
  EXPECT_NE(view.shown("vault-table-row-5"), nullptr);
  EXPECT_EQ(view.shown("vault-table-row-0"), nullptr);
  EXPECT_TRUE(view.shown("vault-filter-chip-2")->property("selected").toBool());
  EXPECT_FALSE(view.shown("vault-filter-chip--1")->property("selected").toBool());
  const QImage image = view.stage.grab(QStringLiteral("vault_screen_desktop_chip_selected.png"));
  const QRect chip = view.box("vault-filter-chip-2").toAlignedRect();
  // The chip's fill must cover more than a third of its box; the rest is left to the label and the
  // corners.
  EXPECT_GT(testing::QuickWindowStage::countNear(image, chip, 0xFF17120B, 8), chip.width() * chip.height() / 3);
  const QRect all = view.box("vault-filter-chip--1").toAlignedRect();
  EXPECT_GT(testing::QuickWindowStage::countNear(image, all, 0xFFEAE7E1, 4), all.width() * all.height() / 3);

  // The view only reports the clicks. Nothing in this test answers them, so the selection stays at
  // documents until feed() is called below.
  view.clickShown("vault-filter-chip-2");
  view.clickShown("vault-filter-chip-0");
  view.clickShown("vault-filter-chip--1");
  ASSERT_EQ(selected.count(), 3);
  EXPECT_EQ(selected[0][0].toInt(), 2);  // the same category again, never All
  EXPECT_EQ(selected[1][0].toInt(), 0);
  EXPECT_EQ(selected[2][0].toInt(), -1);

  // The highlight follows the data: feeding no category moves it to All and brings the hidden rows
  // back.
  view.feed(sampleAssets(), std::nullopt);
  EXPECT_TRUE(view.shown("vault-filter-chip--1")->property("selected").toBool());
  EXPECT_NE(view.shown("vault-table-row-0"), nullptr);
}

// The All chip and the ten category chips wrap onto further lines where one
// line does not hold them: each whole inside the toolbar, its label uncut, in
// the longest labels' language (German), right to left in Arabic, and at the
// narrowest and a wide desktop width.
TEST(VaultScreenView, EveryFilterChipShowsWholeWithItsWholeLabel) {
  const struct {
    const char* language;
    int width;
  } cases[] = {{"de", 760 + kDesktopMargins}, {"de", 1280}, {"ar", 760 + kDesktopMargins}, {"en", 1420}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
    ScreenView view(sampleAssets(), c.width, 1400, c.language);
    const QRectF toolbar = view.box(QStringLiteral("vault-all-items-toolbar"));
    // Starts at -1 to include the All chip, eleven chips in all.
    for (int category = -1; category < 10; ++category) {
      const QString name = QStringLiteral("vault-filter-chip-%1").arg(category);
      QQuickItem* chip = view.shown(name);
      ASSERT_NE(chip, nullptr) << name.toStdString();
      const QRectF box = view.box(name);
      EXPECT_TRUE(toolbar.contains(box)) << name.toStdString() << " " << box.left() << ".." << box.right();
      // The label is found from its own chip, as each chip has a child of this same name and a
      // search of the whole window could give another chip's.
      QQuickItem* label = chip->findChild<QQuickItem*>(QStringLiteral("chipLabel"));
      ASSERT_NE(label, nullptr);
      // A label that was cut short can still sit wholly inside the toolbar, so the box check above
      // would miss it.
      EXPECT_FALSE(label->property("truncated").toBool()) << label->property("text").toString().toStdString();
    }
    // Each of the two conditions holds for a single case in the list, so no screenshot overwrites
    // another.
    if (c.width == 1280) view.stage.grab(QStringLiteral("vault_screen_desktop_chips_de.png"));
    if (std::string(c.language) == "ar") view.stage.grab(QStringLiteral("vault_screen_desktop_chips_ar.png"));
  }
}

TEST(VaultScreenView, TheSelectedCategoryStaysAcrossAWidening) {
  ScreenView view(sampleAssets(), 420, 1600, "en", VaultCatalogCategory::documents);
  QSignalSpy rowTaps(view.screen(), SIGNAL(categoryRowTapped(int)));
  QSignalSpy selected(view.screen(), SIGNAL(categorySelected(int)));
  EXPECT_TRUE(view.shown("vault-category-check-2") != nullptr);
  EXPECT_EQ(view.shown("vault-category-check-0"), nullptr);
  EXPECT_NE(view.shown("vault-recent-row-5"), nullptr);
  EXPECT_EQ(view.shown("vault-recent-row-4"), nullptr);
  // In the compact list a tap is reported as it is, through a signal of its own, even on the row
  // already selected. Whether it sets or clears the category is not settled in the view, so
  // categorySelected must stay silent.
  view.clickShown("vault-category-row-2");
  view.clickShown("vault-category-row-6");
  ASSERT_EQ(rowTaps.count(), 2);
  EXPECT_EQ(rowTaps[0][0].toInt(), 2);  // the screen toggles
  EXPECT_EQ(rowTaps[1][0].toInt(), 6);
  EXPECT_EQ(selected.count(), 0);

  // No feed() in between: the chip and the filtered table must take the category from the
  // presentation that the compact layout was using.
  view.resize(1100, 1400);
  EXPECT_NE(view.shown("vault-all-items"), nullptr);
  EXPECT_TRUE(view.shown("vault-filter-chip-2")->property("selected").toBool());
  EXPECT_NE(view.shown("vault-table-row-2"), nullptr);
  EXPECT_EQ(view.shown("vault-table-row-4"), nullptr);
}

TEST(VaultScreenView, CompactSelectedCategoryWithoutAssetAndTheEmptyVault) {
  {
    // The scope ends this view before the empty ones are built.
    ScreenView view(sampleAssets(), 420, 1700, "en", VaultCatalogCategory::equityHoldings);
    EXPECT_NE(view.shown("vault-category-check-7"), nullptr);
    EXPECT_EQ(view.shown("vault-category-count-7")->property("text").toString(), QStringLiteral("0"));
    // The filter does not touch the category list: all ten rows remain, even with no asset in the
    // selected one.
    for (int i = 0; i < 10; ++i) EXPECT_NE(view.shown("vault-category-row-" + QString::number(i)), nullptr);
    EXPECT_NE(view.shown("vault-recent-section"), nullptr);
    EXPECT_EQ(view.shown("vault-recent-list"), nullptr);  // the header alone
    const QImage image = view.stage.grab(QStringLiteral("vault_screen_compact_selected_empty_category.png"));
    // The selected row's tint, the ink at 6% over white, in a strip above its texts; the other rows white.
    const QRect tinted = view.box("vault-category-tint-7").toAlignedRect();
    const QRect plain = view.box("vault-category-tint-6").toAlignedRect();
    // The strip is 4 px high, starts 3 px down and is 2 px in from each side, which keeps it clear
    // of the row's edges.
    const QRect tintStrip(tinted.left() + 2, tinted.top() + 3, tinted.width() - 4, 4);
    const QRect plainStrip(plain.left() + 2, plain.top() + 3, plain.width() - 4, 4);
    const int area = tintStrip.width() * tintStrip.height();
    // The expected F0 follows from the 6%: 255 times 0.94 is 239.7, rounded to 240. The same area
    // serves for both strips because the rows are equally wide.
    EXPECT_GT(testing::QuickWindowStage::countNear(image, tintStrip, 0xFFF0F0F0, 3), area * 9 / 10);
    EXPECT_GT(testing::QuickWindowStage::countNear(image, plainStrip, 0xFFFFFFFF, 1), area * 9 / 10);
  }
  // One width for each layout: the empty state takes the place of the compact sections as well as
  // of the desktop table.
  for (const int width : {420, 1100}) {
    SCOPED_TRACE(width);
    ScreenView view({}, width, 900);
    EXPECT_NE(view.shown("vault-empty-state"), nullptr);
    EXPECT_EQ(view.shown("vault-categories-section"), nullptr);
    EXPECT_EQ(view.shown("vault-recent-section"), nullptr);
    EXPECT_EQ(view.shown("vault-compact-new-asset"), nullptr);
    EXPECT_EQ(view.shown("vault-all-items"), nullptr);
    EXPECT_EQ(view.shown("vault-empty-title")->property("text").toString(), QStringLiteral("Your vault is empty."));
    EXPECT_DOUBLE_EQ(view.shown("vault-overview-surface")->property("intensity").toDouble(), 0.4);
    EXPECT_EQ(view.shown("vault-overview-count-0")->property("text").toString(), QStringLiteral("0"));
    if (width < 760) view.stage.grab(QStringLiteral("vault_screen_compact_empty.png"));
    QSignalSpy added(view.screen(), SIGNAL(newAssetRequested()));
    // The empty state's button asks for a new asset through the same signal as the buttons of a
    // filled vault.
    view.clickShown("vault-empty-add");
    EXPECT_EQ(added.count(), 1);
  }
}

TEST(VaultScreenView, ButtonsAndRowsCallTheirSignals) {
  ScreenView compact(sampleAssets(), 420, 1800);
  QSignalSpy newAsset(compact.screen(), SIGNAL(newAssetRequested()));
  QSignalSpy opened(compact.screen(), SIGNAL(assetOpened(int)));
  QSignalSpy managed(compact.screen(), SIGNAL(assetManaged(int)));
  // One click for each kind of target. Exact counts also show that the row does not ask for
  // management and that the manage button does not open its asset.
  compact.clickShown("vault-compact-new-asset");
  compact.clickShown("vault-recent-row-4");
  compact.clickShown("vault-recent-manage-3");
  EXPECT_EQ(newAsset.count(), 1);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened[0][0].toInt(), 4);
  ASSERT_EQ(managed.count(), 1);
  EXPECT_EQ(managed[0][0].toInt(), 3);

  ScreenView desktop(sampleAssets(), 1280, 1400);
  QSignalSpy exported(desktop.screen(), SIGNAL(exportRequested()));
  QSignalSpy added(desktop.screen(), SIGNAL(newAssetRequested()));
  desktop.clickShown("vault-header-export");
  desktop.clickShown("vault-toolbar-export");
  desktop.clickShown("vault-toolbar-new");
  // The header and the toolbar each have an export button, and both send the same signal.
  EXPECT_EQ(exported.count(), 2);
  EXPECT_EQ(added.count(), 1);
}

// The notices as the screen's controller hands them to the view: locked
// items (info), uploads waiting for an escrow (warning) and rejected changes
// (critical), while an outbox action runs (its buttons disabled, the locked
// items' Unlock not). The view names each element by the key the program
// gives it.
TEST(VaultScreenView, NoticesOfEachToneWithTheirActions) {
  VaultNoticeState state;
  state.lockedAssetCount = 1;
  state.pendingEscrowUploadCount = 2;
  state.parkedOperationCount = 2;
  state.outboxBusy = true;
  // The notices are built by the program's own function from the state above, so the test covers
  // the keys and texts it really produces and not a copy of them.
  ScreenView view(sampleAssets(), 420, 1400, "en", std::nullopt, vaultNoticesVariant(buildVaultNotices(state, "en")));
  QSignalSpy actions(view.screen(), SIGNAL(noticeActionTriggered(QString)));
  const QImage image = view.stage.grab(QStringLiteral("vault_screen_notices.png"));
  const QRectF info = view.box("vault-notice-locked-assets");
  const QRectF warning = view.box("vault-notice-pending-escrow-uploads");
  const QRectF critical = view.box("vault-notice-parked-operations");
  EXPECT_LT(info.bottom(), warning.top());
  EXPECT_LT(warning.bottom(), critical.top());
  EXPECT_GT(info.top(), view.box("vault-overview-surface").bottom());
  // Sampled near the top edge but 30 px in, which avoids the corner and stays above the text.
  const QColor infoFill = image.pixelColor(info.toAlignedRect().topLeft() + QPoint(30, 4));
  const QColor warningFill = image.pixelColor(warning.toAlignedRect().topLeft() + QPoint(30, 4));
  const QColor criticalFill = image.pixelColor(critical.toAlignedRect().topLeft() + QPoint(30, 4));
  EXPECT_NE(infoFill, warningFill);
  EXPECT_NE(warningFill, criticalFill);
  EXPECT_NE(infoFill, criticalFill);
  // The last comparison is with the page's background, so a notice with no fill of its own would
  // fail.
  EXPECT_NE(infoFill, QColor(0xFFF4F1EA));
  // The actions wrap below the text, 8 px apart.
  const QRectF retry = view.box("vault-notice-parked-operations-retry");
  const QRectF discard = view.box("vault-notice-parked-operations-discard");
  EXPECT_NEAR(discard.left() - retry.right(), 8, 0.5);
  EXPECT_GT(retry.top(), critical.top() + 20);
  // The locked items' Unlock has no key of its own: it is named after its notice.
  view.clickShown("vault-notice-locked-assets-action-0");
  view.clickShown("vault-notice-pending-escrow-uploads-unlock");  // disabled
  view.clickShown("vault-notice-parked-operations-retry");        // disabled
  view.clickShown("vault-notice-parked-operations-discard");      // disabled
  ASSERT_EQ(actions.count(), 1);
  EXPECT_EQ(actions[0][0].toString(), QStringLiteral("unlockVaultKeys"));
  // Each element under the key the program gives it: the notices with their
  // tone, the buttons with their label.
  const std::vector<std::pair<const char*, QVariant>> shown = {
      {"vault-notice-locked-assets", 5},
      {"vault-notice-pending-escrow-uploads", 3},
      {"vault-notice-parked-operations", 4},
      {"vault-notice-locked-assets-action-0", QStringLiteral("Unlock")},
      {"vault-notice-pending-escrow-uploads-unlock", QStringLiteral("Unlock")},
      {"vault-notice-parked-operations-retry", QStringLiteral("Retry")},
      {"vault-notice-parked-operations-discard", QStringLiteral("Discard")},
  };
  for (const auto& [name, expected] : shown) {
    SCOPED_TRACE(name);
    QQuickItem* item = view.shown(QString::fromLatin1(name));
    ASSERT_NE(item, nullptr);
    // The type of the expected value picks the property: a number is a notice's tone, a text is a
    // button's label.
    EXPECT_EQ(item->property(expected.typeId() == QMetaType::Int ? "toneIndex" : "label"), expected);
  }
}

TEST(VaultScreenView, TheDesktopTableRunsRightToLeftInArabic) {
  ScreenView view(sampleAssets(), 1280, 1400, "ar");
  const QImage image = view.stage.grab(QStringLiteral("vault_screen_desktop_ar.png"));
  const QRectF name = view.box("vault-table-header-name");
  const QRectF status = view.box("vault-table-header-status");
  // The name column comes first in reading order, so in Arabic its left edge lies beyond the right
  // edge of the last column.
  EXPECT_GT(name.left(), status.right());  // the name column at the right
  const QRectF row = view.box("vault-table-row-4");
  const QRectF glyph = view.box("vault-table-glyph-4");
  EXPECT_NEAR(glyph.right(), row.right() - 16, 0.5);
  // Pixels: the glyph tiles' fill lies in the row's right part, none in its left part.
  const QRect rowBox = row.toAlignedRect();
  // Both strips are 50 px wide and lie about 10 px inside their end of the row, so they mirror
  // each other.
  const QRect rightPart(rowBox.right() - 60, rowBox.top() + 2, 50, rowBox.height() - 4);
  const QRect leftPart(rowBox.left() + 10, rowBox.top() + 2, 50, rowBox.height() - 4);
  EXPECT_GT(testing::QuickWindowStage::countNear(image, rightPart, 0xFFEAE7E1, 3), 300);
  // The left strip must hold no pixel of the tile's colour at all, so a row with mirrored
  // positions but a tile painted on the old side would fail.
  EXPECT_EQ(testing::QuickWindowStage::countNear(image, leftPart, 0xFFEAE7E1, 3), 0);
  // The heading at the start edge, the right; the export button at the end edge, the left.
  EXPECT_NEAR(view.box("vault-desktop-heading").right(), view.box("vault-desktop-header").right(), 0.5);
  // The mirror image of the header test, where the button ends at the right edge.
  EXPECT_NEAR(view.box("vault-header-export").left(), view.box("vault-desktop-header").left(), 0.5);
  EXPECT_EQ(view.shown("vault-toolbar-title")->property("text").toString(), QStringLiteral("كل الأصول"));
}

}  // namespace
}  // namespace zelvane
