/*
 * Reads the server's answer to a response resume and accepts it only when the optional values fit
 * the status. fromJson first collects those values, then finds the status's row in kShapes and
 * tests what is present against its rules through holds. A new status needs a row there, or its
 * answers are refused. The ids of the authorization are checked last, and text() prints the result
 * without its secrets.
 */
#include "app/api/recovery/z7_level2_response_resume_result.h"

#include <array>
#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// How a value must appear for one status.
enum class Rule { present, absent, optional, exclusiveWithOther };

// One row names the source phase a status belongs to and the values that come with it.
// exclusiveWithOther has a meaning only for the token hash and the seal key, which are each
// other's partner.
struct ShapeRow {
  Z7Level2ResponseResumeStatus status;
  ZelvaneZ7Level2CapabilityPhase sourcePhase;
  Rule capability;  // the capability and its expiry together
  Rule challenge;
  Rule tokenHash;
  Rule sealKey;
  Rule childAuthorizationId;
  Rule authSessionId;
};

using enum Rule;
// The initializers follow the field order of ShapeRow. The second row, for example, wants a
// capability, a token hash and a child authorization, and forbids a challenge, a seal key and a
// session.
constexpr std::array<ShapeRow, 4> kShapes = {{
    {Z7Level2ResponseResumeStatus::deviceCapabilityReissued, ZelvaneZ7Level2CapabilityPhase::resume, present, present,
     absent, absent, present, absent},
    {Z7Level2ResponseResumeStatus::authBeginReissued, ZelvaneZ7Level2CapabilityPhase::deviceRegistration, present,
     absent, present, absent, present, absent},
    {Z7Level2ResponseResumeStatus::authCompleteReissued, ZelvaneZ7Level2CapabilityPhase::authBegin, present, absent,
     exclusiveWithOther, exclusiveWithOther, present, present},
    {Z7Level2ResponseResumeStatus::authCompleteReadback, ZelvaneZ7Level2CapabilityPhase::authComplete, absent, absent,
     absent, optional, present, present},
}};

// Here value tells whether the item is there and other whether its partner is. Only
// exclusiveWithOther looks at the partner, so callers pass false for items that have none.
bool holds(Rule rule, bool value, bool other) {
  switch (rule) {
    case present:
      return value;
    case absent:
      return !value;
    case optional:
      return true;
    case exclusiveWithOther:
      // Exactly one of the two must be there: a token hash without a seal key gives true != false
      // and holds, while both or neither give equal sides and fail.
      return value != other;
  }
  // Reached only for a value outside the enumerators, which then counts as a broken rule.
  return false;
}

// An absent id is no error here; the shape check decides whether the status may lack it.
std::optional<std::string> canonicalOptionalId(const Json& object, std::string_view key, std::string_view label) {
  std::optional<std::string> value = api::optionalString(object, key);
  if (value) requireCanonicalZelvaneUuid(*value, label);
  return value;
}

}  // namespace

Z7Level2ResponseResumeResult Z7Level2ResponseResumeResult::fromJson(const Json& object) {
  // 1. Keys: twelve present (values may be null), three optional.
  api::requireJsonKeysWithOptional(
      object,
      {"authorization_id", "user_id", "trigger_id", "source_phase", "status", "capability", "capability_expires_at",
       "challenge", "supabase_recovery_token_hash", "child_authorization_id", "auth_session_id", "recovery_state"},
      {"session_seal_key", "session_reissue_grant_expires_at", "completion_contract"});
  Z7Level2ResponseResumeResult r;
  // 2. Phase and status.
  r.sourcePhase = zelvaneZ7Level2CapabilityPhaseFromWireValue(api::requiredString(object, "source_phase"));
  r.status = z7Level2ResponseResumeStatusFromWireValue(api::requiredString(object, "status"));
  // 3-4. Optional values.
  r.capability = api::optionalString(object, "capability");
  r.capabilityExpiresAt = api::optionalDateTime(object, "capability_expires_at");
  // The challenge's reader runs only when there is one; whether there should be one is left to the
  // shape check.
  if (std::optional<Json> challenge = api::optionalObject(object, "challenge")) {
    r.challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(*challenge);
  }
  r.supabaseRecoveryTokenHash = api::optionalString(object, "supabase_recovery_token_hash");
  r.sessionSealKey = api::optionalString(object, "session_seal_key");
  r.completionContract = api::optionalString(object, "completion_contract");
  // Held in a local because the result does not carry it; it serves only the shape check.
  const std::optional<UtcInstant> reissueGrantExpiresAt =
      api::optionalDateTime(object, "session_reissue_grant_expires_at");
  r.childAuthorizationId = canonicalOptionalId(object, "child_authorization_id", "childAuthorizationId");
  r.authSessionId = canonicalOptionalId(object, "auth_session_id", "authSessionId");

  // 5. The shape of the status.
  const ShapeRow* shape = nullptr;
  // Each row has its own status, so at most one matches; shape stays null when none does.
  for (const ShapeRow& row : kShapes) {
    if (row.status == r.status) shape = &row;
  }
  const bool capability = r.capability.has_value();
  const bool tokenHash = r.supabaseRecoveryTokenHash.has_value();
  const bool sealKey = r.sessionSealKey.has_value();
  // The null test must come first, because later terms read through shape. A capability without
  // its expiry, or an expiry without a capability, is refused whatever the status. The token hash
  // and the seal key are tested with their roles swapped, so each sees the other as partner. The
  // last two terms allow a reissue grant only with authCompleteReadback and a completion contract
  // only with the resume phase, but demand neither.
  const bool valid = shape != nullptr && shape->sourcePhase == r.sourcePhase &&
                     capability == r.capabilityExpiresAt.has_value() && holds(shape->capability, capability, false) &&
                     holds(shape->challenge, r.challenge.has_value(), false) &&
                     holds(shape->tokenHash, tokenHash, sealKey) && holds(shape->sealKey, sealKey, tokenHash) &&
                     holds(shape->childAuthorizationId, r.childAuthorizationId.has_value(), false) &&
                     holds(shape->authSessionId, r.authSessionId.has_value(), false) &&
                     (!reissueGrantExpiresAt || r.status == Z7Level2ResponseResumeStatus::authCompleteReadback) &&
                     (!r.completionContract || r.sourcePhase == ZelvaneZ7Level2CapabilityPhase::resume);
  if (!valid) throw FormatException("Z7 Level 2 response-resume result shape is invalid.");

  // 6. Ids of the authorization; the recovery state is read, not kept.
  r.authorizationId = requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  r.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  r.triggerId = requireCanonicalZelvaneUuid(api::requiredString(object, "trigger_id"), "triggerId");
  // The call stands for its check alone, as the returned text is dropped.
  api::requiredString(object, "recovery_state");
  return r;
}

// Shows the secrets by presence only, so the output still tells which of them the answer carried.
std::string Z7Level2ResponseResumeResult::text() const {
  // Gives one of two fixed words and never the value itself.
  auto secret = [](const std::optional<std::string>& value) { return value ? "<redacted>" : "none"; };
  return "Z7Level2ResponseResumeResult(authorizationId: " + authorizationId + ", userId: " + userId +
         ", status: " + toString(status) + ", capability: " + secret(capability) +
         ", supabaseRecoveryTokenHash: " + secret(supabaseRecoveryTokenHash) +
         ", sessionSealKey: " + secret(sessionSealKey) + ")";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2ResponseResumeResult& result) { return out << result.text(); }

}  // namespace zelvane
