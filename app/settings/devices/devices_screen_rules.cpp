/*
 * Turns the server's device records into the ordered, labelled entries of the devices screen, then
 * picks the glyph, pill and summary title for them. The mapping comes first: it fixes the platform
 * label, role and status that the glyph and pill choices read later. The functions keep no state,
 * and the time is passed in, so equal arguments give equal labels.
 */
#include "app/settings/devices/devices_screen_rules.h"

#include <algorithm>
#include <cctype>

namespace zelvane {
namespace {

constexpr std::int64_t kMicrosPerMinute = 60'000'000;
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kMaxDays = 3650;

// Lowers byte by byte. The cast matters because std::tolower is undefined for a negative char,
// which a UTF-8 byte can be.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&text](std::string_view part) { return text.find(part) != std::string::npos; });
}

}  // namespace

// Matches are exact and case-sensitive; an empty or unknown client type gets the generic name from
// the copy.
std::string authorizedDevicePlatformLabel(std::string_view clientType, const DevicesCopy& copy) {
  if (clientType == "android") return "Android";
  if (clientType == "ios") return "iOS";
  if (clientType == "desktop") return "Desktop";
  if (clientType == "pwa_browser") return "PWA Browser";
  return std::string(copy.genericDeviceName);
}

std::string lastAccessLabel(bool isCurrent, std::optional<UtcInstant> lastHeartbeatAt, UtcInstant now,
                            const DevicesCopy& copy) {
  // Tested before the heartbeat, so the current device reads as accessed now even when it has
  // none.
  if (isCurrent) return std::string(copy.lastAccessNow);
  if (!lastHeartbeatAt) return std::string(copy.lastAccessUnknown);
  const std::int64_t elapsed = now.microsecondsSinceEpoch() - lastHeartbeatAt->microsecondsSinceEpoch();
  const std::int64_t minutes = elapsed / kMicrosPerMinute;
  // Division drops the remainder: 59 min 59 s gives 59 minutes, 90 minutes gives 1 hour below. The
  // floor of 1 covers a heartbeat seconds old, and one ahead of `now`, whose elapsed time is
  // negative.
  if (minutes < 60) return copy.minutesAgo(std::max<std::int64_t>(minutes, 1));
  const std::int64_t hours = elapsed / kMicrosPerHour;
  if (hours < 24) return copy.hoursAgo(std::max<std::int64_t>(hours, 1));
  return copy.daysAgo(std::clamp<std::int64_t>(elapsed / kMicrosPerDay, 1, kMaxDays));
}

// Puts the current device first and keeps the server's order for the rest. When no id matches
// `currentDeviceId`, the result is simply the server's order.
std::vector<AuthorizedDevice> mapBackendDevices(const std::vector<ZelvaneDevice>& devices,
                                                std::string_view currentDeviceId, std::string_view languageCode,
                                                UtcInstant now) {
  const DevicesCopy& copy = DevicesCopy::fromLanguage(languageCode);
  std::vector<AuthorizedDevice> current;
  std::vector<AuthorizedDevice> others;
  for (const ZelvaneDevice& record : devices) {
    AuthorizedDevice device;
    device.id = record.deviceId;
    device.name = record.label;
    device.platformLabel = authorizedDevicePlatformLabel(record.clientType, copy);
    device.isCurrent = record.deviceId == currentDeviceId;
    device.activityLabel = lastAccessLabel(device.isCurrent, record.lastHeartbeatAt, now, copy);
    device.role = device.isCurrent ? AuthorizedDeviceRole::primary : AuthorizedDeviceRole::secondary;
    device.status = record.active ? AuthorizedDeviceStatus::active : AuthorizedDeviceStatus::revoked;
    (device.isCurrent ? current : others).push_back(std::move(device));
  }
  current.insert(current.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return current;
}

// Works from the platform label, not the client type, so a changed label can change the glyph.
// Search parts must be lower case because the label is lowered first: "iOS" becomes "ios" and
// gives the phone.
QString authorizedDeviceGlyph(const AuthorizedDevice& device) {
  const std::string label = lowered(device.platformLabel);
  if (containsAny(label, {"android", "ios", "telefono"})) return QStringLiteral("phone");
  if (containsAny(label, {"desktop", "windows", "mac"})) return QStringLiteral("laptop");
  if (containsAny(label, {"pwa", "browser"})) return QStringLiteral("globe");
  return QStringLiteral("devicePair");
}

DeviceStatusPill statusPill(const AuthorizedDevice& device, const DevicesCopy& copy, std::string_view thisDeviceLabel) {
  // Revocation outranks the rest, so a revoked current device shows the revoked pill.
  if (device.status == AuthorizedDeviceStatus::revoked) return {copy.revokedPill, ZdsTone::warning};
  if (device.isCurrent) return {thisDeviceLabel, ZdsTone::success};
  // Not reached for devices from mapBackendDevices, which gives the primary role only to the
  // current one.
  if (device.role == AuthorizedDeviceRole::primary) return {copy.primaryPill, ZdsTone::success};
  return {copy.secondaryPill, ZdsTone::success};
}

std::string devicesSummaryTitle(const DevicesCopy& copy, DevicesLoadState state, int activeDeviceCount) {
  // Outside `ready` the count is left out, as the list may not have been read yet.
  if (state != DevicesLoadState::ready) return std::string(copy.title);
  return std::string(copy.title) + " · " + std::to_string(activeDeviceCount);
}

}  // namespace zelvane
