// Where the app's server is: the build-time base URL, checked once when a
// client is built. A rejected URL does not stop construction; the client
// then reports itself unconfigured and every request fails with the stored
// message before anything is sent.
#pragma once

#include <array>
#include <cstdint>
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

// The host of a URL as Qt reads it, the way the transport hands URLs to Qt
// (QUrl in strict mode): in lower case, and an IPv4 address in any form Qt
// takes written as its dotted-decimal text. None when Qt refuses it (a
// percent escape, for one: the transport then sends nothing), or for a text
// that is no host alone.
std::optional<std::string> zelvaneQtUrlHost(std::string_view host);
// The IPv4 address Qt connects to for a URL host, whatever form the host
// writes it in: Qt reads a part with a leading zero as octal, "0x" as
// hexadecimal, and fewer than four parts (down to one integer) as filling the
// address, so "012.0.0.1", "0x0a.0.0.1" and "167772161" all reach 10.0.0.1.
// None for a host Qt reads as a name or an IPv6 literal. Every check of a host
// against address ranges goes through this one reading.
std::optional<std::array<std::uint8_t, 4>> zelvaneHostIpv4Address(std::string_view host);

// A host whose address is in 100.64.0.0/10 and which is written as exactly
// that address's dotted-decimal text (no leading zero, no other form): the
// text checked is then the address reached.
bool isZelvaneTailscaleIpv4Host(std::string_view host);
// Plain http is accepted only for these hosts.
bool isZelvaneAllowedCleartextHost(std::string_view host);

}  // namespace zelvane
