// The account assistant on the local app server: the fake assistant
// conversation routes, with a line for every conversation a stop ended
// ("assistant conversation stopped for user <user>: <conversation>") so that
// a run shows the app leaving nothing open. Other groups (the live voice
// sessions) reach the conversations through `routes()`.
#pragma once

#include <functional>
#include <string>

#include "app/core/clock.h"
#include "tests/support/app_server/assistant/fake_assistant_routes.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class LocalServicesAssistant {
 public:
  using Report = std::function<void(const std::string& line)>;

  // The server and the clock must outlive this object.
  LocalServicesAssistant(FakeAppServer& server, const Clock& clock, Report report);

  FakeAssistantRoutes& routes() { return routes_; }

 private:
  FakeAssistantRoutes routes_;
};

}  // namespace zelvane
