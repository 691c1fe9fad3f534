// The current recovery and its claim on the local app server, for the
// accounts that signed up with the local hosted authentication: the routes
// of FakeCurrentRecoveryRoutes (intake, e-mail proof, target, signed
// request and actions, claim preflight and starts) with what the real
// server sends by e-mail printed instead:
//   "recovery e-mail proof for <email>: <proof>"   for every proof mailed
//   "recovery claim link for <email>: <url>"       when a recovery reaches
//                                                  its grace period
//   "recovery continue link for <email>: <url>"    when a recovery is
//                                                  requested (the owner's
//                                                  mail to stop it)
// The claim link is the app's deep link
// "http://localhost/recovery-requests/<trigger>/claim/start?token=<token>",
// the continue link "http://localhost/recovery-requests/<trigger>/continue?
// token=<token>". POST /v1/recovery-requests/<trigger>/continue {"token"}
// with the link's token (401 "invalid_recovery_link" for another credential)
// cancels a recovery that is requested or in grace (409
// "recovery_not_active" otherwise): its intake becomes "RECOVERY_CANCELLED"
// and the answer is the continue receipt (the trigger, the user, the
// acceptance now, the next check-in 30 days on, the state).
// A recovery reaches its grace period only when told to (the
// "recovery-grace <email>" command of local_services_commands.h): the real
// server's waiting time would be days.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/core/clock.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_current_recovery_routes.h"

namespace zelvane {

class LocalServicesRecoveryRoutes {
 public:
  // Installs the routes on `server`; server and clock must outlive this
  // object, which must outlive every request. `authorityGeneration` answers
  // the current owner-key generation of a user (the Key Authority's).
  LocalServicesRecoveryRoutes(FakeAppServer& server, const Clock& clock,
                              std::function<std::int64_t(const std::string& userId)> authorityGeneration,
                              std::function<void(const std::string&)> line);

  // An account the recovery can reach (its e-mail as signed up).
  void addAccount(const std::string& email, const std::string& userId);

  // Moves the newest intake of the e-mail that holds a request receipt and
  // is requested or already in grace into its grace period, and prints its
  // claim link (again, when it had one). The intake id, or none when there is
  // no such intake.
  std::optional<std::string> enterGrace(const std::string& email);

  static std::string claimLinkUrl(const std::string& triggerId, const FakeCurrentRecoveryRoutes::ClaimLink& link);
  // The continue link's token of a requested recovery's trigger, if one was mailed.
  std::optional<std::string> continueToken(const std::string& triggerId) const;

  FakeCurrentRecoveryRoutes& routes() { return routes_; }

 private:
  std::function<std::int64_t(const std::string&)> authorityGeneration_;
  std::function<void(const std::string&)> line_;
  // Mails the continue link of every requested intake that has none yet.
  void mailContinueLinks();
  LoopbackHttpResponse continueRecovery(const FakeAppServerRequest& request);

  const Clock& clock_;
  std::map<std::string, std::string> accounts_;        // e-mail (lower case) -> user id
  std::map<std::string, std::string> continueTokens_;  // trigger id -> token
  FakeCurrentRecoveryRoutes routes_;
};

}  // namespace zelvane
