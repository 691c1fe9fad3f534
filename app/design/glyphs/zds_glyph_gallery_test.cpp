// Renders every glyph offscreen at 18 and 24 px and the mirroring glyphs in a
// right-to-left row (design_glyph_gallery.png in the build folder), and checks
// the pixels: each glyph inks its own box, each mirrored glyph is the mirror
// image of its left-to-right form.
#include <gtest/gtest.h>

#include "app/design/components/zds_icon.h"
#include "app/design/glyphs/zds_glyphs.h"
#include "tests/support/quick_render.h"

#include <QQmlComponent>

namespace zelvane {
namespace {

using testing::cropItem;
using testing::findQuickItem;

// Pixels darker than the canvas, i.e. inked by the glyph.
int inked(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
  }
  return count;
}

TEST(ZdsGlyphGalleryTest, EveryGlyphInksItsBoxAndMirrorsExactly) {
  QStringList names;
  QStringList mirroredNames;
  for (const auto& [name, glyph] : ZdsGlyphs::all()) {
    names << name;
    if (glyph->mirror) mirroredNames << name;
  }
  mirroredNames << "chevronDown"
                << "refresh";  // two that must stay unmirrored
  QString error;
  auto view = testing::showQml("ZdsGlyphGallery.qml", {{"names", names}, {"mirroredNames", mirroredNames}}, &error);
  ASSERT_TRUE(view) << error.toStdString();
  const QImage grab = view->grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "design_glyph_gallery.png").isEmpty());

  for (const QString& name : names) {
    for (const int size : {18, 24}) {
      const QString id = QStringLiteral("glyph-%1-%2").arg(size).arg(name);
      QQuickItem* item = findQuickItem(view->rootObject(), id);
      ASSERT_NE(item, nullptr) << id.toStdString();
      ASSERT_EQ(item->width(), size);
      const QImage box = cropItem(grab, item);
      EXPECT_GT(inked(box), size / 2) << id.toStdString();
      // Nothing of the glyph spills into the 3 px beside its box.
      const QRectF outside = item->mapRectToScene(QRectF(size, 0, 3, size));
      EXPECT_EQ(inked(grab.copy(outside.toAlignedRect())), 0) << id.toStdString();
    }
  }

  for (const QString& name : mirroredNames) {
    auto* ltr = qobject_cast<ZdsIcon*>(findQuickItem(view->rootObject(), "ltr-" + name));
    auto* rtl = qobject_cast<ZdsIcon*>(findQuickItem(view->rootObject(), "rtl-" + name));
    ASSERT_TRUE(ltr && rtl) << name.toStdString();
    const bool mirrors = ZdsGlyphs::byName(name)->mirror;
    EXPECT_EQ(rtl->mirrored(), mirrors);
    EXPECT_FALSE(ltr->mirrored());
    const QImage left = cropItem(grab, ltr);
    const QImage right = cropItem(grab, rtl);
    const QImage expected = mirrors ? left.mirrored(true, false) : left;
    int differing = 0;
    for (int y = 0; y < left.height(); ++y) {
      for (int x = 0; x < left.width(); ++x) {
        differing += std::abs(qGray(expected.pixel(x, y)) - qGray(right.pixel(x, y))) > 24 ? 1 : 0;
      }
    }
    EXPECT_LE(differing, 2) << name.toStdString();
    if (mirrors) {
      EXPECT_NE(left, left.mirrored(true, false)) << name.toStdString();  // not symmetric by chance
    }
  }
}

TEST(ZdsIconTest, RepaintsOnlyWhenGlyphColourOrMirrorChange) {
  ZdsIcon icon;
  icon.setGlyph("arrowRight");
  icon.setColor(Qt::black);
  const int base = icon.repaintRequests();
  icon.setColor(Qt::black);
  icon.setGlyph("arrowRight");
  EXPECT_EQ(icon.repaintRequests(), base);
  icon.setColor(Qt::red);
  EXPECT_EQ(icon.repaintRequests(), base + 1);
  icon.setRightToLeft(true);
  EXPECT_TRUE(icon.mirrored());
  EXPECT_EQ(icon.repaintRequests(), base + 2);
  icon.setGlyph("chevronDown");
  EXPECT_FALSE(icon.mirrored());  // never mirrors, whatever the direction
  icon.setColor(QColor());
  EXPECT_EQ(icon.effectiveColor(), QColor(Qt::black));
}

TEST(ZdsIconTest, FollowsTheInterfaceLanguageUnlessTold) {
  for (const auto& [language, mirrors] : {std::pair{"ar", true}, std::pair{"it", false}}) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setUiLanguage(QString::fromLatin1(language));
    QQmlComponent component(&engine);
    component.setData("import Zelvane\nZdsIcon { glyph: \"arrowRight\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* icon = qobject_cast<ZdsIcon*>(object.get());
    ASSERT_NE(icon, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(icon->mirrored(), mirrors) << language;
    icon->setRightToLeft(!mirrors);  // an explicit direction wins
    EXPECT_EQ(icon->mirrored(), !mirrors) << language;
    // A button's trailing arrow follows the same language.
    QQmlComponent button(&engine);
    button.setData("import Zelvane\nZdsButton { label: \"Avanti\"; trailing: \"arrowRight\" }", QUrl());
    std::unique_ptr<QObject> made(button.create());
    ASSERT_NE(made, nullptr) << button.errorString().toStdString();
    EXPECT_EQ(made->property("rightToLeft").toBool(), mirrors) << language;
  }
}

}  // namespace
}  // namespace zelvane
