// The texts of the support tickets page in one language, chosen by the
// language code of the active locale: English for "en", its own copy for ten
// more languages, and Italian for every other code.
#pragma once

#include <QString>

namespace zelvane {

struct SupportTicketCopy {
  QString languageCode;
  QString pageTitle;
  QString ticketBadge;
  QString subjectLabel;
  QString subjectHint;
  QString detailsLabel;
  QString detailsHint;
  QString openTicketAction;
  QString sendingLabel;
  QString trackedTitle;
  QString noTickets;
  QString noSubject;
  QString refreshTooltip;
  QString requestHeading;
  QString repliesLabel;
  QString noReplies;
  QString ticketIncomplete;
  QString supportSessionUnavailable;
  QString createdTemplate;
  QString ticketFailed;

  // "en", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar" (exact), else Italian.
  static SupportTicketCopy fromLanguage(const QString& languageCode);

  // `createdTemplate` with its first "{ticket}" replaced by `displayNumber`.
  QString createdSnack(const QString& displayNumber) const;
};

}  // namespace zelvane
