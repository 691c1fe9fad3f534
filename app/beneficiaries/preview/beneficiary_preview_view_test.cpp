// The package preview page rendered offscreen over its controller and an
// in-memory view model: the title, the heading, the five cards in order and
// the footnote, its lines as plain text, the back button finishing the page's
// route, and the page mirrored in Arabic. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/beneficiaries/preview/beneficiary_preview_controller.h"
#include "app/beneficiaries/preview/beneficiary_preview_model_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

using beneficiary_preview_test::FakeBeneficiaryPreviewModel;

// The page is itself the root item. Its controller and route are bound to two extra properties,
// page and pageRoute, which the PreviewView constructor sets by name. The names must match on both
// sides: setProperty with an undeclared name only adds a dynamic property, and the bindings would
// stay null.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
BeneficiaryPackagePreviewPage {
    id: root
    property QtObject page
    property QtObject pageRoute
    controller: page
    route: pageRoute
})";

// The navigator needs a factory, but these tests only need "/" to exist beneath the preview, so it
// gets empty content.
class NoRoutes final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings&) override { return {}; }
};

// The static local runs its initializer once per process, so the style is selected a single time
// however many views the tests build. The constructor calls this before the stage loads the QML.
void selectControlsStyle() {
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

// An asset without an attachment argument adds no attachment line, and one with a name but no size
// is listed by the name alone.
VaultAsset asset(std::string title, std::string beneficiaryName, std::optional<std::string> attachment = std::nullopt,
                 std::optional<std::int64_t> size = std::nullopt) {
  VaultAsset a;
  a.title = std::move(title);
  a.beneficiaryName = std::move(beneficiaryName);
  a.attachmentName = std::move(attachment);
  a.attachmentSizeBytes = size;
  return a;
}

// Puts the preview on a real navigator and shows it in a stage. Member order matters: the
// navigator is built from factory and frames, so both are declared before it and destroyed after
// it.
struct PreviewView {
  NoRoutes factory;
  SteppedFrameScheduler frames;
  RootNavigator navigator{factory, frames};
  std::shared_ptr<FakeBeneficiaryPreviewModel> model = std::make_shared<FakeBeneficiaryPreviewModel>();
  std::shared_ptr<NavigatorRoute> route;
  // Declared last so that it is destroyed first, while the controller and route its page points to
  // are still held by the members above.
  testing::QuickWindowStage stage;

  PreviewView(const QString& language, QSize size, Beneficiary beneficiary) {
    selectControlsStyle();
    // The model is filled before the route that reads it is pushed. The lower-case "anna rossi"
    // checks that names match ignoring case, and Bruno's asset must appear in no card.
    model->assets = {asset("Ledger Nano X", "Anna Rossi", "recovery-sheet.pdf", 48'213),
                     asset("Home insurance policy", "Anna Rossi", "policy.pdf", 2'621'440),
                     asset("Letter for Anna", "anna rossi", "<b>letter</b>.txt"), asset("Bank login", "Bruno")};
    // A base route lies under the preview, so finishing the preview leaves one route on the
    // navigator.
    navigator.push({"/"});
    route = pushBeneficiaryPackagePreview(navigator, model, std::move(beneficiary), language);
    QObject* controller = route->controller();
    QObject* routeObject = route.get();
    // A constructor cannot use the ASSERT macros, so a page that fails to load is reported here
    // but the test goes on; the first item lookup may then give null.
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/beneficiaries/PreviewViewTest.qml")), size, language,
                           [&](QQuickItem* root) {
                             root->setProperty("page", QVariant::fromValue(controller));
                             root->setProperty("pageRoute", QVariant::fromValue(routeObject));
                           }));
  }
  QQuickItem* item(const char* name) const { return stage.item(QString::fromLatin1(name)); }
};

// There are no allocations, so assets are matched by beneficiary name. The message reference has
// the current prefix and 64 lower-case hex digits, which makes it the protected state.
Beneficiary annaRossi() {
  Beneficiary b;
  b.name = "Anna Rossi";
  b.relationship = "Daughter";
  b.beneficiaryId = "b0000000-0000-4000-8000-000000000001";
  b.email = "anna.rossi@example.com";
  b.personalMessageEncrypted = "z7.vaultpkg.v1." + std::string(64, 'c');
  return b;
}

// Collects the "cardLine" texts depth first, a parent before its children, so they come in
// item-tree order. The card must not be null. The walk is a std::function because the lambda has
// to call itself by name.
QStringList lineTexts(QQuickItem* card) {
  QStringList texts;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (item->objectName() == QStringLiteral("cardLine")) texts.push_back(item->property("text").toString());
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(card);
  return texts;
}

TEST(BeneficiaryPackagePreviewView, ShowsTheCardsInOrderWithTheirLinesAsPlainText) {
  PreviewView view(QStringLiteral("en"), QSize(720, 1100), annaRossi());
  // Stops the test here if the page did not load, since the next lines dereference the items they
  // look up.
  ASSERT_NE(view.item("previewTitle"), nullptr);
  EXPECT_EQ(view.item("previewTitle")->property("text").toString(), "Package preview");
  EXPECT_EQ(view.item("previewHeading")->property("text").toString(), "When the time comes, Anna Rossi will receive:");
  const char* const cards[] = {"previewAssigned", "previewSafeguards", "previewDelivery", "previewAttachments",
                               "previewMessage"};
  // Holds the bottom edge of the item above. Each card must start at or below it, which proves
  // both the order and that no two cards overlap.
  double lastBottom = view.stage.box(QStringLiteral("previewHeading")).bottom();
  for (const char* card : cards) {
    SCOPED_TRACE(card);
    const QRectF box = view.stage.box(QString::fromLatin1(card));
    EXPECT_GE(box.top(), lastBottom);
    // The list is padded 20 on both sides.
    EXPECT_NEAR(box.left(), 20, 0.5);
    // 720 wide less the padding of 20 gives 700.
    EXPECT_NEAR(box.right(), 700, 0.5);
    lastBottom = box.bottom();
  }
  EXPECT_GE(view.stage.box(QStringLiteral("previewFootnote")).top(), lastBottom);
  EXPECT_EQ(lineTexts(view.item("previewAssigned")),
            (QStringList{"• Home insurance policy", "• Ledger Nano X", "• Letter for Anna"}));
  // value(1) is the second line and gives an empty string when the card has fewer lines, so a
  // missing line fails the comparison instead of reading out of range.
  EXPECT_EQ(lineTexts(view.item("previewDelivery")).value(1), "Recipient: an***@example.com");
  // "<" sorts before the letters, so the file without a size comes first. 2621440 / 1048576 is 2.5
  // MB, and 48213 / 1024 is 47.08, written as 47.1 KB.
  EXPECT_EQ(lineTexts(view.item("previewAttachments")),
            (QStringList{"• <b>letter</b>.txt", "• policy.pdf · 2.5 MB", "• recovery-sheet.pdf · 47.1 KB"}));
  EXPECT_EQ(lineTexts(view.item("previewMessage")),
            (QStringList{"Personal message protected. Available only during verified delivery."}));
  // An attachment's name is shown as it is, never read as markup.
  std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
    // An item without a text property yields an empty string and is passed over, so the search can
    // run over the whole subtree.
    if (item->property("text").toString() == QStringLiteral("• <b>letter</b>.txt")) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = find(child)) return found;
    }
    return nullptr;
  };
  QQuickItem* markup = find(view.item("previewAttachments"));
  ASSERT_NE(markup, nullptr);
  // The text property returns the raw string under any format, so the comparisons above would pass
  // even if the tags were rendered. Only the format itself shows that they are not.
  EXPECT_EQ(markup->property("textFormat").toInt(), static_cast<int>(Qt::PlainText));
  view.stage.grab(QStringLiteral("beneficiary-package-preview.png"));
}

// Carla has no assets and no address, and "legacy" is not a recoverable reference, so each card
// falls back to its substitute text.
TEST(BeneficiaryPackagePreviewView, ANarrowPageWithNothingAssignedSaysSo) {
  Beneficiary carla;
  carla.name = "Carla";
  carla.personalMessageEncrypted = "legacy";
  PreviewView view(QStringLiteral("en"), QSize(390, 844), carla);
  EXPECT_EQ(lineTexts(view.item("previewAssigned")), (QStringList{"No assigned assets."}));
  EXPECT_EQ(lineTexts(view.item("previewDelivery")).value(1), "Recipient: not set");
  EXPECT_EQ(lineTexts(view.item("previewAttachments")), (QStringList{"No attachments in the package."}));
  EXPECT_EQ(lineTexts(view.item("previewMessage")),
            (QStringList{"The previous message content is unavailable. Re-enter it to save it."}));
  view.stage.grab(QStringLiteral("beneficiary-package-preview-narrow.png"));
}

TEST(BeneficiaryPackagePreviewView, TheBackButtonFinishesThePagesRoute) {
  PreviewView view(QStringLiteral("en"), QSize(720, 900), annaRossi());
  // Checked before the click, so that the unmounted state afterwards is known to come from it.
  ASSERT_TRUE(view.route->isMounted());
  QQuickItem* back = view.item("previewBack");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->property("tooltip").toString(), "Back");
  view.stage.click(testing::findQuickItem(back, QStringLiteral("tapTarget")));
  EXPECT_TRUE(view.route->isCompleted());
  EXPECT_FALSE(view.route->isMounted());
  // Only the "/" route pushed by the constructor is left.
  EXPECT_EQ(view.navigator.routes().size(), 1u);
}

TEST(BeneficiaryPackagePreviewView, InArabicTheBackButtonAndTheTextsStandOnTheRight) {
  PreviewView view(QStringLiteral("ar"), QSize(720, 1000), annaRossi());
  EXPECT_EQ(view.item("previewTitle")->property("text").toString(), QString::fromUtf8("معاينة الحزمة"));
  const QRectF back = view.stage.box(QStringLiteral("previewBack"));
  // The button must start within the last 80 of the 720 units, that is right of 640.
  EXPECT_GT(back.left(), 720 - 80);
  const QRectF title = view.stage.box(QStringLiteral("previewTitle"));
  EXPECT_LT(title.right(), back.left());
  const QImage image = view.stage.grab(QStringLiteral("beneficiary-package-preview-arabic.png"));
  // The heading's ink ends at the right end of its line and leaves its left end bare.
  const QRect heading = view.stage.box(QStringLiteral("previewHeading")).toRect();
  // Taken one pixel inside the top left corner, which is bare when the text is aligned right. Item
  // coordinates serve directly as image pixels here.
  const QRgb background = image.pixel(heading.left() + 1, heading.top() + 1);
  // Both bounds start just outside the opposite end. If no ink is found, rightmost stays left of
  // the line and the first check below fails.
  int leftmost = heading.right() + 1;
  int rightmost = heading.left() - 1;
  for (int y = heading.top(); y <= heading.bottom(); ++y) {
    for (int x = heading.left(); x <= heading.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Sums the differences of the three channels, so faint edge pixels are ignored: 40 off in
      // each gives 120 and does not count, 41 gives 123 and does.
      if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background)) >
          120) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
  }
  EXPECT_GT(rightmost, heading.right() - 12);
  // Text aligned left would put ink within these 60 pixels.
  EXPECT_GT(leftmost, heading.left() + 60);
}

}  // namespace
}  // namespace zelvane
