// The invite section of the signed-in profile in the program against
// zelvane-local-services as a child process: a newcomer signs up to the home
// shell and opens the profile page. The section offers the owner's own
// invite; "Create your link" makes the code the services print, shown with
// its link. A typed code with a character outside the code alphabet is
// refused by the field with the text that says so; a well-formed code is
// sent, and the server's refusal (identity verification locked the
// attribution) is told on the section. In Arabic the invited count has the
// Latin digits of the app's dates.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>

#include <algorithm>

#include <optional>
#include <string>

#include "app/home/home_shell_controller.h"
#include "app/settings/profile/profile_page.h"
#include "app/settings/referral/referral_section.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 28700;
constexpr std::uint16_t kArabicFirstPort = 29200;
constexpr char kEmail[] = "inviting-friends@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// The text of the shown item of that name, or empty.
QString shownText(test::LocalServicesAppRun& run, const char* name) {
  QQuickItem* item = run.shownItem(name);
  return item != nullptr ? item->property("text").toString() : QString();
}

// Scrolls the page that holds the shown item of that name so that the item
// stands at the top of its view, as a person scrolls to it.
void scrollTo(test::LocalServicesAppRun& run, const char* name) {
  QQuickItem* item = run.shownItem(name);
  for (QQuickItem* up = item != nullptr ? item->parentItem() : nullptr; up != nullptr; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    auto* content = qvariant_cast<QQuickItem*>(up->property("contentItem"));
    if (content == nullptr) return;
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal most = std::max<qreal>(0, up->property("contentHeight").toReal() - up->height());
    up->setProperty("contentY", std::min(top, most));
    run.turn(100ms);
    return;
  }
}

// The profile page opened and its referral section once loaded; null when
// either is missing or the section does not load.
QPointer<ReferralSection> loadedReferralSection(test::LocalServicesAppRun& run) {
  auto* profile = qobject_cast<ProfilePage*>(run.openDestination(kHomeShellProfileIndex));
  if (profile == nullptr) return nullptr;
  QPointer<ReferralSection> section(
      qobject_cast<ReferralSection*>(profile->sectionController(QStringLiteral("referral"))));
  if (!run.until([&] { return section && section->shown() && !section->busy(); }, 30s)) return nullptr;
  return section;
}

TEST(LocalServicesReferralProfileTest, TheProfileOffersTheOwnInviteAndTellsWhatBecameOfATypedCode) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty()) << run.printed();

  const QPointer<ReferralSection> section = loadedReferralSection(run);
  ASSERT_FALSE(section.isNull()) << run.routeNames() << "\n" << run.printed();

  // The own invite: title, body and "Create your link".
  EXPECT_TRUE(section->showsOwnInvite());
  EXPECT_EQ(shownText(run, "settings-referral-title"), QStringLiteral("Invita un amico"));
  EXPECT_NE(run.shownItem("settings-referral-generate"), nullptr);
  scrollTo(run, "settings-referral-section");
  run.grab("local_referral_profile_1_own_invite.png");

  const std::size_t beforeCreate = run.services().lines().size();
  section->createLink();
  const std::string printedPrefix = "referral code for user " + userId + ": ";
  const std::optional<LocalServicesLine> made = run.services().waitForLine(
      [&](const LocalServicesLine& line) { return line.text.starts_with(printedPrefix); }, beforeCreate, 30s);
  ASSERT_TRUE(made) << run.printed();
  const QString code = QString::fromStdString(made->text.substr(printedPrefix.size()));
  ASSERT_TRUE(run.until([&] { return section && section->hasOwnCode() && !section->busy(); }, 30s)) << run.printed();
  EXPECT_EQ(shownText(run, "settings-referral-own-code"), code);
  EXPECT_TRUE(shownText(run, "settings-referral-link").endsWith(QStringLiteral("/register?ref=") + code))
      << shownText(run, "settings-referral-link").toStdString();
  EXPECT_EQ(run.shownItem("settings-referral-generate"), nullptr);
  EXPECT_NE(run.shownItem("settings-referral-copy"), nullptr);
  run.grab("local_referral_profile_2_own_code.png");

  // A digit one is not in the code alphabet: the field says so and nothing is sent.
  section->setCodeText(QStringLiteral("ZZZZ1234"));
  section->applyCode();
  run.turn(200ms);
  EXPECT_EQ(section->codeError(),
            QStringLiteral("Usa solo le cifre da 2 a 9 e le lettere dalla A alla Z senza I e O."));
  EXPECT_FALSE(section->busy());
  run.grab("local_referral_profile_3_character_refused.png");

  // A well-formed code reaches the server, which refuses it: identity
  // verification locked the attribution. The section tells it.
  section->setCodeText(QStringLiteral("ZZZZ2345"));
  section->applyCode();
  ASSERT_TRUE(run.until([&] { return section && !section->busy() && !section->issueText().isEmpty(); }, 30s))
      << run.printed();
  EXPECT_EQ(section->codeError(), QString());
  EXPECT_EQ(shownText(run, "settings-referral-issue-text"),
            QStringLiteral("Dopo la verifica dell’identità non è più possibile applicare un codice invito."));
  run.grab("local_referral_profile_4_refusal_told.png");
}

// In Arabic the invited count has the Latin digits of the app's dates, not
// Arabic's own: "0", not "٠".
TEST(LocalServicesReferralProfileTest, InArabicTheInvitedCountHasLatinDigits) {
  test::LocalServicesAppRun run(kArabicFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome(kEmail, kPassword).empty()) << run.printed();
  auto* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr) << run.routeNames();
  shell->chooseLocale(QStringLiteral("ar"));
  ASSERT_TRUE(run.until([&] { return run.view().rightToLeft(); }, 10s));

  const QPointer<ReferralSection> section = loadedReferralSection(run);
  ASSERT_FALSE(section.isNull()) << run.routeNames() << "\n" << run.printed();
  ASSERT_TRUE(section->rightToLeft());
  ASSERT_NE(run.shownItem("settings-referral-invited"), nullptr);
  EXPECT_EQ(shownText(run, "settings-referral-invited-count"), QStringLiteral("0"));
  scrollTo(run, "settings-referral-invited");
  run.grab("local_referral_profile_arabic_invited_count.png");
}

}  // namespace
}  // namespace zelvane
