// A consistent set of device enrolment values for tests: one pair-device
// ticket between an authorizing device (A) and a target device (B) with real
// Ed25519 keys, and the helpers that derive the dependent digests, so that a
// test changes one field and keeps every other rule satisfied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/json.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane::test {

inline constexpr std::string_view kEnrollmentOperationId = "0e000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kEnrollmentIdempotencyKey = "0e000000-0000-4000-8000-000000000002";
inline constexpr std::string_view kEnrollmentCandidateRequestId = "0e000000-0000-4000-8000-000000000003";
inline constexpr std::string_view kEnrollmentOwnerId = "0e000000-0000-4000-8000-000000000004";
inline constexpr std::string_view kEnrollmentAuthorizingDeviceId = "0e000000-0000-4000-8000-000000000005";
inline constexpr std::string_view kEnrollmentAuthorizingInstallId = "0e000000-0000-4000-8000-000000000006";
inline constexpr std::string_view kEnrollmentTargetDeviceId = "0e000000-0000-4000-8000-000000000007";
inline constexpr std::string_view kEnrollmentTargetInstallId = "0e000000-0000-4000-8000-000000000008";
inline constexpr std::string_view kEnrollmentZ2ChallengeId = "0e000000-0000-4000-8000-000000000009";
inline constexpr std::string_view kEnrollmentNonce = "0e000000-0000-4000-8000-00000000000a";
inline constexpr std::int64_t kEnrollmentGeneration = 7;
inline constexpr std::int64_t kEnrollmentAuthorizingGeneration = 2;
inline constexpr std::int64_t kEnrollmentIssuedAt = 1700000000;
inline constexpr std::int64_t kEnrollmentExpiresAt = 1700000300;

// Ed25519 seeds of the two devices.
inline Bytes enrollmentAuthorizingSeed() { return Bytes(32, 0x22); }
inline Bytes enrollmentTargetSeed(std::uint8_t fill = 0x11) { return Bytes(32, fill); }

inline std::string enrollmentTargetSigningPublicKey(std::uint8_t fill = 0x11) {
  return base64UrlEncodeUnpadded(ed25519PublicKey(enrollmentTargetSeed(fill)));
}

inline std::string enrollmentAuthorizingSigningKeySha256() {
  return deviceEnrollmentDigest(ed25519PublicKey(enrollmentAuthorizingSeed()));
}

// Stands for the digest of the Z2 challenge's signing input.
inline std::string enrollmentZ2TranscriptSha256() { return deviceEnrollmentDigest(bytesOf("z2 challenge transcript")); }

// Sets the target's signing key and its digest together.
inline void setEnrollmentTargetKey(Json& ticket, const std::string& publicKey) {
  ticket["target_signing_public_key"] = publicKey;
  ticket["target_signing_key_sha256"] = deviceEnrollmentDigest(*base64UrlDecodeCanonical(publicKey));
}

// An unsigned ticket object in canonical member order.
inline Json deviceEnrollmentTicketJson(std::string_view z2Mode = kDeviceEnrollmentZ2ModePairDevice) {
  Json t = Json::object();
  t["version"] = kDeviceEnrollmentTicketVersion;
  t["operation_id"] = kEnrollmentOperationId;
  t["idempotency_key"] = kEnrollmentIdempotencyKey;
  t["candidate_request_id"] = kEnrollmentCandidateRequestId;
  t["owner_id"] = kEnrollmentOwnerId;
  t["expected_current_generation"] = kEnrollmentGeneration;
  t["authorizing_device_id"] = kEnrollmentAuthorizingDeviceId;
  t["authorizing_device_generation"] = kEnrollmentAuthorizingGeneration;
  t["authorizing_client_install_id"] = kEnrollmentAuthorizingInstallId;
  t["authorizing_signing_key_sha256"] = enrollmentAuthorizingSigningKeySha256();
  t["target_device_id"] = kEnrollmentTargetDeviceId;
  t["target_device_generation"] = 1;
  t["target_client_install_id"] = kEnrollmentTargetInstallId;
  t["target_signing_public_key"] = "";
  t["target_signing_key_sha256"] = "";
  setEnrollmentTargetKey(t, enrollmentTargetSigningPublicKey());
  t["recipient_selection"] = kDeviceEnrollmentRecipientSelection;
  t["z2_mode"] = z2Mode;
  t["source_z2_challenge_id"] = kEnrollmentZ2ChallengeId;
  t["z2_transcript_sha256"] = enrollmentZ2TranscriptSha256();
  t["step_up_policy"] = "mfa-aal2";
  t["nonce"] = kEnrollmentNonce;
  t["issued_at"] = kEnrollmentIssuedAt;
  t["expires_at"] = kEnrollmentExpiresAt;
  return t;
}

// The ticket transcript as the authorizing device and the Key Authority
// write it, rendered by the test side on its own from the ticket's members
// (the ticket's golden test pins the record's rendering).
inline std::string deviceEnrollmentTicketTranscript(const Json& t) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"operation_id", "operation"},
      {"idempotency_key", "idempotency"},
      {"candidate_request_id", "request"},
      {"owner_id", "owner"},
      {"expected_current_generation", "authority-generation"},
      {"authorizing_device_id", "authorizing-device"},
      {"authorizing_device_generation", "authorizing-device-generation"},
      {"authorizing_client_install_id", "authorizing-client-install"},
      {"authorizing_signing_key_sha256", "authorizing-signing-key-sha256"},
      {"target_device_id", "target-device"},
      {"target_device_generation", "target-device-generation"},
      {"target_client_install_id", "target-client-install"},
      {"target_signing_key_sha256", "target-signing-key-sha256"},
      {"recipient_selection", "recipient-selection"},
      {"z2_mode", "z2-mode"},
      {"source_z2_challenge_id", "z2-challenge"},
      {"z2_transcript_sha256", "z2-transcript-sha256"},
      {"step_up_policy", "step-up-policy"},
      {"nonce", "nonce"},
      {"issued_at", "issued-at"},
      {"expires_at", "expires-at"}};
  std::string out =
      "zelvane.z7.device-enrollment-authorization.ed25519.v1\n"
      "encoding:utf8-lf-fixed-v1\n"
      "audience:zelvane-key-authority\n"
      "action:enroll_device\n"
      "purpose:device-enrollment\n";
  for (const auto& [key, label] : kLabels) {
    const Json& v = t[key];
    out += std::string(label) + ":" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
  }
  return out;
}

// The ticket signed by the authorizing device's Ed25519 key.
inline DeviceEnrollmentTicket signedDeviceEnrollmentTicket(const Json& unsignedTicket = deviceEnrollmentTicketJson()) {
  auto ticket = DeviceEnrollmentTicket::fromJson(unsignedTicket, /*requireSignature=*/false);
  auto signature = ed25519Sign(enrollmentAuthorizingSeed(), bytesOf(deviceEnrollmentTicketTranscript(ticket.toJson())));
  return ticket.withSignature(base64UrlEncodeUnpadded(signature));
}

}  // namespace zelvane::test
