// The device enrolment ticket: the server-prepared authorization for one
// further device to enrol with the Key Authority, signed by an already
// enrolled device of the owner, and the context envelope in which the server
// hands an unsigned ticket to the authorizing device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kDeviceEnrollmentTicketVersion = "z7-device-enrollment-authorization-v1";
inline constexpr std::string_view kDeviceEnrollmentContextVersion = "z7-device-enrollment-context-v1";
inline constexpr std::string_view kDeviceEnrollmentRecipientSelection = "first-p256-bound-by-target-ed25519";
inline constexpr std::string_view kDeviceEnrollmentZ2ModePairDevice = "pair_device";
inline constexpr std::string_view kDeviceEnrollmentZ2ModeKeyAuthority = "key_authority";
inline constexpr std::string_view kDeviceEnrollmentTranscriptLabel =
    "zelvane.z7.device-enrollment-authorization.ed25519.v1";

// Immutable. Always holds a ticket that passed every check of fromJson.
class DeviceEnrollmentTicket {
 public:
  // Decodes a ticket object; with `requireSignature` it must carry
  // "authorization_signature", without it it must not.
  static DeviceEnrollmentTicket fromJson(const Json& object, bool requireSignature = true);

  // The ticket object in canonical member order (23 members, 24 when signed).
  const Json& toJson() const { return object_; }
  bool isSigned() const { return signed_; }

  std::string ownerId() const { return text("owner_id"); }
  std::string deviceId() const { return text("target_device_id"); }
  std::int64_t deviceGeneration() const { return integer("target_device_generation"); }
  std::string clientInstallId() const { return text("target_client_install_id"); }
  std::string signingPublicKey() const { return text("target_signing_public_key"); }
  std::string signingKeySha256() const { return text("target_signing_key_sha256"); }
  std::int64_t historicalGeneration() const { return integer("expected_current_generation"); }
  std::string z2Mode() const { return text("z2_mode"); }

  std::string operationId() const { return text("operation_id"); }
  std::string idempotencyKey() const { return text("idempotency_key"); }
  std::string candidateRequestId() const { return text("candidate_request_id"); }
  std::string authorizingDeviceId() const { return text("authorizing_device_id"); }
  std::int64_t authorizingDeviceGeneration() const { return integer("authorizing_device_generation"); }
  std::string sourceZ2ChallengeId() const { return text("source_z2_challenge_id"); }
  std::string z2TranscriptSha256() const { return text("z2_transcript_sha256"); }
  std::string stepUpPolicy() const { return text("step_up_policy"); }
  std::int64_t issuedAt() const { return integer("issued_at"); }
  std::int64_t expiresAt() const { return integer("expires_at"); }

  // The text the authorizing device signs (line feed after every line).
  std::string transcript() const;
  // The UTF-8 bytes of the transcript, a fresh copy at every call so that the
  // signer may wipe it.
  Bytes signingInput() const;
  // Binds the target's P-256 sealing key (its thumbprint) to the ticket.
  std::string intentSha256(std::string_view recipientSha256) const;

  // "Device enrollment ticket target is invalid." unless the ticket targets
  // exactly this owner, device, generation, installation and signing key.
  void requireTarget(std::string_view clientInstallId, std::int64_t deviceGeneration, std::string_view deviceId,
                     std::string_view ownerId, std::string_view signingPublicKey) const;

  // The signed ticket; the receiver stays unsigned.
  DeviceEnrollmentTicket withSignature(std::string_view signature) const;

  bool operator==(const DeviceEnrollmentTicket& other) const;

 private:
  DeviceEnrollmentTicket(Json object, bool isSigned) : object_(std::move(object)), signed_(isSigned) {}
  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;

  Json object_;
  bool signed_ = false;
};

// Immutable: the unsigned ticket of a server-prepared context, after its digest
// and signing input were checked against the ticket.
class DeviceEnrollmentContext {
 public:
  static DeviceEnrollmentContext fromJson(const Json& object);

  const DeviceEnrollmentTicket& ticket() const { return ticket_; }

 private:
  explicit DeviceEnrollmentContext(DeviceEnrollmentTicket ticket) : ticket_(std::move(ticket)) {}
  DeviceEnrollmentTicket ticket_;
};

}  // namespace zelvane
