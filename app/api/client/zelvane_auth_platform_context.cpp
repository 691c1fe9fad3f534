/*
 * Keeps the texts of each platform in one constant table, which serves both the lookup by enum
 * value and the search by wire text. A callback route is parsed as a URI, its query is decoded,
 * and a single platform value goes through that same search. A step without a usable result ends
 * in an empty optional.
 */
#include "app/api/client/zelvane_auth_platform_context.h"

#include <array>
#include <string>

#include "app/api/client/zelvane_auth_uri_encoding.h"
#include "app/api/client/zelvane_uri.h"

namespace zelvane {
namespace {

struct PlatformNames {
  ZelvaneAuthPlatformContext platform;
  std::string_view wire;
  std::string_view label;
};

constexpr std::array<PlatformNames, 5> kPlatforms = {{
    {ZelvaneAuthPlatformContext::pwa, "pwa", "PWA"},
    {ZelvaneAuthPlatformContext::windows, "windows", "Windows"},
    {ZelvaneAuthPlatformContext::android, "android", "Android"},
    {ZelvaneAuthPlatformContext::ios, "ios", "iOS"},
    {ZelvaneAuthPlatformContext::macos, "macos", "macOS"},
}};

const PlatformNames& namesOf(ZelvaneAuthPlatformContext platform) {
  // The enum's numeric value is the row index, so the rows must keep the order of the enum's
  // declaration, and a new platform needs its row at the matching position. For example, ios is 3
  // and picks the fourth row.
  return kPlatforms[static_cast<std::size_t>(platform)];
}

constexpr std::string_view kDefaultCallbackRoute = "/auth/callback";

}  // namespace

std::string_view wireValue(ZelvaneAuthPlatformContext platform) { return namesOf(platform).wire; }

std::string_view displayLabel(ZelvaneAuthPlatformContext platform) { return namesOf(platform).label; }

std::optional<ZelvaneAuthPlatformContext> zelvaneAuthPlatformContextFromWireValue(std::string_view text) {
  for (const PlatformNames& names : kPlatforms) {
    if (names.wire == text) return names.platform;
  }
  return std::nullopt;
}

ZelvaneAuthPlatformContext currentZelvaneAuthPlatformContext() { return ZelvaneAuthPlatformContext::windows; }

std::optional<ZelvaneAuthPlatformContext> zelvaneAuthPlatformFromCallbackRoute(
    std::optional<std::string_view> routeName) {
  // The default route carries no query, so an absent or empty name ends in none at the query check
  // below.
  const std::string_view route = routeName && !routeName->empty() ? *routeName : kDefaultCallbackRoute;
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(route);
  if (!uri || !uri->query) return std::nullopt;
  const auto parameters = decodeZelvaneFormQuery(*uri->query);
  if (!parameters) return std::nullopt;
  std::optional<std::string> value;
  // Counting on instead of stopping at the first match is what rejects repeats:
  // "platform=ios&platform=ios" counts 2 and gives none although both values agree. A count of 1
  // also guarantees that `value` is set when it is dereferenced.
  int count = 0;
  for (const auto& [key, parameterValue] : *parameters) {
    if (key != "platform") continue;
    ++count;
    value = parameterValue;
  }
  if (count != 1) return std::nullopt;
  return zelvaneAuthPlatformContextFromWireValue(*value);
}

}  // namespace zelvane
