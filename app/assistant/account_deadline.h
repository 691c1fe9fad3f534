// A deadline on the app's monotonic millisecond clock that can only move
// earlier. It is moved by the expiries the server reports, measured from the
// moment the request left, so the local deadline errs on the early side.
#pragma once

#include <cstdint>

#include "app/core/utc_instant.h"

namespace zelvane {

class AccountDeadline {
 public:
  explicit AccountDeadline(std::int64_t atMs) : atMs_(atMs) {}

  std::int64_t atMs() const { return atMs_; }
  // The time left at monotonic `nowMs`, from zero (passed) to ten minutes.
  Duration remaining(std::int64_t nowMs) const;
  // Moves the deadline to `monotonicStartMs` + (expiry - server time) when
  // that is earlier. `monotonicStartMs` is read just before the request whose
  // answer carried the two times.
  void shorten(UtcInstant expiresAt, UtcInstant serverNow, std::int64_t monotonicStartMs);

 private:
  std::int64_t atMs_;
};

}  // namespace zelvane
