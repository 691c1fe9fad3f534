// The people tab and the detail page rendered offscreen over their
// controllers: the narrow and wide layouts at 819/820 px (empty, one, several,
// over 100%), the grid's 2 and 3 columns at 1039/1040 px, the detail page
// and the delete confirmation over it, and the wide tab in Arabic laid out
// right to left. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/beneficiaries/people/beneficiaries_tab.h"
#include "app/beneficiaries/people/beneficiary_delete_dialog.h"
#include "app/beneficiaries/people/beneficiary_detail_page.h"
#include "app/beneficiaries/people/people_model_fake.h"
#include "app/core/async/launch_detached.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

using people_test::FakeBeneficiaryScreenModel;

// The static's initializer runs once per process, so later calls cost nothing and the style is
// selected only once, before any scene in these tests is opened.
void selectControlsStyle() {
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

// The view under test sits in a plain root whose tab property the test sets; the binding passes it
// on as the controller. The opaque background gives the screenshots a defined colour behind the
// tab.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject tab
    color: "#FFF5F4F0"
    BeneficiariesTab { anchors.fill: parent; controller: root.tab }
})";

// Name and reference are the same string here; the readable titles are in vault(), under matching
// references.
BeneficiaryAssetAllocation allocation(std::string ref, int percent) {
  BeneficiaryAssetAllocation a;
  a.assetName = ref;
  a.assetRef = ref;
  a.percent = percent;
  return a;
}

Beneficiary person(std::string name, std::string relationship, int percent,
                   std::vector<BeneficiaryAssetAllocation> allocations = {}) {
  Beneficiary b;
  b.name = std::move(name);
  b.relationship = std::move(relationship);
  b.allocationPercent = percent;
  b.allocations = std::move(allocations);
  // Built from b.name because the parameter has already been moved from. Ids follow names, as in
  // "b-Luca Bianchi", so two people in one list need different names.
  b.beneficiaryId = "b-" + b.name;
  b.email = "family@example.org";
  return b;
}

VaultAsset asset(std::string title, std::string ref) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  return a;
}

// Holds an asset for each reference used by the allocations in this file.
std::vector<VaultAsset> vault() {
  return {asset("Seaside flat", "r-flat"), asset("Ledger Nano X", "r-ledger"), asset("Family passwords", "r-pass"),
          asset("Watch collection", "r-watch"), asset("Savings account", "r-savings")};
}

// Shares of 50, 30, 10 and 0 add up to 90%, so this list is neither complete nor over. The first
// person's five allocations are what the detail test needs for its "+2", and the last covers a
// share of zero.
std::vector<Beneficiary> several() {
  return {person("Anna Rossi", "Daughter · Executor", 50,
                 {allocation("r-flat", 50), allocation("r-ledger", 100), allocation("r-pass", 100),
                  allocation("r-watch", 50), allocation("r-savings", 30)}),
          person("Luca Bianchi", "Son", 30, {allocation("r-flat", 50)}),
          person("Marco Verdi", "Friend", 10, {allocation("r-watch", 50)}),
          person("Giulia Neri", "Niece · Godchild", 0, {allocation("r-savings", 0)})};
}

// Holds a rendered tab with what it reads from. The stage is declared last, so the scene is torn
// down before the controller and the model it is bound to.
struct TabView {
  std::shared_ptr<FakeBeneficiaryScreenModel> model = std::make_shared<FakeBeneficiaryScreenModel>();
  std::unique_ptr<BeneficiariesTabController> tab;
  testing::QuickWindowStage stage;

  TabView(std::vector<Beneficiary> list, int width, const char* language = "en", int height = 1000) {
    selectControlsStyle();
    // The model is filled before the controller is made, since its constructor takes the first
    // snapshot. There is no navigator or form opener: these tests only look at the layout.
    model->list = std::move(list);
    model->assets = vault();
    BeneficiariesTabInputs in;
    in.model = model;
    in.locale = ZelvaneLocale(QString::fromLatin1(language));
    tab = std::make_unique<BeneficiariesTabController>(in);
    // Widened to QObject* so that the variant holds the type the wrapper's tab property is
    // declared with.
    QObject* object = tab.get();
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/beneficiaries/BeneficiariesTabViewTest.qml")),
                           QSize(width, height), QString::fromLatin1(language),
                           [&](QQuickItem* root) { root->setProperty("tab", QVariant::fromValue(object)); }));
    stage.followWindowSize();
  }
  // The named item when it and all its ancestors are visible.
  QQuickItem* shown(const QString& name) const {
    // A name that is not found gives null as well, so a null result means hidden or absent alike.
    QQuickItem* item = stage.item(name);
    for (QQuickItem* at = item; at; at = at->parentItem()) {
      if (!at->isVisible()) return nullptr;
    }
    return item;
  }
  void resize(int width) {
    stage.window()->resize(width, stage.window()->height());
    // The layout has to catch up with the new width before a test reads boxes or visibility.
    testing::QuickWindowStage::settle();
  }
};

// These must match the names in the view. One that no longer matched would let the checks for
// hidden sections pass unnoticed, so each name is also expected to be visible in at least one
// case.
const QString kHero = QStringLiteral("people-hero-card");
const QString kGrid = QStringLiteral("people-grid-section");
const QString kList = QStringLiteral("people-list-section");
const QString kEmpty = QStringLiteral("people-empty-state");
const QString kSummary = QStringLiteral("beneficiaries-allocation-surface");

// Takes one window across the break for each list, from 819 to 820 px, so it checks that a live
// resize swaps the sections and not only that a new window starts out right.
TEST(BeneficiariesTabView, NarrowAndWideLayoutsForEachState) {
  struct Case {
    const char* name;
    std::vector<Beneficiary> list;
    // Stands for the empty list in both layouts: it also decides the list section at 819 px and
    // the empty state inside the grid at 820 px.
    bool narrowEmpty;
    bool wideHero;
    // True for the empty list too, because the grid section carries the wide empty state. A single
    // person with 100% gets the hero card alone.
    bool wideGrid;
  };
  const Case cases[] = {
      {"empty", {}, true, false, true},
      {"one", {person("Anna Rossi", "Daughter · Executor", 100, {allocation("r-flat", 100)})}, false, true, false},
      {"several", several(), false, true, true},
      {"over", {person("Anna Rossi", "Daughter", 70), person("Luca Bianchi", "Son", 50)}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabView view(c.list, 819);
    EXPECT_NE(view.shown(kSummary), nullptr);
    EXPECT_EQ(view.shown(kEmpty) != nullptr, c.narrowEmpty);
    EXPECT_EQ(view.shown(kList) != nullptr, !c.narrowEmpty);
    EXPECT_EQ(view.shown(kHero), nullptr);
    EXPECT_EQ(view.shown(kGrid), nullptr);
    view.stage.grab(QStringLiteral("beneficiaries-tab-narrow-%1.png").arg(QString::fromLatin1(c.name)));

    view.resize(820);
    EXPECT_EQ(view.shown(kHero) != nullptr, c.wideHero);
    // In the wide layout the hero takes the place of the summary card, so exactly one of the two
    // shows.
    EXPECT_EQ(view.shown(kSummary) != nullptr, !c.wideHero);
    EXPECT_EQ(view.shown(kGrid) != nullptr, c.wideGrid);
    EXPECT_EQ(view.shown(QStringLiteral("people-grid-empty-state")) != nullptr, c.narrowEmpty);
    EXPECT_EQ(view.shown(kList), nullptr);
    // Only for the screenshot; the checks above are made right at the break.
    view.resize(1280);
    view.stage.grab(QStringLiteral("beneficiaries-tab-wide-%1.png").arg(QString::fromLatin1(c.name)));
  }
}

// 70 + 50 = 120%: the total shows the real sum, while the bar is filled by the two segments and
// has no room for a rest. The second view has 60%, so the rest takes the other 40% of the bar.
TEST(BeneficiariesTabView, TheNarrowSummaryShowsTheOverAllocation) {
  TabView view({person("Anna Rossi", "Daughter", 70), person("Luca Bianchi", "Son", 50)}, 600);
  ASSERT_NE(view.shown(QStringLiteral("people-summary-over")), nullptr);
  EXPECT_EQ(view.stage.item(QStringLiteral("people-summary-total"))->property("text").toString(),
            QStringLiteral("120%"));
  QQuickItem* card = view.stage.item(kSummary);
  EXPECT_EQ(card->property("urgency").toInt(), 2);
  // Two segments fill the bar; no rest.
  EXPECT_NEAR(view.stage.box(QStringLiteral("people-summary-segment-0")).width() +
                  view.stage.box(QStringLiteral("people-summary-segment-1")).width(),
              view.stage.box(QStringLiteral("people-summary-bar")).width(), 1.0);
  EXPECT_EQ(view.stage.box(QStringLiteral("people-summary-rest")).width(), 0);

  TabView partial({person("Anna Rossi", "Daughter", 60)}, 600);
  EXPECT_EQ(partial.shown(QStringLiteral("people-summary-over")), nullptr);
  EXPECT_NEAR(partial.stage.box(QStringLiteral("people-summary-rest")).width(),
              partial.stage.box(QStringLiteral("people-summary-bar")).width() * 0.4, 1.0);
}

TEST(BeneficiariesTabView, TheGridHasThreeColumnsFromASection1040Wide) {
  std::vector<Beneficiary> list = several();
  // A fifth person, so that the third card still exists and the grid has enough of them to fill a
  // row of three.
  list.push_back(person("Sara Gallo", "Sister", 5));
  // The section is the window less 28 px at each side.
  TabView view(list, 1039 + 56);
  const QRectF first = view.stage.box(QStringLiteral("people-grid-card-0"));
  const QRectF third = view.stage.box(QStringLiteral("people-grid-card-2"));
  // With two columns the third card starts the second row, so its top lies lower; with three it
  // shares the first card's top.
  EXPECT_GT(third.top(), first.top());
  EXPECT_NEAR(first.width() / first.height(), 1.38, 0.01);
  // One pixel more gives a section of 1040 and the third column, and the cards change from a ratio
  // of 1.38 to 1.5.
  view.resize(1040 + 56);
  const QRectF wideFirst = view.stage.box(QStringLiteral("people-grid-card-0"));
  const QRectF wideThird = view.stage.box(QStringLiteral("people-grid-card-2"));
  EXPECT_EQ(wideThird.top(), wideFirst.top());
  EXPECT_NEAR(wideFirst.width() / wideFirst.height(), 1.5, 0.01);
  view.stage.grab(QStringLiteral("beneficiaries-tab-wide-three-columns.png"));
}

// Dark ink pixels of the header's title in the left and the right half of its line.
std::pair<int, int> titleInkHalves(const TabView& view, const QImage& image) {
  const QRect title = view.stage.box(QStringLiteral("people-title")).toAlignedRect();
  const QRect left(title.left(), title.top(), title.width() / 2, title.height());
  // Takes what the left half leaves over, so an odd width loses no column: 301 px splits into 150
  // and 151.
  const QRect right(title.left() + title.width() / 2, title.top(), title.width() - title.width() / 2, title.height());
  return {testing::QuickWindowStage::countNear(image, left, 0xFF0E0D0B, 60),
          testing::QuickWindowStage::countNear(image, right, 0xFF0E0D0B, 60)};
}

// Finds the text direction by where the title's ink falls. The title's box is wider than its text,
// so the ink stays in the half where the line starts: left in English, right in Arabic. The
// English run is the control that shows the measure tells the two apart.
TEST(BeneficiariesTabView, ArabicRunsRightToLeft) {
  TabView english(several(), 1280);
  const auto [enLeft, enRight] =
      titleInkHalves(english, english.stage.grab(QStringLiteral("beneficiaries-tab-wide-en.png")));
  // A few stray pixels are not enough to prove the title was drawn, hence a floor above zero; the
  // other half must have none at all.
  EXPECT_GT(enLeft, 20);
  EXPECT_EQ(enRight, 0);

  TabView arabic(several(), 1280, "ar");
  const QImage image = arabic.stage.grab(QStringLiteral("beneficiaries-tab-wide-ar.png"));
  const auto [arLeft, arRight] = titleInkHalves(arabic, image);
  EXPECT_GT(arRight, 20);
  EXPECT_EQ(arLeft, 0);
  // The hero's avatar stands at the right end of its card.
  const QRectF card = arabic.stage.box(kHero);
  const QRectF avatar = arabic.stage.box(QStringLiteral("people-hero-avatar"));
  // Compares the avatar's left edge, so the whole avatar has to be past the middle of the card and
  // not just its centre.
  EXPECT_GT(avatar.left(), card.center().x());
  // The relationship line and the preview button start at the right side,
  // by the name, not at the card's left.
  for (const char* name : {"people-hero-relationship", "people-hero-preview"}) {
    EXPECT_GT(arabic.stage.box(QString::fromUtf8(name)).left(), card.center().x()) << name;
  }
  EXPECT_EQ(arabic.stage.item(QStringLiteral("people-title"))->property("text").toString(),
            QStringLiteral("المستفيدون"));
}

// Opens the real page through the tab's own controller, then the confirmation over it, and cancels
// with a mouse click. No remove write is set in the inputs, so the test must not confirm.
TEST(BeneficiaryDetailView, TheDetailPageAndTheDeleteConfirmation) {
  selectControlsStyle();
  testing::DialogStage stage;
  auto model = std::make_shared<FakeBeneficiaryScreenModel>();
  model->list = several();
  // Set before the tab is built, because the page gets its person from the tab's first snapshot.
  model->list[0].phone = "+39 333 123 4567";
  model->assets = vault();
  BeneficiariesTabInputs in;
  in.model = model;
  in.navigator = &stage.navigator();
  BeneficiariesTabController tab(in);
  ASSERT_TRUE(stage.showView(480, 900)) << stage.error().toStdString();
  launchDetached(tab.openDetailNow(0), "test detail");
  QImage page = stage.settleAndGrab();
  ASSERT_NE(stage.find(QStringLiteral("beneficiary-detail-page")), nullptr);
  EXPECT_EQ(stage.find(QStringLiteral("beneficiary-detail-title"))->property("text").toString(),
            QStringLiteral("Anna Rossi"));
  EXPECT_EQ(stage.find(QStringLiteral("beneficiary-detail-relationship"))->property("text").toString(),
            QStringLiteral("Daughter · Executor"));
  EXPECT_EQ(stage.find(QStringLiteral("beneficiary-detail-phone"))->property("text").toString(),
            QStringLiteral("+39 333 123 4567"));
  QQuickItem* more = nullptr;
  // Looks at direct children only. The first person has five assets and the expected text is "+2",
  // so three are shown by name and the last chip counts the others.
  for (QQuickItem* item : stage.find(QStringLiteral("beneficiary-detail-assets"))->childItems()) {
    if (item->objectName() == QStringLiteral("factMore")) more = item;
  }
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->property("text").toString(), QStringLiteral("+2"));
  EXPECT_FALSE(testing::saveScreenshot(page, QStringLiteral("beneficiary-detail.png")).isEmpty());

  // Taken before the confirmation opens; after that the top route is the dialog and the cast would
  // give null.
  auto* detail = qobject_cast<BeneficiaryDetailController*>(stage.navigator().top()->controller());
  ASSERT_NE(detail, nullptr);
  detail->confirmDelete();
  const QImage dialog = stage.settleAndGrab();
  ASSERT_NE(stage.find(QStringLiteral("beneficiary-delete-dialog")), nullptr);
  EXPECT_EQ(stage.find(QStringLiteral("beneficiary-delete-body"))->property("text").toString(),
            QStringLiteral("This person will no longer receive assigned Zelvane assets."));
  EXPECT_FALSE(testing::saveScreenshot(dialog, QStringLiteral("beneficiary-delete-dialog.png")).isEmpty());
  QQuickItem* cancel = stage.find(QStringLiteral("beneficiary-delete-cancel"));
  ASSERT_NE(cancel, nullptr);
  // The click goes to the window, so the button's centre is first mapped from its own coordinates
  // to the scene's.
  QTest::mouseClick(stage.view(), Qt::LeftButton, {},
                    cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
  stage.settleAndGrab();
  // The click has closed the popup alone: the detail page is on top again and was not closed with
  // it.
  EXPECT_FALSE(stage.navigator().top()->isPopup());
  EXPECT_EQ(stage.navigator().top()->name(), QString::fromLatin1(kBeneficiaryDetailRoute));
  // Closes the page so that the detached wait on it can end while the tab and the model are still
  // in scope.
  stage.navigator().pop();
  stage.settleAndGrab();
}

}  // namespace
}  // namespace zelvane
