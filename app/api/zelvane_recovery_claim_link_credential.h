// The one credential a recovery link carries, either a link token or a link
// handle, as the claim calls send it. Both are secrets of the link.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

// Both values trimmed: {"token": token} when only the token is non-empty,
// {"handle": handle} when only the handle is; FormatException "Public link
// credential is required" when both or neither are.
Json publicLinkCredentialPayload(const std::optional<std::string>& linkHandle,
                                 const std::optional<std::string>& linkToken);

}  // namespace zelvane
