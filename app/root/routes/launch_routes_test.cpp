/*
 * Pins down how launch and route names are classified, with tables of inputs and expected results
 * run through the public functions of the routes header. The first test walks the name forms
 * through the full classifier, and the later ones check the canonical paths, the four single-kind
 * predicates, the choice among launch arguments and the language hint. The tables hold near misses
 * beside the matches, so loosening a rule fails here as surely as breaking one. The tests share no
 * state and can run in any order.
 */
#include "app/root/routes/launch_routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_config.h"

namespace zelvane {
namespace {

using R = ZelvanePublicRoute;

// An empty route means the name matches no rule, which differs from home: home is expected for ""
// and "/", while "/unknown" expects nothing.
struct RouteCase {
  std::string name;
  std::optional<R> route;
};

TEST(LaunchRoutes, EveryRouteNameFormClassifiesAsItsRoute) {
  // Built from the configured host, so the allow-list cases follow the configuration and do not
  // repeat its value.
  const std::string web = "https://" + zelvanePublicAppHost();
  const std::vector<RouteCase> cases = {
      // The four routes the path alone decides, whatever the scheme or host.
      {"", R::home},
      {"/", R::home},
      {"/register", R::registerAccount},
      {"/register/", R::registerAccount},
      // Exactly one trailing "/" goes.
      {"/login//", std::nullopt},
      {"/register/trust", R::registerTrust},
      {"/login", R::login},
      {"/login?lang=fr", R::login},
      {"https://evil.example/login", R::login},
      {"zelvane://anything/register", R::registerAccount},
      {"https://evil.example", R::home},
      // Auth callback.
      {"/auth/callback", R::authCallback},
      {"/auth/callback/", R::authCallback},
      {"/auth/callback?code=abc#frag", R::authCallback},
      {"zelvane://auth/callback", R::authCallback},
      {"ZELVANE://AUTH/callback", R::authCallback},
      {"zelvane://other/auth/callback", R::authCallback},
      {"zelvane:/auth/callback", R::authCallback},
      {"zelvane://auth/Callback", std::nullopt},
      {web + "/auth/callback", R::authCallback},
      {"http://localhost:8080/auth/callback", R::authCallback},
      {"http://127.0.0.1/auth/callback", R::authCallback},
      {"http://[::1]:9000/auth/callback", R::authCallback},
      {"HTTPS://LOCALHOST/auth/callback", R::authCallback},
      // A web link on a host outside the allow-list is no route at all.
      {"https://evil.example/auth/callback", std::nullopt},
      {"https://app.zelvane.example.evil/auth/callback", std::nullopt},
      {"ftp://localhost/auth/callback", std::nullopt},
      {"/auth/Callback", std::nullopt},
      // Identity-verification callback and browser return.
      {"/kyc/callback", R::kycCallback},
      {"/kyc/callback?anything=at&all=1", R::kycCallback},
      {"zelvane://kyc/callback", R::kycCallback},
      {"zelvane://x/kyc/callback", R::kycCallback},
      {web + "/kyc/callback", R::kycCallback},
      {"https://evil.example/kyc/callback", std::nullopt},
      {"/kyc/browser-return?origin_app=pwa", R::kycCallback},
      {web + "/kyc/browser-return?origin_app=pwa", R::kycCallback},
      {"/kyc/browser-return", std::nullopt},
      {"/kyc/browser-return?origin_app=windows", std::nullopt},
      {"/kyc/browser-return?origin_app=pwa&x=1", std::nullopt},
      {"zelvane://kyc/browser-return?origin_app=pwa", std::nullopt},
      // Beneficiary claim.
      {"/claim/abc", R::beneficiaryClaim},
      {"/claim/abc/", R::beneficiaryClaim},
      {"/claim-handoff/abc", R::beneficiaryClaim},
      {web + "/claim/abc", R::beneficiaryClaim},
      {"/claim/", std::nullopt},
      {"/claim", std::nullopt},
      {"/claim/abc/def", std::nullopt},
      {"/claim//abc", R::beneficiaryClaim},
      {"zelvane://auth/claim/abc", std::nullopt},
      {"https://evil.example/claim/abc", std::nullopt},
      // Owner alive check.
      {"/alive-check/trigger-1", R::ownerAliveCheck},
      {"/alive-check/", std::nullopt},
      {"/alive-check/a/b", std::nullopt},
      {"zelvane://x/alive-check/t", std::nullopt},
      // Recovery links.
      {"/recovery-requests/req-1/continue", R::recoveryContinue},
      {"/recovery-requests/req-1/continue/", R::recoveryContinue},
      {"/recovery-requests/req-1/claim/start", R::recoveryClaimStart},
      {web + "/recovery-requests/req-1/claim/start", R::recoveryClaimStart},
      {"/recovery-requests/continue", std::nullopt},
      {"/recovery-requests/req-1/claim", std::nullopt},
      {"/recovery-requests/req-1/stop", std::nullopt},
      {"zelvane://x/recovery-requests/req-1/continue", std::nullopt},
      // Account recovery.
      {"/recovery", R::currentRecovery},
      {"/recovery/", R::currentRecovery},
      {"http://localhost/recovery", R::currentRecovery},
      {"zelvane://x/recovery", std::nullopt},
      {"https://evil.example/recovery", std::nullopt},
      // Device pairing.
      {"/devices/pair", R::devicePairing},
      {"zelvane://devices/pair", R::devicePairing},
      {"zelvane://any/devices/pair", R::devicePairing},
      {"zelvane://other/pair", std::nullopt},
      {web + "/devices/pair", R::devicePairing},
      {"https://evil.example/devices/pair", std::nullopt},
      {"mailto:/devices/pair", std::nullopt},
      // Not a URI: tested as a plain path.
      {"/claim/a b", R::beneficiaryClaim},
      {"/unknown", std::nullopt},
      {"login", std::nullopt},
  };
  // The name is streamed into the failure message because the shared expectation line would not
  // tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(zelvanePublicRouteFromName(c.name), c.route) << c.name;
  }
  // An absent name stands outside the table because the row's name is a plain string; it must give
  // the same result as the empty one.
  EXPECT_EQ(zelvanePublicRouteFromName(std::nullopt), R::home);
}

// A canonical path need not classify back to its route. "/claim" is the path of the beneficiary
// claim, yet the table above expects no route for "/claim", since a claim link needs one more
// segment. Do not use these paths as sample links for the classifier.
TEST(LaunchRoutes, TheCanonicalPathsOfThePublicRoutes) {
  const std::vector<std::pair<R, std::string>> paths = {
      {R::home, "/"},
      {R::registerAccount, "/register"},
      {R::registerTrust, "/register/trust"},
      {R::login, "/login"},
      {R::authCallback, "/auth/callback"},
      {R::kycCallback, "/kyc/callback"},
      {R::beneficiaryClaim, "/claim"},
      {R::ownerAliveCheck, "/alive-check"},
      {R::recoveryContinue, "/recovery-requests/continue"},
      {R::recoveryClaimStart, "/recovery-requests/claim/start"},
      {R::currentRecovery, "/recovery"},
      {R::devicePairing, "/devices/pair"},
  };
  for (const auto& [route, path] : paths) EXPECT_EQ(zelvanePublicRoutePath(route), path) << path;
}

TEST(LaunchRoutes, ThePublicRouteNameTests) {
  // The four flags are independent expectations. The rows for "/alive-check/t" and "/recovery" are
  // false throughout although both names are public routes, which keeps them out of the
  // recovery-link predicate.
  struct Case {
    std::string name;
    bool auth, kyc, recovery, pairing;
  };
  const std::vector<Case> cases = {
      {"/auth/callback", true, false, false, false},
      {"zelvane://kyc/callback", false, true, false, false},
      {"/claim/abc", false, false, true, false},
      {"/recovery-requests/r/continue", false, false, true, false},
      {"/recovery-requests/r/claim/start", false, false, true, false},
      {"/alive-check/t", false, false, false, false},
      {"/recovery", false, false, false, false},
      {"zelvane://devices/pair", false, false, false, true},
      {"https://evil.example/devices/pair", false, false, false, false},
  };
  // Running the four predicates on each name also catches an overlap, such as a claim link that
  // starts to pass as a device pairing.
  for (const auto& c : cases) {
    EXPECT_EQ(isZelvaneAuthCallbackRouteName(c.name), c.auth) << c.name;
    EXPECT_EQ(isZelvaneKycCallbackRouteName(c.name), c.kyc) << c.name;
    EXPECT_EQ(isZelvanePublicRecoveryRouteName(c.name), c.recovery) << c.name;
    EXPECT_EQ(isZelvaneDevicePairingRouteName(c.name), c.pairing) << c.name;
  }
}

// The position in the argument list decides, not the kind of link: "/devices/pair" before
// "/auth/callback" gives the pairing. Arguments that do not qualify, such as "--flag" or a
// callback on a foreign host, are passed over and the search goes on.
TEST(LaunchRoutes, TheInitialRouteIsTheFirstOfTheFourDeepLinkKinds) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> route;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"", "   ", "\t"}, std::nullopt},
      {{"  /auth/callback  "}, "/auth/callback"},
      {{"", " \n", "zelvane://kyc/callback?x=1"}, "zelvane://kyc/callback?x=1"},
      // Owner alive checks, "/recovery", "/register", "/login" and "/" never start the app.
      {{"/alive-check/t"}, std::nullopt},
      {{"/alive-check/t", "/devices/pair"}, "/devices/pair"},
      {{"/recovery", "/register", "/login", "/", "/register/trust"}, std::nullopt},
      {{"--flag", "/claim/abc", "/auth/callback"}, "/claim/abc"},
      {{"https://evil.example/auth/callback", "/recovery-requests/r/claim/start"}, "/recovery-requests/r/claim/start"},
      {{"/devices/pair", "/auth/callback"}, "/devices/pair"},
  };
  for (const auto& c : cases) {
    // The brackets make blank arguments visible in a failure message, where an empty string or a
    // tab would otherwise vanish.
    std::string label;
    for (const auto& a : c.arguments) label += "[" + a + "]";
    EXPECT_EQ(zelvaneInitialRouteFromLaunchArgs(c.arguments), c.route) << label;
  }
  // The padded argument shows that trimming also holds through the entry point's own function, not
  // just through the selection function tested above.
  const ZelvaneLaunch launch = prepareZelvaneLaunch({" /claim/abc "});
  EXPECT_EQ(launch.initialLocale, ZelvaneLocale(QStringLiteral("it")));
  EXPECT_EQ(launch.initialRoute, std::optional<std::string>("/claim/abc"));
  // This is a second call in the same process, so the preparation must also bear being repeated.
  EXPECT_EQ(prepareZelvaneLaunch({}).initialRoute, std::nullopt);
}

// The hint has three outcomes: an offered language gives itself, an unknown or empty value gives
// English, and a missing parameter or another path gives no hint.
TEST(LaunchRoutes, TheLanguageHintOfASignInOrSignUpStartRoute) {
  struct Case {
    std::string name;
    // An empty tag expects no hint at all, which is not the same as a hint of "en".
    std::optional<QString> tag;
  };
  const std::vector<Case> cases = {
      {"/register?lang=fr", QStringLiteral("fr")},
      {"/login?lang=de", QStringLiteral("de")},
      {"/register/?lang=pt-BR", QStringLiteral("pt-BR")},
      {"https://app.zelvane.example/login?lang=ja", QStringLiteral("ja")},
      {"/login?lang=zh-CN&x=1", QStringLiteral("zh-CN")},
      // A language the app does not offer starts in English.
      {"/register?lang=nl", QStringLiteral("en")},
      {"/register?lang=", QStringLiteral("en")},
      // Without the parameter, or on another path, the language stays.
      {"/register", std::nullopt},
      {"/register?language=fr", std::nullopt},
      {"/register/trust?lang=fr", std::nullopt},
      {"/?lang=fr", std::nullopt},
      {"/auth/callback?lang=fr", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hint = zelvaneInitialAuthRouteLocaleHint(c.name);
    // A fatal assertion is needed here: past it the hint and the expected tag are both present or
    // both absent, so the dereference of the tag below cannot hit an empty optional.
    ASSERT_EQ(hint.has_value(), c.tag.has_value()) << c.name;
    if (hint) {
      // Comparing the tag form keeps the region in the check, so "pt-BR" cannot pass as plain
      // "pt".
      EXPECT_EQ(hint->tagForm(), *c.tag) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelvane
