// The owner-key operation records: what the saga builds and what the app
// server answers, each refused with its own message.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/api/owner_key/zelvane_z7_candidate_prepared_envelope.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_request.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using State = ZelvaneZ7OwnerKeyOperationState;

// Runs the call and reduces its outcome to one text, so the tables can compare acceptance and
// refusal alike. A FormatException gives its bare message; another standard exception gets the
// prefix "unexpected: ", so an error of the wrong type cannot pass for the expected refusal. A
// call that returns normally gives "accepted".
template <typename Call>
std::string formatMessageOf(Call&& call) {
  try {
    call();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("unexpected: ") + e.what();
  }
  return "accepted";
}

// A public key with just the four members that the request accepts. The two coordinates are filled
// with different bytes, so swapping x and y would change the expected JSON.
Json sealingJwk() {
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = F::bytesOf(32, 0x01);
  jwk["y"] = F::bytesOf(32, 0x02);
  return jwk;
}

// A valid set of fields that the tests change one or two at a time. The signature and the keys
// carry different fill bytes (7, 8, 9 and, in the JWK, 1 and 2), so a value written under the
// wrong member shows up in the body comparison. Both optional fields start empty. The designated
// initializers must keep the order in which Fields declares its members, or the code does not
// compile.
ZelvaneZ7OwnerKeyOperationRequest::Fields requestFields() {
  return {
      .operationId = F::kOperation,
      .idempotencyKey = F::kIdempotencyKey,
      .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
      .challengeId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      .authorizationSignature = F::bytesOf(64, 0x07),
      .emailOtp = std::nullopt,
      .candidateOwnerKeyId = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",
      .candidateSigningPublicKey = F::bytesOf(32, 0x08),
      .candidateSealingPublicJwk = sealingJwk(),
      .candidateRekeyVerifierPublicKey = F::bytesOf(32, 0x09),
      .z7IntentSha256 = F::digest("intent"),
      .authorityBindingSha256 = F::digest("binding"),
      .recoveryAuthorizationId = std::nullopt,
  };
}

// ---------------------------------------------------------------------------
// Reservation request

TEST(ZelvaneZ7OwnerKeyOperationRequestTest, BodyCarriesEveryMemberInWireOrder) {
  auto fields = requestFields();
  fields.purpose = ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery;
  // The blanks around the code are there on purpose: the expected body has "123456", so the
  // request trims the text before it checks and stores it.
  fields.emailOtp = " 123456\n";
  fields.recoveryAuthorizationId = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
  const ZelvaneZ7OwnerKeyOperationRequest request(fields);
  // The comparison is made on the written text, not on Json values, so a change in member order
  // fails the test even when the contents are equal.
  EXPECT_EQ(writeJson(request.toJson()),
            std::string(R"({"operation_id":"3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d",)") +
                R"("idempotency_key":"4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e","purpose":"level2-recovery",)" +
                R"("challenge_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","authorization_signature":")" +
                F::bytesOf(64, 0x07) + R"(","email_otp":"123456",)" +
                R"("candidate_owner_key_id":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e","candidate_signing_public_key":")" +
                F::bytesOf(32, 0x08) + R"(","candidate_sealing_public_jwk":{"crv":"P-256","kty":"EC","x":")" +
                F::bytesOf(32, 0x01) + R"(","y":")" + F::bytesOf(32, 0x02) +
                R"("},"candidate_rekey_verifier_public_key":")" + F::bytesOf(32, 0x09) + R"(","z7_intent_sha256":")" +
                F::digest("intent") + R"(","authority_binding_sha256":")" + F::digest("binding") +
                R"(","legacy_owner_key_sha256":null,"legacy_rekey_verifier_public_key":null,)" +
                R"("recovery_authorization_id":"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f"})");

  // Without a code and a recovery authorization, both are null; the legacy members always are.
  const Json plain = ZelvaneZ7OwnerKeyOperationRequest(requestFields()).toJson();
  EXPECT_TRUE(plain.at("email_otp").is_null());
  EXPECT_TRUE(plain.at("recovery_authorization_id").is_null());
  // The null members stay in the body: the twelve that are set without options and the three or
  // more nulls are not left out, so the size is 15 with or without a code and a recovery
  // authorization.
  EXPECT_EQ(plain.size(), 15u);

  // The saga swaps the code and keeps everything else.
  const ZelvaneZ7OwnerKeyOperationRequest resent = request.withEmailOtp("654321");
  EXPECT_EQ(resent.emailOtp(), "654321");
  // The expected body is derived from the first request, with just email_otp replaced. Comparing
  // the whole JSON shows that the copy carried over the other fields, the recovery authorization
  // included.
  Json expected = request.toJson();
  expected["email_otp"] = "654321";
  EXPECT_EQ(resent.toJson(), expected);
  // The swap applies the same six-digit rule as the constructor, so a five-digit code cannot enter
  // through the copy.
  EXPECT_THROW(request.withEmailOtp("12345"), FormatException);
}

// The constructor stops at the first broken rule, and callers see that rule's message. Some cases
// break two fields at once to pin which check runs first; moving a check in the constructor would
// change the message and fail those cases.
TEST(ZelvaneZ7OwnerKeyOperationRequestTest, RefusesFieldsInTheCheckOrder) {
  using Fields = ZelvaneZ7OwnerKeyOperationRequest::Fields;
  struct Case {
    const char* name;
    // Edits a fresh copy of the valid fields in place, so a case states just what is wrong with
    // it.
    std::function<void(Fields&)> change;
    std::string message;
  };
  // The tables of byte lengths sit one step from the accepted size: 63 bytes where 64 are needed,
  // 33 or 31 where 32 are needed. The private member "d" is refused through the exact key set of
  // the JWK, hence the general contract message. A code of blanks is refused too; after trimming
  // it is empty, and that does not count as an absent code.
  const Case cases[] = {
      {"sealing JWK with a private member", [](Fields& f) { f.candidateSealingPublicJwk["d"] = F::bytesOf(32, 3); },
       "API response fields do not match contract."},
      {"sealing JWK first, before a bad id",
       [](Fields& f) {
         // Two faults: the curve and the operation id. The JWK message must win, which shows that
         // the sealing key is checked before the ids.
         f.candidateSealingPublicJwk["crv"] = "P-384";
         f.operationId = "x";
       },
       "Z7 candidate sealing key must be a public P-256 JWK."},
      {"upper-case operation id", [](Fields& f) { f.operationId = "3A4B5C6D-7E8F-4A0B-9C1D-2E3F4A5B6C7D"; },
       "operationId must be a canonical lowercase UUID."},
      {"idempotency key", [](Fields& f) { f.idempotencyKey = ""; },
       "idempotencyKey must be a canonical lowercase UUID."},
      {"challenge id", [](Fields& f) { f.challengeId = "nope"; }, "challengeId must be a canonical lowercase UUID."},
      {"candidate owner key id before signature",
       [](Fields& f) {
         // The owner key id comes after the signature in the body but before it in the checks, so
         // the empty signature must not be the fault reported.
         f.candidateOwnerKeyId = "nope";
         f.authorizationSignature = "";
       },
       "candidateOwnerKeyId must be a canonical lowercase UUID."},
      {"signature of 63 bytes", [](Fields& f) { f.authorizationSignature = F::bytesOf(63, 7); },
       "authorizationSignature must encode exactly 64 bytes."},
      {"padded signing key", [](Fields& f) { f.candidateSigningPublicKey += "="; },
       "candidateSigningPublicKey must be canonical base64url without padding."},
      {"re-key verifier of 33 bytes", [](Fields& f) { f.candidateRekeyVerifierPublicKey = F::bytesOf(33, 9); },
       "candidateRekeyVerifierPublicKey must encode exactly 32 bytes."},
      {"intent digest before binding digest",
       [](Fields& f) {
         // The intent digest is one byte short and the binding digest is empty. The message names
         // z7IntentSha256, so the digests are checked in that order.
         f.z7IntentSha256 = F::bytesOf(31, 1);
         f.authorityBindingSha256 = "";
       },
       "z7IntentSha256 must encode exactly 32 bytes."},
      {"binding digest", [](Fields& f) { f.authorityBindingSha256 = F::bytesOf(64, 1); },
       "authorityBindingSha256 must encode exactly 32 bytes."},
      {"five-digit code", [](Fields& f) { f.emailOtp = "12345"; }, "Z7 email OTP must contain six digits."},
      {"blank code", [](Fields& f) { f.emailOtp = "   "; }, "Z7 email OTP must contain six digits."},
      {"code with a letter", [](Fields& f) { f.emailOtp = "12345a"; }, "Z7 email OTP must contain six digits."},
      {"code before recovery id",
       [](Fields& f) {
         // Seven digits are as wrong as five. The bad recovery id is set as well, to show that the
         // code is checked before it.
         f.emailOtp = "1234567";
         f.recoveryAuthorizationId = "nope";
       },
       "Z7 email OTP must contain six digits."},
      {"recovery authorization id", [](Fields& f) { f.recoveryAuthorizationId = "nope"; },
       "recoveryAuthorizationId must be a canonical lowercase UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so an edit made by one case cannot leak into the next.
    Fields fields = requestFields();
    c.change(fields);
    // The braces matter: with parentheses the statement would declare a new variable named fields
    // inside the lambda and would not test the constructor with the changed fields.
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7OwnerKeyOperationRequest{fields}; }), c.message);
  }
}

// ---------------------------------------------------------------------------
// Operation

Json safetyHoldOperation(const std::string& origin, std::int64_t revision) {
  // Starts from the valid operation and sets the three members that make up a hold. The origin is
  // a parameter so that both allowed and refused origins can be built, and the revision is one
  // because a terminal readback must carry the same number as its sequence.
  Json op = F::operation();
  op["state"] = "SAFETY_HOLD";
  op["safety_hold_from_state"] = origin;
  op["revision"] = revision;
  return op;
}

// Checks the decoded operation member by member. Purpose and state come in the server's upper
// snake case and must arrive as enum values, while the step-up policy must keep its text
// unchanged.
TEST(ZelvaneZ7OwnerKeyOperationTest, DecodesAndKeepsTheServerView) {
  Json json = F::operation();
  json["purpose"] = "PASSWORD_REKEY";
  json["state"] = "KA_CANDIDATE_PREPARED";
  // Revision 3, current generation 4, candidate generation 5 and the device generation 2 are all
  // different, so a reader that mixes up two of them fails. The candidate must be exactly one
  // ahead of the current generation, here 4 + 1 = 5.
  json["revision"] = 3;
  json["current_generation"] = 4;
  json["candidate_generation"] = 5;
  json["step_up_policy"] = "DEVICE_EMAIL_CHAIN";
  // An offset and a single fraction digit are accepted here, unlike in the timestamps that must
  // have the UTC microsecond shape. 11:59:30.5 at +02:00 is 09:59:30.5 UTC.
  json["email_confirmed_at"] = "2024-05-01T11:59:30.5+02:00";
  json["replayed"] = true;
  const ZelvaneZ7OwnerKeyOperation op = ZelvaneZ7OwnerKeyOperation::fromJson(json);
  EXPECT_EQ(op.operationId, F::kOperation);
  EXPECT_EQ(op.idempotencyKey, F::kIdempotencyKey);
  EXPECT_EQ(op.purpose, ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey);
  EXPECT_EQ(op.state, State::keyAuthorityCandidatePrepared);
  EXPECT_EQ(op.revision, 3);
  EXPECT_EQ(op.currentGeneration, 4);
  EXPECT_EQ(op.candidateGeneration, 5);
  EXPECT_EQ(op.deviceId, F::kDevice);
  EXPECT_EQ(op.deviceGeneration, 2);
  EXPECT_EQ(op.clientInstallId, F::kClientInstall);
  EXPECT_EQ(op.authIssuerSha256, F::digest("auth-issuer"));
  EXPECT_EQ(op.z2AuthorizationProofSha256, F::digest("z2-proof"));
  EXPECT_EQ(op.stepUpPolicy, "DEVICE_EMAIL_CHAIN");
  // 1714557570500000 microseconds are 2024-05-01 09:59:30.5 UTC, so the offset was subtracted and
  // the half second kept.
  EXPECT_EQ(op.emailConfirmedAt, UtcInstant::fromMicroseconds(1714557570500000));
  // Outside SAFETY_HOLD the operation has no origin state, and the field stays empty.
  EXPECT_FALSE(op.safetyHoldFromState);
  EXPECT_EQ(op.keyAuthorityRequest.bodySha256(), F::keyAuthorityRequest().at("body_sha256"));
  EXPECT_TRUE(op.replayed);
}

// Mixed case, underscores and hyphens all lead to the same enum value, because the text is
// lower-cased and "_" becomes "-" before the lookup. "Password_Rekey" turns into "password-rekey"
// on the way. States and step-up policies get no such folding: the refusal table has lower-case
// texts of both.
TEST(ZelvaneZ7OwnerKeyOperationTest, PurposeIsReadInAnyCaseWithUnderscores) {
  const std::pair<const char*, ZelvaneZ7OwnerKeyOperationPurpose> cases[] = {
      {"onboarding", ZelvaneZ7OwnerKeyOperationPurpose::onboarding},
      {"ONBOARDING", ZelvaneZ7OwnerKeyOperationPurpose::onboarding},
      {"legacy-cutover", ZelvaneZ7OwnerKeyOperationPurpose::legacyCutover},
      {"LEGACY_CUTOVER", ZelvaneZ7OwnerKeyOperationPurpose::legacyCutover},
      {"Password_Rekey", ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey},
      {"LEVEL1_REKEY", ZelvaneZ7OwnerKeyOperationPurpose::level1Rekey},
      {"level2_recovery", ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery},
  };
  for (const auto& [text, purpose] : cases) {
    SCOPED_TRACE(text);
    Json json = F::operation();
    json["purpose"] = text;
    EXPECT_EQ(ZelvaneZ7OwnerKeyOperation::fromJson(json).purpose, purpose);
  }
}

// These inputs sit on the permitted side of the rules whose other side the refusal test covers.
// The unchanged operation is itself an edge: its current generation is 0 and its candidate
// generation 1.
TEST(ZelvaneZ7OwnerKeyOperationTest, AcceptsTheEdgesOfEachRule) {
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"revision 0 and generation 0", [](Json&) {}},
      {"SAFETY_HOLD from RESERVED", [](Json& j) { j = safetyHoldOperation("RESERVED", 1); }},
      {"SAFETY_HOLD from HETZNER_ACTIVATED", [](Json& j) { j = safetyHoldOperation("HETZNER_ACTIVATED", 6); }},
      {"DEVICE_EMAIL_RECENT with a confirmation",
       [](Json& j) {
         // This policy needs a confirmation time, so both members have to change together. Setting
         // the policy alone breaks the step-up binding, as the refusal test shows.
         j["step_up_policy"] = "DEVICE_EMAIL_RECENT";
         j["email_confirmed_at"] = "2024-05-01T09:59:30Z";
       }},
      {"missing nullable members count as null",
       [](Json& j) {
         j["email_confirmed_at"] = nullptr;
         j["safety_hold_from_state"] = nullptr;
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Json json = F::operation();
    change(json);
    // The value "accepted" comes from formatMessageOf, so a failing case prints the refusal
    // message and not just that something was thrown.
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7OwnerKeyOperation::fromJson(json); }), "accepted");
  }
}

// Most cases break one rule and expect the exact message. The messages fall into groups: shape
// errors name the JSON member, UUID errors use the camel-case name, and rules that tie several
// members together share the three messages below.
TEST(ZelvaneZ7OwnerKeyOperationTest, RefusesAnswersThatBreakTheContract) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  // One text covers the revision and the generations. With the current generation at 0, a
  // candidate of 0 or 2 fails since just 1 is one ahead. A device generation of 0 fails too, while
  // an operation revision of 0 is fine.
  const std::string generation = "Z7 owner-key operation generation or revision is invalid.";
  // The binding joins the policy to the confirmation time: MFA_AAL2 refuses a confirmation, and
  // DEVICE_EMAIL_RECENT refuses to go without one.
  const std::string binding = "Z7 owner-key operation step-up binding is invalid.";
  // State and origin must agree both ways. SAFETY_HOLD needs an origin, another state must not
  // have one, and COMMITTED or SAFETY_HOLD cannot be the origin of a hold.
  const std::string hold = "Z7 owner-key operation safety-hold state is invalid.";
  // The purpose "level3_rekey" is reported as "level3-rekey", because the message shows the folded
  // text that the lookup received. An origin that is no state at all fails with the state reader's
  // message, not with the safety-hold one.
  const Case cases[] = {
      {"extra key", [](Json& j) { j["extra"] = 1; }, "API response fields do not match contract."},
      {"missing key", [](Json& j) { j.erase("replayed"); }, "API response fields do not match contract."},
      {"empty device id", [](Json& j) { j["device_id"] = ""; },
       "API response field \"device_id\" must be a non-empty string"},
      {"all texts before any UUID",
       [](Json& j) {
         // The operation id is a text but no UUID, and the session id is a number. The number is
         // reported although it comes later, so the reader collects the texts before it checks any
         // of them as a UUID.
         j["operation_id"] = "nope";
         j["auth_session_id"] = 7;
       },
       "API response field \"auth_session_id\" must be a non-empty string"},
      {"operation id", [](Json& j) { j["operation_id"] = "nope"; }, "operationId must be a canonical lowercase UUID."},
      {"client install id", [](Json& j) { j["client_install_id"] = "NOPE"; },
       "clientInstallId must be a canonical lowercase UUID."},
      {"auth session id", [](Json& j) { j["auth_session_id"] = "nope"; },
       "authSessionId must be a canonical lowercase UUID."},
      {"issuer digest", [](Json& j) { j["auth_issuer_sha256"] = F::bytesOf(31, 1); },
       "auth_issuer_sha256 must encode exactly 32 bytes."},
      {"proof digest", [](Json& j) { j["z2_authorization_proof_sha256"] = 5; },
       "API response field \"z2_authorization_proof_sha256\" must be a non-empty string"},
      {"revision as a float", [](Json& j) { j["revision"] = 1.5; },
       "API response field \"revision\" must be an integer"},
      {"negative revision", [](Json& j) { j["revision"] = -1; }, generation},
      {"candidate generation equal to current", [](Json& j) { j["candidate_generation"] = 0; }, generation},
      {"candidate generation two ahead", [](Json& j) { j["candidate_generation"] = 2; }, generation},
      {"negative expected head revision", [](Json& j) { j["expected_head_revision"] = -1; }, generation},
      {"device generation 0", [](Json& j) { j["device_generation"] = 0; }, generation},
      {"unknown step-up policy", [](Json& j) { j["step_up_policy"] = "mfa_aal2"; },
       "Z7 owner-key operation step-up policy is invalid."},
      {"MFA_AAL2 with a confirmation", [](Json& j) { j["email_confirmed_at"] = "2024-05-01T09:59:30Z"; }, binding},
      {"DEVICE_EMAIL_RECENT without one", [](Json& j) { j["step_up_policy"] = "DEVICE_EMAIL_RECENT"; }, binding},
      {"confirmation that is no date", [](Json& j) { j["email_confirmed_at"] = "yesterday"; }, "Invalid date format"},
      {"unknown state", [](Json& j) { j["state"] = "reserved"; }, "Unsupported Z7 operation state: reserved."},
      {"origin as a number", [](Json& j) { j["safety_hold_from_state"] = 3; },
       "Z7 safety-hold origin state must be a string or null."},
      {"origin naming no state", [](Json& j) { j["safety_hold_from_state"] = "PAUSED"; },
       "Unsupported Z7 operation state: PAUSED."},
      {"SAFETY_HOLD without origin", [](Json& j) { j["state"] = "SAFETY_HOLD"; }, hold},
      {"KA_ACTIVATED with an origin",
       [](Json& j) {
         // Both texts name real states, so each one reads well on its own. The refusal comes from
         // the rule that an origin may appear in SAFETY_HOLD only.
         j["state"] = "KA_ACTIVATED";
         j["safety_hold_from_state"] = "AUTH_COMMITTED";
       },
       hold},
      {"origin COMMITTED", [](Json& j) { j = safetyHoldOperation("COMMITTED", 1); }, hold},
      {"origin SAFETY_HOLD", [](Json& j) { j = safetyHoldOperation("SAFETY_HOLD", 1); }, hold},
      {"Key Authority request as text", [](Json& j) { j["key_authority_request"] = "body"; },
       "Z7 Key Authority request must be a JSON object."},
      {"unknown purpose", [](Json& j) { j["purpose"] = "level3_rekey"; },
       "Unsupported Z7 owner-key operation purpose: level3-rekey."},
      {"Key Authority request with a wrong digest",
       [](Json& j) { j["key_authority_request"]["body_sha256"] = F::digest("other"); }, "unchecked"},
      {"created_at missing", [](Json& j) { j["created_at"] = nullptr; },
       "API response field \"created_at\" must be a non-empty string"},
      {"updated_at not a date", [](Json& j) { j["updated_at"] = "2024-13-01T00:00:00Z"; }, "Invalid date format"},
      {"replayed as text", [](Json& j) { j["replayed"] = "false"; },
       "API response field \"replayed\" must be a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new operation for each case keeps the cases independent of their order in the table.
    Json json = F::operation();
    c.change(json);
    const std::string message = formatMessageOf([&] { ZelvaneZ7OwnerKeyOperation::fromJson(json); });
    // A marker used by the one case whose wording belongs to another reader. A real message must
    // not be equal to it, or the case would be checked more weakly than the table says.
    if (c.message == "unchecked") {
      // The canonical request's own reader decides the text; it must refuse.
      EXPECT_NE(message, "accepted");
      // Any refusal text will do, but it must come from a FormatException. rfind with position 0
      // tests for the "unexpected" prefix that formatMessageOf puts before other exceptions.
      EXPECT_EQ(message.rfind("unexpected", 0), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

// ---------------------------------------------------------------------------
// Saga transition

TEST(ZelvaneZ7SagaTransitionTest, KeepsTheOperationIdAndRefusesBrokenAnswers) {
  // Returns a fresh valid answer on each call. Its revision is 0, the lowest value allowed, so the
  // accepted case also covers that edge and -1 is the next value below it.
  auto transition = [] {
    Json t = Json::object();
    t["operation_id"] = F::kOperation;
    t["state"] = "KA_CANDIDATE_PREPARED";
    t["revision"] = 0;
    t["replayed"] = false;
    return t;
  };
  // The record keeps just the id, so this is all there is to compare; the other three members show
  // their effect in the refusals below.
  EXPECT_EQ(ZelvaneZ7SagaTransition::fromJson(transition()).operationId, F::kOperation);
  // A null value does not excuse an extra key, as the "candidate" case shows: the check is on the
  // key names. The last case uses the number 0, which must not be taken for false.
  const std::tuple<const char*, std::function<void(Json&)>, std::string> cases[] = {
      {"extra key", [](Json& j) { j["candidate"] = nullptr; }, "API response fields do not match contract."},
      {"operation id", [](Json& j) { j["operation_id"] = "x"; }, "operationId must be a canonical lowercase UUID."},
      {"revision -1", [](Json& j) { j["revision"] = -1; }, "Z7 saga revision is invalid."},
      {"revision as text", [](Json& j) { j["revision"] = "1"; }, "API response field \"revision\" must be an integer"},
      {"state", [](Json& j) { j["state"] = "DONE"; }, "Unsupported Z7 operation state: DONE."},
      {"replayed", [](Json& j) { j["replayed"] = 0; }, "API response field \"replayed\" must be a boolean"},
  };
  for (const auto& [name, change, message] : cases) {
    SCOPED_TRACE(name);
    Json json = transition();
    change(json);
    // The result is thrown away on purpose, since just the message counts here. The state case
    // shows that a member which is not kept can still refuse the answer.
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7SagaTransition::fromJson(json); }), message);
  }
}

// ---------------------------------------------------------------------------
// Candidate-prepared envelope

struct EnvelopeInput {
  std::string wrapper;  // the wrapper text, before base64url
  // The receipt as the Key Authority would issue it for the wrapper. Cases edit it after it is
  // built, to make wrapper and receipt disagree.
  Json payload;
  // A digest of a fixed word, not of the payload above. The envelope tests accept it, so an edited
  // payload does not need a new digest to reach the rule a case is about.
  std::string payloadSha256 = F::digest("payload");
  std::string signature = F::bytesOf(64, 0x44);
  std::int64_t keyVersion = 2;
  std::optional<std::string> wrapperField;  // replaces the encoded wrapper

  // Constructs the envelope from the current values, so edits made after envelopeInput take
  // effect. The constructor does the checking, so this call throws when a rule is broken.
  ZelvaneZ7CandidatePreparedEnvelope build() const {
    // An engaged wrapperField wins, even when it holds an empty text; without one, the raw wrapper
    // bytes are encoded. This lets a case send a field that no encoder would produce.
    return ZelvaneZ7CandidatePreparedEnvelope(
        wrapperField.value_or(base64UrlEncodeUnpadded(Bytes(wrapper.begin(), wrapper.end()))), payload, payloadSha256,
        signature, keyVersion);
  }
};

// Builds a matching pair of wrapper and receipt for any text, a malformed one included. The
// receipt then agrees with the wrapper, so a refusal comes from the wrapper's own form and not
// from a digest that differs.
EnvelopeInput envelopeInput(std::string wrapper) {
  EnvelopeInput input;
  // The payload has to be built before the move on the next line, since the moved-from text could
  // no longer be relied on for the receipt's digest.
  input.payload = F::receiptPayload(F::operation(), F::kUser, F::Candidate{}, wrapper);
  input.wrapper = std::move(wrapper);
  return input;
}

// The envelope carries its inputs to the server unaltered. The operation id is not passed in by
// itself: the envelope takes it from the receipt payload.
TEST(ZelvaneZ7CandidatePreparedEnvelopeTest, BodyCarriesTheWrapperAndTheReceiptUnchanged) {
  const std::string wrapper = F::wrapperText(F::kUser, 1, F::Candidate{});
  const EnvelopeInput input = envelopeInput(wrapper);
  const ZelvaneZ7CandidatePreparedEnvelope envelope = input.build();
  EXPECT_EQ(envelope.operationId(), F::kOperation);
  const Json body = envelope.toJson();
  std::vector<std::string> keys;
  // The keys are gathered by iteration, so the vector comparison pins their order as well as their
  // names. The order is not alphabetical, so it depends on a Json type that keeps insertion order.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"wrapper_format", "wrapper_ciphertext_base64url", "receipt_payload",
                                      "receipt_payload_sha256", "receipt_signature", "receipt_signing_key_version"}));
  EXPECT_EQ(body.at("wrapper_format"), "z7.kowner.v1");
  EXPECT_EQ(body.at("wrapper_ciphertext_base64url"), base64UrlEncodeUnpadded(Bytes(wrapper.begin(), wrapper.end())));
  // Comparing the written texts also covers the member order of the payload, which a comparison of
  // values might let through.
  EXPECT_EQ(writeJson(body.at("receipt_payload")), writeJson(input.payload));
  EXPECT_EQ(body.at("receipt_payload_sha256"), input.payloadSha256);
  EXPECT_EQ(body.at("receipt_signature"), input.signature);
  EXPECT_EQ(body.at("receipt_signing_key_version"), 2);
}

// Wrapper and receipt have to fit together before an envelope exists. Size, prefix, digest,
// receipt version and receipt kind share one message, while encoding faults, the UUID and the
// receipt's own fields have separate ones.
TEST(ZelvaneZ7CandidatePreparedEnvelopeTest, WrapperMustBeTheOneTheReceiptNames) {
  const std::string mismatch = "Z7 candidate wrapper does not match its receipt.";
  // The prefix is 13 characters long. The size cases subtract it, so that prefix and filler
  // together reach the exact limit.
  const std::string prefix = "z7.kowner.v1.";
  struct Case {
    const char* name;
    std::function<EnvelopeInput()> input;
    std::string message;
  };
  // The limit is on the decoded wrapper: 13 + 16371 = 16384 bytes pass, and 13 + 16372 = 16385 do
  // not. The bytes ff and fe cannot occur in UTF-8. They survive base64url without trouble, so the
  // refusal has to come from a check on the decoded bytes.
  const Case cases[] = {
      {"16384 bytes", [&] { return envelopeInput(prefix + std::string(16384 - prefix.size(), 'A')); }, "accepted"},
      {"16385 bytes", [&] { return envelopeInput(prefix + std::string(16385 - prefix.size(), 'A')); }, mismatch},
      {"text without the prefix", [&] { return envelopeInput("z7.kowner.v2.AAAA"); }, mismatch},
      {"not UTF-8", [&] { return envelopeInput(prefix + "\xff\xfe"); }, "Z7 candidate wrapper is not valid UTF-8."},
      {"padded base64url",
       [&] {
         // "z7.kowner.v1.AB" has 15 bytes, which encode to 20 characters with no padding due. The
         // added "=" is therefore the only fault.
         EnvelopeInput in = envelopeInput(prefix + "AB");
         in.wrapperField = base64UrlEncodeUnpadded(Bytes(in.wrapper.begin(), in.wrapper.end())) + "=";
         return in;
       },
       "API response field \"wrapperCiphertextBase64Url\" must be canonical base64url."},
      {"empty wrapper",
       [&] {
         EnvelopeInput in = envelopeInput(prefix);
         // The optional holds an empty text and is not itself empty, so build passes "" on and
         // does not fall back to the wrapper above. An empty field gets the same encoding message
         // as a padded one.
         in.wrapperField = "";
         return in;
       },
       "API response field \"wrapperCiphertextBase64Url\" must be canonical base64url."},
      {"receipt of another wrapper",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // The receipt is valid in form but names the digest of a different text. This is the case
         // that ties the receipt to exactly these wrapper bytes.
         in.payload["wrapper_sha256"] = F::digest(prefix + "BBBB");
         return in;
       },
       mismatch},
      {"receipt of another version",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // The wrapper still fits its digest here; the version alone makes the receipt unusable.
         // The kind case below works in the same way.
         in.payload["version"] = "z7-key-authority-receipt-v2";
         return in;
       },
       mismatch},
      {"receipt of another kind",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         in.payload["kind"] = "ACTIVATED";
         return in;
       },
       mismatch},
      {"operation id not a text",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // A number where a text belongs counts as a receipt that does not match. A text that is
         // no UUID gets the UUID message instead, as the "op-1" case shows.
         in.payload["operation_id"] = 7;
         return in;
       },
       mismatch},
      {"payload not an object",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // An array has no members to look up. The envelope must answer with its own message and
         // not let an exception of the JSON library escape, which would show up as "unexpected: ".
         in.payload = Json::array();
         return in;
       },
       mismatch},
      {"operation id not a UUID",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         in.payload["operation_id"] = "op-1";
         return in;
       },
       "operationId must be a canonical lowercase UUID."},
      {"payload digest of 31 bytes",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // The wrapper and the receipt agree, so the check goes on to the length of the digest: 31
         // bytes where 32 are needed.
         in.payloadSha256 = F::bytesOf(31, 1);
         return in;
       },
       "receiptPayloadSha256 must encode exactly 32 bytes."},
      {"signature of 32 bytes",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // 32 bytes would be right for a digest, but a signature needs 64.
         in.signature = F::bytesOf(32, 1);
         return in;
       },
       "receiptSignature must encode exactly 64 bytes."},
      {"key version 0",
       [&] {
         EnvelopeInput in = envelopeInput(prefix + "AAAA");
         // Versions start at 1, so 0 is the nearest value that must be refused.
         in.keyVersion = 0;
         return in;
       },
       "Z7 candidate receipt signing key version is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is built outside formatMessageOf. An exception thrown while preparing the case
    // then fails the test and cannot be taken for a refusal by the envelope.
    const EnvelopeInput input = c.input();
    EXPECT_EQ(formatMessageOf([&] { input.build(); }), c.message);
  }
}

// ---------------------------------------------------------------------------
// SAFETY_HOLD terminal readbacks

TEST(ZelvaneZ7SafetyHoldTerminalReadbackTest, DecodesEachStatus) {
  // The reserved answer has just its status. The record is empty, so the alternative held by the
  // variant is all that can be checked.
  Json reserved = Json::object();
  reserved["status"] = "reserved_no_authority_receipt";
  EXPECT_TRUE(std::holds_alternative<ZelvaneZ7ReservedNoAuthorityReceiptReadback>(
      zelvaneZ7SafetyHoldTerminalReadbackFromJson(reserved)));

  // std::get throws when the variant holds another alternative, so a wrong choice of record fails
  // the test before any member is compared.
  const auto pending = std::get<ZelvaneZ7PendingAuthorityReceiptReadback>(
      zelvaneZ7SafetyHoldTerminalReadbackFromJson(F::pendingReadback("AUTH_COMMITTED", 4)));
  EXPECT_EQ(pending.transitionRequestId, F::kTransitionRequest);
  EXPECT_EQ(pending.transitionSequence, 4);
  EXPECT_EQ(pending.fromState, State::authCommitted);
  // The expected body and digest come from a second call with the same arguments, so this relies
  // on the readback being the same each time it is built.
  EXPECT_EQ(pending.requestBodySha256, F::pendingReadback("AUTH_COMMITTED", 4).at("request_body_sha256"));
  EXPECT_EQ(pending.evidenceSha256, F::digest("evidence"));
  EXPECT_EQ(pending.requestBodyBase64Url, F::pendingReadback("AUTH_COMMITTED", 4).at("request_body_base64url"));
  // The reader does not assign this member. It has its default, which equals the one retry mode
  // that the reader lets through.
  EXPECT_EQ(pending.retryMode, "pending_authority_receipt_v1");

  const auto attached = std::get<ZelvaneZ7AttachedAuthorityReceiptReadback>(
      zelvaneZ7SafetyHoldTerminalReadbackFromJson(F::attachedReadback("KA_ACTIVATED", 5)));
  EXPECT_EQ(attached.fromState, State::keyAuthorityActivated);
  // The sequence 5 differs from the key version 2, so reading one for the other would be noticed.
  EXPECT_EQ(attached.transitionSequence, 5);
  EXPECT_EQ(attached.receiptId, F::kReceipt);
  EXPECT_EQ(attached.receiptPayloadSha256, F::digest("hold-receipt"));
  EXPECT_EQ(attached.receiptSignature, F::bytesOf(64, 0x6b));
  EXPECT_EQ(attached.receiptSigningKeyVersion, 2);
  // 1714557720 seconds are 2024-05-01 10:02:00 UTC. The attached_at time is not compared, since
  // the record does not keep it.
  EXPECT_EQ(attached.receiptCommittedAt, UtcInstant::fromSeconds(1714557720));
  EXPECT_EQ(attached.requestBodySha256, F::digest("hold-body"));
}

// Covers the choice by status and the rules of the pending and attached records. Each case passes
// through the terminal reader, as a real answer does, so a status that is changed never reaches
// the record reader at all.
TEST(ZelvaneZ7SafetyHoldTerminalReadbackTest, RefusesBrokenReadbacks) {
  struct Case {
    const char* name;
    std::function<Json()> json;
    std::string message;
  };
  // Wraps an edit into a function that builds a valid pending answer and applies the edit to it.
  // The edit is captured by copy because the parameter is gone by the time the table calls the
  // function.
  auto pending = [](std::function<void(Json&)> change) {
    return [change] {
      Json j = F::pendingReadback("AUTH_COMMITTED", 4);
      change(j);
      return j;
    };
  };
  // The same wrapper for the attached answer. Both start from AUTH_COMMITTED at sequence 4, an
  // origin that may have a receipt, so the origin and sequence cases break one value each.
  auto attached = [](std::function<void(Json&)> change) {
    return [change] {
      Json j = F::attachedReadback("AUTH_COMMITTED", 4);
      change(j);
      return j;
    };
  };
  // Replaces body and digest together. At 65537 bytes the digest is still right, so the refusal
  // can come from the size limit alone, although its message speaks of the digest.
  auto bodyOf = [](std::size_t size) {
    return [size](Json& j) {
      const Bytes body(size, 'a');
      j["request_body_base64url"] = base64UrlEncodeUnpadded(body);
      j["request_body_sha256"] = F::digest(std::string(size, 'a'));
    };
  };
  const std::string origin = "Z7 SAFETY_HOLD authority-receipt origin is invalid.";
  // Shared by two cases, one with the sequence at 0 and one with the key version at 0. Either one
  // is enough to refuse the receipt.
  const std::string sequenceOrVersion = "Z7 SAFETY_HOLD attached receipt sequence or key version is invalid.";
  const std::string retryBody = "Z7 SAFETY_HOLD retry body does not match its digest.";
  // Used for wrong shape and for wrong calendar alike. Three fraction digits or "+00:00" in place
  // of "Z" fail the shape, while 31 April has the right shape and fails in the calendar parse.
  const std::string micro = "must be a UTC microsecond timestamp.";
  // A pending intent whose expiry equals its creation is refused, since the window must have a
  // length. RESERVED, COMMITTED and SAFETY_HOLD are each tried as a pending origin, so all three
  // parts of the shared origin test are used. The status "pending" next to the pending keys fails
  // in the choice by status, not in the pending reader.
  const Case cases[] = {
      {"reserved with another key",
       [] {
         // The extra key names a plausible origin, but the reserved answer allows nothing except
         // its status. The key set is checked even though the record has no member to fill.
         Json j = Json::object();
         j["status"] = "reserved_no_authority_receipt";
         j["from_state"] = "RESERVED";
         return j;
       },
       "API response fields do not match contract."},
      {"unknown status",
       [] {
         Json j = Json::object();
         // The message repeats the status it was given, so an answer with a new status can be
         // recognised from the error text.
         j["status"] = "receipt_lost";
         return j;
       },
       "Unsupported Z7 SAFETY_HOLD terminal readback status: receipt_lost."},
      {"empty status",
       [] {
         // An empty text stops in the reader of the member and does not reach the message for
         // unsupported statuses.
         return Json::object({{"status", ""}});
       },
       "API response field \"status\" must be a non-empty string"},
      // pending
      {"pending extra key", pending([](Json& j) { j["receipt_id"] = nullptr; }),
       "API response fields do not match contract."},
      {"pending transition id", pending([](Json& j) { j["transition_request_id"] = "x"; }),
       "transition_request_id must be a canonical lowercase UUID."},
      {"pending sequence 0", pending([](Json& j) { j["transition_sequence"] = 0; }),
       "Z7 SAFETY_HOLD transition sequence is invalid."},
      {"pending from RESERVED", pending([](Json& j) { j["from_state"] = "RESERVED"; }), origin},
      {"pending from COMMITTED", pending([](Json& j) { j["from_state"] = "COMMITTED"; }), origin},
      {"pending from SAFETY_HOLD", pending([](Json& j) { j["from_state"] = "SAFETY_HOLD"; }), origin},
      {"pending body of 65536 bytes", pending(bodyOf(65536)), "accepted"},
      {"pending body of 65537 bytes with its digest", pending(bodyOf(65537)), retryBody},
      {"pending body of another digest", pending([](Json& j) { j["request_body_sha256"] = F::digest("x"); }),
       retryBody},
      {"pending body padded", pending([](Json& j) { j["request_body_base64url"] = "YQ=="; }),
       "API response field \"request_body_base64url\" must be canonical base64url."},
      {"pending created with milliseconds",
       pending([](Json& j) { j["intent_created_at"] = "2024-05-01T10:00:00.000Z"; }),
       "API response field \"intent_created_at\" " + micro},
      {"pending expiry with an offset",
       pending([](Json& j) { j["intent_expires_at"] = "2024-05-01T10:15:00.000000+00:00"; }),
       "API response field \"intent_expires_at\" " + micro},
      {"pending server time on 31 April", pending([](Json& j) { j["server_now"] = "2024-04-31T10:00:00.000000Z"; }),
       "API response field \"server_now\" " + micro},
      {"pending equal creation and expiry", pending([](Json& j) { j["intent_expires_at"] = j["intent_created_at"]; }),
       "Z7 SAFETY_HOLD retry intent window is invalid."},
      {"pending retry mode", pending([](Json& j) { j["retry_mode"] = "pending_authority_receipt_v2"; }),
       "Z7 SAFETY_HOLD retry mode is invalid."},
      {"pending evidence digest", pending([](Json& j) { j["evidence_sha256"] = F::bytesOf(16, 1); }),
       "evidence_sha256 must encode exactly 32 bytes."},
      {"pending status under the pending keys", pending([](Json& j) { j["status"] = "pending"; }),
       "Unsupported Z7 SAFETY_HOLD terminal readback status: pending."},
      // attached
      {"attached missing attached_at", attached([](Json& j) { j.erase("attached_at"); }),
       "API response fields do not match contract."},
      {"attached receipt id", attached([](Json& j) { j["receipt_id"] = "r-1"; }),
       "receipt_id must be a canonical lowercase UUID."},
      {"attached sequence 0", attached([](Json& j) { j["transition_sequence"] = 0; }), sequenceOrVersion},
      {"attached key version 0", attached([](Json& j) { j["receipt_signing_key_version"] = 0; }), sequenceOrVersion},
      {"attached from COMMITTED", attached([](Json& j) { j["from_state"] = "COMMITTED"; }), origin},
      {"attached kind", attached([](Json& j) { j["receipt_kind"] = "activate_candidate"; }),
       "Z7 SAFETY_HOLD attached receipt kind is invalid."},
      {"attached signature of 63 bytes", attached([](Json& j) { j["receipt_signature"] = F::bytesOf(63, 1); }),
       "receipt_signature must encode exactly 64 bytes."},
      {"attached commit time", attached([](Json& j) { j["receipt_committed_at"] = "soon"; }), "Invalid date format"},
      {"attached thumbprint", attached([](Json& j) { j["verification_key_thumbprint"] = F::bytesOf(20, 1); }),
       "verification_key_thumbprint must encode exactly 32 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before the guarded call, so a mistake in a case's own setup is not reported as a
    // refusal.
    const Json json = c.json();
    EXPECT_EQ(formatMessageOf([&] { zelvaneZ7SafetyHoldTerminalReadbackFromJson(json); }), c.message);
  }
}

// ---------------------------------------------------------------------------
// Resume and its candidate

Json preparedOperation() {
  // The smallest step past RESERVED, with revision 1. A resume needs candidate material in this
  // state, which makes it the base for the tests that look at the candidate and its receipt.
  Json op = F::operation();
  op["state"] = "KA_CANDIDATE_PREPARED";
  op["revision"] = 1;
  return op;
}

// Decodes a full resume and compares the candidate with the material it was built from. The owner
// is passed in by the caller and is not read from the answer, so the wrapper and the receipt can
// be checked against it.
TEST(ZelvaneZ7OwnerKeyOperationResumeTest, DecodesOperationCandidateAndServerTime) {
  const Json op = preparedOperation();
  const F::Candidate material;
  const std::string wrapper = F::wrapperText(F::kUser, 1, material);
  // The receipt is derived from the same operation that goes into the resume. If the two were
  // built apart, a later change to one would break the binding between them.
  const Json candidate = F::candidateResumeFor(op);
  Json json = F::resume(op, candidate, nullptr, true);
  json["resume_session_replaced"] = true;
  const auto resume = ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, true);
  // The operation inside the resume must equal the one its own reader gives for the same JSON, so
  // the resume adds no rules to how its members are decoded.
  EXPECT_EQ(resume.operation, ZelvaneZ7OwnerKeyOperation::fromJson(op));
  ASSERT_TRUE(resume.candidate);
  EXPECT_EQ(resume.candidate->candidateGenerationId(), F::kCandidateGeneration);
  EXPECT_EQ(resume.candidate->factorReference(), F::kFactorReference);
  EXPECT_EQ(resume.candidate->wrapper(), wrapper);
  // The stored digest must be that of the wrapper text itself, compared here with one computed
  // from the wrapper.
  EXPECT_EQ(resume.candidate->wrapperSha256(), F::digest(wrapper));
  EXPECT_EQ(resume.candidate->factorCommitmentSha256(), material.factorCommitmentSha256);
  EXPECT_EQ(resume.candidate->passwordKdfSha256(), material.passwordKdfSha256);
  EXPECT_EQ(resume.candidate->rekeyVerifierSha256(), material.rekeyVerifierSha256);
  EXPECT_EQ(resume.candidate->packageRootSha256(), material.packageRootSha256);
  EXPECT_EQ(resume.candidate->deathMaterialRootSha256(), material.deathMaterialRootSha256);
  EXPECT_EQ(resume.candidate->authIntentSha256(), material.authIntentSha256);
  EXPECT_EQ(resume.candidate->receiptPayload(), candidate.at("receipt_payload"));
  EXPECT_EQ(resume.candidate->receiptPayloadSha256(), candidate.at("receipt_payload_sha256"));
  EXPECT_TRUE(resume.resumeSessionReplaced);
  EXPECT_FALSE(resume.safetyHoldTerminal);
  // 1714557780250000 microseconds are 2024-05-01 10:03:00.25 UTC. The quarter second shows that
  // the fraction is kept.
  EXPECT_EQ(resume.serverNow, UtcInstant::fromMicroseconds(1714557780250000));
  EXPECT_EQ(resume.finalAdvanceRegistered, true);

  // The second reading leaves the final advance out of both the answer and the request for it. The
  // last argument of fromJson and the key in the JSON have to agree, as the refusal test shows.
  const auto plain = ZelvaneZ7OwnerKeyOperationResume::fromJson(F::resume(op, candidate, nullptr), F::kUser, false);
  EXPECT_FALSE(plain.finalAdvanceRegistered);
}

// Candidate and terminal readback each depend on the operation's state. Candidate material must be
// absent while the state, or the origin of the hold, is RESERVED, and present for the later states
// tested here. A terminal readback belongs to SAFETY_HOLD alone, and its kind, origin and sequence
// must fit the operation.
TEST(ZelvaneZ7OwnerKeyOperationResumeTest, CandidateAndTerminalReadbackMustAgreeWithTheOperation) {
  const std::string inconsistentCandidate = "Z7 candidate resume material is inconsistent with operation state.";
  const std::string inconsistentTerminal = "Z7 SAFETY_HOLD terminal readback is inconsistent with operation state.";
  // The readback for a hold that began in RESERVED. It is used once where it fits and twice where
  // it does not: outside a hold and for a hold from AUTH_COMMITTED.
  const Json reserved = Json::object({{"status", "reserved_no_authority_receipt"}});
  struct Case {
    const char* name;
    Json operation;
    // Says just whether material is present. The material itself is valid for the operation, so a
    // refusal concerns its presence and not its contents.
    bool withCandidate;
    Json terminal;
    std::string message;
  };
  // The sequence must equal the operation's revision: with revision 4, a pending readback of
  // sequence 4 passes and one of sequence 3 does not. Outside SAFETY_HOLD the pending case uses
  // sequence 1 for revision 1, so the number fits and the missing hold is the cause. A hold from
  // RESERVED still needs its reserved readback; null is refused there. An array is refused by
  // type, with a message of its own.
  const Case cases[] = {
      {"RESERVED without candidate", F::operation(), false, nullptr, "accepted"},
      {"RESERVED with a candidate", F::operation(), true, nullptr, inconsistentCandidate},
      {"KA_CANDIDATE_PREPARED without one", preparedOperation(), false, nullptr, inconsistentCandidate},
      {"SAFETY_HOLD from RESERVED, no candidate", safetyHoldOperation("RESERVED", 1), false, reserved, "accepted"},
      {"SAFETY_HOLD from RESERVED with a candidate", safetyHoldOperation("RESERVED", 1), true, reserved,
       inconsistentCandidate},
      {"SAFETY_HOLD from AUTH_COMMITTED without a candidate", safetyHoldOperation("AUTH_COMMITTED", 4), false,
       F::pendingReadback("AUTH_COMMITTED", 4), inconsistentCandidate},
      {"pending readback of the origin at the revision", safetyHoldOperation("AUTH_COMMITTED", 4), true,
       F::pendingReadback("AUTH_COMMITTED", 4), "accepted"},
      {"attached readback of the origin at the revision", safetyHoldOperation("AUTH_COMMITTED", 4), true,
       F::attachedReadback("AUTH_COMMITTED", 4), "accepted"},
      {"pending readback of another sequence", safetyHoldOperation("AUTH_COMMITTED", 4), true,
       F::pendingReadback("AUTH_COMMITTED", 3), inconsistentTerminal},
      {"attached readback of another origin", safetyHoldOperation("AUTH_COMMITTED", 4), true,
       F::attachedReadback("KA_ACTIVATED", 4), inconsistentTerminal},
      {"pending readback outside SAFETY_HOLD", preparedOperation(), true, F::pendingReadback("AUTH_COMMITTED", 1),
       inconsistentTerminal},
      {"reserved readback outside SAFETY_HOLD", F::operation(), false, reserved, inconsistentTerminal},
      {"SAFETY_HOLD from RESERVED without readback", safetyHoldOperation("RESERVED", 1), false, nullptr,
       inconsistentTerminal},
      {"SAFETY_HOLD from AUTH_COMMITTED with the reserved readback", safetyHoldOperation("AUTH_COMMITTED", 4), true,
       reserved, inconsistentTerminal},
      {"terminal as an array", F::operation(), false, Json::array(),
       "Z7 SAFETY_HOLD terminal readback must be a JSON object or null."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The candidate is built from the case's own operation, so its receipt binds to the right one.
    // The null has to be a Json value for both branches of the choice to have one type.
    const Json candidate = c.withCandidate ? F::candidateResumeFor(c.operation) : Json(nullptr);
    const Json json = F::resume(c.operation, candidate, c.terminal);
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, false); }), c.message);
  }
}

// Covers the resume's own members. The starting answer is a RESERVED operation with neither
// candidate nor terminal readback, so no other consistency rule gets in the way of the member
// under test.
TEST(ZelvaneZ7OwnerKeyOperationResumeTest, RefusesBrokenResumeAnswers) {
  // The resume separates two faults that the pending readback reports as one: a text of the wrong
  // shape gets this message, and a text of the right shape with an impossible date or time gets
  // the next one.
  const std::string micro = "API response field \"server_now\" must be a UTC microsecond timestamp.";
  const std::string calendar = "Z7 resume server time has invalid calendar fields.";
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Passed on to the reader. It decides whether final_advance_registered belongs to the exact
    // key set, so the key is refused when it was not asked for and missed when it was.
    bool includeFinalAdvance;
    std::string message;
  };
  // 2024 is a leap year and 2023 is not, so 29 February passes in one and fails in the other. The
  // accepted case also uses the last microsecond of that day. Hour 24 and second 60 are refused as
  // calendar faults, which means that a leap second is not accepted. A null server time counts as
  // a wrong shape.
  const Case cases[] = {
      {"final advance present although not asked", [](Json& j) { j["final_advance_registered"] = false; }, false,
       "API response fields do not match contract."},
      {"final advance missing although asked", [](Json&) {}, true, "API response fields do not match contract."},
      {"final advance as text", [](Json& j) { j["final_advance_registered"] = "yes"; }, true,
       "API response field \"final_advance_registered\" must be a boolean"},
      {"30 February", [](Json& j) { j["server_now"] = "2024-02-30T10:00:00.000000Z"; }, false, calendar},
      {"29 February of a common year", [](Json& j) { j["server_now"] = "2023-02-29T10:00:00.000000Z"; }, false,
       calendar},
      {"29 February of a leap year", [](Json& j) { j["server_now"] = "2024-02-29T23:59:59.999999Z"; }, false,
       "accepted"},
      {"hour 24", [](Json& j) { j["server_now"] = "2024-05-01T24:00:00.000000Z"; }, false, calendar},
      {"second 60", [](Json& j) { j["server_now"] = "2024-05-01T10:00:60.000000Z"; }, false, calendar},
      {"three fraction digits", [](Json& j) { j["server_now"] = "2024-05-01T10:00:00.000Z"; }, false, micro},
      {"an offset instead of Z", [](Json& j) { j["server_now"] = "2024-05-01T10:00:00.000000+00:00"; }, false, micro},
      {"server time missing", [](Json& j) { j["server_now"] = nullptr; }, false, micro},
      {"server time checked before the operation",
       [](Json& j) {
         // Both members are broken, and the expected message is that of the time. The resume
         // therefore reads the server time before it decodes the operation.
         j["server_now"] = "now";
         j["operation"] = 1;
       },
       false, micro},
      {"operation as text", [](Json& j) { j["operation"] = "op"; }, false,
       "API response field \"operation\" must be an object"},
      {"candidate as text", [](Json& j) { j["candidate"] = "c"; }, false,
       "Z7 candidate resume material must be a JSON object or null."},
      {"session flag as text", [](Json& j) { j["resume_session_replaced"] = "false"; }, false,
       "API response field \"resume_session_replaced\" must be a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The base has no final_advance_registered key. The case that asks for it and changes nothing
    // is therefore the one with the key missing.
    Json json = F::resume(F::operation(), nullptr, nullptr);
    c.change(json);
    EXPECT_EQ(
        formatMessageOf([&] { ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, c.includeFinalAdvance); }),
        c.message);
  }
}

// The candidate and its receipt, mutated one field at a time.
TEST(ZelvaneZ7OwnerKeyCandidateResumeTest, ReceiptIsBoundToOperationOwnerAndCandidate) {
  // The receipt repeats facts known from the operation, the owner and the candidate, and a
  // difference in one of them gives this one message. Faults of form, such as a short digest or an
  // empty text, have their own messages, because they are found before the comparison.
  const std::string mismatch = "Z7 candidate receipt does not match resume material.";
  struct Case {
    const char* name;
    // Runs before the candidate is built, so the material is made for the changed operation.
    std::function<void(Json& operation)> changeOperation;
    // Runs after the candidate is built and makes the receipt or the candidate differ from the
    // rest. It gets both, because some rules compare one with the other.
    std::function<void(Json& payload, Json& candidate)> change;
    std::string message;
  };
  // Covers the common case of one changed payload member. The key is held as a pointer, which is
  // fine for the string literals passed here but would dangle with a temporary text.
  auto payloadSet = [](const char* key, Json value) {
    return [key, value](Json& payload, Json&) { payload[key] = value; };
  };
  auto none = [](Json&) {};
  // The generations must fit the operation's step from 0 to 1, so an expected generation of 1, a
  // proposed one of 2 or a generation of 0 does not match. The device generation "2" as a text is
  // a mismatch, while a key version as a text fails in the integer reader. The nullable members
  // accept a digest or a legacy id when one is present, but not an empty id or a short digest.
  const Case cases[] = {
      {"as issued", none, [](Json&, Json&) {}, "accepted"},
      // identity of operation, owner and device
      {"another operation", none, payloadSet("operation_id", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"), mismatch},
      {"another idempotency key", none, payloadSet("idempotency_key", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"),
       mismatch},
      {"another owner", none, payloadSet("owner_id", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"), mismatch},
      {"another device", none, payloadSet("device_id", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"), mismatch},
      {"another device generation", none, payloadSet("device_generation", 3), mismatch},
      {"device generation as text", none, payloadSet("device_generation", "2"), mismatch},
      {"another install", none, payloadSet("client_install_id", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"), mismatch},
      // purpose, class and step-up
      {"purpose in the server's upper snake case", none, payloadSet("purpose", "ONBOARDING"), mismatch},
      {"another purpose", none, payloadSet("purpose", "password-rekey"), mismatch},
      {"class of another purpose", none, payloadSet("authorization_class", "C033_CURRENT_KEY"), mismatch},
      {"password-rekey with C033_CURRENT_KEY", [](Json& op) { op["purpose"] = "PASSWORD_REKEY"; },
       [](Json& p, Json&) {
         // For password-rekey the receipt must have the class C033_CURRENT_KEY; the next case
         // keeps the purpose and fails on ONBOARDING_Z2. The receipt's purpose is in kebab form,
         // although the operation has "PASSWORD_REKEY". The receipt does not get the folding that
         // the operation gets, as the refused "ONBOARDING" shows.
         p["purpose"] = "password-rekey";
         p["authorization_class"] = "C033_CURRENT_KEY";
       },
       "accepted"},
      {"password-rekey with ONBOARDING_Z2", [](Json& op) { op["purpose"] = "password-rekey"; },
       [](Json& p, Json&) { p["authorization_class"] = "ONBOARDING_Z2"; }, mismatch},
      {"level2-recovery with LEVEL2_Z5_TIMELOCK", [](Json& op) { op["purpose"] = "level2-recovery"; },
       [](Json& p, Json&) {
         // Recovery has a class of its own, so the accepted class depends on the purpose and is
         // not one fixed list.
         p["purpose"] = "level2-recovery";
         p["authorization_class"] = "LEVEL2_Z5_TIMELOCK";
       },
       "accepted"},
      {"legacy-cutover with C033_CURRENT_KEY", [](Json& op) { op["purpose"] = "legacy_cutover"; },
       [](Json& p, Json&) {
         // Legacy cutover shares its class with password-rekey. The operation's "legacy_cutover"
         // and the receipt's "legacy-cutover" still count as the same purpose.
         p["purpose"] = "legacy-cutover";
         p["authorization_class"] = "C033_CURRENT_KEY";
       },
       "accepted"},
      {"step-up in the operation's form", none, payloadSet("step_up_policy", "MFA_AAL2"), mismatch},
      {"e-mail step-up to the microsecond",
       [](Json& op) {
         // The operation has the policy in upper snake case and the receipt has it in kebab form:
         // "DEVICE_EMAIL_RECENT" is compared as "device-email-recent". A receipt with the
         // operation's own spelling is refused, as the case before this one shows.
         op["step_up_policy"] = "DEVICE_EMAIL_RECENT";
         op["email_confirmed_at"] = "2024-05-01T09:59:30.123456Z";
       },
       [](Json& p, Json&) {
         p["step_up_policy"] = "device-email-recent";
         // 11:59:30.123456 at +02:00 is 09:59:30.123456 UTC, the operation's time. The
         // confirmations are compared as instants, so a different spelling of the same moment is
         // accepted.
         p["email_confirmed_at"] = "2024-05-01T11:59:30.123456+02:00";
       },
       "accepted"},
      {"e-mail confirmation one microsecond off",
       [](Json& op) {
         op["step_up_policy"] = "DEVICE_EMAIL_RECENT";
         op["email_confirmed_at"] = "2024-05-01T09:59:30.123456Z";
       },
       [](Json& p, Json&) {
         p["step_up_policy"] = "device-email-recent";
         // The last digit is 7 where the operation has 6. One microsecond is enough for a
         // mismatch, so the comparison may not round to milliseconds or seconds.
         p["email_confirmed_at"] = "2024-05-01T09:59:30.123457Z";
       },
       mismatch},
      {"e-mail confirmation where the operation has none", none,
       payloadSet("email_confirmed_at", "2024-05-01T09:59:30Z"), mismatch},
      // generations
      {"expected generation", none, payloadSet("expected_generation", 1), mismatch},
      {"proposed generation", none, payloadSet("proposed_generation", 2), mismatch},
      {"generation", none, payloadSet("generation", 0), mismatch},
      // candidate material
      {"candidate generation id", none, payloadSet("candidate_generation_id", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"),
       mismatch},
      {"factor commitment", none, payloadSet("factor_commitment_sha256", F::digest("x")), mismatch},
      {"password KDF", none, payloadSet("password_kdf_sha256", F::digest("x")), mismatch},
      {"package root", none, payloadSet("package_root_sha256", F::digest("x")), mismatch},
      {"death material root", none, payloadSet("death_material_root_sha256", F::digest("x")), mismatch},
      {"auth intent", none, payloadSet("auth_intent_sha256", F::digest("x")), mismatch},
      {"verifier named after the candidate's re-key verifier", none,
       payloadSet("candidate_verifier_sha256", F::digest("x")), mismatch},
      {"wrapper digest of another wrapper", none, payloadSet("wrapper_sha256", F::digest("x")), mismatch},
      {"key version 0", none, payloadSet("key_version", 0), mismatch},
      {"key version 0 before the signing version", none,
       [](Json& p, Json& c) {
         // Both versions are 0 and so equal to each other. The mismatch message shows that the key
         // version's range is checked before the two versions are compared; a signing version of 3
         // against a key version of 2 gets the message for signing versions.
         p["key_version"] = 0;
         c["receipt_signing_key_version"] = 0;
       },
       mismatch},
      {"key version as text", none, payloadSet("key_version", "2"),
       "API response field \"key_version\" must be an integer"},
      {"signing version 3 for key version 2", none, [](Json&, Json& c) { c["receipt_signing_key_version"] = 3; },
       "Z7 candidate receipt signing version is invalid."},
      // forms checked before the binding
      {"payload with an extra key", none, payloadSet("signature", "s"), "API response fields do not match contract."},
      {"wrong version", none, payloadSet("version", "z7-key-authority-receipt-v2"),
       "Z7 candidate receipt kind is invalid."},
      {"wrong kind", none, payloadSet("kind", "CANDIDATE_ACTIVATED"), "Z7 candidate receipt kind is invalid."},
      {"receipt id", none, payloadSet("receipt_id", "r"), "receipt_id must be a canonical lowercase UUID."},
      {"owner id before factor reference", none,
       [](Json& p, Json&) {
         // Two members are changed, and the one reported is owner_id. The order of these checks is
         // part of what the test holds fixed.
         p["owner_id"] = "u";
         p["factor_reference"] = "f";
       },
       "owner_id must be a canonical lowercase UUID."},
      {"empty factor reference", none, payloadSet("factor_reference", ""),
       "API response field \"factor_reference\" must be a non-empty string"},
      {"transcript digest", none, payloadSet("transcript_sha256", F::bytesOf(31, 1)),
       "transcript_sha256 must encode exactly 32 bytes."},
      {"current owner key digest as a number", none, payloadSet("current_owner_key_sha256", 1),
       "Z7 candidate receipt field \"current_owner_key_sha256\" must be a digest or null."},
      {"current owner key digest present", none, payloadSet("current_owner_key_sha256", F::digest("current")),
       "accepted"},
      {"legacy verifier digest short", none, payloadSet("legacy_rekey_verifier_sha256", F::bytesOf(8, 1)),
       "legacy_rekey_verifier_sha256 must encode exactly 32 bytes."},
      {"empty legacy key id", none, payloadSet("legacy_key_id", ""),
       "Z7 candidate receipt legacy key identifier is invalid."},
      {"legacy key id text", none, payloadSet("legacy_key_id", "legacy-1"), "accepted"},
      {"e-mail confirmation as a number", none, payloadSet("email_confirmed_at", 5),
       "Z7 candidate receipt email confirmation is invalid."},
      {"e-mail confirmation no date", none, payloadSet("email_confirmed_at", "later"), "Invalid date format"},
      {"empty step-up", none, payloadSet("step_up_policy", ""),
       "API response field \"step_up_policy\" must be a non-empty string"},
      {"commit time no date", none, payloadSet("committed_at", "later"), "Invalid date format"},
      // the candidate's own members
      {"candidate extra key", none, [](Json&, Json& c) { c["receipt_id"] = F::kReceipt; },
       "API response fields do not match contract."},
      {"candidate generation id", none, [](Json&, Json& c) { c["candidate_generation_id"] = "g"; },
       "candidateGenerationId must be a canonical lowercase UUID."},
      {"wrapper format", none, [](Json&, Json& c) { c["wrapper_format"] = "z7.kowner.v2"; },
       "Z7 owner-key wrapper format is invalid."},
      {"wrapper digest short", none, [](Json&, Json& c) { c["wrapper_sha256"] = F::bytesOf(31, 1); },
       "wrapper_sha256 must encode exactly 32 bytes."},
      {"wrapper of another digest", none, [](Json&, Json& c) { c["wrapper_sha256"] = F::digest("x"); },
       "Z7 owner-key wrapper does not match its digest."},
      {"receipt payload as text", none, [](Json&, Json& c) { c["receipt_payload"] = "{}"; },
       "API response field \"receipt_payload\" must be an object"},
      {"receipt digest", none, [](Json&, Json& c) { c["receipt_payload_sha256"] = F::bytesOf(33, 1); },
       "receipt_payload_sha256 must encode exactly 32 bytes."},
      {"receipt signature", none, [](Json&, Json& c) { c["receipt_signature"] = F::bytesOf(65, 1); },
       "receiptSignature must encode exactly 64 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json op = preparedOperation();
    // This order is needed: changing the operation after the next line would leave a receipt made
    // for the old purpose or step-up policy.
    c.changeOperation(op);
    Json candidate = F::candidateResumeFor(op);
    // The first argument refers to the payload inside the candidate, so an edit through it lands
    // in the resume that is built next.
    c.change(candidate["receipt_payload"], candidate);
    const Json json = F::resume(op, candidate, nullptr);
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, false); }), c.message);
  }
}

// A wrapper can agree with its digest and its receipt and still belong to another owner or
// generation. The wrapper's own context has to be compared with the owner passed in and with the
// operation's candidate generation.
TEST(ZelvaneZ7OwnerKeyCandidateResumeTest, WrapperMustBeTheOwnersAtTheCandidateGeneration) {
  const Json op = preparedOperation();  // candidate generation 1
  struct Case {
    const char* name;
    std::string owner;
    std::int64_t generation;
  };
  // Each case changes one half of the context: another owner at the right generation 1, and the
  // right owner at generation 0, which is the operation's current generation and not the
  // candidate's.
  const Case cases[] = {
      {"another owner's wrapper", "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d", 1},
      {"wrapper of the current generation", F::kUser, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrapper = F::wrapperText(c.owner, c.generation, F::Candidate{});
    // The receipt is built for the expected owner and for exactly this wrapper, so its owner and
    // digest checks pass. That leaves the context inside the wrapper as the only fault.
    const Json candidate = F::candidateResume(wrapper, F::receiptPayload(op, F::kUser, F::Candidate{}, wrapper));
    const Json json = F::resume(op, candidate, nullptr);
    EXPECT_EQ(formatMessageOf([&] { ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, false); }),
              "Z7 owner-key wrapper context is invalid.");
  }
}

// ---------------------------------------------------------------------------
// Text forms

TEST(ZelvaneZ7OwnerKeyOperationTextTest, TextFormsNeverShowSecrets) {
  // Log lines and error texts may contain these text forms, so they must not show the e-mail code
  // or the wrapper. The code is a number that occurs nowhere else in the request, which makes a
  // search for it meaningful.
  auto fields = requestFields();
  fields.emailOtp = "482913";
  const ZelvaneZ7OwnerKeyOperationRequest request(fields);

  const std::string wrapper = F::wrapperText(F::kUser, 1, F::Candidate{});
  const EnvelopeInput input = envelopeInput(wrapper);
  const ZelvaneZ7CandidatePreparedEnvelope envelope = input.build();
  // The encoded wrapper is searched for as well, since it gives away the same bytes as the plain
  // text and a search for the plain one would miss it.
  const std::string wrapperField = base64UrlEncodeUnpadded(Bytes(wrapper.begin(), wrapper.end()));

  const Json op = preparedOperation();
  const auto resume =
      ZelvaneZ7OwnerKeyOperationResume::fromJson(F::resume(op, F::candidateResumeFor(op), nullptr), F::kUser, false);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
  };
  // substr(13, 24) takes 24 characters right after the 13-character prefix. It catches a text form
  // that cuts the wrapper short, which a search for the whole wrapper would not notice.
  const Case cases[] = {
      {"reservation request", request.text(), {"482913"}},
      {"candidate-prepared envelope", envelope.text(), {wrapper, wrapperField, wrapper.substr(13, 24)}},
      {"candidate resume", resume.candidate->text(), {wrapper, wrapper.substr(13, 24)}},
      {"operation resume", resume.text(), {wrapper, wrapper.substr(13, 24)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The placeholder has to be there, so a reader of the text can tell that a value was held
    // back. It also fails a text form that is empty, which would pass the search for secrets.
    EXPECT_NE(c.text.find("<redacted>"), std::string::npos) << c.text;
    for (const std::string& secret : c.secrets) EXPECT_EQ(c.text.find(secret), std::string::npos) << c.text;
  }
  // The complete text is fixed here. The signature, the public keys and the digests are not in it,
  // so adding a member to the text form needs a deliberate change to this expectation.
  EXPECT_EQ(request.text(),
            "ZelvaneZ7OwnerKeyOperationRequest(operationId: 3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d, idempotencyKey: "
            "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e, purpose: onboarding, challengeId: "
            "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d, candidateOwnerKeyId: 2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e, "
            "emailOtp: <redacted>)");
}

}  // namespace
}  // namespace zelvane
