/*
 * Runs the client's two candidate calls, reserve and complete, against a fake Key Authority and
 * pins what is sent, what is refused and which message a refusal gives. The fixture holds one
 * harness with the client, the fake and the receipt key. The reservation must come first, because
 * the completion copies the factor reference, the commitment and the challenge id from its answer.
 * Counting the posts that the fake received shows whether a refusal came before sending. The
 * transcript test needs no harness and fixes the exact text built from a receipt payload.
 */
#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

const Bytes kVerifierKey(32, 0x32);
// Compared only with the posted completion body. The request takes its id from the reservation, so
// a match shows that the id went from the answer into the next post.
const std::string kChallenge = "7a000000-0000-4000-8000-0000000000a1";
// 16 bytes become 22 characters of unpadded base64url.
const std::string kNonce = base64UrlEncodeUnpadded(Bytes(16, 0x33));

struct CandidateFixture : ::testing::Test {
  // The defaults describe an onboarding reservation at expected generation 0, which is accepted as
  // it stands. Tests change single members of the result to leave that state.
  Json reserveBody(const char* purpose = "onboarding", std::int64_t expected = 0) const {
    return h.reserveCandidateBody(purpose, expected);
  }
  // Hashes the same bytes that it encodes, so body and digest agree whatever a test changed in the
  // JSON, and a refusal comes from the content. The harness is a parameter because the tampering
  // test needs a new one for each case.
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserve(KeyAuthorityHarness& harness, const Json& body) {
    const Bytes bytes = bytesOf(writeJson(body));
    return harness.client->reserveCandidateFromCanonicalBody(kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                             base64UrlEncodeUnpadded(sha256(bytes)), observer);
  }
  // Builds a request that fits an onboarding reservation made through reserve(). The current-key
  // proof, the step-up policy and the e-mail time keep their defaults; the refusal cases set them
  // where they matter.
  KeyAuthorityCompleteCandidateRequest complete(const KeyAuthoritySealedFactorResponse& r) const {
    KeyAuthorityCompleteCandidateRequest c;
    c.bearerToken = kKaBearer;
    c.authIntentSha256 = kaDigest("auth intent");
    c.authorityBindingSha256 = kaDigest("binding");
    // This digest is not in the completion body pinned by the first test, yet a receipt with
    // another verifier digest is refused, so the client has to compare it on its own side.
    c.candidateVerifierSha256 = base64UrlEncodeUnpadded(sha256(kVerifierKey));
    // A window of ten minutes: kKaStart is 1772366400, so the body carries 1772367000 as its
    // expiry.
    c.challengeExpiresAt = UtcInstant::fromSeconds(kKaStart + 600);
    c.challengeId = r.challengeId;
    c.challengeIssuedAt = UtcInstant::fromSeconds(kKaStart);
    c.challengeNonce = kNonce;
    c.clientInstallId = kKaInstallId;
    c.deathMaterialRootSha256 = kaDigest("death root");
    c.deviceGeneration = kKaDeviceGeneration;
    c.deviceId = kKaDeviceId;
    c.expectedGeneration = 0;
    c.factorCommitmentSha256 = r.factorCommitmentSha256;
    c.factorReference = r.factorReference;
    c.failureObserver = observer;
    c.z7IntentSha256 = kaDigest("intent");
    c.idempotencyKey = kKaIdempotencyKey;
    c.operationId = kKaOperationId;
    c.ownerId = kKaOwnerId;
    c.packageRootSha256 = kaDigest("package root");
    c.passwordKdfSha256 = kaDigest("kdf");
    c.proposedGeneration = 1;
    c.purpose = KeyAuthorityPurpose::onboarding;
    c.wrapperSha256 = kaDigest("wrapper");
    return c;
  }
  KeyAuthorityHarness h;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer =
      std::make_shared<ZelvaneAuthFlowFailureObserver>(nullptr, ZelvaneAuthFlowStage::z7ReserveValidation);
};

TEST_F(CandidateFixture, ReserveAndCompleteGiveAVerifiedCandidateReceipt) {
  const auto reserved = h.run(reserve(h, reserveBody()));
  EXPECT_EQ(reserved.generation, 1);
  EXPECT_EQ(reserved.purpose, KeyAuthorityPurpose::onboarding);
  const auto receipt = h.run(h.client->completeCandidate(complete(reserved)));
  // The second post must exist before index 1 is read, hence ASSERT and not EXPECT. On a mismatch
  // the fake's own reason is printed.
  ASSERT_EQ(h.fake.posts().size(), 2u) << h.fake.lastRefusal();
  // The text is taken as it stood on arrival, since the client can wipe the buffer it shares with
  // the transport once a post ends.
  const std::string body = textOf(h.fake.posts()[1].bodyAtArrival);
  // Compared as text and not as parsed JSON, so the member order, the missing whitespace, the
  // times as plain numbers and the explicit nulls for the unused proof are all fixed. A change in
  // one of them would also change the digest that the receipt has to carry.
  EXPECT_EQ(
      body,
      "{\"version\":\"z7-key-authority-v1\",\"action\":\"complete_candidate\","
      "\"operation_id\":\"7a000000-0000-4000-8000-000000000004\","
      "\"idempotency_key\":\"7a000000-0000-4000-8000-000000000005\","
      "\"owner_id\":\"7a000000-0000-4000-8000-000000000001\",\"device_id\":\"7a000000-0000-4000-8000-000000000002\","
      "\"device_generation\":2,\"client_install_id\":\"7a000000-0000-4000-8000-000000000003\","
      "\"expected_generation\":0,\"proposed_generation\":1,\"purpose\":\"onboarding\",\"factor_reference\":\"" +
          reserved.factorReference + "\",\"factor_commitment_sha256\":\"" + reserved.factorCommitmentSha256 +
          "\",\"challenge_id\":\"" + kChallenge + "\",\"challenge_nonce\":\"" + kNonce +
          "\",\"issued_at\":1772366400,\"expires_at\":1772367000,\"current_key_proof_signature\":null,"
          "\"current_key_proof_transcript_sha256\":null,\"current_owner_key_sha256\":null,\"wrapper_sha256\":\"" +
          kaDigest("wrapper") + "\",\"password_kdf_sha256\":\"" + kaDigest("kdf") + "\",\"package_root_sha256\":\"" +
          kaDigest("package root") + "\",\"death_material_root_sha256\":\"" + kaDigest("death root") +
          "\",\"auth_intent_sha256\":\"" + kaDigest("auth intent") + "\",\"z7_intent_sha256\":\"" + kaDigest("intent") +
          "\",\"authority_binding_sha256\":\"" + kaDigest("binding") + "\"}");
  // The receipt names the digest of the exact bytes posted, which ties it to this one request.
  EXPECT_EQ(receipt.payload.completeBodySha256, base64UrlEncodeUnpadded(sha256(bytesOf(body))));
  // 34 members, one for each transcript line after the heading; the next test counts 35 lines with
  // the heading.
  EXPECT_EQ(receipt.payload.toJson().size(), 34u);
  EXPECT_EQ(receipt.payload.authorizationClass, KeyAuthorityAuthorizationClass::onboardingZ2);
  // One call over the reservation and the completion together; checking the same receipt twice
  // would show up here.
  EXPECT_EQ(h.receiptKey.calls(), 1);
  // The same observer went into both calls, so this covers the reservation as well.
  EXPECT_FALSE(observer->hasReported());
}

// The text members get short, distinct values, so two swapped lines would show. Members left
// unset, such as the current owner key digest and the legacy pair, must keep their line and hold
// the word null.
TEST(KeyAuthorityCandidateTranscriptTest, ThirtyFiveLines) {
  KeyAuthorityCandidateReceiptPayload p;
  p.receiptId = "r";
  p.operationId = "o";
  p.idempotencyKey = "i";
  p.ownerId = "w";
  p.deviceId = "d";
  p.deviceGeneration = 2;
  p.clientInstallId = "c";
  p.purpose = KeyAuthorityPurpose::passwordRekey;
  p.authorizationClass = KeyAuthorityAuthorizationClass::currentKey;
  p.stepUpPolicy = KeyAuthorityStepUpPolicy::deviceEmailRecent;
  // 1740830400 seconds plus 123456 microseconds, printed as 2025-03-01T12:00:00.123456Z. The
  // commit time is the same second but is printed with three fraction digits, so the two members
  // use different formats.
  p.emailConfirmedAt = UtcInstant::fromMicroseconds(1740830400123456);
  p.expectedGeneration = 1;
  p.proposedGeneration = 2;
  p.generation = 2;
  p.candidateGenerationId = "g";
  p.factorReference = "f";
  p.factorCommitmentSha256 = "fc";
  p.wrapperSha256 = "wr";
  p.passwordKdfSha256 = "pk";
  p.candidateVerifierSha256 = "cv";
  p.packageRootSha256 = "pr";
  p.deathMaterialRootSha256 = "dr";
  p.authIntentSha256 = "ai";
  p.z7IntentSha256 = "zi";
  p.authorityBindingSha256 = "ab";
  p.completeBodySha256 = "cb";
  p.transcriptSha256 = "ts";
  p.committedAt = UtcInstant::fromSeconds(1740830400);
  p.keyVersion = 1;
  const auto transcript = buildKeyAuthorityCandidateReceiptTranscript(p);
  EXPECT_EQ(transcript,
            "zelvane.z7.key-authority-receipt.es256.v1\nversion:z7-key-authority-receipt-v1\nreceipt:r\n"
            "kind:CANDIDATE_PREPARED\noperation:o\nidempotency-key:i\nowner:w\ndevice:d\ndevice-generation:2\n"
            "client-install:c\npurpose:password-rekey\nauthorization-class:C033_CURRENT_KEY\n"
            "step-up-policy:device-email-recent\nemail-confirmed-at:2025-03-01T12:00:00.123456Z\n"
            "current-owner-key-sha256:null\nlegacy-key-id:null\nlegacy-rekey-verifier-sha256:null\n"
            "expected-generation:1\nproposed-generation:2\ngeneration:2\ncandidate-generation-id:g\n"
            "factor-reference:f\nfactor-commitment-sha256:fc\nwrapper-sha256:wr\npassword-kdf-sha256:pk\n"
            "candidate-verifier-sha256:cv\npackage-root-sha256:pr\ndeath-material-root-sha256:dr\n"
            "auth-intent-sha256:ai\nz7-intent-sha256:zi\nauthority-binding-sha256:ab\ncomplete-body-sha256:cb\n"
            "transcript-sha256:ts\ncommitted-at:2025-03-01T12:00:00.000Z\nkey-version:1\n");
  // One heading and 34 member lines. The last line ends in a newline too; without it the count
  // would be 34.
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 35);
  p.emailConfirmedAt.reset();
  EXPECT_NE(buildKeyAuthorityCandidateReceiptTranscript(p).find("\nemail-confirmed-at:null\n"), std::string::npos);
  // The canonical form wants exactly three fraction digits, so none and six are both refused. The
  // microsecond parser in turn refuses three, which keeps the two formats from standing in for
  // each other.
  EXPECT_EQ(ka::parseCanonicalIsoTimestamp("2025-03-01T12:00:00.000Z"), UtcInstant::fromSeconds(1740830400));
  EXPECT_FALSE(ka::parseCanonicalIsoTimestamp("2025-03-01T12:00:00Z"));
  EXPECT_FALSE(ka::parseCanonicalIsoTimestamp("2025-03-01T12:00:00.000000Z"));
  EXPECT_FALSE(ka::parseMicrosTimestamp("2025-03-01T12:00:00.000Z"));
}

// Each change breaks a body that is accepted without it. A message that names a member marks a
// value of the wrong form, such as a 31-byte signing key or the digest "x"; the other cases give
// the general message.
TEST_F(CandidateFixture, ReservationRefusalsBeforeSending) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"current owner key digest", [](Json& b) { b["current_owner_key_sha256"] = kaDigest("k"); },
       "Key Authority protocol validation failed."},
      {"live-factor purpose", [](Json& b) { b["purpose"] = "live-factor"; },
       "Key Authority protocol validation failed."},
      {"onboarding at generation 1",
       [](Json& b) {
         // The step from 1 to 2 is a proper one in itself, so what is refused is an onboarding
         // that does not start at generation 0.
         b["expected_generation"] = 1;
         b["proposed_generation"] = 2;
       },
       "Key Authority protocol validation failed."},
      {"re-key at generation 0", [](Json& b) { b["purpose"] = "password-rekey"; },
       "Key Authority protocol validation failed."},
      {"proposed two ahead", [](Json& b) { b["proposed_generation"] = 2; },
       "Key Authority protocol validation failed."},
      {"chain e-mail for a re-key",
       [](Json& b) {
         // Moving from 1 to 2 keeps the generation rules of the cases above out of the way. The
         // e-mail was confirmed a minute before the start, which leaves the chain policy on a
         // re-key as the point refused.
         b["purpose"] = "password-rekey";
         b["expected_generation"] = 1;
         b["proposed_generation"] = 2;
         b["step_up_policy"] = "device-email-chain";
         b["email_confirmed_at"] = kKaStart - 60;
       },
       "Key Authority protocol validation failed."},
      {"sealing key of another JWK", [](Json& b) { b["sealing_key_sha256"] = kaDigest("other key"); },
       "Key Authority protocol validation failed."},
      {"signing key digest", [](Json& b) { b["signing_key_sha256"] = kaDigest("other"); },
       "Key Authority protocol validation failed."},
      {"signing key length", [](Json& b) { b["signing_public_key"] = base64UrlEncodeUnpadded(Bytes(31, 1)); },
       "signing_public_key is invalid."},
      {"sealing key digest form", [](Json& b) { b["sealing_key_sha256"] = "x"; }, "sealing_key_sha256 is invalid."},
      {"extra member", [](Json& b) { b["extra"] = nullptr; }, "Key Authority protocol validation failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new body for each case, so that changes do not add up.
    Json body = reserveBody();
    c.change(body);
    EXPECT_EQ(protocolFailureOf([&] { h.run(reserve(h, body)); }), c.message);
  }
  // Checked once after the loop, because the cases share one harness and its count of posts.
  EXPECT_TRUE(h.fake.posts().empty());
  // The failure is reported once, at the stage it happened, as a protocol failure.
  std::vector<std::string> lines;
  // The writer is global to the process and this one refers to a local vector, so the previous
  // writer has to be put back before the test ends.
  auto previous = setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  // The observer starts at the signing stage while the line must name the validation stage, so the
  // client has to set the stage itself before it compares the digest.
  auto traced = std::make_shared<ZelvaneAuthFlowFailureObserver>(beginZelvaneAuthFlowObservation(),
                                                                 ZelvaneAuthFlowStage::z7ReserveSigning);
  const Bytes bytes = bytesOf(writeJson(reserveBody()));
  // The digest passed here has the right form but belongs to other text, so the form check lets it
  // through and the comparison with the body refuses it.
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->reserveCandidateFromCanonicalBody(kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                                kaDigest("x"), traced));
            }),
            "Canonical Key Authority request body digest does not match.");
  // Restored before the ASSERT below, which returns from the test when it fails and would leave a
  // writer pointing at a destroyed vector.
  setZelvaneAuthFlowLineWriter(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("z7ReserveValidation"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("protocol"), std::string::npos) << lines[0];
}

// One reservation serves all cases, because the changed completions are refused before they are
// sent.
TEST_F(CandidateFixture, CompletionRefusals) {
  const auto reserved = h.run(reserve(h, reserveBody()));
  struct Case {
    const char* name;
    std::function<void(KeyAuthorityCompleteCandidateRequest&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"level-2 recovery with a proof",
       [](auto& c) {
         // The proof is well formed, with 64 bytes and a digest, and the generations go from 1 to
         // 2, so it is the presence of a proof in a level-2 recovery that is refused.
         c.purpose = KeyAuthorityPurpose::level2Recovery;
         c.expectedGeneration = 1;
         c.proposedGeneration = 2;
         c.currentKeyProofSignature = base64UrlEncodeUnpadded(Bytes(64, 1));
         c.currentKeyProofTranscriptSha256 = kaDigest("t");
       },
       "Key Authority protocol validation failed."},
      {"re-key without a proof",
       [](auto& c) {
         // Both proof members are missing and the message names the signature, so the signature is
         // checked first. The next case supplies one and gets as far as the transcript digest.
         c.purpose = KeyAuthorityPurpose::passwordRekey;
         c.expectedGeneration = 1;
         c.proposedGeneration = 2;
       },
       "currentKeyProofSignature is invalid."},
      {"re-key without the transcript digest",
       [](auto& c) {
         c.purpose = KeyAuthorityPurpose::level1Rekey;
         c.expectedGeneration = 1;
         c.proposedGeneration = 2;
         c.currentKeyProofSignature = base64UrlEncodeUnpadded(Bytes(64, 1));
       },
       "currentKeyProofTranscriptSha256 is invalid."},
      {"chain e-mail for a re-key",
       [](auto& c) {
         // With a complete proof this case passes the two proof checks above and is refused for
         // its step-up policy.
         c.purpose = KeyAuthorityPurpose::passwordRekey;
         c.expectedGeneration = 1;
         c.proposedGeneration = 2;
         c.currentKeyProofSignature = base64UrlEncodeUnpadded(Bytes(64, 1));
         c.currentKeyProofTranscriptSha256 = kaDigest("t");
         c.stepUpPolicy = KeyAuthorityStepUpPolicy::deviceEmailChain;
         c.emailConfirmedAt = UtcInstant::fromSeconds(kKaStart - 60);
       },
       "Key Authority protocol validation failed."},
      {"wrapper", [](auto& c) { c.wrapperSha256 = "x"; }, "wrapperSha256 is invalid."},
      {"verifier", [](auto& c) { c.candidateVerifierSha256 = "x"; }, "candidateVerifierSha256 is invalid."},
      {"factor reference", [](auto& c) { c.factorReference = "x"; }, "factorReference is invalid."},
      {"intent", [](auto& c) { c.z7IntentSha256 = "x"; }, "z7IntentSha256 is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = complete(reserved);
    c.change(request);
    EXPECT_EQ(protocolFailureOf([&] { h.run(h.client->completeCandidate(request)); }), c.message);
  }
  // The one post is the reservation from the start of the test.
  EXPECT_EQ(h.fake.posts().size(), 1u);
}

// The candidate receipt, changed member by member by the Key Authority.
TEST_F(CandidateFixture, ATamperedCandidateReceiptIsNeverReturned) {
  struct Case {
    const char* name;
    std::function<void(Json&)> tamper;
    const char* message;
  };
  // Makes a change of one payload member. The key is kept as a pointer, so it must outlive the
  // change, as string literals do; the value is copied into it.
  auto payload = [](const char* key, Json value) {
    return [key, value](Json& a) { a["receipt_payload"][key] = value; };
  };
  const char* kFailed = "Key Authority protocol validation failed.";
  std::vector<Case> cases = {
      {"status", [](Json& a) { a["status"] = "RESERVED"; }, kFailed},
      {"response factor", [](Json& a) { a["factor_reference"] = kKaOwnerId; }, kFailed},
      {"response committed_at", [](Json& a) { a["committed_at"] = a["committed_at"].get<std::int64_t>() + 1; },
       kFailed},
      {"legacy key id", payload("legacy_key_id", "k"), "Legacy cutover receipt fields are disabled."},
      {"current owner key", payload("current_owner_key_sha256", kaDigest("k")),
       "Legacy cutover receipt fields are disabled."},
      {"kind", payload("kind", "CANDIDATE_COMMITTED"), kFailed},
      {"class", payload("authorization_class", "C033_CURRENT_KEY"), kFailed},
      {"purpose", payload("purpose", "live-factor"), kFailed},
      {"policy", payload("step_up_policy", "device-email-recent"), kFailed},
      {"e-mail", payload("email_confirmed_at", "2026-03-01T12:00:00.000Z"), kFailed},
      {"committed_at without fraction", payload("committed_at", "2026-03-01T12:00:00Z"), kFailed},
      {"generation", payload("generation", 2), kFailed},
      {"verifier", payload("candidate_verifier_sha256", kaDigest("x")), kFailed},
      {"complete body", payload("complete_body_sha256", kaDigest("x")), kFailed},
      {"transcript digest", payload("transcript_sha256", kaDigest("x")), kFailed},
      {"payload receipt id", payload("receipt_id", kKaOwnerId), kFailed},
      {"payload device", payload("device_id", kKaOwnerId), kFailed},
      {"payload key version", payload("key_version", 2), kFailed},
      {"payload digest", [](Json& a) { a["receipt_payload_sha256"] = kaDigest("x"); }, kFailed},
      {"signature",
       [](Json& a) {
         // Flips one bit and encodes again, so the signature keeps its valid form and fails only
         // when it is verified. The next case covers the form.
         auto raw = *base64UrlDecodeCanonical(a["receipt_signature"].get<std::string>());
         raw[40] ^= 1;
         a["receipt_signature"] = base64UrlEncodeUnpadded(raw);
       },
       "Key Authority receipt verification failed."},
      {"signature form", [](Json& a) { a["receipt_signature"] = "x"; }, "receipt_signature is invalid."},
  };
  // The completion request carries these eight digests as well. The replacement is a well-formed
  // digest, so the refusal comes from the comparison and not from a form check.
  for (const auto* member :
       {"wrapper_sha256", "password_kdf_sha256", "package_root_sha256", "death_material_root_sha256",
        "auth_intent_sha256", "z7_intent_sha256", "authority_binding_sha256", "factor_commitment_sha256"}) {
    cases.push_back({member, payload(member, kaDigest("changed")), kFailed});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the refusals before sending, these completions reach the fake, so each case gets its
    // own harness and reservation.
    KeyAuthorityHarness fresh;
    const auto reserved = fresh.run(reserve(fresh, reserveBody()));
    // Set after the reservation, so that only the completion answer is changed.
    fresh.fake.setTamper(c.tamper);
    auto request = complete(reserved);
    // The refusal must be the same when no observer is given.
    request.failureObserver = nullptr;
    EXPECT_EQ(protocolFailureOf([&] { fresh.run(fresh.client->completeCandidate(request)); }), c.message);
  }
  // A receipt key version other than the pinned one fails without a signature check.
  KeyAuthorityHarness other;
  const auto reserved = other.run(reserve(other, reserveBody()));
  // Changing the key version in the payload alone gives the general message in the table above;
  // here the fake itself answers with version 2, and the refusal is a failed verification.
  other.fake.setReceiptKeyVersion(2);
  EXPECT_EQ(protocolFailureOf([&] { other.run(other.client->completeCandidate(complete(reserved))); }),
            "Key Authority receipt verification failed.");
}

}  // namespace
}  // namespace zelvane
