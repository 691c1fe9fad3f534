/*
 * Renders run credentials and step-up tokens as text that holds only their expiry times. The
 * stream operators go through the same toString functions, so streamed and returned text agree.
 */
#include "app/heartbeat/z7_heartbeat_run_credentials.h"

#include "app/core/iso8601.h"

namespace zelvane {

namespace {
// An absent expiry is written as "none", so both fields appear in the text even when unset.
std::string expiryText(const std::optional<UtcInstant>& expiry) { return expiry ? formatIso8601Utc(*expiry) : "none"; }
}  // namespace

std::string toString(const Z7HeartbeatRunCredentials& credentials) {
  return "Z7HeartbeatRunCredentials(sessionExpiresAt: " + expiryText(credentials.sessionExpiresAt) +
         ", stepUpExpiresAt: " + expiryText(credentials.stepUpExpiresAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const Z7HeartbeatRunCredentials& credentials) {
  return out << toString(credentials);
}

std::string toString(const Z7HeartbeatStepUpToken& token) {
  return "Z7HeartbeatStepUpToken(expiresAt: " + formatIso8601Utc(token.expiresAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const Z7HeartbeatStepUpToken& token) { return out << toString(token); }

}  // namespace zelvane
