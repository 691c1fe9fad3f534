// The floating button over a real controller and cleanup coordinator against
// a scripted server on virtual time: it opens a panel with a fresh controller
// and closes it (the conversation stopped on the server), Stop and the
// microphone stay enabled while an operation runs, a sent question is
// emptied once answered and kept when the turn failed, the field is emptied
// when the conversation ends, a lifecycle change closes the panel, and the
// label and texts follow the language (English for any other code).
#include "app/assistant/panel/zelvane_account_assistant_fab.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>

#include "app/assistant/panel/account_assistant_panel_rig_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

class ZelvaneAccountAssistantFabTest : public ::testing::Test {
 protected:
  test::AccountAssistantPanelRig rig;
  std::unique_ptr<ZelvaneAccountAssistantFab> fab =
      std::make_unique<ZelvaneAccountAssistantFab>(rig.gateway, rig.controllers(), QStringLiteral("en"));

  QVariant layout(const char* key) const { return fab->panel().layout().value(QString::fromLatin1(key)); }
  QString text(const char* key) const { return layout(key).toString(); }
  bool flag(const char* key) const { return layout(key).toBool(); }
  void advance(Duration by) {
    rig.scheduler.advanceBy(by);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Opens the panel and starts a text conversation; the create's answer in.
  void startConversation() {
    fab->openPanel();
    fab->startText();
    advance(rig.gateway.delay);
    ASSERT_TRUE(flag("active"));
  }
};

TEST_F(ZelvaneAccountAssistantFabTest, OpeningMakesAControllerAndClosingDisposesItAndStopsTheConversation) {
  EXPECT_FALSE(fab->isOpen());
  EXPECT_EQ(fab->controller(), nullptr);
  EXPECT_EQ(fab->label(), QStringLiteral("AI assistant"));
  // Without a controller the idle view's start buttons are disabled.
  EXPECT_FALSE(flag("startTextEnabled"));

  fab->toggle();
  ASSERT_TRUE(fab->isOpen());
  ASSERT_NE(fab->controller(), nullptr);
  EXPECT_TRUE(flag("startTextEnabled"));
  EXPECT_TRUE(flag("startVoiceEnabled"));
  EXPECT_FALSE(flag("active"));

  fab->startText();
  advance(rig.gateway.delay);
  EXPECT_EQ(rig.gateway.creates, 1);
  EXPECT_TRUE(rig.gateway.conversationActive());
  EXPECT_EQ(text("countdown"), QStringLiteral("Remaining 09:59"));

  QPointer<AccountAssistantController> first = fab->controller();
  fab->toggle();
  advance(0ms);
  EXPECT_FALSE(fab->isOpen());
  EXPECT_EQ(fab->controller(), nullptr);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(rig.gateway.stops, std::vector<std::string>{"conversation-1"});
  EXPECT_FALSE(rig.gateway.conversationActive());

  // Reopening starts from the idle view with a new controller.
  fab->toggle();
  EXPECT_NE(fab->controller(), nullptr);
  EXPECT_FALSE(flag("active"));
  EXPECT_TRUE(text("answer").isEmpty());
}

TEST_F(ZelvaneAccountAssistantFabTest, StopAndTheMicrophoneStayEnabledWhileBusy) {
  fab->openPanel();
  fab->startText();
  // The create is on its way.
  EXPECT_TRUE(flag("showProgress"));
  EXPECT_FALSE(flag("startTextEnabled"));
  advance(rig.gateway.delay);

  fab->panel().setQuestion(QStringLiteral("How do I add a device?"));
  fab->send();
  ASSERT_TRUE(fab->controller()->busy());
  EXPECT_TRUE(flag("stopEnabled"));
  EXPECT_TRUE(flag("muteEnabled"));
  EXPECT_FALSE(flag("sendEnabled"));
  EXPECT_FALSE(flag("questionEnabled"));
  EXPECT_FALSE(flag("textEnabled"));
  EXPECT_FALSE(flag("resumeVoiceEnabled"));
  // A second Send while busy sends nothing more.
  fab->send();
  advance(rig.gateway.delay);
  EXPECT_EQ(rig.gateway.turns, 1);

  // Stop while a turn runs: the question goes, the start buttons return,
  // the late answer is dropped.
  fab->panel().setQuestion(QStringLiteral("And a second one?"));
  fab->send();
  fab->stop();
  advance(rig.gateway.delay);
  EXPECT_TRUE(fab->panel().question().isEmpty());
  EXPECT_FALSE(flag("active"));
  EXPECT_TRUE(flag("startTextEnabled"));
  EXPECT_FALSE(flag("showFailure"));
  EXPECT_EQ(rig.gateway.stops.size(), 1u);
}

TEST_F(ZelvaneAccountAssistantFabTest, AnAnsweredQuestionIsEmptiedAndAFailedOneStaysForARetry) {
  startConversation();
  fab->panel().setQuestion(QStringLiteral("  How do I add a device?  "));
  fab->send();
  EXPECT_EQ(fab->panel().question(), QStringLiteral("  How do I add a device?  "));  // kept while it runs
  advance(rig.gateway.delay);
  EXPECT_EQ(rig.gateway.questions, std::vector<std::string>{"How do I add a device?"});
  EXPECT_TRUE(fab->panel().question().isEmpty());
  EXPECT_TRUE(flag("showAnswer"));
  EXPECT_EQ(text("answer"), QStringLiteral("Open Profile, then Devices, and choose Add."));

  rig.gateway.turnFailure = AccountAssistantFailure::provider;
  fab->panel().setQuestion(QStringLiteral("Tell me a secret"));
  fab->send();
  advance(rig.gateway.delay);
  EXPECT_EQ(fab->panel().question(), QStringLiteral("Tell me a secret"));
  EXPECT_EQ(text("failureText"), QStringLiteral("The provider rejected this operation."));
  EXPECT_TRUE(flag("active"));

  // White space alone is not sent.
  fab->panel().setQuestion(QStringLiteral(" \n "));
  fab->send();
  advance(rig.gateway.delay);
  EXPECT_EQ(rig.gateway.turns, 2);
}

TEST_F(ZelvaneAccountAssistantFabTest, TheFieldIsEmptiedWhenTheTenMinutesEnd) {
  startConversation();
  fab->panel().setQuestion(QStringLiteral("Half-typed"));
  advance(9min + 31s);
  EXPECT_TRUE(flag("showNearEnd"));
  // The countdown moves with the controller's 1 s tick (the last at 571 s).
  EXPECT_EQ(text("countdown"), QStringLiteral("Remaining 00:29"));
  EXPECT_EQ(fab->panel().question(), QStringLiteral("Half-typed"));
  advance(30s);
  EXPECT_FALSE(flag("active"));
  EXPECT_FALSE(flag("showNearEnd"));
  EXPECT_EQ(text("failureText"), QStringLiteral("The 10-minute conversation has ended."));
  EXPECT_TRUE(fab->panel().question().isEmpty());
  EXPECT_TRUE(flag("startTextEnabled"));
  EXPECT_EQ(rig.gateway.stops.size(), 1u);
}

TEST_F(ZelvaneAccountAssistantFabTest, AnActiveConversationOnTheServerIsAdoptedAsExisting) {
  rig.gateway.leaveActiveConversation("conversation-old");
  fab->openPanel();
  fab->startText();
  advance(rig.gateway.delay);
  EXPECT_EQ(rig.gateway.creates, 0);
  EXPECT_TRUE(flag("showExisting"));
  EXPECT_FALSE(flag("showQuestion"));
  EXPECT_TRUE(flag("textEnabled"));
  fab->continueText();
  advance(rig.gateway.delay);
  EXPECT_FALSE(flag("showExisting"));
  EXPECT_TRUE(flag("showQuestion"));
}

TEST_F(ZelvaneAccountAssistantFabTest, ALifecycleChangeClosesThePanelAndStopsTheConversation) {
  startConversation();
  // A notification without a change (same generation, still unlocked) keeps it.
  rig.gateway.changeLifecycle(rig.gateway.generation, true);
  EXPECT_TRUE(fab->isOpen());
  // The app locks.
  rig.gateway.changeLifecycle(rig.gateway.generation + 1, false);
  advance(0ms);
  EXPECT_FALSE(fab->isOpen());
  EXPECT_EQ(fab->controller(), nullptr);
  EXPECT_EQ(rig.gateway.stops, std::vector<std::string>{"conversation-1"});
}

TEST_F(ZelvaneAccountAssistantFabTest, RemovingTheButtonStopsListeningAndTheConversation) {
  EXPECT_EQ(rig.gateway.listenerCount(), 1);  // the button's own
  startConversation();
  fab.reset();
  advance(0ms);
  EXPECT_EQ(rig.gateway.listenerCount(), 0);
  EXPECT_EQ(rig.gateway.stops, std::vector<std::string>{"conversation-1"});
}

TEST_F(ZelvaneAccountAssistantFabTest, TheLabelAndTextsFollowTheLanguageWithEnglishForAnyOther) {
  const auto title = [this] { return fab->panel().texts().value(QStringLiteral("title")).toString(); };
  fab->setLanguageTag(QStringLiteral("fr-FR"));
  EXPECT_EQ(fab->label(), QStringLiteral("Assistant IA"));
  EXPECT_EQ(title(), QStringLiteral("Assistant du compte"));
  fab->setLanguageTag(QStringLiteral("ar"));
  EXPECT_TRUE(fab->rightToLeft());
  fab->setLanguageTag(QStringLiteral("nl"));
  EXPECT_EQ(fab->label(), QStringLiteral("AI assistant"));
  EXPECT_EQ(title(), QStringLiteral("Account assistant"));
  EXPECT_FALSE(fab->rightToLeft());
  EXPECT_EQ(fab->panel().texts().size(), kAccountAssistantCopyKeyCount);
}

}  // namespace
}  // namespace zelvane
