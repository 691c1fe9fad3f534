// Settings fixed when the app is built (the CMake cache variables of
// app/api/settings.cmake). A setting the build did not give is empty. Each
// client checks the setting it uses when it is constructed.
#pragma once

#include <string_view>

namespace zelvane {

// ZELVANE_API_BASE_URL: where the app's server API is.
std::string_view zelvaneApiBaseUrlSetting();
// ZELVANE_PUBLIC_APP_URL: the public web address of the app.
std::string_view zelvanePublicAppUrlSetting();
// ZELVANE_PUBLIC_APP_HOST: the public web app's canonical host
// ("app.zelvane.example" unless the build names another).
std::string_view zelvanePublicAppHostSetting();
// ZELVANE_PUBLIC_SITE_HOST: the host of the product's main public site
// ("zelvane.example" unless the build names another).
std::string_view zelvanePublicSiteHostSetting();
// ZELVANE_SUPABASE_URL: the hosted authentication service.
std::string_view zelvaneSupabaseUrlSetting();
// ZELVANE_SUPABASE_PUBLISHABLE_KEY: its publishable key.
std::string_view zelvaneSupabasePublishableKeySetting();
// The app's build version and build number ("0.1.0" and "920" for this build).
std::string_view zelvaneAppBuildVersion();
std::string_view zelvaneAppBuildNumber();
// ZELVANE_DRAND_RELAY_URL: the drand relay the time-lock provider reads
// quicknet rounds from.
std::string_view zelvaneDrandRelayUrlSetting();
// ZELVANE_KEY_AUTHORITY_ORIGIN: the origin of the Key Authority's provider.
std::string_view zelvaneKeyAuthorityOriginSetting();
// ZELVANE_KEY_AUTHORITY_RECEIPT_PINS: the trusted receipt keys,
// "version:thumbprint" entries separated by commas.
std::string_view zelvaneKeyAuthorityReceiptPinsSetting();

}  // namespace zelvane
