/*
 * Turns the raw settings for the authentication service and the sign-up redirect into either a
 * usable configuration or one recorded error. `fromValues` trims its input, resolves the redirect
 * and then tests URL and key in a fixed order, so the first failed test decides the message. A
 * refusal is stored, not thrown, and surfaces when `ensureConfigured` is called. Base URL and key
 * are set together after the last test, so a refused configuration holds just the redirect and the
 * error. Both URLs share the host rules: plain http for loopback only, and no private network
 * hosts.
 */
#include "app/auth/hosted/zelvane_supabase_auth_config.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/api/client/zelvane_api_config.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_build_settings.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"

namespace zelvane {
namespace {

constexpr std::array<std::string_view, 3> kPlaceholderKeys = {
    "change-me-before-deploy", "ci-publishable-key-not-for-runtime", "replace-with-supabase-publishable-key"};

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isHttpScheme(const ZelvaneUri& uri) {
  if (!uri.scheme) return false;
  const std::string scheme = lowerCase(*uri.scheme);
  return scheme == "http" || scheme == "https";
}

// Dereferences the scheme unchecked, so callers must have passed `isHttpScheme` first; both do.
bool isPlainHttp(const ZelvaneUri& uri) { return lowerCase(*uri.scheme) == "http"; }

// `url` is filled in even beside an error, with the default address.
struct RedirectResolution {
  std::string url;
  std::optional<std::string> error;
};

// `canonicalHost` must arrive trimmed and in lower case, because the setting's host is lowered and
// compared with it directly.
RedirectResolution resolvePublicAppRedirectUri(std::string_view setting, const std::string& canonicalHost) {
  const std::string defaultUrl = "https://" + canonicalHost + std::string(kPublicAppCallbackPath);
  const std::string trimmed = trimZelvaneText(setting);
  if (trimmed.empty()) return {defaultUrl, std::nullopt};
  const auto refused = [&defaultUrl](std::string_view message) {
    return RedirectResolution{defaultUrl, std::string(message)};
  };
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(trimmed);
  if (!uri || !uri->hasAuthority || uri->host.empty() || !isHttpScheme(*uri) || uri->query || uri->fragment ||
      uri->userInfo) {
    return refused(kPublicAppUrlNotAbsolute);
  }
  if (isPlainHttp(*uri) && !isZelvaneLoopbackHost(uri->host)) return refused(kPublicAppUrlNeedsHttps);
  if (isZelvanePrivateNetworkHost(uri->host)) return refused(kPublicAppUrlPrivateHost);
  const std::string path = uri->path.empty() || uri->path == "/" ? std::string(kPublicAppCallbackPath) : uri->path;
  const bool loopback = isZelvaneLoopbackHost(uri->host);
  const bool canonical = lowerCase(uri->host) == canonicalHost && !uri->port;
  if (path != kPublicAppCallbackPath || (!loopback && !canonical)) return refused(kPublicAppUrlNotCanonical);
  return {lowerCase(uri->origin()) + path, std::nullopt};
}

}  // namespace

std::string zelvanePublicAppHost() { return lowerCase(trimZelvaneText(zelvanePublicAppHostSetting())); }

std::string zelvaneDefaultPublicAppCallbackUrl() {
  return "https://" + zelvanePublicAppHost() + std::string(kPublicAppCallbackPath);
}

bool isValidSupabasePublishableKey(std::string_view key) {
  const std::string trimmed = trimZelvaneText(key);
  if (trimmed.empty()) return false;
  if (std::find(kPlaceholderKeys.begin(), kPlaceholderKeys.end(), trimmed) != kPlaceholderKeys.end()) return false;
  if (containsZelvaneWhitespace(trimmed)) return false;
  const std::string lowered = lowerCase(trimmed);
  // Tested on the lowered copy, so a different letter case does not get a key with a refused
  // prefix through; the same holds for "service_role" anywhere in it.
  if (lowered.starts_with(kSupabaseSecretKeyPrefix) || lowered.starts_with(kZelvaneSessionTokenKeyPrefix)) return false;
  return lowered.find("service_role") == std::string::npos;
}

bool isZelvanePrivateNetworkHost(std::string_view host) {
  const std::string lowered = lowerCase(trimZelvaneText(host));
  if (lowered.empty()) return false;
  // Names and addresses are judged as Qt reads the host (the API
  // configuration's one host rule), a final dot of a name dropped as name
  // resolution drops it.
  std::string read = zelvaneQtUrlHost(lowered).value_or(lowered);
  if (read.ends_with('.')) read.pop_back();
  if (lowered.ends_with(kTailscaleHostSuffix) || read.ends_with(kTailscaleHostSuffix)) return true;
  // The loopback names are exempt only as the API configuration writes them;
  // another spelling of those addresses is judged by the address.
  if (isZelvaneLoopbackHost(lowered)) return false;
  const std::optional<std::array<std::uint8_t, 4>> address = zelvaneHostIpv4Address(lowered);
  if (!address) return false;
  const int a = (*address)[0];
  const int b = (*address)[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 100 && b >= 64 && b <= 127);
}

ZelvaneSupabaseAuthConfig ZelvaneSupabaseAuthConfig::fromValues() {
  return fromValues(zelvaneSupabaseUrlSetting(), zelvaneSupabasePublishableKeySetting(), zelvanePublicAppUrlSetting(),
                    zelvanePublicAppHost());
}

ZelvaneSupabaseAuthConfig ZelvaneSupabaseAuthConfig::fromValues(std::string_view supabaseUrl,
                                                                std::string_view publishableKey,
                                                                std::string_view publicAppUrl,
                                                                std::string_view publicAppHost) {
  ZelvaneSupabaseAuthConfig config;
  const std::string url = trimZelvaneText(supabaseUrl);
  const std::string key = trimZelvaneText(publishableKey);
  RedirectResolution redirect = resolvePublicAppRedirectUri(publicAppUrl, lowerCase(trimZelvaneText(publicAppHost)));
  // Set before the first return, so each outcome carries a redirect address.
  config.redirectUrl_ = std::move(redirect.url);
  const auto refused = [&config](std::string_view message) {
    config.configurationError_ = std::string(message);
    return config;
  };
  // Leaving both blank is a valid, unconfigured state. It returns before the redirect's error is
  // looked at, so a bad public app URL goes unreported here.
  if (url.empty() && key.empty()) return config;
  if (url.empty() || key.empty()) return refused(kSupabaseSettingsTogether);
  if (redirect.error) return refused(*redirect.error);
  std::optional<ZelvaneUri> uri = tryParseZelvaneUri(url);
  if (!uri || !uri->hasAuthority || uri->host.empty() || !isHttpScheme(*uri) || uri->query || uri->fragment) {
    return refused(kSupabaseUrlNotAbsolute);
  }
  if (isPlainHttp(*uri) && !isZelvaneLoopbackHost(uri->host)) return refused(kSupabaseUrlNeedsHttps);
  if (isZelvanePrivateNetworkHost(uri->host)) return refused(kSupabaseUrlPrivateHost);
  if (!isValidSupabasePublishableKey(key)) return refused(kSupabaseKeyNotPublishable);
  config.baseUri_ = std::move(uri);
  config.publishableKey_ = key;
  return config;
}

void ZelvaneSupabaseAuthConfig::ensureConfigured() const {
  // The recorded error goes first because it is the more specific; a configuration with neither
  // error nor values gets the general message.
  if (configurationError_) throw ZelvaneSupabaseAuthConfigurationException(*configurationError_);
  if (!isConfigured()) throw ZelvaneSupabaseAuthConfigurationException(std::string(kSupabaseSettingsRequired));
}

}  // namespace zelvane
