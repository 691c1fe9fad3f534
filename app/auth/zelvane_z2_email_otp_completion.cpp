/*
 * Supplies the untemplated parts of the e-mail code loop: numbering and building requests,
 * checking purpose and code form, sorting the server's 403 answers, and tracing and raising
 * failures. The loop in the header checks the purpose before it prompts, and the code's form
 * before it submits. A rejection leads to another prompt, while a lock ends the loop. Failures of
 * the loop go through failEmailOtp, so each is traced before it is thrown.
 */
#include "app/auth/zelvane_z2_email_otp_completion.h"

#include <array>
#include <map>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/ascii_text.h"

namespace zelvane {
namespace {

// Indexed by the enumerator's value, so the order must match ZelvaneZ2EmailOtpFailure: invalid is
// 2 and gives "invalid". Add or move a name in both places together.
constexpr std::array<std::string_view, 5> kFailureNames = {"unavailable", "cancelled", "invalid", "expired",
                                                           "attemptsExhausted"};

ZelvaneAuthFlowEmailOtpFailure diagnosticFailure(ZelvaneZ2EmailOtpFailure failure) {
  switch (failure) {
    case ZelvaneZ2EmailOtpFailure::unavailable:
      return ZelvaneAuthFlowEmailOtpFailure::unavailable;
    case ZelvaneZ2EmailOtpFailure::cancelled:
      return ZelvaneAuthFlowEmailOtpFailure::cancelled;
    case ZelvaneZ2EmailOtpFailure::invalid:
      return ZelvaneAuthFlowEmailOtpFailure::invalid;
    case ZelvaneZ2EmailOtpFailure::expired:
      return ZelvaneAuthFlowEmailOtpFailure::expired;
    case ZelvaneZ2EmailOtpFailure::attemptsExhausted:
      break;
  }
  return ZelvaneAuthFlowEmailOtpFailure::attemptsExhausted;
}

// Status and text must both match. A 403 with another message is neither a rejection nor a lock,
// so the loop passes it on unchanged.
bool isForbiddenWith(const ZelvaneApiException& error, std::string_view message) {
  return error.statusCode() == 403 && trimZelvaneText(error.message()) == message;
}

}  // namespace

std::string_view memberName(ZelvaneZ2EmailOtpFailure failure) {
  return kFailureNames[static_cast<std::size_t>(failure)];
}

ZelvaneZ2EmailOtpResolutionException::ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure failure)
    : ZelvaneException("ZelvaneZ2EmailOtpResolutionException: " + std::string(memberName(failure))),
      failure_(failure) {}

ZelvaneEmailOtpResolver zelvaneChallengeEmailOtpResolver(ZelvaneZ2EmailOtpResolverPtr resolver) {
  // A null pointer and a pointer to an empty function both give an empty resolver, which the
  // caller can test before calling.
  if (!resolver || !*resolver) return {};
  // Copies of the returned function share this map, so copying it does not restart the numbering;
  // another call to this function starts a new map.
  auto attempts = std::make_shared<std::map<std::string, int>>();
  return [resolver, attempts](ZelvaneDeviceAuthorizationChallenge challenge) {
    // A new challenge id starts at 0 in the map, so its first request is attempt 1 and its next is
    // 2, whatever other challenges have used.
    const int attempt = ++(*attempts)[challenge.challengeId()];
    return (*resolver)(zelvaneZ2EmailOtpRequestForChallenge(challenge, attempt));
  };
}

ZelvaneZ2EmailOtpRequest zelvaneZ2EmailOtpRequestForChallenge(const ZelvaneDeviceAuthorizationChallenge& challenge,
                                                              int attempt) {
  return ZelvaneZ2EmailOtpRequest{challenge.purpose(), challenge.expiresAt(), attempt, challenge.emailDelivery(),
                                  challenge.issuedAt()};
}

namespace detail {

void requireEmailConfirmationPurpose(const ZelvaneDeviceAuthorizationChallenge& challenge) {
  switch (challenge.purpose()) {
    case ZelvaneDeviceAuthorizationPurpose::registerInitial:
    case ZelvaneDeviceAuthorizationPurpose::issueSession:
    case ZelvaneDeviceAuthorizationPurpose::passwordRekey:
      return;
    // Purposes are allowed by name, so one added to the enum later is refused until it is listed
    // above.
    default:
      throw ZelvaneDeviceSessionConfigurationException(std::string(kZelvaneEmailConfirmationPurposeInvalid));
  }
}

std::optional<std::string> wellFormedEmailCode(const std::string& answer) {
  std::string trimmed = trimZelvaneText(answer);
  // " 123456 " gives "123456", while "12345" and "123 456" give none. The loop treats none as
  // invalid and stops; it does not prompt again.
  if (!ascii::isRunOf(trimmed, 6, 6, ascii::isDigit)) return std::nullopt;
  return trimmed;
}

bool isEmailConfirmationLocked(const ZelvaneApiException& error) {
  return isForbiddenWith(error, "email_confirmation_locked");
}

bool isEmailConfirmationRejected(const ZelvaneApiException& error) {
  return isForbiddenWith(error, "email_confirmation_rejected");
}

void failEmailOtp(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneZ2EmailOtpFailure failure) {
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure, ZelvaneAuthFlowStage::emailResolver,
                                {.emailOtpFailure = diagnosticFailure(failure)});
  throw ZelvaneZ2EmailOtpResolutionException(failure);
}

}  // namespace detail
}  // namespace zelvane
