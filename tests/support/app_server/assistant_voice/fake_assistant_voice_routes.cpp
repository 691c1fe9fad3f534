/*
 * Serves the live voice calls out of one map from session id to session, which `create` fills and
 * `ready` marks. A create request passes checks on user, body, offer size and conversation before
 * an answerer is made for its offer. The first ready call starts a timer-driven loop that waits
 * for the session's data channel and then sends the captions. That loop needs a running Qt event
 * loop on the thread of these routes.
 */
#include "tests/support/app_server/assistant_voice/fake_assistant_voice_routes.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace zelvane {

namespace {

const char* const kSessionsPath = "/v1/users/([^/]+)/live-voice-sessions";

// The null and empty checks come first because the comparison reads both the session and the first
// capture, which is the user id in the path.
bool sessionOfPathUser(const FakeAppServerRequest& request) {
  return request.session != nullptr && !request.captures.empty() && request.session->userId == request.captures[0];
}

bool text(const Json& body, const char* key) {
  return body.contains(key) && body.at(key).is_string() && !body.at(key).get<std::string>().empty();
}

}  // namespace

std::string FakeAssistantVoiceRoutes::sessionIdOf(std::int64_t number) {
  // 43 base64url characters of 32 bytes: the last one keeps its two low bits
  // clear.
  const std::string digits = std::to_string(number);
  // 16 letters, 26 padded digits and the "A" make the 43: number 1 gives 25 zeros, "1", "A". A
  // positive 64-bit number has at most 19 digits, so the padding length cannot go below zero.
  return "LiveVoiceSession" + std::string(26 - digits.size(), '0') + digits + "A";
}

FakeAssistantVoiceRoutes::FakeAssistantVoiceRoutes(FakeAppServer& server) {
  const std::string base = kSessionsPath;
  server.route("POST", base, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return create(request); });
  // The second group of this path becomes `captures[1]`, the session id that `ready` looks up.
  server.route("POST", base + "/([^/]+)/ready", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return ready(request); });
}

FakeAssistantVoiceRoutes::~FakeAssistantVoiceRoutes() = default;

int FakeAssistantVoiceRoutes::captionsSent(const std::string& sessionId) const {
  auto found = sessions_.find(sessionId);
  return found == sessions_.end() ? 0 : found->second.captionsSent;
}

LoopbackHttpResponse FakeAssistantVoiceRoutes::create(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return FakeAppServer::error(403, "forbidden");
  const std::string& userId = request.captures[0];
  // Three members in total and three required names leave no room for an extra key.
  if (!request.body || !request.body->is_object() || request.body->size() != 3 ||
      !text(*request.body, "conversationId") || !text(*request.body, "requestId") || !text(*request.body, "offerSdp")) {
    return FakeAppServer::error(400, "invalid_request");
  }
  const std::string conversationId = request.body->at("conversationId").get<std::string>();
  const std::string requestId = request.body->at("requestId").get<std::string>();
  const std::string offerSdp = request.body->at("offerSdp").get<std::string>();
  if (offerSdp.size() > 131072) return FakeAppServer::error(413, "offer_too_large");

  // An unset hook counts as no conversation, so a test has to set it before a create can succeed.
  const std::optional<std::int64_t> endsAt =
      conversationEndsAtMs ? conversationEndsAtMs(userId, conversationId) : std::nullopt;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  // More than a second must be left, so a new session's whole seconds come to at least 1.
  if (!endsAt || *endsAt <= now + 1000) return FakeAppServer::error(404, "assistant_conversation_not_found");

  // A replayed request gets the session it made.
  auto replay = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    // The match is on user and request id alone; the conversation and offer of the repeat are not
    // compared.
    return entry.second.userId == userId && entry.second.requestId == requestId;
  });
  std::string sessionId;
  if (replay != sessions_.end()) {
    sessionId = replay->first;
  } else {
    Session session;
    session.userId = userId;
    session.requestId = requestId;
    session.expiresAtMs = *endsAt;
    session.answerer = std::make_unique<LoopbackVoiceAnswerer>();
    try {
      // The offer is answered before an id is drawn, so a refused offer leaves no session and uses
      // up no number.
      session.answerSdp = session.answerer->answer(offerSdp);
    } catch (const std::runtime_error&) {
      return FakeAppServer::error(400, "invalid_offer");
    }
    sessionId = sessionIdOf(++made_);
    sessions_.emplace(sessionId, std::move(session));
    if (onEvent) onEvent("live voice " + sessionId + " answered");
  }
  const Session& session = sessions_.at(sessionId);
  // 300,000 ms left gives 300, and 900,000 ms gives 600. The lower bound matters for a replay,
  // whose stored end may already be near or past. `expiresAtUnixMs` below is not clamped.
  const std::int64_t seconds = std::clamp<std::int64_t>((session.expiresAtMs - now) / 1000, 1, 600);
  Json body = Json::object();
  body["sessionId"] = sessionId;
  body["answerSdp"] = session.answerSdp;
  body["maxTurns"] = nullptr;
  body["expiresInSeconds"] = seconds;
  body["expiresAtUnixMs"] = session.expiresAtMs;
  return FakeAppServer::json(200, body);
}

LoopbackHttpResponse FakeAssistantVoiceRoutes::ready(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return FakeAppServer::error(403, "forbidden");
  auto found = sessions_.find(request.captures[1]);
  // Another user's session gets the same answer as an id that does not exist.
  if (found == sessions_.end() || found->second.userId != request.captures[0]) {
    return FakeAppServer::error(404, "live_voice_session_not_found");
  }
  // A repeated ready call still answers 204 but does not send the captions again.
  if (!found->second.ready) {
    found->second.ready = true;
    if (onEvent) onEvent("live voice " + found->first + " ready");
    // 200 looks, 25 ms apart, give the channel about five seconds to open; after that the captions
    // are dropped without an error.
    sendCaptionsWhenOpen(found->first, 200);
  }
  return LoopbackHttpResponse::text(204, "");
}

void FakeAssistantVoiceRoutes::sendCaptionsWhenOpen(const std::string& sessionId, int attemptsLeft) {
  auto found = sessions_.find(sessionId);
  if (found == sessions_.end() || attemptsLeft <= 0) return;
  Session& session = found->second;
  if (!session.answerer->waitForChannel(std::chrono::milliseconds(0))) {
    // The id is captured by value because the timer fires after this call has returned. With
    // `context_` as the timer's context, a pending retry is dropped once these routes are
    // destroyed.
    auto again = [this, sessionId, attemptsLeft] { sendCaptionsWhenOpen(sessionId, attemptsLeft - 1); };
    QTimer::singleShot(25, &context_, again);
    return;
  }
  for (const std::string& caption : captionsAfterReady) {
    // The count covers captions the answerer reported as sent; a failed one is not tried again.
    if (session.answerer->sendText(caption)) ++session.captionsSent;
  }
}

}  // namespace zelvane
