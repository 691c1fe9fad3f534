/*
 * Drives the recipient against a scripted platform and a fake method channel and checks arguments,
 * results and failure texts. Most tests start from one valid reply, change a single member with
 * the helpers with and without, and compare the failure with its full expected text. RecipientTest
 * holds platform, clock and recipient; DeriveTest adds a key and a secret buffer that shares its
 * bytes with the scripted reply, so a test can see the recipient zero it. Calls are recorded,
 * which lets tests prove that bad input was refused before anything was sent.
 */
#include "app/key_authority/native/z7_native_key_authority_recipient.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/platform/method_channel_fake.h"

namespace zelvane {
namespace {

// Lower-case UUIDs with version digit 4 and variant digit 8 or 9. The refusal cases below change
// one such digit at a time.
constexpr char kOwner[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kDevice[] = "11111111-2222-4333-8444-555555555555";
constexpr char kInstall[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// The RFC 7515 appendix A.3 ES256 key.
constexpr char kX[] = "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU";
// Each coordinate has 43 characters, or 258 bits: 256 for the 32 bytes and two spare bits that
// must be zero in canonical text.
constexpr char kY[] = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0";

Z7KeyAuthorityRecipientIdentity identity(std::int64_t generation = 1) {
  return Z7KeyAuthorityRecipientIdentity(kOwner, kDevice, kInstall, generation);
}

// The JWK as the native side would send it, a map of QStrings; recipientJwk builds the same key as
// JSON for the functions that take it in that form.
QVariantMap jwkMap(const QString& x = kX, const QString& y = kY) {
  return QVariantMap{{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", y}};
}

Json recipientJwk(const std::string& x = kX, const std::string& y = kY) {
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = x;
  jwk["y"] = y;
  return jwk;
}

Json es256Jwk() {
  Json jwk = Json::object();
  jwk["alg"] = "ES256";
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["use"] = "sig";
  jwk["x"] = kX;
  jwk["y"] = kY;
  return jwk;
}

// A reply that passes each check: the Windows storage is not hardware-backed, so false is the
// consistent flag. The refusal cases are one-step changes of this map.
QVariantMap keyReply() {
  return QVariantMap{{"version", "z7-native-key-authority-recipient-v1"},
                     {"available", true},
                     {"capability", "windows-cng-current-user"},
                     {"hardware_backed", false},
                     {"public_jwk", jwkMap()}};
}

// Adds the member or replaces it if present; the map comes by value, so the caller's stays as it
// was. The variant takes the exact type of T, which is why texts are passed as QString: a bare
// literal would be stored as a char pointer and fail for the wrong reason.
template <typename T>
QVariantMap with(QVariantMap map, const QString& name, T value) {
  map.insert(name, QVariant::fromValue(value));
  return map;
}

QVariantMap without(QVariantMap map, const QString& name) {
  map.remove(name);
  return map;
}

// A platform whose answers the test writes; it records every call.
class ScriptedPlatform final : public Z7KeyAuthorityRecipientPlatform {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override {
    // Recorded before the answer runs, so a call whose answer throws is counted too.
    calls.emplace_back(method, arguments);
    co_return answer(method, arguments);
  }
  // Until a test sets its own answer, the platform gives an invalid variant, which stands for no
  // reply.
  std::function<QVariant(const QString&, const QVariantMap&)> answer = [](const QString&, const QVariantMap&) {
    return QVariant();
  };
  std::vector<std::pair<QString, QVariantMap>> calls;
};

// The message is arbitrary on purpose: the recipient decides by kind and code, and this text must
// not show up in its failures.
MethodChannelException platformError(const std::string& code) {
  return MethodChannelException(MethodChannelException::Kind::platformError, code, "whatever the native side said");
}

// The text of the failure of `step`, or a note that it did not fail as expected.
template <typename F>
std::string failureOf(F&& step) {
  // The recipient's exception is caught first and gives its bare text. Other types get the prefix
  // "other: ", so a failure of the wrong type cannot match an expected text by accident.
  try {
    step();
  } catch (const Z7NativeKeyAuthorityRecipientException& failure) {
    return failure.text();
  } catch (const std::exception& failure) {
    return std::string("other: ") + failure.what();
  }
  return "no failure";
}

std::string recipientFailure(const std::string& message) {
  return "Z7NativeKeyAuthorityRecipientException: " + message;
}

const std::string kOperationFailed = recipientFailure("Native Key Authority recipient operation failed.");
const std::string kPublicKeyInvalid = recipientFailure("Native Key Authority recipient public key is invalid.");

class RecipientTest : public ::testing::Test {
 protected:
  std::string keyFailure(QVariant reply, const char* method = "readKey") {
    // The reply is captured by value because the answer stays installed in the platform after this
    // function returns.
    platform.answer = [reply](const QString&, const QVariantMap&) { return reply; };
    return failureOf([&] {
      // Any name other than "readKey" runs ensureKey, so both ways into readOrEnsure can share one
      // table of cases.
      runToCompletion(std::string(method) == "readKey" ? recipient.readKey(identity())
                                                       : recipient.ensureKey(identity()));
    });
  }

  ScriptedPlatform platform;
  // The key calls tested here do not read the clock; the recipient just needs one to refer to.
  FakeClock clock{UtcInstant::fromSeconds(1'772'366'400)};
  // Declared last because it keeps references to platform and clock: members are destroyed in
  // reverse order, so both outlive it.
  Z7NativeKeyAuthorityRecipient recipient{platform, clock};
};

TEST(Z7KeyAuthorityRecipientIdentity, TranscriptArgumentsAndSameness) {
  // Generation 7 differs from the helper's default of 1, so a generation that is not passed
  // through would be noticed.
  const auto id = identity(7);
  EXPECT_EQ(id.transcript(),
            "zelvane.z7.key-authority-recipient.p256.v1\n"
            "owner:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n"
            "device:11111111-2222-4333-8444-555555555555\n"
            "client-install:66666666-7777-4888-9999-aaaaaaaaaaaa\n"
            "device-generation:7\n");
  const QVariantMap arguments = id.toPlatformArguments();
  // QVariantMap sorts its keys, so this list is alphabetical and not in order of insertion.
  EXPECT_EQ(arguments.keys(), (QStringList{"client_install_id", "device_generation", "device_id", "owner_id"}));
  EXPECT_EQ(arguments.value("owner_id").toString(), kOwner);
  // The type matters as well as the value, because toLongLong() would also convert a text "7".
  EXPECT_EQ(arguments.value("device_generation").typeId(), QMetaType::LongLong);
  EXPECT_EQ(arguments.value("device_generation").toLongLong(), 7);
  EXPECT_TRUE(identity(7) == id);
  // Same owner, device and installation but another generation means another key.
  EXPECT_FALSE(identity(8) == id);
}

TEST(Z7KeyAuthorityRecipientIdentity, RefusesEveryFieldOutsideItsRule) {
  struct Case {
    const char* name;
    std::string owner, device, install;
    std::int64_t generation;
  };
  // Each row breaks one field and keeps the others valid, so the failure can only come from that
  // field. The bad values are spread over owner, device and installation, which shows that all
  // three are checked.
  const Case cases[] = {
      {"uppercase digit", "0A1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", kDevice, kInstall, 1},
      {"version 0", kOwner, "11111111-2222-0333-8444-555555555555", kInstall, 1},
      {"version 9", kOwner, kDevice, "66666666-7777-9888-9999-aaaaaaaaaaaa", 1},
      {"variant c", kOwner, kDevice, "66666666-7777-4888-c999-aaaaaaaaaaaa", 1},
      {"no hyphens", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", kDevice, kInstall, 1},
      {"empty", kOwner, "", kInstall, 1},
      {"generation 0", kOwner, kDevice, kInstall, 0},
      {"generation -1", kOwner, kDevice, kInstall, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { Z7KeyAuthorityRecipientIdentity(c.owner, c.device, c.install, c.generation); }),
              recipientFailure("Native Key Authority recipient identity is invalid."))
        << c.name;
  }
}

TEST(Z7KeyAuthorityRecipientCapability, WireValuesAndHardwareBacking) {
  struct Case {
    const char* wire;
    Z7KeyAuthorityRecipientCapability capability;
    bool hardware;
  };
  const Case cases[] = {
      {"android-keystore-hardware", Z7KeyAuthorityRecipientCapability::androidKeystoreHardware, true},
      {"android-keystore-os-bound", Z7KeyAuthorityRecipientCapability::androidKeystoreOsBound, false},
      {"apple-secure-enclave", Z7KeyAuthorityRecipientCapability::appleSecureEnclave, true},
      {"windows-cng-current-user", Z7KeyAuthorityRecipientCapability::windowsCngCurrentUser, false},
  };
  for (const auto& c : cases) {
    // Both directions are checked for each capability, so the texts and the enumeration cannot
    // drift apart.
    EXPECT_EQ(z7KeyAuthorityRecipientCapabilityFromWireValue(c.wire), c.capability) << c.wire;
    EXPECT_EQ(wireValue(c.capability), c.wire);
    EXPECT_EQ(isHardwareBacked(c.capability), c.hardware) << c.wire;
  }
  // The empty text is here because wireValue falls back to it for unknown values; it must not name
  // a capability. The second text differs from a valid one only in case.
  for (const char* other : {"", "Windows-CNG-Current-User", "linux-file-key-storage"}) {
    EXPECT_EQ(failureOf([&] { z7KeyAuthorityRecipientCapabilityFromWireValue(other); }),
              recipientFailure("Native Key Authority recipient capability is unsupported."))
        << other;
  }
}

TEST(Z7RecipientBase64Url, CanonicalTextsOfTheirLengthOnly) {
  EXPECT_EQ(decodeZ7RecipientBase64Url(kX, 32).size(), 32u);
  // "AQ" carries 12 bits, 000000 and 010000: the first eight make the byte 1 and the four spare
  // ones are zero. Length 0 accepts it because it is not empty.
  EXPECT_EQ(decodeZ7RecipientBase64Url("AQ", 0), Bytes{1});
  // The row with the unused bit ends in V (21, binary 010101) where the valid text ends in U (20,
  // binary 010100). Both would give the same 32 bytes, so only a canonical decoder tells them
  // apart. The text asked for with length 31 is valid in itself and fails on size alone.
  const std::pair<const char*, std::size_t> refused[] = {
      {"", 0},
      {"", 32},
      {"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU=", 32},  // padded
      {"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEV", 32},   // unused bits set
      {"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVE", 32},    // 31 bytes and a half
      {"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvR", 32},      // 30 bytes
      {"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", 31},
      {"f83OJ3D2+F1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", 32},  // standard alphabet
      {"f83OJ3D2 F1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", 32},
  };
  for (const auto& [text, length] : refused) {
    EXPECT_EQ(failureOf([&] { decodeZ7RecipientBase64Url(text, length); }), kOperationFailed) << text;
  }
}

TEST(Z7RecipientJwkRules, RecipientKeysHoldExactlyTheirMembers) {
  const Json copy = requireZ7RecipientPublicJwk(recipientJwk());
  // Compares the written text and not just the members, which pins the order kty, crv, x, y.
  EXPECT_EQ(writeJson(copy), std::string(R"({"kty":"EC","crv":"P-256","x":")") + kX + R"(","y":")" + kY + R"("})");
  Json reordered = Json::object();
  reordered["y"] = kY;
  reordered["x"] = kX;
  reordered["crv"] = "P-256";
  reordered["kty"] = "EC";
  // Input in the opposite order must give the same object, since the members are copied into a
  // fresh one.
  EXPECT_EQ(requireZ7RecipientPublicJwk(reordered), copy);

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // The expected text shows which check refuses. A wrong member set, fixed value or type is a
  // public-key failure; a coordinate that is a text but does not decode to 32 bytes is an
  // operation failure.
  const Case cases[] = {
      {"with alg", [](Json& j) { j["alg"] = "ECDH-ES"; }, kPublicKeyInvalid},
      {"without y", [](Json& j) { j.erase("y"); }, kPublicKeyInvalid},
      {"kty RSA", [](Json& j) { j["kty"] = "RSA"; }, kPublicKeyInvalid},
      {"crv P-384", [](Json& j) { j["crv"] = "P-384"; }, kPublicKeyInvalid},
      {"x a number", [](Json& j) { j["x"] = 1; }, kPublicKeyInvalid},
      {"y null", [](Json& j) { j["y"] = nullptr; }, kPublicKeyInvalid},
      {"not an object",
       [](Json& j) {
         // Replaces the whole value with an array, so the object test has to refuse it before any
         // member is looked up.
         j = Json::array({kX, kY});
       },
       kPublicKeyInvalid},
      {"padded x", [](Json& j) { j["x"] = std::string(kX) + "="; }, kOperationFailed},
      {"short y", [](Json& j) { j["y"] = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a"; }, kOperationFailed},
      {"empty x", [](Json& j) { j["x"] = ""; }, kOperationFailed},
  };
  for (const auto& c : cases) {
    Json jwk = recipientJwk();
    c.change(jwk);
    EXPECT_EQ(failureOf([&] { requireZ7RecipientPublicJwk(jwk); }), c.expected) << c.name;
  }
  // The coordinates are not tested to lie on the curve.
  const std::string zeros = base64UrlEncodeUnpadded(Bytes(32, 0));
  // The point (0, 0) is well formed, 32 bytes each, and does not satisfy the P-256 equation.
  // Accepting it pins down that only the form is checked here.
  EXPECT_NO_THROW(requireZ7RecipientPublicJwk(recipientJwk(zeros, zeros)));
}

TEST(Z7RecipientJwkRules, Es256KeysHoldExactlyTheirMembers) {
  const Json copy = requireZ7Es256PublicJwk(es256Jwk());
  // The members appear in alphabetical order here, unlike in the recipient JWK.
  EXPECT_EQ(writeJson(copy), std::string(R"({"alg":"ES256","crv":"P-256","kty":"EC","use":"sig","x":")") + kX +
                                 R"(","y":")" + kY + R"("})");
  const std::string invalid = recipientFailure("Native ES256 verification public key is invalid.");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // The same split as for recipient keys: shape errors give the ES256 message, while an
  // undecodable coordinate gives the operation message.
  const Case cases[] = {
      {"without use", [](Json& j) { j.erase("use"); }, invalid},
      {"with kid", [](Json& j) { j["kid"] = "k"; }, invalid},
      {"alg ES384", [](Json& j) { j["alg"] = "ES384"; }, invalid},
      {"use enc", [](Json& j) { j["use"] = "enc"; }, invalid},
      {"kty OKP", [](Json& j) { j["kty"] = "OKP"; }, invalid},
      {"crv P-521", [](Json& j) { j["crv"] = "P-521"; }, invalid},
      {"x a boolean", [](Json& j) { j["x"] = true; }, invalid},
      {"padded y", [](Json& j) { j["y"] = std::string(kY) + "="; }, kOperationFailed},
  };
  for (const auto& c : cases) {
    Json jwk = es256Jwk();
    c.change(jwk);
    EXPECT_EQ(failureOf([&] { requireZ7Es256PublicJwk(jwk); }), c.expected) << c.name;
  }
  // A recipient JWK is no verification key.
  EXPECT_EQ(failureOf([&] { requireZ7Es256PublicJwk(recipientJwk()); }), invalid);
}

TEST(Z7RecipientJwkRules, ThumbprintIsRfc7638OverCrvKtyXY) {
  const auto key = P256PublicKey::fromJwkCoordinates(*base64UrlDecodeCanonical(kX), *base64UrlDecodeCanonical(kY));
  // The expected digest is worked out here from the literal JSON text, then compared with the
  // function under test and with the P-256 helper, so a wrong member order in one of them would
  // show.
  const std::string expected = base64UrlEncodeUnpadded(
      sha256(bytesOf(std::string(R"({"crv":"P-256","kty":"EC","x":")") + kX + R"(","y":")" + kY + R"("})")));
  EXPECT_EQ(z7RecipientJwkThumbprint(requireZ7RecipientPublicJwk(recipientJwk())), expected);
  EXPECT_EQ(expected, base64UrlEncodeUnpadded(p256JwkThumbprint(key)));
  // A SHA-256 digest has 256 bits; at six bits a character that takes 42 full characters and one
  // partial one, 43 without padding.
  EXPECT_EQ(expected.size(), 43u);
}

TEST_F(RecipientTest, ReadAndEnsureGiveTheCheckedKeyAndItsThumbprint) {
  platform.answer = [](const QString&, const QVariantMap&) { return QVariant(keyReply()); };
  const Z7KeyAuthorityRecipientKey read = runToCompletion(recipient.readKey(identity(3)));
  EXPECT_EQ(read.publicJwk, requireZ7RecipientPublicJwk(recipientJwk()));
  EXPECT_EQ(read.thumbprint, z7RecipientJwkThumbprint(read.publicJwk));
  // Both methods go through the same checks, so the same reply must give an equal key and
  // thumbprint.
  EXPECT_EQ(runToCompletion(recipient.ensureKey(identity(3))), read);
  ASSERT_EQ(platform.calls.size(), 2u);
  EXPECT_EQ(platform.calls[0].first, "readKey");
  EXPECT_EQ(platform.calls[1].first, "ensureKey");
  // The identity's map is sent with nothing added; only the method name tells the platform what to
  // do.
  EXPECT_EQ(platform.calls[0].second, identity(3).toPlatformArguments());

  // A hardware-backed storage must say so.
  const QVariantMap hardware =
      with(with(keyReply(), "capability", QString("apple-secure-enclave")), "hardware_backed", true);
  EXPECT_EQ(keyFailure(hardware), "no failure");
}

TEST_F(RecipientTest, RefusesEveryKeyReplyOutsideTheRules) {
  const std::string unavailable = recipientFailure("A non-exportable native P-256 recipient key is unavailable.");
  const std::string unsupported = recipientFailure("Native Key Authority recipient capability is unsupported.");
  QVariantMap unavailableReply = with(keyReply(), "available", false);
  // The member stays in the map with a null value. Removing it would fail the member count and
  // never reach the check for an unavailable key.
  unavailableReply.insert("public_jwk", QVariant());
  struct Case {
    const char* name;
    QVariant reply;
    std::string expected;
  };
  // Rows follow the order of the checks: container, member set, version and types, capability,
  // hardware flag, availability, key. A reply is refused at its first fault, so each row must be
  // right in what is checked before. An empty QString is not null, so "unavailable with an empty
  // text" counts as unavailable with a key. A byte-array coordinate turns into a JSON array and
  // fails as a shape error.
  const Case cases[] = {
      {"no reply", QVariant(), kOperationFailed},
      {"a list", QVariantList{QVariant(keyReply())}, kOperationFailed},
      {"one extra member", with(keyReply(), "extra", true), kOperationFailed},
      {"a missing member", without(keyReply(), "hardware_backed"), kOperationFailed},
      {"a renamed member", with(without(keyReply(), "public_jwk"), "publicJwk", jwkMap()), kOperationFailed},
      {"another version", with(keyReply(), "version", QString("z7-native-key-authority-recipient-v2")),
       kOperationFailed},
      {"available as text", with(keyReply(), "available", QString("true")), kOperationFailed},
      {"available as 1", with(keyReply(), "available", 1), kOperationFailed},
      {"hardware_backed as text", with(keyReply(), "hardware_backed", QString("false")), kOperationFailed},
      {"capability not text", with(keyReply(), "capability", 3), kOperationFailed},
      {"an unknown capability", with(keyReply(), "capability", QString("linux-file")), unsupported},
      {"software storage said hardware-backed", with(keyReply(), "hardware_backed", true), kOperationFailed},
      {"hardware storage said software", with(keyReply(), "capability", QString("android-keystore-hardware")),
       kOperationFailed},
      {"unavailable without a key", unavailableReply, unavailable},
      {"unavailable with a key", with(keyReply(), "available", false), kOperationFailed},
      {"unavailable with an empty text", with(unavailableReply, "public_jwk", QString()), kOperationFailed},
      {"a key with alg", with(keyReply(), "public_jwk", with(jwkMap(), "alg", QString("ECDH-ES"))), kPublicKeyInvalid},
      {"a key that is a text", with(keyReply(), "public_jwk", QString("EC")), kPublicKeyInvalid},
      {"a key coordinate as bytes", with(keyReply(), "public_jwk", with(jwkMap(), "x", QByteArray(32, 1))),
       kPublicKeyInvalid},
      {"a padded coordinate", with(keyReply(), "public_jwk", jwkMap(QString(kX) + "=")), kOperationFailed},
      {"available and no key", with(keyReply(), "public_jwk", QVariant()), kPublicKeyInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyFailure(c.reply, "readKey"), c.expected) << c.name;
    EXPECT_EQ(keyFailure(c.reply, "ensureKey"), c.expected) << c.name;
  }
  // A storage that is not hardware-backed may still be unavailable.
  EXPECT_EQ(keyFailure(with(unavailableReply, "capability", QString("apple-secure-enclave"))), unavailable);
}

TEST_F(RecipientTest, PlatformFailuresMapToTheFixedMessages) {
  const std::string missing = recipientFailure("The existing recipient key does not exist.");
  struct Case {
    const char* name;
    const char* method;
    // A function rather than an exception object, so that each row can throw a type of its own
    // from inside the platform call.
    std::function<QVariant()> failure;
    std::string expected;
    bool missingFlag;
  };
  // The missing code counts only for a platform error on readKey. The "no handler" row carries
  // that code as its message under another kind, and the last row shows that a recipient exception
  // from the platform keeps its text.
  const Case cases[] = {
      {"missing on readKey", "readKey", []() -> QVariant { throw platformError("z7_key_authority_recipient_missing"); },
       missing, true},
      {"missing on ensureKey", "ensureKey",
       []() -> QVariant { throw platformError("z7_key_authority_recipient_missing"); }, kOperationFailed, false},
      {"missing on deleteKey", "deleteKey",
       []() -> QVariant { throw platformError("z7_key_authority_recipient_missing"); }, kOperationFailed, false},
      {"missing on deriveSecret", "deriveSecret",
       []() -> QVariant { throw platformError("z7_key_authority_recipient_missing"); }, kOperationFailed, false},
      {"failed on readKey", "readKey", []() -> QVariant { throw platformError("z7_key_authority_recipient_failed"); },
       kOperationFailed, false},
      {"no handler", "readKey",
       []() -> QVariant {
         throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "",
                                      "z7_key_authority_recipient_missing");
       },
       kOperationFailed, false},
      {"any other failure", "readKey", []() -> QVariant { throw std::runtime_error("boom"); }, kOperationFailed, false},
      {"the recipient's own failure", "ensureKey",
       []() -> QVariant {
         throw Z7NativeKeyAuthorityRecipientException("Native Key Authority recipient capability is unsupported.");
       },
       recipientFailure("Native Key Authority recipient capability is unsupported."), false},
  };
  for (const auto& c : cases) {
    // Capturing c by reference is enough, as the call finishes within this pass of the loop.
    platform.answer = [&c](const QString&, const QVariantMap&) { return c.failure(); };
    const std::string method = c.method;
    bool flag = false;
    std::string text = "no failure";
    try {
      if (method == "readKey") runToCompletion(recipient.readKey(identity()));
      if (method == "ensureKey") runToCompletion(recipient.ensureKey(identity()));
      if (method == "deleteKey") runToCompletion(recipient.deleteKey(identity()));
      if (method == "deriveSecret") {
        // The thumbprint "t" is never compared: the platform call throws before a reply exists.
        Z7KeyAuthorityRecipientKey key{requireZ7RecipientPublicJwk(recipientJwk()), "t"};
        runToCompletion(recipient.deriveSecret(identity(), key, recipientJwk()));
      }
    } catch (const Z7NativeKeyAuthorityRecipientException& failure) {
      text = failure.text();
      // The flag is checked next to the text because callers are meant to ask isMissingKey() and
      // not compare messages.
      flag = failure.isMissingKey();
    }
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(flag, c.missingFlag) << c.name;
  }
}

TEST_F(RecipientTest, DeleteTakesEitherAnswerButOnlyABoolean) {
  const QVariantMap deleted{{"version", "z7-native-key-authority-recipient-v1"}, {"deleted", true}};
  // Both answers are accepted without a word to the caller about which it was, so the result is
  // just the absence of a failure.
  for (const QVariantMap& reply : {deleted, with(deleted, "deleted", false)}) {
    platform.answer = [reply](const QString&, const QVariantMap&) { return QVariant(reply); };
    EXPECT_NO_THROW(runToCompletion(recipient.deleteKey(identity(2))));
  }
  EXPECT_EQ(platform.calls.back().first, "deleteKey");
  EXPECT_EQ(platform.calls.back().second, identity(2).toPlatformArguments());
  // A text for the flag, an extra member, another version and a missing member: two are caught by
  // deleteKey itself and two by the member check in invokeMethod.
  for (const QVariantMap& reply : {with(deleted, "deleted", QString("yes")), with(deleted, "extra", 1),
                                   with(deleted, "version", QString("v1")), without(deleted, "deleted")}) {
    platform.answer = [reply](const QString&, const QVariantMap&) { return QVariant(reply); };
    EXPECT_EQ(failureOf([&] { runToCompletion(recipient.deleteKey(identity())); }), kOperationFailed);
  }
}

TEST_F(RecipientTest, VerifySendsTheTextsAsTheyCameAndChecksThemFirst) {
  const std::string message = base64UrlEncodeUnpadded(bytesOf("payload"));
  // Sixty-four bytes are the only accepted signature length; the value 7 is arbitrary, as the
  // scripted platform verifies nothing.
  const std::string signature = base64UrlEncodeUnpadded(Bytes(64, 7));
  const QVariantMap valid{{"version", "z7-native-key-authority-recipient-v1"}, {"valid", true}};
  platform.answer = [valid](const QString&, const QVariantMap&) { return QVariant(valid); };
  EXPECT_TRUE(runToCompletion(recipient.verifyEs256(message, es256Jwk(), signature)));
  ASSERT_EQ(platform.calls.size(), 1u);
  EXPECT_EQ(platform.calls[0].first, "verifyEs256");
  const QVariantMap& sent = platform.calls[0].second;
  EXPECT_EQ(sent.size(), 3);
  EXPECT_EQ(sent.value("message_base64url").toString().toStdString(), message);
  EXPECT_EQ(sent.value("signature_base64url").toString().toStdString(), signature);
  // The whole six-member JWK goes out as a map of texts. Comparing maps ignores order, so the
  // recipient map plus "alg" and "use" will do as the expectation.
  EXPECT_EQ(sent.value("public_jwk").toMap(), with(with(jwkMap(), "alg", QString("ES256")), "use", QString("sig")));

  platform.answer = [valid](const QString&, const QVariantMap&) { return QVariant(with(valid, "valid", false)); };
  // A platform verdict of false is a result, not a failure: it must come back as false without an
  // exception.
  EXPECT_FALSE(runToCompletion(recipient.verifyEs256(message, es256Jwk(), signature)));

  // Refused before anything is sent.
  platform.calls.clear();
  const std::string es256Invalid = recipientFailure("Native ES256 verification public key is invalid.");
  struct Case {
    const char* name;
    std::string message, signature;
    Json jwk;
    std::string expected;
  };
  // Sizes 63 and 65 lie on either side of 64. The last row has valid texts but a JWK without "alg"
  // and "use", so it gets the key message.
  const Case cases[] = {
      {"an empty message", "", signature, es256Jwk(), kOperationFailed},
      {"a padded message", message + "=", signature, es256Jwk(), kOperationFailed},
      {"a 63-byte signature", message, base64UrlEncodeUnpadded(Bytes(63, 7)), es256Jwk(), kOperationFailed},
      {"a 65-byte signature", message, base64UrlEncodeUnpadded(Bytes(65, 7)), es256Jwk(), kOperationFailed},
      {"a recipient key", message, signature, recipientJwk(), es256Invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { runToCompletion(recipient.verifyEs256(c.message, c.jwk, c.signature)); }), c.expected)
        << c.name;
  }
  // One check for all rows: if any of them had got as far as the platform, its call would be
  // recorded here.
  EXPECT_TRUE(platform.calls.empty());

  // Each of these replies looks like a positive verdict apart from one fault, and none may be read
  // as true.
  for (const QVariantMap& reply :
       {with(valid, "valid", QString("true")), with(valid, "extra", true), with(valid, "version", 1)}) {
    platform.answer = [reply](const QString&, const QVariantMap&) { return QVariant(reply); };
    EXPECT_EQ(failureOf([&] { runToCompletion(recipient.verifyEs256(message, es256Jwk(), signature)); }),
              kOperationFailed);
  }
}

// The secret member and the one in the reply map are handles on one buffer. Zeroing the reply's
// bytes in place therefore shows up in secret, which is how these tests observe the wipe.
class DeriveTest : public RecipientTest {
 protected:
  DeriveTest() {
    own = requireZ7RecipientPublicJwk(recipientJwk());
    // The thumbprint has to be the real one here, because deriveSecret compares it with that of
    // the key named in the reply.
    ownKey = Z7KeyAuthorityRecipientKey{own, z7RecipientJwkThumbprint(own)};
    secret = QByteArray(32, '\x5a');
  }
  QVariantMap deriveReply() const {
    return QVariantMap{
        {"version", "z7-native-key-authority-recipient-v1"}, {"public_jwk", jwkMap()}, {"shared_secret", secret}};
  }
  // The reply is passed on by handle at each step, so the buffer the recipient zeroes is still the
  // one the test watches.
  std::string deriveFailure(QVariantMap reply) {
    platform.answer = [reply](const QString&, const QVariantMap&) { return QVariant(reply); };
    return failureOf([&] { runToCompletion(recipient.deriveSecret(identity(), ownKey, ephemeral())); });
  }
  // A new random key on each call: the test must not depend on a particular sender key, and the
  // scripted platform does no key agreement with it.
  static Json ephemeral() {
    SystemSecureRandom random;
    const auto key = P256PrivateKey::generate(random);
    return recipientJwk(base64UrlEncodeUnpadded(key.publicKey().x()), base64UrlEncodeUnpadded(key.publicKey().y()));
  }
  // Reads through a comparison only. Non-const access could detach secret from the shared buffer
  // and hide the wipe.
  bool secretIsZero() const { return secret == QByteArray(secret.size(), '\0'); }

  Json own;
  Z7KeyAuthorityRecipientKey ownKey;
  QByteArray secret;
};

TEST_F(DeriveTest, SendsTheCheckedEphemeralKeyAndAnswersTheSecret) {
  platform.answer = [this](const QString&, const QVariantMap&) { return QVariant(deriveReply()); };
  Json peer = ephemeral();
  // Members in another order still make the same key; the copy is what is sent.
  Json reordered = Json::object();
  // The loop reverses the usual member order, so the arguments checked below can only match if the
  // members are looked up by name.
  for (const char* name : {"y", "x", "crv", "kty"}) reordered[name] = peer[name];
  const Bytes derived = runToCompletion(recipient.deriveSecret(identity(4), ownKey, reordered));
  // The result still has its bytes although the source is zeroed, so it must be a copy of its own
  // and not a view of the reply.
  EXPECT_EQ(derived, Bytes(32, 0x5a));
  ASSERT_EQ(platform.calls.size(), 1u);
  EXPECT_EQ(platform.calls[0].first, "deriveSecret");
  QVariantMap expected = identity(4).toPlatformArguments();
  expected.insert("ephemeral_public_jwk", jwkMap(QString::fromStdString(peer["x"].get<std::string>()),
                                                 QString::fromStdString(peer["y"].get<std::string>())));
  EXPECT_EQ(platform.calls[0].second, expected);
  // The received buffer is zeroed once copied.
  EXPECT_TRUE(secretIsZero());
}

TEST_F(DeriveTest, RefusesRepliesAndWipesTheSecretTheyCarried) {
  const std::string padded = QString(kX).append('=').toStdString();
  struct Case {
    const char* name;
    std::function<QVariantMap(QVariantMap)> change;
    std::string expected;
  };
  // The faults are caught at different points: by the member check, by the version check, and
  // after the secret was copied out. The reply's buffer must be zero after each of them.
  const Case cases[] = {
      {"another key",
       [](QVariantMap r) { return with(r, "public_jwk", jwkMap(kX, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")); },
       kOperationFailed},
      {"a key with alg", [](QVariantMap r) { return with(r, "public_jwk", with(jwkMap(), "alg", QString("ES256"))); },
       kPublicKeyInvalid},
      {"a padded coordinate", [](QVariantMap r) { return with(r, "public_jwk", jwkMap(QString(kX) + "=")); },
       kOperationFailed},
      {"a 31-byte secret", [](QVariantMap r) { return with(r, "shared_secret", QByteArray(31, '\x5a')); },
       kOperationFailed},
      {"an extra member", [](QVariantMap r) { return with(r, "extra", 1); }, kOperationFailed},
      {"another version", [](QVariantMap r) { return with(r, "version", QString("v2")); }, kOperationFailed},
  };
  for (const auto& c : cases) {
    // The previous pass left the buffer zeroed, so each case needs a new one; otherwise the wipe
    // check would pass without a wipe.
    secret = QByteArray(32, '\x5a');
    QVariantMap reply = c.change(deriveReply());
    // The case's own secret, when it brings one, is the buffer to watch.
    if (reply.value("shared_secret").toByteArray().size() != 32) secret = reply.value("shared_secret").toByteArray();
    EXPECT_EQ(deriveFailure(reply), c.expected) << c.name;
    // Looks at the received buffer only. The recipient's private copy is out of the test's reach.
    EXPECT_TRUE(secretIsZero()) << c.name;
  }
  // A secret that is not a byte array is refused.
  EXPECT_EQ(deriveFailure(with(deriveReply(), "shared_secret", QString("secret"))), kOperationFailed);
  // A bad ephemeral key is refused before anything is sent.
  platform.calls.clear();
  // An ES256 key has "alg" and "use" on top, so it cannot serve as the sender's key.
  EXPECT_EQ(failureOf([&] { runToCompletion(recipient.deriveSecret(identity(), ownKey, es256Jwk())); }),
            kPublicKeyInvalid);
  EXPECT_TRUE(platform.calls.empty());
}

TEST(MethodChannelRecipientPlatform, CopiesByteArraysAndZeroesWhatItReceived) {
  FakeMethodChannel channel(kZ7KeyAuthorityRecipientChannelName);
  // The handler puts this array into its reply without copying the bytes, so the test keeps a
  // handle on the very buffer that the platform receives.
  QByteArray received(32, '\x11');
  static const char raw[] = "raw bytes that belong to someone else";
  // fromRawData makes an array that points at raw without owning it; the length leaves out the
  // closing zero byte. Writing through it would alter a constant array, which the ownership test
  // in wipeQByteArrayInPlace prevents.
  const QByteArray borrowed = QByteArray::fromRawData(raw, sizeof raw - 1);
  channel.setNativeHandler([&](const QString& method, const QVariant& arguments) -> QVariant {
    if (method == "list") return QVariantList{QVariant(received)};
    EXPECT_EQ(arguments.toMap().value("a").toString(), "b");
    return QVariantMap{{"secret", received}, {"borrowed", borrowed}, {"text", "t"}};
  });
  MethodChannelZ7KeyAuthorityRecipientPlatform platform(channel);
  const QVariant reply = runToCompletion(platform.invoke("deriveSecret", QVariantMap{{"a", "b"}}));
  const QVariantMap map = reply.toMap();
  EXPECT_EQ(map.value("secret").toByteArray(), QByteArray(32, '\x11'));
  EXPECT_EQ(map.value("text").toString(), "t");
  // The copy above still holds 0x11 while the original is zero, which proves both the separate
  // buffer and the order of copy and wipe.
  EXPECT_EQ(received, QByteArray(32, '\0'));
  // Raw data it does not own is left as it was.
  EXPECT_EQ(std::string(raw), "raw bytes that belong to someone else");
  EXPECT_EQ(map.value("borrowed").toByteArray(), borrowed);
  ASSERT_EQ(channel.calls().size(), 1u);
  EXPECT_EQ(channel.calls()[0].method, "deriveSecret");

  // Other replies pass unchanged.
  received = QByteArray(4, '\x22');
  // A list is not a map, so it comes back as it is, and the byte array inside is neither copied
  // nor zeroed.
  const QVariant list = runToCompletion(platform.invoke("list", {}));
  EXPECT_EQ(list.toList().value(0).toByteArray(), QByteArray(4, '\x22'));
}

}  // namespace
}  // namespace zelvane
