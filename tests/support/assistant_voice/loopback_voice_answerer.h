// The voice service's side of a live voice connection, for tests and the
// local services: a webrtcbin peer on 127.0.0.1 that answers an SDP offer,
// sends a 440 Hz tone on its audio track and text messages on the data
// channel "oai-events" the offer brought, and measures the audio it hears.
// Its calls block the calling thread (each at most a few seconds); the
// offering side works on its own threads meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace zelvane {

// The loudest 16-bit sample that reached a sink since the last reset, the
// number of buffers and how much audio (by the buffers' durations) they held.
class AudioPeakMeter {
 public:
  AudioPeakMeter();
  // How a sink takes the audio: as it comes, however fast (fakesink
  // sync=false); at each buffer's time on the pipeline's clock, as a sound
  // card does (sync=true); or as a null audio device (null_audio_device.h).
  enum class Pace { unsynchronised, synchronised, nullDevice };
  // A sink for decoded raw audio (any format; it converts to 16 bit).
  GstElement* makeSink(Pace pace = Pace::unsynchronised);
  int peak() const { return counters_->peak.load(); }
  int buffers() const { return counters_->buffers.load(); }
  std::chrono::microseconds audio() const { return std::chrono::microseconds(counters_->audioUs.load()); }
  void reset() {
    counters_->peak.store(0);
    counters_->buffers.store(0);
    counters_->audioUs.store(0);
  }

  struct Counters {
    std::atomic<int> peak{0};
    std::atomic<int> buffers{0};
    std::atomic<std::int64_t> audioUs{0};
  };

 private:
  std::shared_ptr<Counters> counters_;
};

class LoopbackVoiceAnswerer {
 public:
  LoopbackVoiceAnswerer();
  ~LoopbackVoiceAnswerer();
  LoopbackVoiceAnswerer(const LoopbackVoiceAnswerer&) = delete;
  LoopbackVoiceAnswerer& operator=(const LoopbackVoiceAnswerer&) = delete;

  // The answer SDP with all of its candidates; throws std::runtime_error.
  std::string answer(const std::string& offerSdp);
  // Waits until the offer's data channel is open here.
  bool waitForChannel(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Each false when the channel is not open (nothing sent).
  bool sendText(const std::string& text);
  bool sendBytes(const std::string& bytes);
  // Closes the data channel from this side.
  bool closeChannel();

  // What this side hears of the offer's microphone.
  AudioPeakMeter& heard() { return heard_; }
  // The CPU time this side's streaming threads used while they ran its
  // pipeline (encoding its tone, decoding what it hears, its transport), so
  // that a test can tell the offering side's use from this peer's.
  std::chrono::nanoseconds cpuTime() const;
  GstElement* peer() const { return webrtc_; }

  struct Shared;
  struct Threads;

 private:
  AudioPeakMeter heard_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Threads> threads_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
};

// The addresses of every local and remote ICE candidate a peer knows and of
// its selected pairs, from its statistics ("local-candidate",
// "remote-candidate"), and the number of candidate pairs.
struct IceAddresses {
  std::vector<std::string> candidates;
  int pairs = 0;
};
IceAddresses iceAddressesOf(GstElement* webrtc);

// Runs the calling (UI) thread's events until `condition` holds or `limit`
// passed; false when it did not hold.
bool spinEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Adds a receive-only VP8 video transceiver to a peer (its next offer gets a
// video section).
void addVideoTransceiver(GstElement* webrtc);

}  // namespace zelvane
