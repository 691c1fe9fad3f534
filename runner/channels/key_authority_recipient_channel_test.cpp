/*
 * Drives the recipient channel over a fake key storage and fake crypto: first by handing calls
 * straight to its handler, and in the last test through the messenger with Qt values. The builders
 * make a valid argument map for each kind of call, and `with` and `without` then change one member
 * of a copy, so a refusal can be pinned to that change. Calls within one test share the fixture's
 * storage, so steps such as ensure, read and delete depend on their order; gtest builds a new
 * fixture for each test.
 */
#include "runner/channels/key_authority_recipient_channel.h"

#include <gtest/gtest.h>

#include <set>

#include "app/core/async/run_to_completion.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/key_channel_codecs.h"
#include "runner/channels/key_channel_crypto_fake.h"
#include "runner/channels/key_channel_vectors_test_support.h"
#include "runner/key_storage/key_storage_fake.h"

namespace zelvane {
namespace {

using namespace runner_vectors;
using Kind = RecordedAnswer::Kind;

// Lower-case UUIDs of version 4 (first digit of the third group) with variant digit 8 or 9 (first
// of the fourth). This one holds letters, which the upper-case row of the refusal table needs: an
// id of digits alone would not change.
constexpr char ownerId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char deviceId[] = "11111111-2222-4333-8444-555555555555";
constexpr char installId[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// The generation is a ChannelValue and not an integer, so that a test can also pass a double, a
// text or a boolean in its place.
ChannelMap identityMap(ChannelValue generation = std::int32_t{1}) {
  return ChannelMap{{"owner_id", ownerId},
                    {"device_id", deviceId},
                    {"client_install_id", installId},
                    {"device_generation", std::move(generation)}};
}

// Unpadded base64url turns a 32-byte coordinate into 43 characters: ten groups of 3 bytes give 40,
// and the last 2 bytes give 3 more.
ChannelMap peerJwkMap(const IndependentEcdhPeer& peer) {
  return ChannelMap{
      {"kty", "EC"}, {"crv", "P-256"}, {"x", Base64UrlEncode(peer.x())}, {"y", Base64UrlEncode(peer.y())}};
}

// Five members: the four of the identity, flat beside the nested peer key.
ChannelMap deriveMap(const IndependentEcdhPeer& peer) {
  ChannelMap arguments = identityMap();
  arguments["ephemeral_public_jwk"] = peerJwkMap(peer);
  return arguments;
}

// A signature key has six members where a peer key has four; `alg` and `use` must be present and
// hold exactly these values.
ChannelMap es256JwkMap() {
  return ChannelMap{{"kty", "EC"},  {"crv", "P-256"}, {"alg", "ES256"},
                    {"use", "sig"}, {"x", rfc7515X},  {"y", rfc7515Y}};
}

// Message and signature can be replaced while the key stays the same, so a changed outcome comes
// from the signed data and not from the key.
ChannelMap verifyMap(std::string message = rfc7515Message, std::string signature = rfc7515Signature) {
  return ChannelMap{{"public_jwk", es256JwkMap()}, {"message_base64url", message}, {"signature_base64url", signature}};
}

// Takes the map by value, so the caller's map stays as it was. An absent name is added and a
// present one overwritten, which serves both the "extra" rows and the wrong-value rows.
template <typename T>
ChannelMap with(ChannelMap map, const std::string& name, T value) {
  map[name] = ChannelValue(std::move(value));
  return map;
}

// Erasing a name that is not there changes nothing, so a misspelled name would leave a valid map
// and the row would fail because the call succeeds.
ChannelMap without(ChannelMap map, const std::string& name) {
  map.erase(name);
  return map;
}

// Compares member names as a set, so a reply with a member too many fails as surely as one with a
// member missing.
std::set<std::string> keysOf(const ChannelMap& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// Member order matters here: `storage` is built from `keys` and `crypto`, and `channel` from all
// that stands above it. Destruction runs in reverse, so the channel goes first, while the
// messenger it is registered on still exists.
class KeyAuthorityRecipientChannelTest : public ::testing::Test {
 protected:
  // Calls the handler directly, without the messenger, so arguments reach it with the exact C++
  // kinds the test chose, such as a 32-bit against a 64-bit integer.
  RecordedAnswer call(const std::string& method, ChannelValue arguments = {}) {
    return answerOf(
        [this](const NativeMethodCall& c, std::unique_ptr<MethodResult> r) {
          channel->HandleKeyAuthorityRecipientCall(c, std::move(r));
        },
        method, std::move(arguments));
  }

  // The reply map of a call that must succeed.
  ChannelMap reply(const std::string& method, ChannelValue arguments = {}) {
    // The checks are EXPECT and not ASSERT, because ASSERT cannot be used in a function that
    // returns a value. After a failed call the caller goes on with an empty map.
    const RecordedAnswer answer = call(method, std::move(arguments));
    EXPECT_EQ(answer.kind, Kind::success) << method << " failed with " << answer.code;
    EXPECT_EQ(answer.answers, 1);
    const auto* map = answer.value.get<ChannelMap>();
    return map != nullptr ? *map : ChannelMap{};
  }

  // The message is written out here, so an edit of the header's text fails the tests; the code is
  // compared through the header's constant.
  static void expectFailed(const RecordedAnswer& answer, const std::string& name) {
    expectFixedError(answer, keyAuthorityRecipientFailedCode, "Native Key Authority recipient operation failed.", name);
  }

  InProcessMessenger messenger;
  FakeKeyStorage keys;
  FakeKeyChannelCrypto crypto;
  // Holds the fakes by reference or pointer-like use only through this fixture, so a failure set
  // on `keys` reaches the channel's next call.
  RecipientKeyStorage storage{keys, crypto};
  std::unique_ptr<KeyAuthorityRecipientChannel> channel =
      CreateKeyAuthorityRecipientChannel(messenger, storage, crypto);
};

// Refusals must look alike whatever was wrong: the same fixed code and message for a wrong kind, a
// wrong count, a wrong name or a bad value.
TEST_F(KeyAuthorityRecipientChannelTest, RefusesEveryArgumentMapOutsideTheTable) {
  IndependentEcdhPeer peer;
  const ChannelMap jwk = es256JwkMap();
  const ChannelMap peerJwk = peerJwkMap(peer);
  // The rows aim at separate checks. The renamed member keeps the count at four, so only the
  // lookup by name can catch it; likewise "peer" as the fifth member of a derive call. `Bytes(64,
  // 1)` has the length of a signature but is not a text. 1.0 is refused although it is a whole
  // number. The rotateKey rows show that the arguments are judged before an unknown name is
  // reported: with a bad identity the answer is the error, not "not implemented".
  const ChannelCallCase cases[] = {
      {"no arguments", "ensureKey", ChannelValue()},
      {"a list", "readKey", ChannelList{ChannelValue(identityMap())}},
      {"a text", "deleteKey", "owner"},
      {"three members", "ensureKey", without(identityMap(), "client_install_id")},
      {"five members", "ensureKey", with(identityMap(), "extra", true)},
      {"a renamed member", "readKey", with(without(identityMap(), "owner_id"), "owner", ownerId)},
      {"derive without the peer key", "deriveSecret", identityMap()},
      {"derive with another fifth member", "deriveSecret", with(identityMap(), "peer", peerJwk)},
      {"derive with six members", "deriveSecret", with(deriveMap(peer), "extra", true)},
      {"peer key of three members", "deriveSecret",
       with(identityMap(), "ephemeral_public_jwk", without(peerJwk, "kty"))},
      {"peer key of five members", "deriveSecret",
       with(identityMap(), "ephemeral_public_jwk", with(peerJwk, "alg", "ECDH"))},
      {"peer key not a map", "deriveSecret", with(identityMap(), "ephemeral_public_jwk", "EC")},
      {"peer coordinate as bytes", "deriveSecret",
       with(identityMap(), "ephemeral_public_jwk", with(peerJwk, "x", peer.x()))},
      {"generation 0", "ensureKey", identityMap(std::int32_t{0})},
      {"generation -1", "ensureKey", identityMap(std::int64_t{-1})},
      {"generation as a double", "ensureKey", identityMap(1.0)},
      {"generation as a text", "ensureKey", identityMap("1")},
      {"generation as a boolean", "ensureKey", identityMap(true)},
      {"owner id in upper case", "ensureKey", with(identityMap(), "owner_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")},
      {"owner id in braces", "ensureKey", with(identityMap(), "owner_id", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}")},
      {"device id without hyphens", "readKey", with(identityMap(), "device_id", "1111111122224333844455555555555")},
      {"device id of version 0", "readKey", with(identityMap(), "device_id", "11111111-2222-0333-8444-555555555555")},
      {"install id of version 9", "deleteKey",
       with(identityMap(), "client_install_id", "66666666-7777-9888-9999-aaaaaaaaaaaa")},
      {"install id of variant c", "deleteKey",
       with(identityMap(), "client_install_id", "66666666-7777-4888-c999-aaaaaaaaaaaa")},
      {"owner id not a text", "ensureKey", with(identityMap(), "owner_id", std::int32_t{1})},
      {"verify with two members", "verifyEs256", without(verifyMap(), "public_jwk")},
      {"verify with four members", "verifyEs256", with(verifyMap(), "extra", "x")},
      {"verify key of five members", "verifyEs256", with(verifyMap(), "public_jwk", without(jwk, "use"))},
      {"verify key of seven members", "verifyEs256", with(verifyMap(), "public_jwk", with(jwk, "kid", "k"))},
      {"verify key for encryption", "verifyEs256", with(verifyMap(), "public_jwk", with(jwk, "use", "enc"))},
      {"verify key of ES384", "verifyEs256", with(verifyMap(), "public_jwk", with(jwk, "alg", "ES384"))},
      {"verify key with a number", "verifyEs256", with(verifyMap(), "public_jwk", with(jwk, "kty", std::int32_t{1}))},
      {"signature as bytes", "verifyEs256", with(verifyMap(), "signature_base64url", Bytes(64, 1))},
      {"message not a text", "verifyEs256", with(verifyMap(), "message_base64url", ChannelValue())},
      {"63-byte signature", "verifyEs256", verifyMap(rfc7515Message, rfc7515Signature63)},
      {"65-byte signature", "verifyEs256", verifyMap(rfc7515Message, rfc7515Signature65)},
      {"empty message", "verifyEs256", verifyMap("", rfc7515Signature)},
      {"padded signature", "verifyEs256", verifyMap(rfc7515Message, std::string(rfc7515Signature) + "==")},
      {"another name without arguments", "rotateKey", ChannelValue()},
      {"another name with three members", "rotateKey", without(identityMap(), "owner_id")},
      {"another name with a bad identity", "rotateKey", identityMap(std::int32_t{0})},
  };
  // The row's name goes along so that a failure in the loop says which case it was.
  for (const auto& c : cases) expectFailed(call(c.method, c.arguments), c.name);
  // Nothing was made by any of them.
  EXPECT_TRUE(keys.keyNames().empty());
}

TEST_F(KeyAuthorityRecipientChannelTest, GenerationIsA32BitOr64BitIntegerOfAtLeastOne) {
  // Both sides of the width limit: 2'147'483'647 is the largest 32-bit value, 2'147'483'648 the
  // first that needs 64 bits, and the last is the largest 64-bit one. Five entries with four
  // distinct numbers leave four keys.
  const ChannelValue accepted[] = {std::int32_t{1}, std::int64_t{1}, std::int32_t{2'147'483'647},
                                   std::int64_t{2'147'483'648LL}, std::int64_t{9'223'372'036'854'775'807LL}};
  for (const auto& generation : accepted) {
    const ChannelMap answer = reply("ensureKey", identityMap(generation));
    EXPECT_TRUE(answer.at("public_jwk").is<ChannelMap>());
  }
  // 1 as either width is the same identity.
  EXPECT_EQ(keys.keyNames().size(), 4u);
}

// No argument check runs for this method: nothing, a text and a full identity all get the same
// reply, where other methods would refuse the first two.
TEST_F(KeyAuthorityRecipientChannelTest, CapabilityIgnoresItsArguments) {
  const ChannelMap expected{{"version", "z7-native-key-authority-recipient-v1"},
                            {"available", true},
                            {"capability", "windows-cng-current-user"},
                            {"hardware_backed", false}};
  for (const ChannelValue& arguments : {ChannelValue(), ChannelValue("text"), ChannelValue(identityMap())}) {
    EXPECT_TRUE(reply("capability", arguments) == expected);
  }
  // Set after the channel has already answered `true`, so the next reply shows that availability
  // is looked up on each call and not remembered.
  keys.failAt(KeyStorageStep::openProvider);
  EXPECT_TRUE(reply("capability") == with(expected, "available", false));
}

// Follows one key through its life; every step relies on the state the step before it left.
TEST_F(KeyAuthorityRecipientChannelTest, KeysAreEnsuredReadAndDeletedWithExactReplies) {
  const ChannelMap ensured = reply("ensureKey", identityMap());
  EXPECT_EQ(keysOf(ensured),
            (std::set<std::string>{"version", "available", "capability", "hardware_backed", "public_jwk"}));
  EXPECT_TRUE(ensured.at("available") == ChannelValue(true));
  // Refers into `ensured`, which lives to the end of the test.
  const ChannelMap& jwk = *ensured.at("public_jwk").get<ChannelMap>();
  EXPECT_EQ(keysOf(jwk), (std::set<std::string>{"kty", "crv", "x", "y"}));
  EXPECT_TRUE(jwk.at("kty") == ChannelValue("EC"));
  EXPECT_TRUE(jwk.at("crv") == ChannelValue("P-256"));
  EXPECT_EQ(jwk.at("x").get<std::string>()->size(), 43u);
  // Ensuring again must return the existing key: a newly made one would have other coordinates and
  // the maps would differ. The 64-bit 1 also has to find the key made with the 32-bit 1.
  EXPECT_TRUE(reply("ensureKey", identityMap(std::int64_t{1})) == ensured);
  EXPECT_TRUE(reply("readKey", identityMap()) == ensured);

  const ChannelMap deleted{{"version", "z7-native-key-authority-recipient-v1"}, {"deleted", true}};
  EXPECT_TRUE(reply("deleteKey", identityMap()) == deleted);
  expectFixedError(call("readKey", identityMap()), "z7_key_authority_recipient_missing",
                   "The existing recipient key does not exist.", "read after delete");
  // Deleting an absent key is a success with `deleted` false, so a repeated delete does no harm,
  // while reading an absent key is an error with its own code.
  EXPECT_TRUE(reply("deleteKey", identityMap()) == with(deleted, "deleted", false));
  // Deriving with a key that is not there is an ordinary failure.
  IndependentEcdhPeer peer;
  expectFailed(call("deriveSecret", deriveMap(peer)), "derive without a key");
  // Neither the read nor the derive may create the key it did not find.
  EXPECT_TRUE(keys.keyNames().empty());
}

// Here the store cannot be opened at all, which differs from a key that is missing.
TEST_F(KeyAuthorityRecipientChannelTest, AnUnavailableStoreAnswersReadsAndFailsTheRest) {
  keys.failAt(KeyStorageStep::openProvider);
  for (const char* method : {"ensureKey", "readKey"}) {
    // The reply keeps its five members and `public_jwk` is null, so a caller has to look at
    // `available` before it uses the key.
    const ChannelMap answer = reply(method, identityMap());
    EXPECT_TRUE(answer.at("available") == ChannelValue(false)) << method;
    EXPECT_TRUE(answer.at("public_jwk").isNull()) << method;
    EXPECT_EQ(answer.size(), 5u) << method;
  }
  IndependentEcdhPeer peer;
  expectFailed(call("deriveSecret", deriveMap(peer)), "derive");
  // An error and not `deleted` false, so that a store out of reach is not taken for a key that is
  // absent.
  expectFailed(call("deleteKey", identityMap()), "delete");
}

TEST_F(KeyAuthorityRecipientChannelTest, DeriveAnswersTheKeyAndTheSharedSecret) {
  const ChannelMap ensured = reply("ensureKey", identityMap());
  const ChannelMap& own = *ensured.at("public_jwk").get<ChannelMap>();
  IndependentEcdhPeer peer;
  const ChannelMap derived = reply("deriveSecret", deriveMap(peer));
  EXPECT_EQ(keysOf(derived), (std::set<std::string>{"version", "public_jwk", "shared_secret"}));
  EXPECT_TRUE(derived.at("version") == ChannelValue("z7-native-key-authority-recipient-v1"));
  EXPECT_TRUE(derived.at("public_jwk") == ChannelValue(own));
  // Computes the secret from the other side, with the peer's private key and the channel's public
  // one. ECDH gives both sides the same value, so equality shows that the channel used the private
  // half of the key it reports.
  const Bytes expected = peer.sharedSecretWith(DecodeJwkCoordinate(*own.at("x").get<std::string>()),
                                               DecodeJwkCoordinate(*own.at("y").get<std::string>()));
  EXPECT_TRUE(derived.at("shared_secret") == ChannelValue(expected));
}

TEST_F(KeyAuthorityRecipientChannelTest, StorageFailuresLeaveOnlyTheFixedError) {
  // Key creation breaks at its finalization step; the caller still learns no more than the fixed
  // error.
  keys.failAt(KeyStorageStep::finalizeKey);
  expectFailed(call("ensureKey", identityMap()), "finalization");
  // The failure is lifted so that the next line can make a key, giving the deletion something to
  // fail on.
  keys.clearFailures();
  reply("ensureKey", identityMap());
  keys.failAt(KeyStorageStep::deleteKey);
  expectFailed(call("deleteKey", identityMap()), "deletion");
}

// A signature that does not match is a normal reply with `valid` false; the error is kept for
// calls that could not be judged.
TEST_F(KeyAuthorityRecipientChannelTest, VerifyTellsAFalseSignatureFromAFailure) {
  const ChannelMap valid{{"version", "z7-native-key-authority-recipient-v1"}, {"valid", true}};
  EXPECT_TRUE(reply("verifyEs256", verifyMap()) == valid);
  EXPECT_TRUE(reply("verifyEs256", verifyMap(rfc7515ChangedMessage)) == with(valid, "valid", false));
  // This signature must still decode to 64 bytes, since another length would end in the error and
  // not in `valid` false.
  EXPECT_TRUE(reply("verifyEs256", verifyMap(rfc7515Message, rfc7515SignatureRZero)) == with(valid, "valid", false));
  // The arguments stay valid, so the error can come only from the crypto's status.
  crypto.overrideEs256(Es256Status::failed);
  expectFailed(call("verifyEs256", verifyMap()), "platform failure");
}

// Names are matched with their case, so "EnsureKey" and "ensurekey" are unknown. Only a valid
// identity gets this answer; the refusal table holds the same unknown name with bad ones.
TEST_F(KeyAuthorityRecipientChannelTest, OtherNamesWithAValidIdentityAreNotImplemented) {
  EXPECT_EQ(call("rotateKey", identityMap()).kind, Kind::notImplemented);
  EXPECT_EQ(call("EnsureKey", identityMap()).kind, Kind::notImplemented);
  EXPECT_EQ(call("ensurekey", identityMap(std::int64_t{2})).kind, Kind::notImplemented);
}

// The same channel as the app reaches it: values copied by the codec rules,
// answers delivered through the event loop.
TEST_F(KeyAuthorityRecipientChannelTest, TheAppReachesTheChannelInTheSameProcess) {
  auto app = messenger.appChannel(keyAuthorityRecipientChannelName);
  // `fromValue<qlonglong>` fixes the generation as a 64-bit integer whatever type the literal has.
  const QVariantMap identity{{"owner_id", ownerId},
                             {"device_id", deviceId},
                             {"client_install_id", installId},
                             {"device_generation", QVariant::fromValue<qlonglong>(1)}};
  const QVariantMap capability = runToCompletion(app->invokeMethod("capability", QVariant())).toMap();
  EXPECT_EQ(capability.value("capability").toString(), "windows-cng-current-user");
  // The type is checked because `toBool()` on a missing member would also give false.
  EXPECT_EQ(capability.value("hardware_backed").typeId(), QMetaType::Bool);

  const QVariantMap ensured = runToCompletion(app->invokeMethod("ensureKey", identity)).toMap();
  const QVariantMap jwk = ensured.value("public_jwk").toMap();
  EXPECT_EQ(jwk.value("x").toString().size(), 43);
  EXPECT_EQ(runToCompletion(app->invokeMethod("readKey", identity)).toMap(), ensured);

  IndependentEcdhPeer peer;
  // A copy, so `identity` keeps its four members for the later read and delete calls.
  QVariantMap deriveArguments = identity;
  deriveArguments.insert("ephemeral_public_jwk", QVariantMap{{"kty", "EC"},
                                                             {"crv", "P-256"},
                                                             {"x", QString::fromStdString(Base64UrlEncode(peer.x()))},
                                                             {"y", QString::fromStdString(Base64UrlEncode(peer.y()))}});
  const QVariantMap derived = runToCompletion(app->invokeMethod("deriveSecret", deriveArguments)).toMap();
  const QByteArray secret = derived.value("shared_secret").toByteArray();
  // `toByteArray()` converts a text as well, so the stored type is checked to make sure that the
  // secret arrived as bytes.
  EXPECT_EQ(derived.value("shared_secret").typeId(), QMetaType::QByteArray);
  const Bytes expected = peer.sharedSecretWith(DecodeJwkCoordinate(jwk.value("x").toString().toStdString()),
                                               DecodeJwkCoordinate(jwk.value("y").toString().toStdString()));
  EXPECT_EQ(Bytes(secret.begin(), secret.end()), expected);

  // A generation beyond 32 bits travels as a 64-bit integer and is taken.
  QVariantMap large = identity;
  // This makes a second key under another generation; the delete below removes only the one of
  // generation 1.
  large.insert("device_generation", QVariant::fromValue<qlonglong>(2'147'483'648LL));
  EXPECT_TRUE(runToCompletion(app->invokeMethod("ensureKey", large)).toMap().value("public_jwk").isValid());

  EXPECT_TRUE(runToCompletion(app->invokeMethod("deleteKey", identity)).toMap().value("deleted").toBool());
  try {
    // Must throw. ADD_FAILURE only records a failure and does not leave the test, so the later
    // steps still run.
    runToCompletion(app->invokeMethod("readKey", identity));
    ADD_FAILURE() << "readKey of a deleted key answered";
  } catch (const MethodChannelException& failure) {
    EXPECT_EQ(failure.text(),
              "PlatformException(z7_key_authority_recipient_missing, The existing recipient key does not exist.)");
  }
  try {
    runToCompletion(app->invokeMethod("rotateKey", identity));
    ADD_FAILURE() << "an unknown method answered";
  } catch (const MethodChannelException& failure) {
    // What the direct calls see as "not implemented" reaches the app as a missing plugin, a kind
    // of its own beside the coded errors.
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::missingPlugin);
  }
  QVariantMap verify{
      {"public_jwk",
       QVariantMap{
           {"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"}, {"use", "sig"}, {"x", rfc7515X}, {"y", rfc7515Y}}},
      {"message_base64url", rfc7515Message},
      {"signature_base64url", rfc7515Signature}};
  EXPECT_TRUE(runToCompletion(app->invokeMethod("verifyEs256", verify)).toMap().value("valid").toBool());
}

}  // namespace
}  // namespace zelvane
