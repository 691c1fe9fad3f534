// What the account-deletion section makes of a failed request: the text it
// shows, whether the server refused the code or the step-up, and the text
// once the closure markers have answered whether the closure was recorded.
#pragma once

#include <QString>

#include <exception>
#include <string>

#include "app/auth/lifecycle/account_closure_markers.h"

namespace zelvane {

// The catalogue keys of the section's failure texts.
enum class AccountDeletionFailureText {
  confirmPresenceFirst,  // 409 "account_closure_death_flow_open"
  deliveryStarted,       // 409 "account_closure_delivery_evidence"
  codeInvalid,           // 403 "closure_code_invalid"
  signInFirst,           // 403 "MFA required" or "step_up_required"
  failed,                // anything else
};

// The text of a failure; the server's message is compared trimmed.
AccountDeletionFailureText accountDeletionFailureTextOf(const std::exception_ptr& failure);
// The catalogue key of a failure text.
QString accountDeletionFailureKey(AccountDeletionFailureText text);

// 403 "closure_code_invalid".
bool isAccountDeletionCodeInvalid(const std::exception_ptr& failure);
// 403 "MFA required" or "step_up_required": the hosted-auth step-up must be renewed.
bool accountDeletionAsksToSignInAgain(const std::exception_ptr& failure);
// A server answer with a status below 500: the request was definitely refused.
bool isAccountDeletionDefiniteRefusal(const std::exception_ptr& failure);
// Not a server answer, or one with a status of 500 or more.
bool isAccountDeletionTransportOrServerFailure(const std::exception_ptr& failure);

// The key shown once the markers answered: "accountDeletionOutcomeUnknown"
// for `unknown`, and for `notRecorded` while the outcome of a sent closure
// request is unresolved; else `failureKey`.
QString accountDeletionKeyAfterAsk(AccountClosureAnswer answer, bool unresolved, const QString& failureKey);

// Overwrites a text's characters before it is dropped (tokens held in memory).
void wipeAccountDeletionText(std::string& text);

}  // namespace zelvane
