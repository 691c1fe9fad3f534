// The dashboard's view rendered offscreen over its controller: narrow at 360
// and 759 px (the masked total card, the shortcuts as a list), wide at 760
// and 1280 px (the unmasked total in the hero, the tiles in columns), an
// empty vault, the show/hide control, the device manager's button, and the
// wide page in Arabic mirrored, and the hero's mark beside its texts, never
// over them, in English and Arabic from 360 to 1280 px. Screenshots go into
// the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/effects/zds_particles.h"
#include "app/home/dashboard/home_dashboard_screen.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Drives the home dashboard from fixed data to finished pixels and checks items, texts, geometry
// and colours on the way. A FixedModel goes into a HomeDashboardScreenController, which this QML
// wrapper receives as an initial property and passes on to the screen. DashboardView owns that
// chain and lets the tests find items by object name, click them and grab the window. Callbacks
// meant for the shell append to `opened`, so a test can read back which were called and in what
// order. Expected figures follow from fullAccount() and the fake clock, so changing either changes
// the assertions.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    HomeDashboardScreen { anchors.fill: parent; controller: root.controller }
})";

// Returns its public fields as they stand, so a test sets up an account by filling them in. Left
// untouched it is an empty vault: no assets, people or devices, and a default heartbeat.
class FixedModel final : public HomeDashboardModel {
 public:
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return people; }
  std::vector<AuthorizedDevice> authorizedDevices() const override { return devices; }
  HeartbeatStatus heartbeatStatus() const override { return heartbeat; }
  // Drops the callback: the data does not change once the view is up, so there is nothing to
  // report.
  void followChanges(QObject*, std::function<void()>) override {}

  std::vector<VaultAsset> assets;
  std::vector<Beneficiary> people;
  std::vector<AuthorizedDevice> devices;
  HeartbeatStatus heartbeat;
};

// 2026-02-10 at noon UTC.
constexpr std::int64_t kNoonMs = 1770724800000;

// The account behind most expectations. The two assets add up to 1200000 + 34567 = 1234567, and
// one draft out of two gives a coverage of 0.5. The times are built in local time, so a test that
// checks dates must set its ScopedTimeZone before calling this.
std::shared_ptr<FixedModel> fullAccount() {
  auto model = std::make_shared<FixedModel>();
  VaultAsset house;
  house.status = VaultAssetStatus::sealed;
  house.estimatedValueEur = 1200000;
  VaultAsset draft;
  draft.status = VaultAssetStatus::draft;
  draft.estimatedValueEur = 34567;
  model->assets = {house, draft};
  Beneficiary anna;
  anna.name = "Anna Rossi";
  anna.allocationPercent = 60;
  Beneficiary luca;
  luca.name = "Luca Bianchi";
  // A zero share is a case of its own: the circle shows a dash for it instead of a percentage.
  luca.allocationPercent = 0;
  Beneficiary third;
  third.name = "Marta Verdi";
  third.allocationPercent = 40;
  model->people = {anna, luca, third};
  AuthorizedDevice active;
  AuthorizedDevice revoked;
  revoked.status = AuthorizedDeviceStatus::revoked;
  // Two devices at their default status and one revoked; the pill must count 2, not 3.
  model->devices = {active, active, revoked};
  model->heartbeat.lastCheckIn = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::LocalTime);
  // Seen from noon on 10 February in UTC this is 4 days and 21 hours away, and the page is
  // expected to say "In 5 days", so counting whole 24-hour spans would give the wrong text.
  model->heartbeat.nextCheckIn = QDateTime(QDate(2026, 2, 15), QTime(9, 0), Qt::LocalTime);
  return model;
}

// Holds one rendered dashboard for the length of a test. The controller keeps a pointer to `clock`
// and callbacks that capture `this`, so the object has to stay where it was built.
struct DashboardView {
  DashboardView(std::shared_ptr<FixedModel> model, const char* language, int width, int height) {
    // Comes before the view is made, since Qt Quick Controls settles its style when the first
    // controls are loaded.
    ZdsControlsStyle::select();
    HomeDashboardInputs inputs;
    inputs.model = std::move(model);
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language)));
    inputs.clock = &clock;
    inputs.onOpenVault = [this] { opened.push_back("vault"); };
    inputs.onManageDevices = [this] { opened.push_back("devices"); };
    controller = std::make_unique<HomeDashboardScreenController>(std::move(inputs));
    view = std::make_unique<testing::QmlTextView>(
        kWrapper,
        QVariantMap{
            {"controller", QVariant::fromValue<QObject*>(controller.get())}, {"width", width}, {"height", height}},
        QSize(width, height), QString::fromLatin1(language));
    // EXPECT and not ASSERT, because a constructor cannot use the early return of a fatal
    // assertion. After a QML error the test goes on, and the message here explains the failures
    // that follow.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    // Runs the event loop so that layout and first frames are done before anything is measured.
    QTest::qWait(60);
  }
  // The item of that name that is shown (the wide and the narrow layout name their parts alike).
  QQuickItem* shown(const char* name) { return find(view->view.rootObject(), QString::fromUtf8(name)); }
  // Searches depth first and returns the first match. A hidden item ends the search of its whole
  // subtree, so a null result means "not shown", which the tests use to prove that the other
  // layout's part is absent.
  static QQuickItem* find(QQuickItem* item, const QString& name) {
    if (!item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
  }
  // Scene coordinates also serve as pixel positions in the grabbed image, which holds at a device
  // pixel ratio of 1.
  QRectF box(QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }
  void click(QQuickItem* of) { QTest::mouseClick(&view->view, Qt::LeftButton, {}, box(of).center().toPoint()); }
  QImage grab(const char* name) {
    const QImage image = view->view.grabWindow();
    EXPECT_FALSE(testing::saveScreenshot(image, QString::fromLatin1(name)).isEmpty());
    return image;
  }

  // Declared ahead of the controller and the view because members are destroyed in reverse order:
  // the view goes first, then the controller it is bound to, and the clock both depend on last.
  FakeClock clock{UtcInstant::fromMilliseconds(kNoonMs)};
  std::vector<std::string> opened;
  std::unique_ptr<HomeDashboardScreenController> controller;
  std::unique_ptr<testing::QmlTextView> view;
};

TEST(HomeDashboardViewTest, At759PixelsTheNarrowPageMasksTheTotalAndAt760TheWideHeroShowsIt) {
  // Set before fullAccount() builds its local times, so "In 5 days · 2026-02-15" does not depend
  // on the machine's zone.
  ScopedTimeZone zone("UTC");
  // 759 and 760 stand on either side of the layout switch. A failed ASSERT leaves the whole test,
  // so later widths are then not run.
  for (const int width : {360, 759, 760, 1280}) {
    SCOPED_TRACE(width);
    DashboardView view(fullAccount(), "en", width, 1500);
    const bool wide = width >= 760;
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // is valid throughout the grab.
    const QImage image = view.grab(("home_dashboard_" + std::to_string(width) + ".png").c_str());
    QQuickItem* hero = view.shown("vault-status-surface");
    ASSERT_NE(hero, nullptr);
    // Samples a point 12 px inside the card's corner: the hero's ground must be dark, below 60 on
    // the 0 to 255 lightness scale.
    EXPECT_LT(QColor(image.pixel(view.box(hero).topLeft().toPoint() + QPoint(12, 12))).lightness(), 60);
    EXPECT_EQ(view.shown("home-hero-wealth") != nullptr, wide);
    EXPECT_EQ(view.shown("home-total-card") != nullptr, !wide);
    EXPECT_EQ(view.shown("home-dashboard-heading") != nullptr, wide);
    // Half the assets are drafts: the bar is filled to half, in gold.
    QQuickItem* track = view.shown("home-hero-progress");
    QQuickItem* fill = view.shown("home-hero-progress-fill");
    ASSERT_NE(track, nullptr);
    ASSERT_NE(fill, nullptr);
    EXPECT_NEAR(fill->width(), track->width() / 2, 0.5);
    EXPECT_DOUBLE_EQ(hero->property("coverage").toDouble(), 0.5);
    const QColor gold(image.pixel(view.box(fill).center().toPoint()));
    EXPECT_GT(gold.red(), 150) << gold.name().toStdString();
    // Reads 4 px from the right end of the track, in the half the fill does not reach, so a bar
    // painted gold over its full length would fail.
    EXPECT_LT(QColor(image.pixel(view.box(track).topRight().toPoint() + QPoint(-4, 3))).lightness(), 110);
    EXPECT_NE(view.shown("home-authorized-devices-card"), nullptr);
    if (wide) {
      EXPECT_EQ(view.shown("home-hero-total")->property("text").toString(), QStringLiteral("€1,234,567"));
      EXPECT_NE(view.shown("home-navigation-grid"), nullptr);
      EXPECT_EQ(view.shown("home-navigation-list"), nullptr);
      QQuickItem* start = view.shown("home-dashboard-start-column");
      QQuickItem* end = view.shown("home-dashboard-end-column");
      ASSERT_NE(start, nullptr);
      ASSERT_NE(end, nullptr);
      EXPECT_NEAR(start->width() / end->width(), 5.0 / 4.0, 0.01);
      EXPECT_EQ(view.box(hero).left(), 28);
      // Tiles: 3 columns from 720 px of section width, else 2.
      const double section = start->width();
      // With a 5:4 split the start column gets at most 1280 × 5/9, about 711 px, so the widths
      // tested here give two columns. A 600 px section would then have tiles of (600 - 8) / 2 =
      // 296 px.
      const int columns = section >= 720 ? 3 : 2;
      EXPECT_NEAR(view.shown("home-navigation-tile-0")->width(), (section - (columns - 1) * 8) / columns, 0.01);
      const QRectF first = view.box(view.shown("home-navigation-tile-0"));
      // Tiles are numbered row by row from 0, so the tile whose number equals the column count
      // opens the second row: same left edge as tile 0, but lower.
      const QRectF next = view.box(view.shown("home-navigation-tile-" + QByteArray::number(columns)));
      EXPECT_NEAR(next.left(), first.left(), 0.01);
      EXPECT_GT(next.top(), first.top());
    } else {
      EXPECT_EQ(view.shown("home-total-amount")->property("text").toString(), QStringLiteral("€ •••••••"));
      EXPECT_NE(view.shown("home-navigation-list"), nullptr);
      EXPECT_EQ(view.shown("home-navigation-grid"), nullptr);
      EXPECT_EQ(view.box(hero).left(), 20);
    }
    EXPECT_EQ(view.shown("home-next-verification-line")->property("text").toString(),
              QStringLiteral("In 5 days · 2026-02-15"));
    EXPECT_EQ(view.shown("home-active-devices-pill")->property("label").toString(), QStringLiteral("2"));
    EXPECT_NE(view.shown("home-circle-person-1"), nullptr);
    // The circle previews two people, numbered 0 and 1, so the third beneficiary must not appear.
    EXPECT_EQ(view.shown("home-circle-person-2"), nullptr);
    EXPECT_EQ(view.shown("home-circle-share-1")->property("text").toString(), QStringLiteral("—"));
  }
}

TEST(HomeDashboardViewTest, TheControlShowsTheTotalAndTheCardAndButtonsCallTheShell) {
  // 400 px gives the narrow page, where the total starts masked; Italian groups the digits with
  // points.
  DashboardView view(fullAccount(), "it", 400, 1500);
  QQuickItem* toggle = view.shown("home-total-toggle");
  ASSERT_NE(toggle, nullptr);
  view.click(toggle);
  QTest::qWait(30);
  EXPECT_EQ(view.shown("home-total-amount")->property("text").toString(), QStringLiteral("€ 1.234.567"));
  // The toggle sits with the total on a card that is itself clickable, so its click must not also
  // open the vault.
  EXPECT_TRUE(view.opened.empty());
  view.grab("home_dashboard_400_total_shown.png");
  view.click(view.shown("home-total-amount"));
  view.click(view.shown("home-manage-devices-button"));
  // Comparing the whole list checks the order too, and that neither click called back twice.
  EXPECT_EQ(view.opened, (std::vector<std::string>{"vault", "devices"}));
}

TEST(HomeDashboardViewTest, AnEmptyVaultInTheWideHero) {
  DashboardView view(std::make_shared<FixedModel>(), "en", 1024, 1000);
  view.grab("home_dashboard_1024_empty.png");
  EXPECT_EQ(view.shown("home-hero-total")->property("text").toString(), QStringLiteral("€0"));
  EXPECT_EQ(view.shown("home-hero-items")->property("text").toString(),
            QStringLiteral("0 assets in the digital vault · encrypted"));
  EXPECT_EQ(view.shown("home-hero-pill")->property("label").toString(), QStringLiteral("Everything protected"));
  // With no assets the bar stays empty although coverage is 1.0: nothing is left unprotected, yet
  // there is nothing to fill the bar with. The two values therefore need separate checks.
  EXPECT_EQ(view.shown("home-hero-progress-fill")->width(), 0);
  EXPECT_DOUBLE_EQ(view.shown("vault-status-surface")->property("coverage").toDouble(), 1.0);
  EXPECT_NE(view.shown("home-circle-empty"), nullptr);
}

TEST(HomeDashboardViewTest, InArabicTheWidePageIsMirrored) {
  DashboardView view(fullAccount(), "ar", 1280, 1200);
  view.grab("home_dashboard_1280_ar.png");
  QQuickItem* hero = view.shown("vault-status-surface");
  QQuickItem* pill = view.shown("home-hero-pill");
  QQuickItem* wealth = view.shown("home-hero-wealth");
  ASSERT_NE(pill, nullptr);
  ASSERT_NE(wealth, nullptr);
  EXPECT_GT(view.box(pill).center().x(), view.box(hero).center().x());
  EXPECT_LT(view.box(wealth).center().x(), view.box(hero).center().x());
  // The start column must lie to the right of the end column, so the order of the columns is
  // reversed and not just the alignment of their texts.
  EXPECT_GT(view.box(view.shown("home-dashboard-start-column")).left(),
            view.box(view.shown("home-dashboard-end-column")).left());
}

// The scene boxes of the shown texts below `item` (the status pill counts as one).
void textBoxes(DashboardView& view, QQuickItem* item, std::vector<std::pair<QString, QRectF>>& out) {
  // An item with opacity 0 still counts as visible in Qt Quick, so it is tested separately; its
  // children are skipped too because they fade with it.
  if (!item->isVisible() || item->opacity() == 0) return;
  // Compares by class name through the meta-object, which needs no private Qt header and also
  // accepts types derived from QQuickText.
  if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
    out.emplace_back(item->property("text").toString(), view.box(item));
  }
  // Adds the pill's full box, since its background reaches beyond its label. The walk still goes
  // on into its children.
  if (item->objectName() == QStringLiteral("home-hero-pill")) out.emplace_back(QStringLiteral("pill"), view.box(item));
  for (QQuickItem* child : item->childItems()) textBoxes(view, child, out);
}

// The hero's mark never lies over its texts ("Total wealth", the total, the
// pill, the last check-in, the item line with "encrypted"), at the start of
// a line or its end, left to right and right to left; it stands at the
// card's end, which is the left one in Arabic.
TEST(HomeDashboardViewTest, TheHerosMarkAndItsTextsNeverOverlap) {
  ScopedTimeZone zone("UTC");
  for (const char* language : {"en", "ar"}) {
    for (const bool empty : {true, false}) {
      for (const int width : {360, 420, 600, 759, 760, 1024, 1280}) {
        SCOPED_TRACE(std::string(language) + (empty ? " empty " : " full ") + std::to_string(width));
        DashboardView view(empty ? std::make_shared<FixedModel>() : fullAccount(), language, width, 1500);
        // The dots formed on the mark, as after the entrance.
        auto* formed = qobject_cast<ZdsParticles*>(view.view->item("particles"));
        ASSERT_NE(formed, nullptr);
        formed->field().settle();
        // Settling changes the field's data only; the update and the wait give the scene a frame
        // in which to draw it before the grab.
        formed->update();
        QTest::qWait(40);
        const QImage image = view.grab(("home_dashboard_mark_" + std::string(language) + (empty ? "_empty_" : "_") +
                                        std::to_string(width) + ".png")
                                           .c_str());
        QQuickItem* hero = view.shown("vault-status-surface");
        ASSERT_NE(hero, nullptr);
        auto* particles = qobject_cast<ZdsParticles*>(testing::findQuickItem(hero, QStringLiteral("particles")));
        ASSERT_NE(particles, nullptr);
        // From 360 px on the texts keep their 180 px and the mark is drawn.
        ASSERT_TRUE(particles->isVisible());
        // Fatal because the next line dereferences the optional.
        ASSERT_TRUE(particles->field().markRect.has_value());
        const QRectF mark = particles->mapRectToScene(*particles->field().markRect);
        const QRectF card = view.box(hero);
        EXPECT_TRUE(card.contains(mark));
        // Compares two truths: the mark is left of the card's centre exactly when the language is
        // Arabic.
        EXPECT_EQ(mark.center().x() < card.center().x(), std::string(language) == "ar");
        // The mark's dots are drawn in its box.
        int gold = 0;
        // Steps by 2 px both ways, which reads about a quarter of the pixels.
        for (int y = static_cast<int>(mark.top()); y < static_cast<int>(mark.bottom()); y += 2) {
          for (int x = static_cast<int>(mark.left()); x < static_cast<int>(mark.right()); x += 2) {
            const QRgb p = image.pixel(x, y);
            // Counts a pixel as gold when red is bright and well above blue: (200, 160, 80)
            // differs by 120 and counts, while white text differs by 0 and does not.
            if (qRed(p) > 90 && qRed(p) - qBlue(p) > 40) ++gold;
          }
        }
        EXPECT_GT(gold, 20);
        std::vector<std::pair<QString, QRectF>> texts;
        textBoxes(view, testing::findQuickItem(hero, QStringLiteral("cardContent")), texts);
        // Keeps the loop below from passing without having compared anything.
        EXPECT_GE(texts.size(), 4U);
        for (const auto& [text, box] : texts) {
          // QRectF::intersects is false for boxes that only share an edge, so touching is allowed.
          EXPECT_FALSE(box.intersects(mark)) << text.toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
