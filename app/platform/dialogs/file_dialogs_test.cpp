// The real file dialogs in an offscreen window: without a portal they are
// Qt's own dialogs, which must open inside the app's window (they need the
// folder-list module and a parent window) and answer none when rejected.
#include <QDir>
#include <QFileInfo>

#include "app/platform/dialogs/file_open_dialog.h"
#include "app/platform/dialogs/file_save_dialog.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <optional>

#include "app/core/async/run_to_completion.h"

namespace zelvane {
namespace {

// The dialog's implementation popup once it is shown in `window`.
QObject* shownDialogIn(QQuickWindow& window) {
  for (QObject* object : window.findChildren<QObject*>()) {
    if (object->inherits("QQuickFileDialogImpl") && object->property("visible").toBool()) return object;
  }
  return nullptr;
}

TEST(QuickFileOpenDialogTest, OpensInTheAppsWindowAndARejectionAnswersNone) {
  QQmlEngine engine;
  QQuickWindow window;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(dialogParentWindow(), &window);

  QuickFileOpenDialog dialog(engine);
  std::optional<std::optional<PickedLocalFile>> answer;
  auto pick = [&]() -> QCoro::Task<void> { answer = co_await dialog.pickOneFile(); };
  QCoro::Task<void> running = pick();
  QObject* shown = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = shownDialogIn(window)) != nullptr; }, 5000))
      << "the dialog did not show in the window";
  // A second pick while one is open answers none at once.
  EXPECT_EQ(runToCompletion(dialog.pickOneFile(), std::chrono::seconds(1)), std::nullopt);

  QMetaObject::invokeMethod(shown, "reject");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
  EXPECT_EQ(*answer, std::nullopt);
}

TEST(QuickFileSaveDialogTest, OpensInTheAppsWindowWithTheSuggestedNameAndARejectionAnswersNone) {
  QQmlEngine engine;
  QQuickWindow window;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QuickFileSaveDialog dialog(engine);
  std::optional<std::optional<std::string>> answer;
  auto pick = [&]() -> QCoro::Task<void> {
    answer = co_await dialog.pickSavePath("zelvane-vault-20261228-070000.zip");
  };
  QCoro::Task<void> running = pick();
  QObject* shown = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = shownDialogIn(window)) != nullptr; }, 5000))
      << "the dialog did not show in the window";
  EXPECT_EQ(QFileInfo(shown->property("selectedFile").toUrl().toLocalFile()).fileName(),
            QStringLiteral("zelvane-vault-20261228-070000.zip"));
  EXPECT_EQ(runToCompletion(dialog.pickSavePath("second.zip"), std::chrono::seconds(1)), std::nullopt);

  QMetaObject::invokeMethod(shown, "reject");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
  EXPECT_EQ(*answer, std::nullopt);
}

// Qt's own save dialog answers a name typed into its field as an absolute
// path without a scheme: it is the owner's choice, not a cancel.
TEST(QuickFileSaveDialogTest, ANameTypedIntoTheDialogIsTheAnswer) {
  QQmlEngine engine;
  QQuickWindow window;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QuickFileSaveDialog dialog(engine);
  std::optional<std::optional<std::string>> answer;
  auto pick = [&]() -> QCoro::Task<void> {
    answer = co_await dialog.pickSavePath("zelvane-vault-20261228-070000.zip");
  };
  QCoro::Task<void> running = pick();
  QObject* shown = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = shownDialogIn(window)) != nullptr; }, 5000));
  QQuickItem* field = nullptr;
  for (QQuickItem* item : window.findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickTextField") && item->isVisible() &&
        item->property("text").toString() == QStringLiteral("zelvane-vault-20261228-070000.zip")) {
      field = item;
    }
  }
  ASSERT_NE(field, nullptr) << "no file-name field holding the suggested name";
  field->forceActiveFocus();
  QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
  for (char c : std::string("my-vault.zip")) QTest::keyClick(&window, c);
  const QString folder = QFileInfo(shown->property("selectedFile").toUrl().path()).path();
  QMetaObject::invokeMethod(shown, "accept");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
  EXPECT_EQ(*answer, std::optional<std::string>(QDir(folder).filePath(QStringLiteral("my-vault.zip")).toStdString()));
}

TEST(FileDialogUrlTest, ALocalPathFromAFileUrlOrAnAbsolutePathOnly) {
  EXPECT_EQ(localPathOfDialogUrl(QUrl(QStringLiteral("file:///home/a/b.zip"))), QStringLiteral("/home/a/b.zip"));
  EXPECT_EQ(localPathOfDialogUrl(QUrl(QStringLiteral("/home/a/b.zip"))), QStringLiteral("/home/a/b.zip"));
  EXPECT_EQ(localPathOfDialogUrl(QUrl(QStringLiteral("b.zip"))), std::nullopt);
  EXPECT_EQ(localPathOfDialogUrl(QUrl(QStringLiteral("https://example.com/b.zip"))), std::nullopt);
  EXPECT_EQ(localPathOfDialogUrl(QUrl()), std::nullopt);
}

}  // namespace
}  // namespace zelvane
