// Completing a Z2 device-authorization challenge that asks the owner to prove
// control of the account's e-mail with the six-digit code the server sent:
// the resolver (the e-mail code dialog) is asked for the code, the code's form
// is checked, the completion submits it, and the owner is asked again when
// the server rejects it: at most five prompts, never past the challenge's
// expiry. Each failure of the loop itself is traced once in the sign-in
// diagnostics (stage emailResolver); the code never is.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <QCoroTask>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {

// What the resolver is shown.
struct ZelvaneZ2EmailOtpRequest {
  ZelvaneDeviceAuthorizationPurpose purpose = ZelvaneDeviceAuthorizationPurpose::registerInitial;
  UtcInstant expiresAt;
  int attempt = 1;  // from 1; above 1 the previous code was not accepted
  ZelvaneEmailCodeDelivery delivery = ZelvaneEmailCodeDelivery::notRequired;
  std::optional<UtcInstant> issuedAt;

  bool operator==(const ZelvaneZ2EmailOtpRequest&) const = default;
};

enum class ZelvaneZ2EmailOtpFailure { unavailable, cancelled, invalid, expired, attemptsExhausted };

// "unavailable", "cancelled", "invalid", "expired", "attemptsExhausted".
std::string_view memberName(ZelvaneZ2EmailOtpFailure failure);

// Text form: "ZelvaneZ2EmailOtpResolutionException: <member name>".
class ZelvaneZ2EmailOtpResolutionException : public ZelvaneException {
 public:
  explicit ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure failure);
  ZelvaneZ2EmailOtpFailure failure() const { return failure_; }

 private:
  ZelvaneZ2EmailOtpFailure failure_;
};

// Asks the owner for the code; none when the owner cancels. Held by shared
// pointer: a caller that must tell resolvers apart compares the pointers.
using ZelvaneZ2EmailOtpResolver = std::function<QCoro::Task<std::optional<std::string>>(ZelvaneZ2EmailOtpRequest)>;
using ZelvaneZ2EmailOtpResolverPtr = std::shared_ptr<const ZelvaneZ2EmailOtpResolver>;

inline constexpr int kZelvaneZ2EmailOtpMaxAttempts = 5;
inline constexpr std::string_view kZelvaneEmailConfirmationPurposeInvalid =
    "Email confirmation is not valid for this Z2 challenge purpose";

// The request for the challenge: its purpose, expiry, delivery and issue time.
ZelvaneZ2EmailOtpRequest zelvaneZ2EmailOtpRequestForChallenge(const ZelvaneDeviceAuthorizationChallenge& challenge,
                                                              int attempt);
// The Key Authority steps' code resolver over a Z2 code resolver: one request
// per challenge, its attempts numbered from 1 for each challenge id; none
// without a resolver.
ZelvaneEmailOtpResolver zelvaneChallengeEmailOtpResolver(ZelvaneZ2EmailOtpResolverPtr resolver);

namespace detail {

// Purposes that may ask for an e-mail code; else ZelvaneDeviceSessionConfigurationException.
void requireEmailConfirmationPurpose(const ZelvaneDeviceAuthorizationChallenge& challenge);
// The trimmed answer when it is exactly six ASCII digits.
std::optional<std::string> wellFormedEmailCode(const std::string& answer);
// The 403 refusals that end or continue the loop.
bool isEmailConfirmationLocked(const ZelvaneApiException& error);
bool isEmailConfirmationRejected(const ZelvaneApiException& error);
// Traces the failure for the observation, then raises it.
[[noreturn]] void failEmailOtp(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneZ2EmailOtpFailure failure);

}  // namespace detail

// The completion's result for no code when the challenge needs no e-mail
// confirmation (the resolver is not asked). Otherwise the loop above; the
// clock must outlive the call. A completion failure other than 403
// "email_confirmation_rejected" / "email_confirmation_locked" passes on
// unchanged.
template <typename Result>
QCoro::Task<Result> completeZelvaneZ2ChallengeWithEmailOtp(
    ZelvaneDeviceAuthorizationChallenge challenge,
    std::function<QCoro::Task<Result>(std::optional<std::string> emailOtp)> completion,
    ZelvaneZ2EmailOtpResolverPtr resolver, const Clock& clock) {
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  if (!challenge.emailConfirmationRequired()) {
    const std::optional<std::string> noCode;
    co_return co_await completion(noCode);
  }
  detail::requireEmailConfirmationPurpose(challenge);
  if (!resolver || !*resolver) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::unavailable);
  for (int attempt = 1; attempt <= kZelvaneZ2EmailOtpMaxAttempts; ++attempt) {
    if (clock.now() >= challenge.expiresAt()) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::expired);
    const ZelvaneZ2EmailOtpRequest request = zelvaneZ2EmailOtpRequestForChallenge(challenge, attempt);
    const std::optional<std::string> answer = co_await (*resolver)(request);
    // A code typed too late is never submitted.
    if (clock.now() >= challenge.expiresAt()) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::expired);
    if (!answer) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::cancelled);
    const std::optional<std::string> code = detail::wellFormedEmailCode(*answer);
    if (!code) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::invalid);

    bool rejected = false;
    bool locked = false;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      try {
        co_await completion(code);
        co_return;
      } catch (const ZelvaneApiException& error) {
        locked = detail::isEmailConfirmationLocked(error);
        rejected = detail::isEmailConfirmationRejected(error);
        if (!locked && !rejected) failure = std::current_exception();
      } catch (...) {
        failure = std::current_exception();
      }
    } else {
      std::optional<Result> result;
      try {
        result.emplace(co_await completion(code));
      } catch (const ZelvaneApiException& error) {
        locked = detail::isEmailConfirmationLocked(error);
        rejected = detail::isEmailConfirmationRejected(error);
        if (!locked && !rejected) failure = std::current_exception();
      } catch (...) {
        failure = std::current_exception();
      }
      if (result) {
        Result value = std::move(*result);
        co_return value;
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (locked) detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::attemptsExhausted);
  }
  detail::failEmailOtp(observation, ZelvaneZ2EmailOtpFailure::attemptsExhausted);
}

}  // namespace zelvane
