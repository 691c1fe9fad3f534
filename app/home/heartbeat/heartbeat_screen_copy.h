// The heartbeat screen's own short texts, one record per language of the
// app, chosen by the language code of the active locale; any code the app
// does not speak reads English.
#pragma once

#include <QString>

namespace zelvane {

struct HeartbeatScreenCopy {
  const char* languageCode;  // selects the frequency wording
  const char* eyebrow;
  const char* title;
  const char* subtitle;
  const char* healthyHeadline;
  const char* lastCheckInLabel;
  const char* nextCheckInLabel;
  const char* completedLabel;
  const char* checkInAction;
  const char* configurationTitle;
  const char* frequencyLabel;
  const char* timelineTitle;
  const char* historyEntryTitle;
  const char* historyEntryStatus;
  const char* summaryPrefix;
  const char* summaryMiddle;
  const char* summarySuffix;

  // "it", "fr", "de", "es", "ar", "zh", "ja", "pt", "ko" and "ru" pick their
  // own record, every other code the English one.
  static const HeartbeatScreenCopy& fromLanguage(const QString& languageCode);

  // prefix + last + middle + next + suffix.
  QString summarySubtitle(const QString& last, const QString& next) const;
  // The number of days in decimal digits between the language's prefix and
  // suffix ("Every 30 days", "30日ごと").
  QString frequencyValue(int days) const;
};

}  // namespace zelvane
