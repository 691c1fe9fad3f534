// Helpers the Key Authority client's source files share; not part of its interface.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "app/core/json.h"
#include "app/key_authority/key_authority_records.h"
#include "app/signin/auth_flow_diagnostics.h"

namespace zelvane::ka {

// "step_up_policy" mfa-aal2 with "email_confirmed_at" null or absent, or an
// e-mail policy with an integer from 1 to 9999999999; else `message`.
void requireStepUpEmailMember(const Json& body, const std::string& message);

// Runs its action when the scope ends, on every path out of it (a coroutine
// frame included, when it is destroyed after a failure).
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (action_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

// Zero-fills the text's characters in place.
void wipeText(std::string& text);

// The diagnostic category of a Key Authority failure by its kind.
ZelvaneAuthFlowErrorCategory keyAuthorityFailureCategory(const std::exception_ptr& error);

// The fifteen common members of a lifecycle body.
Json lifecycleCommonMembers(KeyAuthorityLifecycleAction action, const KeyAuthorityLifecycleContext& context,
                            KeyAuthorityPurpose purpose, const std::optional<std::int64_t>& emailConfirmedAtSeconds);

}  // namespace zelvane::ka
