// Long voice sessions against the loopback answerer (the same peer the local
// services answer with), on devices that pace the audio (a live source, a
// synchronised sink) and on one that does not (a source that makes audio as
// fast as it is read and a sink that takes it as fast as it comes, as a null
// audio device does). Whatever the device, the audio moves at the speed it is
// spoken, the offering side stays within half a core (the process's CPU
// time but the answerer's and the null device's own threads'), its memory stays flat while the
// session runs and comes back after the stop, and the pipeline is gone.
//
// Each case runs a short session first, so that what GStreamer allocates once
// per process (plugins, types, thread pools) is there before the measured one.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/assistant/voice/webrtc_account_voice_transport.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"
#include "tests/support/assistant_voice/null_audio_device.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr int kAudible = 1000;
// Memory allowed to move while a session runs, and to stay after its stop.
constexpr long kSlackKb = 3 * 1024;
// The seconds a session needs to reach its steady state.
constexpr int kSettleSeconds = 5;

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The process's CPU time but the null device's own threads'.
double cpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6 -
         std::chrono::duration<double>(nullAudioDeviceCpuTime()).count();
}

struct Device {
  const char* name;
  const char* capture;
  AudioPeakMeter::Pace sink;
};

// What one session did.
struct SessionUse {
  std::vector<long> residentKb;  // at each second of the enabled session
  double cores = 0;              // CPU time over wall time
  double playedPerSecond = 0;    // seconds of remote audio played per second
  double heardPerSecond = 0;     // seconds of microphone audio the peer got
  int playedPeak = 0;
  int heardPeak = 0;
  bool busQueued = false;  // messages waited on the pipeline's bus at the end
  bool released = false;   // the pipeline was finalised by the stop
  std::vector<AccountAssistantFailure> failures;
};

void markFinalised(gpointer data, GObject*) { *static_cast<bool*>(data) = true; }

SessionUse runSession(const Device& device, int seconds) {
  registerNullAudioDevice();
  SessionUse use;
  AudioPeakMeter played;
  auto answerer = std::make_unique<LoopbackVoiceAnswerer>();
  bool pipelineGone = false;
  GstBus* bus = nullptr;
  WebRtcAccountVoiceOptions options;
  options.captureSource = device.capture;
  const AudioPeakMeter::Pace pace = device.sink;
  options.playbackSink = [played, pace]() mutable { return played.makeSink(pace); };
  options.waitLimit = 5s;
  options.iceAddress = "127.0.0.1";
  options.beforeOffer = [&pipelineGone, &bus](GstElement* webrtc) {
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
    g_object_weak_ref(G_OBJECT(pipeline), markFinalised, &pipelineGone);
    bus = gst_element_get_bus(GST_ELEMENT(pipeline));
    gst_object_unref(pipeline);
  };
  auto transport = std::make_unique<WebRtcAccountVoiceTransport>(options);
  transport->addFailureListener([&use](AccountAssistantFailure failure) { use.failures.push_back(failure); });

  runToCompletion(transport->prepare());
  const std::string offer = runToCompletion(transport->offer());
  runToCompletion(transport->connect(answerer->answer(offer)));
  EXPECT_TRUE(answerer->waitForChannel());
  runToCompletion(transport->enable(true));

  played.reset();
  answerer->heard().reset();
  QElapsedTimer wall;
  wall.start();
  const auto answererCpu = [&answerer] { return std::chrono::duration<double>(answerer->cpuTime()).count(); };
  const double cpuAtStart = cpuSeconds() - answererCpu();
  for (int second = 1; second <= seconds; ++second) {
    spinEventsUntil([&] { return wall.elapsed() >= second * 1000; }, 2s);
    use.residentKb.push_back(residentKb());
  }
  const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
  use.cores = (cpuSeconds() - answererCpu() - cpuAtStart) / elapsed;
  use.playedPerSecond = static_cast<double>(played.audio().count()) / 1e6 / elapsed;
  use.heardPerSecond = static_cast<double>(answerer->heard().audio().count()) / 1e6 / elapsed;
  use.playedPeak = played.peak();
  use.heardPeak = answerer->heard().peak();

  // Nothing reads the bus: what waits there stays until the stop.
  use.busQueued = bus != nullptr && gst_bus_have_pending(bus);
  if (bus != nullptr) gst_object_unref(bus);

  runToCompletion(transport->dispose());
  transport.reset();
  answerer.reset();
  use.released = spinEventsUntil([&] { return pipelineGone; }, 2s);
  // What the stop posted to the UI thread runs and is freed.
  spinEventsUntil([] { return false; }, 200ms);
  return use;
}

class WebRtcVoicePacingTest : public ::testing::TestWithParam<Device> {};

TEST_P(WebRtcVoicePacingTest, SessionRunsAtSpeakingSpeedInBoundedMemoryAndReleasesAll) {
  const SessionUse first = runSession(GetParam(), kSettleSeconds);
  EXPECT_TRUE(first.released);
  const long before = residentKb();
  const SessionUse use = runSession(GetParam(), 30);
  const long after = residentKb();

  EXPECT_TRUE(use.failures.empty());
  // Both ways carry the tones, at the speed they are spoken.
  EXPECT_GT(use.playedPeak, kAudible);
  EXPECT_GT(use.heardPeak, kAudible);
  EXPECT_GT(use.playedPerSecond, 0.5);
  EXPECT_LT(use.playedPerSecond, 1.2);
  EXPECT_GT(use.heardPerSecond, 0.5);
  EXPECT_LT(use.heardPerSecond, 1.2);
  // A pipeline that turns over audio as fast as a device gives it takes a
  // whole core; paced, the offering side takes a small part of one.
  EXPECT_LT(use.cores, 0.5);

  const auto settled = use.residentKb.begin() + kSettleSeconds;
  const auto [low, high] = std::minmax_element(settled, use.residentKb.end());
  EXPECT_LE(*high - *low, kSlackKb) << "resident kB from second " << kSettleSeconds << ": " << *low << " to " << *high;

  EXPECT_FALSE(use.busQueued);
  EXPECT_TRUE(use.released);
  EXPECT_LE(after - before, kSlackKb) << "resident kB before the session " << before << ", after its stop " << after;
}

using Pace = AudioPeakMeter::Pace;

INSTANTIATE_TEST_SUITE_P(Devices, WebRtcVoicePacingTest,
                         ::testing::Values(Device{"LiveSourceSynchronisedSink",
                                                  "audiotestsrc is-live=true wave=sine freq=660 volume=0.5",
                                                  Pace::synchronised},
                                           Device{"NullAudioDevice", "zelvanenullaudiosrc", Pace::nullDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane
