// For tests: runs the Qt event loop until a coroutine has finished, under a
// watchdog. Unlike QCoro::waitFor (which never returns when the coroutine
// throws) it rethrows the coroutine's exception, and a coroutine that hangs
// fails the test with WatchdogExpiredException instead of hanging it.
//
// A coroutine given up by the watchdog stays suspended; if it finishes later,
// its outcome is dropped without harm.
//
// `observe` is the companion for scenarios on virtual time: it records a
// task's outcome while the test moves time with a VirtualScheduler.
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app/core/errors.h"

namespace zelvane {

// The coroutine given to runToCompletion did not finish within its watchdog.
class WatchdogExpiredException : public ZelvaneException {
 public:
  explicit WatchdogExpiredException(std::chrono::milliseconds watchdog)
      : ZelvaneException("runToCompletion: the coroutine did not finish within its watchdog of " +
                         std::to_string(watchdog.count()) + " ms"),
        watchdog_(watchdog) {}
  std::chrono::milliseconds watchdog() const { return watchdog_; }

 private:
  std::chrono::milliseconds watchdog_;
};

// What became of an observed task; see `observe`.
template <typename T>
struct TaskOutcome {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
};

namespace detail {

template <typename T>
struct CompletionSlot : TaskOutcome<T> {
  QEventLoop* loop = nullptr;
};

template <typename T, typename Slot>
QCoro::Task<void> recordOutcome(QCoro::Task<T> task, std::shared_ptr<Slot> slot) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      slot->value.emplace();
    } else {
      slot->value.emplace(co_await task);
    }
  } catch (...) {
    slot->error = std::current_exception();
  }
  slot->done = true;
  if constexpr (requires { slot->loop; }) {
    if (slot->loop != nullptr) slot->loop->quit();
  }
}

}  // namespace detail

// For scenario tests on virtual time: records the outcome of `task` when it
// finishes, without driving any event loop. The test moves time and then
// looks at the outcome.
template <typename T>
std::shared_ptr<const TaskOutcome<T>> observe(QCoro::Task<T> task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  detail::recordOutcome<T>(std::move(task), outcome);
  return outcome;
}

template <typename T>
T runToCompletion(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(10)) {
  auto slot = std::make_shared<detail::CompletionSlot<T>>();
  detail::recordOutcome<T>(std::move(task), slot);
  if (!slot->done) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    slot->loop = &loop;
    timer.start(watchdog);
    loop.exec();
    slot->loop = nullptr;
  }
  if (!slot->done) throw WatchdogExpiredException(watchdog);
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<T>) return std::move(*slot->value);
}

}  // namespace zelvane
