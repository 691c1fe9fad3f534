// The action objects the assistant sends as {"conversation": action} to the
// conversation endpoint, with their keys in the order the server expects.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

// {"action":"create","requestId","locale","context":{"area":"account_recovery_support","platform":"mobile"}}
Json accountCreateAction(const std::string& requestId, const std::string& locale);
// {"action":"turn","conversationId","requestId","message"}; the message is
// trimmed and must not be empty (ArgumentError "message must not be empty").
Json accountTurnAction(const std::string& conversationId, const std::string& requestId, const std::string& message);
// {"action":"inputMode","conversationId","inputMode"}; the mode is "text" or
// "voice" (ArgumentError otherwise).
Json accountInputModeAction(const std::string& conversationId, const std::string& inputMode);
// {"action":"current"}
Json accountCurrentAction();
// {"action":"stop","conversationId"}
Json accountStopAction(const std::string& conversationId);

}  // namespace zelvane
