// The support tickets section's view rendered offscreen over a real
// controller and the fake app server: no tickets, eight tickets of which five
// show (one with its latest reply), an opened ticket's dialog, and the list
// in Arabic (mirrored). The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>

#include <memory>

#include "app/settings/support/support_ticket_section_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;

using test::SupportRig;

// The section finds its controller through parent.parent, from the Column to the Rectangle, so
// another item in between would break the lookup. The Column leaves 20 on each side, 600 of the
// 640 for the section. The background colour is repeated in the drawing check of the list test.
constexpr const char* kView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 640
    height: 1000
    property QtObject controller
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 20; width: parent.width - 40
        SupportTicketSection { controller: parent.parent.controller }
    }
})qml";

// Renders the rig's section once and keeps the view alive for further checks. The view holds a
// bare pointer to the section, so the rig must be declared first and outlive it.
struct Rendered {
  Rendered(SupportRig& rig, const char* file, const QString& language) {
    view = std::make_unique<testing::QmlTextView>(
        kView, QVariantMap{{"controller", QVariant::fromValue<QObject*>(rig.section.get())}}, QSize(640, 1000),
        language);
    // A QML error leaves grab and path empty, so each test asserts on the error before it looks at
    // anything else.
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  // An item that is absent, hidden or collapsed to no height counts as not visible.
  bool visible(const char* name) {
    QQuickItem* item = view->item(name);
    return item != nullptr && item->isVisible() && item->height() > 0;
  }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

void addEight(SupportRig& rig) {
  for (int n = 1; n <= 8; ++n) {
    // The last ticket added is the newest, so the one with a reply becomes row 0.
    if (n == 8) {
      rig.add(n, "Verification e-mail not received",
              {{"Zelvane support", "We sent a new e-mail a few minutes ago; please check the spam folder as well.",
                "2026-03-01T14:05:09.000Z"}});
    } else {
      rig.add(n, "Question " + std::to_string(n));
    }
  }
}

TEST(SupportTicketSectionViewTest, WithoutTicketsTheListSaysSo) {
  SupportRig rig;
  rig.open();
  Rendered shot(rig, "support_tickets_empty.png", QStringLiteral("en"));
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  ASSERT_FALSE(shot.path.isEmpty());
  EXPECT_TRUE(shot.visible("support-ticket-empty"));
  EXPECT_EQ(shot.view->item("support-ticket-empty")->property("text").toString().toStdString(),
            "No tracked tickets yet.");
  EXPECT_TRUE(shot.visible("support-ticket-subject-field"));
  EXPECT_TRUE(shot.visible("support-ticket-body-field"));
  // The button is enabled although both fields are empty: the length rules are checked on
  // submitting and answered with a snack.
  EXPECT_TRUE(shot.view->item("support-ticket-submit-button")->isEnabled());
  EXPECT_FALSE(shot.visible("support-ticket-row-0"));
}

TEST(SupportTicketSectionViewTest, FiveOfEightTicketsShowAndOnlyTheRepliedOneHasASecondLine) {
  // The language goes both to the controller's locale, for the texts, and to the view.
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    SupportRig rig;
    addEight(rig);
    rig.open(ZelvaneLocale(QString::fromLatin1(language)));
    Rendered shot(rig,
                  QString::fromLatin1(language) == QLatin1String("ar") ? "support_tickets_list_ar.png"
                                                                       : "support_tickets_list.png",
                  QString::fromLatin1(language));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_TRUE(testing::drawsOver(shot.grab, shot.grab.rect(), QColor("#FFF4F1EA")));
    for (int row = 0; row < 5; ++row) {
      EXPECT_TRUE(shot.visible(("support-ticket-row-" + std::to_string(row)).c_str())) << row;
    }
    // No item may exist for a sixth row, not even a hidden one, so the pointer itself is checked.
    EXPECT_EQ(shot.view->item("support-ticket-row-5"), nullptr);
    QQuickItem* first = shot.view->item("support-ticket-row-0");
    QQuickItem* second = shot.view->item("support-ticket-row-1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The reply line exists in every row and is only hidden where there is no reply, so both
    // lookups return an item.
    EXPECT_TRUE(testing::findQuickItem(first, QStringLiteral("support-ticket-latest-reply"))->isVisible());
    EXPECT_FALSE(testing::findQuickItem(second, QStringLiteral("support-ticket-latest-reply"))->isVisible());
    // A hidden reply line must take no space, or all rows would be equally high.
    EXPECT_GT(first->height(), second->height());
    // The refresh button sits at the header's end: the right in English, the left in Arabic.
    const QRect refresh = boxOf(shot.view->item("support-ticket-refresh"));
    // 320 is the middle of the 640 wide window, so the button's centre tells on which side it
    // lies.
    if (QString::fromLatin1(language) == QLatin1String("ar")) {
      EXPECT_LT(refresh.center().x(), 320);
    } else {
      EXPECT_GT(refresh.center().x(), 320);
    }
  }
}

TEST(SupportTicketSectionViewTest, AnOpenedTicketShowsItsDialogWithTheReplies) {
  SupportRig rig;
  addEight(rig);
  rig.open();
  // Opened before the view exists, so the view has to show the dialog from the controller's state
  // and not from a change signal.
  rig.section->openTicket(0);
  ASSERT_TRUE(test::settleUntil([&] { return rig.section->detailOpen(); }));
  Rendered shot(rig, "support_ticket_dialog.png", QStringLiteral("en"));
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  QTest::qWait(250);  // the dialog fades in
  // The grab made in the constructor may show the dialog half faded in; this one replaces it and
  // is saved under the same file name.
  shot.grab = shot.view->view.grabWindow();
  testing::saveScreenshot(shot.grab, QStringLiteral("support_ticket_dialog.png"));
  // The dialog lives in the window's overlay, outside the section.
  QQuickItem* scene = shot.view->view.contentItem();
  QQuickItem* subject = testing::findQuickItem(scene, QStringLiteral("support-ticket-detail-subject"));
  ASSERT_NE(subject, nullptr);
  EXPECT_TRUE(subject->isVisible());
  EXPECT_EQ(subject->property("text").toString().toStdString(), "Verification e-mail not received");
  QQuickItem* none = testing::findQuickItem(scene, QStringLiteral("support-ticket-detail-no-replies"));
  ASSERT_NE(none, nullptr);
  // The item is in the dialog but hidden, because the ticket has a reply.
  EXPECT_FALSE(none->isVisible());
  QQuickItem* close = testing::findQuickItem(scene, QStringLiteral("support-ticket-detail-close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->property("text").toString().toStdString(), "Close");
  // The dialog's width stays within 520 points of content.
  QQuickItem* body = testing::findQuickItem(scene, QStringLiteral("support-ticket-detail-body"));
  ASSERT_NE(body, nullptr);
  EXPECT_LE(body->width(), 520);
  EXPECT_TRUE(rig.section->loading());
  // Ends the suspended read, and the wait below lets it finish before the view and the rig are
  // torn down.
  rig.section->closeDetails();
  ASSERT_TRUE(test::settleUntil([&] { return !rig.section->loading(); }));
}

TEST(SupportTicketSectionViewTest, TheFirstLoadShowsOnlyASpinnerAndASubmissionSaysSending) {
  SupportRig rig;
  // Set before the section is built, since its constructor starts the first load.
  rig.holdSession = true;
  // Built directly, because the rig's open() returns the section after its first load, which can't
  // finish while the session is held.
  rig.section = std::make_unique<SupportTicketSection>(rig.inputs(ZelvaneLocale(QStringLiteral("en"))));
  ASSERT_TRUE(test::settleUntil([&] { return rig.section->loading(); }));
  {
    // The inner block destroys this view before the held load is released, so the second half
    // starts with a fresh one.
    Rendered shot(rig, "support_tickets_loading.png", QStringLiteral("en"));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_TRUE(shot.visible("support-ticket-list-spinner"));
    EXPECT_FALSE(shot.visible("support-ticket-list-header"));
    EXPECT_FALSE(shot.visible("support-ticket-empty"));
  }
  rig.release();
  ASSERT_TRUE(test::settleUntil([&] { return !rig.section->loading(); }));

  // Held again so that the submission stops while it waits for the session and "Sending..." can be
  // rendered.
  rig.holdSession = true;
  rig.section->setSubjectText(QStringLiteral("Code not received"));
  rig.section->setDetailsText(QStringLiteral("Never came."));
  rig.section->submit();
  ASSERT_TRUE(rig.section->submitting());
  Rendered shot(rig, "support_tickets_sending.png", QStringLiteral("en"));
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  QQuickItem* submit = shot.view->item("support-ticket-submit-button");
  EXPECT_EQ(submit->property("label").toString().toStdString(), "Sending...");
  // The button is off while submitting, in line with the controller, which ignores a second
  // submission in that time.
  EXPECT_FALSE(submit->isEnabled());
  EXPECT_TRUE(shot.visible("support-ticket-submit-spinner"));
  rig.release();
  // The flag drops only after the creation and the list reload inside it have ended.
  ASSERT_TRUE(test::settleUntil([&] { return !rig.section->submitting(); }));
  // The same item is read again without a new render, so the label must have followed the changed
  // signal.
  EXPECT_EQ(submit->property("label").toString().toStdString(), "Open ticket");
  // The field held text when the view was made; it is empty now because the view took over the
  // cleared text on textsReset.
  EXPECT_TRUE(shot.view->item("support-ticket-subject-field")->property("text").toString().isEmpty());
}

}  // namespace
}  // namespace zelvane
