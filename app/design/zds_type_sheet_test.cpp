// Renders the type sheet offscreen into the build folder
// (design_type_sheet.png) and checks the fonts its texts were set in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "app/design/zds_font_book.h"
#include "app/design/zds_font_face.h"
#include "app/design/zds_theme_data.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

// The item of an object name anywhere below an item (Repeater's items are
// children of the visual tree, not of the Repeater).
const QQuickItem* findItem(const QQuickItem* root, const QString& name) {
  // Depth first, testing the item itself before its children, so the first match in child order
  // wins if a name occurs twice.
  if (root->objectName() == name) return root;
  for (const QQuickItem* child : root->childItems()) {
    if (const QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

TEST(ZdsTypeSheetTest, RendersEveryStyleOnBothRampsInFourScripts) {
  // Stops early if the fonts fail to load, as the family checks below depend on them.
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  const QStringList samples{QStringLiteral("Cassaforte 0123456789 àèéìòù"), QStringLiteral("Хранилище 0123456789"),
                            QStringLiteral("الخزنة الرقمية ٠١٢٣"), QStringLiteral("数字遗产保险库 0123456789")};
  // Initial properties have to be set before setSource, which creates the root object.
  view.setInitialProperties({{"samples", samples}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/design/qml/ZdsTypeSheet.qml")));
  // Also guards the next lines, since rootObject is null when loading failed. value(0) tolerates
  // an empty error list.
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  QQuickItem* root = view.rootObject();
  // Sizes the window to the whole sheet so that the grabbed image is not cropped.
  view.resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  int checked = 0;
  for (int column = 0; column < 8; ++column) {
    // Columns 0 to 3 are the touch ramp and 4 to 7 the pointer ramp, each running through the
    // scripts by enumerator value: column 6 is the pointer ramp with script 2.
    const auto ramp = column < 4 ? ZdsRamp::touch : ZdsRamp::pointer;
    const auto script = static_cast<ZdsScript>(column % 4);
    const ZdsThemeData* theme =
        ZdsThemeData::resolve(ramp, ramp == ZdsRamp::touch ? ZdsTargets::touch : ZdsTargets::pointer, script);
    for (const auto& field : ZdsTextStyles::fields()) {
      const QString name = QStringLiteral("sample-%1-%2").arg(column).arg(field.name);
      const QQuickItem* text = findItem(root, name);
      ASSERT_NE(text, nullptr) << name.toStdString();
      const QFont font = text->property("font").value<QFont>();
      // QFontInfo reports the family really used, whereas QFont repeats the one requested, so a
      // silent fallback to another font fails here.
      EXPECT_EQ(QFontInfo(font).family(), ZdsFontFace::of(theme->text().*field.member)->familyName())
          << name.toStdString();
      ++checked;
    }
  }
  // Would fail if the field table were empty and the inner loop checked nothing.
  EXPECT_EQ(checked, 8 * ZdsTextStyles::count);

  const QImage image = view.grabWindow();
  ASSERT_FALSE(image.isNull());
  // Goes one level above the folder of the test executable.
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("../design_type_sheet.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  std::printf("Type sheet: %s (%dx%d)\n", qPrintable(QDir::cleanPath(path)), image.width(), image.height());
}

}  // namespace
}  // namespace zelvane
