// The live voice routes with the app's own client and voice connection: an
// offer from the real transport is answered, the answer passes the app's
// reader and connects, and the captions follow the ready call.
#include "tests/support/app_server/assistant_voice/fake_assistant_voice_routes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include "app/api/client/zelvane_api_exception.h"
#include "app/assistant/account_voice_bootstrap.h"
#include "app/assistant/voice/webrtc_account_voice_transport.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// The one conversation the fixture's hook knows; other ids get 404.
constexpr char kConversation[] = "conv-1";

// The calling thread's events until `condition` holds, for at most `limit`.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  return spinEventsUntil(condition, limit);
}

// Joins the harness server, the voice routes and a real transport that runs on a test audio
// source. `h` is declared before `routes` because the routes are installed on its server during
// construction.
class FakeAssistantVoiceRoutesTest : public ::testing::Test {
 protected:
  FakeAssistantVoiceRoutesTest() : routes(h.server) {
    // Five minutes ahead lies above the routes' one-second minimum and below their 600-second cap.
    conversationEnds = QDateTime::currentMSecsSinceEpoch() + 300'000;
    routes.conversationEndsAtMs = [this](const std::string& userId,
                                         const std::string& conversationId) -> std::optional<std::int64_t> {
      if (userId != h.userId() || conversationId != kConversation) return std::nullopt;
      return conversationEnds;
    };
    WebRtcAccountVoiceOptions options;
    options.captureSource = "audiotestsrc is-live=true";
    // The sink comes from a copy of the meter, while the test reads `played` itself, so copies of
    // a meter have to share their reading.
    options.playbackSink = [meter = played]() mutable { return meter.makeSink(); };
    options.waitLimit = 5s;
    options.iceAddress = "127.0.0.1";
    transport = std::make_unique<WebRtcAccountVoiceTransport>(options);
    transport->addCaptionListener([this](const AccountCaptionEvent& event) { captions.push_back(event); });
  }

  Json bootstrap(const std::string& conversationId, const std::string& requestId, const std::string& offer) {
    // The client takes the offer before the request id, the reverse of this helper. All are
    // strings, so the compiler would not notice a swap.
    return runToCompletion(h.client.accountVoiceBootstrap(conversationId, offer, requestId, h.token, h.userId()));
  }

  ApiTestHarness h;
  FakeAssistantVoiceRoutes routes;
  std::int64_t conversationEnds = 0;
  AudioPeakMeter played;
  std::unique_ptr<WebRtcAccountVoiceTransport> transport;
  std::vector<AccountCaptionEvent> captions;
};

TEST_F(FakeAssistantVoiceRoutesTest, AnswersConnectsAndSendsCaptionsAfterReady) {
  runToCompletion(transport->prepare());
  const std::string offer = runToCompletion(transport->offer());
  const Json answer = bootstrap(kConversation, "req-1", offer);
  const AccountVoiceBootstrap voice =
      AccountVoiceBootstrap::fromJson(answer, UtcInstant::fromMilliseconds(conversationEnds));
  // The fixture builds new routes for each test, so the first session made here has number 1.
  EXPECT_EQ(voice.id, "LiveVoiceSession00000000000000000000000001A");
  EXPECT_EQ(voice.expiryMs, conversationEnds);
  // A replayed request gets the same session.
  const Json replayed = bootstrap(kConversation, "req-1", offer);
  EXPECT_EQ(replayed.at("sessionId"), answer.at("sessionId"));
  // An equal answer shows that the stored one came back and the offer was not answered anew.
  EXPECT_EQ(replayed.at("answerSdp"), answer.at("answerSdp"));
  EXPECT_EQ(routes.sessionCount(), 1);

  runToCompletion(transport->connect(voice.answerSdp));
  // Connecting alone must not bring captions; the ready call below starts them.
  EXPECT_TRUE(captions.empty());
  runToCompletion(h.client.accountVoiceReady(voice.id, h.token, h.userId()));
  runToCompletion(transport->enable(true));
  // ASSERT stops the test here on a timeout, as the next lines index both captions.
  ASSERT_TRUE(spinUntil([&] { return captions.size() == 2; }));
  EXPECT_EQ(captions[0].delta, "Hello");
  EXPECT_TRUE(captions[0].isUser());
  EXPECT_EQ(captions[1].delta, "Hi, how can I help?");
  // Sound from the answering peer has to reach the playback sink, not just the captions.
  EXPECT_TRUE(spinUntil([&] { return played.peak() > 1000; }));
  runToCompletion(transport->dispose());
}

TEST_F(FakeAssistantVoiceRoutesTest, RefusesUnknownConversationsAndSessions) {
  auto statusOf = [](auto task) {
    try {
      runToCompletion(std::move(task));
    } catch (const ZelvaneApiException& error) {
      return error.statusCode();
    }
    // Stands for "no exception", whatever success status was sent; a ready call really answers
    // 204.
    return 200;
  };
  // The conversation is checked before the offer is read, so this stub of an offer does not turn
  // the 404 into a 400.
  EXPECT_EQ(statusOf(h.client.accountVoiceBootstrap("conv-other", "v=0\r\n", "req-2", h.token, h.userId())), 404);
  // The id has the right form, but no session with that number was made.
  EXPECT_EQ(statusOf(h.client.accountVoiceReady(FakeAssistantVoiceRoutes::sessionIdOf(9), h.token, h.userId())), 404);
  EXPECT_EQ(routes.sessionCount(), 0);
}

}  // namespace
}  // namespace zelvane
