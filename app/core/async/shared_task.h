// One asynchronous result for many callers. A `QCoro::Task` can be awaited
// only once; a `SharedTask` runs its work once and gives every caller of
// `get()` the same value, or the same exception, however many there are and
// whether they come before or after the work has finished.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {

namespace detail {

template <typename T>
class SharedTaskState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  bool isDone() const { return value_.has_value() || error_ != nullptr; }

  void succeed(Stored value) {
    value_.emplace(std::move(value));
    wakeWaiters();
  }
  void fail(std::exception_ptr error) {
    error_ = std::move(error);
    wakeWaiters();
  }

  // Awaiting the state suspends until the work is done, then yields a copy of
  // the value or rethrows the shared exception.
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<SharedTaskState> state) : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->isDone(); }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiters_.push_back(waiter); }
    auto await_resume() const {
      if (state_->error_) std::rethrow_exception(state_->error_);
      if constexpr (!std::is_void_v<T>) return T(*state_->value_);
    }

   private:
    std::shared_ptr<SharedTaskState> state_;
  };

 private:
  void wakeWaiters() {
    // Waiters resumed here may add new waiters; those find the state done.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto waiter : waiters) waiter.resume();
  }

  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// Awaits the work and records its outcome. The frame holds the state, so the
// work runs to its end even when every SharedTask handle is gone.
template <typename T>
QCoro::Task<void> runSharedWork(QCoro::Task<T> work, std::shared_ptr<SharedTaskState<T>> state) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await work;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state->fail(std::move(error));
    } else {
      state->succeed(std::monostate{});
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await work);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state->fail(std::move(error));
    } else {
      state->succeed(std::move(*value));
    }
  }
}

template <typename T>
QCoro::Task<T> awaitSharedState(std::shared_ptr<SharedTaskState<T>> state) {
  if constexpr (std::is_void_v<T>) {
    co_await typename SharedTaskState<T>::Awaiter(std::move(state));
  } else {
    co_return co_await typename SharedTaskState<T>::Awaiter(std::move(state));
  }
}

}  // namespace detail

// Copies share the one run. `T` must be copyable (each caller gets a copy) or
// void. Waiters are resumed one after another, in the order they asked, from
// within the step that finishes the work.
template <typename T>
class SharedTask {
 public:
  // An empty handle: `get()` fails with a StateError.
  SharedTask() = default;
  // Takes over `work` (already running, as QCoro tasks start at once).
  explicit SharedTask(QCoro::Task<T> work) : state_(std::make_shared<detail::SharedTaskState<T>>()) {
    detail::runSharedWork<T>(std::move(work), state_);
  }

  bool isValid() const { return state_ != nullptr; }
  bool isDone() const { return state_ && state_->isDone(); }

  // A new task for one caller that completes with the shared outcome. The
  // returned task does not depend on this handle staying alive.
  QCoro::Task<T> get() const {
    if (!state_) throw StateError("SharedTask has no work.");
    return detail::awaitSharedState<T>(state_);
  }

 private:
  std::shared_ptr<detail::SharedTaskState<T>> state_;
};

}  // namespace zelvane
