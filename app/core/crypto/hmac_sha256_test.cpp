/*
 * Compares hmacSha256 with published MACs, then checks that altering the key or the data alters
 * the result. The cases include empty input, keys shorter than SHA-256's 64-byte block, and
 * 131-byte keys, which HMAC hashes before use.
 */
#include "app/core/crypto/hmac_sha256.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"

namespace zelvane {
namespace {

using crypto_test::hex;
using crypto_test::repeated;

// RFC 4231 section 4 test cases (case 5 checks the 128-bit truncation, so only
// the prefix is compared), and the two HMAC-SHA256 examples of the HMAC
// article in Wikipedia (the empty key and empty message among them).
TEST(HmacSha256Test, MatchesPublishedVectors) {
  struct Case {
    const char* name;
    Bytes key;
    Bytes data;
    // Hex of the expected MAC or of its leading bytes: case 5 has 32 digits, so 16 bytes are
    // compared.
    const char* mac;
  };
  const Case cases[] = {
      {"RFC 4231 case 1", repeated(0x0b, 20), bytesOf("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"RFC 4231 case 4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"RFC 4231 case 5 (truncated)", repeated(0x0c, 20), bytesOf("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {"RFC 4231 case 6", repeated(0xaa, 131), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"RFC 4231 case 7", repeated(0xaa, 131),
       bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"quick brown fox", bytesOf("key"), bytesOf("The quick brown fox jumps over the lazy dog"),
       "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = hex(c.mac);
    const Bytes mac = hmacSha256(c.key, c.data);
    // This has to be an ASSERT: the next line reads expected.size() bytes from `mac`, and going on
    // with a shorter result would run past its end.
    ASSERT_EQ(mac.size(), 32u);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  }
}

TEST(HmacSha256Test, ChangedKeyOrDataGivesAnotherMac) {
  const Bytes key = repeated(0x0b, 20);
  const Bytes data = bytesOf("Hi There");
  // The MAC of RFC 4231 case 1, whose key and data are used here.
  const Bytes expected = hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_NE(hmacSha256(crypto_test::flipped(key, 19), data), expected);
  EXPECT_NE(hmacSha256(key, crypto_test::flipped(data, 0)), expected);
  // The shortened key gives another MAC because the dropped byte is 0x0b. HMAC pads short keys
  // with zeros, so dropping a trailing zero byte would leave the MAC unchanged.
  EXPECT_NE(hmacSha256(ByteView(key).first(19), data), expected);
}

}  // namespace
}  // namespace zelvane
