// The assistant's voice connection over GStreamer's webrtcbin: the desktop's
// audio source, Opus over RTP, one send-receive audio transceiver and the
// data channel "oai-events" that carries the captions. The microphone is
// held back by a valve and the remote audio by a volume of 0 until `enable`.
// No STUN or TURN server is configured: the candidates are the host's own
// addresses, or only the one address the options name (127.0.0.1 against
// the local services and in tests).
//
// Every GStreamer signal and promise reply arrives on a streaming thread; it
// is posted to the thread that owns the transport (the UI thread) with the
// transport's generation, and dropped there when the transport was disposed
// since.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/account_voice_transport.h"

typedef struct _GstElement GstElement;

namespace zelvane {

struct WebRtcSignals;

struct WebRtcAccountVoiceOptions {
  // gst-launch description of the capture source; its output must be raw
  // audio.
  std::string captureSource = "autoaudiosrc";
  // Makes the element that plays the remote audio (decoded raw audio); none:
  // the desktop's sink.
  std::function<GstElement*()> playbackSink;
  // How long a step waits for the capture, ICE gathering, the connection or
  // the remote track.
  std::chrono::milliseconds waitLimit{60000};
  // The only local address ICE gathers on; empty: every interface but
  // loopback (libnice's choice). The development build against
  // zelvane-local-services, whose answering peer is on 127.0.0.1 only, sets
  // "127.0.0.1".
  std::string iceAddress;
  // Called with the peer before the offer is made (tests add sections).
  std::function<void(GstElement* webrtc)> beforeOffer;
};

class WebRtcAccountVoiceTransport final : public AccountVoiceTransport {
 public:
  explicit WebRtcAccountVoiceTransport(WebRtcAccountVoiceOptions options = {});
  ~WebRtcAccountVoiceTransport() override;
  WebRtcAccountVoiceTransport(const WebRtcAccountVoiceTransport&) = delete;
  WebRtcAccountVoiceTransport& operator=(const WebRtcAccountVoiceTransport&) = delete;

  QCoro::Task<void> prepare() override;
  QCoro::Task<std::string> offer() override;
  QCoro::Task<void> connect(std::string answerSdp) override;
  QCoro::Task<void> enable(bool microphoneOn) override;
  void muteImmediately() override;
  void muteMicrophoneImmediately() override;
  QCoro::Task<void> dispose() override;

  int addCaptionListener(CaptionListener listener) override;
  void removeCaptionListener(int id) override;
  int addFailureListener(FailureListener listener) override;
  void removeFailureListener(int id) override;

  // The number of times the media were released.
  int releaseCount() const { return releases_; }

  struct Bridge;
  struct Media;

 private:
  friend struct Bridge;
  friend struct WebRtcSignals;

  bool current(std::uint64_t generation) const { return !disposed_ && generation == generation_; }
  void check(std::uint64_t generation) const;
  QCoro::Task<void> wait(std::function<bool()> condition, std::uint64_t generation);
  void fail(AccountAssistantFailure failure);
  void emitFailure(AccountAssistantFailure failure);
  void onMessage(const std::string& text);
  void onTrack(bool accepted);
  void onPeerState(int state);
  void setMicrophone(bool open);
  bool setRemoteVolume(double volume);
  bool releaseMedia();

  WebRtcAccountVoiceOptions options_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<Media> media_;
  std::map<int, CaptionListener> captionListeners_;
  std::map<int, FailureListener> failureListeners_;
  int nextListenerId_ = 1;

  bool disposed_ = false;
  bool playing_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t playbackGeneration_ = 0;
  std::uint64_t microphoneGeneration_ = 0;
  int releases_ = 0;
};

}  // namespace zelvane
