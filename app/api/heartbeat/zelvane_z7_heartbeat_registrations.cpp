/*
 * Builds the two registrations, checks them in their constructors and writes them out in two
 * forms. toJson() carries the full ciphertexts for the request, while text() and the stream
 * operators replace them with a marker. The fields cannot be changed after construction, so the
 * checks made there hold for both forms.
 */
#include "app/api/heartbeat/zelvane_z7_heartbeat_registrations.h"

#include <ostream>

#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {

namespace rules = key_protocol_heartbeat;

ZelvaneZ7PackEnvelopeRegistration::ZelvaneZ7PackEnvelopeRegistration(std::string envelopeContextSha256,
                                                                     std::string envelopeCiphertextBase64Url)
    : envelopeContextSha256_(std::move(envelopeContextSha256)),
      envelopeCiphertextBase64Url_(std::move(envelopeCiphertextBase64Url)) {
  // The arguments have been moved from by now, so the checks work on the members. The decoded
  // bytes are kept beside the text because the prepare request hashes them. The ciphertext is
  // checked first: if both values are bad, its error is the one thrown.
  envelopeCiphertext_ =
      rules::requireBoundedCiphertext(envelopeCiphertextBase64Url_, 49, 4096, "envelopeCiphertextBase64Url");
  rules::requireDigest(envelopeContextSha256_, "envelopeContextSha256");
}

Json ZelvaneZ7PackEnvelopeRegistration::toJson() const {
  Json json = Json::object();
  json["envelope_context_sha256"] = envelopeContextSha256_;
  json["envelope_ciphertext_base64url"] = envelopeCiphertextBase64Url_;
  return json;
}

std::string ZelvaneZ7PackEnvelopeRegistration::text() const {
  return "ZelvaneZ7PackEnvelopeRegistration(envelopeContextSha256: " + envelopeContextSha256_ +
         ", envelopeCiphertext: <redacted>)";
}

ZelvaneZ7DeathShareARegistration::ZelvaneZ7DeathShareARegistration(Fields fields) : fields_(std::move(fields)) {
  // Both numbers start at 1, so a Fields left at its defaults of 0 is refused here before its
  // empty texts are looked at.
  if (fields_.materialGeneration < 1 || fields_.timeLockRound < 1) {
    throw FormatException("Z7 death Share A generation metadata is invalid.");
  }
  // Only the check matters here; the decoded bytes are dropped and the base64url text is what
  // toJson() sends.
  rules::requireBoundedCiphertext(fields_.timeLockCiphertextBase64Url, 64, 16384, "timeLockCiphertextBase64Url");
  rules::requireBoundedCiphertext(fields_.beneficiaryPackWrapCiphertextBase64Url, 49, 4096,
                                  "beneficiaryPackWrapCiphertextBase64Url");
  rules::requireDigest(fields_.beneficiaryPackWrapContextSha256, "beneficiaryPackWrapContextSha256");
  rules::requireDigest(fields_.beneficiaryKeyCommitmentSha256, "beneficiaryKeyCommitmentSha256");
}

// Holds both ciphertexts in full, so use text() for logs.
Json ZelvaneZ7DeathShareARegistration::toJson() const {
  Json json = Json::object();
  json["material_generation"] = fields_.materialGeneration;
  json["time_lock_round"] = fields_.timeLockRound;
  json["time_lock_not_before"] = formatIso8601Utc(fields_.timeLockNotBefore);
  json["time_lock_ciphertext_base64url"] = fields_.timeLockCiphertextBase64Url;
  json["beneficiary_pack_wrap_context_sha256"] = fields_.beneficiaryPackWrapContextSha256;
  json["beneficiary_pack_wrap_ciphertext_base64url"] = fields_.beneficiaryPackWrapCiphertextBase64Url;
  json["beneficiary_key_commitment_sha256"] = fields_.beneficiaryKeyCommitmentSha256;
  return json;
}

// Shows the digests, numbers and time as they are. A ciphertext added to Fields later needs its
// own marker here, since the text is put together by hand.
std::string ZelvaneZ7DeathShareARegistration::text() const {
  return "ZelvaneZ7DeathShareARegistration(materialGeneration: " + std::to_string(fields_.materialGeneration) +
         ", timeLockRound: " + std::to_string(fields_.timeLockRound) +
         ", timeLockNotBefore: " + formatIso8601Utc(fields_.timeLockNotBefore) +
         ", timeLockCiphertext: <redacted>, beneficiaryPackWrapContextSha256: " +
         fields_.beneficiaryPackWrapContextSha256 + ", beneficiaryPackWrapCiphertext: <redacted>" +
         ", beneficiaryKeyCommitmentSha256: " + fields_.beneficiaryKeyCommitmentSha256 + ")";
}

// Goes through text(), so streamed output has the same redaction.
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PackEnvelopeRegistration& registration) {
  return out << registration.text();
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7DeathShareARegistration& registration) {
  return out << registration.text();
}

}  // namespace zelvane
