// The check-in's dialogs rendered offscreen over a root navigator
// (screenshots in the build folder): the unrecoverable-assets question in
// English and Arabic with its answers, and the check-in's password dialog
// reached through the same host (a refused password left open with its
// error, then an accepted one).
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/home/home_shell_check_in.h"
#include "app/home/home_shell_unrecoverable_assets_dialog.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::saveScreenshot;

// Everything but the locale keeps its default. The shell is shared because the check-in created in
// the last test takes it as a shared pointer.
std::shared_ptr<HomeShellShared> shellIn(const char* language) {
  HomeShellInputs inputs;
  inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
  return std::make_shared<HomeShellShared>(std::move(inputs));
}

// Takes finished titles, so these tests cover the dialog and not the lookup of titles by
// reference. The frame keeps the shell alive until the answer arrives.
QCoro::Task<bool> ask(HomeShellDialogHost host, const char* language, std::vector<QString> titles) {
  std::shared_ptr<HomeShellShared> shell = shellIn(language);
  HomeShellUnrecoverableAssetsTexts texts = HomeShellUnrecoverableAssetsTexts::of(*shell);
  // The direction comes from the locale itself, so no language code is compared here.
  const bool rightToLeft = shell->inputs().locale.textDirection() == Qt::RightToLeft;
  co_return co_await showHomeShellUnrecoverableAssetsDialog(std::move(host), std::move(texts), std::move(titles),
                                                            rightToLeft);
}

void click(testing::DialogStage& stage, const char* name) {
  ASSERT_TRUE(stage.click(QString::fromLatin1(name))) << name;
}

TEST(HomeShellUnrecoverableAssetsViewTest, TheDialogNamesTheItemsAndDeleteAnswersTrue) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 560)) << stage.error().toStdString();
  // "Unreadable item" is an ordinary title in this call; the controller treats it like the other
  // one.
  auto answer = observe(ask(routeDialogHostOver(stage.context()), "en",
                            {QStringLiteral("Bitcoin wallet"), QStringLiteral("Unreadable item")}));
  QTest::qWait(350);
  // Ends the test when the dialog did not open, since the lines below dereference what find
  // returns.
  ASSERT_NE(stage.find("z7-unrecoverable-assets-dialog"), nullptr);
  EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(),
            QStringLiteral("Some items cannot be recovered on any device"));
  EXPECT_EQ(stage.find("z7-unrecoverable-assets-body")->property("text").toString(),
            QStringLiteral("The keys for these items are not available on any of your devices, so they cannot be "
                           "sealed for your beneficiaries. The check-in cannot complete while they exist, and "
                           "without a check-in the release countdown continues."));
  EXPECT_EQ(stage.find("z7-unrecoverable-assets-cancel")->property("label").toString(), QStringLiteral("Cancel"));
  EXPECT_EQ(stage.find("z7-unrecoverable-assets-delete")->property("label").toString(),
            QStringLiteral("Delete and complete the check-in"));
  // The first line sits 12 px below the body.
  QQuickItem* body = stage.find("z7-unrecoverable-assets-body");
  QQuickItem* line = stage.find("z7-unrecoverable-assets-item");
  ASSERT_NE(line, nullptr);
  // The title was passed without a bullet; the controller put it in front.
  EXPECT_EQ(line->property("text").toString(), QStringLiteral("\u2022 Bitcoin wallet"));
  // The body's point (0, height) is its lower edge. Mapped to the scene, it can be subtracted from
  // the line's upper edge: a body ending at y 200 needs the line at 212.
  EXPECT_DOUBLE_EQ(line->mapToScene(QPointF(0, 0)).y() - body->mapToScene(QPointF(0, body->height())).y(), 12.0);
  const QImage grab = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "home_shell_unrecoverable_assets_dialog.png").isEmpty());

  click(stage, "z7-unrecoverable-assets-delete");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }));
  // Delete is the one button that yields true; the next test goes through the endings that yield
  // false.
  EXPECT_TRUE(*answer->value);
}

// The stage is reused for the dialogs that follow one another, so each answer is awaited before
// the next dialog opens. All the endings have to look alike to the caller, because false means
// that the items are kept.
TEST(HomeShellUnrecoverableAssetsViewTest, CancelEscapeARemovedRouteAndNoHostAnswerFalse) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 560)) << stage.error().toStdString();
  // Italian is used here to show that the Cancel label, which comes from a different source than
  // the other texts, follows the shell's language too.
  auto cancelled = observe(ask(routeDialogHostOver(stage.context()), "it", {QStringLiteral("Conto")}));
  QTest::qWait(350);
  EXPECT_EQ(stage.find("z7-unrecoverable-assets-cancel")->property("label").toString(), QStringLiteral("Annulla"));
  click(stage, "z7-unrecoverable-assets-cancel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->done; }));
  EXPECT_FALSE(*cancelled->value);

  auto escaped = observe(ask(routeDialogHostOver(stage.context()), "en", {QStringLiteral("Conto")}));
  QTest::qWait(350);
  // Escape is sent to the window and not to an item, so the window asks to be active first.
  stage.view()->requestActivate();
  QTest::keyClick(stage.view(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return escaped->done; }));
  EXPECT_FALSE(*escaped->value);

  // The route removed without an answer (the shell went, a sign-out).
  auto removed = observe(ask(routeDialogHostOver(stage.context()), "en", {QStringLiteral("Conto")}));
  QTest::qWait(350);
  // The top route is the dialog's own. Removing it leaves the host without a value, which the
  // dialog function turns into false.
  stage.navigator().removeRoute(*stage.navigator().top());
  ASSERT_TRUE(QTest::qWaitFor([&] { return removed->done; }));
  EXPECT_FALSE(*removed->value);

  auto noHost = observe(ask(HomeShellDialogHost(), "en", {QStringLiteral("Conto")}));
  // Checked without waiting: an empty host makes the coroutine return before it suspends.
  ASSERT_TRUE(noHost->done);
  EXPECT_FALSE(*noHost->value);
}

TEST(HomeShellUnrecoverableAssetsViewTest, InArabicTheDialogIsMirroredAndScrollsALongList) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 640)) << stage.error().toStdString();
  std::vector<QString> titles;
  // Thirty lines, "Item 1" to "Item 30", are more than the list area can show at once.
  for (int i = 1; i <= 30; ++i) titles.push_back(QStringLiteral("Item %1").arg(i));
  auto answer = observe(ask(routeDialogHostOver(stage.context()), "ar", titles));
  QTest::qWait(350);
  EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(),
            QString::fromUtf8("بعض العناصر لا يمكن استعادتها على أي جهاز"));
  QQuickItem* content = stage.find("z7-unrecoverable-assets-content");
  ASSERT_NE(content, nullptr);
  // The two checks belong together: the visible area stays at 360 while its content is taller, so
  // the rest has to be reached by scrolling.
  EXPECT_EQ(content->height(), 360.0);
  EXPECT_GT(content->property("contentHeight").toDouble(), 360.0);
  // Mirrored: the delete action sits left of Cancel.
  const double deleteX = stage.find("z7-unrecoverable-assets-delete")->mapToScene(QPointF(0, 0)).x();
  const double cancelX = stage.find("z7-unrecoverable-assets-cancel")->mapToScene(QPointF(0, 0)).x();
  EXPECT_LT(deleteX, cancelX);
  const QImage grab = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "home_shell_unrecoverable_assets_dialog_ar.png").isEmpty());
  click(stage, "z7-unrecoverable-assets-cancel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }));
  EXPECT_FALSE(*answer->value);
}

// Stands in for the account's password check. The arguments are taken by value, so the task owns
// them and does not depend on the lambda that started it. The password is logged before the
// comparison, so refused attempts are recorded as well.
QCoro::Task<bool> acceptsOnly(std::string accepted, std::shared_ptr<std::vector<std::string>> asked,
                              std::string password) {
  asked->push_back(password);
  co_return password == accepted;
}

TEST(HomeShellUnrecoverableAssetsViewTest, TheCheckInsPasswordDialogAnswersTheTypedTextOnceItsCheckAcceptsIt) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 420)) << stage.error().toStdString();
  HomeShellCheckInServices services;
  services.dialogHost = routeDialogHostOver(stage.context());
  std::shared_ptr<HomeShellShared> shell = shellIn("en");
  auto asked = std::make_shared<std::vector<std::string>>();
  // Works on a copy and sets it back whole, so the locale chosen by shellIn is kept. This has to
  // happen before the prompt, which needs the check to be in place.
  HomeShellInputs inputs = shell->inputs();
  inputs.verifyCheckInPassword = [asked](std::string password) {
    return acceptsOnly("pw 1", asked, std::move(password));
  };
  shell->setInputs(std::move(inputs));
  std::shared_ptr<HomeShellCheckIn> checkIn = HomeShellCheckIn::create(shell, services);
  auto typed = observe(checkIn->promptForHeartbeatPassword());
  QTest::qWait(350);
  EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(), QStringLiteral("Enter your password"));
  EXPECT_EQ(stage.find("owner-alive-password-field")->property("label").toString(), QStringLiteral("Account password"));
  ASSERT_NE(stage.find("owner-alive-password-error"), nullptr);
  // The error item exists from the start but is hidden, so the test looks at its visibility and
  // not at its presence.
  EXPECT_FALSE(stage.find("owner-alive-password-error")->isVisible());

  // A refused password: the dialog stays, with its error under the field.
  testing::typeText(stage.view(), QStringLiteral("pw 2"));
  click(stage, "owner-alive-password-confirm");
  // A fixed wait, because the point is that nothing completes: there is no state to poll for while
  // the dialog stays open.
  QTest::qWait(100);
  EXPECT_FALSE(typed->done);
  EXPECT_EQ(*asked, std::vector<std::string>{"pw 2"});
  ASSERT_NE(stage.find("owner-alive-password-error"), nullptr);
  EXPECT_TRUE(stage.find("owner-alive-password-error")->isVisible());
  EXPECT_EQ(stage.find("owner-alive-password-error")->property("text").toString(),
            QStringLiteral("This password could not be confirmed. Check it and try again."));
  // The field is emptied after a refusal. Otherwise the next typing would add to the old text and
  // give "pw 2pw 1".
  EXPECT_EQ(stage.find("owner-alive-password-field")->property("text").toString(), QString());
  const QImage refused = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(refused, "home_shell_check_in_password_refused.png").isEmpty());

  // The text goes to the window without a click on the field, so the field must have the focus
  // again after the refused attempt.
  testing::typeText(stage.view(), QStringLiteral("pw 1"));
  const QImage grab = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "home_shell_check_in_password_dialog.png").isEmpty());
  click(stage, "owner-alive-password-confirm");
  ASSERT_TRUE(QTest::qWaitFor([&] { return typed->done; }));
  EXPECT_EQ(*typed->value, std::optional<std::string>("pw 1"));
  // The log shows one check for each confirmation, in the order typed, and none for the individual
  // key presses.
  EXPECT_EQ(*asked, (std::vector<std::string>{"pw 2", "pw 1"}));

  // The same check-in object can ask again after an answered prompt. Cancelling gives nullopt,
  // which a caller can tell apart from an empty password.
  auto cancelled = observe(checkIn->promptForHeartbeatPassword());
  QTest::qWait(350);
  click(stage, "owner-alive-password-cancel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->done; }));
  EXPECT_EQ(*cancelled->value, std::nullopt);
}

}  // namespace
}  // namespace zelvane
