#include "app/core/crypto/secure_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace zelvane {
namespace {

TEST(SecureMemoryTest, WipeBytesZeroesASpanInPlace) {
  std::array<std::uint8_t, 5> buffer{1, 2, 3, 4, 5};
  wipeBytes(std::span<std::uint8_t>(buffer).subspan(1, 3));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 5>{1, 0, 0, 0, 5}));
  wipeBytes(std::span<std::uint8_t>());  // an empty span is fine
}

TEST(SecureMemoryTest, WipeBytesZeroesAVectorThenEmptiesIt) {
  Bytes secret{9, 8, 7, 6};
  const std::uint8_t* storage = secret.data();
  wipeBytes(secret);
  EXPECT_TRUE(secret.empty());
  // clear() keeps the allocation: the bytes that were there are now zero.
  ASSERT_EQ(secret.data(), storage);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(storage[i], 0) << i;
}

// The guard zeroes the bytes where they are, not only empties the vector:
// clear() keeps the allocation, so the test reads what the wipe left there.
TEST(SecureMemoryTest, WipeOnExitZeroesTheBytesInPlaceHoweverTheScopeEnds) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> scope;
  };
  const Case cases[] = {
      {"scope ends normally", [](Bytes& secret) { WipeOnExit guard(secret); }},
      {"scope left by an exception",
       [](Bytes& secret) {
         try {
           WipeOnExit guard(secret);
           throw std::runtime_error("leave");
         } catch (const std::runtime_error&) {
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes secret{1, 2, 3, 0xff};
    const std::uint8_t* storage = secret.data();
    c.scope(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), storage);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(storage[i], 0) << i;
  }
}

TEST(SecureMemoryTest, ConstantTimeEqualsComparesContentAndLength) {
  struct Case {
    const char* name;
    Bytes a;
    Bytes b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"same bytes", {1, 2, 3}, {1, 2, 3}, true},
      {"last byte differs", {1, 2, 3}, {1, 2, 4}, false},
      {"first byte differs", {0, 2, 3}, {1, 2, 3}, false},
      {"prefix is shorter", {1, 2}, {1, 2, 3}, false},
      {"empty against non-empty", {}, {0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal);
    EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace zelvane
