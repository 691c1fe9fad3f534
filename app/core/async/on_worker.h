// Runs a pure, heavy step (encoding or parsing tens of megabytes) on the
// global thread pool and resumes the caller on its own thread with the
// result, so the UI thread's event loop keeps turning meanwhile.
//
// The step must only read what the caller keeps alive and unchanged until
// it resumes (captured by value, or immutable shared data); a failure it
// throws is thrown again in the caller. Name the step before the co_await:
// g++ 12 destroys a lambda temporary inside a co_await expression twice.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelvane {

template <typename Step>
auto runOnWorker(Step step) -> QCoro::Task<std::invoke_result_t<Step&>> {
  using Result = std::invoke_result_t<Step&>;
  struct Job {
    Step step;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::exception_ptr failure;
  };
  auto job = std::make_shared<Job>(Job{std::move(step), {}, nullptr});
  QFuture<void> done = QtConcurrent::run([job] {
    try {
      if constexpr (std::is_void_v<Result>) {
        job->step();
      } else {
        job->result.emplace(job->step());
      }
    } catch (...) {
      job->failure = std::current_exception();
    }
  });
  co_await done;
  if (job->failure) std::rethrow_exception(job->failure);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*job->result);
}

}  // namespace zelvane
