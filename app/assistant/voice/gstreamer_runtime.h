// GStreamer is initialised once per process, on first use by the voice
// connection (or by a test peer); later calls do nothing.
#pragma once

namespace zelvane {

void ensureGstreamerInitialised();

}  // namespace zelvane
