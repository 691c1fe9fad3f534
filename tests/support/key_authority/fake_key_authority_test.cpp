#include "tests/support/key_authority/fake_key_authority.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/uuid.h"
#include "app/records/devices/device_enrollment_receipt.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane::test {
namespace {

// The fake refuses what the service refuses: a request whose proof headers
// were changed after signing, a nonce used twice, an unknown bearer, and a
// known idempotency key with another body.
TEST(FakeKeyAuthorityTest, RefusesAlteredProofsReusedNoncesAndConflictingReplays) {
  KeyAuthorityHarness h;
  FakeKeyAuthority::Candidate candidate;
  candidate.operationId = kKaOperationId;
  candidate.state = "RESERVED";
  h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
  KeyAuthoritySafetyHoldRequest hold{
      kKaBearer, h.context(), kaDigest("evidence"), KeyAuthorityCandidateState::reserved, kKaOperationId, nullptr};
  h.run(h.client->putCandidateOnSafetyHold(hold));
  ASSERT_EQ(h.fake.posts().size(), 1u);
  const auto sent = h.fake.posts()[0].request;

  auto replay = [&](KeyAuthorityTransportRequest request) { return h.run(h.fake.post(std::move(request))).statusCode; };
  // The same request again: its nonce was used.
  EXPECT_EQ(replay(sent), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "nonce reuse");

  auto altered = sent;
  altered.headers[8].second = "7a000000-0000-4000-8000-0000000000ee";  // fresh nonce, old signature
  EXPECT_EQ(replay(altered), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "proof");

  auto bearer = sent;
  bearer.headers[1].second = "Bearer someone-else";
  EXPECT_EQ(replay(bearer), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "bearer");

  auto reordered = sent;
  std::swap(reordered.headers[0], reordered.headers[2]);
  EXPECT_EQ(replay(reordered), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "header order");

  auto late = sent;
  h.scheduler.clock().advance(std::chrono::seconds(301));
  EXPECT_EQ(replay(late), 401);
  EXPECT_EQ(h.fake.lastRefusal(), "proof time");

  // A signed request with the same idempotency key and another evidence digest.
  KeyAuthorityHarness other;
  other.fake.owner(kKaOwnerId).candidates[kKaOperationId] = candidate;
  other.run(other.client->putCandidateOnSafetyHold(hold));
  auto changed = hold;
  changed.evidenceSha256 = kaDigest("other evidence");
  try {
    other.run(other.client->putCandidateOnSafetyHold(changed));
    ADD_FAILURE() << "no conflict";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_TRUE(error.isConflict());
  }
  // The same body again is a replay of the first answer.
  EXPECT_EQ(other.run(other.client->putCandidateOnSafetyHold(hold)).state, "SAFETY_HOLD");
}

// The enroll_device body of the ticket's target device; it names the
// sealing key by its thumbprint.
Json enrollmentBody(const DeviceEnrollmentTicket& ticket, const std::string& sealingThumbprint) {
  Json body = Json::object();
  body["version"] = "z7-device-enrollment-v1";
  body["action"] = "enroll_device";
  body["mode"] = "execute";
  body["operation_id"] = ticket.operationId();
  body["idempotency_key"] = ticket.idempotencyKey();
  body["owner_id"] = ticket.ownerId();
  body["device_id"] = ticket.deviceId();
  body["device_generation"] = ticket.deviceGeneration();
  body["client_install_id"] = ticket.clientInstallId();
  body["generation"] = ticket.historicalGeneration();
  body["ticket"] = ticket.toJson();
  body["signing_key_sha256"] = ticket.signingKeySha256();
  body["sealing_key_sha256"] = sealingThumbprint;
  return body;
}

// Posts `body` as the ticket's target device, its proof signed with the
// target's key.
KeyAuthorityTransportResponse postEnrollment(KeyAuthorityHarness& h, const DeviceEnrollmentTicket& ticket,
                                             const Json& body) {
  const Bytes bytes = bytesOf(writeJson(body));
  KeyAuthorityDeviceProofInput input{"enroll_device",
                                     ticket.operationId(),
                                     ticket.idempotencyKey(),
                                     ticket.ownerId(),
                                     ticket.deviceId(),
                                     ticket.deviceGeneration(),
                                     ticket.clientInstallId(),
                                     ticket.historicalGeneration(),
                                     KeyAuthorityPurpose::deviceEnrollment,
                                     base64UrlEncodeUnpadded(sha256(bytes)),
                                     base64UrlEncodeUnpadded(sha256(bytesOf(kKaBearer)))};
  const auto nonce = generateUuidV4(h.random);
  const auto now = h.scheduler.clock().now().secondsSinceEpoch();
  const auto transcript = buildKeyAuthorityRequestProofTranscript(input, nonce, now);
  KeyAuthorityTransportRequest request;
  request.url = kFakeKeyAuthorityEndpoint;
  request.headers = {
      {"Authorization", std::string("Bearer ") + kKaBearer},
      {"Content-Type", "application/json"},
      {"x-zelvane-proof-version", "v2"},
      {"x-zelvane-proof-algorithm", "ed25519"},
      {"x-zelvane-proof-key-id", ticket.deviceId()},
      {"x-zelvane-proof-generation", std::to_string(ticket.deviceGeneration())},
      {"x-zelvane-proof-created-at", std::to_string(now)},
      {"x-zelvane-proof-nonce", nonce},
      {"x-zelvane-proof-body-sha256", input.bodySha256},
      {"x-zelvane-proof-signature", base64UrlEncodeUnpadded(ed25519Sign(enrollmentTargetSeed(), bytesOf(transcript)))}};
  request.body = std::make_shared<Bytes>(bytes);
  return h.run(h.fake.post(std::move(request)));
}

// A device enrolment as the enrolment client sends it (its own header set),
// answered with a committed receipt from the enrolment receipt builder that
// verifies against the fake's receipt key.
TEST(FakeKeyAuthorityTest, CommitsADeviceEnrolmentWithAVerifiableReceipt) {
  KeyAuthorityHarness h;
  const auto ticket = signedDeviceEnrollmentTicket();
  h.fake.enrollDevice({std::string(kEnrollmentOwnerId), std::string(kEnrollmentTargetDeviceId), 1,
                       std::string(kEnrollmentTargetInstallId), ed25519PublicKey(enrollmentTargetSeed()),
                       std::nullopt});
  const std::string sealing = h.recipientThumbprint();
  Json body = enrollmentBody(ticket, sealing);
  auto send = [&](const Json& b) { return postEnrollment(h, ticket, b); };
  auto replay = body;
  replay["mode"] = "receipt_replay";
  EXPECT_EQ(send(replay).statusCode, 409);  // nothing committed yet
  const auto response = send(body);
  ASSERT_EQ(response.statusCode, 200) << h.fake.lastRefusal();
  const Json answer = parseJson(textOf(response.body), "answer");
  EXPECT_EQ(answer.size(), 12u);
  EXPECT_EQ(answer["state"], "COMMITTED");
  const auto receipt = DeviceEnrollmentReceipt::fromJson(answer["receipt"], sealing, ticket);
  EXPECT_TRUE(verifyDeviceEnrollmentReceiptSignature(receipt, h.fake.receiptSigner().publicKey(),
                                                     FakeKeyAuthority::kReceiptKeyVersion));
}

// An enroll_device post of the ticket's target device whose body also
// carries the sealing key itself.
KeyAuthorityTransportResponse sendEnrollment(KeyAuthorityHarness& h, const DeviceEnrollmentTicket& ticket,
                                             const P256PublicKey& sealing, const std::string& sealingThumbprint) {
  Json body = enrollmentBody(ticket, sealingThumbprint);
  body["sealing_public_jwk"] = Json{{"kty", "EC"},
                                    {"crv", "P-256"},
                                    {"x", base64UrlEncodeUnpadded(sealing.x())},
                                    {"y", base64UrlEncodeUnpadded(sealing.y())}};
  return postEnrollment(h, ticket, body);
}

// A device the fake does not know enrols with the ticket a known device of
// the owner signed for it, and is known from then on; every other ticket is
// refused with the check that failed.
TEST(FakeKeyAuthorityTest, AnUnknownDeviceEnrolsOnlyWithATicketItsAuthorizingDeviceSigned) {
  const DeviceEnrollmentTicket unsignedTicket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false);
  auto signedBy = [&unsignedTicket](const Bytes& seed) {
    return unsignedTicket.withSignature(
        base64UrlEncodeUnpadded(ed25519Sign(seed, bytesOf(deviceEnrollmentTicketTranscript(unsignedTicket.toJson())))));
  };
  struct Case {
    const char* name;
    // The authorizing device's key as the fake knows it; none: unknown.
    std::optional<Bytes> authorizingSeed;
    Bytes signingSeed;
    bool sealingThumbprintMatches;
    std::string refusal;  // empty: committed
  };
  const std::vector<Case> cases = {
      {"signed by the authorizing device", enrollmentAuthorizingSeed(), enrollmentAuthorizingSeed(), true, ""},
      {"signed by another key", enrollmentAuthorizingSeed(), Bytes(32, 0x33), true,
       "enrolment ticket: authorizing signature"},
      {"the authorizing device unknown", std::nullopt, enrollmentAuthorizingSeed(), true,
       "enrolment ticket: unknown authorizing device"},
      {"the authorizing device known with another key", Bytes(32, 0x33), Bytes(32, 0x33), true,
       "enrolment ticket: authorizing device"},
      {"a sealing key that is not the named one", enrollmentAuthorizingSeed(), enrollmentAuthorizingSeed(), false,
       "enrolment ticket: sealing key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAuthorityHarness h;
    if (c.authorizingSeed) {
      h.fake.enrollDevice({std::string(kEnrollmentOwnerId), std::string(kEnrollmentAuthorizingDeviceId),
                           kEnrollmentAuthorizingGeneration, std::string(kEnrollmentAuthorizingInstallId),
                           ed25519PublicKey(*c.authorizingSeed), std::nullopt});
    }
    const DeviceEnrollmentTicket ticket = signedBy(c.signingSeed);
    const std::string thumbprint =
        c.sealingThumbprintMatches ? h.recipientThumbprint() : base64UrlEncodeUnpadded(Bytes(32, 0x44));
    const KeyAuthorityTransportResponse response = sendEnrollment(h, ticket, h.recipient.publicKey(), thumbprint);
    if (c.refusal.empty()) {
      EXPECT_EQ(response.statusCode, 200) << h.fake.lastRefusal();
      ASSERT_EQ(h.fake.enrolledTickets().size(), 1u);
      EXPECT_EQ(h.fake.enrolledTickets()[0], ticket.toJson());
      EXPECT_EQ(h.fake.enrollmentRefusals(), std::vector<std::string>{});
      // Known now: a second post of the device is judged by its proof alone.
      EXPECT_EQ(sendEnrollment(h, ticket, h.recipient.publicKey(), thumbprint).statusCode, 200);
      EXPECT_EQ(h.fake.enrolledTickets().size(), 1u);
    } else {
      EXPECT_EQ(response.statusCode, 401);
      EXPECT_EQ(h.fake.lastRefusal(), c.refusal);
      EXPECT_EQ(h.fake.enrolledTickets().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace zelvane::test
