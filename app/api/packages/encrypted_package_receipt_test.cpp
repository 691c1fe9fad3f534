/*
 * Checks both receipt readers, the reduced copy, the printed form and the package mode's wire
 * text. The cases start from one complete sample answer, and the table test changes one copy of it
 * per case. Accepted cases must read equal through both readers, and refused ones must fail in
 * both with the same message.
 */
#include "app/api/packages/encrypted_package_receipt.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/api/packages/encrypted_package_mode.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// Must equal the "user_id" in the sample below, which is a raw literal and spells the id out
// again.
constexpr char kOwner[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// Built anew on each call, so a case can change its copy freely. The blanks around the asset ref
// and the escrow and the +02:00 offset are there to show trimming and conversion to UTC.
Json receiptJson() {
  return parseJson(R"({
    "package_id":"pkg-1","user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f","package_ref":"ref-1",
    "asset_ref":" asset-1 ","content_identity":null,"package_mode":"DIRECT_BENEFICIARY","cipher_size":48,
    "envelope":{"version":2,"algorithm":"xchacha20poly1305","key_id":"z7.kpack.v1.k","nonce_b64":"bm9uY2U=",
                "ciphertext_b64":"Y2lwaGVy"},
    "is_deleted":false,"created_at":"2024-05-01T10:00:00.123456+02:00",
    "owner_key_escrow_base64url":" ZXNjcm93 "})",
                   "bad");
}

TEST(EncryptedPackageReceiptTest, ReadsEveryField) {
  // The argument is a temporary, so this runs the rvalue reader; the ciphertext starts and ends
  // with base64 symbols and is taken, not copied.
  const EncryptedPackageReceipt receipt = EncryptedPackageReceipt::fromJson(receiptJson());
  EXPECT_EQ(receipt.cipherSize, 48);
  EXPECT_EQ(receipt.packageId, "pkg-1");
  EXPECT_EQ(receipt.userId, kOwner);
  EXPECT_EQ(receipt.packageRef, "ref-1");
  EXPECT_EQ(receipt.assetRef, "asset-1");
  // A null identity counts as absent.
  EXPECT_FALSE(receipt.contentIdentity);
  EXPECT_EQ(receipt.packageMode, EncryptedPackageMode::directBeneficiary);
  EXPECT_EQ(receipt.version, 2);
  EXPECT_EQ(receipt.algorithm, "xchacha20poly1305");
  EXPECT_EQ(receipt.keyId, "z7.kpack.v1.k");
  EXPECT_EQ(receipt.nonceB64, "bm9uY2U=");  // not checked as an envelope
  EXPECT_EQ(receipt.ciphertextB64, "Y2lwaGVy");
  EXPECT_FALSE(receipt.isDeleted);
  // 10:00 at +02:00 is 08:00 UTC, and all six fraction digits survive.
  EXPECT_EQ(formatIso8601Utc(receipt.createdAt), "2024-05-01T08:00:00.123456Z");
  EXPECT_EQ(receipt.ownerKeyEscrowBase64Url, "ZXNjcm93");
  // Reading alone sets no digest, even though a ciphertext is there.
  EXPECT_FALSE(receipt.ciphertextSha256);

  std::ostringstream printed;
  printed << receipt;
  EXPECT_EQ(printed.str(), "EncryptedPackageReceipt(pkg-1, user: " + std::string(kOwner) + ", ref: ref-1)");
}

TEST(EncryptedPackageReceiptTest, WithoutCiphertextKeepsEveryOtherFieldAndTheCiphertextsDigest) {
  const EncryptedPackageReceipt receipt = EncryptedPackageReceipt::fromJson(receiptJson());
  const EncryptedPackageReceipt reduced = receipt.withoutCiphertext();
  EXPECT_FALSE(reduced.ciphertextB64);
  EXPECT_FALSE(reduced.ownerKeyEscrowBase64Url);
  // SHA-256 of the six bytes "cipher", unpadded base64url.
  EXPECT_EQ(reduced.ciphertextSha256, "yAbNnHFs-_20djxx3ROUs-YC_OgSkaAzi_jjIlQWrDI");
  // The expected value is the full receipt minus the two dropped members plus the digest.
  // Comparing whole receipts reveals a field that withoutCiphertext forgets, as long as the sample
  // gives it a value other than its default.
  EncryptedPackageReceipt expected = receipt;
  expected.ciphertextB64.reset();
  expected.ownerKeyEscrowBase64Url.reset();
  expected.ciphertextSha256 = reduced.ciphertextSha256;
  EXPECT_EQ(reduced, expected);

  // Reduced again (no ciphertext left), the digest it has stays.
  EXPECT_EQ(reduced.withoutCiphertext(), reduced);
  // With neither a ciphertext nor an earlier digest there is nothing to carry over.
  EncryptedPackageReceipt none = receipt;
  none.ciphertextB64.reset();
  EXPECT_FALSE(none.withoutCiphertext().ciphertextSha256);
}

// Each row edits the sample, then names either the exact failure message or a check on the
// accepted receipt. A refusal's message also shows which field stopped the read.
TEST(EncryptedPackageReceiptTest, VariantsAndRefusals) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string failure;  // empty: accepted
    // May stay null: a refused row has no receipt to look at.
    std::function<void(const EncryptedPackageReceipt&)> check = nullptr;
  };
  const Case cases[] = {
      {"size under its second name",
       [](Json& j) {
         j.erase("cipher_size");
         j["cipher_size_bytes"] = 7;
       },
       "", [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.cipherSize, 7); }},
      {"no size", [](Json& j) { j.erase("cipher_size"); }, "API response field \"cipher_size\" must be an integer"},
      {"size as text", [](Json& j) { j["cipher_size"] = "48"; },
       "API response field \"cipher_size\" must be an integer"},
      {"size with fraction", [](Json& j) { j["cipher_size"] = 4.5; },
       "API response field \"cipher_size\" must be an integer"},
      {"second size name as text",
       [](Json& j) {
         j.erase("cipher_size");
         // The message names the second field, so the failure comes from reading that member and
         // not from the missing first one.
         j["cipher_size_bytes"] = "7";
       },
       "API response field \"cipher_size_bytes\" must be an integer"},
      {"size is read first",
       [](Json& j) {
         j.erase("cipher_size");
         // Size and package id are both missing; the complaint about the size proves that it is
         // read before the id.
         j.erase("package_id");
       },
       "API response field \"cipher_size\" must be an integer"},
      {"envelope not an object", [](Json& j) { j["envelope"] = "x"; },
       "API response field \"envelope\" must be an object"},
      {"envelope members at the top level",
       [](Json& j) {
         j.erase("envelope");
         // With no envelope object the members come from the top level, and those not given there,
         // such as the nonce, stay unset.
         j["key_id"] = "top";
         j["version"] = 2;
       },
       "",
       [](const EncryptedPackageReceipt& r) {
         EXPECT_EQ(r.keyId, "top");
         EXPECT_EQ(r.version, 2);
         EXPECT_FALSE(r.nonceB64);
       }},
      {"top-level members ignored beside an envelope", [](Json& j) { j["key_id"] = "top"; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.keyId, "z7.kpack.v1.k"); }},
      {"incomplete envelope", [](Json& j) { j["envelope"] = Json::object(); }, "",
       [](const EncryptedPackageReceipt& r) {
         // An empty envelope is still an envelope: its members are unset and the receipt is
         // accepted.
         EXPECT_FALSE(r.version);
         EXPECT_FALSE(r.ciphertextB64);
       }},
      {"ciphertext with blanks around it", [](Json& j) { j["envelope"]["ciphertext_b64"] = " Y2lwaGVy\n"; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.ciphertextB64, "Y2lwaGVy"); }},
      {"blank ciphertext", [](Json& j) { j["envelope"]["ciphertext_b64"] = "  "; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_FALSE(r.ciphertextB64); }},
      {"ciphertext at the top level",
       [](Json& j) {
         j.erase("envelope");
         // Covers the rvalue reader's other holder, where the text is taken from the top level.
         j["ciphertext_b64"] = "Y2lwaGVy";
       },
       "", [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.ciphertextB64, "Y2lwaGVy"); }},
      {"ciphertext as a number", [](Json& j) { j["envelope"]["ciphertext_b64"] = 7; },
       "API response field \"ciphertext_b64\" must be a string"},
      {"envelope version as text", [](Json& j) { j["envelope"]["version"] = "2"; },
       "API response field \"version\" must be an integer"},
      {"empty package id", [](Json& j) { j["package_id"] = ""; },
       "API response field \"package_id\" must be a non-empty string"},
      {"no user id", [](Json& j) { j.erase("user_id"); }, "API response field \"user_id\" must be a non-empty string"},
      {"null package ref", [](Json& j) { j["package_ref"] = nullptr; },
       "API response field \"package_ref\" must be a non-empty string"},
      {"blank asset ref", [](Json& j) { j["asset_ref"] = "  "; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_FALSE(r.assetRef); }},
      {"message identity",
       [](Json& j) {
         // The revision is 3, so the check can tell that the number was read from this identity.
         j["content_identity"] = parseJson(
             R"({"version":1,"kind":"beneficiary_message","owner_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
             R"("beneficiary_id":"1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d","message_id":"2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e","revision":3})",
             "bad");
       },
       "", [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.contentIdentity->revision(), 3); }},
      {"malformed identity", [](Json& j) { j["content_identity"] = Json::object(); },
       "Unsupported encrypted content identity."},
      {"mode with spaces", [](Json& j) { j["package_mode"] = " DIRECT_BENEFICIARY "; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_EQ(r.packageMode, EncryptedPackageMode::directBeneficiary); }},
      {"no mode", [](Json& j) { j.erase("package_mode"); }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_FALSE(r.packageMode); }},
      {"other mode", [](Json& j) { j["package_mode"] = "GROUP"; },
       "API response field \"package_mode\" is not supported: GROUP"},
      {"deleted", [](Json& j) { j["is_deleted"] = true; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_TRUE(r.isDeleted); }},
      {"deleted as text", [](Json& j) { j["is_deleted"] = "true"; },
       "API response field \"is_deleted\" must be a boolean"},
      {"no creation time", [](Json& j) { j.erase("created_at"); },
       "API response field \"created_at\" must be a non-empty string"},
      {"creation time not a date", [](Json& j) { j["created_at"] = "yesterday"; }, "Invalid date format"},
      {"escrow that is a number", [](Json& j) { j["owner_key_escrow_base64url"] = 12; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_FALSE(r.ownerKeyEscrowBase64Url); }},
      {"blank escrow", [](Json& j) { j["owner_key_escrow_base64url"] = " "; }, "",
       [](const EncryptedPackageReceipt& r) { EXPECT_FALSE(r.ownerKeyEscrowBase64Url); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sample per row keeps one row's change from reaching the next.
    Json json = receiptJson();
    c.change(json);
    if (c.failure.empty()) {
      // json is a named object, so this picks the const reader and leaves json whole for the copy
      // below.
      const EncryptedPackageReceipt receipt = EncryptedPackageReceipt::fromJson(json);
      if (c.check) c.check(receipt);
      // The reader that takes the ciphertext's text out reads the same.
      Json owned = json;
      // The move picks the rvalue reader. Rows with blanks around the ciphertext, or without any,
      // go through its fallback to the const reader; the others have their text swapped out and
      // put back.
      EXPECT_EQ(EncryptedPackageReceipt::fromJson(std::move(owned)), receipt);
      continue;
    }
    // A refusal must not depend on the reader: the substitute text must neither hide a failure nor
    // change its message.
    for (const bool take : {false, true}) {
      SCOPED_TRACE(take ? "taking the text" : "copying the text");
      // The rvalue reader may alter its argument, so it gets a copy.
      Json owned = json;
      try {
        if (take) {
          EncryptedPackageReceipt::fromJson(std::move(owned));
        } else {
          EncryptedPackageReceipt::fromJson(json);
        }
        // Reached only when the reader did not throw.
        ADD_FAILURE() << "accepted";
      } catch (const FormatException& e) {
        // Only FormatException is caught; an exception of another type leaves the loop and fails
        // the test.
        EXPECT_EQ(e.message(), c.failure);
      }
    }
  }
}

TEST(EncryptedPackageModeTest, OneWireValue) {
  EXPECT_EQ(encryptedPackageModeApiValue(EncryptedPackageMode::directBeneficiary), "DIRECT_BENEFICIARY");
  // Blanks around the value are trimmed before it is compared.
  EXPECT_EQ(encryptedPackageModeFromApiValue("\tDIRECT_BENEFICIARY\n"), EncryptedPackageMode::directBeneficiary);
  try {
    // The comparison is case-sensitive, so the lower-case spelling is refused even after trimming.
    encryptedPackageModeFromApiValue(" direct_beneficiary ");
    ADD_FAILURE() << "accepted";
  } catch (const FormatException& e) {
    // The message quotes the value untrimmed: of the two spaces after the colon, the second
    // belongs to the value.
    EXPECT_EQ(e.message(), "API response field \"package_mode\" is not supported:  direct_beneficiary ");
  }
}

}  // namespace
}  // namespace zelvane
