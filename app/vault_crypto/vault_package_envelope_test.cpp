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
