// The profile page's recovery-password section against zelvane-local-services
// as a child process: a newcomer signs up to the home shell, the section (as
// the root builds it for the shell) changes the password through the root's
// journalled transaction (the rekey challenge and the owner-key operation of
// purpose password-rekey, the new wrapper committed at the Key Authority and
// the hosted-auth password changed with it), the services print the owner key
// at the next generation and the root signs out. Signing in again refuses the
// old password and opens the vault with the new one.
#include <gtest/gtest.h>

#include <QPointer>

#include <functional>
#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/root/routes/settings/rekey_section_root_inputs.h"
#include "app/settings/rekey/password_rekey_section.h"
#include "tools/local_services/local_services_app_run.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;
using test::openProfile;
using test::pressed;

constexpr std::uint16_t kFirstPort = 27640;
constexpr std::uint16_t kProfileFirstPort = 28620;
constexpr char kEmail[] = "rekey-the-recovery-password@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kNewPassword[] = "Staple-Lantern-Orbit-31";

// Answers every e-mail code dialog the run shows with the newest code printed
// from line `from` on; true once `done` holds.
bool untilWithEmailCodes(test::LocalServicesAppRun& run, std::size_t from, const std::function<bool()>& done,
                         std::chrono::milliseconds limit) {
  return run.until(
      [&] {
        if (auto* dialog = run.dialog<ZelvaneEmailCodeDialogController>()) {
          const std::optional<LocalServicesLine> sent = run.services().waitForLine(
              [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, from, 1s);
          if (sent) dialog->confirm(QString::fromStdString(sent->code));
        }
        return done();
      },
      limit);
}

// Whether the services printed the user's owner key at that generation.
bool printedOwnerKeyAt(test::LocalServicesAppRun& run, const std::string& userId, int generation) {
  const std::string text = "owner key of user " + userId + " at generation " + std::to_string(generation);
  for (const LocalServicesLine& line : run.services().lines()) {
    if (line.text == text) return true;
  }
  return false;
}

// The auth screen in sign-in mode, once the root has settled after the sign-out.
ZelvaneAuthScreenController* signInScreen(test::LocalServicesAppRun& run) {
  if (!run.until([&] { return run.screenName() == "auth" && !run.loading(); }, 30s)) return nullptr;
  run.turn(300ms);
  ZelvaneAuthScreenController* auth = run.screen<ZelvaneAuthScreenController>();
  if (auth != nullptr && !auth->signInMode()) auth->selectMode(true);
  return run.screen<ZelvaneAuthScreenController>();
}

// The owner opens the profile, presses the change button and types the
// passwords into the dialog over a few seconds, each key press renewing the
// session's lease (a new token each time). A wrong current password is told
// in the dialog, which stays open; the right one then changes the password:
// the change runs on the session that is current when it starts, commits the
// next owner key and signs out.
TEST(LocalServicesRekeyTest, FromTheProfilePageTheChangeCompletesWhileTypingRotatedTheSession) {
  test::LocalServicesAppRun run(kProfileFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();

  ProfilePage* profile = openProfile(run);
  ASSERT_NE(profile, nullptr) << run.routeNames();
  QPointer<PasswordRekeySection> section(
      qobject_cast<PasswordRekeySection*>(profile->sectionController(QStringLiteral("passwordRekey"))));
  ASSERT_FALSE(section.isNull());
  ASSERT_NE(run.shownItem("profile-password-rekey-section"), nullptr);
  ASSERT_TRUE(run.until([&] { return section && section->available(); }, 20s)) << run.printed();

  pressed([&] { section->start(); });
  ASSERT_TRUE(run.until([&] { return section && section->dialog() == QStringLiteral("passwords"); }, 20s))
      << run.printed();
  run.grab("local_rekey_profile_1_password_dialog.png");
  // Typing: key presses a second apart, each renewing the lease.
  const auto typing = [&] {
    for (int key = 0; key < 3; ++key) {
      pressed([] {});
      run.turn(1s);
    }
  };
  typing();
  // A wrong current password: the dialog stays open and says so.
  bool taken = false;
  const std::size_t beforeWrong = run.services().lines().size();
  pressed([&] {
    taken = section->submitPasswords(QStringLiteral("Not-The-Password-1"), QString::fromUtf8(kNewPassword),
                                     QString::fromUtf8(kNewPassword));
  });
  ASSERT_TRUE(taken);
  ASSERT_TRUE(untilWithEmailCodes(
      run, beforeWrong, [&] { return section && !section->working(); }, 90s))
      << run.printed();
  EXPECT_EQ(section->dialog(), QStringLiteral("passwords"));
  EXPECT_EQ(section->message(), QStringLiteral("La password attuale è sbagliata. Riprova."))
      << section->message().toStdString();
  run.grab("local_rekey_profile_2_wrong_current_password.png");

  // The right one, typed again: the change completes.
  typing();
  const std::size_t beforeChange = run.services().lines().size();
  pressed([&] {
    taken = section->submitPasswords(QString::fromUtf8(kPassword), QString::fromUtf8(kNewPassword),
                                     QString::fromUtf8(kNewPassword));
  });
  ASSERT_TRUE(taken);
  ASSERT_TRUE(untilWithEmailCodes(
      run, beforeChange, [&] { return printedOwnerKeyAt(run, userId, 2); }, 90s))
      << (section ? section->message().toStdString() : std::string("section gone")) << "\n"
      << run.routeNames() << "\n"
      << run.printed();
  ASSERT_NE(signInScreen(run), nullptr) << run.routeNames() << "\n" << run.printed();
  run.grab("local_rekey_profile_3_signed_out.png");
}

TEST(LocalServicesRekeyTest, TheSectionChangesThePasswordAndOnlyTheNewOneSignsInAgain) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  ASSERT_TRUE(run.services().waitForLine([&](const LocalServicesLine& line) {
    return line.text == "owner key of user " + userId + " at generation 1";
  })) << run.printed();

  // The section as the profile page places it, built for the shown shell.
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  const HomeShellPage page = rekeySectionOf(run.app().rootState());
  ASSERT_TRUE(page.controller);
  QPointer<PasswordRekeySection> section(qobject_cast<PasswordRekeySection*>(page.controller(*shell)));
  ASSERT_FALSE(section.isNull());
  ASSERT_TRUE(run.until([&] { return section->available(); }, 20s)) << run.printed();

  // No factor is enrolled: the password dialog comes at once.
  const std::size_t beforeChange = run.services().lines().size();
  section->start();
  ASSERT_TRUE(run.until([&] { return section && section->dialog() == QStringLiteral("passwords"); }, 20s))
      << run.printed();
  ASSERT_TRUE(section->submitPasswords(QString::fromUtf8(kPassword), QString::fromUtf8(kNewPassword),
                                       QString::fromUtf8(kNewPassword)));

  // The change commits the owner key's next generation; the root then signs out.
  ASSERT_TRUE(untilWithEmailCodes(
      run, beforeChange, [&] { return printedOwnerKeyAt(run, userId, 2); }, 90s))
      << run.routeNames() << "\n"
      << run.printed();
  EXPECT_EQ(run.printed().find("key authority refused a request"), std::string::npos) << run.printed();
  ZelvaneAuthScreenController* auth = signInScreen(run);
  ASSERT_NE(auth, nullptr) << run.routeNames() << "\n" << run.printed();
  run.grab("local_rekey_1_signed_out.png");

  // The old password is refused: no code is sent, the screen stays.
  const std::size_t beforeOld = run.services().lines().size();
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  ASSERT_TRUE(run.until([&] { return snacks.showing(); }, 30s)) << run.routeNames();
  run.turn(500ms);
  EXPECT_EQ(snacks.message(), QStringLiteral("Accesso non riuscito. Controlla i dati e riprova."));
  EXPECT_EQ(run.screenName(), QStringLiteral("auth"));
  EXPECT_EQ(run.dialog<ZelvaneEmailCodeDialogController>(), nullptr);
  for (std::size_t i = beforeOld; i < run.services().lines().size(); ++i) {
    EXPECT_NE(run.services().lines()[i].kind, LocalServicesLine::Kind::emailCode) << run.services().lines()[i].text;
  }
  run.grab("local_rekey_2_old_password_refused.png");

  // The new one signs in and the vault opens with the owner key of generation 2.
  snacks.hideCurrent();
  auth = signInScreen(run);
  ASSERT_NE(auth, nullptr) << run.routeNames();
  const std::size_t beforeNew = run.services().lines().size();
  auth->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kNewPassword), QString());
  ASSERT_TRUE(untilWithEmailCodes(
      run, beforeNew, [&] { return run.screenName() == "homeShell" && !run.loading(); }, 60s))
      << run.routeNames() << "\n"
      << run.printed();
  EXPECT_EQ(run.printed().find("key authority refused a request"), std::string::npos) << run.printed();
  run.grab("local_rekey_3_signed_in_with_the_new_password.png");
}

}  // namespace
}  // namespace zelvane
