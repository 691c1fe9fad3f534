/*
 * Parses the answers of the recovery claim calls into typed records and builds the link credential
 * those calls send. Each fromJson reads its fields in a fixed order and throws at the first bad
 * one, so a caller gets either a complete record or an exception. The session parser hands its
 * nested "level2_recovery" object to the authorization parser, which makes that part strict about
 * its keys although the session around it is not. The stream operators print identifiers and
 * generations for logs and leave bearer values out.
 */
#include "app/api/recovery/zelvane_recovery_claim_records.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

// A missing value and one that trims to nothing both become an empty string, so the checks below
// treat them alike.
Json publicLinkCredentialPayload(const std::optional<std::string>& linkHandle,
                                 const std::optional<std::string>& linkToken) {
  const std::string handle = linkHandle ? trimZelvaneText(*linkHandle) : std::string();
  const std::string token = linkToken ? trimZelvaneText(*linkToken) : std::string();
  // One comparison covers both bad cases: with neither value it is true == true, with both it is
  // false == false. A handle "abc" with no token gives false == true and passes. After this line
  // exactly one of the two is non-empty, which the branch below relies on.
  if (handle.empty() == token.empty()) throw FormatException("Public link credential is required");
  Json payload = Json::object();
  if (!token.empty()) {
    payload["token"] = api::requiredNonEmptyClientString(token, "token");
  } else {
    payload["handle"] = api::requiredNonEmptyClientString(handle, "handle");
  }
  return payload;
}

Z7Level2RecoveryPreflight Z7Level2RecoveryPreflight::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"user_id", "trigger_id", "current_authority_generation", "candidate_generation"});
  Z7Level2RecoveryPreflight out;
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.triggerId = requireCanonicalZelvaneUuid(api::requiredString(object, "trigger_id"), "triggerId");
  out.currentAuthorityGeneration = api::requiredInt(object, "current_authority_generation");
  out.candidateGeneration = api::requiredInt(object, "candidate_generation");
  // The test on the current generation runs first, so 0 with 1 is refused although the step is
  // right. With 3 as current only 4 passes; 3 and 5 both throw.
  if (out.currentAuthorityGeneration <= 0 || out.candidateGeneration != out.currentAuthorityGeneration + 1) {
    throw FormatException("Z7 Level 2 authority generations are invalid.");
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryPreflight& preflight) {
  return out << "Z7Level2RecoveryPreflight(userId: " << preflight.userId << ", triggerId: " << preflight.triggerId
             << ", currentAuthorityGeneration: " << preflight.currentAuthorityGeneration
             << ", candidateGeneration: " << preflight.candidateGeneration << ")";
}

Z7Level2RecoveryAuthorization Z7Level2RecoveryAuthorization::fromJson(const Json& object) {
  // 1. The key set.
  api::requireExactJsonKeys(
      object, {"authorization_id", "material_class", "state", "target_device_id", "target_client_install_id",
               "candidate_generation", "operation_id", "idempotency_key", "authority_binding_sha256", "expires_at"});
  // 2. Ids: all present first, then canonical.
  std::string authorizationId = api::requiredString(object, "authorization_id");
  // The raw strings go into locals so that the checks run in two passes: an "idempotency_key" that
  // is not a string is reported ahead of a malformed "authorization_id". Parsing each id in one
  // step would change which error comes first.
  std::string targetDeviceId = api::requiredString(object, "target_device_id");
  std::string targetClientInstallId = api::requiredString(object, "target_client_install_id");
  std::string operationId = api::requiredString(object, "operation_id");
  std::string idempotencyKey = api::requiredString(object, "idempotency_key");
  Z7Level2RecoveryAuthorization out;
  out.authorizationId = requireCanonicalZelvaneUuid(authorizationId, "authorizationId");
  out.targetDeviceId = requireCanonicalZelvaneUuid(targetDeviceId, "targetDeviceId");
  out.targetClientInstallId = requireCanonicalZelvaneUuid(targetClientInstallId, "targetClientInstallId");
  out.operationId = requireCanonicalZelvaneUuid(operationId, "operationId");
  out.idempotencyKey = requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  // 3. A rotation of an existing authority.
  out.candidateGeneration = api::requiredInt(object, "candidate_generation");
  // The preflight's current generation is at least 1 and its candidate is one more, so 2 is the
  // lowest value a rotation can have. No current generation is at hand here, so only this floor is
  // checked, not the exact step.
  if (out.candidateGeneration < 2) {
    throw FormatException("Z7 Level 2 candidate generation must rotate the current authority.");
  }
  // 4. The only material class this client can recover.
  const Json& materialClass = object.at("material_class");
  // get_ref needs a value that really holds a string, so is_string must be tested first. A number
  // or null then ends in the same FormatException as a wrong text.
  if (!materialClass.is_string() || materialClass.get_ref<const std::string&>() != "Z7_FACTOR_SPLIT") {
    throw FormatException("Z7 Level 2 material class is invalid.");
  }
  // 5-6. Binding digest; state and expiry are read, not kept.
  out.authorityBindingSha256 = requireCanonicalZelvaneBase64Url(api::requiredString(object, "authority_binding_sha256"),
                                                                32, "authorityBindingSha256");
  // Both calls are made for the exception they can throw. Neither value is compared with anything
  // here, and the record has no field that would carry it to the caller.
  api::requiredString(object, "state");
  api::requiredDateTime(object, "expires_at");
  return out;
}

// Leaves out the install id, operation id, idempotency key and binding digest, so two records that
// differ only in those print the same text although operator== tells them apart.
std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryAuthorization& authorization) {
  return out << "Z7Level2RecoveryAuthorization(authorizationId: " << authorization.authorizationId
             << ", targetDeviceId: " << authorization.targetDeviceId
             << ", candidateGeneration: " << authorization.candidateGeneration << ")";
}

RecoveryClaimSession RecoveryClaimSession::fromJson(const Json& object) {
  // Calls whose result is dropped still matter: a wrongly typed field fails the whole parse.
  api::requiredString(object, "claim_id");
  std::string triggerId = api::requiredString(object, "trigger_id");
  api::requiredString(object, "user_id");
  api::requiredString(object, "provider");
  api::requiredString(object, "provider_session_id");
  api::requiredString(object, "status");
  std::string verificationUrl = api::requiredString(object, "verification_url");
  api::optionalString(object, "provider_client_token");
  api::requiredInt(object, "failed_attempts");
  api::optionalDateTime(object, "locked_until_at");
  api::requiredDateTime(object, "updated_at");
  Z7Level2RecoveryAuthorization authorization =
      Z7Level2RecoveryAuthorization::fromJson(api::requiredObject(object, "level2_recovery"));
  std::string resumeToken = api::requiredString(object, "level2_resume_token");
  // Aggregate initialization follows the declaration order of the struct. Three of the four
  // members are plain strings, so reordering them in the header could still compile while putting
  // the resume token in a field that gets printed.
  return RecoveryClaimSession{std::move(triggerId), std::move(verificationUrl), std::move(authorization),
                              std::move(resumeToken)};
}

std::string RecoveryClaimSession::text() const {
  return "RecoveryClaimSession(triggerId: " + triggerId + ", authorizationId: " + level2Recovery.authorizationId +
         ", verificationUrl: <redacted>, level2ResumeToken: <redacted>)";
}

// Streaming goes through text(), so the redaction is kept in one place.
std::ostream& operator<<(std::ostream& out, const RecoveryClaimSession& session) { return out << session.text(); }

}  // namespace zelvane
