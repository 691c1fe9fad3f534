// The identity-verification return link against zelvane-local-services as a
// child process on ports of its own, with the composition root and its root
// view built as the program builds them (offscreen, a real scheduler and the
// system clock, real HTTP clients to the child's addresses, in-memory secure
// store and preferences). A newcomer signs up through the screens (pressed
// and typed as the owner does), sets up the vault and starts the identity
// verification with the onboarding page's button, which the child marks
// verified 5 s later; then "zelvane://kyc/callback" is opened as a route: the
// return page shows processing, polls the app server's profile until it
// reads verified, shows the success and goes home 900 ms later, where the
// account shows as verified. A screenshot of each step goes into the build
// folder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>

#include <string>

#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 29144;
constexpr char kEmail[] = "returning-from-verification@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

class KycReturnRun final : public test::LocalServicesAppRun {
 public:
  KycReturnRun() : LocalServicesAppRun(kFirstPort) {}
};

TEST(LocalServicesKycReturnTest, ANewcomerBackFromTheProviderSeesProcessingThenSuccessThenHome) {
  KycReturnRun run;
  ASSERT_TRUE(run.open());

  // Sign-up through the screens; the onboarding page's button starts the verification.
  const std::string userId = run.signUpThroughTheScreens(kEmail, kPassword, "kyc_return_0");
  ASSERT_FALSE(userId.empty());
  const std::size_t beforeVerification = run.services().lines().size();
  ASSERT_TRUE(run.press("kyc-onboarding-primary"));
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) {
        return line.text.rfind("identity verification started for user " + userId, 0) == 0;
      },
      beforeVerification, 20s))
      << run.printed();

  // The provider sends the owner back: the return link opens as a route.
  run.view().navigator().push(RouteSettings{QStringLiteral("zelvane://kyc/callback")});
  ASSERT_TRUE(run.until([&] { return run.screenName() == "kycCallback"; }, 10s)) << run.routeNames();
  ZelvaneRouteController* returned = run.route();
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(returned->decision().row, 2);
  QPointer<ZelvaneKycCallbackScreen> page(run.screen<ZelvaneKycCallbackScreen>());
  ASSERT_FALSE(page.isNull()) << run.routeNames();
  EXPECT_EQ(page->state(), KycCallbackState::processing);
  ASSERT_TRUE(run.until([&] { return page && page->running(); }, 10s));
  EXPECT_EQ(page->state(), KycCallbackState::processing);
  EXPECT_TRUE(run.shownItem("kyc-callback-progress") != nullptr);
  run.grab("kyc_return_1_processing.png");

  // The child marks the user verified 5 s after the start; the next poll (15 s) reads it.
  ASSERT_TRUE(run.until([&] { return page && page->state() == KycCallbackState::success; }, 40s))
      << (page ? page->stateName().toStdString() : std::string("gone")) << "\n"
      << run.printed();
  QElapsedTimer sinceSuccess;
  sinceSuccess.start();
  EXPECT_TRUE(run.app().appState().onboardingComplete());
  EXPECT_EQ(run.app().appState().kycProfileState().status, ZelvaneKycOperationalStatus::verified);
  run.grab("kyc_return_2_success.png");
  EXPECT_EQ(run.screenName(), "kycCallback");

  // Home after the redirect delay: the page replaced itself with "/".
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell" && page.isNull(); }, 10s)) << run.routeNames();
  EXPECT_GE(sinceSuccess.elapsed(), 850);
  EXPECT_EQ(run.route()->routeName().toStdString(), "/");
  EXPECT_EQ(run.routeNames().find("kycCallback"), std::string::npos) << run.routeNames();
  // The shell's account summary says the account is verified.
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->chooseLocale(QStringLiteral("en"));
  ASSERT_TRUE(run.until([&] {
    QQuickItem* badge = run.topItem("shellKycBadge");
    return badge != nullptr && badge->property("label").toString() == QStringLiteral("KYC verified");
  })) << run.routeNames();
  run.grab("kyc_return_3_home.png");
}

}  // namespace
}  // namespace zelvane
