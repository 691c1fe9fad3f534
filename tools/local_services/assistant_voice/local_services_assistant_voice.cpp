/*
 * Builds the fake voice routes on the caller's server, installs the line printer as their event
 * callback and returns ownership.
 */
#include "tools/local_services/assistant_voice/local_services_assistant_voice.h"

#include <utility>

namespace zelvane {

std::unique_ptr<FakeAssistantVoiceRoutes> mountLocalServicesAssistantVoice(
    FakeAppServer& server, std::function<void(const std::string&)> line) {
  auto routes = std::make_unique<FakeAssistantVoiceRoutes>(server);
  routes->onEvent = std::move(line);
  return routes;
}

}  // namespace zelvane
