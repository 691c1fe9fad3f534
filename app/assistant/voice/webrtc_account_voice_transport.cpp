/*
 * Carries a voice conversation over a WebRTC peer built from GStreamer elements: the microphone is
 * captured, paced, encoded and sent, the remote track is played, and a data channel brings caption
 * events. The calls go in the order prepare, offer, connect, enable, dispose; offer and connect
 * refuse to start until the step before has left its result in Media. GStreamer's threads do not
 * touch that state: their handlers post steps through the Bridge to the thread that made the
 * transport, where the coroutines poll for the results. Generation counters make late steps and
 * overtaken calls give way.
 */
#include "app/assistant/voice/webrtc_account_voice_transport.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <qcorotimer.h>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <mutex>
#include <utility>

#include "app/assistant/voice/gstreamer_runtime.h"
#include "app/assistant/voice/webrtc_voice_sdp.h"

namespace zelvane {

namespace {

constexpr const char* kChannelLabel = "oai-events";
// Becomes the transceiver's codec preference in offer(). The payload number must stay equal to the
// pt that prepare() gives the payloader, or the packets would not match what the offer announces.
constexpr const char* kOpusRtpCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";

[[noreturn]] void failWith(AccountAssistantFailure failure) { throw AccountAssistantException(failure); }

// The bounds of the queues on either way: at most 200 ms of audio, and
// beyond that the oldest audio is dropped rather than the pipeline held.
constexpr guint kQueueBuffers = 50;
// A queue is full as soon as one of its three limits is reached. kRemoteChain writes the same
// limits as literals (50, 262144, 200000000), so a change here has to be made there too.
constexpr guint kQueueBytes = 256 * 1024;
constexpr guint64 kQueueTime = 200 * GST_MSECOND;

GstElement* makeBoundedQueue() {
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  if (queue == nullptr) return nullptr;
  g_object_set(queue, "max-size-buffers", kQueueBuffers, "max-size-bytes", kQueueBytes, "max-size-time", kQueueTime,
               nullptr);
  gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
  return queue;
}

// The capture's pace: each buffer of the source is stamped right after the
// one before, from the clock's time of the first; a buffer that would run
// ahead of the clock's time by more than kCaptureAhead is dropped. A sound
// card gives its audio at the pace of the time and keeps within; a source
// that gives any amount at once (a null device) is held to that pace by the
// clock sync behind the converter, and what still runs ahead is dropped.
constexpr GstClockTime kCaptureAhead = 200 * GST_MSECOND;

// Belongs to one pad probe: start is the running time at the first paced buffer and given is the
// total duration let through since, so start + given is the stamp of the next buffer.
struct CapturePace {
  bool started = false;
  GstClockTime start = 0;
  GstClockTime given = 0;
};

// With 10 ms buffers all read at the moment of the first, the offsets 0 to 200 ms pass, which is
// 21 buffers, and the one at 210 ms is dropped. A dropped buffer does not add to given, so the
// next one that passes takes the stamp the dropped one would have had, and the stamps run on
// without a gap.
GstPadProbeReturn paceCapture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* pace = static_cast<CapturePace*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // A buffer without a duration cannot move the count on, and without a valid running time there
  // is nothing to measure against; in both cases the buffer passes with the stamps it came with.
  if (buffer == nullptr || !GST_BUFFER_DURATION_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  GstElement* element = gst_pad_get_parent_element(pad);
  const GstClockTime now = element != nullptr ? gst_element_get_current_running_time(element) : GST_CLOCK_TIME_NONE;
  if (element != nullptr) gst_object_unref(element);
  if (!GST_CLOCK_TIME_IS_VALID(now)) return GST_PAD_PROBE_OK;
  if (!pace->started) {
    pace->started = true;
    pace->start = now;
  }
  if (pace->start + pace->given > now + kCaptureAhead) return GST_PAD_PROBE_DROP;
  // Making the buffer writable may replace it by a copy, so the probe info is given the pointer
  // again below; otherwise the pad would go on with the old one.
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = pace->start + pace->given;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  pace->given += GST_BUFFER_DURATION(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

void dropCapturePace(gpointer data) { delete static_cast<CapturePace*>(data); }

// depay -> decode -> volume (silent until enabled) -> the sink, behind a
// queue bounded as makeBoundedQueue's; the clock paces the decoded audio
// for a sink that would take it as fast as it comes.
constexpr const char* kRemoteChain =
    "queue leaky=downstream max-size-buffers=50 max-size-bytes=262144 max-size-time=200000000 ! rtpopusdepay ! "
    "opusdec ! audioconvert ! audioresample ! volume name=remote-volume volume=0 ! clocksync";

}  // namespace

// Shared between the UI thread and GStreamer's threads. A step posted from a
// streaming thread reaches the owner only while the owner exists; the owner
// drops it when its generation moved on.
struct WebRtcAccountVoiceTransport::Bridge {
  // Guards the fields below. It is not recursive and post() takes it, so a handler has to let go
  // of it before posting.
  std::mutex mutex;
  // Receives the queued steps on the thread that constructed the transport. It is null once the
  // destructor has taken it, and post() then does nothing.
  QObject* context = nullptr;
  WebRtcAccountVoiceTransport* owner = nullptr;
  // Used by the remote track's attachment on a streaming thread.
  GstElement* pipeline = nullptr;  // the owner's reference
  std::function<GstElement*()> playbackSink;
  GstElement* volume = nullptr;  // own reference
  // Borrowed, as the pipeline owns this bin. reportError compares it with a message's source to
  // tell playback errors from the others.
  GstElement* playback = nullptr;
  bool remoteLinked = false;
  bool closing = false;

  void post(std::uint64_t generation, std::function<void(WebRtcAccountVoiceTransport&)> step) {
    // Held while the step is queued, so that the destructor cannot delete the context between the
    // null check and invokeMethod. The raw owner pointer in the step relies on the same
    // destructor: deleting the context discards the steps still queued for it.
    std::lock_guard lock(mutex);
    if (context == nullptr) return;
    WebRtcAccountVoiceTransport* target = owner;
    auto run = [target, generation, step = std::move(step)] {
      if (target->current(generation)) step(*target);
    };
    QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
  }
};

// The GStreamer objects of one voice attempt and what their events told.
struct WebRtcAccountVoiceTransport::Media {
  // Owns the elements below once they are added to it. Their pointers are borrowed and are cleared
  // together with this one in releaseMedia().
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;
  GstElement* convert = nullptr;
  GstElement* valve = nullptr;
  GstElement* webrtc = nullptr;
  // A reference of its own, dropped in releaseMedia() after the channel is closed.
  GstWebRTCDataChannel* channel = nullptr;
  std::vector<std::pair<gpointer, gulong>> handlers;

  // Decides what a bus error means: before this is set the capture has failed, afterwards the
  // running session ends.
  bool captured = false;
  bool captureFailed = false;
  bool offerReplied = false;
  // Shared rather than unique because the step that delivers it travels in a std::function, which
  // needs a copyable capture.
  std::shared_ptr<GstWebRTCSessionDescription> offer;
  bool localSet = false;
  bool remoteReplied = false;
  bool remoteFailed = false;
  GstWebRTCPeerConnectionState peerState = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  GstWebRTCICEGatheringState gatheringState = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  bool channelOpen = false;
  // Set by the first accepted track, so that a second one is refused. remoteAttached follows only
  // when that track can be made audible, and is what enable() waits for.
  bool remoteKnown = false;
  bool remoteAttached = false;
};

namespace {

using Bridge = WebRtcAccountVoiceTransport::Bridge;

// The data of one signal connection or promise: the bridge and the
// generation the handler was installed in.
struct Hook {
  // The shared reference keeps the bridge there for a handler that fires while the transport is
  // being destroyed.
  std::shared_ptr<Bridge> bridge;
  std::uint64_t generation;
};

void dropHook(gpointer data, GClosure*) { delete static_cast<Hook*>(data); }
void dropHookData(gpointer data) { delete static_cast<Hook*>(data); }

// Each connection has a Hook of its own, which GLib frees through dropHook when the handler is
// disconnected or its instance goes.
gulong connectHook(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<Bridge>& bridge,
                   std::uint64_t generation) {
  return g_signal_connect_data(instance, signal, callback, new Hook{bridge, generation}, dropHook, GConnectFlags(0));
}

// Prefers the caps already negotiated and falls back to those the pad could have. Only the first
// structure is read: application/x-rtp,media=audio gives "audio", while caps without a media field
// give an empty string, which padAdded treats as not audio.
std::string mediaOf(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  std::string media;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const char* value = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    if (value != nullptr) media = value;
  }
  if (caps != nullptr) gst_caps_unref(caps);
  return media;
}

// Swallows a track the transport refuses, so its data does not stall the
// peer while the failure travels to the UI thread.
void discardPad(GstElement* pipeline, GstPad* pad) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // With async off the sink does not hold up a state change while it waits for a first buffer, and
  // with sync off it takes data without waiting for the clock.
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

}  // namespace

// Handlers with access to the transport's steps. Each runs on a streaming
// thread and only posts.
struct WebRtcSignals {
  using T = WebRtcAccountVoiceTransport;

  // Builds the playback chain for the first audio pad and discards the data of any other. Source
  // pads alone bring remote media, so a sink pad is left out at once. The bridge's lock is held
  // for the whole attachment, which keeps releaseMedia() from taking the pipeline away halfway.
  static void padAdded(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* hook = static_cast<Hook*>(data);
    Bridge& bridge = *hook->bridge;
    const bool audio = mediaOf(pad) == "audio";
    bool accepted = false;
    bool attachFailed = false;
    {
      std::lock_guard lock(bridge.mutex);
      // Once the release has begun nothing more may be added to the pipeline, and no step is
      // posted for the pad.
      if (bridge.closing || bridge.pipeline == nullptr) return;
      if (audio && !bridge.remoteLinked) {
        GstElement* chain = gst_parse_bin_from_description(kRemoteChain, TRUE, nullptr);
        GstElement* sink =
            bridge.playbackSink ? bridge.playbackSink() : gst_element_factory_make("autoaudiosink", nullptr);
        if (chain != nullptr && sink != nullptr) {
          GstElement* bin = gst_bin_new("remote-audio");
          gst_bin_add_many(GST_BIN(bin), chain, sink, nullptr);
          gst_element_link(chain, sink);
          GstPad* chainSink = gst_element_get_static_pad(chain, "sink");
          // The ghost pad brings the chain's input to the edge of the bin, where a pad outside the
          // bin can be linked to it.
          gst_element_add_pad(bin, gst_ghost_pad_new("sink", chainSink));
          gst_object_unref(chainSink);
          gst_bin_add(GST_BIN(bridge.pipeline), bin);
          // The bin takes the pipeline's state before it is linked, so that the first data meets
          // active pads.
          gst_element_sync_state_with_parent(bin);
          GstPad* binSink = gst_element_get_static_pad(bin, "sink");
          accepted = gst_pad_link(pad, binSink) == GST_PAD_LINK_OK;
          gst_object_unref(binSink);
          // The lookup returns a new reference, which setRemoteVolume() uses until releaseMedia()
          // drops it.
          bridge.volume = gst_bin_get_by_name(GST_BIN(chain), "remote-volume");
          bridge.playback = bin;
          bridge.remoteLinked = true;
        } else {
          // Neither element has joined a bin, so its reference may still be floating; sinking it
          // first makes the unref free the element.
          if (chain != nullptr) gst_object_unref(gst_object_ref_sink(chain));
          if (sink != nullptr) gst_object_unref(gst_object_ref_sink(sink));
          discardPad(bridge.pipeline, pad);
        }
        // The first audio track failing to attach is a playback fault, told below. A track refused
        // for its kind or as a second one leaves this false and goes to onTrack() as not accepted,
        // where it ends the connection.
        attachFailed = !accepted;
      } else {
        discardPad(bridge.pipeline, pad);
      }
    }
    if (attachFailed) {
      // Posted after the lock's scope has ended, because post() takes the same lock. emitFailure
      // tells the listeners without the muting that fail() adds.
      bridge.post(hook->generation, [](T& t) { t.emitFailure(AccountAssistantFailure::playback); });
      return;
    }
    bridge.post(hook->generation, [accepted](WebRtcAccountVoiceTransport& t) { t.onTrack(accepted); });
  }
  static void peerState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    hook->bridge->post(hook->generation, [state](T& t) { t.onPeerState(static_cast<int>(state)); });
  }
  static void iceState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    // Only the states that mean a lost path are passed on. That the connection is up is learnt
    // from the peer state and the open channel, which connect() waits for.
    const bool down = state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
                      state == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED ||
                      state == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED;
    if (!down) return;
    hook->bridge->post(hook->generation, [](T& t) { t.fail(AccountAssistantFailure::connection); });
  }
  static void gathering(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    hook->bridge->post(hook->generation, [state](T& t) { t.media_->gatheringState = state; });
  }
  static void channelOpen(GstWebRTCDataChannel*, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    hook->bridge->post(hook->generation, [](T& t) { t.media_->channelOpen = true; });
  }
  static void channelClosed(GstWebRTCDataChannel*, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    hook->bridge->post(hook->generation, [](T& t) {
      // Cleared before fail(), so that the listeners are told when the channel already counts as
      // closed. The transport's own close does not get here, as releaseMedia() disconnects the
      // handlers first.
      t.media_->channelOpen = false;
      t.fail(AccountAssistantFailure::connection);
    });
  }
  static void channelError(GstWebRTCDataChannel* channel, GError*, gpointer data) { channelClosed(channel, data); }
  static void messageText(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    std::string message = text != nullptr ? text : "";
    hook->bridge->post(hook->generation, [message = std::move(message)](T& t) { t.onMessage(message); });
  }
  static void messageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    gsize size = 0;
    const auto* raw = static_cast<const char*>(bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr);
    // Binary messages must be strict UTF-8 (no NUL either).
    const bool text = size == 0 || g_utf8_validate_len(raw, size, nullptr);
    std::string message = size > 0 ? std::string(raw, size) : std::string();
    hook->bridge->post(hook->generation, [text, message = std::move(message)](T& t) {
      if (!text) {
        t.fail(AccountAssistantFailure::connection);
        return;
      }
      t.onMessage(message);
    });
  }
  static void offerCreated(GstPromise* promise, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    GstWebRTCSessionDescription* offer = nullptr;
    // The promise has already been settled when its change function runs, so this wait returns at
    // once with the result. A result other than a reply, or a reply without an offer, leaves the
    // pointer null.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      if (reply != nullptr && gst_structure_has_field(reply, "offer")) {
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
      }
    }
    gst_promise_unref(promise);
    std::shared_ptr<GstWebRTCSessionDescription> kept(offer, [](GstWebRTCSessionDescription* d) {
      if (d != nullptr) gst_webrtc_session_description_free(d);
    });
    hook->bridge->post(hook->generation, [kept](T& t) {
      // Posted for a null offer too: offer() then stops waiting and fails at once instead of using
      // up the wait limit. Both fields change in one step, so the coroutine cannot see the reply
      // without its offer.
      t.media_->offerReplied = true;
      t.media_->offer = kept;
    });
  }
  static void descriptionSet(GstPromise* promise, gpointer data, bool local) {
    auto* hook = static_cast<Hook*>(data);
    // A replied promise is not yet a success: the peer reports a description it refuses as an
    // error field inside the reply, so both are looked at.
    bool failed = gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = failed ? nullptr : gst_promise_get_reply(promise);
    if (reply != nullptr && gst_structure_has_field(reply, "error")) failed = true;
    gst_promise_unref(promise);
    hook->bridge->post(hook->generation, [failed, local](T& t) {
      if (local) {
        t.media_->localSet = !failed;
        if (failed) t.media_->offerReplied = true, t.media_->offer.reset();
      } else {
        // The reply and its outcome are kept apart so that connect() can wait for either outcome
        // and then fail without delay on a refused answer.
        t.media_->remoteReplied = true;
        t.media_->remoteFailed = failed;
      }
    });
  }
  static void localSet(GstPromise* promise, gpointer data) { descriptionSet(promise, data, true); }
  static void remoteSet(GstPromise* promise, gpointer data) { descriptionSet(promise, data, false); }

  // Nothing pops the pipeline's bus: every message is let go here, or it
  // would stay queued, holding its source, for the pipeline's life (a device
  // that overruns warns on each read). Errors are told to the UI thread.
  static GstBusSyncReply bus(GstBus*, GstMessage* message, gpointer data) {
    // Runs on the thread that posted the message. The error is read before the unref, since
    // reportError needs the message's source.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) reportError(message, *static_cast<Hook*>(data));
    gst_message_unref(message);
    return GST_BUS_DROP;
  }
  static void reportError(GstMessage* message, const Hook& hook) {
    bool playback = false;
    {
      std::lock_guard lock(hook.bridge->mutex);
      // An error usually comes from an element deep inside the playback bin, so the source's
      // ancestors count as well as the bin itself. The lock keeps releaseMedia() from clearing the
      // pointer between the tests.
      playback = hook.bridge->playback != nullptr && GST_IS_OBJECT(GST_MESSAGE_SRC(message)) &&
                 (GST_MESSAGE_SRC(message) == GST_OBJECT(hook.bridge->playback) ||
                  gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(hook.bridge->playback)));
    }
    hook.bridge->post(hook.generation, [playback](T& t) {
      // The flag is read on the UI thread, in order with the other steps. During prepare() the
      // error only ends its wait, and prepare() reports it as a permission failure; later it mutes
      // everything and goes to the listeners.
      if (!t.media_->captured) {
        t.media_->captureFailed = true;
        return;
      }
      t.fail(playback ? AccountAssistantFailure::playback : AccountAssistantFailure::connection);
    });
  }
};

WebRtcAccountVoiceTransport::WebRtcAccountVoiceTransport(WebRtcAccountVoiceOptions options)
    : options_(std::move(options)), bridge_(std::make_shared<Bridge>()), media_(std::make_unique<Media>()) {
  // A queued step runs on the thread this object belongs to, so the transport has to be
  // constructed on the thread that is to run its steps, with an event loop.
  bridge_->context = new QObject();
  bridge_->owner = this;
  bridge_->playbackSink = options_.playbackSink;
}

WebRtcAccountVoiceTransport::~WebRtcAccountVoiceTransport() {
  // After dispose() the media is already released. Without it the same release happens here, but
  // the listeners hear nothing of it.
  if (!disposed_) {
    disposed_ = true;
    ++generation_;
    releaseMedia();
  }
  QObject* context = nullptr;
  {
    std::lock_guard lock(bridge_->mutex);
    // Taken out under the lock, so a streaming thread either queues its step before this or finds
    // null. The deletion below then discards the steps that were queued and would have used this
    // transport.
    context = std::exchange(bridge_->context, nullptr);
    bridge_->owner = nullptr;
  }
  delete context;
}

void WebRtcAccountVoiceTransport::check(std::uint64_t generation) const {
  if (!current(generation)) failWith(AccountAssistantFailure::connection);
}

// Tests the condition every 25 ms and throws a connection failure when the generation moves on or
// the limit passes; a limit of 5000 ms allows about 200 rounds. A condition that already holds
// returns without suspending. The callers prepare() and enable() turn the failure into their own
// kind.
QCoro::Task<void> WebRtcAccountVoiceTransport::wait(std::function<bool()> condition, std::uint64_t generation) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (!current(generation) || elapsed.elapsed() >= options_.waitLimit.count()) {
      failWith(AccountAssistantFailure::connection);
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(25));
  }
  // The loop tests the condition before the generation, so a condition met after a dispose would
  // otherwise count as success.
  check(generation);
}

// Builds and starts the capture half of the pipeline, ending at the closed valve, and returns once
// audio really flows. A failure on the way is reported as a permission failure after the media is
// released.
QCoro::Task<void> WebRtcAccountVoiceTransport::prepare() {
  const std::uint64_t generation = generation_;
  bool failed = false;
  try {
    check(generation);
    ensureGstreamerInitialised();
    Media& media = *media_;
    if (media.pipeline != nullptr) failWith(AccountAssistantFailure::permission);
    media.pipeline = gst_pipeline_new("account-voice");
    // The system's clock, not one a device offers: the clock of a device
    // that does not pace its samples (a null device) runs as fast as the
    // samples go, and every live element would follow it.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(media.pipeline), clock);
    gst_object_unref(clock);
    {
      std::lock_guard lock(bridge_->mutex);
      // Only lent to the bridge for padAdded; releaseMedia() takes it back under the same lock
      // before it drops the pipeline.
      bridge_->pipeline = media.pipeline;
    }
    GstBus* bus = gst_element_get_bus(media.pipeline);
    // The bus owns this Hook and frees it through dropHookData when releaseMedia() clears the
    // handler.
    gst_bus_set_sync_handler(bus, WebRtcSignals::bus, new Hook{bridge_, generation}, dropHookData);
    gst_object_unref(bus);

    GError* error = nullptr;
    media.source = gst_parse_bin_from_description(options_.captureSource.c_str(), TRUE, &error);
    // The error's text is not used: a null source, tested below with the other elements, is what
    // decides.
    if (error != nullptr) g_error_free(error);
    // The capture keeps to the time (paceCapture, on the converter's input,
    // stamps it; the clock sync holds the source's thread until each buffer's
    // time, so a device that gives audio at once is read at the pace of the
    // time instead of turning a core over audio that is then dropped) and is
    // bounded: audio the encoder falls behind on is dropped oldest first.
    GstElement* captured = makeBoundedQueue();
    media.convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* paced = gst_element_factory_make("clocksync", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* encoder = gst_element_factory_make("opusenc", nullptr);
    GstElement* payloader = gst_element_factory_make("rtpopuspay", nullptr);
    media.valve = gst_element_factory_make("valve", "microphone");
    if (media.source == nullptr || captured == nullptr || media.convert == nullptr || paced == nullptr ||
        resample == nullptr || encoder == nullptr || payloader == nullptr || media.valve == nullptr) {
      // None of these is in a bin yet, so each is freed on its own. Later failures need no such
      // loop, as releaseMedia() frees the elements with the pipeline.
      for (GstElement* e : {media.source, captured, media.convert, paced, resample, encoder, payloader, media.valve}) {
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      }
      media.source = media.convert = media.valve = nullptr;
      failWith(AccountAssistantFailure::permission);
    }
    g_object_set(payloader, "pt", 111, nullptr);
    GstPad* convertSink = gst_element_get_static_pad(media.convert, "sink");
    // The probe sits on the converter's input, ahead of the clock sync, which needs the new stamps
    // to know how long to hold each buffer. The pad frees the CapturePace with the probe.
    gst_pad_add_probe(convertSink, GST_PAD_PROBE_TYPE_BUFFER, paceCapture, new CapturePace, dropCapturePace);
    gst_object_unref(convertSink);
    // Closed until enabled; the caps still pass so the peer can negotiate.
    g_object_set(media.valve, "drop", TRUE, nullptr);
    // The property is set only where the installed valve has it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(media.valve), "drop-mode") != nullptr) {
      gst_util_set_object_arg(G_OBJECT(media.valve), "drop-mode", "forward-sticky-events");
    }
    gst_bin_add_many(GST_BIN(media.pipeline), media.source, media.convert, paced, captured, resample, encoder,
                     payloader, media.valve, nullptr);
    // The order matters: stamping, then holding to the clock, then the queue. The queue hands over
    // to a thread of its own, so a slow encoder does not hold the source's thread.
    if (!gst_element_link_many(media.source, media.convert, paced, captured, resample, encoder, payloader, media.valve,
                               nullptr)) {
      failWith(AccountAssistantFailure::permission);
    }
    if (gst_element_set_state(media.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      failWith(AccountAssistantFailure::permission);
    }
    // Starting the pipeline does not prove that a device delivers. The capture counts as flowing
    // when its source is playing and raw audio caps have reached the converter. A capture error
    // also answers true, only to end the wait early; the line after the wait tells the two apart.
    auto flowing = [this] {
      Media& m = *media_;
      if (m.captureFailed) return true;
      GstState state = GST_STATE_NULL;
      // A timeout of zero asks for the state as it is now, so the poll does not block the UI
      // thread.
      gst_element_get_state(m.source, &state, nullptr, 0);
      if (state != GST_STATE_PLAYING) return false;
      GstPad* pad = gst_element_get_static_pad(m.convert, "sink");
      GstCaps* caps = gst_pad_get_current_caps(pad);
      gst_object_unref(pad);
      if (caps == nullptr) return false;
      const bool audio =
          gst_caps_get_size(caps) > 0 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw");
      gst_caps_unref(caps);
      return audio;
    };
    co_await wait(flowing, generation);
    if (media_->captureFailed) failWith(AccountAssistantFailure::permission);
    // offer() requires this, and from here on a bus error counts against the running session.
    media_->captured = true;
  } catch (const AccountAssistantException&) {
    failed = true;
  }
  if (!failed) co_return;
  // A capture that is no longer current ends quietly; dispose released it.
  if (!current(generation)) co_return;
  releaseMedia();
  failWith(AccountAssistantFailure::permission);
}

// Adds the peer behind the valve, opens the data channel, has the offer created and set as the
// local description, and returns its text once gathering is complete. It works once per capture: a
// peer that already exists is a connection failure.
QCoro::Task<std::string> WebRtcAccountVoiceTransport::offer() {
  const std::uint64_t generation = generation_;
  check(generation);
  if (!media_->captured) failWith(AccountAssistantFailure::permission);
  Media& media = *media_;
  if (media.webrtc != nullptr) failWith(AccountAssistantFailure::connection);

  media.webrtc = gst_element_factory_make("webrtcbin", "peer");
  if (media.webrtc == nullptr) failWith(AccountAssistantFailure::connection);
  // Audio and the data channel share one transport, so a single path has to be found for both.
  gst_util_set_object_arg(G_OBJECT(media.webrtc), "bundle-policy", "max-bundle");
  GstWebRTCICE* ice = nullptr;
  g_object_get(media.webrtc, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp") != nullptr) {
      g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    // Starts as TRUE so that an empty address, which adds nothing, does not count as a failure.
    gboolean added = TRUE;
    if (!options_.iceAddress.empty()) {
      g_signal_emit_by_name(ice, "add-local-ip-address", options_.iceAddress.c_str(), &added);
    }
    gst_object_unref(ice);
    if (!added) failWith(AccountAssistantFailure::connection);
  }
  auto handler = [&](gpointer instance, const char* signal, GCallback callback) {
    // Each connection is noted with its instance, so that releaseMedia() can disconnect them all
    // before it closes anything.
    media.handlers.emplace_back(instance, connectHook(instance, signal, callback, bridge_, generation));
  };
  // Connected before the peer joins the pipeline, so that no state change or pad of its start is
  // missed.
  handler(media.webrtc, "notify::connection-state", G_CALLBACK(WebRtcSignals::peerState));
  handler(media.webrtc, "notify::ice-connection-state", G_CALLBACK(WebRtcSignals::iceState));
  handler(media.webrtc, "notify::ice-gathering-state", G_CALLBACK(WebRtcSignals::gathering));
  handler(media.webrtc, "pad-added", G_CALLBACK(WebRtcSignals::padAdded));
  gst_bin_add(GST_BIN(media.pipeline), media.webrtc);

  // One send-receive audio transceiver fed by the microphone's valve.
  GstPad* sink = gst_element_request_pad_simple(media.webrtc, "sink_%u");
  GstPad* valveSource = gst_element_get_static_pad(media.valve, "src");
  const bool linked = sink != nullptr && gst_pad_link(valveSource, sink) == GST_PAD_LINK_OK;
  gst_object_unref(valveSource);
  if (sink != nullptr) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver != nullptr) {
      GstCaps* caps = gst_caps_from_string(kOpusRtpCaps);
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences", caps,
                   nullptr);
      gst_caps_unref(caps);
      gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
  }
  if (!linked || !gst_element_sync_state_with_parent(media.webrtc)) failWith(AccountAssistantFailure::connection);

  // The data channel with the default options: ordered, no retransmission
  // or lifetime limit, not pre-negotiated, no sub-protocol.
  GstWebRTCDataChannel* channel = nullptr;
  // The channel has to exist before the offer is created, or the offer would have no section for
  // it. The peer must have left the NULL state by then, hence the state sync above.
  g_signal_emit_by_name(media.webrtc, "create-data-channel", kChannelLabel, nullptr, &channel);
  if (channel == nullptr) failWith(AccountAssistantFailure::connection);
  // Kept before the handlers are connected, so that releaseMedia() closes and drops it if a later
  // step fails.
  media.channel = channel;
  handler(channel, "on-open", G_CALLBACK(WebRtcSignals::channelOpen));
  handler(channel, "on-close", G_CALLBACK(WebRtcSignals::channelClosed));
  handler(channel, "on-error", G_CALLBACK(WebRtcSignals::channelError));
  handler(channel, "on-message-string", G_CALLBACK(WebRtcSignals::messageText));
  handler(channel, "on-message-data", G_CALLBACK(WebRtcSignals::messageData));
  if (options_.beforeOffer) options_.beforeOffer(media.webrtc);

  GstPromise* created =
      gst_promise_new_with_change_func(WebRtcSignals::offerCreated, new Hook{bridge_, generation}, dropHookData);
  g_signal_emit_by_name(media.webrtc, "create-offer", nullptr, created);
  auto replied = [this] { return media_->offerReplied; };
  co_await wait(replied, generation);
  if (!media_->offer) failWith(AccountAssistantFailure::connection);
  GstPromise* set =
      gst_promise_new_with_change_func(WebRtcSignals::localSet, new Hook{bridge_, generation}, dropHookData);
  // Setting the local description is what starts the gathering of candidates.
  g_signal_emit_by_name(media_->webrtc, "set-local-description", media_->offer.get(), set);
  // The offer goes out with every candidate.
  auto gathered = [this] {
    return media_->localSet && media_->gatheringState == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
  };
  co_await wait(gathered, generation);

  GstWebRTCSessionDescription* local = nullptr;
  // Read back from the peer instead of using the offer kept above: that one was made before
  // gathering and lacks the candidates found since.
  g_object_get(media_->webrtc, "local-description", &local, nullptr);
  std::string sdp;
  if (local != nullptr) {
    gchar* text = gst_sdp_message_as_text(local->sdp);
    if (text != nullptr) sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
  }
  if (!acceptableVoiceOfferSdp(sdp)) failWith(AccountAssistantFailure::connection);
  co_return sdp;
}

// Applies the peer's answer and returns when the connection and the data channel are both up. The
// two waits each have the full limit, so with a limit of 5 s the call can take about 10 s before
// it fails.
QCoro::Task<void> WebRtcAccountVoiceTransport::connect(std::string answerSdp) {
  const std::uint64_t generation = generation_;
  check(generation);
  if (media_->webrtc == nullptr || !media_->localSet) failWith(AccountAssistantFailure::connection);
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(answerSdp.data()),
                                   static_cast<guint>(answerSdp.size()), message) != GST_SDP_OK) {
    // On a parse error the message is still this function's to free; once wrapped in the
    // description below it is freed with that.
    gst_sdp_message_free(message);
    failWith(AccountAssistantFailure::connection);
  }
  GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  GstPromise* set =
      gst_promise_new_with_change_func(WebRtcSignals::remoteSet, new Hook{bridge_, generation}, dropHookData);
  g_signal_emit_by_name(media_->webrtc, "set-remote-description", answer, set);
  gst_webrtc_session_description_free(answer);
  auto applied = [this] { return media_->remoteReplied; };
  co_await wait(applied, generation);
  if (media_->remoteFailed) failWith(AccountAssistantFailure::connection);
  // An accepted answer says nothing about the path, so both signs are needed: the peer state
  // covers the transports, and the channel opens on its own later.
  auto up = [this] { return media_->peerState == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && media_->channelOpen; };
  co_await wait(up, generation);
}

// Makes the remote audio audible and opens the microphone if asked. A mute that comes during the
// wait wins over this call, which the two counters read here detect afterwards.
QCoro::Task<void> WebRtcAccountVoiceTransport::enable(bool microphoneOn) {
  const std::uint64_t generation = generation_;
  check(generation);
  const std::uint64_t playback = playbackGeneration_;
  const std::uint64_t microphone = microphoneGeneration_;
  bool failed = false;
  try {
    auto attached = [this] { return media_->remoteAttached; };
    co_await wait(attached, generation);
    // muteImmediately() has run since the start, so turning the sound on now would undo it.
    if (playbackGeneration_ != playback) failWith(AccountAssistantFailure::connection);
    if (!setRemoteVolume(1.0)) failWith(AccountAssistantFailure::playback);
    check(generation);
    if (playbackGeneration_ != playback) failWith(AccountAssistantFailure::connection);
    // The desktop's sink plays by itself: activating the output is done.
    playing_ = true;
    // A microphone mute alone does not fail the call. If the counter was 5 at the start and
    // muteMicrophoneImmediately() made it 6, playback starts and the valve stays closed even when
    // microphoneOn is true.
    setMicrophone(microphoneOn && microphoneGeneration_ == microphone);
  } catch (const AccountAssistantException&) {
    failed = true;
  }
  if (!failed) co_return;
  // A failure may come after the volume was raised, so everything is silenced before it is
  // reported.
  muteImmediately();
  failWith(AccountAssistantFailure::playback);
}

void WebRtcAccountVoiceTransport::muteImmediately() {
  // Raised before anything else, so that an enable() still waiting gives up when it resumes.
  ++playbackGeneration_;
  playing_ = false;
  muteMicrophoneImmediately();
  // Before a track is attached there is no volume to set, and that is not a failure. emitFailure
  // is used because fail() would call this method again.
  if (media_->remoteAttached && !setRemoteVolume(0.0) && !disposed_) emitFailure(AccountAssistantFailure::playback);
}

void WebRtcAccountVoiceTransport::muteMicrophoneImmediately() {
  ++microphoneGeneration_;
  setMicrophone(false);
}

void WebRtcAccountVoiceTransport::setMicrophone(bool open) {
  // The valve's property is the reverse of open. Before prepare() has made the valve, and after
  // the release, there is nothing to close and the call does nothing.
  if (media_->valve != nullptr) g_object_set(media_->valve, "drop", open ? FALSE : TRUE, nullptr);
}

bool WebRtcAccountVoiceTransport::setRemoteVolume(double volume) {
  // The volume element is set on a streaming thread and cleared by releaseMedia(), so the pointer
  // is used under the lock. False means there is no playback chain.
  std::lock_guard lock(bridge_->mutex);
  if (bridge_->volume == nullptr) return false;
  g_object_set(bridge_->volume, "volume", volume, nullptr);
  return true;
}

void WebRtcAccountVoiceTransport::onPeerState(int value) {
  const auto state = static_cast<GstWebRTCPeerConnectionState>(value);
  // Stored before the failure is told, so that a connect() still waiting reads the latest state.
  media_->peerState = state;
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED ||
      state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    fail(AccountAssistantFailure::connection);
  }
}

void WebRtcAccountVoiceTransport::onTrack(bool accepted) {
  if (!accepted || media_->remoteKnown) {
    // A video track or a second audio track.
    fail(AccountAssistantFailure::connection);
    return;
  }
  media_->remoteKnown = true;
  // Silent until enabled (the chain starts at volume 0); the desktop's sink
  // needs no preparing. A transport already playing plays the track at once.
  if (playing_ && !setRemoteVolume(1.0)) {
    emitFailure(AccountAssistantFailure::playback);
    return;
  }
  // Releases the wait in enable(). It stays unset when the volume could not be raised just above.
  media_->remoteAttached = true;
}

// A message that cannot be decoded ends the connection, one that decodes to no event is skipped,
// and a caption event goes to the listeners.
void WebRtcAccountVoiceTransport::onMessage(const std::string& text) {
  std::optional<AccountCaptionEvent> event;
  try {
    event = AccountCaptionEvent::decode(text);
  } catch (const std::exception&) {
    fail(AccountAssistantFailure::connection);
    return;
  }
  if (!event) return;
  // A copy, since a listener may add or remove listeners while it is called; one removed during
  // the round is still called in it. The test in the loop stops the round when a listener disposes
  // the transport.
  const auto listeners = captionListeners_;
  for (const auto& [id, listener] : listeners) {
    if (disposed_) return;
    listener(*event);
  }
}

void WebRtcAccountVoiceTransport::fail(AccountAssistantFailure failure) {
  if (disposed_) return;
  // Silence comes first, so no listener runs while the microphone is still open.
  muteImmediately();
  emitFailure(failure);
}

void WebRtcAccountVoiceTransport::emitFailure(AccountAssistantFailure failure) {
  // Copied for the same reason as in onMessage().
  const auto listeners = failureListeners_;
  for (const auto& [id, listener] : listeners) {
    if (disposed_) return;
    listener(failure);
  }
}

// Takes the media down in a fixed order: no new pads, no handlers, channel closed, pipeline
// stopped, references dropped. It returns false if the pipeline would not stop, but the references
// are dropped all the same. A second call finds null pointers and does nothing.
bool WebRtcAccountVoiceTransport::releaseMedia() {
  Media& media = *media_;
  bool ok = true;
  {
    std::lock_guard lock(bridge_->mutex);
    // The lock is let go again before the pipeline is stopped. Stopping waits for the streaming
    // threads, and one of them may be in padAdded waiting for this lock.
    bridge_->closing = true;
  }
  // Done while the channel and the peer are still referenced, as disconnecting needs live
  // instances. It also frees the hooks.
  for (const auto& [instance, id] : media.handlers) g_signal_handler_disconnect(instance, id);
  media.handlers.clear();
  if (media.channel != nullptr) {
    g_signal_emit_by_name(media.channel, "close");
    g_object_unref(media.channel);
    media.channel = nullptr;
  }
  if (media.pipeline != nullptr) {
    ++releases_;
    // The pipeline must be in the NULL state before its last reference goes.
    if (gst_element_set_state(media.pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) ok = false;
    GstBus* bus = gst_element_get_bus(media.pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  {
    std::lock_guard lock(bridge_->mutex);
    if (bridge_->volume != nullptr) gst_object_unref(bridge_->volume);
    bridge_->volume = nullptr;
    bridge_->playback = nullptr;
    bridge_->pipeline = nullptr;
  }
  if (media.pipeline != nullptr) gst_object_unref(media.pipeline);
  // The elements went with the pipeline, so their borrowed pointers are cleared along with it.
  media.pipeline = media.source = media.convert = media.valve = media.webrtc = nullptr;
  // Keeps a later muteImmediately() from reporting the missing volume element as a playback
  // failure.
  media.remoteAttached = false;
  return ok;
}

QCoro::Task<void> WebRtcAccountVoiceTransport::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  // Raised before the release, so that waiting coroutines and queued steps of this attempt are
  // already out of date when the media goes.
  ++generation_;
  muteImmediately();
  // The media has been let go even when this throws, and since disposed_ is set a repeated call
  // returns without trying again.
  if (!releaseMedia()) failWith(AccountAssistantFailure::connection);
}

int WebRtcAccountVoiceTransport::addCaptionListener(CaptionListener listener) {
  // Both kinds of listener draw from one counter, so an id belongs to one list only: a caption
  // listener given 4 is followed by a failure listener given 5. Removing an id that is not in the
  // list does nothing.
  captionListeners_.emplace(nextListenerId_, std::move(listener));
  return nextListenerId_++;
}

void WebRtcAccountVoiceTransport::removeCaptionListener(int id) { captionListeners_.erase(id); }

int WebRtcAccountVoiceTransport::addFailureListener(FailureListener listener) {
  failureListeners_.emplace(nextListenerId_, std::move(listener));
  return nextListenerId_++;
}

void WebRtcAccountVoiceTransport::removeFailureListener(int id) { failureListeners_.erase(id); }

}  // namespace zelvane
