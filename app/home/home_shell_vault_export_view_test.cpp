// The vault export's password dialog rendered offscreen over a root
// navigator through the root's dialog host (screenshots in the build
// folder): a refused password brings the dialog back with its error under
// the field in the error colour, an empty one with its own error, the right
// one ends the step with one save; Escape and Cancel answer none; in Arabic
// the dialog is mirrored.
#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/home/home_shell_inputs.h"
#include "app/home/home_shell_vault_export.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using testing::saveScreenshot;

// Records the password before comparing it, so `asked` lists refused attempts as well as the
// accepted one. The parameters are taken by value because a coroutine keeps its own copies in its
// frame, where a reference could outlive the caller's argument.
QCoro::Task<bool> acceptsOnly(std::string accepted, std::shared_ptr<std::vector<std::string>> asked,
                              std::string password) {
  asked->push_back(password);
  co_return password == accepted;
}

// Counts the call and answers a fixed artifact; no file is written at the path it names.
QCoro::Task<std::optional<VaultExportArtifact>> recordSave(std::shared_ptr<int> saves) {
  ++*saves;
  VaultExportArtifact artifact;
  artifact.fileName = "zelvane-vault-20291231-120000.zip";
  artifact.path = "/home/owner/zelvane-vault-20291231-120000.zip";
  co_return artifact;
}

// Each test shows the stage's view, starts an export over a shell from shellIn and then drives the
// dialog by item name. The two recorders, asked_ and saves_, are shared by all shells a test
// makes, so their contents add up over several exports.
class HomeShellVaultExportViewTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the record enters stores_ when runtime_ already
  // stands over them.
  HomeShellVaultExportViewTest() { session_test::storeUngatedRecordOfA(stores_); }

  std::shared_ptr<HomeShellShared> shellIn(const char* language) {
    HomeShellInputs inputs;
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.authenticationGeneration = 1;
    // Answers the same generation as the field above, so the session counts as unchanged for the
    // whole export.
    inputs.currentAuthenticationGeneration = [] { return std::int64_t{1}; };
    inputs.sessionRuntime = runtime_.runtime.get();
    inputs.dialogHost = routeDialogHostOver(stage_.context(inputs.locale));
    // The closure captures a copy of the shared pointer instead of `this`, so the list lives as
    // long as any closure or coroutine that writes to it.
    auto asked = asked_;
    inputs.verifyVaultPasswordOnlyForExport = [asked](ZelvaneRuntimeSession, std::string password) {
      return acceptsOnly("correct horse", asked, std::move(password));
    };
    auto saves = saves_;
    inputs.saveVaultExport = [saves](ZelvaneRuntimeSession, std::function<void(double)>) { return recordSave(saves); };
    return std::make_shared<HomeShellShared>(std::move(inputs));
  }

  // Can give null while no dialog shows. The tests dereference the result directly, so they first
  // wait with dialogWithError.
  QQuickItem* item(const char* name) { return stage_.find(QString::fromLatin1(name)); }
  // A failed ASSERT here leaves only this helper, not the calling test; the streamed name tells
  // which click went wrong.
  void click(const char* name) { ASSERT_TRUE(stage_.click(QString::fromLatin1(name))) << name; }
  // Waits until a dialog shows whose error line reads `errorText`.
  bool dialogWithError(const QString& errorText) {
    // Looks the items up anew on each poll, because a refused password replaces the dialog and its
    // items. An empty `errorText` matches the first dialog, whose error item exists with an empty
    // text.
    return QTest::qWaitFor([&] {
      QQuickItem* error = item("vault-export-password-error");
      return item("vault-export-password-dialog") != nullptr && error != nullptr &&
             error->property("text").toString() == errorText;
    });
  }
  double top(const char* name) { return item(name)->mapToScene(QPointF(0, 0)).y(); }
  // Maps the lower edge to scene coordinates, so it can be subtracted from the top of an item with
  // another parent: top of the field minus bottom of the body gives the gap of 12.
  double bottom(const char* name) { return item(name)->mapToScene(QPointF(0, item(name)->height())).y(); }

  testing::DialogStage stage_;
  session_test::SessionStores stores_;
  // Built from stores_, so it must stay declared after it.
  session_test::SessionRuntimeInstance runtime_{stores_};
  std::shared_ptr<std::vector<std::string>> asked_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> saves_ = std::make_shared<int>(0);
};

TEST_F(HomeShellVaultExportViewTest, ARefusedPasswordBringsTheDialogBackWithItsErrorUntilTheRightOne) {
  ASSERT_TRUE(stage_.showView(560, 480)) << stage_.error().toStdString();
  // The export runs on while the test goes ahead; `exported` is polled for `done`, and the waits
  // below turn the event loop that the dialog needs.
  auto exported = observe(exportHomeShellVault(shellIn("en"), {}));
  ASSERT_TRUE(dialogWithError(QString()));
  // dialogWithError checks only presence and text, so the loop runs on a little before positions
  // are read and keys are sent.
  QTest::qWait(350);
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), QStringLiteral("Confirm Vault export"));
  EXPECT_EQ(item("vault-export-password-body")->property("text").toString(),
            QStringLiteral("Enter your Zelvane password to authorize the decrypted ZIP."));
  EXPECT_EQ(item("vault-export-password-field")->property("label").toString(), QStringLiteral("Zelvane password"));
  EXPECT_EQ(item("vault-export-password-cancel-button")->property("label").toString(), QStringLiteral("Cancel"));
  EXPECT_EQ(item("vault-export-password-confirm-button")->property("label").toString(), QStringLiteral("Export"));
  EXPECT_FALSE(item("vault-export-password-error")->isVisible());
  // The field sits 12 px below the text and hides what is typed.
  EXPECT_DOUBLE_EQ(top("vault-export-password-field") - bottom("vault-export-password-body"), 12.0);
  EXPECT_EQ(item("vault-export-password-field")->property("echoMode").toInt(), 2);  // TextInput.Password
  EXPECT_EQ(item("vault-export-password-field")->property("passwordCharacter").toString(), QStringLiteral("\u2022"));
  const QImage first = stage_.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(first, "home_shell_vault_export_password_dialog.png").isEmpty());

  // A wrong password: a new dialog with the refusal under the field.
  testing::typeText(stage_.view(), QStringLiteral("wrong horse"));
  click("vault-export-password-confirm-button");
  ASSERT_TRUE(dialogWithError(QStringLiteral("Invalid password. Try again.")));
  QTest::qWait(350);
  EXPECT_EQ(*asked_, std::vector<std::string>{"wrong horse"});
  // The refusal does not end the export: the same task is still waiting on the new dialog.
  EXPECT_FALSE(exported->done);
  QQuickItem* error = item("vault-export-password-error");
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("color").value<QColor>(), QColor(0xFFA3332F));
  EXPECT_DOUBLE_EQ(top("vault-export-password-error") - bottom("vault-export-password-field"), 8.0);
  // The refused text is not carried over, which is also what makes the next click submit an empty
  // field.
  EXPECT_EQ(item("vault-export-password-field")->property("text").toString(), QString());
  const QImage refused = stage_.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(refused, "home_shell_vault_export_password_error.png").isEmpty());

  // Export with an empty field: asked again, nothing checked.
  click("vault-export-password-confirm-button");
  // This text differs from the refusal before it, so the wait cannot be met by the dialog that was
  // just confirmed.
  ASSERT_TRUE(dialogWithError(QStringLiteral("Enter your Zelvane password.")));
  QTest::qWait(350);
  EXPECT_EQ(asked_->size(), 1u);

  // The right one, submitted from the field.
  stage_.view()->requestActivate();
  testing::typeText(stage_.view(), QStringLiteral("correct horse"));
  QTest::keyClick(stage_.view(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return exported->done; }));
  ASSERT_FALSE(exported->error);
  // Two layers: the outer `value` is the finished task's result, the inner optional is the
  // export's own answer, empty when the user backs out.
  ASSERT_TRUE(exported->value->has_value());
  EXPECT_EQ((*exported->value)->fileName, "zelvane-vault-20291231-120000.zip");
  // Three submissions but two entries, since the empty one never reached the check.
  EXPECT_EQ(*asked_, (std::vector<std::string>{"wrong horse", "correct horse"}));
  EXPECT_EQ(*saves_, 1);
}

TEST_F(HomeShellVaultExportViewTest, EscapeAndCancelAnswerNoneWithoutASave) {
  ASSERT_TRUE(stage_.showView(560, 480)) << stage_.error().toStdString();
  auto escaped = observe(exportHomeShellVault(shellIn("en"), {}));
  ASSERT_TRUE(dialogWithError(QString()));
  QTest::qWait(350);
  stage_.view()->requestActivate();
  QTest::keyClick(stage_.view(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return escaped->done; }));
  ASSERT_FALSE(escaped->error);
  EXPECT_EQ(*escaped->value, std::nullopt);

  // A second export in the same window; the Italian label checked below shows that the dialog
  // belongs to the new shell.
  auto cancelled = observe(exportHomeShellVault(shellIn("it"), {}));
  ASSERT_TRUE(dialogWithError(QString()));
  QTest::qWait(350);
  EXPECT_EQ(item("vault-export-password-cancel-button")->property("label").toString(), QStringLiteral("Annulla"));
  // The right password is typed before cancelling, so an empty asked_ proves that Cancel drops the
  // text unchecked.
  testing::typeText(stage_.view(), QStringLiteral("correct horse"));
  click("vault-export-password-cancel-button");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->done; }));
  ASSERT_FALSE(cancelled->error);
  EXPECT_EQ(*cancelled->value, std::nullopt);
  EXPECT_TRUE(asked_->empty());
  EXPECT_EQ(*saves_, 0);
}

TEST_F(HomeShellVaultExportViewTest, InArabicTheDialogIsMirrored) {
  ASSERT_TRUE(stage_.showView(560, 480)) << stage_.error().toStdString();
  auto exported = observe(exportHomeShellVault(shellIn("ar"), {}));
  ASSERT_TRUE(dialogWithError(QString()));
  QTest::qWait(350);
  testing::typeText(stage_.view(), QStringLiteral("wrong"));
  click("vault-export-password-confirm-button");
  ASSERT_TRUE(dialogWithError(QString::fromUtf8("كلمة المرور غير صحيحة. حاول مرة أخرى.")));
  QTest::qWait(350);
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), QString::fromUtf8("تأكيد تصدير الخزنة"));
  // Mirrored: Export sits left of Cancel.
  const double exportX = item("vault-export-password-confirm-button")->mapToScene(QPointF(0, 0)).x();
  // Both values are left edges in scene coordinates, so they compare directly whatever the
  // mirroring does inside the dialog.
  const double cancelX = item("vault-export-password-cancel-button")->mapToScene(QPointF(0, 0)).x();
  EXPECT_LT(exportX, cancelX);
  const QImage grab = stage_.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "home_shell_vault_export_password_error_ar.png").isEmpty());
  // Ends the export that is still waiting after the refusal, and shows that cancelling a repeated
  // dialog also answers none.
  click("vault-export-password-cancel-button");
  ASSERT_TRUE(QTest::qWaitFor([&] { return exported->done; }));
  EXPECT_EQ(*exported->value, std::nullopt);
}

}  // namespace
}  // namespace zelvane
