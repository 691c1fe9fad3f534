// What happened in a scenario on virtual time, and when (in milliseconds
// since the scheduler started), for tests that compare whole timelines.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"

namespace zelvane::test {

struct TimelineEntry {
  std::string what;
  std::int64_t atMs;
  bool operator==(const TimelineEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TimelineEntry& entry) {
  return out << entry.what << "@" << entry.atMs << "ms";
}

using TimelineLog = std::vector<TimelineEntry>;

inline std::int64_t elapsedMs(const VirtualScheduler& scheduler) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.elapsed()).count();
}

}  // namespace zelvane::test
