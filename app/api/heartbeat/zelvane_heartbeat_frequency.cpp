/*
 * Passes one of the four allowed day counts through unchanged; any other number, zero and
 * negatives included, throws an ArgumentError that carries it as text.
 */
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"

#include <string>

#include "app/core/errors.h"

namespace zelvane {

std::int64_t validHeartbeatFrequency(std::int64_t frequencyDays) {
  if (frequencyDays != 15 && frequencyDays != 30 && frequencyDays != 60 && frequencyDays != 90) {
    throw ArgumentError("frequencyDays", "Heartbeat frequency must be one of 15, 30, 60, or 90 days.",
                        std::to_string(frequencyDays));
  }
  return frequencyDays;
}

}  // namespace zelvane
