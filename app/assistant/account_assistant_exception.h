// The kinds of failure the account assistant reports to the user, and the
// error that carries one. Format errors of the wire contract are a separate
// type (FormatException).
#pragma once

#include <string_view>

#include "app/core/errors.h"

namespace zelvane {

enum class AccountAssistantFailure {
  authentication,  // no current unlocked session, or the session changed
  conflict,        // the operation clashes with the conversation's state
  connection,      // the voice connection was lost or could not be set up
  duration,        // the conversation's time is up
  incomplete,      // the server reports an incomplete reply
  oversize,        // a reply over the server's transport limit
  provider,        // the assistant's provider refused
  unavailable,     // anything else
  permission,      // no usable microphone
  playback,        // remote audio could not be played
  cleanup,         // an earlier conversation could not be confirmed as stopped
};

std::string_view memberName(AccountAssistantFailure failure);

// Text form: "AccountAssistantException(<failure>)".
class AccountAssistantException : public ZelvaneException {
 public:
  explicit AccountAssistantException(AccountAssistantFailure failure);
  AccountAssistantFailure failure() const { return failure_; }

 private:
  AccountAssistantFailure failure_;
};

}  // namespace zelvane
