// The referral section's view rendered offscreen over a real controller in
// each of its states: the own invite (with and without a code), the form to
// apply a code (also with the field's refusals and the word that a code was
// applied), the locked code and each issue; the form once more in Arabic. The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>

#include <functional>
#include <memory>
#include <utility>

#include "app/settings/referral/referral_section_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;
using testing::inkColumns;

using test::ReferralSectionRig;

// The section reaches its controller by climbing from itself to the Column and on to the root
// Rectangle, so another level of nesting in between would break the parent.parent path. The root's
// colour is the canvas that the pixel checks below compare against, and the section is laid out
// 480 wide (520 less the two margins of 20).
constexpr const char* kView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 520
    height: 560
    property QtObject controller
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 20; width: parent.width - 40
        ReferralSection { objectName: "section"; controller: parent.parent.controller }
    }
})qml";

// Loads the view and takes the screenshot in its constructor, so everything a test wants to see
// has to be set on the rig first. The view is handed a raw pointer to rig.section: the rig must be
// declared before the Rendered, so that it is destroyed after it.
struct Rendered {
  Rendered(ReferralSectionRig& rig, const char* file, const QString& language = QStringLiteral("en")) {
    view = std::make_unique<testing::QmlTextView>(
        kView, QVariantMap{{"controller", QVariant::fromValue<QObject*>(rig.section.get())}}, QSize(520, 560),
        language);
    // A view that failed to load is not grabbed and path stays empty, which is why each test
    // asserts on view->error before it looks at any item.
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  // An item hidden through its parent counts as not visible, as does one laid out with no height
  // or a name that finds no item.
  bool visible(const char* name) {
    QQuickItem* item = view->item(name);
    return item != nullptr && item->isVisible() && item->height() > 0;
  }
  QString text(const char* name) {
    QQuickItem* item = view->item(name);
    // The marker makes a missing item differ from one whose text is empty.
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

TEST(ReferralSectionViewTest, TheOwnInviteShowsTheCodeTheLinkAndTheCount) {
  ReferralSectionRig rig;
  rig.open(test::kOwnInvite);
  // Copied before the render, so that the picture already holds the button's changed label,
  // checked below.
  rig.section->copyLink();
  Rendered shot(rig, "referral_section_own_invite.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  ASSERT_FALSE(shot.path.isEmpty());
  EXPECT_TRUE(shot.visible("settings-referral-own-invite"));
  EXPECT_FALSE(shot.visible("settings-referral-generate"));
  EXPECT_EQ(shot.text("settings-referral-own-code"), QStringLiteral("WXYZ2345"));
  EXPECT_EQ(shot.text("settings-referral-link"), QStringLiteral("https://app.zelvane.example/register?ref=WXYZ2345"));
  EXPECT_EQ(shot.view->item("settings-referral-copy")->property("label").toString(), QStringLiteral("Link copied"));
  EXPECT_EQ(shot.text("settings-referral-invited-count"), QStringLiteral("3"));
  // A retail account whose attribution is open also gets the form under its invite.
  EXPECT_TRUE(shot.visible("settings-referral-code-form"));
  // The card is drawn: its white fill stands out from the canvas.
  const QRect card = boxOf(shot.view->item("settings-referral-card"));
  // The height is checked first so that the sampled point, 8 pixels below the top edge, lies well
  // inside the card. The canvas is 11, 14 and 21 away from white in red, green and blue, so it
  // cannot pass for the fill within 6.
  EXPECT_GT(card.height(), 200);
  EXPECT_TRUE(testing::nearColour(shot.grab.pixelColor(card.center().x(), card.top() + 8), QColor("#FFFFFF"), 6));
}

TEST(ReferralSectionViewTest, WithoutAnOwnCodeTheInviteOffersCreateYourLink) {
  ReferralSectionRig rig;
  // Retail but without a code: the invite part is there, with the button to create the link in
  // place of the code and the link's actions.
  rig.open(R"({"retail":true,"invited_count":0})");
  Rendered shot(rig, "referral_section_create_link.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("settings-referral-generate"));
  EXPECT_FALSE(shot.visible("settings-referral-own-code-block"));
  EXPECT_FALSE(shot.visible("settings-referral-link-actions"));
}

TEST(ReferralSectionViewTest, TheFormAndTheFieldsRefusals) {
  struct Case {
    const char* file;
    const char* typed;  // null: nothing applied
    QString error;
  };
  // Each typed code breaks one rule: ZZZZ1234 has the full 8 characters but contains a 1, while
  // ABCD234 has allowed characters but is one short. No server answer is queued for them, as the
  // field itself refuses.
  const Case cases[] = {
      {"referral_section_apply.png", nullptr, {}},
      {"referral_section_apply_not_allowed_character.png", "ZZZZ1234",
       QStringLiteral("Use only the digits 2 to 9 and the letters A to Z without I and O.")},
      {"referral_section_apply_invalid.png", "ABCD234", QStringLiteral("The code has 8 characters.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReferralSectionRig rig;
    rig.open(test::kNoInvite);
    if (c.typed != nullptr) {
      rig.section->setCodeText(QString::fromUtf8(c.typed));
      rig.section->applyCode();
    }
    Rendered shot(rig, c.file);
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_FALSE(shot.visible("settings-referral-own-invite"));  // not retail
    EXPECT_TRUE(shot.visible("settings-referral-code-form"));
    QQuickItem* field = shot.view->item("settings-referral-code-field");
    ASSERT_NE(field, nullptr);
    // In the first case c.error is a null QString, which compares equal to an empty one, so the
    // untouched field must show no error.
    EXPECT_EQ(field->property("errorText").toString(), c.error);
    EXPECT_EQ(field->property("helperText").toString(),
              QStringLiteral("You can enter or change it until identity verification is complete."));
  }
}

TEST(ReferralSectionViewTest, AnAcceptedCodeIsToldUnderTheForm) {
  ReferralSectionRig rig;
  rig.open(test::kNoInvite);
  // The answers are queued in the order they are used: the first for the apply itself, the second
  // for the read of the state that follows it.
  rig.server->answer(200, "{}");
  rig.server->answer(200, test::kAppliedOpen);
  rig.apply(QStringLiteral("ABCD2345"));
  Rendered shot(rig, "referral_section_applied.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("settings-referral-applied"));
  EXPECT_EQ(shot.text("settings-referral-applied"), QStringLiteral("Invite code applied."));
  EXPECT_FALSE(shot.visible("settings-referral-issue"));
}

TEST(ReferralSectionViewTest, TheLockedCodeIsShownWithoutTheForm) {
  ReferralSectionRig rig;
  // With the attribution closed the code appears as plain text, and the form must be gone
  // altogether, not just disabled.
  rig.open(test::kAppliedLocked);
  Rendered shot(rig, "referral_section_locked.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("settings-referral-locked"));
  EXPECT_EQ(shot.text("settings-referral-locked-code"), QStringLiteral("ABCD2345"));
  EXPECT_FALSE(shot.visible("settings-referral-code-form"));
}

TEST(ReferralSectionViewTest, EachIssueShowsItsTextAndOnlyALoadFailureTryAgain) {
  struct Case {
    const char* file;
    int status;
    const char* body;
    QString text;
    bool retry;
    const char* refreshed = nullptr;  // the state read after a refusal that asks for one
  };
  // The bodies name the refusal in different places: the 400 answers in "error", the 409 in "code"
  // beside a general "conflict". The 500 names none and ends in the load failure, the one case
  // here that expects a retry.
  const Case cases[] = {
      {"referral_section_issue_load_failed.png", 500, "{}", QStringLiteral("Could not load invites. Try again."), true},
      {"referral_section_issue_unknown.png", 400, R"({"error":"referral_code_invalid"})",
       QStringLiteral("Code not recognized."), false},
      {"referral_section_issue_own.png", 400, R"({"error":"referral_code_own"})",
       QStringLiteral("You cannot use your own code."), false},
      {"referral_section_issue_closed.png", 409, R"({"error":"conflict","code":"referral_code_locked"})",
       QStringLiteral("Invite codes can no longer be applied after identity verification."), false, test::kNoInvite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReferralSectionRig rig;
    rig.open(test::kNoInvite);
    rig.server->answer(c.status, c.body);
    // Queued before applyCode(), because the 409 makes the section read its state again and that
    // read needs an answer too.
    if (c.refreshed != nullptr) rig.server->answer(200, c.refreshed);
    // A well-formed code, so that the field lets it through and the server's answer decides what
    // is shown.
    rig.section->setCodeText(QStringLiteral("ABCD2345"));
    rig.section->applyCode();
    rig.settle();
    Rendered shot(rig, c.file);
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_TRUE(shot.visible("settings-referral-issue"));
    EXPECT_EQ(shot.text("settings-referral-issue-text"), c.text);
    EXPECT_EQ(shot.visible("settings-referral-retry"), c.retry);
  }
}

TEST(ReferralSectionViewTest, WithoutASessionNothingIsDrawn) {
  ReferralSectionRig rig;
  rig.open(test::kNoInvite);
  // The section was opened under the earlier generation, so from here on its session no longer
  // counts as the current one.
  rig.generation = 2;
  rig.section->setLocale(ZelvaneLocale(QStringLiteral("it")));  // any change makes the view read again
  Rendered shot(rig, "referral_section_signed_out.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_FALSE(shot.visible("section"));
  // Searches the whole window for a column that differs from the canvas; -1 means that none was
  // found.
  const auto [first, last] = inkColumns(shot.grab, QRect(0, 0, 520, 560), QColor("#F4F1EA"));
  EXPECT_EQ(first, -1);
}

TEST(ReferralSectionViewTest, InArabicTheTextsStandAtTheRightAndTheCodeFieldReadsLeftToRight) {
  // English runs through the same measurements as the counterpart: what must stand at the right in
  // Arabic must stand at the left there.
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ReferralSectionRig rig;
    // The section is built by hand here so that its inputs carry the language from the start. The
    // answer is queued before the construction, and settle() lets the load finish.
    ReferralSectionInputs inputs = rig.inputs();
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    rig.server->answer(200, test::kAppliedOpen);
    rig.section = std::make_unique<ReferralSection>(std::move(inputs));
    rig.settle();
    const bool arabic = QLatin1String(language) == QLatin1String("ar");
    Rendered shot(rig, arabic ? "referral_section_apply_ar.png" : "referral_section_apply_en.png",
                  QString::fromLatin1(language));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    QQuickItem* heading = shot.view->item("settings-referral-enter-code");
    ASSERT_NE(heading, nullptr);
    const QRect box = boxOf(heading);
    const auto [first, last] = inkColumns(shot.grab, box, QColor("#FFFFFF"));
    // Without this check a heading that drew nothing would pass in English, since -1 lies below
    // both limits there.
    ASSERT_GE(first, 0);
    if (arabic) {
      // The ink must come within 4 pixels of the right edge and leave the left third free. For a
      // box 300 wide starting at 40, right() is 339, so last must be at least 335 and first above
      // 140. The second check rules out a text that fills the row and so touches both edges.
      EXPECT_GE(last, box.right() - 4);
      EXPECT_GT(first, box.left() + box.width() / 3);
    } else {
      EXPECT_LE(first, box.left() + 4);
      EXPECT_LT(last, box.right() - box.width() / 3);
    }
    // Apply stands at the start side.
    QQuickItem* apply = shot.view->item("settings-referral-apply");
    ASSERT_NE(apply, nullptr);
    // Both boxes come from boxOf(), so the edges can be compared exactly, without a margin.
    const QRect form = boxOf(shot.view->item("settings-referral-code-form"));
    if (arabic) {
      EXPECT_EQ(boxOf(apply).right(), form.right());
    } else {
      EXPECT_EQ(boxOf(apply).left(), form.left());
    }
    // The applied code stands in the field at its left in both languages.
    QQuickItem* field = shot.view->item("settings-referral-code-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD2345"));
    // The effective alignment is the one left after any mirroring of the layout, so it shows where
    // the code really stands in Arabic.
    EXPECT_EQ(field->property("effectiveHorizontalAlignment").toInt(), Qt::AlignLeft);
  }
}

}  // namespace
}  // namespace zelvane
