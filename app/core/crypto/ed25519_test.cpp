/*
 * Checks key derivation, signing and verification against published vectors, then checks the two
 * ways of refusing: false for a signature that does not match, an exception for a seed or public
 * key of the wrong size. The tampering cases all start from the third vector and change one thing
 * at a time.
 */
#include "app/core/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

struct Rfc8032Case {
  const char* name;
  Bytes seed;
  Bytes publicKey;
  Bytes message;
  Bytes signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
std::vector<Rfc8032Case> rfc8032Cases() {
  return {
      {"TEST 1",
       hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
       hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
       {},
       hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
           "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
      {"TEST 2", hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
       hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), hex("72"),
       hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
           "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
      {"TEST 3", hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"),
       hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), hex("af82"),
       hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
           "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a")},
  };
}

TEST(Ed25519Test, MatchesRfc8032Vectors) {
  // Ed25519 signatures are deterministic, so signing can be compared byte for byte with the
  // vector.
  for (const auto& c : rfc8032Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519PublicKey(c.seed), c.publicKey);
    EXPECT_EQ(ed25519Sign(c.seed, c.message), c.signature);
    EXPECT_TRUE(ed25519Verify(c.publicKey, c.message, c.signature));
  }
}

TEST(Ed25519Test, RefusesTamperedSignatures) {
  const auto cases = rfc8032Cases();
  // The third vector has a two-byte message, which gives the bit flip in byte 1 something to
  // change; the first one's message is empty.
  const auto& c = cases[2];
  struct Tampered {
    const char* name;
    Bytes publicKey;
    Bytes message;
    Bytes signature;
  };
  // A signature is R in bytes 0 to 31 followed by S in bytes 32 to 63, so index 0 alters R and
  // index 40 alters S. S is little-endian, so 0x80 in byte 63 sets its highest bit and puts it far
  // above L, which is near 2^252.
  const Tampered tampered[] = {
      {"message bit", c.publicKey, flipped(c.message, 1), c.signature},
      {"message extended", c.publicKey, concatBytes({c.message, Bytes{0}}), c.signature},
      {"message empty", c.publicKey, {}, c.signature},
      {"R bit", c.publicKey, c.message, flipped(c.signature, 0)},
      {"S bit", c.publicKey, c.message, flipped(c.signature, 40)},
      // S + L would verify in a lax implementation; S must be below L.
      {"S top bit", c.publicKey, c.message, flipped(c.signature, 63, 0x80)},
      {"other key", cases[1].publicKey, c.message, c.signature},
      {"short signature", c.publicKey, c.message, Bytes(c.signature.begin(), c.signature.end() - 1)},
      {"long signature", c.publicKey, c.message, concatBytes({c.signature, Bytes{0}})},
      {"empty signature", c.publicKey, c.message, {}},
  };
  for (const auto& t : tampered) {
    SCOPED_TRACE(t.name);
    EXPECT_FALSE(ed25519Verify(t.publicKey, t.message, t.signature));
  }
}

TEST(Ed25519Test, WrongKeySizesThrow) {
  // Empty, one byte either side of 32, and 64, the size of libsodium's expanded secret key, which
  // must not pass for a seed.
  for (std::size_t length : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(ed25519PublicKey(Bytes(length, 1)), ArgumentError);
    EXPECT_THROW(ed25519Sign(Bytes(length, 1), bytesOf("m")), ArgumentError);
    // The signature has the right length here, so the key's size is the only reason to throw.
    EXPECT_THROW(ed25519Verify(Bytes(length, 1), bytesOf("m"), Bytes(64, 0)), ArgumentError);
  }
}

}  // namespace
}  // namespace zelvane
