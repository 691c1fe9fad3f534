/*
 * Checks that runOnWorker executes its step on another thread, resumes the coroutine on the
 * caller's thread, and delivers either the result or the original exception there.
 */
#include "app/core/async/on_worker.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/core/async/run_to_completion.h"

namespace zelvane {
namespace {

TEST(RunOnWorker, RunsOffTheCallersThreadAndResumesOnItWithTheResultOrTheFailure) {
  QThread* const caller = QThread::currentThread();
  QThread* ranOn = nullptr;
  QThread* resumedOn = nullptr;
  auto value = [&]() -> QCoro::Task<std::string> {
    auto step = [&ranOn] {
      ranOn = QThread::currentThread();
      return std::string(1000, 'x');
    };
    std::string text = co_await runOnWorker(std::move(step));
    resumedOn = QThread::currentThread();
    co_return text;
  };
  // Blocks until the coroutine has finished, so the locals captured by reference stay alive while
  // the worker writes to them.
  EXPECT_EQ(runToCompletion(value()).size(), 1000u);
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(resumedOn, caller);

  auto failing = []() -> QCoro::Task<void> { co_await runOnWorker([] { throw std::invalid_argument("bad input"); }); };
  try {
    runToCompletion(failing());
    // Reached only if nothing was thrown.
    FAIL() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
}

}  // namespace
}  // namespace zelvane
