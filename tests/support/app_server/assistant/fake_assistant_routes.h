// The account assistant's conversations on the fake app server: POST
// /v1/users/{user}/assistant-conversations with {"conversation": action} for
// the actions "create", "turn", "inputMode", "current" and "stop", with the
// user's device-bound session and its proof, for the path's user only.
//
// What it checks, as the real server does: the body is exactly
// {"conversation": {...}} and each action object has exactly its own keys
// (anything else is 400 "invalid_request": nothing but the question reaches
// the assistant), request ids are canonical lower-case UUIDs, a create
// replayed with the same request id gives the same conversation, one active
// conversation per user (409 "account_conversation_active"), turns and mode
// changes only while active (409 "account_conversation_ended"). Every change
// raises the conversation's revision, every answered turn its generation; a
// conversation ends by itself ten minutes after it was created (end reason
// "duration"). Answers are contract version 1, written from the routes' own
// lines; the assistant's answers are fixed texts.
//
// Other route groups (the live voice sessions) ask `conversation` whether a
// conversation exists, is active and is in voice mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeAssistantRoutes {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 600;

  struct Conversation {
    std::string id;
    std::string userId;
    std::string locale;
    std::string createRequestId;
    std::string mode = "text";
    bool active = true;
    std::optional<std::string> endReason;
    std::int64_t revision = 0;
    std::int64_t generation = 0;
    std::int64_t turns = 0;
    UtcInstant expiresAt;
  };

  // Installs the routes on `server`; both must outlive this object. Times
  // come from `clock`.
  FakeAssistantRoutes(FakeAppServer& server, const Clock& clock);

  // The conversation with this id (ended ones too), or nothing.
  const Conversation* conversation(const std::string& userId, const std::string& conversationId);
  // The user's active conversation, or nothing.
  const Conversation* activeConversation(const std::string& userId);
  // Whether the conversation exists, is active and is in voice mode.
  bool inVoiceMode(const std::string& userId, const std::string& conversationId);

  // Every action body received, as sent, in order.
  const std::vector<std::string>& bodies() const { return bodies_; }
  // Told of every confirmed stop ("<user>", "<conversation>").
  std::function<void(const std::string& userId, const std::string& conversationId)> onStopped;
  // When set, a create answers voiceAvailable with this.
  bool voiceAvailable = true;

 private:
  LoopbackHttpResponse handle(const FakeAppServerRequest& request);
  LoopbackHttpResponse create(const std::string& userId, const Json& action);
  LoopbackHttpResponse turn(const std::string& userId, const Json& action);
  LoopbackHttpResponse inputMode(const std::string& userId, const Json& action);
  LoopbackHttpResponse current(const std::string& userId);
  LoopbackHttpResponse stop(const std::string& userId, const Json& action);
  // Ends the conversations whose ten minutes are up.
  void expire();
  Json stateOf(const Conversation& conversation) const;
  std::string nowText() const;
  Conversation* find(const std::string& userId, const std::string& conversationId);

  const Clock& clock_;
  std::vector<Conversation> conversations_;
  std::vector<std::string> bodies_;
};

}  // namespace zelvane
