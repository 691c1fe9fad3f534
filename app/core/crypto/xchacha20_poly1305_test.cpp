/*
 * Holds the detached XChaCha20-Poly1305 functions to a published vector and to libsodium's own
 * implementation, then checks what they refuse. Two kinds of refusal are kept apart: inputs of the
 * right size that do not authenticate give std::nullopt, while a key, nonce or tag of the wrong
 * size throws ArgumentError. The tests share one vector, which they alter a field at a time.
 */
#include "app/core/crypto/xchacha20_poly1305.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

// draft-irtf-cfrg-xchacha-03, appendix A.3.1 (AEAD_XChaCha20_Poly1305).
struct DraftVector {
  // The values are default member initialisers, so declaring a DraftVector gives a test the whole
  // vector. The text is 114 bytes: one full 64-byte ChaCha20 block and 50 bytes of the next.
  Bytes plaintext = bytesOf(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.");
  Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  Bytes ciphertext =
      hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
          "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
          "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
          "21f9664c97637da9768812f615c68b13b52e");
  Bytes tag = hex("c0875924c1c7987947deafd8780acf49");
};

// Decryption is given the published ciphertext and tag, not the output of the encryption above it,
// so an error shared by both directions cannot cancel itself out.
TEST(XChaCha20Poly1305Test, MatchesTheDraftVector) {
  const DraftVector v;
  ASSERT_EQ(v.plaintext.size(), 114u);
  const AeadDetached sealed = xchacha20Poly1305EncryptDetached(v.key, v.nonce, v.plaintext, v.aad);
  EXPECT_EQ(sealed.ciphertext, v.ciphertext);
  EXPECT_EQ(sealed.tag, v.tag);
  EXPECT_EQ(xchacha20Poly1305DecryptDetached(v.key, v.nonce, v.ciphertext, v.tag, v.aad), v.plaintext);
}

// The wrapper builds the AEAD from HChaCha20 and OpenSSL's ChaCha20-Poly1305;
// libsodium's own XChaCha20-Poly1305 must give the same bytes at every length
// that ends a block, a Poly1305 pad or the library's buffers differently.
TEST(XChaCha20Poly1305Test, AgreesWithLibsodiumAtBlockAndPaddingEdges) {
  // The test calls libsodium directly, so it initialises the library itself. sodium_init returns 1
  // when that was already done, hence the check for at least 0 and not for 0.
  ASSERT_GE(sodium_init(), 0);
  const DraftVector v;
  // The lengths sit on and beside the 16-byte Poly1305 block and the 64-byte ChaCha20 block. The
  // last, 1048589 bytes, is 16384 full ChaCha20 blocks and 13 bytes more.
  for (const std::size_t length : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 4096u, (1u << 20) + 13u}) {
    // AAD is padded to 16 bytes before the ciphertext is authenticated: 0 and 16 need no padding,
    // 1 needs 15 bytes and 33 needs 15 after two full blocks.
    for (const std::size_t aadLength : {0u, 1u, 16u, 33u}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, " << aadLength << " of AAD");
      Bytes plaintext(length);
      // Multiplying by the odd number 7 runs through all 256 byte values before repeating, so
      // neighbouring 64-byte blocks differ and a block that was swapped or repeated would show.
      for (std::size_t i = 0; i < length; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7 + 3);
      const Bytes aad(aadLength, 0xA5);
      Bytes expected(length);
      Bytes expectedTag(16);
      unsigned long long tagLength = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt_detached(expected.data(), expectedTag.data(), &tagLength,
                                                          plaintext.data(), length, aad.data(), aad.size(), nullptr,
                                                          v.nonce.data(), v.key.data());
      const AeadDetached sealed = xchacha20Poly1305EncryptDetached(v.key, v.nonce, plaintext, aad);
      EXPECT_TRUE(sealed.ciphertext == expected);
      EXPECT_EQ(sealed.tag, expectedTag);
      EXPECT_TRUE(xchacha20Poly1305DecryptDetached(v.key, v.nonce, expected, expectedTag, aad) == plaintext);
      // The changed byte is the last one, which for most of these lengths lies in a partial block,
      // so the tail must be covered by the tag too.
      EXPECT_EQ(xchacha20Poly1305DecryptDetached(v.key, v.nonce, flipped(expected, length - 1), expectedTag, aad),
                std::nullopt);
    }
  }
}

TEST(XChaCha20Poly1305Test, RefusesEveryTamperedInput) {
  const DraftVector v;
  struct Tampered {
    const char* name;
    Bytes key;
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;
    Bytes aad;
  };
  // Every entry keeps the key, nonce and tag at their required sizes, so decryption gets past the
  // size checks and has to fail on the tag. The truncated ciphertext is 113 bytes, a length that
  // is itself allowed.
  const Tampered cases[] = {
      {"ciphertext bit", v.key, v.nonce, flipped(v.ciphertext, 0), v.tag, v.aad},
      {"last ciphertext bit", v.key, v.nonce, flipped(v.ciphertext, 113, 0x80), v.tag, v.aad},
      {"ciphertext truncated", v.key, v.nonce, Bytes(v.ciphertext.begin(), v.ciphertext.end() - 1), v.tag, v.aad},
      {"tag bit", v.key, v.nonce, v.ciphertext, flipped(v.tag, 15), v.aad},
      {"aad bit", v.key, v.nonce, v.ciphertext, v.tag, flipped(v.aad, 0)},
      {"aad missing", v.key, v.nonce, v.ciphertext, v.tag, {}},
      // The last bytes of the nonce go to ChaCha20, the first ones to HChaCha20.
      {"nonce first byte", v.key, flipped(v.nonce, 0), v.ciphertext, v.tag, v.aad},
      {"nonce last byte", v.key, flipped(v.nonce, 23), v.ciphertext, v.tag, v.aad},
      {"key bit", flipped(v.key, 0), v.nonce, v.ciphertext, v.tag, v.aad},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(xchacha20Poly1305DecryptDetached(t.key, t.nonce, t.ciphertext, t.tag, t.aad), std::nullopt);
  }
}

// With no ciphertext the tag still covers the AAD and both lengths, so dropping the AAD must be
// noticed.
TEST(XChaCha20Poly1305Test, EmptyPlaintextIsStillAuthenticated) {
  const DraftVector v;
  const AeadDetached sealed = xchacha20Poly1305EncryptDetached(v.key, v.nonce, {}, v.aad);
  EXPECT_TRUE(sealed.ciphertext.empty());
  ASSERT_EQ(sealed.tag.size(), 16u);
  // Success here is an optional holding empty Bytes, which is not equal to std::nullopt; callers
  // must test the optional and not whether the plaintext is empty.
  EXPECT_EQ(xchacha20Poly1305DecryptDetached(v.key, v.nonce, {}, sealed.tag, v.aad), Bytes{});
  EXPECT_EQ(xchacha20Poly1305DecryptDetached(v.key, v.nonce, {}, sealed.tag, {}), std::nullopt);
}

TEST(XChaCha20Poly1305Test, WrongKeyNonceOrTagSizesThrow) {
  const DraftVector v;
  for (std::size_t length : {0u, 16u, 31u, 33u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(xchacha20Poly1305EncryptDetached(Bytes(length, 1), v.nonce, v.plaintext, v.aad), ArgumentError);
    EXPECT_THROW(xchacha20Poly1305DecryptDetached(Bytes(length, 1), v.nonce, v.ciphertext, v.tag, v.aad),
                 ArgumentError);
  }
  // 12 bytes is the nonce size of plain ChaCha20-Poly1305, which must not be taken for the 24
  // bytes wanted here.
  for (std::size_t length : {0u, 12u, 23u, 25u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(xchacha20Poly1305EncryptDetached(v.key, Bytes(length, 1), v.plaintext, v.aad), ArgumentError);
    EXPECT_THROW(xchacha20Poly1305DecryptDetached(v.key, Bytes(length, 1), v.ciphertext, v.tag, v.aad), ArgumentError);
  }
  // A tag of the wrong length throws and is not reported as a failed authentication.
  for (std::size_t length : {0u, 15u, 17u, 32u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(xchacha20Poly1305DecryptDetached(v.key, v.nonce, v.ciphertext, Bytes(length, 1), v.aad),
                 ArgumentError);
  }
}

}  // namespace
}  // namespace zelvane
