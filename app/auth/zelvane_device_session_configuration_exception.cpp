/*
 * Builds the prefixed text of the configuration failure and trims user ids, raising that failure
 * when nothing is left.
 */
#include "app/auth/zelvane_device_session_configuration_exception.h"

#include "app/api/client/zelvane_api_text.h"

namespace zelvane {

// The base is initialised before message_, so message is copied into the text before it is moved
// from.
ZelvaneDeviceSessionConfigurationException::ZelvaneDeviceSessionConfigurationException(std::string message)
    : ZelvaneException("ZelvaneDeviceSessionConfigurationException: " + message), message_(std::move(message)) {}

std::string requiredUserId(std::string_view userId) {
  std::string trimmed = trimZelvaneText(userId);
  if (trimmed.empty()) throw ZelvaneDeviceSessionConfigurationException(std::string(kZelvaneUserIdRequiredMessage));
  return trimmed;
}

}  // namespace zelvane
