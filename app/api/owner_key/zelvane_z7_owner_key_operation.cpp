/*
 * Reads the server's description of an owner-key operation and accepts it only if its members
 * agree with each other. Ids, digests and numbers are checked first, then the pairs that depend on
 * one another: step-up policy with e-mail confirmation, and state with safety-hold origin. The
 * nested Key Authority request is handed to its own parser. The result is assembled in one step at
 * the end, so a failure anywhere leaves no partial operation, and other code can rely on these
 * relations without testing them again.
 */
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7OwnerKeyOperation ZelvaneZ7OwnerKeyOperation::fromJson(const Json& json) {
  // An unknown or absent member is refused before any value is read, which also lets the later
  // at() calls count on their keys.
  api::requireExactJsonKeys(json, {"operation_id",
                                   "idempotency_key",
                                   "purpose",
                                   "state",
                                   "revision",
                                   "current_generation",
                                   "candidate_generation",
                                   "expected_head_revision",
                                   "device_id",
                                   "device_generation",
                                   "client_install_id",
                                   "auth_session_id",
                                   "auth_issuer_sha256",
                                   "z2_authorization_proof_sha256",
                                   "step_up_policy",
                                   "email_confirmed_at",
                                   "safety_hold_from_state",
                                   "key_authority_request",
                                   "created_at",
                                   "updated_at",
                                   "replayed"});

  const std::string operationId = api::requiredString(json, "operation_id");
  const std::string idempotencyKey = api::requiredString(json, "idempotency_key");
  const std::string deviceId = api::requiredString(json, "device_id");
  const std::string clientInstallId = api::requiredString(json, "client_install_id");
  // Must be a valid id like the others, although the result has no field for it.
  const std::string authSessionId = api::requiredString(json, "auth_session_id");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(deviceId, "deviceId");
  requireCanonicalZelvaneUuid(clientInstallId, "clientInstallId");
  requireCanonicalZelvaneUuid(authSessionId, "authSessionId");

  std::string authIssuerSha256 = api::requiredZ7Digest(json, "auth_issuer_sha256");
  std::string z2AuthorizationProofSha256 = api::requiredZ7Digest(json, "z2_authorization_proof_sha256");

  // All five numbers are read before their ranges are compared, so a member of the wrong type is
  // reported ahead of a range error. A current generation of 0 is valid and requires candidate
  // generation 1; with 7 the candidate must be 8, and 7 or 9 is refused. A device generation
  // starts at 1, not 0.
  const std::int64_t revision = api::requiredInt(json, "revision");
  const std::int64_t currentGeneration = api::requiredInt(json, "current_generation");
  const std::int64_t candidateGeneration = api::requiredInt(json, "candidate_generation");
  const std::int64_t expectedHeadRevision = api::requiredInt(json, "expected_head_revision");
  const std::int64_t deviceGeneration = api::requiredInt(json, "device_generation");
  // currentGeneration < INT64_MAX keeps the "+ 1" defined.
  if (revision < 0 || currentGeneration < 0 || currentGeneration == INT64_MAX ||
      candidateGeneration != currentGeneration + 1 || expectedHeadRevision < 0 || deviceGeneration < 1) {
    throw FormatException("Z7 owner-key operation generation or revision is invalid.");
  }

  std::string stepUpPolicy = api::requiredString(json, "step_up_policy");
  // The comparison is exact, including case, and the text is kept unchanged because the receipt
  // check later derives its own spelling from it.
  if (stepUpPolicy != "MFA_AAL2" && stepUpPolicy != "DEVICE_EMAIL_RECENT" && stepUpPolicy != "DEVICE_EMAIL_CHAIN") {
    throw FormatException("Z7 owner-key operation step-up policy is invalid.");
  }
  std::optional<UtcInstant> emailConfirmedAt = api::optionalDateTime(json, "email_confirmed_at");
  // True when policy and confirmation contradict each other. "MFA_AAL2" with a time gives true !=
  // false and throws; "DEVICE_EMAIL_RECENT" without a time gives false != true and throws as well.
  // The two consistent pairs compare equal and pass.
  if ((stepUpPolicy == "MFA_AAL2") != !emailConfirmedAt.has_value()) {
    throw FormatException("Z7 owner-key operation step-up binding is invalid.");
  }

  const ZelvaneZ7OwnerKeyOperationState state =
      zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));

  std::optional<ZelvaneZ7OwnerKeyOperationState> origin;
  // A string must name a known state and null means no origin; other JSON types are refused here
  // so that they are not taken for null.
  const Json& originValue = json.at("safety_hold_from_state");
  if (originValue.is_string()) {
    origin = zelvaneZ7OwnerKeyOperationStateFromWireValue(originValue.get_ref<const std::string&>());
  } else if (!originValue.is_null()) {
    throw FormatException("Z7 safety-hold origin state must be a string or null.");
  }
  // The origin must be present in a safety hold and absent in every other state. A hold entered
  // from reserved passes; a reserved operation that carries an origin fails, and so does a hold
  // whose origin is committed or another hold.
  const bool inSafetyHold = state == ZelvaneZ7OwnerKeyOperationState::safetyHold;
  if (inSafetyHold != origin.has_value() || (origin && (*origin == ZelvaneZ7OwnerKeyOperationState::committed ||
                                                        *origin == ZelvaneZ7OwnerKeyOperationState::safetyHold))) {
    throw FormatException("Z7 owner-key operation safety-hold state is invalid.");
  }

  const Json& keyAuthorityRequest = json.at("key_authority_request");
  // Tested here so that a wrong type gets a message naming the request before the nested parser
  // sees it.
  if (!keyAuthorityRequest.is_object()) throw FormatException("Z7 Key Authority request must be a JSON object.");

  const ZelvaneZ7OwnerKeyOperationPurpose purpose =
      api::z7OwnerKeyOperationPurposeFromServerText(api::requiredString(json, "purpose"));

  ZelvaneZ7KeyAuthorityCanonicalRequest canonicalRequest =
      ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(keyAuthorityRequest);

  // Both times must be readable but are not kept.
  api::requiredDateTime(json, "created_at");
  api::requiredDateTime(json, "updated_at");
  const bool replayed = api::requiredBool(json, "replayed");

  // The designators must follow the declaration order of the struct, so a field moved there has to
  // be moved here too.
  return ZelvaneZ7OwnerKeyOperation{
      .operationId = operationId,
      .idempotencyKey = idempotencyKey,
      .purpose = purpose,
      .state = state,
      .revision = revision,
      .currentGeneration = currentGeneration,
      .candidateGeneration = candidateGeneration,
      .deviceId = deviceId,
      .deviceGeneration = deviceGeneration,
      .clientInstallId = clientInstallId,
      .authIssuerSha256 = std::move(authIssuerSha256),
      .z2AuthorizationProofSha256 = std::move(z2AuthorizationProofSha256),
      .stepUpPolicy = std::move(stepUpPolicy),
      .emailConfirmedAt = emailConfirmedAt,
      .safetyHoldFromState = origin,
      .keyAuthorityRequest = std::move(canonicalRequest),
      .replayed = replayed,
  };
}

}  // namespace zelvane
