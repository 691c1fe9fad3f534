// A scheduler on virtual time for tests: nothing fires until the test moves
// time with `advanceBy` or `runUntilIdle`.
//
// Due callbacks fire in deadline order, callbacks with equal deadlines in the
// order they were scheduled. Before each timer fires, and once more at the
// end, the Qt events already posted to this thread (queued calls, zero-delay
// `QTimer::singleShot` functors, the turns of `NamedLocks`) are delivered
// until none is left, so every coroutine that a timer or a queued call resumes
// runs as far as it can before virtual time moves on. Real Qt timers and I/O
// are not driven.
//
// The scheduler owns a `FakeClock` that moves with virtual time: hand
// `clock()` to code that reads a `Clock`. A test may still `set` that clock on
// its own to model a jump of the wall clock; timers are measured on virtual
// time and do not move with such a jump (as Qt timers do not follow the wall
// clock either).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"

namespace zelvane {

class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(UtcInstant start = UtcInstant::fromMicroseconds(0));
  ~VirtualScheduler() override;
  VirtualScheduler(const VirtualScheduler&) = delete;
  VirtualScheduler& operator=(const VirtualScheduler&) = delete;

  ScheduledCall callAfter(Duration delay, std::function<void()> callback) override;

  // Moves virtual time forward by `duration` (not negative), firing every
  // callback that falls due on the way, each at its own deadline.
  void advanceBy(Duration duration);
  // Fires callbacks until none is pending, moving time to each deadline. Fails
  // with a StateError when callbacks keep scheduling new ones without end.
  void runUntilIdle();
  // Starts `task`, runs until idle and answers its result (or rethrows its
  // failure); a task still waiting when nothing is left to run is a StateError.
  template <typename T>
  T runTaskUntilIdle(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    runUntilIdle();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if (!outcome->done) throw StateError("The task did not finish before virtual time ran out of work.");
    if constexpr (!std::is_void_v<T>) return *outcome->value;
  }
  // Delivers the posted Qt events without moving time.
  void settle();

  // Virtual time passed since construction.
  Duration elapsed() const { return elapsed_; }
  FakeClock& clock() { return clock_; }
  const FakeClock& clock() const { return clock_; }
  std::size_t pendingCount() const;

 private:
  struct Queue;
  bool fireNext(Duration limit);
  void moveTo(Duration elapsed);

  Duration elapsed_{0};
  FakeClock clock_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace zelvane
