/*
 * Plays the remote end of a voice call inside the test process, with a GStreamer pipeline around
 * webrtcbin that sends a tone and measures the audio it receives. `answer` takes the caller's
 * offer through webrtcbin's promises and returns an SDP with its candidates included. After that,
 * webrtcbin's signals bring in the incoming audio pad and the data channel on GStreamer's threads,
 * while the test polls and sends from its own. `Shared` and its mutex join the two sides; a
 * separate record of streaming threads serves `cpuTime`. The free functions at the end work on any
 * webrtcbin or on the Qt event loop.
 */
#include "tests/support/assistant_voice/loopback_voice_answerer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/assistant/voice/gstreamer_runtime.h"
#include "tests/support/assistant_voice/null_audio_device.h"

namespace zelvane {

// What the signal handlers and the test's thread both use, guarded by `mutex`. `channel` is a
// counted reference that has to be released; `pipeline` and `heard` are borrowed from the
// answerer.
struct LoopbackVoiceAnswerer::Shared {
  std::mutex mutex;
  GstElement* pipeline = nullptr;
  GstWebRTCDataChannel* channel = nullptr;
  AudioPeakMeter* heard = nullptr;
  bool closing = false;
};

// The answerer's streaming threads, each from the moment it entered the
// pipeline's work (GStreamer tells it on the bus, from that thread) until it
// left it; a pooled thread may serve several tasks in turn.
struct LoopbackVoiceAnswerer::Threads {
  std::mutex mutex;
  std::map<pthread_t, std::pair<clockid_t, std::int64_t>> running;  // clock and its reading on entry
  // CPU time of the stays that have ended; stays still running are added when the total is read.
  std::int64_t finishedNs = 0;
};

namespace {

// Returns -1 when the clock cannot be read, for example because its thread has ended.
std::int64_t readNs(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return -1;
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void dropThreads(gpointer data) { delete static_cast<std::shared_ptr<LoopbackVoiceAnswerer::Threads>*>(data); }

// Runs on the thread that posts the message, which is why `pthread_self` and the thread CPU clock
// describe the streaming thread itself. The messages are passed on, so the bus still receives
// them.
GstBusSyncReply countStreamingThreads(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  gst_message_parse_stream_status(message, &type, nullptr);
  if (type != GST_STREAM_STATUS_TYPE_ENTER && type != GST_STREAM_STATUS_TYPE_LEAVE) return GST_BUS_PASS;
  LoopbackVoiceAnswerer::Threads* threads = static_cast<std::shared_ptr<LoopbackVoiceAnswerer::Threads>*>(data)->get();
  const pthread_t self = pthread_self();
  const std::int64_t now = readNs(CLOCK_THREAD_CPUTIME_ID);
  std::lock_guard lock(threads->mutex);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) {
    clockid_t clock{};
    // CLOCK_THREAD_CPUTIME_ID means whichever thread asks, so the thread's own clock id is stored
    // for `cpuTime` to read from another thread.
    if (pthread_getcpuclockid(self, &clock) == 0) threads->running[self] = {clock, now};
  } else if (auto found = threads->running.find(self); found != threads->running.end()) {
    // Only the time since entry counts: a thread that enters at 5 ms of CPU time and leaves at 12
    // ms adds 7 ms. Erasing the entry lets the same pooled thread enter again with a new starting
    // point.
    threads->finishedNs += now - found->second.second;
    threads->running.erase(found);
  }
  return GST_BUS_PASS;
}

// Called for each buffer reaching the meter's sink pad, on a streaming thread. A buffer that
// cannot be mapped is not counted.
GstPadProbeReturn measure(GstPad*, GstPadProbeInfo* info, gpointer data) {
  AudioPeakMeter::Counters* counters = static_cast<std::shared_ptr<AudioPeakMeter::Counters>*>(data)->get();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    int loudest = 0;
    const auto* samples = reinterpret_cast<const gint16*>(map.data);
    // Two bytes make a sample, as the S16LE caps in `makeSink` fix. Widening to int first matters
    // for -32768, whose absolute value does not fit in 16 bits.
    for (gsize i = 0; i < map.size / 2; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
    gst_buffer_unmap(buffer, &map);
    int seen = counters->peak.load();
    // A failed exchange reloads `seen`, so the loop ends once this value is stored or another
    // thread has stored one at least as loud. The peak therefore never drops here.
    while (loudest > seen && !counters->peak.compare_exchange_weak(seen, loudest)) {
    }
    counters->buffers.fetch_add(1);
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
      // Durations are in nanoseconds, so a 20 ms buffer (20,000,000 ns) adds 20,000.
      counters->audioUs.fetch_add(static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer) / GST_USECOND));
    }
  }
  return GST_PAD_PROBE_OK;
}

// The probe keeps the counters alive for as long as the sink lives.
void dropCounters(gpointer data) { delete static_cast<std::shared_ptr<AudioPeakMeter::Counters>*>(data); }

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Loopback voice answerer: ") + what);
}

// Blocks until the promise is settled. The reply belongs to the promise, so callers must finish
// reading it before they unref the promise. Null means either no reply at all or a reply without
// content.
const GstStructure* awaitReply(GstPromise* promise) {
  // webrtcbin answers its promises from its own thread.
  return gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
}

// Takes its own reference to the channel, as the test uses it long after the signal has returned.
// A newer channel replaces the earlier one.
void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto* shared = static_cast<LoopbackVoiceAnswerer::Shared*>(data);
  std::lock_guard lock(shared->mutex);
  if (shared->channel != nullptr) g_object_unref(shared->channel);
  shared->channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
}

bool channelOpen(GstWebRTCDataChannel* channel) {
  if (channel == nullptr) return false;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

}  // namespace

AudioPeakMeter::AudioPeakMeter() : counters_(std::make_shared<Counters>()) {}

// Every sink made by one meter adds to the same counters. The returned bin has a floating
// reference, which the bin or pipeline it is added to takes over.
GstElement* AudioPeakMeter::makeSink(Pace pace) {
  ensureGstreamerInitialised();
  const char* sink = "fakesink name=meter sync=false async=false";
  if (pace == Pace::synchronised) sink = "fakesink name=meter sync=true async=false";
  if (pace == Pace::nullDevice) {
    // Has to come before the description is parsed, because the parser looks elements up by their
    // registered name.
    registerNullAudioDevice();
    sink = "zelvanenullaudiosink name=meter";
  }
  const std::string description = std::string("audioconvert ! audio/x-raw,format=S16LE ! ") + sink;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
  GstElement* meter = gst_bin_get_by_name(GST_BIN(bin), "meter");
  // The probe sits behind the conversion, so it sees 16-bit samples whatever format the source
  // delivers.
  GstPad* pad = gst_element_get_static_pad(meter, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, measure, new std::shared_ptr<Counters>(counters_), dropCounters);
  gst_object_unref(pad);
  gst_object_unref(meter);
  return bin;
}

LoopbackVoiceAnswerer::LoopbackVoiceAnswerer()
    : shared_(std::make_shared<Shared>()), threads_(std::make_shared<Threads>()) {
  ensureGstreamerInitialised();
  GError* error = nullptr;
  // A live 440 Hz tone at half volume, coded as Opus, gives the caller something to hear. Payload
  // type 111 appears in both the payloader and the caps and must stay the same in both.
  pipeline_ = gst_parse_launch(
      "webrtcbin name=answerer bundle-policy=max-bundle "
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample ! opusenc ! "
      "rtpopuspay pt=111 ! queue ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! answerer.",
      &error);
  if (error != nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("Loopback voice answerer: " + message);
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  // The handler gets its own shared pointer on the heap, freed by `dropThreads`, so a late message
  // still finds the record.
  gst_bus_set_sync_handler(bus, countStreamingThreads, new std::shared_ptr<Threads>(threads_), dropThreads);
  gst_object_unref(bus);
  webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "answerer");
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  gboolean added = FALSE;
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  gst_object_unref(ice);
  expect(added, "ICE refused 127.0.0.1");
  // Filled in before the signals are connected, since the handler for new pads uses both pointers
  // without testing them.
  shared_->pipeline = pipeline_;
  shared_->heard = &heard_;
  g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onDataChannel), shared_.get());
  // The offer's microphone: decoded and measured.
  auto padAdded = +[](GstElement*, GstPad* pad, gpointer data) {
    // Only source pads carry received media; a sink pad belongs to the tone being sent.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* shared = static_cast<Shared*>(data);
    std::lock_guard lock(shared->mutex);
    // Tested under the mutex, so no new elements join the pipeline once the destructor has set the
    // flag.
    if (shared->closing) return;
    GstElement* chain = gst_parse_bin_from_description("queue ! rtpopusdepay ! opusdec", TRUE, nullptr);
    GstElement* sink = shared->heard->makeSink();
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), chain, sink, nullptr);
    gst_element_link(chain, sink);
    GstPad* chainSink = gst_element_get_static_pad(chain, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", chainSink));
    gst_object_unref(chainSink);
    gst_bin_add(GST_BIN(shared->pipeline), bin);
    // An element added to a playing pipeline keeps its own state until it is synchronised, and
    // would not process the audio.
    gst_element_sync_state_with_parent(bin);
    GstPad* binSink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, binSink);
    gst_object_unref(binSink);
  };
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(padAdded), shared_.get());
  expect(gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, "pipeline refused to play");
}

LoopbackVoiceAnswerer::~LoopbackVoiceAnswerer() {
  {
    // The lock is held only for the flag and let go before the state change, because a handler
    // waiting for this mutex on a GStreamer thread could otherwise hold up the shutdown.
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
  }
  // Both handlers were connected with this pointer as their data, so one call removes them both.
  g_signal_handlers_disconnect_by_data(webrtc_, shared_.get());
  // An element must be in the NULL state before its last reference goes.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->channel != nullptr) g_object_unref(shared_->channel);
    shared_->channel = nullptr;
  }
  gst_object_unref(webrtc_);
  gst_object_unref(pipeline_);
}

std::string LoopbackVoiceAnswerer::answer(const std::string& offerSdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  expect(gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offerSdp.data()),
                                      static_cast<guint>(offerSdp.size()), message) == GST_SDP_OK,
         "unreadable offer");
  // The description takes over the parsed message, so freeing the description frees both.
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* remote = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-remote-description", offer, remote);
  const GstStructure* remoteReply = awaitReply(remote);
  // Success may come with a null reply, which `awaitReply` cannot tell from no reply. Waiting
  // again on the settled promise returns at once and gives the result itself.
  const bool remoteOk = gst_promise_wait(remote) == GST_PROMISE_RESULT_REPLIED &&
                        (remoteReply == nullptr || !gst_structure_has_field(remoteReply, "error"));
  gst_promise_unref(remote);
  gst_webrtc_session_description_free(offer);
  expect(remoteOk, "offer refused");

  GstPromise* created = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "create-answer", nullptr, created);
  const GstStructure* reply = awaitReply(created);
  GstWebRTCSessionDescription* answer = nullptr;
  if (reply != nullptr && gst_structure_has_field(reply, "answer")) {
    // This hands out a copy, which stays valid after the promise is released and is freed further
    // down.
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  }
  gst_promise_unref(created);
  expect(answer != nullptr, "no answer");
  GstPromise* local = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-local-description", answer, local);
  awaitReply(local);
  gst_promise_unref(local);
  gst_webrtc_session_description_free(answer);

  // The caller gets the whole SDP in one string, with no later exchange of candidates, so
  // gathering has to be complete first. It is polled every 10 ms and an exception is thrown after
  // 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  while (true) {
    g_object_get(webrtc_, "ice-gathering-state", &gathering, nullptr);
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    expect(std::chrono::steady_clock::now() < deadline, "ICE gathering did not complete");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  GstWebRTCSessionDescription* described = nullptr;
  // Read back from webrtcbin because the answer created above was made before gathering and lacks
  // the candidates.
  g_object_get(webrtc_, "local-description", &described, nullptr);
  expect(described != nullptr, "no local description");
  gchar* text = gst_sdp_message_as_text(described->sdp);
  std::string sdp = text;
  g_free(text);
  gst_webrtc_session_description_free(described);
  return sdp;
}

std::chrono::nanoseconds LoopbackVoiceAnswerer::cpuTime() const {
  std::lock_guard lock(threads_->mutex);
  std::int64_t total = threads_->finishedNs;
  for (const auto& [thread, entry] : threads_->running) {
    // A thread whose clock can no longer be read is left out. With 7 ms finished and a running
    // thread that entered at 12 ms and now reads 20 ms, the total is 15 ms.
    if (const std::int64_t now = readNs(entry.first); now >= 0) total += now - entry.second;
  }
  return std::chrono::nanoseconds(total);
}

// Tests the channel at least once, even with a limit of zero. The lock is released before each
// sleep so that `onDataChannel` can store the channel meanwhile.
bool LoopbackVoiceAnswerer::waitForChannel(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(shared_->mutex);
      if (channelOpen(shared_->channel)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True means the text was handed to an open channel, not that it arrived. The text is passed as a
// C string and so ends at its first null character; `sendBytes` passes the length and keeps such
// bytes.
bool LoopbackVoiceAnswerer::sendText(const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  if (!channelOpen(shared_->channel)) return false;
  g_signal_emit_by_name(shared_->channel, "send-string", text.c_str());
  return true;
}

bool LoopbackVoiceAnswerer::sendBytes(const std::string& bytes) {
  std::lock_guard lock(shared_->mutex);
  if (!channelOpen(shared_->channel)) return false;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  g_signal_emit_by_name(shared_->channel, "send-data", data);
  g_bytes_unref(data);
  return true;
}

bool LoopbackVoiceAnswerer::closeChannel() {
  std::lock_guard lock(shared_->mutex);
  if (!channelOpen(shared_->channel)) return false;
  g_signal_emit_by_name(shared_->channel, "close");
  return true;
}

// Asks webrtcbin for all its statistics, one nested structure per entry, and blocks until they
// come. Entries of other kinds are skipped.
IceAddresses iceAddressesOf(GstElement* webrtc) {
  IceAddresses addresses;
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
  const GstStructure* stats = awaitReply(promise);
  if (stats != nullptr) {
    auto each = +[](GQuark, const GValue* value, gpointer data) -> gboolean {
      auto* out = static_cast<IceAddresses*>(data);
      if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
      const GstStructure* entry = gst_value_get_structure(value);
      GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
      if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
      if (type == GST_WEBRTC_STATS_CANDIDATE_PAIR) ++out->pairs;
      if (type == GST_WEBRTC_STATS_LOCAL_CANDIDATE || type == GST_WEBRTC_STATS_REMOTE_CANDIDATE) {
        const char* address = gst_structure_get_string(entry, "address");
        // A candidate without an address is kept as an empty string, so the list still has one
        // element per candidate.
        out->candidates.emplace_back(address != nullptr ? address : "");
      }
      return TRUE;
    };
    gst_structure_foreach(stats, each, &addresses);
  }
  gst_promise_unref(promise);
  return addresses;
}

// Processes Qt events on the calling thread between tests, so a condition that depends on queued
// signals or timers can come true. The condition is tested before the limit, hence at least once.
bool spinEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() >= limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

void addVideoTransceiver(GstElement* webrtc) {
  GstCaps* caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  // Receive-only: the element's next offer has a video section but sends no video. The signal
  // returns a reference of its own, released below.
  g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
  gst_caps_unref(caps);
  if (transceiver != nullptr) gst_object_unref(transceiver);
}

}  // namespace zelvane
