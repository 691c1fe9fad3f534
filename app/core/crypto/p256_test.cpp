/*
 * Runs the P-256 code against published keys, signatures and shared secrets, and against input
 * just outside the valid ranges. The two vector structs supply the keys; tests alter or recombine
 * their bytes to make the refused cases. Malformed signatures must answer false without throwing,
 * while bad scalars and coordinates must throw ArgumentError. Scripted random bytes make key
 * generation repeatable.
 */
#include "app/core/crypto/p256.h"

#include <gtest/gtest.h>

#include "app/core/crypto/crypto_test_support.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/core/secure_random_fake.h"

namespace zelvane {
namespace {

using crypto_test::flipped;
using crypto_test::hex;

// RFC 6979 appendix A.2.5: the P-256 key and its SHA-256 signatures.
struct Rfc6979 {
  // The private scalar of the public point ux, uy; the tests of fromScalar and generate rely on
  // this pairing.
  Bytes scalar = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  Bytes ux = hex("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
  Bytes uy = hex("7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  // Raw r followed by s, 32 bytes each, over the message "sample"; the next one is over "test".
  Bytes sampleSignature =
      hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
          "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  Bytes testSignature =
      hex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
          "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
  // Builds and validates the key anew on each call.
  P256PublicKey publicKey() const { return P256PublicKey::fromJwkCoordinates(ux, uy); }
};

// RFC 5903 section 8.1: the 256-bit random ECP group ECDH example.
struct Rfc5903 {
  Bytes i = hex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
  // The public point of scalar `i`; grx and gry are that of scalar `r`.
  Bytes gix = hex("dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180");
  Bytes giy = hex("5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  Bytes r = hex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
  Bytes grx = hex("d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63");
  Bytes gry = hex("56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab");
  // The x-coordinate both sides arrive at, from `i` with the point of `r` and from `r` with the
  // point of `i`.
  Bytes girx = hex("d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
};

// The field prime p and the group order n are the smallest values refused: coordinates must be
// below p, scalars and signature halves below n. They differ, with n the smaller, so one cannot
// stand in for the other.
const Bytes fieldPrime = hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
const Bytes groupOrder = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

TEST(P256Test, Es256VerifiesRfc6979Signatures) {
  const Rfc6979 v;
  const auto key = v.publicKey();
  EXPECT_TRUE(es256Verify(key, bytesOf("sample"), v.sampleSignature));
  EXPECT_TRUE(es256Verify(key, bytesOf("test"), v.testSignature));
}

TEST(P256Test, Es256RefusesTamperedAndMalformedSignatures) {
  const Rfc6979 v;
  const Rfc5903 other;
  const auto key = v.publicKey();
  const auto otherKey = P256PublicKey::fromJwkCoordinates(other.gix, other.giy);
  const Bytes s = Bytes(v.sampleSignature.begin() + 32, v.sampleSignature.end());
  const Bytes r = Bytes(v.sampleSignature.begin(), v.sampleSignature.begin() + 32);
  struct Case {
    const char* name;
    // Points to one of the two local keys above, which outlive the table.
    const P256PublicKey* key;
    Bytes message;
    Bytes signature;
  };
  // The empty, 63-byte, 65-byte and DER rows stop at the length check; the DER form has 4 + 32 + 2
  // + 32 = 70 bytes. The others have 64 bytes and get as far as OpenSSL.
  const Case cases[] = {
      {"changed message", &key, bytesOf("samplf"), v.sampleSignature},
      {"signature of another message", &key, bytesOf("sample"), v.testSignature},
      {"r bit", &key, bytesOf("sample"), flipped(v.sampleSignature, 31)},
      {"s bit", &key, bytesOf("sample"), flipped(v.sampleSignature, 63)},
      {"r and s swapped", &key, bytesOf("sample"), concatBytes({s, r})},
      {"other key", &otherKey, bytesOf("sample"), v.sampleSignature},
      {"empty", &key, bytesOf("sample"), {}},
      {"63 bytes", &key, bytesOf("sample"), Bytes(v.sampleSignature.begin(), v.sampleSignature.end() - 1)},
      {"65 bytes", &key, bytesOf("sample"), concatBytes({v.sampleSignature, Bytes{0}})},
      {"DER instead of raw", &key, bytesOf("sample"),
       concatBytes({Bytes{0x30, 0x44, 0x02, 0x20}, r, Bytes{0x02, 0x20}, s})},
      {"r zero", &key, bytesOf("sample"), concatBytes({Bytes(32, 0), s})},
      {"s zero", &key, bytesOf("sample"), concatBytes({r, Bytes(32, 0)})},
      {"all zero", &key, bytesOf("sample"), Bytes(64, 0)},
      {"r equal to the order", &key, bytesOf("sample"), concatBytes({groupOrder, s})},
      {"s equal to the order", &key, bytesOf("sample"), concatBytes({r, groupOrder})},
      {"all ones", &key, bytesOf("sample"), Bytes(64, 0xff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true so that a call that throws cannot pass the EXPECT_FALSE by leaving the
    // variable untouched.
    bool valid = true;
    EXPECT_NO_THROW(valid = es256Verify(*c.key, c.message, c.signature));
    EXPECT_FALSE(valid);
  }
  // The queue of OpenSSL errors left by the refusals does not affect the next check.
  EXPECT_TRUE(es256Verify(key, bytesOf("sample"), v.sampleSignature));
}

TEST(P256Test, PrivateKeyFromScalarGivesThePublishedPublicKey) {
  const Rfc6979 v;
  const Rfc5903 e;
  EXPECT_EQ(P256PrivateKey::fromScalar(v.scalar).publicKey(), v.publicKey());
  // Both key pairs of the exchange are recomputed from their scalars, which also confirms the
  // values that the ECDH test uses.
  const auto i = P256PrivateKey::fromScalar(e.i);
  EXPECT_EQ(i.publicKey().x(), e.gix);
  EXPECT_EQ(i.publicKey().y(), e.giy);
  const auto r = P256PrivateKey::fromScalar(e.r);
  EXPECT_EQ(r.publicKey().x(), e.grx);
  EXPECT_EQ(r.publicKey().y(), e.gry);
}

TEST(P256Test, GenerateSkipsScalarsOutsideTheGroupAndUsesTheFirstValidOne) {
  const Rfc6979 v;
  // Hands out the pushed values in order, so the first three draws must be refused and the fourth
  // used.
  ScriptedSecureRandom random;
  random.push(Bytes(32, 0));     // zero
  random.push(groupOrder);       // n
  random.push(Bytes(32, 0xff));  // above n
  random.push(v.scalar);
  const auto key = P256PrivateKey::generate(random);
  // Nothing left over means that each refused draw led to exactly one more.
  EXPECT_EQ(random.remaining(), 0u);
  EXPECT_EQ(key.publicKey(), v.publicKey());
  // The generated key works: it agrees on an ECDH secret with a published key.
  const Rfc5903 e;
  const auto peer = P256PrivateKey::fromScalar(e.i);
  // Each side multiplies its own scalar by the other's point, so both must reach the same secret.
  EXPECT_EQ(p256EcdhSharedSecret(key, peer.publicKey()), p256EcdhSharedSecret(peer, key.publicKey()));

  SystemSecureRandom system;
  // Two draws from the system source; equal keys would mean that it repeats itself.
  EXPECT_NE(P256PrivateKey::generate(system).publicKey(), P256PrivateKey::generate(system).publicKey());
}

TEST(P256Test, EcdhMatchesRfc5903) {
  const Rfc5903 e;
  const auto i = P256PrivateKey::fromScalar(e.i);
  const auto r = P256PrivateKey::fromScalar(e.r);
  const auto gi = P256PublicKey::fromJwkCoordinates(e.gix, e.giy);
  const auto gr = P256PublicKey::fromJwkCoordinates(e.grx, e.gry);
  EXPECT_EQ(p256EcdhSharedSecret(i, gr), e.girx);
  EXPECT_EQ(p256EcdhSharedSecret(r, gi), e.girx);
  // Tampered: another peer gives another secret.
  EXPECT_NE(p256EcdhSharedSecret(i, gi), e.girx);
}

TEST(P256Test, InvalidScalarsAndMovedFromKeysAreRefused) {
  Bytes one(32, 0);
  // Big-endian, so the last byte makes this the scalar 1, the lowest valid one.
  one[31] = 1;
  const Bytes orderMinusOne = [] {
    Bytes b = groupOrder;
    // The order ends in 0x51, so subtracting 1 gives 0x50 and borrows nothing from the byte
    // before.
    b[31] -= 1;
    return b;
  }();
  EXPECT_NO_THROW(P256PrivateKey::fromScalar(one));
  EXPECT_NO_THROW(P256PrivateKey::fromScalar(orderMinusOne));
  // Zero, n and a value above n fail the range check; the 31-byte, 33-byte and empty rows fail on
  // length.
  const Bytes refused[] = {Bytes(32, 0), groupOrder, Bytes(32, 0xff), Bytes(31, 1), Bytes(33, 1), {}};
  for (const auto& scalar : refused) {
    // The rows have no names, so the bytes themselves label a failure.
    SCOPED_TRACE(::testing::PrintToString(scalar));
    EXPECT_THROW(P256PrivateKey::fromScalar(scalar), ArgumentError);
  }

  const Rfc5903 e;
  // Not const, so that the next line really moves the scalar out.
  auto key = P256PrivateKey::fromScalar(e.i);
  auto moved = std::move(key);
  const auto peer = P256PublicKey::fromJwkCoordinates(e.grx, e.gry);
  EXPECT_EQ(p256EcdhSharedSecret(moved, peer), e.girx);
  // The scalar is now empty, and the size check refuses it before OpenSSL is called.
  EXPECT_THROW(p256EcdhSharedSecret(key, peer), StateError);  // NOLINT(bugprone-use-after-move)
}

TEST(P256Test, JwkCoordinatesOffTheCurveAreRefused) {
  const Rfc6979 v;
  struct Case {
    const char* name;
    Bytes x;
    Bytes y;
  };
  // The rows up to "all ones" have the right lengths and are refused as points; the last three
  // fail on length. The 33-byte y equals the valid one in value, but a leading zero is not
  // tolerated.
  const Case cases[] = {
      {"y changed", v.ux, flipped(v.uy, 31)},
      {"x changed", flipped(v.ux, 0), v.uy},
      {"x and y swapped", v.uy, v.ux},
      {"origin", Bytes(32, 0), Bytes(32, 0)},
      {"x equal to p", fieldPrime, v.uy},
      {"y equal to p", v.ux, fieldPrime},
      {"all ones", Bytes(32, 0xff), Bytes(32, 0xff)},
      {"x 31 bytes", Bytes(v.ux.begin() + 1, v.ux.end()), v.uy},
      {"y 33 bytes", v.ux, concatBytes({Bytes{0}, v.uy})},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(P256PublicKey::fromJwkCoordinates(c.x, c.y), ArgumentError);
  }
}

// RFC 7638 section 3: members in lexicographic order, no white space. The key
// is the P-256 example of RFC 7517 appendix A.1; the thumbprint was computed
// independently (Python's hashlib over the text below).
TEST(P256Test, JwkThumbprintIsTheSha256OfTheCanonicalMembers) {
  const auto key =
      P256PublicKey::fromJwkCoordinates(hex("30a0424cd21c2944838a2d75c92b37e76ea20d9f00893a3b4eee8a3c0aafec3e"),
                                        hex("e04b65e92456d9888b52b379bdfbd51ee869ef1f0fc65b6659695b6cce081723"));
  // Compares the text before its hash, so a wrong member order or stray padding shows up readably
  // and not just as a different digest.
  EXPECT_EQ(p256JwkThumbprintJson(key),
            R"({"crv":"P-256","kty":"EC","x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",)"
            R"("y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"})");
  EXPECT_EQ(p256JwkThumbprint(key), hex("727f88fd634c0a57a1895a79d62ff4569384356d6ea447ab03cb046a6e619feb"));
  const Rfc6979 v;
  EXPECT_NE(p256JwkThumbprint(v.publicKey()), p256JwkThumbprint(key));
}

}  // namespace
}  // namespace zelvane
