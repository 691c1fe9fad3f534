/*
 * Feeds receipts to the conversion that copies the ciphertext text and to the one that takes it,
 * and holds the answers against each other or against expected texts. receiptWith builds each
 * receipt, so mostly the ciphertext varies while the other fields stay fixed. After a take the
 * receipt must hold no ciphertext, whether the answer was a payload, none or an exception.
 */
#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The algorithm and nonce are wrapped in blanks, so the bare texts expected below show that the
// conversion trims them. The nonce is 32 symbols, 24 bytes, the nonce length of XChaCha20.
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
  // The first two texts decode to the 36 bytes 0 to 35: less the tag's 16, a body of 20 is left
  // and the tag starts at byte 20. The last two decode to the same 33 bytes, a body of 17; 33 is a
  // multiple of 3, so neither needs padding.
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

// Long ciphertexts, whose body ends at each place in a group of three bytes:
// a text in the server's form, one with a URL-safe symbol or a set spare bit
// (read leniently, as the same bytes) and one with a bad symbol early on.
TEST(EncryptedPackageReceiptOpaquePayload, ALongCiphertextGivesTheSameTextsWhereverItsBodyEnds) {
  // With the tag these make 76, 77, 78 and 79 bytes, so the last base64 group holds 1, 2, 3 and 1
  // bytes. The bodies of 61 and 62 bytes end inside a group, where the tag's text can't simply be
  // cut from the whole.
  for (std::size_t bodyLength : {60u, 61u, 62u, 63u}) {
    SCOPED_TRACE(bodyLength);
    Bytes combined;
    // The cast keeps the low eight bits. Byte 0 is 251, whose upper six bits are 62, the symbol +,
    // so the text starts with a symbol that the two alphabets write differently.
    for (std::size_t i = 0; i < bodyLength + 16; ++i) combined.push_back(static_cast<std::uint8_t>(i * 151 + 251));
    const std::string body = base64EncodePadded(ByteView(combined.data(), bodyLength));
    const std::string tag = base64EncodePadded(ByteView(combined.data() + bodyLength, 16));
    const std::string canonical = base64EncodePadded(combined);
    std::string urlSafeSymbol = canonical;
    const std::size_t plus = urlSafeSymbol.find_first_of("+/");
    // Also stops on npos, before it could be used as an index.
    ASSERT_LT(plus, 40u);
    urlSafeSymbol[plus] = urlSafeSymbol[plus] == '+' ? '-' : '_';
    struct Case {
      const char* name;
      std::string ciphertext;
      bool accepted;
    };
    std::vector<Case> cases = {
        {"server's form", canonical, true},
        {"trimmed", " " + canonical + "\n", true},
        {"URL-safe symbol early on", urlSafeSymbol, true},
        {"bad symbol early on", "*" + canonical.substr(1), false},
        {"padding early on", "=" + canonical.substr(1), false},
        {"blank early on", canonical.substr(0, 8) + " " + canonical.substr(9), false},
    };
    // A last group of one or two bytes has spare bits: the lowest bit of
    // its last symbol is one.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string spareBit = canonical;
    const std::size_t last = spareBit.find_last_not_of('=');
    // No padding means a full last group without spare bits, as for the 62-byte body (78 bytes in
    // all).
    if (last != spareBit.size() - 1) {
      // The canonical symbol has zero spare bits, so flipping the lowest bit of its index changes
      // the text but none of the bytes.
      spareBit[last] = alphabet[alphabet.find(spareBit[last]) ^ 1];
      cases.push_back({"spare bit set at the end", spareBit, true});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::optional<OpaqueVaultPayload> payload = toOpaqueVaultPayloadOrNull(receiptWith(c.ciphertext));
      EncryptedPackageReceipt receipt = receiptWith(c.ciphertext);
      const std::optional<OpaqueVaultPayload> taken = takeOpaqueVaultPayloadOrNull(receipt);
      EXPECT_FALSE(receipt.ciphertextB64.has_value());
      EXPECT_EQ(taken, payload);
      ASSERT_EQ(payload.has_value(), c.accepted);
      if (!payload) continue;
      EXPECT_EQ(payload->ciphertextBase64(), body);
      EXPECT_EQ(payload->macBase64(), tag);
    }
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
  // The 17 bytes leave a body of one. The copying call comes first, because the take empties the
  // receipt even when it throws.
  EXPECT_THROW(toOpaqueVaultPayloadOrNull(shortBody), ArgumentError);
  EXPECT_THROW(takeOpaqueVaultPayloadOrNull(shortBody), ArgumentError);
  EXPECT_FALSE(shortBody.ciphertextB64.has_value());
  EncryptedPackageReceipt noVersion = receiptWith("AAECAwQFBgcICQoLDA0ODxAREhM=");
  noVersion.version.reset();
  // These 20 bytes would leave a body of 4, which the payload refuses by throwing, so none here
  // also shows that the version is looked at before a payload is built.
  EXPECT_FALSE(toOpaqueVaultPayloadOrNull(noVersion).has_value());
}

}  // namespace
}  // namespace zelvane
