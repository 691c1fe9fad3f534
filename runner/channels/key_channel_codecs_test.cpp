/*
 * Checks the codecs by exact results: the bytes or text they give, and the wording of each
 * refusal. Failures pass through failureOf, which yields the exception's kind and text, or an
 * empty string when nothing was thrown, so acceptance and refusal are compared in the same way.
 * The larger rule sets are tables whose rows are printed when they fail. Tests that need the
 * platform hand a FakeKeyChannelCrypto to the codec; it does real cryptography until a test sets a
 * failure, a digest length or a verdict. Each of those tests builds its own fake, so no injected
 * state reaches another test.
 */
#include "runner/channels/key_channel_codecs.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "app/core/hex.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/key_channel_crypto_fake.h"
#include "runner/channels/key_channel_vectors_test_support.h"

namespace zelvane {
namespace {

using namespace runner_vectors;

TEST(KeyChannelCodecsTest, IdentifierRuleTakesOnlyLowercaseCanonicalRfcIdentifiers) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The accepted rows cover versions 1, 4 and 8 and all four variant digits. The refused ones step
  // just outside: versions 0 and 9, variants 7 and c, a single upper-case digit at the end,
  // braces, missing hyphens, a leading space, a trailing line feed, one digit too few and an
  // underscore for a hyphen.
  const Case cases[] = {
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true},
      {"0a1b2c3d-4e5f-1a6b-9c7d-9e0f1a2b3c4d", true},
      {"0a1b2c3d-4e5f-8a6b-ac7d-9e0f1a2b3c4d", true},
      {"0a1b2c3d-4e5f-4a6b-bc7d-9e0f1a2b3c4d", true},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4D", false},
      {"0a1b2c3d-4e5f-0a6b-8c7d-9e0f1a2b3c4d", false},
      {"0a1b2c3d-4e5f-9a6b-8c7d-9e0f1a2b3c4d", false},
      {"0a1b2c3d-4e5f-4a6b-cc7d-9e0f1a2b3c4d", false},
      {"0a1b2c3d-4e5f-4a6b-7c7d-9e0f1a2b3c4d", false},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false},
      {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", false},
      {" 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCanonicalUuid(c.text), c.accepted) << c.text;
}

// The short inputs reach the two characters that differ from standard base64. 0xfb is 111110 11,
// giving 62 "-" and, filled with four zero bits, 48 "w". With 0xff after it the groups are 62 "-",
// 63 "_" and 60 "8".
TEST(KeyChannelCodecsTest, EncodesUnpaddedBase64Url) {
  EXPECT_EQ(Base64UrlEncode(Bytes(32, 0)), std::string(43, 'A'));
  EXPECT_EQ(Base64UrlEncode(Bytes{0xfb}), "-w");
  EXPECT_EQ(Base64UrlEncode(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(Base64UrlEncode(bytesOf("foobar")), "Zm9vYmFy");
  EXPECT_EQ(Base64UrlEncode(Bytes(64, 0xff)).size(), 86u);
  EXPECT_EQ(Base64UrlEncode({}), "");
}

// The bounds and the canonical form, in one table: each text with the byte
// bounds it is decoded under, and whether it passes.
TEST(KeyChannelCodecsTest, CanonicalDecodeHonoursBoundsAndOneSpellingPerByteString) {
  // One byte on each side of the message limit. 65,536 is 3 * 21,845 + 1, so its text has 4 *
  // 21,845 + 2 = 87,382 characters; one more byte adds one character.
  const std::string message65536 = Base64UrlEncode(Bytes(65'536, 0x5a));
  const std::string message65537 = Base64UrlEncode(Bytes(65'537, 0x5a));
  ASSERT_EQ(message65536.size(), 87'382u);
  ASSERT_EQ(message65537.size(), 87'383u);
  const std::string zeros32 = std::string(43, 'A');
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t minimum;
    std::uint64_t maximum;
    bool accepted;
  };
  // A 64-byte signature takes 86 characters, 63 bytes take 84 and 65 take 87. Lengths of 85 and 5
  // leave one character over a multiple of four, and its 6 bits cannot make a byte. Eight
  // characters are 6 bytes, one above the bound of 5. Empty text is refused even with a minimum of
  // 0.
  const Case cases[] = {
      {"65,536-byte message", message65536, 1, 65'536, true},
      {"65,537-byte message", message65537, 1, 65'536, false},
      {"empty message", "", 1, 65'536, false},
      {"empty text where no byte is needed", "", 0, 16, false},
      {"one-byte message", "AA", 1, 65'536, true},
      {"64-byte signature", std::string(86, 'A'), 64, 64, true},
      {"63-byte signature", std::string(84, 'A'), 64, 64, false},
      {"65-byte signature", std::string(87, 'A'), 64, 64, false},
      {"85-character signature", std::string(85, 'A'), 64, 64, false},
      {"32-byte coordinate", zeros32, 32, 32, true},
      {"coordinate with =", zeros32 + "=", 32, 32, false},
      {"coordinate with a line break", zeros32.substr(0, 20) + "\n" + zeros32.substr(20), 32, 32, false},
      {"coordinate with a space", " " + zeros32.substr(1), 32, 32, false},
      {"coordinate with +", "+" + zeros32.substr(1), 32, 32, false},
      {"coordinate with /", "/" + zeros32.substr(1), 32, 32, false},
      {"padded standard form", "Zm9vYg==", 1, 16, false},
      {"unpadded form of it", "Zm9vYg", 1, 16, true},
      {"leftover length", "AAAAA", 1, 16, false},
      {"text longer than the bound allows", std::string(8, 'A'), 1, 5, false},
  };
  for (const auto& c : cases) {
    // The caller's own failure text must come back unchanged, whichever rule refused the input.
    const std::string failure =
        failureOf([&] { DecodeCanonicalBase64Url(c.text, c.minimum, c.maximum, "the failure"); });
    EXPECT_EQ(failure, c.accepted ? "" : "invalid_argument: the failure") << c.name;
  }
}

// Tries all 64 characters in the last place. 43 characters carry 258 bits for 256, so the two low
// bits must be zero and every fourth character passes, 16 in all. 86 characters carry 516 bits for
// 512, so four bits must be zero and only values 0, 16, 32 and 48 pass: A, Q, g and w.
TEST(KeyChannelCodecsTest, LastCharacterMustLeaveNoSpareBits) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string coordinateLast;
  std::string signatureLast;
  for (char last : alphabet) {
    const std::string coordinate = std::string(42, 'A') + last;
    const std::string signature = std::string(85, 'A') + last;
    if (failureOf([&] { DecodeJwkCoordinate(coordinate); }).empty()) coordinateLast += last;
    if (failureOf([&] { DecodeCanonicalBase64Url(signature, 64, 64, "sig"); }).empty()) signatureLast += last;
  }
  EXPECT_EQ(coordinateLast, "AEIMQUYcgkosw048");
  EXPECT_EQ(signatureLast, "AQgw");
}

// Bounds no input can meet are reported as logic_error with a fixed text, not with the caller's
// failure "x", so a programming mistake is not taken for bad input.
TEST(KeyChannelCodecsTest, ImpossibleBoundsAreTheCallersFault) {
  EXPECT_EQ(failureOf([] { DecodeCanonicalBase64Url("AA", 2, 1, "x"); }), "logic_error: invalid base64 bounds");
  // 4,294,967,296 is one above maximumCodecLength. The next check uses the limit itself, where
  // "AA" decodes as one byte.
  EXPECT_EQ(failureOf([] { DecodeCanonicalBase64Url("AA", 1, 4'294'967'296ULL, "x"); }),
            "logic_error: invalid base64 bounds");
  EXPECT_EQ(failureOf([] { DecodeCanonicalBase64Url("AA", 1, 4'294'967'295ULL, "x"); }), "");
}

TEST(KeyChannelCodecsTest, JwkCoordinateIsExactly43CharactersOf32Bytes) {
  EXPECT_EQ(DecodeJwkCoordinate(rfc7515X).size(), 32u);
  const std::string x = rfc7515X;
  EXPECT_EQ(failureOf([&] { DecodeJwkCoordinate(x + "="); }), "invalid_argument: invalid coordinate");
  // 44 characters would be 33 bytes; the 42 left by substr(1) below would be 31.
  EXPECT_EQ(failureOf([&] { DecodeJwkCoordinate(x + "A"); }), "invalid_argument: invalid coordinate");
  EXPECT_EQ(failureOf([&] { DecodeJwkCoordinate(x.substr(1)); }), "invalid_argument: invalid coordinate");
  // The coordinate ends in "U", value 20 (010100). "V" is 21 (010101), which sets a spare bit, so
  // the length is right but the spelling is not canonical.
  EXPECT_EQ(failureOf([&] { DecodeJwkCoordinate(x.substr(0, 42) + "V"); }), "invalid_argument: invalid coordinate");
}

TEST(KeyChannelCodecsTest, Sha256GivesTheDigestOrFailsAsUnavailable) {
  FakeKeyChannelCrypto crypto;
  EXPECT_EQ(hexEncode(Sha256(crypto, std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The fake cuts the real digest to 31 bytes without throwing, so this passes only if Sha256
  // checks the length of what it receives.
  crypto.overrideDigestLength(31);
  EXPECT_EQ(failureOf([&] { Sha256(crypto, std::string_view("abc")); }), "runtime_error: sha256 unavailable");
  // Restores the real length, so that the next failure can come only from the injected exception.
  crypto.overrideDigestLength(std::nullopt);
  crypto.failSha256(true);
  EXPECT_EQ(failureOf([&] { Sha256(crypto, bytesOf("abc")); }), "runtime_error: sha256 unavailable");
}

// A text longer than the 32-bit length is refused before the platform sees
// it; one of exactly that length goes to the platform (which is made to fail
// here, so nothing hashes 4 GiB). The text is a read-only mapping of zero
// pages that are never touched.
TEST(KeyChannelCodecsTest, Sha256OfATextBeyondThe32BitLengthIsRefusedBeforeThePlatform) {
  // One byte more than the limit, 4,294,967,296, which needs a 64-bit size_t.
  const std::size_t mapped = static_cast<std::size_t>(maximumCodecLength) + 1;
  // MAP_NORESERVE asks for no swap to be set aside for the 4 GiB, and pages that are never read
  // take no memory.
  void* pages = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const char* text = static_cast<const char*>(pages);
  FakeKeyChannelCrypto crypto;
  crypto.failSha256(true);
  EXPECT_EQ(failureOf([&] { Sha256(crypto, std::string_view(text, mapped)); }),
            "invalid_argument: sha256 input too large");
  // The different failure text is the proof that this length got past the size check and reached
  // the fake.
  EXPECT_EQ(failureOf([&] { Sha256(crypto, std::string_view(text, mapped - 1)); }),
            "runtime_error: sha256 unavailable");
  ::munmap(pages, mapped);
}

// Returns a fresh valid key each time, so a test can spoil one member without affecting the
// others.
Es256PublicJwk rfc7515Jwk() { return Es256PublicJwk{"EC", "P-256", "ES256", "sig", rfc7515X, rfc7515Y}; }

TEST(KeyChannelCodecsTest, Es256PublicKeyNeedsTheFixedMembersAndAPointOfTheCurve) {
  EXPECT_EQ(failureOf([] { ImportEs256PublicKey(rfc7515Jwk()); }), "");
  struct Case {
    const char* name;
    std::string Es256PublicJwk::*member;
    std::string value;
  };
  const std::string x = rfc7515X;
  // Each row replaces one member of a valid key, so only that member can cause the refusal. In the
  // last row y takes the value of x: a well-formed coordinate, but the pair is not a point of the
  // curve.
  const Case cases[] = {
      {"use enc", &Es256PublicJwk::use, "enc"},
      {"alg ES384", &Es256PublicJwk::alg, "ES384"},
      {"crv in lower case", &Es256PublicJwk::crv, "p-256"},
      {"crv P-384", &Es256PublicJwk::crv, "P-384"},
      {"kty in lower case", &Es256PublicJwk::kty, "ec"},
      {"x padded", &Es256PublicJwk::x, x + "="},
      {"x short", &Es256PublicJwk::x, x.substr(0, 42)},
      {"point off the curve", &Es256PublicJwk::y, rfc7515X},
  };
  for (const auto& c : cases) {
    Es256PublicJwk jwk = rfc7515Jwk();
    // The member pointer picks which field of the copy this row overwrites.
    jwk.*c.member = c.value;
    EXPECT_EQ(failureOf([&] { ImportEs256PublicKey(jwk); }), "invalid_argument: invalid ES256 public key") << c.name;
  }
}

TEST(KeyChannelCodecsTest, Es256VerifiesThePublishedSignatureAndTellsFalseFromMalformed) {
  FakeKeyChannelCrypto crypto;
  EXPECT_TRUE(VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, rfc7515Signature));
  // Well-formed but not matching: false, not a failure.
  EXPECT_FALSE(VerifyEs256(crypto, rfc7515Jwk(), rfc7515ChangedMessage, rfc7515Signature));
  // r = 0 and s = n lie outside the range of a valid signature, yet both have the right length and
  // spelling. They must therefore give false and not throw, as must the all-zero signature below.
  EXPECT_FALSE(VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, rfc7515SignatureRZero));
  EXPECT_FALSE(VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, rfc7515SignatureSOrder));
  EXPECT_FALSE(VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, std::string(86, 'A')));

  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    std::string failure;
  };
  const std::string signature = rfc7515Signature;
  // The message is itself base64url text that is decoded before the check, so padding or an empty
  // text is refused there as it is in the signature. Each row spoils one of the two, and the
  // failure text must name that one.
  const Case cases[] = {
      {"63-byte signature", rfc7515Message, rfc7515Signature63, "invalid_argument: invalid ES256 signature"},
      {"65-byte signature", rfc7515Message, rfc7515Signature65, "invalid_argument: invalid ES256 signature"},
      {"85 characters", rfc7515Message, signature.substr(0, 85), "invalid_argument: invalid ES256 signature"},
      {"padded signature", rfc7515Message, signature + "==", "invalid_argument: invalid ES256 signature"},
      {"empty message", "", rfc7515Signature, "invalid_argument: invalid ES256 message"},
      {"padded message", std::string(rfc7515Message) + "==", rfc7515Signature,
       "invalid_argument: invalid ES256 message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { VerifyEs256(crypto, rfc7515Jwk(), c.message, c.signature); }), c.failure) << c.name;
  }
  // The message and signature still match this key's point; the "use" member alone must stop the
  // check, with an exception and not with false.
  Es256PublicJwk encryptionKey = rfc7515Jwk();
  encryptionKey.use = "enc";
  EXPECT_EQ(failureOf([&] { VerifyEs256(crypto, encryptionKey, rfc7515Message, rfc7515Signature); }),
            "invalid_argument: invalid ES256 public key");
}

// The inputs are the ones that verify as true above, so only the injected status can change the
// outcome. Returning false here would make a broken platform look like a bad signature.
TEST(KeyChannelCodecsTest, PlatformFailuresOfTheVerifierAreFailuresNotFalse) {
  FakeKeyChannelCrypto crypto;
  crypto.overrideEs256(Es256Status::failed);
  EXPECT_EQ(failureOf([&] { VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, rfc7515Signature); }),
            "runtime_error: ES256 verification failed");
  crypto.overrideEs256(Es256Status::unavailable);
  EXPECT_EQ(failureOf([&] { VerifyEs256(crypto, rfc7515Jwk(), rfc7515Message, rfc7515Signature); }),
            "runtime_error: ES256 unavailable");
}

// The text has 15 characters, so the buffer must end as 15 zero bytes and not as an empty one.
TEST(KeyChannelCodecsTest, WipeZeroFillsAndKeepsTheLength) {
  Bytes buffer = bytesOf("secret material");
  WipeBytes(buffer);
  EXPECT_EQ(buffer, Bytes(15, 0));
}

}  // namespace
}  // namespace zelvane
