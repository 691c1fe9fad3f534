/*
 * Picks the single credential of a recovery link and wraps it as a JSON object under the key for
 * its kind.
 */
#include "app/api/zelvane_recovery_claim_link_credential.h"

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {

Json publicLinkCredentialPayload(const std::optional<std::string>& linkHandle,
                                 const std::optional<std::string>& linkToken) {
  // An absent value and a blank one both become an empty string, so the test below treats them
  // alike.
  const std::string handle = linkHandle ? trimZelvaneText(*linkHandle) : std::string();
  const std::string token = linkToken ? trimZelvaneText(*linkToken) : std::string();
  // Equal emptiness means both or neither were given: handle "h" with token "" compares false with
  // true and passes, while "h" with "t" compares false with false and throws.
  if (handle.empty() == token.empty()) throw FormatException("Public link credential is required");
  Json payload = Json::object();
  if (!token.empty()) {
    payload["token"] = api::requiredNonEmptyClientString(token, "token");
  } else {
    payload["handle"] = api::requiredNonEmptyClientString(handle, "handle");
  }
  return payload;
}

}  // namespace zelvane
