/*
 * Pins the Z7 manifest, the shared field checks and the whole preparation to exact texts and
 * numbers. The manifest cases start from one golden envelope, change at most one field through
 * packageWith, and compare the result or the refusal's text. The manifest that fromPackage hashes
 * in parts is held against the object that z7CiphertextObjectBytes writes out, so the two can't
 * drift apart unnoticed. The preparation runs with a scripted random source, a fixed clock and a
 * store with one key, which makes its reference, nonce and manifest predictable.
 */
#include "app/vault_crypto/z7_stable_package_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {
namespace {

constexpr char kKeyId[] = "z7.kpack.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
constexpr char kReference[] = "z7.vaultpkg.v1.0189c72c7867ed0003ba08e7212035a252c5fcf14ef374c05b795a2d9b98a6a9";
// 451 bytes of ciphertext. That is one more than a multiple of three, so the text ends in "==" and
// its last group has to change when the tag is joined on.
constexpr char kCiphertext[] =
    "dC9ClqWF6WPsUf+whZMtXTdYH/MPl11RMNru7jFSfmPs5sOAojPrkELcC7YFceWISDk0c6VIo5P/Rtk5fiFIueNC9IithZZA3yWCldW/"
    "TNHMSJ31fLvz1j2KFGQct2QUZxkqdfPjGZM+5TI8vJKmHRIwmpxD5619ATUqfi7SxzUgG9A2xoM6w+NSWh+KGbk1BBWAPb974dZviLHh0kUkf8Na"
    "4CovMWQ4Bl/CZfQFeaubG2k5MmonfSa0zUJwp+e0x5yGq63y9epTZ3ldJNn/JuD1vLvGVTli3jWc2yQxiT/qC3wKjoYcncNyxwLTFfRTA/SrA5Ws"
    "J4j35b6Nq88mDr7ECQsDEO2qJYANXHuAO8scsg1hSQ/eybkNRFhDXZTZVBPcqyx0hkR4BsLDMYLL7hac2X69okSiIj32u92TQbvfihQyYsSpP1ks"
    "oeAJaFi31c39Te8Y+teZXAwRWiXYbSiT/ToP3N4lW/ciV+CTQBBUUS56RDGaxnAd4FHQuqdrNVbKVp3Mcj2TnZWDiVzJg6Q++h/H2W4lemhekdO7"
    "8QtndLSrF3ylmbpiwtW/z7qliVrFr+zKPWFVfHTuNXoqy7yuhw==";
constexpr char kTag[] = "FvRN/MUiu1xk1u9zR9cRGw==";
constexpr char kNonce[] = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX";

OpaqueVaultPayload::Envelope goldenEnvelope() {
  return {.algorithm = "xchacha20poly1305",
          .ciphertextBase64 = kCiphertext,
          .createdAt = UtcInstant::fromMilliseconds(1740824430123),
          .keyId = kKeyId,
          .macBase64 = kTag,
          .nonceBase64 = kNonce};
}

// `change` edits the envelope before the payload is built from it; an empty function leaves it
// golden. The reference is set independently, so a test can pair any reference with any envelope.
VaultOpaquePackage packageWith(std::function<void(OpaqueVaultPayload::Envelope&)> change = {},
                               std::string reference = kReference) {
  auto envelope = goldenEnvelope();
  if (change) change(envelope);
  return {{std::move(reference)}, OpaqueVaultPayload::fromEncryptedEnvelope(envelope)};
}

TEST(Z7StablePackageManifest, CiphertextObjectAndManifestAreGoldenAndStable) {
  const VaultOpaquePackage package = packageWith();
  // The expected value drops the last three characters, "w==", and goes on with the tag: the final
  // byte 0x87 now shares a group with the tag's first byte 0x16, which turns "hw==" into "hx"
  // followed by the rest.
  EXPECT_EQ(textOf(z7CiphertextObjectBytes(package.payload)),
            std::string(R"({"version":1,"kind":"zelvane-z4-ciphertext-object","envelope":{"version":2,)"
                        R"("algorithm":"xchacha20poly1305","key_id":")") +
                kKeyId + R"(","nonce_b64":")" + kNonce + R"(","ciphertext_b64":")" +
                std::string(kCiphertext, sizeof(kCiphertext) - 4) + "xb0TfzFIrtcZNbvc0fXERs=" + R"("}})");
  const auto manifest = Z7StablePackageManifest::fromPackage(package);
  // The size 866 adds up from a head of 88 characters, 17 for the algorithm, 55 for the key id, 32
  // for the nonce, 624 for the joined base64 of 451 + 16 bytes, and 50 for the fixed texts between
  // and after them.
  EXPECT_EQ(writeJson(manifest.toJson()),
            std::string(R"({"version":1,"kind":"z7-stable-package-manifest","package_reference":")") + kReference +
                R"(","package_key_id":")" + kKeyId +
                R"(","algorithm":"xchacha20poly1305","nonce_sha256":"Ei5HztmvoMb46Y42uKp-Jd232fQYyCQcNiDP5WY8ksY",)"
                R"("ciphertext_object_sha256":"grDOKLS_lki-z1VTMvK8lVQOTM0crFTj-N4Ow-ljcO4",)"
                R"("ciphertext_object_size_bytes":866})");
  // A second derivation from the same package must be equal, as the manifest may hold nothing
  // drawn from time or chance.
  EXPECT_EQ(Z7StablePackageManifest::fromPackage(package), manifest);
  EXPECT_EQ(z7CiphertextObjectBytes(package.payload), z7CiphertextObjectBytes(package.payload));
}

// The manifest hashes the ciphertext object without writing it out: its
// digest and size are those of the object's written text for a ciphertext
// ending at every place in a group of three bytes.
TEST(Z7StablePackageManifest, TheObjectsDigestAndSizeAreThoseOfItsWrittenText) {
  // The remainders modulo three are 1, 2, 0 and 1 for the short lengths and 0, 1 and 2 for the
  // long ones, so the join with the tag is tried with "==", "=" and no padding at the ciphertext's
  // end.
  for (std::size_t length : {16u, 17u, 18u, 19u, 3000u, 3001u, 3002u}) {
    SCOPED_TRACE(length);
    Bytes ciphertext(length);
    // The values wrap modulo 256 (13, 102, 191, 24, ...), so neighbouring bytes differ and a
    // shifted or repeated group would change the digest.
    for (std::size_t i = 0; i < length; ++i) ciphertext[i] = static_cast<std::uint8_t>(i * 89 + 13);
    const auto package = packageWith([&](auto& e) { e.ciphertextBase64 = base64EncodePadded(ciphertext); });
    const Bytes object = z7CiphertextObjectBytes(package.payload);
    const auto manifest = Z7StablePackageManifest::fromPackage(package);
    EXPECT_EQ(manifest.ciphertextObjectSha256, z7Digest(object));
    EXPECT_EQ(manifest.ciphertextObjectSizeBytes, static_cast<std::int64_t>(object.size()));
  }
}

TEST(Z7StablePackageManifest, SixteenByteCiphertextGivesA44CharacterObjectValue) {
  const auto package = packageWith([](auto& e) { e.ciphertextBase64 = base64EncodePadded(Bytes(16, 7)); });
  const std::string object = textOf(z7CiphertextObjectBytes(package.payload));
  // The searched key text is 18 characters long, so `at` is the first character of the value. The
  // 3 taken off below are the closing quote and two braces, and 16 + 16 bytes in base64 make 44
  // characters.
  const auto at = object.find(R"("ciphertext_b64":")") + 18;
  EXPECT_EQ(object.substr(at, object.size() - at - 3).size(), 44u);
}

// Each case spoils one thing in an otherwise golden package, so the refusal can come from that
// field alone.
TEST(Z7StablePackageManifest, SourceAndBase64Refusals) {
  struct Case {
    const char* name;
    VaultOpaquePackage package;
    const char* text;
  };
  const char* source = "Z7PackageCryptoException: Z7 package manifest source is invalid.";
  const char* nonce = "Z7PackageCryptoException: Z7 package nonceBase64 is invalid.";
  const char* mac = "Z7PackageCryptoException: Z7 package macBase64 is invalid.";
  // The first 15 characters, "z7.vaultpkg.v1.", are replaced and the rest is kept, so only the
  // prefix can cause the refusal.
  const std::string legacyReference = std::string("z1.vaultpkg.v1.") + std::string(kReference).substr(15);
  // The nonce of 24 bytes 0xfb needs no padding and encodes as repeated "-_v7", so the alphabet
  // alone refuses it. Encoding 22 bytes gives 32 characters ending in "==", and cutting at 30
  // removes just that padding. The first tag text is 20 characters plus "AAAA", which decodes to
  // 18 bytes and fails on length. In the ciphertext the "B" before a single "=" sets one of two
  // bits that belong to no byte, so encoding the bytes again gives a different text.
  const std::vector<Case> cases = {
      {"legacy reference", packageWith({}, legacyReference), source},
      {"legacy key id", packageWith([](auto& e) { e.keyId = "z1.kvault.v1.abc"; }), source},
      {"other algorithm", packageWith([](auto& e) { e.algorithm = "aes256gcm"; }), source},
      {"url-safe nonce", packageWith([](auto& e) { e.nonceBase64 = base64UrlEncodeUnpadded(Bytes(24, 0xfb)); }), nonce},
      {"nonce without padding",
       packageWith([](auto& e) { e.nonceBase64 = base64EncodePadded(Bytes(22, 1)).substr(0, 30); }), nonce},
      {"nonce of 23 bytes", packageWith([](auto& e) { e.nonceBase64 = base64EncodePadded(Bytes(23, 1)); }), nonce},
      {"tag of 15 bytes", packageWith([](auto& e) { e.macBase64 = base64EncodePadded(Bytes(15, 1)) + "AAAA"; }), mac},
      {"tag of 17 bytes", packageWith([](auto& e) { e.macBase64 = base64EncodePadded(Bytes(17, 1)); }), mac},
      {"ciphertext with spare bits set", packageWith([](auto& e) { e.ciphertextBase64 = "AAAAAAAAAAAAAAAAAAAAAAB="; }),
       "Z7PackageCryptoException: Z7 package ciphertextBase64 is invalid."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    try {
      // The result is dropped because only the throw matters. An exception of another type isn't
      // caught here and fails the test through the framework.
      Z7StablePackageManifest::fromPackage(entry.package);
      ADD_FAILURE() << "accepted";
    } catch (const Z7PackageCryptoException& e) {
      EXPECT_EQ(e.text(), entry.text);
    }
  }
}

TEST(Z7PackageCryptoRoutines, FieldChecks) {
  // Turns a check into a text, "accepted" or the refusal's message, so both outcomes can be
  // compared with the same EXPECT_EQ.
  const auto refusal = [](std::function<void()> check) -> std::string {
    try {
      check();
      return "accepted";
    } catch (const Z7PackageCryptoException& e) {
      return e.text();
    }
  };
  // The second UUID has version digit f and variant digit 0, which shows that neither is checked.
  // The third differs from the accepted form by one upper-case E, the fourth by its missing
  // hyphens.
  const std::map<std::string, std::string> uuids = {
      {"00000000-0000-0000-0000-000000000000", "accepted"},
      {"123e4567-e89b-f2d3-0456-426614174000", "accepted"},
      {"123E4567-e89b-12d3-a456-426614174000", "Z7PackageCryptoException: Z7 ownerId is invalid."},
      {"123e4567e89b12d3a456426614174000", "Z7PackageCryptoException: Z7 ownerId is invalid."},
  };
  for (const auto& [text, expected] : uuids) {
    EXPECT_EQ(refusal([&] { z7RequireUuid(text, "ownerId"); }), expected) << text;
  }
  // Only the length and the alphabet count: 43 hyphens pass although they are no real digest,
  // while 42 letters fail, and so do 42 letters with a "=" as the 43rd character.
  EXPECT_EQ(refusal([] { z7RequireDigest(std::string(43, '-'), "digest"); }), "accepted");
  EXPECT_EQ(refusal([] { z7RequireDigest(std::string(42, 'a'), "digest"); }),
            "Z7PackageCryptoException: Z7 digest is invalid.");
  EXPECT_EQ(refusal([] { z7RequireDigest(std::string(42, 'a') + "=", "digest"); }),
            "Z7PackageCryptoException: Z7 digest is invalid.");
  // The 16 bits split into 62, 63 and, with two zero bits added, 60: the characters "-", "_" and
  // "8".
  EXPECT_EQ(z7Base64Url(Bytes{0xfb, 0xff}), "-_8");
  ScriptedSecureRandom random(Bytes(16, 0xff));
  // 128 one bits fill 21 characters of "_"; the two left over, padded with zeros, are 48, a "w".
  EXPECT_EQ(z7RandomToken(random), "_____________________w");
}

// A key store that hands out one fixed key and records what it was asked.
class OneKeyStore final : public Z7VaultPackageKeyStore {
 public:
  std::vector<std::pair<std::string, std::string>> asked;
  QCoro::Task<VaultLocalPackageKey> readOrCreateZ7PackageKey(std::string packageReference,
                                                             std::string userId) override {
    asked.emplace_back(packageReference, userId);
    Bytes bytes(32, 9);
    // The id is derived from the key bytes, which gives it the form that fromPackage demands of a
    // package's key id.
    co_return VaultLocalPackageKey::fromBytes(bytes, z7PackageKeyIdOf(bytes));
  }
  QCoro::Task<void> purgeZ7PackageKeysForAccount(std::string) override { co_return; }
};

TEST(Z7PreparedVaultPackage, EncryptsUnderTheKeyOfTheReferenceAndCarriesItsManifest) {
  OneKeyStore store;
  // The script is used up in the order of the draws, so the 16 token bytes must be pushed before
  // the 24 nonce bytes.
  ScriptedSecureRandom random;
  random.pushRepeated(0x11, 16);  // nonce token
  random.pushRepeated(0x22, 24);  // package nonce
  FakeClock clock(UtcInstant::fromMilliseconds(1740824430123));
  VaultAsset asset;
  asset.title = "Deed";
  // The source only views these bytes, so they are kept in a variable that outlives the run.
  const Bytes attachment = bytesOf("x");
  Z7VaultPackageSource source{.assetManifest = asset,
                              .attachmentBytes = attachment,
                              .attachmentName = "deed.pdf",
                              .notesValue = "notes",
                              .secretValue = "secret",
                              .userId = "user-1"};
  auto prepared = runToCompletion(prepareZ7VaultPackage(source, store, random, clock));
  // The reference is worked out again from the plain inputs. Sixteen bytes 0x11 encode as "ERER"
  // five times and then "EQ", the 22 characters of the token.
  const auto expected = createZ7VaultOpaquePackageMetadata({.attachmentName = "deed.pdf",
                                                            .attachmentDigest = base64EncodePadded(sha256(attachment)),
                                                            .attachmentSizeBytes = 1,
                                                            .createdAtUtc = clock.now(),
                                                            .nonceToken = "EREREREREREREREREREREQ",
                                                            .notesValue = "notes",
                                                            .secretValue = "secret"});
  EXPECT_EQ(prepared.package.metadata, expected);
  ASSERT_EQ(store.asked.size(), 1u);
  EXPECT_EQ(store.asked[0], std::make_pair(expected.packageRef, std::string("user-1")));
  EXPECT_EQ(prepared.manifest, Z7StablePackageManifest::fromPackage(prepared.package));
  EXPECT_EQ(prepared.package.payload.nonceBase64(), base64EncodePadded(Bytes(24, 0x22)));
  // Nothing is left of the script, so the preparation drew exactly the token and the nonce.
  EXPECT_EQ(random.remaining(), 0u);
}

}  // namespace
}  // namespace zelvane
