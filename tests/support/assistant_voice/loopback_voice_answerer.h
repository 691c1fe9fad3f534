// The voice service's side of a live voice connection, for tests and the
// local services: a webrtcbin peer on 127.0.0.1 that answers an SDP offer,
// sends a 440 Hz tone on its audio track and text messages on the data
// channel "oai-events" the offer brought, and measures the audio it hears.
// Its calls block the calling thread (each at most a few seconds); the
// offering side works on its own threads meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace zelvane {

// The loudest 16-bit sample that reached a sink since the last reset.
class AudioPeakMeter {
 public:
  AudioPeakMeter();
  // A sink for decoded raw audio (any format; it converts to 16 bit).
  GstElement* makeSink();
  int peak() const { return peak_->load(); }
  int buffers() const { return buffers_->load(); }
  void reset() {
    peak_->store(0);
    buffers_->store(0);
  }

 private:
  std::shared_ptr<std::atomic<int>> peak_;
  std::shared_ptr<std::atomic<int>> buffers_;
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
  GstElement* peer() const { return webrtc_; }

  struct Shared;

 private:
  AudioPeakMeter heard_;
  std::shared_ptr<Shared> shared_;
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

// Adds a receive-only VP8 video transceiver to a peer (its next offer gets a
// video section).
void addVideoTransceiver(GstElement* webrtc);

}  // namespace zelvane
