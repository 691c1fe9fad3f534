#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"

#include <array>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {
namespace {

constexpr std::array<std::string_view, 12> kBindingKeys = {"owner_id",
                                                           "operation_id",
                                                           "idempotency_key",
                                                           "device_id",
                                                           "device_generation",
                                                           "client_install_id",
                                                           "original_body_sha256",
                                                           "original_expires_at",
                                                           "terminal_request_id",
                                                           "terminal_body_sha256",
                                                           "authorization_challenge_id",
                                                           "expected_revision"};
constexpr std::array<std::string_view, 7> kIdentifierKeys = {
    "owner_id",          "operation_id",        "idempotency_key",           "device_id",
    "client_install_id", "terminal_request_id", "authorization_challenge_id"};
constexpr std::array<std::string_view, 3> kReceiptKeys = {"payload", "payloadSha256", "signature"};
constexpr char kContractMismatch[] = "API response fields do not match contract.";

[[noreturn]] void fail(const std::string& message) { throw FormatException(message); }

// A text member as a canonical UUID; another type is not canonical either.
void requireUuidMember(const Json& object, std::string_view key, std::string_view label) {
  const Json& value = object.at(std::string(key));
  if (!value.is_string()) fail(std::string(label) + " must be a canonical lowercase UUID.");
  requireCanonicalZelvaneUuid(value.get<std::string>(), label);
}

void requireDigestMember(const Json& object, std::string_view key, std::size_t bytes) {
  const Json& value = object.at(std::string(key));
  if (!value.is_string()) fail(std::string(key) + " must be canonical base64url without padding.");
  requireCanonicalZelvaneBase64Url(value.get<std::string>(), bytes, key);
}

bool payloadBindsCompletion(const Json& payload, const Json& binding) {
  if (payload.at("version") != "z7-onboarding-terminal-receipt-v1" ||
      payload.at("action") != "complete_expired_onboarding" ||
      (payload.at("outcome") != "ABSENT" && payload.at("outcome") != "EXPIRED_PREPARED") ||
      !isZ7SafeInteger(payload.at("key_version"), 1)) {
    return false;
  }
  const Json& closedAt = payload.at("closed_at");
  if (!closedAt.is_number_integer()) return false;
  // Both sides are compared as unsigned once the sign is known: closed_at may exceed 2^63.
  if (!closedAt.is_number_unsigned() && closedAt.get<std::int64_t>() < 0) return false;
  if (closedAt.get<std::uint64_t>() < binding.at("original_expires_at").get<std::uint64_t>()) return false;
  for (std::string_view key : kBindingKeys) {
    const std::string name(key);
    if (!z7ExpiredOnboardingValuesEqual(payload.at(name), binding.at(name))) return false;
  }
  return true;
}

}  // namespace

ZelvaneZ7ExpiredOnboardingCompletion ZelvaneZ7ExpiredOnboardingCompletion::fromJson(const Json& json) {
  api::requireExactJsonKeys(json,
                            {"version", "state", "binding", "receipt", "head_revision", "candidate_owner_key_id"});
  if (json.at("version") != "z7-expired-onboarding-completion-v1" || json.at("state") != "COMPLETED" ||
      !isZ7SafeInteger(json.at("head_revision"), 1) || !json.at("binding").is_object() ||
      !json.at("receipt").is_object()) {
    fail("Expired onboarding completion is invalid.");
  }
  const Json& binding = json.at("binding");
  if (!hasExactZ7Keys(binding, kBindingKeys)) fail(kContractMismatch);
  for (std::string_view key : kIdentifierKeys) requireUuidMember(binding, key, key);
  requireDigestMember(binding, "original_body_sha256", 32);
  requireDigestMember(binding, "terminal_body_sha256", 32);
  if (!isZ7SafeInteger(binding.at("device_generation"), 1) || !isZ7SafeInteger(binding.at("original_expires_at"), 1) ||
      !isZ7SafeInteger(binding.at("expected_revision"), 0)) {
    fail("Expired onboarding integer binding is invalid.");
  }
  const Json& receipt = json.at("receipt");
  if (!hasExactZ7Keys(receipt, kReceiptKeys) || !receipt.at("payloadSha256").is_string() ||
      !receipt.at("signature").is_string()) {
    fail("Terminal payload is invalid.");
  }
  requireCanonicalZelvaneBase64Url(receipt.at("payloadSha256").get<std::string>(), 32, "payloadSha256");
  requireCanonicalZelvaneBase64Url(receipt.at("signature").get<std::string>(), 64, "signature");
  const Json& payload = receipt.at("payload");
  if (!payload.is_object()) fail("Terminal payload is invalid.");
  std::vector<std::string_view> payloadKeys(kBindingKeys.begin(), kBindingKeys.end());
  for (std::string_view key : {"version", "action", "outcome", "closed_at", "key_version"}) payloadKeys.push_back(key);
  if (!hasExactZ7Keys(payload, payloadKeys)) fail(kContractMismatch);
  if (!payloadBindsCompletion(payload, binding)) fail("Terminal receipt does not bind its completion.");
  requireUuidMember(json, "candidate_owner_key_id", "candidate_owner_key_id");
  return ZelvaneZ7ExpiredOnboardingCompletion(binding, receipt, json.at("head_revision").get<std::int64_t>(),
                                              json.at("candidate_owner_key_id").get<std::string>());
}

void ZelvaneZ7ExpiredOnboardingCompletion::requireOperation(const std::string& expectedCandidateOwnerKeyId,
                                                            const ZelvaneZ7OwnerKeyOperation& heldOperation,
                                                            const std::string& userId) const {
  const Bytes bodyBytes = heldOperation.keyAuthorityRequest.bodyBytes();
  const std::optional<Json> body =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(bodyBytes.data()), bodyBytes.size()));
  const bool matches = body && body->is_object() && binding_.at("owner_id") == userId &&
                       binding_.at("operation_id") == heldOperation.operationId &&
                       binding_.at("idempotency_key") == heldOperation.idempotencyKey &&
                       binding_.at("device_id") == heldOperation.deviceId &&
                       binding_.at("device_generation") == heldOperation.deviceGeneration &&
                       binding_.at("client_install_id") == heldOperation.clientInstallId &&
                       binding_.at("original_body_sha256") == heldOperation.keyAuthorityRequest.bodySha256() &&
                       body->contains("expires_at") &&
                       z7ExpiredOnboardingValuesEqual(binding_.at("original_expires_at"), body->at("expires_at")) &&
                       binding_.at("expected_revision") == heldOperation.revision &&
                       binding_.at("terminal_request_id") == heldOperation.operationId &&
                       candidateOwnerKeyId_ == expectedCandidateOwnerKeyId;
  if (!matches) throw FormatException("Terminal completion does not match the immutable held operation.");
}

}  // namespace zelvane
