/*
 * Parses the session a recovery claim opens, keeping the four values the struct has fields for and
 * checking the rest by type. The nested level-2 authorization is parsed by its own strict reader,
 * so an unknown key is tolerated here but not inside level2_recovery. Printing goes through text,
 * which hides the URL and the resume token.
 */
#include "app/api/zelvane_recovery_claim_session.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"

namespace zelvane {

RecoveryClaimSession RecoveryClaimSession::fromJson(const Json& object) {
  // Calls whose result is dropped are still checks: a missing or mistyped value throws although
  // the session does not keep it.
  api::requiredString(object, "claim_id");
  std::string triggerId = api::requiredString(object, "trigger_id");
  api::requiredString(object, "user_id");
  api::requiredString(object, "provider");
  api::requiredString(object, "provider_session_id");
  api::requiredString(object, "status");
  std::string verificationUrl = api::requiredString(object, "verification_url");
  api::optionalString(object, "provider_client_token");
  api::requiredInt(object, "failed_attempts");
  api::optionalDateTime(object, "locked_until_at");
  api::requiredDateTime(object, "updated_at");
  Z7Level2RecoveryAuthorization authorization =
      Z7Level2RecoveryAuthorization::fromJson(api::requiredObject(object, "level2_recovery"));
  std::string resumeToken = api::requiredString(object, "level2_resume_token");
  // The initializers are positional and follow the declaration order of the struct. Three of the
  // fields are strings, so reordering them there would still compile and put the wrong value in
  // place.
  return RecoveryClaimSession{std::move(triggerId), std::move(verificationUrl), std::move(authorization),
                              std::move(resumeToken)};
}

std::string RecoveryClaimSession::text() const {
  return "RecoveryClaimSession(triggerId: " + triggerId + ", authorizationId: " + level2Recovery.authorizationId +
         ", verificationUrl: <redacted>, level2ResumeToken: <redacted>)";
}

// Delegates to text so that streaming a session redacts the same two values; a field added to the
// struct is not printed until text names it.
std::ostream& operator<<(std::ostream& out, const RecoveryClaimSession& session) { return out << session.text(); }

}  // namespace zelvane
