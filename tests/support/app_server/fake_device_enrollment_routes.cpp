/*
 * Builds the enrolment receipt a test receives in the Key Authority's name: a payload drawn from
 * the ticket, a line-by-line transcript of that payload, and a JSON object holding payload,
 * transcript digest and signature. Data runs one way, from deviceEnrollmentReceiptPayload through
 * deviceEnrollmentReceiptTranscript into signedDeviceEnrollmentReceiptJson;
 * signedDeviceEnrollmentReceipt then parses that JSON into a record. Digest and signature cover
 * the transcript and not the JSON text, so the layout of the JSON has no bearing on them.
 */
#include "tests/support/app_server/fake_device_enrollment_routes.h"

#include <utility>
#include <vector>

#include "app/core/base64.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"

namespace zelvane::test {

// The receipt transcript as the Key Authority signs it, rendered by the test
// side on its own (golden tests pin both this and the record's rendering).
std::string deviceEnrollmentReceiptTranscript(const Json& p) {
  // A list of pairs and not a map, because the order of the lines is part of the signed text. The
  // payload member is on the left, its label on the right; moving or renaming a label changes both
  // digest and signature.
  static const std::vector<std::pair<const char*, const char*>> kLabels = {
      {"version", "version"},
      {"kind", "kind"},
      {"receipt_id", "receipt"},
      {"operation_id", "operation"},
      {"idempotency_key", "idempotency"},
      {"owner_id", "owner"},
      {"authority_generation", "authority-generation"},
      {"authorizing_device_id", "authorizing-device"},
      {"authorizing_device_generation", "authorizing-device-generation"},
      {"authorizing_client_install_id", "authorizing-client-install"},
      {"authorizing_signing_key_sha256", "authorizing-signing-key-sha256"},
      {"target_device_id", "target-device"},
      {"target_device_generation", "target-device-generation"},
      {"target_client_install_id", "target-client-install"},
      {"target_signing_key_sha256", "target-signing-key-sha256"},
      {"target_sealing_key_sha256", "target-sealing-key-sha256"},
      {"source_z2_challenge_id", "z2-challenge"},
      {"z2_transcript_sha256", "z2-transcript-sha256"},
      {"ticket_sha256", "ticket-sha256"},
      {"intent_sha256", "intent-sha256"},
      {"committed_at", "committed-at"},
      {"key_version", "key-version"}};
  std::string out =
      "zelvane.z7.device-enrollment-receipt.es256.v1\nencoding:utf8-lf-fixed-v1\naudience:zelvane-key-authority\n";
  for (const auto& [key, label] : kLabels) {
    // The payload is const, so this lookup cannot add a member: all the listed keys must be
    // present. Strings go in without quotes and other values as JSON, so a key_version of 3
    // becomes the line "key-version:3".
    const Json& v = p[key];
    out += std::string(label) + ":" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
  }
  return out;
}

Json deviceEnrollmentReceiptPayload(const DeviceEnrollmentTicket& ticket, const std::string& thumbprint,
                                    const std::string& receiptId, const std::string& committedAt,
                                    std::int64_t keyVersion) {
  const Json& t = ticket.toJson();
  Json p = Json::object();
  p["version"] = "z7-device-enrollment-receipt-v1";
  p["kind"] = "DEVICE_ENROLLED";
  p["receipt_id"] = receiptId;
  p["operation_id"] = t["operation_id"];
  p["idempotency_key"] = t["idempotency_key"];
  p["owner_id"] = t["owner_id"];
  // The generation the ticket expected to be current is carried over under a different member
  // name, which is why it is not in the loop below.
  p["authority_generation"] = t["expected_current_generation"];
  for (const char* key : {"authorizing_device_id", "authorizing_device_generation", "authorizing_client_install_id",
                          "authorizing_signing_key_sha256", "target_device_id", "target_device_generation",
                          "target_client_install_id", "target_signing_key_sha256"}) {
    p[key] = t[key];
  }
  p["target_sealing_key_sha256"] = thumbprint;
  p["source_z2_challenge_id"] = t["source_z2_challenge_id"];
  p["z2_transcript_sha256"] = t["z2_transcript_sha256"];
  // Both digests over the ticket transcript as the Key Authority writes it;
  // the intent adds the target's sealing key.
  const std::string ticketTranscript = deviceEnrollmentTicketTranscript(t);
  p["ticket_sha256"] = deviceEnrollmentDigest(bytesOf(ticketTranscript));
  // One line is appended to the ticket transcript before hashing, so two sealing keys for the same
  // ticket share ticket_sha256 but differ in intent_sha256.
  p["intent_sha256"] =
      deviceEnrollmentDigest(bytesOf(ticketTranscript + "target-sealing-key-sha256:" + thumbprint + "\n"));
  p["committed_at"] = committedAt;
  p["key_version"] = keyVersion;
  return p;
}

Json signedDeviceEnrollmentReceiptJson(const DeviceEnrollmentTicket& ticket, const std::string& thumbprint,
                                       const P256TestSigner& keyAuthority) {
  // Receipt id, commit time and key version are fixed, so the same ticket and thumbprint give the
  // same transcript on repeated calls.
  const Json p = deviceEnrollmentReceiptPayload(ticket, thumbprint, "0e000000-0000-4000-8000-0000000000c1",
                                                "2024-05-01T08:00:00.123456Z", kTestReceiptKeyVersion);
  const std::string transcript = deviceEnrollmentReceiptTranscript(p);
  Json receipt = Json::object();
  receipt["payload"] = p;
  receipt["payloadSha256"] = deviceEnrollmentDigest(bytesOf(transcript));
  receipt["signature"] = base64UrlEncodeUnpadded(keyAuthority.sign(bytesOf(transcript)));
  return receipt;
}

DeviceEnrollmentReceipt signedDeviceEnrollmentReceipt(const DeviceEnrollmentTicket& ticket,
                                                      const std::string& thumbprint,
                                                      const P256TestSigner& keyAuthority) {
  // The record is parsed with the very thumbprint and ticket that the receipt was built from.
  return DeviceEnrollmentReceipt::fromJson(signedDeviceEnrollmentReceiptJson(ticket, thumbprint, keyAuthority),
                                           thumbprint, ticket);
}

}  // namespace zelvane::test
