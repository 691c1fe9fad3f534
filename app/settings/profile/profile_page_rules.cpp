/*
 * Decides what the profile page shows, as functions that keep no state between calls. One group
 * fixes the order, names and columns of the sections; the other turns model values into finished
 * texts and tones for the hero, the device rows, the sync rows and the export message. The page
 * calls the second group with its current localizations whenever it reads the model, so the
 * results are in one language and must be rebuilt when it changes.
 */
#include "app/settings/profile/profile_page_rules.h"

#include <QStringList>

#include <string_view>

#include "app/settings/devices/devices_copy.h"
#include "app/settings/devices/devices_screen_rules.h"

namespace zelvane {

namespace {

// The view model's placeholder for this installation before the devices are
// read: fixed Italian texts the page words in its own language.
constexpr std::string_view kPlaceholderDeviceId = "current-device";
constexpr std::string_view kPlaceholderDeviceName = "Questo dispositivo";
constexpr std::string_view kPlaceholderPlatform = "Windows/PWA";
constexpr std::string_view kPlaceholderActivity = "Attivo ora";

// All four fields must match. A record with the placeholder id but another name or activity counts
// as real and keeps its own labels in the subtitle.
bool isPlaceholderDevice(const AuthorizedDevice& device) {
  return device.id == kPlaceholderDeviceId && device.name == kPlaceholderDeviceName &&
         device.platformLabel == kPlaceholderPlatform && device.activityLabel == kPlaceholderActivity;
}

// Passes the length along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

const std::array<ProfileSection, kProfileSectionCount>& profileSectionOrder() {
  // The single source of the order: the column lists and the page's section names are filtered
  // from it. Each section must appear exactly once; with an entry too few, the array would
  // silently fill up with the enumerator numbered zero.
  static const std::array<ProfileSection, kProfileSectionCount> order = {
      ProfileSection::identityDocuments, ProfileSection::authorizedDevices, ProfileSection::multiFactor,
      ProfileSection::recoveryContacts,  ProfileSection::appLock,           ProfileSection::syncAndExport,
      ProfileSection::passwordRekey,     ProfileSection::referral,          ProfileSection::accountDeletion,
  };
  return order;
}

// These names are also lookup keys: the page finds a hosted section by comparing them with the
// name the view passes in. Changing one means changing the view too.
QString profileSectionName(ProfileSection section) {
  switch (section) {
    case ProfileSection::identityDocuments:
      return QStringLiteral("identityDocuments");
    case ProfileSection::authorizedDevices:
      return QStringLiteral("authorizedDevices");
    case ProfileSection::multiFactor:
      return QStringLiteral("multiFactor");
    case ProfileSection::recoveryContacts:
      return QStringLiteral("recoveryContacts");
    case ProfileSection::appLock:
      return QStringLiteral("appLock");
    case ProfileSection::syncAndExport:
      return QStringLiteral("syncAndExport");
    case ProfileSection::passwordRekey:
      return QStringLiteral("passwordRekey");
    case ProfileSection::referral:
      return QStringLiteral("referral");
    case ProfileSection::accountDeletion:
      return QStringLiteral("accountDeletion");
  }
  return {};
}

bool profilePageIsWide(double availableWidth) { return availableWidth >= kProfileWideMinimumWidth; }

// A section not listed here falls into the left column, so a new one belonging on the right must
// be added to the cases.
ProfileColumn profileSectionColumn(ProfileSection section) {
  switch (section) {
    case ProfileSection::recoveryContacts:
    case ProfileSection::appLock:
    case ProfileSection::syncAndExport:
    case ProfileSection::referral:
      return ProfileColumn::right;
    default:
      return ProfileColumn::left;
  }
}

// Keeps the page order within the column: the right one gives recoveryContacts, appLock,
// syncAndExport, referral.
std::vector<ProfileSection> profileColumnSections(ProfileColumn column) {
  std::vector<ProfileSection> sections;
  for (ProfileSection section : profileSectionOrder()) {
    if (profileSectionColumn(section) == column) sections.push_back(section);
  }
  return sections;
}

bool profileKycVerified(ZelvaneKycOperationalStatus status) {
  return status == ZelvaneKycOperationalStatus::verified || status == ZelvaneKycOperationalStatus::complete;
}

// Takes the first letters of the first and last words, skipping those between: " one two  three "
// gives "OT", "one" gives "O", and a blank name gives an empty string. simplified() also turns
// tabs and repeated spaces into single spaces.
QString profileInitials(const QString& displayName) {
  const QStringList words = displayName.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return {};
  QString initials = words.first().left(1).toUpper();
  if (words.size() > 1) initials += words.last().left(1).toUpper();
  return initials;
}

ProfileHeroTexts profileHeroTexts(const ZelvaneLocalizations& texts, const ProfileKycBadgeLabel& badgeLabel,
                                  ZelvaneKycOperationalStatus status, const QString& displayName,
                                  const std::optional<std::string>& email,
                                  const std::optional<std::string>& residence) {
  ProfileHeroTexts hero;
  hero.verified = profileKycVerified(status);
  hero.badge = badgeLabel ? badgeLabel(texts, status) : QString();
  hero.badgeTone = hero.verified ? ZdsTone::success : ZdsTone::warning;
  hero.displayName = displayName;
  hero.initials = profileInitials(displayName);
  // An empty string is treated like a missing value, so when these optionals are set they hold
  // text.
  if (email && !email->empty()) hero.email = QString::fromStdString(*email);
  if (residence && !residence->empty()) hero.wideMeta = QString::fromStdString(*residence);
  return hero;
}

namespace {

// A server record's kind and activity in the page's language; the labels of
// other records (a paired device's, the devices page's) are written in it already.
QString deviceKindText(const std::string& label, const ZelvaneLocalizations& texts) {
  return label == kAuthorizedDeviceClientKind ? texts.profileDeviceClientKind() : QString::fromStdString(label);
}

// Recognises the two server forms, the fixed never-synced label and a lead followed by a time. For
// the latter, what follows the lead is put unchanged in place of {time} in the translated
// sentence. Any other label passes through as it is.
QString deviceActivityText(const std::string& label, const ZelvaneLocalizations& texts) {
  if (label == kAuthorizedDeviceNeverSynced) return texts.profileDeviceNeverSynced();
  if (label.starts_with(kAuthorizedDeviceLastSyncLead)) {
    const QString time = QString::fromStdString(label.substr(kAuthorizedDeviceLastSyncLead.size()));
    return texts.profileDeviceLastSync().replace(QStringLiteral("{time}"), time);
  }
  return QString::fromStdString(label);
}

}  // namespace

std::vector<ProfileDeviceRow> profileDeviceRows(const std::vector<AuthorizedDevice>& devices,
                                                const ZelvaneLocalizations& texts) {
  const DevicesCopy& copy = DevicesCopy::fromLanguage(texts.locale().languageCode().toStdString());
  std::vector<ProfileDeviceRow> rows;
  for (const AuthorizedDevice& device : devices) {
    // The first devices in the model's order are kept and the rest dropped, with no sorting, so
    // the caller's order decides which ones appear.
    if (rows.size() == kProfileListedDeviceCount) break;
    ProfileDeviceRow row;
    row.id = QString::fromStdString(device.id);
    row.glyph = authorizedDeviceGlyph(device);
    // The placeholder id alone is enough here, even when isCurrent is false. The subtitle below
    // needs the stricter match on all four fields.
    const bool current = device.isCurrent || device.id == kPlaceholderDeviceId;
    row.title = current ? texts.profileCurrentDeviceTitle() : QString::fromStdString(device.name);
    if (isPlaceholderDevice(device)) {
      row.subtitle = QStringLiteral("Desktop · ") + fromUtf8(copy.lastAccessNow);
    } else {
      row.subtitle = deviceKindText(device.platformLabel, texts) + QStringLiteral(" · ") +
                     deviceActivityText(device.activityLabel, texts);
    }
    // Only a revoked device is singled out; every other status gets the synced badge.
    if (device.status == AuthorizedDeviceStatus::revoked) {
      row.badge = texts.profileRevokedBadge();
      row.badgeTone = ZdsTone::warning;
    } else {
      row.badge = texts.profileSyncedBadge();
      row.badgeTone = ZdsTone::success;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The phase alone decides both tones, while being offline affects only the network title and
// subtitle. For example, offline with a complete phase shows the offline title beside a success
// tone.
ProfileSyncRows profileSyncRows(const ZelvaneLocalizations& texts, PackageSyncPhase phase, const QString& phaseLabel,
                                bool offline, std::int64_t pendingOperationCount) {
  const bool complete = phase == PackageSyncPhase::complete;
  ProfileSyncRows rows;
  rows.stateSubtitle = phaseLabel;
  rows.statePill = complete ? texts.profileSyncedBadge() : phaseLabel;
  rows.stateTone = complete ? ZdsTone::success : ZdsTone::warning;
  rows.networkTitle = offline ? texts.pwaOffline() : texts.pwaOnline();
  // Waiting operations take precedence over the network text: offline with 3 pending gives the
  // pending sentence for 3, and offline with 0 gives the offline sentence.
  if (pendingOperationCount >= 1) {
    rows.networkSubtitle = texts.pwaPendingSyncBody(pendingOperationCount);
  } else {
    rows.networkSubtitle = offline ? texts.pwaOfflineBody() : texts.pwaOnlineBody();
  }
  rows.networkPill = phaseLabel;
  rows.networkTone = complete ? ZdsTone::success : ZdsTone::warning;
  return rows;
}

// The code must match an entry exactly: "pt" finds its wording, while "en" or "pt-BR" gets the
// English text at the end.
QString recoveryAddViaChannelsLabel(const QString& languageCode) {
  struct Wording {
    const char* code;
    const char* text;
  };
  static constexpr Wording wordings[] = {
      {"it", "Aggiungi da Canali e notifiche"},
      {"fr", "Ajouter depuis Canaux et notifications"},
      {"de", "Über Kanäle & Benachrichtigungen hinzufügen"},
      {"es", "Añadir desde Canales y notificaciones"},
      {"zh", "从渠道与通知中添加"},
      {"ja", "チャネルと通知から追加"},
      {"pt", "Adicionar em Canais e notificações"},
      {"ko", "채널 및 알림에서 추가"},
      {"ru", "Добавить в разделе «Каналы и уведомления»"},
      {"ar", "أضف من القنوات والإشعارات"},
  };
  for (const Wording& wording : wordings) {
    // The codes are plain ASCII, so a Latin-1 comparison suffices, but the wordings hold other
    // scripts and must be decoded as UTF-8.
    if (languageCode == QLatin1String(wording.code)) return QString::fromUtf8(wording.text);
  }
  return QStringLiteral("Add from Channels & Notifications");
}

QString profileExportSnackText(const ZelvaneLocalizations& texts, const VaultExportArtifact& artifact,
                               const QString& readyText) {
  // The ready text is used only when nothing was skipped. With 5 exported and 2 skipped, it is
  // ignored and the partial message receives 5 and 2.
  if (artifact.skippedCount < 1) return readyText;
  return texts.profileEncryptedKitPartial(artifact.exportedAssetCount, artifact.skippedCount);
}

}  // namespace zelvane
