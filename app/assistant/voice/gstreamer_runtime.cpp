/*
 * Starts GStreamer behind a once flag; concurrent first callers wait until it finishes.
 */
#include "app/assistant/voice/gstreamer_runtime.h"

#include <gst/gst.h>

#include <mutex>

namespace zelvane {

void ensureGstreamerInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace zelvane
