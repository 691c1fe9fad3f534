// The result of a committed Z7 check-in: the server's final readback of it.
// The heartbeat executor returns it and the release refresh service hands it
// on unchanged.
#pragma once

#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"

namespace zelvane {

struct Z7HeartbeatExecutionResult {
  ZelvaneZ7HeartbeatFinalReadback finalReadback;
};

}  // namespace zelvane
