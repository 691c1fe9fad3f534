/*
 * Sorts the exception of a failed deletion request by HTTP status and server message, and turns
 * the result into a catalogue key. Every test goes through apiFailureOf, which separates a server
 * answer from any other failure such as a timeout. The message decides which text is shown, while
 * the status alone decides whether the request was definitely refused. The functions keep no
 * state.
 */
#include "app/settings/deletion/account_deletion_rules.h"

#include <cstdint>
#include <span>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {
namespace {

// The server's answer, when the failure is one.
const ZelvaneApiException* apiFailureOf(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined behaviour, so an absent failure counts as no
  // server answer.
  if (!failure) return nullptr;
  try {
    // An exception_ptr can't be inspected directly; rethrowing and catching it is the way to reach
    // its type.
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& error) {
    // The exception object lives as long as the exception_ptr that holds it.
    return &error;
  } catch (...) {
    return nullptr;
  }
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

bool answered(const std::exception_ptr& failure, int status, const char* message) {
  const ZelvaneApiException* error = apiFailureOf(failure);
  // The match is exact and case-sensitive once outer whitespace is gone: "closure_code_invalid\n"
  // matches, "Closure_code_invalid" does not.
  return error && error->statusCode() == status && trimmed(error->message()) == message;
}

}  // namespace

AccountDeletionFailureText accountDeletionFailureTextOf(const std::exception_ptr& failure) {
  if (answered(failure, 409, "account_closure_death_flow_open"))
    return AccountDeletionFailureText::confirmPresenceFirst;
  if (answered(failure, 409, "account_closure_delivery_evidence")) return AccountDeletionFailureText::deliveryStarted;
  if (isAccountDeletionCodeInvalid(failure)) return AccountDeletionFailureText::codeInvalid;
  if (accountDeletionAsksToSignInAgain(failure)) return AccountDeletionFailureText::signInFirst;
  return AccountDeletionFailureText::failed;
}

QString accountDeletionFailureKey(AccountDeletionFailureText text) {
  switch (text) {
    case AccountDeletionFailureText::confirmPresenceFirst:
      return QStringLiteral("accountDeletionConfirmPresenceFirst");
    case AccountDeletionFailureText::deliveryStarted:
      return QStringLiteral("accountDeletionDeliveryStarted");
    case AccountDeletionFailureText::codeInvalid:
      return QStringLiteral("accountDeletionCodeInvalid");
    case AccountDeletionFailureText::signInFirst:
      return QStringLiteral("accountDeletionSignInFirst");
    // Without a default label the compiler can warn when a new enum value has no case here.
    case AccountDeletionFailureText::failed:
      break;
  }
  return QStringLiteral("accountDeletionFailed");
}

bool isAccountDeletionCodeInvalid(const std::exception_ptr& failure) {
  return answered(failure, 403, "closure_code_invalid");
}

bool accountDeletionAsksToSignInAgain(const std::exception_ptr& failure) {
  return answered(failure, 403, "MFA required") || answered(failure, 403, "step_up_required");
}

bool isAccountDeletionDefiniteRefusal(const std::exception_ptr& failure) {
  const ZelvaneApiException* error = apiFailureOf(failure);
  // With 403 or 409 this is true; with 500, a timeout or a null failure it is false, and the
  // function below is then true.
  return error && error->statusCode() < 500;
}

bool isAccountDeletionTransportOrServerFailure(const std::exception_ptr& failure) {
  return !isAccountDeletionDefiniteRefusal(failure);
}

QString accountDeletionKeyAfterAsk(AccountClosureAnswer answer, bool unresolved, const QString& failureKey) {
  if (answer == AccountClosureAnswer::unknown) return QStringLiteral("accountDeletionOutcomeUnknown");
  // A missing record proves nothing once a closure request was sent without a clear answer, since
  // the server may still have acted on it.
  if (answer == AccountClosureAnswer::notRecorded && unresolved) return QStringLiteral("accountDeletionOutcomeUnknown");
  return failureKey;
}

void wipeAccountDeletionText(std::string& text) {
  // Overwriting comes before clear(), which only sets the length to zero and leaves the characters
  // in the buffer. Copies held in other strings are not touched.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

}  // namespace zelvane
