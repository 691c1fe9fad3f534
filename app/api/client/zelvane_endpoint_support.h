// Helpers the device, session and Key Authority endpoint groups share:
// the user-scoped path prefix, the POST options of an endpoint and the test
// for a Z1 device-session bearer token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client/zelvane_api_requests.h"

namespace zelvane {

// "/v1/users/" + the user id percent-encoded as one path segment.
std::string zelvaneUserEndpointPath(std::string_view userId);

// POST options accepting exactly `statuses`, with the hosted-auth step-up
// token when one is given.
ZelvaneApiPostOptions zelvaneEndpointPostOptions(std::vector<int> statuses,
                                                 std::optional<std::string> stepUpAccessToken = std::nullopt);

// Whether the bearer token is a Z1 device-session token (begins with "z1.").
bool isZelvaneZ1SessionToken(std::string_view token);

// The JSON value of an optional text: the text, or JSON null.
Json zelvaneOptionalJsonText(const std::optional<std::string>& value);

}  // namespace zelvane
