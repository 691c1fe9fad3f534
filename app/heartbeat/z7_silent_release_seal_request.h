// The arguments of a silent release seal, as the home shell hands them to the
// root: the attempt's authentication generation, the account, its session
// token, fresh ids, the heartbeat's current release generation and its
// frequency; all required.
#pragma once

#include <cstdint>
#include <string>

namespace zelvane {

struct Z7SilentReleaseSealRequest {
  std::int64_t authenticationGeneration = 0;
  std::string userId;
  std::string sessionToken;
  std::string operationId;
  std::string idempotencyKey;
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 0;
};

}  // namespace zelvane
