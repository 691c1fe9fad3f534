/*
 * Plays the assistant's conversations in memory behind a single POST route. `handle` checks the
 * path's user, records the body, ends what has run out and passes the action to its method, which
 * validates the keys before reading them. The methods share one list of conversations that only
 * grows, so ended ones can still be found and a position in the list can serve as the source of an
 * id. No timer runs: expiry is applied when a request or a lookup comes in.
 */
#include "tests/support/app_server/assistant/fake_assistant_routes.h"

#include <QByteArray>
#include <QDateTime>

#include <set>

namespace zelvane {
namespace {

// The one capture is the user id that `handle` compares with the session's user.
const char* const kPath = "/v1/users/([^/]+)/assistant-conversations";

LoopbackHttpResponse invalid() { return FakeAppServer::error(400, "invalid_request"); }

// Equal sizes plus every key being expected make the two sets equal, so a missing key fails as
// surely as an extra one. Anything but an object answers false, which makes this the guard to run
// before `at`.
bool hasExactly(const Json& object, const std::set<std::string>& keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const auto& [key, value] : object.items()) {
    if (!keys.count(key)) return false;
  }
  return true;
}

// `at` throws when the key is absent, so callers check the key set first.
bool isText(const Json& object, const char* key) {
  return object.at(key).is_string() && !object.at(key).get<std::string>().empty();
}

// A canonical lower-case UUID, checked by the route's own reading.
bool isRequestId(const Json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The hyphens part the 32 hex digits into groups of 8, 4, 4, 4 and 12, which gives 36
    // characters. Upper-case digits fail, and the version and variant digits are not looked at.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Written in UTC with milliseconds: the instant 0 gives "1970-01-01T00:00:00.000Z".
std::string timeText(UtcInstant at) {
  return QDateTime::fromMSecsSinceEpoch(at.millisecondsSinceEpoch(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// The n-th conversation id: 32 bytes counting up from 8n, unpadded base64url.
std::string conversationIdOf(std::size_t n) {
  // For n = 1 the bytes run from 8 to 39; 32 bytes always give 43 characters without padding.
  QByteArray bytes;
  for (int i = 0; i < 32; ++i) bytes.append(static_cast<char>((n * 8 + static_cast<std::size_t>(i)) & 0xff));
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// The assistant's fixed answers, by turn.
const char* const kAnswers[] = {
    "To recover your account, use your recovery password on a trusted device.",
    "You can see and remove your signed-in devices under Profile, Devices.",
    "Sign-in uses your email and a code sent to a verified channel.",
};

}  // namespace

// The handler keeps `this`, so the route must not be called once this object is gone.
FakeAssistantRoutes::FakeAssistantRoutes(FakeAppServer& server, const Clock& clock) : clock_(clock) {
  server.route("POST", kPath, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return handle(request); });
}

std::string FakeAssistantRoutes::nowText() const { return timeText(clock_.now()); }

// Does not apply expiry; callers do that first. The pointer leads into the vector and is good only
// until `create` adds a conversation.
FakeAssistantRoutes::Conversation* FakeAssistantRoutes::find(const std::string& userId,
                                                             const std::string& conversationId) {
  for (Conversation& held : conversations_) {
    if (held.userId == userId && held.id == conversationId) return &held;
  }
  return nullptr;
}

const FakeAssistantRoutes::Conversation* FakeAssistantRoutes::conversation(const std::string& userId,
                                                                           const std::string& conversationId) {
  // Expiry comes first, so a conversation whose time is up is returned as ended even if no request
  // arrived since.
  expire();
  return find(userId, conversationId);
}

const FakeAssistantRoutes::Conversation* FakeAssistantRoutes::activeConversation(const std::string& userId) {
  expire();
  for (const Conversation& held : conversations_) {
    if (held.userId == userId && held.active) return &held;
  }
  return nullptr;
}

bool FakeAssistantRoutes::inVoiceMode(const std::string& userId, const std::string& conversationId) {
  const Conversation* held = conversation(userId, conversationId);
  return held != nullptr && held->active && held->mode == "voice";
}

void FakeAssistantRoutes::expire() {
  const UtcInstant now = clock_.now();
  for (Conversation& held : conversations_) {
    // The end instant itself counts as over: created at 12:00:00, a conversation is still active
    // at 12:09:59.999 and ended at 12:10:00. Clearing `active` makes this happen once, so the
    // revision rises by one and an earlier "stopped" reason is kept.
    if (held.active && !(now < held.expiresAt)) {
      held.active = false;
      held.endReason = "duration";
      ++held.revision;
    }
  }
}

Json FakeAssistantRoutes::stateOf(const Conversation& held) const {
  Json state = Json::object();
  state["revision"] = held.revision;
  state["generationId"] = held.generation;
  state["inputMode"] = held.mode;
  state["active"] = held.active;
  state["expiresAt"] = timeText(held.expiresAt);
  state["startedTurns"] = held.turns;
  state["controlApplied"] = true;
  state["idleExpiresAt"] = nullptr;
  state["serverNow"] = nowText();
  // The key is present either way, with null standing for a conversation that has not ended.
  if (held.endReason) {
    state["endReason"] = *held.endReason;
  } else {
    state["endReason"] = nullptr;
  }
  return state;
}

LoopbackHttpResponse FakeAssistantRoutes::handle(const FakeAppServerRequest& request) {
  // Refused before the body is stored, so `bodies()` holds nothing from requests for another user.
  if (request.session == nullptr || request.captures.empty() || request.session->userId != request.captures[0]) {
    return FakeAppServer::error(403, "forbidden");
  }
  const std::string& userId = request.captures[0];
  // Stored ahead of validation, so bodies answered with 400 are listed too.
  bodies_.push_back(std::string(request.http.body.begin(), request.http.body.end()));
  if (!request.body || !hasExactly(*request.body, {"conversation"})) return invalid();
  const Json& action = request.body->at("conversation");
  if (!action.is_object() || !action.contains("action") || !action.at("action").is_string()) return invalid();
  // Done once for all actions, so the methods below can trust `active` as `find` returns it.
  expire();
  const std::string name = action.at("action").get<std::string>();
  if (name == "create") return create(userId, action);
  if (name == "turn") return turn(userId, action);
  if (name == "inputMode") return inputMode(userId, action);
  if (name == "current") return hasExactly(action, {"action"}) ? current(userId) : invalid();
  if (name == "stop") return stop(userId, action);
  return invalid();
}

LoopbackHttpResponse FakeAssistantRoutes::create(const std::string& userId, const Json& action) {
  // The order of the tests matters: the key set is checked before any `at`, and the inner object's
  // keys before its values are compared.
  if (!hasExactly(action, {"action", "requestId", "locale", "context"}) || !isRequestId(action.at("requestId")) ||
      !isText(action, "locale") || !hasExactly(action.at("context"), {"area", "platform"}) ||
      action.at("context").at("area") != "account_recovery_support" ||
      action.at("context").at("platform") != "mobile") {
    return invalid();
  }
  const std::string requestId = action.at("requestId").get<std::string>();
  Conversation* held = nullptr;
  for (Conversation& each : conversations_) {
    if (each.userId == userId && each.createRequestId == requestId) held = &each;
  }
  // The replay lookup comes before the test for an active conversation. The other way round, a
  // repeated create would run into the conversation it made itself and get 409 instead of the same
  // id.
  if (held == nullptr) {
    if (activeConversation(userId) != nullptr) return FakeAppServer::error(409, "account_conversation_active");
    Conversation made;
    // Nothing is ever removed from the list, so its size is an index not used before.
    made.id = conversationIdOf(conversations_.size());
    made.userId = userId;
    made.locale = action.at("locale").get<std::string>();
    made.createRequestId = requestId;
    made.expiresAt = clock_.now() + std::chrono::seconds(kLifetimeSeconds);
    conversations_.push_back(made);
    // Taken after the push, which may move the elements and leave earlier pointers dangling.
    held = &conversations_.back();
  } else if (!held->active) {
    return FakeAppServer::error(409, "account_conversation_ended");
  }
  Json answer = Json::object();
  answer["conversationId"] = held->id;
  answer["expiresAt"] = timeText(held->expiresAt);
  answer["serverNow"] = nowText();
  answer["maxTurns"] = nullptr;
  answer["voiceAvailable"] = voiceAvailable;
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeAssistantRoutes::turn(const std::string& userId, const Json& action) {
  if (!hasExactly(action, {"action", "conversationId", "requestId", "message"}) ||
      !isRequestId(action.at("requestId")) || !isText(action, "conversationId") || !isText(action, "message")) {
    return invalid();
  }
  Conversation* held = find(userId, action.at("conversationId").get<std::string>());
  if (held == nullptr) return FakeAppServer::error(404, "account_conversation_not_found");
  if (!held->active) return FakeAppServer::error(409, "account_conversation_ended");
  // Uses the count before it is raised, modulo the three answers: turns 0, 1 and 2 take them in
  // order, and the fourth turn (3 % 3 = 0) starts again with the first.
  const std::size_t index = static_cast<std::size_t>(held->turns) % (sizeof(kAnswers) / sizeof(kAnswers[0]));
  ++held->turns;
  ++held->generation;
  Json answer = Json::object();
  answer["requestId"] = action.at("requestId");
  answer["generationId"] = held->generation;
  answer["locale"] = held->locale;
  answer["answer"] = kAnswers[index];
  answer["safety"] = Json{{"policy", "account_assistant_policy"}, {"refused", false}, {"corpusVersion", "fake-1"}};
  answer["expiresAt"] = timeText(held->expiresAt);
  answer["serverNow"] = nowText();
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeAssistantRoutes::inputMode(const std::string& userId, const Json& action) {
  if (!hasExactly(action, {"action", "conversationId", "inputMode"}) || !isText(action, "conversationId") ||
      (action.at("inputMode") != "text" && action.at("inputMode") != "voice")) {
    return invalid();
  }
  Conversation* held = find(userId, action.at("conversationId").get<std::string>());
  if (held == nullptr) return FakeAppServer::error(404, "account_conversation_not_found");
  // An ended conversation is left unchanged and its state is still answered with 200, so the
  // caller reads `active` to learn the outcome. While active, choosing the mode already set raises
  // the revision as well.
  if (held->active) {
    held->mode = action.at("inputMode").get<std::string>();
    ++held->revision;
  }
  return FakeAppServer::json(200, stateOf(*held));
}

LoopbackHttpResponse FakeAssistantRoutes::current(const std::string& userId) {
  const Conversation* held = nullptr;
  for (const Conversation& each : conversations_) {
    // An active conversation wins wherever it stands in the list; with none active, the one
    // created last is taken. For ended, active the second is chosen, and for ended, ended also the
    // second, but an ended one never replaces an active one.
    if (each.userId == userId && (held == nullptr || each.active || !held->active)) held = &each;
  }
  Json answer = Json::object();
  if (held == nullptr) {
    answer["conversation"] = nullptr;
  } else {
    answer["conversation"] = Json{{"conversationId", held->id}, {"locale", held->locale}, {"state", stateOf(*held)}};
  }
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeAssistantRoutes::stop(const std::string& userId, const Json& action) {
  if (!hasExactly(action, {"action", "conversationId"}) || !isText(action, "conversationId")) return invalid();
  Conversation* held = find(userId, action.at("conversationId").get<std::string>());
  if (held == nullptr) return FakeAppServer::error(404, "account_conversation_not_found");
  // Stopping twice keeps the first end reason and revision, and a conversation that ran out keeps
  // "duration".
  if (held->active) {
    held->active = false;
    held->endReason = "stopped";
    ++held->revision;
  }
  // Built before the callback runs, so nothing the callback does can alter the answer. The
  // callback is told of repeated stops too.
  const Json state = stateOf(*held);
  if (onStopped) onStopped(userId, held->id);
  return FakeAppServer::json(200, state);
}

}  // namespace zelvane
