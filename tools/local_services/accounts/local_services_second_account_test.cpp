// Two accounts against one set of local services: on two installations, and
// one after the other on one installation (the first signs out, the second
// signs up): each reaches its home shell.
#include <gtest/gtest.h>

#include <string>

#include "app/home/home_shell_controller.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 28560;
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesSecondAccountTest, ASecondAccountOnAnotherInstallationReachesHome) {
  test::LocalServicesAppRun first(kFirstPort);
  ASSERT_TRUE(first.open());
  const std::string firstUser = first.signUpToHome("first-owner@example.com", kPassword);
  ASSERT_FALSE(firstUser.empty()) << first.printed();

  // The second run is built from the first and declared after it, so it is also destroyed before
  // it.
  test::LocalServicesAppRun second(first);
  ASSERT_TRUE(second.open());
  const std::string secondUser = second.signUpToHome("second-owner@example.com", kPassword);
  // The picture is taken ahead of the assertion, so a sign-up that fails still leaves one.
  second.grab("second_account_01_other_installation.png");
  ASSERT_FALSE(secondUser.empty()) << second.routeNames() << "\n" << second.printed();
  EXPECT_NE(secondUser, firstUser);
  EXPECT_EQ(second.screenName(), "homeShell");
}

TEST(LocalServicesSecondAccountTest, ASecondAccountAfterASignOutOnTheSameInstallationReachesHome) {
  // Starts at 28564, apart from the 28560 of the other test.
  test::LocalServicesAppRun run(kFirstPort + 4);
  ASSERT_TRUE(run.open());
  const std::string firstUser = run.signUpToHome("earlier-owner@example.com", kPassword);
  ASSERT_FALSE(firstUser.empty()) << run.printed();

  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->signOut();
  // The screen name alone is not enough: the auth screen must also have finished loading.
  ASSERT_TRUE(run.until([&] { return run.screenName() == "auth" && !run.loading(); }, 30s)) << run.routeNames();
  // The root decides the route again as it settles after the sign-out.
  run.turn(1s);
  // Looked up only after the extra second, because a route decided again could replace the screen
  // and its controller.
  ZelvaneAuthScreenController* auth = run.screen<ZelvaneAuthScreenController>();
  ASSERT_NE(auth, nullptr) << run.routeNames();
  auth->selectMode(false);
  // The controller is fetched anew on each check, so the submit below goes to the one that is in
  // sign-up mode now.
  ASSERT_TRUE(run.until([&] {
    auth = run.screen<ZelvaneAuthScreenController>();
    return auth != nullptr && !auth->signInMode();
  })) << run.routeNames();
  // Counted before the submit, so that the wait for the code passes over lines printed for the
  // earlier account.
  const std::size_t before = run.services().lines().size();
  auth->submit(QStringLiteral("later-owner@example.com"), QString::fromUtf8(kPassword), QString());
  // The result is kept rather than asserted at once, so the picture is taken whether or not the
  // dialog came.
  const bool asked = run.until([&] { return run.dialog<ZelvaneEmailCodeDialogController>() != nullptr; }, 30s);
  run.grab("second_account_02_code_asked.png");
  ASSERT_TRUE(asked) << run.routeNames() << "\n"
                     << "panel " << auth->panelName().toStdString() << " signIn " << auth->signInMode() << " email "
                     << auth->emailMessage().toStdString() << " password " << auth->passwordMessage().toStdString()
                     << "\n"
                     << run.printed();
  const std::optional<LocalServicesLine> code = run.services().waitForLine(
      [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before);
  ASSERT_TRUE(code) << run.printed();
  // The code must belong to a new user, not to the one who signed out.
  EXPECT_NE(code->subject, firstUser);
  run.dialog<ZelvaneEmailCodeDialogController>()->confirm(QString::fromStdString(code->code));
  // The condition also drives the app: whenever onboarding is idle it presses the primary action,
  // and it ends once the home shell has loaded. The 60 seconds cover all the steps together.
  ASSERT_TRUE(run.until(
      [&] {
        if (run.screenName() == "onboarding" && !run.loading()) {
          if (auto* onboarding = run.screen<ZelvaneKycOnboardingScreen>()) onboarding->primary();
        }
        return run.screenName() == "homeShell" && !run.loading();
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("second_account_02_same_installation.png");
}

}  // namespace
}  // namespace zelvane
