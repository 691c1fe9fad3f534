// The app server's authorization of an onboarding commit acknowledgement: the
// binding it issued and the canonical Key Authority request that carries it,
// checked to say exactly what the binding says before the app forwards it.
#pragma once

#include "app/api/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7OnboardingCommitAcknowledgementAuthorization {
 public:
  // Exactly "version" ("z7-onboarding-commit-acknowledgement-authorization-v1"),
  // "binding" (a commit acknowledgement binding, authority generation 0) and
  // "key_authority_request" (an object, a canonical request bound to the
  // binding). FormatException otherwise.
  static ZelvaneZ7OnboardingCommitAcknowledgementAuthorization fromJson(const Json& json);

  const Json& binding() const { return binding_; }
  const ZelvaneZ7KeyAuthorityCanonicalRequest& keyAuthorityRequest() const { return keyAuthorityRequest_; }

 private:
  ZelvaneZ7OnboardingCommitAcknowledgementAuthorization(Json binding, ZelvaneZ7KeyAuthorityCanonicalRequest request)
      : binding_(std::move(binding)), keyAuthorityRequest_(std::move(request)) {}
  Json binding_;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest_;
};

}  // namespace zelvane
