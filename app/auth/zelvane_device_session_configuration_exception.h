// The failure of an invalid or inconsistent Z2 device-bound session, and the
// user-id rule every runtime operation applies first.
#pragma once

#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace zelvane {

// Text form: "ZelvaneDeviceSessionConfigurationException: <message>".
class ZelvaneDeviceSessionConfigurationException : public ZelvaneException {
 public:
  explicit ZelvaneDeviceSessionConfigurationException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

inline constexpr std::string_view kZelvaneUserIdRequiredMessage = "User id is required for an Z2 session";

// The user id trimmed; ZelvaneDeviceSessionConfigurationException
// "User id is required for an Z2 session" when nothing is left.
std::string requiredUserId(std::string_view userId);

}  // namespace zelvane
