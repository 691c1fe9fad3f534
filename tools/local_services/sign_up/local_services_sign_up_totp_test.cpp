// A newcomer's sign-up through the program's screens, pressed and typed as
// the owner does, against zelvane-local-services as a child process: the
// welcome and trust pages, the sign-up form, the e-mail code the child
// printed in its dialog, the vault's first set-up, the identity verification
// the child marks by itself; then the profile page's multi-factor section
// enrols an authenticator with a code computed from the secret the form
// shows; after a sign-out, the sign-in asks for the authenticator's code
// before the home shell comes back, refuses a wrong one and takes the
// current one. A screenshot of each step goes into the build folder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>

#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/settings/mfa/mfa_section.h"
#include "tools/local_services/local_services_app_run.h"
#include "tools/local_services/local_services_totp.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29140;
constexpr char kEmail[] = "two-factors@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// The current code of the secret, away from the end of its 30 s step so
// that the child reads the same step.
QString currentCode(const std::string& secret) {
  while (QDateTime::currentSecsSinceEpoch() % 30 >= 25) QThread::msleep(200);
  return QString::fromStdString(test::totpAt(secret, QDateTime::currentSecsSinceEpoch()));
}

TEST(LocalServicesSignUpTotpTest, ANewcomerSignsUpWithTheEmailCodeEnrolsAnAuthenticatorAndSignsInWithIt) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());

  // The sign-up through the screens, up to the home shell.
  ASSERT_FALSE(run.signUpToHomeThroughTheScreens(kEmail, kPassword, "sign_up_totp_1").empty());
  run.grab("sign_up_totp_2_home.png");

  // The profile page's multi-factor section: Enable, then the enrolment form
  // with the secret an authenticator app takes over.
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->chooseLocale(QStringLiteral("en"));
  shell->selectDestination(kHomeShellProfileIndex);
  MfaSection* section = nullptr;
  ASSERT_TRUE(run.until(
      [&] {
        QQuickItem* item = run.topItem("profile-mfa-section");
        section = item ? qobject_cast<MfaSection*>(item->property("controller").value<QObject*>()) : nullptr;
        return section != nullptr && section->primaryEnabled();
      },
      30s))
      << run.routeNames();
  EXPECT_FALSE(section->mfaEnabled());
  EXPECT_EQ(section->primaryAction(), MfaSection::PrimaryAction::enable);
  ASSERT_TRUE(run.press("profile-mfa-primary-action"));
  ASSERT_TRUE(run.until([&] { return section->enrolling() && run.topItem("totp-verify-button") != nullptr; }, 30s))
      << run.printed();
  const std::string secret = section->form()->secret().toStdString();
  ASSERT_FALSE(secret.empty());
  run.grab("sign_up_totp_3_enrolment.png");
  // A wrong code first: the form stays and says so; then the current code
  // enables the factor, and the bar says that at once (the wrong code's
  // notice does not stay over the success).
  ZdsSnackBarMessenger& bars = run.view().messenger();
  ASSERT_TRUE(run.type("auth-mfa-code-field",
                       QString::fromStdString(test::totpAt(secret, QDateTime::currentSecsSinceEpoch() - 300))));
  ASSERT_TRUE(run.press("totp-verify-button"));
  ASSERT_TRUE(run.until([&] { return !section->busy() && bars.showing(); }, 30s)) << run.printed();
  EXPECT_EQ(bars.message().toStdString(), "Invalid code. Try again.");
  EXPECT_FALSE(section->mfaEnabled());
  ASSERT_TRUE(section->enrolling());
  ASSERT_TRUE(run.type("auth-mfa-code-field", currentCode(secret)));
  ASSERT_TRUE(run.press("totp-verify-button"));
  ASSERT_TRUE(run.until([&] { return section->mfaEnabled() && !section->busy() && !section->loading(); }, 30s))
      << run.printed();
  EXPECT_EQ(section->badge().toStdString(), "Active");
  ASSERT_TRUE(run.until([&] { return bars.message() == QStringLiteral("MFA enabled."); }, 5s))
      << bars.message().toStdString();
  run.grab("sign_up_totp_4_enabled.png");

  // Signed out, the sign-in asks for the authenticator's code.
  ASSERT_TRUE(run.signOutThroughTheScreens());
  ASSERT_TRUE(run.signInThroughTheScreens(kEmail, kPassword, [&] {
    auto* signingIn = run.screen<ZelvaneAuthScreenController>();
    return signingIn != nullptr && signingIn->panelName() == "mfa" && !signingIn->busy();
  }));
  run.grab("sign_up_totp_5_sign_in_code.png");

  // A wrong code keeps the form with its message; the current one signs in.
  const QString wrong = QString::fromStdString(test::totpAt(secret, QDateTime::currentSecsSinceEpoch() - 300));
  ASSERT_TRUE(run.type("auth-mfa-code-field", wrong));
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  while (snacks.showing()) snacks.hideCurrent();
  ASSERT_TRUE(run.press("auth-mfa-verify"));
  ASSERT_TRUE(run.until(
      [&] {
        auto* signingIn = run.screen<ZelvaneAuthScreenController>();
        return signingIn != nullptr && !signingIn->busy() && snacks.showing();
      },
      30s))
      << run.routeNames() << "\n"
      << run.printed();
  EXPECT_EQ(snacks.message().toStdString(),
            "Authentication failed. Check the code in the authenticator app and try again.");
  EXPECT_EQ(run.screen<ZelvaneAuthScreenController>()->panelName(), "mfa");
  run.grab("sign_up_totp_6_wrong_code.png");
  QQuickItem* field = run.topItem("auth-mfa-code-field");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QString());
  ASSERT_TRUE(run.type("auth-mfa-code-field", currentCode(secret)));
  ASSERT_TRUE(run.press("auth-mfa-verify"));
  ASSERT_TRUE(run.until([&] { return run.screenName() == "homeShell" && !run.loading(); }, 60s))
      << run.routeNames() << "\n"
      << run.printed();
  run.grab("sign_up_totp_7_signed_in.png");
}

}  // namespace
}  // namespace zelvane
