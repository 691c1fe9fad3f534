// Where the hosted authentication service is and which public-app URL its
// e-mails send users back to: three build-time settings, checked once. A bad
// configuration never stops the app; the client then fails every call with a
// ZelvaneSupabaseAuthConfigurationException naming the fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_uri.h"

namespace zelvane {

// The prefix of the service's secret keys; a key with it (in any case) must
// never be built into the app.
inline constexpr std::string_view kSupabaseSecretKeyPrefix = "sb_secret_";
// The prefix of the app server's own session tokens.
inline constexpr std::string_view kZelvaneSessionTokenKeyPrefix = "z1.";
// Host names of the private overlay network (Tailscale) end with this.
inline constexpr std::string_view kTailscaleHostSuffix = ".ts.net";
inline constexpr std::string_view kPublicAppCallbackPath = "/auth/callback";

inline constexpr std::string_view kSupabaseSettingsRequired =
    "ZELVANE_SUPABASE_URL and ZELVANE_SUPABASE_PUBLISHABLE_KEY are required";
inline constexpr std::string_view kSupabaseSettingsTogether =
    "ZELVANE_SUPABASE_URL and ZELVANE_SUPABASE_PUBLISHABLE_KEY must be configured together";
inline constexpr std::string_view kSupabaseUrlNotAbsolute =
    "ZELVANE_SUPABASE_URL must be an absolute http(s) URL without query or fragment";
inline constexpr std::string_view kSupabaseUrlNeedsHttps = "ZELVANE_SUPABASE_URL must use https outside local tests";
inline constexpr std::string_view kSupabaseUrlPrivateHost =
    "ZELVANE_SUPABASE_URL must not target private network hosts";
inline constexpr std::string_view kSupabaseKeyNotPublishable =
    "ZELVANE_SUPABASE_PUBLISHABLE_KEY must be a publishable Supabase key, never service_role or secret";
inline constexpr std::string_view kPublicAppUrlNotAbsolute =
    "ZELVANE_PUBLIC_APP_URL must be an absolute http(s) URL without credentials, query, or fragment";
inline constexpr std::string_view kPublicAppUrlNeedsHttps = "ZELVANE_PUBLIC_APP_URL must use https outside local tests";
inline constexpr std::string_view kPublicAppUrlPrivateHost =
    "ZELVANE_PUBLIC_APP_URL must not target private network or Tailscale hosts";
inline constexpr std::string_view kPublicAppUrlNotCanonical =
    "ZELVANE_PUBLIC_APP_URL must target the canonical /auth/callback URL";

// The public web app's canonical host: ZELVANE_PUBLIC_APP_HOST, trimmed and
// lower-cased. It is the only accepted redirect host and the TOTP issuer.
std::string zelvanePublicAppHost();
// "https://" + that host + "/auth/callback".
std::string zelvaneDefaultPublicAppCallbackUrl();

class ZelvaneSupabaseAuthConfig {
 public:
  // From the build's settings. Never fails.
  static ZelvaneSupabaseAuthConfig fromValues();
  // From the given setting texts and canonical host. Never fails.
  static ZelvaneSupabaseAuthConfig fromValues(std::string_view supabaseUrl, std::string_view publishableKey,
                                              std::string_view publicAppUrl, std::string_view publicAppHost);

  // None when unconfigured or invalid.
  const std::optional<ZelvaneUri>& baseUri() const { return baseUri_; }
  // "" when unconfigured or invalid.
  const std::string& publishableKey() const { return publishableKey_; }
  // The validated callback URL, or the built-in default when the setting was
  // empty or refused. Always present.
  const std::string& redirectUrl() const { return redirectUrl_; }
  const std::optional<std::string>& configurationError() const { return configurationError_; }

  bool isConfigured() const { return !configurationError_ && baseUri_ && !publishableKey_.empty(); }

  // Returns when configured; else ZelvaneSupabaseAuthConfigurationException
  // with the configuration error, or with "... are required" when unconfigured.
  void ensureConfigured() const;

 private:
  ZelvaneSupabaseAuthConfig() = default;
  std::optional<ZelvaneUri> baseUri_;
  std::string publishableKey_;
  std::string redirectUrl_;
  std::optional<std::string> configurationError_;
};

// The key rule: refused when empty, a known placeholder, containing white
// space, starting (in any case) with the secret-key prefix or "z1.", or
// containing "service_role" in any case.
bool isValidSupabasePublishableKey(std::string_view key);

// Private network hosts: Tailscale names; IPv4 addresses in 10/8, 127/8,
// 172.16/12, 192.168/16 and 100.64/10. Both are judged as Qt reads the host
// (zelvaneQtUrlHost, zelvaneHostIpv4Address): "012.0.0.1", "0x0a.0.0.1" and
// "167772161" are 10.0.0.1, "0177.0.0.1" is 127.0.0.1. The loopback hosts of
// isZelvaneLoopbackHost, as written there, are not private.
bool isZelvanePrivateNetworkHost(std::string_view host);

}  // namespace zelvane
