// The spy behind tests/support/release_watch.h. This test program replaces
// the global operator delete (a replaceable function: the frees made inside
// libzelvane_app.so come here as well) and, while a watch or a scan is armed,
// looks at each block just before handing it back to malloc.
#include "tests/support/release_watch.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kWatchCapacity = 64;

std::atomic<const void*> watchedBlock{nullptr};
std::size_t watchedSize = 0;
std::array<std::uint8_t, kWatchCapacity> watchedBytesAtRelease{};
std::atomic<bool> watchedBlockReleased{false};

std::atomic<bool> scanArmed{false};
std::array<std::uint8_t, kWatchCapacity> scanPattern{};
std::size_t scanPatternSize = 0;
std::atomic<std::size_t> scanHits{0};

std::atomic<bool> allocationWatchArmed{false};
std::atomic<std::size_t> largestAllocation{0};

void noteAllocation(std::size_t size) noexcept {
  if (!allocationWatchArmed.load()) return;
  std::size_t largest = largestAllocation.load();
  while (size > largest && !largestAllocation.compare_exchange_weak(largest, size)) {
  }
}

// `size` is the size the block was asked for when the caller knows it, else 0.
void noteRelease(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (scanArmed.load()) {
    const std::size_t length = size != 0 ? size : malloc_usable_size(block);
    if (length >= scanPatternSize && memmem(block, length, scanPattern.data(), scanPatternSize) != nullptr) {
      scanHits.fetch_add(1);
    }
  }
  if (watchedBlock.load() != block) return;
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
  noteAllocation(size);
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
  noteRelease(block, 0);
  std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
  noteRelease(block, size);
  std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace zelvane {

ReleaseWatch::ReleaseWatch(const std::uint8_t* block, std::size_t size) {
  if (size > kWatchCapacity) throw std::invalid_argument("watched block too large");
  watchedSize = size;
  watchedBlockReleased.store(false);
  watchedBlock.store(block);
}

ReleaseWatch::~ReleaseWatch() { watchedBlock.store(nullptr); }

bool ReleaseWatch::released() const { return watchedBlockReleased.load(); }

Bytes ReleaseWatch::bytesAtRelease() const {
  return Bytes(watchedBytesAtRelease.begin(), watchedBytesAtRelease.begin() + static_cast<std::ptrdiff_t>(watchedSize));
}

ReleaseScan::ReleaseScan(ByteView pattern) {
  if (pattern.empty() || pattern.size() > kWatchCapacity) throw std::invalid_argument("scan pattern size");
  if (scanArmed.load()) throw std::logic_error("a release scan is already armed");
  std::memcpy(scanPattern.data(), pattern.data(), pattern.size());
  scanPatternSize = pattern.size();
  scanHits.store(0);
  scanArmed.store(true);
}

ReleaseScan::~ReleaseScan() { scanArmed.store(false); }

std::size_t ReleaseScan::blocksHoldingPattern() const { return scanHits.load(); }

AllocationWatch::AllocationWatch() {
  if (allocationWatchArmed.load()) throw std::logic_error("an allocation watch is already armed");
  largestAllocation.store(0);
  allocationWatchArmed.store(true);
}

AllocationWatch::~AllocationWatch() { allocationWatchArmed.store(false); }

std::size_t AllocationWatch::largestSize() const { return largestAllocation.load(); }

namespace {

// The spy itself: a buffer released without a wipe is seen as it was, so the
// zeros that tests read come from the wipes of the code under test.
TEST(SensitiveBytes, ReleaseWatchSeesTheBytesOfABufferReleasedUnwiped) {
  auto buffer = std::make_unique<Bytes>(Bytes{0x5a, 0xa5, 0xff});
  ReleaseWatch watch(buffer->data(), buffer->size());
  buffer.reset();
  ASSERT_TRUE(watch.released());
  EXPECT_EQ(watch.bytesAtRelease(), (Bytes{0x5a, 0xa5, 0xff}));
}

TEST(ReleaseScan, CountsTheBlocksReleasedWithThePatternAndNotThoseWipedFirst) {
  const std::string pattern = "a secret text of forty characters or so!";
  const ByteView view(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size());
  ReleaseScan scan(view);
  {
    std::string copy;
    copy.reserve(pattern.size() + 16);
    copy.append("prefix ").append(pattern).append(" suffix");
  }
  EXPECT_EQ(scan.blocksHoldingPattern(), 1u);
  {
    std::string copy(pattern);
    std::memset(copy.data(), 0, copy.size());
  }
  EXPECT_EQ(scan.blocksHoldingPattern(), 1u);
}

TEST(AllocationWatch, SeesTheLargestSizeAskedForWhileItLives) {
  std::size_t largest = 0;
  {
    AllocationWatch watch;
    auto small = std::make_unique<Bytes>(100);
    auto large = std::make_unique<Bytes>(5000);
    largest = watch.largestSize();
  }
  EXPECT_EQ(largest, 5000u);
  AllocationWatch later;
  EXPECT_EQ(later.largestSize(), 0u);
}

}  // namespace
}  // namespace zelvane
