/*
 * Runs the lifecycle calls of the client against a fake Key Authority with a controlled clock. The
 * fixture builds requests that are valid as they stand and records each preSend, so a test changes
 * one thing and sees which rule answers. Golden strings pin the posted body and the three receipt
 * transcripts byte for byte. Further tests alter the answer, its key version, its status or its
 * timing, and expect either an exact protocol message or a transport exception.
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

const std::string kFactor = "7a000000-0000-4000-8000-0000000000f1";
const std::string kCandidateGeneration = "7a000000-0000-4000-8000-0000000000f2";

// Builds the 15 members that open a lifecycle body, in wire order and without the closing brace,
// so a test can append its own members. The email argument is pasted in as raw JSON: null goes
// with mfa-aal2, and anything else selects device-email-recent.
std::string prefix(const std::string& action, const char* purpose, const char* email = "null",
                   std::int64_t authority = 0, std::int64_t release = 0) {
  return "{\"version\":\"z7-key-authority-v1\",\"action\":\"" + action +
         "\",\"operation_id\":\"7a000000-0000-4000-8000-000000000004\","
         "\"idempotency_key\":\"7a000000-0000-4000-8000-000000000005\","
         "\"owner_id\":\"7a000000-0000-4000-8000-000000000001\","
         "\"device_id\":\"7a000000-0000-4000-8000-000000000002\",\"device_generation\":2,"
         "\"client_install_id\":\"7a000000-0000-4000-8000-000000000003\",\"authority_generation\":" +
         std::to_string(authority) + ",\"release_generation\":" + std::to_string(release) + ",\"purpose\":\"" +
         purpose + "\",\"z7_intent_sha256\":\"" + kaDigest("intent") + "\",\"authority_binding_sha256\":\"" +
         kaDigest("binding") + "\",\"step_up_policy\":\"" +
         (std::string(email) == "null" ? "mfa-aal2" : "device-email-recent") + "\",\"email_confirmed_at\":" + email;
}

struct LifecycleFixture : ::testing::Test {
  KeyAuthorityHarness h;
  // Filled by the callback from record(). An empty list after a call means the operation stopped
  // before its preSend.
  std::vector<KeyAuthorityLifecyclePreSend> announced;
  KeyAuthorityPreSendCallback record() {
    // The callback captures the fixture by pointer, so it must not be called after the test ends.
    return [this](KeyAuthorityLifecyclePreSend preSend) -> QCoro::Task<void> {
      announced.push_back(preSend);
      co_return;
    };
  }
  // Puts one candidate into the fake, stored under the context's operation id, with generation 0
  // current and 1 proposed. That is the pair an advance with the default generation expects.
  void candidateAt(const std::string& state) {
    FakeKeyAuthority::Candidate c;
    c.operationId = kKaOperationId;
    c.state = state;
    c.factorReference = kFactor;
    c.expectedGeneration = 0;
    c.proposedGeneration = 1;
    h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = c;
  }
  // Every field is valid on its own, so a case that spoils one field fails for that field alone.
  // Whether the from and to pair is allowed is left to the client.
  KeyAuthorityAdvanceCandidateRequest advance(State from, State to, std::int64_t generation = 0) {
    KeyAuthorityAdvanceCandidateRequest r;
    r.bearerToken = kKaBearer;
    r.candidateGenerationId = kCandidateGeneration;
    r.context = h.context();
    r.evidenceSha256 = kaDigest("evidence");
    r.expectedGeneration = generation;
    r.expectedState = from;
    r.factorReference = kFactor;
    r.nextState = to;
    r.preSend = record();
    return r;
  }
};

TEST_F(LifecycleFixture, AdvanceSendsTheGoldenBodyAndReturnsAVerifiedReceipt) {
  candidateAt("HETZNER_ACTIVATED");
  auto request = advance(State::hetznerActivated, State::committed);
  // Permitted here because the step is HETZNER_ACTIVATED to COMMITTED at generation 0; it adds the
  // last member of the golden body.
  request.requireCommitAcknowledgement = true;
  const auto receipt = h.run(h.client->advanceCandidate(request));
  // Written out as text, not encoded from a Json, so a change in member order or in number format
  // shows up as a difference.
  const std::string body = prefix("advance_candidate", "candidate-lifecycle") + ",\"factor_reference\":\"" + kFactor +
                           "\",\"candidate_generation_id\":\"" + kCandidateGeneration +
                           "\",\"expected_generation\":0,\"expected_state\":\"HETZNER_ACTIVATED\","
                           "\"next_state\":\"COMMITTED\",\"evidence_sha256\":\"" +
                           kaDigest("evidence") + "\",\"onboarding_commit_acknowledgement\":\"required\"}";
  // Asserted before posts()[0] is read; the fake's last refusal is printed if the post did not get
  // through.
  ASSERT_EQ(h.fake.posts().size(), 1u) << h.fake.lastRefusal();
  EXPECT_EQ(textOf(h.fake.posts()[0].bodyAtArrival), body);
  ASSERT_EQ(announced.size(), 1u);
  // This action has no secret member, so the announced body must encode to exactly the bytes that
  // were posted.
  EXPECT_EQ(writeJson(announced[0].body), body);
  // The expected digest is computed from the golden text itself: SHA-256, then base64url without
  // padding.
  EXPECT_EQ(announced[0].bodySha256, base64UrlEncodeUnpadded(sha256(bytesOf(body))));
  EXPECT_EQ(receipt.state, "COMMITTED");
  EXPECT_EQ(receipt.action, KeyAuthorityLifecycleAction::advanceCandidate);
  EXPECT_EQ(h.receiptKey.calls(), 1);
}

// Each case breaks one rule of a candidate operation and names the message it must give. Together
// they show that such input is refused locally, before the callback, the signature and the post.
TEST_F(LifecycleFixture, CandidateOperationRefusalsHappenBeforeThePreSend) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<KeyAuthorityLifecycleReceipt>(LifecycleFixture&)> call;
    const char* message;
  };
  const Case cases[] = {
      {"two steps at once",
       [](auto& f) {
         // Both states are real, but a state lies between them, and an advance may take only one
         // step.
         return f.h.client->advanceCandidate(
             f.advance(State::keyAuthorityCandidatePrepared, State::authCommitRequired));
       },
       "Key Authority candidate transition is not forward-only."},
      {"activation through advance",
       [](auto& f) {
         // This step exists only as activateCandidate, so the advance refuses it although the
         // states follow each other.
         return f.h.client->advanceCandidate(f.advance(State::authCommitted, State::keyAuthorityActivated));
       },
       "Key Authority candidate transition is not forward-only."},
      {"acknowledgement at generation 1",
       [](auto& f) {
         // The step and the generation are both acceptable alone; only the acknowledgement
         // requires generation 0.
         auto r = f.advance(State::hetznerActivated, State::committed, 1);
         r.requireCommitAcknowledgement = true;
         return f.h.client->advanceCandidate(r);
       },
       "Key Authority commit acknowledgement is not allowed for this transition."},
      {"acknowledgement on another step",
       [](auto& f) {
         // A valid forward pair, so the call gets past the transition check and fails on the
         // acknowledgement rule.
         auto r = f.advance(State::keyAuthorityActivated, State::hetznerActivated);
         r.requireCommitAcknowledgement = true;
         return f.h.client->advanceCandidate(r);
       },
       "Key Authority commit acknowledgement is not allowed for this transition."},
      {"negative generation",
       [](auto& f) { return f.h.client->advanceCandidate(f.advance(State::hetznerActivated, State::committed, -1)); },
       "Candidate expected generation is invalid."},
      {"factor reference",
       [](auto& f) {
         auto r = f.advance(State::hetznerActivated, State::committed);
         r.factorReference = "x";
         return f.h.client->advanceCandidate(r);
       },
       "factorReference is invalid."},
      {"candidate generation id",
       [](auto& f) {
         // The id is optional, but once it is present it has to be a UUID.
         auto r = f.advance(State::hetznerActivated, State::committed);
         r.candidateGenerationId = "x";
         return f.h.client->advanceCandidate(r);
       },
       "candidateGenerationId is invalid."},
      {"evidence",
       [](auto& f) {
         auto r = f.advance(State::hetznerActivated, State::committed);
         r.evidenceSha256 = "x";
         return f.h.client->advanceCandidate(r);
       },
       "evidenceSha256 is invalid."},
      {"safety hold from COMMITTED",
       [](auto& f) {
         // Filled by position, so the order of the fields in the struct matters here.
         KeyAuthoritySafetyHoldRequest r{kKaBearer,        f.h.context(), kaDigest("e"),
                                         State::committed, kFactor,       f.record()};
         return f.h.client->putCandidateOnSafetyHold(r);
       },
       "Key Authority safety hold source state is invalid."},
      {"safety hold from SAFETY_HOLD",
       [](auto& f) {
         KeyAuthoritySafetyHoldRequest r{kKaBearer,         f.h.context(), kaDigest("e"),
                                         State::safetyHold, kFactor,       f.record()};
         return f.h.client->putCandidateOnSafetyHold(r);
       },
       "Key Authority safety hold source state is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that a callback from an earlier one cannot be blamed on this one.
    announced.clear();
    EXPECT_EQ(protocolFailureOf([&] { h.run(c.call(*this)); }), c.message);
    EXPECT_TRUE(announced.empty());
  }
  // The fake and the signature count are not reset between cases, so these two lines cover the
  // whole table at once.
  EXPECT_TRUE(h.fake.posts().empty());
  EXPECT_EQ(h.signatures, 0);
}

// RESERVED is a valid source for a safety hold, unlike COMMITTED and SAFETY_HOLD in the table
// above.
TEST_F(LifecycleFixture, SafetyHoldFromReservedIsAcceptedAndItsPreSendReencodesToThePostedBytes) {
  candidateAt("RESERVED");
  KeyAuthoritySafetyHoldRequest r{kKaBearer, h.context(), kaDigest("evidence"), State::reserved, kFactor, record()};
  const auto receipt = h.run(h.client->putCandidateOnSafetyHold(r));
  EXPECT_EQ(receipt.state, "SAFETY_HOLD");
  ASSERT_EQ(announced.size(), 1u);
  // The 15 common members plus factor_reference, expected_state and evidence_sha256 make 18. A new
  // common member changes this count.
  EXPECT_EQ(announced[0].body.size(), 18u);
  EXPECT_EQ(bytesOf(writeJson(announced[0].body)), h.fake.posts().at(0).bodyAtArrival);
}

// Tests each limit with the last accepted and the first refused second, calling the rule directly
// so that no post is involved.
TEST_F(LifecycleFixture, EmailConfirmationRule) {
  using P = KeyAuthorityStepUpPolicy;
  struct Case {
    P policy;
    std::optional<std::int64_t> offset;  // confirmation minus now, in seconds
    // A null pointer means the call must succeed.
    const char* message;
  };
  const Case cases[] = {
      {P::deviceEmailRecent, -600, nullptr},
      {P::deviceEmailRecent, -601, "Email confirmation is not fresh for this lifecycle action."},
      {P::deviceEmailChain, -601, nullptr},
      {P::deviceEmailChain, -14400, nullptr},
      {P::deviceEmailChain, -14401, "Email confirmation is not fresh for this lifecycle action."},
      {P::deviceEmailRecent, 300, nullptr},
      {P::deviceEmailRecent, 301, "Email confirmation is not fresh for this lifecycle action."},
      {P::deviceEmailRecent, std::nullopt, "Recent email confirmation is required."},
      {P::mfaAal2, 0, "MFA lifecycle action cannot carry email confirmation."},
      {P::mfaAal2, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // The trace names policy and offset, since several rows share a message.
    SCOPED_TRACE(std::string(wireValue(c.policy)) + " " + (c.offset ? std::to_string(*c.offset) : "none"));
    auto context = h.context();
    context.stepUpPolicy = c.policy;
    // Without an offset the confirmation stays unset, which differs from an offset of 0: MFA
    // refuses the latter and accepts the former.
    if (c.offset) context.emailConfirmedAt = h.scheduler.clock().now() + std::chrono::seconds(*c.offset);
    const auto failure = protocolFailureOf([&] { h.client->lifecycleEmailConfirmedAt(context); });
    // protocolFailureOf reports the text "no failure" when nothing was thrown, so success and
    // failure are compared the same way.
    EXPECT_EQ(failure, c.message ? c.message : "no failure");
  }
  auto context = h.context();
  context.stepUpPolicy = P::deviceEmailRecent;
  // 999 ms ahead of the clock is well inside the 300-second tolerance. The result must still be
  // the starting second, which shows that the fraction is dropped and not rounded up.
  context.emailConfirmedAt = h.scheduler.clock().now() + std::chrono::milliseconds(999);
  EXPECT_EQ(h.client->lifecycleEmailConfirmedAt(context), kKaStart);
}

// Covers the lower bounds of the three generations, the digest form, and the parsers' refusal of
// unknown names.
TEST_F(LifecycleFixture, GenerationRulesOfTheContext) {
  // Zero for both generations is fine while no active authority is required.
  EXPECT_NO_THROW(h.client->validateLifecycleContext(h.context(0, 0)));
  // One generation at 0 is enough for a refusal once an active authority is required.
  EXPECT_EQ(protocolFailureOf([&] { h.client->validateLifecycleContext(h.context(0, 1), true); }),
            "Key Authority lifecycle generation is invalid.");
  auto c = h.context();
  // The device generation has a minimum of 1 even in the lenient mode used here.
  c.deviceGeneration = 0;
  EXPECT_EQ(protocolFailureOf([&] { h.client->validateLifecycleContext(c); }),
            "Key Authority lifecycle generation is invalid.");
  c = h.context();
  c.z7IntentSha256 = "x";
  EXPECT_EQ(protocolFailureOf([&] { h.client->validateLifecycleContext(c); }), "z7IntentSha256 is invalid.");
  // The wire name is advance_candidate; a shortened form must not be accepted.
  EXPECT_EQ(protocolFailureOf([&] { parseKeyAuthorityLifecycleAction("advance"); }),
            "Key Authority lifecycle action is invalid.");
  // ACTIVE is a legal state of an answer but not of a candidate, so this parser must refuse it.
  EXPECT_EQ(protocolFailureOf([&] { keyAuthorityCandidateStateFromWire("ACTIVE"); }),
            "Key Authority lifecycle state is invalid.");
}

// Tries all 81 ordered pairs of the values 0 to 8 and counts the accepted ones, so an extra pair
// is noticed even if no other test names it. The casts rely on the states being numbered in that
// range; a state added beyond 8 needs a wider loop.
TEST(KeyAuthorityLifecycleTransitionTest, ExactlyFivePairsAreForward) {
  int forward = 0;
  for (int a = 0; a <= 8; ++a) {
    for (int b = 0; b <= 8; ++b) {
      if (isForwardCandidateTransition(static_cast<State>(a), static_cast<State>(b))) ++forward;
    }
  }
  EXPECT_EQ(forward, 5);
  // One accepted and one refused pair, since the count alone would not notice one pair being
  // swapped for another.
  EXPECT_TRUE(isForwardCandidateTransition(State::keyAuthorityActivated, State::hetznerActivated));
  EXPECT_FALSE(isForwardCandidateTransition(State::authCommitted, State::keyAuthorityActivated));
}

// Payload members shared by the three transcript cases, set up for the MFA policy, hence the null
// email. The order of insertion is irrelevant because the builder looks members up by name.
Json head(const char* action) {
  Json p = Json::object();
  p["version"] = "z7-lifecycle-receipt-v1";
  p["action"] = action;
  p["receipt_id"] = "7a000000-0000-4000-8000-0000000000c1";
  p["step_up_policy"] = "mfa-aal2";
  p["email_confirmed_at"] = nullptr;
  return p;
}

// One golden transcript for each receipt group, with labels, order, number format and the final
// newline all fixed by the literal.
TEST(KeyAuthorityLifecycleTranscriptTest, CandidateHeartbeatAndDeathShareTranscripts) {
  Json c = head("advance_candidate");
  c["from_state"] = "HETZNER_ACTIVATED";
  c["to_state"] = "COMMITTED";
  // Short values such as op are enough because the builder reads ids and digests as plain strings
  // without checking their form.
  c["operation_id"] = "op";
  c["idempotency_key"] = "ik";
  c["owner_id"] = "ow";
  c["device_id"] = "dv";
  c["device_generation"] = 2;
  c["client_install_id"] = "ci";
  c["current_generation"] = 0;
  c["proposed_generation"] = 1;
  c["factor_reference"] = "fr";
  c["body_sha256"] = "bd";
  c["evidence_sha256"] = "ev";
  c["committed_at"] = "2026-03-01T12:00:00.000000Z";
  c["key_version"] = 1;
  EXPECT_EQ(buildKeyAuthorityLifecycleReceiptTranscript(c),
            "zelvane.z7.lifecycle-receipt.es256.v1\nversion:z7-lifecycle-receipt-v1\naction:advance_candidate\n"
            "receipt-id:7a000000-0000-4000-8000-0000000000c1\nstep-up-policy:mfa-aal2\nemail-confirmed-at:null\n"
            "from-state:HETZNER_ACTIVATED\nto-state:COMMITTED\noperation-id:op\nidempotency-key:ik\nowner-id:ow\n"
            "device-id:dv\ndevice-generation:2\nclient-install-id:ci\ncurrent-generation:0\nproposed-generation:1\n"
            "factor-reference:fr\nbody-sha256:bd\nevidence-sha256:ev\ncommitted-at:2026-03-01T12:00:00.000000Z\n"
            "key-version:1\n");

  Json hb = head("commit_heartbeat_generation");
  // Overrides the shared MFA setting, so this case covers a transcript with a real timestamp,
  // which must appear unchanged in the email line.
  hb["step_up_policy"] = "device-email-recent";
  hb["email_confirmed_at"] = "2026-03-01T11:59:00.000000Z";
  hb["operation_id"] = "op";
  hb["idempotency_key"] = "ik";
  hb["owner_id"] = "ow";
  hb["authority_generation"] = 3;
  // The expected generation 4 and the new generation 5 are printed as separate lines; the builder
  // itself does not compare them.
  hb["expected_release_generation"] = 4;
  hb["release_generation"] = 5;
  hb["death_share_b_manifest_sha256"] = "mf";
  hb["expected_material_count"] = 2;
  hb["body_sha256"] = "bd";
  hb["committed_at"] = "2026-03-01T12:00:00.000000Z";
  hb["key_version"] = 1;
  const auto heartbeat = buildKeyAuthorityLifecycleReceiptTranscript(hb);
  EXPECT_EQ(heartbeat,
            "zelvane.z7.lifecycle-receipt.es256.v1\nversion:z7-lifecycle-receipt-v1\n"
            "action:commit_heartbeat_generation\nreceipt-id:7a000000-0000-4000-8000-0000000000c1\n"
            "step-up-policy:device-email-recent\nemail-confirmed-at:2026-03-01T11:59:00.000000Z\noperation-id:op\n"
            "idempotency-key:ik\nowner-id:ow\nauthority-generation:3\nexpected-release-generation:4\n"
            "release-generation:5\ndeath-share-b-manifest-sha256:mf\nexpected-material-count:2\nbody-sha256:bd\n"
            "committed-at:2026-03-01T12:00:00.000000Z\nkey-version:1\n");
  // Six opening lines, nine for the heartbeat and two closing lines make 17.
  EXPECT_EQ(std::count(heartbeat.begin(), heartbeat.end(), '\n'), 17);

  Json d = head("prepare_death_share_b");
  d["operation_id"] = "op";
  d["idempotency_key"] = "ik";
  d["owner_id"] = "ow";
  d["authority_generation"] = 3;
  d["release_generation"] = 5;
  d["material_id"] = "mi";
  d["stable_pack_id"] = "sp";
  d["beneficiary_id"] = "be";
  d["stable_pack_root_sha256"] = "sr";
  d["stable_pack_byte_size"] = 99;
  d["z7_pack_key_envelope_sha256"] = "pe";
  d["material_commitment_sha256"] = "mc";
  d["beneficiary_key_commitment_sha256"] = "bk";
  d["body_sha256"] = "bd";
  d["committed_at"] = "2026-03-01T12:00:00.000000Z";
  d["key_version"] = 1;
  const auto death = buildKeyAuthorityLifecycleReceiptTranscript(d);
  EXPECT_EQ(death,
            "zelvane.z7.lifecycle-receipt.es256.v1\nversion:z7-lifecycle-receipt-v1\naction:prepare_death_share_b\n"
            "receipt-id:7a000000-0000-4000-8000-0000000000c1\nstep-up-policy:mfa-aal2\nemail-confirmed-at:null\n"
            "operation-id:op\nidempotency-key:ik\nowner-id:ow\nauthority-generation:3\nrelease-generation:5\n"
            "material-id:mi\nstable-pack-id:sp\nbeneficiary-id:be\nstable-pack-root-sha256:sr\n"
            "stable-pack-byte-size:99\nz7-pack-key-envelope-sha256:pe\nmaterial-commitment-sha256:mc\n"
            "beneficiary-key-commitment-sha256:bk\nbody-sha256:bd\ncommitted-at:2026-03-01T12:00:00.000000Z\n"
            "key-version:1\n");
  // Six opening lines, fourteen for the death share and two closing lines make 22.
  EXPECT_EQ(std::count(death.begin(), death.end(), '\n'), 22);
}

// Every member of an advance answer and its payload, changed one at a time
// by the Key Authority, with the message that refuses it.
TEST_F(LifecycleFixture, ATamperedLifecycleAnswerIsRefusedWithItsMessage) {
  // The tamper function edits the answer of an otherwise successful advance, so the message shows
  // exactly which check caught the change.
  struct Case {
    const char* name;
    std::function<void(Json&)> tamper;
    const char* message;
  };
  // Makes a tamper that replaces one payload member. Key and value are captured by copy because
  // the returned function is used after this call has ended.
  auto payload = [](const char* key, Json value) {
    return [key, value](Json& a) { a["receipt_payload"][key] = value; };
  };
  // The payload cases leave receipt_payload_sha256 as it was, so their digest is wrong as well.
  // They expect the message of the specific field, which holds only while the field checks run
  // before the digest check.
  const Case cases[] = {
      {"extra answer member", [](Json& a) { a["extra"] = nullptr; }, "Key Authority protocol validation failed."},
      {"answer action", [](Json& a) { a["action"] = "activate_candidate"; },
       "Key Authority lifecycle response binding is invalid."},
      {"answer action unknown", [](Json& a) { a["action"] = "x"; }, "Key Authority lifecycle action is invalid."},
      {"answer owner", [](Json& a) { a["owner_id"] = kKaDeviceId; },
       "Key Authority lifecycle response binding is invalid."},
      {"answer operation", [](Json& a) { a["operation_id"] = kKaDeviceId; },
       "Key Authority lifecycle response binding is invalid."},
      {"answer release generation", [](Json& a) { a["release_generation"] = 1; },
       "Key Authority lifecycle response binding is invalid."},
      {"answer state", [](Json& a) { a["state"] = "HETZNER_ACTIVATED"; },
       "Key Authority lifecycle response binding is invalid."},
      {"manifest on an advance", [](Json& a) { a["death_share_b_manifest_sha256"] = kaDigest("m"); },
       "Unexpected Key Authority lifecycle manifest metadata."},
      {"material on an advance", [](Json& a) { a["material_id"] = kKaOperationId; },
       "Unexpected Key Authority lifecycle material."},
      {"payload not an object", [](Json& a) { a["receipt_payload"] = "x"; },
       "Key Authority lifecycle receipt payload is invalid."},
      {"payload extra member", payload("extra", 1), "Key Authority protocol validation failed."},
      {"payload version", payload("version", "z7-lifecycle-receipt-v2"),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload action", payload("action", "activate_candidate"),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload receipt id", payload("receipt_id", kKaOperationId),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload operation", payload("operation_id", kKaDeviceId),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload idempotency", payload("idempotency_key", kKaDeviceId),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload owner", payload("owner_id", kKaDeviceId), "Key Authority lifecycle receipt binding is invalid."},
      {"payload body digest", payload("body_sha256", kaDigest("x")),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload policy", payload("step_up_policy", "device-email-chain"),
       "Key Authority lifecycle receipt binding is invalid."},
      {"payload e-mail", payload("email_confirmed_at", "2026-03-01T12:00:00.000000Z"),
       "Unexpected lifecycle receipt email confirmation."},
      {"payload committed_at with three digits", payload("committed_at", "2026-03-01T12:00:00.000Z"),
       "Key Authority lifecycle receipt timestamp is invalid."},
      {"payload from state", payload("from_state", "KA_ACTIVATED"),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload from state unknown", payload("from_state", "NOPE"), "Key Authority lifecycle state is invalid."},
      {"payload to state", payload("to_state", "SAFETY_HOLD"), "Key Authority candidate lifecycle receipt is invalid."},
      {"payload device", payload("device_id", kKaOwnerId), "Key Authority candidate lifecycle receipt is invalid."},
      {"payload device generation", payload("device_generation", 3),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload install", payload("client_install_id", kKaOwnerId),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload current generation", payload("current_generation", 1),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload proposed generation + 2", payload("proposed_generation", 2),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload factor", payload("factor_reference", kKaOwnerId),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload evidence", payload("evidence_sha256", kaDigest("x")),
       "Key Authority candidate lifecycle receipt is invalid."},
      {"payload key version", payload("key_version", 2), "Key Authority lifecycle receipt digest is invalid."},
      {"signing key version", [](Json& a) { a["receipt_signing_key_version"] = 2; },
       "Key Authority lifecycle receipt digest is invalid."},
      {"digest", [](Json& a) { a["receipt_payload_sha256"] = kaDigest("x"); },
       "Key Authority lifecycle receipt digest is invalid."},
      {"digest form", [](Json& a) { a["receipt_payload_sha256"] = "x"; }, "receipt_payload_sha256 is invalid."},
      {"signature",
       [](Json& a) {
         // Flipping one bit of the decoded bytes and encoding them again keeps the length at 64
         // and the text well formed. The form and digest checks therefore pass, and only the
         // verifier can refuse it.
         auto raw = *base64UrlDecodeCanonical(a["receipt_signature"].get<std::string>());
         raw[5] ^= 1;
         a["receipt_signature"] = base64UrlEncodeUnpadded(raw);
       },
       "Key Authority lifecycle receipt verification failed."},
      {"signature length", [](Json& a) { a["receipt_signature"] = base64UrlEncodeUnpadded(Bytes(63, 1)); },
       "receipt_signature is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps candidate state and posts of one case from affecting the
    // next.
    KeyAuthorityHarness fresh;
    FakeKeyAuthority::Candidate candidate;
    candidate.operationId = kKaOperationId;
    candidate.state = "HETZNER_ACTIVATED";
    fresh.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
    fresh.fake.setTamper(c.tamper);
    auto request = advance(State::hetznerActivated, State::committed);
    // The callback is optional; without it the post goes straight on, and the fixture records
    // nothing.
    request.preSend = nullptr;
    EXPECT_EQ(protocolFailureOf([&] { fresh.run(fresh.client->advanceCandidate(request)); }), c.message);
  }
}

// Payload and answer both name key version 2, so they agree and the digest matches. The refusal
// has to come from the verifier, unlike the tamper cases where only one of the two versions
// changes.
TEST_F(LifecycleFixture, AReceiptOfAnotherKeyVersionFailsVerification) {
  candidateAt("HETZNER_ACTIVATED");
  h.fake.setReceiptKeyVersion(2);
  EXPECT_EQ(
      protocolFailureOf([&] { h.run(h.client->advanceCandidate(advance(State::hetznerActivated, State::committed))); }),
      "Key Authority lifecycle receipt verification failed.");
  EXPECT_EQ(h.receiptKey.calls(), 1);
}

// Error statuses arrive as a transport exception and not as a protocol failure, so callers can
// tell a server refusal from a bad answer.
TEST_F(LifecycleFixture, ConflictsAndErrorStatusesSurfaceAsTransportFailures) {
  candidateAt("HETZNER_ACTIVATED");
  h.fake.scriptStatus(409, R"({"error":"key_authority_conflict"})");
  try {
    h.run(h.client->advanceCandidate(advance(State::hetznerActivated, State::committed)));
    // Without this the test would pass if the call returned normally, because the checks sit in
    // the catch block.
    ADD_FAILURE() << "no failure";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_TRUE(error.isConflict());
  }
  // The second status has no body, so the exception must carry 503 and no error code.
  h.fake.scriptStatus(503, std::nullopt);
  try {
    h.run(h.client->advanceCandidate(advance(State::hetznerActivated, State::committed)));
    ADD_FAILURE() << "no failure";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_EQ(error.statusCode(), 503);
    EXPECT_FALSE(error.errorCode());
  }
}

// Checks the 60-second limit of a post from both sides using the scheduler's clock, without real
// waiting.
TEST_F(LifecycleFixture, AHeldAnswerEndsAtThePostLimitWithoutStatus) {
  candidateAt("HETZNER_ACTIVATED");
  h.fake.holdNextAnswer();
  // observe starts the call and returns at once, so the test can move the clock while the answer
  // is held back.
  auto outcome = observe(h.client->advanceCandidate(advance(State::hetznerActivated, State::committed)));
  h.scheduler.advanceBy(std::chrono::seconds(59));
  // At 59 seconds the call must still be waiting; the next second brings it to the limit.
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(h.fake.isHolding());
  h.scheduler.advanceBy(std::chrono::seconds(1));
  // Lets the work triggered by the limit finish before the outcome is read.
  h.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  try {
    // Rethrown to reach the typed exception. It has no status because no answer arrived.
    std::rethrow_exception(outcome->error);
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_FALSE(error.statusCode());
  }
  // Released in time, the held answer arrives.
  KeyAuthorityHarness other;
  FakeKeyAuthority::Candidate candidate;
  candidate.operationId = kKaOperationId;
  candidate.state = "HETZNER_ACTIVATED";
  other.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
  other.fake.holdNextAnswer();
  auto request = advance(State::hetznerActivated, State::committed);
  request.preSend = nullptr;
  auto released = observe(other.client->advanceCandidate(request));
  // Thirty seconds is half the limit, so the released answer must complete the call without an
  // error.
  other.scheduler.advanceBy(std::chrono::seconds(30));
  other.fake.releaseHeldAnswer();
  other.scheduler.runUntilIdle();
  ASSERT_TRUE(released->done);
  EXPECT_FALSE(released->error);
}

}  // namespace
}  // namespace zelvane
