/*
 * Turns plain view-model inputs into the phase, texts and tones that the home shell shows around
 * its pages. `ShellChromeStatus::of` settles the sync phase first, takes the sync label, tone and
 * last-observation line from it, then adds the device label, the identity badge and an account
 * label made from the finished badge. The per-language labels look up a table by canonical code
 * and use a fixed language when it has no entry. The only data kept between calls is one constant
 * table of plural forms.
 */
#include "app/home/shell_chrome_status.h"

#include <QDateTime>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "app/l10n/zelvane_plural.h"

namespace zelvane {
namespace {

struct LanguageText {
  std::string_view language;
  std::string_view text;  // UTF-8
};

// The canonical code: lower case, deprecated codes replaced.
QString canonicalCode(const QString& languageCode) { return ZelvaneLocale(languageCode.toLower()).languageCode(); }

// The text of the language, else the fallback language's.
QString choose(const QString& languageCode, std::initializer_list<LanguageText> texts, std::string_view fallback) {
  // Owns the bytes that `wanted` points into, so it must outlive the loop.
  const QByteArray code = canonicalCode(languageCode).toUtf8();
  const std::string_view wanted(code.constData(), static_cast<std::size_t>(code.size()));
  // The fallback entry is only remembered, because a match may still follow it: for "ru" with the
  // fallback "en", the loop notes the English entry on its way and returns the Russian one.
  const LanguageText* fallbackText = nullptr;
  for (const LanguageText& entry : texts) {
    if (entry.language == wanted)
      return QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
    if (entry.language == fallback) fallbackText = &entry;
  }
  // Null only when a table lacks its own fallback language; the label is then empty.
  if (fallbackText == nullptr) return {};
  return QString::fromUtf8(fallbackText->text.data(), static_cast<qsizetype>(fallbackText->text.size()));
}

std::optional<QDateTime> completedAt(const PackageSyncObservation& observation) {
  // A missing time stays missing, so it cannot be taken for the epoch, 0 ms.
  if (!observation.lastCompletedAt) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(observation.lastCompletedAt->millisecondsSinceEpoch(), Qt::UTC);
}

}  // namespace

PackageSyncPhase shellChromeSyncPhase(const ShellChromeInputs& inputs) {
  PackageSyncPhaseInputs phase;
  phase.readFailed = inputs.syncReadFailed;
  // Only counts above zero raise a flag, so a count of -1 reads as no work.
  phase.conflicted = inputs.parkedOperationCount > 0;
  phase.pending = inputs.pendingOperationCount > 0 || inputs.durabilityPending ||
                  inputs.heartbeatSyncStatus == HeartbeatSyncStatus::queuedOffline;
  phase.offline = inputs.offline;
  phase.observation = inputs.observation;
  // The view model keeps only the signed-in account's observation.
  phase.accountUserId = inputs.observation.userId.value_or(std::string());
  // Both ids are now equal, and both are the empty string when the observation has no user, so the
  // chooser never sees two different accounts.
  phase.observation.userId = phase.accountUserId;
  return choosePackageSyncPhase(phase);
}

QString shellChromeActiveDevicesLabel(const QString& languageCode, std::int64_t count) {
  const QString code = canonicalCode(languageCode);
  // Built once, on the first call. C++ requires designated initializers in the fields' declaration
  // order, so `.other` comes first. Russian gives no further form: 5 and 11 read with `.other`.
  static const std::initializer_list<std::pair<std::string_view, PluralTexts>> kForms = {
      {"ru",
       {.other = "{count} активных устройств",
        .one = "{count} активное устройство",
        .few = "{count} активных устройства"}},
      {"ar", {.other = "{count} جهاز نشط", .one = "جهاز نشط واحد", .two = "جهازان نشطان", .few = "{count} أجهزة نشطة"}},
      {"zh", {.other = "{count} 台活跃设备"}},
      {"ja", {.other = "アクティブなデバイス {count} 台"}},
      {"ko", {.other = "활성 기기 {count}대"}},
      {"it", {.other = "{count} dispositivi attivi", .one = "{count} dispositivo attivo"}},
      {"fr", {.other = "{count} appareils actifs", .one = "{count} appareil actif"}},
      {"de", {.other = "{count} aktive Geräte", .one = "{count} aktives Gerät"}},
      {"es", {.other = "{count} dispositivos activos", .one = "{count} dispositivo activo"}},
      {"pt", {.other = "{count} dispositivos ativos", .one = "{count} dispositivo ativo"}},
      {"en", {.other = "{count} active devices", .one = "{count} active device"}},
  };
  const QByteArray wanted = code.toUtf8();
  const std::string_view language(wanted.constData(), static_cast<std::size_t>(wanted.size()));
  const PluralTexts* english = nullptr;
  for (const auto& [tag, forms] : kForms) {
    if (tag == language) return pluralText(language, count, forms);
    if (tag == "en") english = &forms;
  }
  // "en" is passed in place of the wanted code so that the plural rule and the forms belong to one
  // language: "nl" with 1 gives "1 active device". The dereference relies on the table keeping its
  // "en" row.
  return pluralText("en", count, *english);
}

QString shellChromeSignOutLabel(const QString& languageCode) {
  // The table must keep its "it" row, which `choose` needs for every unlisted language here.
  return choose(languageCode,
                {{"ar", "تسجيل الخروج"},
                 {"de", "Abmelden"},
                 {"en", "Sign out"},
                 {"es", "Cerrar sesión"},
                 {"fr", "Se déconnecter"},
                 {"it", "Esci"},
                 {"ja", "ログアウト"},
                 {"ko", "로그아웃"},
                 {"pt", "Sair"},
                 {"ru", "Выйти"},
                 {"zh", "退出登录"}},
                "it");
}

QString shellChromeChannelsLabel(const QString& languageCode) {
  return choose(languageCode,
                {{"ar", "القنوات والإشعارات"},
                 {"de", "Kanäle & Benachrichtigungen"},
                 {"en", "Channels & Notifications"},
                 {"es", "Canales y notificaciones"},
                 {"fr", "Canaux et notifications"},
                 {"it", "Canali e notifiche"},
                 {"ja", "チャネルと通知"},
                 {"ko", "채널 및 알림"},
                 {"pt", "Canais e notificações"},
                 {"ru", "Каналы и уведомления"},
                 {"zh", "渠道与通知"}},
                "en");
}

QString shellChromeSupportLabel(const QString& languageCode) {
  return choose(languageCode,
                {{"ar", "الدعم والتذاكر"},
                 {"de", "Support & Tickets"},
                 {"en", "Support & Tickets"},
                 {"es", "Soporte y tickets"},
                 {"fr", "Assistance et tickets"},
                 {"it", "Assistenza e ticket"},
                 {"ja", "サポートとチケット"},
                 {"ko", "지원 및 티켓"},
                 {"pt", "Suporte e tickets"},
                 {"ru", "Поддержка и обращения"},
                 {"zh", "支持与工单"}},
                "en");
}

ShellChromeBadge shellChromeKycBadge(const ZelvaneLocalizations& localizations, ZelvaneKycOperationalStatus status) {
  switch (status) {
    case ZelvaneKycOperationalStatus::verified:
      return {localizations.profileKycVerifiedBadge(), ZdsTone::success};
    case ZelvaneKycOperationalStatus::complete:
      return {localizations.profileKycCompleteBadge(), ZdsTone::success};
    // A status added to the enum later also lands here until it gets its own case.
    default:
      return {localizations.profileKycPendingBadge(), ZdsTone::warning};
  }
}

double shellChromeFittedSyncScale(double widestWordWidth, double naturalWidth, double availableWidth) {
  // A word of 80 needs 80 + 18 = 98, so a width of 98 still gives 1.0, even for a label 300 wide
  // in all.
  if (widestWordWidth + kShellChromeSyncDotAllowance <= availableWidth) return 1.0;
  // Keeps the division below from a zero or negative width: no room gives 0, and a label without
  // width gives 1.
  if (naturalWidth <= 0 || availableWidth <= 0) return availableWidth <= 0 ? 0.0 : 1.0;
  // The minimum stops growth: a natural width of 50 in 100 would otherwise give 2.
  return std::min(1.0, availableWidth / naturalWidth);
}

ShellChromeStatus ShellChromeStatus::of(const ShellChromeInputs& inputs, const ZelvaneLocalizations& localizations) {
  ShellChromeStatus status;
  status.phase = shellChromeSyncPhase(inputs);
  // Passed on in every phase; the localized text decides whether a date appears.
  const std::optional<QDateTime> completed = completedAt(inputs.observation);
  status.syncLabel = localizations.packageSyncLabel(status.phase, completed);
  status.syncComplete = status.phase == PackageSyncPhase::complete;
  status.syncTone = status.syncComplete ? ZdsTone::success : ZdsTone::warning;
  status.lastObservation = localizations.packageSyncLastObservation(status.phase, completed);
  const QString code = localizations.locale().languageCode();
  status.activeDevicesLabel = shellChromeActiveDevicesLabel(code, inputs.activeDeviceCount);
  status.displayName = inputs.displayName;
  status.badge = shellChromeKycBadge(localizations, inputs.kycStatus);
  // Needs the name and the badge set above, so it comes last.
  status.accountLabel =
      QStringList{localizations.userAvatarLabel(), status.displayName, status.badge.label}.join(QStringLiteral(", "));
  return status;
}

}  // namespace zelvane
