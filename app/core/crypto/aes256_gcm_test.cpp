/*
 * Checks AES-256-GCM against published vectors, then shows that changed input is refused with
 * nullopt and that wrong key or nonce sizes throw. The vectors keep ciphertext and tag apart, so
 * the tests join them into the sealed form that the functions use.
 */
#include "app/core/crypto/aes256_gcm.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

struct GcmCase {
  const char* name;
  Bytes key;
  Bytes nonce;
  Bytes plaintext;
  Bytes aad;
  Bytes ciphertext;
  Bytes tag;
};

// The AES-256 test cases 13 to 16 of McGrew and Viega, "The Galois/Counter
// Mode of Operation (GCM)", as submitted to NIST.
std::vector<GcmCase> gcmCases() {
  const Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes nonce = hex("cafebabefacedbaddecaf888");
  // The four cases differ in shape: a tag over nothing at all, one full block, four full blocks,
  // and 60 bytes with 20 bytes of aad, where the last block is partial.
  return {
      {"test case 13", Bytes(32, 0), Bytes(12, 0), {}, {}, {}, hex("530f8afbc74536b9a963b4f1c4cb738b")},
      {"test case 14",
       Bytes(32, 0),
       Bytes(12, 0),
       Bytes(16, 0),
       {},
       hex("cea7403d4d606b6e074ec5d3baf39d18"),
       hex("d0d1c8a799996bf0265b98b5d48ab919")},
      {"test case 15",
       key,
       nonce,
       hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
           "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"),
       {},
       hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
           "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"),
       hex("b094dac5d93471bdec1a502270e3cc6c")},
      {"test case 16", key, nonce,
       hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
           "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"),
       hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
       hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
           "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"),
       hex("76fc6ece0f4e1768cddf8853bb2d551b")},
  };
}

TEST(Aes256GcmTest, MatchesPublishedVectors) {
  for (const auto& c : gcmCases()) {
    SCOPED_TRACE(c.name);
    const Bytes sealed = concatBytes({c.ciphertext, c.tag});
    // Exact comparison is possible because the caller supplies the nonce: the same inputs give the
    // same bytes.
    EXPECT_EQ(aes256GcmEncrypt(c.key, c.nonce, c.plaintext, c.aad), sealed);
    EXPECT_EQ(aes256GcmDecrypt(c.key, c.nonce, sealed, c.aad), c.plaintext);
  }
}

TEST(Aes256GcmTest, RefusesEveryTamperedInput) {
  // The last vector is the one with aad, which the aad cases need in order to have something to
  // change or leave out.
  const auto c = gcmCases().back();
  const Bytes sealed = concatBytes({c.ciphertext, c.tag});
  struct Tampered {
    const char* name;
    Bytes key;
    Bytes nonce;
    Bytes sealed;
    Bytes aad;
  };
  // The sealed text has 76 bytes: 0 to 59 are ciphertext, 60 to 75 the tag. Cutting or adding a
  // byte moves that border, since the last 16 bytes are read as the tag. The 15-byte and empty
  // inputs are refused before any cipher is set up.
  const Tampered cases[] = {
      {"ciphertext bit", c.key, c.nonce, flipped(sealed, 0), c.aad},
      {"last ciphertext bit", c.key, c.nonce, flipped(sealed, c.ciphertext.size() - 1, 0x80), c.aad},
      {"tag bit", c.key, c.nonce, flipped(sealed, sealed.size() - 1), c.aad},
      {"aad bit", c.key, c.nonce, sealed, flipped(c.aad, 3)},
      {"aad missing", c.key, c.nonce, sealed, {}},
      {"nonce bit", c.key, flipped(c.nonce, 11), sealed, c.aad},
      {"key bit", flipped(c.key, 31), c.nonce, sealed, c.aad},
      {"truncated by one byte", c.key, c.nonce, Bytes(sealed.begin(), sealed.end() - 1), c.aad},
      {"extra byte", c.key, c.nonce, concatBytes({sealed, Bytes{0}}), c.aad},
      {"shorter than a tag", c.key, c.nonce, Bytes(15, 0), c.aad},
      {"empty", c.key, c.nonce, {}, c.aad},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(aes256GcmDecrypt(t.key, t.nonce, t.sealed, t.aad), std::nullopt);
  }
}

TEST(Aes256GcmTest, WrongKeyOrNonceSizesThrow) {
  const Bytes plaintext = bytesOf("x");
  // Sealed under the correct sizes, so in the decrypt calls below the size under test is wrong and
  // the sealed text is well formed.
  const Bytes sealed = aes256GcmEncrypt(Bytes(32, 1), Bytes(12, 2), plaintext, {});
  // 16 bytes would be a valid AES-128 key; it has to be refused and must not select a weaker
  // cipher.
  for (std::size_t keyLength : {0u, 16u, 31u, 33u}) {
    SCOPED_TRACE(keyLength);
    EXPECT_THROW(aes256GcmEncrypt(Bytes(keyLength, 1), Bytes(12, 2), plaintext, {}), ArgumentError);
    EXPECT_THROW(aes256GcmDecrypt(Bytes(keyLength, 1), Bytes(12, 2), sealed, {}), ArgumentError);
  }
  // GCM itself is defined for other nonce lengths, but this interface fixes 12 bytes. The throw
  // sets a wrong size apart from a failed authentication, which returns nullopt.
  for (std::size_t nonceLength : {0u, 8u, 11u, 13u, 16u, 24u}) {
    SCOPED_TRACE(nonceLength);
    EXPECT_THROW(aes256GcmEncrypt(Bytes(32, 1), Bytes(nonceLength, 2), plaintext, {}), ArgumentError);
    EXPECT_THROW(aes256GcmDecrypt(Bytes(32, 1), Bytes(nonceLength, 2), sealed, {}), ArgumentError);
  }
}

}  // namespace
}  // namespace zelvane
