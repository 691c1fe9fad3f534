// The "key_authority" device authorization challenge with which a device
// proves itself before the app server authorizes a Key Authority step, the
// optional access chain that lets the server accept a recent proof instead of
// a new step-up, and the record in which the app server hands back a Key
// Authority request body that it authored (forwarded byte for byte).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {

// Whether a challenge may ("prefer") or must ("require") use an access chain.
enum class ZelvaneAccessChainMode { prefer, require };
std::string_view wireValue(ZelvaneAccessChainMode mode);

// Which Key Authority step a chain is for.
enum class ZelvaneKeyAuthorityChainScope {
  factorLease,                // "factor-lease"
  deviceEnrollment,           // "device-enrollment"
  onboardingReserve,          // "onboarding-reserve"
  heartbeat,                  // "heartbeat"
  lifecycle,                  // "lifecycle"
  releaseHeadAdoption,        // "release-head-adoption"
  onboardingAbandonment,      // "onboarding-abandonment"
  onboardingAcknowledgement,  // "onboarding-acknowledgement"
};
std::string_view wireValue(ZelvaneKeyAuthorityChainScope scope);

// Immutable; callers use constant instances.
struct ZelvaneKeyAuthorityAccessChain {
  ZelvaneAccessChainMode mode = ZelvaneAccessChainMode::prefer;
  ZelvaneKeyAuthorityChainScope scope = ZelvaneKeyAuthorityChainScope::factorLease;

  // {"mode", "scope", "contract": "z2-access-chain-v1"}.
  Json toJson() const;
  bool operator==(const ZelvaneKeyAuthorityAccessChain&) const = default;
};

// The server cannot give an access chain for this step now.
class ZelvaneAccessChainUnavailableException : public ZelvaneException {
 public:
  ZelvaneAccessChainUnavailableException() : ZelvaneException("ZelvaneAccessChainUnavailableException") {}
};

// A Key Authority request body the app server authored. Immutable.
class ZelvaneZ7KeyAuthorityCanonicalRequest {
 public:
  // Exactly "body_base64url" and "body_sha256"; the body is canonical base64url
  // of a non-empty strict UTF-8 JSON object whose SHA-256 is the digest.
  static ZelvaneZ7KeyAuthorityCanonicalRequest fromJson(const Json& object);

  const std::string& bodyBase64Url() const { return bodyBase64Url_; }
  const std::string& bodySha256() const { return bodySha256_; }
  // A fresh copy of the body bytes at every call.
  Bytes bodyBytes() const { return bodyBytes_; }

  bool operator==(const ZelvaneZ7KeyAuthorityCanonicalRequest&) const = default;

 private:
  ZelvaneZ7KeyAuthorityCanonicalRequest(std::string bodyBase64Url, std::string bodySha256, Bytes bodyBytes)
      : bodyBase64Url_(std::move(bodyBase64Url)),
        bodySha256_(std::move(bodySha256)),
        bodyBytes_(std::move(bodyBytes)) {}

  std::string bodyBase64Url_;
  std::string bodySha256_;
  Bytes bodyBytes_;
};

class ZelvaneKeyAuthorityChallengeEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/challenges (200 or 201) with the
  // session-bound key's install id, the recovery authorization and the chain;
  // the answer must be a self-authorized "key_authority" challenge of the
  // session-bound key with both extended fields, and its step-up mode must
  // agree with the chain asked for.
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string bearerToken,
      std::optional<std::string> stepUpAccessToken, std::string userId,
      std::optional<std::string> recoveryAuthorizationId = std::nullopt) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneKeyAuthorityChallengeEndpoints() = default;
};

}  // namespace zelvane
