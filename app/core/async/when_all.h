// Waits for several asynchronous steps that run side by side. The tasks are
// already running when they are handed over (QCoro tasks start at once);
// `whenAll` completes when every one of them has finished, with all results in
// the order of the tasks. When any task fails, `whenAll` still waits for all
// of them and then rethrows the failure that happened first; the other
// failures are dropped. Tasks that had already failed before the call count
// in the order they are given.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace zelvane {

namespace detail {

template <typename T>
class WhenAllState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit WhenAllState(std::size_t count) : results_(count), remaining_(count) {}

  void succeed(std::size_t index, Stored value) {
    results_[index].emplace(std::move(value));
    finishOne();
  }
  void fail(std::exception_ptr error) {
    if (!firstError_) firstError_ = std::move(error);
    finishOne();
  }

  const std::exception_ptr& firstError() const { return firstError_; }

  std::vector<Stored> takeResults() {
    std::vector<Stored> results;
    results.reserve(results_.size());
    for (auto& result : results_) results.push_back(std::move(*result));
    return results;
  }

  class Awaiter {
   public:
    explicit Awaiter(WhenAllState& state) : state_(state) {}
    bool await_ready() const noexcept { return state_.remaining_ == 0; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state_.waiter_ = waiter; }
    void await_resume() const noexcept {}

   private:
    WhenAllState& state_;
  };

 private:
  void finishOne() {
    if (--remaining_ == 0 && waiter_) {
      auto waiter = waiter_;
      waiter_ = {};
      waiter.resume();
    }
  }

  std::vector<std::optional<Stored>> results_;
  std::size_t remaining_;
  std::exception_ptr firstError_;
  std::coroutine_handle<> waiter_;
};

template <typename T>
QCoro::Task<void> collectOne(QCoro::Task<T> task, std::size_t index, std::shared_ptr<WhenAllState<T>> state) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await task;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state->fail(std::move(error));
    } else {
      state->succeed(index, std::monostate{});
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await task);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state->fail(std::move(error));
    } else {
      state->succeed(index, std::move(*value));
    }
  }
}

template <typename T>
std::shared_ptr<WhenAllState<T>> collectAll(std::vector<QCoro::Task<T>> tasks) {
  auto state = std::make_shared<WhenAllState<T>>(tasks.size());
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    // Each collector frame holds the state and frees itself when its task ends.
    collectOne<T>(std::move(tasks[index]), index, state);
  }
  return state;
}

}  // namespace detail

template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
  auto state = detail::collectAll<T>(std::move(tasks));
  co_await typename detail::WhenAllState<T>::Awaiter(*state);
  if (state->firstError()) std::rethrow_exception(state->firstError());
  co_return state->takeResults();
}

inline QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks) {
  auto state = detail::collectAll<void>(std::move(tasks));
  co_await detail::WhenAllState<void>::Awaiter(*state);
  if (state->firstError()) std::rethrow_exception(state->firstError());
}

}  // namespace zelvane
