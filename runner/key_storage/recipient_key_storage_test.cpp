/*
 * Runs RecipientKeyStorage against a fake key store that can fail at a chosen step, hand out a
 * given blob or secret length, and list the calls it received. Each test gets its own store,
 * crypto fake and storage from the fixture, arranges keys or a failure, calls an operation, and
 * then looks at the store as well as at the result. Failures are compared as whole texts of the
 * form "kind: message", which failureOf returns, or an empty text when nothing was thrown. Derived
 * secrets are compared with those of an independent ECDH peer and with a published vector.
 */
#include "runner/key_storage/recipient_key_storage.h"

#include <gtest/gtest.h>

#include "app/core/hex.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/key_channel_codecs.h"
#include "runner/channels/key_channel_crypto_fake.h"
#include "runner/channels/key_channel_vectors_test_support.h"
#include "runner/key_storage/key_storage_fake.h"

namespace zelvane {
namespace {

using namespace runner_vectors;

// The owner id contains hexadecimal letters, so a test can turn it into an upper-case text that
// differs. The default generation makes repeated calls name the same key.
RecipientIdentity identity(std::int64_t generation = 7) {
  return RecipientIdentity{"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "11111111-2222-4333-8444-555555555555",
                           "66666666-7777-4888-9999-aaaaaaaaaaaa", generation};
}

// A P-256 coordinate of 32 bytes is 256 bits, which unpadded base64url writes in 43 characters,
// six bits to each.
RecipientPublicJwk jwkOf(const Bytes& x, const Bytes& y) {
  return RecipientPublicJwk{"EC", "P-256", Base64UrlEncode(x), Base64UrlEncode(y)};
}

Bytes decoded(const std::string& text) { return DecodeJwkCoordinate(text); }

class RecipientKeyStorageTest : public ::testing::Test {
 protected:
  // Every operation frees each provider and key handle it opened.
  void TearDown() override { EXPECT_EQ(keys.openObjects(), 0); }

  std::string nameOf(const RecipientIdentity& id) { return RecipientKeyName(crypto, id); }

  FakeKeyStorage keys;
  FakeKeyChannelCrypto crypto;
  // Declared after both fakes: members are constructed in declaration order and destroyed in
  // reverse, so the fakes exist before the storage is given them and are still there when it goes.
  RecipientKeyStorage storage{keys, crypto};
};

TEST_F(RecipientKeyStorageTest, TranscriptAndKeyNameAreFixedTexts) {
  // The key name is derived from this text, so a changed label, order or line feed would give
  // another name and leave keys made earlier unfound. The last line ends in a line feed too.
  EXPECT_EQ(RecipientKeyTranscript(identity(7)),
            "zelvane.z7.key-authority-recipient.p256.v1\n"
            "owner:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n"
            "device:11111111-2222-4333-8444-555555555555\n"
            "client-install:66666666-7777-4888-9999-aaaaaaaaaaaa\n"
            "device-generation:7\n");
  const std::string name = nameOf(identity(7));
  EXPECT_EQ(name, "Zelvane.Z7.KeyAuthorityRecipient.70bff652df73d8d299ceb78d092086366631d458c1fd20a07f7e0ba54e791bc5");
  // The prefix has 33 characters and the digest 64 hexadecimal digits, which makes 97.
  EXPECT_EQ(name.size(), 97u);
  EXPECT_NE(nameOf(identity(1)), nameOf(identity(2)));
  // The lines before the generation take 43, 43, 44 and 52 characters, 182 together, so the rest
  // is the generation's line alone. The value is one more than a signed 32-bit integer holds and
  // must come out whole.
  EXPECT_EQ(RecipientKeyTranscript(identity(2'147'483'648LL)).substr(182), "device-generation:2147483648\n");
}

TEST_F(RecipientKeyStorageTest, EnsureCreatesOnceAndNeverReplaces) {
  EXPECT_TRUE(storage.IsRecipientStoreAvailable());
  const RecipientPublicJwk first = storage.EnsureRecipientKey(identity());
  EXPECT_EQ(first.kty, "EC");
  EXPECT_EQ(first.crv, "P-256");
  EXPECT_EQ(first.x.size(), 43u);
  EXPECT_EQ(first.y.size(), 43u);
  // The second call finds the stored key. A newly generated pair would have other coordinates and
  // fail the comparison.
  EXPECT_EQ(storage.EnsureRecipientKey(identity()), first);
  EXPECT_EQ(storage.ReadRecipientKey(identity()), first);
  EXPECT_EQ(keys.keyNames(), std::vector<std::string>{nameOf(identity())});
  // A zero policy sets none of CNG's flags that permit export of the private key.
  EXPECT_EQ(keys.exportPolicyOf(nameOf(identity())), 0u);
  // Another generation is another key.
  const RecipientPublicJwk second = storage.EnsureRecipientKey(identity(8));
  EXPECT_NE(second, first);
  EXPECT_EQ(keys.keyNames().size(), 2u);
}

TEST_F(RecipientKeyStorageTest, DeleteAnswersWhetherAKeyWentAndReadThenMisses) {
  storage.EnsureRecipientKey(identity());
  EXPECT_TRUE(storage.DeleteRecipientKey(identity()));
  EXPECT_THROW(storage.ReadRecipientKey(identity()), Z7KeyAuthorityRecipientKeyMissingError);
  // A key that is already gone is an answer and not an error, so a deletion can be repeated.
  EXPECT_FALSE(storage.DeleteRecipientKey(identity()));
  EXPECT_TRUE(keys.keyNames().empty());
}

TEST_F(RecipientKeyStorageTest, EachOperationReadsAMissingKeyItsOwnWay) {
  struct Case {
    KeyStorageStatus openStatus;
    std::string read;
    std::string remove;
    std::string derive;
  };
  // The same status of a failed open means different things to the operations. Reading takes
  // badKeyset alone as a missing key, deletion takes the first three statuses as nothing to
  // delete, and derivation reports a missing key for all four.
  const Case cases[] = {
      {KeyStorageStatus::badKeyset, "missing", "false", "runtime_error: CNG key missing"},
      {KeyStorageStatus::notFound, "runtime_error: CNG recipient key lookup failed", "false",
       "runtime_error: CNG key missing"},
      {KeyStorageStatus::fileNotFound, "runtime_error: CNG recipient key lookup failed", "false",
       "runtime_error: CNG key missing"},
      {KeyStorageStatus::failure, "runtime_error: CNG recipient key lookup failed",
       "runtime_error: CNG key lookup failed", "runtime_error: CNG key missing"},
  };
  IndependentEcdhPeer peer;
  for (const auto& c : cases) {
    keys.failAt(KeyStorageStep::openKey, c.openStatus);
    std::string read;
    try {
      storage.ReadRecipientKey(identity());
    } catch (const Z7KeyAuthorityRecipientKeyMissingError& missing) {
      read = "missing";
      EXPECT_EQ(missing.text(), "The existing recipient key does not exist.");
    } catch (const std::exception&) {
      // The forced failure is still in place, so a second read fails the same way and failureOf
      // can turn it into text.
      read = failureOf([&] { storage.ReadRecipientKey(identity()); });
    }
    EXPECT_EQ(read, c.read);
    std::string remove;
    // When the deletion throws, the assignment never happens and the failure's text is compared
    // instead of "true" or "false".
    const std::string removeFailure =
        failureOf([&] { remove = storage.DeleteRecipientKey(identity()) ? "true" : "false"; });
    EXPECT_EQ(removeFailure.empty() ? remove : removeFailure, c.remove);
    EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), jwkOf(peer.x(), peer.y())); }), c.derive);
  }
  keys.clearFailures();
  // Derive never creates a key.
  EXPECT_TRUE(keys.keyNames().empty());
}

TEST_F(RecipientKeyStorageTest, AFailureAtEachStepOfCreationLeavesNoKey) {
  struct Case {
    KeyStorageStep step;
    std::string failure;
  };
  // Setting the export policy and finalizing share one message, so a caller can't tell those two
  // steps apart.
  const Case cases[] = {
      {KeyStorageStep::openProvider, "runtime_error: CNG provider unavailable"},
      {KeyStorageStep::createPersistedKey, "runtime_error: CNG key creation failed"},
      {KeyStorageStep::setExportPolicy, "runtime_error: CNG key finalization failed"},
      {KeyStorageStep::finalizeKey, "runtime_error: CNG key finalization failed"},
      {KeyStorageStep::exportPublicBlob, "runtime_error: CNG public export failed"},
  };
  for (const auto& c : cases) {
    keys.failAt(c.step);
    EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), c.failure);
    // This holds for the failed public export as well: a caller that never received the public
    // half must not leave a key behind.
    EXPECT_TRUE(keys.keyNames().empty());
    keys.clearFailures();
  }
  // The half-made key of a failed finalization was deleted, not just dropped.
  keys.failAt(KeyStorageStep::finalizeKey);
  // Forgets the calls of the loop above, so that the last call seen below belongs to this one
  // creation.
  keys.clearCalls();
  failureOf([&] { storage.EnsureRecipientKey(identity()); });
  EXPECT_EQ(keys.calls().back(), KeyStorageStep::deleteKey);
  keys.clearFailures();
  // A digest failure stops everything before a key is made.
  crypto.failSha256(true);
  // The key's name contains the digest, so without one there is no name to create a key under.
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: sha256 unavailable");
  EXPECT_TRUE(keys.keyNames().empty());
}

TEST_F(RecipientKeyStorageTest, AnExistingKeyThatWillNotOpenIsNotReplaced) {
  const RecipientPublicJwk existing = storage.EnsureRecipientKey(identity());
  keys.failAt(KeyStorageStep::openKey);
  // The store holds the key but will not open it. Making a new one in its place would invalidate
  // the public key handed out before, so the call has to fail.
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: CNG key creation failed");
  keys.clearFailures();
  EXPECT_EQ(storage.ReadRecipientKey(identity()), existing);
}

TEST_F(RecipientKeyStorageTest, ExportedBlobsAreChecked) {
  storage.EnsureRecipientKey(identity());
  Bytes x(32, 1);
  Bytes y(32, 2);
  // The blob is 72 bytes: a magic of four, a coordinate length of four, then x and y with 32 each.
  Bytes good = p256PublicBlob(x, y);
  Bytes badMagic = good;
  badMagic[0] ^= 1;
  Bytes badLength = good;
  // Byte 4 is the low byte of the little-endian coordinate length, which goes from 32 to 48 while
  // the blob keeps its size.
  badLength[4] = 48;
  // In order: 71 bytes, one short of a whole blob; a wrong magic; a wrong coordinate length; and
  // no bytes at all.
  const Bytes cases[] = {Bytes(good.begin(), good.end() - 1), badMagic, badLength, {}};
  for (const auto& blob : cases) {
    keys.overrideExportedBlob(blob);
    EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(identity()); }), "runtime_error: CNG public export failed");
  }
  // A longer blob is read by its first 72 bytes.
  Bytes longer = good;
  longer.push_back(0);
  keys.overrideExportedBlob(longer);
  EXPECT_EQ(storage.ReadRecipientKey(identity()), jwkOf(x, y));
}

TEST_F(RecipientKeyStorageTest, DeriveMatchesAnIndependentEcdhAndReversesThePlatformsOrder) {
  const RecipientPublicJwk own = storage.EnsureRecipientKey(identity());
  IndependentEcdhPeer peer;
  const DerivedRecipientSecret derived = storage.DeriveRecipientSecret(identity(), jwkOf(peer.x(), peer.y()));
  EXPECT_EQ(derived.publicJwk, own);
  // Each side combines its own private key with the other's public key, so equal secrets show that
  // the agreement is right. CNG gives the raw secret with its lowest byte first, the peer with its
  // highest first, so an unreversed result would differ.
  EXPECT_EQ(derived.sharedSecret, peer.sharedSecretWith(decoded(own.x), decoded(own.y)));
  EXPECT_EQ(storage.DeriveRecipientSecret(identity(), jwkOf(peer.x(), peer.y())).sharedSecret, derived.sharedSecret);
}

TEST_F(RecipientKeyStorageTest, DeriveGivesTheRfc5903SharedSecret) {
  // Generated keys differ from run to run, so a fixed vector needs its private key placed under
  // the very name that the storage will look up.
  keys.importPrivateKey(nameOf(identity()), hexDecodeLowerCase(rfc5903I).value());
  const DerivedRecipientSecret derived = storage.DeriveRecipientSecret(
      identity(), jwkOf(hexDecodeLowerCase(rfc5903Grx).value(), hexDecodeLowerCase(rfc5903Gry).value()));
  EXPECT_EQ(hexEncode(derived.sharedSecret), rfc5903Girx);
}

TEST_F(RecipientKeyStorageTest, DeriveRefusesBadPeersAndFailedAgreements) {
  storage.EnsureRecipientKey(identity());
  IndependentEcdhPeer peer;
  const RecipientPublicJwk good = jwkOf(peer.x(), peer.y());
  struct Case {
    const char* name;
    // A pointer to a member lets each row replace one field of an otherwise good key, so the
    // failure can come only from that field.
    std::string RecipientPublicJwk::*member;
    std::string value;
    std::string failure;
  };
  // The padded y keeps its 43 characters, so it is refused for the "=" and not for its length. The
  // last row uses x as y: it decodes to 32 bytes and is refused only when the point is imported.
  const Case cases[] = {
      {"kty", &RecipientPublicJwk::kty, "OKP", "invalid_argument: invalid peer key"},
      {"crv P-384", &RecipientPublicJwk::crv, "P-384", "invalid_argument: invalid peer key"},
      {"x of 44 characters", &RecipientPublicJwk::x, good.x + "A", "invalid_argument: invalid coordinate"},
      {"y padded", &RecipientPublicJwk::y, good.y.substr(0, 42) + "=", "invalid_argument: invalid coordinate"},
      {"point off the curve", &RecipientPublicJwk::y, good.x, "runtime_error: CNG peer import failed"},
  };
  for (const auto& c : cases) {
    RecipientPublicJwk bad = good;
    bad.*c.member = c.value;
    EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), bad); }), c.failure) << c.name;
  }
  keys.failAt(KeyStorageStep::agreeRawSecret);
  EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), good); }),
            "runtime_error: CNG key agreement failed");
  keys.clearFailures();
  // The shared secret of P-256 is 32 bytes. One byte less or more must fail and not be padded or
  // cut.
  for (std::size_t length : {31u, 33u}) {
    keys.overrideSecretLength(length);
    EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), good); }),
              "runtime_error: CNG key agreement failed");
  }
}

TEST_F(RecipientKeyStorageTest, EveryOperationChecksTheIdentityBeforeTheStorage) {
  RecipientIdentity upper = identity();
  upper.ownerId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  RecipientIdentity badDevice = identity();
  // The fourth group of a UUID starts with 8, 9, a or b in the standard variant; here it starts
  // with c.
  badDevice.deviceId = "11111111-2222-4333-c444-555555555555";
  RecipientIdentity badInstall = identity();
  badInstall.clientInstallId = "";
  const RecipientIdentity bad[] = {identity(0), identity(-1), upper, badDevice, badInstall};
  // The peer is valid, so the refusal in the derivation can only come from the identity.
  IndependentEcdhPeer peer;
  for (const auto& id : bad) {
    keys.clearCalls();
    const std::string expected = "invalid_argument: invalid recipient identity";
    EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(id); }), expected);
    EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(id); }), expected);
    EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(id, jwkOf(peer.x(), peer.y())); }), expected);
    EXPECT_EQ(failureOf([&] { storage.DeleteRecipientKey(id); }), expected);
    // Not even the provider was opened for a refused identity.
    EXPECT_TRUE(keys.calls().empty());
  }
}

TEST_F(RecipientKeyStorageTest, AnUnavailableProviderFailsEveryOperationButTheQuestion) {
  keys.failAt(KeyStorageStep::openProvider);
  // The availability question turns the failure into false, while the operations below throw it.
  EXPECT_FALSE(storage.IsRecipientStoreAvailable());
  IndependentEcdhPeer peer;
  const std::string expected = "runtime_error: CNG provider unavailable";
  EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(identity()); }), expected);
  EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), jwkOf(peer.x(), peer.y())); }), expected);
  EXPECT_EQ(failureOf([&] { storage.DeleteRecipientKey(identity()); }), expected);
}

TEST_F(RecipientKeyStorageTest, AFailedDeletionIsAFailure) {
  storage.EnsureRecipientKey(identity());
  keys.failAt(KeyStorageStep::deleteKey);
  EXPECT_EQ(failureOf([&] { storage.DeleteRecipientKey(identity()); }), "runtime_error: CNG key deletion failed");
  keys.clearFailures();
  // A reported failure means that the key is still there, so the caller can try the deletion
  // again.
  EXPECT_TRUE(keys.hasKey(nameOf(identity())));
}

}  // namespace
}  // namespace zelvane
