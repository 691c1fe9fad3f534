// Completing a device authorization challenge that may ask for the six-digit
// code e-mailed to the owner: the owner is asked for a code, and asked again
// when the server rejects it, at most five times in all. Shared by the
// password re-key and the device-registration reconciliation.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_requests.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"

namespace zelvane {

// Given the challenge, asks the owner for the e-mailed code; none when the
// owner gives none.
using ZelvaneEmailOtpResolver =
    std::function<QCoro::Task<std::optional<std::string>>(ZelvaneDeviceAuthorizationChallenge challenge)>;

inline constexpr int kZelvaneEmailOtpMaxAttempts = 5;

// Whether the failure is the server's 403 "email_confirmation_rejected".
bool isZelvaneEmailConfirmationRejected(const ZelvaneApiException& error);

// Throws ZelvaneApiConfigurationException "Email confirmation challenge has
// expired." when the client's clock is at or past the challenge's expiry.
void requireZelvaneEmailChallengeUnexpired(const ZelvaneApiRequests& requests,
                                           const ZelvaneDeviceAuthorizationChallenge& challenge);

// Without e-mail confirmation: the completion without a code. With it, up to
// five attempts, each: expiry check; the resolver's code, trimmed and checked
// (FormatException "Email confirmation code must contain six digits."); no
// code at all raises ZelvaneApiConfigurationException(missingCodeMessage);
// expiry check again; the completion with the code. Only a 403
// "email_confirmation_rejected" with a resolver before the fifth attempt
// leads to another attempt; every other failure passes on unchanged.
// The completion's result must not be void.
template <typename Result>
QCoro::Task<Result> completeChallengeWithEmailOtpRetry(
    ZelvaneApiRequests requests, ZelvaneDeviceAuthorizationChallenge challenge,
    std::function<QCoro::Task<Result>(std::optional<std::string> emailOtp)> completion,
    ZelvaneEmailOtpResolver resolver, std::string missingCodeMessage) {
  if (!challenge.emailConfirmationRequired()) {
    const std::optional<std::string> noCode;
    co_return co_await completion(noCode);
  }
  for (int attempt = 1;; ++attempt) {
    requireZelvaneEmailChallengeUnexpired(requests, challenge);
    std::optional<std::string> yielded;
    if (resolver) yielded = co_await resolver(challenge);
    const std::optional<std::string> code = normalizeZelvaneEmailCode(yielded);
    if (!code) throw ZelvaneApiConfigurationException(missingCodeMessage);
    requireZelvaneEmailChallengeUnexpired(requests, challenge);
    bool retry = false;
    std::exception_ptr failure;
    std::optional<Result> result;
    try {
      result.emplace(co_await completion(code));
    } catch (const ZelvaneApiException& error) {
      retry = isZelvaneEmailConfirmationRejected(error) && resolver && attempt < kZelvaneEmailOtpMaxAttempts;
      if (!retry) failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    if (!retry) {
      Result value = std::move(*result);
      co_return value;
    }
  }
}

}  // namespace zelvane
