// A null audio device for tests, as ALSA's "null" device behaves: its
// capture element (a live audio source, "zelvanenullaudiosrc") is read at
// once, whenever asked, and records a 750 Hz square tone; its playback
// element ("zelvanenullaudiosink", an audio sink) takes every sample at once.
// Both run GStreamer's audio ring buffer and offer its clock, like every
// sound card's elements do, so the clock they give runs as fast as the
// samples go, not with the time.
#pragma once

#include <chrono>

namespace zelvane {

// Registers both elements in this process (later calls do nothing).
void registerNullAudioDevice();

// The CPU time the device's own threads (the ring buffers' reads and
// writes, which never wait) took in this process so far: a sound card's
// threads wait for the card instead, so this time is the device's, not the
// program's.
std::chrono::nanoseconds nullAudioDeviceCpuTime();

}  // namespace zelvane
