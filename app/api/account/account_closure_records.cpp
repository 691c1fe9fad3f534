/*
 * Turns three server answers about closing an account into records, leaving the type checks to the
 * shared api field readers, and gives the token a text form that hides its value.
 */
#include "app/api/account/account_closure_records.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

AccountClosureReceipt AccountClosureReceipt::fromJson(const Json& json) {
  api::requiredDateTime(json, "closed_at");
  return AccountClosureReceipt{api::requiredBool(json, "purge_pending")};
}

AccountClosureStepUpChallenge AccountClosureStepUpChallenge::fromJson(const Json& json) {
  AccountClosureStepUpChallenge challenge;
  challenge.emailRequired = api::requiredBool(json, "email_required");
  // A challenge id sent along with a false flag is not read, so challengeId stays empty.
  if (challenge.emailRequired) challenge.challengeId = api::requiredString(json, "challenge_id");
  return challenge;
}

AccountClosureStepUpToken AccountClosureStepUpToken::fromJson(const Json& json) {
  return AccountClosureStepUpToken{api::requiredString(json, "step_up_token")};
}

std::string AccountClosureStepUpToken::text() const { return "AccountClosureStepUpToken(<redacted>)"; }

}  // namespace zelvane
