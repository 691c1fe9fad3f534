// The devices screen's rules without a view: last-access labels at the
// edges of each unit, platform labels and glyphs, the mapping with the
// current device first, the status pills, and the summary title.
#include "app/settings/devices/devices_screen_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// The one "now" of these tests, fixed so that every age below is exact to the microsecond. The
// JSON record further down carries 11:00:00Z as its heartbeat, one hour before this instant, so
// changing the value changes that test's expected label too.
const UtcInstant kNow = UtcInstant::fromSeconds(1798459200);  // 2026-12-28T12:00:00Z

TEST(DevicesLastAccessLabelTest, EachUnitAtItsEdges) {
  const DevicesCopy& english = DevicesCopy::fromLanguage("en");
  struct Case {
    const char* name;
    bool isCurrent;
    // Signed: a negative value puts the heartbeat after kNow, which is how the future case is
    // made.
    std::optional<Duration> ago;  // none: no heartbeat
    const char* label;
  };
  // The pairs around each edge pin truncation rather than rounding: 59 min 59 s is 3599 s and
  // stays "59 min ago", and 47 h 59 min is one whole day. Twenty years is 20 * 365 + 5 = 7305 days
  // and ends at the upper clamp of 3650.
  const std::vector<Case> cases = {
      {"current device, even with an old heartbeat", true, Duration(48h), "Now"},
      {"current device without a heartbeat", true, std::nullopt, "Now"},
      {"no heartbeat", false, std::nullopt, "Last access unknown"},
      {"a heartbeat in the future", false, -Duration(10min), "1 min ago"},
      {"just now", false, Duration(0), "1 min ago"},
      {"59 s", false, Duration(59s), "1 min ago"},
      {"2 min", false, Duration(2min), "2 min ago"},
      {"59 min 59 s", false, Duration(59min + 59s), "59 min ago"},
      {"one microsecond short of an hour", false, Duration(1h) - Duration(1), "59 min ago"},
      {"exactly 60 min", false, Duration(60min), "1 h ago"},
      {"23 h 59 min", false, Duration(23h + 59min), "23 h ago"},
      {"exactly 24 h", false, Duration(24h), "1 d ago"},
      {"47 h 59 min", false, Duration(47h + 59min), "1 d ago"},
      {"3650 days", false, Duration(3650 * 24h), "3650 d ago"},
      {"twenty years", false, Duration(20 * 365 * 24h + 5 * 24h), "3650 d ago"},
  };
  for (const Case& c : cases) {
    std::optional<UtcInstant> heartbeat;
    // Without an age the optional stays empty, which is the input for the no-heartbeat label and
    // differs from an age of zero.
    if (c.ago) heartbeat = kNow - *c.ago;
    EXPECT_EQ(lastAccessLabel(c.isCurrent, heartbeat, kNow, english), c.label) << c.name;
  }
  // The unit arithmetic is the same in each language; this checks that the words around the number
  // come from the copy passed in.
  const DevicesCopy& italian = DevicesCopy::fromLanguage("it");
  EXPECT_EQ(lastAccessLabel(false, kNow - Duration(3h), kNow, italian), "3 h fa");
}

TEST(DevicesPlatformTest, LabelsAndGlyphsOfTheClientTypes) {
  const DevicesCopy& english = DevicesCopy::fromLanguage("en");
  struct Case {
    const char* clientType;
    const char* label;
    const char* glyph;
  };
  // Client types match as whole strings: "windows_desktop" contains "desktop" and still gets the
  // generic name. The glyph is then chosen from that label, not from the client type, so it falls
  // through to "devicePair" as well.
  const std::vector<Case> cases = {
      {"android", "Android", "phone"},
      {"ios", "iOS", "phone"},
      {"desktop", "Desktop", "laptop"},
      {"pwa_browser", "PWA Browser", "globe"},
      {"linux", "Zelvane device", "devicePair"},
      {"windows_desktop", "Zelvane device", "devicePair"},
      {"Android", "Zelvane device", "devicePair"},  // the client type is compared as sent
      {"", "Zelvane device", "devicePair"},
  };
  for (const Case& c : cases) {
    // Just the label is filled in, because the glyph depends on nothing else in the device.
    AuthorizedDevice device;
    device.platformLabel = authorizedDevicePlatformLabel(c.clientType, english);
    EXPECT_EQ(device.platformLabel, c.label) << c.clientType;
    EXPECT_EQ(authorizedDeviceGlyph(device).toStdString(), c.glyph) << c.clientType;
  }
}

TEST(DevicesPlatformTest, GlyphTestsRunInOrderOnTheLowerCasedLabel) {
  struct Case {
    const char* label;
    const char* glyph;
  };
  // The words are looked for inside the label, so "MacBook" matches by "mac". Labels holding words
  // of two groups show the order: "WINDOWS/PWA" would be a globe if the browser tests ran before
  // the laptop tests.
  const std::vector<Case> cases = {
      {"Desktop iOS", "phone"},  // the phone tests come first
      {"Telefono di Anna", "phone"},
      {"WINDOWS/PWA", "laptop"},  // the laptop tests come before the browser's
      {"MacBook", "laptop"},
      {"Browser", "globe"},
      {"pwa", "globe"},
      {"Dispositivo Zelvane", "devicePair"},
      {"", "devicePair"},
  };
  for (const Case& c : cases) {
    AuthorizedDevice device;
    device.platformLabel = c.label;
    EXPECT_EQ(authorizedDeviceGlyph(device).toStdString(), c.glyph) << c.label;
  }
}

// Builds a record directly, without the JSON parser. The defaults give an Android device that has
// not sent a heartbeat; fields not set here keep the struct's own defaults.
ZelvaneDevice record(const char* id, const char* label, bool active, const char* clientType = "android",
                     std::optional<UtcInstant> heartbeat = std::nullopt) {
  ZelvaneDevice device;
  device.deviceId = id;
  device.label = label;
  device.clientType = clientType;
  device.active = active;
  device.lastHeartbeatAt = heartbeat;
  return device;
}

TEST(DevicesMappingTest, CurrentDevicesFirstEachGroupInTheServersOrder) {
  // Two records share the id "me" and are separated by others, so the mapping must move both to
  // the front without swapping them or dropping one as a duplicate.
  const std::vector<ZelvaneDevice> records = {
      record("a", "Tablet", true, "android", kNow - Duration(5min)),
      record("me", "This PC", true, "desktop", kNow - Duration(3h)),
      record("b", "Old phone", false, "ios"),
      record("c", "Browser", true, "pwa_browser", kNow - Duration(30h)),
      record("me", "This PC again", true, "desktop"),
  };
  const std::vector<AuthorizedDevice> mapped = mapBackendDevices(records, "me", "en", kNow);
  ASSERT_EQ(mapped.size(), 5u);
  std::vector<std::string> order;
  // Names are compared instead of ids, because the two "me" records could not be told apart by id.
  for (const AuthorizedDevice& device : mapped) order.push_back(device.name);
  EXPECT_EQ(order, (std::vector<std::string>{"This PC", "This PC again", "Tablet", "Old phone", "Browser"}));

  const AuthorizedDevice& current = mapped[0];
  EXPECT_EQ(current.id, "me");
  EXPECT_EQ(current.platformLabel, "Desktop");
  // The record's heartbeat is three hours old; being the current device overrides it.
  EXPECT_EQ(current.activityLabel, "Now");
  EXPECT_EQ(current.role, AuthorizedDeviceRole::primary);
  EXPECT_EQ(current.status, AuthorizedDeviceStatus::active);
  EXPECT_TRUE(current.isCurrent);

  const AuthorizedDevice& tablet = mapped[2];
  EXPECT_EQ(tablet.platformLabel, "Android");
  EXPECT_EQ(tablet.activityLabel, "5 min ago");
  EXPECT_EQ(tablet.role, AuthorizedDeviceRole::secondary);
  EXPECT_FALSE(tablet.isCurrent);

  const AuthorizedDevice& old = mapped[3];
  // The server's active flag decides the status: false becomes revoked, and the device stays in
  // the list.
  EXPECT_EQ(old.status, AuthorizedDeviceStatus::revoked);
  EXPECT_EQ(old.activityLabel, "Last access unknown");
  EXPECT_EQ(mapped[4].activityLabel, "1 d ago");
}

TEST(DevicesMappingTest, ARecordWithoutAClientTypeIsAPwaBrowserInTheLanguageOfTheScreen) {
  // Parsed from JSON because record() above sets a client type each time, while this case needs
  // the field to be absent.
  const Json json = parseJson(R"({"device_id":"d1","user_id":"u1","label":"Laptop","public_key":"k","active":true,)"
                              R"("last_heartbeat_at":"2026-12-28T11:00:00Z"})",
                              "bad record");
  // No record has the id "other", so no device is current and the label is worked out from the
  // heartbeat instead of reading "Now".
  const std::vector<AuthorizedDevice> mapped = mapBackendDevices({ZelvaneDevice::fromJson(json)}, "other", "nl", kNow);
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].platformLabel, "PWA Browser");
  EXPECT_EQ(authorizedDeviceGlyph(mapped[0]), QStringLiteral("globe"));
  EXPECT_EQ(mapped[0].activityLabel, "1 h fa");  // "nl" reads the Italian texts
  const std::vector<AuthorizedDevice> linux =
      mapBackendDevices({record("d2", "Box", true, "linux")}, "other", "nl", kNow);
  // The generic label is translated, and the glyph must not change with it: the Italian text
  // contains none of the words the glyph tests look for.
  EXPECT_EQ(linux[0].platformLabel, "Dispositivo Zelvane");
  EXPECT_EQ(authorizedDeviceGlyph(linux[0]), QStringLiteral("devicePair"));
}

TEST(DevicesStatusPillTest, RevokedThenThisDeviceThenPrimaryThenSecondary) {
  const DevicesCopy& english = DevicesCopy::fromLanguage("en");
  struct Case {
    const char* name;
    AuthorizedDeviceRole role;
    AuthorizedDeviceStatus status;
    bool isCurrent;
    const char* label;
    ZdsTone tone;
  };
  using Role = AuthorizedDeviceRole;
  using Status = AuthorizedDeviceStatus;
  // Each row sets more than one property where it can, to show which wins: revoked beats current,
  // and current beats the role, so a current secondary device reads "This device" and not
  // "Secondary".
  const std::vector<Case> cases = {
      {"revoked current", Role::primary, Status::revoked, true, "Revoked", ZdsTone::warning},
      {"revoked other", Role::secondary, Status::revoked, false, "Revoked", ZdsTone::warning},
      {"current", Role::secondary, Status::active, true, "This device", ZdsTone::success},
      {"current primary", Role::primary, Status::active, true, "This device", ZdsTone::success},
      {"primary", Role::primary, Status::active, false, "Primary", ZdsTone::success},
      {"other active", Role::secondary, Status::active, false, "Secondary", ZdsTone::success},
  };
  for (const Case& c : cases) {
    AuthorizedDevice device;
    device.role = c.role;
    device.status = c.status;
    device.isCurrent = c.isCurrent;
    // The pill may view this argument. A string literal lives for the whole program, so the label
    // is still valid in the checks below; a temporary std::string would be gone by then.
    const DeviceStatusPill pill = statusPill(device, english, "This device");
    EXPECT_EQ(pill.label, c.label) << c.name;
    EXPECT_EQ(pill.tone, c.tone) << c.name;
  }
}

TEST(DevicesSummaryTitleTest, TheActiveCountOnlyOnceReady) {
  const DevicesCopy& english = DevicesCopy::fromLanguage("en");
  // The count is shown even when it is zero; only the load state removes it, which is why the loop
  // below passes 2 and expects no number.
  EXPECT_EQ(devicesSummaryTitle(english, DevicesLoadState::ready, 2), "Authorized devices · 2");
  EXPECT_EQ(devicesSummaryTitle(english, DevicesLoadState::ready, 0), "Authorized devices · 0");
  for (DevicesLoadState state : {DevicesLoadState::loading, DevicesLoadState::offline, DevicesLoadState::error}) {
    EXPECT_EQ(devicesSummaryTitle(english, state, 2), "Authorized devices");
  }
}

}  // namespace
}  // namespace zelvane
