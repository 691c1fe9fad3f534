// The failures of the server API client and the predicates that recognise
// particular server refusals. A refusal is recognised by its status and its
// "error" text (the exception's `message`), never by its "code".
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The server answered with a status the call does not accept.
// Text form: "ZelvaneApiException(<status>) <path>: <message>".
class ZelvaneApiException : public ZelvaneException {
 public:
  // `message` is the error body's "error" text or "HTTP <status>"; `path` the
  // endpoint path without the base path; `code` the body's "code" text.
  ZelvaneApiException(int statusCode, std::string message, std::string path,
                      std::optional<std::string> code = std::nullopt);

  int statusCode() const { return statusCode_; }
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& code() const { return code_; }

 private:
  int statusCode_;
  std::string message_;
  std::string path_;
  std::optional<std::string> code_;
};

// A rejected API configuration or a failed local precondition of a request;
// nothing was sent. Text form: "ZelvaneApiConfigurationException: <message>".
class ZelvaneApiConfigurationException : public ZelvaneException {
 public:
  explicit ZelvaneApiConfigurationException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The identity-verification provider behind the server refused (429 or 503).
class KycProviderException : public ZelvaneApiException {
 public:
  KycProviderException(int statusCode, std::string message, std::string path,
                       std::optional<std::int64_t> retryAfterSeconds);

  const std::optional<std::int64_t>& retryAfterSeconds() const { return retryAfterSeconds_; }
  // The message, followed by " Provider wait: <n> seconds." when a wait is known.
  std::string displayMessage() const;

 private:
  std::optional<std::int64_t> retryAfterSeconds_;
};

// 409 "level2_fresh_kyc_required": the level-2 recovery needs a fresh
// identity verification.
class ZelvaneLevel2FreshKycRequiredApiException : public ZelvaneApiException {
 public:
  ZelvaneLevel2FreshKycRequiredApiException(std::string path, std::optional<UtcInstant> maturesAt,
                                            std::optional<UtcInstant> checkInDueAt);

  const std::optional<UtcInstant>& maturesAt() const { return maturesAt_; }
  const std::optional<UtcInstant>& checkInDueAt() const { return checkInDueAt_; }

 private:
  std::optional<UtcInstant> maturesAt_;
  std::optional<UtcInstant> checkInDueAt_;
};

// Each is false for anything that is not a ZelvaneApiException (or subclass).
// The message is compared after trimming, except for the update predicate.
bool isZelvaneAccountClosureInProgressError(const std::exception& error);  // 403 "account_closure_in_progress"
bool isZelvaneDevicePairingRequiredError(const std::exception& error);     // 403, "/devices", "device_pairing_required"
bool isZelvaneOnboardingRestartDeviceInUseError(
    const std::exception& error);  // 403, "/devices", "onboarding_restart_device_in_use"
bool isZelvaneOnboardingRestartAvailableError(
    const std::exception& error);                                   // 403, "/devices", "onboarding_restart_available"
bool isZelvaneOwnerChangeCodeInvalid(const std::exception& error);  // 403 "owner_change_code_invalid"
bool isZelvaneClientUpdateRequiredError(const std::exception& error);  // 426 "client_update_required", exact
// 404 "active device not found" on a device's session challenges: the
// server no longer knows this installation's device (it was revoked).
bool isZelvaneDeviceRemovedError(const std::exception& error);
// 401 "invalid_session" on a user's path: the server no longer admits the
// device session the request carried.
bool isZelvaneSessionNotAdmittedError(const std::exception& error);

// The same, for a caught exception of any type.
bool isZelvaneAccountClosureInProgressError(const std::exception_ptr& error);
bool isZelvaneDevicePairingRequiredError(const std::exception_ptr& error);
bool isZelvaneOnboardingRestartDeviceInUseError(const std::exception_ptr& error);
bool isZelvaneOnboardingRestartAvailableError(const std::exception_ptr& error);
bool isZelvaneOwnerChangeCodeInvalid(const std::exception_ptr& error);
bool isZelvaneClientUpdateRequiredError(const std::exception_ptr& error);
bool isZelvaneDeviceRemovedError(const std::exception_ptr& error);
bool isZelvaneSessionNotAdmittedError(const std::exception_ptr& error);

// A device session the server no longer admits (isZelvaneSessionNotAdmittedError)
// while it is still within its own lifetime (`now` before `sessionExpiresAt`).
// Two causes give this same answer: the device was revoked (the server ends
// every session of a revoked device), or a renewal reached the server and
// rotated the token while its answer was lost. Only the device's session
// challenge tells them apart (isZelvaneDeviceRemovedError). A network failure,
// an expired session and every other refusal are not this answer.
bool isZelvaneSessionRefusedWhileLive(const std::exception_ptr& error, UtcInstant sessionExpiresAt, UtcInstant now);

}  // namespace zelvane
