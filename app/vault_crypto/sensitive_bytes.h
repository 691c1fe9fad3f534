// The in-memory holder of secret key material. It owns one private copy of
// the bytes, lends that copy to one borrower at a time and overwrites it with
// zeros when disposed (or destroyed).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "app/core/async/task_value.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"

namespace zelvane {

class SensitiveBytes {
 public:
  // Copies `bytes`; the caller still owns (and wipes) what it passed in.
  explicit SensitiveBytes(ByteView bytes);
  ~SensitiveBytes();
  SensitiveBytes(const SensitiveBytes&) = delete;
  SensitiveBytes& operator=(const SensitiveBytes&) = delete;

  bool isDisposed() const { return !bytes_.has_value(); }
  bool isInUse() const { return inUse_; }

  // Lends the held buffer itself (not a copy) to `action` until the task it
  // returns has finished, and answers the action's result. A second borrower,
  // nested or interleaved, is refused at once; the holder must outlive the call.
  template <typename Action>
  auto use(Action action)
      -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Action, std::span<std::uint8_t>>>::type> {
    using Result = typename detail::TaskValue<std::invoke_result_t<Action, std::span<std::uint8_t>>>::type;
    beginUse();
    // The in-use mark is cleared on every path; the action's own failure
    // passes on unchanged. (Explicit try/catch rather than a scope guard:
    // g++ 12 mishandles guard objects in coroutine frames.)
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      try {
        co_await action(std::span<std::uint8_t>(*bytes_));
      } catch (...) {
        failure = std::current_exception();
      }
      inUse_ = false;
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Result> result;
      try {
        result.emplace(co_await action(std::span<std::uint8_t>(*bytes_)));
      } catch (...) {
        failure = std::current_exception();
      }
      inUse_ = false;
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  // Wipes and drops the buffer; harmless when already disposed.
  void dispose();

 private:
  void beginUse();

  std::optional<std::vector<std::uint8_t>> bytes_;
  bool inUse_ = false;
};

}  // namespace zelvane
