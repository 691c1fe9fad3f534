#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/vault_crypto/vault_package_envelope.h"

namespace zelvane {
namespace {

// Ciphertext bytes 0..99, tag bytes 0xa0..0xaf, nonce bytes 0..23.
constexpr char kCiphertext[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
    "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVW"
    "V1hZWltcXV5fYGFiYw==";
constexpr char kTag[] = "oKGio6SlpqeoqaqrrK2urw==";
constexpr char kNonce[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";

OpaqueVaultPayload payload(std::string ciphertext, std::string tag) {
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = std::move(ciphertext),
                                                    .createdAt = UtcInstant{},
                                                    .keyId = "z7k_0123456789abcdef",
                                                    .macBase64 = std::move(tag),
                                                    .nonceBase64 = kNonce});
}

TEST(VaultPackageEnvelope, CarriesTheCiphertextWithItsTagAppendedOnTheWire) {
  const EncryptedPackageEnvelope envelope = serverEnvelopeFromOpaquePayload(payload(kCiphertext, kTag));
  EXPECT_EQ(base64DecodeLenient(envelope.ciphertextB64())->size(), 116u);
  EXPECT_EQ(
      envelope.toJson().dump(),
      R"({"version":2,"algorithm":"xchacha20poly1305","key_id":"z7k_0123456789abcdef",)"
      R"("nonce_b64":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","ciphertext_b64":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGx)"
      R"(wdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY6ChoqOkpaan)"
      R"(qKmqq6ytrq8="})");
}

// The envelope's text is the padded standard base64 of ciphertext and tag,
// whatever form of base64 the draft holds and whatever the ciphertext's
// length: a canonical draft's text is taken as it is up to its last group,
// any other is decoded and encoded again.
TEST(VaultPackageEnvelope, EveryFormOfTheDraftsTextGivesTheSameEnvelopeText) {
  // 18 bytes (0..17) in whole groups, then the last group.
  const std::string whole = "AAECAwQFBgcICQoLDA0ODxAR";
  const std::string threeBytes = whole + "+/+/oKGio6SlpqeoqaqrrK2urw==";
  const std::string twoBytes = whole + "+/+goaKjpKWmp6ipqqusra6v";
  const std::string oneByte = whole + "+6ChoqOkpaanqKmqq6ytrq8=";
  struct Case {
    std::string name;
    std::string ciphertext;
    std::string expected;
  };
  const Case cases[] = {
      {"three bytes in the last group", whole + "+/+/", threeBytes},
      {"two bytes in the last group", whole + "+/8=", twoBytes},
      {"one byte in the last group", whole + "+w==", oneByte},
      {"unpadded", whole + "+w", oneByte},
      {"unpadded, two bytes", whole + "+/8", twoBytes},
      {"url-safe alphabet in the last group", whole + "-w==", oneByte},
      {"url-safe alphabet in a whole group", "AAECAwQFBgcICQoLDA0ODxAR-_-_", threeBytes},
      {"url-safe alphabet in a whole group before a partial one",
       "AAECAwQFBgcICQoLDA0ODxAR-_-_+w==", "AAECAwQFBgcICQoLDA0ODxAR+/+/+6ChoqOkpaanqKmqq6ytrq8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serverEnvelopeFromOpaquePayload(payload(c.ciphertext, kTag)).ciphertextB64(), c.expected);
  }
}

// A megabyte of ciphertext on, the conversion runs on a worker; the envelope
// is the same as on the caller's thread.
TEST(VaultPackageEnvelope, TheWorkersEnvelopeIsTheSameForSmallAndLargeDrafts) {
  Bytes large(1536 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + 5);
  for (const OpaqueVaultPayload& draft : {payload(kCiphertext, kTag), payload(base64EncodePadded(large), kTag)}) {
    const EncryptedPackageEnvelope onWorker = runToCompletion(serverEnvelopeFromOpaquePayloadOnWorker(draft));
    EXPECT_EQ(onWorker, serverEnvelopeFromOpaquePayload(draft));
  }
}

}  // namespace
}  // namespace zelvane
