// Where the app's server is: the build-time base URL, checked once when a
// client is built. A rejected URL does not stop construction; the client
// then reports itself unconfigured and every request fails with the stored
// message before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_uri.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneApiBaseUrlRequired = "ZELVANE_API_BASE_URL is required";
inline constexpr std::string_view kZelvaneApiBaseUrlNotAbsolute =
    "ZELVANE_API_BASE_URL must be an absolute http(s) URL without query or fragment";
inline constexpr std::string_view kZelvaneApiBaseUrlNeedsHttps =
    "ZELVANE_API_BASE_URL must use https outside loopback or Tailscale development";

// Where one request goes: the origin ("scheme://host[:port]") and the raw
// request path, base path included. The path goes on the wire as it is.
struct ZelvaneApiRequestTarget {
  std::string origin;
  std::string path;
};

// Exactly one of `baseUri` and `error` is present.
class ZelvaneApiConfig {
 public:
  // The validated build-time setting ZELVANE_API_BASE_URL. Never fails.
  static ZelvaneApiConfig fromValues();
  // The validated configuration of a setting text. Never fails.
  static ZelvaneApiConfig fromSetting(std::string_view setting);

  const std::optional<ZelvaneUri>& baseUri() const { return baseUri_; }
  const std::optional<std::string>& error() const { return error_; }
  bool isConfigured() const { return !error_.has_value(); }

  // Returns when the setting was accepted; else ZelvaneApiConfigurationException
  // with the stored message.
  void ensureConfigured() const;

  // The target of an endpoint path such as /v1/users/{user}/devices: the
  // base path (without one trailing "/") followed by the endpoint path (with
  // a leading "/" added when missing). The endpoint path must already be
  // percent-encoded. ZelvaneApiConfigurationException "ZELVANE_API_BASE_URL is
  // required" without a base URL.
  ZelvaneApiRequestTarget buildUri(std::string_view endpointPath) const;

 private:
  ZelvaneApiConfig() = default;
  std::optional<ZelvaneUri> baseUri_;
  std::optional<std::string> error_;
};

// "localhost", "127.0.0.1", "::1", "[::1]" or "10.0.2.2", in any case.
bool isZelvaneLoopbackHost(std::string_view host);
// Four decimal parts 0-255 in 100.64.0.0/10, each without a leading zero
// (which Qt would read as octal, reaching another address).
bool isZelvaneTailscaleIpv4Host(std::string_view host);
// Plain http is accepted only for these hosts.
bool isZelvaneAllowedCleartextHost(std::string_view host);

}  // namespace zelvane
