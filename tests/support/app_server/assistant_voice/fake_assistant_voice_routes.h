// The live voice sessions of the account assistant on the fake app server:
// POST /v1/users/{user}/live-voice-sessions {"conversationId","requestId",
// "offerSdp"} answers with a webrtcbin peer on 127.0.0.1 (a tone, and
// caption events on "oai-events" once the session is ready), and POST
// /v1/users/{user}/live-voice-sessions/{session}/ready answers 204. Both
// need the path user's device-bound session. The conversations belong to
// other routes: a hook tells whether the user has one and when it ends.
// Answers are written from the routes' own lines.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/assistant_voice/loopback_voice_answerer.h"

namespace zelvane {

class FakeAssistantVoiceRoutes {
 public:
  // Installs the routes on `server`, which must outlive this object.
  explicit FakeAssistantVoiceRoutes(FakeAppServer& server);
  ~FakeAssistantVoiceRoutes();

  // The end (ms since the epoch) of the user's active conversation with that
  // id; none: no such conversation (404 "assistant_conversation_not_found").
  std::function<std::optional<std::int64_t>(const std::string& userId, const std::string& conversationId)>
      conversationEndsAtMs;
  // Sent on the data channel, in order, once a session is ready and its
  // channel is open.
  std::vector<std::string> captionsAfterReady = {
      R"({"type":"session.input_transcript.delta","event_id":"local-in-1","delta":"Hello",)"
      R"("start_ms":0,"end_ms":400})",
      R"({"type":"session.output_transcript.delta","event_id":"local-out-1","delta":"Hi, how can I help?",)"
      R"("start_ms":500,"end_ms":1400})",
  };
  // Called with each line of what happened ("live voice <session> ready").
  std::function<void(const std::string& line)> onEvent;

  // The id of the n-th session made (1, 2, ...): a coordinate.
  static std::string sessionIdOf(std::int64_t number);

  int sessionCount() const { return static_cast<int>(sessions_.size()); }
  // The number of captions sent on a session's channel so far.
  int captionsSent(const std::string& sessionId) const;

 private:
  struct Session {
    std::string userId;
    std::string requestId;
    std::string answerSdp;
    std::int64_t expiresAtMs = 0;
    std::unique_ptr<LoopbackVoiceAnswerer> answerer;
    bool ready = false;
    int captionsSent = 0;
  };

  LoopbackHttpResponse create(const FakeAppServerRequest& request);
  LoopbackHttpResponse ready(const FakeAppServerRequest& request);
  void sendCaptionsWhenOpen(const std::string& sessionId, int attemptsLeft);

  std::map<std::string, Session> sessions_;
  std::int64_t made_ = 0;
  QObject context_;  // the timers of the caption sends
};

}  // namespace zelvane
