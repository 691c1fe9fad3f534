/*
 * Turns receipt JSON into a DeviceEnrollmentReceipt once it is shown to belong to the given ticket
 * and sealing key, and checks the signature of such a receipt in a separate step. fromJson goes
 * from structure to binding, then to the values the ticket does not know, and last to the digest,
 * which needs every payload member to have its proper type. One field table drives both the
 * accepted payload members and the transcript. Digest and signature cover that transcript and not
 * the JSON text, so the payload's member order does not matter.
 */
#include "app/records/devices/device_enrollment_receipt.h"

#include <array>
#include <optional>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

// Selects how transcript() prints a value: an integer as decimal int64, a text unchanged.
enum class Kind { text, integer };

// `key` is the JSON member and `label` its name in the transcript; they can differ by more than
// hyphens, as source_z2_challenge_id is printed as "z2-challenge".
struct PayloadField {
  std::string_view key;
  std::string_view label;
  Kind kind;
};

// Transcript order.
constexpr std::array<PayloadField, 22> kPayloadFields = {{
    {"version", "version", Kind::text},
    {"kind", "kind", Kind::text},
    {"receipt_id", "receipt", Kind::text},
    {"operation_id", "operation", Kind::text},
    {"idempotency_key", "idempotency", Kind::text},
    {"owner_id", "owner", Kind::text},
    {"authority_generation", "authority-generation", Kind::integer},
    {"authorizing_device_id", "authorizing-device", Kind::text},
    {"authorizing_device_generation", "authorizing-device-generation", Kind::integer},
    {"authorizing_client_install_id", "authorizing-client-install", Kind::text},
    {"authorizing_signing_key_sha256", "authorizing-signing-key-sha256", Kind::text},
    {"target_device_id", "target-device", Kind::text},
    {"target_device_generation", "target-device-generation", Kind::integer},
    {"target_client_install_id", "target-client-install", Kind::text},
    {"target_signing_key_sha256", "target-signing-key-sha256", Kind::text},
    {"target_sealing_key_sha256", "target-sealing-key-sha256", Kind::text},
    {"source_z2_challenge_id", "z2-challenge", Kind::text},
    {"z2_transcript_sha256", "z2-transcript-sha256", Kind::text},
    {"ticket_sha256", "ticket-sha256", Kind::text},
    {"intent_sha256", "intent-sha256", Kind::text},
    {"committed_at", "committed-at", Kind::text},
    {"key_version", "key-version", Kind::integer},
}};

// Derived from the field table, so a field added there is both demanded by fromJson and printed by
// transcript().
constexpr auto kPayloadKeys = [] {
  std::array<std::string_view, 22> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kPayloadFields[i].key;
  return keys;
}();

// Payload members copied from the ticket unchanged.
constexpr std::array<std::string_view, 13> kTicketCopies = {
    "operation_id",
    "idempotency_key",
    "owner_id",
    "authorizing_device_id",
    "authorizing_device_generation",
    "authorizing_client_install_id",
    "authorizing_signing_key_sha256",
    "target_device_id",
    "target_device_generation",
    "target_client_install_id",
    "target_signing_key_sha256",
    "source_z2_challenge_id",
    "z2_transcript_sha256",
};

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Checks characters by position, not calendar values: 2024-02-30T08:00:00.000000Z passes here and
// is refused by the round trip in fromJson.
bool matchesTimestampPattern(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS.ffffffZ
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// ISO-8601 UTC text with exactly six fraction digits.
std::string formatMicrosecondTimestamp(UtcInstant instant) {
  // "08:00:00.123Z" has its point five places from the end and becomes "08:00:00.123000Z"; with
  // six digits a digit stands there and the text stays. Without the padding, fromJson would refuse
  // a receipt committed on a whole millisecond.
  std::string text = formatIso8601Utc(instant);
  // The shared writer shortens whole milliseconds to three digits.
  if (text.size() >= 5 && text[text.size() - 5] == '.') text.insert(text.size() - 1, "000");
  return text;
}

}  // namespace

DeviceEnrollmentReceipt DeviceEnrollmentReceipt::fromJson(const Json& object,
                                                          std::string_view expectedSealingThumbprint,
                                                          const DeviceEnrollmentTicket& ticket) {
  static constexpr std::string_view kKeys[] = {"payload", "payloadSha256", "signature"};
  deviceEnrollmentObject(object);
  deviceEnrollmentRequireKeys(object, kKeys);
  const Json& payload = deviceEnrollmentObject(object["payload"]);
  deviceEnrollmentRequireKeys(payload, kPayloadKeys);

  const Json& t = ticket.toJson();
  const std::string intent = ticket.intentSha256(expectedSealingThumbprint);
  // authority_generation is not among kTicketCopies because the ticket names that value
  // expected_current_generation. Both digests are computed afresh from the ticket, so a receipt
  // for a ticket with any other signing input does not bind.
  bool bound = isJsonText(payload["version"], kDeviceEnrollmentReceiptVersion) &&
               isJsonText(payload["kind"], kDeviceEnrollmentReceiptKind) &&
               sameDeviceEnrollmentJson(payload["authority_generation"], t["expected_current_generation"]) &&
               isJsonText(payload["target_sealing_key_sha256"], expectedSealingThumbprint) &&
               isJsonText(payload["ticket_sha256"], deviceEnrollmentDigest(ticket.signingInput())) &&
               isJsonText(payload["intent_sha256"], intent);
  for (auto key : kTicketCopies) bound = bound && sameDeviceEnrollmentJson(payload[key], t[key]);
  if (!bound) fail("Device enrollment receipt binding is invalid.");

  // The ticket has no counterpart for receipt_id, key_version and committed_at, so these are
  // checked for form alone.
  deviceEnrollmentRequireUuid(payload["receipt_id"], "receipt_id");
  deviceEnrollmentPositiveInt(payload["key_version"], "key_version");

  const Json& committedAt = payload["committed_at"];
  if (!committedAt.is_string() || !matchesTimestampPattern(committedAt.get<std::string>())) {
    fail("Device enrollment receipt timestamp is invalid.");
  }
  const auto parsed = parseIso8601(committedAt.get<std::string>());
  // Printing the parsed instant must give back the same text, which leaves one spelling for each
  // instant.
  if (!parsed || formatMicrosecondTimestamp(*parsed) != committedAt.get<std::string>()) {
    fail("Device enrollment receipt timestamp is noncanonical.");
  }

  // Checks encoding and length only; a wrong signature of 64 bytes still gives a receipt here.
  deviceEnrollmentDecodeBase64(object["payloadSha256"], 32, "payloadSha256");
  deviceEnrollmentDecodeBase64(object["signature"], 64, "signature");

  DeviceEnrollmentReceipt receipt(payload, object["payloadSha256"].get<std::string>(),
                                  object["signature"].get<std::string>());
  // Has to stay behind the type checks above, since transcript() reads each member as the type its
  // table entry names. The receipt is returned only if its own transcript has the stated digest.
  if (deviceEnrollmentDigest(receipt.signingInput()) != receipt.payloadSha256_) {
    fail("Device enrollment receipt digest is invalid.");
  }
  return receipt;
}

Json DeviceEnrollmentReceipt::toJson() const {
  Json out = Json::object();
  out["payload"] = payload_;
  out["payloadSha256"] = payloadSha256_;
  out["signature"] = signature_;
  return out;
}

// Follows the table and not the payload's own order, one "label:value" line per field, for example
// "key-version:3". A change of label, order or line ending changes the signed bytes and
// invalidates existing signatures.
std::string DeviceEnrollmentReceipt::transcript() const {
  std::string out;
  out.reserve(1400);
  out.append(kDeviceEnrollmentReceiptTranscriptLabel);
  out.append("\nencoding:utf8-lf-fixed-v1\naudience:zelvane-key-authority\n");
  for (const auto& field : kPayloadFields) {
    const Json& value = payload_[field.key];
    out.append(field.label);
    out.push_back(':');
    out.append(field.kind == Kind::integer ? std::to_string(value.get<std::int64_t>()) : value.get<std::string>());
    out.push_back('\n');
  }
  return out;
}

Bytes DeviceEnrollmentReceipt::signingInput() const { return bytesOf(transcript()); }

bool verifyDeviceEnrollmentReceiptSignature(const DeviceEnrollmentReceipt& receipt, const P256PublicKey& receiptKey,
                                            std::int64_t keyVersion) {
  // Anything thrown while reading or verifying counts as a failed check, which keeps the promise
  // never to throw.
  try {
    // A receipt under another key version is refused before any cryptography, even if the key
    // would fit.
    if (receipt.keyVersion() != keyVersion) return false;
    const Bytes message = receipt.signingInput();
    if (deviceEnrollmentDigest(message) != receipt.payloadSha256()) return false;
    const auto signature = base64UrlDecodeCanonical(receipt.signature());
    return signature && es256Verify(receiptKey, message, *signature);
  } catch (...) {
    return false;
  }
}

}  // namespace zelvane
