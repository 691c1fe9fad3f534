// The password dialog's check before it closes: the current password must be
// given, the new one must pass the account password policy and the
// confirmation must repeat it. Passwords are taken as typed: blanks at either
// end are part of them.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

// The message that keeps the dialog open, or none when the passwords close
// it. First match wins: no current password, then the new password's first
// policy violation, then an empty or different confirmation.
std::optional<QString> passwordRekeyRefusal(const ZelvaneLocalizations& texts, const QString& current,
                                            const QString& newPassword, const QString& confirmation);

// Overwrites the text's bytes before emptying it.
void wipePasswordRekeyText(std::string& text);

}  // namespace zelvane
