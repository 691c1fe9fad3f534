/*
 * Turns a challenge's JSON into a checked object and compares the request it carries with local
 * data. Parsing settles the shape, sizes and lifetime without looking at the clock, so a parsed
 * challenge may already have expired. validateRequest calls requireFresh first, then compares the
 * body field by field and the signing input byte for byte. The body and the signing input are
 * filled together or not at all, and validateRequest works only on a challenge that has them.
 */
#include "app/api/recovery/current_recovery_challenge.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::int64_t kMaximumLifetimeSeconds = 300;
constexpr std::int64_t kIssuedAtSkewSeconds = 30;
constexpr std::size_t kMaximumRequestBytes = 16384;
constexpr char kDiffersFromIntent[] = "Recovery request differs from local intent.";

// The type test comes first because get_ref throws on a value that is not a string; here a wrong
// type simply counts as a difference.
bool isText(const Json& object, std::string_view key, const std::string& expected) {
  const Json& value = object.at(key);
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace

CurrentRecoveryChallenge CurrentRecoveryChallenge::fromJson(const Json& object) {
  // The body key alone selects the form. A signing_input without a body therefore falls to the
  // four-key check, where it is one key too many.
  const bool request = object.is_object() && object.contains("request_body_base64url");
  if (request) {
    api::requireExactJsonKeys(
        object, {"nonce_id", "nonce", "issued_at", "expires_at", "request_body_base64url", "signing_input"});
  } else {
    api::requireExactJsonKeys(object, {"nonce_id", "nonce", "issued_at", "expires_at"});
  }
  CurrentRecoveryChallenge challenge;
  challenge.nonceId_ = requireCanonicalZelvaneUuid(api::requiredString(object, "nonce_id"), "nonce_id");
  challenge.nonce_ = requireCanonicalZelvaneBase64Url(api::requiredString(object, "nonce"), 32, "nonce");
  challenge.issuedAt_ = api::requiredInt(object, "issued_at");
  challenge.expiresAt_ = api::requiredInt(object, "expires_at");
  // The order matters: once issued-at is known to be at least 0 and below expires-at, the
  // subtraction cannot overflow. The limit is inclusive: issued at 1000, an expiry of 1300 passes
  // and 1301 is refused.
  if (challenge.issuedAt_ < 0 || challenge.issuedAt_ >= challenge.expiresAt_ ||
      challenge.expiresAt_ - challenge.issuedAt_ > kMaximumLifetimeSeconds) {
    throw FormatException("Recovery proof lifetime is invalid.");
  }
  if (request) {
    Bytes body =
        api::decodeCanonicalBase64Url(api::requiredString(object, "request_body_base64url"), "request_body_base64url");
    // An empty body is refused as well as one above the limit; exactly 16384 bytes still pass.
    if (body.empty() || body.size() > kMaximumRequestBytes) throw FormatException("Recovery request size is invalid.");
    challenge.requestBody_ = std::move(body);
    challenge.signingInput_ = api::requiredString(object, "signing_input");
  }
  return challenge;
}

void CurrentRecoveryChallenge::requireFresh(UtcInstant now) const {
  const std::int64_t seconds = now.secondsSinceEpoch();
  // With issued-at 1000 and expires-at 1300, the seconds 970 to 1299 pass. The allowance applies
  // only to the start, for a local clock that runs behind; the expiry second itself is already too
  // late.
  if (seconds < issuedAt_ - kIssuedAtSkewSeconds || seconds >= expiresAt_) {
    throw FormatException("Recovery proof expired.");
  }
}

Bytes CurrentRecoveryChallenge::validateRequest(const std::optional<std::string>& capability,
                                                const CurrentRecoveryContext& context, const std::string& intakeId,
                                                UtcInstant now, const std::string& requestIdempotencyKey,
                                                const CurrentRecoveryTarget& target) const {
  // 1-2. A live challenge that carries the server's request.
  requireFresh(now);
  if (!requestBody_) throw FormatException("Recovery request bytes are missing.");

  // 3-5. The body says exactly what this installation intends.
  std::optional<Json> body = tryParseJson(textOf(*requestBody_));
  if (!body || !body->is_object()) throw FormatException("Recovery request body is invalid.");
  api::requireExactJsonKeys(*body, {"intake_id", "user_id", "reserved_trigger_id", "current_authority_generation",
                                    "request_idempotency_key", "nonce_id", "level2"});
  const Json& generation = body->at("current_authority_generation");
  const Json& level2 = body->at("level2");
  // The integer test must stand before get, and the object test on level2 must hold before
  // fromLevel2Json reads it below; short-circuiting keeps both orders. Comparing nonce_id ties the
  // body to this very challenge, not just to the same intake.
  const bool same = isText(*body, "intake_id", intakeId) && isText(*body, "user_id", context.userId) &&
                    isText(*body, "reserved_trigger_id", context.reservedTriggerId) && isJsonInteger(generation) &&
                    generation.get<std::int64_t>() == context.currentAuthorityGeneration &&
                    isText(*body, "request_idempotency_key", requestIdempotencyKey) &&
                    isText(*body, "nonce_id", nonceId_) && level2.is_object();
  if (!same || !CurrentRecoveryTarget::fromLevel2Json(level2).matches(target)) {
    throw FormatException(kDiffersFromIntent);
  }

  // 6-7. The server's signing input is exactly the one built locally.
  CurrentRecoverySigningOptions options;
  options.capability = capability;
  // The raw body bytes go in, not the parsed JSON written out again, since a rewrite could change
  // spacing or key order and so the bytes.
  Bytes signingInput = currentRecoverySigningInput(*requestBody_, *this, context, intakeId,
                                                   currentRecoveryIntakePath(intakeId, "/request"),
                                                   requestIdempotencyKey, target, options);
  const Bytes offered = bytesOf(signingInput_.value_or(""));
  if (!api::constantTimeBytesEqual(signingInput, offered)) {
    throw FormatException("Recovery signing input differs from local intent.");
  }
  // The result is the locally built copy, by now equal to the one offered.
  return signingInput;
}

// Leaves out the nonce, the request body and the signing input, so printing a challenge does not
// reveal them.
std::ostream& operator<<(std::ostream& out, const CurrentRecoveryChallenge& challenge) {
  return out << "CurrentRecoveryChallenge(nonceId: " << challenge.nonceId() << ", issuedAt: " << challenge.issuedAt()
             << ", expiresAt: " << challenge.expiresAt() << ")";
}

}  // namespace zelvane
