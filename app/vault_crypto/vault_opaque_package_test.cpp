/*
 * Checks sealing and opening of vault packages against literal JSON, reference strings and error
 * texts, so a change in the written format shows up as a failed comparison. A fixed key, cipher
 * nonce, creation time and token make the sealed result reproducible, and one small content is the
 * starting point that most cases alter in one respect. Creation rules are tested by sealing
 * altered contents. Reader rules are tested by sealing edited cleartext under a correct tag,
 * because a damaged package would already stop at the tag. The later tests watch allocations, look
 * at wiped storage, and compare the worker variants with the direct calls, whose results arrive
 * through the Qt event loop.
 */
#include "app/vault_crypto/vault_opaque_package.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/sha256.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/hex.h"
#include "app/core/secure_random_fake.h"
#include "tests/support/release_watch.h"

namespace zelvane {
namespace {

// Gives the bytes 1 to 32 in order. kZ7KeyId belongs to exactly these bytes, and the golden
// payload is sealed with them, so another pattern would need a new id and new golden text.
Bytes keyBytes() {
  Bytes bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// Bound to the bytes of keyBytes(): fromBytes refuses this id with other key material, as the "z7
// id of other bytes" case shows by flipping one bit.
constexpr char kZ7KeyId[] = "z7.kpack.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
// An id of the older form is not tied to the key bytes, so tests can pair it, or
// "z1.kvault.v1.other", with the same keyBytes().
constexpr char kLegacyKeyId[] = "z1.kvault.v1.AAECAwQFBgcICQoLDA";
const UtcInstant kCreatedAt = UtcInstant::fromMilliseconds(1740824430123);  // 2025-03-01T10:20:30.123Z
// This token goes into the reference metadata and is separate from the 24-byte cipher nonce.
// Fixing it keeps packageRef constant, while leaving it out makes each sealing produce a different
// reference.
constexpr char kNonceToken[] = "AAECAwQFBgcICQoLDA0ODw";

// Gives the bytes 0x40 to 0x57, 24 in number as XChaCha20 requires. The golden payload carries
// them as nonceBase64, so they can't be changed on their own.
Bytes packageNonce() {
  Bytes nonce(24);
  for (int i = 0; i < 24; ++i) nonce[i] = static_cast<std::uint8_t>(0x40 + i);
  return nonce;
}

// The attachment name and size agree with kHello under the name "a.txt". Creation compares both
// with the real attachment, so a test that swaps the bytes must also adjust or clear
// attachmentSizeBytes, or it's refused for that reason. assetRef stays unset and appears as null
// in the cleartext.
VaultAsset walletManifest() {
  VaultAsset asset;
  asset.title = "Wallet";
  asset.category = VaultAssetCategory::crypto;
  asset.catalogCategory = VaultCatalogCategory::digitalWallets;
  asset.status = VaultAssetStatus::ready;
  asset.estimatedValueEur = 1200;
  asset.attachmentName = "a.txt";
  asset.attachmentSizeBytes = 5;
  return asset;
}

// Five bytes, the count that walletManifest() states. Held at namespace scope, they outlive the
// contents built from them.
const Bytes kHello = bytesOf("hello");

// The spaces around the attachment name are deliberate input: the opened package reports "a.txt",
// and the name still matches the manifest's. With the creation time and the token given, sealing
// has only the cipher nonce left to draw, which lets a test script the random source with 24
// bytes.
VaultOpaquePackageContent smallContent() {
  return {.assetManifest = walletManifest(),
          .attachmentBytes = kHello,
          .attachmentName = " a.txt ",
          .notesValue = "n",
          .secretValue = "s3cret",
          .createdAtUtc = kCreatedAt,
          .nonceToken = std::string(kNonceToken)};
}

std::string hexOf(ByteView bytes) { return hexEncode(bytes); }

TEST(VaultOpaquePackage, ReferenceMetadataAndReferenceOfBothProtocols) {
  const std::string digest = base64EncodePadded(sha256(kHello));
  VaultOpaquePackageReferenceInput input{.attachmentName = " a.txt ",
                                         .attachmentDigest = digest,
                                         .attachmentSizeBytes = 5,
                                         .createdAtUtc = kCreatedAt,
                                         .nonceToken = kNonceToken,
                                         .notesValue = "n",
                                         .protocol = VaultOpaquePackageProtocol::z7,
                                         .secretValue = "s3cret"};
  EXPECT_EQ(vaultOpaquePackageReferenceMetadataJson(input),
            R"({"version":2,"kind":"z7-vault-opaque-package","createdAt":"2025-03-01T10:20:30.123Z",)"
            R"("nonce":"AAECAwQFBgcICQoLDA0ODw",)"
            R"("secretSha256":"1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0",)"
            R"("notesSha256":"1b16b1df538ba12dc3f97edbb85caa7050d46c148134290feba80f8236c83db9",)"
            R"("attachment":{"nameSha256":"18b7cb099a9ea3f50ba899b5ba81e0d377a5f3b16f8f6eeb8b3e58cd4692b993",)"
            R"("sizeBytes":5,"digestBase64":"LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ="}})");
  EXPECT_EQ(createVaultOpaquePackageMetadata(input).packageRef,
            "z7.vaultpkg.v1.0189c72c7867ed0003ba08e7212035a252c5fcf14ef374c05b795a2d9b98a6a9");
  // Only the protocol changes, yet the digits after the prefix differ as well as the prefix, so
  // the protocol takes part in the digest and isn't just a label in front of it.
  input.protocol = VaultOpaquePackageProtocol::legacyPreCutover;
  EXPECT_EQ(createVaultOpaquePackageMetadata(input).packageRef,
            "z1.vaultpkg.v1.addd223bb0071ceac8ff749105ac6b62fd7fa5d5ff53c3bb33c327ecec33219a");
  // The input still says legacyPreCutover here. The Z7 function overrides that and gives the same
  // reference as the first call.
  EXPECT_EQ(createZ7VaultOpaquePackageMetadata(input).packageRef,
            "z7.vaultpkg.v1.0189c72c7867ed0003ba08e7212035a252c5fcf14ef374c05b795a2d9b98a6a9");
}

TEST(VaultOpaquePackage, EmptyInputsGiveNullDigestsAndANullAttachment) {
  // The instant has a microsecond part, so it prints six fraction digits (.123456), where the
  // whole-millisecond instant of the previous test prints three (.123). Unset values stay in the
  // document as null members instead of disappearing, which keeps its shape, and with it the
  // hashed text, the same for a package without an attachment.
  VaultOpaquePackageReferenceInput input{.createdAtUtc = UtcInstant::fromMicroseconds(1740824430123456),
                                         .nonceToken = "t",
                                         .protocol = VaultOpaquePackageProtocol::z7};
  EXPECT_EQ(vaultOpaquePackageReferenceMetadataJson(input),
            R"({"version":2,"kind":"z7-vault-opaque-package","createdAt":"2025-03-01T10:20:30.123456Z",)"
            R"("nonce":"t","secretSha256":null,"notesSha256":null,)"
            R"("attachment":{"nameSha256":null,"sizeBytes":null,"digestBase64":null}})");
}

TEST(VaultOpaquePackage, AadOfAZ7AndALegacyKeyId) {
  // Compared as hex so that bytes which aren't printable text are checked too. The additional data
  // is authenticated but not stored in the payload: the reader rebuilds it from the key id, so any
  // change in this layout makes existing packages fail at the tag.
  EXPECT_EQ(hexOf(vaultOpaquePackageAad(kZ7KeyId)),
            "7a656c76616e652e7a372e63727970746f2e7061636b2e786368616368613230706f6c79313330352e76310002000000000000"
            "00377a372e6b7061636b2e76312e726946734c76556b656a6543775458766f6e6d6a354d3347454a516e443130723559786942"
            "4c656d45736b");
  EXPECT_EQ(hexOf(vaultOpaquePackageAad(kLegacyKeyId)),
            "7a656c76616e652e63727970746f2e7661756c742d7061636b6167652e786368616368613230706f6c79313330350002000000"
            "000000001f7a312e6b7661756c742e76312e41414543417751464267634943516f4c4441");
  // A legacy id that merely contains the Z7 prefix takes the legacy label.
  const std::string lookalike = std::string("x.") + kZ7KeyId;
  // The legacy label is 46 characters long, so the first 46 characters are compared. The Z7 form
  // is chosen by the start of the id, and "x." in front is enough to lose it.
  EXPECT_EQ(textOf(vaultOpaquePackageAad(lookalike)).substr(0, 46), "zelvane.crypto.vault-package.xchacha20poly1305");
}

// The exact text the writer produces for smallContent(), member order included. An absent assetRef
// is null while an empty beneficiaryName is "". The refusal tests edit this text by searching for
// fragments in it, so a change here can make their searches fail. The attachment's base64 is the
// last member, which the size boundary test also relies on.
constexpr char kSmallCleartext[] =
    R"({"version":1,"kind":"vault-local-package-cleartext","secretValue":"s3cret","notesValue":"n",)"
    R"("asset":{"title":"Wallet","assetRef":null,"category":"crypto","catalogCategory":"digitalWallets",)"
    R"("status":"ready","beneficiaryName":"","estimatedValueEur":1200,"attachmentName":"a.txt",)"
    R"("attachmentSizeBytes":5,"isDeleted":false},"attachment":{"name":"a.txt","sizeBytes":5,)"
    R"("sha256Base64":"LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=","bytesBase64":"aGVsbG8="}})";

TEST(VaultOpaquePackage, SmallPackageCleartextAndPayloadAreGolden) {
  const std::string digest = base64EncodePadded(sha256(kHello));
  // This routine is handed the attachment name already trimmed and the digest already computed.
  // Sealing works both out from the content itself.
  Bytes cleartext = vaultOpaquePackageCleartext(smallContent(), "a.txt", digest);
  EXPECT_EQ(textOf(cleartext), kSmallCleartext);
  // A buffer that had to grow would leave copies of the secret behind in storage already released,
  // out of reach of a later wipe.
  EXPECT_EQ(cleartext.capacity(), cleartext.size());  // written into a buffer of exactly its size

  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // The script holds only the 24 nonce bytes. Together with the check that nothing remains, it
  // shows that sealing draws exactly the cipher nonce when the content brings its own token.
  ScriptedSecureRandom random(packageNonce());
  FakeClock clock;
  VaultOpaquePackage package = runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), random, clock));
  EXPECT_EQ(random.remaining(), 0u);
  EXPECT_EQ(package.metadata.packageRef,
            "z7.vaultpkg.v1.0189c72c7867ed0003ba08e7212035a252c5fcf14ef374c05b795a2d9b98a6a9");
  // Ciphertext and tag depend on the cleartext, key, nonce and additional data together, so a slip
  // in any of them changes this text. The creation time comes from the content, not from the fake
  // clock.
  EXPECT_EQ(
      package.payload.toStorageJson(),
      R"({"version":1,"algorithm":"xchacha20poly1305","ciphertextBase64":")"
      "dC9ClqWF6WPsUf+whZMtXTdYH/MPl11RMNru7jFSfmPs5sOAojPrkELcC7YFceWISDk0c6VIo5P/Rtk5fiFIueNC9IithZZA3yWCl"
      "dW/TNHMSJ31fLvz1j2KFGQct2QUZxkqdfPjGZM+5TI8vJKmHRIwmpxD5619ATUqfi7SxzUgG9A2xoM6w+NSWh+KGbk1BBWAPb974d"
      "ZviLHh0kUkf8Na4CovMWQ4Bl/CZfQFeaubG2k5MmonfSa0zUJwp+e0x5yGq63y9epTZ3ldJNn/JuD1vLvGVTli3jWc2yQxiT/qC3wK"
      "joYcncNyxwLTFfRTA/SrA5WsJ4j35b6Nq88mDr7ECQsDEO2qJYANXHuAO8scsg1hSQ/eybkNRFhDXZTZVBPcqyx0hkR4BsLDMYLL7"
      "hac2X69okSiIj32u92TQbvfihQyYsSpP1ksoeAJaFi31c39Te8Y+teZXAwRWiXYbSiT/ToP3N4lW/ciV+CTQBBUUS56RDGaxnAd4FH"
      "QuqdrNVbKVp3Mcj2TnZWDiVzJg6Q++h/H2W4lemhekdO78QtndLSrF3ylmbpiwtW/z7qliVrFr+zKPWFVfHTuNXoqy7yuhw=="
      R"(","nonceBase64":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX","macBase64":"FvRN/MUiu1xk1u9zR9cRGw==",)"
      R"("keyId":"z7.kpack.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk","createdAt":"2025-03-01T10:20:30.123Z"})");
}

TEST(VaultOpaquePackage, RoundTripRestoresSecretNotesAttachmentAndManifest) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // A real random source gives a new cipher nonce on each run, so this test compares what comes
  // back out and not the sealed text.
  SystemSecureRandom random;
  FakeClock clock;
  auto package = runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), random, clock));
  auto opened = runToCompletion(openVaultOpaquePackage(package.payload, key));
  EXPECT_EQ(opened.secretValue(), "s3cret");
  EXPECT_EQ(opened.notesValue(), "n");
  EXPECT_EQ(textOf(opened.attachmentBytes()), "hello");
  EXPECT_EQ(opened.attachmentName(), "a.txt");
  ASSERT_TRUE(opened.assetManifest().has_value());
  EXPECT_EQ(*opened.assetManifest(), walletManifest());
  opened.dispose();
  // The three getters that hand out sensitive content are called after disposal, each in its own
  // try, so that one which wrongly answers is reported without hiding the others.
  for (auto getter : std::vector<std::function<void()>>{[&] { opened.secretValue(); }, [&] { opened.notesValue(); },
                                                        [&] { opened.attachmentBytes(); }}) {
    try {
      getter();
      ADD_FAILURE() << "a disposed package answered";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), "Bad state: Opened vault package has been disposed.");
    }
  }
}

TEST(VaultOpaquePackage, LegacyPackageWithoutAttachmentOrManifest) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kLegacyKeyId);
  SystemSecureRandom random;
  // The content has no creation time, so the package must take it from this clock, which the
  // createdAt check below confirms.
  FakeClock clock(kCreatedAt);
  // Empty notes are a valid value and come back as empty text. A missing attachment comes back as
  // an empty view together with an absent name, so callers can tell it by the name.
  VaultOpaquePackageContent content{.notesValue = "", .secretValue = "only"};
  // No protocol is passed, so the default applies. That default is the legacy path, which accepts
  // the older key id and produces a legacy reference.
  auto package = runToCompletion(createVaultOpaquePackage(key, content, random, clock));
  EXPECT_TRUE(isLegacyVaultPackageReference(package.metadata.packageRef));
  EXPECT_EQ(package.payload.createdAt(), kCreatedAt);
  EXPECT_EQ(base64DecodeLenient(package.payload.nonceBase64())->size(), 24u);
  auto opened = runToCompletion(openVaultOpaquePackage(package.payload, key));
  EXPECT_EQ(opened.secretValue(), "only");
  EXPECT_EQ(opened.notesValue(), "");
  EXPECT_TRUE(opened.attachmentBytes().empty());
  EXPECT_FALSE(opened.attachmentName().has_value());
  EXPECT_FALSE(opened.assetManifest().has_value());
}

TEST(VaultOpaquePackage, EqualInputsAndTokenGiveOneReferenceFreshTokensDiffer) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  SystemSecureRandom random;
  FakeClock clock;
  auto first = runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), random, clock));
  auto second = runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), random, clock));
  // The two sealings draw different cipher nonces, yet their metadata is equal: the reference
  // depends on the content, creation time and token, not on the encryption.
  EXPECT_EQ(first.metadata, second.metadata);
  auto content = smallContent();
  // Without a token a random one is drawn for each package, so equal content no longer gives equal
  // references.
  content.nonceToken.reset();
  auto third = runToCompletion(createZ7VaultOpaquePackage(key, content, random, clock));
  auto fourth = runToCompletion(createZ7VaultOpaquePackage(key, content, random, clock));
  EXPECT_NE(third.metadata, fourth.metadata);
  EXPECT_NE(third.metadata, first.metadata);
}

// One way to make creation fail: change spoils a content that would otherwise be accepted, z7Key
// picks which id the key carries, protocol picks the path, and text is the complete message
// expected.
struct CreationRefusal {
  const char* name;
  std::function<void(VaultOpaquePackageContent&)> change;
  bool z7Key;
  VaultOpaquePackageProtocol protocol;
  const char* text;
};

TEST(VaultOpaquePackage, CreationRefusals) {
  static const Bytes atLimit(kVaultAttachmentMaxBytes, 0x5A);
  // Static storage lets the captureless lambdas below name these bytes directly, and keeps them
  // alive for as long as a content may refer to them.
  static const Bytes overLimit(kVaultAttachmentMaxBytes + 1, 0x5A);
  static const Bytes six = bytesOf("sixsix");
  const auto z7 = VaultOpaquePackageProtocol::z7;
  const auto legacy = VaultOpaquePackageProtocol::legacyPreCutover;
  // Each entry introduces one fault, so the message can be traced to one rule. A name of spaces
  // only counts as missing, "sixsix" has 6 bytes against the manifest's 5, and the byte 0xFF can't
  // occur in UTF-8 text.
  const std::vector<CreationRefusal> cases = {
      {"legacy key on z7", [](auto&) {}, false, z7,
       "Invalid argument(s) (key): Z7 packages require a per-package Z7 K_pack."},
      {"z7 key on legacy", [](auto&) {}, true, legacy,
       "Invalid argument(s) (key): Z7 K_pack cannot be used through the legacy package path."},
      {"one byte over the limit",
       [](auto& c) {
         c.attachmentBytes = overLimit;
         // The manifest still says 5 bytes, which would be a second mismatch. Clearing it leaves
         // the limit as the only thing to object to.
         c.assetManifest->attachmentSizeBytes.reset();
       },
       true, z7, "Invalid argument(s) (attachmentBytes): Vault attachments cannot exceed 25 MB."},
      {"bytes without a name", [](auto& c) { c.attachmentName = "  "; }, true, z7,
       "Invalid argument(s) (attachmentName): Vault attachment name is required when attachment bytes are present."},
      {"name without bytes",
       [](auto& c) {
         c.attachmentBytes = {};
         // Without bytes the manifest's own attachment data would be a fault too, so the manifest
         // is dropped and only the content's name is left over.
         c.assetManifest.reset();
       },
       true, z7,
       "Invalid argument(s) (attachmentName): Vault attachment bytes are required when an attachment name is "
       "present."},
      {"manifest names an attachment without bytes",
       [](auto& c) {
         c.attachmentBytes = {};
         c.attachmentName.reset();
         // Leaves the manifest's attachment name as the only trace of an attachment, the
         // counterpart of the next case, where only the size is left.
         c.assetManifest->attachmentSizeBytes.reset();
       },
       true, z7,
       "Invalid argument(s) (assetManifest): Vault asset manifest attachment metadata requires attachment bytes."},
      {"manifest size without bytes",
       [](auto& c) {
         c.attachmentBytes = {};
         c.attachmentName.reset();
         c.assetManifest->attachmentName.reset();
         // The size has to be non-zero here, because a manifest size of 0 is treated as not stated
         // when it's compared with real bytes.
         c.assetManifest->attachmentSizeBytes = 1;
       },
       true, z7,
       "Invalid argument(s) (assetManifest): Vault asset manifest attachment metadata requires attachment bytes."},
      {"manifest name differs", [](auto& c) { c.assetManifest->attachmentName = "b.txt"; }, true, z7,
       "Invalid argument(s) (assetManifest.attachmentName): Vault asset manifest attachment name must match "
       "attachment bytes."},
      {"manifest size 5 with 6 bytes", [](auto& c) { c.attachmentBytes = six; }, true, z7,
       "Invalid argument(s) (assetManifest.attachmentSizeBytes): Vault asset manifest attachment size must match "
       "attachment bytes."},
      {"secret not UTF-8", [](auto& c) { c.secretValue = "\xff"; }, true, z7,
       "Invalid argument(s) (secretValue): Must be valid UTF-8."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The key bytes are the same for both ids. Only the id decides whether the key counts as Z7,
    // so these cases test the match between id and path and not the key material.
    auto key = VaultLocalPackageKey::fromBytes(keyBytes(), entry.z7Key ? kZ7KeyId : kLegacyKeyId);
    ScriptedSecureRandom random;  // nothing may be drawn: a refusal encrypts nothing
    FakeClock clock;
    auto content = smallContent();
    entry.change(content);
    try {
      runToCompletion(createVaultOpaquePackage(key, content, random, clock, entry.protocol));
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), entry.text);
    }
    // Checked after the refusal as well as implied by the empty script: validation comes before
    // the first random draw, so a refused content never reaches the cipher.
    EXPECT_EQ(random.drawn(), 0u);
  }
}

TEST(VaultOpaquePackage, AcceptsTheLimitAndAnyCountWithManifestSizeZeroOrAbsent) {
  static const Bytes atLimit(kVaultAttachmentMaxBytes, 0x5A);
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  SystemSecureRandom random;
  FakeClock clock;
  auto content = smallContent();
  content.attachmentBytes = atLimit;
  // A manifest size of 0 passes beside a full-size attachment, and an absent size passes further
  // down. Only a non-zero size is held against the byte count, as in the 5 against 6 case above.
  content.assetManifest->attachmentSizeBytes = 0;
  auto package = runToCompletion(createZ7VaultOpaquePackage(key, content, random, clock));
  auto opened = runToCompletion(openVaultOpaquePackage(package.payload, key));
  EXPECT_EQ(opened.attachmentBytes().size(), kVaultAttachmentMaxBytes);
  content.assetManifest->attachmentSizeBytes.reset();
  content.attachmentBytes = kHello;
  EXPECT_NO_THROW(runToCompletion(createZ7VaultOpaquePackage(key, content, random, clock)));
}

TEST(VaultOpaquePackage, CreatingWithADisposedKeyFailsWithItsStateError) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // A disposed key still answers keyId(), so the check of id against path passes and the failure
  // comes from asking for the key bytes. The key's own StateError reaches the caller unchanged,
  // unlike on opening, where a disposed key ends in the integrity message.
  key.dispose();
  SystemSecureRandom random;
  FakeClock clock;
  try {
    runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), random, clock));
    ADD_FAILURE() << "accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), "Bad state: Local vault package key has been disposed.");
  }
}

// Seals a hand-written cleartext as the package format does, to reach the
// reader's rules behind the tag.
OpaqueVaultPayload sealCleartext(const std::string& cleartext, std::string_view keyId = kZ7KeyId) {
  const Bytes nonce = packageNonce();
  // The encryption uses keyBytes() whatever id is given, while the id shapes the additional data
  // and the envelope. Passing another key's id therefore yields a package whose id matches that
  // key but whose tag doesn't verify under it.
  auto sealed = xchacha20Poly1305EncryptDetached(keyBytes(), nonce, bytesOf(cleartext), vaultOpaquePackageAad(keyId));
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = base64EncodePadded(sealed.ciphertext),
                                                    .createdAt = kCreatedAt,
                                                    .keyId = std::string(keyId),
                                                    .macBase64 = base64EncodePadded(sealed.tag),
                                                    .nonceBase64 = base64EncodePadded(nonce)});
}

// Changes the first occurrence only. A missing fragment throws, because otherwise a case would go
// on with the unedited text and test nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("test text lacks " + from);
  return text.replace(at, from.size(), to);
}

// Turns the outcome into text that a table can compare: "opened" on success, otherwise the
// message. Exceptions outside ZelvaneException pass through and fail the test.
std::string openFailure(const OpaqueVaultPayload& payload, const VaultLocalPackageKey& key) {
  try {
    runToCompletion(openVaultOpaquePackage(payload, key));
    return "opened";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

TEST(VaultOpaquePackage, OpeningRefusals) {
  const std::string integrity =
      "VaultOpaquePackageIntegrityException: Encrypted local vault package failed integrity checks.";
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  const OpaqueVaultPayload good = sealCleartext(kSmallCleartext);
  // The unedited cleartext has to open first. Many cases below expect the same integrity message,
  // and they would pass for the wrong reason if this helper sealed badly.
  ASSERT_EQ(openFailure(good, key), "opened");

  // Rebuilds the good envelope with one field altered and the ciphertext untouched, for the checks
  // on the envelope and the tag.
  auto changedEnvelope = [&](std::function<void(OpaqueVaultPayload::Envelope&)> change) {
    OpaqueVaultPayload::Envelope envelope{.algorithm = good.algorithm(),
                                          .ciphertextBase64 = good.ciphertextBase64(),
                                          .createdAt = good.createdAt(),
                                          .keyId = good.keyId(),
                                          .macBase64 = good.macBase64(),
                                          .nonceBase64 = good.nonceBase64()};
    change(envelope);
    return OpaqueVaultPayload::fromEncryptedEnvelope(envelope);
  };
  // The bytes could decrypt the package, so only the comparison of key ids can refuse it.
  auto sameBytesOtherId = VaultLocalPackageKey::fromBytes(keyBytes(), "z1.kvault.v1.other");
  auto disposed = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  disposed.dispose();
  auto otherBytes = keyBytes();
  otherBytes[0] ^= 1;
  // The id has to be derived from the altered bytes, since a Z7 id that doesn't fit its bytes is
  // refused at construction.
  auto wrongKey = VaultLocalPackageKey::fromBytes(otherBytes, z7PackageKeyIdOf(otherBytes));

  struct Case {
    const char* name;
    OpaqueVaultPayload payload;
    // Points at keys declared above, which must outlive the table.
    const VaultLocalPackageKey* key;
    std::string text;
  };
  // Swaps one base64 symbol, + for /, so the digest remains well-formed text of the same length
  // but has another value. With a correct tag around it, only the comparison with the attachment's
  // digest can refuse the package.
  const std::string wrongDigest = replaced(kSmallCleartext, "LPJNul+", "LPJNul/");
  // A wrong algorithm and a wrong key id have messages of their own; the other failures share one
  // text, so a caller can't tell a bad tag from bad content. From the digest case on, the tag is
  // correct and the reader itself must refuse. Enum names are matched exactly: " crypto" with a
  // leading space and "Ready" with a capital both fail.
  const std::vector<Case> cases = {
      {"algorithm", changedEnvelope([](auto& e) { e.algorithm = "aes256gcm"; }), &key,
       "VaultOpaquePackageIntegrityException: Unsupported local vault package algorithm."},
      {"key id", good, &sameBytesOtherId, "VaultOpaquePackageIntegrityException: Local vault package key mismatch."},
      {"disposed key", good, &disposed, integrity},
      {"tag", changedEnvelope([](auto& e) { e.macBase64 = "AAAAAAAAAAAAAAAAAAAAAA=="; }), &key, integrity},
      {"other key of the same id form", sealCleartext(kSmallCleartext, wrongKey.keyId()), &wrongKey, integrity},
      {"digest", sealCleartext(wrongDigest), &key, integrity},
      {"category", sealCleartext(replaced(kSmallCleartext, R"("category":"crypto")", R"("category":" crypto")")), &key,
       integrity},
      {"catalog category",
       sealCleartext(replaced(kSmallCleartext, R"("catalogCategory":"digitalWallets")", R"("catalogCategory":"x")")),
       &key, integrity},
      {"status", sealCleartext(replaced(kSmallCleartext, R"("status":"ready")", R"("status":"Ready")")), &key,
       integrity},
      {"kind", sealCleartext(replaced(kSmallCleartext, "vault-local-package-cleartext", "other")), &key, integrity},
      {"version", sealCleartext(replaced(kSmallCleartext, R"("version":1)", R"("version":2)")), &key, integrity},
      {"secret not text", sealCleartext(replaced(kSmallCleartext, R"("secretValue":"s3cret")", R"("secretValue":1)")),
       &key, integrity},
      {"blank title", sealCleartext(replaced(kSmallCleartext, R"("title":"Wallet")", R"("title":" ")")), &key,
       integrity},
      {"not JSON", sealCleartext("{\"version\":1,\"kind\":"), &key, integrity},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(openFailure(entry.payload, *entry.key), entry.text);
  }
}

TEST(VaultOpaquePackage, ManifestDefaultsWhenOptionalMembersAreAbsent) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // The title is trimmed to "T", the blank assetRef becomes absent, and the unknown member "extra"
  // is ignored instead of refused. Missing beneficiary, deletion flag and catalog category take
  // their defaults.
  const std::string cleartext =
      R"({"version":1,"kind":"vault-local-package-cleartext","secretValue":"s","notesValue":"",)"
      R"("asset":{"title":" T ","category":"note","status":"draft","assetRef":" "},"attachment":null,"extra":1})";
  auto opened = runToCompletion(openVaultOpaquePackage(sealCleartext(cleartext), key));
  ASSERT_TRUE(opened.assetManifest().has_value());
  const VaultAsset& asset = *opened.assetManifest();
  EXPECT_EQ(asset.title, "T");
  EXPECT_EQ(asset.beneficiaryName, "");
  EXPECT_FALSE(asset.isDeleted);
  EXPECT_FALSE(asset.assetRef.has_value());
  EXPECT_FALSE(asset.catalogCategory.has_value());
  // The cleartext has no availability member, so a manifest read from this package comes out as
  // available.
  EXPECT_EQ(asset.availability, VaultAssetAvailability::available);
}

TEST(VaultLocalPackageKey, ConstructionRules) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string keyId;
    const char* text;
  };
  Bytes otherBytes = keyBytes();
  // One flipped bit is enough for the id derived from the bytes to differ from kZ7KeyId.
  otherBytes[31] ^= 0x80;
  const std::vector<Case> cases = {
      {"id not a token", keyBytes(), "bad id", "Invalid argument(s) (keyId): Invalid local key id."},
      {"empty id", keyBytes(), "  ", "Invalid argument(s) (keyId): Invalid local key id."},
      {"31 bytes", Bytes(31, 1), "z1.kvault.v1.x",
       "Invalid argument(s) (bytes): Local vault package key must be 32 bytes."},
      {"z7 id of other bytes", otherBytes, kZ7KeyId,
       "Invalid argument(s) (keyId): Z7 package key id does not match its key material."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    try {
      VaultLocalPackageKey::fromBytes(entry.bytes, entry.keyId);
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), entry.text);
    }
  }
  // Spaces around the id are removed before it's checked and stored, whereas a space inside it
  // ("bad id") or nothing but spaces is refused.
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), std::string(" ") + kZ7KeyId + " ");
  EXPECT_EQ(key.keyId(), kZ7KeyId);
  EXPECT_EQ(key.copyBytes(), keyBytes());
  // A legacy id that only contains the Z7 prefix later is no Z7 id.
  EXPECT_FALSE(isZ7PackageKeyId(std::string("x.") + kZ7KeyId));
  // The prefix isn't at the start, so this counts as a legacy id, and key bytes that don't belong
  // to the embedded Z7 id are accepted.
  EXPECT_NO_THROW(VaultLocalPackageKey::fromBytes(otherBytes, std::string("x.") + kZ7KeyId));
}

TEST(VaultLocalPackageKey, DisposeWipesTheHeldBytes) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // Taken before disposal, because secretKeyView() throws afterwards. Reading through it later
  // depends on dispose() overwriting the bytes in place and keeping the storage; if dispose()
  // released the buffer, this view would dangle.
  const ByteView held = key.secretKeyView();
  key.dispose();
  EXPECT_EQ(Bytes(held.begin(), held.end()), Bytes(32, 0));
  EXPECT_TRUE(key.isDisposed());
  // The id survives disposal, so a disposed key can still be identified, and a second dispose() is
  // harmless.
  EXPECT_EQ(key.keyId(), kZ7KeyId);
  EXPECT_THROW(key.copyBytes(), StateError);
  EXPECT_THROW(key.secretKeyView(), StateError);
  EXPECT_NO_THROW(key.dispose());
}

TEST(VaultOpaquePackage, DisposeOfAnOpenedPackageWipesItsBuffers) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  auto opened = runToCompletion(openVaultOpaquePackage(sealCleartext(kSmallCleartext), key));
  // As with the key, this view is read after dispose() and needs the buffer to stay allocated and
  // be overwritten in place.
  const ByteView attachment = opened.attachmentBytes();
  ASSERT_EQ(textOf(attachment), "hello");
  opened.dispose();
  EXPECT_EQ(Bytes(attachment.begin(), attachment.end()), Bytes(5, 0));
}

// The small cleartext with its attachment written in other ways: the bytes,
// their digest and the attachment member's text.
std::string cleartextCarrying(const Bytes& bytes, const std::string& bytesMember) {
  // Swaps the member's text first and then the digest, so the digest always fits the given bytes,
  // whatever the member says. sizeBytes stays at 5 even for three bytes, and such a package still
  // opens: the reader doesn't hold that number against the attachment.
  std::string text = replaced(kSmallCleartext, R"("bytesBase64":"aGVsbG8=")", bytesMember);
  return replaced(text, "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=", base64EncodePadded(sha256(bytes)));
}

TEST(VaultOpaquePackage, OpensTheAttachmentHoweverTheCleartextWritesIt) {
  // Three 0xFF bytes are 24 one bits, four groups of value 63. That is the symbol on which the
  // alphabets differ: "////" in the standard one and "____" in the URL one.
  const Bytes ones = {0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::string cleartext;
    Bytes attachment;
  };
  const std::vector<Case> cases = {
      {"as the writer puts it", kSmallCleartext, kHello},
      {"unpadded", cleartextCarrying(kHello, R"("bytesBase64":"aGVsbG8")"), kHello},
      {"url alphabet", cleartextCarrying(ones, R"("bytesBase64":"____")"), ones},
      {"escaped solidus", cleartextCarrying(ones, R"("bytesBase64":"\/\/\/\/")"), ones},
      {"escaped letter", cleartextCarrying(kHello, R"("bytesBase64":"\u0061GVsbG8=")"), kHello},
      {"escaped member name", cleartextCarrying(kHello, R"("bytes\u0042ase64":"aGVsbG8=")"), kHello},
      {"whitespace around", cleartextCarrying(kHello, R"( "bytesBase64" : "aGVsbG8=" )"), kHello},
      {"bytes first in the attachment",
       replaced(replaced(kSmallCleartext, R"(,"bytesBase64":"aGVsbG8=")", ""), R"("attachment":{)",
                R"("attachment":{"bytesBase64":"aGVsbG8=",)"),
       kHello},
      {"attachment before the secret",
       R"({"attachment":{"name":"a.txt","sizeBytes":5,"sha256Base64":"LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=",)"
       R"("bytesBase64":"aGVsbG8="},"version":1,"kind":"vault-local-package-cleartext","secretValue":"s3cret",)"
       R"("notesValue":"n","asset":null})",
       kHello},
  };
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto opened = runToCompletion(openVaultOpaquePackage(sealCleartext(entry.cleartext), key));
    EXPECT_EQ(Bytes(opened.attachmentBytes().begin(), opened.attachmentBytes().end()), entry.attachment);
    EXPECT_EQ(opened.attachmentName(), "a.txt");
    EXPECT_EQ(opened.secretValue(), "s3cret");
    EXPECT_EQ(opened.notesValue(), "n");
  }
}

TEST(VaultOpaquePackage, RefusesAnAttachmentMemberThatBreaksTheDocument) {
  const std::string integrity =
      "VaultOpaquePackageIntegrityException: Encrypted local vault package failed integrity checks.";
  const std::string bytesMember = R"("bytesBase64":"aGVsbG8=")";
  // Each text is sealed with a correct tag, so the refusal comes from reading it. Repeated members
  // are refused even when one is spelled with an escape or the second attachment is null.
  // "aGVsbA==" is good base64 for "hell", so there only the digest of "hello" can object.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"bad symbol", replaced(kSmallCleartext, bytesMember, R"("bytesBase64":"aGVs*G8=")")},
      {"bad padding", replaced(kSmallCleartext, bytesMember, R"("bytesBase64":"aGVsbG8==")")},
      {"a second member", replaced(kSmallCleartext, bytesMember, bytesMember + R"(,"bytesBase64":"")")},
      {"a second member written with an escape",
       replaced(kSmallCleartext, bytesMember, bytesMember + R"(,"bytes\u0042ase64":"aGVsbG8=")")},
      {"a second attachment", replaced(kSmallCleartext, "}}", R"(},"attachment":null})")},
      {"null bytes", replaced(kSmallCleartext, bytesMember, R"("bytesBase64":null)")},
      {"unterminated bytes", replaced(kSmallCleartext, R"(aGVsbG8="}})", "aGVsbG8=")},
      {"cut after the bytes", replaced(kSmallCleartext, R"(aGVsbG8="}})", R"(aGVsbG8=")")},
      {"text after the document", std::string(kSmallCleartext) + "x"},
      {"no name", replaced(kSmallCleartext, R"("name":"a.txt",)", "")},
      {"bytes that miss the digest", cleartextCarrying(kHello, R"("bytesBase64":"aGVsbA==")")},
      {"control character in the bytes", replaced(kSmallCleartext, bytesMember, "\"bytesBase64\":\"aGVsbG8\t\"")},
  };
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  for (const auto& [name, cleartext] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openFailure(sealCleartext(cleartext), key), integrity);
  }
}

TEST(VaultOpaquePackage, RoundTripsAtTheSizeBoundaries) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  SystemSecureRandom random;
  FakeClock clock;
  // Sizes 1, 2 and 3 give the three base64 endings, with two, one and no padding signs, and 4 and
  // 5 repeat the first two after a full group. The two large sizes sit just below and exactly on
  // the limit.
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                           kVaultAttachmentMaxBytes - 1, kVaultAttachmentMaxBytes}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    // The multiplier is odd, so 256 neighbouring positions hold 256 different values (7, 138, 13
    // and so on). A group that is shifted or swapped shows up, which a constant fill would hide.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    auto content = smallContent();
    content.attachmentBytes = bytes;
    // The manifest's size of 5 would cause a refusal for the other lengths.
    content.assetManifest->attachmentSizeBytes.reset();
    if (size < 8) {
      const std::string digest = base64EncodePadded(sha256(bytes));
      Bytes cleartext = vaultOpaquePackageCleartext(content, "a.txt", digest);
      // The attachment's bytes are written last, so the cleartext must end in this member and two
      // closing braces. For size 1 the byte is 7 and the tail is ,"bytesBase64":"Bw=="}}.
      const std::string tail = ",\"bytesBase64\":\"" + base64EncodePadded(bytes) + "\"}}";
      const std::string text = textOf(cleartext);
      // Stops the test if the text is shorter than the tail, since the unsigned subtraction below
      // would wrap around to a huge position.
      ASSERT_GE(text.size(), tail.size());
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
      EXPECT_EQ(cleartext.capacity(), cleartext.size());
    }
    auto package = runToCompletion(createZ7VaultOpaquePackage(key, content, random, clock));
    // The cipher adds no length: the ciphertext is exactly as long as the cleartext, and the tag
    // travels in its own field.
    EXPECT_EQ(base64DecodeLenient(package.payload.ciphertextBase64())->size(),
              vaultOpaquePackageCleartext(content, "a.txt", base64EncodePadded(sha256(bytes))).size());
    auto opened = runToCompletion(openVaultOpaquePackage(package.payload, key));
    // Must stop the test on a mismatch, because std::equal takes its length from the first range
    // and would read past the end of a shorter attachment.
    ASSERT_EQ(opened.attachmentBytes().size(), size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), opened.attachmentBytes().begin()));
  }
}

// The cleartext of the small content carrying `attachment`, written by the
// writer's own routine (which, unlike sealing, does not check the bound).
Bytes writerCleartextCarrying(const Bytes& attachment) {
  auto content = smallContent();
  content.attachmentBytes = attachment;
  // Cleared so the cleartext doesn't state 5 bytes for an attachment of another length.
  content.assetManifest->attachmentSizeBytes.reset();
  return vaultOpaquePackageCleartext(content, "a.txt", base64EncodePadded(sha256(attachment)));
}

// Sealed as sealing seals it: the writer's cleartext under the key's
// additional data, the payload made of the sealed bytes.
OpaqueVaultPayload sealedAsTheWriterSeals(const Bytes& attachment) {
  const Bytes cleartext = writerCleartextCarrying(attachment);
  const Bytes nonce = packageNonce();
  auto sealed = xchacha20Poly1305EncryptDetached(keyBytes(), nonce, cleartext, vaultOpaquePackageAad(kZ7KeyId));
  // Hands over raw bytes, where sealCleartext hands over base64 text, so this test also covers
  // payloads built the second way.
  return OpaqueVaultPayload::fromSealedBytes({.algorithm = std::string(kVaultOpaquePackageAlgorithm),
                                              .ciphertext = sealed.ciphertext,
                                              .createdAt = kCreatedAt,
                                              .keyId = kZ7KeyId,
                                              .mac = sealed.tag,
                                              .nonce = nonce});
}

TEST(VaultOpaquePackage, OpensAnAttachmentUpToTheBoundAndRefusesOneByteMore) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  // The larger package can't be made through the normal creation call, which refuses it. Sealing
  // it here with a correct tag leaves the reader's own bound as the reason for refusal.
  for (const std::size_t size : {kVaultAttachmentMaxBytes, kVaultAttachmentMaxBytes + 1}) {
    SCOPED_TRACE(size);
    const Bytes attachment(size, 0x5A);
    const OpaqueVaultPayload payload = sealedAsTheWriterSeals(attachment);
    if (size <= kVaultAttachmentMaxBytes) {
      auto opened = runToCompletion(openVaultOpaquePackage(payload, key));
      EXPECT_EQ(opened.attachmentBytes().size(), size);
      EXPECT_EQ(opened.attachmentName(), "a.txt");
    } else {
      EXPECT_EQ(openFailure(payload, key),
                "VaultOpaquePackageIntegrityException: Encrypted local vault package failed integrity checks.");
    }
  }
}

// The bound is judged by the base64 text's length: an attachment over it is
// refused before a buffer of its size is asked for. With the text cut out of
// the plaintext (as the writer puts it) nothing that large is allocated; with
// an escape in it the document is parsed whole, and the parsed text is
// refused before it is decoded.
TEST(VaultOpaquePackage, RefusesAnAttachmentOverTheBoundBeforeAllocatingIt) {
  const std::string integrity =
      "VaultOpaquePackageIntegrityException: Encrypted local vault package failed integrity checks.";
  auto escapedFirstSymbol = [](Bytes cleartext) {
    const std::string marker = "\"bytesBase64\":\"";
    // Searches from the end because the attachment's bytes are the last member, which avoids
    // matching earlier text.
    const std::size_t at = textOf(cleartext).rfind(marker) + marker.size();
    const std::string escape = "\\u00" + hexOf(Bytes{cleartext[at]});
    cleartext.erase(cleartext.begin() + static_cast<std::ptrdiff_t>(at));
    cleartext.insert(cleartext.begin() + static_cast<std::ptrdiff_t>(at), escape.begin(), escape.end());
    return cleartext;
  };
  const Bytes atBound(kVaultAttachmentMaxBytes, 0x5A);
  const Bytes overBound(kVaultAttachmentMaxBytes + 1, 0x5A);
  {
    // Built before the watch starts, so that the cleartext's own large buffer isn't counted as an
    // allocation of the reader. The same order matters in the next block.
    Bytes plaintext = writerCleartextCarrying(atBound);
    AllocationWatch watch;
    OpenedVaultOpaquePackage opened = readVaultOpaquePackageCleartext(plaintext);
    EXPECT_EQ(opened.attachmentBytes().size(), kVaultAttachmentMaxBytes);
    EXPECT_GE(watch.largestSize(), kVaultAttachmentMaxBytes);  // the watch sees the attachment's buffer
  }
  {
    Bytes plaintext = writerCleartextCarrying(overBound);
    AllocationWatch watch;
    try {
      readVaultOpaquePackageCleartext(plaintext);
      ADD_FAILURE() << "opened";
    } catch (const VaultOpaquePackageIntegrityException& e) {
      EXPECT_EQ(e.text(), integrity);
    }
    // The limit of 1 MiB leaves room for the small strings and the exception, yet lies far below
    // the attachment, so a buffer allocated first and refused afterwards would fail here.
    EXPECT_LT(watch.largestSize(), std::size_t{1} << 20);
  }
  // Runs both sizes through the escaped form, because the bound has to hold there too, with the
  // same edge: the limit opens and one byte more is refused. Allocation isn't measured here, as
  // parsing the whole document needs room for the text.
  for (const Bytes* attachment : {&atBound, &overBound}) {
    SCOPED_TRACE(attachment->size());
    const bool opens = attachment->size() <= kVaultAttachmentMaxBytes;
    Bytes plaintext = escapedFirstSymbol(writerCleartextCarrying(*attachment));
    try {
      OpenedVaultOpaquePackage opened = readVaultOpaquePackageCleartext(plaintext);
      EXPECT_TRUE(opens);
      EXPECT_EQ(opened.attachmentBytes().size(), attachment->size());
    } catch (const VaultOpaquePackageIntegrityException& e) {
      EXPECT_FALSE(opens);
      EXPECT_EQ(e.text(), integrity);
    }
  }
}

// Reads the storage the buffer had before the call, as the wipe left it.
TEST(VaultOpaquePackage, ReadingACleartextWipesEveryByteOfItsBuffer) {
  struct Case {
    const char* name;
    std::string cleartext;
    bool opens;
  };
  // Covers the ways out of the reader: success with the attachment cut out, success after parsing
  // the whole document, refusal once the attachment was already decoded, and refusal of broken
  // JSON. The secret is in the buffer in each of them, so the wipe must also happen when an
  // exception leaves the reader.
  const std::vector<Case> cases = {
      {"attachment cut out of the buffer", kSmallCleartext, true},
      {"attachment parsed with the document",
       replaced(kSmallCleartext, R"("bytesBase64":"aGVsbG8=")", R"("bytesBase64":"\u0061GVsbG8=")"), true},
      {"refused after the cut", replaced(kSmallCleartext, R"("bytesBase64":"aGVsbG8=")", R"("bytesBase64":"aGVsbA==")"),
       false},
      {"not JSON", R"({"version":1,"secretValue":"s3cret")", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    Bytes plaintext = bytesOf(entry.cleartext);
    // Address and size are noted before the call, so the full original range can be inspected even
    // if the reader shrinks or clears the vector.
    const std::uint8_t* storage = plaintext.data();
    const std::size_t size = plaintext.size();
    try {
      OpenedVaultOpaquePackage opened = readVaultOpaquePackageCleartext(plaintext);
      EXPECT_TRUE(entry.opens);
      EXPECT_EQ(opened.secretValue(), "s3cret");
      EXPECT_EQ(textOf(opened.attachmentBytes()), "hello");
    } catch (const VaultOpaquePackageIntegrityException&) {
      EXPECT_FALSE(entry.opens);
    }
    // Has to stop the test: if the vector had moved to other storage, the next line would read
    // memory that was already released.
    ASSERT_EQ(plaintext.data(), storage);  // the buffer was not given back
    EXPECT_EQ(Bytes(storage, storage + size), Bytes(size, 0));
  }
}

TEST(VaultOpaquePackage, SealingOnAWorkerGivesTheSamePackageAndTakesWhatItNeedsAtTheCall) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  FakeClock clock;
  // Both random sources are scripted with the same 24 bytes, so the worker's package can be
  // compared for full equality with the direct one.
  ScriptedSecureRandom direct(packageNonce());
  const VaultOpaquePackage expected = runToCompletion(createZ7VaultOpaquePackage(key, smallContent(), direct, clock));

  auto callerKey = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  ScriptedSecureRandom random(packageNonce());
  auto task =
      createVaultOpaquePackageOnWorker(callerKey, smallContent(), random, clock, VaultOpaquePackageProtocol::z7);
  // The task hasn't been awaited yet, so an empty script here proves the draw took place inside
  // the call. The random source therefore needn't be usable from another thread.
  EXPECT_EQ(random.remaining(), 0u);  // drawn on the calling thread
  callerKey.dispose();                // the worker holds its own copy
  EXPECT_EQ(runToCompletion(std::move(task)), expected);
}

// Runs the event loop until an observed task has finished, for at most ten
// seconds; whether it has.
template <typename T>
bool waitUntilDone(const TaskOutcome<T>& outcome) {
  // Events have to be processed while waiting, since the worker's result is delivered through the
  // event loop and a plain blocking wait would never see it. Each round lasts at most about 10 ms,
  // and the deadline turns a lost result into a failed test instead of a hang.
  QDeadlineTimer deadline(10000);
  while (!outcome.done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return outcome.done;
}

TEST(VaultOpaquePackage, ALargeSealOnAWorkerLeavesTheCallingThreadFree) {
  // Static, so the bytes remain valid even if a failed ASSERT leaves the test while the worker is
  // still busy.
  static const Bytes atLimit(kVaultAttachmentMaxBytes, 0x5A);
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  SystemSecureRandom random;
  FakeClock clock;
  auto content = smallContent();
  content.attachmentBytes = atLimit;
  // Has to follow the attachment, because the manifest's original 5 would be refused.
  content.assetManifest->attachmentSizeBytes = static_cast<std::int64_t>(atLimit.size());
  // The call returns before the work is done: the digest and the cipher over
  // 25 MiB take tens of milliseconds, and the result comes through the event loop.
  auto sealed = observe(createVaultOpaquePackageOnWorker(key, content, random, clock, VaultOpaquePackageProtocol::z7));
  EXPECT_FALSE(sealed->done);
  // The checks for completion and for no error must stop the test, as the lines after them use the
  // value, which is there only after success.
  ASSERT_TRUE(waitUntilDone(*sealed));
  ASSERT_FALSE(sealed->error);
  auto opened = observe(openVaultOpaquePackageOnWorker(sealed->value->payload, key));
  EXPECT_FALSE(opened->done);
  ASSERT_TRUE(waitUntilDone(*opened));
  ASSERT_FALSE(opened->error);
  ASSERT_EQ(opened->value->attachmentBytes().size(), atLimit.size());
  EXPECT_TRUE(std::equal(atLimit.begin(), atLimit.end(), opened->value->attachmentBytes().begin()));
}

TEST(VaultOpaquePackage, OnAWorkerFailuresAreThoseOfTheDirectCalls) {
  auto key = VaultLocalPackageKey::fromBytes(keyBytes(), kZ7KeyId);
  SystemSecureRandom random;
  FakeClock clock;
  const std::string integrity =
      "VaultOpaquePackageIntegrityException: Encrypted local vault package failed integrity checks.";
  // Runs a task to its end and gives "done" or the message. Argument, state and integrity errors
  // are caught through their common base, so one helper serves sealing and opening.
  auto failureOf = [](auto task) -> std::string {
    try {
      runToCompletion(std::move(task));
      return "done";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  };
  auto overLimit = smallContent();
  static const Bytes tooLarge(kVaultAttachmentMaxBytes + 1, 0x5A);
  // The manifest still says 5 bytes, so this content breaks two rules. The expected message is the
  // one about the limit, which shows that the limit is checked before the manifest's size.
  overLimit.attachmentBytes = tooLarge;
  EXPECT_EQ(failureOf(createVaultOpaquePackageOnWorker(key, overLimit, random, clock, VaultOpaquePackageProtocol::z7)),
            "Invalid argument(s) (attachmentBytes): Vault attachments cannot exceed 25 MB.");
  // Leaves the protocol out, so the worker call falls back to the legacy path just as the direct
  // call does, and a Z7 key is refused there.
  EXPECT_EQ(failureOf(createVaultOpaquePackageOnWorker(key, smallContent(), random, clock)),
            "Invalid argument(s) (key): Z7 K_pack cannot be used through the legacy package path.");

  const OpaqueVaultPayload good = sealCleartext(kSmallCleartext);
  // Shows first that a good package opens on the worker, so the refusals below come from what each
  // of them changes.
  EXPECT_EQ(failureOf(openVaultOpaquePackageOnWorker(good, key)), "done");
  EXPECT_EQ(
      failureOf(openVaultOpaquePackageOnWorker(sealCleartext(replaced(kSmallCleartext, "LPJNul+", "LPJNul/")), key)),
      integrity);
  auto otherId = VaultLocalPackageKey::fromBytes(keyBytes(), "z1.kvault.v1.other");
  EXPECT_EQ(failureOf(openVaultOpaquePackageOnWorker(good, otherId)),
            "VaultOpaquePackageIntegrityException: Local vault package key mismatch.");

  // Comes last because the calls above need a live key. The two directions differ on purpose of
  // the checks: opening reports a disposed key as an integrity failure, while sealing passes on
  // the key's own state error, the same as without a worker.
  key.dispose();
  EXPECT_EQ(failureOf(openVaultOpaquePackageOnWorker(good, key)), integrity);
  EXPECT_EQ(
      failureOf(createVaultOpaquePackageOnWorker(key, smallContent(), random, clock, VaultOpaquePackageProtocol::z7)),
      "Bad state: Local vault package key has been disposed.");
}

}  // namespace
}  // namespace zelvane
