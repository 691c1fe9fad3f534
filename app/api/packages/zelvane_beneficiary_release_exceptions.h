// The server's refusals to change a beneficiary who is already part of a
// release that has started. Both are ZelvaneApiExceptions with the refusal's
// status, message and path; callers that do not know them see the plain kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_api_exception.h"

namespace zelvane {

inline constexpr std::string_view kBeneficiaryRetainedForReleaseMessage =
    "this beneficiary is part of a release that has started and cannot be removed";
inline constexpr std::string_view kBeneficiaryDeliveryEmailRetainedMessage =
    "this beneficiary is part of a release that has started and its delivery email cannot be changed";
inline constexpr std::string_view kBeneficiaryRetainedForReleaseCode = "beneficiary_retained_for_release";

// Removing the beneficiary was refused. Keeps no error code.
class BeneficiaryRetainedForReleaseException : public ZelvaneApiException {
 public:
  explicit BeneficiaryRetainedForReleaseException(const ZelvaneApiException& refusal);
  // Status 409 and the message exactly kBeneficiaryRetainedForReleaseMessage.
  static bool matches(const ZelvaneApiException& error);
};

// Changing the beneficiary's delivery e-mail was refused. Keeps the error code.
class BeneficiaryDeliveryEmailRetainedForReleaseException : public ZelvaneApiException {
 public:
  explicit BeneficiaryDeliveryEmailRetainedForReleaseException(const ZelvaneApiException& refusal);
  // Status 409 and either the code "beneficiary_retained_for_release" or the
  // message exactly kBeneficiaryDeliveryEmailRetainedMessage.
  static bool matches(const ZelvaneApiException& error);
};

}  // namespace zelvane
