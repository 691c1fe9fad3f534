/*
 * Checks the API base address once and builds request targets from it. fromSetting stores either a
 * parsed base or an error text and does not throw; the exception comes later, from
 * ensureConfigured or buildUri. Plain http is accepted only for the hosts that
 * isZelvaneAllowedCleartextHost lets through, which relies on Qt to read a host as an IPv4
 * address.
 */
#include "app/api/client/zelvane_api_config.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_build_settings.h"

namespace zelvane {
namespace {

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string dottedDecimal(const std::array<std::uint8_t, 4>& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

}  // namespace

ZelvaneApiConfig ZelvaneApiConfig::fromValues() { return fromSetting(zelvaneApiBaseUrlSetting()); }

ZelvaneApiConfig ZelvaneApiConfig::fromSetting(std::string_view setting) {
  ZelvaneApiConfig config;
  const std::string trimmed = trimZelvaneText(setting);
  std::optional<ZelvaneUri> uri = tryParseZelvaneUri(trimmed);
  // Tested before the parse result is used, so a blank setting is reported as missing and not as
  // malformed.
  if (trimmed.empty()) {
    config.error_ = std::string(kZelvaneApiBaseUrlRequired);
    return config;
  }
  const std::string scheme = uri && uri->scheme ? lowerCase(*uri->scheme) : std::string();
  // Query and fragment are refused because buildUri appends the endpoint path to the base path.
  if (!uri || !uri->scheme || !uri->hasAuthority || uri->host.empty() || (scheme != "http" && scheme != "https") ||
      uri->query || uri->fragment) {
    config.error_ = std::string(kZelvaneApiBaseUrlNotAbsolute);
    return config;
  }
  if (scheme == "http" && !isZelvaneAllowedCleartextHost(uri->host)) {
    config.error_ = std::string(kZelvaneApiBaseUrlNeedsHttps);
    return config;
  }
  config.baseUri_ = std::move(uri);
  return config;
}

void ZelvaneApiConfig::ensureConfigured() const {
  if (error_) throw ZelvaneApiConfigurationException(*error_);
}

ZelvaneApiRequestTarget ZelvaneApiConfig::buildUri(std::string_view endpointPath) const {
  // Gives the same text whatever made the setting unusable; ensureConfigured gives the specific
  // reason.
  if (!baseUri_) throw ZelvaneApiConfigurationException(std::string(kZelvaneApiBaseUrlRequired));
  std::string_view basePath = baseUri_->path;
  // Drops one trailing slash so that joining does not double it: base path "/api/" and endpoint
  // "v1/x" give "/api/v1/x", and base path "/" gives "/v1/x".
  if (basePath.ends_with('/')) basePath.remove_suffix(1);
  std::string path(endpointPath);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (!basePath.empty() && basePath != "/") path = std::string(basePath) + path;
  return ZelvaneApiRequestTarget{baseUri_->origin(), std::move(path)};
}

bool isZelvaneLoopbackHost(std::string_view host) {
  static constexpr std::array<std::string_view, 5> kLoopback = {"localhost", "127.0.0.1", "::1", "[::1]", "10.0.2.2"};
  const std::string lowered = lowerCase(host);
  return std::find(kLoopback.begin(), kLoopback.end(), lowered) != kLoopback.end();
}

std::optional<std::string> zelvaneQtUrlHost(std::string_view host) {
  // Only a host: a character that would end it (or start user information or
  // a port) makes the text something else.
  if (host.empty() || host.find_first_of("/?#@[]:\\") != std::string_view::npos) return std::nullopt;
  const QByteArray text =
      QByteArrayLiteral("http://") + QByteArray(host.data(), static_cast<qsizetype>(host.size())) + '/';
  // Strict mode makes Qt reject malformed text instead of repairing it, so the host that comes
  // back belongs to the text as given.
  const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url.host().toStdString();
}

std::optional<std::array<std::uint8_t, 4>> zelvaneHostIpv4Address(std::string_view host) {
  const std::optional<std::string> read = zelvaneQtUrlHost(host);
  QHostAddress address;
  if (!read || !address.setAddress(QString::fromStdString(*read)) ||
      address.protocol() != QAbstractSocket::IPv4Protocol) {
    return std::nullopt;
  }
  const quint32 value = address.toIPv4Address();
  return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool isZelvaneTailscaleIpv4Host(std::string_view host) {
  const std::optional<std::array<std::uint8_t, 4>> address = zelvaneHostIpv4Address(host);
  return address && dottedDecimal(*address) == host && (*address)[0] == 100 && (*address)[1] >= 64 &&
         (*address)[1] <= 127;
}

bool isZelvaneAllowedCleartextHost(std::string_view host) {
  return isZelvaneLoopbackHost(host) || isZelvaneTailscaleIpv4Host(host);
}

}  // namespace zelvane
