#include "app/api/onboarding/zelvane_onboarding_records.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7OwnerRecoveryShareAReceipt ZelvaneZ7OwnerRecoveryShareAReceipt::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"registration_id", "authority_generation", "ciphertext_sha256", "replayed"});
  ZelvaneZ7OwnerRecoveryShareAReceipt out;
  out.registrationId = requireCanonicalZelvaneUuid(api::requiredString(json, "registration_id"), "registrationId");
  out.authorityGeneration = api::requiredPositiveGeneration(json, "authority_generation");
  out.ciphertextSha256 = api::requiredZ7Digest(json, "ciphertext_sha256");
  api::requiredBool(json, "replayed");
  return out;
}

ZelvaneZ7OnboardingSessionRebind ZelvaneZ7OnboardingSessionRebind::fromJson(const Json& json) {
  using State = ZelvaneZ7OwnerKeyOperationState;
  api::requireExactJsonKeys(json, {"version", "operation_id", "state", "revision", "replayed"});
  if (json.at("version") != "z7-onboarding-session-rebind-v1") {
    throw FormatException("Z7 onboarding session rebind version is invalid.");
  }
  ZelvaneZ7OnboardingSessionRebind out;
  out.operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  out.state = zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));
  if (out.state == State::reserved || out.state == State::committed || out.state == State::safetyHold) {
    throw FormatException("Z7 onboarding session rebind state is invalid.");
  }
  const Json& revision = json.at("revision");
  if (!revision.is_number_integer() || (!revision.is_number_unsigned() && revision.get<std::int64_t>() < 0) ||
      (revision.is_number_unsigned() && revision.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    throw FormatException("Z7 onboarding session rebind revision is invalid.");
  }
  out.revision = revision.get<std::int64_t>();
  api::requiredBool(json, "replayed");
  return out;
}

ZelvaneZ7OnboardingCommitAcknowledgement ZelvaneZ7OnboardingCommitAcknowledgement::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"version", "operation_id", "state", "revision", "replayed"});
  if (json.at("version") != "z7-onboarding-commit-acknowledgement-v1" || json.at("state") != "COMMITTED") {
    throw FormatException("Z7 onboarding commit acknowledgement is invalid.");
  }
  ZelvaneZ7OnboardingCommitAcknowledgement out;
  out.operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  out.revision = api::requiredPositiveGeneration(json, "revision");
  out.replayed = api::requiredBool(json, "replayed");
  return out;
}

namespace {

constexpr std::array<std::string_view, 4> kOutcomes = {"ABSENT", "PRECOMMIT_ABORTED", "CANDIDATE_REVOKED",
                                                       "UNACKNOWLEDGED_COMMIT_REVOKED"};

// The receipt payload binds the completion: the binding's members unchanged
// plus the receipt's own five.
bool payloadBindsCompletion(const Json& payload, const Json& binding, const std::string& operationId,
                            const Json& outcome) {
  const ZelvaneZ7OnboardingBindingRules& rules = z7OnboardingBindingRules(ZelvaneZ7OnboardingBindingKind::abandonment);
  std::set<std::string> expected(rules.exactKeys.begin(), rules.exactKeys.end());
  for (const char* key : {"version", "action", "outcome", "abandoned_at", "key_version"}) expected.insert(key);
  if (payload.size() != expected.size()) return false;
  for (const std::string& key : expected) {
    if (!payload.contains(key)) return false;
  }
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
  api::requireExactJsonKeys(json, {"version", "state", "operation_id", "outcome", "binding", "receipt", "head_revision",
                                   "candidate_owner_key_id", "replayed"});
  if (json.at("version") != "z7-onboarding-abandonment-v1" || json.at("state") != "ABANDONED") {
    throw FormatException("Z7 onboarding abandonment is invalid.");
  }
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  const Json& outcome = json.at("outcome");
  if (!outcome.is_string() ||
      std::find(kOutcomes.begin(), kOutcomes.end(), outcome.get<std::string>()) == kOutcomes.end()) {
    throw FormatException("Z7 onboarding abandonment outcome is invalid.");
  }
  Json binding = validatedZ7OnboardingBinding(json.at("binding"), ZelvaneZ7OnboardingBindingKind::abandonment);
  const Json& receipt = json.at("receipt");
  if (!receipt.is_object()) throw FormatException("Z7 onboarding abandonment receipt must be a JSON object.");
  const Json payload = requireZ7OnboardingReceiptEnvelope(receipt, "Z7 onboarding abandonment");
  if (!payloadBindsCompletion(payload, binding, operationId, outcome)) {
    throw FormatException("Z7 onboarding abandonment receipt does not bind its completion.");
  }
  requireCanonicalZelvaneUuid(api::requiredString(json, "candidate_owner_key_id"), "candidateOwnerKeyId");
  api::requiredPositiveGeneration(json, "head_revision");
  api::requiredBool(json, "replayed");
  return ZelvaneZ7OnboardingAbandonment(std::move(operationId), std::move(binding), receipt);
}

}  // namespace zelvane
