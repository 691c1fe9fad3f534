#include "app/core/crypto/x25519.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

Bytes basePoint() {
  Bytes u(32, 0);
  u[0] = 9;
  return u;
}

// RFC 7748 section 5.2: single scalar multiplications. The second input
// u-coordinate has its top bit set, which must be ignored, and neither scalar
// is clamped.
TEST(X25519Test, MatchesRfc7748FunctionVectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* output;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar);
    EXPECT_EQ(x25519SharedSecret(hex(c.scalar), hex(c.u)), hex(c.output));
  }
}

// RFC 7748 section 5.2, iterated: k and u start at 9; each round computes
// X25519(k, u), then u takes the old k and k the result.
TEST(X25519Test, MatchesRfc7748IteratedVectors) {
  Bytes k = basePoint();
  Bytes u = basePoint();
  for (int round = 1; round <= 1000; ++round) {
    Bytes next = x25519SharedSecret(k, u);
    u = std::move(k);
    k = std::move(next);
    if (round == 1) {
      EXPECT_EQ(k, hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(k, hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

// RFC 7748 section 6.1. The private keys are used as given (clamped by the
// multiplication), not hashed as crypto_box_seed_keypair would.
TEST(X25519Test, MatchesRfc7748DiffieHellmanVector) {
  const Bytes alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes alicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Bytes bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes bobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  EXPECT_EQ(x25519PublicKey(alicePrivate), alicePublic);
  EXPECT_EQ(x25519PublicKey(bobPrivate), bobPublic);
  EXPECT_EQ(x25519SharedSecret(alicePrivate, bobPublic), shared);
  EXPECT_EQ(x25519SharedSecret(bobPrivate, alicePublic), shared);
  EXPECT_EQ(x25519SharedSecret(alicePrivate, basePoint()), alicePublic);

  // Tampered: another peer key or private key gives another secret.
  EXPECT_NE(x25519SharedSecret(alicePrivate, flipped(bobPublic, 0)), shared);
  EXPECT_NE(x25519SharedSecret(flipped(alicePrivate, 1), bobPublic), shared);
  // Bits the clamping clears do not change the key.
  EXPECT_EQ(x25519PublicKey(flipped(alicePrivate, 0, 0x07)), x25519PublicKey(alicePrivate));
}

TEST(X25519Test, RefusesSmallOrderPeerKeys) {
  const Bytes privateKey = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes one(32, 0);
  one[0] = 1;
  const Bytes cases[] = {
      Bytes(32, 0),
      one,
      // A point of order 8.
      hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
  };
  for (const auto& peer : cases) {
    SCOPED_TRACE(::testing::PrintToString(peer));
    EXPECT_THROW(x25519SharedSecret(privateKey, peer), ArgumentError);
  }
}

TEST(X25519Test, WrongSizesThrow) {
  for (std::size_t length : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(x25519PublicKey(Bytes(length, 1)), ArgumentError);
    EXPECT_THROW(x25519SharedSecret(Bytes(length, 1), basePoint()), ArgumentError);
    EXPECT_THROW(x25519SharedSecret(Bytes(32, 1), Bytes(length, 9)), ArgumentError);
  }
}

}  // namespace
}  // namespace zelvane
