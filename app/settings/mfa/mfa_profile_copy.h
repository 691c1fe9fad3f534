// The texts of the profile page's multi-factor section in the eleven
// languages it ships with: English, and French, German, Spanish, Chinese,
// Japanese, Portuguese, Korean, Russian, Arabic and Italian picked by an exact
// match of the language code. Every other code gets the English texts.
#pragma once

#include <QString>

#include "app/signin/totp_enrollment_form.h"

namespace zelvane {

struct MfaProfileCopy {
  QString sectionTitle;
  QString activeBadge;
  QString inactiveBadge;
  QString activeTitle;
  QString inactiveTitle;
  QString activeSubtitle;
  QString inactiveSubtitle;
  QString reauthSubtitle;
  QString reauthTitle;
  QString reauthAction;
  QString reauthDialogTitle;
  QString emailLabel;
  QString passwordLabel;
  QString continueLabel;
  QString reauthFailed;
  QString confirmCodeTitle;
  QString enableAction;
  QString disableAction;
  QString cancelLabel;
  QString disableDialogTitle;
  QString disableDialogBody;
  // The removal dialog's line above its code field.
  QString disableDialogCodePrompt;
  QString enabledSnack;
  QString disabledSnack;
  QString unavailableSnack;
  QString invalidCodeSnack;
  // The friendly name sent with a new factor.
  QString factorName;
  TotpEnrollmentCopy enrollmentCopy;

  static MfaProfileCopy fromLanguage(const QString& languageCode);
};

}  // namespace zelvane
