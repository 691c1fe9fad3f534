// The account-deletion section rendered offscreen over its controller, with
// the services scripted on virtual time (screenshots in the build folder):
// the entry row, the explanation, the code step, the step without a code and
// its message, the outcome dialog, and the code step in Arabic, mirrored.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/deletion/account_deletion_section.h"
#include "app/settings/deletion/account_deletion_section_rig_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::AccountDeletionRig;
using testing::saveScreenshot;

// Opaque page colour, written alpha first as in QML. The Rectangle in SectionView paints this same
// value, so change both together or the pixel comparisons stop meaning anything.
const QColor kPage("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Owns everything one rendered section needs. The QML gets the controller as a bare object
// pointer, so the controller has to outlive the view; the order of the fields ensures it.
struct SectionView {
  // The language goes to both the rig and the QML view, so the texts and the layout direction
  // agree. At the default width the section gets 520 - 48 = 472 px.
  explicit SectionView(const char* language = "en", QSize size = QSize(520, 720)) : rig(language) {
    section = rig.makeSection();
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject deletion
    color: "#FFF4F1EA"
    AccountDeletionSection { x: 24; y: 24; width: parent.width - 48; controller: deletion }
})",
        QVariantMap{{"deletion", QVariant::fromValue<QObject*>(section.get())}}, size, QString::fromLatin1(language));
    // EXPECT is used because a fatal assertion returns from its function, which a constructor does
    // not allow. A QML load error is reported here and the test goes on.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }

  QQuickItem* item(const char* name) { return view->windowItem(name); }
  bool shown(const char* name) { return view->shown(name); }
  QRectF box(const char* name) { return view->box(name); }
  QString text(const char* name) { return item(name)->property("text").toString(); }
  void click(const char* name) { view->click(name); }
  // Moves the scripted services forward, then spins the real event loop for 40 ms so that bindings
  // and layout catch up before the next check. Even run(0s) therefore lets queued work happen.
  void run(std::chrono::seconds duration) {
    rig.runFor(duration);
    QTest::qWait(40);
  }
  QImage grab(const char* file) { return view->grab(file, 200); }

  // Declared first, so it is in place before the rig is built and goes away after all the others.
  FakeEnvironment environment;
  AccountDeletionRig rig;
  std::unique_ptr<AccountDeletionSection> section;
  // Declared last so that it is destroyed first, while the controller its bindings read still
  // exists.
  std::unique_ptr<testing::QmlTextView> view;
};

// One view is walked through the steps in order, and each block starts from the state the previous
// one left. Moving a block breaks those after it.
TEST(AccountDeletionSectionViewTest, EachStepIsShownWithItsControls) {
  SectionView view;
  // Entry: only the row.
  ASSERT_TRUE(view.shown("account-deletion-entry"));
  EXPECT_EQ(view.item("account-deletion-entry")->property("title").toString(), "Delete account");
  for (const char* hidden :
       {"account-deletion-title", "account-deletion-body", "account-deletion-code", "account-deletion-new-code",
        "account-deletion-message", "account-deletion-continue", "account-deletion-confirm"}) {
    EXPECT_FALSE(view.shown(hidden)) << hidden;
  }
  const QImage entry = view.grab("account_deletion_entry.png");
  const QRect row = view.box("account-deletion-entry").toAlignedRect();
  EXPECT_TRUE(testing::drawsOver(entry, row, QColor("#FFFFFFFF")));  // the tile and the title
  // A strip 40 px high, starting 40 px below the row, must hold nothing but the page colour, so an
  // item that is drawn but not named above would still be caught.
  EXPECT_FALSE(testing::drawsOver(entry, QRect(0, row.bottom() + 40, entry.width(), 40), kPage));

  // The explanation and Continue.
  view.click("account-deletion-entry");
  // Read from the controller, which shows that the click went through the QML and did not just
  // change the picture.
  EXPECT_EQ(view.section->stepName(), "explained");
  EXPECT_EQ(view.text("account-deletion-title"), "Delete your account");
  EXPECT_TRUE(view.text("account-deletion-body")
                  .startsWith("Your account, your vault, your beneficiaries and the other account data are deleted "
                              "and cannot be recovered. The request takes effect immediately and cannot be undone"));
  ASSERT_TRUE(view.shown("account-deletion-continue"));
  EXPECT_FALSE(view.shown("account-deletion-confirm"));
  // Continue spans the section like the body text; the 2 px allow for rounding.
  EXPECT_GT(view.box("account-deletion-continue").width(), view.box("account-deletion-body").width() - 2);
  const QImage explained = view.grab("account_deletion_explained.png");
  // Continue leads into the deletion: the design system's filled destructive
  // button (the error red with a white label), as Delete permanently is.
  const QRect continueBox = view.box("account-deletion-continue").toAlignedRect();
  EXPECT_TRUE(testing::nearColour(explained.pixelColor(continueBox.left() + 12, continueBox.center().y()),
                                  QColor(0xA3, 0x33, 0x2F)))
      << explained.pixelColor(continueBox.left() + 12, continueBox.center().y()).name().toStdString();
  view.click("account-deletion-entry");  // no way back, nothing again
  EXPECT_EQ(view.section->stepName(), "explained");

  // The code step: Continue while a request runs disables the controls.
  view.rig.challenges.push_back(testing::emailChallenge("ch-1"));
  view.click("account-deletion-continue");
  // Checked before any virtual time passes, while the request is still waiting for its scripted
  // answer.
  EXPECT_FALSE(view.item("account-deletion-continue")->isEnabled());
  view.run(2s);
  ASSERT_TRUE(view.shown("account-deletion-code"));
  EXPECT_EQ(view.item("account-deletion-code")->property("label").toString(), "Code received by email");
  ASSERT_TRUE(view.shown("account-deletion-new-code"));
  EXPECT_FALSE(view.item("account-deletion-new-code")->isEnabled());  // the 60 s wait
  EXPECT_EQ(view.item("account-deletion-confirm")->property("label").toString(), "Delete permanently");
  // Key events go to the focused item, so the field needs focus before the typing.
  view.item("account-deletion-code")->forceActiveFocus();
  testing::typeText(&view.view->view, "ab12cd");
  EXPECT_EQ(view.section->code(), "AB12CD");  // upper-cased as typed
  view.grab("account_deletion_code.png");
  // The wait began somewhere within the 2 s already run, so another 60 s ends it whenever the
  // challenge arrived.
  view.run(60s);
  EXPECT_TRUE(view.item("account-deletion-new-code")->isEnabled());

  // A wrong code: the field is emptied and the message shown under it.
  view.rig.verifications.push_back(testing::apiRefusal(403, "closure_code_invalid"));
  view.click("account-deletion-confirm");
  EXPECT_FALSE(view.item("account-deletion-code")->isEnabled());
  view.run(3s);
  EXPECT_EQ(view.item("account-deletion-code")->property("text").toString(), "");
  ASSERT_TRUE(view.shown("account-deletion-message"));
  EXPECT_EQ(view.text("account-deletion-message"), "Wrong or expired code.");
  // With the next check this pins the message between the resend control and the confirm button.
  EXPECT_GT(view.box("account-deletion-message").top(), view.box("account-deletion-new-code").bottom());
  EXPECT_LT(view.box("account-deletion-message").bottom(), view.box("account-deletion-confirm").top());
  view.grab("account_deletion_code_wrong.png");
}

// The early steps are driven through the controller, as the clicks on them are covered by the
// previous test.
TEST(AccountDeletionSectionViewTest, TheStepWithoutACodeThenTheOutcomeDialogSignsOut) {
  SectionView view;
  view.rig.challenges.push_back(testing::noCodeChallenge());
  view.section->open();
  view.section->proceed();
  view.run(2s);
  EXPECT_FALSE(view.shown("account-deletion-code"));
  EXPECT_FALSE(view.shown("account-deletion-new-code"));
  ASSERT_TRUE(view.shown("account-deletion-confirm"));

  view.rig.closures.push_back(testing::NoAnswer{});
  view.click("account-deletion-confirm");
  // Long enough for the section to stop waiting for the missing answer and report an unknown
  // outcome.
  view.run(125s);
  EXPECT_EQ(view.text("account-deletion-message"),
            "The outcome of the request could not be checked. Check your connection and try again.");
  view.grab("account_deletion_confirm_unknown.png");

  // The retry uses the same button, so an unknown outcome must leave it usable.
  view.rig.closures.push_back(AccountClosureReceipt{false});
  view.click("account-deletion-confirm");
  view.run(5s);
  ASSERT_TRUE(view.section->outcomeShown());
  // Real time, not the rig's, for the dialog to finish appearing before it is read and grabbed.
  QTest::qWait(250);
  ASSERT_TRUE(view.shown("account-deletion-outcome-text"));
  EXPECT_EQ(view.text("account-deletion-outcome-text"), "Your account has been closed.");
  QQuickItem* close = view.item("account-deletion-outcome-close");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->property("text").toString(), "OK");
  // The pixel compared next lies near the bottom left corner, outside the dialog. The page's
  // lightness is (244 + 234) / 2 = 239, so the pixel must come out below 219.
  const QImage shot = view.grab("account_deletion_outcome.png");
  // The scrim darkens the page around the dialog.
  EXPECT_LT(shot.pixelColor(4, shot.height() - 4).lightness(), kPage.lightness() - 20);
  // The sign-out has to wait until the user dismisses the dialog, so that the outcome can be read
  // first.
  EXPECT_EQ(view.rig.signOuts, 0);

  view.click("account-deletion-outcome-close");
  view.run(0s);
  EXPECT_FALSE(view.section->outcomeShown());
  // The whole list is compared, so telling the same user twice would fail too.
  EXPECT_EQ(view.rig.told, (std::vector<std::string>{testing::kDeletionUser}));
  EXPECT_EQ(view.rig.signOuts, 1);
}

TEST(AccountDeletionSectionViewTest, TheArabicCodeStepIsMirrored) {
  // Where "Send a new code" sits across the section, 0 at its left edge and 1 at its right.
  const auto newCodeAt = [](const char* language, const char* shot) {
    // Each call builds its own view, so the two languages share no state.
    SectionView view(language);
    view.rig.challenges.push_back(testing::emailChallenge("ch-1"));
    view.section->open();
    view.section->proceed();
    view.run(2s);
    EXPECT_TRUE(view.shown("account-deletion-new-code"));
    if (shot) {
      // Any title other than the English one shows that a translation is in use, without fixing
      // its wording here.
      EXPECT_NE(view.item("account-deletion-entry")->property("title").toString(), "Delete account");
      const QImage image = view.grab(shot);
      EXPECT_TRUE(testing::drawsOver(image, view.box("account-deletion-title").toAlignedRect(), QColor("#FFFFFFFF")));
    }
    const QRectF section = view.box("account-deletion-section");
    // With the section at x = 24 and 472 px wide, a control centred at x = 142 gives (142 - 24) /
    // 472 = 0.25.
    return (view.box("account-deletion-new-code").center().x() - section.left()) / section.width();
  };
  // It sits at the start of the line: left in English, right in Arabic.
  EXPECT_LT(newCodeAt("en", nullptr), 0.4);
  // The gap between 0.4 and 0.6 makes a centred control, at 0.5, fail in both languages.
  EXPECT_GT(newCodeAt("ar", "account_deletion_code_ar.png"), 0.6);
}

}  // namespace
}  // namespace zelvane
