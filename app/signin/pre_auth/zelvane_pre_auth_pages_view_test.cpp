// The welcome and trust pages rendered offscreen over their controllers:
// texts, the three promises, the presses reaching the root's callbacks, and
// the welcome page in Arabic mirrored. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/signin/pre_auth/zelvane_pre_auth_pages.h"
#include "app/signin/signin_screen_view_fake.h"

namespace zelvane {
namespace {

// The Loader builds only the page that `trust` selects, so the items of the other page do not
// exist in the test.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    property bool trust: false
    color: "#FFF4F1EA"
    Loader {
        anchors.fill: parent
        sourceComponent: root.trust ? trustPage : welcomePage
    }
    Component { id: welcomePage; ZelvaneWelcomePage { controller: root.controller } }
    Component { id: trustPage; ZelvaneTrustPage { controller: root.controller } }
})";

// One page over its controller, with each callback writing a word into `pressed`. The tests
// compare that list to see which callbacks ran and in what order.
struct PageView {
  PageView(ZelvanePreAuthPage::Kind kind, const char* language, int width = 420, int height = 900) {
    ZelvanePreAuthPageInputs inputs;
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    // The tag is recorded with the press, so choosing German leaves "locale:de".
    inputs.onLocaleChanged = [this](const ZelvaneLocale& locale) {
      pressed.push_back("locale:" + locale.tagForm().toStdString());
    };
    inputs.onPrimary = [this] { pressed.push_back("primary"); };
    inputs.onSignIn = [this] { pressed.push_back("signIn"); };
    inputs.onSkip = [this] { pressed.push_back("skip"); };
    controller = std::make_unique<ZelvanePreAuthPage>(kind, std::move(inputs));
    // `trust` is handed over together with the controller and follows the same kind, so the QML
    // page and the controller's texts match.
    screen =
        std::make_unique<testing::SigninScreenView>(kWrapper, controller.get(), QSize(width, height),
                                                    QVariantMap{{"trust", kind == ZelvanePreAuthPage::Kind::trust}});
  }
  QQuickItem* find(const char* name) { return screen->find(name); }
  QRectF box(QQuickItem* of) { return screen->box(of); }
  void click(const char* name) { screen->click(name); }
  QImage grab(const char* name) { return screen->grab(name); }

  // Declared first and so destroyed last: the callbacks inside the controller write to it.
  std::vector<std::string> pressed;
  std::unique_ptr<ZelvanePreAuthPage> controller;
  std::unique_ptr<testing::SigninScreenView> screen;
};

// A missing item gives an empty string, so the comparison fails with a message instead of the test
// crashing on a null pointer.
QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

TEST(ZelvanePreAuthPagesViewTest, TheWelcomePageShowsItsTextsAndEachPressReachesItsCallback) {
  PageView view(ZelvanePreAuthPage::Kind::welcome, "en");
  // The picture is kept because the button colours are read from its pixels below.
  const QImage image = view.grab("pre_auth_welcome_en.png");
  EXPECT_EQ(textOf(view.find("pre-auth-welcome-title")), QStringLiteral("Your digital legacy, kept with care."));
  EXPECT_TRUE(textOf(view.find("pre-auth-welcome-body")).startsWith(QStringLiteral("Zelvane AI protects passwords")));
  EXPECT_EQ(view.find("pre-auth-welcome-start")->property("label").toString(), QStringLiteral("Start"));
  EXPECT_EQ(view.find("pre-auth-welcome-start")->property("leading").toString(), QStringLiteral("arrowRight"));
  EXPECT_EQ(view.find("pre-auth-welcome-sign-in")->property("label").toString(),
            QStringLiteral("I already have an account"));
  // The filled button is dark, the outlined one light; the start lies above the sign-in, 10 px apart.
  const QRectF start = view.box(view.find("pre-auth-welcome-start"));
  const QRectF signIn = view.box(view.find("pre-auth-welcome-sign-in"));
  // The y axis points down, so a larger top means the sign-in button lies lower.
  EXPECT_GT(signIn.top(), start.bottom());
  // The sample is taken a third of the width to the right of the centre, to keep clear of the
  // label in the middle. On a button 300 px wide that is 250 px from its left edge. Lightness runs
  // from 0 to 255, so below 90 is dark and above 180 is light.
  EXPECT_LT(QColor(image.pixel(start.center().toPoint() + QPoint(start.width() / 3, 0))).lightness(), 90);
  EXPECT_GT(QColor(image.pixel(signIn.center().toPoint() + QPoint(signIn.width() / 3, 0))).lightness(), 180);

  view.click("pre-auth-welcome-start");
  view.click("pre-auth-welcome-sign-in");
  view.click("zelvane-topbar-secondary-action");
  // The whole list is compared, so a press that is lost, doubled or sent to the wrong callback
  // fails here.
  EXPECT_EQ(view.pressed, (std::vector<std::string>{"primary", "signIn", "skip"}));
  // value(0) gives null when there is no child, and textOf() turns that into an empty string.
  EXPECT_EQ(textOf(view.find("zelvane-topbar-secondary-action")->childItems().value(0)), QStringLiteral("Skip"));
}

TEST(ZelvanePreAuthPagesViewTest, TheTrustPageShowsThreePromisesInACard) {
  PageView view(ZelvanePreAuthPage::Kind::trust, "en");
  view.grab("pre_auth_trust_en.png");
  EXPECT_EQ(textOf(view.find("pre-auth-trust-title")), QStringLiteral("Security and control before you begin."));
  // Listed in the order in which the controller's trustSignals() returns them, since the rows are
  // matched by index.
  const std::vector<std::pair<QString, QString>> rows = {
      {"End-to-end encryption",
       "Vault items, passwords and documents are encrypted on your device before they leave it."},
      {"No one reads the content", "Zelvane coordinates rules, identity and checks without opening your vault."},
      {"eIDAS aligned", "Verified identity and multiple checks before any release."},
  };
  const QRectF card = view.box(view.find("pre-auth-trust-card"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index is part of the object name: the second row is "pre-auth-trust-signal-1".
    QQuickItem* row = view.find(("pre-auth-trust-signal-" + std::to_string(i)).c_str());
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("title").toString(), rows[i].first);
    EXPECT_EQ(row->property("subtitle").toString(), rows[i].second);
    EXPECT_FALSE(row->property("tappable").toBool());
    // Only the row's centre has to lie in the card, so an edge that touches or slightly passes the
    // border does not matter.
    EXPECT_TRUE(card.contains(view.box(row).center()));
  }
  // The glyph is read from the controller's own list, where index 1 is the privacy row. An index
  // outside the list would give an empty string and fail the comparison.
  EXPECT_EQ(view.controller->trustSignals().value(1).toMap().value("glyph").toString(), QStringLiteral("eyeOff"));
  EXPECT_EQ(view.find("pre-auth-trust-create-account")->property("label").toString(),
            QStringLiteral("Create my account"));
  EXPECT_EQ(view.find("pre-auth-trust-create-account")->property("leading").toString(), QStringLiteral("userPlus"));
  EXPECT_GT(view.box(view.find("pre-auth-trust-create-account")).top(), card.bottom());
  view.click("pre-auth-trust-create-account");
  view.click("pre-auth-trust-sign-in");
  view.click("zelvane-topbar-secondary-action");
  // The trust page's buttons have other names and labels but reach the same three callbacks as the
  // welcome page's.
  EXPECT_EQ(view.pressed, (std::vector<std::string>{"primary", "signIn", "skip"}));
}

TEST(ZelvanePreAuthPagesViewTest, InArabicTheWelcomePageIsMirrored) {
  PageView view(ZelvanePreAuthPage::Kind::welcome, "ar");
  view.grab("pre_auth_welcome_ar.png");
  EXPECT_TRUE(view.controller->rightToLeft());
  const QRectF logo = view.box(view.find("zelvane-logo-tile"));
  const QRectF locale = view.box(view.find("zelvane-topbar-locale-button"));
  // Mirrored means that the logo lies to the right of the language button.
  EXPECT_GT(logo.left(), locale.left());
  // Called on the controller directly, without opening the menu. It only reports the choice, and
  // the callback here does not call setLocale(), so the page keeps its Arabic texts.
  view.controller->changeLocale(QStringLiteral("de"));
  EXPECT_EQ(view.pressed, (std::vector<std::string>{"locale:de"}));
}

}  // namespace
}  // namespace zelvane
