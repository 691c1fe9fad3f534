// The voice connection against a real webrtcbin answerer over 127.0.0.1:
// tones are measured at both ends (fakesinks, no sound card), captions come
// over the real data channel.
#include "app/assistant/voice/webrtc_account_voice_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

#include "app/assistant/voice/webrtc_voice_sdp.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// A live source paces its buffers like a real microphone. Half volume peaks near 16384 in 16-bit
// samples, so the threshold of 1000 leaves wide room for losses in Opus.
constexpr const char* kTone = "audiotestsrc is-live=true wave=sine freq=660 volume=0.5";
constexpr int kAudible = 1000;  // a 16-bit peak well above silence

// `delta` goes into the JSON unescaped, so a caller can pass an escape sequence for the parser to
// decode. The fixed times 10 and 20 are the ones the caption test expects back.
std::string caption(std::string_view type, const std::string& id, const std::string& delta) {
  return R"({"type":")" + std::string(type) + R"(","event_id":")" + id + R"(","delta":")" + delta +
         R"(","start_ms":10,"end_ms":20})";
}

// Waits by running the event loop rather than sleeping: the transport's callbacks are posted to
// this thread and would stay queued during a sleep.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  return spinEventsUntil(condition, limit);
}

// The condition never holds, so the full time passes with events still delivered. Checks that
// something does not happen depend on this.
void spinFor(std::chrono::milliseconds time) {
  spinUntil([] { return false; }, time);
}

// Gives nullopt when the task succeeds, so comparing the result with an expected failure also
// catches a missing one. Exceptions of other types pass through and fail the test.
template <typename Task>
std::optional<AccountAssistantFailure> failureOf(Task&& task) {
  try {
    runToCompletion(std::forward<Task>(task));
  } catch (const AccountAssistantException& error) {
    return error.failure();
  }
  return std::nullopt;
}

class WebRtcVoiceTransportTest : public ::testing::Test {
 protected:
  WebRtcAccountVoiceOptions options(std::string source = kTone) {
    WebRtcAccountVoiceOptions o;
    o.captureSource = std::move(source);
    // The sink is made by this copy while the tests read `played`, so copies of a meter have to
    // share their readings.
    AudioPeakMeter meter = played;
    o.playbackSink = [meter]() mutable { return meter.makeSink(); };
    o.waitLimit = 5s;
    o.iceAddress = "127.0.0.1";
    // `withVideo` is read when the hook runs, not when the options are built. `peer` is a borrowed
    // pointer and stays null until then.
    o.beforeOffer = [this](GstElement* webrtc) {
      peer = webrtc;
      if (withVideo) addVideoTransceiver(webrtc);
    };
    return o;
  }

  void make(WebRtcAccountVoiceOptions o) {
    transport = std::make_unique<WebRtcAccountVoiceTransport>(std::move(o));
    transport->addCaptionListener([this](const AccountCaptionEvent& event) { captions.push_back(event); });
    transport->addFailureListener([this](AccountAssistantFailure failure) { failures.push_back(failure); });
  }

  // Capture, offer, answer, connect; the remote track is playing silently.
  void connectToAnswerer() {
    make(options());
    runToCompletion(transport->prepare());
    offerSdp = runToCompletion(transport->offer());
    // The two SDP strings are all that the ends exchange, so each must already contain its ICE
    // candidates.
    const std::string answer = answerer.answer(offerSdp);
    runToCompletion(transport->connect(answer));
    // Tests send captions right after this helper, so the channel must be up at the answerer's end
    // as well.
    ASSERT_TRUE(answerer.waitForChannel());
  }

  AudioPeakMeter played;
  LoopbackVoiceAnswerer answerer;
  GstElement* peer = nullptr;
  bool withVideo = false;
  std::unique_ptr<WebRtcAccountVoiceTransport> transport;
  std::string offerSdp;
  std::vector<AccountCaptionEvent> captions;
  std::vector<AccountAssistantFailure> failures;
};

std::vector<std::string> candidateAddresses(const std::string& sdp) {
  std::vector<std::string> addresses;
  std::size_t at = 0;
  while ((at = sdp.find("a=candidate:", at)) != std::string::npos) {
    const std::size_t end = sdp.find('\n', at);
    std::vector<std::string> fields;
    std::size_t start = at;
    for (int i = 0; i < 6 && start < end; ++i) {
      // Capping at the line end keeps a short line from borrowing fields from the next one.
      const std::size_t space = std::min(sdp.find(' ', start), end);
      fields.push_back(sdp.substr(start, space - start));
      start = space + 1;
    }
    addresses.push_back(fields.size() >= 5 ? fields[4] : "");
    at = end;
  }
  return addresses;
}

TEST_F(WebRtcVoiceTransportTest, ToneAndMicrophoneFlowOnlyWhileEnabledOverLoopback) {
  connectToAnswerer();
  // Remote audio reaches the sink at volume 0 and the valve holds the
  // microphone back.
  ASSERT_TRUE(spinUntil([&] { return played.buffers() > 20; }));
  // Buffers are already arriving here, so the zero peak that follows is measured on real audio and
  // not on a stream that has yet to start.
  spinFor(300ms);
  EXPECT_EQ(played.peak(), 0);
  EXPECT_EQ(answerer.heard().peak(), 0);

  runToCompletion(transport->enable(true));
  EXPECT_TRUE(spinUntil([&] { return played.peak() > kAudible; })) << played.peak();
  EXPECT_TRUE(spinUntil([&] { return answerer.heard().peak() > kAudible; })) << answerer.heard().peak();

  // Only 127.0.0.1 was offered, answered, gathered and paired, on both ends.
  const std::vector<std::string> offered = candidateAddresses(offerSdp);
  ASSERT_FALSE(offered.empty());
  for (const std::string& address : offered) EXPECT_EQ(address, "127.0.0.1");
  for (GstElement* end : {peer, answerer.peer()}) {
    const IceAddresses ice = iceAddressesOf(end);
    EXPECT_GE(ice.pairs, 1);
    ASSERT_FALSE(ice.candidates.empty());
    for (const std::string& address : ice.candidates) EXPECT_EQ(address, "127.0.0.1");
  }

  // Muted, then enabled again without the microphone.
  transport->muteImmediately();
  // Audio already past the valve or the volume still has to drain. Resetting the meters before
  // that could record a tail of the tone as a failed mute.
  spinFor(300ms);
  played.reset();
  answerer.heard().reset();
  spinFor(400ms);
  // A peak of 0 proves muting only if buffers still arrive; a stalled stream would be silent too.
  EXPECT_GT(played.buffers(), 0);
  EXPECT_EQ(played.peak(), 0);
  EXPECT_EQ(answerer.heard().peak(), 0);

  runToCompletion(transport->enable(false));
  EXPECT_TRUE(spinUntil([&] { return played.peak() > kAudible; }));
  spinFor(300ms);
  // This meter was last reset before the muted stretch, so the check also covers the moment of
  // switching to `enable(false)`.
  EXPECT_EQ(answerer.heard().peak(), 0);
  EXPECT_TRUE(failures.empty());
}

TEST_F(WebRtcVoiceTransportTest, CaptionsDecodeTextAndBinaryAndOthersAreIgnored) {
  connectToAnswerer();
  ASSERT_TRUE(answerer.sendText(R"({"type":"response.audio.delta","delta":"AAAA"})"));
  ASSERT_TRUE(answerer.sendText(caption(kAccountInputTranscriptDelta, "ev-1", "Hello")));
  ASSERT_TRUE(answerer.sendBytes(caption(kAccountOutputTranscriptDelta, "ev-2", "Ciao")));
  ASSERT_TRUE(spinUntil([&] { return captions.size() == 2; }));
  // The count is checked again after a pause, so a duplicate caption or one wrongly made from the
  // audio delta would show up.
  spinFor(100ms);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0], (AccountCaptionEvent{"ev-1", std::string(kAccountInputTranscriptDelta), "Hello", 10, 20}));
  EXPECT_EQ(captions[1], (AccountCaptionEvent{"ev-2", std::string(kAccountOutputTranscriptDelta), "Ciao", 10, 20}));
  EXPECT_TRUE(failures.empty());
}

struct BadMessage {
  const char* name;
  std::string bytes;
  bool binary;
};

class WebRtcVoiceBadMessageTest : public WebRtcVoiceTransportTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(WebRtcVoiceBadMessageTest, EndsVoiceWithConnectionAndSilence) {
  connectToAnswerer();
  runToCompletion(transport->enable(true));
  // The tone must be heard first, or the silence checked at the end would prove nothing.
  ASSERT_TRUE(spinUntil([&] { return played.peak() > kAudible; }));
  ASSERT_TRUE(GetParam().binary ? answerer.sendBytes(GetParam().bytes) : answerer.sendText(GetParam().bytes));
  ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures, std::vector{AccountAssistantFailure::connection});
  EXPECT_TRUE(captions.empty());
  // The failure muted the transport first.
  spinFor(300ms);
  played.reset();
  spinFor(300ms);
  EXPECT_EQ(played.peak(), 0);
}

// Each case breaks a different rule: JSON syntax, a start (30) after the end (20), an escape that
// is valid JSON but decodes to a control character, and bytes that can't be UTF-8. The last one
// passes its length of 4 explicitly.
INSTANTIATE_TEST_SUITE_P(
    Messages, WebRtcVoiceBadMessageTest,
    ::testing::Values(BadMessage{"NotJson", "{oops", false},
                      BadMessage{"BackwardsTimes",
                                 R"({"type":"session.output_transcript.delta","event_id":"e","delta":"x",)"
                                 R"("start_ms":30,"end_ms":20})",
                                 false},
                      BadMessage{"ControlCharacter", caption(kAccountOutputTranscriptDelta, "e", "\\u0007"), false},
                      BadMessage{"BinaryNotUtf8", std::string("\xff\xfe{}", 4), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRtcVoiceTransportTest, ChannelClosedByTheServiceGivesConnection) {
  connectToAnswerer();
  ASSERT_TRUE(answerer.closeChannel());
  ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures.front(), AccountAssistantFailure::connection);
}

TEST_F(WebRtcVoiceTransportTest, OfferWithAVideoSectionFailsWithConnection) {
  withVideo = true;
  make(options());
  // This step has to succeed, which pins the failure to `offer()`.
  runToCompletion(transport->prepare());
  EXPECT_EQ(failureOf(transport->offer()), AccountAssistantFailure::connection);
}

TEST(WebRtcVoiceSdpTest, OfferChecks) {
  const std::string audio = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  struct Case {
    std::string sdp;
    bool accepted;
  };
  // The padded cases sit on the size limit: the first is exactly `kAccountMaxOfferSdpBytes` long
  // and passes, the second is one byte longer and fails. The last case has "m=audio" in the middle
  // of an attribute line, which doesn't count as an audio section.
  const std::vector<Case> cases = {
      {audio, true},
      {audio + std::string(kAccountMaxOfferSdpBytes - audio.size(), 'a'), true},
      {audio + std::string(kAccountMaxOfferSdpBytes - audio.size() + 1, 'a'), false},
      {"", false},
      {"v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", false},
      {audio + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n", false},
      {"m=video 9 UDP/TLS/RTP/SAVPF 96\nm=audio 9 UDP/TLS/RTP/SAVPF 111\n", false},
      {"v=0\r\na=x m=audio 9\r\n", false},
  };
  // The failure message is cut to 80 characters because the padded offers are as long as the
  // limit.
  for (const Case& c : cases) EXPECT_EQ(acceptableVoiceOfferSdp(c.sdp), c.accepted) << c.sdp.substr(0, 80);
}

class WebRtcVoiceSourceTest : public WebRtcVoiceTransportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WebRtcVoiceSourceTest, FailingSourceGivesPermission) {
  make(options(GetParam()));
  EXPECT_EQ(failureOf(transport->prepare()), AccountAssistantFailure::permission);
  // A later step repeats the capture's failure instead of reporting `connection`, and the count
  // below shows that it releases nothing a second time.
  EXPECT_EQ(failureOf(transport->offer()), AccountAssistantFailure::permission);
  // The failed capture was released at once, not left for dispose.
  EXPECT_EQ(transport->releaseCount(), 1);
}

// The sources fail in different ways: an element that doesn't exist, one that yields video instead
// of raw audio, and a file that can't be opened.
INSTANTIATE_TEST_SUITE_P(Sources, WebRtcVoiceSourceTest,
                         ::testing::Values("nosuchsourceelement", "videotestsrc is-live=true",
                                           "filesrc location=/nonexistent/zelvane-voice.wav ! wavparse"));

TEST_F(WebRtcVoiceTransportTest, MuteDuringEnableFailsWithPlaybackAndStaysSilent) {
  make(options());
  runToCompletion(transport->prepare());
  offerSdp = runToCompletion(transport->offer());
  // QCoro tasks start at once and run to their first suspension, so `connect()` and `enable()` are
  // both under way when the mute arrives. No event loop runs in between.
  QCoro::Task<void> connecting = transport->connect(answerer.answer(offerSdp));
  // Enable waits for the remote track; the mute comes before any event.
  QCoro::Task<void> enabling = transport->enable(true);
  transport->muteImmediately();
  EXPECT_EQ(failureOf(std::move(enabling)), AccountAssistantFailure::playback);
  // The mute ends only the pending enable; the connection still completes. The track that arrives
  // afterwards must stay silent, since nothing may act on the cancelled enable.
  runToCompletion(std::move(connecting));
  ASSERT_TRUE(spinUntil([&] { return played.buffers() > 20; }));
  spinFor(300ms);
  EXPECT_EQ(played.peak(), 0);
  EXPECT_EQ(answerer.heard().peak(), 0);
}

TEST_F(WebRtcVoiceTransportTest, StepsGiveUpAtTheEndOfTheirWait) {
  WebRtcAccountVoiceOptions o = options();
  o.waitLimit = 1s;
  make(std::move(o));
  runToCompletion(transport->prepare());
  offerSdp = runToCompletion(transport->offer());
  // No answer yet, so no remote track.
  EXPECT_EQ(failureOf(transport->enable(true)), AccountAssistantFailure::playback);
  // The answering peer is gone before the connection came up.
  std::string answer;
  {
    // The answerer is destroyed at the end of this block, so the answer is well formed but names a
    // peer that no longer responds.
    LoopbackVoiceAnswerer gone;
    answer = gone.answer(offerSdp);
  }
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(failureOf(transport->connect(answer)), AccountAssistantFailure::connection);
  // Shows that `connect()` waited for its limit of 1 s instead of failing at once; the 100 ms of
  // slack absorbs timer inaccuracy.
  EXPECT_GE(elapsed.elapsed(), 900);
}

TEST_F(WebRtcVoiceTransportTest, DisposeTwiceReleasesOnceAndNoEventFollows) {
  connectToAnswerer();
  runToCompletion(transport->enable(true));
  ASSERT_TRUE(spinUntil([&] { return played.peak() > kAudible; }));
  runToCompletion(transport->dispose());
  runToCompletion(transport->dispose());
  EXPECT_EQ(transport->releaseCount(), 1);

  // The results of these two calls are ignored because the connection may already be down. What
  // matters is that neither reaches a listener after `dispose()`.
  answerer.sendText(caption(kAccountInputTranscriptDelta, "late", "x"));
  answerer.closeChannel();
  spinFor(500ms);
  EXPECT_TRUE(captions.empty());
  EXPECT_TRUE(failures.empty());
  // After `dispose()` every step tried here reports `connection`, even `enable()`, which gives
  // `playback` when it times out or is muted.
  EXPECT_EQ(failureOf(transport->enable(true)), AccountAssistantFailure::connection);
  EXPECT_EQ(failureOf(transport->offer()), AccountAssistantFailure::connection);
}

}  // namespace
}  // namespace zelvane
