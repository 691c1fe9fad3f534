// The profile page in the program against zelvane-local-services as a child
// process: a newcomer signs up to the home shell, where identity verification
// is complete. The device this account uses is listed in the page's language
// (its kind and its last synchronisation); the invite box offers no invite
// code field any more (its helper tells of a verification still to come) and
// says that codes can no longer be applied.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>

#include <string>

#include "app/l10n/zelvane_localizations.h"
#include "app/settings/devices/devices_copy.h"
#include "app/settings/profile/profile_page.h"
#include "app/settings/referral/referral_section.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29068;
constexpr char kEmail[] = "invite-box-after-verification@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

TEST(LocalServicesInviteBoxAppTest, TheProfileWordsItsDeviceAndItsInviteBoxAfterIdentityVerification) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome(kEmail, kPassword).empty()) << run.printed();
  ProfilePage* profile = test::openProfile(run);
  ASSERT_NE(profile, nullptr) << run.routeNames();
  // The device row of the server's record, in the page's language.
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(run.app().activeLocale());
  ASSERT_NE(texts.locale().languageCode(), QStringLiteral("en"));
  ASSERT_TRUE(run.until([&] { return run.shownItem("profile-device-row-0") != nullptr; }, 20s));
  const QString device = run.shownItem("profile-device-row-0")->property("subtitle").toString();
  // The sign-in's record names the client kind; the devices list read again
  // when the page is shown names the device as the devices page does.
  const DevicesCopy& copy = DevicesCopy::fromLanguage(texts.locale().languageCode().toStdString());
  EXPECT_TRUE(device.startsWith(texts.profileDeviceClientKind() + QStringLiteral(" · ")) ||
              device.startsWith(QString::fromUtf8(copy.genericDeviceName.data(),
                                                  static_cast<qsizetype>(copy.genericDeviceName.size())) +
                                QStringLiteral(" · ")))
      << device.toStdString();
  EXPECT_FALSE(device.contains(QStringLiteral("Zelvane client"))) << device.toStdString();
  EXPECT_FALSE(device.contains(QStringLiteral("sync"))) << device.toStdString();

  QPointer<ReferralSection> section(
      qobject_cast<ReferralSection*>(profile->sectionController(QStringLiteral("referral"))));
  ASSERT_FALSE(section.isNull());
  ASSERT_TRUE(run.until([&] { return section && section->shown() && !section->busy(); }, 30s)) << run.printed();

  EXPECT_FALSE(section->showsCodeForm());
  EXPECT_EQ(run.shownItem("settings-referral-code-field"), nullptr);
  QQuickItem* closed = run.shownItem("settings-referral-closed");
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->property("text").toString(), section->closedText());
  EXPECT_FALSE(section->closedText().isEmpty());
  EXPECT_FALSE(closed->property("text").toString().contains(section->fieldHelper()));
  run.grab("local_invite_box_after_verification.png");
}

}  // namespace
}  // namespace zelvane
