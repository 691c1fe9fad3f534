/*
 * Connects the mounted closure routes to a line printer, so that each issued code and each
 * recorded closure comes out as one line of text.
 */
#include "tools/local_services/closure/local_services_closure_routes.h"

#include <utility>

namespace zelvane {

std::shared_ptr<FakeAccountClosureRoutes> mountLocalServicesClosureRoutes(
    FakeAppServer& server, const Clock& clock, std::function<void(const std::string&)> line) {
  // The callbacks hold their own copies of `line`, which outlive this call; an empty `line` prints
  // nothing.
  std::shared_ptr<FakeAccountClosureRoutes> routes = FakeAccountClosureRoutes::mount(
      server, clock, [line](const std::string& userId, const std::string&, const std::string& code) {
        if (line) line("account-closure code for user " + userId + ": " + code);
      });
  routes->onClosed = [line](const std::string& userId) {
    if (line) line("account of user " + userId + " closed");
  };
  return routes;
}

}  // namespace zelvane
