/*
 * Checks hkdfSha256 against the RFC 5869 vectors and then at its argument limits. One table of
 * cases feeds the vector test, and the tests for prefixes and changed inputs reuse its first row.
 * The extract step is checked separately through hmacSha256, since hkdfSha256 hands back only the
 * expanded output.
 */
#include "app/core/crypto/hkdf_sha256.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/crypto/hmac_sha256.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::hex;
using crypto_test::repeated;

// Consecutive byte values from `first`, cut to eight bits. The longest run just fits:
// sequence(0xb0, 80) ends at 0xb0 + 79 = 0xff.
Bytes sequence(std::uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

struct Rfc5869Case {
  const char* name;
  Bytes ikm;
  Bytes salt;
  Bytes info;
  std::size_t length;
  // Hex of the extract step's result, 32 bytes whatever `length` is.
  const char* prk;
  const char* okm;
};

// RFC 5869 appendix A.1 to A.3 (the SHA-256 cases).
std::vector<Rfc5869Case> rfc5869Cases() {
  return {
      {"A.1 basic", repeated(0x0b, 22), sequence(0x00, 13), sequence(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 longer inputs and outputs", sequence(0x00, 80), sequence(0x60, 80), sequence(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 empty salt and info",
       repeated(0x0b, 22),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
}

TEST(HkdfSha256Test, MatchesRfc5869Vectors) {
  for (const auto& c : rfc5869Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hkdfSha256(c.ikm, c.salt, c.info, c.length), hex(c.okm));
    // The extract step is HMAC(salt, IKM); an empty salt is 32 zero bytes.
    const Bytes salt = c.salt.empty() ? Bytes(32, 0) : c.salt;
    // HMAC pads a short key with zeros to 64 bytes, so an empty key and 32 zero bytes give the
    // same value.
    EXPECT_EQ(hmacSha256(salt, c.ikm), hex(c.prk));
  }
}

TEST(HkdfSha256Test, ShorterOutputIsAPrefixOfLongerOutput) {
  // A copy, because the temporary vector behind front() is gone after this statement.
  const auto c = rfc5869Cases().front();
  const Bytes full = hex(c.okm);
  // Lengths on both sides of the 32-byte block boundary: 33 needs a second block. None may exceed
  // the 42 bytes of `full`.
  for (std::size_t length : {1u, 31u, 32u, 33u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(hkdfSha256(c.ikm, c.salt, c.info, length), Bytes(full.begin(), full.begin() + length));
  }
}

TEST(HkdfSha256Test, ChangedInputGivesOtherKeyMaterial) {
  const auto c = rfc5869Cases().front();
  const Bytes expected = hex(c.okm);
  EXPECT_NE(hkdfSha256(crypto_test::flipped(c.ikm, 0), c.salt, c.info, c.length), expected);
  EXPECT_NE(hkdfSha256(c.ikm, crypto_test::flipped(c.salt, 12), c.info, c.length), expected);
  EXPECT_NE(hkdfSha256(c.ikm, c.salt, crypto_test::flipped(c.info, 9), c.length), expected);
  EXPECT_NE(hkdfSha256(c.ikm, c.salt, {}, c.length), expected);
}

TEST(HkdfSha256Test, LengthAndInfoLimits) {
  const Bytes ikm = repeated(0x0b, 22);
  // 255 * 32 = 8160 bytes is accepted and 8161 is refused below; the expand step numbers its
  // blocks with a single byte.
  EXPECT_EQ(hkdfSha256(ikm, {}, {}, hkdfSha256MaxLength).size(), hkdfSha256MaxLength);
  EXPECT_EQ(hkdfSha256(ikm, {}, Bytes(hkdfSha256MaxInfoLength, 1), 32).size(), 32u);
  // Empty key material is not an argument error.
  EXPECT_EQ(hkdfSha256({}, bytesOf("salt"), bytesOf("info"), 32).size(), 32u);

  EXPECT_THROW(hkdfSha256(ikm, {}, {}, 0), ArgumentError);
  EXPECT_THROW(hkdfSha256(ikm, {}, {}, hkdfSha256MaxLength + 1), ArgumentError);
  EXPECT_THROW(hkdfSha256(ikm, {}, Bytes(hkdfSha256MaxInfoLength + 1, 1), 32), ArgumentError);
}

}  // namespace
}  // namespace zelvane
