// Renders the 11 offered languages (autonym and one sample text each) in an
// offscreen window, writes the picture into the build folder
// (bin/l10n_sheet.png) and checks what a reader would see: every character
// has a glyph in the font used, and Arabic is laid out right to left.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

// The one place that chooses the sheet's fonts: Debian's packaged families
// per language (fonts-inter, fonts-noto-core, fonts-noto-cjk), until the
// design system bundles its own.
QString sheetFontFamily(const QString& languageCode) {
  if (languageCode == u"ar") return QStringLiteral("Noto Sans Arabic");
  if (languageCode == u"zh") return QStringLiteral("Noto Sans CJK SC");
  if (languageCode == u"ja") return QStringLiteral("Noto Sans CJK JP");
  if (languageCode == u"ko") return QStringLiteral("Noto Sans CJK KR");
  return QStringLiteral("Inter");
}

struct SheetRow {
  QString tag;
  QString autonym;
  QString sample;
  QString family;
  bool rightToLeft = false;
};

QList<SheetRow> sheetRows() {
  QList<SheetRow> rows;
  for (const ZelvaneLocaleDescriptor& descriptor : ZelvaneLocaleRegistry::descriptors()) {
    const ZelvaneLocalizations localizations = ZelvaneLocalizations::lookup(descriptor.locale);
    // Chinese and Japanese put no space between sentences.
    const QString language = localizations.locale().languageCode();
    const QString separator = language == u"zh" || language == u"ja" ? QString() : QStringLiteral(" ");
    rows.append({descriptor.tag, ZelvaneLocaleRegistry::autonym(descriptor.locale),
                 localizations.onboardingTitle() + separator + localizations.itemsInVault(3), sheetFontFamily(language),
                 localizations.locale().textDirection() == Qt::RightToLeft});
  }
  return rows;
}

bool isHanOrKana(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

TEST(ZelvaneLocalizationSheet, TheFontOfEveryLanguageHasEveryCharacterOfItsTexts) {
  for (const SheetRow& row : sheetRows()) {
    SCOPED_TRACE(row.tag.toStdString());
    const QFont font(row.family);
    ASSERT_EQ(QFontInfo(font).family(), row.family) << "font family not installed (scripts/setup installs it)";
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    int ideographs = 0;
    for (const char32_t c : (row.autonym + row.sample).toUcs4()) {
      EXPECT_TRUE(raw.supportsCharacter(c)) << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
      if (isHanOrKana(c)) ++ideographs;
    }
    const bool cjk = row.tag == u"zh-CN" || row.tag == u"ja" || row.tag == u"ko";
    if (cjk) {
      EXPECT_GT(ideographs, 5) << "the sample is not written in its script";
    }
  }
}

// The bounds of the pixels darker than the background inside a rectangle.
QRect inkBounds(const QImage& image, const QRect& area) {
  QRect ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 160) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

// Repeater delegates are children of the view's items, not of its QObject tree.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

QRect sceneRect(const QQuickItem& item) {
  const QPointF topLeft = item.mapToScene(QPointF(0, 0));
  return QRectF(topLeft, QSizeF(item.width(), item.height())).toAlignedRect();
}

TEST(ZelvaneLocalizationSheet, RendersEveryLanguageArabicRightToLeft) {
  zelvane::testing::useTestSceneGraph();
  QVariantList rows;
  for (const SheetRow& row : sheetRows()) {
    rows.append(QVariantMap{{QStringLiteral("tag"), row.tag},
                            {QStringLiteral("autonym"), row.autonym},
                            {QStringLiteral("sample"), row.sample},
                            {QStringLiteral("family"), row.family},
                            {QStringLiteral("rightToLeft"), row.rightToLeft}});
  }
  QQuickView view;
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  view.setInitialProperties({{QStringLiteral("rows"), rows}});
  const QString source = QFINDTESTDATA("l10n/qml/LocalizationSheet.qml");
  ASSERT_FALSE(source.isEmpty());
  view.setSource(QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()));
  ASSERT_EQ(view.status(), QQuickView::Ready)
      << (view.errors().isEmpty() ? std::string() : view.errors().first().toString().toStdString());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage image = view.grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("l10n_sheet.png"));
  ASSERT_TRUE(image.save(path)) << path.toStdString();

  for (const SheetRow& row : sheetRows()) {
    SCOPED_TRACE(row.tag.toStdString());
    auto* autonym = findItem(view.rootObject(), QStringLiteral("autonym-") + row.tag);
    auto* sample = findItem(view.rootObject(), QStringLiteral("sample-") + row.tag);
    ASSERT_NE(autonym, nullptr);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(autonym->property("text").toString(), row.autonym);
    EXPECT_EQ(sample->property("text").toString(), row.sample);
    EXPECT_EQ(sample->property("font").value<QFont>().family(), row.family);

    // The direction comes from the toolkit's localisation of the locale: only Arabic is right to left.
    EXPECT_EQ(row.rightToLeft, row.tag == u"ar");
    EXPECT_EQ(row.sample.isRightToLeft(), row.tag == u"ar");
    const int alignment = sample->property("effectiveHorizontalAlignment").toInt();
    EXPECT_EQ(alignment, row.rightToLeft ? Qt::AlignRight : Qt::AlignLeft);

    // What was drawn: the autonym's ink hugs the start edge of its line, the right edge in Arabic.
    const QRect area = sceneRect(*autonym);
    const QRect ink = inkBounds(image, area);
    ASSERT_FALSE(ink.isEmpty()) << "nothing drawn";
    if (row.rightToLeft) {
      EXPECT_LE(area.right() - ink.right(), 4);
      EXPECT_GT(ink.left() - area.left(), area.width() / 2);
    } else {
      EXPECT_LE(ink.left() - area.left(), 4);
      EXPECT_GT(area.right() - ink.right(), area.width() / 2);
    }
  }
}

}  // namespace
}  // namespace zelvane
