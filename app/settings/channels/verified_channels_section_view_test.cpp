// The verified channels section's view rendered offscreen over a real
// controller and the fake app server: nothing configured, both channels
// verified, and the same in Arabic (mirrored). The screenshots go into the
// build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>

#include <memory>

#include "app/settings/channels/verified_channels_section_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;

using test::ChannelsRig;

// Renders the channels section in an offscreen window over a real controller and checks item
// labels, enabled state and positions against it. A test fills the rig, opens the section and only
// then builds Rendered, which puts the page below on screen and grabs it. The view holds a plain
// pointer to the rig's section, so the rig is declared first and destroyed last. Later state
// changes reach the same items through the QML bindings, so an item found once can be checked
// again after a request settles.
constexpr const char* kView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 640
    height: 1100
    property QtObject controller
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 20; width: parent.width - 40
        VerifiedChannelsSection { controller: parent.parent.controller }
    }
})qml";

// When the QML fails to load, the constructor returns early and leaves the grab null and the path
// empty, so tests check the view's error before anything else.
struct Rendered {
  Rendered(ChannelsRig& rig, const char* file, const QString& language) {
    view = std::make_unique<testing::QmlTextView>(
        kView, QVariantMap{{"controller", QVariant::fromValue<QObject*>(rig.section.get())}}, QSize(640, 1100),
        language);
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  QString text(const char* name) {
    QQuickItem* item = view->item(name);
    return item ? item->property("label").toString() : QStringLiteral("<missing>");
  }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

TEST(VerifiedChannelsSectionViewTest, NothingConfiguredAndBothChannelsVerifiedInEnglishAndArabic) {
  struct Case {
    const char* file;
    const char* language;
    bool verified;
  };
  for (const Case& c :
       {Case{"verified_channels_not_configured.png", "en", false}, Case{"verified_channels_verified.png", "en", true},
        Case{"verified_channels_verified_ar.png", "ar", true}}) {
    SCOPED_TRACE(c.file);
    ChannelsRig rig;
    // Channels are added before open(), so the section finds them on its first load. Without them
    // the pill is expected to show the optional badge.
    if (c.verified) {
      rig.add("email", "second@example.com", true, "verified");
      rig.add("telegram", "@zelvane_owner", true, "verified");
    }
    rig.open(ZelvaneLocale(QString::fromLatin1(c.language)));
    Rendered shot(rig, c.file, QString::fromLatin1(c.language));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    ASSERT_FALSE(shot.path.isEmpty());
    // The colour must match the page background in the QML above, or a window showing nothing but
    // that background would count as drawn.
    EXPECT_TRUE(testing::drawsOver(shot.grab, shot.grab.rect(), QColor("#FFF4F1EA")));

    QQuickItem* badge = shot.view->item("profile-notification-channels-badge");
    ASSERT_NE(badge, nullptr);
    // The expected text comes from the controller in the case's own language, so this checks the
    // binding and needs no Arabic literal.
    EXPECT_EQ(badge->property("label").toString(), rig.section->verifiedBadge());
    QQuickItem* pill = shot.view->item("profile-email-channel-pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->property("label").toString(),
              c.verified ? rig.section->copy().verifiedLabel : rig.section->copy().optionalBadge);
    // Tone 2 goes with the verified label and tone 0 with the optional one.
    EXPECT_EQ(pill->property("tone").toInt(), c.verified ? 2 : 0);
    // The pill sits at the row's end: the right in English, the left in Arabic.
    const QRect box = boxOf(pill);
    // 320 is half of the 640 pixel page width, so comparing the pill's centre with it tells the
    // mirrored layout from the unmirrored one.
    if (QString::fromLatin1(c.language) == QLatin1String("ar")) {
      EXPECT_LT(box.center().x(), 320);
    } else {
      EXPECT_GT(box.center().x(), 320);
    }
    for (const char* key : {"profile-notification-channels-refresh", "profile-telegram-connect-button",
                            "profile-telegram-sync-button", "profile-email-channel-send"}) {
      SCOPED_TRACE(key);
      QQuickItem* button = shot.view->item(key);
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(button->isEnabled());
    }
  }
}

TEST(VerifiedChannelsSectionViewTest, WhileACodeIsSentTheEmailButtonsWaitAndTheSendButtonSpins) {
  ChannelsRig rig;
  rig.open();
  // Set after open() and before sendCode(), so the send stays pending until release() and the
  // waiting state can be rendered.
  rig.holdSession = true;
  // Channel type 0 is the email row here. pendingType() gives the type whose request is running,
  // or -1 when none is.
  rig.section->setDestinationText(0, QStringLiteral("second@example.com"));
  rig.section->sendCode(0);
  ASSERT_EQ(rig.section->pendingType(), 0);
  Rendered shot(rig, "verified_channels_sending.png", QStringLiteral("en"));
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  QQuickItem* send = shot.view->item("profile-email-channel-send");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->property("label").toString().toStdString(), "Sending...");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_TRUE(testing::findQuickItem(send, QStringLiteral("busySpinner"))->isVisible());
  EXPECT_FALSE(shot.view->item("profile-email-channel-confirm")->isEnabled());
  // Another type's buttons stay enabled.
  EXPECT_TRUE(shot.view->item("profile-telegram-connect-button")->isEnabled());
  EXPECT_FALSE(testing::findQuickItem(shot.view->item("profile-telegram-connect-button"), QStringLiteral("busySpinner"))
                   ->isVisible());
  // The answer arrives asynchronously, so the test waits for pendingType() to return to -1 before
  // it reads the button again.
  rig.release();
  ASSERT_TRUE(test::settleUntil([&] { return rig.section->pendingType() == -1; }));
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(send->property("label").toString().toStdString(), "Send OTP");
}

}  // namespace
}  // namespace zelvane
