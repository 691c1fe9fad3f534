// Selecting the style makes `import QtQuick.Controls` give the Zds controls,
// the chip and the segmented button among them. A style is chosen once per
// process, so the check runs in a child process of this test program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_font_book.h"

namespace zelvane {
namespace {

// Marks the child run. The parent sets it below, so the same test body takes the other branch
// there instead of starting yet another child.
constexpr const char* childVariable = "ZDS_CONTROLS_STYLE_CHILD";

TEST(ZdsControlsStyleTest, ImportedControlsAreTheZdsControls) {
  if (qEnvironmentVariableIsSet(childVariable)) {
    // The style is chosen before the engine exists, since the first load of the Controls import
    // settles which style the process gets.
    ZdsControlsStyle::select();
    EXPECT_EQ(ZdsControlsStyle::selected(), "ZdsStyle");
    ZdsFontBook::ensureLoaded();
    QQmlEngine engine;
    ZdsControlsStyle::addImportPath(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
Item {
    property var button: Button { text: "Save" }
    property var chip: Chip { text: "Documents" }
    property var segments: SegmentedButton { segments: ["Day", "Week"] }
}
)",
                      QUrl(QStringLiteral("qrc:/style_test.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    for (const char* name : {"button", "chip", "segments"}) {
      auto* control = root->property(name).value<QObject*>();
      ASSERT_TRUE(control) << name;
      // indexOfProperty gives -1 for a property the type lacks. A control from another style could
      // load without errors, but it would fail here.
      EXPECT_GE(control->metaObject()->indexOfProperty("zdsTheme"), 0) << name;
    }
    EXPECT_EQ(root->property("button").value<QObject*>()->property("variant").toString(), "filled");
    return;
  }
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(childVariable, "1");
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The filter keeps the child to this one test, which is why its summary must read "1 test".
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ZdsControlsStyleTest.ImportedControlsAreTheZdsControls")});
  // False on a timeout (120000 ms is two minutes) or when the child never started.
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // Exit code 0 alone could also mean that the filter matched nothing, so the summary must show
  // that one test ran.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace zelvane
