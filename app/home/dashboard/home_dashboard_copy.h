// The dashboard's own short texts, one set per language of the app, chosen by
// the language code of the active locale; any other code (English included)
// reads the English set.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zelvane {

struct HomeDashboardCopy {
  const char* encrypted;
  const char* verifyNow;
  const char* protectionInProgress;
  const char* wealthLabel;
  const char* pageTitle;
  const char* today;
  const char* tomorrow;
  const char* daysPrefix;
  const char* daysSuffix;
  const char* devicesTitle;
  const char* devicesBody;
  const char* devicesAction;
  const char* vaultTitle;
  const char* vaultSubtitle;
  const char* beneficiariesTitle;
  const char* beneficiariesSubtitle;
  const char* heartbeatTitle;
  const char* heartbeatSubtitle;
  const char* profileTitle;
  const char* profileSubtitle;
  const char* channelsTitle;
  const char* channelsSubtitle;
  const char* supportTitle;
  const char* supportSubtitle;

  // "it", "fr", "de", "es", "ar", "zh", "ja", "pt", "ko" and "ru" pick their
  // own set, every other code the English one.
  static const HomeDashboardCopy& fromLanguage(const QString& languageCode);

  // Empty without a date; otherwise by the calendar days from `now` (local
  // time) to the date: "Today" for 0 or fewer (an overdue date too),
  // "Tomorrow" for 1, else prefix + days + suffix ("In 5 days").
  QString countdownLabel(const std::optional<QDateTime>& date, const QDateTime& now) const;
};

// The amount shown while the total is hidden, the same in every language.
inline constexpr const char* kHomeDashboardHiddenAmount = "€ •••••••";

}  // namespace zelvane
