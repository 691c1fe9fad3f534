/*
 * Runs the level-2 recovery call against a fake Key Authority, covering acceptance, refusals
 * before sending and shares sealed for an earlier challenge. The fixture builds a valid body, and
 * each test spoils one thing in the body, the call's arguments or, through the fake's tamper hook,
 * the answer. recover() encodes the body and computes its digest last, so an edited body still
 * passes the digest check and reaches the check under test. Tests that tamper use a harness of
 * their own, which keeps one altered answer from affecting another case.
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

// The three ids differ only in their last digits, yet each is distinct, so taking the parent or
// the earlier challenge for the current one shows up in the comparisons.
const std::string kParent = "7a000000-0000-4000-8000-000000000091";
const std::string kChallenge = "7a000000-0000-4000-8000-000000000092";
const std::string kEarlier = "7a000000-0000-4000-8000-000000000093";
const Bytes kSigningKey(32, 0x41);

struct Level2Fixture : ::testing::Test {
  // The defaults give a body the client accepts. The parameters let a test move the challenge in
  // time or set the authority generation, for which 0 is refused.
  Json body(std::int64_t issuedAt = kKaStart, std::int64_t authority = 3) const {
    Json jwk = Json::object();
    jwk["kty"] = "EC";
    jwk["crv"] = "P-256";
    jwk["x"] = base64UrlEncodeUnpadded(h.recipient.publicKey().x());
    jwk["y"] = base64UrlEncodeUnpadded(h.recipient.publicKey().y());
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "recover_owner_key_share";
    b["operation_id"] = kKaOperationId;
    b["idempotency_key"] = kKaIdempotencyKey;
    b["owner_id"] = kKaOwnerId;
    b["recovery_parent_id"] = kParent;
    b["device_id"] = kKaDeviceId;
    b["client_install_id"] = kKaInstallId;
    b["device_generation"] = kKaDeviceGeneration;
    b["authority_generation"] = authority;
    b["material_class"] = "Z7_FACTOR_SPLIT";
    b["purpose"] = "level2-owner-key";
    b["challenge_id"] = kChallenge;
    b["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x42));
    b["challenge_issued_at"] = issuedAt;
    // The expiry follows the issue time, so moving `issuedAt` shifts the whole 600-second window.
    b["challenge_expires_at"] = issuedAt + 600;
    b["target_signing_public_key"] = base64UrlEncodeUnpadded(kSigningKey);
    b["target_signing_key_sha256"] = base64UrlEncodeUnpadded(sha256(kSigningKey));
    b["target_sealing_public_jwk"] = jwk;
    b["target_sealing_key_sha256"] = h.recipientThumbprint();
    return b;
  }
  // Posts the body targeting `harness`'s installation key.
  KeyAuthorityLevel2OwnerKeyRecoveryResponse recover(KeyAuthorityHarness& harness, Json b, bool replay = false,
                                                     std::optional<std::string> thumbprint = std::nullopt) {
    // body() always writes the key of the fixture's own harness. Another harness has its own
    // recipient, so its key and thumbprint are put in here; the copy taken by value leaves the
    // caller's body alone.
    b["target_sealing_public_jwk"]["x"] = base64UrlEncodeUnpadded(harness.recipient.publicKey().x());
    b["target_sealing_public_jwk"]["y"] = base64UrlEncodeUnpadded(harness.recipient.publicKey().y());
    b["target_sealing_key_sha256"] = harness.recipientThumbprint();
    const Bytes bytes = bytesOf(writeJson(b));
    return harness.run(harness.client->recoverOwnerKeyShareFromCanonicalBody(
        replay, kKaBearer, base64UrlEncodeUnpadded(bytes), base64UrlEncodeUnpadded(sha256(bytes)),
        thumbprint.value_or(harness.recipientThumbprint())));
  }
  KeyAuthorityHarness h;
};

TEST_F(Level2Fixture, TheShareAnswersThisChallenge) {
  const auto r = recover(h, body());
  EXPECT_FALSE(r.replayed);
  EXPECT_EQ(r.recoveryParentId, kParent);
  EXPECT_EQ(r.sealedFactorResponse.sealedFactor.purpose, KeyAuthorityPurpose::level2OwnerKey);
  EXPECT_EQ(r.sealedFactorResponse.challengeId, kChallenge);
  // The commitment is the digest of the share the fake holds for this owner, so the test ties the
  // result to real share bytes.
  EXPECT_EQ(r.shareCommitmentSha256, base64UrlEncodeUnpadded(sha256(h.fake.owner(kKaOwnerId).level2ShareB)));
  EXPECT_EQ(r.response.size(), 21u);
  // An empty commit receipt is the app server's to judge when the share names this challenge.
  KeyAuthorityHarness other;
  other.fake.setTamper([](Json& a) { a["receipt_payload"] = Json::object(); });
  EXPECT_FALSE(recover(other, body()).replayed);
}

TEST_F(Level2Fixture, RefusalsBeforeSending) {
  Json wrongTarget = body();
  // The body itself is consistent; only the thumbprint passed beside it differs, which isolates
  // the comparison with the caller's expected key.
  EXPECT_EQ(protocolFailureOf([&] { recover(h, wrongTarget, false, kaDigest("another installation")); }),
            "Key Authority protocol validation failed.");
  EXPECT_EQ(protocolFailureOf([&] { recover(h, body(kKaStart, 0)); }), "Key Authority protocol validation failed.");
  Json badKey = body();
  // One byte short of the 32 required, so the member fails with its own text before its digest is
  // compared.
  badKey["target_signing_public_key"] = base64UrlEncodeUnpadded(Bytes(31, 1));
  EXPECT_EQ(protocolFailureOf([&] { recover(h, badKey); }), "target_signing_public_key is invalid.");
  const Bytes bytes = bytesOf(writeJson(body()));
  // kaDigest("x") has the form of a digest and passes the argument check; only the comparison with
  // the real bytes refuses it.
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->recoverOwnerKeyShareFromCanonicalBody(false, kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                                    kaDigest("x"), h.recipientThumbprint()));
            }),
            "Canonical Level 2 recovery request digest does not match.");
  // Goes with its correct digest, so the call gets past that check and fails because an array is
  // not an object.
  const Bytes array = bytesOf("[]");
  EXPECT_EQ(protocolFailureOf([&] {
              h.run(h.client->recoverOwnerKeyShareFromCanonicalBody(false, kKaBearer, base64UrlEncodeUnpadded(array),
                                                                    base64UrlEncodeUnpadded(sha256(array)),
                                                                    h.recipientThumbprint()));
            }),
            "Canonical Level 2 recovery request is invalid.");
  // Expired: refused without the replay choice, accepted with it until 173100 s after the issue.
  const std::int64_t issued = kKaStart - 173100;
  EXPECT_EQ(protocolFailureOf([&] { recover(h, body(issued)); }), "Key Authority protocol validation failed.");
  // Must stand before the accepted replay below, which does post. It shows that none of the
  // refusals above sent anything.
  EXPECT_TRUE(h.fake.posts().empty());
  EXPECT_TRUE(recover(h, body(issued), true).replayed);
  EXPECT_EQ(protocolFailureOf([&] { recover(h, body(issued - 1), true); }),
            "Key Authority protocol validation failed.");
}

TEST_F(Level2Fixture, AShareSealedForAnEarlierChallengeNeedsItsCommitReceipt) {
  // Moves the share and the receipt to the same earlier challenge and leaves the rest of the
  // receipt bound to this request, which is the one combination the client accepts.
  auto earlier = [](Json& a) {
    a["sealed_share_b"]["challenge_id"] = kEarlier;
    a["receipt_payload"]["challenge_id"] = kEarlier;
  };
  KeyAuthorityHarness first;
  first.fake.setTamper(earlier);
  const auto r = recover(first, body());
  // The replay choice was not given, so the earlier challenge alone sets this flag.
  EXPECT_TRUE(r.replayed);
  EXPECT_EQ(r.sealedFactorResponse.challengeId, kEarlier);
  EXPECT_EQ(r.sealedFactorResponse.sealedFactor.challengeId, kEarlier);

  struct Case {
    const char* name;
    std::function<void(Json&)> tamper;
  };
  // The first case changes only the share, so the receipt still names the current challenge. The
  // next four start from the accepted combination and break a single binding each. The last keeps
  // the current challenge, so its refusal comes from the share's purpose and not from the receipt.
  const Case cases[] = {
      {"receipt names another challenge", [](Json& a) { a["sealed_share_b"]["challenge_id"] = kEarlier; }},
      {"receipt of another request",
       [earlier](Json& a) {
         earlier(a);
         a["receipt_payload"]["recovery_parent_id"] = kKaOwnerId;
       }},
      {"receipt of another share",
       [earlier](Json& a) {
         earlier(a);
         a["receipt_payload"]["sealed_share_b_sha256"] = kaDigest("x");
       }},
      {"receipt of another target",
       [earlier](Json& a) {
         earlier(a);
         a["receipt_payload"]["target_sealing_key_sha256"] = kaDigest("x");
       }},
      {"share of another expiry",
       [earlier](Json& a) {
         earlier(a);
         // One second off the expiry in the receipt is enough for a refusal.
         a["sealed_share_b"]["expires_at"] = a["sealed_share_b"]["expires_at"].get<std::int64_t>() - 1;
       }},
      {"live-factor share", [](Json& a) { a["sealed_share_b"]["purpose"] = "live-factor"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAuthorityHarness fresh;
    fresh.fake.setTamper(c.tamper);
    EXPECT_EQ(protocolFailureOf([&] { recover(fresh, body()); }), "Key Authority protocol validation failed.");
  }
  KeyAuthorityHarness shareReference;
  // A malformed reference is refused when the answer's members are read, before the share is
  // looked at, hence the member's own text.
  shareReference.fake.setTamper([](Json& a) { a["share_b_reference"] = "x"; });
  EXPECT_EQ(protocolFailureOf([&] { recover(shareReference, body()); }), "share_b_reference is invalid.");
}

}  // namespace
}  // namespace zelvane
