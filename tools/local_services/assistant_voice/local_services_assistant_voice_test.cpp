// The local app server's live voice sessions, driven by the app's own client
// and voice connection over loopback: each step is printed, and the session
// made ready sends its captions.
#include "tools/local_services/assistant_voice/local_services_assistant_voice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <string>
#include <vector>

#include "app/assistant/account_voice_bootstrap.h"
#include "app/assistant/voice/webrtc_account_voice_transport.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

TEST(LocalServicesAssistantVoice, PrintsEachStepAndSendsCaptionsOnceReady) {
  ApiTestHarness h;
  std::vector<std::string> lines;
  auto routes = mountLocalServicesAssistantVoice(h.server, [&](const std::string& line) { lines.push_back(line); });
  // Two minutes ahead, in milliseconds. The same instant answers the routes' question below and is
  // passed to fromJson(), so both sides agree on the end.
  const std::int64_t endsAt = QDateTime::currentMSecsSinceEpoch() + 120'000;
  // Only "conv-local" has an end time; for another id the routes get nullopt. The user id is
  // ignored.
  routes->conversationEndsAtMs = [&](const std::string&, const std::string& id) -> std::optional<std::int64_t> {
    return id == "conv-local" ? std::optional<std::int64_t>(endsAt) : std::nullopt;
  };

  WebRtcAccountVoiceOptions options;
  // GStreamer's test source generates the sound, so no microphone is needed.
  options.captureSource = "audiotestsrc is-live=true";
  AudioPeakMeter played;
  options.playbackSink = [played]() mutable { return played.makeSink(); };
  options.waitLimit = 5s;
  options.iceAddress = "127.0.0.1";
  WebRtcAccountVoiceTransport transport(options);
  std::vector<std::string> heard;
  transport.addCaptionListener([&](const AccountCaptionEvent& event) { heard.push_back(event.delta); });

  // The order matters: the offer comes from the prepared transport, the server's answer is made
  // from that offer, connect() takes the answer, and ready is reported only after that.
  runToCompletion(transport.prepare());
  const std::string offer = runToCompletion(transport.offer());
  const Json answer =
      runToCompletion(h.client.accountVoiceBootstrap("conv-local", offer, "req-local", h.token, h.userId()));
  const AccountVoiceBootstrap voice = AccountVoiceBootstrap::fromJson(answer, UtcInstant::fromMilliseconds(endsAt));
  runToCompletion(transport.connect(voice.answerSdp));
  runToCompletion(h.client.accountVoiceReady(voice.id, h.token, h.userId()));

  QElapsedTimer elapsed;
  elapsed.start();
  // Captions arrive while events are processed, so the loop pumps them itself. It ends at two
  // captions or after 5 seconds; on a timeout the comparison below fails and shows what did
  // arrive.
  while (heard.size() < 2 && elapsed.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"Hello", "Hi, how can I help?"}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"live voice " + voice.id + " answered", "live voice " + voice.id + " ready"}));
  // `heard` is declared after the transport and so is destroyed before it. Disposing here shuts
  // the transport down while the list its caption listener writes to still exists.
  runToCompletion(transport.dispose());
}

}  // namespace
}  // namespace zelvane
