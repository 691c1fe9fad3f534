// The app server's authorization of an onboarding abandonment: the binding it
// issued and the canonical Key Authority request that carries it, checked to
// say exactly what the binding says before the app forwards the request.
#pragma once

#include "app/api/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7OnboardingAbandonmentAuthorization {
 public:
  // Exactly "version" ("z7-onboarding-abandonment-authorization-v1"),
  // "binding" (an abandonment binding) and "key_authority_request" (an object,
  // a canonical request bound to the binding). FormatException otherwise.
  static ZelvaneZ7OnboardingAbandonmentAuthorization fromJson(const Json& json);

  const Json& binding() const { return binding_; }
  const ZelvaneZ7KeyAuthorityCanonicalRequest& keyAuthorityRequest() const { return keyAuthorityRequest_; }

 private:
  ZelvaneZ7OnboardingAbandonmentAuthorization(Json binding, ZelvaneZ7KeyAuthorityCanonicalRequest request)
      : binding_(std::move(binding)), keyAuthorityRequest_(std::move(request)) {}
  Json binding_;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest_;
};

}  // namespace zelvane
