#include "app/api/client/zelvane_api_exception.h"

#include "app/api/client/zelvane_api_text.h"

namespace zelvane {

ZelvaneApiException::ZelvaneApiException(int statusCode, std::string message, std::string path,
                                         std::optional<std::string> code)
    : ZelvaneException("ZelvaneApiException(" + std::to_string(statusCode) + ") " + path + ": " + message),
      statusCode_(statusCode),
      message_(std::move(message)),
      path_(std::move(path)),
      code_(std::move(code)) {}

ZelvaneApiConfigurationException::ZelvaneApiConfigurationException(std::string message)
    : ZelvaneException("ZelvaneApiConfigurationException: " + message), message_(std::move(message)) {}

KycProviderException::KycProviderException(int statusCode, std::string message, std::string path,
                                           std::optional<std::int64_t> retryAfterSeconds)
    : ZelvaneApiException(statusCode, std::move(message), std::move(path)), retryAfterSeconds_(retryAfterSeconds) {}

std::string KycProviderException::displayMessage() const {
  if (!retryAfterSeconds_) return message();
  return message() + " Provider wait: " + std::to_string(*retryAfterSeconds_) + " seconds.";
}

ZelvaneLevel2FreshKycRequiredApiException::ZelvaneLevel2FreshKycRequiredApiException(
    std::string path, std::optional<UtcInstant> maturesAt, std::optional<UtcInstant> checkInDueAt)
    : ZelvaneApiException(409, "level2_fresh_kyc_required", std::move(path)),
      maturesAt_(maturesAt),
      checkInDueAt_(checkInDueAt) {}

namespace {

bool isRefusal(const std::exception& error, int status, std::string_view trimmedMessage, bool devicesPath) {
  const auto* api = dynamic_cast<const ZelvaneApiException*>(&error);
  if (api == nullptr || api->statusCode() != status) return false;
  if (devicesPath && api->path().find("/devices") == std::string::npos) return false;
  return trimZelvaneText(api->message()) == trimmedMessage;
}

template <typename Predicate>
bool onCaught(const std::exception_ptr& error, Predicate predicate) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return predicate(caught);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool isZelvaneAccountClosureInProgressError(const std::exception& error) {
  return isRefusal(error, 403, "account_closure_in_progress", false);
}

bool isZelvaneDevicePairingRequiredError(const std::exception& error) {
  return isRefusal(error, 403, "device_pairing_required", true);
}

bool isZelvaneOnboardingRestartDeviceInUseError(const std::exception& error) {
  return isRefusal(error, 403, "onboarding_restart_device_in_use", true);
}

bool isZelvaneOnboardingRestartAvailableError(const std::exception& error) {
  return isRefusal(error, 403, "onboarding_restart_available", true);
}

bool isZelvaneOwnerChangeCodeInvalid(const std::exception& error) {
  return isRefusal(error, 403, "owner_change_code_invalid", false);
}

bool isZelvaneClientUpdateRequiredError(const std::exception& error) {
  const auto* api = dynamic_cast<const ZelvaneApiException*>(&error);
  return api != nullptr && api->statusCode() == 426 && api->message() == "client_update_required";
}

bool isZelvaneDeviceRemovedError(const std::exception& error) {
  if (!isRefusal(error, 404, "active device not found", true)) return false;
  const std::string& path = dynamic_cast<const ZelvaneApiException&>(error).path();
  return path.ends_with("/session-challenges");
}

bool isZelvaneSessionNotAdmittedError(const std::exception& error) {
  if (!isRefusal(error, 401, "invalid_session", false)) return false;
  return dynamic_cast<const ZelvaneApiException&>(error).path().starts_with("/v1/users/");
}

bool isZelvaneAccountClosureInProgressError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneAccountClosureInProgressError(e); });
}
bool isZelvaneDevicePairingRequiredError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneDevicePairingRequiredError(e); });
}
bool isZelvaneOnboardingRestartDeviceInUseError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneOnboardingRestartDeviceInUseError(e); });
}
bool isZelvaneOnboardingRestartAvailableError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneOnboardingRestartAvailableError(e); });
}
bool isZelvaneOwnerChangeCodeInvalid(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneOwnerChangeCodeInvalid(e); });
}
bool isZelvaneClientUpdateRequiredError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneClientUpdateRequiredError(e); });
}
bool isZelvaneDeviceRemovedError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneDeviceRemovedError(e); });
}
bool isZelvaneSessionNotAdmittedError(const std::exception_ptr& error) {
  return onCaught(error, [](const std::exception& e) { return isZelvaneSessionNotAdmittedError(e); });
}

bool isZelvaneSessionRefusedWhileLive(const std::exception_ptr& error, UtcInstant sessionExpiresAt, UtcInstant now) {
  return isZelvaneSessionNotAdmittedError(error) && now < sessionExpiresAt;
}

}  // namespace zelvane
