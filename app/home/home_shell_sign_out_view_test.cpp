// The sign-out question rendered offscreen over a root navigator
// (screenshots in the build folder): in English with its three answers, and
// mirrored in Arabic.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>

#include "app/core/async/run_to_completion.h"
#include "app/home/home_shell_inputs.h"
#include "app/home/home_shell_sign_out.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::saveScreenshot;

// The host is taken by value and the shell and texts are locals, so all of them live in the
// coroutine frame. The host is moved on into the dialog call, and the task ends with whatever
// choice that call returns.
QCoro::Task<HomeShellSignOutChoice> ask(OwnerAliveCheckDialogHost host, const char* language, std::int64_t count) {
  HomeShellInputs inputs;
  inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
  const HomeShellShared shell(std::move(inputs));
  HomeShellSignOutTexts texts = HomeShellSignOutTexts::of(shell, count);
  // The direction follows from the language code alone: "ar" gives true, while "en" gives false.
  const bool rightToLeft = shell.languageCode() == QStringLiteral("ar");
  co_return co_await showHomeShellSignOutDialog(std::move(host), std::move(texts), rightToLeft);
}

// An ASSERT leaves just the function it stands in, so a failed click ends this helper while the
// calling test runs on to its wait for the answer. The macro also requires a function that returns
// void.
void click(testing::DialogStage& stage, const char* name) {
  ASSERT_TRUE(stage.click(QString::fromLatin1(name))) << name;
}

TEST(HomeShellSignOutViewTest, TheDialogNamesTheCountAndEachButtonAnswersItsChoice) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 480)) << stage.error().toStdString();
  struct Case {
    const char* button;
    HomeShellSignOutChoice choice;
  };
  // Each case opens a dialog of its own on the same stage, because one dialog yields one answer.
  const Case cases[] = {
      {"home-shell-sign-out-send-first", HomeShellSignOutChoice::sendFirst},
      {"home-shell-sign-out-anyway", HomeShellSignOutChoice::signOutAnyway},
      {"home-shell-sign-out-cancel", HomeShellSignOutChoice::cancel},
  };
  bool grabbed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    auto answer = observe(ask(routeDialogHostOver(stage.context()), "en", 3));
    // Runs the event loop so that the route can build its view; the lookups below need the items
    // to exist.
    QTest::qWait(350);
    ASSERT_NE(stage.find("home-shell-sign-out-dialog"), nullptr);
    EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(), QStringLiteral("Changes not sent yet"));
    // The 3 in this sentence is the count handed to ask above, which shows that the number reaches
    // the body text.
    EXPECT_EQ(stage.find("home-shell-sign-out-body")->property("text").toString(),
              QStringLiteral("Queued changes not yet on the server: 3. Send them first, or sign out now: they are "
                             "then not sent and stay only on this device until you sign in here again."));
    EXPECT_EQ(stage.find("home-shell-sign-out-cancel")->property("label").toString(), QStringLiteral("Cancel"));
    EXPECT_EQ(stage.find("home-shell-sign-out-anyway")->property("label").toString(),
              QStringLiteral("Sign out anyway"));
    EXPECT_EQ(stage.find("home-shell-sign-out-send-first")->property("label").toString(), QStringLiteral("Send first"));
    // The three rounds show the same texts, so one screenshot from the first round is enough.
    if (!grabbed) {
      const QImage grab = stage.settleAndGrab(100);
      ASSERT_FALSE(saveScreenshot(grab, "home_shell_sign_out_dialog.png").isEmpty());
      grabbed = true;
    }
    click(stage, c.button);
    // The answer travels from the click through the event loop to the coroutine. The value is read
    // after done is seen, since the optional is dereferenced without a check of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }));
    EXPECT_EQ(*answer->value, c.choice);
    // Leaves the answered dialog time to go, so that the next round finds its items by the same
    // names in the new dialog.
    QTest::qWait(350);
  }
}

// Three endings without a button press, each of which has to come out as cancel, the choice that
// leaves the owner signed in.
TEST(HomeShellSignOutViewTest, EscapeARemovedRouteAndNoHostAnswerCancel) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 480)) << stage.error().toStdString();
  auto escaped = observe(ask(routeDialogHostOver(stage.context()), "en", 1));
  QTest::qWait(350);
  // A key press goes to the focused item of the window, so the window asks for activation before
  // Escape is sent.
  stage.view()->requestActivate();
  QTest::keyClick(stage.view(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return escaped->done; }));
  EXPECT_EQ(*escaped->value, HomeShellSignOutChoice::cancel);

  auto removed = observe(ask(routeDialogHostOver(stage.context()), "en", 1));
  QTest::qWait(350);
  // The dialog's route is the top one here. Taking it away ends the dialog with no answer given,
  // and the waiting coroutine still has to complete.
  stage.navigator().removeRoute(*stage.navigator().top());
  ASSERT_TRUE(QTest::qWaitFor([&] { return removed->done; }));
  EXPECT_EQ(*removed->value, HomeShellSignOutChoice::cancel);

  auto noHost = observe(ask(OwnerAliveCheckDialogHost(), "en", 1));
  // There is no wait before this check: with an empty host the task must be complete as soon as it
  // is started.
  ASSERT_TRUE(noHost->done);
  EXPECT_EQ(*noHost->value, HomeShellSignOutChoice::cancel);
}

TEST(HomeShellSignOutViewTest, InArabicTheDialogIsMirrored) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 480)) << stage.error().toStdString();
  auto answer = observe(ask(routeDialogHostOver(stage.context()), "ar", 4));
  QTest::qWait(350);
  EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(), QString::fromUtf8("تغييرات لم تُرسَل بعد"));
  // Both left edges are mapped to scene coordinates, which makes them comparable even when the
  // buttons have different parents. Mirrored, the send button has the smaller x.
  const double sendX = stage.find("home-shell-sign-out-send-first")->mapToScene(QPointF(0, 0)).x();
  const double cancelX = stage.find("home-shell-sign-out-cancel")->mapToScene(QPointF(0, 0)).x();
  EXPECT_LT(sendX, cancelX);
  const QImage grab = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "home_shell_sign_out_dialog_ar.png").isEmpty());
  click(stage, "home-shell-sign-out-cancel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }));
  EXPECT_EQ(*answer->value, HomeShellSignOutChoice::cancel);
}

}  // namespace
}  // namespace zelvane
