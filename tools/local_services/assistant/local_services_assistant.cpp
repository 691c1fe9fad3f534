/*
 * Hooks the conversation routes' stop event and turns it into a text line for the caller's report.
 */
#include "tools/local_services/assistant/local_services_assistant.h"

#include <utility>

namespace zelvane {

LocalServicesAssistant::LocalServicesAssistant(FakeAppServer& server, const Clock& clock, Report report)
    : routes_(server, clock) {
  // The handler owns the report; with an empty one the line is dropped.
  routes_.onStopped = [report = std::move(report)](const std::string& userId, const std::string& conversationId) {
    if (report) report("assistant conversation stopped for user " + userId + ": " + conversationId);
  };
}

}  // namespace zelvane
