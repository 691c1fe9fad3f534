/*
 * Builds the POST requests of the account assistant and of the category suggestion, awaits them
 * and checks what comes back. Each call forms a path below the user's own, fills a JSON body and
 * hands both to postJson, with options that name the one accepted status and, for the assistant's
 * calls, a decoder for the answer. No state is kept between calls. The request helper, path, body
 * and options are locals, so they live in the coroutine frame while the request is pending.
 */
#include "app/api/account/zelvane_assistant_endpoints.h"

#include "app/api/account/account_json.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The second argument names the parameter in the failure when the id is refused, for example for
// being empty or a dot segment.
std::string userPath(const std::string& userId) { return "/v1/users/" + encodeZelvanePathSegment(userId, "userId"); }

// Shared by the two calls that return the answer as JSON. The decoder is stricter than a plain
// parse: it refuses arrays, duplicate keys and texts over 1 MiB.
ZelvaneApiPostOptions assistantAnswer() {
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  auto decode = [](const std::string& text) { return decodeAccountObject(text); };
  options.decodeResponse = decode;
  return options;
}

}  // namespace

QCoro::Task<Json> ZelvaneAssistantEndpoints::accountAssistantAction(Json conversation, std::string sessionToken,
                                                                    std::string userId) const {
  // A copy, although apiRequests returns a reference, so the coroutine does not rely on that
  // reference after it suspends.
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/assistant-conversations";
  Json body = Json::object();
  body["conversation"] = std::move(conversation);
  const ZelvaneApiPostOptions options = assistantAnswer();
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return answer;
}

QCoro::Task<Json> ZelvaneAssistantEndpoints::accountVoiceBootstrap(std::string conversationId, std::string offerSdp,
                                                                   std::string requestId, std::string sessionToken,
                                                                   std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/live-voice-sessions";
  Json body = Json::object();
  body["conversationId"] = conversationId;
  body["requestId"] = requestId;
  body["offerSdp"] = offerSdp;
  const ZelvaneApiPostOptions options = assistantAnswer();
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return answer;
}

QCoro::Task<void> ZelvaneAssistantEndpoints::accountVoiceReady(std::string voiceSessionId, std::string sessionToken,
                                                               std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/live-voice-sessions/" +
                           encodeZelvanePathSegment(voiceSessionId, "voiceSessionId") + "/ready";
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 204;
  // The text is tested untrimmed, so even one space is refused. A decoder has to return JSON,
  // hence the empty object, which is then dropped.
  auto emptyBody = [](const std::string& text) -> Json {
    if (!text.empty()) throw FormatException("Unexpected ready body");
    return Json::object();
  };
  options.decodeResponse = emptyBody;
  const Json body = Json::object();
  co_await requests.postJson(path, body, sessionToken, options);
}

QCoro::Task<AssetCategorySuggestion> ZelvaneAssistantEndpoints::suggestAssetCategory(std::string locale,
                                                                                     std::string sessionToken,
                                                                                     std::string title,
                                                                                     std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/asset-category-suggestion";
  Json body = Json::object();
  body["title"] = title;
  body["locale"] = locale;
  // No decoder is set, so the default reading applies and fromJson checks the fields.
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return AssetCategorySuggestion::fromJson(answer);
}

}  // namespace zelvane
