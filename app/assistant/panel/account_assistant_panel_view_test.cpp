// The floating button and the assistant panel rendered offscreen: the closed
// button; the panel over a real controller (idle, a text answer, the owner's
// question on its side above its answer, near the end, an adopted existing
// conversation) against the scripted server; voice with captions and each
// failure shown from a view of their own; and the panel in Arabic, mirrored.
// The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>

#include <chrono>
#include <memory>

#include "app/assistant/panel/account_assistant_panel_model.h"
#include "app/assistant/panel/account_assistant_panel_rig_fake.h"
#include "app/assistant/panel/zelvane_account_assistant_fab.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;
using testing::inkColumns;

using namespace std::chrono_literals;

// The same colour as "#FFF4F1EA" in both QML texts below, where the first pair of digits is the
// alpha. Change them together, or the check that the button stands out compares with the wrong
// background.
constexpr QColor kCanvas{0xF4, 0xF1, 0xEA};

// The controller property is filled from outside by Shot. With the margin of 24 the button's right
// edge is at 560 - 24 = 536 and its lower edge at 820 - 24 = 796, which the position checks below
// build on.
constexpr const char* kFabView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 560
    height: 820
    property QtObject controller
    color: "#FFF4F1EA"
    ZelvaneAccountAssistantFab {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        controller: parent.controller
    }
})qml";

// The panel alone, without the button, for tests that show a view of their own making. Its height
// follows its content, and the width of 400 leaves 30 free on each side of the 460.
constexpr const char* kPanelView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 460
    height: 760
    property QtObject model
    color: "#FFF4F1EA"
    AccountAssistantPanel {
        objectName: "panel"
        x: 30; y: 30
        width: 400
        height: implicitHeight
        model: parent.model
    }
})qml";

// Renders one QML text and takes its picture in the constructor. The items stay live for as long
// as the Shot exists and follow later changes of the model, but grab keeps the moment of
// construction. Check view->error first: after a load error grab is null and path is empty.
struct Shot {
  Shot(const char* qml, const char* property, QObject* object, const char* file,
       const QString& language = QStringLiteral("en")) {
    // The size is chosen by comparing pointers, not text, so callers must pass kFabView or
    // kPanelView themselves. Any other pointer, even to a copy of the same QML, gets 460 x 760.
    view = std::make_unique<testing::QmlTextView>(qml, QVariantMap{{property, QVariant::fromValue(object)}},
                                                  QSize(qml == kFabView ? 560 : 460, qml == kFabView ? 820 : 760),
                                                  language);
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  bool visible(const char* name) {
    // isVisible() is also false when a parent is hidden. The height is asked too, because an item
    // squeezed to zero counts as visible in Qt although nothing of it is drawn.
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible() && found->height() > 0;
  }
  bool enabled(const char* name) {
    // A disabled parent makes this false as well. It does not ask whether the item is visible, so
    // a hidden button can still report enabled.
    QQuickItem* found = item(name);
    return found != nullptr && found->isEnabled();
  }
  QString text(const char* name) {
    QQuickItem* found = item(name);
    // The marker keeps a missing item apart from an empty text; otherwise a check that the
    // question field is empty would pass when the field is not there at all.
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

class AccountAssistantPanelViewTest : public ::testing::Test {
 protected:
  // Must stay declared before fab: members are destroyed in reverse order, and the fab's
  // destructor still calls the rig's gateway to remove its listener.
  test::AccountAssistantPanelRig rig;
  std::unique_ptr<ZelvaneAccountAssistantFab> fab;

  // Assigning builds the new fab before the old one is destroyed. Tests that loop over languages
  // therefore reset fab at the end of each round, so that two never listen to the gateway at once.
  void makeFab(const QString& language = QStringLiteral("en")) {
    fab = std::make_unique<ZelvaneAccountAssistantFab>(rig.gateway, rig.controllers(), language);
  }
  // Moves the rig's scheduler by hand, so minutes of conversation pass without real waiting.
  void advance(Duration by) { rig.scheduler.advanceBy(by); }
  void startConversation() {
    // The panel has to be open first, because startText() does nothing without a controller. The
    // advance then lets the gateway's delayed reply arrive; without it the create would still be
    // running.
    fab->openPanel();
    fab->startText();
    advance(rig.gateway.delay);
  }
  void ask(const char* question) {
    // send() reads the text from the panel model, so it is set first. A controller that is still
    // busy would make send() return silently, so call this only after the previous operation is
    // done.
    fab->panel().setQuestion(QString::fromUtf8(question));
    fab->send();
    advance(rig.gateway.delay);
  }
};

TEST_F(AccountAssistantPanelViewTest, TheClosedButtonShowsItsLabelAtTheBottomTrailingCorner) {
  makeFab();
  Shot shot(kFabView, "controller", fab.get(), "account_assistant_button_closed.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  ASSERT_FALSE(shot.path.isEmpty());
  EXPECT_FALSE(shot.visible("account-assistant-panel"));
  QQuickItem* button = shot.item("global-account-assistant-fab");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("label").toString(), QStringLiteral("AI assistant"));
  const QRect box = boxOf(button);
  EXPECT_GT(box.width(), 80);
  // 280 is the middle of the 560 wide window, so the whole button has to lie in the right half.
  EXPECT_GT(box.left(), 280);  // the trailing (right) side
  EXPECT_GT(box.top(), 700);
  // The dark face of the primary button stands out from the canvas.
  EXPECT_FALSE(testing::nearColour(shot.grab.pixelColor(box.left() + 12, box.center().y()), kCanvas, 40));
}

TEST_F(AccountAssistantPanelViewTest, TheOpenPanelIdleThenWithATextAnswer) {
  makeFab();
  // On a closed fab this opens the panel and creates the controller, but no conversation starts
  // yet.
  fab->toggle();
  {
    // The block ends this window before the conversation goes on; the second Shot renders the same
    // fab anew.
    Shot shot(kFabView, "controller", fab.get(), "account_assistant_panel_idle.png");
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    ASSERT_TRUE(shot.visible("account-assistant-panel"));
    EXPECT_EQ(shot.text("account-assistant-title"), QStringLiteral("Account assistant"));
    EXPECT_TRUE(shot.visible("account-assistant-start-text"));
    EXPECT_TRUE(shot.enabled("account-assistant-start-text"));
    EXPECT_TRUE(shot.visible("account-assistant-start-voice"));
    EXPECT_FALSE(shot.visible("global-account-assistant-question"));
    EXPECT_FALSE(shot.visible("account-assistant-stop"));
    // The panel stands above the button, 12 apart.
    const QRect panel = boxOf(shot.item("account-assistant-panel"));
    const QRect button = boxOf(shot.item("global-account-assistant-fab"));
    // QRect::bottom() is the last row inside the box, hence the extra 1. A panel ending in row 700
    // with the button starting in row 713 leaves rows 701 to 712 free: 713 - 700 - 1 = 12.
    EXPECT_EQ(button.top() - panel.bottom() - 1, 12);
    EXPECT_LE(panel.width(), 400);
    // Its white surface is drawn.
    EXPECT_TRUE(testing::nearColour(shot.grab.pixelColor(panel.center().x(), panel.top() + 6), QColor("#FFFFFF"), 8));
  }
  fab->startText();
  advance(rig.gateway.delay);
  ask("How do I add a device?");
  Shot shot(kFabView, "controller", fab.get(), "account_assistant_panel_text_answer.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  // Any fraction of a second gone from the ten minutes already gives 09:59, since the countdown
  // drops the rest.
  EXPECT_EQ(shot.text("account-assistant-countdown"), QStringLiteral("Remaining 09:59"));
  EXPECT_EQ(shot.text("account-assistant-input-status"), QStringLiteral("Microphone muted"));
  EXPECT_TRUE(shot.visible("global-account-assistant-question"));
  // The turn ended without a failure, so the fab has emptied the field. The asked text lives on in
  // the view and not in the field.
  EXPECT_TRUE(shot.text("global-account-assistant-question").isEmpty());
  EXPECT_EQ(shot.text("global-account-assistant-answer"),
            QStringLiteral("Open Profile, then Devices, and choose Add."));
  EXPECT_TRUE(shot.visible("account-assistant-stop"));
  EXPECT_FALSE(shot.visible("account-assistant-mute"));  // text mode
  EXPECT_FALSE(shot.visible("account-assistant-near-end"));
}

// The owner's question stands in its gold bubble on the trailing side from
// the moment it is sent, and stays above its answer, which stands on the
// leading side; in Arabic the sides are mirrored.
TEST_F(AccountAssistantPanelViewTest, TheSentQuestionStandsOnTheOwnersSideAboveItsAnswer) {
  const QString question = QStringLiteral("How do I add a device?");
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const bool arabic = QLatin1String(language) == QLatin1String("ar");
    makeFab(QString::fromLatin1(language));
    startConversation();
    // The spaces and the line break around the question must be gone from the bubble, which shows
    // what was sent and not what was typed.
    fab->panel().setQuestion(QStringLiteral("  ") + question + QStringLiteral("\n"));
    fab->send();
    // The order matters. The first round takes its picture before the scheduler moves, with the
    // turn still running; the second lets the reply arrive. The time cannot be turned back.
    for (const bool answered : {false, true}) {
      SCOPED_TRACE(answered ? "answered" : "on its way");
      if (answered) advance(rig.gateway.delay);
      const std::string file =
          std::string("account_assistant_panel_turns_") + language + (answered ? "_answered.png" : "_sent.png");
      Shot shot(kFabView, "controller", fab.get(), file.c_str(), QString::fromLatin1(language));
      ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
      ASSERT_TRUE(shot.visible("account-assistant-sent-question"));
      EXPECT_EQ(shot.text("account-assistant-sent-question"), question);
      EXPECT_EQ(shot.visible("global-account-assistant-answer"), answered);
      EXPECT_EQ(shot.visible("account-assistant-progress"), !answered);

      const QRect content = boxOf(shot.item("account-assistant-scroll"));
      const QRect asked = boxOf(shot.item("account-assistant-sent-question-bubble"));
      // The owner's side: the trailing edge (right in English, left in
      // Arabic), the other edge well inside.
      if (arabic) {
        // One pixel of play allows for rounding to whole pixels. The other edge must stay more
        // than a quarter of the width away, so a bubble stretched over the full row fails: in a
        // content 360 wide it has to end more than 90 before the far side.
        EXPECT_LE(std::abs(asked.left() - content.left()), 1);
        EXPECT_LT(asked.right(), content.right() - content.width() / 4);
      } else {
        EXPECT_LE(std::abs(asked.right() - content.right()), 1);
        EXPECT_GT(asked.left(), content.left() + content.width() / 4);
      }
      // The gold wash of the owner's bubble is drawn at its inner edges.
      EXPECT_TRUE(
          testing::nearColour(shot.grab.pixelColor(asked.left() + 5, asked.center().y()), QColor("#F5EAD0"), 8));
      EXPECT_TRUE(
          testing::nearColour(shot.grab.pixelColor(asked.right() - 5, asked.center().y()), QColor("#F5EAD0"), 8));
      // Without an answer there is no second bubble to measure yet.
      if (!answered) continue;
      const QRect answer = boxOf(shot.item("global-account-assistant-answer-bubble"));
      EXPECT_GT(answer.top(), asked.bottom());
      if (arabic) {
        EXPECT_LE(std::abs(answer.right() - content.right()), 1);
      } else {
        EXPECT_LE(std::abs(answer.left() - content.left()), 1);
      }
      EXPECT_TRUE(
          testing::nearColour(shot.grab.pixelColor(answer.left() + 5, answer.center().y()), QColor("#F5F4F0"), 8));
    }
    // Destroys this language's fab, with its controller and its listener, before the next round
    // makes another on the same rig.
    fab.reset();
  }
}

TEST_F(AccountAssistantPanelViewTest, NearTheEndTheWarningShowsAndStopStaysEnabledWhileBusy) {
  makeFab();
  startConversation();
  // 9:35 are 575 of the 600 seconds, which leaves 25. The start has used a fraction of a second
  // more, so the countdown reads 00:24, inside the last 30 seconds where the warning shows.
  advance(9min + 35s);
  fab->panel().setQuestion(QStringLiteral("One more question"));
  fab->send();  // the turn runs while the picture is taken
  Shot shot(kFabView, "controller", fab.get(), "account_assistant_panel_near_end.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("account-assistant-near-end"));
  EXPECT_EQ(shot.text("account-assistant-near-end"), QStringLiteral("Less than 30 seconds remaining."));
  EXPECT_EQ(shot.text("account-assistant-countdown"), QStringLiteral("Remaining 00:24"));
  EXPECT_TRUE(shot.visible("account-assistant-progress"));
  EXPECT_TRUE(shot.enabled("account-assistant-stop"));
  // The field still holds text, so it is the running turn that disables Send here.
  EXPECT_FALSE(shot.enabled("global-account-assistant-submit"));
  EXPECT_FALSE(shot.enabled("global-account-assistant-question"));
  // The amber warning is drawn in its colour.
  const QImage warning = testing::cropItem(shot.grab, shot.item("account-assistant-near-end"));
  // One matching pixel is enough, since much of the crop is background between the letters.
  bool amber = false;
  for (int y = 0; y < warning.height() && !amber; ++y) {
    for (int x = 0; x < warning.width() && !amber; ++x) {
      const QColor c = warning.pixelColor(x, y);
      // Red must lead blue by more than 80, which rules out grey, white and the canvas: there red
      // 244 is only 10 above blue 234. A tone such as (180, 110, 20) passes all three conditions.
      amber = c.red() > 120 && c.red() > c.blue() + 80 && c.green() < c.red();
    }
  }
  EXPECT_TRUE(amber);
}

TEST_F(AccountAssistantPanelViewTest, AnAdoptedConversationShowsTheExistingNoticeWithoutTheQuestion) {
  // Has to happen before the start, so that the create meets a conversation already there and
  // adopts it.
  rig.gateway.leaveActiveConversation("conversation-old");
  makeFab();
  startConversation();
  Shot shot(kFabView, "controller", fab.get(), "account_assistant_panel_existing.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("account-assistant-existing"));
  EXPECT_EQ(shot.text("account-assistant-existing"),
            QStringLiteral("An existing conversation was found. Resume or Stop. Previous captions are not recovered."));
  // The field stays away until the user has decided to resume.
  EXPECT_FALSE(shot.visible("global-account-assistant-question"));
  // For an existing conversation this button leads to resumeText() in the fab instead of
  // setText().
  EXPECT_TRUE(shot.enabled("account-assistant-text"));
  EXPECT_TRUE(shot.enabled("account-assistant-resume"));
}

TEST_F(AccountAssistantPanelViewTest, VoiceWithCaptionsShowsTheMicrophoneAndBothCaptionsInOrder) {
  // No fab or controller takes part: the view is filled by hand and given to the model, so
  // captions and microphone states need no voice connection. The model is declared before the Shot
  // and so outlives the QML that reads it.
  AccountAssistantPanelModel model(QStringLiteral("en"));
  AccountAssistantView view;
  view.conversationId = "conversation-1";
  // 412 = 6 x 60 + 52, shown as 06:52.
  view.remaining = 412s;
  view.mode = "voice";
  view.muted = false;
  view.userCaption = "How do I change my recovery password?";
  view.assistantCaption = "Open Profile and choose Recovery password.";
  model.show(view, true);
  Shot shot(kPanelView, "model", &model, "account_assistant_panel_voice_captions.png");
  ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
  EXPECT_TRUE(shot.visible("account-assistant-mute"));
  EXPECT_EQ(shot.item("account-assistant-mute")->property("glyph").toString(), QStringLiteral("microphone"));
  EXPECT_EQ(shot.item("account-assistant-mute")->property("tooltip").toString(), QStringLiteral("Mute microphone"));
  EXPECT_EQ(shot.text("account-assistant-input-status"), QStringLiteral("Microphone enabled"));
  EXPECT_EQ(shot.text("account-assistant-countdown"), QStringLiteral("Remaining 06:52"));
  ASSERT_TRUE(shot.visible("account-assistant-user-captions"));
  ASSERT_TRUE(shot.visible("account-assistant-output-captions"));
  // The user's caption has to stand above the assistant's, in the order in which they speak.
  EXPECT_LT(boxOf(shot.item("account-assistant-user-captions")).top(),
            boxOf(shot.item("account-assistant-output-captions")).top());
  EXPECT_FALSE(shot.visible("global-account-assistant-answer"));

  // Muted: the struck-through microphone and the other tooltip.
  view.muted = true;
  model.show(view, true);
  // Runs the event loop for a moment before the items are read again. The window is the same one;
  // the saved picture still shows the microphone on.
  QTest::qWait(20);
  EXPECT_EQ(shot.item("account-assistant-mute")->property("glyph").toString(), QStringLiteral("microphoneOff"));
  EXPECT_EQ(shot.item("account-assistant-mute")->property("tooltip").toString(), QStringLiteral("Unmute microphone"));
}

TEST_F(AccountAssistantPanelViewTest, EachFailureShowsItsTextInRed) {
  // Written out by hand, so a new kind of failure is covered only after it is added here.
  const std::vector<AccountAssistantFailure> failures{
      AccountAssistantFailure::authentication, AccountAssistantFailure::conflict,
      AccountAssistantFailure::connection,     AccountAssistantFailure::duration,
      AccountAssistantFailure::incomplete,     AccountAssistantFailure::oversize,
      AccountAssistantFailure::provider,       AccountAssistantFailure::unavailable,
      AccountAssistantFailure::permission,     AccountAssistantFailure::playback,
      AccountAssistantFailure::cleanup};
  const AccountAssistantCopy english = AccountAssistantCopy::fromLanguage("en");
  for (const AccountAssistantFailure failure : failures) {
    const std::string name(memberName(failure));
    SCOPED_TRACE(name);
    // A new model for each failure, so that no text can remain from the round before.
    AccountAssistantPanelModel model(QStringLiteral("en"));
    AccountAssistantView view;
    // Only the failure is set. Without a conversation the panel is idle, and that is why the start
    // button can be expected to be enabled.
    view.failure = failure;
    model.show(view, true);
    const std::string file = "account_assistant_panel_failure_" + name + ".png";
    Shot shot(kPanelView, "model", &model, file.c_str());
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    ASSERT_TRUE(shot.visible("account-assistant-failure"));
    // Taken from the same copy of texts the panel uses: the test checks that the right text
    // reaches the screen, not its wording.
    const std::string_view expected = english.failure(failure);
    EXPECT_EQ(shot.text("account-assistant-failure").toStdString(), expected);
    // The start buttons stay usable after a failure.
    EXPECT_TRUE(shot.enabled("account-assistant-start-text"));
    const QImage text = testing::cropItem(shot.grab, shot.item("account-assistant-failure"));
    bool red = false;
    for (int y = 0; y < text.height() && !red; ++y) {
      for (int x = 0; x < text.width() && !red; ++x) {
        const QColor c = text.pixelColor(x, y);
        // The limits on green and blue keep out the white surface as well as amber: (180, 40, 40)
        // passes, (180, 110, 20) fails on its green.
        red = c.red() > 140 && c.green() < 90 && c.blue() < 90;
      }
    }
    EXPECT_TRUE(red);
  }
}

TEST_F(AccountAssistantPanelViewTest, InArabicThePanelIsMirroredAndTheButtonHasItsLabel) {
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const bool arabic = QLatin1String(language) == QLatin1String("ar");
    makeFab(QString::fromLatin1(language));
    startConversation();
    // The shortest question that is not blank, just to fill the panel with a turn for the picture.
    ask("?");
    Shot shot(kFabView, "controller", fab.get(),
              arabic ? "account_assistant_panel_ar.png" : "account_assistant_panel_en.png",
              QString::fromLatin1(language));
    ASSERT_TRUE(shot.view->error.isEmpty()) << shot.view->error.toStdString();
    EXPECT_EQ(shot.item("global-account-assistant-fab")->property("label").toString(),
              arabic ? QStringLiteral("مساعد الذكاء الاصطناعي") : QStringLiteral("AI assistant"));
    EXPECT_EQ(shot.text("account-assistant-title"),
              arabic ? QStringLiteral("مساعد الحساب") : QStringLiteral("Account assistant"));
    // The title's ink stands at the start side: the left in English, the
    // right in Arabic; the close button at the other end.
    QQuickItem* title = shot.item("account-assistant-title");
    const QRect box = boxOf(title);
    // The box alone does not tell the alignment, as the title's item may be wider than its text.
    // So the drawn columns are searched, against the white of the panel.
    const auto [first, last] = inkColumns(shot.grab, box, QColor("#FFFFFF"));
    ASSERT_GE(first, 0);
    if (arabic) {
      // The two limits work together: the ink must come within 6 pixels of the start side and stay
      // more than 20 away from the other. A centred title fails the first, one that fills its box
      // the second.
      EXPECT_GT(last, box.right() - 6);
      EXPECT_GT(first, box.left() + 20);
    } else {
      EXPECT_LT(first, box.left() + 6);
      EXPECT_LT(last, box.right() - 20);
    }
    const QRect close = boxOf(shot.item("account-assistant-close"));
    // One comparison serves both languages: the close button lies left of the title exactly when
    // the panel is Arabic.
    EXPECT_EQ(close.center().x() < box.center().x(), arabic);
    fab.reset();
  }
}

}  // namespace
}  // namespace zelvane
