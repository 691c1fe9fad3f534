/*
 * Parses the commit acknowledgement in one pass: key set, then version and state, then the id,
 * revision and replay flag.
 */
#include "app/api/zelvane_onboarding_commit_acknowledgement.h"

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7OnboardingCommitAcknowledgement ZelvaneZ7OnboardingCommitAcknowledgement::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"version", "operation_id", "state", "revision", "replayed"});
  // The state is checked but not stored, so holding the struct already means COMMITTED. A reply in
  // another state ends in the exception, not in a field the caller would have to test.
  if (json.at("version") != "z7-onboarding-commit-acknowledgement-v1" || json.at("state") != "COMMITTED") {
    throw FormatException("Z7 onboarding commit acknowledgement is invalid.");
  }
  ZelvaneZ7OnboardingCommitAcknowledgement out;
  out.operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  out.revision = api::requiredPositiveGeneration(json, "revision");
  out.replayed = api::requiredBool(json, "replayed");
  return out;
}

}  // namespace zelvane
