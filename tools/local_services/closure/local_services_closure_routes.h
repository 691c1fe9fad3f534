// The account-closure routes of the local app server: the closure step-up
// challenge with its e-mailed code printed as
//   "account-closure code for user <user id>: <code>"
// its verification, the closing request (a recorded closure printed as
//   "account of user <user id> closed")
// and the public closure-receipt status (tests/support/app_server/closure/fake_account_closure_routes.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/clock.h"
#include "tests/support/app_server/closure/fake_account_closure_routes.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

// Mounts the routes on `server`, which keeps them; `line` prints one line.
std::shared_ptr<FakeAccountClosureRoutes> mountLocalServicesClosureRoutes(FakeAppServer& server, const Clock& clock,
                                                                          std::function<void(const std::string&)> line);

}  // namespace zelvane
