// Timers for asynchronous steps. Components that wait or run something later
// take a `Scheduler&`: the app hands them a `RealScheduler` (Qt timers on the
// event loop), tests a `VirtualScheduler` (scheduler_fake.h) whose time only
// moves when the test moves it.
//
// The scheduler only measures delays; the current time is read from a `Clock`
// (app/core/clock.h). `VirtualScheduler` drives a `FakeClock` by the same
// amount as its virtual time, so code that reads the clock and sleeps on the
// scheduler sees one consistent time in tests.
//
// Everything here runs on the thread that owns the event loop (the UI thread).
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/core/utc_instant.h"

namespace zelvane {

namespace detail {

// The shared state behind a `ScheduledCall`: pending until it fires or is
// cancelled, whichever comes first; the callback is released in both cases.
class ScheduledCallState {
 public:
  explicit ScheduledCallState(std::function<void()> callback) : callback_(std::move(callback)) {}

  bool isPending() const { return pending_; }

  // Installed by the scheduler: takes the call off its timer queue.
  void setCanceller(std::function<void()> canceller) { canceller_ = std::move(canceller); }

  void cancel();
  // Runs the callback once if still pending. The state is no longer pending
  // while the callback runs, so the callback may schedule or cancel freely.
  void fire();

 private:
  bool pending_ = true;
  std::function<void()> callback_;
  std::function<void()> canceller_;
};

}  // namespace detail

// Handle to a callback scheduled with `Scheduler::callAfter`. Copies refer to
// the same call. Dropping the handle does not cancel the call.
class ScheduledCall {
 public:
  ScheduledCall() = default;
  explicit ScheduledCall(std::shared_ptr<detail::ScheduledCallState> state) : state_(std::move(state)) {}

  // Stops the callback from running and releases it (and what it captured).
  // Does nothing once the call has fired or was cancelled.
  void cancel() {
    if (state_) state_->cancel();
  }
  // True until the callback has started or the call was cancelled.
  bool isPending() const { return state_ && state_->isPending(); }

 private:
  std::shared_ptr<detail::ScheduledCallState> state_;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Runs `callback` once, `delay` from now (a negative delay counts as zero).
  // The callback always runs later from the event loop, never inside this call,
  // even with a zero delay. A callback should not throw: `RealScheduler` logs
  // and drops what it throws, `VirtualScheduler` passes it to the test.
  virtual ScheduledCall callAfter(Duration delay, std::function<void()> callback) = 0;

  // Completes `delay` from now; built on `callAfter`. The scheduler must outlive
  // the sleep (schedulers are long-lived services).
  virtual QCoro::Task<void> sleepFor(Duration delay);
};

// Qt timers on the event loop of the thread that creates it. Delays are
// rounded up to whole milliseconds, so a callback never runs early; delays
// longer than one Qt timer can hold (about 24 days) are re-armed until due.
// Destroying the scheduler drops the calls still pending.
class RealScheduler final : public Scheduler {
 public:
  RealScheduler();
  ~RealScheduler() override;
  RealScheduler(const RealScheduler&) = delete;
  RealScheduler& operator=(const RealScheduler&) = delete;

  ScheduledCall callAfter(Duration delay, std::function<void()> callback) override;

 private:
  class TimerHost;
  std::shared_ptr<TimerHost> host_;
};

}  // namespace zelvane
