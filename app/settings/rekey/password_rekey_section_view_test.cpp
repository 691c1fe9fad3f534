// The recovery-password group rendered offscreen over its controller, with
// the callbacks scripted on virtual time (screenshots in the build folder):
// idle, the password dialog with a policy message, the busy row, the done
// snack, the unavailable row, and the group in Arabic, mirrored.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/rekey/password_rekey_section.h"
#include "app/settings/rekey/password_rekey_section_rig_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::PasswordRekeyRig;
using testing::saveScreenshot;

const QColor kPage("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Holds one rendered section together with the rig that scripts its replies. Tests drive it by
// item name: click or type, advance the clock with run, then read QML properties back, so the
// checks cover what the bindings show and not the controller's own state.
struct SectionView {
  explicit SectionView(const char* language = "en", bool confirmed = true, QSize size = QSize(560, 640))
      : rig(language) {
    // Set before makeSection, so the section never sees the other value, not even while it is
    // being built.
    rig.materialsConfirmed = confirmed;
    section = rig.makeSection();
    // The page's snack bar follows the messenger the section writes to.
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject rekey
    property QtObject messenger
    color: "#FFF4F1EA"
    PasswordRekeySection { x: 24; y: 24; width: parent.width - 48; controller: rekey }
    ZdsSnackBar {
        id: bar
        objectName: "snack"
        x: 24; width: parent.width - 48; y: parent.height - height - 24
        message: messenger.message
    }
    Connections {
        target: messenger
        function onChanged() { if (messenger.showing) bar.show(); else bar.close() }
    }
})",
        QVariantMap{{"rekey", QVariant::fromValue<QObject*>(section.get())},
                    {"messenger", QVariant::fromValue<QObject*>(&rig.messenger)}},
        size, QString::fromLatin1(language));
    // A mistake in the inline QML is reported here with its text. It has to be an EXPECT, because
    // the ASSERT macros return from the function and cannot be used in a constructor.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }

  // Tests dereference the result straight away, so the name must belong to an existing item. For
  // items that come and go, they ASSERT shown first.
  QQuickItem* item(const char* name) { return view->windowItem(name); }
  bool shown(const char* name) { return view->shown(name); }
  QRectF box(const char* name) { return view->box(name); }
  void click(const char* name) { view->click(name); }
  // Keystrokes go to the window, not to a field, so focus has to move first or the text would land
  // in whichever item had it before. Nothing is cleared here.
  void type(const char* field, const char* text) {
    item(field)->forceActiveFocus();
    testing::typeText(&view->view, QString::fromUtf8(text));
  }
  // Two clocks are involved: the rig's virtual time moves by the full duration at once and fires
  // the scripted callbacks, then 40 ms of real time lets the Qt event loop bring the scene up to
  // date.
  void run(std::chrono::seconds duration) {
    rig.runFor(duration);
    QTest::qWait(40);
  }
  QImage grab(const char* file) { return view->grab(file, 250); }

  // Member order matters. The QML scene holds raw pointers to the section and to the rig's
  // messenger, so view is declared last and destroyed first, then the section, then the rig.
  FakeEnvironment environment;
  PasswordRekeyRig rig;
  std::unique_ptr<PasswordRekeySection> section;
  std::unique_ptr<testing::QmlTextView> view;
};

// One continuous session: each stage starts from what the previous one left on screen, so the
// steps cannot be reordered or split without rebuilding that state.
TEST(PasswordRekeySectionViewTest, IdleThenThePasswordDialogThenBusyThenDone) {
  SectionView view;
  ASSERT_TRUE(view.shown("profile-password-rekey-row"));
  EXPECT_EQ(view.item("profile-password-rekey-row")->property("title").toString(), "Change recovery password");
  ASSERT_TRUE(view.shown("profile-password-rekey-badge"));
  EXPECT_EQ(view.item("profile-password-rekey-badge")->property("label").toString(), "Extra verification");
  EXPECT_FALSE(view.shown("profile-password-rekey-spinner"));
  ASSERT_TRUE(view.shown("profile-password-rekey-button"));
  EXPECT_TRUE(view.item("profile-password-rekey-button")->isEnabled());
  // The button spans the group.
  EXPECT_GT(view.box("profile-password-rekey-button").width(), view.box("profile-password-rekey-row").width() - 2);
  const QImage idle = view.grab("password_rekey_idle.png");
  // toAlignedRect rounds outwards, so a row with fractional edges is still covered to its last
  // pixel.
  EXPECT_TRUE(testing::drawsOver(idle, view.box("profile-password-rekey-row").toAlignedRect(), QColor("#FFFFFFFF")));

  // The code dialog, then the password dialog.
  view.click("profile-password-rekey-button");
  view.run(2s);
  ASSERT_TRUE(view.shown("profile-password-rekey-mfa-code"));
  view.type("profile-password-rekey-mfa-code", "123456");
  view.click("profile-password-rekey-mfa-verify");
  view.run(2s);
  EXPECT_FALSE(view.shown("profile-password-rekey-mfa-code"));
  ASSERT_TRUE(view.shown("profile-password-rekey-current-password"));
  EXPECT_EQ(view.item("profile-password-rekey-current-password")->property("passwordCharacter").toString(),
            QStringLiteral("\u2022"));

  // Seven characters: the policy's message in the dialog, which stays with its texts.
  view.type("profile-password-rekey-current-password", "old pass");
  // Upper case, lower case, digit and symbol are all present and the confirmation matches, which
  // leaves the length as the thing to reject.
  view.type("profile-password-rekey-new-password", "Ab1!xyz");
  view.type("profile-password-rekey-confirm-password", "Ab1!xyz");
  view.click("profile-password-rekey-confirm-button");
  // No virtual time runs after the click, so the message must not depend on a scripted reply.
  ASSERT_TRUE(view.shown("profile-password-rekey-message"));
  // The rejection belongs in the dialog alone; the snack bar's messenger stays empty.
  EXPECT_EQ(view.rig.messenger.message(), QString());
  ASSERT_TRUE(view.shown("profile-password-rekey-new-password"));
  EXPECT_EQ(view.item("profile-password-rekey-new-password")->property("text").toString(), "Ab1!xyz");
  view.grab("password_rekey_validation.png");

  // Busy: the spinner in place of the pill, the button off, the other subtitle.
  for (const char* field : {"profile-password-rekey-new-password", "profile-password-rekey-confirm-password"}) {
    // Emptied first because typing adds to what is there: the field could otherwise end up with
    // "Ab1!xyzStr0ng!pass". The current password is left alone and must survive the rejected
    // attempt.
    view.item(field)->setProperty("text", QString());
    view.type(field, "Str0ng!pass");
  }
  view.click("profile-password-rekey-confirm-button");
  // The dialog stays while the change runs: its buttons wait.
  view.run(1s);
  ASSERT_TRUE(view.shown("profile-password-rekey-confirm-button"));
  EXPECT_FALSE(view.item("profile-password-rekey-confirm-button")->isEnabled());
  EXPECT_FALSE(view.item("profile-password-rekey-cancel")->isEnabled());
  ASSERT_TRUE(view.shown("profile-password-rekey-spinner"));
  EXPECT_FALSE(view.shown("profile-password-rekey-badge"));
  EXPECT_FALSE(view.item("profile-password-rekey-button")->isEnabled());
  EXPECT_TRUE(view.item("profile-password-rekey-row")
                  ->property("subtitle")
                  .toString()
                  .startsWith("Password change is unavailable"));
  view.grab("password_rekey_busy.png");

  // After one second the change was still pending; five more carry it past its reply, which closes
  // the dialog.
  view.run(5s);
  EXPECT_FALSE(view.shown("profile-password-rekey-current-password"));
  // Only the newest entry is compared. It shows that "old pass", typed before the rejected
  // attempt, was sent with the second new password and not with "Ab1!xyz".
  EXPECT_EQ(view.rig.sent.back(), std::string("change ") + testing::kRekeyUser + " " +
                                      testing::kRekeySettledSessionToken + " " + testing::kRekeyAal2Token +
                                      " [old pass] [Str0ng!pass]");
  ASSERT_TRUE(view.shown("snack"));
  EXPECT_EQ(view.item("snack")->property("message").toString(), "Recovery password changed.");
  EXPECT_TRUE(view.shown("profile-password-rekey-badge"));
  view.grab("password_rekey_done.png");
}

TEST(PasswordRekeySectionViewTest, WithoutConfirmedReleaseMaterialsTheButtonIsOff) {
  SectionView view("en", false);
  ASSERT_TRUE(view.shown("profile-password-rekey-button"));
  EXPECT_FALSE(view.item("profile-password-rekey-button")->isEnabled());
  EXPECT_TRUE(view.item("profile-password-rekey-row")
                  ->property("subtitle")
                  .toString()
                  .startsWith("Password change is unavailable"));
  // Clicked although disabled, with two seconds for a late callback, so the empty list shows that
  // nothing was sent at all.
  view.click("profile-password-rekey-button");
  view.run(2s);
  EXPECT_TRUE(view.rig.sent.empty());
  view.grab("password_rekey_unavailable.png");
}

TEST(PasswordRekeySectionViewTest, TheArabicGroupIsMirrored) {
  // Where the pill sits across the row, 0 at its left edge and 1 at its right.
  const auto pillAt = [](const char* language, const char* shot) {
    // Each call builds its own view and drops it on return, so the two languages share no state.
    SectionView view(language);
    if (shot) {
      // Any title other than the English one passes, so rewording the translation does not break
      // the test. The English call passes no file name and skips this check, which it would fail.
      EXPECT_NE(view.item("profile-password-rekey-row")->property("title").toString(), "Change recovery password");
      const QImage image = view.grab(shot);
      EXPECT_TRUE(
          testing::drawsOver(image, view.box("profile-password-rekey-row").toAlignedRect(), QColor("#FFFFFFFF")));
    }
    const QRectF row = view.box("profile-password-rekey-row");
    // Dividing by the width makes the two layouts comparable. In a row starting at 24 and 512
    // wide, a pill centred at 152 gives 128 / 512 = 0.25, and its mirror image at 408 gives 0.75.
    return (view.box("profile-password-rekey-badge").center().x() - row.left()) / row.width();
  };
  // Under the subtitle at the start of the line: left in English, right in Arabic.
  EXPECT_LT(pillAt("en", nullptr), 0.4);
  // The gap between 0.4 and 0.6 means that a centred pill, at 0.5, fails both checks.
  EXPECT_GT(pillAt("ar", "password_rekey_ar.png"), 0.6);
}

}  // namespace
}  // namespace zelvane
