// What the devices screen computes from the server's device records: the
// `AuthorizedDevice` values of the view model (platform label, last-access
// label, role, status, current device first), the glyph of a device, its
// status pill and the summary title. The profile page's devices section
// uses the glyph choice too.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/devices/zelvane_device.h"
#include "app/core/utc_instant.h"
#include "app/design/zds_colors.h"
#include "app/records/devices/authorized_device.h"
#include "app/settings/devices/devices_copy.h"

namespace zelvane {

// The screen's load state, in this order.
enum class DevicesLoadState { loading, ready, offline, error };

// "Android", "iOS", "Desktop", "PWA Browser" for the four client types the
// server names; the copy's generic device name for any other.
std::string authorizedDevicePlatformLabel(std::string_view clientType, const DevicesCopy& copy);

// "Now" for the current device; "Last access unknown" without a heartbeat;
// else minutes (at least 1) below one hour, hours (at least 1) below one
// day, then days clamped to 1..3650. Whole units, truncated; a heartbeat in
// the future counts as one minute ago.
std::string lastAccessLabel(bool isCurrent, std::optional<UtcInstant> lastHeartbeatAt, UtcInstant now,
                            const DevicesCopy& copy);

// Every record as an AuthorizedDevice, the current session's device(s)
// first, each group in the server's order.
std::vector<AuthorizedDevice> mapBackendDevices(const std::vector<ZelvaneDevice>& devices,
                                                std::string_view currentDeviceId, std::string_view languageCode,
                                                UtcInstant now);

// The glyph of the device's platform label: "phone" (android, ios,
// telefono), else "laptop" (desktop, windows, mac), else "globe" (pwa,
// browser), else "devicePair"; the first match wins.
QString authorizedDeviceGlyph(const AuthorizedDevice& device);

struct DeviceStatusPill {
  std::string_view label;
  ZdsTone tone = ZdsTone::success;
};
// "Revoked" (warning) for a revoked device; `thisDeviceLabel` (success) for
// the current device, so it reads as the profile page names it; "Primary"
// (success) for another primary device; "Secondary" (success) for any other.
// Devices have no read-only status, so the read-only pill never shows. The
// label may view `thisDeviceLabel`, which must outlive it.
DeviceStatusPill statusPill(const AuthorizedDevice& device, const DevicesCopy& copy, std::string_view thisDeviceLabel);

// The title, " · " and the number of devices that are not revoked once the
// list is ready; the plain title otherwise.
std::string devicesSummaryTitle(const DevicesCopy& copy, DevicesLoadState state, int activeDeviceCount);

}  // namespace zelvane
