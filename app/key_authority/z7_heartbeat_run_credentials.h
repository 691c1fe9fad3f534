// The credentials one check-in runs under: the device session and the
// step-up access token, each with its expiry when known. The run starts with
// the tokens it was given and no expiries, and refreshes them through the
// application's resolver before every prepare send.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <QCoroTask>

#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7HeartbeatRunCredentials {
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::optional<UtcInstant> sessionExpiresAt;
  std::optional<UtcInstant> stepUpExpiresAt;
};

// Never prints a token.
inline std::ostream& operator<<(std::ostream& out, const Z7HeartbeatRunCredentials&) {
  return out << "Z7HeartbeatRunCredentials(<redacted>)";
}

// Supplied by the application: renews the device session when it would
// expire within `minimumSessionValidity`, and supplies a step-up access
// token valid for at least `minimumStepUpValidity`, with both expiry times.
class Z7HeartbeatRunCredentialsResolver {
 public:
  virtual ~Z7HeartbeatRunCredentialsResolver() = default;
  virtual QCoro::Task<Z7HeartbeatRunCredentials> resolve(std::string userId, Z7HeartbeatRunCredentials current,
                                                         Duration minimumSessionValidity,
                                                         Duration minimumStepUpValidity) = 0;
};

}  // namespace zelvane
