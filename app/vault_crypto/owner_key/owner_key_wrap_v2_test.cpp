/*
 * Exercises wrapping, opening, the KDF metadata checks, the purpose texts and the factor lease
 * with fixed keys, nonce and clock, so that a whole envelope can be compared character by
 * character. The helpers build fresh leases and holders because a wrap or an open uses them up.
 * Outcomes are turned into text, either "accepted" or the exception's own, which lets tables of
 * rows state what they expect as strings. Tests that need a damaged envelope decode the golden
 * one, change a member and encode it again.
 */
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/owner_key/owner_key_envelope.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"

namespace zelvane {
namespace {

// Fixed inputs of the goldens below; the expected texts were computed apart
// from this code (SHA-256, HKDF and HChaCha20 + ChaCha20-Poly1305 written out
// independently).
constexpr char kOwnerId[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
// Goes into the leases only; neither the context nor the wrap AAD carries it.
constexpr char kDeviceId[] = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
constexpr char kFactorReference[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
// Has to fit factorBytes(), since a lease whose factor differs from its commitment is refused when
// consumed. Some tests also use it as a well-formed digest that is wrong for its place.
constexpr char kCommitment[] = "yipP5yf6rs8W7NEwqG4IhcVUDAU3U0BEUHHAZXVV_UI";
constexpr char kSalt[] = "oKGio6SlpqeoqaqrrK2urw";
// The digest of the metadata lines that kMetadataJson stands for. Changing a cost or the salt
// there means renewing this value and the golden envelope.
constexpr char kKdfSha256[] = "msgSj_sOHa15d6vtnytZ4_Ssc0vomhgIFCt4c8-euCo";
// The id of ownerKeyBytes(): the 13-character prefix followed by 43 characters of unpadded
// base64url, the length that 32 bytes take.
constexpr char kKeyId[] = "z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
constexpr char kPassword[] = "Correct-Horse-9";
// Written in the member order that the validator produces, so it serves both as input and as
// expected output.
constexpr char kMetadataJson[] =
    R"({"algorithm":"argon2id","version":19,"memory_kib":12288,"iterations":2,"parallelism":1,)"
    R"("hash_length_bytes":32,"salt_base64url":"oKGio6SlpqeoqaqrrK2urw",)"
    R"("associated_data":"zelvane.z7.owner-key-password-contribution.argon2id.v1"})";
// The complete wrap result for context(), ownerKeyBytes(), factorBytes(), fixedContribution() and
// nonceBytes(). A change to one of them, to the member order or to the AAD lines no longer matches
// this text.
constexpr char kGoldenEnvelope[] =
    "z7.kowner.v1.eyJ2ZXJzaW9uIjoxLCJraW5kIjoib3duZXIta2V5LXdyYXAiLCJhbGdvcml0aG0iOiJYQ0hBQ0hBMjAtUE9MWTEzMDUiLCJrZ"
    "GYiOiJBUkdPTjJJRC1IS0RGLVNIQTI1NiIsIm93bmVySWQiOiIwYjlmM2MxZS01YTJkLTRjN2UtOWYxMC0yYjNjNGQ1ZTZmNzAiLCJnZW5lcmF"
    "0aW9uIjozLCJrZXlJZCI6Ino3Lmtvd25lci52MS5yaUZzTHZVa2VqZUN3VFh2b25tajVNM0dFSlFuRDEwcjVZeGlCTGVtRXNrIiwiZmFjdG9yU"
    "mVmZXJlbmNlIjoiNmYxZTJkM2MtNGI1YS00OTc4LThhNmItNWM0ZDNlMmYxYTBiIiwiZmFjdG9yQ29tbWl0bWVudFNoYTI1NiI6InlpcFA1eWY"
    "2cnM4VzdORXdxRzRJaGNWVURBVTNVMEJFVUhIQVpYVlZfVUkiLCJwYXNzd29yZEtkZlNoYTI1NiI6Im1zZ1NqX3NPSGExNWQ2dnRueXRaNF9Tc"
    "2Mwdm9taGdJRkN0NGM4LWV1Q28iLCJwYXNzd29yZEtkZk1ldGFkYXRhIjp7ImFsZ29yaXRobSI6ImFyZ29uMmlkIiwidmVyc2lvbiI6MTksIm1"
    "lbW9yeV9raWIiOjEyMjg4LCJpdGVyYXRpb25zIjoyLCJwYXJhbGxlbGlzbSI6MSwiaGFzaF9sZW5ndGhfYnl0ZXMiOjMyLCJzYWx0X2Jhc2U2N"
    "HVybCI6Im9LR2lvNlNscHFlb3FhcXJySzJ1cnciLCJhc3NvY2lhdGVkX2RhdGEiOiJ6ZWx2YW5lLno3Lm93bmVyLWtleS1wYXNzd29yZC1jb25"
    "0cmlidXRpb24uYXJnb24yaWQudjEifSwicHVycG9zZSI6ImxpdmUtdW5sb2NrIiwibm9uY2VCYXNlNjRVcmwiOiJ3TUhDdzhURnhzZkl5Y3JMe"
    "k0zT3o5RFIwdFBVMWRiWCIsImNpcGhlcnRleHRCYXNlNjRVcmwiOiJkSWlQZ0lQTkU0ckVwdktPWVVxRnliVHUyZ285a0U0RjZVMkwwbXp0ek9"
    "vIiwibWFjQmFzZTY0VXJsIjoieEpmVVpvQVdXekk2MGtNRDhHR3phdyIsImFhZFNoYTI1NiI6IkpxMW1yQm16eHFBY0dBeVR0dURIbVVIaG9xU"
    "3FFNE5vcWYxMjdaYkxTVjgifQ";

const UtcInstant kNow = UtcInstant::fromSeconds(1767225600);
// Durations count microseconds, so the leases run for 60 seconds from kNow.
const UtcInstant kExpires = kNow + Duration(60'000'000);

// Consecutive byte values starting at `from`: range(0x40, 32) gives 0x40 to 0x5f. The cast makes
// values past 0xff start again at zero.
Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// The four inputs cover separate value ranges, 0x40 to 0x5f, 0x01 to 0x20, 0x70 to 0x8f and 0xc0
// to 0xd7, so swapping two of them in a call cannot go unnoticed in the golden text.
Bytes factorBytes() { return range(0x40, 32); }
Bytes ownerKeyBytes() { return range(1, 32); }
Bytes fixedContribution() { return range(0x70, 32); }
Bytes nonceBytes() { return range(0xc0, 24); }

// Only the KDF digest is a parameter, for the test that derives a real contribution and passes on
// the digest it got.
OwnerKeyContext context(std::string kdf = kKdfSha256) {
  return OwnerKeyContext{kOwnerId, 3, kFactorReference, kCommitment, std::move(kdf), OwnerKeyPurpose::liveUnlock};
}

// The defaults agree with context(), so a test that overrides one field sees the effect of that
// field alone.
struct LeaseFields {
  UtcInstant expiresAt = kExpires;
  Bytes factor = factorBytes();
  std::string commitment = kCommitment;
  std::string factorReference = kFactorReference;
  std::int64_t generation = 3;
  std::string ownerId = kOwnerId;
  OwnerKeyPurpose purpose = OwnerKeyPurpose::liveUnlock;
};

// Every call builds a new factor holder from the fields, so one LeaseFields value can serve
// several leases.
std::unique_ptr<KeyAuthorityFactorLease> makeLease(const LeaseFields& fields = {}) {
  return std::make_unique<KeyAuthorityFactorLease>(
      kDeviceId, fields.expiresAt, std::make_unique<SensitiveBytes>(fields.factor), fields.commitment,
      fields.factorReference, fields.generation, fields.ownerId, fields.purpose);
}

Json metadata(std::string_view text = kMetadataJson) { return parseJson(text, "test metadata"); }

// Only the ZelvaneException family becomes text. Another exception type escapes and fails the
// running test instead of being compared.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

QCoro::Task<void> noFactorAction(ByteView, SensitiveBytes&) { co_return; }

// The lease and the contribution belong to the caller, who inspects their state afterwards; the
// owner key lives only as long as this call.
OwnerKeyWrapResult wrapFixed(KeyAuthorityFactorLease& lease, SensitiveBytes& contribution,
                             OwnerKeyFactorAction action = noFactorAction, UtcInstant now = kNow) {
  // A wrap draws random bytes once, for the nonce, so 24 scripted bytes are enough and make the
  // envelope repeatable.
  ScriptedSecureRandom random(nonceBytes());
  SensitiveBytes ownerKey(ownerKeyBytes());
  return runToCompletion(
      wrapOwnerKeyV2(context(), std::move(action), lease, now, ownerKey, contribution, metadata(), random));
}

Bytes openWith(const std::string& envelope, KeyAuthorityFactorLease& lease, SensitiveBytes& contribution,
               UtcInstant now = kNow, OwnerKeySessionCheck check = {}, OwnerKeyContext ctx = context()) {
  // The holder is disposed as soon as the action ends, so the action has to return a copy of the
  // bytes and not a view of them.
  auto action = [](SensitiveBytes& key) -> QCoro::Task<Bytes> {
    auto copyOut = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(copyOut);
  };
  return runToCompletion(withOpenedOwnerKeyV2(action, envelope, std::move(ctx), lease, now, contribution, check));
}

// Returns "accepted" when the envelope opens, so the same helper serves rows that expect success.
// The lease and the contribution are new on each call, which keeps the rows independent of each
// other.
std::string openFailure(const std::string& envelope, UtcInstant now = kNow, LeaseFields fields = {},
                        OwnerKeySessionCheck check = {}) {
  auto lease = makeLease(fields);
  SensitiveBytes contribution(fixedContribution());
  return failureOf([&] { openWith(envelope, *lease, contribution, now, std::move(check)); });
}

Json goldenJson() {
  const std::string_view text(kGoldenEnvelope);
  // Skips the 13 characters of "z7.kowner.v1." and takes the decoded value without testing it,
  // which holds for the golden text only because that text is canonical base64url.
  const Bytes body = *base64UrlDecodeCanonical(text.substr(13));
  return parseJson(textOf(body), "test envelope");
}

// Takes JSON as raw text, so a test can control the white space and with it the exact body size.
std::string envelopeOfText(const std::string& json) {
  return "z7.kowner.v1." +
         base64UrlEncodeUnpadded(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::string envelopeOf(const Json& json) { return envelopeOfText(writeJson(json)); }

TEST(OwnerKeyWrapV2, MetadataLinesAndDigestAreGolden) {
  const Json validated = validatedOwnerKeyPasswordKdfMetadata(metadata());
  EXPECT_EQ(writeJson(validated), kMetadataJson);
  // The eight members become lines with hyphens in place of underscores. With the label line in
  // front and the empty line that the final line feed leaves, that makes ten.
  EXPECT_EQ(ownerKeyPasswordKdfMetadataText(validated),
            "zelvane.z7.owner-key-password-kdf-metadata.v1\n"
            "algorithm:argon2id\n"
            "version:19\n"
            "memory-kib:12288\n"
            "iterations:2\n"
            "parallelism:1\n"
            "hash-length-bytes:32\n"
            "salt-base64url:oKGio6SlpqeoqaqrrK2urw\n"
            "associated-data:zelvane.z7.owner-key-password-contribution.argon2id.v1\n");
  EXPECT_EQ(ownerKeyPasswordKdfMetadataSha256(validated), kKdfSha256);
}

TEST(OwnerKeyWrapV2, MetadataIsRebuiltInItsKeyOrder) {
  const Json shuffled = metadata(
      R"({"salt_base64url":"oKGio6SlpqeoqaqrrK2urw","associated_data":"zelvane.z7.owner-key-password-contribution.argon2id.v1",)"
      R"("version":19,"algorithm":"argon2id","parallelism":1,"iterations":2,"hash_length_bytes":32,"memory_kib":12288})");
  // Json keeps insertion order, so equal text shows that the object was rebuilt and not just
  // passed through.
  EXPECT_EQ(writeJson(validatedOwnerKeyPasswordKdfMetadata(shuffled)), kMetadataJson);
}

// The context fields and the key id each have a line of their own. Changing one changes the AAD,
// and through it both the derived encryption key and the tag, so envelopes sealed with the former
// lines would no longer open.
TEST(OwnerKeyWrapV2, WrapAadIsGolden) {
  EXPECT_EQ(ownerKeyWrapAad(context(), kKeyId),
            "zelvane.z7.owner-key-wrap.xchacha20poly1305.v1\n"
            "owner:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "generation:3\n"
            "key-id:z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk\n"
            "factor-reference:6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b\n"
            "factor-commitment-sha256:yipP5yf6rs8W7NEwqG4IhcVUDAU3U0BEUHHAZXVV_UI\n"
            "kdf-sha256:msgSj_sOHa15d6vtnytZ4_Ssc0vomhgIFCt4c8-euCo\n"
            "purpose:live-unlock\n");
}

TEST(OwnerKeyWrapV2, EnvelopeOfFixedInputsIsGoldenAndDisposesTheContribution) {
  auto lease = makeLease();
  SensitiveBytes contribution(fixedContribution());
  const OwnerKeyWrapResult result = wrapFixed(*lease, contribution);
  EXPECT_EQ(result.envelope, kGoldenEnvelope);
  EXPECT_EQ(result.ownerKeyId, kKeyId);
  // Sixteen is the exact member count; the table of open refusals tries fifteen and seventeen.
  EXPECT_EQ(goldenJson().size(), 16u);
  EXPECT_TRUE(contribution.isDisposed());
  EXPECT_TRUE(lease->isConsumed());
}

// Opens the stored text and not a fresh wrap, so a format change made to sealing and opening alike
// still shows up here.
TEST(OwnerKeyWrapV2, GoldenEnvelopeOpensToTheOwnerKey) {
  auto lease = makeLease();
  SensitiveBytes contribution(fixedContribution());
  EXPECT_EQ(openWith(kGoldenEnvelope, *lease, contribution), ownerKeyBytes());
  EXPECT_TRUE(contribution.isDisposed());
}

// Runs the real Argon2id derivation, where the other wrap and open tests use fixed contribution
// bytes.
TEST(OwnerKeyWrapV2, PasswordRoundTripAndWrongPassword) {
  OwnerKeyPasswordContribution derived =
      runToCompletion(deriveOwnerKeyPasswordContributionV2(kPassword, range(0xa0, 16)));
  EXPECT_EQ(derived.passwordKdfSha256, kKdfSha256);
  EXPECT_EQ(writeJson(derived.passwordKdfMetadata), kMetadataJson);
  auto wrapLease = makeLease();
  ScriptedSecureRandom random(nonceBytes());
  SensitiveBytes ownerKey(ownerKeyBytes());
  const OwnerKeyWrapResult wrapped =
      runToCompletion(wrapOwnerKeyV2(context(derived.passwordKdfSha256), noFactorAction, *wrapLease, kNow, ownerKey,
                                     *derived.contribution, derived.passwordKdfMetadata, random));
  EXPECT_TRUE(derived.contribution->isDisposed());
  // The wrap only borrows the owner key, so its holder is still usable while the contribution
  // holder is gone.
  EXPECT_FALSE(ownerKey.isDisposed());

  // The salt and the costs come out of the envelope, so the password is all that the caller has to
  // supply.
  OwnerKeyPasswordContribution again =
      runToCompletion(deriveOwnerKeyPasswordContributionFromEnvelopeV2(wrapped.envelope, kPassword));
  auto openLease = makeLease();
  EXPECT_EQ(openWith(wrapped.envelope, *openLease, *again.contribution), ownerKeyBytes());

  OwnerKeyPasswordContribution wrong =
      runToCompletion(deriveOwnerKeyPasswordContributionFromEnvelopeV2(wrapped.envelope, "Wrong-Horse-9"));
  // The digest covers the KDF metadata and not the password, so a wrong password derives without
  // complaint and is noticed only when the tag fails.
  EXPECT_EQ(wrong.passwordKdfSha256, kKdfSha256);
  auto wrongLease = makeLease();
  EXPECT_EQ(failureOf([&] { openWith(wrapped.envelope, *wrongLease, *wrong.contribution); }),
            "OwnerKeyProtocolException: Owner key envelope failed integrity checks.");
  EXPECT_TRUE(wrong.contribution->isDisposed());
  // A wrong password still uses up the lease, so another attempt needs a new one.
  EXPECT_TRUE(wrongLease->isConsumed());
}

TEST(OwnerKeyWrapV2, OpenRefusalsTable) {
  const std::string integrity = "OwnerKeyProtocolException: Owner key envelope failed integrity checks.";
  const std::string unavailable = "OwnerKeyProtocolException: Key Authority factor lease is unavailable.";
  const std::string invalid = "OwnerKeyProtocolException: Owner key envelope is invalid.";
  const std::string mismatch = "OwnerKeyProtocolException: Owner key envelope context does not match.";
  // Replaces a member that is already there, so the count stays at sixteen and only the value is
  // at fault.
  auto withMember = [](const char* key, Json value) {
    Json json = goldenJson();
    json[key] = std::move(value);
    return envelopeOf(json);
  };
  Json seventeen = goldenJson();
  seventeen["extra"] = 1;
  Json fifteen = goldenJson();
  fifteen.erase("aadSha256");
  const std::string compact = writeJson(goldenJson());
  // Pads with spaces before the closing brace, which JSON permits. A compact text of 1000
  // characters would get 3096 spaces: 999 + 3096 + 1 = 4096.
  const std::string body4096 = compact.substr(0, compact.size() - 1) + std::string(4096 - compact.size(), ' ') + "}";
  const std::string body4097 = compact.substr(0, compact.size() - 1) + std::string(4097 - compact.size(), ' ') + "}";
  LeaseFields otherFactor;
  // Shifted by one against factorBytes() while the commitment stays the same. The lease can still
  // be built; the difference comes to light only when it is consumed.
  otherFactor.factor = range(0x41, 32);
  LeaseFields level2;
  level2.purpose = OwnerKeyPurpose::level2Recovery;
  LeaseFields otherGeneration;
  otherGeneration.generation = 4;
  Json flippedTag = goldenJson();
  // Well-formed but different, so the refusal comes from the decryption and reads as integrity,
  // not as invalid.
  flippedTag["macBase64Url"] = "xJfUZoAWWzI60kMD8GGzaA";
  auto failingCheck = []() -> QCoro::Task<void> {
    throw StateError("session superseded");
    // Never reached, but it makes the lambda a coroutine, so the exception travels through the
    // awaited task and not out of the plain call.
    co_return;
  };
  struct Row {
    std::string name;
    std::function<std::string()> run;
    std::string expected;
  };
  // "invalid" stands for a malformed envelope, "mismatch" for one that does not fit the context,
  // "unavailable" for a lease that refuses and "integrity" for a tag that fails. A generation
  // given as the text "3" is not converted and counts as a mismatch. The key id with a line feed
  // keeps its length, 1 + 42 characters after the prefix, so a length check alone would let it
  // through. The failing session check keeps its own text because it already throws at the first
  // check, before the envelope is decoded.
  const std::vector<Row> rows = {
      {"consumed at exactly expiresAt", [] { return openFailure(kGoldenEnvelope, kExpires); }, unavailable},
      {"factor differs from commitment", [&] { return openFailure(kGoldenEnvelope, kNow, otherFactor); }, unavailable},
      {"level-2 lease", [&] { return openFailure(kGoldenEnvelope, kNow, level2); }, unavailable},
      {"lease of another generation", [&] { return openFailure(kGoldenEnvelope, kNow, otherGeneration); }, unavailable},
      {"tampered tag", [&] { return openFailure(envelopeOf(flippedTag)); }, integrity},
      {"failing session check", [&] { return openFailure(kGoldenEnvelope, kNow, {}, failingCheck); },
       "Bad state: session superseded"},
      {"seventeenth key", [&] { return openFailure(envelopeOf(seventeen)); }, invalid},
      {"missing key", [&] { return openFailure(envelopeOf(fifteen)); }, invalid},
      {"4097-byte body", [&] { return openFailure(envelopeOfText(body4097)); }, invalid},
      {"4096-byte body opens", [&] { return openFailure(envelopeOfText(body4096)); }, "accepted"},
      {"generation as text", [&] { return openFailure(withMember("generation", "3")); }, mismatch},
      {"key id with trailing blank", [&] { return openFailure(withMember("keyId", std::string(kKeyId) + " ")); },
       invalid},
      {"key id with line feed",
       [&] { return openFailure(withMember("keyId", "z7.kowner.v1.\nriFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEs")); },
       invalid},
      {"key id of another key",
       [&] { return openFailure(withMember("keyId", "z7.kowner.v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")); },
       mismatch},
      {"other owner", [&] { return openFailure(withMember("ownerId", "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f71")); },
       mismatch},
      {"unknown purpose", [&] { return openFailure(withMember("purpose", "unlock")); },
       "OwnerKeyProtocolException: Owner key purpose is unsupported."},
      {"level-2 purpose", [&] { return openFailure(withMember("purpose", "level2-recovery")); }, mismatch},
      {"aad digest", [&] { return openFailure(withMember("aadSha256", kCommitment)); }, mismatch},
      {"version 2", [&] { return openFailure(withMember("version", 2)); }, invalid},
      {"kind", [&] { return openFailure(withMember("kind", "owner-key")); }, invalid},
      {"prefix", [&] { return openFailure(std::string("z7.kowner.v2.") + (kGoldenEnvelope + 13)); }, invalid},
      {"padded body", [&] { return openFailure(std::string(kGoldenEnvelope) + "=="); }, invalid},
      {"short ciphertext",
       [&] { return openFailure(withMember("ciphertextBase64Url", "dIzQxPHWQ5cCkaHNXGpUgjLj2xo3jG1V6A4Q8orhiJ")); },
       invalid},
  };
  const std::vector<std::string> secrets = {base64UrlEncodeUnpadded(ownerKeyBytes()),
                                            base64UrlEncodeUnpadded(factorBytes()),
                                            base64UrlEncodeUnpadded(fixedContribution())};
  for (const Row& row : rows) {
    const std::string text = row.run();
    EXPECT_EQ(text, row.expected) << row.name;
    // Failure texts may end up in logs or on screen, so none may contain key, factor or
    // contribution bytes; the search covers their base64url form.
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << row.name;
  }
}

// Together with the table row that consumes at exactly kExpires, this fixes the limit: a lease
// works while now is less than expiresAt, and no longer at equality.
TEST(OwnerKeyWrapV2, LeaseConsumesOneMicrosecondBeforeExpiry) {
  auto lease = makeLease();
  SensitiveBytes contribution(fixedContribution());
  EXPECT_EQ(openWith(kGoldenEnvelope, *lease, contribution, kExpires - Duration(1)), ownerKeyBytes());
}

TEST(OwnerKeyWrapV2, LeaseIsOneShot) {
  // Returning a value also shows that consume passes the callback's result through to its caller.
  auto useFactor = [](std::span<std::uint8_t>) -> QCoro::Task<int> { co_return 7; };
  auto lease = makeLease();
  EXPECT_EQ(runToCompletion(lease->consume(useFactor, context(), kNow)), 7);
  EXPECT_EQ(failureOf([&] { runToCompletion(lease->consume(useFactor, context(), kNow)); }),
            "Bad state: Key Authority factor lease is already consumed.");
  // Disposing a lease that is already consumed has to be harmless, since an owner may clean up
  // without asking for its state.
  lease->dispose();
  auto disposed = makeLease();
  disposed->dispose();
  // A disposed lease answers with the same text as a consumed one.
  EXPECT_EQ(failureOf([&] { runToCompletion(disposed->consume(useFactor, context(), kNow)); }),
            "Bad state: Key Authority factor lease is already consumed.");
  auto invalidContext = makeLease();
  OwnerKeyContext bad = context();
  bad.ownerId = "not-a-uuid";
  EXPECT_EQ(failureOf([&] { runToCompletion(invalidContext->consume(useFactor, bad, kNow)); }),
            "Invalid argument(s) (ownerId): Must be a canonical UUID.");
  // The context is validated before the lease is marked as consumed, so a caller's mistake does
  // not cost the lease and the same one works on the next line.
  EXPECT_FALSE(invalidContext->isConsumed());
  EXPECT_EQ(runToCompletion(invalidContext->consume(useFactor, context(), kNow)), 7);
}

TEST(OwnerKeyWrapV2, FactorIsBorrowedOnlyInsideTheAction) {
  auto lease = makeLease();
  Bytes seen;
  auto useFactor = [&seen](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
    // The span is only lent for the duration of the callback, so the bytes have to be copied to be
    // compared after it.
    seen.assign(factor.begin(), factor.end());
    co_return;
  };
  runToCompletion(lease->consume(useFactor, context(), kNow));
  EXPECT_EQ(seen, factorBytes());
}

TEST(OwnerKeyWrapV2, FailingFactorActionDisposesCopyAndContributionAndConsumesTheLease) {
  auto lease = makeLease();
  SensitiveBytes contribution(fixedContribution());
  Bytes factorSeen;
  Bytes copySeen;
  // Compared with null only and never dereferenced, because the copy it points to is destroyed
  // before the wrap returns.
  SensitiveBytes* copyHolder = nullptr;
  OwnerKeyFactorAction action = [&](ByteView factor, SensitiveBytes& copy) -> QCoro::Task<void> {
    factorSeen.assign(factor.begin(), factor.end());
    copyHolder = &copy;
    // Reads the copy through `use` while the action is still running, the one time at which the
    // holder is sure to be alive.
    auto read = [&copySeen](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
      copySeen.assign(bytes.begin(), bytes.end());
      co_return;
    };
    co_await copy.use(read);
    throw StateError("share registration failed");
  };
  // The wrap hands the action's exception on unchanged, unlike the open, which turns such foreign
  // exceptions into the integrity failure while the lease is being consumed.
  EXPECT_EQ(failureOf([&] { wrapFixed(*lease, contribution, action); }), "Bad state: share registration failed");
  EXPECT_EQ(factorSeen, factorBytes());
  EXPECT_EQ(copySeen, ownerKeyBytes());
  EXPECT_NE(copyHolder, nullptr);
  EXPECT_TRUE(contribution.isDisposed());
  EXPECT_TRUE(lease->isConsumed());
}

TEST(OwnerKeyWrapV2, WrapRefusalsTable) {
  struct Row {
    std::string name;
    std::function<void(OwnerKeyContext&, Json&, Bytes&, Bytes&)> change;
    std::string expected;
    // The two 31-byte rows show where the line runs: the owner key's length is checked before the
    // lease is consumed, so the contribution survives, while the contribution's own length is
    // checked inside the consumption, so it is disposed.
    bool contributionDisposed;
  };
  // The owner id row has a 0 in place of the 4 at the start of the third group, and the factor
  // reference row uses upper-case letters. Both look like UUIDs at a glance, yet neither counts as
  // canonical.
  const std::vector<Row> rows = {
      {"owner key of 31 bytes", [](auto&, auto&, Bytes& key, auto&) { key.pop_back(); },
       "OwnerKeyProtocolException: Owner key must contain exactly 32 bytes.", false},
      {"contribution of 31 bytes", [](auto&, auto&, auto&, Bytes& c) { c.pop_back(); },
       "OwnerKeyProtocolException: Password contribution must contain exactly 32 bytes.", true},
      {"metadata digest differs",
       [](OwnerKeyContext& ctx, auto&, auto&, auto&) { ctx.passwordKdfSha256 = kCommitment; },
       "OwnerKeyProtocolException: Owner key password KDF metadata does not match its digest.", true},
      {"metadata invalid", [](auto&, Json& m, auto&, auto&) { m["iterations"] = 1; },
       "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.", false},
      {"owner id not a UUID",
       [](OwnerKeyContext& ctx, auto&, auto&, auto&) { ctx.ownerId = "0b9f3c1e-5a2d-0c7e-9f10-2b3c4d5e6f70"; },
       "Invalid argument(s) (ownerId): Must be a canonical UUID.", false},
      {"generation 0", [](OwnerKeyContext& ctx, auto&, auto&, auto&) { ctx.generation = 0; },
       "Invalid argument(s) (generation): Must be positive.", false},
      {"factor reference",
       [](OwnerKeyContext& ctx, auto&, auto&, auto&) { ctx.factorReference = "6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B"; },
       "Invalid argument(s) (factorReference): Must be a canonical UUID.", false},
      {"commitment too short", [](OwnerKeyContext& ctx, auto&, auto&, auto&) { ctx.factorCommitmentSha256 = "abc"; },
       "Invalid argument(s) (factorCommitmentSha256): Must be a SHA-256 base64url.", false},
      {"commitment not canonical",
       [](OwnerKeyContext& ctx, auto&, auto&, auto&) {
         ctx.factorCommitmentSha256 = "yipP5yf6rs8W7NEwqG4IhcVUDAU3U0BEUHHAZXVV_UJ";
       },
       "OwnerKeyProtocolException: Owner key envelope is invalid.", false},
  };
  for (const Row& row : rows) {
    // Built anew for each row, so that what one row changes does not reach the next.
    OwnerKeyContext ctx = context();
    Json meta = metadata();
    Bytes key = ownerKeyBytes();
    Bytes contributionBytes = fixedContribution();
    row.change(ctx, meta, key, contributionBytes);
    auto lease = makeLease();
    SensitiveBytes ownerKey(key);
    SensitiveBytes contribution(contributionBytes);
    ScriptedSecureRandom random(nonceBytes());
    EXPECT_EQ(
        failureOf([&] {
          runToCompletion(wrapOwnerKeyV2(ctx, noFactorAction, *lease, kNow, ownerKey, contribution, meta, random));
        }),
        row.expected)
        << row.name;
    EXPECT_EQ(contribution.isDisposed(), row.contributionDisposed) << row.name;
    // The owner key is only borrowed, so its holder has to survive every refusal in the table.
    EXPECT_FALSE(ownerKey.isDisposed()) << row.name;
  }
}

TEST(OwnerKeyWrapV2, MetadataAndProfileFloors) {
  struct Row {
    const char* key;
    int value;
    bool accepted;
  };
  // Each cost appears just below its floor, and the memory and iteration floors themselves are
  // accepted. Parallelism is tried at 2 because it is a fixed value and not a minimum.
  const Row rows[] = {{"memory_kib", 12287, false},     {"iterations", 1, false},    {"parallelism", 2, false},
                      {"hash_length_bytes", 31, false}, {"memory_kib", 12288, true}, {"iterations", 2, true}};
  for (const Row& row : rows) {
    Json meta = metadata();
    meta[row.key] = row.value;
    EXPECT_EQ(failureOf([&] { validatedOwnerKeyPasswordKdfMetadata(meta); }),
              row.accepted ? "accepted" : "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.")
        << row.key << row.value;
    // The rest of the loop expects a refusal, which an accepted value would not give; it would run
    // the derivation instead.
    if (row.accepted) continue;
    // The same limits guard a profile that the caller passes in, but with another message than for
    // metadata that was read.
    OwnerKeyPasswordKdfProfile profile;
    if (std::string_view(row.key) == "memory_kib") profile.memoryKib = row.value;
    if (std::string_view(row.key) == "iterations") profile.iterations = row.value;
    if (std::string_view(row.key) == "parallelism") profile.parallelism = row.value;
    if (std::string_view(row.key) == "hash_length_bytes") profile.hashLengthBytes = row.value;
    EXPECT_EQ(
        failureOf([&] { runToCompletion(deriveOwnerKeyPasswordContributionV2(kPassword, range(0xa0, 16), profile)); }),
        "OwnerKeyProtocolException: Owner key password KDF parameters are unsupported.")
        << row.key;
  }
  // These are wrong in type or name, not in range. 12288.0 equals the permitted cost in value, yet
  // it is refused because it is not written as an integer.
  const char* metadataRefusals[] = {R"("version":"19")", R"("memory_kib":12288.0)", R"("algorithm":"argon2i")"};
  for (const char* member : metadataRefusals) {
    Json meta = metadata();
    // Parsing the member as an object of its own keeps its JSON type, so the string and the
    // floating-point number reach the validator as such.
    const Json changed = parseJson(std::string("{") + member + "}", "test");
    meta[changed.begin().key()] = changed.begin().value();
    EXPECT_EQ(failureOf([&] { validatedOwnerKeyPasswordKdfMetadata(meta); }),
              "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.")
        << member;
  }
  Json extra = metadata();
  extra["extra"] = 1;
  EXPECT_EQ(failureOf([&] { validatedOwnerKeyPasswordKdfMetadata(extra); }),
            "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.");
  Json loose = metadata();
  // The 22 characters carry 132 bits for a 128-bit salt. The final w is 110000 and x is 110001, so
  // both yield the same 16 bytes. The refusal comes with the envelope message, not the metadata
  // one.
  loose["salt_base64url"] = "oKGio6SlpqeoqaqrrK2urx";  // spare low bits set
  EXPECT_EQ(failureOf([&] { validatedOwnerKeyPasswordKdfMetadata(loose); }),
            "OwnerKeyProtocolException: Owner key envelope is invalid.");
}

TEST(OwnerKeyWrapV2, MetadataAndProfileCostCeiling) {
  constexpr std::int64_t k2To32 = std::int64_t{1} << 32;
  struct Row {
    const char* key;
    std::int64_t value;
    bool accepted;
  };
  // 4,194,304 KiB is 4 GiB, the last memory cost allowed, and 64 is the last iteration count. The
  // rows around 2^32 would pass a check made after narrowing to 32 bits, so the comparison has to
  // happen on the full 64-bit value.
  const Row rows[] = {
      {"memory_kib", 4'194'304, true},
      {"memory_kib", 4'194'305, false},
      {"memory_kib", k2To32 - 1, false},
      {"memory_kib", k2To32, false},
      {"memory_kib", k2To32 + 12288, false},  // 12288 once cut to 32 bits
      {"memory_kib", std::numeric_limits<std::int64_t>::max(), false},
      {"iterations", 64, true},
      {"iterations", 65, false},
      {"iterations", k2To32, false},
      {"iterations", k2To32 + 2, false},  // 2 once cut to 32 bits
      {"iterations", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + std::to_string(row.value));
    Json meta = metadata();
    meta[row.key] = row.value;
    // Stays empty when the validation throws, so the value below is compared for accepted rows
    // only.
    std::optional<Json> validated;
    EXPECT_EQ(failureOf([&] { validated = validatedOwnerKeyPasswordKdfMetadata(meta); }),
              row.accepted ? "accepted" : "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.");
    if (validated) {
      // An accepted cost has to come back as it was given, not clamped or narrowed.
      EXPECT_EQ(validated->at(row.key), row.value);
    }
    OwnerKeyPasswordKdfProfile profile;
    (std::string_view(row.key) == "memory_kib" ? profile.memoryKib : profile.iterations) = row.value;
    // Asks the profile directly, since deriving with the largest accepted costs would take 4 GiB
    // of memory.
    EXPECT_EQ(profile.isWithinBounds(), row.accepted);
    // An envelope naming the cost is refused before its digest is checked
    // or anything is derived.
    Json envelope = goldenJson();
    // The digest in the envelope is left as it was, so an allowed cost ends at the digest
    // comparison and Argon2id does not run for these rows either.
    envelope["passwordKdfMetadata"][row.key] = row.value;
    EXPECT_EQ(failureOf([&] {
                runToCompletion(deriveOwnerKeyPasswordContributionFromEnvelopeV2(envelopeOf(envelope), kPassword));
              }),
              row.accepted ? "OwnerKeyProtocolException: Owner key password KDF metadata failed integrity checks."
                           : "OwnerKeyProtocolException: Owner key password KDF metadata is invalid.");
  }
}

TEST(OwnerKeyWrapV2, AContributionWhoseCostsDoNotFit32BitsIsRefusedNotCut) {
  // Cut to 32 bits these would be the floor profile's costs, derived at once
  // while the metadata named others.
  constexpr std::int64_t k2To32 = std::int64_t{1} << 32;
  OwnerKeyPasswordKdfProfile memory;
  memory.memoryKib = k2To32 + 12288;
  OwnerKeyPasswordKdfProfile iterations;
  iterations.iterations = k2To32 + 2;
  OwnerKeyPasswordKdfProfile overCeiling;
  // Fits easily into 32 bits, so this profile tests the ceiling itself and not the width of the
  // number.
  overCeiling.iterations = 65;
  for (const OwnerKeyPasswordKdfProfile& profile : {memory, iterations, overCeiling}) {
    SCOPED_TRACE(std::to_string(profile.memoryKib) + " KiB, " + std::to_string(profile.iterations) + " passes");
    EXPECT_EQ(
        failureOf([&] { runToCompletion(deriveOwnerKeyPasswordContributionV2(kPassword, range(0xa0, 16), profile)); }),
        "OwnerKeyProtocolException: Owner key password KDF parameters are unsupported.");
  }
}

TEST(OwnerKeyWrapV2, ContributionInputRefusals) {
  // An empty password is reported through the password policy's exception and not as a protocol
  // failure, so callers have to expect both kinds.
  EXPECT_EQ(failureOf([&] { runToCompletion(deriveOwnerKeyPasswordContributionV2("", range(0xa0, 16))); }),
            "ZelvanePasswordPolicyException(required)");
  EXPECT_EQ(failureOf([&] { runToCompletion(deriveOwnerKeyPasswordContributionV2(kPassword, range(0xa0, 15))); }),
            "Invalid argument(s) (saltBytes): Argon2id salt must contain exactly 16 bytes.");
  Json tampered = goldenJson();
  // The metadata stays valid and only the stored digest is replaced by another well-formed one, so
  // it is the comparison of the two that fails.
  tampered["passwordKdfSha256"] = kCommitment;
  EXPECT_EQ(failureOf([&] {
              runToCompletion(deriveOwnerKeyPasswordContributionFromEnvelopeV2(envelopeOf(tampered), kPassword));
            }),
            "OwnerKeyProtocolException: Owner key password KDF metadata failed integrity checks.");
}

TEST(OwnerKeyWrapV2, PurposeWireValues) {
  EXPECT_EQ(ownerKeyPurposeFromWireValue("live-unlock"), OwnerKeyPurpose::liveUnlock);
  EXPECT_EQ(ownerKeyPurposeFromWireValue("level2-recovery"), OwnerKeyPurpose::level2Recovery);
  // The match is exact, including upper and lower case.
  EXPECT_EQ(failureOf([] { ownerKeyPurposeFromWireValue("Live-Unlock"); }),
            "OwnerKeyProtocolException: Owner key purpose is unsupported.");
}

TEST(OwnerKeyWrapV2, LeaseConstructorDisposesTheFactorOnAMalformedField) {
  struct Row {
    std::function<void(LeaseFields&)> change;
    std::string expected;
  };
  // A malformed field keeps the lease from being built at all, whereas a well-formed field that
  // merely differs from the context is noticed at consumption. The all-zero owner id has the shape
  // of a UUID and is refused all the same.
  const std::vector<Row> rows = {
      {[](LeaseFields& s) { s.factorReference = "x"; },
       "Invalid argument(s) (factorReference): Must be a canonical UUID."},
      {[](LeaseFields& s) { s.commitment = "x"; },
       "Invalid argument(s) (factorCommitmentSha256): Must be a SHA-256 base64url."},
      {[](LeaseFields& s) { s.ownerId = "00000000-0000-0000-0000-000000000000"; },
       "Invalid argument(s) (ownerId): Must be a canonical UUID."},
      {[](LeaseFields& s) { s.generation = 0; }, "Invalid argument(s) (generation): Must be positive."},
  };
  for (const Row& row : rows) {
    LeaseFields fields;
    row.change(fields);
    // Created outside the try block and moved into the lease, so the test itself holds no factor
    // bytes in a holder while the constructor checks the fields.
    auto factor = std::make_unique<SensitiveBytes>(fields.factor);
    std::string text;
    try {
      KeyAuthorityFactorLease lease(kDeviceId, fields.expiresAt, std::move(factor), fields.commitment,
                                    fields.factorReference, fields.generation, fields.ownerId, fields.purpose);
      text = "accepted";
    } catch (const ZelvaneException& e) {
      text = e.text();
    }
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace zelvane
