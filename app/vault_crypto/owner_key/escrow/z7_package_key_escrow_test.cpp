/*
 * Pins the escrow format byte for byte and checks which escrows are refused, and with which
 * message. Sealing the fixed inputs must give kGoldenEscrow; the tamper and binding tables then
 * open that text with one thing changed at a time. The helpers share fixed byte ranges for the
 * owner key, package key, ephemeral seed and nonce, so a change to one of them calls for a new
 * golden text. failureOf() turns an outcome into a string, which lets acceptance and refusal be
 * compared alike, and runToCompletion() drives the coroutines from plain test bodies.
 */
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_opener.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

// The escrow of the fixed inputs below, computed apart from this code (X25519,
// Ed25519, HKDF and XChaCha20-Poly1305 from an independent implementation).
constexpr char kGoldenEscrow[] =
    "ARwtPk9aa0x9jp-gscLT5PWhgSgX0qRlOOPax1M8BFtZQ0OrvoFgxABTpSUL13XaUZ0TuRhSlgV6qUn2jlwXD_gyoaWgSqzsO2PA"
    "psC5N8okLa7DzQlxpxmceKbpv0PRchkSZL1GB53rOLP2iJg7eMVkvo7Bf7iT8CuB2s65nb_ZbHaX00-p3VAZFbnMIzAaOkoq2vlw"
    "Zt43__dpDnt8oKxtUitZLNUdAl54whiRP-sMST6C_HRGSlkmiBdiPSBTxeuOLMSpiLT-4XnsawENUx2goaKjpKWmp6ipqqusra6v"
    "sLGys7S1trf4J_upDY2yeWSPyWwRdR58mtZvPL47hiQGJ--MGjGL4_9qjxNX6TtOIHzi3DMlkx6Agc_TXJV5txgzH1kfqmNJRiBs"
    "rV-Q0oMQRioaUSuCSmsIlgZrSjQECiYBCYYOxJ-KOu3vRUNGyReRYlcFvhwM";
// Both ids enter the signed texts and the device signer's seed. The 16 bytes of the device id also
// stand in the golden blob from offset 1.
constexpr char kOwnerId[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kDeviceId[] = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
// Belongs to the bytes of packageKey(), 0x60 to 0x7f. Opening recomputes the id from the decrypted
// key and refuses a mismatch, so the two must change together.
constexpr char kKeyId[] = "z7.kpack.v1.TY0nT_fhdq-XepWgBVyMXzR404ZANDoGDO6JPlbzmVc";
const std::string kPackageRef = "z7.vaultpkg.v1.abababababababababababababababababababababababababababababababab";

// Gives count bytes rising by one: range(0x60, 32) is 0x60 to 0x7f. The cast makes a run past 0xff
// wrap to 0.
Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

VaultLocalPackageKey packageKey() { return VaultLocalPackageKey::fromBytes(range(0x60, 32), kKeyId); }

// Leaves the content identity empty, since a binding with both subjects is refused.
Z7PackageKeyEscrowBinding assetBinding(std::string assetRef = "asset-1", std::string packageRef = kPackageRef) {
  return Z7PackageKeyEscrowBinding{std::move(assetRef), std::nullopt, std::move(packageRef)};
}

// The default owner is the one opener() derives for; passing another gives an identity that the
// opener must refuse.
BeneficiaryMessageIdentity identity(std::string owner = kOwnerId) {
  return BeneficiaryMessageIdentity(
      BeneficiaryMessageIdentity::Fields{.ownerId = std::move(owner),
                                         .beneficiaryId = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d",
                                         .messageId = "8b9c0d1e-2f3a-4b4c-9d5e-6f7a8b9c0d1e",
                                         .revision = 2});
}

Z7PackageKeyEscrowBinding messageBinding() { return Z7PackageKeyEscrowBinding{std::nullopt, identity(), kPackageRef}; }

// Returns "accepted" when the action throws nothing, otherwise the exception's text. Only
// ZelvaneException is caught, so an exception of another type escapes and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// The owner key lives only as long as this call; the opener goes on working because it holds
// derived values. The default bytes, 0x01 to 0x20, are those sealFixed() seals for.
std::unique_ptr<Z7PackageKeyEscrowOpener> opener(Bytes ownerKeyBytes = range(1, 32)) {
  SensitiveBytes ownerKey(ownerKeyBytes);
  return runToCompletion(Z7PackageKeyEscrowOpener::derive(kOwnerId, ownerKey));
}

// The seed 0x80 to 0x9f and the nonce 0xa0 to 0xb7 take the place of random draws, so equal
// arguments give equal text. The defaults give kGoldenEscrow.
std::string sealFixed(Z7PackageKeyEscrowBinding binding = assetBinding(), std::string deviceId = kDeviceId) {
  SensitiveBytes ownerKey(range(1, 32));
  const VaultLocalPackageKey key = packageKey();
  return runToCompletion(sealZ7PackageKeyEscrowWith(std::move(binding), std::move(deviceId), kOwnerId, ownerKey, key,
                                                    range(0x80, 32), range(0xa0, 24)));
}

// The caller owns an opened key, so it is disposed here. The arguments can be moved from because
// failureOf() runs the action once.
std::string openFailure(Z7PackageKeyEscrowOpener& o, const std::string& text,
                        Z7PackageKeyEscrowBinding binding = assetBinding(), std::string keyId = kKeyId) {
  return failureOf([&] {
    VaultLocalPackageKey key = runToCompletion(o.open(text, std::move(binding), std::move(keyId)));
    key.dispose();
  });
}

// Changes the decoded bytes and encodes them again, so the text stays canonical and gets past the
// decoder to the check under test.
std::string withByte(std::size_t offset, std::uint8_t value) {
  Bytes blob = *base64UrlDecodeCanonical(kGoldenEscrow);
  blob[offset] = value;
  return base64UrlEncodeUnpadded(blob);
}

// XOR with 0x01 is sure to change the byte, whatever it held.
std::string flipped(std::size_t offset) {
  Bytes blob = *base64UrlDecodeCanonical(kGoldenEscrow);
  return withByte(offset, blob[offset] ^ 0x01);
}

TEST(Z7PackageKeyEscrow, SealOfFixedInputsIsGoldenAndOpens) {
  const std::string text = sealFixed();
  EXPECT_EQ(text, kGoldenEscrow);
  // 345 bytes are 115 groups of three, and 115 * 4 = 460 characters, so there is no padding to
  // drop.
  EXPECT_EQ(text.size(), 460u);
  auto o = opener();
  VaultLocalPackageKey key = runToCompletion(o->open(text, assetBinding(), kKeyId));
  EXPECT_EQ(key.keyId(), kKeyId);
  EXPECT_EQ(key.copyBytes(), range(0x60, 32));
}

TEST(Z7PackageKeyEscrow, AadAndTranscriptAreGolden) {
  // The keys are read from the golden blob at the opener's offsets: recipient 49, signer 81,
  // sealed part 177, whose first 32 bytes are the ephemeral key. The views point into blob, which
  // must outlive them.
  const Bytes blob = *base64UrlDecodeCanonical(kGoldenEscrow);
  const ByteView recipient(blob.data() + 49, 32);
  const ByteView signer(blob.data() + 81, 32);
  const ByteView sealed(blob.data() + 177, 104);
  const ByteView ephemeral(blob.data() + 177, 32);
  // The recipient and signer keys appear as digests, the ephemeral key in full. The package and
  // asset references are absent here; the signed transcript carries them.
  EXPECT_EQ(z7PackageKeyEscrowAad(std::nullopt, kOwnerId, kDeviceId, kKeyId, recipient, signer, ephemeral),
            "zelvane:z7:package-key-escrow:v1\n"
            "version:z7pke1\n"
            "owner-id:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "device-id:1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5\n"
            "key-id:z7.kpack.v1.TY0nT_fhdq-XepWgBVyMXzR404ZANDoGDO6JPlbzmVc\n"
            "recipient-sha256:FgUpQwiEkg40KOZm3M733Na4cfrQw8noyrvs90aZCRo\n"
            "signer-sha256:wWlkksIBBH94t7v8zWbVoP6aZfbARqAsxQsrqcdfQZk\n"
            "ephemeral-public-key:ST6C_HRGSlkmiBdiPSBTxeuOLMSpiLT-4XnsawENUx0\n");
  // The last line is a digest of the whole sealed part, so a change to the ephemeral key, nonce,
  // ciphertext or tag changes the signed text.
  EXPECT_EQ(z7PackageKeyEscrowTranscript(assetBinding(), kOwnerId, kDeviceId, kKeyId, recipient, signer, sealed),
            "zelvane.z7.package-key-escrow.ed25519.v1\n"
            "encoding:utf8-lf-fixed-v1\n"
            "owner:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "device:1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5\n"
            "package-ref:z7.vaultpkg.v1.abababababababababababababababababababababababababababababababab\n"
            "asset-ref:asset-1\n"
            "key-id:z7.kpack.v1.TY0nT_fhdq-XepWgBVyMXzR404ZANDoGDO6JPlbzmVc\n"
            "recipient-sha256:FgUpQwiEkg40KOZm3M733Na4cfrQw8noyrvs90aZCRo\n"
            "signer-sha256:wWlkksIBBH94t7v8zWbVoP6aZfbARqAsxQsrqcdfQZk\n"
            "body-sha256:a3JVfb8mIAFSd-Jk4d1ZVqQ_osEDCL5tjqHOC6dMy2g\n");
  const std::string canonical = identity().canonical();
  const std::string messageAad =
      z7PackageKeyEscrowAad(identity(), kOwnerId, kDeviceId, kKeyId, recipient, signer, ephemeral);
  // A content identity changes the first line and adds a content line ahead of the version, so
  // additional data made for a message differs from that made for an asset.
  EXPECT_EQ(messageAad.substr(0, messageAad.find("version:")),
            "zelvane:z7:message-package-key-escrow:v1\ncontent:" + canonical + "\n");
  const std::string messageTranscript =
      z7PackageKeyEscrowTranscript(messageBinding(), kOwnerId, kDeviceId, kKeyId, recipient, signer, sealed);
  EXPECT_EQ(messageTranscript.substr(0, messageTranscript.find("encoding:")),
            "zelvane.z7.package-key-escrow.message.ed25519.v1\n");
  // The content line stands directly before the key id, the place the asset reference has in the
  // asset form.
  EXPECT_NE(messageTranscript.find("\ncontent:" + canonical + "\nkey-id:"), std::string::npos);
}

// Each message names the first check that catches the change, so the table also fixes the order of
// checks. The four sealed rows report the device signature's message and not a decryption failure,
// because the signature covers the sealed part and is verified first.
TEST(Z7PackageKeyEscrow, TamperTable) {
  auto o = opener();
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // Offsets are a field's start plus a position in it: 177 + 56 is the first ciphertext byte, 281
  // + 63 = 344 the last byte of the blob. Byte 7 is byte 6 of the device id, 0x4c in the golden
  // blob; 0x0c and 0x9c alter only the version digit. The last five rows damage the text instead,
  // so decoding fails and open() gives its general message.
  const std::vector<Row> rows = {
      {"version 2", withByte(0, 2), "Z7 package-key escrow version is unsupported."},
      {"device id byte", flipped(16), "Z7 package-key escrow signer is not derived from this owner key."},
      {"device version digit 0", withByte(7, 0x0c), "Z7 package-key escrow device id is invalid."},
      {"device version digit 9", withByte(7, 0x9c), "Z7 package-key escrow device id is invalid."},
      {"verifier", flipped(17 + 5), "Z7 package-key escrow is not addressed to this owner key."},
      {"recipient", flipped(49 + 31), "Z7 package-key escrow is not addressed to this owner key."},
      {"signer", flipped(81), "Z7 package-key escrow signer is not derived from this owner key."},
      {"authority signature", flipped(113 + 10), "Z7 package-key escrow signer is not certified by this owner key."},
      {"sealed ephemeral key", flipped(177), "Z7 package-key escrow does not belong to this package."},
      {"sealed nonce", flipped(177 + 32), "Z7 package-key escrow does not belong to this package."},
      {"sealed ciphertext", flipped(177 + 56), "Z7 package-key escrow does not belong to this package."},
      {"sealed tag", flipped(177 + 103), "Z7 package-key escrow does not belong to this package."},
      {"device signature", flipped(281 + 63), "Z7 package-key escrow does not belong to this package."},
      {"padding", std::string(kGoldenEscrow) + "=", "Z7 package-key escrow failed integrity checks."},
      {"plus", std::string(kGoldenEscrow).replace(15, 1, "+"), "Z7 package-key escrow failed integrity checks."},
      {"slash", std::string(kGoldenEscrow).replace(16, 1, "/"), "Z7 package-key escrow failed integrity checks."},
      {"459 characters", std::string(kGoldenEscrow).substr(0, 459), "Z7 package-key escrow failed integrity checks."},
      {"461 characters", std::string(kGoldenEscrow) + "A", "Z7 package-key escrow failed integrity checks."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(openFailure(*o, row.text), "Z7PackageKeyEscrowIntegrityException: " + row.message) << row.name;
  }
  // A failed open leaves the opener usable.
  EXPECT_EQ(openFailure(*o, kGoldenEscrow), "accepted");
}

TEST(Z7PackageKeyEscrow, BindingsTable) {
  auto o = opener();
  // Well formed, so it passes the format check and is refused only by the signature.
  const std::string otherRef = "z7.vaultpkg.v1." + std::string(64, 'c');
  struct Row {
    const char* name;
    Z7PackageKeyEscrowBinding binding;
    std::string keyId;
    std::string message;
  };
  Z7PackageKeyEscrowBinding both = messageBinding();
  both.assetRef = "asset-1";
  Z7PackageKeyEscrowBinding otherOwner{std::nullopt, identity("9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f"), kPackageRef};
  // Rows ending in "does not belong to this package." are well-formed bindings: they pass the
  // first check, but the transcript rebuilt from them is not the one that was signed. Rows ending
  // in "binding is invalid." stop before the escrow is decoded.
  const std::vector<Row> rows = {
      {"other asset", assetBinding("asset-2"), kKeyId, "does not belong to this package."},
      {"other package", assetBinding("asset-1", otherRef), kKeyId, "does not belong to this package."},
      {"message in place of asset", messageBinding(), kKeyId, "does not belong to this package."},
      {"identity with asset", both, kKeyId, "binding is invalid."},
      {"identity of another owner", otherOwner, kKeyId, "binding is invalid."},
      {"no binding", Z7PackageKeyEscrowBinding{std::nullopt, std::nullopt, kPackageRef}, kKeyId, "binding is invalid."},
      {"legacy package ref", assetBinding("asset-1", "z1.vaultpkg.v1." + std::string(64, 'a')), kKeyId,
       "binding is invalid."},
      {"bad key id", assetBinding(), "z7.kpack.v1.short", "binding is invalid."},
      {"other key id", assetBinding(), "z7.kpack.v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "does not belong to this package."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(openFailure(*o, kGoldenEscrow, row.binding, row.keyId),
              "Z7PackageKeyEscrowIntegrityException: Z7 package-key escrow " + row.message)
        << row.name;
  }
}

TEST(Z7PackageKeyEscrow, MessageEscrowRoundTrip) {
  const std::string text = sealFixed(messageBinding());
  auto o = opener();
  EXPECT_EQ(openFailure(*o, text, messageBinding()), "accepted");
  // The package reference and key id are the same in both bindings; the kind of subject alone
  // makes the signature fail.
  EXPECT_EQ(openFailure(*o, text, assetBinding()),
            "Z7PackageKeyEscrowIntegrityException: Z7 package-key escrow does not belong to this package.");
}

TEST(Z7PackageKeyEscrow, OtherOwnerKeyIsNotAddressed) {
  // The bytes 0x02 to 0x21 are still a valid length, so derive() succeeds and the refusal comes
  // from comparing the verifier and recipient keys.
  auto o = opener(range(2, 32));
  EXPECT_EQ(openFailure(*o, kGoldenEscrow),
            "Z7PackageKeyEscrowIntegrityException: Z7 package-key escrow is not addressed to this owner key.");
}

TEST(Z7PackageKeyEscrow, AssetReferences) {
  std::string accents;
  // Each accented letter takes two bytes, so the string is 320 bytes but 160 code points: the
  // limit counts code points, and one more letter is too many.
  for (int i = 0; i < 160; ++i) accents += "\xc3\xa9";
  struct Row {
    const char* name;
    std::string ref;
    bool accepted;
  };
  // The byte order mark is a literal of its own because a hex escape takes in as many hex digits
  // as follow, and the "a" of "asset" would become part of it. The last row ends in the first byte
  // of a two-byte sequence.
  const std::vector<Row> rows = {
      {"160 code points", accents, true},
      {"161 code points", accents + "a", false},
      {"space", "asset 1", false},
      {"tab", "asset\t1", false},
      {"delete", "asset\x7f", false},
      {"ideographic space", "asset\xe3\x80\x80", false},
      {"no-break space", "asset\xc2\xa0", false},
      {"byte order mark",
       "\xef\xbb\xbf"
       "asset",
       false},
      {"empty", "", false},
      {"invalid UTF-8", "asset\xc3", false},
  };
  const VaultLocalPackageKey key = packageKey();
  for (const Row& row : rows) {
    EXPECT_EQ(failureOf([&] { requireZ7PackageKeyEscrowSealInputs(assetBinding(row.ref), kDeviceId, kOwnerId, key); }),
              row.accepted ? "accepted"
                           : "Invalid argument(s) (assetRef): Z7 owner key escrow requires a valid asset reference.")
        << row.name;
  }
}

TEST(Z7PackageKeyEscrow, SealInputRefusals) {
  const VaultLocalPackageKey key = packageKey();
  struct Row {
    std::string deviceId;
    std::string ownerId;
    std::string packageRef;
    std::string expected;
  };
  // The first row differs from kDeviceId only in letter case, the next two only in the version
  // digit, 0 and 9 in place of 4. Each row has a single bad value, so the expected text names the
  // argument at fault.
  const std::vector<Row> rows = {
      {"1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5", kOwnerId, kPackageRef,
       "Invalid argument(s) (deviceId): Must be a canonical UUID."},
      {"1c2d3e4f-5a6b-0c7d-8e9f-a0b1c2d3e4f5", kOwnerId, kPackageRef,
       "Invalid argument(s) (deviceId): Must be a canonical UUID."},
      {"1c2d3e4f-5a6b-9c7d-8e9f-a0b1c2d3e4f5", kOwnerId, kPackageRef,
       "Invalid argument(s) (deviceId): Must be a canonical UUID."},
      {kDeviceId, "x", kPackageRef, "Invalid argument(s) (ownerId): Must be a canonical UUID."},
      {kDeviceId, kOwnerId, "z7.vaultpkg.v1.ab",
       "Invalid argument(s) (packageRef): Z7 owner key escrow requires an z7.vaultpkg.v1 package reference."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failureOf([&] {
                requireZ7PackageKeyEscrowSealInputs(assetBinding("asset-1", row.packageRef), row.deviceId, row.ownerId,
                                                    key);
              }),
              row.expected);
  }
  // requireZ7PackageKeyEscrowSealInputs() is not given the owner key, so its length can be tested
  // only through a full seal.
  SensitiveBytes shortOwnerKey(range(1, 31));
  EXPECT_EQ(failureOf([&] {
              runToCompletion(sealZ7PackageKeyEscrowWith(assetBinding(), kDeviceId, kOwnerId, shortOwnerKey, key,
                                                         range(0x80, 32), range(0xa0, 24)));
            }),
            "OwnerKeyProtocolException: Owner key must contain exactly 32 bytes.");
}

TEST(Z7PackageKeyEscrow, SmallOrderPeerIsAFailedKeyAgreement) {
  // Calls the derivation directly: open() verifies the signature over the sealed part first, so
  // swapping the ephemeral key in an escrow would not get this far.
  EXPECT_EQ(failureOf([] { detail::z7EscrowSharedSecret(range(0x80, 32), Bytes(32, 0)); }),
            "Z7PackageKeyEscrowIntegrityException: Z7 package-key escrow key agreement failed.");
}

TEST(Z7PackageKeyEscrow, SealDrawsSeedAndNonceFromTheRandomSource) {
  ScriptedSecureRandom random;
  // The order matters: the 32-byte seed is drawn first, then the 24-byte nonce. A match with the
  // golden text shows that both went to the right place.
  random.push(range(0x80, 32));
  random.push(range(0xa0, 24));
  SensitiveBytes ownerKey(range(1, 32));
  const VaultLocalPackageKey key = packageKey();
  EXPECT_EQ(runToCompletion(sealZ7PackageKeyEscrow(assetBinding(), kDeviceId, kOwnerId, ownerKey, key, random)),
            kGoldenEscrow);
  // Nothing may be left over, which shows that sealing used both scripted values.
  EXPECT_EQ(random.remaining(), 0u);
}

TEST(Z7PackageKeyEscrow, OpenerKeepsOneSignerPerDeviceAndRefusesAfterDispose) {
  auto o = opener();
  // Two opens of an escrow from one device must leave one cached signer, not two.
  EXPECT_EQ(openFailure(*o, kGoldenEscrow), "accepted");
  EXPECT_EQ(openFailure(*o, kGoldenEscrow), "accepted");
  EXPECT_EQ(o->expectedSignerCount(), 1u);
  o->dispose();
  o->dispose();
  EXPECT_EQ(o->expectedSignerCount(), 0u);
  // The text begins with "Bad state:" and not with the integrity exception's name, because open()
  // tests for disposal before the block that converts errors.
  EXPECT_EQ(openFailure(*o, kGoldenEscrow), "Bad state: Z7 package-key escrow opener has been disposed.");
}

}  // namespace
}  // namespace zelvane
