// The assistant in a program run against zelvane-local-services as a child
// process: a newcomer signed up to the home shell opens the floating
// button's panel, starts a text conversation and asks a question; then voice
// starts in the same conversation over real WebRTC to the services' answering
// peer on 127.0.0.1 (a test tone as the microphone, a measuring sink as the
// speaker) and the captions arrive; then the session locks, which ends the
// panel's conversation on this device; signed in again, the owner's next
// start adopts the one the server kept, and Stop ends it there. And, in a
// run of its own, the owner's question shows in the window as sent, on the
// owner's side, from the moment Send is pressed, and stays above the
// services' answer until the panel closes.
#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <string>

#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/panel/account_assistant_panel_model.h"
#include "app/assistant/panel/zelvane_account_assistant_fab.h"
#include "app/assistant/voice/webrtc_account_voice_transport.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/async/launch_detached.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::LocalServicesLine;

constexpr std::uint16_t kFirstPort = 27660;
constexpr std::uint16_t kTurnsFirstPort = 28740;
constexpr char kEmail[] = "asking-the-assistant@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

bool printedLineStarting(test::LocalServicesAppRun& run, const std::string& start) {
  for (const LocalServicesLine& line : run.services().lines()) {
    if (line.text.rfind(start, 0) == 0) return true;
  }
  return false;
}

// The home shell's floating button opens its panel and starts a text
// conversation in it; `fab` and `assistant` are then the button and its
// controller.
void startTextInThePanel(test::LocalServicesAppRun& run, QPointer<ZelvaneAccountAssistantFab>& fab,
                         QPointer<AccountAssistantController>& assistant) {
  auto* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  fab = qobject_cast<ZelvaneAccountAssistantFab*>(shell->floatingActionController());
  ASSERT_FALSE(fab.isNull());
  fab->openPanel();
  assistant = fab->controller();
  ASSERT_FALSE(assistant.isNull());
  fab->startText();
  ASSERT_TRUE(run.until([&] { return assistant && assistant->active() && !assistant->busy(); }, 20s))
      << (assistant ? assistant->failure().toStdString() : std::string("gone")) << "\n"
      << run.printed();
}

TEST(LocalServicesAssistantRunTest, ATextTurnThenVoiceWithCaptionsThenALockEndsTheConversation) {
  test::LocalServicesAppRun run(kFirstPort);
  AudioPeakMeter speaker;
  run.setVoiceTransports([&speaker]() -> std::unique_ptr<AccountVoiceTransport> {
    WebRtcAccountVoiceOptions options;
    options.captureSource = "audiotestsrc is-live=true wave=sine freq=660";
    options.playbackSink = [&speaker] { return speaker.makeSink(); };
    options.iceAddress = "127.0.0.1";
    return std::make_unique<WebRtcAccountVoiceTransport>(options);
  });
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());

  // The floating button's panel: a text conversation and one question.
  QPointer<ZelvaneAccountAssistantFab> fab;
  QPointer<AccountAssistantController> assistant;
  ASSERT_NO_FATAL_FAILURE(startTextInThePanel(run, fab, assistant));
  auto* panel = qobject_cast<AccountAssistantPanelModel*>(fab->panelObject());
  ASSERT_NE(panel, nullptr);
  panel->setQuestion(QStringLiteral("How do I add a beneficiary?"));
  fab->send();
  ASSERT_TRUE(run.until([&] { return assistant && !assistant->answer().isEmpty() && !assistant->busy(); }, 20s))
      << (assistant ? assistant->failure().toStdString() : std::string("gone"));
  run.grab("local_assistant_1_text_answer.png");

  // Voice in the same conversation: the services' peer answers, the
  // captions of both sides arrive and the speaker plays its tone.
  fab->resumeVoice();
  ASSERT_TRUE(run.until(
      [&] {
        return assistant && assistant->mode() == "voice" && !assistant->assistantCaption().isEmpty() &&
               !assistant->userCaption().isEmpty();
      },
      30s))
      << (assistant ? assistant->failure().toStdString() + " " + assistant->mode().toStdString() : "gone") << "\n"
      << run.printed();
  EXPECT_TRUE(printedLineStarting(run, "live voice ")) << run.printed();
  ASSERT_TRUE(run.until([&] { return speaker.peak() > 1000; }, 10s)) << speaker.peak();
  run.grab("local_assistant_2_voice_captions.png");

  // The session locks: the panel's conversation ends at once.
  launchDetached(run.app().sessionLifecycleController().lockAndPurgeForSecurityInvalidation(), "test lock");
  ASSERT_TRUE(run.until([&] { return assistant.isNull() || !assistant->active(); }, 20s));
  run.grab("local_assistant_3_locked.png");
  // A locked session's stop is refused, so the server still holds the
  // conversation; the owner signs in again (a new session family, for which
  // no stop is pending) and the next start adopts it as the existing one.
  EXPECT_FALSE(printedLineStarting(run, "assistant conversation stopped for user " + userId));
  run.view().navigator().replaceAll(RouteSettings{QStringLiteral("/login")});
  ASSERT_TRUE(run.until([&] { return run.screen<ZelvaneAuthScreenController>() != nullptr && !run.loading(); }))
      << run.routeNames();
  const std::size_t before = run.services().lines().size();
  run.screen<ZelvaneAuthScreenController>()->submit(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword), QString());
  ASSERT_TRUE(run.until(
      [&] {
        if (auto* dialog = run.dialog<ZelvaneEmailCodeDialogController>()) {
          const std::optional<LocalServicesLine> code = run.services().waitForLine(
              [](const LocalServicesLine& line) { return line.kind == LocalServicesLine::Kind::emailCode; }, before,
              1s);
          if (code) dialog->confirm(QString::fromStdString(code->code));
        }
        return run.screenName() == "homeShell" && !run.loading();
      },
      60s))
      << run.routeNames() << "\n"
      << run.printed();
  ASSERT_NO_FATAL_FAILURE(startTextInThePanel(run, fab, assistant));
  ASSERT_TRUE(assistant->existing());
  EXPECT_EQ(assistant->mode(), "text");
  run.grab("local_assistant_4_existing.png");
  // Stop ends it on the server.
  fab->stop();
  ASSERT_TRUE(
      run.until([&] { return printedLineStarting(run, "assistant conversation stopped for user " + userId); }, 20s))
      << run.printed();
}

TEST(LocalServicesAssistantRunTest, TheOwnersQuestionShowsAsSentOnItsSideAboveTheAnswer) {
  test::LocalServicesAppRun run(kTurnsFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome("asking-in-the-window@example.com", kPassword).empty());
  QPointer<ZelvaneAccountAssistantFab> fab;
  QPointer<AccountAssistantController> assistant;
  ASSERT_NO_FATAL_FAILURE(startTextInThePanel(run, fab, assistant));

  const QString question = QStringLiteral("How do I see my devices?");
  auto* panel = qobject_cast<AccountAssistantPanelModel*>(fab->panelObject());
  ASSERT_NE(panel, nullptr);
  panel->setQuestion(QStringLiteral("  ") + question + QStringLiteral("\n"));
  fab->send();
  // At once, before the services could answer: the question as sent.
  ASSERT_TRUE(assistant->busy());
  QQuickItem* sent = run.shownItem("account-assistant-sent-question");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->property("text").toString(), question);
  EXPECT_EQ(run.shownItem("global-account-assistant-answer"), nullptr);

  ASSERT_TRUE(run.until([&] { return assistant && !assistant->answer().isEmpty() && !assistant->busy(); }, 20s))
      << (assistant ? assistant->failure().toStdString() : std::string("gone"));
  run.grab("local_assistant_turns_answered.png");
  sent = run.shownItem("account-assistant-sent-question");
  QQuickItem* answer = run.shownItem("global-account-assistant-answer");
  ASSERT_NE(sent, nullptr);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(sent->property("text").toString(), question);
  EXPECT_EQ(answer->property("text").toString(),
            QStringLiteral("To recover your account, use your recovery password on a trusted device."));
  EXPECT_TRUE(panel->question().isEmpty());  // the field is emptied once answered
  // The owner's bubble ends at the panel's trailing (right) edge, the
  // answer's starts at its leading one, below the question.
  const QRectF asked = sent->mapRectToScene(QRectF(0, 0, sent->width(), sent->height()));
  const QRectF answered = answer->mapRectToScene(QRectF(0, 0, answer->width(), answer->height()));
  EXPECT_GT(asked.left(), answered.left() + 40);
  EXPECT_GT(answered.top(), asked.bottom());

  // The panel keeps no history: closing it ended the conversation, and
  // reopened it starts from the idle view.
  fab->close();
  fab->openPanel();
  EXPECT_EQ(run.shownItem("account-assistant-sent-question"), nullptr);
  EXPECT_EQ(run.shownItem("global-account-assistant-answer"), nullptr);
}

}  // namespace
}  // namespace zelvane
