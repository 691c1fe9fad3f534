/*
 * Tests the sealing and opening of owner packs, the binding that ties a pack to its ordered
 * entries, and the beneficiary wrap of the same entries. Most cases share one fixture: a single
 * 812-byte entry whose key is the bytes 0x60 to 0x7f. wrapFixed() seals it with a scripted nonce
 * so that the ciphertext repeats, while goldenEnvelope() is put together from constants, so
 * opening is tested without relying on sealing. openFailure() and failureOf() reduce a run to a
 * text that the tables compare.
 */
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_pack_wrap.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

// Texts and ciphertexts below were computed apart from this code (SHA-256 and
// HChaCha20 + ChaCha20-Poly1305 from an independent implementation).
constexpr char kOwnerId[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kPackId[] = "2b3c4d5e-6f70-4a8b-9c0d-1e2f3a4b5c6d";
constexpr char kObject[] = "rTlD-pPTgm6fH-y6WMGSgmluSAIyzCVzHX50sPKA0Ek";
// Digest of the root text of the single fixture entry, so it changes if that entry's object digest
// or byte size does.
constexpr char kRoot[] = "wdT3b6QYLs_E9Q0inTCikjRlcKM8YZ27mYywgc5ZRZs";
// 55 characters: a 12-character prefix and a 43-character digest. materialsOfPlaintextSize()
// counts on that length.
constexpr char kKeyId[] = "z7.kpack.v1.TY0nT_fhdq-XepWgBVyMXzR404ZANDoGDO6JPlbzmVc";
// The part after the prefix is the SHA-256 of the bytes 1 to 32, the owner key used throughout, so
// any other key fails the id check.
constexpr char kOwnerKeyId[] = "z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
// Digest of the additional data for binding(), not of the ciphertext.
constexpr char kOwnerContext[] = "3fmIYXL7w-jhFYRQDB4ZPrb8iE5F7ruxJ81g5qiHy5g";
constexpr char kOwnerCiphertext[] =
    "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbXZy0LnAyUuz2VNq8i7ory2Ir5I-vo92qYLqxwazB-qMdHVc3h5dHWZ5nnAPvMTsQwftdgFVNU97BCGS5-"
    "df8jTHJKhAzMaP_W-hjM5233aILwoHqZ_U_IdBXKfSnlQZzjZ9wEEtJMmqj8zeAOJ407vBIbkf2PL4LcpgHDe5avppX0VrfcJFjae3WatEWnAcNm"
    "ztvjXjHGQGM0-Z9kZj7jc6ykPuverrmMrz1e4i2Zdh_gBbR3tkhmhyj-WsSfjYMIgJ-Wmw7l9c1ugeAQjdkV40Fsv6fb7DkNl-gWTA8Pfqd0Ts0nc-"
    "U_47w-bRqzR4pjbZUFz-EaSUZ1SK-nCftppwrfrqtyDNqIhAb5-a4_LCNgyaEZ61ilnRA2n7Dwzjv72C7MxXAwnNgO6wSe_3Eox8Vgl-qt5fpU82KY"
    "08ALbvVGP__AGZ-5MmDUT6ivA2mAa54SDfGtfIdv2TpeCN9tlysTDDlkiufPk_N3Hi3VpIkf6MezqOg1r2K-"
    "RzVbUAbmYrqyoa8YTbZrBfNHCVyUQp-"
    "pbAuwot_2NajP8PuEaWqhRoK_gbuVEGbzZV0jGxtAtYAsRxnfhy7alcA6hGhNV8d_dGHdyHWYk-i_-4smncklup08FT3EtiW_Fnf8jJxrW-Lq";
// The exact bytes that get sealed. The text is compared as a whole, so field order and the absence
// of spaces count.
constexpr char kOwnerPlaintext[] =
    R"({"version":"z7opw1","owner_id":"0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70",)"
    R"("stable_pack_id":"2b3c4d5e-6f70-4a8b-9c0d-1e2f3a4b5c6d",)"
    R"("stable_pack_root_sha256":"wdT3b6QYLs_E9Q0inTCikjRlcKM8YZ27mYywgc5ZRZs","stable_pack_byte_size":812,)"
    R"("entries":[{"part_ordinal":1,"object_sha256":"rTlD-pPTgm6fH-y6WMGSgmluSAIyzCVzHX50sPKA0Ek","byte_size":812,)"
    R"("key_id":"z7.kpack.v1.TY0nT_fhdq-XepWgBVyMXzR404ZANDoGDO6JPlbzmVc",)"
    R"("k_pack_base64url":"YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8"}]})";
constexpr char kCommitment[] = "L7vad1drJ2C1hWYh_s-9_0WCj-19rNIG7ZYV5OnejYI";
constexpr char kBeneficiaryContext[] = "0Y8gM2X3B18aeZ_xCo7lKhooSoYVlUDB_7iX2Gl8ihk";
constexpr char kBeneficiaryCiphertext[] =
    "0NHS09TV1tfY2drb3N3e3-Dh4uPk5ebnkVmNNoYbBS9jzP9fgyobkcwfVl9Ijozc_g_H35S1UEYWrO6DH0MDMatp-dzW-nevxkk5FdrIrweTQd"
    "qmN-RkKQSFPV_xAAo-pmn8qhAcL4xnM_4gSydZTWCtfqukEp-DQLDNtdFWxP6PoVo2Go_kalPOU6fvnIHlDO5jTx7QrwAX9xfTzZaG9MBxwvRM"
    "x4hknSqCzjBvllMwPCfDFn4OST5qHHT5TqmrdIiiXKYI0aHh7Z2h-3GR_zb9eueJtOFcfc6oRH-L4hWcso0PgEyTvq6IaGeSSe6_zupiYm2RhX"
    "coadYyAYJ_LNPnn0sNNMen9YmXTLHZPDQm8LAOP4FGvxjA7_p3Q-I-fvlAJNwVx_7RoxgwapGBfBpa7Gpij8CEg9z1_ZTX_jLO-fP0WQUsEvLI"
    "29qLoQXrAwIsuHkPjv_ECJ8sUAE6DRSX8Uhyp2_h7Oz8gtr8dFkGNCoXT7Kc5mIZuzooDWols68FgKXHAzGmgjM0rbydXCSwQQ1u7-_47z90iQ"
    "COS62oIAgYo0bxXjFy8b-6SR5BOLtVKSNLQmGsnpMJ1QmleJL2i_U3zYKH9YPXaCM4JiQL6aHWbtZlctBYbu5TSD7JQhdU5TLaGEs5H079jU7b"
    "plY6gBs-miQ0gKGTm3TEmiml43HOrYZt1FQlX3MY0BWjdKmSRJY6yxJUf4xH_PUe21SQNJKjQFK475jjSfn7sGVj37g6Cx1gRnu3V8_km96cgp"
    "DXpaAWJDneOoJ0qzm5sK4jc9jK4KK5m7ctvkqigCOLg7rahxKSIdNY";

Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// A static, because the materials keep a pointer to the key and it must stay valid for as long as
// any of them is in use.
const VaultLocalPackageKey& packKey() {
  static const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(range(0x60, 32), kKeyId);
  return key;
}

// The defaults match the single fixture entry. Tests pass another size or root to break that match
// or to describe a different list.
Z7StablePackBinding binding(std::int64_t size = 812, std::string root = kRoot) {
  return Z7StablePackBinding{kOwnerId, kPackId, std::move(root), size};
}

std::vector<Z7PackEntryMaterial> materials() { return {{Z7PackAssignmentEntry(kObject, 812, kKeyId), &packKey()}}; }

// Catches ZelvaneException only. A std::runtime_error would escape, so the throwing-callback row
// below also proves that opening converts foreign exceptions.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// The script holds 24 bytes, exactly one nonce, which makes the ciphertext repeatable.
Z7OwnerPackEnvelope wrapFixed(std::vector<Z7PackEntryMaterial> m = materials(), Z7StablePackBinding b = binding()) {
  ScriptedSecureRandom random(range(0xc0, 24));
  SensitiveBytes ownerKey(range(1, 32));
  return runToCompletion(wrapZ7OwnerPack(std::move(m), std::move(b), ownerKey, kOwnerKeyId, random));
}

QCoro::Task<void> noCallback(const std::vector<VaultLocalPackageKey>&) { co_return; }

// An empty entries list stands for the fixture entry, so this helper cannot be used to try opening
// with no entries. Returns "accepted" when the envelope opens and the callback finishes.
std::string openFailure(Z7OwnerPackEnvelope envelope, std::vector<Z7PackAssignmentEntry> entries = {},
                        Bytes ownerKeyBytes = range(1, 32), Z7OwnerPackCallback callback = noCallback) {
  if (entries.empty()) entries = {Z7PackAssignmentEntry(kObject, 812, kKeyId)};
  SensitiveBytes ownerKey(ownerKeyBytes);
  return failureOf([&] {
    runToCompletion(withOpenedZ7OwnerPack(std::move(envelope), std::move(entries), ownerKey, std::move(callback)));
  });
}

// Built from the constants and not from wrapFixed(), so a mistake made the same way in sealing and
// opening would still show.
Z7OwnerPackEnvelope goldenEnvelope() {
  return Z7OwnerPackEnvelope{kOwnerKeyId, binding(), kOwnerContext, kOwnerCiphertext};
}

TEST(Z7Packs, RootOfOne812ByteEntryIsGolden) {
  const std::vector<Z7PackAssignmentEntry> entries = {Z7PackAssignmentEntry(kObject, 812, kKeyId)};
  // The root text covers ordinal, object digest and byte size but not the key id. Entries with a
  // different key id therefore still satisfy the binding and are caught later, in the plaintext.
  EXPECT_EQ(z7StablePackRootText(entries),
            R"([{"part_ordinal":1,"object_digest":"rTlD-pPTgm6fH-y6WMGSgmluSAIyzCVzHX50sPKA0Ek","byte_size":812}])");
  EXPECT_EQ(failureOf([&] { validateZ7StablePackBinding(entries, binding()); }), "accepted");
}

TEST(Z7Packs, OwnerPackIsGolden) {
  const Z7OwnerPackEnvelope envelope = wrapFixed();
  EXPECT_EQ(envelope.contextSha256, kOwnerContext);
  EXPECT_EQ(envelope.ciphertextBase64url, kOwnerCiphertext);
  EXPECT_EQ(z7OwnerPackAad(binding()),
            "zelvane:z7:owner-pack-envelope:v1\nversion:z7opw1\nowner-id:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "stable-pack-id:2b3c4d5e-6f70-4a8b-9c0d-1e2f3a4b5c6d\n"
            "stable-pack-root-sha256:wdT3b6QYLs_E9Q0inTCikjRlcKM8YZ27mYywgc5ZRZs\nstable-pack-byte-size:812\n");
  // The decoded bytes are a 24-byte nonce, the ciphertext and a 16-byte tag. Decrypting them
  // directly, without withOpenedZ7OwnerPack, checks the sealed text itself.
  const Bytes joined = *base64UrlDecodeCanonical(kOwnerCiphertext);
  const ByteView all(joined);
  const auto plain =
      xchacha20Poly1305DecryptDetached(range(1, 32), all.subspan(0, 24), all.subspan(24, all.size() - 40),
                                       all.subspan(all.size() - 16), bytesOf(z7OwnerPackAad(binding())));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(textOf(*plain), kOwnerPlaintext);
  // Compares the written JSON as text, so the key order is checked as well as the values.
  EXPECT_EQ(writeJson(envelope.toJson()),
            std::string(R"({"version":"z7opw1","algorithm":"XCHACHA20-POLY1305","owner_key_id":")") + kOwnerKeyId +
                R"(","owner_id":")" + kOwnerId + R"(","stable_pack_id":")" + kPackId +
                R"(","stable_pack_root_sha256":")" + kRoot + R"(","stable_pack_byte_size":812,"context_sha256":")" +
                kOwnerContext + R"(","ciphertext_base64url":")" + kOwnerCiphertext + R"("})");
}

TEST(Z7Packs, OwnerPackOpensToItsKeys) {
  Bytes seen;
  std::string seenId;
  std::size_t count = 0;
  Z7OwnerPackCallback callback = [&](const std::vector<VaultLocalPackageKey>& keys) -> QCoro::Task<void> {
    count = keys.size();
    // Copied inside the callback because the lent keys are wiped once it ends; the expectations
    // run after that.
    seen = keys.at(0).copyBytes();
    seenId = keys.at(0).keyId();
    co_return;
  };
  EXPECT_EQ(openFailure(goldenEnvelope(), {}, range(1, 32), callback), "accepted");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(seen, range(0x60, 32));
  EXPECT_EQ(seenId, kKeyId);
}

TEST(Z7Packs, OwnerPackRefusalsTable) {
  const std::string prefix = "Z7PackageCryptoException: ";
  // Well formed, so the entry constructor takes it, yet not the id that was sealed.
  const std::string otherKeyId = "z7.kpack.v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  Z7OwnerPackEnvelope tamperedTag = goldenEnvelope();
  Bytes joined = *base64UrlDecodeCanonical(kOwnerCiphertext);
  // The last byte belongs to the tag, so one flipped bit there must fail authentication while the
  // length checks still pass.
  joined.back() ^= 1;
  tamperedTag.ciphertextBase64url = base64UrlEncodeUnpadded(joined);
  Z7OwnerPackEnvelope short40 = goldenEnvelope();
  // Room for a nonce and a tag but no ciphertext, one byte under the minimum of 41.
  short40.ciphertextBase64url = base64UrlEncodeUnpadded(Bytes(40, 1));
  Z7OwnerPackEnvelope padded = goldenEnvelope();
  // The same ciphertext with a padding character. The decoder takes canonical unpadded text only,
  // so it is refused before decryption.
  padded.ciphertextBase64url += "=";
  Z7OwnerPackEnvelope context = goldenEnvelope();
  // A well-formed digest of something else, so it is the comparison that refuses it and not a
  // format check.
  context.contextSha256 = kRoot;
  Z7OwnerPackEnvelope keyIdText = goldenEnvelope();
  keyIdText.ownerKeyId = "z7.kowner.v1.short";
  Z7OwnerPackCallback throwing = [](const std::vector<VaultLocalPackageKey>&) -> QCoro::Task<void> {
    // Deliberately not a ZelvaneException, so that the expected text can come only from the
    // conversion inside withOpenedZ7OwnerPack.
    throw std::runtime_error("callback failed");
    co_return;
  };
  struct Row {
    const char* name;
    std::function<std::string()> run;
    std::string message;
  };
  // The rows stop at different stages. The other owner key is still 32 bytes long, so its id is
  // what fails, while the foreign entry key id gets past decryption and fails when the plaintext
  // is compared.
  const std::vector<Row> rows = {
      {"other owner key", [&] { return openFailure(goldenEnvelope(), {}, range(2, 32)); },
       "Z7 current owner key does not match the envelope."},
      {"tag byte", [&] { return openFailure(tamperedTag); }, "Z7 owner package-envelope failed integrity checks."},
      {"40 bytes", [&] { return openFailure(short40); }, "Z7 owner package-envelope ciphertext is invalid."},
      {"padding", [&] { return openFailure(padded); }, "Z7 owner package-envelope ciphertext is invalid."},
      {"context", [&] { return openFailure(context); }, "Z7 owner package-envelope context is invalid."},
      {"owner key id", [&] { return openFailure(keyIdText); }, "Z7 current owner-key id is invalid."},
      {"other key id in the entries",
       [&] { return openFailure(goldenEnvelope(), {Z7PackAssignmentEntry(kObject, 812, otherKeyId)}); },
       "Z7 owner pack plaintext is invalid."},
      {"throwing callback", [&] { return openFailure(goldenEnvelope(), {}, range(1, 32), throwing); },
       "Z7 owner package-envelope failed integrity checks."},
  };
  for (const Row& row : rows) EXPECT_EQ(row.run(), prefix + row.message) << row.name;
}

TEST(Z7Packs, BindingTable) {
  const std::string objectB = z7Digest(bytesOf("object-2"));
  const std::vector<Z7PackAssignmentEntry> two = {Z7PackAssignmentEntry(kObject, 812, kKeyId),
                                                  Z7PackAssignmentEntry(objectB, 100, kKeyId)};
  // Computed from the ordered pair, so the rows below test order and completeness against a root
  // that is right for exactly this list.
  const std::string twoRoot = z7Digest(bytesOf(z7StablePackRootText(two)));
  const std::vector<Z7PackAssignmentEntry> swapped = {two[1], two[0]};
  const std::vector<Z7PackAssignmentEntry> one = {two[0]};
  const std::string mismatch =
      "Z7PackageCryptoException: Z7 stable pack root or size does not match its ordered entries.";
  struct Row {
    const char* name;
    std::vector<Z7PackAssignmentEntry> entries;
    Z7StablePackBinding binding;
    std::string expected;
  };
  // The valid size is 812 + 100 = 912. Swapping the entries keeps that sum, so the root alone
  // refuses it; 913 keeps the root right, so the sum refuses it. Size zero and an empty list get
  // the "binding is invalid" text, not the mismatch one.
  const std::vector<Row> rows = {
      {"two entries", two, binding(912, twoRoot), "accepted"},
      {"swapped", swapped, binding(912, twoRoot), mismatch},
      {"one entry fewer", one, binding(912, twoRoot), mismatch},
      {"size off by one", two, binding(913, twoRoot), mismatch},
      {"size zero", two, binding(0, twoRoot), "Z7PackageCryptoException: Z7 stable pack binding is invalid."},
      {"no entries", {}, binding(912, twoRoot), "Z7PackageCryptoException: Z7 stable pack binding is invalid."},
      {"owner id", two, Z7StablePackBinding{"X", kPackId, twoRoot, 912},
       "Z7PackageCryptoException: Z7 ownerId is invalid."},
      {"pack id", two, Z7StablePackBinding{kOwnerId, "x", twoRoot, 912},
       "Z7PackageCryptoException: Z7 stablePackId is invalid."},
      {"root", two, binding(912, "short"), "Z7PackageCryptoException: Z7 stablePackRootSha256 is invalid."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failureOf([&] { validateZ7StablePackBinding(row.entries, row.binding); }), row.expected) << row.name;
  }
  // The entry constructor has its own checks: a size must be above zero, and the key id must be a
  // package key id, not an owner key id.
  EXPECT_EQ(failureOf([] { Z7PackAssignmentEntry(kObject, 0, kKeyId); }),
            "Z7PackageCryptoException: Z7 pack assignment entry is invalid.");
  EXPECT_EQ(failureOf([] { Z7PackAssignmentEntry(kObject, 1, "z7.kowner.v1.x"); }),
            "Z7PackageCryptoException: Z7 pack assignment entry is invalid.");
  // Opening with one entry fewer than sealed fails at the binding check.
  EXPECT_EQ(openFailure(goldenEnvelope(), {Z7PackAssignmentEntry(kObject, 811, kKeyId)}), mismatch);
}

// Entries whose plaintext is exactly `target` bytes: every entry has the same
// layout, and the byte sizes' digit counts make up the remainder.
std::vector<Z7PackEntryMaterial> materialsOfPlaintextSize(std::size_t target, std::size_t headLength) {
  // Length of one serialized entry: 43 characters for each digest and key, 55 for the key id. The
  // closing quote of the key is counted in two of the literals, hence the - 1. Entry 1 with a
  // one-digit size takes 226 characters.
  auto entryLength = [](std::size_t ordinal, std::size_t sizeDigits) {
    return std::string(R"({"part_ordinal":)").size() + std::to_string(ordinal).size() +
           std::string(R"(,"object_sha256":"")").size() + 43 + std::string(R"(,"byte_size":)").size() + sizeDigits +
           std::string(R"(,"key_id":"")").size() + 55 + std::string(R"(,"k_pack_base64url":"")").size() + 43 +
           std::string(R"("})").size() - 1;
  };
  std::size_t total = headLength + 2;  // "]}"
  std::vector<std::size_t> digits;
  while (true) {
    // Every entry after the first also needs a comma in front of it.
    const std::size_t next = entryLength(digits.size() + 1, 1) + (digits.empty() ? 0 : 1);
    if (total + next > target) break;
    total += next;
    digits.push_back(1);
  }
  // Hands out the remaining bytes one digit at a time, going round the entries. The target must
  // leave room for at least one entry, as the index is taken modulo their number. The cap of 18
  // digits keeps each size within what std::stoll can hold.
  for (std::size_t i = 0; total < target; i = (i + 1) % digits.size()) {
    if (digits[i] < 18) {
      ++digits[i];
      ++total;
    }
  }
  std::vector<Z7PackEntryMaterial> out;
  for (std::size_t d : digits) {
    // A size of d digits is written as d ones, so 2 digits become 11. It is never zero, which the
    // entry constructor would refuse.
    out.push_back({Z7PackAssignmentEntry(kObject, std::stoll(std::string(d, '1')), kKeyId), &packKey()});
  }
  return out;
}

// The binding that fits exactly these materials: the sum of their sizes and the root over them in
// order.
Z7StablePackBinding bindingOf(const std::vector<Z7PackEntryMaterial>& m) {
  std::vector<Z7PackAssignmentEntry> entries;
  std::int64_t sum = 0;
  for (const auto& material : m) {
    entries.push_back(material.entry);
    sum += material.entry.byteSize();
  }
  return Z7StablePackBinding{kOwnerId, kPackId, z7Digest(bytesOf(z7StablePackRootText(entries))), sum};
}

TEST(Z7Packs, PlaintextBound) {
  const std::string head = std::string(R"({"version":"z7opw1","owner_id":")") + kOwnerId + R"(","stable_pack_id":")" +
                           kPackId + R"(","stable_pack_root_sha256":")" + kRoot + R"(","stable_pack_byte_size":)";
  // The largest plaintext allowed and one byte more. 65496 plus the 24-byte nonce and 16-byte tag
  // is 65536 bytes, which is 87382 base64url characters.
  for (const std::size_t target : {std::size_t{65496}, std::size_t{65497}}) {
    // The head's size digits depend on the sum; settle it in two rounds.
    auto m = materialsOfPlaintextSize(target, head.size() + 1 + std::string(R"(,"entries":[)").size());
    std::string sumText = std::to_string(bindingOf(m).stablePackByteSize);
    // The first round assumed a one-digit sum. This one uses the real digit count, and the
    // assertion below confirms that rebuilding the entries did not change it again; otherwise the
    // plaintext would miss its target.
    m = materialsOfPlaintextSize(target, head.size() + sumText.size() + std::string(R"(,"entries":[)").size());
    ASSERT_EQ(std::to_string(bindingOf(m).stablePackByteSize).size(), sumText.size());
    const std::string text = failureOf([&] {
      const Z7OwnerPackEnvelope envelope = wrapFixed(m, bindingOf(m));
      // Reached for the accepted size only, as wrapping throws for the larger one.
      EXPECT_EQ(envelope.ciphertextBase64url.size(), 87382u);
    });
    EXPECT_EQ(text,
              target == 65496 ? "accepted" : "Z7PackageCryptoException: Z7 owner pack plaintext exceeds its bound.");
  }
}

TEST(Z7Packs, BeneficiaryPackIsGolden) {
  ScriptedSecureRandom random(range(0xd0, 24));
  SensitiveBytes beneficiaryKey(range(0x90, 32));
  const Z7BeneficiaryPackWrap wrap =
      runToCompletion(wrapZ7BeneficiaryPack(beneficiaryKey, materials(), binding(), 2, random));
  EXPECT_EQ(wrap.beneficiaryKeyCommitmentSha256, kCommitment);
  EXPECT_EQ(wrap.contextSha256, kBeneficiaryContext);
  EXPECT_EQ(wrap.ciphertextBase64url, kBeneficiaryCiphertext);
  const Bytes joined = *base64UrlDecodeCanonical(wrap.ciphertextBase64url);
  const ByteView all(joined);
  // Decrypts with additional data built from the binding, generation 2 and the commitment, so
  // success shows that all three were authenticated when sealing.
  const auto plain = xchacha20Poly1305DecryptDetached(range(0x90, 32), all.subspan(0, 24),
                                                      all.subspan(24, all.size() - 40), all.subspan(all.size() - 16),
                                                      bytesOf(z7BeneficiaryPackAad(binding(), 2, kCommitment)));
  ASSERT_TRUE(plain.has_value());
  // The head is specific to this format, but the entries are written exactly as in an owner pack,
  // so the tail is cut from that plaintext at its first entry, closing brackets included.
  EXPECT_EQ(textOf(*plain),
            std::string(R"({"version":"z7bpw1","owner_id":")") + kOwnerId + R"(","owner_release_generation":2,)" +
                R"("stable_pack_id":")" + kPackId + R"(","stable_pack_root_sha256":")" + kRoot +
                R"(","stable_pack_byte_size":812,"beneficiary_key_commitment_sha256":")" + kCommitment +
                R"(","entries":[)" + std::string(kOwnerPlaintext).substr(std::string(kOwnerPlaintext).find("{\"part")));
}

TEST(Z7Packs, BeneficiaryRefusals) {
  // 48 bytes are enough for two nonces, so neither refusal can come from a script that has run
  // dry.
  ScriptedSecureRandom random(range(0xd0, 48));
  SensitiveBytes shortKey(range(0x90, 31));
  EXPECT_EQ(failureOf([&] { runToCompletion(wrapZ7BeneficiaryPack(shortKey, materials(), binding(), 2, random)); }),
            "Z7PackageCryptoException: Z7 beneficiary key must contain exactly 32 bytes.");
  SensitiveBytes key(range(0x90, 32));
  // The key has its full length here, which leaves generation 0 as the reason for the refusal.
  EXPECT_EQ(failureOf([&] { runToCompletion(wrapZ7BeneficiaryPack(key, materials(), binding(), 0, random)); }),
            "Z7PackageCryptoException: Z7 beneficiary pack binding is invalid.");
}

}  // namespace
}  // namespace zelvane
