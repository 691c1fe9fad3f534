// Closing one's own account in the program against zelvane-local-services as
// a child process: a newcomer signs up to the home shell, opens the profile
// page and its account-deletion section, continues; the services e-mail the
// closure code (printed), the section shows the code step, a wrong code is
// refused and leaves the account open, the printed code closes it. The
// program purges the account on this installation, which ends its signed-in
// pages: the root signs out and tells the outcome on the sign-in page.
#include <gtest/gtest.h>

#include <QPointer>

#include <optional>
#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/settings/deletion/account_deletion_section.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;
using test::openProfile;
using test::pressed;

constexpr std::uint16_t kFirstPort = 28520;
constexpr char kEmail[] = "closing-my-own-account@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// The code of the newest "account-closure code for user <user>: <code>" line from `from` on.
std::optional<std::string> closureCode(test::LocalServicesAppRun& run, const std::string& userId, std::size_t from) {
  const std::string prefix = "account-closure code for user " + userId + ": ";
  const std::optional<LocalServicesLine> line = run.services().waitForLine(
      [&](const LocalServicesLine& printed) { return printed.text.starts_with(prefix); }, from, 30s);
  if (!line) return std::nullopt;
  return line->text.substr(prefix.size());
}

TEST(LocalServicesAccountDeletionAppTest, ThePrintedCodeClosesTheAccountAndTheProgramReturnsToTheWelcomePage) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();

  ProfilePage* profile = openProfile(run);
  ASSERT_NE(profile, nullptr) << run.routeNames();
  QPointer<AccountDeletionSection> section(
      qobject_cast<AccountDeletionSection*>(profile->sectionController(QStringLiteral("accountDeletion"))));
  ASSERT_FALSE(section.isNull());
  ASSERT_NE(run.shownItem("account-deletion-section"), nullptr);

  section->open();
  ASSERT_EQ(section->stepName(), QStringLiteral("explained"));
  const std::size_t beforeContinue = run.services().lines().size();
  pressed([&] { section->proceed(); });
  // The services e-mail the code; the section shows the code step.
  const std::optional<std::string> code = closureCode(run, userId, beforeContinue);
  ASSERT_TRUE(code) << run.printed();
  ASSERT_TRUE(run.until([&] { return section && !section->busy(); }, 30s)) << run.printed();
  ASSERT_EQ(section->stepName(), QStringLiteral("codeRequired")) << section->message().toStdString();
  EXPECT_NE(run.shownItem("account-deletion-code"), nullptr);
  run.grab("local_account_deletion_1_code_step.png");

  // A wrong code is refused: the code step stays, with an empty field, and the account stays open.
  section->setCode(QStringLiteral("WRONG1"));
  pressed([&] { section->confirm(); });
  ASSERT_TRUE(run.until([&] { return section && !section->busy(); }, 30s)) << run.printed();
  EXPECT_EQ(section->stepName(), QStringLiteral("codeRequired"));
  EXPECT_EQ(section->message(), QStringLiteral("Codice errato o scaduto."));
  EXPECT_TRUE(section->code().isEmpty());
  EXPECT_FALSE(section->outcomeShown());
  EXPECT_EQ(run.screenName(), QStringLiteral("homeShell"));
  EXPECT_EQ(run.printed().find("account of user " + userId + " closed"), std::string::npos) << run.printed();
  run.grab("local_account_deletion_2_wrong_code.png");

  // The printed code closes the account and the program purges it here. The
  // outcome shows in the section's dialog, whose OK signs out; should the
  // purge end the signed-in pages first (the dialog with them), the root
  // signs out and tells the outcome on the sign-in page instead.
  section->setCode(QString::fromStdString(*code));
  pressed([&] { section->confirm(); });
  const QString outcome = QStringLiteral(
      "La tua richiesta è registrata e l’accesso è terminato. L’eliminazione si completa più tardi: fino ad allora il "
      "contenuto del tuo vault resta cifrato.");
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  const auto toldOnSignIn = [&] {
    return run.screenName() == "auth" && !run.loading() && snacks.showing() && snacks.message() == outcome;
  };
  ASSERT_TRUE(run.until([&] { return (section && section->outcomeShown()) || toldOnSignIn(); }, 60s))
      << run.routeNames() << "\n"
      << (section ? section->message().toStdString() : std::string("section gone")) << "\n"
      << run.printed();
  if (section && section->outcomeShown()) {
    EXPECT_EQ(section->outcomeText(), outcome);
    run.grab("local_account_deletion_3_outcome.png");
    pressed([&] {
      if (section) section->closeOutcome();
    });
    ASSERT_TRUE(run.until([&] { return run.screenName() == "auth" && !run.loading(); }, 60s))
        << run.routeNames() << "\n"
        << run.printed();
  } else {
    run.grab("local_account_deletion_3_outcome_on_sign_in.png");
  }
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text == "account of user " + userId + " closed"; }, 0, 5s))
      << run.printed();
  run.grab("local_account_deletion_3_signed_out_with_the_outcome.png");
}

}  // namespace
}  // namespace zelvane
