/*
 * Reads the completion answer in a fixed order: the key set, then the state, then the four ids.
 * Nothing is returned unless all of them pass.
 */
#include "app/api/zelvane_level2_recovery_auth_completion.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

Z7Level2AuthCompletion Z7Level2AuthCompletion::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"authorization_id", "user_id", "child_authorization_id", "auth_session_id",
                                     "state"});
  const Json& state = object.at("state");
  // The type is tested first because get_ref on a non-string raises the JSON library's own error
  // instead of the FormatException callers expect. The state is not stored, since only one value
  // gets this far.
  if (!state.is_string() || state.get_ref<const std::string&>() != "AUTH_RESET_VERIFIED") {
    throw FormatException("Z7 Level 2 auth completion state is invalid.");
  }
  Z7Level2AuthCompletion out;
  // The second argument names the field in error messages, in the member's spelling rather than
  // the JSON key's.
  out.authorizationId = requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.childAuthorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "child_authorization_id"), "childAuthorizationId");
  out.authSessionId = requireCanonicalZelvaneUuid(api::requiredString(object, "auth_session_id"), "authSessionId");
  return out;
}

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCompletion& completion) {
  return out << "Z7Level2AuthCompletion(authorizationId: " << completion.authorizationId
             << ", userId: " << completion.userId << ", childAuthorizationId: " << completion.childAuthorizationId
             << ", authSessionId: " << completion.authSessionId << ")";
}

}  // namespace zelvane
