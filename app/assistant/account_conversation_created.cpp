/*
 * Turns the answer to the create action into a record, or throws FormatException. The exact key
 * set is checked before the values are read, so the later lookups find their members.
 */
#include "app/assistant/account_conversation_created.h"

#include "app/api/account/account_json.h"
#include "app/core/errors.h"

namespace zelvane {

AccountConversationCreated AccountConversationCreated::fromJson(const Json& object) {
  AccountKeySet keys = accountLifetimeKeys(object);
  keys.insert({"conversationId", "serverNow", "maxTurns", "voiceAvailable"});
  accountExact(object, keys);
  if (!object.at("maxTurns").is_null()) throw FormatException("Account has no turn quota");
  AccountConversationCreated created;
  created.id = accountCoordinate(object, "conversationId");
  created.expiresAt = accountUsageExpiry(object);
  created.serverNow = accountDate(object, "serverNow");
  // Needs serverNow, so it comes after both dates are read. An expiry equal to the server time is
  // refused, as is one more than ten minutes ahead.
  if (created.expiresAt) accountLifetime(*created.expiresAt, created.serverNow, true);
  created.voiceAvailable = accountBoolean(object, "voiceAvailable");
  return created;
}

}  // namespace zelvane
