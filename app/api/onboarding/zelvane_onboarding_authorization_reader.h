// The decoding both onboarding authorizations share.
#pragma once

#include <utility>

#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

// Exact keys "version", "binding", "key_authority_request"; the version
// ("<label> authorization version is invalid."); the binding of `kind`; the
// request object ("<label> authorization must carry a request object."),
// decoded and checked against the binding. The binding and the request.
std::pair<Json, ZelvaneZ7KeyAuthorityCanonicalRequest> readZ7OnboardingAuthorization(
    const Json& json, ZelvaneZ7OnboardingBindingKind kind, std::string_view version);

}  // namespace zelvane
