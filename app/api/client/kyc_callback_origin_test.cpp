// The classification of identity-verification return links.
#include <gtest/gtest.h>

#include "app/api/client/kyc_callback_origin.h"
#include "app/api/client/zelvane_build_settings.h"

namespace zelvane {
namespace {

struct OriginCase {
  const char* link;
  KycCallbackOrigin expected;
};

// Runs each link against fixed hosts, so the result does not depend on the build settings. The
// rows come in groups: accepted forms and hosts, refused link parts, path spelling, query rules,
// app kinds, and browser returns. Many invalid rows differ from a valid one in a single detail,
// which shows the rule that rejects them.
TEST(KycCallbackOrigin, ClassifiesReturnLinks) {
  using enum KycCallbackOrigin;
  // Some rows look alike but differ in outcome. A bare "#" is an empty fragment and passes, while
  // "#top" does not; a bare ":" already counts as a port. "%77indows" decodes to "windows" and
  // passes, while "Windows" fails because values are compared exactly. "mac+os" becomes "mac os",
  // which is no known kind.
  const OriginCase cases[] = {
      {"/kyc/callback?origin_app=windows", windows},
      {"https://app.example.test/kyc/callback?origin_app=windows", windows},
      {"https://www.example.test/kyc/callback?origin_app=windows", windows},
      {"HTTPS://APP.Example.TEST/kyc/callback?origin_app=windows", windows},
      {"http://app.example.test/kyc/callback?origin_app=windows", invalid},
      {"https://other.example.test/kyc/callback?origin_app=windows", invalid},
      {"//app.example.test/kyc/callback?origin_app=windows", invalid},
      {"https://app.example.test:443/kyc/callback?origin_app=windows", invalid},
      {"https://app.example.test:/kyc/callback?origin_app=windows", invalid},
      {"https://user@app.example.test/kyc/callback?origin_app=windows", invalid},
      {"https://app.example.test/kyc/callback?origin_app=windows#top", invalid},
      {"/kyc/callback?origin_app=windows#", windows},
      {"/kyc/callback", legacy},
      {"/kyc/callback?", legacy},
      {"/kyc/callback/", invalid},
      {"/KYC/callback", invalid},
      {"/kyc/callback?origin_app=windows&origin_app=windows", invalid},
      {"/kyc/callback?origin_app=windows&session=1", invalid},
      {"/kyc/callback?=windows", invalid},
      {"/kyc/callback?origin_app=%77indows", windows},
      {"/kyc/callback?origin%5Fapp=windows", windows},
      {"/kyc/callback?origin_app=Windows", invalid},
      {"/kyc/callback?origin_app=", invalid},
      {"/kyc/callback?origin_app=pwa", other},
      {"/kyc/callback?origin_app=android", other},
      {"/kyc/callback?origin_app=ios", other},
      {"/kyc/callback?origin_app=macos", other},
      {"/kyc/callback?origin_app=linux", invalid},
      {"/kyc/callback?origin_app=mac+os", invalid},
      {"/kyc/browser-return?origin_app=pwa", other},
      {"https://www.example.test/kyc/browser-return?origin_app=pwa", other},
      {"/kyc/browser-return?origin_app=windows", invalid},
      {"/kyc/browser-return", invalid},
      {"/kyc/browser-return?origin_app=pwa&origin_app=pwa", invalid},
  };
  for (const OriginCase& c : cases) {
    const auto uri = tryParseZelvaneUri(c.link);
    // Each link has to parse, so an expected "invalid" comes from the classification and not from
    // the parser.
    ASSERT_TRUE(uri.has_value()) << c.link;
    // Compares the text forms, so that a failure prints member names instead of raw enum values.
    EXPECT_EQ(kycCallbackOriginText(kycCallbackOriginForHosts(*uri, "app.example.test", "www.example.test")),
              kycCallbackOriginText(c.expected))
        << c.link;
  }
}

// Covers the path through the build settings, which the table above bypasses.
TEST(KycCallbackOrigin, AcceptsExactlyTheTwoHostsOfTheBuild) {
  const std::string appHost(zelvanePublicAppHostSetting());
  const std::string siteHost(zelvanePublicSiteHostSetting());
  // Stops the test here if a setting is empty, since the links below would then have no host.
  ASSERT_FALSE(appHost.empty());
  ASSERT_FALSE(siteHost.empty());
  for (const std::string& host : {appHost, siteHost}) {
    EXPECT_EQ(kycCallbackOrigin(*tryParseZelvaneUri("https://" + host + "/kyc/callback?origin_app=windows")),
              KycCallbackOrigin::windows)
        << host;
  }
  // A subdomain of an accepted host. Without "origin_app" the link would be "legacy" if the host
  // passed, so "invalid" can only come from the host check.
  EXPECT_EQ(kycCallbackOrigin(*tryParseZelvaneUri("https://evil." + siteHost + "/kyc/callback")),
            KycCallbackOrigin::invalid);
}

TEST(KycCallbackOrigin, TextFormsAndTheOriginThisAppSends) {
  EXPECT_EQ(kycCallbackOriginText(KycCallbackOrigin::windows), "KycCallbackOrigin.windows");
  EXPECT_EQ(kycCallbackOriginText(KycCallbackOrigin::legacy), "KycCallbackOrigin.legacy");
  EXPECT_EQ(kycCallbackOriginText(KycCallbackOrigin::other), "KycCallbackOrigin.other");
  EXPECT_EQ(kycCallbackOriginText(KycCallbackOrigin::invalid), "KycCallbackOrigin.invalid");
  // The classifier compares against this same value, so a change here also changes which callbacks
  // count as this app's own.
  EXPECT_EQ(currentKycOriginApp(), "windows");
}

}  // namespace
}  // namespace zelvane
