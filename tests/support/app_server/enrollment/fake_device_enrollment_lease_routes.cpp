#include "tests/support/app_server/enrollment/fake_device_enrollment_lease_routes.h"

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

namespace zelvane::test {
namespace {

constexpr char kUser[] = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

bool sameInteger(const Json& object, const char* key, std::int64_t expected) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_number_integer() && found->get<std::int64_t>() == expected;
}

std::string digestOf(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

}  // namespace

FakeDeviceEnrollmentLeaseRoutes::FakeDeviceEnrollmentLeaseRoutes(FakeAppServer& server,
                                                                 const FakeZ2SessionRoutes& sessions)
    : sessions_(sessions) {
  server.route("POST", std::string("/v1/users/") + kUser + "/key-authority/device-enrollments/acknowledgements",
               FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return acknowledge(request); });
}

std::optional<Json> FakeDeviceEnrollmentLeaseRoutes::enrollmentRequestFor(
    const FakeAppSession& session, const Json& asked, const std::string& authorizationId,
    const std::string& challengeNonce, std::int64_t issuedAt, std::int64_t expiresAt, std::string& refusal) {
  if (!asked.is_object() || !asked.contains("device_enrollment_ticket")) return std::nullopt;
  const Json& t = asked["device_enrollment_ticket"];
  const Json& jwk = asked.value("sealing_public_jwk", Json());
  const std::string sealing = textOf(asked, "sealing_key_sha256");
  const std::string mode = textOf(asked, "device_enrollment_mode");
  const FakeZ2SessionRoutes::Device* device = sessions_.deviceOf(session.userId, session.deviceId);
  // The ticket enrols the session's own device, with the key it signs with.
  if (!t.is_object() || device == nullptr || textOf(t, "owner_id") != session.userId ||
      textOf(t, "target_device_id") != session.deviceId ||
      !sameInteger(t, "target_device_generation", session.deviceGeneration) ||
      textOf(t, "target_client_install_id") != device->clientInstallId ||
      textOf(t, "target_signing_public_key") != device->publicKey || textOf(t, "authorization_signature").empty()) {
    refusal = "device_enrollment_ticket_invalid";
    return std::nullopt;
  }
  if (!jwk.is_object() || sealing.empty() || (mode != "execute" && mode != "receipt_replay")) {
    refusal = "device_enrollment_binding_invalid";
    return std::nullopt;
  }
  // The enroll_device body in the wire table's member order; its digests
  // over the ticket's transcript.
  const std::string transcript = deviceEnrollmentTicketTranscript(t);
  Json b = Json::object();
  b["version"] = "z7-device-enrollment-v1";
  b["action"] = "enroll_device";
  b["mode"] = mode;
  b["purpose"] = "device-enrollment";
  b["operation_id"] = t["operation_id"];
  b["idempotency_key"] = t["idempotency_key"];
  b["owner_id"] = t["owner_id"];
  b["device_id"] = t["target_device_id"];
  b["device_generation"] = t["target_device_generation"];
  b["client_install_id"] = t["target_client_install_id"];
  b["generation"] = t["expected_current_generation"];
  b["authorization_id"] = authorizationId;
  b["ticket"] = t;
  b["signing_public_key"] = t["target_signing_public_key"];
  b["signing_key_sha256"] = t["target_signing_key_sha256"];
  b["sealing_public_jwk"] = jwk;
  b["sealing_key_sha256"] = sealing;
  b["ticket_sha256"] = digestOf(transcript);
  b["intent_sha256"] = digestOf(transcript + "target-sealing-key-sha256:" + sealing + "\n");
  b["challenge_id"] = asked.value("challenge_id", "");
  b["challenge_nonce"] = challengeNonce;
  b["issued_at"] = issuedAt;
  b["expires_at"] = expiresAt;
  b["step_up_policy"] = t["step_up_policy"];
  b["email_confirmed_at"] = nullptr;
  leases_[textOf(t, "operation_id")] = Lease{session.userId, session.deviceId, sealing, t};
  return Z7OperationFixtures::keyAuthorityRequestOf(b);
}

LoopbackHttpResponse FakeDeviceEnrollmentLeaseRoutes::acknowledge(const FakeAppServerRequest& request) {
  const FakeAppSession& session = *request.session;
  if (!request.body || !request.body->is_object()) return FakeAppServer::error(400, "invalid_request");
  const Json& body = *request.body;
  const std::string operationId = textOf(body, "operation_id");
  const auto lease = leases_.find(operationId);
  if (textOf(body, "version") != "z7-device-enrollment-ack-v1" || lease == leases_.end() ||
      lease->second.userId != session.userId || lease->second.deviceId != session.deviceId ||
      textOf(body, "idempotency_key") != textOf(lease->second.ticket, "idempotency_key")) {
    return FakeAppServer::error(404, "device_enrollment_not_found");
  }
  // The receipt is the Key Authority's for this ticket and sealing key.
  const Json receipt = body.value("receipt", Json());
  const Json payload = receipt.is_object() ? receipt.value("payload", Json()) : Json();
  const Json& t = lease->second.ticket;
  if (!payload.is_object() || textOf(payload, "operation_id") != operationId ||
      textOf(payload, "target_device_id") != session.deviceId ||
      textOf(payload, "target_sealing_key_sha256") != lease->second.sealingKeySha256 ||
      textOf(payload, "ticket_sha256") != digestOf(deviceEnrollmentTicketTranscript(t))) {
    return FakeAppServer::error(409, "device_enrollment_receipt_mismatch");
  }
  const std::string payloadSha256 = digestOf(deviceEnrollmentReceiptTranscript(payload));
  if (textOf(receipt, "payloadSha256") != payloadSha256) {
    return FakeAppServer::error(409, "device_enrollment_receipt_mismatch");
  }
  acknowledged_.push_back(t);
  Json answer = Json::object();
  answer["version"] = "z7-device-enrollment-ack-v1";
  answer["state"] = "ACKNOWLEDGED";
  answer["operation_id"] = operationId;
  answer["idempotency_key"] = t["idempotency_key"];
  answer["receipt_payload_sha256"] = payloadSha256;
  answer["historical_generation"] = t["expected_current_generation"];
  return FakeAppServer::json(200, answer);
}

}  // namespace zelvane::test
