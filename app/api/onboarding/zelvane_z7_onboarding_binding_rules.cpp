#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::array<std::string_view, 12> kAbandonmentKeys = {"owner_id",
                                                               "operation_id",
                                                               "idempotency_key",
                                                               "abandoned_device_id",
                                                               "abandoned_device_generation",
                                                               "abandoned_client_install_id",
                                                               "original_body_sha256",
                                                               "device_id",
                                                               "device_generation",
                                                               "client_install_id",
                                                               "authorization_challenge_id",
                                                               "abandonment_body_sha256"};
constexpr std::array<std::string_view, 8> kAbandonmentIdentifiers = {
    "owner_id",  "operation_id",      "idempotency_key",           "abandoned_device_id", "abandoned_client_install_id",
    "device_id", "client_install_id", "authorization_challenge_id"};
constexpr std::array<std::string_view, 2> kAbandonmentIntegers = {"abandoned_device_generation", "device_generation"};
constexpr std::array<std::string_view, 2> kAbandonmentDigests = {"original_body_sha256", "abandonment_body_sha256"};

constexpr std::array<std::string_view, 10> kAcknowledgementKeys = {"owner_id",
                                                                   "operation_id",
                                                                   "idempotency_key",
                                                                   "device_id",
                                                                   "device_generation",
                                                                   "client_install_id",
                                                                   "authority_generation",
                                                                   "factor_reference",
                                                                   "authorization_challenge_id",
                                                                   "acknowledgement_body_sha256"};
constexpr std::array<std::string_view, 7> kAcknowledgementIdentifiers = {
    "owner_id",          "operation_id",     "idempotency_key",           "device_id",
    "client_install_id", "factor_reference", "authorization_challenge_id"};
constexpr std::array<std::string_view, 1> kAcknowledgementIntegers = {"device_generation"};
constexpr std::array<std::string_view, 1> kAcknowledgementDigests = {"acknowledgement_body_sha256"};

const ZelvaneZ7OnboardingBindingRules kAbandonmentRules{
    .label = "Z7 onboarding abandonment",
    .exactKeys = kAbandonmentKeys,
    .identifierKeys = kAbandonmentIdentifiers,
    .positiveIntegerKeys = kAbandonmentIntegers,
    .digestKeys = kAbandonmentDigests,
    .digestKey = "abandonment_body_sha256",
    .action = "abandon_onboarding_candidate",
};
const ZelvaneZ7OnboardingBindingRules kAcknowledgementRules{
    .label = "Z7 onboarding commit acknowledgement",
    .exactKeys = kAcknowledgementKeys,
    .identifierKeys = kAcknowledgementIdentifiers,
    .positiveIntegerKeys = kAcknowledgementIntegers,
    .digestKeys = kAcknowledgementDigests,
    .digestKey = "acknowledgement_body_sha256",
    .action = "acknowledge_onboarding_commit",
};

constexpr std::array<std::string_view, 5> kRequestKeys = {"version", "action", "binding", "step_up_policy",
                                                          "email_confirmed_at"};

[[noreturn]] void fail(const std::string& message) { throw FormatException(message); }

bool isKnownStepUpPolicy(const Json& value) {
  return value.is_string() && (value == "mfa-aal2" || value == "device-email-recent" || value == "device-email-chain");
}

}  // namespace

const ZelvaneZ7OnboardingBindingRules& z7OnboardingBindingRules(ZelvaneZ7OnboardingBindingKind kind) {
  return kind == ZelvaneZ7OnboardingBindingKind::abandonment ? kAbandonmentRules : kAcknowledgementRules;
}

bool isZ7SafeInteger(const Json& value, std::int64_t minimum) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(kZ7MaxSafeInteger) &&
           (minimum <= 0 || n >= static_cast<std::uint64_t>(minimum));
  }
  const std::int64_t n = value.get<std::int64_t>();
  return n >= minimum && n <= kZ7MaxSafeInteger;
}

bool hasExactZ7Keys(const Json& object, std::span<const std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

Json validatedZ7OnboardingBinding(const Json& value, ZelvaneZ7OnboardingBindingKind kind) {
  const ZelvaneZ7OnboardingBindingRules& rules = z7OnboardingBindingRules(kind);
  const std::string label(rules.label);
  if (!value.is_object()) fail(label + " binding must be a JSON object.");
  if (!hasExactZ7Keys(value, rules.exactKeys)) fail("API response fields do not match contract.");
  for (std::string_view key : rules.identifierKeys) {
    const Json& member = value.at(std::string(key));
    if (!member.is_string()) fail(label + " " + std::string(key) + " is invalid.");
    requireCanonicalZelvaneUuid(member.get<std::string>(), key);
  }
  for (std::string_view key : rules.positiveIntegerKeys) {
    if (!isZ7SafeInteger(value.at(std::string(key)), 1)) fail(label + " " + std::string(key) + " is invalid.");
  }
  for (std::string_view key : rules.digestKeys) {
    const Json& member = value.at(std::string(key));
    if (!member.is_string()) fail(label + " " + std::string(key) + " is invalid.");
    requireCanonicalZelvaneBase64Url(member.get<std::string>(), 32, key);
  }
  if (kind == ZelvaneZ7OnboardingBindingKind::commitAcknowledgement) {
    const Json& generation = value.at("authority_generation");
    if (!generation.is_number_integer() || generation != 0) {
      fail("Z7 onboarding commit acknowledgement authority generation is invalid.");
    }
  }
  return value;
}

void requireZ7OnboardingKeyAuthorityRequest(const Json& binding, ZelvaneZ7OnboardingBindingKind kind,
                                            const ZelvaneZ7KeyAuthorityCanonicalRequest& request) {
  const ZelvaneZ7OnboardingBindingRules& rules = z7OnboardingBindingRules(kind);
  const std::string label(rules.label);
  const std::string digestKey(rules.digestKey);
  if (!binding.contains(digestKey) || binding.at(digestKey) != request.bodySha256()) {
    fail(label + " binding does not match its request.");
  }
  const Bytes bodyBytes = request.bodyBytes();
  const std::optional<Json> body =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(bodyBytes.data()), bodyBytes.size()));
  if (!body || !body->is_object()) fail(label + " request must be a JSON object.");
  const std::string differs = label + " request differs from its binding.";
  if (!hasExactZ7Keys(*body, kRequestKeys)) fail(differs);
  Json expectedBinding = binding;
  expectedBinding.erase(digestKey);
  const Json& policy = body->at("step_up_policy");
  const Json& confirmedAt = body->at("email_confirmed_at");
  const bool positiveConfirmation =
      confirmedAt.is_number_integer() &&
      (confirmedAt.is_number_unsigned() ? confirmedAt.get<std::uint64_t>() > 0 : confirmedAt.get<std::int64_t>() > 0);
  const bool confirmationValid = confirmedAt.is_null() ? policy != "device-email-chain" : positiveConfirmation;
  if (body->at("version") != "z7-key-authority-v1" || body->at("action") != rules.action ||
      !z7ExpiredOnboardingValuesEqual(body->at("binding"), expectedBinding) || !isKnownStepUpPolicy(policy) ||
      !confirmationValid) {
    fail(differs);
  }
}

Json requireZ7OnboardingReceiptEnvelope(const Json& envelope, std::string_view label) {
  static constexpr std::array<std::string_view, 3> kKeys = {"payload", "payloadSha256", "signature"};
  if (!hasExactZ7Keys(envelope, kKeys) || !envelope.at("payload").is_object() ||
      !envelope.at("payloadSha256").is_string() || !envelope.at("signature").is_string()) {
    fail(std::string(label) + " receipt is invalid.");
  }
  requireCanonicalZelvaneBase64Url(envelope.at("payloadSha256").get<std::string>(), 32, "payloadSha256");
  requireCanonicalZelvaneBase64Url(envelope.at("signature").get<std::string>(), 64, "signature");
  return envelope.at("payload");
}

Json requireZ7OnboardingCommittedReceipt(const Json& committedReceipt) {
  static constexpr std::array<std::string_view, 4> kKeys = {"receipt_payload", "receipt_payload_sha256",
                                                            "receipt_signature", "receipt_signing_key_version"};
  const std::string invalid = "Z7 onboarding committed receipt is invalid.";
  if (!hasExactZ7Keys(committedReceipt, kKeys) || !committedReceipt.at("receipt_payload").is_object() ||
      !committedReceipt.at("receipt_payload_sha256").is_string() ||
      !committedReceipt.at("receipt_signature").is_string() ||
      !isZ7SafeInteger(committedReceipt.at("receipt_signing_key_version"), 1)) {
    fail(invalid);
  }
  requireCanonicalZelvaneBase64Url(committedReceipt.at("receipt_payload_sha256").get<std::string>(), 32,
                                   "receiptPayloadSha256");
  requireCanonicalZelvaneBase64Url(committedReceipt.at("receipt_signature").get<std::string>(), 64, "receiptSignature");
  const Json& payload = committedReceipt.at("receipt_payload");
  if (!payload.contains("operation_id") || !payload.at("operation_id").is_string()) fail(invalid);
  requireCanonicalZelvaneUuid(payload.at("operation_id").get<std::string>(), "operationId");
  return payload;
}

std::int64_t requireZ7OnboardingExpectedRevision(std::int64_t expectedRevision) {
  if (expectedRevision < 0 || expectedRevision > kZ7MaxSafeInteger) {
    throw ArgumentError("expectedRevision", "must be a non-negative safe integer", std::to_string(expectedRevision));
  }
  return expectedRevision;
}

bool z7ExpiredOnboardingValuesEqual(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !z7ExpiredOnboardingValuesEqual(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!z7ExpiredOnboardingValuesEqual(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() || b.is_object() || a.is_array() || b.is_array()) return false;
  return a == b;
}

}  // namespace zelvane
