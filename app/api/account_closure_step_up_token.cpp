#include "app/api/account_closure_step_up_token.h"

#include "app/api/zelvane_api_fields.h"

namespace zelvane {

AccountClosureStepUpToken AccountClosureStepUpToken::fromJson(const Json& json) {
  return AccountClosureStepUpToken{api::requiredString(json, "step_up_token")};
}

// Constant text that never reads stepUpToken, so a log line built from it cannot reveal the token.
std::string AccountClosureStepUpToken::text() const { return "AccountClosureStepUpToken(<redacted>)"; }

}  // namespace zelvane
