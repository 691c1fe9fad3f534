/*
 * Reads a device enrollment ticket from JSON, refuses it at the first broken rule, and derives
 * from the accepted copy the text that is signed and hashed. One table, kFields, supplies the
 * accepted member names, the order of the stored object and the lines of the transcript, so a
 * changed row affects all three. fromJson checks the member set first, then the values, and builds
 * the object last; the accessors and transcript() then read it without checking again.
 * withSignature sends its copy back through fromJson, and the context reader recomputes the digest
 * and signing input from its nested ticket.
 */
#include "app/records/devices/device_enrollment_ticket.h"

#include <array>

#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

enum class FieldKind { text, integer };

// One row per ticket member. The kind decides how transcript() reads the value, so it must agree
// with the check fromJson applies to that key.
struct TicketField {
  std::string_view key;
  std::string_view label;  // empty: not part of the transcript
  FieldKind kind;
};

// Canonical member order; the transcript follows it too.
constexpr std::array<TicketField, 24> kFields = {{
    {"version", "", FieldKind::text},
    {"operation_id", "operation", FieldKind::text},
    {"idempotency_key", "idempotency", FieldKind::text},
    {"candidate_request_id", "request", FieldKind::text},
    {"owner_id", "owner", FieldKind::text},
    {"expected_current_generation", "authority-generation", FieldKind::integer},
    {"authorizing_device_id", "authorizing-device", FieldKind::text},
    {"authorizing_device_generation", "authorizing-device-generation", FieldKind::integer},
    {"authorizing_client_install_id", "authorizing-client-install", FieldKind::text},
    {"authorizing_signing_key_sha256", "authorizing-signing-key-sha256", FieldKind::text},
    {"target_device_id", "target-device", FieldKind::text},
    {"target_device_generation", "target-device-generation", FieldKind::integer},
    {"target_client_install_id", "target-client-install", FieldKind::text},
    {"target_signing_public_key", "", FieldKind::text},
    {"target_signing_key_sha256", "target-signing-key-sha256", FieldKind::text},
    {"recipient_selection", "recipient-selection", FieldKind::text},
    {"z2_mode", "z2-mode", FieldKind::text},
    {"source_z2_challenge_id", "z2-challenge", FieldKind::text},
    {"z2_transcript_sha256", "z2-transcript-sha256", FieldKind::text},
    {"step_up_policy", "step-up-policy", FieldKind::text},
    {"nonce", "nonce", FieldKind::text},
    {"issued_at", "issued-at", FieldKind::integer},
    {"expires_at", "expires-at", FieldKind::integer},
    {"authorization_signature", "", FieldKind::text},
}};

// Takes the first 23 rows of kFields, which leaves out the signature only because that row stands
// last. A new member has to go above it, and both array sizes have to grow with the table.
constexpr auto kUnsignedKeys = [] {
  std::array<std::string_view, 23> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kFields[i].key;
  return keys;
}();

constexpr auto kSignedKeys = [] {
  std::array<std::string_view, 24> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kFields[i].key;
  return keys;
}();

constexpr std::array<std::string_view, 10> kUuidFields = {
    "operation_id",           "idempotency_key",
    "candidate_request_id",   "owner_id",
    "authorizing_device_id",  "authorizing_client_install_id",
    "target_device_id",       "target_client_install_id",
    "source_z2_challenge_id", "nonce",
};

constexpr std::array<std::string_view, 5> kIntegerFields = {
    "expected_current_generation",
    "authorizing_device_generation",
    "target_device_generation",
    "issued_at",
    "expires_at",
};

// The public key is listed with the digests because it has the same form: base64url text that
// decodes to 32 bytes.
constexpr std::array<std::string_view, 4> kDigestFields = {
    "authorizing_signing_key_sha256",
    "target_signing_public_key",
    "target_signing_key_sha256",
    "z2_transcript_sha256",
};

// The limit is inclusive: a ticket issued at 1700000000 may expire at 1700000600, but not at
// 1700000601.
constexpr std::int64_t kMaximumLifetimeSeconds = 600;

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// A value that is not a string counts as no match instead of throwing, so a numeric version ends
// in the same protocol error as an unknown one.
bool isOneOf(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  for (auto candidate : allowed) {
    if (text == candidate) return true;
  }
  return false;
}

}  // namespace

DeviceEnrollmentTicket DeviceEnrollmentTicket::fromJson(const Json& object, bool requireSignature) {
  deviceEnrollmentObject(object);
  if (requireSignature) {
    // The exact member set is settled before any value is read, so the lookups below can rely on
    // their keys being present.
    deviceEnrollmentRequireKeys(object, kSignedKeys);
  } else {
    deviceEnrollmentRequireKeys(object, kUnsignedKeys);
  }

  if (!isOneOf(object["version"], {kDeviceEnrollmentTicketVersion}) ||
      !isOneOf(object["recipient_selection"], {kDeviceEnrollmentRecipientSelection}) ||
      !isOneOf(object["z2_mode"], {kDeviceEnrollmentZ2ModePairDevice, kDeviceEnrollmentZ2ModeKeyAuthority}) ||
      !isOneOf(object["step_up_policy"], {"mfa-aal2", "device-email-recent"})) {
    fail("Device enrollment ticket protocol is invalid.");
  }

  // These form checks come before the comparisons below, which read the integers with get and
  // compare the ids as plain text.
  for (auto key : kUuidFields) deviceEnrollmentRequireUuid(object[key], key);
  for (auto key : kIntegerFields) deviceEnrollmentPositiveInt(object[key], key);

  // A device cannot authorize itself. In pair_device mode the target must be at generation 1; in
  // key_authority mode a later generation, such as 2, is accepted.
  if (object["authorizing_device_id"] == object["target_device_id"] ||
      (isJsonText(object["z2_mode"], kDeviceEnrollmentZ2ModePairDevice) &&
       object["target_device_generation"].get<std::int64_t>() != 1)) {
    fail("Device enrollment identities are invalid.");
  }

  for (auto key : kDigestFields) deviceEnrollmentDecodeBase64(object[key], 32, key);
  // Decoded a second time to obtain the bytes, because the digest covers the 32 raw key bytes and
  // not their base64url text.
  Bytes targetKey = deviceEnrollmentDecodeBase64(object["target_signing_public_key"], 32, "target_signing_public_key");
  if (deviceEnrollmentDigest(targetKey) != object["target_signing_key_sha256"].get<std::string>()) {
    fail("Device enrollment signing-key digest is invalid.");
  }

  const auto issuedAt = object["issued_at"].get<std::int64_t>();
  const auto expiresAt = object["expires_at"].get<std::int64_t>();
  // Both times are positive by now, so the subtraction cannot overflow. Equal times are refused as
  // well as reversed ones.
  if (issuedAt >= expiresAt || expiresAt - issuedAt > kMaximumLifetimeSeconds) {
    fail("Device enrollment ticket lifetime is invalid.");
  }

  // Checks encoding and length alone: 64 bytes of any content pass, and no key is consulted here.
  if (requireSignature) deviceEnrollmentDecodeBase64(object["authorization_signature"], 64, "authorization_signature");

  // Rebuilds the object in table order, so tickets that differ only in the member order of their
  // input are stored alike.
  Json canonical = Json::object();
  for (const auto& field : kFields) {
    if (field.key == "authorization_signature" && !requireSignature) continue;
    canonical[std::string(field.key)] = object[field.key];
  }
  return DeviceEnrollmentTicket(std::move(canonical), requireSignature);
}

std::string DeviceEnrollmentTicket::text(std::string_view key) const { return object_[key].get<std::string>(); }

std::int64_t DeviceEnrollmentTicket::integer(std::string_view key) const { return object_[key].get<std::int64_t>(); }

// Five fixed header lines, then one "label:value" line for each labelled row, such as
// "authority-generation:7". Signatures and digests depend on these exact bytes, so a changed
// label, order or line ending changes them all.
std::string DeviceEnrollmentTicket::transcript() const {
  std::string out;
  out.reserve(1400);
  for (std::string_view header :
       {kDeviceEnrollmentTranscriptLabel, std::string_view("encoding:utf8-lf-fixed-v1"),
        std::string_view("audience:zelvane-key-authority"), std::string_view("action:enroll_device"),
        std::string_view("purpose:device-enrollment")}) {
    out.append(header);
    out.push_back('\n');
  }
  for (const auto& field : kFields) {
    // Skips version, the target public key and the signature. The key is still bound through its
    // digest line, and a signed ticket yields the same transcript as its unsigned form.
    if (field.label.empty()) continue;
    out.append(field.label);
    out.push_back(':');
    out.append(field.kind == FieldKind::integer ? std::to_string(integer(field.key)) : text(field.key));
    out.push_back('\n');
  }
  return out;
}

Bytes DeviceEnrollmentTicket::signingInput() const { return bytesOf(transcript()); }

std::string DeviceEnrollmentTicket::intentSha256(std::string_view recipientSha256) const {
  // Called for its check alone; the decoded bytes are dropped. It throws before text of another
  // form can enter the hashed input.
  deviceEnrollmentDecodeBase64(Json(std::string(recipientSha256)), 32, "recipientSha256");
  std::string input = transcript();
  input.append("target-sealing-key-sha256:");
  input.append(recipientSha256);
  input.push_back('\n');
  return deviceEnrollmentDigest(bytesOf(input));
}

// Four of the parameters are string views, so the compiler does not notice two of them swapped;
// the generation comes second.
void DeviceEnrollmentTicket::requireTarget(std::string_view clientInstallId, std::int64_t deviceGeneration,
                                           std::string_view deviceId, std::string_view ownerId,
                                           std::string_view signingPublicKey) const {
  // The explicit this-> is needed because the parameters hide the accessors of the same name.
  if (this->ownerId() != ownerId || this->deviceId() != deviceId || this->deviceGeneration() != deviceGeneration ||
      this->clientInstallId() != clientInstallId || this->signingPublicKey() != signingPublicKey) {
    fail("Device enrollment ticket target is invalid.");
  }
}

DeviceEnrollmentTicket DeviceEnrollmentTicket::withSignature(std::string_view signature) const {
  if (signed_) fail("Device enrollment ticket is already signed.");
  // Works on a copy and parses it anew, so a badly formed signature throws here and the receiver
  // keeps its 23 members.
  Json copy = object_;
  copy["authorization_signature"] = std::string(signature);
  return fromJson(copy, /*requireSignature=*/true);
}

bool DeviceEnrollmentTicket::operator==(const DeviceEnrollmentTicket& other) const {
  return signed_ == other.signed_ && sameDeviceEnrollmentJson(object_, other.object_);
}

DeviceEnrollmentContext DeviceEnrollmentContext::fromJson(const Json& object) {
  static constexpr std::string_view kKeys[] = {"version", "ticket", "ticket_sha256", "signing_input_base64url"};
  deviceEnrollmentObject(object);
  deviceEnrollmentRequireKeys(object, kKeys);
  if (!isJsonText(object["version"], kDeviceEnrollmentContextVersion))
    fail("Device enrollment context version is invalid.");
  // Reading without a signature makes a signed nested ticket fail on its member set. A ticket that
  // breaks its own rules also reports that error before the bytes are compared.
  auto ticket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(object["ticket"]), /*requireSignature=*/false);
  Bytes signingInput = ticket.signingInput();
  // Both values are recomputed from the parsed ticket, so the caller's copies serve only for
  // comparison. A number in either place is a mismatch, not a separate error.
  if (!isJsonText(object["ticket_sha256"], deviceEnrollmentDigest(signingInput)) ||
      !isJsonText(object["signing_input_base64url"], deviceEnrollmentBase64(signingInput))) {
    fail("Device enrollment context bytes are invalid.");
  }
  return DeviceEnrollmentContext(std::move(ticket));
}

}  // namespace zelvane
