/*
 * Does the arithmetic of a local deadline in whole milliseconds.
 */
#include "app/assistant/account_deadline.h"

#include <algorithm>
#include <chrono>

namespace zelvane {
namespace {

constexpr std::int64_t kMaxRemainingMs = 600000;

}  // namespace

Duration AccountDeadline::remaining(std::int64_t nowMs) const {
  // The clamp turns a passed deadline into zero instead of a negative time.
  const std::int64_t left = std::clamp<std::int64_t>(atMs_ - nowMs, 0, kMaxRemainingMs);
  return std::chrono::milliseconds(left);
}

void AccountDeadline::shorten(UtcInstant expiresAt, UtcInstant serverNow, std::int64_t monotonicStartMs) {
  // The difference is in microseconds; dividing by 1000 drops any part of a millisecond.
  const std::int64_t candidate = monotonicStartMs + (expiresAt - serverNow).count() / 1000;
  if (candidate < atMs_) atMs_ = candidate;
}

}  // namespace zelvane
