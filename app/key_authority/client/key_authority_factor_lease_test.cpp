/*
 * Drives the client's factor-lease path from start to finish against the harness's fake Key
 * Authority. LeaseFixture builds a reserve body, reserve sends its bytes with their digest,
 * consumeOf turns the returned challenge into a consume request, and openSealed decrypts the
 * answer with the recipient key. The refusal tests change one thing at a time and compare the
 * exact failure message, often with the number of posts that reached the fake. The table tests
 * give every case its own harness, so posts and tampering do not carry over.
 */
#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/native/key_authority_sealed_factor_label.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

const std::string kChallenge = "7a000000-0000-4000-8000-0000000000b1";
// Sixteen bytes become 22 characters of base64url, with the padding left off.
const std::string kNonce = base64UrlEncodeUnpadded(Bytes(16, 0x4e));

// Opens a sealed factor with the installation's recipient key, building the
// associated data from the test's own lines.
Bytes openSealed(const P256PrivateKey& recipient, const KeyAuthoritySealedFactor& f) {
  // Spelled out by hand rather than through client code, so a change in the client's line order,
  // labels or final newline shows up here. The text must match byte for byte, because it feeds the
  // digest check, the key derivation and the decryption.
  const std::string aad = "zelvane.z7.sealed-key.p256-hkdf-aesgcm.v1\npurpose:" + std::string(wireValue(f.purpose)) +
                          "\nowner:" + f.ownerId + "\nrecipient:" + f.recipientId +
                          "\ngeneration:" + std::to_string(f.generation) + "\nkey-reference:" + f.keyReference +
                          "\nchallenge:" + f.challengeId +
                          "\nexpires-at:" + std::to_string(f.expiresAt.secondsSinceEpoch()) +
                          "\nrecipient-key-sha256:" + f.recipientKeySha256 + "\n";
  // Separates the two ways to fail: a mismatch here points to the associated data, while a failure
  // only in the decryption points to the key, nonce or ciphertext.
  EXPECT_EQ(base64UrlEncodeUnpadded(sha256(bytesOf(aad))), f.aadSha256);
  const auto peer =
      P256PublicKey::fromJwkCoordinates(*base64UrlDecodeCanonical(f.ephemeralPublicKey["x"].get<std::string>()),
                                        *base64UrlDecodeCanonical(f.ephemeralPublicKey["y"].get<std::string>()));
  // The associated data is also the HKDF info, so changing any bound field, such as the
  // generation, yields a different 32-byte AES key.
  const Bytes key =
      hkdfSha256(p256EcdhSharedSecret(recipient, peer), sha256(bytesOf(kZ7SealedFactorSaltLabel)), bytesOf(aad), 32);
  auto plain =
      aes256GcmDecrypt(key, *base64UrlDecodeCanonical(f.nonce), *base64UrlDecodeCanonical(f.ciphertext), bytesOf(aad));
  // A failed GCM tag check gives empty bytes, which the caller's comparison with the live factor
  // then reports.
  return plain.value_or(Bytes{});
}

// Holds one harness per test; GoogleTest builds a new fixture object for each TEST_F.
struct LeaseFixture : ::testing::Test {
  // Both offsets are seconds and the lifetime counts from the issue, not from now. With (-10, 600)
  // the body is issued at now - 10 and expires at now + 590.
  Json leaseBody(std::int64_t issuedOffset = 0, std::int64_t lifetime = 300) const {
    const std::int64_t now = h.scheduler.clock().now().secondsSinceEpoch();
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "reserve_factor_lease";
    b["operation_id"] = kKaOperationId;
    b["idempotency_key"] = kKaIdempotencyKey;
    b["owner_id"] = kKaOwnerId;
    b["device_id"] = kKaDeviceId;
    b["device_generation"] = kKaDeviceGeneration;
    b["client_install_id"] = kKaInstallId;
    b["generation"] = 3;
    b["purpose"] = "live-factor";
    b["challenge_id"] = kChallenge;
    b["challenge_nonce"] = kNonce;
    b["issued_at"] = now + issuedOffset;
    b["expires_at"] = now + issuedOffset + lifetime;
    b["step_up_policy"] = "mfa-aal2";
    b["email_confirmed_at"] = nullptr;
    return b;
  }
  KeyAuthorityFactorLeaseChallenge reserve(const Json& body) {
    // Text and digest must come from this one serialisation, since the client checks the digest
    // against the decoded bytes.
    const Bytes bytes = bytesOf(writeJson(body));
    return h.run(h.client->reserveFactorLeaseFromCanonicalBody(
        kKaBearer, base64UrlEncodeUnpadded(bytes), base64UrlEncodeUnpadded(sha256(bytes)), h.recipientThumbprint()));
  }
  KeyAuthorityConsumeFactorLeaseRequest consumeOf(const KeyAuthorityFactorLeaseChallenge& c) {
    // Positional initialisation: the values follow the declaration order of the request's members,
    // so a reordered struct needs this list changed too.
    return {kKaBearer,         c.expiresAt,        c.challengeId, c.challengeNonce,
            c.clientInstallId, c.deviceGeneration, c.deviceId,    h.recipientThumbprint(),
            c.generation,      c.idempotencyKey,   c.operationId, c.ownerId};
  }
  KeyAuthorityHarness h;
};

TEST_F(LeaseFixture, AReserveAndConsumeGiveASealedFactorThatOpensToTheLiveFactor) {
  const auto challenge = reserve(leaseBody());
  EXPECT_EQ(challenge.challengeId, kChallenge);
  EXPECT_EQ(challenge.authoritativeDeviceKeyThumbprint, h.recipientThumbprint());
  const auto sealed = h.run(h.client->consumeFactorLease(consumeOf(challenge)));
  // Fatal on purpose: the next check indexes posts()[1], which exists only if both the reserve and
  // the consume arrived.
  ASSERT_EQ(h.fake.posts().size(), 2u) << h.fake.lastRefusal();
  // Compares the raw text, so member order and the absence of spaces count as well as the values.
  // The expiry is kKaStart + 300 because leaseBody was issued at the harness's start time with the
  // default lifetime.
  EXPECT_EQ(
      textOf(h.fake.posts()[1].bodyAtArrival),
      "{\"version\":\"z7-key-authority-v1\",\"action\":\"consume_factor_lease\","
      "\"operation_id\":\"7a000000-0000-4000-8000-000000000004\","
      "\"idempotency_key\":\"7a000000-0000-4000-8000-000000000005\","
      "\"owner_id\":\"7a000000-0000-4000-8000-000000000001\",\"device_id\":\"7a000000-0000-4000-8000-000000000002\","
      "\"device_generation\":2,\"client_install_id\":\"7a000000-0000-4000-8000-000000000003\",\"generation\":3,"
      "\"purpose\":\"live-factor\",\"challenge_id\":\"" +
          kChallenge + "\",\"challenge_nonce\":\"" + kNonce + "\",\"expires_at\":" + std::to_string(kKaStart + 300) +
          "}");
  // Key 3 is the generation that leaseBody asks for.
  const auto& live = h.fake.owner(kKaOwnerId).liveFactors.at(3);
  EXPECT_EQ(sealed.factorReference, live.reference);
  EXPECT_EQ(sealed.factorCommitmentSha256, base64UrlEncodeUnpadded(sha256(live.factor)));
  EXPECT_EQ(sealed.sealedFactor.purpose, KeyAuthorityPurpose::liveFactor);
  // Exactly four members; SealedFactorMembers adds a fifth, d, and expects a refusal.
  EXPECT_EQ(sealed.sealedFactor.ephemeralPublicKey.size(), 4u);
  EXPECT_EQ(openSealed(h.recipient, sealed.sealedFactor), live.factor);
}

TEST_F(LeaseFixture, ChallengeWindowOfTheLeaseBody) {
  struct Case {
    const char* name;
    std::int64_t issuedOffset;
    std::int64_t lifetime;
    bool ok;
  };
  // Pairs on either side of each limit: the issue may lie 60 s ahead, the window may span 600 s,
  // and the expiry must be later than now. For example, -300 + 300 expires at now and fails, while
  // -299 + 300 leaves one second and passes. The last row expires at now + 5, still in the future,
  // so it fails only because the issue at now + 10 comes later.
  const Case cases[] = {
      {"issued 60 s ahead", 60, 300, true},   {"issued 61 s ahead", 61, 300, false},
      {"600 s window", -10, 600, true},       {"601 s window", -10, 601, false},
      {"expires now", -300, 300, false},      {"expires in a second", -299, 300, true},
      {"issued after expiry", 10, -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body takes its times from h's clock but is judged by the clock of fresh, so the offsets
    // hold only while both stand at the same start time.
    KeyAuthorityHarness fresh;
    Json body = leaseBody(c.issuedOffset, c.lifetime);
    const Bytes bytes = bytesOf(writeJson(body));
    const auto failure = protocolFailureOf([&] {
      fresh.run(fresh.client->reserveFactorLeaseFromCanonicalBody(kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                                  base64UrlEncodeUnpadded(sha256(bytes)),
                                                                  fresh.recipientThumbprint()));
    });
    EXPECT_EQ(failure, c.ok ? "no failure" : "Key Authority protocol validation failed.");
    // A refused body must fail before anything is sent, hence zero posts.
    EXPECT_EQ(fresh.fake.posts().size(), c.ok ? 1u : 0u);
  }
  // The expired replay that only the level-2 share allows: 173100 s after the issue.
  const auto now = UtcInstant::fromSeconds(kKaStart);
  // The first call has issue at now - 173100 and expiry at now - 172500. The second moves both
  // back one second, as 599 - 1 keeps the expiry 600 s after the issue, so age alone causes the
  // refusal. The third repeats the first call's times without the final true and is refused.
  const auto issued = now - std::chrono::seconds(173100);
  EXPECT_NO_THROW(ka::validateChallenge(issued + std::chrono::seconds(600), issued, now, true));
  EXPECT_EQ(protocolFailureOf([&] {
              ka::validateChallenge(issued + std::chrono::seconds(599), issued - std::chrono::seconds(1), now, true);
            }),
            "Key Authority protocol validation failed.");
  EXPECT_EQ(protocolFailureOf([&] { ka::validateChallenge(issued + std::chrono::seconds(600), issued, now); }),
            "Key Authority protocol validation failed.");
}

TEST_F(LeaseFixture, StepUpEmailOfTheLeaseBody) {
  const std::int64_t now = kKaStart;
  struct Case {
    const char* name;
    const char* policy;
    Json email;
    // Null means the reserve is expected to succeed.
    const char* message;
  };
  // The email time is measured against the issue, which equals now here. The recent policy accepts
  // the issue second itself and the chain policy reaches back 14400 s inclusive. A recent time
  // after the issue has its own message; the other refusals share the general one.
  const Case cases[] = {
      {"mfa with null", "mfa-aal2", nullptr, nullptr},
      {"mfa with a time", "mfa-aal2", now, "Key Authority protocol validation failed."},
      {"recent at the issue", "device-email-recent", now, nullptr},
      {"recent a second after the issue", "device-email-recent", now + 1,
       "Canonical factor-lease email authorization is invalid."},
      {"recent with null", "device-email-recent", nullptr, "Key Authority protocol validation failed."},
      {"chain 14400 s before", "device-email-chain", now - 14400, nullptr},
      {"chain 14401 s before", "device-email-chain", now - 14401, "Key Authority protocol validation failed."},
      {"chain after the issue", "device-email-chain", now + 1, "Key Authority protocol validation failed."},
      {"e-mail as text", "device-email-chain", "1", "Key Authority protocol validation failed."},
      {"unknown policy", "password", nullptr, "Key Authority protocol validation failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAuthorityHarness fresh;
    Json body = leaseBody();
    body["step_up_policy"] = c.policy;
    body["email_confirmed_at"] = c.email;
    const Bytes bytes = bytesOf(writeJson(body));
    EXPECT_EQ(protocolFailureOf([&] {
                fresh.run(fresh.client->reserveFactorLeaseFromCanonicalBody(kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                                            base64UrlEncodeUnpadded(sha256(bytes)),
                                                                            fresh.recipientThumbprint()));
              }),
              c.message ? c.message : "no failure");
  }
}

TEST_F(LeaseFixture, CanonicalBodyIntake) {
  const Bytes bytes = bytesOf(writeJson(leaseBody()));
  const std::string text = base64UrlEncodeUnpadded(bytes);
  const std::string digest = base64UrlEncodeUnpadded(sha256(bytes));
  // Starts from a valid triple, so each call below can spoil one argument and show which check
  // answers.
  auto reserveText = [&](const std::string& t, const std::string& d, const std::string& thumbprint) {
    return protocolFailureOf(
        [&] { h.run(h.client->reserveFactorLeaseFromCanonicalBody(kKaBearer, t, d, thumbprint)); });
  };
  EXPECT_EQ(reserveText(text + "=", digest, h.recipientThumbprint()),
            "Canonical Key Authority request body is invalid.");
  EXPECT_EQ(reserveText(text + "*", digest, h.recipientThumbprint()),
            "Canonical Key Authority request body is invalid.");
  // One character over the limit: 87383 characters would decode to 65537 bytes. All are valid
  // base64url, so length is the only thing wrong.
  EXPECT_EQ(reserveText(std::string(87383, 'A'), digest, h.recipientThumbprint()),
            "Canonical Key Authority request body is invalid.");
  EXPECT_EQ(reserveText("", digest, h.recipientThumbprint()), "Canonical Key Authority request body is invalid.");
  // Well formed but belonging to other bytes, so it reaches the comparison; the bare "x" further
  // down already fails as a digest.
  EXPECT_EQ(reserveText(text, kaDigest("x"), h.recipientThumbprint()),
            "Canonical factor-lease request body digest does not match.");
  EXPECT_EQ(reserveText(text, digest, "x"), "expectedDeviceKeyThumbprint is invalid.");
  EXPECT_EQ(reserveText(text, "x", h.recipientThumbprint()), "canonicalBodySha256 is invalid.");
  // The digest matches and the JSON parses, but the top level is not an object.
  const Bytes array = bytesOf("[1,2]");
  EXPECT_EQ(
      reserveText(base64UrlEncodeUnpadded(array), base64UrlEncodeUnpadded(sha256(array)), h.recipientThumbprint()),
      "Canonical factor-lease request body is invalid.");
  // Null is a legal value for this member, but leaving the member out is not.
  Json missing = leaseBody();
  missing.erase("email_confirmed_at");
  const Bytes m = bytesOf(writeJson(missing));
  EXPECT_EQ(reserveText(base64UrlEncodeUnpadded(m), base64UrlEncodeUnpadded(sha256(m)), h.recipientThumbprint()),
            "Key Authority protocol validation failed.");
  // 87382 characters decode to 65536 bytes and pass intake.
  EXPECT_EQ(ka::decodeCanonicalRequestBody(base64UrlEncodeUnpadded(Bytes(65536, 'x'))).size(), 65536u);
  EXPECT_TRUE(h.fake.posts().empty());
}

TEST_F(LeaseFixture, ConsumingAChallengeThatExpiresNowIsRefused) {
  // Issued at now - 300 with a 301 s lifetime, the challenge has one second left when reserved.
  // Advancing the clock by one second makes expiry equal now, which already counts as expired, and
  // the consume is never posted.
  const auto challenge = reserve(leaseBody(-300, 301));
  h.scheduler.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(protocolFailureOf([&] { h.run(h.client->consumeFactorLease(consumeOf(challenge))); }),
            "Key Authority challengeExpiresAt is invalid.");
  EXPECT_EQ(h.fake.posts().size(), 1u);
}

// The sealed factor's members, each changed by the Key Authority.
TEST_F(LeaseFixture, SealedFactorMembers) {
  struct Case {
    const char* name;
    // Edits the fake's JSON answer in place before the client reads it.
    std::function<void(Json&)> tamper;
    const char* message;
  };
  auto sealed = [](const char* key, Json value) { return [key, value](Json& a) { a["sealed_factor"][key] = value; }; };
  // The lengths 47 and 49 sit on either side of 48, so neither a shorter nor a longer ciphertext
  // passes. The first row moves only the inner expiry, so it disagrees with the outer expires_at
  // by one second. An unknown member is refused even when its value is null.
  const Case cases[] = {
      {"expiry a second later",
       [](Json& a) { a["sealed_factor"]["expires_at"] = a["expires_at"].get<std::int64_t>() + 1; },
       "Key Authority protocol validation failed."},
      {"ephemeral key with d", [](Json& a) { a["sealed_factor"]["ephemeral_public_key"]["d"] = "AA"; },
       "Key Authority protocol validation failed."},
      {"ciphertext of 47 bytes", sealed("ciphertext", base64UrlEncodeUnpadded(Bytes(47, 1))), "ciphertext is invalid."},
      {"ciphertext of 49 bytes", sealed("ciphertext", base64UrlEncodeUnpadded(Bytes(49, 1))), "ciphertext is invalid."},
      {"nonce of 16 bytes", sealed("nonce", base64UrlEncodeUnpadded(Bytes(16, 1))), "nonce is invalid."},
      {"x of 31 bytes",
       [](Json& a) { a["sealed_factor"]["ephemeral_public_key"]["x"] = base64UrlEncodeUnpadded(Bytes(31, 1)); },
       "x is invalid."},
      {"purpose", sealed("purpose", "level2-owner-key"), "Key Authority protocol validation failed."},
      {"version", sealed("version", "z7s2"), "Key Authority protocol validation failed."},
      {"recipient", sealed("recipient_id", kKaOwnerId), "Key Authority protocol validation failed."},
      {"recipient key digest", sealed("recipient_key_sha256", kaDigest("x")),
       "Key Authority protocol validation failed."},
      {"key reference", sealed("key_reference", kKaOwnerId), "Key Authority protocol validation failed."},
      {"generation", sealed("generation", 4), "Key Authority protocol validation failed."},
      {"extra null member", [](Json& a) { a["extra"] = nullptr; }, "Key Authority protocol validation failed."},
      {"response thumbprint", [](Json& a) { a["authoritative_device_key_thumbprint"] = kaDigest("x"); },
       "Key Authority protocol validation failed."},
      {"response challenge", [](Json& a) { a["challenge_id"] = kKaOwnerId; },
       "Key Authority protocol validation failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAuthorityHarness fresh;
    Json body = leaseBody();
    const Bytes bytes = bytesOf(writeJson(body));
    const auto challenge = fresh.run(fresh.client->reserveFactorLeaseFromCanonicalBody(
        kKaBearer, base64UrlEncodeUnpadded(bytes), base64UrlEncodeUnpadded(sha256(bytes)),
        fresh.recipientThumbprint()));
    // Set after the reserve, so that exchange stays intact and only the consume answer is altered.
    fresh.fake.setTamper(c.tamper);
    // Written out because consumeOf would supply the thumbprint of h, while this request goes
    // through fresh.
    KeyAuthorityConsumeFactorLeaseRequest request{kKaBearer,
                                                  challenge.expiresAt,
                                                  challenge.challengeId,
                                                  challenge.challengeNonce,
                                                  kKaInstallId,
                                                  kKaDeviceGeneration,
                                                  kKaDeviceId,
                                                  fresh.recipientThumbprint(),
                                                  3,
                                                  kKaIdempotencyKey,
                                                  kKaOperationId,
                                                  kKaOwnerId};
    EXPECT_EQ(protocolFailureOf([&] { fresh.run(fresh.client->consumeFactorLease(request)); }), c.message);
  }
}

}  // namespace
}  // namespace zelvane
