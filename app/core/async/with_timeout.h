// A time limit on waiting for an asynchronous step. QCoro has no cancellation,
// so the limit ends only the wait: the step itself runs on to its end, and
// what it then returns or throws is dropped.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app/core/async/scheduler.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The wait for a step ended at its time limit before the step finished.
class AsyncTimeoutException : public ZelvaneException {
 public:
  explicit AsyncTimeoutException(Duration limit);
  Duration limit() const { return limit_; }

 private:
  Duration limit_;
};

namespace detail {

// Shared by the waiting caller, the step's runner and the timer, so the step
// keeps what it needs after the caller has stopped waiting.
template <typename T>
class TimeoutRace {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  bool isFinished() const { return value_.has_value() || error_ != nullptr; }
  bool isExpired() const { return expired_; }

  void setTimer(ScheduledCall timer) { timer_ = std::move(timer); }

  void succeed(Stored value) {
    value_.emplace(std::move(value));
    finish();
  }
  void fail(std::exception_ptr error) {
    error_ = std::move(error);
    finish();
  }
  void expire() {
    if (isFinished() || expired_) return;
    expired_ = true;
    wakeWaiter();
  }

  // The step's outcome; only once it has finished.
  Stored take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

  class Awaiter {
   public:
    explicit Awaiter(TimeoutRace& race) : race_(race) {}
    bool await_ready() const noexcept { return race_.isFinished() || race_.expired_; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { race_.waiter_ = waiter; }
    void await_resume() const noexcept {}

   private:
    TimeoutRace& race_;
  };

 private:
  void finish() {
    timer_.cancel();
    if (!expired_) wakeWaiter();
  }
  void wakeWaiter() {
    if (!waiter_) return;
    auto waiter = waiter_;
    waiter_ = {};
    waiter.resume();
  }

  std::optional<Stored> value_;
  std::exception_ptr error_;
  bool expired_ = false;
  ScheduledCall timer_;
  std::coroutine_handle<> waiter_;
};

// Holds the race while the step runs; after a time-out the outcome recorded
// here is dropped with the race.
template <typename T>
QCoro::Task<void> runRacedStep(QCoro::Task<T> step, std::shared_ptr<TimeoutRace<T>> race) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await step;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      race->fail(std::move(error));
    } else {
      race->succeed(std::monostate{});
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await step);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      race->fail(std::move(error));
    } else {
      race->succeed(std::move(*value));
    }
  }
}

}  // namespace detail

// Completes with the outcome of `step` if it finishes within `limit` (a
// negative limit counts as zero; a step that has already finished always
// wins), otherwise fails with AsyncTimeoutException while `step` keeps
// running. The scheduler is used only during this call, to start the timer.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> step, Duration limit, Scheduler& scheduler) {
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  detail::runRacedStep<T>(std::move(step), race);
  if (!race->isFinished()) {
    std::weak_ptr<detail::TimeoutRace<T>> weakRace = race;
    race->setTimer(scheduler.callAfter(limit, [weakRace] {
      if (auto raced = weakRace.lock()) raced->expire();
    }));
    co_await typename detail::TimeoutRace<T>::Awaiter(*race);
  }
  if (!race->isFinished()) throw AsyncTimeoutException(limit < Duration::zero() ? Duration::zero() : limit);
  if constexpr (std::is_void_v<T>) {
    race->take();
  } else {
    co_return race->take();
  }
}

}  // namespace zelvane
