#include "app/api/client/zelvane_api_config.h"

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

// The value of a dotted-decimal part 0..255 written without a leading zero.
// Qt (like inet_aton) reads a part with a leading zero as octal, so a host
// such as 0100.64.0.1 would be checked as one address and reached as
// another (64.64.0.1); only the canonical form reads the same everywhere.
std::optional<int> octetValue(std::string_view part) {
  if (part.empty() || part.size() > 3 ||
      !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  const int value = std::stoi(std::string(part));
  if (value > 255) return std::nullopt;
  return value;
}

}  // namespace

ZelvaneApiConfig ZelvaneApiConfig::fromValues() { return fromSetting(zelvaneApiBaseUrlSetting()); }

ZelvaneApiConfig ZelvaneApiConfig::fromSetting(std::string_view setting) {
  ZelvaneApiConfig config;
  const std::string trimmed = trimZelvaneText(setting);
  std::optional<ZelvaneUri> uri = tryParseZelvaneUri(trimmed);
  if (trimmed.empty()) {
    config.error_ = std::string(kZelvaneApiBaseUrlRequired);
    return config;
  }
  const std::string scheme = uri && uri->scheme ? lowerCase(*uri->scheme) : std::string();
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
  if (!baseUri_) throw ZelvaneApiConfigurationException(std::string(kZelvaneApiBaseUrlRequired));
  std::string_view basePath = baseUri_->path;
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

bool isZelvaneTailscaleIpv4Host(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return false;
    std::optional<int> value = octetValue(part);
    if (!value) return false;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return count == 4 && parts[0] == 100 && parts[1] >= 64 && parts[1] <= 127;
}

bool isZelvaneAllowedCleartextHost(std::string_view host) {
  return isZelvaneLoopbackHost(host) || isZelvaneTailscaleIpv4Host(host);
}

}  // namespace zelvane
