/*
 * Pins the password wrap of the vault key from both sides: golden texts fix the exact bytes of the
 * parameters, the additional data and the wrapped text, while round trips, refusal tables and a
 * hand-built wrap exercise the opening side. The password, canonical text, wrapped text and salt
 * at the top belong together: the golden test reproduces the last two from scripted random bytes
 * and a fixed clock, and the refusal tables change one input at a time around them. failureOf
 * turns a thrown ZelvaneException into its text, so a row compares the kind of failure and its
 * message as one string.
 */
#include "app/vault_crypto/vault_password_wrap.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/hex.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {
namespace {

// Has to satisfy the full password policy, because the wrapping calls enforce it by default.
constexpr char kPassword[] = "Correct-Horse-9";
// The nine parameters sorted by key: associated_data comes second here, although toJson() writes
// it seventh. The text is 228 bytes long, which is the E4 length in the expected additional data
// below.
constexpr char kCanonical[] =
    R"({"algorithm":"argon2id","associated_data":"zelvane.kdf.vault-password-wrap.v1","envelope_prefix":"z1.wkpw.v1.",)"
    R"("hash_length_bytes":32,"iterations":2,"memory_kib":19456,"parallelism":1,"version":19,)"
    R"("wrap_algorithm":"aes-256-gcm"})";
// What wrapping keyBytes() under kPassword gives with salt A0 to AF, nonce B0 to BB and the golden
// test's clock. It opens only together with the unaltered profile and kSalt, which is why the
// refusal rows can reuse it and change a single input.
constexpr char kWrapped[] =
    "z1.wkpw.v1."
    "eyJ2ZXJzaW9uIjoxLCJraW5kIjoidmF1bHQtcGFzc3dvcmQtd3JhcHBlZC1rZXkiLCJhbGdvcml0aG0iOiJhZXMtMjU2LWdjbSIsImtleUlkIjoi"
    "ejEua3ZhdWx0LnYxLnJpRnNMdlVrZWplQ3dUWHZvbm1qNU0iLCJjcmVhdGVkQXQiOiIyMDI1LTAzLTAxVDEwOjIwOjMwLjEyM1oiLCJub25jZUJh"
    "c2U2NCI6InNMR3lzN1MxdHJlNHVicTciLCJjaXBoZXJ0ZXh0QmFzZTY0IjoibktwUThWd0pIQ1IrUHZ3RmRaSjUrS0ZWbjlrU1JTT0xyR0llbm5h"
    "SW9Qdz0iLCJtYWNCYXNlNjQiOiJIMGlCbGtIRi9RNlppZDBxUDJ5S3VBPT0ifQ";
// The 16 bytes A0 to AF in padded base64, the same bytes the golden test scripts as its first
// random draw.
constexpr char kSalt[] = "oKGio6SlpqeoqaqrrK2urw==";

// The values 1 to 32, all different, so a shifted, reordered or partly copied key cannot compare
// equal.
Bytes keyBytes() {
  Bytes bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// The id is derived from the same bytes, so each call yields the id that the golden additional
// data and wrapped text contain.
VaultLocalPackageKey vaultKey() { return VaultLocalPackageKey::fromBytes(keyBytes(), vaultKeyIdOf(keyBytes())); }

// Consecutive byte values, continuing at 00 after FF; range(0xB0, 12) gives B0 to BB.
Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// "accepted" means that nothing was thrown, so an unexpected success shows up as a text mismatch.
// An exception of another family is not caught here and fails the test by itself.
std::string failureOf(std::function<void()> action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

Json profile() { return VaultPasswordKdfProfile::forNewWraps().toJson(); }

TEST(VaultPasswordWrap, CanonicalParamsAadAndWrapAreGolden) {
  // The unsorted order is expected here and the sorted one in the next check: sorting belongs to
  // the canonical writer alone, and the parameters object keeps its own order when stored or sent.
  EXPECT_EQ(writeJson(profile()),
            R"({"algorithm":"argon2id","version":19,"memory_kib":19456,"iterations":2,"parallelism":1,)"
            R"("hash_length_bytes":32,"associated_data":"zelvane.kdf.vault-password-wrap.v1",)"
            R"("wrap_algorithm":"aes-256-gcm","envelope_prefix":"z1.wkpw.v1."})");
  EXPECT_EQ(vaultPasswordCanonicalParamsJson(profile()), kCanonical);
  // After 00 01 the key id follows its length 00 00 00 00 00 00 00 23 (35 bytes), then the
  // canonical text follows 00 00 00 00 00 00 00 E4 (228 bytes). The lengths fix where each text
  // ends, so moving a character from one to the other cannot give the same additional data.
  EXPECT_EQ(hexEncode(vaultPasswordWrapAad("z1.kvault.v1.riFsLvUkejeCwTXvonmj5M", kCanonical)),
            "7a656c76616e652e63727970746f2e7661756c742d70617373776f72642d777261702e6165732d3235362d67636d0001000000"
            "00000000237a312e6b7661756c742e76312e726946734c76556b656a6543775458766f6e6d6a354d00000000000000e4" +
                hexEncode(bytesOf(kCanonical)));
  // Keys are ordered by UTF-16 code units: U+FF5E sorts after U+1F600 there,
  // although its UTF-8 bytes come first.
  Json astral = Json::object();
  // In UTF-16, U+1F600 is the pair D83D DE00, and D83D is below FF5E; in UTF-8, EF is below F0.
  // Inserting U+FF5E first means that neither insertion order nor a plain byte sort would produce
  // the expected text.
  astral["\xEF\xBD\x9E"] = 1;
  astral["\xF0\x9F\x98\x80"] = 2.5;
  EXPECT_EQ(vaultPasswordCanonicalParamsJson(astral), "{\"\xF0\x9F\x98\x80\":2.5,\"\xEF\xBD\x9E\":1}");

  ScriptedSecureRandom random;
  // The order of the two pushes matters: the wrap draws its 16-byte salt first and its 12-byte
  // nonce second. Drawing them the other way round would change both golden texts.
  random.push(range(0xA0, 16));
  random.push(range(0xB0, 12));
  // The envelope carries a creation time, so the golden comparison needs a fixed clock.
  FakeClock clock(UtcInstant::fromMilliseconds(1740824430123));
  auto key = vaultKey();
  auto wrap = runToCompletion(wrapVaultKeyWithPassword(kPassword, key, random, clock));
  EXPECT_EQ(wrap.wrappedVaultKey, kWrapped);
  EXPECT_EQ(wrap.saltBase64, kSalt);
  EXPECT_EQ(wrap.parameters, profile());
  EXPECT_EQ(vaultKeyIdFromPasswordWrappedVaultKey(kWrapped), "z1.kvault.v1.riFsLvUkejeCwTXvonmj5M");
}

TEST(VaultPasswordWrap, RoundTripAndVerification) {
  SystemSecureRandom random;
  FakeClock clock;
  auto key = vaultKey();
  // Salt and nonce are really random here, so the result can only be opened with the salt and
  // parameters returned beside it.
  auto wrap = runToCompletion(wrapVaultKeyWithPassword(kPassword, key, random, clock));
  auto opened =
      runToCompletion(unwrapVaultKeyWithPassword(kPassword, wrap.parameters, wrap.saltBase64, wrap.wrappedVaultKey));
  EXPECT_EQ(opened.copyBytes(), keyBytes());
  EXPECT_EQ(opened.keyId(), key.keyId());
  EXPECT_TRUE(
      runToCompletion(verifyVaultKeyPassword(kPassword, wrap.parameters, wrap.saltBase64, wrap.wrappedVaultKey)));
  // The wrong password also has to surface as an exception; a plain false would come back from
  // failureOf as "accepted".
  EXPECT_EQ(failureOf([&] {
              runToCompletion(
                  verifyVaultKeyPassword("Wrong-Horse-9", wrap.parameters, wrap.saltBase64, wrap.wrappedVaultKey));
            }),
            "VaultPasswordWrapException: Password-wrapped vault key failed integrity checks.");
  // A padded base64url body still decodes.
  auto padded = runToCompletion(unwrapVaultKeyWithPassword(kPassword, profile(), kSalt, std::string(kWrapped) + "=="));
  EXPECT_EQ(padded.copyBytes(), keyBytes());
}

TEST(VaultPasswordWrap, PayloadsAndTheirTimeLockChecks) {
  SystemSecureRandom random;
  FakeClock clock;
  auto key = vaultKey();
  // The white space around both texts is deliberate: the payload must hold them trimmed, while the
  // round passes through unchanged.
  const VaultTimeLockMaterials timeLock{" armored \n", 864010, " drand-quicknet "};
  auto payload = runToCompletion(buildVaultReleaseMaterialsPayload(kPassword, timeLock, key, random, clock));
  EXPECT_EQ(payload.timeLockCiphertext, "armored");
  EXPECT_EQ(payload.drandNetwork, "drand-quicknet");
  EXPECT_EQ(payload.timeLockRound, 864010);
  EXPECT_EQ(payload.passwordKdfParams, profile());
  // Same password, key and time lock as before, so a different salt and wrapped text can only come
  // from new random draws.
  auto again = runToCompletion(buildVaultReleaseMaterialsPayload(kPassword, timeLock, key, random, clock));
  EXPECT_NE(again.passwordKdfSaltB64, payload.passwordKdfSaltB64);
  EXPECT_NE(again.passwordWrappedVaultKey, payload.passwordWrappedVaultKey);

  // Only the three password fields are filled, which shows that checking a password for a refresh
  // does not need the time lock.
  VaultReleaseMaterials materials;
  materials.passwordKdfParams = payload.passwordKdfParams;
  materials.passwordKdfSaltB64 = payload.passwordKdfSaltB64;
  materials.passwordWrappedVaultKey = payload.passwordWrappedVaultKey;
  auto verification = runToCompletion(verifyVaultReleasePasswordForRefresh(materials, kPassword));
  EXPECT_EQ(verification.key().copyBytes(), keyBytes());
  // A verified password need only be non-empty.
  VaultReleasePasswordVerification weak(vaultKey(), "weak");
  // "weak" is even shorter than "short", which the policy refuses as tooShort at the end of this
  // test; it passes here because this builder asks only for a non-empty password.
  EXPECT_NO_THROW(
      runToCompletion(buildVaultReleaseMaterialsPayloadAfterPasswordVerification(weak, timeLock, key, random, clock)));

  struct Case {
    const char* name;
    VaultTimeLockMaterials timeLock;
    const char* text;
  };
  // Each row breaks one time-lock field and leaves the other two valid. A single space and a
  // single tab count as empty, so the check applies to the trimmed text.
  const std::vector<Case> cases = {
      {"round 0", {"armored", 0, "drand-quicknet"}, "Invalid argument(s) (timeLockRound): Round must be positive."},
      {"blank ciphertext",
       {" ", 1, "drand-quicknet"},
       "Invalid argument(s) (timeLockCiphertext): Value must not be empty."},
      {"blank network", {"armored", 1, "\t"}, "Invalid argument(s) (drandNetwork): Value must not be empty."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ScriptedSecureRandom scripted;
    // One wrap consumes 16 salt bytes and 12 nonce bytes, 28 in all. If the time lock were checked
    // before wrapping, these bytes would still be there and the remaining() check would fail.
    scripted.pushRepeated(1, 28);
    EXPECT_EQ(failureOf([&] {
                runToCompletion(buildVaultReleaseMaterialsPayload(kPassword, entry.timeLock, key, scripted, clock));
              }),
              entry.text);
    EXPECT_EQ(scripted.remaining(), 0u);  // refused after the wrap was computed
  }
  EXPECT_EQ(
      failureOf([&] { runToCompletion(buildVaultReleaseMaterialsPayload("short", timeLock, key, random, clock)); }),
      "ZelvanePasswordPolicyException(tooShort)");
}

// Takes the object by value, so a row changes its own copy and the remaining parameters keep the
// profile's values.
Json withMember(Json parameters, const std::string& key, Json value) {
  parameters[key] = std::move(value);
  return parameters;
}

TEST(VaultPasswordWrap, FloorPrefixAndEnvelopeRefusals) {
  const std::string floor = "VaultPasswordWrapException: Password KDF parameters are below the Zelvane security floor.";
  const std::string integrity = "VaultPasswordWrapException: Password-wrapped vault key failed integrity checks.";
  // Adds a valid prefix and encoding around the given JSON, so a refusal comes from the envelope's
  // content and not from an earlier step.
  auto envelopeText = [](const std::string& json) { return "z1.wkpw.v1." + base64UrlEncodeUnpadded(bytesOf(json)); };
  struct Case {
    const char* name;
    std::string password;
    Json parameters;
    std::string salt;
    std::string wrapped;
    std::string text;
  };
  // One byte under the minimum; the row after it uses 16 bytes, which pass the length check and
  // fail only at the integrity check.
  const std::string salt15 = base64EncodePadded(Bytes(15, 1));
  // The expected texts separate two stages. Values refused by the parameter checks name their
  // reason, while 12288 KiB or 3 iterations are allowed costs that derive another key and change
  // the additional data, so they end in the integrity failure. Parallelism 2 and hash length 64
  // are refused with the floor text although they exceed the profile, so these two must match
  // exactly. The number 19456.0 is refused because a float is not accepted as an integer, even
  // when its value is whole.
  const std::vector<Case> cases = {
      {"empty password", "", profile(), kSalt, kWrapped, "ZelvanePasswordPolicyException(required)"},
      {"salt of 15 bytes", kPassword, profile(), salt15, kWrapped,
       "VaultPasswordWrapException: Password KDF salt is below the minimum length."},
      {"salt of 16 bytes, other bytes", kPassword, profile(), base64EncodePadded(Bytes(16, 1)), kWrapped, integrity},
      {"memory 12287", kPassword, withMember(profile(), "memory_kib", 12287), kSalt, kWrapped, floor},
      {"memory 12288 of another wrap", kPassword, withMember(profile(), "memory_kib", 12288), kSalt, kWrapped,
       integrity},
      {"iterations 2 to 3", kPassword, withMember(profile(), "iterations", 3), kSalt, kWrapped, integrity},
      {"iterations 1", kPassword, withMember(profile(), "iterations", 1), kSalt, kWrapped, floor},
      {"parallelism 2", kPassword, withMember(profile(), "parallelism", 2), kSalt, kWrapped, floor},
      {"hash length 64", kPassword, withMember(profile(), "hash_length_bytes", 64), kSalt, kWrapped, floor},
      {"version 16", kPassword, withMember(profile(), "version", 16), kSalt, kWrapped,
       "VaultPasswordWrapException: Password KDF version is unsupported."},
      {"associated data", kPassword, withMember(profile(), "associated_data", "x"), kSalt, kWrapped,
       "VaultPasswordWrapException: Password KDF metadata is unsupported."},
      {"algorithm", kPassword, withMember(profile(), "algorithm", "scrypt"), kSalt, kWrapped,
       "VaultPasswordWrapException: Unsupported password KDF algorithm: scrypt"},
      {"memory as text", kPassword, withMember(profile(), "memory_kib", "19456"), kSalt, kWrapped,
       "FormatException: Password KDF field \"memory_kib\" must be positive."},
      {"memory as float", kPassword, withMember(profile(), "memory_kib", 19456.0), kSalt, kWrapped,
       "FormatException: Password KDF field \"memory_kib\" must be positive."},
      {"blank wrap algorithm", kPassword, withMember(profile(), "wrap_algorithm", " "), kSalt, kWrapped,
       "FormatException: Password wrap field \"wrap_algorithm\" must be a string."},
      {"prefix", kPassword, profile(), kSalt, std::string(kWrapped).substr(1),
       "VaultPasswordWrapException: Password-wrapped vault key has an unsupported prefix."},
      {"envelope not an object", kPassword, profile(), kSalt, envelopeText("[1]"),
       "VaultPasswordWrapException: Password-wrapped vault key must be a JSON object."},
      {"envelope kind", kPassword, profile(), kSalt,
       envelopeText(R"({"version":1,"kind":"other","algorithm":"aes-256-gcm","keyId":"k"})"),
       "VaultPasswordWrapException: Password-wrapped vault key envelope is unsupported."},
      {"envelope version as text", kPassword, profile(), kSalt,
       envelopeText(R"({"version":"1","kind":"vault-password-wrapped-key","algorithm":"aes-256-gcm","keyId":"k"})"),
       "VaultPasswordWrapException: Password-wrapped vault key envelope is unsupported."},
      {"envelope without key id", kPassword, profile(), kSalt,
       envelopeText(R"({"version":1,"kind":"vault-password-wrapped-key","algorithm":"aes-256-gcm"})"),
       "FormatException: Password wrap field \"keyId\" must be a string."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(
        failureOf([&] {
          runToCompletion(unwrapVaultKeyWithPassword(entry.password, entry.parameters, entry.salt, entry.wrapped));
        }),
        entry.text);
  }
  // Reading the key id goes through the same prefix check as unwrapping, with the same message.
  EXPECT_EQ(failureOf([] { vaultKeyIdFromPasswordWrappedVaultKey("z2.wkpw.v1.abc"); }),
            "VaultPasswordWrapException: Password-wrapped vault key has an unsupported prefix.");
}

TEST(VaultPasswordWrap, CostsAboveTheCeilingAreRefusedBeforeAnyDerivation) {
  const std::string ceiling = "VaultPasswordWrapException: Password KDF parameters are above the Zelvane cost ceiling.";
  // The first value that no longer fits in 32 bits; cut to 32 bits it would become 0.
  constexpr std::int64_t k2To32 = std::int64_t{1} << 32;
  struct Row {
    const char* key;
    std::int64_t value;
    bool accepted;
  };
  // The bounds are inclusive: 4,194,304 KiB and 64 iterations pass, one more is refused. The rows
  // above 2^32 require the comparison to happen on the full 64-bit value, since after narrowing
  // some of them would look like the ordinary profile.
  const Row rows[] = {
      {"memory_kib", 4'194'304, true},
      {"memory_kib", 4'194'305, false},
      {"memory_kib", k2To32 - 1, false},
      {"memory_kib", k2To32, false},
      {"memory_kib", k2To32 + 19456, false},  // 19456 once cut to 32 bits
      {"memory_kib", std::numeric_limits<std::int64_t>::max(), false},
      {"iterations", 64, true},
      {"iterations", 65, false},
      {"iterations", k2To32, false},
      {"iterations", k2To32 + 2, false},  // 2 once cut to 32 bits
      {"iterations", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + std::to_string(row.value));
    const Json parameters = withMember(profile(), row.key, row.value);
    // The reader alone: at the bound it hands the value on as it is.
    std::optional<Argon2idParameters> read;
    // A salt length of 16 meets the minimum, so only the cost can cause a refusal. When the call
    // throws, read stays empty.
    EXPECT_EQ(failureOf([&] { read = vaultPasswordKdfArgon2idParameters(parameters, 16); }),
              row.accepted ? "accepted" : ceiling);
    if (row.accepted) {
      ASSERT_TRUE(read);
      EXPECT_EQ(std::string(row.key) == "memory_kib" ? read->memoryKiB : read->iterations, row.value);
      // Accepted rows stop here, because unwrapping with them would run the derivation for real,
      // at 4 GiB for the memory row.
      continue;
    }
    // An unwrap with those parameters fails at once: nothing was derived
    // (the largest would take hours or more memory than there is).
    EXPECT_EQ(failureOf([&] { runToCompletion(unwrapVaultKeyWithPassword(kPassword, parameters, kSalt, kWrapped)); }),
              ceiling);
  }
}

TEST(VaultPasswordWrap, AWrapUnderTheLowestFloorStillOpens) {
  // A stored wrap made under 12288 KiB (built here from the primitives, as an
  // older profile would have made it) opens.
  const Json parameters = withMember(profile(), "memory_kib", 12288);
  // Fixed salt and nonce are enough here, as the test only opens what it has sealed itself.
  const Bytes salt(16, 0x5C);
  const Bytes nonce(12, 0x6D);
  const auto key = vaultKey();
  // The password key must come from the same associated data and costs that the unwrap will use; a
  // difference in any of them would end in the integrity failure.
  const Bytes passwordKey =
      argon2idBlocking(bytesOf(kPassword), salt, bytesOf(kVaultPasswordKdfAssociatedData),
                       Argon2idParameters{.memoryKiB = 12288, .iterations = 2, .lanes = 1, .outputLength = 32});
  // The additional data covers the altered parameters, not the profile, because the unwrap
  // rebuilds it from the parameters it is given.
  const Bytes sealed = aes256GcmEncrypt(
      passwordKey, nonce, keyBytes(), vaultPasswordWrapAad(key.keyId(), vaultPasswordCanonicalParamsJson(parameters)));
  Json envelope = Json::object();
  envelope["version"] = 1;
  envelope["kind"] = "vault-password-wrapped-key";
  envelope["algorithm"] = "aes-256-gcm";
  envelope["keyId"] = key.keyId();
  envelope["createdAt"] = "2024-01-01T00:00:00.000Z";
  envelope["nonceBase64"] = base64EncodePadded(nonce);
  // GCM ciphertext is as long as its plaintext, so the 48 sealed bytes split into 32 of ciphertext
  // and a 16-byte tag, which the envelope stores separately.
  envelope["ciphertextBase64"] = base64EncodePadded(ByteView(sealed).first(32));
  envelope["macBase64"] = base64EncodePadded(ByteView(sealed).last(16));
  const std::string wrapped = "z1.wkpw.v1." + base64UrlEncodeUnpadded(bytesOf(writeJson(envelope)));
  auto opened = runToCompletion(unwrapVaultKeyWithPassword(kPassword, parameters, base64EncodePadded(salt), wrapped));
  EXPECT_EQ(opened.copyBytes(), keyBytes());
}

}  // namespace
}  // namespace zelvane
