// The operations of ZelvaneLocalizations that build a text from values. They
// read the catalogue only through text() and pick(), so their fallbacks are
// those of the lookup; none uses the platform's date or number formatting:
// dates and amounts have Latin digits in every language.
#include <cstdint>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/l10n/zelvane_plural.h"
#include "app/records/offline/package_sync_metadata.h"

namespace zelvane {
namespace {

// Plain digits without grouping: 1234567 stays "1234567" whatever the language.
QString decimal(std::int64_t value) { return QString::number(value); }

// The width is a minimum: 7 becomes "07", 12 stays "12". The fill character is given explicitly
// because the default fill is a space.
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Takes the text by value and edits that copy. Every occurrence of the placeholder is replaced, so
// a catalogue text may name a value twice; a text without the placeholder comes back unchanged.
QString replaced(QString text, const QString& placeholder, const QString& value) {
  text.replace(placeholder, value);
  return text;
}

}  // namespace

// The overload without arguments returns the raw catalogue text, and this one fills it in. The
// same pairing holds for the other methods here that share a name with their text.
QString ZelvaneLocalizations::itemsInVault(std::int64_t count) const {
  // The catalogue holds the singular and the plural: the language's "one" category takes the singular.
  const bool one = pluralCategory(locale().languageCode().toStdString(), count) == PluralCategory::one;
  // In English, 0 and 2 take the plural, 1 and also -1 the singular. The number is inserted in
  // both cases, so the singular text needs its {count} too.
  return replaced(one ? itemInVault() : itemsInVault(), QStringLiteral("{count}"), decimal(count));
}

QString ZelvaneLocalizations::sessionIdleWarning(std::int64_t seconds) const {
  return replaced(sessionIdleWarning(), QStringLiteral("{seconds}"), decimal(seconds));
}

QString ZelvaneLocalizations::profileAuthorizedDevicesCount(std::int64_t count) const {
  return replaced(profileAuthorizedDevicesCount(), QStringLiteral("{count}"), decimal(count));
}

QString ZelvaneLocalizations::pwaPendingSyncBody(std::int64_t count) const {
  const bool one = pluralCategory(locale().languageCode().toStdString(), count) == PluralCategory::one;
  return replaced(one ? pwaPendingSyncBodyOne() : pwaPendingSyncBody(), QStringLiteral("{count}"), decimal(count));
}

// The inner call fills {exported} first and the outer one then fills {skipped}. Both values are
// plain numbers, so neither can bring in a placeholder.
QString ZelvaneLocalizations::profileEncryptedKitPartial(std::int64_t exported, std::int64_t skipped) const {
  return replaced(replaced(profileEncryptedKitPartial(), QStringLiteral("{exported}"), decimal(exported)),
                  QStringLiteral("{skipped}"), decimal(skipped));
}

QString ZelvaneLocalizations::referralShareMessage(const QString& link) const {
  return replaced(referralShareMessage(), QStringLiteral("{link}"), link);
}

QString ZelvaneLocalizations::authCallbackNativeBody(const QString& platform) const {
  return replaced(authCallbackNativeBody(), QStringLiteral("{platform}"), platform);
}

// The name is inserted as typed. Since only {name} is replaced, a name such as "Anna {count}"
// keeps its braces.
QString ZelvaneLocalizations::beneficiarySaved(const QString& name) const {
  return replaced(beneficiarySaved(), QStringLiteral("{name}"), name);
}

QString ZelvaneLocalizations::lastCheckInDate(const QString& date) const {
  return replaced(lastCheckInDate(), QStringLiteral("{date}"), date);
}

QString ZelvaneLocalizations::heartbeatFrequencyLocked(const QString& date) const {
  return replaced(heartbeatFrequencyLocked(), QStringLiteral("{date}"), date);
}

QString ZelvaneLocalizations::level2RecoveryNotYetAvailable(const QString& date) const {
  return replaced(level2RecoveryNotYetAvailable(), QStringLiteral("{date}"), date);
}

// The maturity date is filled in before the due date, and the second pass runs over the result of
// the first. A maturesDate containing the text {checkInDueDate} would have it replaced as well, so
// callers should pass finished date texts.
QString ZelvaneLocalizations::level2RecoveryRestartAfterMaturity(const QString& maturesDate,
                                                                 const QString& checkInDueDate) const {
  return replaced(replaced(level2RecoveryRestartAfterMaturity(), QStringLiteral("{maturesDate}"), maturesDate),
                  QStringLiteral("{checkInDueDate}"), checkInDueDate);
}

QString ZelvaneLocalizations::level2RecoveryRestartAfterMaturityNoDeadline(const QString& maturesDate) const {
  return replaced(level2RecoveryRestartAfterMaturityNoDeadline(), QStringLiteral("{maturesDate}"), maturesDate);
}

QString ZelvaneLocalizations::ownerChangeCodeLocked(const QString& time) const {
  return replaced(ownerChangeCodeLocked(), QStringLiteral("{time}"), time);
}

QString ZelvaneLocalizations::recoveryGraceDeadline(const QString& date) const {
  return replaced(recoveryGraceDeadline(), QStringLiteral("{date}"), date);
}

QString ZelvaneLocalizations::level2RecoveryWaitingForTimeLock(const QString& date) const {
  return replaced(level2RecoveryWaitingForTimeLock(), QStringLiteral("{date}"), date);
}

// The switch covers the policy's violations without a default label. The return after it answers
// for a value outside them with the text for a missing password.
QString ZelvaneLocalizations::authPasswordPolicyViolation(ZelvanePasswordPolicyViolation violation) const {
  switch (violation) {
    case ZelvanePasswordPolicyViolation::required:
      return authPasswordRequired();
    case ZelvanePasswordPolicyViolation::tooShort:
      return authPasswordTooShort();
    case ZelvanePasswordPolicyViolation::missingUppercase:
      return authPasswordMissingUppercase();
    case ZelvanePasswordPolicyViolation::missingLowercase:
      return authPasswordMissingLowercase();
    case ZelvanePasswordPolicyViolation::missingDigit:
      return authPasswordMissingDigit();
    case ZelvanePasswordPolicyViolation::missingSymbol:
      return authPasswordMissingSymbol();
  }
  return authPasswordRequired();
}

// Only the complete phase looks at the time; in the other phases a time that is present is
// ignored.
QString ZelvaneLocalizations::packageSyncLabel(PackageSyncPhase phase,
                                               const std::optional<QDateTime>& lastCompletedAt) const {
  switch (phase) {
    case PackageSyncPhase::unknown:
      return packageSyncUnknown();
    case PackageSyncPhase::readFailure:
      return packageSyncReadFailed();
    case PackageSyncPhase::pending:
      return packageSyncPending();
    case PackageSyncPhase::conflicted:
      return packageSyncConflicted();
    case PackageSyncPhase::incomplete:
      return packageSyncIncomplete();
    case PackageSyncPhase::complete:
      // A completion without a time is shown as not verified, so the label never claims a sync
      // that it cannot date.
      if (!lastCompletedAt) return packageSyncUnknown();
      return packageSyncComplete() + QStringLiteral(" · ") + formatSyncObservation(*lastCompletedAt);
    case PackageSyncPhase::offline:
      return pwaOffline();
  }
  return packageSyncUnknown();
}

// Differs from packageSyncLabel in one case, a completed sync with a time, which reads "Last sync:
// 2026-03-05 09:07" instead of "Synced · 2026-03-05 09:07". The rest is delegated, including a
// completion without a time.
QString ZelvaneLocalizations::packageSyncLastObservation(PackageSyncPhase phase,
                                                         const std::optional<QDateTime>& lastCompletedAt) const {
  if (phase == PackageSyncPhase::complete && lastCompletedAt) {
    return packageSyncLastObserved() + QStringLiteral(": ") + formatSyncObservation(*lastCompletedAt);
  }
  return packageSyncLabel(phase, lastCompletedAt);
}

// Formats the calendar day in the value's own zone and converts nothing: 23:30 UTC on 5 March
// stays 5 March on a machine nine hours ahead. Callers who want the local day must convert first,
// as formatSyncObservation does.
QString ZelvaneLocalizations::formatDate(const QDateTime& value) const {
  const QDate date = value.date();
  // Month and day are padded but the year is not, so year 999 gives "999-01-02".
  const QString text = QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day());
  // After Arabic letters the bidirectional algorithm takes these digits for
  // Arabic numbers, which a hyphen does not join: the three numbers would be
  // laid out from the right (29-12-2026). A left-to-right mark before the
  // date keeps it one left-to-right run, read year first.
  return locale_.textDirection() == Qt::RightToLeft ? QChar(0x200E) + text : text;
}

QString ZelvaneLocalizations::formatSyncObservation(const QDateTime& value) const {
  // Date and time are both taken from this one converted value. At UTC+9, 23:30 UTC on 5 March
  // becomes 08:30 on 6 March, and mixing in the unconverted date would be a day off.
  const QDateTime local = value.toLocalTime();
  const QTime time = local.time();
  return formatDate(local) + u' ' + twoDigits(time.hour()) + u':' + twoDigits(time.minute());
}

QString ZelvaneLocalizations::formatNextCheckIn(const std::optional<QDateTime>& value) const {
  return value ? formatDate(*value) : heartbeatNotScheduled();
}

QString ZelvaneLocalizations::formatLastCheckIn(const std::optional<QDateTime>& value) const {
  return value ? formatDate(*value) : heartbeatNotRecorded();
}

// Groups the digits by hand and puts the sign after the currency symbol: -1234 gives "€-1,234" in
// English and "€ -1.234" in the other languages.
QString ZelvaneLocalizations::formatEuro(std::int64_t euros) const {
  // Only the language code counts, so British English is formatted like plain "en".
  const bool english = locale_.languageCode() == u"en";
  const QChar separator = english ? u',' : u'.';
  // The magnitude as unsigned, so the most negative amount keeps its digits.
  const std::uint64_t magnitude =
      euros < 0 ? static_cast<std::uint64_t>(-(euros + 1)) + 1U : static_cast<std::uint64_t>(euros);
  const QString digits = QString::number(magnitude);
  QString grouped;
  // Room for the digits plus at most one separator per three digits, enough for the loop below to
  // append without growing the string.
  grouped.reserve(digits.size() + digits.size() / 3);
  for (qsizetype i = 0; i < digits.size(); ++i) {
    grouped += digits[i];
    // Counting the digits still to come places the separators from the right. For "1234567", six
    // remain after the 1 and three after the 4, which gives 1,234,567; the test for more than zero
    // prevents a separator after the last digit.
    const qsizetype toTheRight = digits.size() - 1 - i;
    if (toTheRight > 0 && toTheRight % 3 == 0) grouped += separator;
  }
  QString result = english ? QStringLiteral("€") : QStringLiteral("€ ");
  if (euros < 0) result += u'-';
  return result + grouped;
}

}  // namespace zelvane
