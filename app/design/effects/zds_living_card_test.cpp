// The living card: its mark sizing rules and palettes, its light, and the
// card itself rendered offscreen under reduced motion (each mark shape and
// each urgency, living_card_sheet.png in the build folder); the celebration
// of an accepted check-in and the page's activation.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>

#include "app/core/clock_fake.h"
#include "app/design/components/zds_components.h"
#include "app/design/effects/zds_living_card.h"
#include "app/design/effects/zds_particles.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::cropItem;
using testing::findQuickItem;

TEST(ZdsLivingCardRulesTest, MarkSideTable) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* name;
    bool compact;
    std::optional<double> extent;
    ZdsRamp ramp;
    double textScale;
    bool anchored;
    double width;
    bool trailing;
    double minContent, padding;
    double expected;
  } const cases[] = {
      {"compact default", true, std::nullopt, ZdsRamp::pointer, 1, false, inf, false, 0, 16, 88},
      {"touch default", false, std::nullopt, ZdsRamp::touch, 1, false, inf, false, 0, 20, 136},
      {"pointer default", false, std::nullopt, ZdsRamp::pointer, 1, false, inf, false, 0, 24, 168},
      {"given extent", false, 200.0, ZdsRamp::pointer, 1, false, inf, false, 0, 24, 200},
      {"text scale 2: no mark", false, std::nullopt, ZdsRamp::pointer, 2, true, inf, false, 0, 24, 0},
      {"text scale 1.5: at most 72", false, std::nullopt, ZdsRamp::pointer, 1.5, false, inf, false, 0, 24, 72},
      {"text scale 1.5 with an anchor", false, std::nullopt, ZdsRamp::pointer, 1.5, true, inf, false, 0, 24, 168},
      {"400 px, trailing", false, std::nullopt, ZdsRamp::pointer, 1, false, 400, true, 180, 24, 148},
      {"330 px, trailing", false, std::nullopt, ZdsRamp::pointer, 1, false, 330, true, 180, 24, 78},
      {"310 px, trailing: below 64", false, std::nullopt, ZdsRamp::pointer, 1, false, 310, true, 180, 24, 0},
      {"316 px, trailing: exactly 64", false, std::nullopt, ZdsRamp::pointer, 1, false, 316, true, 180, 24, 64},
      {"315 px, trailing: 63", false, std::nullopt, ZdsRamp::pointer, 1, false, 315, true, 180, 24, 0},
      {"narrow without a trailing slot", false, std::nullopt, ZdsRamp::pointer, 1, false, 310, false, 180, 24, 168},
  };
  for (const auto& c : cases) {
    ZdsLivingCardRules::MarkInput in;
    in.compact = c.compact;
    in.markExtent = c.extent;
    in.ramp = c.ramp;
    in.textScale = c.textScale;
    in.anchored = c.anchored;
    in.availableWidth = c.width;
    in.trailingMark = c.trailing;
    in.minContentWidth = c.minContent;
    in.padding = c.padding;
    EXPECT_EQ(ZdsLivingCardRules::markSide(in), c.expected) << c.name;
  }
  EXPECT_EQ(ZdsLivingCardRules::padding(true, 24), 16);
  EXPECT_EQ(ZdsLivingCardRules::padding(false, 24), 24);
  EXPECT_EQ(ZdsLivingCardRules::snap(ZdsRamp::touch), 0);
  EXPECT_EQ(ZdsLivingCardRules::snap(ZdsRamp::pointer), 4);
}

TEST(ZdsLivingCardRulesTest, UrgencyPalettesAndGlows) {
  struct {
    ZdsUrgency urgency;
    std::vector<QRgb> palette;
    QRgb glow;
  } const cases[] = {
      {ZdsUrgency::normal, {0xFFC9A961, 0xFFD9BC78, 0xFFB8934D, 0xFFEAD9AC, 0xFFA98B4F}, 0x47C9A961},
      {ZdsUrgency::soon, {0xFFD4A045, 0xFFD9BC78, 0xFFF2C76E, 0xFFC9A961}, 0x4DD4A045},
      {ZdsUrgency::alert, {0xFFE59A78, 0xFFF29B8F, 0xFFD9BC78, 0xFFD4A045}, 0x4DC25450},
  };
  for (const auto& c : cases) {
    const ZdsParticleStyle style = ZdsLivingCardRules::style(c.urgency);
    EXPECT_EQ(style.palette, c.palette) << static_cast<int>(c.urgency);
    EXPECT_EQ(style.glow, c.glow) << static_cast<int>(c.urgency);
  }
}

TEST(ZdsLivingCardLightTest, SheenAlongTheTopAndALightOnlyWhileHovered) {
  ZdsLivingCardLight light;
  light.setSize({400, 200});
  const auto render = [&] {
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    light.paint(&p);
    return image;
  };
  QImage image = render();
  EXPECT_GT(qAlpha(image.pixel(200, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(200, 1)), 0);
  EXPECT_EQ(qAlpha(image.pixel(200, 100)), 0);
  light.setHover(QPointF(200, 100));
  image = render();
  EXPECT_GT(qAlpha(image.pixel(200, 100)), 10);
  EXPECT_EQ(qAlpha(image.pixel(200, 100)), std::lround(0.08 * 255));
  light.setHover(QVariant());
  image = render();
  EXPECT_EQ(qAlpha(image.pixel(200, 100)), 0);
  EXPECT_EQ(light.sheenBuilds(), 1);  // the sheen is kept while the width stays
  light.setSize({300, 200});
  render();
  EXPECT_EQ(light.sheenBuilds(), 2);
}

// Scopes made in QML read the installed environment: here a desktop with
// animations off (reduced motion) and a mouse (pointer targets).
class ZdsLivingCardViewTest : public ::testing::Test {
 protected:
  void install(bool animations) {
    desktop_.set(animations, 1.0);
    ZdsEnvironment::install(ZdsEnvironment{&clock_, &mouse_, &desktop_, nullptr});
  }
  void TearDown() override { ZdsEnvironment::reset(); }
  QQuickItem* item(const QString& name) { return findQuickItem(view_->rootObject(), name); }

  FakeClock clock_;
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  std::unique_ptr<QQuickView> view_;
};

// Pixels clearly brighter than the card's face and its glow.
constexpr int brightGray = 90;

int bright(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) > brightGray ? 1 : 0;
  }
  return count;
}

// How far the bright pixels lean to red: the mean of (red − green) / red.
double warmth(const QImage& image) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qGray(p) <= brightGray) continue;
      sum += double(qRed(p) - qGreen(p)) / std::max(1, qRed(p));
      ++n;
    }
  }
  return n ? sum / n : 0;
}

TEST_F(ZdsLivingCardViewTest, SheetShowsEveryShapeAndUrgencyFullyFormed) {
  install(false);
  QString error;
  view_ = testing::showQml("ZdsLivingCardSheet.qml", {}, &error);
  ASSERT_TRUE(view_) << error.toStdString();
  QTest::qWait(50);
  const QImage grab = view_->grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "living_card_sheet.png").isEmpty());
  // Every card lies inside the grab.
  for (QQuickItem* card : view_->rootObject()->findChildren<QQuickItem*>()) {
    if (!card->objectName().isEmpty() && card->property("markSide").isValid()) {
      EXPECT_TRUE(QRectF(grab.rect()).contains(card->mapRectToScene(QRectF(0, 0, card->width(), card->height()))))
          << card->objectName().toStdString();
    }
  }

  const QStringList cards = {"shape-shield",  "shape-key",   "shape-seal",  "shape-heirs",
                             "shape-orbit",   "shape-spark", "shape-pulse", "urgency-soon",
                             "urgency-alert", "heirs-rest",  "coverage",    "anchored"};
  for (const QString& name : cards) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem* card = item(name);
    ASSERT_NE(card, nullptr);
    auto* particles = qobject_cast<ZdsParticles*>(findQuickItem(card, "particles"));
    ASSERT_NE(particles, nullptr);
    EXPECT_TRUE(particles->still());
    EXPECT_FALSE(particles->ticking());
    EXPECT_TRUE(particles->field().settled);
    // The heirs' large discs take at most one dot per 7 px², fewer than the budget.
    EXPECT_GT(particles->field().count, name.contains("heirs") ? 300 : 500);
    // The card's face is dark at its start edge, and the mark square shows
    // many bright dots.
    const QImage box = cropItem(grab, card);
    EXPECT_LT(qGray(box.pixel(6, box.height() / 2)), 60);
    const QRectF square = *particles->field().markRect;
    EXPECT_GT(bright(box.copy(square.toAlignedRect())), 150);
    // The mark sits in the trailing slot: 360 − 2 × 24 − 24 − 0 leaves the
    // pointer ramp's 168 px.
    EXPECT_EQ(card->property("markSide").toDouble(), name == "coverage" ? 88 : name == "anchored" ? 156 : 168);
    EXPECT_FALSE(card->property("hoverLight").toBool());  // reduced motion
  }
  // Each urgency draws its own palette and glow: the alert's corals and
  // critical glow lean furthest to red, the normal golds least.
  const auto square = [&](const QString& name) {
    QQuickItem* card = item(name);
    auto* particles = qobject_cast<ZdsParticles*>(findQuickItem(card, "particles"));
    return cropItem(grab, card).copy(particles->field().markRect->toAlignedRect());
  };
  const double normal = warmth(square("shape-shield")), soon = warmth(square("urgency-soon")),
               alert = warmth(square("urgency-alert"));
  std::printf("Warmth of the urgencies: normal %.3f, soon %.3f, alert %.3f\n", normal, soon, alert);
  EXPECT_GT(alert, soon);
  EXPECT_GT(soon, normal);
  EXPECT_GT(alert, normal + 0.05);
  // The orbit is centred on the ring inside the content, whatever its side.
  QQuickItem* anchored = item("anchored");
  QQuickItem* ring = findQuickItem(anchored, "anchorRing");
  auto* orbit = qobject_cast<ZdsParticles*>(findQuickItem(anchored, "particles"));
  const QPointF ringCentre = ring->mapToItem(anchored, QPointF(ring->width() / 2, ring->height() / 2));
  ASSERT_TRUE(orbit->anchor().isValid());
  EXPECT_NEAR(orbit->field().markRect->center().x(), ringCentre.x(), 0.5);
  EXPECT_NEAR(orbit->field().markRect->center().y(), ringCentre.y(), 0.5);
  EXPECT_EQ(orbit->field().markWidth, 156);
  // The heirs card's shares arrive as a list of two: the rest is a ring.
  auto* heirs = qobject_cast<ZdsParticles*>(findQuickItem(item("heirs-rest"), "particles"));
  EXPECT_EQ(heirs->shares().toList().size(), 2);
  // The partly covered seal keeps 40 % of its dots circling off the mark.
  auto* partial = qobject_cast<ZdsParticles*>(findQuickItem(item("coverage"), "particles"));
  EXPECT_EQ(partial->field().lockedCount(), static_cast<int>(std::round(partial->field().count * 0.6)));
}

TEST_F(ZdsLivingCardViewTest, AnAcceptedCheckInCelebratesOnceAndIsAnnounced) {
  install(true);
  QString error;
  view_ = testing::showQml("ZdsLivingCardSheet.qml", {}, &error);
  ASSERT_TRUE(view_) << error.toStdString();
  QQuickItem* card = item("shape-orbit");
  auto* particles = qobject_cast<ZdsParticles*>(findQuickItem(card, "particles"));
  ASSERT_TRUE(particles && !particles->still());
  ASSERT_TRUE(particles->field().markRect);
  const int type = qmlTypeId("Zelvane", 1, 0, "ZdsComponents");
  auto* components = view_->engine()->singletonInstance<ZdsComponents*>(type);
  ASSERT_NE(components, nullptr);
  int announced = 0;
  QObject::connect(components, &ZdsComponents::announced, [&] { ++announced; });

  card->setProperty("announcement", "Check-in accepted");
  card->setProperty("checkInState", 1);  // pending
  EXPECT_EQ(particles->field().celebration, 0);
  card->setProperty("checkInState", 2);  // accepted
  EXPECT_EQ(particles->field().celebration, 11);
  EXPECT_EQ(announced, 1);
  particles->field().cancelCelebration();
  // Staying accepted over later changes does not celebrate again.
  card->setProperty("intensity", 0.8);
  card->setProperty("checkInState", 2);
  EXPECT_EQ(particles->field().celebration, 0);
  EXPECT_EQ(announced, 1);
  // Without an announcement the dots celebrate silently; a covered page does
  // not celebrate.
  card->setProperty("announcement", "");
  card->setProperty("checkInState", 1);
  card->setProperty("checkInState", 2);
  EXPECT_EQ(particles->field().celebration, 11);
  EXPECT_EQ(announced, 1);
  particles->field().cancelCelebration();
  card->setProperty("active", false);
  card->setProperty("checkInState", 1);
  card->setProperty("checkInState", 2);
  EXPECT_EQ(particles->field().celebration, 0);
  EXPECT_FALSE(particles->ticking());
}

TEST_F(ZdsLivingCardViewTest, HalfActivatedPageShowsContentLowerAndDotsAtHalfIntensity) {
  install(true);
  QString error;
  view_ = testing::showQml("ZdsLivingCardSheet.qml", {}, &error);
  ASSERT_TRUE(view_) << error.toStdString();
  QQuickItem* card = item("shape-key");
  QQuickItem* content = findQuickItem(card, "cardContent");
  auto* particles = qobject_cast<ZdsParticles*>(findQuickItem(card, "particles"));
  const double y = content->y();
  card->setProperty("activation", 0.5);
  particles->applyUpdate();
  EXPECT_DOUBLE_EQ(content->opacity(), 0.5);
  EXPECT_DOUBLE_EQ(content->y(), y + 2);
  EXPECT_DOUBLE_EQ(particles->field().intensity, 0.5);
  // With a mouse and motion on, the hover light is on.
  EXPECT_TRUE(card->property("hoverLight").toBool());
}

}  // namespace
}  // namespace zelvane
