/*
 * Turns the server's JSON answer to a voice start into a checked AccountVoiceBootstrap or throws
 * FormatException. The contract version decides which keys are expected and where the grant's end
 * is read. In the older form it stands at the top level and is held against the conversation's
 * expiry; in version 2 it comes from the nested source object, and conversationExpiresAt is
 * ignored.
 */
#include "app/assistant/account_voice_bootstrap.h"

#include <algorithm>
#include <array>

#include "app/api/account/account_json.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::array<const char*, 2> kSourceExpiryKeys = {"legacyGrantExpiresAtUnixMs", "providerExpiresAtUnixMs"};

}  // namespace

AccountVoiceBootstrap AccountVoiceBootstrap::fromJson(const Json& object,
                                                      std::optional<UtcInstant> conversationExpiresAt) {
  const bool v2 = accountV2(object);
  AccountKeySet keys = {"sessionId", "answerSdp", "maxTurns"};
  if (v2) {
    keys.insert({"contractVersion", "source"});
  } else {
    keys.insert({"expiresAtUnixMs", "expiresInSeconds"});
  }
  accountExact(object, keys);

  AccountVoiceBootstrap bootstrap;
  bootstrap.id = accountCoordinate(object, "sessionId");
  bootstrap.answerSdp = accountString(object, "answerSdp");
  // maxTurns has to be null; a number there is refused. The size limit counts bytes, not
  // characters.
  if (!object.at("maxTurns").is_null() || bootstrap.answerSdp.size() > kAccountMaxAnswerSdpBytes) {
    throw FormatException("Invalid Account media response");
  }

  if (!v2) {
    const std::int64_t expiresInSeconds = accountInteger(object, "expiresInSeconds");
    const std::int64_t expiresAtMs = accountInteger(object, "expiresAtUnixMs");
    // With a conversation ending at 10000, a grant ending at 10000 passes and 10001 is refused.
    // Without a conversation expiry, no version-1 grant passes.
    const bool accepted = expiresInSeconds >= 1 && expiresInSeconds <= 600 && conversationExpiresAt &&
                          conversationExpiresAt->millisecondsSinceEpoch() >= expiresAtMs;
    if (!accepted) throw FormatException("Invalid issued Account media grant");
    bootstrap.expiryMs = expiresAtMs;
    return bootstrap;
  }

  const Json& source = object.at("source");
  if (!source.is_object()) throw FormatException("Invalid Account physical source");
  auto state = source.find("state");
  if (state == source.end() || *state != "active") throw FormatException("Invalid Account physical source");
  AccountKeySet sourceKeys = {"state"};
  for (const char* key : kSourceExpiryKeys) {
    if (source.contains(key)) sourceKeys.insert(key);
  }
  accountExact(source, sourceKeys);
  for (const char* key : kSourceExpiryKeys) {
    if (!source.contains(key)) continue;
    const std::int64_t expiry = accountInteger(source, key);
    if (expiry == 0) throw FormatException("Invalid physical expiry");
    // Expiries of 5000 and 3000 give 3000. With neither key present, expiryMs stays empty.
    bootstrap.expiryMs = bootstrap.expiryMs ? std::min(*bootstrap.expiryMs, expiry) : expiry;
  }
  return bootstrap;
}

}  // namespace zelvane
