/*
 * Tells the retry loop when to go on and when to stop: a rejected code permits another attempt, an
 * expired challenge ends the loop by throwing.
 */
#include "app/api/client/zelvane_email_otp_retry.h"

namespace zelvane {

bool isZelvaneEmailConfirmationRejected(const ZelvaneApiException& error) {
  return error.statusCode() == 403 && trimZelvaneText(error.message()) == "email_confirmation_rejected";
}

void requireZelvaneEmailChallengeUnexpired(const ZelvaneApiRequests& requests,
                                           const ZelvaneDeviceAuthorizationChallenge& challenge) {
  // The expiry instant itself already counts as expired.
  if (requests.utcNow() >= challenge.expiresAt()) {
    throw ZelvaneApiConfigurationException("Email confirmation challenge has expired.");
  }
}

}  // namespace zelvane
