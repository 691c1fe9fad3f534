#include "tools/local_services/closure/local_services_closure_routes.h"

#include <utility>

namespace zelvane {

std::shared_ptr<FakeAccountClosureRoutes> mountLocalServicesClosureRoutes(
    FakeAppServer& server, const Clock& clock, std::function<void(const std::string&)> line) {
  return FakeAccountClosureRoutes::mount(
      server, clock, [line = std::move(line)](const std::string& userId, const std::string&, const std::string& code) {
        if (line) line("account-closure code for user " + userId + ": " + code);
      });
}

}  // namespace zelvane
