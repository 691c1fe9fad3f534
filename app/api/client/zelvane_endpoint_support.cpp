/*
 * Supplies small stateless helpers for building endpoint paths, POST options and JSON values, and
 * for recognising a token's kind.
 */
#include "app/api/client/zelvane_endpoint_support.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_bearer_token.h"

namespace zelvane {

std::string zelvaneUserEndpointPath(std::string_view userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId");
}

ZelvaneApiPostOptions zelvaneEndpointPostOptions(std::vector<int> statuses,
                                                 std::optional<std::string> stepUpAccessToken) {
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::move(statuses);
  options.supabaseStepUpAccessToken = std::move(stepUpAccessToken);
  return options;
}

// Looks at the prefix only; it says nothing about whether the token is valid.
bool isZelvaneZ1SessionToken(std::string_view token) { return token.starts_with(kZelvaneZ1TokenPrefix); }

// An empty text stays a JSON text; only an absent one becomes null.
Json zelvaneOptionalJsonText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace zelvane
