/*
 * Turns a general server refusal into a more specific exception: the static matches tests tell
 * which refusal an error is, and the constructors copy its fields without checking that the
 * matching test holds.
 */
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"

namespace zelvane {

BeneficiaryRetainedForReleaseException::BeneficiaryRetainedForReleaseException(const ZelvaneApiException& refusal)
    : ZelvaneApiException(refusal.statusCode(), refusal.message(), refusal.path()) {}

bool BeneficiaryRetainedForReleaseException::matches(const ZelvaneApiException& error) {
  return error.statusCode() == 409 && error.message() == kBeneficiaryRetainedForReleaseMessage;
}

BeneficiaryDeliveryEmailRetainedForReleaseException::BeneficiaryDeliveryEmailRetainedForReleaseException(
    const ZelvaneApiException& refusal)
    : ZelvaneApiException(refusal.statusCode(), refusal.message(), refusal.path(), refusal.code()) {}

bool BeneficiaryDeliveryEmailRetainedForReleaseException::matches(const ZelvaneApiException& error) {
  // Either sign is enough, so a 409 with this code matches whatever its message says.
  return error.statusCode() == 409 && (error.code() == kBeneficiaryRetainedForReleaseCode ||
                                       error.message() == kBeneficiaryDeliveryEmailRetainedMessage);
}

}  // namespace zelvane
