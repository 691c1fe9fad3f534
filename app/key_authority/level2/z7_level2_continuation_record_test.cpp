// The level-2 candidate continuation: its stored text byte for byte, the
// round trip through that text, and every refusal of the constructor and of
// the reader with its exact message.
#include "app/key_authority/level2/z7_level2_continuation_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"

namespace zelvane {
namespace {

// Six different identifiers, so a writer or reader that swaps two members cannot still match the
// golden text. The first five belong to the record itself; kRegistration belongs to the nested
// registration.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kRecovery[] = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kIdempotency[] = "7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b";
constexpr char kCandidateOwnerKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kRegistration[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
// SHA-256 of short labels ("wrapper", "kdf", ...), unpadded base64url,
// computed apart from this code.
constexpr char kWrapperDigest[] = "piKxDdwjyMnp7DnUgzrpt7dy70DLQwQlyxaJt27DSQw";
// A 32-byte digest takes 43 characters here: 43 x 6 gives 258 bits for 256, so the two low bits of
// the last character must be zero. The final E of this one is 4, or 000100, and fits.
constexpr char kKdfDigest[] = "Is0aJPzMfeBF04f_p0bHWvy6-oH0Vum-PwCba-zCT4E";
// This digest, the death material digest and the verifier digest stand both in the record and in
// its registration. The binding check compares the two sides, so a change to one side alone is
// refused.
constexpr char kPackageDigest[] = "vEpxGAhw95RRVfuwL0sKLj-qKmLW0xtwOQEwVe0Zhpo";
constexpr char kDeathDigest[] = "UsjgKYfMsbDu-cfJZq6_A8kqFZqv2jf7zwP0g4281I0";
constexpr char kAuthIntentDigest[] = "YSK3B2F0rie549QDGIc6d_uQBMEMJVnIWZYeQcxGPPI";
constexpr char kIntentDigest[] = "KCvLw_CjSopKxvAMJ2_PZs83V6MzLoPZIgjlB5r0aSI";
constexpr char kBindingDigest[] = "gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4";
constexpr char kVerifierDigest[] = "iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ";
constexpr char kFactorDigest[] = "QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts";
constexpr char kShareADigest[] = "PGh00R5un7cV9ZadvazPgvFY8RxVa6Co10TpL8b3xIM";
constexpr char kReceiptDigest[] = "bzKGCRDKD7KiDH_aFDZmsJ2_jbUjgZXJClhvtUL_DK0";
// The fixed prefix plus exactly 43 base64url characters. The cases below shorten and lengthen the
// tail by one character to hold that length from both sides.
constexpr char kOwnerKeyId[] = "z7.kowner.v1.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8U";
// Bytes 0 to 63.
constexpr char kCiphertext[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw";
// Begins like the owner key id, but the record asks of a wrapper only that it is not blank. Its
// inner form is not examined here.
constexpr char kWrapper[] = "z7.kowner.v1.eyJ2IjoxfQ";

// The stored text of the record below, written out by hand.
const std::string kGolden =
    std::string(R"({"version":1,)") +
    R"("user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("recovery_authorization_id":"0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a",)"
    R"("operation_id":"3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d",)"
    R"("idempotency_key":"7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b",)"
    R"("current_generation":1,"candidate_generation":2,)"
    R"("candidate_authority_owner_key_id":"5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f",)"
    R"("derived_owner_key_id":"z7.kowner.v1.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8U",)"
    R"("encoded_owner_key_wrapper":"z7.kowner.v1.eyJ2IjoxfQ",)"
    R"("wrapper_sha256":"piKxDdwjyMnp7DnUgzrpt7dy70DLQwQlyxaJt27DSQw",)"
    R"("password_kdf_sha256":"Is0aJPzMfeBF04f_p0bHWvy6-oH0Vum-PwCba-zCT4E",)"
    R"("package_root_sha256":"vEpxGAhw95RRVfuwL0sKLj-qKmLW0xtwOQEwVe0Zhpo",)"
    R"("death_material_root_sha256":"UsjgKYfMsbDu-cfJZq6_A8kqFZqv2jf7zwP0g4281I0",)"
    R"("auth_intent_sha256":"YSK3B2F0rie549QDGIc6d_uQBMEMJVnIWZYeQcxGPPI",)"
    R"("z7_intent_sha256":"KCvLw_CjSopKxvAMJ2_PZs83V6MzLoPZIgjlB5r0aSI",)"
    R"("authority_binding_sha256":"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4",)"
    R"("candidate_verifier_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
    R"("owner_recovery_share_a_registration":{)"
    R"("registration_id":"9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f",)"
    R"("authority_generation":2,)"
    R"("current_verifier_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
    R"("factor_commitment_sha256":"QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts",)"
    R"("package_root_sha256":"vEpxGAhw95RRVfuwL0sKLj-qKmLW0xtwOQEwVe0Zhpo",)"
    R"("death_material_root_sha256":"UsjgKYfMsbDu-cfJZq6_A8kqFZqv2jf7zwP0g4281I0",)"
    R"("time_lock_ciphertext_base64url":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw",)"
    R"("time_lock_round":657413,"drand_network":"drand-quicknet",)"
    R"("share_a_commitment_sha256":"PGh00R5un7cV9ZadvazPgvFY8RxVa6Co10TpL8b3xIM",)"
    R"("registration_receipt_sha256":"bzKGCRDKD7KiDH_aFDZmsJ2_jbUjgZXJClhvtUL_DK0",)"
    R"("registered_at":"2023-08-31T11:00:03.000Z"}})";

// Gives the plain fields and not a finished registration, so that a case can alter one of them
// before construction. The generation is 2 because it has to equal the record's candidate
// generation.
ZelvaneZ7OwnerRecoveryShareARegistration::Fields registrationFields() {
  // The time is given in whole seconds, while the golden text shows it with three decimals and a
  // Z. That difference comes from the registration's writer and is part of the fixed bytes.
  return {.registrationId = kRegistration,
          .authorityGeneration = 2,
          .currentVerifierSha256 = kVerifierDigest,
          .factorCommitmentSha256 = kFactorDigest,
          .packageRootSha256 = kPackageDigest,
          .deathMaterialRootSha256 = kDeathDigest,
          .timeLockCiphertextBase64Url = kCiphertext,
          .timeLockRound = 657413,
          .drandNetwork = "drand-quicknet",
          .shareACommitmentSha256 = kShareADigest,
          .registrationReceiptSha256 = kReceiptDigest,
          // 2023-08-31T11:00:03Z
          .registeredAt = UtcInstant::fromSeconds(1693479603)};
}

// A valid record's fields, built anew on each call, so a case that breaks one cannot affect the
// next. Generations 1 and 2 are the smallest pair that the rules accept.
Z7Level2CandidateContinuation::Fields fields() {
  return {.userId = kUser,
          .recoveryAuthorizationId = kRecovery,
          .operationId = kOperation,
          .idempotencyKey = kIdempotency,
          .currentGeneration = 1,
          .candidateGeneration = 2,
          .candidateAuthorityOwnerKeyId = kCandidateOwnerKey,
          .derivedOwnerKeyId = kOwnerKeyId,
          .encodedOwnerKeyWrapper = kWrapper,
          .wrapperSha256 = kWrapperDigest,
          .passwordKdfSha256 = kKdfDigest,
          .packageRootSha256 = kPackageDigest,
          .deathMaterialRootSha256 = kDeathDigest,
          .authIntentSha256 = kAuthIntentDigest,
          .z7IntentSha256 = kIntentDigest,
          .authorityBindingSha256 = kBindingDigest,
          .candidateVerifierSha256 = kVerifierDigest,
          .ownerRecoveryShareARegistration = ZelvaneZ7OwnerRecoveryShareARegistration(registrationFields())};
}

// "ok", or the text form of the failure.
std::string outcome(const std::function<void()>& action) {
  // Turns success or refusal into one comparable string, so a table row needs only its expected
  // text. An exception outside the ZelvaneException family is not caught and fails the test
  // itself.
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    // The text begins with the exception's type, as in "FormatException: ...", so comparing it
    // checks the kind of failure along with the message.
    return e.what();
  }
}

// Runs the constructor on valid fields after one change. The change is made before construction
// because the checks run in the constructor.
std::string built(const std::function<void(Z7Level2CandidateContinuation::Fields&)>& change) {
  return outcome([&] {
    auto f = fields();
    change(f);
    Z7Level2CandidateContinuation record(std::move(f));
  });
}

// Runs the reader on the golden object after one change. The text is parsed again on each call, so
// an erased or added member does not carry over to another case.
std::string read(const std::function<void(Json&)>& change) {
  return outcome([&] {
    Json json = parseJsonObject(kGolden, "golden");
    change(json);
    Z7Level2CandidateContinuation::fromJson(json);
  });
}

// Shared by several different checks of the constructor and the reader. A mismatch is therefore
// traced by the case name printed with it, not by this text.
const std::string kInvalid = "FormatException: Z7 Level 2 candidate continuation is invalid.";
const std::string kBinding = "FormatException: Z7 Level 2 Share-A continuation binding is invalid.";

// Compares whole texts and not parsed objects, so member order, spacing and number form count too.
// A harmless-looking reordering in toJson would break records that are already stored, and it
// fails here.
TEST(Z7Level2CandidateContinuation, WritesItsStoredTextByteForByte) {
  const Z7Level2CandidateContinuation record(fields());
  EXPECT_EQ(writeJson(record.toJson()), kGolden);
  // Same record, same bytes, every time.
  EXPECT_EQ(writeJson(record.toJson()), writeJson(record.toJson()));
}

// Starts from text instead of fields, which shows that the reader loses nothing the writer needs.
TEST(Z7Level2CandidateContinuation, ReadingTheStoredTextAndWritingItAgainGivesTheSameBytes) {
  const auto record = Z7Level2CandidateContinuation::fromJson(parseJsonObject(kGolden, "golden"));
  EXPECT_EQ(writeJson(record.toJson()), kGolden);
  // The second pass reads what the writer produced, not the handwritten constant, so the two are
  // shown to fit each other directly.
  const auto again = Z7Level2CandidateContinuation::fromJson(parseJsonObject(writeJson(record.toJson()), "again"));
  EXPECT_EQ(writeJson(again.toJson()), kGolden);
  // Equal bytes alone would not show that a member landed in the right field. These lines sample a
  // text, an integer and a value inside the nested registration.
  EXPECT_EQ(again.fields().recoveryAuthorizationId, kRecovery);
  EXPECT_EQ(again.fields().candidateGeneration, 2);
  EXPECT_EQ(again.fields().ownerRecoveryShareARegistration.registrationId(), kRegistration);
}

// Each row gives one change and the exact refusal. Most rows break a single rule; the rows named
// for an order break two, and the message shows which check ran first.
TEST(Z7Level2CandidateContinuation, TheConstructorRefusesEachBrokenFieldWithItsMessage) {
  using F = Z7Level2CandidateContinuation::Fields;
  // The same identifier as kUser apart from case, so only the lowercase rule can refuse it.
  const std::string upper = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F";
  // A correct digest with the usual padding character added. It is refused for its form, before
  // its length in bytes matters.
  const std::string padded = std::string(kWrapperDigest) + "=";
  // 42 characters carry 252 bits, which is 31 whole bytes and 4 bits over. The alphabet is right,
  // so the refusal speaks of the 32 bytes.
  const std::string shortDigest = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";    // 42 characters
  // The last B is 1, or 000001, so its two low bits are not zero although they lie past bit 256.
  // Such a text would be a second spelling of the same digest; it gets the same message as a wrong
  // length.
  const std::string notCanonical = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB";  // stray low bits
  struct Case {
    std::string name;
    std::function<void(F&)> change;
    std::string expected;
  };
  // Rows that capture by reference use the strings declared above, which live until the loop below
  // has run the rows. The rows follow the order of the constructor's checks: identifiers,
  // generations and key id, digests, binding.
  const std::vector<Case> cases = {
      {"user id upper case", [&](F& f) { f.userId = upper; },
       "FormatException: userId must be a canonical lowercase UUID."},
      {"recovery id", [](F& f) { f.recoveryAuthorizationId = "recovery"; },
       "FormatException: recoveryAuthorizationId must be a canonical lowercase UUID."},
      {"operation id", [](F& f) { f.operationId = ""; },
       "FormatException: operationId must be a canonical lowercase UUID."},
      {"idempotency key", [](F& f) { f.idempotencyKey = std::string(kIdempotency) + " "; },
       "FormatException: idempotencyKey must be a canonical lowercase UUID."},
      {"candidate owner key", [](F& f) { f.candidateAuthorityOwnerKeyId = "{5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f}"; },
       "FormatException: candidateAuthorityOwnerKeyId must be a canonical lowercase UUID."},
      // The identifiers are checked before the generations.
      {"ids before generations",
       [](F& f) {
         f.candidateAuthorityOwnerKeyId = "x";
         f.currentGeneration = 0;
       },
       "FormatException: candidateAuthorityOwnerKeyId must be a canonical lowercase UUID."},
      {"current generation 0",
       [](F& f) {
         // The candidate is set to 1 so that it is still one more than the current generation.
         // Only the lower limit on the current generation is left to refuse the pair.
         f.currentGeneration = 0;
         f.candidateGeneration = 1;
       },
       kInvalid},
      {"candidate equal to current", [](F& f) { f.candidateGeneration = 1; }, kInvalid},
      {"candidate two ahead", [](F& f) { f.candidateGeneration = 3; }, kInvalid},
      {"owner key id prefix",
       [](F& f) { f.derivedOwnerKeyId = "z7.kowner.v2.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8U"; }, kInvalid},
      {"owner key id 42 characters",
       [](F& f) { f.derivedOwnerKeyId = "z7.kowner.v1.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8"; }, kInvalid},
      {"owner key id 44 characters",
       [](F& f) { f.derivedOwnerKeyId = "z7.kowner.v1.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8UU"; }, kInvalid},
      {"owner key id outside the alphabet",
       [](F& f) { f.derivedOwnerKeyId = "z7.kowner.v1.Xsh+XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8U"; }, kInvalid},
      {"blank wrapper", [](F& f) { f.encodedOwnerKeyWrapper = " \t\n"; }, kInvalid},
      {"empty wrapper", [](F& f) { f.encodedOwnerKeyWrapper = ""; }, kInvalid},
      {"generations before digests",
       [](F& f) {
         // Generation 1 after 1 breaks the step rule, and the lone padding character breaks the
         // digest rule. Getting the general message shows that the generations are checked first.
         f.candidateGeneration = 1;
         f.wrapperSha256 = "=";
       },
       kInvalid},
      {"wrapper digest padded", [&](F& f) { f.wrapperSha256 = padded; },
       "FormatException: wrapperSha256 must be canonical base64url without padding."},
      {"kdf digest short", [&](F& f) { f.passwordKdfSha256 = shortDigest; },
       "FormatException: passwordKdfSha256 must encode exactly 32 bytes."},
      {"package digest standard alphabet",
       [](F& f) { f.packageRootSha256 = "vEpxGAhw95RRVfuwL0sKLj+qKmLW0xtwOQEwVe0Zhpo"; },
       "FormatException: packageRootSha256 must be canonical base64url without padding."},
      {"death digest not canonical", [&](F& f) { f.deathMaterialRootSha256 = notCanonical; },
       "FormatException: deathMaterialRootSha256 must encode exactly 32 bytes."},
      {"auth intent digest empty", [](F& f) { f.authIntentSha256 = ""; },
       "FormatException: authIntentSha256 must be canonical base64url without padding."},
      {"intent digest short", [&](F& f) { f.z7IntentSha256 = shortDigest; },
       "FormatException: z7IntentSha256 must encode exactly 32 bytes."},
      {"binding digest padded", [&](F& f) { f.authorityBindingSha256 = padded; },
       "FormatException: authorityBindingSha256 must be canonical base64url without padding."},
      {"verifier digest short", [&](F& f) { f.candidateVerifierSha256 = shortDigest; },
       "FormatException: candidateVerifierSha256 must encode exactly 32 bytes."},
      // The digests in their order: the wrapper's refusal wins over the verifier's.
      {"digest order",
       [&](F& f) {
         // The two faults have different messages, for length and for form, so the text tells
         // which digest was looked at first.
         f.candidateVerifierSha256 = shortDigest;
         f.wrapperSha256 = padded;
       },
       "FormatException: wrapperSha256 must be canonical base64url without padding."},
      {"registration generation",
       [](F& f) {
         // The registration is valid by itself with generation 1, but the record's candidate
         // generation is 2, so just the binding fails. The three rows after this one change the
         // record's side instead, using a well-formed digest so that the digest checks pass.
         auto r = registrationFields();
         r.authorityGeneration = 1;
         f.ownerRecoveryShareARegistration = ZelvaneZ7OwnerRecoveryShareARegistration(r);
       },
       kBinding},
      {"registration verifier", [](F& f) { f.candidateVerifierSha256 = kAuthIntentDigest; }, kBinding},
      {"registration package root", [](F& f) { f.packageRootSha256 = kAuthIntentDigest; }, kBinding},
      {"registration death material root", [](F& f) { f.deathMaterialRootSha256 = kAuthIntentDigest; }, kBinding},
      // Digest checks come before the binding.
      {"digest before binding",
       [&](F& f) {
         // A well-formed digest that differs from the registration's would fail the binding. The
         // short verifier below must win, since the digests are checked earlier.
         f.packageRootSha256 = kAuthIntentDigest;
         f.candidateVerifierSha256 = shortDigest;
       },
       "FormatException: candidateVerifierSha256 must encode exactly 32 bytes."},
  };
  // The case name is added to the output because many rows expect the same text.
  for (const auto& c : cases) EXPECT_EQ(built(c.change), c.expected) << c.name;
  // Without this control, a broken fixture could make rows pass for the wrong reason: a refusal
  // would come even with no change made.
  EXPECT_EQ(built([](F&) {}), "ok");
}

// Works on the stored form: the set of keys and the JSON types come first, then the nested
// registration, then the constructor's rules. Rows near the end repeat a few constructor refusals
// to show that the reader does not bypass them.
TEST(Z7Level2CandidateContinuation, TheReaderRefusesEachMalformedStoredObject) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Assigning through the index adds a member that is absent and replaces one that is present. The
  // type matters as well as the value: 1.0 equals 1 as a number but is stored as a floating-point
  // value, so it is refused as a version.
  const std::vector<Case> cases = {
      {"twentieth member", [](Json& j) { j["note"] = "x"; }, kInvalid},
      {"no version", [](Json& j) { j.erase("version"); }, kInvalid},
      {"no wrapper", [](Json& j) { j.erase("encoded_owner_key_wrapper"); }, kInvalid},
      {"no registration", [](Json& j) { j.erase("owner_recovery_share_a_registration"); }, kInvalid},
      {"renamed member",
       [](Json& j) {
         // One member leaves and another comes in, so the count stays at 19. A reader that merely
         // counted members would accept this object.
         j.erase("z7_intent_sha256");
         j["intent_sha256"] = kIntentDigest;
       },
       kInvalid},
      {"version 2", [](Json& j) { j["version"] = 2; }, kInvalid},
      {"version as text", [](Json& j) { j["version"] = "1"; }, kInvalid},
      {"version with fraction", [](Json& j) { j["version"] = 1.0; }, kInvalid},
      {"leading space", [](Json& j) { j["operation_id"] = std::string(" ") + kOperation; }, kInvalid},
      {"trailing space", [](Json& j) { j["wrapper_sha256"] = std::string(kWrapperDigest) + " "; }, kInvalid},
      {"trailing no-break space", [](Json& j) { j["encoded_owner_key_wrapper"] = std::string(kWrapper) + "\xc2\xa0"; },
       kInvalid},
      {"empty text", [](Json& j) { j["derived_owner_key_id"] = ""; }, kInvalid},
      {"text as number", [](Json& j) { j["user_id"] = 7; }, kInvalid},
      {"text as null", [](Json& j) { j["auth_intent_sha256"] = nullptr; }, kInvalid},
      {"generation as text", [](Json& j) { j["current_generation"] = "1"; }, kInvalid},
      {"generation with fraction", [](Json& j) { j["candidate_generation"] = 2.5; }, kInvalid},
      {"registration as text", [](Json& j) { j["owner_recovery_share_a_registration"] = "{}"; }, kInvalid},
      {"registration as array", [](Json& j) { j["owner_recovery_share_a_registration"] = Json::array(); }, kInvalid},
      // A malformed member is the record's refusal even when the registration is broken too.
      {"member before registration",
       [](Json& j) {
         // Both members are wrong. The record's own message shows that its text members are
         // checked before the registration's reader is called.
         j["user_id"] = " x";
         j["owner_recovery_share_a_registration"] = Json::object();
       },
       kInvalid},
      // The registration's own reader: its refusals pass on unchanged.
      {"registration extra member", [](Json& j) { j["owner_recovery_share_a_registration"]["extra"] = 1; },
       "FormatException: API response fields do not match contract."},
      {"registration network",
       [](Json& j) { j["owner_recovery_share_a_registration"]["drand_network"] = "drand-mainnet"; },
       "FormatException: Z7 owner recovery Share-A time-lock binding is invalid."},
      // Then the constructor's checks, again.
      {"candidate equal to current", [](Json& j) { j["candidate_generation"] = 1; }, kInvalid},
      {"current generation 0",
       [](Json& j) {
         // As in the constructor's table, the pair keeps its step of one. Both are proper
         // integers, so the type checks pass and the refusal comes from the range rule.
         j["current_generation"] = 0;
         j["candidate_generation"] = 1;
       },
       kInvalid},
      {"upper-case user", [](Json& j) { j["user_id"] = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"; },
       "FormatException: userId must be a canonical lowercase UUID."},
      {"padded digest", [](Json& j) { j["password_kdf_sha256"] = std::string(kKdfDigest) + "="; },
       "FormatException: passwordKdfSha256 must be canonical base64url without padding."},
      {"registration of another generation",
       [](Json& j) { j["owner_recovery_share_a_registration"]["authority_generation"] = 3; }, kBinding},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.change), c.expected) << c.name;
  // Shows that the golden object is accepted when nothing is changed, so the refusals above come
  // from the changes.
  EXPECT_EQ(read([](Json&) {}), "ok");
  // An array has no members to look up. It must end in the record's own refusal and not in an
  // error of the JSON library, which outcome would not catch.
  EXPECT_EQ(outcome([] { Z7Level2CandidateContinuation::fromJson(Json::array()); }), kInvalid);
}

}  // namespace
}  // namespace zelvane
