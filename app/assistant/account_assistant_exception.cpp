/*
 * Turns an assistant failure into the name used in its exception text, while the exception keeps
 * the enum value itself so callers can branch on it without parsing that text.
 */
#include "app/assistant/account_assistant_exception.h"

#include <string>

namespace zelvane {

std::string_view memberName(AccountAssistantFailure failure) {
  switch (failure) {
    case AccountAssistantFailure::authentication:
      return "authentication";
    case AccountAssistantFailure::conflict:
      return "conflict";
    case AccountAssistantFailure::connection:
      return "connection";
    case AccountAssistantFailure::duration:
      return "duration";
    case AccountAssistantFailure::incomplete:
      return "incomplete";
    case AccountAssistantFailure::oversize:
      return "oversize";
    case AccountAssistantFailure::provider:
      return "provider";
    case AccountAssistantFailure::unavailable:
      return "unavailable";
    case AccountAssistantFailure::permission:
      return "permission";
    case AccountAssistantFailure::playback:
      return "playback";
    case AccountAssistantFailure::cleanup:
      return "cleanup";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer. The
  // switch has no default, so compilers that check enum coverage can point out a missing case.
  return "unavailable";
}

// The name is copied into a std::string because a string_view cannot be joined with +; conflict
// gives "AccountAssistantException(conflict)".
AccountAssistantException::AccountAssistantException(AccountAssistantFailure failure)
    : ZelvaneException("AccountAssistantException(" + std::string(memberName(failure)) + ")"), failure_(failure) {}

}  // namespace zelvane
