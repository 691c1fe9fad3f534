/*
 * Sorts an identity-verification return link into one of four origins by ruling out everything
 * that does not fit. The link's shape and path are checked first, then scheme and host, and last
 * the decoded query, whose single allowed key names the app kind. kycCallbackOrigin supplies the
 * build's two hosts, and kycCallbackOriginForHosts does the work without any shared state.
 */
#include "app/api/client/kyc_callback_origin.h"

#include <QByteArray>

#include <vector>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_build_settings.h"

namespace zelvane {
namespace {

constexpr std::string_view kCallbackPath = "/kyc/callback";
constexpr std::string_view kBrowserReturnPath = "/kyc/browser-return";
constexpr std::string_view kOriginAppKey = "origin_app";

// Changes only A to Z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// A query component as a form decodes it: "+" is a blank, "%XX" a byte.
std::string decodeQueryComponent(std::string_view text) {
  QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  // Must come before the percent-decoding: "a%2Bb" has to end as "a+b", and the reverse order
  // would turn that plus into a blank.
  bytes.replace('+', ' ');
  const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
  return decoded.toStdString();
}

struct QueryParameter {
  std::string key;
  std::string value;
};

// The parameters in order; an empty element between two "&" is no parameter.
std::vector<QueryParameter> queryParameters(std::string_view query) {
  std::vector<QueryParameter> parameters;
  std::size_t start = 0;
  // The bound is inclusive so that an empty query, or the end after a trailing "&", gives one
  // empty element. The last round sets start to size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) {
      end = query.size();
    }
    const std::string_view element = query.substr(start, end - start);
    if (!element.empty()) {
      // Only the first "=" separates: "a=b=c" is key "a" with value "b=c". An element without "="
      // is a key with an empty value.
      const std::size_t equals = element.find('=');
      if (equals == std::string_view::npos) {
        parameters.push_back({decodeQueryComponent(element), ""});
      } else {
        parameters.push_back(
            {decodeQueryComponent(element.substr(0, equals)), decodeQueryComponent(element.substr(equals + 1))});
      }
    }
    start = end + 1;
  }
  return parameters;
}

}  // namespace

std::string kycCallbackOriginText(KycCallbackOrigin origin) {
  switch (origin) {
    case KycCallbackOrigin::windows:
      return "KycCallbackOrigin.windows";
    case KycCallbackOrigin::legacy:
      return "KycCallbackOrigin.legacy";
    case KycCallbackOrigin::other:
      return "KycCallbackOrigin.other";
    case KycCallbackOrigin::invalid:
      break;
  }
  return "KycCallbackOrigin.invalid";
}

std::string_view currentKycOriginApp() { return "windows"; }

KycCallbackOrigin kycCallbackOriginForHosts(const ZelvaneUri& uri, std::string_view appHost,
                                            std::string_view siteHost) {
  // A link such as "//host/kyc/callback" names a host but no scheme, so it is neither a bare path
  // nor an https link.
  if (!uri.scheme && uri.hasAuthority) {
    return KycCallbackOrigin::invalid;
  }
  const bool callback = uri.path == kCallbackPath;
  if ((!callback && uri.path != kBrowserReturnPath) || (uri.fragment && !uri.fragment->empty()) ||
      (uri.userInfo && !uri.userInfo->empty())) {
    return KycCallbackOrigin::invalid;
  }
  if (uri.port) {
    return KycCallbackOrigin::invalid;
  }
  if (uri.scheme) {
    const std::string host = asciiLower(uri.host);
    // The empty host is refused separately, because it would otherwise equal a host setting that
    // is empty.
    if (asciiLower(*uri.scheme) != "https" || uri.hostIsIpLiteral || host.empty() ||
        (host != appHost && host != siteHost)) {
      return KycCallbackOrigin::invalid;
    }
  }
  std::vector<std::string> originApps;
  // The parameters own their decoded text, so their values can be moved out. One foreign key
  // rejects the link, whatever the other parameters say.
  for (QueryParameter& parameter : queryParameters(uri.query.value_or(""))) {
    if (parameter.key != kOriginAppKey) {
      return KycCallbackOrigin::invalid;
    }
    originApps.push_back(std::move(parameter.value));
  }
  // A browser return needs exactly one "origin_app" with the value "pwa"; unlike a callback, it
  // has no legacy form.
  if (!callback) {
    return originApps.size() == 1 && originApps.front() == "pwa" ? KycCallbackOrigin::other
                                                                 : KycCallbackOrigin::invalid;
  }
  if (originApps.empty()) {
    return KycCallbackOrigin::legacy;
  }
  if (originApps.size() > 1) {
    return KycCallbackOrigin::invalid;
  }
  const std::string& app = originApps.front();
  if (app == currentKycOriginApp()) {
    return KycCallbackOrigin::windows;
  }
  if (app == "pwa" || app == "android" || app == "ios" || app == "macos") {
    return KycCallbackOrigin::other;
  }
  return KycCallbackOrigin::invalid;
}

KycCallbackOrigin kycCallbackOrigin(const ZelvaneUri& uri) {
  // The link's host is lower-cased before the comparison, so the settings must be too, or a
  // capital letter in one would match nothing.
  return kycCallbackOriginForHosts(uri, asciiLower(trimZelvaneText(zelvanePublicAppHostSetting())),
                                   asciiLower(trimZelvaneText(zelvanePublicSiteHostSetting())));
}

}  // namespace zelvane
