/*
 * Reads a conversation's state from either contract version. The version picks the exact key set,
 * and that check runs before any value is read. The activity flag then decides two things: whether
 * an end reason is required or forbidden, and how strictly the expiry is checked.
 */
#include "app/assistant/account_conversation_state.h"

#include <algorithm>

#include "app/api/account/account_json.h"
#include "app/core/errors.h"

namespace zelvane {

AccountConversationState AccountConversationState::fromJson(const Json& object) {
  const bool v2 = accountV2(object);
  AccountKeySet keys = accountLifetimeKeys(object);
  keys.insert({"revision", "generationId", "inputMode", "active", "controlApplied", "serverNow", "endReason"});
  if (!v2) keys.insert({"startedTurns", "idleExpiresAt"});
  accountExact(object, keys);

  AccountConversationState state;
  state.revision = accountInteger(object, "revision");
  state.generationId = accountInteger(object, "generationId");
  if (!v2) state.startedTurns = accountInteger(object, "startedTurns");
  state.mode = accountString(object, "inputMode");
  if (state.mode != "text" && state.mode != "voice") throw FormatException("Invalid Account mode");
  state.active = accountBoolean(object, "active");
  state.controlApplied = accountBoolean(object, "controlApplied");
  // Looked up with find because a version 2 answer has no such member, where at would throw.
  auto idle = object.find("idleExpiresAt");
  if (idle != object.end() && !idle->is_null()) throw FormatException("Account has no idle deadline");
  const Json& endReason = object.at("endReason");
  if (state.active) {
    if (!endReason.is_null()) throw FormatException("Invalid Account terminal reason");
  } else {
    // The type is tested first, since get_ref on a value that is not a string would throw a JSON
    // library error instead of a FormatException.
    const bool known =
        endReason.is_string() && std::find(kAccountEndReasons.begin(), kAccountEndReasons.end(),
                                           endReason.get_ref<const std::string&>()) != kAccountEndReasons.end();
    if (!known) throw FormatException("Invalid Account terminal reason");
    state.endReason = endReason.get<std::string>();
  }
  state.expiresAt = accountUsageExpiry(object);
  state.serverNow = accountDate(object, "serverNow");
  // Passing the activity flag lets an ended conversation keep an expiry that lies before the
  // server time.
  if (state.expiresAt) accountLifetime(*state.expiresAt, state.serverNow, state.active);
  return state;
}

}  // namespace zelvane
