#include "app/api/account_closure_step_up_challenge.h"

#include "app/api/zelvane_api_fields.h"

namespace zelvane {

AccountClosureStepUpChallenge AccountClosureStepUpChallenge::fromJson(const Json& json) {
  AccountClosureStepUpChallenge challenge;
  challenge.emailRequired = api::requiredBool(json, "email_required");
  // Without a required e-mail code, a "challenge_id" that was sent anyway is ignored and the field
  // stays empty.
  if (challenge.emailRequired) challenge.challengeId = api::requiredString(json, "challenge_id");
  return challenge;
}

}  // namespace zelvane
