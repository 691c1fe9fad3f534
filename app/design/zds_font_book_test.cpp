#include "app/design/zds_font_book.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryFile>
#include <QTextLayout>
#include <algorithm>

#include "app/design/zds_font_face.h"
#include "app/design/zds_typography.h"

namespace zelvane {
namespace {

constexpr ZdsRamp kRamps[] = {ZdsRamp::touch, ZdsRamp::pointer};
constexpr ZdsScript kScripts[] = {ZdsScript::latin, ZdsScript::cyrillic, ZdsScript::arabic, ZdsScript::cjk};

// One sample text per script, set in the sheet too.
QString sampleOf(ZdsScript script) {
  switch (script) {
    case ZdsScript::latin:
      return QStringLiteral("Cassaforte digitale 0123456789");
    case ZdsScript::cyrillic:
      return QStringLiteral("Цифровое наследие");
    case ZdsScript::arabic:
      return QStringLiteral("الخزنة الرقمية");
    case ZdsScript::cjk:
      return QStringLiteral("数字遗产保险库");
  }
  return {};
}

// The families of the glyph runs that Qt lays a text out in.
QStringList familiesUsed(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QString family = run.rawFont().familyName();
    if (!families.contains(family)) families << family;
  }
  return families;
}

// The ink of a text: the sum of its coverage, in pixels.
double inkOf(const QFont& font, const QString& text) {
  QImage image(1600, 300, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(10, 220), text);
  painter.end();
  double ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) ink += (255 - row[x]) / 255.0;
  }
  return ink;
}

// The width of the vertical stem of an "l" at mid-height, in pixels of
// coverage (the sum across the row, so antialiased edges count in part).
double stemOf(const QFont& font) {
  QImage image(400, 400, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(100, 300), QStringLiteral("l"));
  painter.end();
  const uchar* row = image.constScanLine(200);
  double width = 0;
  for (int x = 0; x < image.width(); ++x) width += (255 - row[x]) / 255.0;
  return width;
}

QFont interAt(int weight, int pixelSize) {
  ZdsTextStyle style = ZdsTypography::sans(0xFF000000, pixelSize, 13, std::nullopt, 0.0, weight);
  QFont font = ZdsFontBook::font(style);
  font.setPixelSize(pixelSize);
  return font;
}

TEST(ZdsFontBookTest, LoadsEveryPlannedFaceFromTheBundle) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  const QStringList installed = QFontDatabase::families();
  const QList<ZdsFontFace> plan = ZdsFontFace::plan();
  EXPECT_EQ(plan.size(), 25);  // 22 faces and the Latin Extended parts of the three Fraunces faces
  for (const ZdsFontFace& face : plan) {
    EXPECT_TRUE(ZdsFontBook::loadedFamilies().contains(face.familyName())) << face.familyName().toStdString();
    EXPECT_TRUE(installed.contains(face.familyName())) << face.familyName().toStdString();
  }
}

// The application's default font (for text that sets none) is a bundled face
// in every script, and the samples of all scripts are drawn by bundled faces:
// such text never starts the system's font search, which costs a start
// tens of milliseconds on a machine with many fonts.
TEST(ZdsFontBookTest, TheDefaultFontDrawsEveryScriptWithBundledFaces) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  for (const ZdsScript script : kScripts) {
    SCOPED_TRACE(static_cast<int>(script));
    const QFont font = ZdsFontBook::defaultFont(script);
    EXPECT_TRUE(QFontInfo(font).family().startsWith("Zelvane ")) << QFontInfo(font).family().toStdString();
    for (const ZdsScript other : kScripts) {
      for (const QString& family : familiesUsed(sampleOf(other), font)) {
        EXPECT_TRUE(family.startsWith("Zelvane ")) << family.toStdString();
      }
    }
  }
  EXPECT_EQ(QFontInfo(ZdsFontBook::defaultFont(ZdsScript::arabic)).family(),
            ZdsFontFace::of(ZdsTypography::forScript(ZdsTypography::textTheme(ZdsTypography::pointer()).bodyMedium,
                                                     ZdsScript::arabic))
                ->familyName());
}

TEST(ZdsFontBookTest, RefusesAMissingOrForeignBundle) {
  EXPECT_FALSE(ZdsFontBook::loadBundle(QStringLiteral("/nonexistent/zelvane_fonts.rcc")));
  QTemporaryFile foreign;
  ASSERT_TRUE(foreign.open());
  foreign.write("not a resource file");
  foreign.flush();
  EXPECT_FALSE(ZdsFontBook::loadBundle(foreign.fileName()));
}

TEST(ZdsFontBookTest, EveryStyleResolvesToItsOwnFaceInEveryScript) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  for (const ZdsRamp ramp : kRamps) {
    for (const ZdsScript script : kScripts) {
      for (const auto& field : ZdsTextStyles::fields()) {
        const ZdsTextStyle style = ZdsTypography::forScript(ZdsTypography::styles(ramp).*field.member, script);
        const QString expected = ZdsFontFace::of(style)->familyName();
        const QFont font = ZdsFontBook::font(style);
        SCOPED_TRACE(std::string(field.name) + " ramp " + std::to_string(static_cast<int>(ramp)) + " script " +
                     std::to_string(static_cast<int>(script)));
        EXPECT_EQ(QFontInfo(font).family(), expected);
        EXPECT_NEAR(QFontInfo(font).pixelSize(), style.fontSize.value_or(14), 0.5);
        // The sample of the script is drawn by bundled faces alone.
        for (const QString& family : familiesUsed(sampleOf(script), font)) {
          EXPECT_TRUE(family.startsWith("Zelvane ")) << family.toStdString();
        }
      }
    }
  }
}

TEST(ZdsFontBookTest, FallbacksNameTheBundledFacesInTheirOrder) {
  EXPECT_EQ(ZdsFontBook::families(ZdsTypography::touch().body),
            (QStringList{"Zelvane Inter 400 o14", "Roboto", "Zelvane NotoSansArabic 400", "Zelvane NotoSansCJKSC 400",
                         "sans-serif"}));
  EXPECT_EQ(ZdsFontBook::families(ZdsTypography::touch().title),
            (QStringList{"Zelvane Inter 650 o14", "Roboto", "Zelvane NotoSansArabic 600", "Zelvane NotoSansCJKSC 400",
                         "sans-serif"}));
  EXPECT_EQ(ZdsFontBook::families(ZdsTypography::pointer().code),
            (QStringList{"Zelvane JetBrains Mono 600 zero", "Menlo", "Consolas", "Zelvane NotoSansArabic 600",
                         "Zelvane NotoSansCJKSC 400", "monospace"}));
  EXPECT_EQ(ZdsFontBook::families(ZdsTypography::touch().serifDisplay),
            (QStringList{"Zelvane Fraunces 420 o144", "Zelvane Fraunces 420 o144 ext", "Georgia",
                         "Zelvane NotoSansArabic 400", "Zelvane NotoSansCJKSC 400", "serif"}));
  EXPECT_EQ(ZdsFontBook::families(ZdsTypography::touch().wordmark).front(), "Zelvane Fraunces 540 o18");
  // Latin text in an Arabic style falls through to the next bundled face.
  const ZdsTextStyle arabicBody = ZdsTypography::forScript(ZdsTypography::touch().body, ZdsScript::arabic);
  EXPECT_EQ(ZdsFontBook::families(arabicBody).front(), "Zelvane NotoSansArabic 400");
}

TEST(ZdsFontBookTest, LatinExtendedSerifTextStaysInTheSerif) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  QStringList used =
      familiesUsed(QStringLiteral("Łódź, Dvořák, Ærø"), ZdsFontBook::font(ZdsTypography::touch().serifTitle));
  used.sort();
  EXPECT_EQ(used.join(" | ").toStdString(), "Zelvane Fraunces 440 o20 | Zelvane Fraunces 440 o20 ext");
}

TEST(ZdsFontBookTest, InBetweenWeightsDrawInBetweenStrokes) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  const QString text = QStringLiteral("Illumination 1234");
  double lastInk = 0, lastStem = 0;
  for (const int weight : {400, 500, 560, 600, 650, 700}) {
    const double ink = inkOf(interAt(weight, 96), text);
    const double stem = stemOf(interAt(weight, 240));
    std::printf("Inter weight %d: ink %.0f px, stem %.2f px\n", weight, ink, stem);
    EXPECT_GT(ink, lastInk * 1.02) << weight;
    EXPECT_GT(stem, lastStem + 0.5) << weight;
    lastInk = ink;
    lastStem = stem;
  }
}

TEST(ZdsFontBookTest, FrozenFeaturesAreTheDefaultGlyphs) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  // Tabular figures share one advance (within the font's own interpolation
  // of about 0.2 %); the proportional ones of the same weight differ by a
  // third.
  const auto spreadOfDigits = [](const ZdsTextStyle& style) {
    const QFontMetricsF metrics(ZdsFontBook::font(style));
    double narrowest = 1e9, widest = 0;
    for (const QChar digit : QStringLiteral("0123456789")) {
      narrowest = std::min(narrowest, metrics.horizontalAdvance(digit));
      widest = std::max(widest, metrics.horizontalAdvance(digit));
    }
    return widest / narrowest;
  };
  EXPECT_LT(spreadOfDigits(ZdsTypography::touch().numeric), 1.005);
  EXPECT_GT(spreadOfDigits(ZdsTypography::touch().button), 1.3);  // same face, without "tnum"

  const auto glyphOfZero = [](const ZdsTextStyle& style) {
    return QRawFont::fromFont(ZdsFontBook::font(style)).glyphIndexesForString(QStringLiteral("0")).value(0);
  };
  const quint32 slashed = glyphOfZero(ZdsTypography::touch().mono);     // "zero" frozen in
  const quint32 plain = glyphOfZero(ZdsTypography::touch().monoSmall);  // same weight, no feature
  EXPECT_NE(slashed, 0u);
  EXPECT_NE(slashed, plain);
}

TEST(ZdsFontBookTest, LicencesTravelWithTheFonts) {
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  const std::pair<const char*, const char*> table[] = {
      {"inter-license.txt", "open font license"},         {"noto-sans-arabic-license.txt", "open font license"},
      {"noto-sans-cjk-license.txt", "open font license"}, {"fraunces-license.txt", "open font license"},
      {"jetbrains-mono-license.txt", "apache-2"},         {"apache-2.0.txt", "apache license"},
  };
  for (const auto& [name, licence] : table) {
    QFile file(ZdsFontBook::licenceFolder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    EXPECT_TRUE(file.readAll().toLower().contains(licence)) << name;
  }
}

}  // namespace
}  // namespace zelvane
