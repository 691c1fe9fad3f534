// How the API client's POSTs of the device-session and Key Authority paths
// appear in the sign-in diagnostics log (app/signin/auth_flow_diagnostics.h):
// which stage a path belongs to, which request family and purpose, and how
// an error text or a header-building failure is classed.
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {

struct ZelvaneAuthFlowZ7Stages {
  ZelvaneAuthFlowStage post;
  ZelvaneAuthFlowStage proof;
};

// For /v1/users/<canonical UUID>/key-authority/challenges, .../operations and
// .../factor-leases/authorizations with nothing after them; else none.
std::optional<ZelvaneAuthFlowZ7Stages> zelvaneAuthFlowZ7PostStages(std::string_view path);

struct ZelvaneAuthFlowZ2Request {
  ZelvaneAuthFlowZ2RequestFamily family;
  ZelvaneAuthFlowZ2Purpose purpose;
};

// For /v1/users/<UUID>/devices/challenges, /devices, /devices/<UUID>/session-challenges
// and /session-token; the first two take the purpose from the body's "purpose".
std::optional<ZelvaneAuthFlowZ2Request> zelvaneAuthFlowZ2PostRequest(std::string_view path, const Json& body);

// The error text compared exactly.
ZelvaneAuthFlowZ2ErrorCode zelvaneAuthFlowZ2ErrorCode(std::string_view errorText);

// A failure while request headers were built: "configuration" for
// ZelvaneApiConfigurationException, else as the sign-in log classes it.
ZelvaneAuthFlowErrorCategory zelvaneApiHeaderFailureCategory(const std::exception_ptr& error);

}  // namespace zelvane
