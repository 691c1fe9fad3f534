/*
 * Drives the holder's coroutines to their end with runToCompletion and checks who may borrow, when
 * disposal is refused and what the buffer holds when it is released. Refusals are compared by
 * message text, since a disposed holder and a busy one throw the same type. An action that
 * suspends keeps a loan open while a second one is tried.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <functional>
#include <memory>
#include <span>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/release_watch.h"

namespace zelvane {
namespace {

// Suspends through a zero timer, so the awaiting action is really parked and resumes from the
// event loop.
QCoro::Task<void> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

std::string stateErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const StateError& e) {
    return e.message();
  }
  return "";
}

TEST(SensitiveBytes, HoldsAPrivateCopyAndLendsTheBufferItself) {
  Bytes source{1, 2, 3};
  SensitiveBytes holder(source);
  // Changed after construction: the 1 expected below shows that the holder doesn't share the
  // caller's buffer.
  source[0] = 9;
  Bytes seen = runToCompletion(holder.use(
      [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); }));
  EXPECT_EQ(seen, (Bytes{1, 2, 3}));
  // A borrower writing into the lent buffer writes into the holder's copy.
  runToCompletion(holder.use([](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    bytes[2] = 7;
    co_return;
  }));
  seen = runToCompletion(holder.use(
      [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); }));
  EXPECT_EQ(seen, (Bytes{1, 2, 7}));
}

TEST(SensitiveBytes, OneBorrowerAtATime) {
  auto holder = std::make_shared<SensitiveBytes>(Bytes{5, 6});
  std::string nestedUse, nestedDispose;
  // Everything is passed as a parameter, because parameters are copied into the coroutine frame
  // while captures stay in the lambda object.
  auto outer = [](std::shared_ptr<SensitiveBytes> holder, std::string* nestedUse,
                  std::string* nestedDispose) -> QCoro::Task<int> {
    // Named before the co_await: see CONTRIBUTING.md on temporaries in co_await expressions.
    auto action = [=](std::span<std::uint8_t> bytes) -> QCoro::Task<int> {
      auto nested = [](std::span<std::uint8_t>) -> QCoro::Task<void> { co_return; };
      try {
        co_await holder->use(nested);
      } catch (const StateError& e) {
        *nestedUse = e.message();
      }
      *nestedDispose = stateErrorOf([&] { holder->dispose(); });
      // Suspends with the loan still open, so the sum 5 + 6 = 11 also shows that the refused calls
      // left the bytes alone.
      co_await nextTurn();
      co_return bytes[0] + bytes[1];  // the outer action goes on with its bytes intact
    };
    co_return co_await holder->use(action);
  };
  EXPECT_EQ(runToCompletion(outer(holder, &nestedUse, &nestedDispose)), 11);
  EXPECT_EQ(nestedUse, "Sensitive bytes are already in use.");
  EXPECT_EQ(nestedDispose, "Sensitive bytes cannot be disposed while in use.");
  EXPECT_FALSE(holder->isInUse());
  EXPECT_FALSE(holder->isDisposed());
}

TEST(SensitiveBytes, InterleavedBorrowerIsRefusedWithoutWaiting) {
  auto holder = std::make_shared<SensitiveBytes>(Bytes{1});
  // The task starts running at the call and stops at the timer, so the holder is already in use
  // before anything waits for it.
  auto slow = holder->use([](std::span<std::uint8_t>) -> QCoro::Task<int> {
    co_await nextTurn();
    co_return 1;
  });
  EXPECT_TRUE(holder->isInUse());
  // The refusal is stored in the returned task and surfaces when the task is run below, not on
  // this line.
  auto second = holder->use([](std::span<std::uint8_t>) -> QCoro::Task<int> { co_return 2; });
  try {
    runToCompletion(std::move(second));
    ADD_FAILURE() << "second borrower was admitted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Sensitive bytes are already in use.");
  }
  EXPECT_EQ(runToCompletion(std::move(slow)), 1);
  EXPECT_FALSE(holder->isInUse());
}

TEST(SensitiveBytes, FailingActionLeavesTheHolderIdle) {
  SensitiveBytes holder(Bytes{1});
  EXPECT_THROW(runToCompletion(holder.use([](std::span<std::uint8_t>) -> QCoro::Task<void> {
                 throw FormatException("broken");
                 // Not reached, but it makes the lambda a coroutine, so the exception travels
                 // inside the task to the co_await in use().
                 co_return;
               })),
               FormatException);
  EXPECT_FALSE(holder.isInUse());
  // Would throw if the failed action had left the in-use mark set.
  holder.dispose();
  EXPECT_TRUE(holder.isDisposed());
}

TEST(SensitiveBytes, DisposeIsIdempotentAndFinal) {
  SensitiveBytes holder(Bytes{1, 2});
  holder.dispose();
  EXPECT_NO_THROW(holder.dispose());
  try {
    runToCompletion(holder.use([](std::span<std::uint8_t>) -> QCoro::Task<void> { co_return; }));
    ADD_FAILURE() << "use after dispose";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Sensitive bytes have been disposed.");
  }
}

TEST(SensitiveBytes, ZeroesItsBufferBeforeReleasingIt) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<SensitiveBytes>&)> release;
  };
  const Case cases[] = {
      {"dispose", [](std::unique_ptr<SensitiveBytes>& holder) { holder->dispose(); }},
      {"destruction without dispose", [](std::unique_ptr<SensitiveBytes>& holder) { holder.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these bytes is zero, so a byte that was not wiped shows up in the comparison.
    const Bytes secret{0x5a, 0xa5, 0xff, 0x01, 0x80};
    auto holder = std::make_unique<SensitiveBytes>(secret);
    // The buffer that use() lends is the holder's own (see the first test).
    auto lend = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::span<std::uint8_t>> { co_return bytes; };
    // The span is kept beyond its loan to learn the buffer's address and size; it is not read once
    // the buffer has been released.
    const std::span<std::uint8_t> held = runToCompletion(holder->use(lend));
    ASSERT_EQ(Bytes(held.begin(), held.end()), secret);
    ReleaseWatch watch(held.data(), held.size());
    c.release(holder);
    ASSERT_TRUE(watch.released()) << "the buffer was not released";
    EXPECT_EQ(watch.bytesAtRelease(), Bytes(secret.size(), 0));
  }
}

}  // namespace
}  // namespace zelvane
