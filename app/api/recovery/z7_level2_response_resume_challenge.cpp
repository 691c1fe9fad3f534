/*
 * Reads a response-resume challenge and makes sure that its signing text says the same as its
 * fields. fromJson fills the object step by step, then calls canonicalSigningInput on it and
 * compares the result with the bytes the server offered. The rebuild therefore has to come last,
 * once the fields it reads are set. The default constructor is private, so other code gets a
 * challenge only from fromJson or by copying one.
 */
#include "app/api/recovery/z7_level2_response_resume_challenge.h"

#include <chrono>
#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The longest gap allowed between issue and expiry; exactly 120 seconds still passes.
constexpr auto kMaximumLifetime = std::chrono::seconds(120);

// The line feed follows even an empty value, and the last line ends in one too.
void line(std::string& text, std::string_view label, std::string_view value) {
  text.append(label);
  text.append(value);
  text.push_back('\n');
}

// Here key is the name in the JSON and label the name passed on for the error.
std::string canonicalId(const Json& object, std::string_view key, std::string_view label) {
  return requireCanonicalZelvaneUuid(api::requiredString(object, key), label);
}

}  // namespace

// The numbered steps run in a fixed order, so a challenge with several faults is reported by the
// first step that fails.
Z7Level2ResponseResumeChallenge Z7Level2ResponseResumeChallenge::fromJson(const Json& object) {
  // 1. The key set.
  api::requireExactJsonKeys(
      object, {"challenge_id", "authorization_id", "user_id", "trigger_id", "source_phase", "source_capability_sha256",
               "successor_phase", "successor_capability_sha256", "target_device_id", "target_client_install_id",
               "target_device_generation", "target_signing_key_sha256", "target_sealing_key_sha256", "operation_id",
               "operation_idempotency_key", "nonce", "signing_input_base64url", "issued_at", "expires_at"});
  Z7Level2ResponseResumeChallenge c;
  // 2. The phase and its successor.
  c.sourcePhase_ = zelvaneZ7Level2CapabilityPhaseFromWireValue(api::requiredString(object, "source_phase"));
  // The successor follows from the source phase, so the server's value is only compared with the
  // derived one.
  c.successorPhase_ = api::requiredString(object, "successor_phase");
  if (c.successorPhase_ != successorWireValue(c.sourcePhase_)) {
    throw FormatException("Z7 Level 2 response-resume successor phase is invalid.");
  }
  // 3. Capability digests: none exactly after the last capability.
  c.sourceCapabilitySha256_ = api::requiredZ7Digest(object, "source_capability_sha256");
  // Null and the empty string both mean that there is no digest and leave the optional unset;
  // another value that is not a string is refused.
  const Json& successor = object.at("successor_capability_sha256");
  if (!successor.is_null() && !(successor.is_string() && successor.get_ref<const std::string&>().empty())) {
    if (!successor.is_string())
      throw FormatException(api::fieldMessage("successorCapabilitySha256", "must be a digest or null"));
    c.successorCapabilitySha256_ =
        requireCanonicalZelvaneBase64Url(successor.get_ref<const std::string&>(), 32, "successorCapabilitySha256");
  }
  // Equal sides are the error: authComplete with a digest gives true == true, and an earlier phase
  // without one gives false == false. authComplete without a digest and an earlier phase with one
  // both pass.
  const bool last = c.sourcePhase_ == ZelvaneZ7Level2CapabilityPhase::authComplete;
  if (last == c.successorCapabilitySha256_.has_value()) {
    throw FormatException("Z7 Level 2 response-resume successor digest is invalid.");
  }
  // 4. Target key digests.
  c.targetSigningKeySha256_ = api::requiredZ7Digest(object, "target_signing_key_sha256");
  c.targetSealingKeySha256_ = api::requiredZ7Digest(object, "target_sealing_key_sha256");
  // 5. Ids.
  c.challengeId_ = canonicalId(object, "challenge_id", "challengeId");
  c.authorizationId_ = canonicalId(object, "authorization_id", "authorizationId");
  c.userId_ = canonicalId(object, "user_id", "userId");
  c.triggerId_ = canonicalId(object, "trigger_id", "triggerId");
  c.targetDeviceId_ = canonicalId(object, "target_device_id", "targetDeviceId");
  c.targetClientInstallId_ = canonicalId(object, "target_client_install_id", "targetClientInstallId");
  // 6. Generation.
  c.targetDeviceGeneration_ = api::requiredPositiveGeneration(object, "target_device_generation");
  // 7. Operation and nonce.
  c.operationId_ = canonicalId(object, "operation_id", "operationId");
  c.operationIdempotencyKey_ = canonicalId(object, "operation_idempotency_key", "operationIdempotencyKey");
  // The nonce has the same canonical UUID form as the ids.
  c.nonce_ = canonicalId(object, "nonce", "nonce");
  // 8. A short lifetime.
  c.issuedAt_ = api::requiredDateTime(object, "issued_at");
  c.expiresAt_ = api::requiredDateTime(object, "expires_at");
  // With issue at second 1000, an expiry of 1120 passes, while 1121 and 1000 itself are refused.
  // The current time plays no part here, so a challenge that has already expired still reads.
  if (c.expiresAt_ <= c.issuedAt_ || c.expiresAt_ - c.issuedAt_ > kMaximumLifetime) {
    throw FormatException("Z7 Level 2 response-resume lifetime is invalid.");
  }
  // 9. The server's text is exactly the one the fields give.
  Bytes offered =
      api::decodeCanonicalBase64Url(api::requiredString(object, "signing_input_base64url"), "signing_input_base64url");
  // Reads the members set above; signingInput_ is still empty at this point and is no part of the
  // text.
  Bytes rebuilt = c.canonicalSigningInput();
  // The whole text is compared, so even a missing last line feed refuses the challenge.
  if (!api::constantTimeBytesEqual(offered, rebuilt)) {
    throw FormatException("Z7 Level 2 response-resume signing input does not match canonical fields.");
  }
  // Both byte strings are equal here; storing the rebuilt one ties what is signed to the fields.
  c.signingInput_ = std::move(rebuilt);
  return c;
}

// A change to a label, to the order of the lines or to a number's format makes fromJson refuse the
// server's challenges, since it compares byte for byte.
Bytes Z7Level2ResponseResumeChallenge::canonicalSigningInput() const {
  std::string text;
  // The label stands alone on the first line, hence the empty value.
  line(text, kZ7Level2ResponseResumeLabel, "");
  line(text, "challenge:", challengeId_);
  line(text, "parent:", authorizationId_);
  line(text, "user:", userId_);
  line(text, "trigger:", triggerId_);
  line(text, "source-phase:", wireValue(sourcePhase_));
  line(text, "source-capability-sha256:", sourceCapabilitySha256_);
  line(text, "successor-phase:", successorPhase_);
  // A missing digest is written as "-", so the last phase has as many lines as the others.
  line(text, "successor-capability-sha256:", successorCapabilitySha256_.value_or("-"));
  line(text, "target-device:", targetDeviceId_);
  line(text, "target-client-install:", targetClientInstallId_);
  line(text, "target-device-generation:", std::to_string(targetDeviceGeneration_));
  line(text, "target-signing-key-sha256:", targetSigningKeySha256_);
  line(text, "target-sealing-key-sha256:", targetSealingKeySha256_);
  line(text, "operation:", operationId_);
  line(text, "operation-idempotency:", operationIdempotencyKey_);
  line(text, "nonce:", nonce_);
  // Both times are written as whole seconds since the epoch, in decimal.
  line(text, "issued-at:", std::to_string(issuedAt_.secondsSinceEpoch()));
  line(text, "expires-at:", std::to_string(expiresAt_.secondsSinceEpoch()));
  return bytesOf(text);
}

// Prints just enough to recognise a challenge; the nonce, the digests and the signing text stay
// out.
std::ostream& operator<<(std::ostream& out, const Z7Level2ResponseResumeChallenge& challenge) {
  return out << "Z7Level2ResponseResumeChallenge(challengeId: " << challenge.challengeId()
             << ", authorizationId: " << challenge.authorizationId() << ", sourcePhase: " << challenge.sourcePhase()
             << ")";
}

}  // namespace zelvane
