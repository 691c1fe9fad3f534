// The hosted-auth configuration: each refusal with its message, the redirect
// URL it keeps, and the key and host rules.
#include "app/auth/hosted/zelvane_supabase_auth_config.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUrl>

#include "app/auth/hosted/zelvane_supabase_auth_exception.h"

namespace zelvane {
namespace {

// Passes the key rule: it has no white space, neither refused prefix and no "service_role", so a
// row that uses it can fail on another setting alone.
constexpr const char* kKey = "sb_publishable_abcdefghijklmnopqrstuvwxyz01234";
// Passed to fromValues as the canonical host, which keeps the tables independent of the host the
// build was configured with.
constexpr const char* kHost = "app.zelvane.example";
// The callback built from kHost. It is also what a configuration keeps when the public app URL is
// empty or refused.
constexpr const char* kDefaultCallback = "https://app.zelvane.example/auth/callback";

// Every row goes through the four-argument fromValues and is then checked on each accessor, so a
// row fixes both the verdict and the state left behind.
TEST(ZelvaneSupabaseAuthConfigTest, RefusesEachFaultWithItsMessage) {
  struct Case {
    const char* url;
    const char* key;
    const char* publicAppUrl;
    std::optional<std::string> error;  // none: accepted
    // Refused rows rely on this default too: a rejected public app URL must not survive as the
    // redirect. The localhost row overrides it, because an accepted loopback URL keeps its own
    // scheme and port.
    const char* redirect = kDefaultCallback;
  };
  const Case cases[] = {
      {"https://auth.example.com", kKey, "", std::nullopt},
      {" https://auth.example.com/ ", kKey, "", std::nullopt},
      {"https://auth.example.com", "", "", std::string(kSupabaseSettingsTogether)},
      {"", kKey, "", std::string(kSupabaseSettingsTogether)},
      {"ftp://auth.example.com", kKey, "", std::string(kSupabaseUrlNotAbsolute)},
      {"https://auth.example.com?x=1", kKey, "", std::string(kSupabaseUrlNotAbsolute)},
      {"https://auth.example.com#f", kKey, "", std::string(kSupabaseUrlNotAbsolute)},
      {"/auth/v1", kKey, "", std::string(kSupabaseUrlNotAbsolute)},
      {"HTTP://localhost:54321", kKey, "", std::nullopt},
      {"http://127.0.0.1:54321", kKey, "", std::nullopt},
      {"http://auth.example.com", kKey, "", std::string(kSupabaseUrlNeedsHttps)},
      {"https://192.168.1.10", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://100.64.0.1", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://100.127.255.255", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://100.128.0.1", kKey, "", std::nullopt},
      {"https://127.0.0.2", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://10.1.2.3", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://172.16.0.1", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://172.32.0.1", kKey, "", std::nullopt},
      {"https://box.tail1234.TS.NET", kKey, "", std::string(kSupabaseUrlPrivateHost)},
      {"https://auth.example.com", "SB_SECRET_abcdefghijklmnopqrstuvwxyz01234", "",
       std::string(kSupabaseKeyNotPublishable)},
      {"https://auth.example.com", "eyJ.SERVICE_ROLE.x", "", std::string(kSupabaseKeyNotPublishable)},
      {"https://auth.example.com", "Z1.abc.def", "", std::string(kSupabaseKeyNotPublishable)},
      {"https://auth.example.com", "change-me-before-deploy", "", std::string(kSupabaseKeyNotPublishable)},
      {"https://auth.example.com", "sb_publishable_ab cd", "", std::string(kSupabaseKeyNotPublishable)},
      // The public app URL.
      {"https://auth.example.com", kKey, "https://app.zelvane.example", std::nullopt},
      {"https://auth.example.com", kKey, "https://APP.zelvane.example/", std::nullopt},
      {"https://auth.example.com", kKey, "https://app.zelvane.example/auth/callback", std::nullopt},
      {"https://auth.example.com", kKey, "http://localhost:3000/auth/callback", std::nullopt,
       "http://localhost:3000/auth/callback"},
      {"https://auth.example.com", kKey, "https://app.zelvane.example:443/auth/callback",
       std::string(kPublicAppUrlNotCanonical)},
      {"https://auth.example.com", kKey, "https://app.zelvane.example/other", std::string(kPublicAppUrlNotCanonical)},
      {"https://auth.example.com", kKey, "https://evil.example/auth/callback", std::string(kPublicAppUrlNotCanonical)},
      {"https://auth.example.com", kKey, "https://app.zelvane.example/auth/callback?x=1",
       std::string(kPublicAppUrlNotAbsolute)},
      {"https://auth.example.com", kKey, "https://user@app.zelvane.example/auth/callback",
       std::string(kPublicAppUrlNotAbsolute)},
      {"https://auth.example.com", kKey, "http://app.zelvane.example/auth/callback",
       std::string(kPublicAppUrlNeedsHttps)},
      {"https://auth.example.com", kKey, "https://192.168.0.5/auth/callback", std::string(kPublicAppUrlPrivateHost)},
      // A bad public app URL is reported even before the key.
      {"https://auth.example.com", "", "https://user@app.zelvane.example", std::string(kSupabaseSettingsTogether)},
      {"http://auth.example.com", kKey, "https://evil.example", std::string(kPublicAppUrlNotCanonical)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " | " + c.key + " | " + c.publicAppUrl);
    const auto config = ZelvaneSupabaseAuthConfig::fromValues(c.url, c.key, c.publicAppUrl, kHost);
    // Comparing the optionals checks presence and text together, so an accepted row fails here if
    // any error is set.
    EXPECT_EQ(config.configurationError(), c.error);
    EXPECT_EQ(config.redirectUrl(), c.redirect);
    EXPECT_EQ(config.isConfigured(), !c.error.has_value());
    // One bad setting withholds both values: with a good URL and a key starting "SB_SECRET_", the
    // base URI is absent as well, so no caller can go on with half a configuration.
    if (c.error) {
      EXPECT_FALSE(config.baseUri().has_value());
      EXPECT_EQ(config.publishableKey(), "");
      try {
        config.ensureConfigured();
        ADD_FAILURE() << "accepted";
      } catch (const ZelvaneSupabaseAuthConfigurationException& error) {
        // text() carries the class name in front, while message() is the bare sentence.
        EXPECT_EQ(error.text(), "ZelvaneSupabaseAuthConfigurationException: " + *c.error);
      }
    } else {
      // Compared with kKey rather than c.key, which works because each accepted row uses kKey.
      EXPECT_EQ(config.publishableKey(), kKey);
      EXPECT_NO_THROW(config.ensureConfigured());
    }
  }
}

// The blank URL counts as empty after trimming. Otherwise this pair would be reported as settings
// that must be configured together. Unconfigured is thus a state of its own: no stored error, yet
// ensureConfigured still throws.
TEST(ZelvaneSupabaseAuthConfigTest, BothSettingsEmptyIsUnconfiguredWithoutError) {
  const auto config = ZelvaneSupabaseAuthConfig::fromValues(" ", "", "", kHost);
  EXPECT_FALSE(config.configurationError().has_value());
  EXPECT_FALSE(config.isConfigured());
  EXPECT_EQ(config.redirectUrl(), kDefaultCallback);
  try {
    config.ensureConfigured();
    ADD_FAILURE() << "accepted";
  } catch (const ZelvaneSupabaseAuthConfigurationException& error) {
    EXPECT_EQ(error.message(), "ZELVANE_SUPABASE_URL and ZELVANE_SUPABASE_PUBLISHABLE_KEY are required");
  }
}

// Reads the build's own setting, so it holds only when ZELVANE_PUBLIC_APP_HOST is
// app.zelvane.example, apart from case and surrounding white space.
TEST(ZelvaneSupabaseAuthConfigTest, TheBuildsCanonicalHostIsTheDefault) {
  EXPECT_EQ(zelvanePublicAppHost(), "app.zelvane.example");
  EXPECT_EQ(zelvaneDefaultPublicAppCallbackUrl(), kDefaultCallback);
}

// Tests the host rule directly, without a URL around the host.
TEST(ZelvaneSupabaseAuthConfigTest, PrivateHostRule) {
  struct Case {
    const char* host;
    bool isPrivate;
  };
  const Case cases[] = {{"", false},           {"localhost", false},   {"127.0.0.1", false},  {"127.0.0.2", true},
                        {"10.0.2.2", false},   {"10.0.0.1", true},     {"172.15.0.1", false}, {"172.31.255.1", true},
                        {"192.168.0.1", true}, {"192.169.0.1", false}, {"100.63.0.1", false}, {"100.64.0.0", true},
                        {"1.2.3", false},      {"1.2.3.4.5", false},   {"256.1.1.1", false},  {"a.ts.net", true},
                        {" A.TS.NET ", true},  {"example.com", false}, {"10.0.0.1x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isZelvanePrivateNetworkHost(c.host), c.isPrivate);
  }
}

// Hosts written in the other IPv4 forms Qt reads (leading zeros as octal,
// hexadecimal, fewer parts, one integer) are judged by the address
// Qt connects to, as the API configuration's host rule reads them.
TEST(ZelvaneSupabaseAuthConfigTest, PrivateHostsInEveryFormQtReads) {
  struct Case {
    const char* host;
    const char* reached;  // the host Qt connects to
    bool isPrivate;
  };
  const Case cases[] = {
      {"012.0.0.1", "10.0.0.1", true},
      {"0x0a.0.0.1", "10.0.0.1", true},
      {"0X0A.0.0.1", "10.0.0.1", true},
      {"167772161", "10.0.0.1", true},
      {"10.1", "10.0.0.1", true},
      {"012.0.2.2", "10.0.2.2", true},    // not the emulator's loopback as written
      {"0177.0.0.1", "127.0.0.1", true},  // not the loopback address as written
      {"0177.0.0.2", "127.0.0.2", true},
      {"127.1", "127.0.0.1", true},
      {"2130706433", "127.0.0.1", true},
      {"0254.020.0.1", "172.16.0.1", true},
      {"0300.0250.0.1", "192.168.0.1", true},
      {"0x64.0x40.0.1", "100.64.0.1", true},
      {"box.ts.net.", "box.ts.net.", true},
      {"Box.TS.NET.", "box.ts.net.", true},
      {"010.8.8.8", "8.8.8.8", false},
      {"0x08080808", "8.8.8.8", false},
      {"0254.0250.0.1", "172.168.0.1", false},
      {"08.0.0.1", "08.0.0.1", false},  // no octal digit 8: a name
      {"1.2.3.4.5", "1.2.3.4.5", false},
      {"127.0.0.1", "127.0.0.1", false},
      {"10.0.2.2", "10.0.2.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // What Qt itself connects to, so the table states the real address.
    EXPECT_EQ(QUrl::fromEncoded(QByteArray("https://") + c.host + "/", QUrl::StrictMode).host().toStdString(),
              c.reached);
    // The same verdict is expected in three places: the bare rule here, then the service URL and
    // the public app URL below.
    EXPECT_EQ(isZelvanePrivateNetworkHost(c.host), c.isPrivate);
    const std::string url = std::string("https://") + c.host;
    const std::optional<std::string> error =
        ZelvaneSupabaseAuthConfig::fromValues(url, kKey, "", kHost).configurationError();
    // Asks just whether the private-host message was given, so a public host may pass or fail for
    // another reason without upsetting the row.
    EXPECT_EQ(error == std::string(kSupabaseUrlPrivateHost), c.isPrivate) << error.value_or("accepted");
    const std::optional<std::string> redirectError =
        ZelvaneSupabaseAuthConfig::fromValues("https://auth.example.com", kKey, url + "/auth/callback", kHost)
            .configurationError();
    EXPECT_EQ(redirectError == std::string(kPublicAppUrlPrivateHost), c.isPrivate)
        << redirectError.value_or("accepted");
  }
}

}  // namespace
}  // namespace zelvane
