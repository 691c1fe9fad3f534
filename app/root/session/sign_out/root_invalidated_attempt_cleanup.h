// The clean-up after an authentication attempt that was invalidated once it
// may already have written sessions for its user: for that user only, and
// only while nobody else took over meanwhile, the app-lock binding, the stored
// hosted-auth session, the pending invite code, the device-bound session and
// the idle lifecycle go, and the app returns to the sign-in route.
//
// Every write is conditional: the runtime's clean-up token and session
// revision and the hosted-auth session's identity and mutation counter detect
// a sign-in or sign-out that happened while the clean-up waited, and that
// newer state is kept.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/root/session/root_context.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_login_redirect.h"

namespace zelvane {

class RootInvalidatedAttemptCleanup {
 public:
  RootInvalidatedAttemptCleanup(RootContext& context, RootHostedAuthSession& hostedAuth, RootLoginRedirect& redirect);
  RootInvalidatedAttemptCleanup(const RootInvalidatedAttemptCleanup&) = delete;
  RootInvalidatedAttemptCleanup& operator=(const RootInvalidatedAttemptCleanup&) = delete;

  // Fails only with the first failure of the app-lock clearing, the
  // hosted-auth deletion or the local sign-out, after finishing; a failing
  // clearing of the invite code ends the clean-up at once and fails with it.
  QCoro::Task<void> clearInvalidatedAuthenticationAttempt(std::optional<std::string> userId);

 private:
  bool holdsNoOtherAccount(const std::string& userId) const;
  bool hostedAuthUnchanged(const RootHostedAuthSession::Session& expected, std::int64_t expectedCounter) const;

  RootContext& context_;
  RootHostedAuthSession& hostedAuth_;
  RootLoginRedirect& redirect_;
};

}  // namespace zelvane
