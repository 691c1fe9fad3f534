// What the home shell shows around its pages: the package-sync status with its
// tone and last-observation line, the active-devices label, the
// identity-verification badge, the account summary's texts, and the shell's
// own per-language labels (sign out, channels, support). Plain values over
// plain inputs; the shell fills the inputs from the view model at every build.
#pragma once

#include <QString>

#include <cstdint>

#include "app/design/zds_colors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/heartbeat_status.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

// The view-model values the chrome reads.
struct ShellChromeInputs {
  // The last read of the offline queue's counts failed.
  bool syncReadFailed = false;
  // Queued operations parked for conflict review.
  std::int64_t parkedOperationCount = 0;
  // Queued offline operations not yet sent.
  std::int64_t pendingOperationCount = 0;
  // Some asset's check-in durability is not yet committed.
  bool durabilityPending = false;
  HeartbeatSyncStatus heartbeatSyncStatus = HeartbeatSyncStatus::notStarted;
  bool offline = false;
  // Already the signed-in account's (the view model blanks another's).
  PackageSyncObservation observation{};
  std::int64_t activeDeviceCount = 0;
  QString displayName;
  ZelvaneKycOperationalStatus kycStatus = ZelvaneKycOperationalStatus::pending;
};

// The first matching rule wins: read failure, parked operations, pending work
// (queued operations, uncommitted durability, a check-in queued offline),
// offline, then what the last observation says.
PackageSyncPhase shellChromeSyncPhase(const ShellChromeInputs& inputs);

// "1 active device" / "N active devices" in the language of the code, with
// its own plural forms (three in Russian, four in Arabic, one in Chinese,
// Japanese and Korean); English for a language outside the eleven.
QString shellChromeActiveDevicesLabel(const QString& languageCode, std::int64_t count);
// "Sign out" for English only; Italian "Esci" for Italian and every language
// outside the eleven.
QString shellChromeSignOutLabel(const QString& languageCode);
// "Channels & Notifications", English outside the eleven.
QString shellChromeChannelsLabel(const QString& languageCode);
// "Support & Tickets", English outside the eleven.
QString shellChromeSupportLabel(const QString& languageCode);

struct ShellChromeBadge {
  QString label;
  ZdsTone tone = ZdsTone::warning;
};
// Verified and complete have their own texts in the success tone; every
// other status reads "in review" in the warning tone.
ShellChromeBadge shellChromeKycBadge(const ZelvaneLocalizations& localizations, ZelvaneKycOperationalStatus status);

// The width of the widest word plus this must fit, else the fitted sync
// status is scaled down (the status dot and its gap).
inline constexpr double kShellChromeSyncDotAllowance = 18;
// The scale of the fitted sync status: below 1 only when its widest word
// (plus the dot) does not fit the available width; then the whole one-line
// status is shrunk to that width.
double shellChromeFittedSyncScale(double widestWordWidth, double naturalWidth, double availableWidth);

// Everything the chrome shows, for one build.
struct ShellChromeStatus {
  PackageSyncPhase phase = PackageSyncPhase::unknown;
  QString syncLabel;
  bool syncComplete = false;
  ZdsTone syncTone = ZdsTone::warning;
  QString lastObservation;
  QString activeDevicesLabel;
  QString displayName;
  ShellChromeBadge badge;
  // "User profile", the display name and the badge, joined by ", ".
  QString accountLabel;

  static ShellChromeStatus of(const ShellChromeInputs& inputs, const ZelvaneLocalizations& localizations);
};

}  // namespace zelvane
