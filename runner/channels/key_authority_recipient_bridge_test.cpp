// The app's Key Authority bridge against the host program's own recipient
// channel: the in-process channel layer, the recipient key storage and the
// file key storage in a folder of its own.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <set>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "runner/channels/in_process_messenger.h"
#include "runner/channels/key_authority_recipient_channel.h"
#include "runner/channels/key_channel_crypto.h"
#include "runner/key_storage/file_key_storage.h"
#include "runner/key_storage/recipient_key_storage.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/z7_sealed_factor_test_support.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The host refuses ids that are not canonical UUIDs and generations below 1, so these values must
// keep that form for a call to reach the key storage.
constexpr char kOwner[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kDevice[] = "11111111-2222-4333-8444-555555555555";
constexpr char kInstall[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr std::int64_t kGeneration = 2;
// Where the virtual clock starts, in seconds. Sealed factors expire at kStart + 300, five minutes
// of virtual time later.
constexpr std::int64_t kStart = 1'772'366'400;

// The host program's side, as it opens its key storage at start-up.
struct HostSide {
  // Members are built in the order of their declaration, not of this list: `files` needs
  // `protection`, `storage` needs `files` and `crypto`, and `channel` needs the last two.
  // Destruction runs the other way, so the channel takes its handler off the messenger before the
  // storage behind it goes.
  HostSide(InProcessMessenger& messenger, const fs::path& folder, SecureRandom& random)
      : protection(folder / "data-protection.key", random),
        files(folder / "key-storage", protection, random),
        storage(files, crypto),
        channel(CreateKeyAuthorityRecipientChannel(messenger, storage, crypto)) {}
  FileDataProtection protection;
  FileKeyStorage files;
  OpenSslKeyChannelCrypto crypto;
  RecipientKeyStorage storage;
  std::unique_ptr<KeyAuthorityRecipientChannel> channel;
};

// Joins the app's bridge to the host's recipient channel over one messenger, with real key files
// in a temporary folder but a virtual clock and an in-memory secure store.
class RecipientBridgeOverTheHostTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so `reopen` can already use them. It serves
  // for the first opening as well as for later ones.
  RecipientBridgeOverTheHostTest() { reopen(); }

  // Everything of both sides made anew over the same folder, as after a restart.
  void reopen() {
    // Users go before what they use: the bridge before its channel, the host before the messenger.
    // The old messenger dies last, when the new one is assigned.
    bridge.reset();
    appChannel.reset();
    host.reset();
    messenger = std::make_unique<InProcessMessenger>();
    host = std::make_unique<HostSide>(*messenger, folder(), random);
    appChannel = messenger->appChannel(kZ7KeyAuthorityRecipientChannelName);
    // `storage` and `timeLock` are not remade, so what the app kept in its secure store is still
    // there after a reopen.
    bridge = createKeyAuthorityBridge(*appChannel, scheduler.clock(), storage, timeLock);
  }
  fs::path folder() const { return fs::path(dir.path().toStdString()) / "zelvane"; }

  // The bridge reads its time from this scheduler's clock, so its tasks are run by the same
  // scheduler.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // Goes past the bridge, straight to the channel, so that a test sees the host's raw reply map.
  QVariantMap call(const QString& method, const QVariantMap& arguments) {
    return run(appChannel->invokeMethod(method, arguments)).toMap();
  }
  // Gives the four members the host counts and parses: owner, device, installation and device
  // generation.
  static QVariantMap identityArguments() {
    return Z7KeyAuthorityRecipientIdentity(kOwner, kDevice, kInstall, kGeneration).toPlatformArguments();
  }
  KeyAuthorityRecipientKey ensure() { return run(bridge->ensureRecipientKey(kOwner, kDevice, kGeneration, kInstall)); }
  static P256PublicKey keyOf(const KeyAuthorityRecipientKey& key) {
    return P256PublicKey::fromJwkCoordinates(
        *base64UrlDecodeCanonical(key.targetSealingPublicJwk["x"].get<std::string>()),
        *base64UrlDecodeCanonical(key.targetSealingPublicJwk["y"].get<std::string>()));
  }
  // Seals a secret to the given public key the way a server's response would carry it. The
  // factor's generation (4) and the device's (2) differ on purpose of the check: one taken for the
  // other would not match.
  KeyAuthoritySealedFactorResponse sealedTo(const KeyAuthorityRecipientKey& key, const Bytes& secret) {
    SealedFactorInputs inputs;
    inputs.ownerId = kOwner;
    inputs.recipientId = kDevice;
    inputs.generation = 4;
    inputs.keyReference = "7a000000-0000-4000-8000-0000000000c1";
    inputs.challengeId = "7a000000-0000-4000-8000-0000000000b1";
    inputs.expiresAt = kStart + 300;
    // Ties the sealed factor to this one recipient key by its thumbprint.
    inputs.recipientKeySha256 = key.thumbprint;
    KeyAuthoritySealedFactorResponse response;
    response.ownerId = kOwner;
    response.deviceId = kDevice;
    response.deviceGeneration = kGeneration;
    response.clientInstallId = kInstall;
    response.purpose = KeyAuthorityPurpose::liveFactor;
    response.sealedFactor = sealFactorForTest(keyOf(key), secret, inputs, random);
    return response;
  }

  // Declared first and so destroyed last: the folder is removed only after the host has let go of
  // its files.
  QTemporaryDir dir;
  SystemSecureRandom random;
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStart)};
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  // Holds on to `store` and `lifecycle`, which therefore stand above it.
  ZelvaneSecureStorage storage{store, lifecycle};
  FakeTimeLockShareProvider timeLock;
  std::unique_ptr<InProcessMessenger> messenger;
  std::unique_ptr<HostSide> host;
  std::unique_ptr<MethodChannel> appChannel;
  std::unique_ptr<KeyAuthorityBridge> bridge;
};

TEST_F(RecipientBridgeOverTheHostTest, EveryReplyHoldsExactlyItsMembers) {
  // Creates the key before the table is built, because several rows expect this same public key in
  // their replies.
  const QVariantMap ensured = call("ensureKey", identityArguments());
  // The four identity members plus the peer key make the five that the host demands for
  // deriveSecret.
  QVariantMap derive = identityArguments();
  const auto peer = P256PrivateKey::generate(random);
  derive.insert("ephemeral_public_jwk",
                QVariantMap{{"kty", "EC"},
                            {"crv", "P-256"},
                            {"x", QString::fromStdString(base64UrlEncodeUnpadded(peer.publicKey().x()))},
                            {"y", QString::fromStdString(base64UrlEncodeUnpadded(peer.publicKey().y()))}});
  const P256TestSigner signer = P256TestSigner::generate();
  const Bytes message = bytesOf("receipt transcript");
  const QVariantMap verify{
      {"public_jwk", QVariantMap{{"alg", "ES256"},
                                 {"crv", "P-256"},
                                 {"kty", "EC"},
                                 {"use", "sig"},
                                 {"x", QString::fromStdString(base64UrlEncodeUnpadded(signer.publicKey().x()))},
                                 {"y", QString::fromStdString(base64UrlEncodeUnpadded(signer.publicKey().y()))}}},
      {"message_base64url", QString::fromStdString(base64UrlEncodeUnpadded(message))},
      {"signature_base64url", QString::fromStdString(base64UrlEncodeUnpadded(signer.sign(message)))}};
  // `members` is the whole set of names a reply may hold, so an extra one fails as much as a
  // missing one. `fixed` lists the values known beforehand.
  struct Case {
    const char* method;
    QVariantMap arguments;
    std::set<QString> members;
    QVariantMap fixed;
  };
  // The rows run in order against one storage. The deletions stand last because readKey and
  // deriveSecret need the key; the first finds it and answers true, the second finds nothing and
  // answers false without an error.
  const Case cases[] = {
      {"capability",
       {},
       {"version", "available", "capability", "hardware_backed"},
       {{"available", true}, {"capability", "windows-cng-current-user"}, {"hardware_backed", false}}},
      {"ensureKey",
       identityArguments(),
       {"version", "available", "capability", "hardware_backed", "public_jwk"},
       {{"available", true},
        {"capability", "windows-cng-current-user"},
        {"hardware_backed", false},
        {"public_jwk", ensured.value("public_jwk")}}},
      {"readKey",
       identityArguments(),
       {"version", "available", "capability", "hardware_backed", "public_jwk"},
       {{"public_jwk", ensured.value("public_jwk")}}},
      {"deriveSecret",
       derive,
       {"version", "public_jwk", "shared_secret"},
       {{"public_jwk", ensured.value("public_jwk")}}},
      {"verifyEs256", verify, {"version", "valid"}, {{"valid", true}}},
      {"deleteKey", identityArguments(), {"version", "deleted"}, {{"deleted", true}}},
      {"deleteKey", identityArguments(), {"version", "deleted"}, {{"deleted", false}}},
  };
  for (const auto& c : cases) {
    const QVariantMap reply = call(c.method, c.arguments);
    const QStringList keys = reply.keys();
    EXPECT_EQ(std::set<QString>(keys.begin(), keys.end()), c.members) << c.method;
    EXPECT_EQ(reply.value("version").toString(), "z7-native-key-authority-recipient-v1") << c.method;
    for (auto it = c.fixed.cbegin(); it != c.fixed.cend(); ++it) {
      EXPECT_EQ(reply.value(it.key()), it.value()) << c.method << " " << it.key().toStdString();
      // QVariant equality converts between numeric types, so a 1 would pass for `true`. The type
      // is compared as well.
      EXPECT_EQ(reply.value(it.key()).typeId(), it.value().typeId()) << c.method << " " << it.key().toStdString();
    }
    // The secret depends on the random peer key, so only its type and its length of 32 bytes, one
    // P-256 coordinate, can be checked.
    if (QString(c.method) == "deriveSecret") {
      EXPECT_EQ(reply.value("shared_secret").typeId(), QMetaType::QByteArray);
      EXPECT_EQ(reply.value("shared_secret").toByteArray().size(), 32);
    }
  }
  const QVariantMap jwk = ensured.value("public_jwk").toMap();
  // QVariantMap keeps its keys sorted, so the list can be compared as a whole.
  EXPECT_EQ(jwk.keys(), (QStringList{"crv", "kty", "x", "y"}));
  // A coordinate of 32 bytes is 256 bits; at 6 bits a character that takes 43 characters without
  // padding.
  EXPECT_EQ(jwk.value("x").toString().size(), 43);
}

TEST_F(RecipientBridgeOverTheHostTest, AKeySurvivesReopeningTheKeyStorageAndOpensWhatIsSealedToIt) {
  const KeyAuthorityRecipientKey ensured = ensure();
  const Bytes secret(32, 0x5c);
  // Sealed before the reopening, so it opens only if the private key comes back from the disk.
  const auto response = sealedTo(ensured, secret);
  reopen();
  EXPECT_EQ(run(bridge->readRecipientKey(kOwner, kDevice, kGeneration, kInstall)), ensured);
  AuthFlowStageCapture capture;
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  EXPECT_EQ(run(readAndDispose(bridge->openSealedFactor(observer, kInstall, response))), secret);
  EXPECT_TRUE(capture.lines().empty());
  // Deleting the installation takes the key off the disk for good.
  run(bridge->deleteInstallationKey(kOwner, kDevice, kGeneration, kInstall));
  reopen();
  // The app's own store outlives a reopen. Emptying it leaves the host's disk as the only place
  // the key could still come from.
  store.backing()->entries.clear();
  try {
    run(bridge->readRecipientKey(kOwner, kDevice, kGeneration, kInstall));
    ADD_FAILURE() << "the deleted key was read";
  } catch (const KeyAuthorityRecipientKeyMissingException& missing) {
    EXPECT_EQ(missing.text(), "KeyAuthorityRecipientKeyMissingException: The local recipient key does not exist.");
  }
}

TEST_F(RecipientBridgeOverTheHostTest, AnOffCurveEphemeralPointIsRefusedByTheHost) {
  const KeyAuthorityRecipientKey ensured = ensure();
  auto response = sealedTo(ensured, Bytes(32, 0x5c));
  Bytes y = *base64UrlDecodeCanonical(response.sealedFactor.ephemeralPublicKey["y"].get<std::string>());
  // For one x only y and p - y lie on the curve. Flipping the lowest bit moves y by one, which
  // misses both but for a negligible chance, while the encoding and the length stay valid.
  y.back() ^= 0x01;
  response.sealedFactor.ephemeralPublicKey["y"] = base64UrlEncodeUnpadded(y);
  AuthFlowStageCapture capture;
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  try {
    run(readAndDispose(bridge->openSealedFactor(observer, kInstall, response)));
    ADD_FAILURE() << "an off-curve point was used";
  } catch (const Z7NativeKeyAuthorityRecipientException& failure) {
    EXPECT_EQ(failure.message(), "Native Key Authority recipient operation failed.");
  }
  // The single stage shows that the response passed the bridge's earlier steps and failed at the
  // key agreement.
  EXPECT_EQ(capture.stages(), (std::vector<std::string>{"z7RecipientEcdh"}));
}

}  // namespace
}  // namespace zelvane
