// The texts of the verified channels page in one language, chosen by the
// language code of the active locale (English for any code without its own
// copy).
#pragma once

#include <QString>

namespace zelvane {

struct VerifiedChannelsCopy {
  QString languageCode;
  QString groupTitle;
  QString introText;
  QString primaryEmailTitle;
  QString primaryEmailSubtitle;
  QString primaryEmailBadge;
  QString secondEmailTitle;
  QString emailHint;
  QString unavailableLabel;
  QString smsTitle;
  QString notConfigured;
  QString optionalBadge;
  QString verifiedLabel;
  QString destinationLabel;
  QString otpLabel;
  QString sendOtp;
  QString sending;
  QString confirmLabel;
  QString telegramInstructions;
  QString connectTelegram;
  QString pressedStart;
  QString refreshLabel;
  QString sessionUnavailable;
  QString destinationRequired;
  QString destinationAndCodeRequired;
  QString otpSent;
  QString channelVerified;
  QString telegramOpened;
  QString telegramLinked;
  QString telegramNotFound;
  QString operationFailed;

  // "it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar" (exact), else English.
  static VerifiedChannelsCopy fromLanguage(const QString& languageCode);

  // The header pill: in English the count and " verified" ("2 verified").
  QString verifiedBadge(int count) const;
};

}  // namespace zelvane
