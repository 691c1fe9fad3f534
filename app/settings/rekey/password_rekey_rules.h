// The password dialog's check before it closes: the current password must be
// given, the new one must pass the account password policy and the
// confirmation must repeat it. Passwords are taken as typed: blanks at either
// end are part of them.
#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

// The message that keeps the dialog open, or none when the passwords close
// it. First match wins: no current password, then the new password's first
// policy violation, then an empty or different confirmation.
std::optional<QString> passwordRekeyRefusal(const ZelvaneLocalizations& texts, const QString& current,
                                            const QString& newPassword, const QString& confirmation);

// Where a failure happened: before any dialog (the session, the step-up's
// hand-off), at the code dialog (the challenge and its verification), or at
// the password dialog (the change).
enum class PasswordRekeyStep { stepUp, code, change };

// The text that tells the owner why `failure` stopped the change at `step`,
// first match wins: a leaked new password refused by the hosted service; a
// server not reached at all; at the code dialog any other refusal (the code
// is the likely cause); at the password dialog the current password refused
// (the owner key does not open under it);
// otherwise the general text, which names no step the owner was not asked for.
QString passwordRekeyFailureText(const ZelvaneLocalizations& texts, const std::exception_ptr& failure,
                                 PasswordRekeyStep step);

// Overwrites the text's bytes before emptying it.
void wipePasswordRekeyText(std::string& text);

}  // namespace zelvane
