// Updating one's verified information in the program against
// zelvane-local-services as a child process: a newcomer signs up to the home
// shell (the services verify the identity by themselves), opens the profile
// page once that identity is CURRENT and presses "Update your verified
// information". The update reaches the services: they print the started
// profile update, the section shows the started snack and the pending update.
#include <gtest/gtest.h>

#include <QPointer>

#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/settings/identity/identity_documents_section.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;
using test::openProfile;

constexpr std::uint16_t kFirstPort = 28640;
constexpr char kEmail[] = "updating-my-identity@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesProfileUpdateAppTest, TheUpdateButtonStartsAProfileUpdateAtTheServices) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();
  ASSERT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text == "identity verification verified for user " + userId; },
      0, 30s))
      << run.printed();

  ProfilePage* profile = openProfile(run);
  ASSERT_NE(profile, nullptr) << run.routeNames();
  QPointer<IdentityDocumentsSection> section(
      qobject_cast<IdentityDocumentsSection*>(profile->sectionController(QStringLiteral("identityDocuments"))));
  ASSERT_FALSE(section.isNull());
  ASSERT_NE(run.shownItem("identity-documents-section"), nullptr);
  // The profile is read again as the page shows: the verified identity is CURRENT.
  ASSERT_TRUE(run.until([&] { return section && section->canStart(); }, 30s)) << run.printed();
  run.grab("local_profile_update_1_verified_identity.png");

  const std::size_t beforeStart = run.services().lines().size();
  ZdsSnackBarMessenger& snacks = run.view().messenger();
  // The sign-up's own snack is gone before the press.
  while (snacks.showing()) snacks.hideCurrent();
  section->startProfileUpdate();
  ASSERT_TRUE(run.until([&] { return section && !section->busy(); }, 60s))
      << section->promptKind().toStdString() << " email dialog "
      << (run.dialog<ZelvaneEmailCodeDialogController>() != nullptr) << " "
      << (snacks.showing() ? snacks.message().toStdString() : std::string("no snack")) << "\n"
      << run.printed();
  EXPECT_TRUE(run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text.starts_with("profile update started for user " + userId); },
      beforeStart, 5s))
      << (snacks.showing() ? snacks.message().toStdString() : std::string("no snack")) << "\n"
      << run.printed();
  ASSERT_TRUE(run.until([&] { return snacks.showing(); }, 10s));
  EXPECT_EQ(snacks.message(), QStringLiteral("Aggiornamento dell'identità avviato."));
  run.grab("local_profile_update_2_started.png");
}

}  // namespace
}  // namespace zelvane
