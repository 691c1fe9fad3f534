/*
 * Reads the assistant's reply to one question and ties it to the request that was sent. Shape and
 * size are checked first, then the echoed request id and locale, and only then are the answer, the
 * safety object and the times read. A failed check throws, so no half-filled turn is returned.
 */
#include "app/assistant/account_conversation_turn.h"

#include "app/api/account/account_json.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::size_t kMaxTurnLength = 1048576;
constexpr char kAssistantPolicy[] = "account_assistant_policy";

// UTF-16 code units of a UTF-8 text: one per sequence, two for four-byte ones.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes are skipped, and a lead byte from 0xf0 up counts as a surrogate pair. An
    // "é" is two bytes and one unit; an emoji of four bytes is two units.
    if ((c & 0xc0) != 0x80) units += (c >= 0xf0) ? 2 : 1;
  }
  return units;
}

}  // namespace

AccountConversationTurn AccountConversationTurn::fromJson(const Json& object, const std::string& expectedLocale,
                                                          const std::string& expectedRequestId) {
  AccountKeySet keys = accountLifetimeKeys(object);
  keys.insert({"requestId", "generationId", "locale", "answer", "safety", "serverNow"});
  accountExact(object, keys);
  // The size is measured on the object written out again, so whitespace in the received text does
  // not count.
  const std::string encoded = writeJson(object);
  if (encoded.size() > kMaxTurnLength || utf16Length(encoded) > kMaxTurnLength) {
    throw FormatException("Oversize Account response");
  }
  if (object.at("requestId") != expectedRequestId || object.at("locale") != expectedLocale) {
    throw FormatException("Mismatched Account turn");
  }
  AccountConversationTurn turn;
  turn.generationId = accountInteger(object, "generationId");
  turn.answer = accountString(object, "answer");
  const Json& safety = object.at("safety");
  if (!safety.is_object()) throw FormatException("Invalid Account safety");
  accountExact(safety, {"policy", "refused", "corpusVersion"});
  if (safety.at("policy") != kAssistantPolicy) throw FormatException("Wrong assistant authority");
  turn.refused = accountBoolean(safety, "refused");
  // Called only for its check: the version must be a valid string, but the turn does not keep it.
  accountString(safety, "corpusVersion");
  turn.expiresAt = accountUsageExpiry(object);
  turn.serverNow = accountDate(object, "serverNow");
  if (turn.expiresAt) accountLifetime(*turn.expiresAt, turn.serverNow, true);
  return turn;
}

}  // namespace zelvane
