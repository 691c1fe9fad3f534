/*
 * Accepts an abandonment record only if its parts agree with each other. fromJson validates the
 * outer members, the binding and the receipt envelope, and then payloadBindsCompletion compares
 * the receipt's payload with the binding, operation and outcome. The result keeps the operation
 * id, binding and receipt; the other members are checked and dropped.
 */
#include "app/api/zelvane_onboarding_abandonment.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_onboarding_rules.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::array<std::string_view, 4> kOutcomes = {"ABSENT", "PRECOMMIT_ABORTED", "CANDIDATE_REVOKED",
                                                       "UNACKNOWLEDGED_COMMIT_REVOKED"};

// The receipt payload binds the completion: the binding's members unchanged
// plus the receipt's own five.
bool payloadBindsCompletion(const Json& payload, const Json& binding, const std::string& operationId,
                            const Json& outcome) {
  // The allowed keys are the binding's twelve plus the five added below, 17 in all.
  const ZelvaneZ7OnboardingBindingRules& rules = z7OnboardingBindingRules(ZelvaneZ7OnboardingBindingKind::abandonment);
  std::set<std::string> expected(rules.exactKeys.begin(), rules.exactKeys.end());
  for (const char* key : {"version", "action", "outcome", "abandoned_at", "key_version"}) expected.insert(key);
  // Equal size together with every expected key being present means the key sets are identical; an
  // eighteenth key fails here. It also ensures that the at() calls on the payload below find their
  // keys.
  if (payload.size() != expected.size()) return false;
  for (const std::string& key : expected) {
    if (!payload.contains(key)) return false;
  }
  // The binding's operation id is tied to the outer one here, and the loop below ties the
  // payload's binding members to the binding, so all of them name the same operation.
  if (binding.at("operation_id") != operationId || payload.at("version") != "z7-onboarding-abandonment-receipt-v1" ||
      payload.at("action") != "abandon_onboarding_candidate" || payload.at("outcome") != outcome ||
      !isZ7SafeInteger(payload.at("abandoned_at"), 1) || !isZ7SafeInteger(payload.at("key_version"), 1)) {
    return false;
  }
  for (std::string_view key : rules.exactKeys) {
    const std::string name(key);
    if (!z7ExpiredOnboardingValuesEqual(payload.at(name), binding.at(name))) return false;
  }
  return true;
}

}  // namespace

ZelvaneZ7OnboardingAbandonment ZelvaneZ7OnboardingAbandonment::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"version", "state", "operation_id", "outcome", "binding", "receipt",
                                   "head_revision", "candidate_owner_key_id", "replayed"});
  // Comparing the JSON values directly means that a number or null is simply unequal and gives
  // this message, not a type error.
  if (json.at("version") != "z7-onboarding-abandonment-v1" || json.at("state") != "ABANDONED") {
    throw FormatException("Z7 onboarding abandonment is invalid.");
  }
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  const Json& outcome = json.at("outcome");
  // The string test must come first, since get<std::string>() throws the library's own error on
  // other types.
  if (!outcome.is_string() ||
      std::find(kOutcomes.begin(), kOutcomes.end(), outcome.get<std::string>()) == kOutcomes.end()) {
    throw FormatException("Z7 onboarding abandonment outcome is invalid.");
  }
  Json binding = validatedZ7OnboardingBinding(json.at("binding"), ZelvaneZ7OnboardingBindingKind::abandonment);
  const Json& receipt = json.at("receipt");
  if (!receipt.is_object()) throw FormatException("Z7 onboarding abandonment receipt must be a JSON object.");
  const Json payload = requireZ7OnboardingReceiptEnvelope(receipt, "Z7 onboarding abandonment");
  // Must run before the return statement, which moves operationId and binding away.
  if (!payloadBindsCompletion(payload, binding, operationId, outcome)) {
    throw FormatException("Z7 onboarding abandonment receipt does not bind its completion.");
  }
  // These three calls are made for their checks alone, and their results are discarded.
  requireCanonicalZelvaneUuid(api::requiredString(json, "candidate_owner_key_id"), "candidateOwnerKeyId");
  api::requiredPositiveGeneration(json, "head_revision");
  api::requiredBool(json, "replayed");
  // The receipt is a const reference into the input, so it is copied and the caller's JSON stays
  // intact.
  return ZelvaneZ7OnboardingAbandonment(std::move(operationId), std::move(binding), receipt);
}

}  // namespace zelvane
