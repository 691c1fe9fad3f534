// Spies on memory as it is handed back, for tests that must show a secret
// was wiped before its buffer was released (a freed buffer cannot be read
// afterwards), and on the sizes asked for, for tests that must show a bound
// was checked before a buffer of that size was allocated. The spy replaces the global operator new and delete of the
// test program that defines it (app/vault_crypto/release_watch_test.cpp, in vault_crypto_tests); other test programs
// keep the library's operators and cannot use these classes. The shipped library gains no hook: what the spy sees is
// whatever the code under test left in a buffer when it released it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/core/bytes.h"

namespace zelvane {

// Watches one block: when the block at `block` is released, copies its first
// `size` bytes (at most 64) just before it goes back to malloc.
class ReleaseWatch {
 public:
  ReleaseWatch(const std::uint8_t* block, std::size_t size);
  ~ReleaseWatch();
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  bool released() const;
  Bytes bytesAtRelease() const;
};

// Watches every release: counts the blocks that still held `pattern` (1 to
// 64 bytes) when they were released. One scan at a time.
class ReleaseScan {
 public:
  explicit ReleaseScan(ByteView pattern);
  ~ReleaseScan();
  ReleaseScan(const ReleaseScan&) = delete;
  ReleaseScan& operator=(const ReleaseScan&) = delete;

  std::size_t blocksHoldingPattern() const;
};

// Watches every allocation through the global operator new: the largest
// size asked for while the watch lives. One watch at a time.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t largestSize() const;
};

}  // namespace zelvane
