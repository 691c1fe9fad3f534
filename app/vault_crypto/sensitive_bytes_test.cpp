#include <gtest/gtest.h>

#include <QCoroTimer>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/vault_crypto/sensitive_bytes.h"

// What a watched buffer held at the moment it was released. A freed buffer
// cannot be read afterwards, so this test program replaces the global
// operator delete (a replaceable function: the frees made inside
// libzelvane_app.so come here as well) and, while a ReleaseWatch is armed on
// an address, copies that block's bytes just before handing it back to
// malloc. The spy lives only in this test program: the shipped library gains
// no hook, and what the spy copies is whatever the holder's wipe left.
namespace {

constexpr std::size_t kWatchCapacity = 64;

std::atomic<const void*> watchedBlock{nullptr};
std::size_t watchedSize = 0;
std::array<std::uint8_t, kWatchCapacity> watchedBytesAtRelease{};
std::atomic<bool> watchedBlockReleased{false};

void noteRelease(void* block) noexcept {
  if (block == nullptr || watchedBlock.load() != block) return;
  const void* expected = block;
  if (!watchedBlock.compare_exchange_strong(expected, nullptr)) return;
  std::memcpy(watchedBytesAtRelease.data(), block, watchedSize);
  watchedBlockReleased.store(true);
}

}  // namespace

// The allocating forms are replaced with their deallocating partners, so
// that every block this operator delete frees came from malloc (a sanitizer's
// own operator new would otherwise see it freed with free). The array and
// aligned forms keep the library's own, which pair among themselves.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept {
  noteRelease(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace zelvane {
namespace {

// Arms the spy above on the `size` bytes at `block` for its lifetime.
class ReleaseWatch {
 public:
  ReleaseWatch(const std::uint8_t* block, std::size_t size) {
    if (size > kWatchCapacity) throw std::invalid_argument("watched block too large");
    watchedSize = size;
    watchedBlockReleased.store(false);
    watchedBlock.store(block);
  }
  ~ReleaseWatch() { watchedBlock.store(nullptr); }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  bool released() const { return watchedBlockReleased.load(); }
  Bytes bytesAtRelease() const {
    return Bytes(watchedBytesAtRelease.begin(),
                 watchedBytesAtRelease.begin() + static_cast<std::ptrdiff_t>(watchedSize));
  }
};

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
  auto slow = holder->use([](std::span<std::uint8_t>) -> QCoro::Task<int> {
    co_await nextTurn();
    co_return 1;
  });
  EXPECT_TRUE(holder->isInUse());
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
                 co_return;
               })),
               FormatException);
  EXPECT_FALSE(holder.isInUse());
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

// The spy itself: a buffer released without a wipe is seen as it was, so the
// zeros that the test below reads come from the holder's wipe.
TEST(SensitiveBytes, ReleaseWatchSeesTheBytesOfABufferReleasedUnwiped) {
  auto buffer = std::make_unique<Bytes>(Bytes{0x5a, 0xa5, 0xff});
  ReleaseWatch watch(buffer->data(), buffer->size());
  buffer.reset();
  ASSERT_TRUE(watch.released());
  EXPECT_EQ(watch.bytesAtRelease(), (Bytes{0x5a, 0xa5, 0xff}));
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
    const Bytes secret{0x5a, 0xa5, 0xff, 0x01, 0x80};
    auto holder = std::make_unique<SensitiveBytes>(secret);
    // The buffer that use() lends is the holder's own (see the first test).
    auto lend = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::span<std::uint8_t>> { co_return bytes; };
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
