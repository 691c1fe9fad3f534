/*
 * Builds device authorization challenges from two sources: a server's JSON answer or a pairing
 * package. Both paths fill the same transcript structure and have the signing input computed
 * locally from it. The JSON path then requires the server's copy to equal those bytes, while the
 * pairing path checks the hash in an enrolment ticket if there is one. Input that breaks a rule
 * ends in a FormatException, so a caller does not get a partly filled challenge. The finished
 * object offers its signing input as base64url text or as a hash, and can be written back as JSON.
 */
#include "app/api/client/zelvane_device_authorization_challenge.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_authorization_package.h"

namespace zelvane {
namespace {

constexpr std::string_view kStepUpInconsistent = "Session challenge step-up mode is inconsistent.";
constexpr std::string_view kExtendedMismatch = "Extended challenge fields do not match the challenge.";

// Marked noreturn so that callers may go on to use a value they have just checked without a
// further branch.
[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Treats a member that is null like one that is missing.
bool isPresent(const Json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && !member->is_null();
}

// Text that is not recognised gives unknown instead of an error, so a new mode does not by itself
// make a challenge unreadable. The consistency rules in fromJson still apply to it.
ZelvaneStepUpMode stepUpModeOf(const Json& object) {
  auto member = object.find("step_up_mode");
  if (member == object.end() || !member->is_string()) return ZelvaneStepUpMode::unknown;
  // Borrowing the string by reference is valid here because is_string was tested above; get_ref
  // throws on another type.
  const std::string& text = member->get_ref<const std::string&>();
  if (text == "email-code") return ZelvaneStepUpMode::emailCode;
  if (text == "access-chain") return ZelvaneStepUpMode::accessChain;
  if (text == "mfa-aal2") return ZelvaneStepUpMode::mfaAal2;
  if (text == "d5-current-restore") return ZelvaneStepUpMode::d5CurrentRestore;
  return ZelvaneStepUpMode::unknown;
}

Json optionalJson(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Stricter than the step-up mode: an unknown purpose is an error, because the purpose goes into
// the signed transcript and decides which bindings apply.
ZelvaneDeviceAuthorizationPurpose zelvaneDeviceAuthorizationPurposeFromWireValue(std::string_view text) {
  std::optional<ZelvaneDeviceChallengePurpose> purpose = deviceChallengePurposeFromWireValue(text);
  if (!purpose) fail("Unsupported device authorization purpose: " + std::string(text) + ".");
  return *purpose;
}

// The hash of zero bytes, in the same form as the candidate key hashes held by a challenge.
std::string zelvaneEmptyCandidateKeySha256() { return zelvaneBodySha256Base64Url(ByteView{}); }

// No code stays no code, but a code that is given must be valid. " 012345 " becomes "012345": the
// result remains text, so a leading zero survives. "12345" is refused for having five digits.
std::optional<std::string> normalizeZelvaneEmailCode(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  std::string trimmed = trimZelvaneText(*code);
  bool sixDigits = trimmed.size() == 6;
  // Compares against ASCII digits, so the outcome does not depend on the locale.
  for (char c : trimmed) sixDigits = sixDigits && c >= '0' && c <= '9';
  if (!sixDigits) fail("Email confirmation code must contain six digits.");
  return trimmed;
}

// The checks run from the single fields to the rules between them, and the transcript comes after
// both. When several things are wrong, the first failing check decides the message, so reordering
// the steps changes which error is reported.
ZelvaneDeviceAuthorizationChallenge ZelvaneDeviceAuthorizationChallenge::fromJson(const Json& object) {
  if (!object.is_object()) throw FormatException("API response must be a JSON object");
  // 1. Audience.
  auto audience = object.find("audience");
  // Tested before any other field, so an answer meant for another audience is refused for that
  // reason.
  if (audience == object.end() || !isJsonText(*audience, kZelvaneApiAudience)) {
    fail("Session challenge audience must be zelvane-api.");
  }

  // 2. Fields, read in the server record's order.
  ZelvaneDeviceAuthorizationChallenge c;
  c.challengeId_ = api::requiredString(object, "challenge_id");
  c.purpose_ = zelvaneDeviceAuthorizationPurposeFromWireValue(api::requiredString(object, "purpose"));
  c.userId_ = api::requiredString(object, "user_id");
  c.deviceId_ = api::requiredString(object, "device_id");
  c.clientInstallId_ = api::requiredString(object, "client_install_id");
  c.nonce_ = api::requiredString(object, "nonce");
  c.issuedAt_ = api::optionalDateTime(object, "issued_at");
  c.challengeNonceBase64Url_ = api::optionalString(object, "challenge_nonce_base64url");
  c.candidatePublicKeySha256_ = api::requiredString(object, "candidate_public_key_sha256");
  c.generation_ = api::requiredInt(object, "device_generation");
  c.authorizingDeviceId_ = api::optionalString(object, "authorizing_device_id");
  c.authorizingDeviceGeneration_ = api::optionalInt(object, "authorizing_device_generation");
  c.recoveryAuthorizationId_ = api::optionalString(object, "recovery_authorization_id");

  // 3-7. Canonical forms.
  requireCanonicalZelvaneUuid(c.challengeId_, "challengeId");
  requireCanonicalZelvaneUuid(c.userId_, "userId");
  requireCanonicalZelvaneUuid(c.deviceId_, "deviceId");
  requireCanonicalZelvaneUuid(c.clientInstallId_, "clientInstallId");
  requireCanonicalZelvaneUuid(c.nonce_, "nonce");
  // Both or neither. Step 12 tests just the issue time before it dereferences the nonce text, and
  // relies on this rule for that.
  if (c.issuedAt_.has_value() != c.challengeNonceBase64Url_.has_value()) {
    fail("Extended challenge fields must be provided together.");
  }
  if (c.authorizingDeviceId_) requireCanonicalZelvaneUuid(*c.authorizingDeviceId_, "authorizingDeviceId");
  // An absent generation is accepted here; 0 and negative numbers are not.
  if (c.authorizingDeviceGeneration_ && *c.authorizingDeviceGeneration_ <= 0) {
    fail("Authorizing device generation must be positive.");
  }
  if (c.recoveryAuthorizationId_) requireCanonicalZelvaneUuid(*c.recoveryAuthorizationId_, "recoveryAuthorizationId");
  if (c.generation_ < 1) fail("Session challenge device generation must be positive.");
  // Requires the encoding of exactly 32 bytes, which is the length of a SHA-256 digest.
  requireCanonicalZelvaneBase64Url(c.candidatePublicKeySha256_, 32, "candidatePublicKeySha256Base64Url");

  // 8. E-mail confirmation flag: a JSON boolean only.
  auto emailRequired = object.find("email_confirmation_required");
  // Text such as "true" or the number 1 is refused instead of being converted.
  if (emailRequired == object.end() || !emailRequired->is_boolean()) {
    fail("Session challenge email confirmation flag is required.");
  }
  c.emailConfirmationRequired_ = emailRequired->get<bool>();

  // 9. Expiry, step-up mode, access-chain expiry.
  c.expiresAt_ = api::requiredDateTime(object, "expires_at");
  c.stepUpMode_ = stepUpModeOf(object);
  // Kept in a local because it is needed just for the checks below; the challenge does not store
  // it.
  const std::optional<UtcInstant> accessChainExpiresAt = api::optionalDateTime(object, "access_chain_expires_at");

  // 10. Step-up consistency.
  const bool accessChain = c.stepUpMode_ == ZelvaneStepUpMode::accessChain;
  // The expiry must be there exactly when the mode is access-chain. An unknown or missing mode
  // together with an expiry therefore fails too. Past this line, the expiry can be dereferenced
  // whenever accessChain is true.
  if (accessChain != accessChainExpiresAt.has_value()) fail(kStepUpInconsistent);
  if (accessChain) {
    const bool purposeAllowsChain = c.purpose_ == ZelvaneDeviceAuthorizationPurpose::issueSession ||
                                    c.purpose_ == ZelvaneDeviceAuthorizationPurpose::keyAuthority;
    // An access chain excludes an e-mail code and a recovery authorization, and must last at least
    // as long as the challenge. With a challenge expiring at second 100, a chain ending at 100
    // passes and one ending at 99 fails.
    if (c.emailConfirmationRequired_ || c.recoveryAuthorizationId_ || !purposeAllowsChain ||
        *accessChainExpiresAt < c.expiresAt_) {
      fail(kStepUpInconsistent);
    }
  }
  // The flag and the mode must agree in both of these modes: email-code needs the flag set,
  // mfa-aal2 needs it clear. For unknown and d5-current-restore, either value is accepted.
  if (c.stepUpMode_ == ZelvaneStepUpMode::emailCode && !c.emailConfirmationRequired_) fail(kStepUpInconsistent);
  if (c.stepUpMode_ == ZelvaneStepUpMode::mfaAal2 && c.emailConfirmationRequired_) fail(kStepUpInconsistent);

  // 11. Access-chain contract: only the one this client speaks, exactly.
  if (isPresent(object, "access_chain_contract")) {
    // The presence test above has to come first, since indexing a const JSON object with a missing
    // key is undefined.
    const Json& contract = object["access_chain_contract"];
    if (!isJsonText(contract, kZelvaneAccessChainContract)) {
      fail("Session challenge access-chain contract is not supported.");
    }
    c.accessChainContract_ = std::string(kZelvaneAccessChainContract);
  }

  // 12. Extended fields bind the nonce's bytes and an issue time before expiry.
  if (c.issuedAt_) {
    bool matches = false;
    // A malformed nonce encoding is turned into the same message as a mismatch, so callers see one
    // error for this step.
    try {
      requireCanonicalZelvaneBase64Url(*c.challengeNonceBase64Url_, 16, "challengeNonceBase64Url");
      // The text must encode the same 16 bytes as the UUID nonce, which makes 22 characters
      // without padding. The issue time must lie strictly before expiry, so equal times fail.
      matches = *c.challengeNonceBase64Url_ == api::uuidBase64Url(c.nonce_) && *c.issuedAt_ < c.expiresAt_;
    } catch (const FormatException&) {
      matches = false;
    }
    if (!matches) fail(kExtendedMismatch);
  }

  // 13. The transcript, rebuilt from the fields; the server's copy must be
  // exactly these bytes. The builder applies the purpose bindings.
  ZelvaneDeviceChallengeInput transcript;
  // Filled from the parsed fields and not from the server's signing_input, so what gets signed is
  // what the fields say. A field added to the transcript must be set here and in the pairing path
  // below.
  transcript.challengeId = c.challengeId_;
  transcript.purpose = std::string(wireValue(c.purpose_));
  transcript.userId = c.userId_;
  transcript.deviceId = c.deviceId_;
  transcript.authorizingDeviceId = c.authorizingDeviceId_;
  transcript.authorizingDeviceGeneration = c.authorizingDeviceGeneration_;
  transcript.recoveryAuthorizationId = c.recoveryAuthorizationId_;
  transcript.generation = c.generation_;
  transcript.clientInstallId = c.clientInstallId_;
  transcript.nonce = c.nonce_;
  // The transcript holds expiry as a number of seconds, unlike the date text in the JSON: one
  // minute after the epoch is 60.
  transcript.expiresAtEpochSeconds = c.expiresAt_.secondsSinceEpoch();
  transcript.candidatePublicKeySha256Base64Url = c.candidatePublicKeySha256_;
  Bytes rebuilt = zelvaneDeviceChallengeSigningInput(transcript);
  const Bytes received = api::decodeCanonicalBase64Url(api::requiredString(object, "signing_input"), "signing_input");
  // Fails on a difference in any byte, so a field that was altered while signing_input was left
  // alone is caught here.
  if (!api::constantTimeBytesEqual(received, rebuilt)) {
    fail("Device challenge signing input does not match canonical fields.");
  }
  // Moved after the comparison, which still needed the bytes.
  c.signingInput_ = std::move(rebuilt);

  // 14. E-mail delivery.
  if (c.emailConfirmationRequired_) {
    auto delivery = object.find("email_delivery");
    // Starts as unknown, so a missing or unfamiliar delivery value is tolerated when a code is
    // required. Without that requirement, the server's value is not read at all.
    c.emailDelivery_ = ZelvaneEmailCodeDelivery::unknown;
    if (delivery != object.end() && isJsonText(*delivery, "sent")) c.emailDelivery_ = ZelvaneEmailCodeDelivery::sent;
    if (delivery != object.end() && isJsonText(*delivery, "resumed")) {
      c.emailDelivery_ = ZelvaneEmailCodeDelivery::resumed;
    }
  } else {
    c.emailDelivery_ = ZelvaneEmailCodeDelivery::notRequired;
  }

  // 15. Key Authority enrolment context.
  if (isPresent(object, "ka_enrollment_context")) {
    // Parsed last, after the transcript has matched; an error in the context still rejects the
    // whole challenge.
    c.deviceEnrollmentContext_ =
        DeviceEnrollmentContext::fromJson(deviceEnrollmentObject(object["ka_enrollment_context"]));
  }
  return c;
}

// Builds the challenge for pairing a device. The package does not supply the user, so the caller
// passes the id, and it enters the transcript. There is no server signing input to compare with
// here; a ticket, if present, ties the package to the computed bytes.
ZelvaneDeviceAuthorizationChallenge ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(
    const DevicePairingAuthorizationPackage& package, std::string_view userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  ZelvaneDeviceChallengeInput transcript;
  transcript.challengeId = package.challengeId();
  transcript.purpose = std::string(wireValue(ZelvaneDeviceAuthorizationPurpose::pairDevice));
  transcript.userId = std::string(userId);
  transcript.deviceId = package.deviceId();
  transcript.authorizingDeviceId = package.authorizingDeviceId();
  transcript.authorizingDeviceGeneration = package.authorizingDeviceGeneration();
  // Pairing uses generation 1 for the new device; the same value is stored in the challenge below,
  // and the two must agree.
  transcript.generation = 1;
  transcript.clientInstallId = package.clientInstallId();
  transcript.nonce = package.nonce();
  transcript.expiresAtEpochSeconds = package.expiresAt().secondsSinceEpoch();
  transcript.candidatePublicKeySha256Base64Url = package.candidatePublicKeySha256();
  Bytes signingInput = zelvaneDeviceChallengeSigningInput(transcript);

  if (const auto& ticket = package.deviceEnrollmentTicket()) {
    // The ticket must belong to this user and carry the hash of exactly this transcript. A
    // different user id, nonce or expiry changes the bytes, so the hash no longer matches. This
    // has to happen before signingInput is moved away.
    if (ticket->ownerId() != userId || ticket->z2TranscriptSha256() != zelvaneBodySha256Base64Url(signingInput)) {
      fail("Pairing enrollment ticket source is invalid.");
    }
  }

  // Members not assigned below keep their defaults; among them are the recovery authorization, the
  // extended fields and the access-chain contract.
  ZelvaneDeviceAuthorizationChallenge c;
  c.challengeId_ = package.challengeId();
  c.purpose_ = ZelvaneDeviceAuthorizationPurpose::pairDevice;
  c.userId_ = std::string(userId);
  c.deviceId_ = package.deviceId();
  c.generation_ = 1;
  c.clientInstallId_ = package.clientInstallId();
  c.authorizingDeviceId_ = package.authorizingDeviceId();
  c.authorizingDeviceGeneration_ = package.authorizingDeviceGeneration();
  c.nonce_ = package.nonce();
  c.expiresAt_ = package.expiresAt();
  c.candidatePublicKeySha256_ = package.candidatePublicKeySha256();
  c.emailConfirmationRequired_ = package.otpRequired();
  // The package says whether a code is needed but not how its delivery went, hence unknown.
  c.emailDelivery_ = package.otpRequired() ? ZelvaneEmailCodeDelivery::unknown : ZelvaneEmailCodeDelivery::notRequired;
  c.stepUpMode_ = ZelvaneStepUpMode::unknown;
  c.deviceEnrollmentTicket_ = package.deviceEnrollmentTicket();
  c.signingInput_ = std::move(signingInput);
  return c;
}

// Encodes the raw transcript without padding, which is the form fromJson expects in
// "signing_input".
std::string ZelvaneDeviceAuthorizationChallenge::signingInputBase64Url() const {
  return base64UrlEncodeUnpadded(signingInput_);
}

// Hashes the transcript bytes, not their base64url text. The ticket check in the pairing path uses
// the same kind of hash.
std::string ZelvaneDeviceAuthorizationChallenge::signingInputSha256() const {
  return zelvaneBodySha256Base64Url(signingInput_);
}

// Writes the fields that the transcript is built from, plus the extended fields and the e-mail
// flag. Step-up mode, access-chain contract, e-mail delivery, enrolment context and ticket are
// left out, so reading the result back does not restore them. Absent optional values are written
// as null, which keeps the set of keys constant.
Json ZelvaneDeviceAuthorizationChallenge::toJson() const {
  Json out = Json::object();
  out["audience"] = kZelvaneApiAudience;
  out["challenge_id"] = challengeId_;
  out["purpose"] = wireValue(purpose_);
  out["user_id"] = userId_;
  out["device_id"] = deviceId_;
  out["device_generation"] = generation_;
  out["client_install_id"] = clientInstallId_;
  out["authorizing_device_id"] = optionalJson(authorizingDeviceId_);
  out["authorizing_device_generation"] =
      authorizingDeviceGeneration_ ? Json(*authorizingDeviceGeneration_) : Json(nullptr);
  out["recovery_authorization_id"] = optionalJson(recoveryAuthorizationId_);
  out["nonce"] = nonce_;
  out["issued_at"] = issuedAt_ ? Json(formatIso8601Utc(*issuedAt_)) : Json(nullptr);
  out["challenge_nonce_base64url"] = optionalJson(challengeNonceBase64Url_);
  out["expires_at"] = formatIso8601Utc(expiresAt_);
  out["candidate_public_key_sha256"] = candidatePublicKeySha256_;
  out["email_confirmation_required"] = emailConfirmationRequired_;
  out["signing_input"] = signingInputBase64Url();
  return out;
}

// Compares the stored fields one by one, so a new member must be added here to count.
bool ZelvaneDeviceAuthorizationChallenge::operator==(const ZelvaneDeviceAuthorizationChallenge& other) const {
  // Reduces a context to its ticket for the comparison: two contexts with equal tickets count as
  // equal, and one that is present differs from one that is absent.
  auto contextTicket = [](const std::optional<DeviceEnrollmentContext>& context) {
    return context ? std::optional<DeviceEnrollmentTicket>(context->ticket()) : std::nullopt;
  };
  return challengeId_ == other.challengeId_ && purpose_ == other.purpose_ && userId_ == other.userId_ &&
         deviceId_ == other.deviceId_ && generation_ == other.generation_ &&
         clientInstallId_ == other.clientInstallId_ && authorizingDeviceId_ == other.authorizingDeviceId_ &&
         authorizingDeviceGeneration_ == other.authorizingDeviceGeneration_ &&
         recoveryAuthorizationId_ == other.recoveryAuthorizationId_ && nonce_ == other.nonce_ &&
         issuedAt_ == other.issuedAt_ && challengeNonceBase64Url_ == other.challengeNonceBase64Url_ &&
         expiresAt_ == other.expiresAt_ && candidatePublicKeySha256_ == other.candidatePublicKeySha256_ &&
         emailConfirmationRequired_ == other.emailConfirmationRequired_ && emailDelivery_ == other.emailDelivery_ &&
         stepUpMode_ == other.stepUpMode_ && accessChainContract_ == other.accessChainContract_ &&
         contextTicket(deviceEnrollmentContext_) == contextTicket(other.deviceEnrollmentContext_) &&
         deviceEnrollmentTicket_ == other.deviceEnrollmentTicket_ && signingInput_ == other.signingInput_;
}

}  // namespace zelvane
