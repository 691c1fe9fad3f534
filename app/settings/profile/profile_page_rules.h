// What the profile page computes from the view model: the order of its nine
// sections and their column on wide pages, when the page is wide, the hero's
// texts, the rows of the authorized-devices and synchronization groups, the
// channels hint of the contacts group and the export's snack bar text.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/design/zds_colors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/vault_export_artifact.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

// The page's sections in their order on a narrow page.
enum class ProfileSection {
  identityDocuments,
  authorizedDevices,
  multiFactor,
  recoveryContacts,
  appLock,
  syncAndExport,
  passwordRekey,
  referral,
  accountDeletion,
};
inline constexpr int kProfileSectionCount = 9;
const std::array<ProfileSection, kProfileSectionCount>& profileSectionOrder();
// The section's stable name ("identityDocuments", ...), as the view keys it.
QString profileSectionName(ProfileSection section);

// A page is wide from 760 logical pixels of available width on.
inline constexpr double kProfileWideMinimumWidth = 760;
bool profilePageIsWide(double availableWidth);

// On a wide page: identity documents, devices, multi-factor, rekey and
// deletion on the left; contacts, app lock, synchronization and referral
// on the right, each column in the page's order.
enum class ProfileColumn { left, right };
ProfileColumn profileSectionColumn(ProfileSection section);
std::vector<ProfileSection> profileColumnSections(ProfileColumn column);

// The hero: the identity-verification badge, the e-mail (none without an
// account e-mail: no made-up address stands in) and, on wide pages, the meta
// line (the residence when the view model has one).
struct ProfileHeroTexts {
  bool verified = false;
  QString badge;
  ZdsTone badgeTone = ZdsTone::warning;
  QString displayName;
  QString initials;
  std::optional<QString> email;
  std::optional<QString> wideMeta;
};
using ProfileKycBadgeLabel = std::function<QString(const ZelvaneLocalizations&, ZelvaneKycOperationalStatus)>;
// Verified or complete count as verified.
bool profileKycVerified(ZelvaneKycOperationalStatus status);
// Up to two initials: the first letters of the first and the last word.
QString profileInitials(const QString& displayName);
ProfileHeroTexts profileHeroTexts(const ZelvaneLocalizations& texts, const ProfileKycBadgeLabel& badgeLabel,
                                  ZelvaneKycOperationalStatus status, const QString& displayName,
                                  const std::optional<std::string>& email, const std::optional<std::string>& residence);

// One row of the authorized-devices group.
struct ProfileDeviceRow {
  QString id;
  QString glyph;
  QString title;
  QString subtitle;
  QString badge;
  ZdsTone badgeTone = ZdsTone::success;
  bool operator==(const ProfileDeviceRow&) const = default;
};
// At most this many devices are listed; the title counts them all.
inline constexpr std::size_t kProfileListedDeviceCount = 3;
// The first three devices in list order. This installation's row is titled
// `profileCurrentDeviceTitle` (the device the view model flags current, or
// the one with the id "current-device"); every other device keeps its name.
// The subtitle joins the platform and the activity with " · "; the view
// model's placeholder for this installation (shown until the devices are
// read) gets them in the page's language. Revoked devices get the warning
// pill `profileRevokedBadge`, all others the success pill `profileSyncedBadge`.
std::vector<ProfileDeviceRow> profileDeviceRows(const std::vector<AuthorizedDevice>& devices,
                                                const ZelvaneLocalizations& texts);

// The two status rows of the synchronization group.
struct ProfileSyncRows {
  QString stateSubtitle;
  QString statePill;
  ZdsTone stateTone = ZdsTone::warning;
  QString networkTitle;
  QString networkSubtitle;
  QString networkPill;
  ZdsTone networkTone = ZdsTone::warning;
};
ProfileSyncRows profileSyncRows(const ZelvaneLocalizations& texts, PackageSyncPhase phase, const QString& phaseLabel,
                                bool offline, std::int64_t pendingOperationCount);

// The hint of the recovery e-mail and Telegram rows: one wording each for
// "it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru" and "ar"; English for
// every other code.
QString recoveryAddViaChannelsLabel(const QString& languageCode);

// The snack bar after an export: with nothing skipped the vault screen's
// ready text (`readyText`, of the same language), else
// `profileEncryptedKitPartial` with the exported and the skipped count.
QString profileExportSnackText(const ZelvaneLocalizations& texts, const VaultExportArtifact& artifact,
                               const QString& readyText);

}  // namespace zelvane
