// The real file dialogs in an offscreen window: without a portal they are
// Qt's own dialogs, which must open inside the app's window (they need the
// folder-list module and a parent window) and answer none when rejected.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/platform/dialogs/file_open_dialog.h"
#include "app/platform/dialogs/file_save_dialog.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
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

constexpr char kSuggested[] = "zelvane-vault-20261228-070000.zip";

// The visible text field of the dialog's window that holds `text`, or null.
QQuickItem* fieldHolding(QQuickWindow& window, const QString& text) {
  for (QQuickItem* item : window.findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickTextField") && item->isVisible() && item->property("text").toString() == text) {
      return item;
    }
  }
  return nullptr;
}

// The visible buttons of the dialog's window, by their text.
QStringList buttonTexts(QQuickWindow& window) {
  QStringList texts;
  for (QQuickItem* item : window.findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickAbstractButton") && item->isVisible()) texts << item->property("text").toString();
  }
  return texts;
}

// The save dialog picking a path for kSuggested, shown in an app window.
class QuickFileSaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(900, 600);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    running_ = pick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown_ = shownDialogIn(window_)) != nullptr; }, 5000))
        << "the dialog did not show in the window";
  }
  QCoro::Task<void> pick() { answer_ = co_await dialog_.pickSavePath(kSuggested); }
  // Types `name` over the text of the name field that holds `shownName`.
  void typeName(const QString& shownName, const char* name) {
    QQuickItem* field = fieldHolding(window_, shownName);
    ASSERT_NE(field, nullptr) << "no file-name field holding " << shownName.toStdString();
    field->forceActiveFocus();
    QTest::keyClick(&window_, Qt::Key_A, Qt::ControlModifier);
    for (const char* c = name; *c != 0; ++c) QTest::keyClick(&window_, *c);
  }
  // Ends the dialog (accept or reject) and answers the pick's result.
  std::optional<std::string> finish(const char* how) {
    QMetaObject::invokeMethod(shown_, how);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer_.has_value(); }, 5000));
    return answer_.value_or(std::nullopt);
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  QuickFileSaveDialog dialog_{engine_};
  std::optional<std::optional<std::string>> answer_;
  QCoro::Task<void> running_;
  QObject* shown_ = nullptr;
};

TEST_F(QuickFileSaveDialogTest, OpensInTheAppsWindowWithTheSuggestedNameAndARejectionAnswersNone) {
  EXPECT_EQ(QFileInfo(shown_->property("selectedFile").toUrl().toLocalFile()).fileName(),
            QString::fromLatin1(kSuggested));
  EXPECT_EQ(runToCompletion(dialog_.pickSavePath("second.zip"), std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(finish("reject"), std::nullopt);
}

// Qt's own save dialog answers a name typed into its field as an absolute
// path without a scheme: it is the owner's choice, not a cancel.
TEST_F(QuickFileSaveDialogTest, ANameTypedIntoTheDialogIsTheAnswer) {
  typeName(QString::fromLatin1(kSuggested), "my-vault.zip");
  const QString folder = QFileInfo(shown_->property("selectedFile").toUrl().path()).path();
  EXPECT_EQ(finish("accept"),
            std::optional<std::string>(QDir(folder).filePath(QStringLiteral("my-vault.zip")).toStdString()));
}

// Qt's own save dialog says Save, not Open, and keeps the file's name when
// the owner enters another folder: the suggested name first, then one typed
// over it; the answer is the name in the folder the owner ended in.
TEST_F(QuickFileSaveDialogTest, ItSaysSaveAndKeepsTheNameInEveryFolderTheOwnerEnters) {
  QTemporaryDir first;
  QTemporaryDir second;
  ASSERT_TRUE(first.isValid() && second.isValid());
  QTest::qWait(50);
  const QStringList buttons = buttonTexts(window_);
  EXPECT_TRUE(buttons.contains(QStringLiteral("Save"))) << buttons.join(", ").toStdString();
  EXPECT_FALSE(buttons.contains(QStringLiteral("Open"))) << buttons.join(", ").toStdString();

  const struct {
    const QTemporaryDir* folder;
    const char* typed;  // typed over the name before entering the folder; null: nothing
    const char* kept;
  } steps[] = {{&first, nullptr, kSuggested}, {&second, "my-vault.zip", "my-vault.zip"}};
  QString shownName = QString::fromLatin1(kSuggested);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kept);
    if (step.typed != nullptr) {
      typeName(shownName, step.typed);
      QTest::keyClick(&window_, Qt::Key_Tab);
    }
    shown_->setProperty("currentFolder", QUrl::fromLocalFile(step.folder->path()));
    QTest::qWait(50);
    const QString kept = QString::fromLatin1(step.kept);
    EXPECT_EQ(shown_->property("selectedFile").toUrl().toLocalFile(), QDir(step.folder->path()).filePath(kept));
    EXPECT_NE(fieldHolding(window_, kept), nullptr) << "the name field lost the name";
    shownName = kept;
  }
  const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../file_save_dialog.png"));
  EXPECT_TRUE(window_.grabWindow().save(shot)) << shot.toStdString();
  EXPECT_EQ(finish("accept"),
            std::optional<std::string>(QDir(second.path()).filePath(QStringLiteral("my-vault.zip")).toStdString()));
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
