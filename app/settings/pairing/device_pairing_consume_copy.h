// The texts of the new device's pairing screen in the app's eleven
// languages. Placeholders: {sent} and {expires}, times of day.
#pragma once

#include <QString>

#include <string_view>

namespace zelvane {

struct DevicePairingConsumeCopy {
  std::string_view title;
  std::string_view requestSectionTitle;
  std::string_view requestIntro;
  std::string_view requestLabel;
  std::string_view copyRequestAction;
  std::string_view regenerateAction;
  std::string_view requestNote;
  std::string_view requestUnavailable;
  std::string_view requestFailed;
  std::string_view completeSectionTitle;
  std::string_view completeIntro;
  std::string_view authorizationLabel;
  std::string_view authorizationHint;
  std::string_view scanAction;
  std::string_view scanUnavailable;
  std::string_view privacyNote;
  std::string_view invalidAuthorization;
  std::string_view mismatchedAuthorization;
  std::string_view requestNoLongerValid;
  std::string_view codeLabel;
  std::string_view codeHint;
  std::string_view codeInvalid;
  std::string_view codeHelpTemplate;
  std::string_view completionCodeTemplate;
  std::string_view authorizationExpired;
  std::string_view codeRejected;
  std::string_view codeLocked;
  std::string_view completeAction;
  std::string_view pairedStatus;
  std::string_view authorizationRejected;
  std::string_view authorizationAlreadyPending;
  std::string_view requestMismatch;
  std::string_view deviceAlreadyRegistered;
  std::string_view authorizationChanged;
  std::string_view pairingFailed;
  std::string_view pairedDeviceName;
  std::string_view pairedDeviceKind;
  std::string_view pairedDeviceActivity;
  std::string_view expiresAtLabel;

  // "it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru" select their
  // language; any other code gives English.
  static const DevicePairingConsumeCopy& fromLanguage(std::string_view languageCode);

  // The code help and the completion-code instruction with both times put in.
  QString otpHelp(const QString& sent, const QString& expires) const;
  QString completionCodeInstruction(const QString& sent, const QString& expires) const;
  // `expiresAtLabel`, a blank and the time.
  QString expiresAt(const QString& time) const;
};

}  // namespace zelvane
