// The texts of one active locale. Every view and service gets its texts
// through an object of this class: one accessor per message key, the
// formatting operations (counts, states, dates, euro amounts, messages that
// carry their own 11 texts) and a lookup that never fails. Italian is the
// fallback at every level: a locale that is not offered, a missing table, a
// missing key and a missing language of an inline message. UI thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <QDateTime>
#include <QList>
#include <QString>

#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_message_catalogue.h"
#include "app/l10n/zelvane_message_keys.h"

namespace zelvane {

enum class PackageSyncPhase;
enum class ZelvanePasswordPolicyViolation;

// One language's text of a message that lives outside the catalogue.
struct ZelvaneInlineText {
  std::string_view language;
  std::string_view text;  // UTF-8
};

class ZelvaneLocalizations {
 public:
  explicit ZelvaneLocalizations(ZelvaneLocale locale);

  // The localizations of the enabled locale the given locale resolves to, else of Italian.
  static ZelvaneLocalizations lookup(const ZelvaneLocale& locale);
  // The enabled locales, Italian first.
  static const QList<ZelvaneLocale>& supportedLocales();
  // The locale of Italian, the source and fallback language.
  static ZelvaneLocale italian();

  const ZelvaneLocale& locale() const { return locale_; }

  // The text to show for a key: the active language's, else Italian's, else the key itself.
  QString text(const QString& key) const;

  // One accessor per message key, named after it.
#define ZELVANE_DECLARE_MESSAGE_ACCESSOR(key) QString key() const;
  ZELVANE_MESSAGE_KEYS(ZELVANE_DECLARE_MESSAGE_ACCESSOR)
#undef ZELVANE_DECLARE_MESSAGE_ACCESSOR

  // Messages with placeholders. Numbers are written in plain decimal digits.
  QString itemsInVault(std::int64_t count) const;
  QString sessionIdleWarning(std::int64_t seconds) const;
  QString profileAuthorizedDevicesCount(std::int64_t count) const;
  QString pwaPendingSyncBody(std::int64_t count) const;
  QString profileEncryptedKitPartial(std::int64_t exported, std::int64_t skipped) const;
  QString referralShareMessage(const QString& link) const;
  QString authCallbackNativeBody(const QString& platform) const;
  QString beneficiarySaved(const QString& name) const;
  QString lastCheckInDate(const QString& date) const;
  QString heartbeatFrequencyLocked(const QString& date) const;
  QString level2RecoveryNotYetAvailable(const QString& date) const;
  QString level2RecoveryRestartAfterMaturity(const QString& maturesDate, const QString& checkInDueDate) const;
  QString level2RecoveryRestartAfterMaturityNoDeadline(const QString& maturesDate) const;
  QString ownerChangeCodeLocked(const QString& time) const;
  QString recoveryGraceDeadline(const QString& date) const;
  QString level2RecoveryWaitingForTimeLock(const QString& date) const;

  // Messages chosen by a state.
  QString authPasswordPolicyViolation(ZelvanePasswordPolicyViolation violation) const;
  // A completion is never shown without the moment it was observed.
  QString packageSyncLabel(PackageSyncPhase phase, const std::optional<QDateTime>& lastCompletedAt) const;
  QString packageSyncLastObservation(PackageSyncPhase phase, const std::optional<QDateTime>& lastCompletedAt) const;

  // Dates, times and amounts: our own formats, the same in every language.
  // YYYY-MM-DD of the value's own calendar fields (no time-zone conversion).
  QString formatDate(const QDateTime& value) const;
  QString formatNextCheckIn(const std::optional<QDateTime>& value) const;
  QString formatLastCheckIn(const std::optional<QDateTime>& value) const;
  // "€1,234" in English, "€ 1.234" in every other language; "€-123" for a negative amount.
  QString formatEuro(std::int64_t euros) const;

  // Messages with their own 11 texts.
  QString level2RecoveryKycTimingPending() const;
  QString level2RecoveryNotAdmitted() const;
  QString level2RecoveryReceivedAfterDeadline() const;
  QString level2RecoveryVerifiedAfterDeadline() const;
  QString packageConflictReviewTitle() const;
  QString packageConflictAbsent() const;
  QString packageConflictEditDraft() const;
  QString packageConflictReviewBody(const QString& serverVersion, const QString& localDraft) const;

 private:
  friend struct ZelvaneLocalizationsTestAccess;

  // Copies the raw tables and lays each of the seven later languages ("es",
  // "zh", "ar", "ja", "pt", "ko", "ru") over a copy of English, so a key one
  // of them lacks shows its English text. Needs the English table.
  static ZelvaneMessageTables completeLocaleValues(const ZelvaneMessageTables& raw);

  // The completed tables, built at the first lookup and kept for the process.
  static const ZelvaneMessageTables& values();
  static QString textIn(const ZelvaneMessageTables& tables, const ZelvaneLocale& locale, const QString& key);
  static QString pickFor(const ZelvaneLocale& locale, std::initializer_list<ZelvaneInlineText> texts);
  QString pick(std::initializer_list<ZelvaneInlineText> texts) const;
  // Local date and 24-hour time, YYYY-MM-DD HH:mm.
  QString formatSyncObservation(const QDateTime& value) const;

  ZelvaneLocale locale_;
};

}  // namespace zelvane
