/*
 * Exercises the client's onboarding acknowledgement, expired completion, abandonment and
 * safety-hold calls against a fake Key Authority, comparing receipts and exact failure texts. For
 * the canonical calls a test writes the JSON body first, digests those bytes, and hands the client
 * a context carrying that digest alongside the body. Refusal tests start from valid input and
 * change one thing, in the request or through a tamper hook on the fake's answer. Post counts show
 * whether a refusal or a build step came before sending. The acknowledgement needs a commit on the
 * same harness first, since its answer includes the committed receipt.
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
using State = KeyAuthorityCandidateState;

// The seeded candidate, the commit request and the acknowledgement context share this value. If
// one of them used another factor, the binding checks would fail before the behaviour under test
// was reached.
const std::string kFactor = "7a000000-0000-4000-8000-0000000000f1";
// Written in lower case on purpose: the replay test passes the same id in upper case and expects
// it to be refused.
const std::string kChallenge = "7a000000-0000-4000-8000-0000000000f3";
// Stands in for both the device id and the install id of the abandoned side, so it must differ
// from the harness's own device for the header check to mean anything.
const std::string kAbandoned = "7a000000-0000-4000-8000-0000000000f4";

// Wraps a binding in the envelope that the three canonical calls post. The binding must not yet
// hold the digest of this body, because adding it would change the bytes being digested.
Json bindingBody(const char* action, const Json& binding) {
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = action;
  b["binding"] = binding;
  b["step_up_policy"] = "mfa-aal2";
  // Null belongs with the MFA policy above; the refusal tables show an e-mail time next to that
  // policy being rejected.
  b["email_confirmed_at"] = nullptr;
  return b;
}

// A SHA-256 value is 32 bytes, so the unpadded base64url text is 43 characters long.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// The helpers take the harness as a parameter instead of using the member, so that table tests can
// run them on a new harness for each case.
struct OnboardingFixture : ::testing::Test {
  // Writes the candidate straight into the fake's store, with no client call or post. An entry
  // already held under this operation id is replaced.
  void candidateAt(KeyAuthorityHarness& harness, const std::string& state) {
    FakeKeyAuthority::Candidate c;
    c.operationId = kKaOperationId;
    c.state = state;
    c.factorReference = kFactor;
    c.proposedGeneration = 1;
    harness.fake.owner(kKaOwnerId).candidates[kKaOperationId] = c;
  }
  // The onboarding commit, so that the Key Authority holds a committed receipt.
  void commitOnboarding(KeyAuthorityHarness& harness) {
    // The seeded state has to agree with the expected state in the request below, which moves the
    // candidate from there to committed.
    candidateAt(harness, "HETZNER_ACTIVATED");
    KeyAuthorityAdvanceCandidateRequest r;
    r.bearerToken = kKaBearer;
    r.candidateGenerationId = "7a000000-0000-4000-8000-0000000000f2";
    r.context = harness.context();
    r.evidenceSha256 = kaDigest("evidence");
    r.expectedState = State::hetznerActivated;
    r.factorReference = kFactor;
    r.nextState = State::committed;
    r.requireCommitAcknowledgement = true;
    // The returned receipt is dropped; what matters here is the committed receipt left behind in
    // the fake for a later acknowledgement.
    harness.run(harness.client->advanceCandidate(r));
  }
  // Gives the nine members that go into the posted binding. The tenth, the body digest, is added
  // by acknowledge() once the body exists.
  Json ackContext() const {
    Json c = Json::object();
    c["owner_id"] = kKaOwnerId;
    c["operation_id"] = kKaOperationId;
    c["idempotency_key"] = "7a000000-0000-4000-8000-0000000000f5";
    c["device_id"] = kKaDeviceId;
    c["device_generation"] = kKaDeviceGeneration;
    c["client_install_id"] = kKaInstallId;
    // Zero is the value the acknowledgement accepts; AcknowledgementRefusals shows 1 and -1 being
    // refused with different messages.
    c["authority_generation"] = 0;
    c["factor_reference"] = kFactor;
    c["authorization_challenge_id"] = kChallenge;
    return c;
  }
  // Takes the context by value because it changes it: the body is written from the nine members,
  // then the digest is added to the local copy. The caller's object stays usable as a plain
  // binding.
  KeyAuthorityOnboardingCommitAcknowledgement acknowledge(KeyAuthorityHarness& harness, Json context) {
    const Bytes body = bytesOf(writeJson(bindingBody("acknowledge_onboarding_commit", context)));
    context["acknowledgement_body_sha256"] = digestOf(body);
    return harness.run(harness.client->acknowledgeOnboardingCommitCanonical(kKaBearer, context, body, digestOf(body)));
  }
  // GoogleTest builds a new fixture for each test, so posts, candidates and tampering on this
  // harness do not carry over between tests.
  KeyAuthorityHarness h;
};

TEST_F(OnboardingFixture, TheAcknowledgementCarriesTheVerifiedCommittedReceipt) {
  commitOnboarding(h);
  const auto ack = acknowledge(h, ackContext());
  EXPECT_EQ(ack.committedReceipt.state, "COMMITTED");
  EXPECT_EQ(ack.committedReceipt.action, KeyAuthorityLifecycleAction::advanceCandidate);
  // Ties the two halves of the answer together: the acknowledgement receipt has to name the same
  // committed receipt that the client returns next to it.
  EXPECT_EQ(ack.acknowledgementReceipt["payload"]["committed_receipt_id"], ack.committedReceipt.receiptId);
  EXPECT_EQ(h.receiptKey.calls(), 2);
}

TEST_F(OnboardingFixture, AcknowledgementRefusals) {
  // A whole number that is not negative but is not zero either gets the acknowledgement's own
  // message, while the -1 below fails the general protocol validation.
  Json generationOne = ackContext();
  generationOne["authority_generation"] = 1;
  EXPECT_EQ(protocolFailureOf([&] { acknowledge(h, generationOne); }),
            "Onboarding commit acknowledgement authority generation is invalid.");
  Json negative = ackContext();
  negative["authority_generation"] = -1;
  EXPECT_EQ(protocolFailureOf([&] { acknowledge(h, negative); }), "Key Authority protocol validation failed.");
  // Both bad generations are refused before anything is posted, which is why this harness needs no
  // committed candidate.
  EXPECT_TRUE(h.fake.posts().empty());

  struct Case {
    const char* name;
    // Edits the fake's answer in place before the client reads it.
    std::function<void(Json&)> tamper;
    // Null means that no protocol failure is expected for the row; the comparison below then uses
    // the text "no failure".
    const char* message;
  };
  // Rows reach different depths: the outer shape of the answer, the acknowledgement receipt under
  // "receipt", and the committed receipt under "committed". The expected text tells which check
  // refused the answer, so a reordering of checks in the client can show up here as a changed
  // message.
  const Case cases[] = {
      {"fifth entry", [](Json& a) { a["extra"] = 1; }, "Onboarding commit acknowledgement response is invalid."},
      {"receipt as text", [](Json& a) { a["receipt"] = "r"; },
       "Onboarding commit acknowledgement response is invalid."},
      {"challenge differs", [](Json& a) { a["receipt"]["payload"]["authorization_challenge_id"] = kKaOwnerId; },
       nullptr},
      {"body digest differs", [](Json& a) { a["receipt"]["payload"]["acknowledgement_body_sha256"] = kaDigest("x"); },
       nullptr},
      {"factor differs", [](Json& a) { a["receipt"]["payload"]["factor_reference"] = kKaOwnerId; },
       "Onboarding commit acknowledgement receipt binding is invalid."},
      {"payload digest form", [](Json& a) { a["receipt"]["payloadSha256"] = "x"; }, "payloadSha256 is invalid."},
      {"material set", [](Json& a) { a["committed"]["material_id"] = kKaOwnerId; },
       "Key Authority committed receipt binding is invalid."},
      {"three fraction digits",
       [](Json& a) { a["committed"]["receipt_payload"]["committed_at"] = "2026-03-01T12:00:00.000Z"; },
       "Key Authority committed receipt is invalid."},
      {"mfa with an e-mail time",
       [](Json& a) { a["committed"]["receipt_payload"]["email_confirmed_at"] = "2026-03-01T12:00:00.000000Z"; },
       "Key Authority committed receipt is invalid."},
      {"another committed digest",
       [](Json& a) { a["receipt"]["payload"]["committed_receipt_payload_sha256"] = kaDigest("x"); },
       "Key Authority lifecycle receipt digest is invalid."},
      {"committed signature",
       [](Json& a) {
         auto raw = *base64UrlDecodeCanonical(a["committed"]["receipt_signature"].get<std::string>());
         // Flipping one bit keeps the length and the canonical encoding intact, so the row fails
         // at signature verification and not at decoding.
         raw[0] ^= 1;
         a["committed"]["receipt_signature"] = base64UrlEncodeUnpadded(raw);
       },
       "Key Authority lifecycle receipt verification failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row keeps one row's tampering and stored candidate away from the
    // next.
    KeyAuthorityHarness fresh;
    commitOnboarding(fresh);
    // Must come after the commit: set earlier, the tampering would also be applied to the commit's
    // answer, which does not have the members these lambdas edit.
    fresh.fake.setTamper(c.tamper);
    EXPECT_EQ(protocolFailureOf([&] { acknowledge(fresh, ackContext()); }), c.message ? c.message : "no failure");
  }
}

// Without a body this returns the eleven-member binding that goes into the posted JSON; with one
// it adds that body's digest as the twelfth member, giving the context the client call takes.
Json terminalContext(const Bytes* body) {
  Json c = Json::object();
  c["operation_id"] = kKaOperationId;
  c["idempotency_key"] = kKaIdempotencyKey;
  c["owner_id"] = kKaOwnerId;
  c["device_id"] = kKaDeviceId;
  c["device_generation"] = kKaDeviceGeneration;
  c["client_install_id"] = kKaInstallId;
  c["terminal_request_id"] = kKaOperationId;
  c["original_body_sha256"] = kaDigest("original");
  // Lies 10 below kKaStart, so the original request's expiry comes before that start value.
  c["original_expires_at"] = kKaStart - 10;
  c["expected_revision"] = 4;
  c["authorization_challenge_id"] = kChallenge;
  if (body) c["terminal_body_sha256"] = digestOf(*body);
  return c;
}

TEST_F(OnboardingFixture, ExpiredOnboardingCompletion) {
  const Json binding = terminalContext(nullptr);
  const Bytes body = bytesOf(writeJson(bindingBody("complete_expired_onboarding", binding)));
  const Json receipt =
      h.run(h.client->completeExpiredOnboardingCanonical(kKaBearer, terminalContext(&body), body, digestOf(body)));
  EXPECT_EQ(receipt["payload"]["action"], "complete_expired_onboarding");

  // The posted binding here already holds twelve members, one more than the eleven expected inside
  // the body. The digest passed along is right for these bytes, so the refusal comes from
  // comparing the binding.
  Json twelve = binding;
  twelve["terminal_body_sha256"] = kaDigest("x");
  const Bytes twelveBody = bytesOf(writeJson(bindingBody("complete_expired_onboarding", twelve)));
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->completeExpiredOnboardingCanonical(kKaBearer, terminalContext(&twelveBody), twelveBody,
                                                                 digestOf(twelveBody)));
            }),
            "Terminal canonical binding changed.");
  Json changed = binding;
  // The body says revision 5 while terminalContext() still says 4. The digest again matches the
  // body, which leaves the differing member as the cause.
  changed["expected_revision"] = 5;
  const Bytes changedBody = bytesOf(writeJson(bindingBody("complete_expired_onboarding", changed)));
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->completeExpiredOnboardingCanonical(kKaBearer, terminalContext(&changedBody), changedBody,
                                                                 digestOf(changedBody)));
            }),
            "Terminal canonical binding changed.");
  Json thirteen = terminalContext(&body);
  // One member beyond the twelve of a full context, with the body itself left valid.
  thirteen["extra"] = 1;
  // Taken after the earlier calls because the first completion did post; the check below needs the
  // difference, not an empty list.
  const auto posts = h.fake.posts().size();
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->completeExpiredOnboardingCanonical(kKaBearer, thirteen, body, digestOf(body)));
            }),
            "Terminal canonical authorization is invalid.");
  EXPECT_EQ(h.fake.posts().size(), posts);
  // Needs its own harness so that the tampered answer stays apart from the calls made on the
  // fixture's one.
  KeyAuthorityHarness other;
  other.fake.setTamper([](Json& a) { a["extra"] = 1; });
  EXPECT_EQ(protocolFailureOf([&] {
              other.run(other.client->completeExpiredOnboardingCanonical(kKaBearer, terminalContext(&body), body,
                                                                         digestOf(body)));
            }),
            "Terminal response is invalid.");
}

// Two devices appear in this context: the abandoned_ members name the one being given up, the
// plain ones the device that makes the request.
TEST_F(OnboardingFixture, AbandonmentIsSignedByTheAbandoningDevice) {
  Json context = Json::object();
  context["owner_id"] = kKaOwnerId;
  context["operation_id"] = kKaOperationId;
  context["idempotency_key"] = kKaIdempotencyKey;
  context["abandoned_device_id"] = kAbandoned;
  context["abandoned_device_generation"] = 1;
  context["abandoned_client_install_id"] = kAbandoned;
  context["original_body_sha256"] = kaDigest("original");
  context["device_id"] = kKaDeviceId;
  context["device_generation"] = kKaDeviceGeneration;
  context["client_install_id"] = kKaInstallId;
  context["authorization_challenge_id"] = kChallenge;
  const Bytes body = bytesOf(writeJson(bindingBody("abandon_onboarding_candidate", context)));
  // Added only after the body was written, so the posted binding lacks this member while the
  // context passed to the client has it.
  context["abandonment_body_sha256"] = digestOf(body);
  const Json receipt = h.run(h.client->abandonOnboardingCandidateCanonical(kKaBearer, context, body, digestOf(body)));
  EXPECT_EQ(receipt["payload"]["abandoned_device_id"], kAbandoned);
  // The request header carries the abandoning device's id, not kAbandoned, although both ids are
  // in the context.
  EXPECT_EQ(h.fake.posts().at(0).request.headers.at(5).second, kKaDeviceId);

  Json badDevice = context;
  // The body and its digest still hold the proper id, yet the reported failure is the malformed
  // id, so the form of the context is checked before it is compared with the body.
  badDevice["abandoned_device_id"] = "X";
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->abandonOnboardingCandidateCanonical(kKaBearer, badDevice, body, digestOf(body)));
            }),
            "abandoned_device_id is invalid.");
  KeyAuthorityHarness other;
  other.fake.setTamper([](Json& a) { a["extra"] = 1; });
  EXPECT_EQ(protocolFailureOf([&] {
              other.run(other.client->abandonOnboardingCandidateCanonical(kKaBearer, context, body, digestOf(body)));
            }),
            "Onboarding abandonment response is invalid.");
}

// Spells the eighteen members out as text, so that the bytes under test do not depend on the JSON
// writer. The literal ids are those the harness context yields in the reserved-hold test below; a
// change to the harness constants has to be repeated here.
std::string holdBody(const char* expectedState = "KA_ACTIVATED") {
  return "{\"version\":\"z7-key-authority-v1\",\"action\":\"put_candidate_on_safety_hold\","
         "\"operation_id\":\"7a000000-0000-4000-8000-000000000004\","
         "\"idempotency_key\":\"7a000000-0000-4000-8000-000000000005\","
         "\"owner_id\":\"7a000000-0000-4000-8000-000000000001\","
         "\"device_id\":\"7a000000-0000-4000-8000-000000000002\",\"device_generation\":2,"
         "\"client_install_id\":\"7a000000-0000-4000-8000-000000000003\",\"authority_generation\":0,"
         "\"release_generation\":1,\"purpose\":\"candidate-lifecycle\",\"z7_intent_sha256\":\"" +
         kaDigest("intent") + "\",\"authority_binding_sha256\":\"" + kaDigest("binding") +
         "\",\"step_up_policy\":\"mfa-aal2\",\"email_confirmed_at\":null,\"factor_reference\":\"" + kFactor +
         "\",\"expected_state\":\"" + expectedState + "\",\"evidence_sha256\":\"" + kaDigest("evidence") + "\"}";
}

TEST_F(OnboardingFixture, APendingSafetyHoldReplaysTheRegisteredBytesWithTheTerminalRetryHeaders) {
  // The fake's candidate must be in the same state as expected_state in holdBody(), whose default
  // is KA_ACTIVATED.
  candidateAt(h, "KA_ACTIVATED");
  const Bytes body = bytesOf(holdBody());
  const auto receipt = h.run(h.client->replayPendingOnboardingSafetyHold(kKaBearer, base64UrlEncodeUnpadded(body),
                                                                         digestOf(body), kChallenge));
  EXPECT_EQ(receipt.state, "SAFETY_HOLD");
  const auto& arrived = h.fake.posts().at(0);
  // Compares raw bytes, not parsed JSON: a replay that reordered or reformatted members would no
  // longer match the registered digest.
  EXPECT_EQ(arrived.bodyAtArrival, body);
  // Asserted, not merely expected, because the next line indexes the thirteenth header and would
  // read past the end of a shorter list.
  ASSERT_EQ(arrived.request.headers.size(), 13u);
  EXPECT_EQ(arrived.request.headers[12].second, kChallenge);
  // Both the body text and the challenge id are bad here. The failure names the challenge, which
  // fixes the order: the challenge is validated before the body is decoded.
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->replayPendingOnboardingSafetyHold(kKaBearer, "not base64!", digestOf(body),
                                                                "7A000000-0000-4000-8000-0000000000F3"));
            }),
            "freshContextChallengeId is invalid.");
  const auto request =
      KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(base64UrlEncodeUnpadded(body), digestOf(body));
  // Parsing and encoding again must give back the same text, so the request can be stored and
  // replayed without drift.
  EXPECT_EQ(request.canonicalBodyBase64Url(), base64UrlEncodeUnpadded(body));
  EXPECT_EQ(request.expectedState, State::keyAuthorityActivated);
}

TEST(KeyAuthorityPendingSafetyHoldTest, ReplayRequestRefusals) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  // Changes the first occurrence only. The searched text has to be present, since
  // std::string::replace throws std::out_of_range when find() returns npos.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string good = holdBody();
  // Policy and e-mail time are checked as a pair: MFA with a value is refused, and so is the
  // e-mail policy with the null left in place. The last row puts a nineteenth member in front of
  // the usual eighteen.
  const Case cases[] = {
      {"from RESERVED", holdBody("RESERVED"), "Canonical SAFETY_HOLD request source state is invalid."},
      {"from COMMITTED", holdBody("COMMITTED"), "Canonical SAFETY_HOLD request source state is invalid."},
      {"unknown state", holdBody("NOPE"), "Key Authority lifecycle state is invalid."},
      {"other action", replace(good, "put_candidate_on_safety_hold", "activate_candidate"),
       "Canonical Key Authority SAFETY_HOLD request is invalid."},
      {"other purpose", replace(good, "candidate-lifecycle", "heartbeat"),
       "Canonical Key Authority SAFETY_HOLD request is invalid."},
      {"policy", replace(good, "mfa-aal2", "none"), "Canonical Key Authority step-up policy is invalid."},
      {"mfa with an e-mail time", replace(good, "\"email_confirmed_at\":null", "\"email_confirmed_at\":5"),
       "Canonical MFA SAFETY_HOLD request cannot carry email confirmation."},
      {"e-mail policy without time", replace(good, "mfa-aal2", "device-email-chain"),
       "Canonical SAFETY_HOLD request email confirmation is invalid."},
      {"release generation 0", replace(good, "\"release_generation\":1", "\"release_generation\":0"),
       "Key Authority protocol validation failed."},
      {"19 members", replace(good, "{\"version\"", "{\"x\":1,\"version\""),
       "Key Authority protocol validation failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = bytesOf(c.body);
    EXPECT_EQ(protocolFailureOf([&] {
                // The digest is computed from the altered bytes, so each row passes the digest
                // check and fails for its own reason. The mismatch itself is tested after the loop
                // with an unaltered body.
                KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(base64UrlEncodeUnpadded(bytes),
                                                                              digestOf(bytes));
              }),
              c.message);
  }
  const Bytes bytes = bytesOf(good);
  EXPECT_EQ(protocolFailureOf([&] {
              KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(base64UrlEncodeUnpadded(bytes),
                                                                            kaDigest("x"));
            }),
            "Canonical Key Authority request body does not match its digest.");
}

TEST_F(OnboardingFixture, TheReservedOnboardingHoldBodyIsBuiltWithoutSending) {
  // This path accepts what the replay parser above refuses: a hold from RESERVED with release
  // generation 0. No factor is passed in, and the expected body carries the operation id as
  // factor_reference.
  const auto preSend = h.client->prepareReservedOnboardingSafetyHoldIntent(h.context(0, 0), kaDigest("evidence"));
  const std::string expected =
      "{\"version\":\"z7-key-authority-v1\",\"action\":\"put_candidate_on_safety_hold\","
      "\"operation_id\":\"7a000000-0000-4000-8000-000000000004\","
      "\"idempotency_key\":\"7a000000-0000-4000-8000-000000000005\","
      "\"owner_id\":\"7a000000-0000-4000-8000-000000000001\","
      "\"device_id\":\"7a000000-0000-4000-8000-000000000002\",\"device_generation\":2,"
      "\"client_install_id\":\"7a000000-0000-4000-8000-000000000003\",\"authority_generation\":0,"
      "\"release_generation\":0,\"purpose\":\"candidate-lifecycle\",\"z7_intent_sha256\":\"" +
      kaDigest("intent") + "\",\"authority_binding_sha256\":\"" + kaDigest("binding") +
      "\",\"step_up_policy\":\"mfa-aal2\",\"email_confirmed_at\":null,"
      "\"factor_reference\":\"7a000000-0000-4000-8000-000000000004\",\"expected_state\":\"RESERVED\","
      "\"evidence_sha256\":\"" +
      kaDigest("evidence") + "\"}";
  // A text comparison, so member order and compact formatting count as well as the values.
  EXPECT_EQ(writeJson(preSend.body), expected);
  EXPECT_EQ(preSend.bodySha256, digestOf(bytesOf(expected)));
  EXPECT_EQ(preSend.action, KeyAuthorityLifecycleAction::putCandidateOnSafetyHold);
  EXPECT_TRUE(h.fake.posts().empty());
  // Together with the empty post list this shows that preparing the body neither signs nor sends.
  EXPECT_EQ(h.signatures, 0);
}

}  // namespace
}  // namespace zelvane
