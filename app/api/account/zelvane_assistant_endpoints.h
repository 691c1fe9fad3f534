// The account assistant's calls to the server (conversation actions and the
// set-up of a live voice session) and the category suggestion of the vault
// asset form. The assistant's answers are not read field by field here: they
// pass the assistant's strict object reader and go back to it unchanged.
// Part of ZelvaneApiClient.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/api/account/asset_category_suggestion.h"
#include "app/api/client/zelvane_api_requests.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneAssistantEndpoints {
 public:
  // POST /v1/users/{user}/assistant-conversations {"conversation": action}; 200.
  // The answer read by decodeAccountObject.
  QCoro::Task<Json> accountAssistantAction(Json conversation, std::string sessionToken, std::string userId) const;
  // POST /v1/users/{user}/live-voice-sessions {"conversationId","requestId","offerSdp"}; 200.
  // The answer read by decodeAccountObject.
  QCoro::Task<Json> accountVoiceBootstrap(std::string conversationId, std::string offerSdp, std::string requestId,
                                          std::string sessionToken, std::string userId) const;
  // POST /v1/users/{user}/live-voice-sessions/{session}/ready {}; only 204
  // with an empty body (FormatException "Unexpected ready body" otherwise).
  QCoro::Task<void> accountVoiceReady(std::string voiceSessionId, std::string sessionToken, std::string userId) const;
  // POST /v1/users/{user}/asset-category-suggestion {"title","locale"}; 200.
  QCoro::Task<AssetCategorySuggestion> suggestAssetCategory(std::string locale, std::string sessionToken,
                                                            std::string title, std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneAssistantEndpoints() = default;
};

}  // namespace zelvane
