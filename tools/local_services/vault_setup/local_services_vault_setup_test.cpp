// The vault's first set-up and the owner key through the program's screens,
// against zelvane-local-services as a child process: the sign-up (pressed
// and typed as the owner does) runs on into the set-up, which leaves the
// owner key at generation 1 at the Key Authority with this installation
// enrolled, and the account on the onboarding page with no set-up failure
// recorded. The program then starts again over the same stores and the
// stored session brings the home shell back with the release generation the
// set-up made; after a sign-out, a sign-in on this installation opens the
// vault again (the owner key unwrapped with a factor the Key Authority seals
// to this installation's recipient key), and the Heartbeat's check-in is
// offered. A screenshot of each step goes into the build folder.
#include <gtest/gtest.h>

#include <string>

#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 29148;
constexpr char kEmail[] = "first-set-up@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesVaultSetupTest, TheSignUpSetsUpTheVaultAndTheOwnerKeyWhichOpensAgainAfterARestartAndASignIn) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::size_t before = run.services().lines().size();
  const std::string userId = run.signUpThroughTheScreens(kEmail, kPassword, "vault_setup_1");
  ASSERT_FALSE(userId.empty());

  // The set-up made the owner key at generation 1 and recorded no failure;
  // the account's release generation is the set-up's.
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text == "owner key of user " + userId + " at generation 1"; },
      before))
      << run.printed();
  EXPECT_TRUE(run.printed().find("vault set-up:") == std::string::npos) << run.printed();
  EXPECT_EQ(run.popupsShown(), 0);
  ASSERT_TRUE(run.press("kyc-onboarding-primary"));
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 60s)) << run.routeNames() << "\n"
                                                                               << run.printed();
  ASSERT_NE(run.heartbeatOffered(), nullptr) << run.printed();
  const std::int64_t generation = run.app().appState().ownerReleaseGeneration();
  EXPECT_GE(generation, 1);
  run.grab("vault_setup_2_heartbeat.png");

  // The program starts again over the same stores: the stored session
  // decides the home shell, at the same generation.
  run.close();
  ASSERT_TRUE(run.open());
  ASSERT_TRUE(run.until([&] { return run.decidedAfter().has_value(); }, 30s)) << run.routeNames();
  EXPECT_EQ(run.view().decidedScreen().toStdString(), "homeShell") << run.routeNames();
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell" && !run.loading(); }, 30s)) << run.routeNames();
  ASSERT_NE(run.heartbeatOffered(), nullptr) << run.printed();
  // The generation is read from the server as the shell loads.
  EXPECT_TRUE(run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation; }))
      << run.app().appState().ownerReleaseGeneration() << "\n"
      << run.printed();
  run.grab("vault_setup_3_restarted.png");

  // Signed out and in again on this installation: the vault opens with the
  // owner key the set-up made, without a second set-up.
  const std::size_t beforeSignIn = run.services().lines().size();
  ASSERT_TRUE(run.signOutThroughTheScreens());
  ASSERT_TRUE(run.signInThroughTheScreens(kEmail, kPassword,
                                          [&] { return run.screenName() == "homeShell" && !run.loading(); }));
  ASSERT_NE(run.heartbeatOffered(), nullptr) << run.printed();
  // The generation is read from the server as the shell loads.
  EXPECT_TRUE(run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation; }))
      << run.app().appState().ownerReleaseGeneration() << "\n"
      << run.printed();
  EXPECT_FALSE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text.starts_with("owner key of user " + userId); }, beforeSignIn,
      1s))
      << run.printed();
  EXPECT_TRUE(run.printed().find("unknown_recipient") == std::string::npos) << run.printed();
  EXPECT_TRUE(run.printed().find("vault set-up:") == std::string::npos) << run.printed();
  run.grab("vault_setup_4_signed_in_again.png");
}

}  // namespace
}  // namespace zelvane
