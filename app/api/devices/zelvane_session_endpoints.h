// The device-bound (Z2) session of a registered device: "issue_session"
// challenges that the device's active key signs, the issued session token,
// the continuation of a session family for a local unlock, the two
// session-family actions (human activity, which renews the session, and
// revocation) and the reconciliation that finishes a device registration that
// stopped between signing and confirmation. Nothing here keeps session state:
// every binding is written into the device signing key store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/devices/zelvane_device_registration_state.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// An issued session. Immutable. Its bearer text is a secret: the text form
// shows "<redacted>" in its place.
struct ZelvaneUserSessionToken {
  std::string userId;
  std::string sessionToken;  // the Z1 bearer token
  std::string sessionId;     // the id of the session family
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string audience;
  UtcInstant expiresAt;
  UtcInstant leaseExpiresAt;

  // Reads and checks a v2 session object at `now` (FormatException).
  static ZelvaneUserSessionToken fromV2Json(const Json& object, UtcInstant now);

  std::string text() const;
  bool operator==(const ZelvaneUserSessionToken&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ZelvaneUserSessionToken& token);

// The answer to a session-family action.
struct ZelvaneSessionFamilyActionReceipt {
  std::optional<ZelvaneUserSessionToken> session;

  // For the activity action: the renewed session under "session" (or the top
  // level when it carries "session_token"), if any.
  static ZelvaneSessionFamilyActionReceipt fromJson(const Json& object, UtcInstant now);
  // For the revoke action: a confirmed revocation of exactly that session family.
  static ZelvaneSessionFamilyActionReceipt fromRevocationJson(const Json& object, std::string_view expectedSessionId);
};

// Given the challenge that needs one, the owner's e-mail code, or none.
using ZelvaneEmailCodeResolver = ZelvaneEmailOtpResolver;

class ZelvaneSessionEndpoints {
 public:
  // POST /v1/users/{user}/devices/{device}/session-challenges (200 or 201).
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startUserSessionChallenge(
      std::string bearerToken, std::string deviceId, std::string userId,
      std::optional<ZelvaneAccessChainMode> accessChain = std::nullopt,
      std::optional<std::string> recoveryAuthorizationId = std::nullopt) const;
  // The active key's signature; every check runs before the key is asked.
  QCoro::Task<std::string> signUserSessionChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                    std::string userId) const;
  // POST /v1/users/{user}/session-token (200), then records the session id on the key.
  QCoro::Task<ZelvaneUserSessionToken> completeUserSessionChallenge(
      std::string bearerToken, std::string challengeId, std::string signature, std::string userId,
      std::optional<std::string> emailOtp = std::nullopt,
      std::optional<std::string> recoveryAuthorizationId = std::nullopt) const;
  // A new token of the same session family, for a local unlock.
  QCoro::Task<ZelvaneUserSessionToken> continueUserSessionForLocalUnlock(std::string bearerToken, std::string deviceId,
                                                                         std::string familyId,
                                                                         std::string userId) const;
  // POST /v1/users/{user}/session-families/current/activity (200 or 202):
  // the session's rotation. It is sent in `rotationTurn` (a rotation turn of
  // the client's session request order that the caller holds until it has
  // installed the rotated token), or in a rotation turn of its own taken for
  // the request. A rotated token in the answer is recorded in the order, so
  // the requests sent after it carry that token.
  QCoro::Task<ZelvaneSessionFamilyActionReceipt> recordCurrentSessionHumanActivity(
      UtcInstant occurredAt, std::string bearerToken, std::string userId,
      std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotationTurn = nullptr) const;
  // POST /v1/users/{user}/session-families/current/revoke (200 or 202).
  QCoro::Task<ZelvaneSessionFamilyActionReceipt> revokeCurrentSessionFamily(std::string bearerToken,
                                                                            std::string userId) const;
  // Finishes a registration whose intent is still stored with the key: the
  // session token when it was finished, none when there was nothing to finish
  // or the registration must start again.
  QCoro::Task<std::optional<ZelvaneUserSessionToken>> reconcileDeviceRegistration(
      std::string bearerToken, ZelvaneEmailCodeResolver emailCodeResolver, std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  // The client's in-memory registration bookkeeping (shared with the device
  // registration endpoints).
  virtual std::shared_ptr<ZelvaneDeviceRegistrationState> deviceRegistrationState() const = 0;
  ~ZelvaneSessionEndpoints() = default;
};

// The session-token request without the key-store binding.
QCoro::Task<ZelvaneUserSessionToken> completeZelvaneUserSessionChallengeRequest(
    ZelvaneApiRequests requests, std::string bearerToken, std::string challengeId, std::string signature,
    std::string userId, std::optional<std::string> emailOtp, std::optional<std::string> recoveryAuthorizationId);

}  // namespace zelvane
