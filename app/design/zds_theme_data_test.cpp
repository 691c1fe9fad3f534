/*
 * Checks the theme data at three levels: the metric tables, the cache and the values QML reads.
 * Identity is compared by address where instances or metric sets must be shared, and by value
 * where each theme object has its own copy. The cache outlives a single test, so the expectations
 * hold whichever keys other tests resolved before.
 */
#include "app/design/zds_theme_data.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// The numbers are repeated here on purpose as a second copy: a value moved within an initialiser,
// or a field table entry bound to the wrong member, shows up as a mismatch under that field's
// name.
TEST(ZdsThemeDataTest, MetricSetsHoldTheirSeventeenValues) {
  const struct {
    const ZdsMetrics& set;
    std::array<double, 17> values;
  } table[] = {
      {ZdsMetrics::touchRamp(), {48, 48, 52, 48, 12, 32, 40, 52, 60, 11, 36, 20, 20, 40, 48, 24, 20}},
      {ZdsMetrics::pointerTargets(), {40, 36, 40, 40, 10, 28, 32, 44, 52, 8, 0, 18, 16, 36, 40, 20, 24}},
      {ZdsMetrics::pointerRampTouchTargets(), {48, 44, 48, 48, 10, 32, 40, 48, 56, 10, 0, 18, 16, 40, 48, 20, 24}},
  };
  // An assertion rather than an expectation, because the loop below indexes the list up to 16.
  ASSERT_EQ(ZdsMetrics::fields().size(), 17);
  EXPECT_STREQ(ZdsMetrics::fields().front().name, "minTarget");
  EXPECT_STREQ(ZdsMetrics::fields().back().name, "cardPadding");
  for (const auto& row : table) {
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(row.set.*ZdsMetrics::fields()[i].member, row.values[i]) << ZdsMetrics::fields()[i].name;
    }
  }
}

TEST(ZdsThemeDataTest, ResolveReturnsOneInstancePerKey) {
  const ZdsThemeData* cjk = ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::cjk);
  EXPECT_EQ(ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::cjk), cjk);
  // Changing the script alone is enough to get another instance.
  EXPECT_NE(ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::arabic), cjk);

  // Every key, twice: at most 16 entries, and the second round adds none.
  QList<const ZdsThemeData*> first;
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    for (const ZdsTargets targets : {ZdsTargets::touch, ZdsTargets::pointer}) {
      for (const ZdsScript script : {ZdsScript::latin, ZdsScript::cyrillic, ZdsScript::arabic, ZdsScript::cjk}) {
        first << ZdsThemeData::resolve(ramp, targets, script);
      }
    }
  }
  // Exactly 2 ramps x 2 target classes x 4 scripts = 16, even if earlier calls had already filled
  // some of the keys.
  const int count = ZdsThemeData::cachedCount();
  EXPECT_EQ(count, 16);
  int i = 0;
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    for (const ZdsTargets targets : {ZdsTargets::touch, ZdsTargets::pointer}) {
      for (const ZdsScript script : {ZdsScript::latin, ZdsScript::cyrillic, ZdsScript::arabic, ZdsScript::cjk}) {
        const ZdsThemeData* data = ZdsThemeData::resolve(ramp, targets, script);
        // Depends on these loops running in the same order as those that filled the list.
        EXPECT_EQ(data, first[i++]);
        EXPECT_EQ(data->ramp(), ramp);
        // The requested targets are reported back even on the touch ramp, where they do not affect
        // the metrics.
        EXPECT_EQ(data->targets(), targets);
        EXPECT_EQ(data->script(), script);
        EXPECT_EQ(&data->colors(), &ZdsColors::shared());
      }
    }
  }
  EXPECT_EQ(ZdsThemeData::cachedCount(), count);
}

TEST(ZdsThemeDataTest, MetricsFollowRampAndTargetsAndTextFollowsRampAndScript) {
  const ZdsThemeData* pointer = ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::pointer, ZdsScript::latin);
  const ZdsThemeData* touchTargets = ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::latin);
  const ZdsThemeData* touch = ZdsThemeData::resolve(ZdsRamp::touch, ZdsTargets::pointer, ZdsScript::latin);
  // Compared by value, since the two objects hold separate copies of equal styles.
  EXPECT_EQ(pointer->text(), touchTargets->text());
  EXPECT_EQ(pointer->text(), ZdsTypography::pointer());
  EXPECT_EQ(&pointer->metrics(), &ZdsMetrics::pointerTargets());
  EXPECT_EQ(&touchTargets->metrics(), &ZdsMetrics::pointerRampTouchTargets());
  EXPECT_EQ(pointer->metrics().minTarget, 40);
  EXPECT_EQ(touchTargets->metrics().minTarget, 48);
  EXPECT_EQ(touchTargets->metrics().buttonHeight, 44);
  // The touch ramp takes the touch metrics whatever the targets.
  EXPECT_EQ(&touch->metrics(), &ZdsMetrics::touchRamp());
  EXPECT_EQ(touch->text(), ZdsTypography::touch());

  const ZdsThemeData* arabic = ZdsThemeData::resolve(ZdsRamp::touch, ZdsTargets::touch, ZdsScript::arabic);
  EXPECT_EQ(arabic->text().body.fontFamily, "NotoSansArabic");
  // The Arabic body keeps its size of 15, being above 13, while its line grows from 21 to 25.2
  // pixels.
  EXPECT_EQ(arabic->text().body, ZdsTypography::forScript(ZdsTypography::touch().body, ZdsScript::arabic));
  EXPECT_EQ(arabic->textTheme(), ZdsTypography::textTheme(arabic->text()));
}

TEST(ZdsThemeDataTest, ViewsReadTheSameValuesThroughTheQmlFacade) {
  const ZdsThemeData* data = ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::cjk);
  // 48 rather than 40, because this key pairs the pointer ramp with touch targets.
  EXPECT_EQ(data->metricsMap().value("minTarget").toDouble(), 48);
  EXPECT_EQ(data->metricsMap().size(), 17);
  EXPECT_EQ(data->textMap().size(), ZdsTextStyles::count);
  const ZdsTextStyleValue* title = data->style("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->style(), data->text().title);
  EXPECT_DOUBLE_EQ(title->lineHeight(), data->text().title.lineHeightPixels());
  EXPECT_EQ(data->style("missing"), nullptr);
  // The leading 0x66 is the alpha, so this also proves that translucency survives the conversion.
  EXPECT_EQ(data->colorMap().value("scrim").value<QColor>().rgba(), 0x660E0D0Bu);
  EXPECT_EQ(data->tone(4).value("foreground").value<QColor>().rgba(), ZdsColors::error);
  // 6 lies past the last tone and must give an empty map, not a cast to a value that does not
  // exist.
  EXPECT_TRUE(data->tone(6).isEmpty());
  EXPECT_EQ(data->shadows(4).size(), 2);
  // 0 is a valid elevation that has no shadows.
  EXPECT_EQ(data->shadows(0).size(), 0);
  EXPECT_EQ(data->shadows(1)[1].toMap().value("spread").toDouble(), 1);
}

}  // namespace
}  // namespace zelvane
