/*
 * Turns a route name or link into one of the app's public routes, and picks the link the app
 * starts on from the launch arguments. A name is parsed for its scheme and host and put through
 * normalizedRoutePath for its path, and small predicates combine the two. Callback and pairing
 * links may use the zelvane scheme or a web link on an allowed host; claim, recovery and
 * alive-check paths take only such web links or names without a scheme. No state is kept here, and
 * the one side effect is the licence registration in prepareZelvaneLaunch.
 */
#include "app/root/routes/launch_routes.h"

#include <algorithm>
#include <cctype>

#include <QString>
#include <QUrlQuery>

#include "app/api/client/kyc_callback_origin.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/design/controls/zds_licenses.h"
#include "app/l10n/zelvane_locale_registry.h"

namespace zelvane {

namespace launch_routes_detail {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values, so each byte goes through unsigned char first;
  // a plain char may be negative for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Empty pieces are dropped, so "/claim//abc/" gives "claim" and "abc". The views point into the
// caller's text, which must outlive the result.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

// Drops the query along with the scheme and host when the name parses; otherwise the whole name
// serves as the path. One trailing slash goes, so "/login/" becomes "/login", while "/" keeps its
// own. A parsed name without a path yields an empty string, which zelvanePublicRouteFromName reads
// as home.
std::string normalizedRoutePath(std::string_view name) {
  if (name.empty()) return "/";
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(name);
  std::string path = uri ? uri->path : std::string(name);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Compares whole hosts, so a subdomain of an allowed host does not match. The empty check keeps a
// link without a host from matching when zelvanePublicAppHost() is empty too.
bool isAllowedAuthCallbackHost(std::string_view lowerCaseHost) {
  return lowerCaseHost == "localhost" || lowerCaseHost == "127.0.0.1" || lowerCaseHost == "::1" ||
         (!lowerCaseHost.empty() && lowerCaseHost == zelvanePublicAppHost());
}

bool isWebScheme(std::string_view lowerCaseScheme) { return lowerCaseScheme == "http" || lowerCaseScheme == "https"; }

// Custom schemes are refused here, zelvane included, so claim and recovery links cannot arrive
// through them.
bool isAllowedPublicAppRouteUri(const std::optional<ZelvaneUri>& uri) {
  if (!uri || !uri->scheme || uri->scheme->empty()) return true;
  return isWebScheme(lowerCase(*uri->scheme)) && isAllowedAuthCallbackHost(lowerCase(uri->host));
}

// The prefix test insists on the leading slash, which segments() would ignore. Exactly one
// non-empty piece must follow: "/claim/abc" matches, "/claim/" and "/claim/abc/def" do not.
bool isClaimRoutePath(std::string_view path) {
  if (!path.starts_with("/claim/") && !path.starts_with("/claim-handoff/")) return false;
  const auto pieces = segments(path);
  return pieces.size() == 2 && (pieces[0] == "claim" || pieces[0] == "claim-handoff");
}

// Any non-empty middle piece is accepted: "/recovery-requests/42/continue" has three pieces and
// matches, "/recovery-requests/continue" has two and does not.
bool isRecoveryContinueRoutePath(std::string_view path) {
  if (!path.starts_with("/recovery-requests/")) return false;
  const auto pieces = segments(path);
  return pieces.size() == 3 && pieces[0] == "recovery-requests" && pieces[2] == "continue";
}

bool isRecoveryClaimStartRoutePath(std::string_view path) {
  if (!path.starts_with("/recovery-requests/")) return false;
  const auto pieces = segments(path);
  return pieces.size() == 4 && pieces[0] == "recovery-requests" && pieces[2] == "claim" && pieces[3] == "start";
}

bool isOwnerAliveCheckRoutePath(std::string_view path) {
  if (!path.starts_with("/alive-check/")) return false;
  const auto pieces = segments(path);
  return pieces.size() == 2 && pieces[0] == "alive-check";
}

namespace {

// The scheme in lower case; empty for no URI or no scheme.
std::string schemeOf(const std::optional<ZelvaneUri>& uri) {
  return uri && uri->scheme ? lowerCase(*uri->scheme) : std::string();
}

// A callback link: "zelvane" with `customHost` and "/callback", a web link
// with `callbackPath` on an allowed host, or the plain `callbackPath`; a
// custom link with another host falls through to the plain path.
bool isCallbackRoute(const std::optional<ZelvaneUri>& uri, std::string_view path, std::string_view customHost,
                     std::string_view callbackPath) {
  // A non-empty scheme implies that uri holds a value, so the host reads below need no check of
  // their own.
  const std::string scheme = schemeOf(uri);
  if (!scheme.empty()) {
    if (scheme == "zelvane") {
      if (lowerCase(uri->host) == customHost && path == "/callback") return true;
    } else if (isWebScheme(scheme)) {
      return path == callbackPath && isAllowedAuthCallbackHost(lowerCase(uri->host));
    } else {
      return false;
    }
  }
  return path == callbackPath;
}

bool isAuthCallbackRoute(const std::optional<ZelvaneUri>& uri, std::string_view path) {
  return isCallbackRoute(uri, path, "auth", "/auth/callback");
}

bool isKycCallbackRoute(const std::optional<ZelvaneUri>& uri, std::string_view path) {
  // This path is settled by kycCallbackOrigin alone and never reaches the general callback rule; a
  // name that does not parse is refused.
  if (path == "/kyc/browser-return") return uri && kycCallbackOrigin(*uri) == KycCallbackOrigin::other;
  return isCallbackRoute(uri, path, "kyc", "/kyc/callback");
}

bool isDevicePairingRoute(const std::optional<ZelvaneUri>& uri, std::string_view path) {
  const std::string scheme = schemeOf(uri);
  if (scheme.empty()) return path == "/devices/pair";
  if (scheme == "zelvane") return path == "/devices/pair" || (lowerCase(uri->host) == "devices" && path == "/pair");
  if (isWebScheme(scheme)) return path == "/devices/pair" && isAllowedAuthCallbackHost(lowerCase(uri->host));
  return false;
}

bool isPublicRecoveryRoute(const std::optional<ZelvaneUri>& uri, std::string_view path) {
  return isAllowedPublicAppRouteUri(uri) &&
         (isClaimRoutePath(path) || isRecoveryContinueRoutePath(path) || isRecoveryClaimStartRoutePath(path));
}

}  // namespace
}  // namespace launch_routes_detail

using namespace launch_routes_detail;

// Not a full inverse of zelvanePublicRouteFromName: "/claim", "/alive-check" and the two
// "/recovery-requests" paths lack the identifying piece the predicates require, so they do not map
// back to their routes.
std::string_view zelvanePublicRoutePath(ZelvanePublicRoute route) {
  switch (route) {
    case ZelvanePublicRoute::home:
      return "/";
    case ZelvanePublicRoute::registerAccount:
      return "/register";
    case ZelvanePublicRoute::registerTrust:
      return "/register/trust";
    case ZelvanePublicRoute::login:
      return "/login";
    case ZelvanePublicRoute::authCallback:
      return "/auth/callback";
    case ZelvanePublicRoute::kycCallback:
      return "/kyc/callback";
    case ZelvanePublicRoute::beneficiaryClaim:
      return "/claim";
    case ZelvanePublicRoute::ownerAliveCheck:
      return "/alive-check";
    case ZelvanePublicRoute::recoveryContinue:
      return "/recovery-requests/continue";
    case ZelvanePublicRoute::recoveryClaimStart:
      return "/recovery-requests/claim/start";
    case ZelvanePublicRoute::currentRecovery:
      return "/recovery";
    case ZelvanePublicRoute::devicePairing:
      return "/devices/pair";
  }
  // The switch has no default, so a value without a case gets the home path.
  return "/";
}

bool isZelvaneAuthCallbackRouteName(std::string_view name) {
  return isAuthCallbackRoute(tryParseZelvaneUri(name), normalizedRoutePath(name));
}

bool isZelvaneKycCallbackRouteName(std::string_view name) {
  return isKycCallbackRoute(tryParseZelvaneUri(name), normalizedRoutePath(name));
}

bool isZelvanePublicRecoveryRouteName(std::string_view name) {
  return isPublicRecoveryRoute(tryParseZelvaneUri(name), normalizedRoutePath(name));
}

bool isZelvaneDevicePairingRouteName(std::string_view name) {
  return isDevicePairingRoute(tryParseZelvaneUri(name), normalizedRoutePath(name));
}

// No name and an empty name both mean home; nullopt means that no route matched.
std::optional<ZelvanePublicRoute> zelvanePublicRouteFromName(const std::optional<std::string>& name) {
  const std::string text = name && !name->empty() ? *name : std::string("/");
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(text);
  const std::string path = normalizedRoutePath(text);
  if (isAuthCallbackRoute(uri, path)) return ZelvanePublicRoute::authCallback;
  if (isKycCallbackRoute(uri, path)) return ZelvanePublicRoute::kycCallback;
  // Callback and pairing checks stay outside this gate because they accept the zelvane scheme,
  // which it refuses.
  const bool publicApp = isAllowedPublicAppRouteUri(uri);
  if (publicApp && isClaimRoutePath(path)) return ZelvanePublicRoute::beneficiaryClaim;
  if (publicApp && isOwnerAliveCheckRoutePath(path)) return ZelvanePublicRoute::ownerAliveCheck;
  if (publicApp && isRecoveryContinueRoutePath(path)) return ZelvanePublicRoute::recoveryContinue;
  if (publicApp && isRecoveryClaimStartRoutePath(path)) return ZelvanePublicRoute::recoveryClaimStart;
  if (publicApp && path == "/recovery") return ZelvanePublicRoute::currentRecovery;
  if (isDevicePairingRoute(uri, path)) return ZelvanePublicRoute::devicePairing;
  const std::string_view plain = path.empty() ? std::string_view("/") : std::string_view(path);
  if (plain == "/") return ZelvanePublicRoute::home;
  if (plain == "/register") return ZelvanePublicRoute::registerAccount;
  if (plain == "/register/trust") return ZelvanePublicRoute::registerTrust;
  if (plain == "/login") return ZelvanePublicRoute::login;
  return std::nullopt;
}

// The first matching argument wins and is returned trimmed but otherwise whole, so its query
// survives. Arguments that match none of the four link kinds, such as "/login", are skipped.
std::optional<std::string> zelvaneInitialRouteFromLaunchArgs(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    const std::string trimmed = QString::fromStdString(argument).trimmed().toStdString();
    if (trimmed.empty()) continue;
    if (isZelvaneAuthCallbackRouteName(trimmed) || isZelvaneKycCallbackRouteName(trimmed) ||
        isZelvanePublicRecoveryRouteName(trimmed) || isZelvaneDevicePairingRouteName(trimmed)) {
      return trimmed;
    }
  }
  return std::nullopt;
}

// Only the register and login pages take a hint. No lang item means nullopt, leaving the choice to
// the caller, whereas a lang that resolves to no enabled locale gives English.
std::optional<ZelvaneLocale> zelvaneInitialAuthRouteLocaleHint(std::string_view name) {
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(name);
  if (!uri || !uri->query) return std::nullopt;
  const QUrlQuery query(QString::fromStdString(*uri->query));
  const QString key = QStringLiteral("lang");
  if (!query.hasQueryItem(key)) return std::nullopt;
  const std::string path = normalizedRoutePath(name);
  if (path != "/register" && path != "/login") return std::nullopt;
  const std::optional<ZelvaneLocale> enabled =
      ZelvaneLocaleRegistry::resolveEnabledLocale(query.queryItemValue(key, QUrl::FullyDecoded));
  return enabled ? *enabled : ZelvaneLocale(QStringLiteral("en"));
}

// The launch locale is Italian whatever the link carries; a lang item is read only by
// zelvaneInitialAuthRouteLocaleHint, which is not called here. The route stays empty when no
// argument matches.
ZelvaneLaunch prepareZelvaneLaunch(const std::vector<std::string>& arguments) {
  registerNotoSansArabicLicense();
  return ZelvaneLaunch{ZelvaneLocale(QStringLiteral("it")), zelvaneInitialRouteFromLaunchArgs(arguments)};
}

}  // namespace zelvane
