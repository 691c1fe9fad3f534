/*
 * Checks the envelope's rules from both sides, writing and reading, and that a re-encrypted
 * heartbeat package passes them on. Most tests start from one valid set of fields, spoil a part of
 * it and compare the error's field name, message and value. Reading has two layers with different
 * exceptions: a missing or mistyped field is a FormatException from the field readers, a broken
 * envelope rule an ArgumentError. Refusals are repeated on the same envelope and on a copy,
 * because the ciphertext's result is kept between calls.
 */
#include "app/api/packages/encrypted_package_envelope.h"

#include <gtest/gtest.h>

#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Padded base64 of `size` equal bytes: 16 bytes give 24 characters, 24 bytes give 32.
std::string b64(std::size_t size, std::uint8_t fill = 0x11) { return base64EncodePadded(Bytes(size, fill)); }

// The ciphertext has exactly the minimum of 16 bytes, and version and algorithm keep their
// defaults, so a test needs to spoil only the field it is about.
EncryptedPackageEnvelope::Fields validFields() {
  EncryptedPackageEnvelope::Fields fields;
  fields.keyId = "z7.kpack.v1.key";
  fields.nonceB64 = b64(24);
  fields.ciphertextB64 = b64(16);
  return fields;
}

TEST(EncryptedPackageEnvelopeTest, WritesItsFiveMembersInOrderAndReadsThemBack) {
  const EncryptedPackageEnvelope envelope(validFields());
  const std::string text = writeJson(envelope.toJson());
  EXPECT_EQ(text, R"({"version":2,"algorithm":"xchacha20poly1305","key_id":"z7.kpack.v1.key","nonce_b64":")" + b64(24) +
                      R"(","ciphertext_b64":")" + b64(16) + R"("})");
  const EncryptedPackageEnvelope read = EncryptedPackageEnvelope::fromJson(parseJson(text, "bad"));
  EXPECT_EQ(read, envelope);
  EXPECT_EQ(EncryptedPackageEnvelope(validFields()), envelope);  // one never checked equals a checked one
  EXPECT_EQ(std::hash<EncryptedPackageEnvelope>()(read), std::hash<EncryptedPackageEnvelope>()(envelope));
  EncryptedPackageEnvelope::Fields other = validFields();
  // One byte longer is still a valid length; only the value differs.
  other.ciphertextB64 = b64(17);
  EXPECT_NE(EncryptedPackageEnvelope(other), envelope);
}

TEST(EncryptedPackageEnvelopeTest, RulesAreCheckedInOrderWithFieldNameMessageAndValue) {
  struct Case {
    const char* name;
    // Applied to valid fields, so the expected failure comes from the change alone; the two order
    // cases break two rules at once and expect the earlier one.
    std::function<void(EncryptedPackageEnvelope::Fields&)> change;
    std::string field;
    std::string message;
    std::string value;
  };
  // 31 is not a multiple of 4, so this fails as base64 before its 23 bytes are ever compared with
  // 24.
  const std::string unpadded23 = base64UrlEncodeUnpadded(Bytes(23, 0x11));  // 31 characters
  const Case cases[] = {
      {"version", [](auto& f) { f.version = 3; }, "version", "Unsupported encrypted package envelope version.", "3"},
      {"version before algorithm",
       [](auto& f) {
         f.version = 1;
         f.algorithm = "aes";
       },
       "version", "Unsupported encrypted package envelope version.", "1"},
      {"algorithm case", [](auto& f) { f.algorithm = "XCHACHA20POLY1305"; }, "algorithm",
       "Unsupported encrypted package envelope algorithm.", "XCHACHA20POLY1305"},
      {"empty key id", [](auto& f) { f.keyId = ""; }, "key_id", "Encrypted package envelope token is invalid.", ""},
      {"key id with space", [](auto& f) { f.keyId = "k 1"; }, "key_id", "Encrypted package envelope token is invalid.",
       "k 1"},
      {"key id with no-break space",
       [](auto& f) {
         // The literal is split because a hex escape takes every hex digit that follows: with the
         // 1 attached, a01 would be read as one value too large for a char.
         f.keyId =
             "k\xc2\xa0"
             "1";
       },
       "key_id", "Encrypted package envelope token is invalid.",
       "k\xc2\xa0"
       "1"},
      {"nonce not base64", [](auto& f) { f.nonceB64 = "not*base64=="; }, "nonce_b64",
       "Encrypted package envelope field must be base64.", "not*base64=="},
      {"nonce without padding", [unpadded23](auto& f) { f.nonceB64 = unpadded23; }, "nonce_b64",
       "Encrypted package envelope field must be base64.", unpadded23},
      {"nonce of 23 bytes", [](auto& f) { f.nonceB64 = b64(23); }, "nonce_b64",
       "Encrypted package envelope field must decode to 24 bytes.", b64(23)},
      {"nonce before ciphertext",
       [](auto& f) {
         // Both fields are broken here, the nonce by one byte too many, and the nonce must be the
         // one reported.
         f.nonceB64 = b64(25);
         f.ciphertextB64 = "!";
       },
       "nonce_b64", "Encrypted package envelope field must decode to 24 bytes.", b64(25)},
      {"ciphertext not base64", [](auto& f) { f.ciphertextB64 = "AAA"; }, "ciphertext_b64",
       "Encrypted package envelope field must be base64.", "AAA"},
      {"ciphertext of 15 bytes", [](auto& f) { f.ciphertextB64 = b64(15); }, "ciphertext_b64",
       "Encrypted package envelope field is too short.", b64(15)},
      {"empty ciphertext", [](auto& f) { f.ciphertextB64 = ""; }, "ciphertext_b64",
       "Encrypted package envelope field is too short.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedPackageEnvelope::Fields fields = validFields();
    c.change(fields);
    const EncryptedPackageEnvelope envelope(fields);  // construction never checks
    // Compares all three parts of the error; the value must be the offending text itself, or the
    // version number turned into text.
    const auto refuses = [&c](const EncryptedPackageEnvelope& checked) {
      try {
        checked.toJson();
        ADD_FAILURE() << "accepted";
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), c.field);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.value(), c.value);
      }
    };
    // What the first read of the ciphertext found holds for later writes and
    // for the copies that share the text.
    refuses(envelope);
    // Taken after the first refusal, so in the ciphertext cases the copy starts with a result that
    // is already known.
    const EncryptedPackageEnvelope copy = envelope;
    refuses(copy);
    refuses(envelope);
  }
}

TEST(EncryptedPackageEnvelopeTest, Base64TakesEitherAlphabetWithPadding) {
  EncryptedPackageEnvelope::Fields fields = validFields();
  // Three bytes of 0xfb encode as +/v7, so the nonce holds both characters in which the alphabets
  // differ.
  fields.nonceB64 = base64EncodePadded(Bytes(24, 0xfb));            // "+/" characters
  fields.ciphertextB64 = base64UrlEncodeUnpadded(Bytes(18, 0xff));  // 24 URL-safe characters, no padding needed
  // Guards the test itself: without these characters it would pass without trying both alphabets.
  ASSERT_NE(fields.nonceB64.find('+'), std::string::npos);
  ASSERT_NE(fields.ciphertextB64.find('_'), std::string::npos);
  EXPECT_NO_THROW(EncryptedPackageEnvelope(fields).toJson());
}

TEST(EncryptedPackageEnvelopeTest, ReadingUsesTheApiFieldReadersThenTheRules) {
  struct Case {
    const char* json;
    std::string message;
  };
  const std::string nonce = b64(24);
  const std::string cipher = b64(16);
  // The texts n and c would break the base64 rule, yet the readers' message is expected: the rules
  // run only once all five fields have been read.
  const Case cases[] = {
      {R"({"algorithm":"xchacha20poly1305","key_id":"k","nonce_b64":"n","ciphertext_b64":"c"})",
       "API response field \"version\" must be an integer"},
      {R"({"version":"2","algorithm":"xchacha20poly1305","key_id":"k","nonce_b64":"n","ciphertext_b64":"c"})",
       "API response field \"version\" must be an integer"},
      {R"({"version":2,"algorithm":"","key_id":"k","nonce_b64":"n","ciphertext_b64":"c"})",
       "API response field \"algorithm\" must be a non-empty string"},
      {R"({"version":2,"algorithm":"xchacha20poly1305","key_id":"k","ciphertext_b64":"c"})",
       "API response field \"nonce_b64\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      EncryptedPackageEnvelope::fromJson(parseJson(c.json, "bad"));
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A complete but invalid envelope fails with the rule's argument error.
  Json json = parseJson(R"({"version":2,"algorithm":"xchacha20poly1305","key_id":"k","ciphertext_b64":")" + cipher +
                            R"(","nonce_b64":")" + b64(23) + R"(","extra":true})",
                        "bad");
  try {
    EncryptedPackageEnvelope::fromJson(json);
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "nonce_b64");
    EXPECT_EQ(e.message(), "Encrypted package envelope field must decode to 24 bytes.");
  }
  // Replacing only the nonce shows that its length was the one thing wrong with the object.
  json["nonce_b64"] = nonce;
  EXPECT_EQ(EncryptedPackageEnvelope::fromJson(json).keyId(), "k");  // other members are ignored
}

TEST(HeartbeatReencryptedPackageTest, WritesTheTrimmedIdAndTheCheckedEnvelope) {
  const EncryptedPackageEnvelope envelope(validFields());
  // The space and the tab around the id must be gone from the JSON, in which the envelope appears
  // exactly as its own toJson writes it.
  const HeartbeatReencryptedPackage package{" pkg-1\t", envelope};
  EXPECT_EQ(writeJson(package.toJson()), R"({"package_id":"pkg-1","envelope":)" + writeJson(envelope.toJson()) + "}");

  try {
    // White space alone trims to nothing and counts as an empty id; the error carries the name
    // packageId, not the JSON key package_id.
    HeartbeatReencryptedPackage{" \n", envelope}.toJson();
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "packageId");
    EXPECT_EQ(e.message(), "Re-encrypted package id must not be empty.");
  }
  EncryptedPackageEnvelope::Fields bad = validFields();
  bad.version = 1;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_THROW((HeartbeatReencryptedPackage{"pkg-1", EncryptedPackageEnvelope(bad)}.toJson()), ArgumentError);
}

}  // namespace
}  // namespace zelvane
