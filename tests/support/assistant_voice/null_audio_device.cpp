/*
 * Two GStreamer audio elements whose device callbacks return without waiting, so GStreamer's ring
 * buffer threads drive them at full speed. Registration makes them available by name; the base
 * classes then call open and prepare, read or write for each segment, and unprepare and close
 * through the function tables filled in the class_init functions. The source generates its tone
 * from a sample counter, while the sink discards what it is given. Both add their thread's CPU
 * time to one process-wide total.
 */
#include "tests/support/assistant_voice/null_audio_device.h"

#include <gst/audio/gstaudiosink.h>
#include <gst/audio/gstaudiosrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "app/assistant/voice/gstreamer_runtime.h"

namespace zelvane {
namespace {

struct NullAudioSource {
  // Has to be the first member: GObject treats a pointer to the instance as a pointer to its
  // parent, and the cast in record relies on that.
  GstAudioSrc parent;
  // Index of the next sample, carried over from read to read so that the wave continues unbroken
  // across buffers.
  std::uint64_t sample;
};
struct NullAudioSourceClass {
  GstAudioSrcClass parent;
};
struct NullAudioSink {
  GstAudioSink parent;
};
struct NullAudioSinkClass {
  GstAudioSinkClass parent;
};

// The macro generates null_audio_source_get_type and expects the class_init and init functions
// below under exactly these prefixes.
G_DEFINE_TYPE(NullAudioSource, null_audio_source, GST_TYPE_AUDIO_SRC)
G_DEFINE_TYPE(NullAudioSink, null_audio_sink, GST_TYPE_AUDIO_SINK)

constexpr int kHalfPeriod = 32;  // samples at 48 kHz: 750 Hz
constexpr gint16 kLevel = 8000;

// Atomic because the ring buffer threads add to it while another thread may read the total.
std::atomic<std::int64_t> deviceCpuNs{0};

// Adds the CPU time the calling device thread used since its last call.
void countDeviceCpu() {
  // One mark per thread, since the clock read here is per thread. With readings of 5 ms and then 8
  // ms, a thread adds 5 and then 3.
  thread_local std::int64_t last = 0;
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  const std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  deviceCpuNs.fetch_add(ns - last);
  last = ns;
}

gboolean opened(GstAudioSrc*) { return TRUE; }
gboolean prepared(GstAudioSrc*, GstAudioRingBufferSpec*) { return TRUE; }
guint noDelay(GstAudioSrc*) { return 0; }
void noReset(GstAudioSrc*) {}

// Each read or write returns at once, whatever its length, so the ring
// buffer's thread turns without a pause and the time of the clock the device
// offers goes by as fast as it does.
guint record(GstAudioSrc* source, gpointer data, guint length, GstClockTime* timestamp) {
  auto* self = reinterpret_cast<NullAudioSource*>(source);
  auto* samples = static_cast<gint16*>(data);
  // The length counts bytes: 960 bytes hold 480 samples.
  for (guint i = 0; i < length / sizeof(gint16); ++i, ++self->sample) {
    // Samples 0 to 31 are 8000, 32 to 63 are -8000, and 64 begins the next period; 48000 / 64
    // gives 750 Hz.
    samples[i] = (self->sample / kHalfPeriod) % 2 == 0 ? kLevel : -kLevel;
  }
  *timestamp = GST_CLOCK_TIME_NONE;
  countDeviceCpu();
  // Claims the whole request as read; after a shorter count the base class would ask again for the
  // rest.
  return length;
}

gboolean sinkOpened(GstAudioSink*) { return TRUE; }
gboolean sinkPrepared(GstAudioSink*, GstAudioRingBufferSpec*) { return TRUE; }
gint play(GstAudioSink*, gpointer, guint length) {
  countDeviceCpu();
  return static_cast<gint>(length);
}
guint sinkNoDelay(GstAudioSink*) { return 0; }
void sinkNoReset(GstAudioSink*) {}

void null_audio_source_class_init(NullAudioSourceClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Null audio source", "Source/Audio", "Reads a tone at once",
                                        "Zelvane");
  // A single fixed format lets record write 16-bit mono samples without looking at the negotiated
  // one.
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                    gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,"
                                                         "channels=1")));
  auto* audio = GST_AUDIO_SRC_CLASS(klass);
  audio->open = opened;
  audio->prepare = prepared;
  audio->unprepare = opened;
  audio->close = opened;
  audio->read = record;
  audio->delay = noDelay;
  audio->reset = noReset;
}

void null_audio_source_init(NullAudioSource* self) { self->sample = 0; }

void null_audio_sink_class_init(NullAudioSinkClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Null audio sink", "Sink/Audio", "Plays everything at once",
                                        "Zelvane");
  // Wide ranges are possible because play does not look at the samples.
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                    gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,"
                                                         "rate=[1,192000],channels=[1,8]")));
  auto* audio = GST_AUDIO_SINK_CLASS(klass);
  audio->open = sinkOpened;
  audio->prepare = sinkPrepared;
  audio->unprepare = sinkOpened;
  audio->close = sinkOpened;
  audio->write = play;
  audio->delay = sinkNoDelay;
  audio->reset = sinkNoReset;
}

void null_audio_sink_init(NullAudioSink*) {}

}  // namespace

void registerNullAudioDevice() {
  static std::once_flag once;
  // Concurrent first callers wait here until both elements are registered.
  std::call_once(once, [] {
    ensureGstreamerInitialised();
    // Rank NONE keeps automatic element selection from picking the device; a pipeline has to name
    // it.
    gst_element_register(nullptr, "zelvanenullaudiosrc", GST_RANK_NONE, null_audio_source_get_type());
    gst_element_register(nullptr, "zelvanenullaudiosink", GST_RANK_NONE, null_audio_sink_get_type());
  });
}

std::chrono::nanoseconds nullAudioDeviceCpuTime() { return std::chrono::nanoseconds(deviceCpuNs.load()); }

}  // namespace zelvane
