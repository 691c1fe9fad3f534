// The route names the whole root shares: the public routes and their
// canonical paths, the tests that classify a route name (a plain path, or a
// whole URI: the app's "zelvane" scheme with its hosts "auth", "kyc" and
// "devices", or http/https on an allowed host), the choice of the initial
// route among the launch arguments and the language hint of a start route.
//
// Nothing here throws: a name that is no URI is tested as a plain path, a
// name that matches no rule classifies as none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client/zelvane_uri.h"
#include "app/l10n/zelvane_locale.h"

namespace zelvane {

// In declaration order.
enum class ZelvanePublicRoute {
  home,
  registerAccount,
  registerTrust,
  login,
  authCallback,
  kycCallback,
  beneficiaryClaim,
  ownerAliveCheck,
  recoveryContinue,
  recoveryClaimStart,
  currentRecovery,
  devicePairing,
};

// The route path a route is built with when it has no name ("/", "/register", ...).
std::string_view zelvanePublicRoutePath(ZelvanePublicRoute route);

// The route a name names, first match wins; an absent or empty name is "/".
// None for a name that matches no rule (the route builder shows home then).
std::optional<ZelvanePublicRoute> zelvanePublicRouteFromName(const std::optional<std::string>& name);

bool isZelvaneAuthCallbackRouteName(std::string_view name);
bool isZelvaneKycCallbackRouteName(std::string_view name);
// A beneficiary claim, a recovery continue or a recovery claim start on an
// allowed public-app URI.
bool isZelvanePublicRecoveryRouteName(std::string_view name);
bool isZelvaneDevicePairingRouteName(std::string_view name);

// The first launch argument, trimmed, that is an auth callback, an
// identity-verification callback, a public recovery link or a device
// pairing; none when no argument is one of these four.
std::optional<std::string> zelvaneInitialRouteFromLaunchArgs(const std::vector<std::string>& arguments);

// The language a "/register" or "/login" start route asks for with its
// "lang" query parameter: an enabled language, else English; none without
// the parameter or on another path.
std::optional<ZelvaneLocale> zelvaneInitialAuthRouteLocaleHint(std::string_view name);

// What the entry point starts the root view with: the initial language
// (Italian) and the initial route (none: the navigator starts at "/").
struct ZelvaneLaunch {
  ZelvaneLocale initialLocale;
  std::optional<std::string> initialRoute;
};

// The entry point's steps before the root view runs: registers the Arabic
// font's licence text (once per process) and picks the initial route.
ZelvaneLaunch prepareZelvaneLaunch(const std::vector<std::string>& arguments);

namespace launch_routes_detail {

// The name's route path: "/" for an empty name, the URI's path or, when
// the name is no URI, the whole name; one trailing "/" dropped from a path
// longer than one character.
std::string normalizedRoutePath(std::string_view name);
// "localhost", "127.0.0.1", "::1" and the public web app's host (lower case).
bool isAllowedAuthCallbackHost(std::string_view lowerCaseHost);
// No URI or no scheme, or a web scheme on an allowed host.
bool isAllowedPublicAppRouteUri(const std::optional<ZelvaneUri>& uri);
bool isClaimRoutePath(std::string_view path);
bool isRecoveryContinueRoutePath(std::string_view path);
bool isRecoveryClaimStartRoutePath(std::string_view path);
bool isOwnerAliveCheckRoutePath(std::string_view path);

}  // namespace launch_routes_detail

}  // namespace zelvane
