/*
 * Provides the process-wide monotonic clock on top of QElapsedTimer.
 */
#include "app/assistant/account_monotonic_clock.h"

#include <QElapsedTimer>

namespace zelvane {
namespace {

class ElapsedAccountMonotonicClock final : public AccountMonotonicClock {
 public:
  ElapsedAccountMonotonicClock() { timer_.start(); }
  std::int64_t nowMs() const override { return timer_.elapsed(); }

 private:
  QElapsedTimer timer_;
};

}  // namespace

AccountMonotonicClock& processAccountMonotonicClock() {
  // Built on the first call, so readings count from then; C++ makes this initialisation happen
  // once even with several threads.
  static ElapsedAccountMonotonicClock clock;
  return clock;
}

}  // namespace zelvane
