// The device enrolment endpoints against the fake app server, with the real
// enrolment journal over the in-memory preferences store.
#include "app/api/devices/zelvane_device_enrollment_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// The trailing slash lets each test append its own route name: prepare, readback or
// acknowledgements.
constexpr char kEnrollments[] = "/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/key-authority/device-enrollments/";
constexpr char kLeases[] = "/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/key-authority/factor-leases/authorizations";
// The lease has an operation id of its own, and it must stay different from the one in the ticket
// fixture. The compound test puts this value into a ticket and expects a refusal.
constexpr char kLeaseOperation[] = "0e000000-0000-4000-8000-0000000000a1";
constexpr char kLeaseIdempotency[] = "0e000000-0000-4000-8000-0000000000a2";
constexpr char kAuthorization[] = "0e000000-0000-4000-8000-0000000000a3";

// The shared harness with a device enrolment journal over an in-memory preferences store.
struct Harness {
  // The same journal goes into the client's options and stays a member, so a test can count what
  // the client pinned.
  Harness() : store(backing), journal(std::make_shared<DeviceEnrollmentJournal>(store)), h(options(journal)) {}
  static DeviceApiHarness::Options options(std::shared_ptr<const DeviceEnrollmentJournal> journal) {
    DeviceApiHarness::Options o;
    o.deviceEnrollmentJournal = std::move(journal);
    return o;
  }

  // A ticket whose target is the harness's session-bound device.
  Json ticketJson(std::string_view mode = kDeviceEnrollmentZ2ModeKeyAuthority) const {
    // The JSON carries no signature yet. A test that needs a different field changes it here first
    // and signs afterwards, so that the signature is made with the changed value in place.
    Json t = deviceEnrollmentTicketJson(mode);
    t["owner_id"] = kApiUser;
    t["target_device_id"] = kApiDevice;
    t["target_device_generation"] = kApiGeneration;
    t["target_client_install_id"] = kApiInstall;
    setEnrollmentTargetKey(t, h.publicKey);
    return t;
  }
  // Counts keys in the preferences store instead of asking the journal, so the result shows what
  // was really written: 0 before a pin, 1 after it.
  std::size_t journalEntries() const {
    return store.keysWithPrefix(std::string(kDeviceEnrollmentJournalKeyPrefix)).size();
  }

  // Members are built in declaration order, whatever the constructor's list says. The backing is
  // an argument of the store, the store of the journal and the journal of h, so this order must be
  // kept.
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore store;
  std::shared_ptr<DeviceEnrollmentJournal> journal;
  DeviceApiHarness h;
  // This is a reference into h, so a copied Harness would still use the client of the object it
  // was copied from.
  const ZelvaneApiClient& client = h.client;
};

// The digest is taken over the raw bytes of the body, not over its base64url text. For {"lease":1}
// that is 11 bytes, sent as 15 unpadded characters next to the digest of those 11 bytes.
Json canonicalRequest(const std::string& body) {
  Json r = Json::object();
  r["body_base64url"] = base64UrlEncodeUnpadded(bytesOf(body));
  r["body_sha256"] = zelvaneBodySha256Base64Url(bytesOf(body));
  return r;
}

// The digest and the encoded signing input both come from the parsed ticket, so a field changed in
// the argument reaches all three parts and the context stays consistent. It has no state key; the
// prepare test adds one itself.
Json contextJson(const Json& unsignedTicket) {
  auto ticket = DeviceEnrollmentTicket::fromJson(unsignedTicket, false);
  Json c = Json::object();
  c["version"] = kDeviceEnrollmentContextVersion;
  c["ticket"] = ticket.toJson();
  c["ticket_sha256"] = deviceEnrollmentDigest(ticket.signingInput());
  c["signing_input_base64url"] = deviceEnrollmentBase64(ticket.signingInput());
  return c;
}

// The answer repeats the operation and idempotency ids that the lease tests send. In a plain
// answer the device_enrollment_request key is absent rather than null.
Json leaseAnswer(bool compound) {
  Json a = Json::object();
  a["version"] = "z7-factor-lease-authorization-v1";
  a["authorization_id"] = kAuthorization;
  a["operation_id"] = kLeaseOperation;
  a["idempotency_key"] = kLeaseIdempotency;
  a["state"] = "AUTHORIZED";
  a["expires_at"] = 1700000600;
  a["key_authority_request"] = canonicalRequest(R"({"lease":1})");
  a["replayed"] = false;
  if (compound) a["device_enrollment_request"] = canonicalRequest(R"({"enroll":1})");
  return a;
}

TEST(ZelvaneDeviceEnrollmentEndpointsTest, PrepareSendsTheTargetAndReturnsItsContext) {
  Harness t;
  Json ticket = t.ticketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  // The harness's session plays the authorizing device here, so the ticket is pointed away from
  // the harness's own device to the enrolment target. These values must agree with the arguments
  // of the prepare call below.
  ticket["target_device_id"] = kEnrollmentTargetDeviceId;
  ticket["target_device_generation"] = 1;
  ticket["target_client_install_id"] = kEnrollmentTargetInstallId;
  setEnrollmentTargetKey(ticket, enrollmentTargetSigningPublicKey());
  Json answer = contextJson(ticket);
  answer["state"] = "PREPARED";
  t.h.answer("POST", std::string(kEnrollments) + "prepare", FakeAppServer::Access::session,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(201, answer); });
  // Only the token and the source challenge vary, since those are what the two refused calls get
  // wrong. Exceptions from the coroutine come out of this lambda.
  auto prepare = [&](std::string token, std::string source) {
    return runToCompletion(t.client.prepareZ7DeviceEnrollment(
        std::string(kEnrollmentCandidateRequestId), token, source, std::string("step.up"),
        std::string(kEnrollmentTargetInstallId), 1, std::string(kEnrollmentTargetDeviceId),
        enrollmentTargetSigningPublicKey(), kApiUser));
  };
  DeviceEnrollmentContext context = prepare(t.h.token, std::string(kEnrollmentZ2ChallengeId));
  EXPECT_EQ(context.ticket().candidateRequestId(), kEnrollmentCandidateRequestId);
  EXPECT_TRUE(t.h.server.records().back().proofVerified);
  // The step-up token travels in a header of its own, beside the session token and not in place of
  // it.
  EXPECT_EQ(t.h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step.up");
  // Comparing the whole text also pins the order of the fields and rules out extra ones, which
  // looking up single keys would not do.
  EXPECT_EQ(textOf(t.h.lastRequest().body),
            std::string(R"({"version":"z7-device-enrollment-prepare-v1","candidate_request_id":")") +
                std::string(kEnrollmentCandidateRequestId) + R"(","target_device_id":")" +
                std::string(kEnrollmentTargetDeviceId) +
                R"(","target_device_generation":1,"target_client_install_id":")" +
                std::string(kEnrollmentTargetInstallId) + R"(","target_signing_public_key":")" +
                enrollmentTargetSigningPublicKey() + R"(","source_z2_challenge_id":")" +
                std::string(kEnrollmentZ2ChallengeId) + R"("})");

  // The handler still returns the same context, so a requested source ending in cc no longer
  // agrees with the ticket in the answer.
  EXPECT_EQ(failureMessage([&] { prepare(t.h.token, "0e000000-0000-4000-8000-0000000000cc"); }),
            "Device enrollment preparation source is invalid.");
  // Counted after the previous refusal, because that call did reach the server. The equal count
  // below then shows that a token other than the current device session is refused before anything
  // is sent.
  const std::size_t sent = t.h.server.records().size();
  EXPECT_EQ(failureMessage([&] { prepare("hosted-access-token", std::string(kEnrollmentZ2ChallengeId)); }),
            "Enrollment preparation requires the current device session.");
  EXPECT_EQ(t.h.server.records().size(), sent);
}

TEST(ZelvaneDeviceEnrollmentEndpointsTest, CompoundLeasePinsTheTicketBeforeSendingAndSendsTheJournalsTicket) {
  Harness t;
  const P256TestSigner recipient = P256TestSigner::generate();
  const std::string thumbprint = deviceEnrollmentP256Thumbprint(recipient.publicJwk());
  // Filled inside the handler, at the moment a request arrives. Counting after the call returned
  // could not tell a pin made before sending from one made after it.
  std::vector<std::size_t> journalAtSend;
  t.h.answer("POST", kLeases, FakeAppServer::Access::session, [&t, &journalAtSend](const FakeAppServerRequest&) {
    journalAtSend.push_back(t.journalEntries());
    return FakeAppServer::json(200, leaseAnswer(true));
  });
  // The first ticket to be pinned. Both requests of this test are expected to carry it.
  const DeviceEnrollmentTicket first = signedDeviceEnrollmentTicket(t.ticketJson());
  auto lease = [&](const DeviceEnrollmentTicket& ticket) {
    return runToCompletion(t.client.authorizeZ7FactorLease(
        base64UrlEncodeUnpadded(Bytes(64, 5)), kApiChallenge, "receipt_replay", ticket, std::string("654321"),
        kLeaseIdempotency, kLeaseOperation, thumbprint, recipient.publicJwk(), t.h.token, std::nullopt, kApiUser));
  };
  ZelvaneZ7FactorLeaseAuthorization authorization = lease(first);
  ASSERT_TRUE(authorization.deviceEnrollmentRequest);
  EXPECT_EQ(textOf(authorization.deviceEnrollmentRequest->bodyBytes()), R"({"enroll":1})");
  EXPECT_EQ(authorization.expiresAt, UtcInstant::fromSeconds(1700000600));
  // The keys are assigned in wire order, because the comparison below is of text and the order
  // counts. The recovery authorization has to be present as null, not left out.
  Json expected = Json::object();
  expected["operation_id"] = kLeaseOperation;
  expected["idempotency_key"] = kLeaseIdempotency;
  expected["challenge_id"] = kApiChallenge;
  expected["authorization_signature"] = base64UrlEncodeUnpadded(Bytes(64, 5));
  expected["recovery_authorization_id"] = nullptr;
  expected["email_otp"] = "654321";
  expected["device_enrollment_ticket"] = first.toJson();
  expected["sealing_public_jwk"] = deviceEnrollmentP256PublicJwk(recipient.publicJwk());
  expected["sealing_key_sha256"] = thumbprint;
  expected["device_enrollment_mode"] = "receipt_replay";
  EXPECT_EQ(textOf(t.h.lastRequest().body), writeJson(expected));

  // The same ticket with another signature: the pinned one is what goes out.
  auto resigned =
      DeviceEnrollmentTicket::fromJson(t.ticketJson(), false).withSignature(base64UrlEncodeUnpadded(Bytes(64, 8)));
  lease(resigned);
  EXPECT_EQ(t.h.lastBody()["device_enrollment_ticket"], first.toJson());
  // There is one entry at each send. The first 1 shows that the pin came before the request, the
  // second that the re-signed ticket met the existing entry and did not add another.
  EXPECT_EQ(journalAtSend, (std::vector<std::size_t>{1, 1}));

  // Bindings that fail: nothing is pinned and nothing is sent.
  struct Case {
    const char* name;
    // Applied before signing, so the ticket is signed with the wrong value in it and the refusal
    // concerns the binding, not a broken signature.
    std::function<void(Json&)> change;
    // The digest sent beside the recipient's public key. The third case leaves the ticket as it is
    // and gives the digest of other bytes, so key and digest disagree.
    std::string sealing;
  };
  const Case cases[] = {
      {"ticket reuses the lease operation", [](Json& j) { j["operation_id"] = kLeaseOperation; }, thumbprint},
      {"ticket of another owner", [](Json& j) { j["owner_id"] = "0e000000-0000-4000-8000-0000000000f4"; }, thumbprint},
      {"sealing digest of another key", [](Json&) {}, zelvaneBodySha256Base64Url(bytesOf("other"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, so the empty journal and the empty request log below speak
    // for that case alone.
    Harness k;
    Json j = k.ticketJson();
    c.change(j);
    const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket(j);
    EXPECT_EQ(failureMessage([&] {
                runToCompletion(k.client.authorizeZ7FactorLease(base64UrlEncodeUnpadded(Bytes(64, 5)), kApiChallenge,
                                                                "execute", ticket, std::nullopt, kLeaseIdempotency,
                                                                kLeaseOperation, c.sealing, recipient.publicJwk(),
                                                                k.h.token, std::nullopt, kApiUser));
              }),
              "Compound enrollment authorization binding is invalid.");
    EXPECT_EQ(k.journalEntries(), 0u);
    EXPECT_TRUE(k.h.server.records().empty());
  }
}

TEST(ZelvaneDeviceEnrollmentEndpointsTest, PlainLeaseSendsNullsAndRefusesACompoundAnswer) {
  Harness t;
  // One answer per expected request, used up in order. The first two calls have the same
  // arguments, so only the answer decides that one passes and the other fails. Another request in
  // this test needs another entry here.
  std::vector<Json> answers = {leaseAnswer(false), leaseAnswer(true)};
  t.h.answer("POST", kLeases, FakeAppServer::Access::session, [&answers](const FakeAppServerRequest&) {
    Json answer = answers.front();
    answers.erase(answers.begin());
    return FakeAppServer::json(201, answer);
  });
  auto plain = [&](std::string mode) {
    return runToCompletion(t.client.authorizeZ7FactorLease(
        base64UrlEncodeUnpadded(Bytes(64, 5)), kApiChallenge, mode, std::nullopt, std::nullopt, kLeaseIdempotency,
        kLeaseOperation, std::nullopt, std::nullopt, t.h.token, std::nullopt, kApiUser));
  };
  EXPECT_FALSE(plain("execute").deviceEnrollmentRequest);
  // Without a ticket the ticket, the sealing key, its digest and the mode are left out of the
  // body, while the recovery authorization and the email code are still sent as null.
  EXPECT_EQ(textOf(t.h.lastRequest().body),
            std::string(R"({"operation_id":")") + kLeaseOperation + R"(","idempotency_key":")" + kLeaseIdempotency +
                R"(","challenge_id":")" + kApiChallenge + R"(","authorization_signature":")" +
                base64UrlEncodeUnpadded(Bytes(64, 5)) + R"(","recovery_authorization_id":null,"email_otp":null})");
  // The second answer carries an enrolment request that this lease never asked for, so it is
  // refused although the answer itself is well formed.
  EXPECT_EQ(failureMessage([&] { plain("execute"); }), "Compound enrollment authorization response is incomplete.");
  // The mode alone, without a ticket and sealing key, is half a compound lease. The unchanged
  // count shows that it is refused locally.
  const std::size_t sent = t.h.server.records().size();
  EXPECT_EQ(failureMessage([&] { plain("receipt_replay"); }),
            "Compound enrollment authorization fields must be provided together.");
  EXPECT_EQ(t.h.server.records().size(), sent);
}

TEST(ZelvaneDeviceEnrollmentEndpointsTest, FactorLeaseAuthorizationRecordRules) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  // Besides wrong types, the table covers two less obvious rules. An expiry must be a number above
  // 0, so both 0 and the text "1700000600" are refused, and the set of keys is closed, so a single
  // additional "note" is enough to reject the record.
  const Case cases[] = {
      {"state", [](Json& a) { a["state"] = "PENDING"; }, "Z7 factor-lease authorization state is invalid."},
      {"expiry 0", [](Json& a) { a["expires_at"] = 0; }, "Z7 factor-lease authorization expiry is invalid."},
      {"expiry as text", [](Json& a) { a["expires_at"] = "1700000600"; },
       "Z7 factor-lease authorization expiry is invalid."},
      {"request not an object", [](Json& a) { a["key_authority_request"] = "x"; },
       "Z7 factor-lease Key Authority request must be a JSON object."},
      {"enrollment request not an object", [](Json& a) { a["device_enrollment_request"] = 1; },
       "Device enrollment object is invalid."},
      {"replayed as text", [](Json& a) { a["replayed"] = "false"; },
       "API response field \"replayed\" must be a boolean"},
      {"extra key", [](Json& a) { a["note"] = 1; }, "API response fields do not match contract."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a valid plain answer, so its one change is the sole cause of the
    // message.
    Json answer = leaseAnswer(false);
    c.change(answer);
    EXPECT_EQ(failureMessage([&] { ZelvaneZ7FactorLeaseAuthorization::fromJson(answer); }), c.message);
  }
}

// A readback of the harness device's enrolment in the given state.
Json readbackJson(const Harness& t, const std::string& state, const P256TestSigner& recipient,
                  const P256TestSigner& keyAuthority) {
  // The context is built from this JSON and the ticket is signed from the same JSON, so the two
  // describe the same enrolment.
  const Json unsignedTicket = t.ticketJson();
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket(unsignedTicket);
  const std::string thumbprint = deviceEnrollmentP256Thumbprint(recipient.publicJwk());
  // These four values are the ones ticketJson() sets as the ticket's target. The binding has to
  // repeat them; a different generation alone makes the record invalid.
  Json binding = Json::object();
  binding["device_id"] = kApiDevice;
  binding["device_generation"] = kApiGeneration;
  binding["client_install_id"] = kApiInstall;
  binding["signing_public_key"] = t.h.publicKey;
  Json r = Json::object();
  r["version"] = "z7-device-enrollment-readback-v1";
  // All stages are filled in whatever state is passed, which as it stands suits ACKNOWLEDGED. A
  // case for an earlier state clears the parts that it wants absent.
  r["state"] = state;
  r["operation_id"] = kEnrollmentOperationId;
  r["idempotency_key"] = kEnrollmentIdempotencyKey;
  r["context"] = contextJson(unsignedTicket);
  r["ticket"] = ticket.toJson();
  r["z2_binding"] = binding;
  // The request body names the same sealing key digest that the receipt below is made with.
  r["device_enrollment_request"] = canonicalRequest(R"({"sealing_key_sha256":")" + thumbprint + "\"}");
  r["key_authority_request"] = canonicalRequest(R"({"lease":1})");
  Json receipt = signedDeviceEnrollmentReceiptJson(ticket, thumbprint, keyAuthority);
  r["receipt"] = receipt;
  // Copied from the receipt, because a readback whose digest differs from its receipt's is
  // refused.
  r["receipt_payload_sha256"] = receipt["payloadSha256"];
  r["historical_generation"] = kEnrollmentGeneration;
  return r;
}

TEST(ZelvaneDeviceEnrollmentEndpointsTest, ReadbackStagesAndAcknowledgement) {
  Harness t;
  // The recipient's key gives the sealing digest and the other signer signs the receipts. Both are
  // shared by all cases, so a failure cannot come from a change of keys.
  const P256TestSigner recipient = P256TestSigner::generate();
  const P256TestSigner keyAuthority = P256TestSigner::generate();
  const Json acknowledged = readbackJson(t, "ACKNOWLEDGED", recipient, keyAuthority);
  t.h.answer("POST", std::string(kEnrollments) + "readback", FakeAppServer::Access::session,
             [acknowledged](const FakeAppServerRequest&) { return FakeAppServer::json(200, acknowledged); });
  ZelvaneZ7DeviceEnrollmentReadback readback = runToCompletion(t.client.readZ7DeviceEnrollment(
      std::string(kEnrollmentIdempotencyKey), std::string(kEnrollmentOperationId), t.h.token, kApiUser));
  EXPECT_EQ(readback.state, "ACKNOWLEDGED");
  EXPECT_TRUE(readback.ticket);
  EXPECT_EQ(textOf(t.h.lastRequest().body),
            std::string(R"({"version":"z7-device-enrollment-readback-v1","operation_id":")") +
                std::string(kEnrollmentOperationId) + R"(","idempotency_key":")" +
                std::string(kEnrollmentIdempotencyKey) + "\"}");

  struct Case {
    const char* name;
    std::string state;
    std::function<void(Json&)> change;
    // Empty when the changed record is still valid, since failureMessage then has nothing to
    // report.
    std::string message;
  };
  // In the two cases about the binding the receipt stays although the state is AUTHORIZED. Their
  // messages therefore also show that the binding is judged before the receipt's stage.
  const Case cases[] = {
      {"prepared with a lease request", "PREPARED",
       [](Json& r) {
         // The ticket, the binding and the lease request remain, and together they go beyond what
         // PREPARED may hold.
         r["receipt"] = nullptr;
         r["receipt_payload_sha256"] = nullptr;
         r["device_enrollment_request"] = nullptr;
       },
       "Device enrollment readback stages are invalid."},
      {"prepared, nothing yet", "PREPARED",
       [](Json& r) {
         // With all later stages cleared, the context and the operation's ids are enough for a
         // valid PREPARED record.
         r["ticket"] = nullptr;
         r["z2_binding"] = nullptr;
         r["receipt"] = nullptr;
         r["receipt_payload_sha256"] = nullptr;
         r["device_enrollment_request"] = nullptr;
         r["key_authority_request"] = nullptr;
       },
       ""},
      {"acknowledged without receipt", "ACKNOWLEDGED",
       [](Json& r) {
         // An acknowledged operation needs its receipt. Clearing receipt and digest together does
         // not pass as a consistent pair.
         r["receipt"] = nullptr;
         r["receipt_payload_sha256"] = nullptr;
       },
       "Device enrollment readback receipt digest is invalid."},
      {"authorized with receipt", "AUTHORIZED", [](Json&) {}, "Device enrollment readback receipt stage is invalid."},
      {"authorized without ticket", "AUTHORIZED",
       [](Json& r) {
         // The receipt is cleared as well, so that the absent ticket is the only thing wrong for
         // AUTHORIZED.
         r["ticket"] = nullptr;
         r["receipt"] = nullptr;
         r["receipt_payload_sha256"] = nullptr;
       },
       "Device enrollment readback stages are invalid."},
      {"binding with an extra key", "AUTHORIZED", [](Json& r) { r["z2_binding"]["label"] = "PC"; },
       "Device enrollment contains unexpected fields."},
      {"binding of another key", "AUTHORIZED", [](Json& r) { r["z2_binding"]["device_generation"] = 3; },
       "Device enrollment readback Z2 binding is invalid."},
      {"another operation", "ACKNOWLEDGED", [](Json& r) { r["operation_id"] = "0e000000-0000-4000-8000-0000000000a9"; },
       "Device enrollment readback intent is invalid."},
      {"unknown state", "DONE", [](Json&) {}, "Device enrollment readback state is invalid."},
      {"wrong receipt digest", "ACKNOWLEDGED",
       [](Json& r) { r["receipt_payload_sha256"] = zelvaneBodySha256Base64Url(bytesOf("x")); },
       "Device enrollment readback receipt digest is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = readbackJson(t, c.state, recipient, keyAuthority);
    c.change(r);
    EXPECT_EQ(failureMessage([&] { ZelvaneZ7DeviceEnrollmentReadback::fromJson(r); }), c.message);
  }

  // The new device acknowledges the verified receipt.
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket(t.ticketJson());
  // Made from the same ticket that is passed to the call, because the acknowledgement takes both.
  const DeviceEnrollmentReceipt receipt =
      signedDeviceEnrollmentReceipt(ticket, deviceEnrollmentP256Thumbprint(recipient.publicJwk()), keyAuthority);
  Json ack = Json::object();
  ack["version"] = "z7-device-enrollment-ack-v1";
  ack["state"] = "ACKNOWLEDGED";
  ack["operation_id"] = kEnrollmentOperationId;
  ack["idempotency_key"] = kEnrollmentIdempotencyKey;
  // The server confirms the receipt by its payload digest, while the request carries the whole
  // receipt.
  ack["receipt_payload_sha256"] = receipt.payloadSha256();
  ack["historical_generation"] = kEnrollmentGeneration;
  std::vector<Json> answers = {ack, ack};
  // The second answer differs from the first only in this generation, so the second call fails on
  // the answer although its arguments are those that have just succeeded.
  answers[1]["historical_generation"] = kEnrollmentGeneration + 1;
  t.h.answer("POST", std::string(kEnrollments) + "acknowledgements", FakeAppServer::Access::session,
             [&answers](const FakeAppServerRequest&) {
               Json a = answers.front();
               answers.erase(answers.begin());
               return FakeAppServer::json(200, a);
             });
  runToCompletion(t.client.acknowledgeZ7DeviceEnrollment(receipt, t.h.token, std::nullopt, ticket, kApiUser));
  Json body = t.h.lastBody();
  EXPECT_EQ(body["version"], "z7-device-enrollment-ack-v1");
  EXPECT_EQ(body["receipt"], receipt.toJson());
  EXPECT_EQ(
      failureMessage([&] {
        runToCompletion(t.client.acknowledgeZ7DeviceEnrollment(receipt, t.h.token, std::nullopt, ticket, kApiUser));
      }),
      "Device enrollment acknowledgement is invalid.");
}

}  // namespace
}  // namespace zelvane
