// The profile page's view rendered offscreen over a real page controller:
// narrow and wide (verified and not), the column split at 759 and 760 px,
// the quick-unlock group with and without device authentication, and the
// wide page in Arabic, mirrored. The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>

#include "app/settings/profile/profile_page_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;

using test::ProfilePageRig;

// A small host for the page. Size and controller come in as properties, so one source serves all
// tests, and the plain background gives the pixel check a known colour (F4 F1 EA) to compare with.
constexpr const char* kView = R"qml(import QtQuick
import Zelvane
Rectangle {
    property QtObject controller
    property int pageWidth
    property int pageHeight
    width: pageWidth
    height: pageHeight
    color: "#FFF4F1EA"
    ProfilePage { objectName: "page"; anchors.fill: parent; controller: parent.controller }
})qml";

// Accepts a null item, so a part that was not created counts as not shown, just like a hidden or
// zero-width one. Tests that require the part not to exist at all compare with nullptr instead.
bool shown(QQuickItem* item) { return item != nullptr && item->isVisible() && item->width() > 0; }

AuthorizedDevice device(std::string id, std::string name, bool current = false) {
  AuthorizedDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.platformLabel = "Android";
  d.activityLabel = "2 hours ago";
  d.isCurrent = current;
  return d;
}

// Call this before the rig opens the page, as the tests here do, so that the page starts with
// these values. Five devices exceed the three listed ones, and the offline state with two pending
// operations fills the synchronization rows.
void fill(ProfilePageRig& rig, bool verified) {
  rig.model->chrome.displayName = QStringLiteral("Ada Lovelace");
  rig.model->chrome.kycStatus = verified ? ZelvaneKycOperationalStatus::verified : ZelvaneKycOperationalStatus::pending;
  rig.model->chrome.activeDeviceCount = 5;
  rig.model->chrome.offline = true;
  rig.model->chrome.pendingOperationCount = 2;
  rig.model->assets = 4;
  rig.model->people = 2;
  rig.model->residenceValue = "Torino, IT";
  rig.model->devices = {device("a", "Ada's laptop", true), device("b", "Pixel"), device("c", "Tablet"),
                        device("d", "Old phone"), device("e", "Spare")};
}

// Loads the view over the given page and keeps the window, its picture and the screenshot's path
// together. The view is given a plain pointer to the page, so the rig has to outlive this object;
// the tests ensure that by declaring the rig first.
struct Rendered {
  Rendered(ProfilePage& page, QSize size, const char* file, const QString& language = QStringLiteral("en")) {
    // The page is passed as a QObject pointer to match the QtObject property that receives it.
    view = std::make_unique<testing::QmlTextView>(kView,
                                                  QVariantMap{{"controller", QVariant::fromValue<QObject*>(&page)},
                                                              {"pageWidth", size.width()},
                                                              {"pageHeight", size.height()}},
                                                  size, language);
    // After a load error there is nothing to draw, and picture and path stay empty. Tests
    // therefore assert an empty error before they look at any item.
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

TEST(ProfilePageViewTest, NarrowPagesStackTheSectionsAndShowNoStats) {
  for (bool verified : {true, false}) {
    ProfilePageRig rig;
    fill(rig, verified);
    // Has to be set before open(), so that the page finds the lock unsupported from the start.
    rig.appLock->isSupported = false;
    Rendered shot(rig.open(), QSize(420, 1900),
                  verified ? "profile_page_narrow_verified.png" : "profile_page_narrow_unverified.png");
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_TRUE(testing::drawsOver(shot.grab, shot.grab.rect(), QColor(0xF4, 0xF1, 0xEA))) << shot.path.toStdString();
    EXPECT_TRUE(shown(shot.item("profile-section-stack")));
    // The wide grid must not exist on a narrow page, whereas the statistics and the meta line may
    // exist as long as they are not shown.
    EXPECT_EQ(shot.item("profile-wide-grid"), nullptr);
    EXPECT_FALSE(shown(shot.item("profile-hero-stats")));
    EXPECT_FALSE(shown(shot.item("profile-hero-meta")));
    EXPECT_EQ(shown(shot.item("zelvane-profile-status-dot")), verified);
    EXPECT_EQ(shot.item("profile-kyc-pill")->property("label").toString(),
              verified ? QStringLiteral("Badge 2") : QStringLiteral("Badge 0"));
    // Three of the five devices, then the two action rows.
    EXPECT_TRUE(shown(shot.item("profile-device-row-2")));
    // Row numbers start at 0, so row 2 is the third and last device and row 3 must not have been
    // created.
    EXPECT_EQ(shot.item("profile-device-row-3"), nullptr);
    EXPECT_TRUE(shown(shot.item("profile-add-device-button")));
    EXPECT_TRUE(shown(shot.item("profile-complete-device-access-button")));
    // No device authentication: the unavailable pill and no switch.
    EXPECT_TRUE(shown(shot.item("profile-app-lock-unavailable")));
    EXPECT_EQ(shot.item("profile-app-lock-switch"), nullptr);
    // The sections top to bottom in the page's order.
    const int devices = boxOf(shot.item("profile-devices-group")).top();
    const int contacts = boxOf(shot.item("profile-contacts-group")).top();
    const int lock = boxOf(shot.item("profile-app-lock-group")).top();
    const int sync = boxOf(shot.item("profile-sync-group")).top();
    // Comparing top edges proves the order without fixing heights or gaps, which may change with
    // fonts and texts.
    EXPECT_LT(devices, contacts);
    EXPECT_LT(contacts, lock);
    EXPECT_LT(lock, sync);
  }
}

TEST(ProfilePageViewTest, From760PixelsTheSectionsStandInTwoColumns) {
  struct Case {
    int width;
    bool wide;
  };
  // One pixel apart on either side of the limit, so exactly one of the two layouts has to be shown
  // at each width.
  for (const Case& c : {Case{759, false}, Case{760, true}}) {
    ProfilePageRig rig;
    fill(rig, true);
    Rendered shot(rig.open(), QSize(c.width, 1400), c.wide ? "profile_page_760.png" : "profile_page_759.png");
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_EQ(shown(shot.item("profile-wide-grid")), c.wide) << c.width;
    EXPECT_EQ(shown(shot.item("profile-section-stack")), !c.wide) << c.width;
    EXPECT_EQ(shown(shot.item("profile-hero-stats")), c.wide) << c.width;
    // The geometry below compares two columns side by side, which the narrow page does not have.
    if (!c.wide) continue;
    const QRect devices = boxOf(shot.item("profile-devices-group"));
    const QRect contacts = boxOf(shot.item("profile-contacts-group"));
    EXPECT_LT(devices.right(), contacts.left());
    EXPECT_EQ(devices.top(), contacts.top());
    EXPECT_EQ(devices.width(), contacts.width());
    // QRect::right() is the last pixel inside the box, hence the extra 1. If the left column ends
    // at pixel 539 and the right one starts at 560, the gap is 560 - 539 - 1 = 20.
    EXPECT_EQ(contacts.left() - devices.right() - 1, 20);
  }
}

TEST(ProfilePageViewTest, TheWidePageShowsTheMetaTheStatsAndTheSwitchAndMirrorsInArabic) {
  for (const char* language : {"en", "ar"}) {
    // The comparison goes through QByteArray because == on two char pointers would compare
    // addresses and not the text.
    const bool arabic = QByteArray(language) == "ar";
    ProfilePageRig rig{QString::fromLatin1(language)};
    // English is filled as verified and Arabic as unverified, so the two runs also cover both
    // states of the hero on a wide page.
    fill(rig, !arabic);
    // fill() does not touch the e-mail, so it is cleared here, before the page opens.
    rig.model->emailValue.reset();
    Rendered shot(rig.open(), QSize(1100, 1300), arabic ? "profile_page_wide_arabic.png" : "profile_page_wide.png",
                  QString::fromLatin1(language));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_TRUE(shown(shot.item("profile-hero-meta")));
    EXPECT_EQ(shot.item("profile-hero-meta")->property("text").toString(), QStringLiteral("Torino, IT"));
    EXPECT_TRUE(shown(shot.item("profile-hero-stats")));
    // Without an account e-mail nothing stands in for it.
    EXPECT_FALSE(shown(shot.item("profile-email")));
    EXPECT_TRUE(shown(shot.item("profile-app-lock-switch")));
    // Switch and unavailable pill exclude each other: with a supported lock the pill is not
    // created at all.
    EXPECT_EQ(shot.item("profile-app-lock-unavailable"), nullptr);
    const QRect devices = boxOf(shot.item("profile-devices-group"));
    const QRect contacts = boxOf(shot.item("profile-contacts-group"));
    if (arabic) {
      EXPECT_GT(devices.left(), contacts.right()) << "the first column stands on the right";
    } else {
      EXPECT_LT(devices.right(), contacts.left());
    }
    // The avatar and the pill stand at the reading direction's start.
    const QRect avatar = boxOf(shot.item("profile-avatar"));
    const QRect name = boxOf(shot.item("profile-display-name"));
    const QRect pill = boxOf(shot.item("profile-kyc-pill"));
    if (arabic) {
      EXPECT_GT(avatar.left(), name.left());
      // The pill is compared with the middle of the name's box, since both may start at the same
      // edge. Mirrored, the whole pill lies right of that middle; in English it ends left of it.
      EXPECT_GT(pill.left(), name.center().x());
    } else {
      EXPECT_LT(avatar.left(), name.left());
      EXPECT_LT(pill.right(), name.center().x());
    }
  }
}

// A language picked while the page is shown reaches the groups' fixed
// labels as well as the texts the page computes.
TEST(ProfilePageViewTest, ALanguageChangeReachesTheGroupsLabels) {
  ProfilePageRig rig;
  fill(rig, true);
  ProfilePage& page = rig.open();
  Rendered shot(page, QSize(1100, 1300), "profile_page_before_language_change.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  struct Case {
    const char* item;
    const char* property;
    const char* english;
    const char* arabic;
  };
  const Case cases[] = {
      {"profile-primary-email-row", "title", "Primary email", "البريد الإلكتروني الأساسي"},
      {"profile-sync-group", "title", "Sync and export", "المزامنة والتصدير"},
  };
  // This first pass proves the English starting point and that both items exist. Without it the
  // second pass could dereference a null item or pass on labels that had been Arabic all along.
  for (const Case& c : cases) {
    ASSERT_NE(shot.item(c.item), nullptr) << c.item;
    EXPECT_EQ(shot.item(c.item)->property(c.property).toString(), QString::fromUtf8(c.english)) << c.item;
  }
  // The change goes to the open page; the view is not loaded again, so its bindings have to carry
  // the new texts.
  page.setLocale(ZelvaneLocale(QStringLiteral("ar")));
  // Runs the event loop for 20 ms, so that updates waiting in it can reach the items before they
  // are read.
  QTest::qWait(20);
  for (const Case& c : cases) {
    EXPECT_EQ(shot.item(c.item)->property(c.property).toString(), QString::fromUtf8(c.arabic)) << c.item;
  }
  testing::saveScreenshot(shot.view->view.grabWindow(), QStringLiteral("profile_page_after_language_change.png"));
}

TEST(ProfilePageViewTest, TheSwitchAsksTheControllerAndStaysDisabledWhileTheAnswerWaits) {
  ProfilePageRig rig;
  fill(rig, true);
  Rendered shot(rig.open(), QSize(1100, 1300), "profile_page_switch.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  QQuickItem* lockSwitch = shot.item("profile-app-lock-switch");
  ASSERT_NE(lockSwitch, nullptr);
  // The position is taken once and used for both clicks, so the second one lands on the same
  // switch.
  const QPoint centre = boxOf(lockSwitch).center();
  QTest::mouseClick(&shot.view->view, Qt::LeftButton, {}, centre);
  // The request has arrived although the scheduler has not run yet. The answer is still open at
  // this point, which is the state the next checks need.
  ASSERT_EQ(rig.appLock->requests.size(), 1u);
  EXPECT_TRUE(rig.appLock->requests[0].first);
  EXPECT_FALSE(lockSwitch->isEnabled());
  // The switch shows the controller's flag, not the tap, until the answer.
  EXPECT_FALSE(lockSwitch->property("checked").toBool());
  QTest::mouseClick(&shot.view->view, Qt::LeftButton, {}, centre);
  // Still one request: the click on the disabled switch did not get through.
  EXPECT_EQ(rig.appLock->requests.size(), 1u);
  // Delivers the answer. The switch is then enabled again, shows the lock as on, and the choice
  // has reached the view model.
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(lockSwitch->isEnabled());
  EXPECT_TRUE(lockSwitch->property("checked").toBool());
  EXPECT_EQ(rig.model->recordedLockChoices, std::vector<bool>{true});
}

}  // namespace
}  // namespace zelvane
