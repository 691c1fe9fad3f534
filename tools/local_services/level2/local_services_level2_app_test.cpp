// The recovery of an account on a new installation, driven through the
// program's pages against zelvane-local-services as a child process, over the
// program's own secure store (an encrypted file whose operations complete
// later, each in its turn of the store's lock): a newcomer signs up on a
// first installation; on a second one, from the welcome page, the person
// opens the sign-in, "Recover my account", types the account e-mail and the
// mailed proof; the page shows the waiting period's end (in Arabic with the
// Latin digits of every date of the app); the services move the recovery
// into its grace period and print the claim link, which the program's
// recovery-link page consumes on an installation whose browser does not
// open: the page shows the verification address, which the person opens
// elsewhere (here: fetched over HTTP). The
// program is started again: its sign-in page shows the recovery waiting on
// this installation, whose "Continue recovery" opens the level-2 recovery's
// password page; its Change carries the recovery on to the owner key's
// time lock, weeks ahead: the page says it waits until the lock's round and
// goes on by itself then. A screenshot of each step goes into the build folder.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <string>

#include "app/recovery/current/recovery_public_link_route.h"
#include "app/recovery/current_recovery_screen.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/signin/callback/zelvane_auth_callback_screen.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 29100;
constexpr char kEmail[] = "level2-in-the-program@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kNewPassword[] = "Staple-Lantern-Orbit-31";
constexpr char kOrigin[] = "http://localhost";

// The text after `prefix` on the newest line that starts with it, or empty.
std::string lastPrinted(test::LocalServicesAppRun& run, const std::string& prefix) {
  std::string found;
  for (const LocalServicesLine& line : run.services().lines()) {
    if (line.text.starts_with(prefix)) found = line.text.substr(prefix.size());
  }
  return found;
}

// A GET of `url` as a browser elsewhere makes it, turning the run's event
// loop meanwhile: the status code (0 when nothing answered).
int fetched(test::LocalServicesAppRun& run, const QString& url) {
  QNetworkAccessManager network;
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
  run.until([&] { return reply->isFinished(); }, 10s);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->deleteLater();
  return status;
}

TEST(LocalServicesLevel2AppTest, ARecoveryOnANewInstallationWithoutABrowserGoesOnAfterARestart) {
  test::LocalServicesAppRun first(kFirstPort);
  ASSERT_TRUE(first.open());
  const std::string userId = first.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << first.printed();

  // The owner lost the device: a new installation of the program, whose
  // desktop has no browser to open.
  test::LocalServicesAppRun second(first);
  second.useFileSecureStore();
  second.urlLauncher().fail(true);
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(second.until([&] { return second.screenName() == "preAuthWelcome" && !second.loading(); }))
      << second.routeNames();
  EXPECT_EQ(second.shownItem("pending-recovery-notice"), nullptr);

  // The current recovery through its page.
  ASSERT_TRUE(second.press("pre-auth-welcome-sign-in"));
  ASSERT_TRUE(second.until([&] { return second.screenName() == "auth"; })) << second.routeNames();
  ASSERT_TRUE(second.until([&] { return static_cast<bool>(second.press("current-recovery-entry")); }));
  ASSERT_TRUE(second.until([&] { return second.screenName() == "currentRecovery"; })) << second.routeNames();
  ASSERT_TRUE(second.until([&] {
    auto* page = second.screen<CurrentRecoveryScreen>();
    return page != nullptr && !page->busy();
  }));
  ASSERT_TRUE(second.type("current-recovery-email", QString::fromUtf8(kEmail)));
  ASSERT_TRUE(second.press("current-recovery-start"));
  ASSERT_TRUE(second.until(
      [&] { return !lastPrinted(second, std::string("recovery e-mail proof for ") + kEmail + ": ").empty(); }, 30s))
      << second.printed();
  ASSERT_TRUE(second.until(
      [&] {
        return second.shownItem("current-recovery-proof") != nullptr && !second.screen<CurrentRecoveryScreen>()->busy();
      },
      30s));
  const std::string proof = lastPrinted(second, std::string("recovery e-mail proof for ") + kEmail + ": ");
  ASSERT_TRUE(second.type("current-recovery-proof", QString::fromStdString(proof)));
  ASSERT_TRUE(second.press("current-recovery-verify"));
  ASSERT_TRUE(second.until(
      [&] {
        auto* page = second.screen<CurrentRecoveryScreen>();
        return page != nullptr && !page->busy() && page->statusKeyName() == "requested";
      },
      60s))
      << second.screen<CurrentRecoveryScreen>()->errorText().toStdString() << "\n"
      << second.printed();
  // The page says what its date is, and has a way back.
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(second.app().activeLocale());
  EXPECT_TRUE(second.screen<CurrentRecoveryScreen>()->graceDeadline().startsWith(texts.recoveryGraceDeadline({})))
      << second.screen<CurrentRecoveryScreen>()->graceDeadline().toStdString();
  EXPECT_NE(second.shownItem("current-recovery-back"), nullptr);
  second.grab("recovery_journey_1_requested.png");
  // In Arabic the date keeps the locale's words and has the Latin digits of
  // the app's other dates; the page then goes back to its language.
  second.screen<CurrentRecoveryScreen>()->changeLocale(QStringLiteral("ar"));
  ASSERT_TRUE(second.until([&] { return second.view().rightToLeft(); }, 10s));
  const QString arabicDeadline = second.screen<CurrentRecoveryScreen>()->graceDeadline();
  EXPECT_TRUE(
      arabicDeadline.startsWith(ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("ar"))).recoveryGraceDeadline({})))
      << arabicDeadline.toStdString();
  EXPECT_TRUE(arabicDeadline.contains(QRegularExpression(QStringLiteral(" [0-9]{1,2} .* 20[0-9]{2}$"))))
      << arabicDeadline.toStdString();
  EXPECT_FALSE(arabicDeadline.contains(QRegularExpression(QStringLiteral("[\\x{0660}-\\x{0669}]"))))
      << arabicDeadline.toStdString();
  second.grab("recovery_journey_1b_requested_arabic.png");
  second.screen<CurrentRecoveryScreen>()->changeLocale(texts.locale().tagForm());
  ASSERT_TRUE(second.until([&] { return !second.view().rightToLeft(); }, 10s));

  // The waiting period is over: the claim link arrives by e-mail and is opened in the program.
  ASSERT_TRUE(second.services().command(std::string("recovery-grace ") + kEmail)) << second.printed();
  const std::string link = lastPrinted(second, std::string("recovery claim link for ") + kEmail + ": ");
  ASSERT_TRUE(link.starts_with(kOrigin)) << second.printed();
  second.view().navigator().push(RouteSettings{QString::fromStdString(link.substr(std::string(kOrigin).size()))});
  ASSERT_TRUE(second.until(
      [&] {
        auto* page = second.screen<RecoveryPublicLinkScreen>();
        return page != nullptr && !page->busy();
      },
      30s))
      << second.routeNames() << "\n"
      << second.printed();
  RecoveryPublicLinkScreen* linkPage = second.screen<RecoveryPublicLinkScreen>();
  ASSERT_TRUE(linkPage->done()) << linkPage->errorText().toStdString() << "\n" << second.printed();
  // No browser opened: the page says so and shows the address to open elsewhere.
  ASSERT_EQ(second.urlLauncher().opened().size(), 1u);
  EXPECT_EQ(linkPage->errorText().toStdString(), recoveryPublicLinkCopy(texts.locale().languageCode().toStdString(),
                                                                        RecoveryPublicLinkCopyKey::launcherFailure));
  QQuickItem* address = second.shownItem("recovery-link-address");
  ASSERT_NE(address, nullptr);
  const QString url = address->property("text").toString();
  EXPECT_EQ(url, second.urlLauncher().opened().front().toString());
  EXPECT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.1:%1/identity/claims/").arg(kFirstPort)))
      << url.toStdString();
  EXPECT_TRUE(address->property("readOnly").toBool());
  EXPECT_TRUE(address->property("selectByMouse").toBool());
  EXPECT_NE(second.shownItem("recovery-link-retry"), nullptr);
  second.grab("recovery_journey_2_no_browser.png");

  // The person opens the address in a browser elsewhere: the identity is verified.
  EXPECT_EQ(fetched(second, url), 200);
  ASSERT_TRUE(second.until([&] { return !lastPrinted(second, "identity verification of recovery claim ").empty(); }))
      << second.printed();

  // The program is closed and started again, without the link.
  second.close();
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(second.until([&] { return second.shownItem("pending-recovery-notice") != nullptr; }, 30s))
      << second.routeNames();
  EXPECT_EQ(second.screenName(), "auth");
  second.grab("recovery_journey_3_restart_shows_the_recovery.png");
  ASSERT_TRUE(second.press("pending-recovery-continue"));
  ASSERT_TRUE(second.until([&] {
    auto* page = second.screen<ZelvaneAuthCallbackScreen>();
    return page != nullptr && page->stateName() == "passwordRecovery";
  })) << second.routeNames();
  second.grab("recovery_journey_4_password_page.png");
  second.screen<ZelvaneAuthCallbackScreen>()->submitPassword(kNewPassword, kNewPassword);
  ASSERT_TRUE(second.until(
      [&] {
        auto* page = second.screen<ZelvaneAuthCallbackScreen>();
        return page == nullptr || page->stateName() != "passwordRecovery" || !page->busy();
      },
      90s))
      << second.routeNames() << "\n"
      << second.printed();
  auto* page = second.screen<ZelvaneAuthCallbackScreen>();
  ASSERT_NE(page, nullptr) << second.routeNames();
  second.grab("recovery_journey_5_password_changed.png");
  // The hosted password is changed and verified; the owner key's completion
  // waits for the time-lock round of the account's last check-in, weeks
  // ahead: the page says until when, and goes on by itself then.
  const std::string triggerId =
      RecoveryPublicLinkRoute::fromRouteName(link.substr(std::string(kOrigin).size())).triggerId;
  const std::optional<Z7Level2RecoveryRecord> record =
      runToCompletion(second.app().z7Level2RecoveryJournal().read(triggerId));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->stage(), Z7Level2RecoveryStage::authResetVerified) << second.printed();
  EXPECT_EQ(page->stateName(), "passwordRecovery");
  EXPECT_FALSE(page->busy());
  ASSERT_TRUE(page->waiting()) << page->message().toStdString();
  const UtcInstant opensAt = *page->resumesAt();
  EXPECT_GT(opensAt.secondsSinceEpoch(), SystemClock().now().secondsSinceEpoch() + 86400);
  EXPECT_EQ(opensAt, vaultTimeLockNotBeforeUtc(LocalServices::quicknetRoundAt(opensAt.secondsSinceEpoch())))
      << "the time of a quicknet round";
  EXPECT_EQ(page->message(),
            texts.level2RecoveryWaitingForTimeLock(zelvaneLevel2Moment(opensAt, texts.locale(), true)));
  second.grab("recovery_journey_6_waiting_for_the_time_lock.png");
}

}  // namespace
}  // namespace zelvane
