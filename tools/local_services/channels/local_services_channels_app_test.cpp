// The Telegram channel in the program against zelvane-local-services as a
// child process: a newcomer signs up to the home shell and opens the
// channels page. "Connect Telegram" asks the server for the bot's deep link,
// hands it to the program's URL launcher and tells the owner on screen; "I
// pressed Start" then finds the link (the services take it as started) and
// shows Telegram as linked.
#include <gtest/gtest.h>

#include <QPointer>

#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_controller.h"
#include "app/settings/channels/verified_channels_section.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 28710;
constexpr char kEmail[] = "linking-telegram@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesChannelsAppTest, ConnectTelegramOpensTheBotsLinkAndTellsTheOwner) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();

  QPointer<VerifiedChannelsSection> section(
      qobject_cast<VerifiedChannelsSection*>(run.openDestination(kHomeShellChannelsIndex)));
  ASSERT_FALSE(section.isNull());
  ASSERT_TRUE(run.until([&] { return section && !section->loading(); }, 30s)) << run.printed();
  ASSERT_NE(run.shownItem("profile-telegram-connect-button"), nullptr);

  ZdsSnackBarMessenger& snacks = run.view().messenger();
  const std::size_t openedBefore = run.urlLauncher().opened().size();
  section->connectTelegram();
  // Told at once, even while the sign-in's notice is still up.
  const QString opened = QStringLiteral("Telegram aperto. Premi Avvia nel bot Zelvane.");
  ASSERT_TRUE(run.until([&] { return section && section->pendingType() < 0; }, 30s)) << run.printed();
  run.turn(200ms);
  EXPECT_EQ(snacks.message(), opened);
  EXPECT_NE(run.shownItem("profile-telegram-connect-button"), nullptr);
  ASSERT_EQ(run.urlLauncher().opened().size(), openedBefore + 1);
  EXPECT_EQ(run.urlLauncher().opened().back().host(), QStringLiteral("t.me"));
  run.grab("local_channels_1_telegram_opened.png");

  section->checkTelegram();
  ASSERT_TRUE(run.until([&] { return section && section->telegramVerified(); }, 30s)) << run.printed();
  run.turn(200ms);
  EXPECT_EQ(snacks.message(), QStringLiteral("Telegram collegato e attivo."));
  run.grab("local_channels_2_telegram_linked.png");
}

}  // namespace
}  // namespace zelvane
