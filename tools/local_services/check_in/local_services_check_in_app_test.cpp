// A check-in through the program's screens against zelvane-local-services
// as a child process: a newcomer signed up through the screens presses the
// Heartbeat's check-in button; its password dialog, typed and pressed as the
// owner does, refuses a wrong password with its error and sends nothing,
// then takes the right one: the release generation moves from the set-up's
// G to G + 1 at the Key Authority and in the view model, the screen says the
// check-in is recorded and shows it as the last one; the program started
// again over the same stores reads G + 1 back. A screenshot of each step
// goes into the build folder.
#include <gtest/gtest.h>

#include <string>

#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 29152;
constexpr char kEmail[] = "checking-in@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesCheckInAppTest, TheCheckInRefusesAWrongPasswordAndMovesTheGenerationWithTheRightOne) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHomeThroughTheScreens(kEmail, kPassword, "check_in_0");
  ASSERT_FALSE(userId.empty());
  run.screen<HomeShellController>()->chooseLocale(QStringLiteral("en"));
  HeartbeatScreenController* heartbeat = run.heartbeatOffered();
  ASSERT_NE(heartbeat, nullptr) << run.printed();
  EXPECT_FALSE(heartbeat->hasLastCheckIn());
  const std::int64_t generation = run.app().appState().ownerReleaseGeneration();
  EXPECT_GE(generation, 1);
  run.grab("check_in_1_heartbeat.png");

  // The check-in button opens the password dialog; a wrong password leaves
  // it open with its error, the generation where it was, nothing sent.
  const std::size_t before = run.services().lines().size();
  ASSERT_TRUE(run.press("heartbeat-check-in-action"));
  ASSERT_TRUE(run.until([&] { return run.dialog<OwnerAliveCheckPasswordDialogController>() != nullptr; }, 30s))
      << run.printed();
  ASSERT_TRUE(run.type("owner-alive-password-field", QStringLiteral("Wrong-Horse-Battery-9")));
  ASSERT_TRUE(run.press("owner-alive-password-confirm"));
  ASSERT_TRUE(run.until(
      [&] {
        OwnerAliveCheckPasswordDialogController* dialog = run.dialog<OwnerAliveCheckPasswordDialogController>();
        return dialog != nullptr && !dialog->busy() && run.topItem("owner-alive-password-error") != nullptr;
      },
      30s))
      << run.routeNames() << "\n"
      << run.printed();
  EXPECT_FALSE(run.dialog<OwnerAliveCheckPasswordDialogController>()->errorText().isEmpty());
  EXPECT_EQ(run.popupsShown(), 1);
  run.grab("check_in_2_wrong_password.png");
  EXPECT_EQ(run.app().appState().ownerReleaseGeneration(), generation);
  EXPECT_FALSE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text.starts_with("release generation of user " + userId); },
      before, 1s))
      << run.printed();

  // The right password: G + 1 at the Key Authority and in the view model.
  QQuickItem* field = run.topItem("owner-alive-password-field");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QString());
  ASSERT_TRUE(run.type("owner-alive-password-field", QString::fromUtf8(kPassword)));
  ASSERT_TRUE(run.press("owner-alive-password-confirm"));
  ASSERT_TRUE(run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation + 1; }, 60s))
      << heartbeat->feedbackText().toStdString() << "\n"
      << run.printed();
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text == "release generation of user " + userId + ": " + std::to_string(generation + 1);
      },
      before))
      << run.printed();
  ASSERT_TRUE(run.until([&] { return heartbeat->hasLastCheckIn() && run.popupsShown() == 0; }, 10s))
      << heartbeat->feedbackText().toStdString();
  EXPECT_EQ(heartbeat->feedbackText().toStdString(), "Verification recorded.");
  run.grab("check_in_3_checked_in.png");

  // The program starts again: the server's generation is G + 1.
  run.close();
  ASSERT_TRUE(run.open());
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell" && !run.loading(); }, 30s)) << run.routeNames();
  heartbeat = run.heartbeatOffered();
  ASSERT_NE(heartbeat, nullptr) << run.printed();
  EXPECT_TRUE(run.until(
      [&] { return heartbeat->hasLastCheckIn() && run.app().appState().ownerReleaseGeneration() == generation + 1; },
      20s))
      << run.app().appState().ownerReleaseGeneration();
  run.grab("check_in_4_restarted.png");
}

}  // namespace
}  // namespace zelvane
