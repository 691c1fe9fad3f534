// The client platform this build names itself by: in the "platform" query of
// the hosted-auth e-mail redirect, in the API's client identification header
// and back in the auth-callback route. The server knows no Linux platform, so
// this build stays "windows".
#pragma once

#include <optional>
#include <string_view>

namespace zelvane {

enum class ZelvaneAuthPlatformContext { pwa, windows, android, ios, macos };

// "pwa", "windows", "android", "ios", "macos".
std::string_view wireValue(ZelvaneAuthPlatformContext platform);
// "PWA", "Windows", "Android", "iOS", "macOS".
std::string_view displayLabel(ZelvaneAuthPlatformContext platform);
// The member whose wire value is exactly `text` (case-sensitive), or none.
std::optional<ZelvaneAuthPlatformContext> zelvaneAuthPlatformContextFromWireValue(std::string_view text);

// The platform of this build: windows.
ZelvaneAuthPlatformContext currentZelvaneAuthPlatformContext();

// The platform named by the single "platform" query parameter of a callback
// route ("/auth/callback" when the name is absent or empty); none for a name
// that is no URI reference, for no or several "platform" values and for an
// unknown value.
std::optional<ZelvaneAuthPlatformContext> zelvaneAuthPlatformFromCallbackRoute(
    std::optional<std::string_view> routeName);

}  // namespace zelvane
