#include "app/records/offline/opaque_vault_payload.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

std::string b64(std::size_t count, std::uint8_t fill = 0x5a) { return base64EncodePadded(Bytes(count, fill)); }

// 2025-03-01T10:20:30.123Z
constexpr UtcInstant kCreatedAt = UtcInstant::fromMilliseconds(1740824430123);

OpaqueVaultPayload::Envelope envelope() {
  return {.algorithm = "xchacha20poly1305",
          .ciphertextBase64 = b64(16),
          .createdAt = kCreatedAt,
          .keyId = "z7.kpack.v1.key-1",
          .macBase64 = b64(16, 0x11),
          .nonceBase64 = b64(12, 0x22)};
}

// "<kind> <name>: <message>" of the failure `action` raises, "ok" when none.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ArgumentError& e) {
    return "argument " + e.name() + ": " + e.message();
  } catch (const FormatException& e) {
    return "format: " + e.message();
  }
  return "ok";
}

TEST(OpaqueVaultPayload, EnvelopeChecksInOrder) {
  struct Case {
    const char* label;
    std::function<void(OpaqueVaultPayload::Envelope&)> edit;
    std::string failure;
  };
  const Case cases[] = {
      {"minimum sizes", [](auto&) {}, "ok"},
      {"URL-safe alphabet decodes too", [](auto& e) { e.ciphertextBase64 = "-_-_-_-_-_-_-_-_-_-_-_-_"; }, "ok"},
      {"version 2", [](auto& e) { e.version = 2; }, "argument version: Unsupported payload version."},
      {"version before tokens",
       [](auto& e) {
         e.version = 0;
         e.algorithm = "";
       },
       "argument version: Unsupported payload version."},
      {"empty algorithm", [](auto& e) { e.algorithm = ""; }, "argument algorithm: Must be a non-empty metadata token."},
      {"algorithm before key id",
       [](auto& e) {
         e.algorithm = "a b";
         e.keyId = "";
       },
       "argument algorithm: Must be a non-empty metadata token."},
      {"empty key id", [](auto& e) { e.keyId = ""; }, "argument keyId: Must be a non-empty metadata token."},
      {"key id with a space", [](auto& e) { e.keyId = "key 1"; },
       "argument keyId: Must be a non-empty metadata token."},
      {"key id with a slash", [](auto& e) { e.keyId = "key/1"; },
       "argument keyId: Must be a non-empty metadata token."},
      {"ciphertext not base64", [](auto& e) { e.ciphertextBase64 = "AAAA*AAAAAAAAAAAAAAAAAAA"; },
       "argument ciphertextBase64: Must be base64 encoded encrypted bytes."},
      {"ciphertext 15 bytes", [](auto& e) { e.ciphertextBase64 = b64(15); },
       "argument ciphertextBase64: Encrypted payload is too short."},
      {"nonce 11 bytes", [](auto& e) { e.nonceBase64 = b64(11); },
       "argument nonceBase64: Encrypted payload is too short."},
      {"tag 15 bytes", [](auto& e) { e.macBase64 = b64(15); }, "argument macBase64: Encrypted payload is too short."},
      {"ciphertext before nonce",
       [](auto& e) {
         e.ciphertextBase64 = b64(1);
         e.nonceBase64 = "!";
       },
       "argument ciphertextBase64: Encrypted payload is too short."},
      {"nonce before tag",
       [](auto& e) {
         e.nonceBase64 = "!";
         e.macBase64 = "!";
       },
       "argument nonceBase64: Must be base64 encoded encrypted bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpaqueVaultPayload::Envelope e = envelope();
    c.edit(e);
    EXPECT_EQ(failureOf([&] { OpaqueVaultPayload::fromEncryptedEnvelope(e); }), c.failure);
  }
  // The refused value travels with the error.
  OpaqueVaultPayload::Envelope e = envelope();
  e.keyId = "key/1";
  try {
    OpaqueVaultPayload::fromEncryptedEnvelope(e);
    FAIL() << "accepted";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.value(), "key/1");
  }
}

TEST(OpaqueVaultPayload, StorageTextIsExactAndReadsBack) {
  OpaqueVaultPayload payload = OpaqueVaultPayload::fromEncryptedEnvelope(envelope());
  const std::string text = "{\"version\":1,\"algorithm\":\"xchacha20poly1305\",\"ciphertextBase64\":\"" + b64(16) +
                           "\",\"nonceBase64\":\"" + b64(12, 0x22) + "\",\"macBase64\":\"" + b64(16, 0x11) +
                           "\",\"keyId\":\"z7.kpack.v1.key-1\",\"createdAt\":\"2025-03-01T10:20:30.123Z\"}";
  EXPECT_EQ(payload.toStorageJson(), text);
  OpaqueVaultPayload read = OpaqueVaultPayload::fromStorageJson(text);
  EXPECT_EQ(read, payload);
  EXPECT_EQ(std::hash<OpaqueVaultPayload>()(read), std::hash<OpaqueVaultPayload>()(payload));

  OpaqueVaultPayload::Envelope micro = envelope();
  micro.createdAt = kCreatedAt + Duration(456);
  EXPECT_NE(OpaqueVaultPayload::fromEncryptedEnvelope(micro), payload);
  EXPECT_NE(OpaqueVaultPayload::fromEncryptedEnvelope(micro).toStorageJson().find("\"2025-03-01T10:20:30.123456Z\""),
            std::string::npos);
}

TEST(OpaqueVaultPayload, StorageTextReadingRules) {
  const std::string valid = OpaqueVaultPayload::fromEncryptedEnvelope(envelope()).toStorageJson();
  auto edited = [&](const std::function<void(Json&)>& edit) {
    Json json = parseJson(valid, "test");
    edit(json);
    return writeJson(json);
  };
  struct Case {
    const char* label;
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {"not JSON", "{\"version\":1", "format: Offline payload is not valid JSON."},
      {"duplicate member", "{\"version\":1,\"version\":1}", "format: Offline payload is not valid JSON."},
      {"array", "[]", "format: Offline payload must be a JSON object."},
      {"version as text", edited([](Json& j) { j["version"] = "1"; }),
       "format: Offline payload field \"version\" must be an integer."},
      {"version with a fraction", edited([](Json& j) { j["version"] = 1.5; }),
       "format: Offline payload field \"version\" must be an integer."},
      {"version 2", edited([](Json& j) { j["version"] = 2; }), "argument version: Unsupported payload version."},
      {"algorithm a number", edited([](Json& j) { j["algorithm"] = 1; }),
       "format: Offline payload field \"algorithm\" must be a string."},
      {"key id missing after four strings", edited([](Json& j) { j.erase("keyId"); }),
       "format: Offline payload field \"keyId\" must be a string."},
      {"strings read before createdAt", edited([](Json& j) {
         j.erase("createdAt");
         j["macBase64"] = nullptr;
       }),
       "format: Offline payload field \"macBase64\" must be a string."},
      {"createdAt missing", edited([](Json& j) { j.erase("createdAt"); }),
       "format: Offline payload field \"createdAt\" must be a string."},
      {"createdAt not a date", edited([](Json& j) { j["createdAt"] = "yesterday"; }), "format: Invalid date format"},
      {"field checks after reading", edited([](Json& j) { j["nonceBase64"] = "AAAA"; }),
       "argument nonceBase64: Encrypted payload is too short."},
      {"other members ignored", edited([](Json& j) {
         j["note"] = {1, 2};
       }),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failureOf([&] { OpaqueVaultPayload::fromStorageJson(c.text); }), c.failure);
  }
}

TEST(OpaqueVaultPayload, CreatedAtWithAnOffsetIsTheSameInstantInUtc) {
  Json json = parseJson(OpaqueVaultPayload::fromEncryptedEnvelope(envelope()).toStorageJson(), "test");
  json["createdAt"] = "2025-03-01T12:50:30.123+02:30";
  OpaqueVaultPayload read = OpaqueVaultPayload::fromStorageJson(writeJson(json));
  EXPECT_EQ(read.createdAt(), kCreatedAt);
  EXPECT_NE(read.toStorageJson().find("\"createdAt\":\"2025-03-01T10:20:30.123Z\""), std::string::npos);
}

// The payload of sealed bytes is the envelope of their base64: same payload,
// same refusals in the same order, the same refused value.
TEST(OpaqueVaultPayload, SealedBytesGiveWhatTheirEnvelopeGives) {
  struct Case {
    const char* label;
    std::int64_t version;
    std::string algorithm, keyId;
    std::size_t ciphertext, nonce, mac;
  };
  const Case cases[] = {
      {"minimum sizes", 1, "xchacha20poly1305", "z7.kpack.v1.key-1", 16, 12, 16},
      {"every length of a group", 1, "xchacha20poly1305", "z7.kpack.v1.key-1", 17, 13, 18},
      {"larger", 1, "xchacha20poly1305", "k", 4099, 24, 16},
      {"version 2", 2, "xchacha20poly1305", "k", 16, 12, 16},
      {"version before tokens", 0, "", "k", 16, 12, 16},
      {"empty algorithm", 1, "", "k", 16, 12, 16},
      {"algorithm before key id", 1, "a b", "", 16, 12, 16},
      {"key id with a slash", 1, "a", "key/1", 16, 12, 16},
      {"ciphertext 15 bytes", 1, "a", "k", 15, 12, 16},
      {"ciphertext before nonce", 1, "a", "k", 1, 0, 16},
      {"nonce 11 bytes", 1, "a", "k", 16, 11, 16},
      {"nonce before tag", 1, "a", "k", 16, 11, 0},
      {"tag 15 bytes", 1, "a", "k", 16, 12, 15},
  };
  auto outcome = [](const std::function<OpaqueVaultPayload()>& make) -> std::string {
    try {
      return make().toStorageJson();
    } catch (const ArgumentError& e) {
      return "argument " + e.name() + ": " + e.message() + " value " + e.value().value_or("-");
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes ciphertext(c.ciphertext), nonce(c.nonce, 0x22), mac(c.mac, 0x11);
    for (std::size_t i = 0; i < ciphertext.size(); ++i) ciphertext[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string fromEnvelope = outcome([&] {
      return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = c.algorithm,
                                                        .ciphertextBase64 = base64EncodePadded(ciphertext),
                                                        .createdAt = kCreatedAt,
                                                        .keyId = c.keyId,
                                                        .macBase64 = base64EncodePadded(mac),
                                                        .nonceBase64 = base64EncodePadded(nonce),
                                                        .version = c.version});
    });
    const std::string fromBytes = outcome([&] {
      return OpaqueVaultPayload::fromSealedBytes({.algorithm = c.algorithm,
                                                  .ciphertext = ciphertext,
                                                  .createdAt = kCreatedAt,
                                                  .keyId = c.keyId,
                                                  .mac = mac,
                                                  .nonce = nonce,
                                                  .version = c.version});
    });
    EXPECT_EQ(fromBytes, fromEnvelope);
  }
  EXPECT_EQ(outcome([] {
              const Bytes sixteen(16, 0x5a), twelve(12, 0x22), mac(16, 0x11);
              return OpaqueVaultPayload::fromSealedBytes({.algorithm = "xchacha20poly1305",
                                                          .ciphertext = sixteen,
                                                          .createdAt = kCreatedAt,
                                                          .keyId = "k",
                                                          .mac = mac,
                                                          .nonce = twelve});
            }),
            R"({"version":1,"algorithm":"xchacha20poly1305","ciphertextBase64":"WlpaWlpaWlpaWlpaWlpaWg==",)"
            R"("nonceBase64":"IiIiIiIiIiIiIiIi","macBase64":"EREREREREREREREREREREQ==","keyId":"k",)"
            R"("createdAt":"2025-03-01T10:20:30.123Z"})");
}

}  // namespace
}  // namespace zelvane
