/*
 * Builds the JSON action objects for the account assistant's conversation, one function per
 * action. Each function only creates an object and sends nothing. The create action needs no
 * conversation id; turn, inputMode and stop take one from the caller.
 */
#include "app/assistant/account_actions.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {

Json accountCreateAction(const std::string& requestId, const std::string& locale) {
  Json context = Json::object();
  context["area"] = "account_recovery_support";
  context["platform"] = "mobile";
  Json action = Json::object();
  action["action"] = "create";
  action["requestId"] = requestId;
  action["locale"] = locale;
  // The context is built first and moved in last, which keeps it after locale in the key order the
  // header gives.
  action["context"] = std::move(context);
  return action;
}

Json accountTurnAction(const std::string& conversationId, const std::string& requestId, const std::string& message) {
  // Trimming comes before the empty test, so a message of only spaces is refused, and the trimmed
  // text is what goes into the action.
  std::string question = trimZelvaneText(message);
  if (question.empty()) throw ArgumentError("message", "message must not be empty");
  Json action = Json::object();
  action["action"] = "turn";
  action["conversationId"] = conversationId;
  action["requestId"] = requestId;
  action["message"] = std::move(question);
  return action;
}

Json accountInputModeAction(const std::string& conversationId, const std::string& inputMode) {
  // The comparison is exact: "voice" passes, "Voice" or an empty string throws, and the rejected
  // value goes along in the error.
  if (inputMode != "text" && inputMode != "voice") {
    throw ArgumentError("inputMode", "inputMode must be \"text\" or \"voice\"", inputMode);
  }
  Json action = Json::object();
  action["action"] = "inputMode";
  action["conversationId"] = conversationId;
  action["inputMode"] = inputMode;
  return action;
}

// Carries no conversation id, so the caller can ask for the current conversation without knowing
// one.
Json accountCurrentAction() {
  Json action = Json::object();
  action["action"] = "current";
  return action;
}

Json accountStopAction(const std::string& conversationId) {
  Json action = Json::object();
  action["action"] = "stop";
  action["conversationId"] = conversationId;
  return action;
}

}  // namespace zelvane
