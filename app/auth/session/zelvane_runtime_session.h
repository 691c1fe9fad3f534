// The in-memory value of the active Z2 device-bound session and its JSON
// form. Every authenticated request takes its bearer token from the session
// the runtime currently holds. The bearer token is a secret: the text form
// shows "<redacted>" in its place.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneInvalidLiveBearerMessage = "Issued session is not a valid live Z2 bearer";

class ZelvaneRuntimeSession {
 public:
  ZelvaneRuntimeSession(std::string userId, std::string sessionId, std::string deviceId, std::int64_t deviceGeneration,
                        std::string audience, std::string sessionToken, UtcInstant expiresAt,
                        UtcInstant leaseExpiresAt);

  // The session of an issued token (audience "zelvane-api", not the token's),
  // validated with a live lease at `now`. ZelvaneDeviceSessionConfigurationException.
  static ZelvaneRuntimeSession fromZ2Token(const ZelvaneUserSessionToken& token, UtcInstant now);
  // Reads a decoded record (FormatException with "<key> is required" or
  // "<key> is invalid"), then validates it. "version" and "email" are ignored.
  static ZelvaneRuntimeSession fromJson(const Json& record, UtcInstant now, bool requireLiveLease = true);

  // ZelvaneDeviceSessionConfigurationException when the session is not a
  // well-formed Z2 bearer (with a lease that is still running, if asked). The
  // token is "z1." and two base64url segments joined by ".", 4,096 characters
  // at most.
  void validate(UtcInstant now, bool requireLiveLease = true) const;

  // The eight-key object of the session record, in its wire order.
  Json toJson() const;

  bool sameSessionFamily(const ZelvaneRuntimeSession& other) const;
  // The same family and bearer token; the instants are not compared.
  bool sameTokenInstance(const ZelvaneRuntimeSession& other) const;
  // True unless both instants lie strictly after `now`.
  bool isExpired(UtcInstant now) const;

  const std::string& userId() const { return userId_; }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& deviceId() const { return deviceId_; }
  std::int64_t deviceGeneration() const { return deviceGeneration_; }
  const std::string& audience() const { return audience_; }
  const std::string& sessionToken() const { return sessionToken_; }
  UtcInstant expiresAt() const { return expiresAt_; }
  UtcInstant leaseExpiresAt() const { return leaseExpiresAt_; }

  std::string text() const;
  bool operator==(const ZelvaneRuntimeSession&) const = default;

 private:
  std::string userId_;
  std::string sessionId_;
  std::string deviceId_;
  std::int64_t deviceGeneration_;
  std::string audience_;
  std::string sessionToken_;
  UtcInstant expiresAt_;
  UtcInstant leaseExpiresAt_;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneRuntimeSession& session);

}  // namespace zelvane
