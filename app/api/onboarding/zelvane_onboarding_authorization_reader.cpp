/*
 * Turns the JSON answer to an authorization request into a typed authorization that holds a
 * validated binding and a canonical key-authority request. Both fromJson factories hand their own
 * binding kind and version string to one shared reader, so the two formats share every other step.
 * The reader works from the outer keys inwards and ends by comparing the two parts with each
 * other; a throw at any step leaves no half-built authorization.
 */
#include "app/api/onboarding/zelvane_onboarding_authorization_reader.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/core/errors.h"

namespace zelvane {

std::pair<Json, ZelvaneZ7KeyAuthorityCanonicalRequest> readZ7OnboardingAuthorization(
    const Json& json, ZelvaneZ7OnboardingBindingKind kind, std::string_view version) {
  // The label comes from the rules of the kind, so the shared reader reports a failure in the
  // words of the authorization being read.
  const std::string label(z7OnboardingBindingRules(kind).label);
  // Runs first, so the at() calls below can count on their three keys being present.
  api::requireExactJsonKeys(json, {"version", "binding", "key_authority_request"});
  if (json.at("version") != version) throw FormatException(label + " authorization version is invalid.");
  Json binding = validatedZ7OnboardingBinding(json.at("binding"), kind);
  const Json& request = json.at("key_authority_request");
  if (!request.is_object()) throw FormatException(label + " authorization must carry a request object.");
  ZelvaneZ7KeyAuthorityCanonicalRequest canonical = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(request);
  // Two parts that are well formed on their own could still belong to different operations, so the
  // decoded request is checked against the binding before either is returned.
  requireZ7OnboardingKeyAuthorityRequest(binding, kind, canonical);
  return {std::move(binding), std::move(canonical)};
}

ZelvaneZ7OnboardingAbandonmentAuthorization ZelvaneZ7OnboardingAbandonmentAuthorization::fromJson(const Json& json) {
  // Both names refer to parts of a local pair, so std::move is needed below to pass them on
  // without a copy.
  auto [binding, request] = readZ7OnboardingAuthorization(json, ZelvaneZ7OnboardingBindingKind::abandonment,
                                                          "z7-onboarding-abandonment-authorization-v1");
  return ZelvaneZ7OnboardingAbandonmentAuthorization(std::move(binding), std::move(request));
}

ZelvaneZ7OnboardingCommitAcknowledgementAuthorization ZelvaneZ7OnboardingCommitAcknowledgementAuthorization::fromJson(
    const Json& json) {
  auto [binding, request] = readZ7OnboardingAuthorization(json, ZelvaneZ7OnboardingBindingKind::commitAcknowledgement,
                                                          "z7-onboarding-commit-acknowledgement-authorization-v1");
  return ZelvaneZ7OnboardingCommitAcknowledgementAuthorization(std::move(binding), std::move(request));
}

}  // namespace zelvane
