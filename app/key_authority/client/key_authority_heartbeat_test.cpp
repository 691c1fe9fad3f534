/*
 * Runs the client's heartbeat commit, commit replay, death-share and release-head calls against a
 * fake Key Authority, and compares each refusal with its exact message. The fixture builds
 * requests that are valid as they stand; a test then changes one value in the request, the
 * journaled body or the fake's answer. The commit's pre-send callback fills the journal, so a test
 * that replays must run a commit first. Where a case alters the fake's answers or its stored
 * generation, it mostly uses a harness of its own, so that no state carries over.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

const std::string kMaterial = "7a000000-0000-4000-8000-0000000000d1";
const std::string kPack = "7a000000-0000-4000-8000-0000000000d2";
const std::string kBeneficiary = "7a000000-0000-4000-8000-0000000000d3";

// The stored release generation starts at 4 because commit() asks for the step from 4 to 5.
// googletest builds a new fixture for each test, so the harness, the journal and the announcements
// start afresh each time.
struct HeartbeatFixture : ::testing::Test {
  HeartbeatFixture() { h.fake.owner(kKaOwnerId).releaseGeneration = 4; }

  // Authority generation 3 and release generation 5, with 4 as the expected release: the new
  // release must be exactly one above the expected one. Tests that change one of the two numbers
  // without the other rely on this.
  KeyAuthorityCommitHeartbeatRequest commit() {
    KeyAuthorityCommitHeartbeatRequest r;
    r.bearerToken = kKaBearer;
    r.context = h.context(3, 5);
    r.deathShareBManifestSha256 = kaDigest("manifest");
    r.expectedMaterialCount = 2;
    r.expectedReleaseGeneration = 4;
    // Serializes the body when the client announces it, before the answer is known, so the journal
    // is there even if the answer gets lost. The callback writes through the fixture pointer and
    // keeps the last body only, while the announcements add up.
    r.preSend = [this](KeyAuthorityLifecyclePreSend preSend) -> QCoro::Task<void> {
      journal = keyAuthorityHeartbeatCommitCanonicalBody(preSend);
      announced.push_back(preSend);
      co_return;
    };
    return r;
  }

  // Uses operation and idempotency ids of its own, apart from those the harness context supplies,
  // but the same manifest digest and material count as commit(). The callback here only records
  // the announcement and leaves the journal alone.
  KeyAuthorityPrepareDeathShareBRequest deathShare() {
    KeyAuthorityPrepareDeathShareBRequest r;
    r.bearerToken = kKaBearer;
    r.beneficiaryId = kBeneficiary;
    r.beneficiaryKeyCommitmentSha256 = kaDigest("beneficiary key");
    auto context = h.context(3, 5);
    context.operationId = "7a000000-0000-4000-8000-0000000000d4";
    context.idempotencyKey = "7a000000-0000-4000-8000-0000000000d5";
    r.context = context;
    r.deathShareBManifestSha256 = kaDigest("manifest");
    r.expectedMaterialCount = 2;
    r.z7PackKeyEnvelopeSha256 = kaDigest("envelope");
    r.materialId = kMaterial;
    r.preSend = [this](KeyAuthorityLifecyclePreSend preSend) -> QCoro::Task<void> {
      announced.push_back(preSend);
      co_return;
    };
    r.shareB = shareB;
    // Computed from the fixture's share, not from r.shareB later on. A case that swaps the share
    // and leaves this line's result in place therefore has a commitment that no longer fits.
    r.shareBCommitmentSha256 = base64UrlEncodeUnpadded(sha256(*shareB));
    r.stablePackByteSize = 4096;
    r.stablePackId = kPack;
    r.stablePackRootSha256 = kaDigest("pack root");
    return r;
  }

  KeyAuthorityHarness h;
  // Empty until a commit from commit() has reached its pre-send callback; dereferencing it before
  // that is undefined.
  std::optional<KeyAuthorityCanonicalBody> journal;
  std::vector<KeyAuthorityLifecyclePreSend> announced;
  // Shared and const: the request holds the same buffer as the fixture, which lets a test check
  // after the call that the caller's bytes are still 0xb7.
  std::shared_ptr<const Bytes> shareB = std::make_shared<const Bytes>(Bytes(32, 0xb7));
};

TEST_F(HeartbeatFixture, TheJournaledCommitBodyIsWhatTheKeyAuthorityReceivedAndReplaysWithAFreshProof) {
  // The fake applies the commit and then drops the answer. The caller can't tell this from a
  // commit that never arrived, which is the situation the journal is kept for.
  h.fake.commitThenLoseNextAnswer();
  try {
    h.run(h.client->commitHeartbeatGeneration(commit()));
    ADD_FAILURE() << "the answer was lost";
  } catch (const KeyAuthorityTransportException& error) {
    // No answer came, so the exception carries no HTTP status.
    EXPECT_FALSE(error.statusCode());
  }
  ASSERT_TRUE(journal);
  ASSERT_EQ(h.fake.posts().size(), 1u);
  const Bytes posted = h.fake.posts()[0].bodyAtArrival;
  // Compares decoded bytes rather than parsed JSON: member order and spacing have to survive,
  // because the digest on the next line is taken over these exact bytes.
  EXPECT_EQ(*base64UrlDecodeCanonical(journal->bodyBase64Url), posted);
  EXPECT_EQ(journal->bodySha256, base64UrlEncodeUnpadded(sha256(posted)));
  EXPECT_EQ(h.fake.owner(kKaOwnerId).releaseGeneration, 5);  // committed, answer lost

  // The replay gets nothing but the bearer token and the two journaled strings. The fake already
  // stands at release 5 while the body still expects 4, and the repeat must nevertheless be
  // answered with ACTIVE and status 200.
  const auto receipt =
      h.run(h.client->replayHeartbeatGenerationCommit(kKaBearer, journal->bodyBase64Url, journal->bodySha256));
  EXPECT_EQ(receipt.state, "ACTIVE");
  ASSERT_EQ(h.fake.posts().size(), 2u);
  EXPECT_EQ(h.fake.posts()[1].bodyAtArrival, posted);
  // Picks the nonce by position, the ninth header counted from one, so a change in the order of
  // the request headers has to be followed here.
  auto nonce = [](const FakeKeyAuthorityPost& p) { return p.request.headers.at(8).second; };
  EXPECT_NE(nonce(h.fake.posts()[0]), nonce(h.fake.posts()[1]));
  EXPECT_EQ(h.fake.posts()[1].answeredStatus, 200);
}

TEST_F(HeartbeatFixture, ABodyWrittenInAnotherMemberOrderDoesNotMatchItsDigest) {
  h.run(h.client->commitHeartbeatGeneration(commit()));
  ASSERT_EQ(announced.size(), 1u);
  // A copy, so that the recorded announcement keeps its body while the copy is altered.
  auto preSend = announced[0];
  Json reordered = Json::object();
  // Inserting this member first fixes its place at the front. The loop then overwrites it where it
  // stands and appends the others, so names and values stay equal and only the serialized order,
  // and with it the digest, differs.
  reordered["action"] = preSend.body["action"];
  for (auto it = preSend.body.begin(); it != preSend.body.end(); ++it) reordered[it.key()] = it.value();
  preSend.body = reordered;
  EXPECT_EQ(protocolFailureOf([&] { keyAuthorityHeartbeatCommitCanonicalBody(preSend); }),
            "Key Authority heartbeat commit body does not match its digest.");
  // The body is still the reordered one, yet the message is now the one for an invalid body: the
  // action is checked before the digest is compared.
  preSend.action = KeyAuthorityLifecycleAction::advanceCandidate;
  EXPECT_EQ(protocolFailureOf([&] { keyAuthorityHeartbeatCommitCanonicalBody(preSend); }),
            "Key Authority heartbeat commit body is invalid.");
}

TEST_F(HeartbeatFixture, CommitRefusalsBeforeSending) {
  struct Case {
    const char* name;
    std::function<void(KeyAuthorityCommitHeartbeatRequest&)> change;
    const char* message;
  };
  // Each entry breaks one value of a valid request. In the first, release 4 with expected release
  // 4 fails because 5 is required; the negative entries fail with the same message, while a zero
  // authority generation and a malformed digest have messages of their own.
  const Case cases[] = {
      {"release generation equal to the expected one", [](auto& r) { r.context.releaseGeneration = 4; },
       "Heartbeat release generation and death-share manifest are invalid."},
      {"negative expected release", [](auto& r) { r.expectedReleaseGeneration = -1; },
       "Heartbeat release generation and death-share manifest are invalid."},
      {"negative count", [](auto& r) { r.expectedMaterialCount = -1; },
       "Heartbeat release generation and death-share manifest are invalid."},
      {"authority generation 0", [](auto& r) { r.context.authorityGeneration = 0; },
       "Key Authority lifecycle generation is invalid."},
      {"manifest", [](auto& r) { r.deathShareBManifestSha256 = "m"; }, "deathShareBManifestSha256 is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one change can't hide behind the previous one.
    auto r = commit();
    c.change(r);
    EXPECT_EQ(protocolFailureOf([&] { h.run(h.client->commitHeartbeatGeneration(r)); }), c.message);
  }
  // A refused request must not be announced either: otherwise a caller would journal a commit that
  // was never going to be sent.
  EXPECT_TRUE(announced.empty());
  EXPECT_TRUE(h.fake.posts().empty());
  // Release 0 to 1 with no materials is a valid commit.
  h.fake.owner(kKaOwnerId).releaseGeneration = 0;
  // commit() sets 5, 4 and 2, so all three values are lowered together to 1, 0 and 0. This is the
  // lower edge of the ranges whose negative values are refused above.
  auto first = commit();
  first.context.releaseGeneration = 1;
  first.expectedReleaseGeneration = 0;
  first.expectedMaterialCount = 0;
  EXPECT_EQ(h.run(h.client->commitHeartbeatGeneration(first)).state, "ACTIVE");
}

TEST_F(HeartbeatFixture, AReplayedCommitAnsweredInAnotherStateIsRefused) {
  // Run only to fill the journal. The replays go to other harnesses whose owner still stands at 4,
  // so there the journaled body meets the state it expects.
  h.run(h.client->commitHeartbeatGeneration(commit()));
  KeyAuthorityHarness other;
  other.fake.owner(kKaOwnerId).releaseGeneration = 4;
  // A commit must come back as ACTIVE; another state is refused even though the rest of the answer
  // fits the request.
  other.fake.setTamper([](Json& a) { a["state"] = "COMMITTED"; });
  EXPECT_EQ(protocolFailureOf([&] {
              other.run(other.client->replayHeartbeatGenerationCommit(kKaBearer, journal->bodyBase64Url,
                                                                      journal->bodySha256));
            }),
            "Key Authority lifecycle response binding is invalid.");
  KeyAuthorityHarness third;
  third.fake.owner(kKaOwnerId).releaseGeneration = 4;
  // The journaled body expects release 4, so a payload that names 3 contradicts it, although the
  // members around the payload are unchanged.
  third.fake.setTamper([](Json& a) { a["receipt_payload"]["expected_release_generation"] = 3; });
  EXPECT_EQ(protocolFailureOf([&] {
              third.run(third.client->replayHeartbeatGenerationCommit(kKaBearer, journal->bodyBase64Url,
                                                                      journal->bodySha256));
            }),
            "Key Authority heartbeat receipt is invalid.");
}

// A heartbeat receipt that binds anything else than what was asked, each
// bound member changed in turn: in the payload the Key Authority signs (the
// signature and its digest hold, only the binding can refuse it) and in the
// answer around it. The live commit and its replay from the journal each
// refuse it with the receipt's own message.
TEST_F(HeartbeatFixture, AHeartbeatReceiptBindingAnythingElseThanTheRequestIsRefused) {
  h.run(h.client->commitHeartbeatGeneration(commit()));
  ASSERT_TRUE(journal);
  struct Case {
    const char* name;
    // Selects the hook: true alters the payload before it is signed, false alters the answer
    // around it.
    bool signedPayload;
    std::function<void(Json&)> change;
    const char* message;
  };
  // Makes a change that overwrites one member. Key and value are captured by copy, since the
  // closure outlives this call inside the case table.
  auto member = [](const char* key, Json value) { return [key, value](Json& j) { j[key] = value; }; };
  const char* kReceiptBinding = "Key Authority lifecycle receipt binding is invalid.";
  const char* kHeartbeatReceipt = "Key Authority heartbeat receipt is invalid.";
  const char* kResponseBinding = "Key Authority lifecycle response binding is invalid.";
  const char* kHeartbeatResponse = "Key Authority heartbeat response binding is invalid.";
  // The first entry is the control: with nothing altered the helper must report "no failure",
  // which shows that the later refusals come from the change alone. Replacement ids and digests
  // are well formed but belong to something else, so the comparison refuses them and not the
  // format check. Replacement numbers are one off the request: authority 4 for 3, expected release
  // 3 for 4, release 6 for 5, count 3 for 2.
  const Case cases[] = {
      {"unchanged", true, [](Json&) {}, "no failure"},
      {"payload version", true, member("version", "z7-lifecycle-receipt-v2"), kReceiptBinding},
      {"payload action", true, member("action", "advance_candidate"), kReceiptBinding},
      {"payload operation", true, member("operation_id", kKaDeviceId), kReceiptBinding},
      {"payload idempotency key", true, member("idempotency_key", kKaDeviceId), kReceiptBinding},
      {"payload owner", true, member("owner_id", kKaDeviceId), kReceiptBinding},
      {"payload body digest", true, member("body_sha256", kaDigest("another body")), kReceiptBinding},
      {"payload step-up policy", true, member("step_up_policy", "device-email-recent"), kReceiptBinding},
      {"payload e-mail confirmation", true, member("email_confirmed_at", "2026-03-01T12:00:00.000000Z"),
       "Unexpected lifecycle receipt email confirmation."},
      {"payload authority generation", true, member("authority_generation", 4),
       "Key Authority lifecycle authority generation is invalid."},
      {"payload expected release generation", true, member("expected_release_generation", 3), kHeartbeatReceipt},
      {"payload release generation", true, member("release_generation", 6), kHeartbeatReceipt},
      {"payload death-share manifest", true, member("death_share_b_manifest_sha256", kaDigest("another manifest")),
       kHeartbeatReceipt},
      {"payload material count", true, member("expected_material_count", 3), kHeartbeatReceipt},
      {"answer action", false, member("action", "advance_candidate"), kResponseBinding},
      {"answer operation", false, member("operation_id", kKaDeviceId), kResponseBinding},
      {"answer idempotency key", false, member("idempotency_key", kKaDeviceId), kResponseBinding},
      {"answer owner", false, member("owner_id", kKaDeviceId), kResponseBinding},
      {"answer authority generation", false, member("authority_generation", 4), kResponseBinding},
      {"answer release generation", false, member("release_generation", 6), kResponseBinding},
      {"answer state", false, member("state", "COMMITTED"), kResponseBinding},
      {"answer death-share manifest", false, member("death_share_b_manifest_sha256", kaDigest("another manifest")),
       kHeartbeatResponse},
      {"answer material count", false, member("expected_material_count", 3), kHeartbeatResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool replay : {false, true}) {
      SCOPED_TRACE(replay ? "replay" : "live");
      // One harness for each case and path, because a commit moves the stored release from 4 to 5
      // and an installed change would stay in force for the next round.
      KeyAuthorityHarness fresh;
      fresh.fake.owner(kKaOwnerId).releaseGeneration = 4;
      if (c.signedPayload) {
        fresh.fake.setSignedPayloadTamper(c.change);
      } else {
        fresh.fake.setTamper(c.change);
      }
      auto request = commit();
      // Without this the live commit would run the fixture's callback and overwrite the journal
      // that the replay rounds read.
      request.preSend = nullptr;
      EXPECT_EQ(protocolFailureOf([&] {
                  if (replay) {
                    fresh.run(fresh.client->replayHeartbeatGenerationCommit(kKaBearer, journal->bodyBase64Url,
                                                                            journal->bodySha256));
                  } else {
                    fresh.run(fresh.client->commitHeartbeatGeneration(request));
                  }
                }),
                c.message);
    }
  }
}

TEST_F(HeartbeatFixture, ReplayParser) {
  h.run(h.client->commitHeartbeatGeneration(commit()));
  // The journaled body parsed back, as the model for the cases. Each case alters a copy, so the
  // model stays valid throughout.
  const Json original = parseJson(textOf(*base64UrlDecodeCanonical(journal->bodyBase64Url)), "body");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  };
  // A valid body has 18 members: the 15 from lifecycleCommonMembers plus the expected release, the
  // manifest digest and the material count. Release 6 fails because the body expects 4 and so must
  // name 5. The case with e-mail time 0 also changes the policy, since under the MFA policy a 0
  // would already be refused for not being null.
  const Case cases[] = {
      {"19th member", [](Json& b) { b["extra"] = 1; }, "Key Authority protocol validation failed."},
      {"release two above", [](Json& b) { b["release_generation"] = 6; },
       "Canonical heartbeat commit release generation is invalid."},
      {"mfa with an e-mail time", [](Json& b) { b["email_confirmed_at"] = 5; },
       "Canonical MFA heartbeat commit cannot carry email confirmation."},
      {"e-mail time 0",
       [](Json& b) {
         b["step_up_policy"] = "device-email-recent";
         b["email_confirmed_at"] = 0;
       },
       "Canonical heartbeat commit email confirmation is invalid."},
      {"policy", [](Json& b) { b["step_up_policy"] = "password"; },
       "Canonical Key Authority step-up policy is invalid."},
      {"action", [](Json& b) { b["action"] = "advance_candidate"; },
       "Canonical Key Authority heartbeat commit request is invalid."},
      {"unknown action", [](Json& b) { b["action"] = "x"; }, "Key Authority lifecycle action is invalid."},
      {"purpose", [](Json& b) { b["purpose"] = "candidate-lifecycle"; },
       "Canonical Key Authority heartbeat commit request is invalid."},
      {"version", [](Json& b) { b["version"] = "z7-key-authority-v2"; },
       "Canonical Key Authority heartbeat commit request is invalid."},
      {"owner", [](Json& b) { b["owner_id"] = "x"; }, "owner_id is invalid."},
      {"manifest", [](Json& b) { b["death_share_b_manifest_sha256"] = "x"; },
       "death_share_b_manifest_sha256 is invalid."},
      {"authority 0", [](Json& b) { b["authority_generation"] = 0; }, "Key Authority protocol validation failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = original;
    c.change(body);
    // The digest passed below is taken over the altered bytes, so the digest check passes and the
    // refusal has to come from the content.
    const Bytes bytes = bytesOf(writeJson(body));
    EXPECT_EQ(protocolFailureOf([&] {
                KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(base64UrlEncodeUnpadded(bytes),
                                                                            base64UrlEncodeUnpadded(sha256(bytes)));
              }),
              c.message);
  }
  // A well-formed digest of something else: it gets past the format check and fails only when
  // compared with the body's hash.
  EXPECT_EQ(protocolFailureOf([&] {
              KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(journal->bodyBase64Url, kaDigest("x"));
            }),
            "Canonical Key Authority request body does not match its digest.");
  // The digest is right here, but padding is not part of the canonical encoding, so the text is
  // refused while it is being decoded.
  EXPECT_EQ(protocolFailureOf([&] {
              KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(journal->bodyBase64Url + "=",
                                                                          journal->bodySha256);
            }),
            "Canonical Key Authority request body is invalid.");
  // The digest's format is checked before the body is looked at, hence a message that names the
  // digest argument.
  EXPECT_EQ(protocolFailureOf(
                [&] { KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(journal->bodyBase64Url, "x"); }),
            "canonicalBodySha256 is invalid.");
  // The untouched journal has to parse into the numbers commit() put in: authority 3, release 4 to
  // 5, two materials.
  const auto parsed =
      KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(journal->bodyBase64Url, journal->bodySha256);
  EXPECT_EQ(parsed.expectedReleaseGeneration, 4);
  EXPECT_EQ(parsed.context.releaseGeneration, 5);
  EXPECT_EQ(parsed.context.authorityGeneration, 3);
  EXPECT_EQ(parsed.expectedMaterialCount, 2);
}

// Every app-owned buffer that held Share B, read after the operation ended.
struct WipedBuffers {
  std::vector<std::pair<std::string, Bytes>> seen;
  // The returned callback holds this object's address, so the object must stay where it is while
  // an operation reports to it. It copies the bytes at the moment of the report, since a view
  // would not keep the buffer alive.
  KeyAuthorityClient::WipeObserver observer() {
    return
        [this](std::string_view name, ByteView bytes) { seen.emplace_back(name, Bytes(bytes.begin(), bytes.end())); };
  }
  // A set, so a buffer name that is reported more than once counts once.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& [name, bytes] : seen) out.insert(name);
    return out;
  }
  // An empty snapshot counts as a failure, and so does having seen no buffer at all; otherwise the
  // check would pass without having tested anything.
  bool allZero() const {
    for (const auto& [name, bytes] : seen) {
      if (bytes.empty() || bytes != Bytes(bytes.size(), 0)) return false;
    }
    return !seen.empty();
  }
};

TEST_F(HeartbeatFixture, ShareBNeverReachesThePreSendAndEveryBufferIsZeroAfterwards) {
  // Both endings are run because the buffers must be wiped on the exception path as well as after
  // a normal return.
  for (bool lose : {false, true}) {
    SCOPED_TRACE(lose ? "transport failure" : "success");
    KeyAuthorityHarness fresh;
    // The list belongs to the fixture and outlives the round, whereas the harness is new; without
    // the reset the second round would count two announcements.
    announced.clear();
    WipedBuffers wiped;
    fresh.client->setWipeObserver(wiped.observer());
    if (lose) fresh.fake.commitThenLoseNextAnswer();
    auto r = deathShare();
    if (lose) {
      EXPECT_THROW(fresh.run(fresh.client->prepareDeathShareB(r)), KeyAuthorityTransportException);
    } else {
      EXPECT_EQ(fresh.run(fresh.client->prepareDeathShareB(r)).state, "ACTIVE");
    }
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_FALSE(announced[0].body.contains("share_b_secret_base64"));
    // Pins the number of announced members; the secret would be a 26th.
    EXPECT_EQ(announced[0].body.size(), 25u);
    ASSERT_EQ(fresh.fake.posts().size(), 1u);
    const auto& arrived = fresh.fake.posts()[0];
    // Shows that the share really was sent. Without this, a client that left the secret out would
    // pass the checks for zeroed buffers.
    EXPECT_NE(textOf(arrived.bodyAtArrival).find(base64UrlEncodeUnpadded(*shareB)), std::string::npos);
    // The transport's copy, read back from the transport.
    EXPECT_EQ(*arrived.request.body, Bytes(arrived.bodyAtArrival.size(), 0));
    // An exact set: a buffer that is no longer reported fails the test, and so does a new one
    // until its name is added here.
    EXPECT_EQ(wiped.names(), (std::set<std::string>{"secret member", "encoded body", "body bytes", "posted body",
                                                    "transport body", "share b copy", "share b text"}));
    EXPECT_TRUE(wiped.allZero());
    // The caller's buffer is the caller's.
    EXPECT_EQ(*shareB, Bytes(32, 0xb7));
    // Holds in the lost-answer round too, because the fake stores the share before it drops the
    // answer.
    EXPECT_EQ(fresh.fake.owner(kKaOwnerId).deathShares.at(kMaterial), *shareB);
  }
}

TEST_F(HeartbeatFixture, DeathShareRefusalsBeforeSending) {
  struct Case {
    const char* name;
    std::function<void(KeyAuthorityPrepareDeathShareBRequest&)> change;
    const char* message;
  };
  // The share must be exactly 32 bytes, which 31 and 33 test from both sides. Those two no longer
  // fit the commitment either, but get the material message, so the length is checked first.
  // Thirty-two bytes of 1 pass the length check and then fail against the commitment of the 0xb7
  // share.
  const Case cases[] = {
      {"31 bytes", [](auto& r) { r.shareB = std::make_shared<const Bytes>(Bytes(31, 1)); },
       "Death-share material is invalid."},
      {"33 bytes", [](auto& r) { r.shareB = std::make_shared<const Bytes>(Bytes(33, 1)); },
       "Death-share material is invalid."},
      {"byte size 0", [](auto& r) { r.stablePackByteSize = 0; }, "Death-share material is invalid."},
      {"no materials", [](auto& r) { r.expectedMaterialCount = 0; }, "Death-share material is invalid."},
      {"other share", [](auto& r) { r.shareB = std::make_shared<const Bytes>(Bytes(32, 1)); },
       "Death share B does not match its commitment."},
      {"material id", [](auto& r) { r.materialId = "x"; }, "materialId is invalid."},
      {"pack root", [](auto& r) { r.stablePackRootSha256 = "x"; }, "stablePackRootSha256 is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deathShare();
    c.change(r);
    EXPECT_EQ(protocolFailureOf([&] { h.run(h.client->prepareDeathShareB(r)); }), c.message);
  }
  EXPECT_TRUE(h.fake.posts().empty());
  EXPECT_TRUE(announced.empty());
}

TEST_F(HeartbeatFixture, ADeathShareReceiptMustCommitTheExpectedShare) {
  // Changes the commitment inside the receipt payload; the second half changes it in the answer
  // around the payload, where the member has another name. The two messages tell which comparison
  // refused it.
  h.fake.setTamper([](Json& a) { a["receipt_payload"]["material_commitment_sha256"] = kaDigest("other"); });
  EXPECT_EQ(protocolFailureOf([&] { h.run(h.client->prepareDeathShareB(deathShare())); }),
            "Key Authority death-share receipt is invalid.");
  // A second harness, because the change installed on the first one would otherwise still apply.
  KeyAuthorityHarness other;
  other.fake.setTamper([](Json& a) { a["share_b_commitment_sha256"] = kaDigest("other"); });
  EXPECT_EQ(protocolFailureOf([&] { other.run(other.client->prepareDeathShareB(deathShare())); }),
            "Key Authority death-share response binding is invalid.");
}

TEST_F(HeartbeatFixture, ReleaseHeadAdoption) {
  Json authorization = Json::object();
  authorization["owner_id"] = kKaOwnerId;
  authorization["operation_id"] = kKaOperationId;
  authorization["idempotency_key"] = kKaIdempotencyKey;
  authorization["device_id"] = kKaDeviceId;
  authorization["device_generation"] = kKaDeviceGeneration;
  authorization["client_install_id"] = kKaInstallId;
  authorization["authority_generation"] = 3;
  authorization["expected_release_generation"] = 4;
  authorization["authorization_challenge_id"] = "7a000000-0000-4000-8000-0000000000e1";
  // Builds the canonical body around a binding. The e-mail argument decides the policy: null gives
  // the MFA policy, anything else the recent device e-mail policy, so policy and time always agree
  // in kind.
  auto bodyOf = [](const Json& binding, Json email) {
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "adopt_heartbeat_release_head";
    b["binding"] = binding;
    b["step_up_policy"] = email.is_null() ? "mfa-aal2" : "device-email-recent";
    b["email_confirmed_at"] = email;
    return bytesOf(writeJson(b));
  };
  // The authorization starts from the complete outer object and not from the binding argument, so
  // an altered binding disagrees with it. The digest is computed from the body just built and
  // therefore always fits; it can only be added outside the body, as a body can't contain its own
  // hash.
  auto adopt = [&](KeyAuthorityHarness& harness, Json binding, Json email) {
    const Bytes body = bodyOf(binding, email);
    Json auth = authorization;
    auth["adoption_body_sha256"] = base64UrlEncodeUnpadded(sha256(body));
    return harness.run(
        harness.client->adoptHeartbeatReleaseHeadCanonical(kKaBearer, auth, body, auth["adoption_body_sha256"]));
  };
  const Json receipt = adopt(h, authorization, nullptr);
  EXPECT_EQ(receipt["payload"]["action"], "adopt_heartbeat_release_head");
  // A binding with one member too many, and below it one with a member missing: both must be
  // refused as a changed binding.
  Json withDigest = authorization;
  withDigest["adoption_body_sha256"] = kaDigest("x");
  Json lacking = authorization;
  lacking.erase("device_id");
  EXPECT_EQ(protocolFailureOf([&] { adopt(h, lacking, nullptr); }), "Release head adoption canonical binding changed.");
  EXPECT_EQ(protocolFailureOf([&] { adopt(h, withDigest, nullptr); }),
            "Release head adoption canonical binding changed.");
  // One above 9999999999, the highest time that requireStepUpEmailMember accepts.
  EXPECT_EQ(protocolFailureOf([&] { adopt(h, authorization, 10000000000); }),
            "Release head adoption step-up policy is invalid.");
  KeyAuthorityHarness other;
  // The response must have exactly the known members; an unknown one is refused even if the others
  // are right.
  other.fake.setTamper([](Json& a) { a["extra"] = 1; });
  EXPECT_EQ(protocolFailureOf([&] { adopt(other, authorization, nullptr); }),
            "Release head adoption response is invalid.");
}

}  // namespace
}  // namespace zelvane
