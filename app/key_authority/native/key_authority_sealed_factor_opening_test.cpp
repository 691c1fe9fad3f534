/*
 * Seals factors to a fake recipient key and opens them through the recipient over a fake method
 * channel, checking the result, the exact failure text, the recorded stage and whether the
 * platform was asked for ECDH. The fixture's clock starts at kStart and moves only virtually, so
 * expiry is always given as an offset from that second. Call counts and captured stages pile up
 * within a test, so the table tests take the counts before each opening and compare the
 * difference. Tests that open again after a delay first set the clock back.
 */
#include "app/key_authority/native/key_authority_sealed_factor_opening.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"
#include "app/key_authority/native/z7_native_key_authority_recipient.h"
#include "app/platform/method_channel_fake.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/z7_sealed_factor_test_support.h"

namespace zelvane {
namespace {

using namespace test;

constexpr char kOwner[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kDevice[] = "11111111-2222-4333-8444-555555555555";
constexpr char kInstall[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// Together with kChallenge and kInstall this doubles as a well-formed wrong value: the tampering
// table puts one id in the place of another, so a case fails on a mismatch and not on a malformed
// id.
constexpr char kKeyReference[] = "7a000000-0000-4000-8000-0000000000c1";
constexpr char kChallenge[] = "7a000000-0000-4000-8000-0000000000b1";
// The device generation in the recipient's identity. The sealed factor carries its own generation,
// 3 in inputs(), and a factor still opens although the two numbers differ.
constexpr std::int64_t kGeneration = 2;
// 2026-03-01T12:00:00Z
constexpr std::int64_t kStart = 1'772'366'400;
constexpr std::int64_t kHour = 3600;

// Expected messages carry the exception's type name in front, because failure() returns text() and
// the tests compare the whole string.
std::string failureText(const std::string& message) { return "Z7NativeKeyAuthorityRecipientException: " + message; }

bool allZero(const Bytes& bytes) {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// Works on its own copy, so the caller's bytes stay as they were. An index past the end throws
// through at() and does not write outside the buffer.
Bytes flipBit(Bytes bytes, std::size_t index) {
  bytes.at(index) ^= 0x01;
  return bytes;
}

class SealedFactorOpeningTest : public ::testing::Test {
 protected:
  // Fills the plaintext with 0xa0 to 0xbf, so no byte is zero and a wiped buffer cannot be
  // mistaken for the opened factor. The key has to exist before recipientKey() runs, as that
  // dereferences the lookup's result without a check.
  SealedFactorOpeningTest() {
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(0xa0 + i);
    native.createKey(FakeKeyAuthorityRecipientNative::transcriptOf(kOwner, kDevice, kInstall, kGeneration));
  }

  static Z7KeyAuthorityRecipientIdentity identity() {
    return Z7KeyAuthorityRecipientIdentity(kOwner, kDevice, kInstall, kGeneration);
  }
  P256PublicKey recipientKey() const {
    return *native.publicKeyOf(FakeKeyAuthorityRecipientNative::transcriptOf(kOwner, kDevice, kInstall, kGeneration));
  }
  // Builds inputs that pass the binding check, since the digest comes from the fixture's real
  // public key. A negative expiresIn gives a factor that is already expired at kStart; -1 means
  // expiresAt is one second before it.
  SealedFactorInputs inputs(std::int64_t expiresIn = 300,
                            KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor) const {
    SealedFactorInputs s;
    s.purpose = purpose;
    s.ownerId = kOwner;
    s.recipientId = kDevice;
    s.generation = 3;
    s.keyReference = kKeyReference;
    s.challengeId = kChallenge;
    s.expiresAt = kStart + expiresIn;
    s.recipientKeySha256 = base64UrlEncodeUnpadded(p256JwkThumbprint(recipientKey()));
    return s;
  }
  KeyAuthoritySealedFactor seal(const SealedFactorInputs& s) {
    return sealFactorForTest(recipientKey(), plaintext, s, random);
  }

  // Runs the opening to its end before returning, which keeps the local observer alive for as long
  // as the task holds a reference to it.
  Bytes open(const KeyAuthoritySealedFactor& factor, bool replay = false) {
    ZelvaneAuthFlowFailureObserver observer = capture.observer();
    return scheduler.runTaskUntilIdle(
        readAndDispose(replay ? recipient.openLevel2ReplayedShareB(observer, identity(), factor)
                              : recipient.openSealedFactor(observer, identity(), factor)));
  }
  // The failure text of an opening, or what happened instead.
  std::string failure(const KeyAuthoritySealedFactor& factor, bool replay = false) {
    // Any other standard exception gets the prefix "other: ", so an unexpected failure cannot
    // match an expected text. A successful opening gives "opened", which lets one table hold both
    // outcomes.
    try {
      open(factor, replay);
    } catch (const Z7NativeKeyAuthorityRecipientException& e) {
      return e.text();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "opened";
  }

  // Members are built in the order they are declared: native needs the channel and the scheduler,
  // platform the channel, and recipient the platform and the clock. Moving one above what it
  // refers to would hand out a reference to an object not yet built.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStart)};
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, scheduler};
  MethodChannelZ7KeyAuthorityRecipientPlatform platform{channel};
  Z7NativeKeyAuthorityRecipient recipient{platform, scheduler.clock()};
  SystemSecureRandom random;
  AuthFlowStageCapture capture;
  Bytes plaintext = Bytes(32, 0);
};

TEST(SealedFactorAad, IsTheTenLineText) {
  KeyAuthoritySealedFactor factor;
  factor.purpose = KeyAuthorityPurpose::level2OwnerKey;
  factor.ownerId = kOwner;
  factor.recipientId = kDevice;
  factor.generation = 12;
  factor.keyReference = kKeyReference;
  factor.challengeId = kChallenge;
  // A fraction of a second is dropped.
  factor.expiresAt = UtcInstant::fromMicroseconds(kStart * 1'000'000 + 999'999);
  factor.recipientKeySha256 = "kCqFyjNu9N_rGBEnVR2MWbFb-vDDVNh-yTEUUM2v3zk";
  // The AAD is authenticated byte for byte, so field order, labels and the newline after the last
  // field all matter. Rounding the expiry up would give 1772366401 here and fail the comparison.
  EXPECT_EQ(buildZ7SealedFactorAad(factor),
            "zelvane.z7.sealed-key.p256-hkdf-aesgcm.v1\n"
            "purpose:level2-owner-key\n"
            "owner:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n"
            "recipient:11111111-2222-4333-8444-555555555555\n"
            "generation:12\n"
            "key-reference:7a000000-0000-4000-8000-0000000000c1\n"
            "challenge:7a000000-0000-4000-8000-0000000000b1\n"
            "expires-at:1772366400\n"
            "recipient-key-sha256:kCqFyjNu9N_rGBEnVR2MWbFb-vDDVNh-yTEUUM2v3zk\n");
}

// Pins the salt to a fixed value: another salt yields another HKDF key, and factors sealed with
// the present one would stop opening.
TEST(SealedFactorSalt, IsTheDigestOfTheSharedLabel) {
  EXPECT_EQ(hexEncode(z7SealedFactorSalt()), "385a9012506581063a328eb7d83fb2baab6e738cf6f05b7739de5e318c3526df");
}

TEST_F(SealedFactorOpeningTest, OpensAFactorSealedToTheInstallation) {
  EXPECT_EQ(open(seal(inputs())), plaintext);
  // The key is read before the secret is derived, and nothing else crosses the channel. This is
  // checked after the first opening only, because the later ones add to the same list.
  EXPECT_EQ(native.methods(), (std::vector<QString>{"readKey", "deriveSecret"}));
  EXPECT_TRUE(capture.lines().empty());
  // A level-2 share opens both ways while it has not expired.
  const auto share = seal(inputs(300, KeyAuthorityPurpose::level2OwnerKey));
  EXPECT_EQ(open(share), plaintext);
  EXPECT_EQ(open(share, /*replay=*/true), plaintext);
}

TEST_F(SealedFactorOpeningTest, ExpiryRules) {
  const std::string expired = failureText("The sealed Key Authority factor has expired.");
  struct Case {
    const char* name;
    std::int64_t expiresIn;
    KeyAuthorityPurpose purpose;
    bool replay;
    std::int64_t clockMicros;  // beyond kStart
    std::string expected;
  };
  // An expiry equal to the current second already counts as expired: offset 0 fails and offset 1
  // opens, even with 999,999 microseconds gone. A replay gets 48 hours more with the same edge, so
  // -48 h + 1 s opens and -48 h does not. A live factor is refused as a replay although it has 300
  // seconds left, and an expired level-2 share is refused when opened the ordinary way.
  const Case cases[] = {
      {"expires this second", 0, KeyAuthorityPurpose::liveFactor, false, 0, expired},
      {"expired a second ago", -1, KeyAuthorityPurpose::liveFactor, false, 0, expired},
      {"expires next second", 1, KeyAuthorityPurpose::liveFactor, false, 0, "opened"},
      {"the fraction of now is dropped", 1, KeyAuthorityPurpose::liveFactor, false, 999'999, "opened"},
      {"replay 47 h after expiry", -47 * kHour, KeyAuthorityPurpose::level2OwnerKey, true, 0, "opened"},
      {"replay just inside 48 h", -48 * kHour + 1, KeyAuthorityPurpose::level2OwnerKey, true, 0, "opened"},
      {"replay exactly 48 h after expiry", -48 * kHour, KeyAuthorityPurpose::level2OwnerKey, true, 0, expired},
      {"replay 49 h after expiry", -49 * kHour, KeyAuthorityPurpose::level2OwnerKey, true, 0, expired},
      {"replay of a live factor", 300, KeyAuthorityPurpose::liveFactor, true, 0, expired},
      {"ordinary opening of an expired share", -1, KeyAuthorityPurpose::level2OwnerKey, false, 0, expired},
  };
  for (const auto& c : cases) {
    // Set for each case, so that the fraction used by one row does not carry over into the next.
    scheduler.clock().set(UtcInstant::fromMicroseconds(kStart * 1'000'000 + c.clockMicros));
    const int derivesBefore = native.callsOf("deriveSecret");
    const std::size_t linesBefore = capture.lines().size();
    EXPECT_EQ(failure(seal(inputs(c.expiresIn, c.purpose)), c.replay), c.expected) << c.name;
    if (c.expected == expired) {
      // Expiry is decided before the private key is used, so the count of derivations must not
      // move.
      EXPECT_EQ(native.callsOf("deriveSecret"), derivesBefore) << c.name;
      // An ASSERT, because it leaves the test at once and back() is then never called on an empty
      // list.
      ASSERT_EQ(capture.stages().size(), linesBefore + 1) << c.name;
      EXPECT_EQ(capture.stages().back(), "z7RecipientExpiry") << c.name;
    }
  }
}

TEST_F(SealedFactorOpeningTest, AFactorThatExpiresWhileThePlatformIsAskedIsUnavailable) {
  const std::string unavailable = failureText("The sealed Key Authority factor is unavailable.");
  // The factor has 5 seconds left and the platform takes 10. It passes the check at the start and
  // is refused by the one after decryption, which gives the other text and stage.
  native.holdNext("deriveSecret", std::chrono::seconds(10));
  EXPECT_EQ(failure(seal(inputs(5))), unavailable);
  EXPECT_EQ(capture.stages(), (std::vector<std::string>{"z7RecipientPlaintextValidation"}));

  // A replayed share whose 48 hours run out meanwhile, likewise.
  scheduler.clock().set(UtcInstant::fromSeconds(kStart));
  // Five seconds of the 48 hours remain. Either hold of 3 seconds would fit alone, but together
  // they take 6, so the window closes during the second call.
  native.holdNext("readKey", std::chrono::seconds(3));
  native.holdNext("deriveSecret", std::chrono::seconds(3));
  EXPECT_EQ(failure(seal(inputs(-48 * kHour + 5, KeyAuthorityPurpose::level2OwnerKey)), /*replay=*/true), unavailable);
  EXPECT_EQ(capture.stages().back(), "z7RecipientPlaintextValidation");
}

TEST_F(SealedFactorOpeningTest, EachTamperingFailsAtItsStage) {
  const std::string operationFailed = failureText("Native Key Authority recipient operation failed.");
  const std::string context = failureText("The sealed Key Authority factor context is invalid.");
  const std::string binding = failureText("The sealed Key Authority factor recipient is invalid.");
  const std::string notOpened = failureText("The sealed Key Authority factor could not be opened.");
  const std::string publicKey = failureText("Native Key Authority recipient public key is invalid.");
  const auto envelope = [](const std::string& text) { return *base64UrlDecodeCanonical(text); };
  // A well-formed 32-byte digest that matches nothing, so the cases using it fail on the
  // comparison and not on decoding.
  const auto other = base64UrlEncodeUnpadded(Bytes(32, 0x33));
  // For a given x the curve holds only y and p - y, so changing the lowest bit of y practically
  // always leaves the curve.
  const std::string offCurveY = [&] {
    Bytes y = recipientKey().y();
    y.back() ^= 0x01;
    return base64UrlEncodeUnpadded(y);
  }();
  // Its public key is a valid point, so ECDH succeeds with a different secret and the mismatch
  // shows up only when the GCM tag is checked.
  const auto stranger = P256PrivateKey::generate(random);
  struct Case {
    const char* name;
    std::function<void(KeyAuthoritySealedFactor&)> tamper;
    std::string expected;
    std::string stage;
    // Whether deriveSecret reached the platform. The off-curve point does reach it, while the key
    // with an extra member is refused before the call.
    bool ecdhAsked;
  };
  // Rows follow the stages: binding, AAD, envelope decoding, ECDH, GCM. Changed context fields
  // fail at the AAD stage because the factor keeps its old digest. Nonce and ciphertext are not
  // part of the AAD, so damage to them gets further. The envelope is 32 bytes of ciphertext and a
  // 16-byte tag, 48 in all, hence the neighbours 47 and 49; index 47 is the last tag byte and
  // index 0 the first ciphertext byte.
  const Case cases[] = {
      {"owner", [](auto& f) { f.ownerId = kInstall; }, binding, "z7RecipientBinding", false},
      {"recipient", [](auto& f) { f.recipientId = kInstall; }, binding, "z7RecipientBinding", false},
      {"recipient key digest", [&](auto& f) { f.recipientKeySha256 = other; }, binding, "z7RecipientBinding", false},
      {"generation, digest kept", [](auto& f) { f.generation = 4; }, context, "z7RecipientAad", false},
      {"key reference", [](auto& f) { f.keyReference = kChallenge; }, context, "z7RecipientAad", false},
      {"challenge", [](auto& f) { f.challengeId = kKeyReference; }, context, "z7RecipientAad", false},
      {"expiry a second later", [](auto& f) { f.expiresAt = f.expiresAt + std::chrono::seconds(1); }, context,
       "z7RecipientAad", false},
      {"purpose", [](auto& f) { f.purpose = KeyAuthorityPurpose::level2OwnerKey; }, context, "z7RecipientAad", false},
      {"digest of other data", [&](auto& f) { f.aadSha256 = other; }, context, "z7RecipientAad", false},
      {"47-byte ciphertext", [&](auto& f) { f.ciphertext = base64UrlEncodeUnpadded(Bytes(47, 1)); }, operationFailed,
       "z7RecipientEnvelopeDecode", false},
      {"49-byte ciphertext", [&](auto& f) { f.ciphertext = base64UrlEncodeUnpadded(Bytes(49, 1)); }, operationFailed,
       "z7RecipientEnvelopeDecode", false},
      {"padded ciphertext", [](auto& f) { f.ciphertext += "="; }, operationFailed, "z7RecipientEnvelopeDecode", false},
      {"11-byte nonce", [&](auto& f) { f.nonce = base64UrlEncodeUnpadded(Bytes(11, 1)); }, operationFailed,
       "z7RecipientEnvelopeDecode", false},
      {"an off-curve ephemeral point", [&](auto& f) { f.ephemeralPublicKey["y"] = offCurveY; }, operationFailed,
       "z7RecipientEcdh", true},
      {"an ephemeral key with alg", [](auto& f) { f.ephemeralPublicKey["alg"] = "ECDH-ES"; }, publicKey,
       "z7RecipientEcdh", false},
      {"another ephemeral key",
       [&](auto& f) {
         // Both coordinates are replaced together, since a mixed pair would be off the curve and
         // fail at the ECDH stage.
         f.ephemeralPublicKey["x"] = base64UrlEncodeUnpadded(stranger.publicKey().x());
         f.ephemeralPublicKey["y"] = base64UrlEncodeUnpadded(stranger.publicKey().y());
       },
       notOpened, "z7RecipientGcm", true},
      {"a tag bit", [&](auto& f) { f.ciphertext = base64UrlEncodeUnpadded(flipBit(envelope(f.ciphertext), 47)); },
       notOpened, "z7RecipientGcm", true},
      {"a ciphertext bit", [&](auto& f) { f.ciphertext = base64UrlEncodeUnpadded(flipBit(envelope(f.ciphertext), 0)); },
       notOpened, "z7RecipientGcm", true},
      {"a nonce bit", [&](auto& f) { f.nonce = base64UrlEncodeUnpadded(flipBit(envelope(f.nonce), 5)); }, notOpened,
       "z7RecipientGcm", true},
  };
  for (const auto& c : cases) {
    // Sealed afresh for each row, because the tampering changes the factor in place.
    KeyAuthoritySealedFactor factor = seal(inputs());
    c.tamper(factor);
    const int derivesBefore = native.callsOf("deriveSecret");
    const std::size_t linesBefore = capture.lines().size();
    EXPECT_EQ(failure(factor), c.expected) << c.name;
    EXPECT_EQ(native.callsOf("deriveSecret") - derivesBefore, c.ecdhAsked ? 1 : 0) << c.name;
    // One line for the failure, at its stage.
    ASSERT_EQ(capture.stages().size(), linesBefore + 1) << c.name;
    EXPECT_EQ(capture.stages().back(), c.stage) << c.name;
  }
}

TEST_F(SealedFactorOpeningTest, AMissingKeyFailsWhileReading) {
  const auto factor = seal(inputs());
  native.failNext("readKey", "z7_key_authority_recipient_missing");
  // Starts false, so an opening that throws nothing also fails the test.
  bool missing = false;
  try {
    open(factor);
  } catch (const Z7NativeKeyAuthorityRecipientException& e) {
    EXPECT_EQ(e.text(), failureText("The existing recipient key does not exist."));
    missing = e.isMissingKey();
  }
  EXPECT_TRUE(missing);
  EXPECT_EQ(capture.stages(), (std::vector<std::string>{"z7RecipientReadKey"}));
}

TEST_F(SealedFactorOpeningTest, EveryBufferEndsZeroed) {
  struct Seen {
    std::vector<std::size_t> sizes;
    bool zero = true;
  };
  Seen seen;
  // Overwrites the record at each opening, so the sizes below belong to the latest one. Sizes are
  // kept next to the zero flag because an empty buffer also passes allZero() and would hide a
  // buffer that was never filled.
  recipient.setOpeningInspector([&seen](const Z7SealedFactorOpeningBuffers& b) {
    seen = Seen{};
    for (const Bytes* buffer : {&b.sharedSecret, &b.salt, &b.aad, &b.nonce, &b.ciphertext, &b.key, &b.plaintext}) {
      seen.sizes.push_back(buffer->size());
      seen.zero = seen.zero && allZero(*buffer);
    }
  });
  const auto factor = seal(inputs());
  const std::size_t aadLength = sealedFactorAadOf(inputs()).size();

  EXPECT_EQ(open(factor), plaintext);
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{32, 32, aadLength, 12, 48, 32, 32}));
  EXPECT_TRUE(seen.zero);
  // The secret as it crossed the channel, too.
  ASSERT_EQ(native.lastSecret().size(), 32);
  EXPECT_EQ(native.lastSecret(), QByteArray(32, '\0'));
  // A zeroed secret proves wiping only if the secret was not zero to begin with, which this value,
  // kept apart by the fake, shows.
  EXPECT_FALSE(allZero(native.lastSecretValue()));

  KeyAuthoritySealedFactor tampered = factor;
  tampered.ciphertext = base64UrlEncodeUnpadded(flipBit(*base64UrlDecodeCanonical(factor.ciphertext), 47));
  EXPECT_EQ(failure(tampered), failureText("The sealed Key Authority factor could not be opened."));
  // The tag check fails, so no plaintext is produced and its size is 0, while the buffers filled
  // before that step are still present and wiped.
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{32, 32, aadLength, 12, 48, 32, 0}));
  EXPECT_TRUE(seen.zero);
  EXPECT_EQ(native.lastSecret(), QByteArray(32, '\0'));

  // The hold of 400 seconds outlasts the 300-second expiry. Decryption has succeeded by then, so a
  // 32-byte plaintext exists and must be wiped although the caller gets a failure.
  native.holdNext("deriveSecret", std::chrono::seconds(400));
  EXPECT_EQ(failure(factor), failureText("The sealed Key Authority factor is unavailable."));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{32, 32, aadLength, 12, 48, 32, 32}));
  EXPECT_TRUE(seen.zero);

  KeyAuthoritySealedFactor otherContext = factor;
  // 9 has as many digits as the original 3, so the AAD keeps its length and aadLength still
  // applies. The digest no longer matches, and only the AAD buffer has been filled when the
  // opening stops.
  otherContext.generation = 9;
  // The hold above moved the clock past the factor's expiry; without this reset the factor would
  // be expired as well as altered.
  scheduler.clock().set(UtcInstant::fromSeconds(kStart));
  EXPECT_EQ(failure(otherContext), failureText("The sealed Key Authority factor context is invalid."));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{0, 0, aadLength, 0, 0, 0, 0}));
  EXPECT_TRUE(seen.zero);
}

}  // namespace
}  // namespace zelvane
