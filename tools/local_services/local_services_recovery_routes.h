// The current recovery and its claim on the local app server, for the
// accounts that signed up with the local hosted authentication: the routes
// of FakeCurrentRecoveryRoutes (intake, e-mail proof, target, signed
// request and actions, claim preflight and starts) with what the real
// server sends by e-mail printed instead:
//   "recovery e-mail proof for <email>: <proof>"   for every proof mailed
//   "recovery claim link for <email>: <url>"       when a recovery reaches
//                                                  its grace period
// The claim link is the app's deep link
// "http://localhost/recovery-requests/<trigger>/claim/start?token=<token>".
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

  FakeCurrentRecoveryRoutes& routes() { return routes_; }

 private:
  std::function<std::int64_t(const std::string&)> authorityGeneration_;
  std::function<void(const std::string&)> line_;
  std::map<std::string, std::string> accounts_;  // e-mail (lower case) -> user id
  FakeCurrentRecoveryRoutes routes_;
};

}  // namespace zelvane
