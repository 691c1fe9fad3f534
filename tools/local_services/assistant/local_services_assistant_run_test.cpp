// The assistant in a program run against zelvane-local-services as a child
// process: a newcomer signed up to the home shell opens the floating
// button's panel, starts a text conversation and asks a question; then voice
// starts in the same conversation over real WebRTC to the services' answering
// peer on 127.0.0.1 (a test tone as the microphone, a measuring sink as the
// speaker) and the captions arrive; then the session locks, which ends the
// panel's conversation on this device; signed in again, the owner's next
// start adopts the one the server kept, and Stop ends it there.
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
constexpr char kEmail[] = "asking-the-assistant@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

bool printedLineStarting(test::LocalServicesAppRun& run, const std::string& start) {
  for (const LocalServicesLine& line : run.services().lines()) {
    if (line.text.rfind(start, 0) == 0) return true;
  }
  return false;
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
  auto* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  QPointer<ZelvaneAccountAssistantFab> fab(
      qobject_cast<ZelvaneAccountAssistantFab*>(shell->floatingActionController()));
  ASSERT_FALSE(fab.isNull());
  fab->openPanel();
  ASSERT_NE(fab->controller(), nullptr);
  QPointer<AccountAssistantController> assistant(fab->controller());
  fab->startText();
  ASSERT_TRUE(run.until([&] { return assistant && assistant->active() && !assistant->busy(); }, 20s))
      << (assistant ? assistant->failure().toStdString() : std::string("gone")) << "\n"
      << run.printed();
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
  shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  fab = qobject_cast<ZelvaneAccountAssistantFab*>(shell->floatingActionController());
  ASSERT_FALSE(fab.isNull());
  fab->openPanel();
  assistant = fab->controller();
  fab->startText();
  ASSERT_TRUE(run.until([&] { return assistant && assistant->existing() && !assistant->busy(); }, 20s))
      << (assistant ? assistant->failure().toStdString() : std::string("gone")) << "\n"
      << run.printed();
  EXPECT_EQ(assistant->mode(), "text");
  run.grab("local_assistant_4_existing.png");
  // Stop ends it on the server.
  fab->stop();
  ASSERT_TRUE(
      run.until([&] { return printedLineStarting(run, "assistant conversation stopped for user " + userId); }, 20s))
      << run.printed();
}

}  // namespace
}  // namespace zelvane
