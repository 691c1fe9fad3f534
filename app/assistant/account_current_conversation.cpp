/*
 * Unwraps the answer to the current action and hands the nested state to
 * AccountConversationState::fromJson. No open conversation is a normal result, not an error.
 */
#include "app/assistant/account_current_conversation.h"

#include "app/api/account/account_json.h"
#include "app/core/errors.h"

namespace zelvane {

std::optional<AccountCurrentConversation> AccountCurrentConversation::parse(const Json& object) {
  AccountKeySet keys = {"conversation"};
  // Only the outer object is judged here; the nested state is checked for its own version when it
  // is read.
  if (accountV2(object)) keys.insert("contractVersion");
  accountExact(object, keys);
  const Json& conversation = object.at("conversation");
  if (conversation.is_null()) return std::nullopt;
  if (!conversation.is_object()) throw FormatException("Invalid current Account record");
  accountExact(conversation, {"conversationId", "locale", "state"});
  const Json& state = conversation.at("state");
  // Tested before the id and locale are read, so a state of the wrong type is the first thing
  // reported.
  if (!state.is_object()) throw FormatException("Invalid Account state");
  AccountCurrentConversation current;
  current.conversationId = accountCoordinate(conversation, "conversationId");
  current.locale = accountString(conversation, "locale");
  current.state = AccountConversationState::fromJson(state);
  return current;
}

}  // namespace zelvane
