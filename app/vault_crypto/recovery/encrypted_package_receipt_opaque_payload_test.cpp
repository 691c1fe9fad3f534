#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/errors.h"

namespace zelvane {
namespace {

EncryptedPackageReceipt receiptWith(std::optional<std::string> ciphertext) {
  EncryptedPackageReceipt receipt;
  receipt.packageId = "package-1";
  receipt.userId = "user-1";
  receipt.packageRef = "z7.vaultpkg.v1.ref";
  receipt.version = 2;
  receipt.algorithm = " xchacha20poly1305 ";
  receipt.keyId = "z7.kpack.v1.key";
  receipt.nonceB64 = "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYX\n";
  receipt.ciphertextB64 = std::move(ciphertext);
  receipt.createdAt = UtcInstant::fromSeconds(1740824430);
  return receipt;
}

// The envelope's ciphertext is split from its 16-byte tag, both written again
// as padded standard base64; the other texts are trimmed, the version one
// lower.
TEST(EncryptedPackageReceiptOpaquePayload, SplitsTheTagFromTheCiphertextInEveryAcceptedSpelling) {
  struct Case {
    std::string name;
    std::string ciphertext;
    std::string body;
    std::string tag;
  };
  const Case cases[] = {
      {"padded standard", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj",
       "AAECAwQFBgcICQoLDA0ODxAREhM=", "FBUWFxgZGhscHR4fICEiIw=="},
      {"blanks around it", "  AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj\r\n",
       "AAECAwQFBgcICQoLDA0ODxAREhM=", "FBUWFxgZGhscHR4fICEiIw=="},
      {"unpadded URL-safe", "-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e",
       "+/8AAQIDBAUGBwgJCgsMDQ4=", "DxAREhMUFRYXGBkaGxwdHg=="},
      {"padded standard, the same bytes", "+/8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e",
       "+/8AAQIDBAUGBwgJCgsMDQ4=", "DxAREhMUFRYXGBkaGxwdHg=="},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receiptWith(c.ciphertext));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->ciphertextBase64(), c.body);
    EXPECT_EQ(payload->macBase64(), c.tag);
    EXPECT_EQ(payload->nonceBase64(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
    EXPECT_EQ(payload->algorithm(), "xchacha20poly1305");
    EXPECT_EQ(payload->keyId(), "z7.kpack.v1.key");
    EXPECT_EQ(payload->version(), 1);
    EXPECT_EQ(payload->createdAt(), UtcInstant::fromSeconds(1740824430));
    // Taking the receipt's text gives the same payload and leaves it none.
    EncryptedPackageReceipt receipt = receiptWith(c.ciphertext);
    EXPECT_EQ(takeOpaqueVaultPayloadOrNull(receipt), payload);
    EXPECT_FALSE(receipt.ciphertextB64.has_value());
  }
}

TEST(EncryptedPackageReceiptOpaquePayload, NoPayloadForACiphertextThatIsNotOne) {
  struct Case {
    std::string name;
    std::optional<std::string> ciphertext;
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"blank", " \t "},
      {"only a tag (16 bytes)", "AAECAwQFBgcICQoLDA0ODw=="},
      {"a symbol outside both alphabets", "AAECAwQFBgcICQoLDA0ODxAREh*="},
      {"padding inside", "AAEC=wQFBgcICQoLDA0ODxAREhM="},
      {"a blank inside", "AAECAwQFBgcI CQoLDA0ODxAREhM="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(toOpaqueVaultPayloadOrNull(receiptWith(c.ciphertext)).has_value());
    EncryptedPackageReceipt receipt = receiptWith(c.ciphertext);
    EXPECT_FALSE(takeOpaqueVaultPayloadOrNull(receipt).has_value());
    EXPECT_FALSE(receipt.ciphertextB64.has_value());
  }
  // Under 16 bytes of body, the payload's own refusal passes on.
  EncryptedPackageReceipt shortBody = receiptWith("AAECAwQFBgcICQoLDA0ODxA=");
  EXPECT_THROW(toOpaqueVaultPayloadOrNull(shortBody), ArgumentError);
  EXPECT_THROW(takeOpaqueVaultPayloadOrNull(shortBody), ArgumentError);
  EXPECT_FALSE(shortBody.ciphertextB64.has_value());
  EncryptedPackageReceipt noVersion = receiptWith("AAECAwQFBgcICQoLDA0ODxAREhM=");
  noVersion.version.reset();
  EXPECT_FALSE(toOpaqueVaultPayloadOrNull(noVersion).has_value());
}

}  // namespace
}  // namespace zelvane
