/*
 * Hands out the build's settings as string views. Each one comes from a macro that the build may
 * define; where it does not, a guard supplies a fallback, so the accessors compile either way. The
 * views refer to string literals, which last as long as the program, so a caller can keep one
 * without copying it.
 */
#include "app/api/client/zelvane_build_settings.h"

// Given by app/api/settings.cmake; a build without it has no settings.
#ifndef ZELVANE_BUILD_SETTING_API_BASE_URL
#define ZELVANE_BUILD_SETTING_API_BASE_URL ""
#endif
#ifndef ZELVANE_BUILD_SETTING_PUBLIC_APP_URL
#define ZELVANE_BUILD_SETTING_PUBLIC_APP_URL ""
#endif
#ifndef ZELVANE_BUILD_SETTING_PUBLIC_APP_HOST
// The fallback applies when the macro is absent altogether; a macro defined with other text, even
// blank text, is taken as given.
#define ZELVANE_BUILD_SETTING_PUBLIC_APP_HOST "app.zelvane.example"
#endif
#ifndef ZELVANE_BUILD_SETTING_PUBLIC_SITE_HOST
#define ZELVANE_BUILD_SETTING_PUBLIC_SITE_HOST "zelvane.example"
#endif
#ifndef ZELVANE_BUILD_SETTING_SUPABASE_URL
#define ZELVANE_BUILD_SETTING_SUPABASE_URL ""
#endif
#ifndef ZELVANE_BUILD_SETTING_SUPABASE_PUBLISHABLE_KEY
#define ZELVANE_BUILD_SETTING_SUPABASE_PUBLISHABLE_KEY ""
#endif
#ifndef ZELVANE_BUILD_SETTING_APP_BUILD_VERSION
#define ZELVANE_BUILD_SETTING_APP_BUILD_VERSION ""
#endif
#ifndef ZELVANE_BUILD_SETTING_APP_BUILD_NUMBER
#define ZELVANE_BUILD_SETTING_APP_BUILD_NUMBER ""
#endif
#ifndef ZELVANE_BUILD_SETTING_DRAND_RELAY_URL
#define ZELVANE_BUILD_SETTING_DRAND_RELAY_URL ""
#endif
#ifndef ZELVANE_BUILD_SETTING_KEY_AUTHORITY_ORIGIN
#define ZELVANE_BUILD_SETTING_KEY_AUTHORITY_ORIGIN ""
#endif
#ifndef ZELVANE_BUILD_SETTING_KEY_AUTHORITY_RECEIPT_PINS
#define ZELVANE_BUILD_SETTING_KEY_AUTHORITY_RECEIPT_PINS ""
#endif

namespace zelvane {

// The macro must expand to a string literal. A bare token would not compile, and a temporary
// string would leave the view dangling after the return.
std::string_view zelvaneApiBaseUrlSetting() { return ZELVANE_BUILD_SETTING_API_BASE_URL; }
std::string_view zelvanePublicAppUrlSetting() { return ZELVANE_BUILD_SETTING_PUBLIC_APP_URL; }
std::string_view zelvanePublicAppHostSetting() { return ZELVANE_BUILD_SETTING_PUBLIC_APP_HOST; }
std::string_view zelvanePublicSiteHostSetting() { return ZELVANE_BUILD_SETTING_PUBLIC_SITE_HOST; }
std::string_view zelvaneSupabaseUrlSetting() { return ZELVANE_BUILD_SETTING_SUPABASE_URL; }
std::string_view zelvaneSupabasePublishableKeySetting() { return ZELVANE_BUILD_SETTING_SUPABASE_PUBLISHABLE_KEY; }
std::string_view zelvaneAppBuildVersion() { return ZELVANE_BUILD_SETTING_APP_BUILD_VERSION; }
std::string_view zelvaneAppBuildNumber() { return ZELVANE_BUILD_SETTING_APP_BUILD_NUMBER; }
std::string_view zelvaneDrandRelayUrlSetting() { return ZELVANE_BUILD_SETTING_DRAND_RELAY_URL; }

std::string_view zelvaneKeyAuthorityOriginSetting() { return ZELVANE_BUILD_SETTING_KEY_AUTHORITY_ORIGIN; }
std::string_view zelvaneKeyAuthorityReceiptPinsSetting() { return ZELVANE_BUILD_SETTING_KEY_AUTHORITY_RECEIPT_PINS; }

}  // namespace zelvane
