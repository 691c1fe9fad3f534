#include "app/api/client/zelvane_api_config.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include "app/api/client/zelvane_api_exception.h"
#include "app/platform/http_client.h"

namespace zelvane {
namespace {

struct BaseUrlCase {
  const char* setting;
  const char* error;  // nullptr: accepted
  const char* origin;
};

TEST(ZelvaneApiConfigTest, BaseUrlRules) {
  const char* https = kZelvaneApiBaseUrlNeedsHttps.data();
  const char* absolute = kZelvaneApiBaseUrlNotAbsolute.data();
  const char* required = kZelvaneApiBaseUrlRequired.data();
  const BaseUrlCase cases[] = {
      {"  https://api.zelvane.example/  ", nullptr, "https://api.zelvane.example"},
      {"https://api.zelvane.example:8443/api", nullptr, "https://api.zelvane.example:8443"},
      {"HTTPS://API.ZELVANE.EXAMPLE", nullptr, "https://API.ZELVANE.EXAMPLE"},
      {"http://LOCALHOST:8080", nullptr, "http://LOCALHOST:8080"},
      {"http://localhost", nullptr, "http://localhost"},
      {"http://127.0.0.1:3000/", nullptr, "http://127.0.0.1:3000"},
      {"http://[::1]:8080", nullptr, "http://[::1]:8080"},
      {"http://10.0.2.2:8080", nullptr, "http://10.0.2.2:8080"},
      {"http://100.64.0.1", nullptr, "http://100.64.0.1"},
      {"http://100.127.255.255:9000", nullptr, "http://100.127.255.255:9000"},
      // Other hosts need https, however close they look to an allowed one.
      {"http://127.0.0.2", https, nullptr},
      {"http://127.1", https, nullptr},
      {"http://100.63.0.1", https, nullptr},
      {"http://100.128.0.1", https, nullptr},
      {"http://100.64.0.256", https, nullptr},
      {"http://100.64.0", https, nullptr},
      {"http://100.64.0.1.5", https, nullptr},
      // A part with a leading zero is octal to Qt: 0100.64.0.1 goes to 64.64.0.1.
      {"http://0100.64.0.1", https, nullptr},
      {"http://100.064.0.1", https, nullptr},
      {"http://100.64.00.1", https, nullptr},
      {"http://100.64.0.01", https, nullptr},
      {"http://100.64.0.0001", https, nullptr},
      {"http://100.64.0.0", nullptr, "http://100.64.0.0"},
      {"http://api.zelvane.example", https, nullptr},
      {"http://localhost.example.com", https, nullptr},
      // Not an absolute http(s) URL without query or fragment.
      {"https://api.zelvane.example/?", absolute, nullptr},
      {"https://api.zelvane.example/?a=1", absolute, nullptr},
      {"https://api.zelvane.example/#", absolute, nullptr},
      {"https://api.zelvane.example#top", absolute, nullptr},
      {"api.zelvane.example/v1", absolute, nullptr},
      {"ftp://api.zelvane.example", absolute, nullptr},
      {"https:api.zelvane.example", absolute, nullptr},
      {"https://", absolute, nullptr},
      {"https://api zelvane.example", absolute, nullptr},
      {"https://api.zelvane.example:80x", absolute, nullptr},
      {"", required, nullptr},
      {" \t\n ", required, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ZelvaneApiConfig config = ZelvaneApiConfig::fromSetting(c.setting);
    if (c.error == nullptr) {
      ASSERT_TRUE(config.isConfigured()) << config.error().value_or("");
      ASSERT_TRUE(config.baseUri().has_value());
      EXPECT_EQ(config.baseUri()->origin(), c.origin);
      EXPECT_NO_THROW(config.ensureConfigured());
    } else {
      EXPECT_FALSE(config.isConfigured());
      EXPECT_FALSE(config.baseUri().has_value());
      EXPECT_EQ(config.error(), c.error);
      try {
        config.ensureConfigured();
        ADD_FAILURE() << "accepted";
      } catch (const ZelvaneApiConfigurationException& e) {
        EXPECT_EQ(e.message(), c.error);
        EXPECT_EQ(e.text(), std::string("ZelvaneApiConfigurationException: ") + c.error);
      }
    }
  }
}

TEST(ZelvaneApiConfigTest, CleartextDevelopmentHostsAreTheAddressesQtConnectsTo) {
  // The transport hands the origin to Qt. Whatever host the check accepts
  // for plain http, the address Qt parses from it must be that same text.
  for (const char* setting :
       {"http://100.64.0.1", "http://100.64.0.0", "http://100.127.255.255:9000", "http://100.100.10.9",
        "http://127.0.0.1:3000", "http://0100.64.0.1", "http://100.064.0.1", "http://100.0100.0.1",
        "http://100.64.0.01", "http://0x64.64.0.1", "http://100.64.1", "http://1681915905"}) {
    SCOPED_TRACE(setting);
    ZelvaneApiConfig config = ZelvaneApiConfig::fromSetting(setting);
    if (!config.isConfigured()) continue;
    const QUrl url(QString::fromStdString(config.baseUri()->origin()));
    EXPECT_EQ(url.host().toStdString(), config.baseUri()->host);
  }
  // Why: Qt reads a part with a leading zero as octal.
  EXPECT_EQ(QUrl("http://0100.64.0.1").host(), "64.64.0.1");
}

TEST(ZelvaneApiConfigTest, HostIpv4AddressIsTheOneQtConnectsTo) {
  const std::pair<const char*, std::optional<std::array<std::uint8_t, 4>>> cases[] = {
      {"10.0.0.1", std::array<std::uint8_t, 4>{10, 0, 0, 1}},
      {"012.0.0.1", std::array<std::uint8_t, 4>{10, 0, 0, 1}},
      {"0x0a.0.0.1", std::array<std::uint8_t, 4>{10, 0, 0, 1}},
      {"167772161", std::array<std::uint8_t, 4>{10, 0, 0, 1}},
      {"0177.0.0.1", std::array<std::uint8_t, 4>{127, 0, 0, 1}},
      {"100.64.1", std::array<std::uint8_t, 4>{100, 64, 0, 1}},
      {"%31%30.0.0.1", std::nullopt},  // refused by the transport's strict reading
      {"4294967295", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
      {"4294967296", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"08.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {"localhost", std::nullopt},
      {"::1", std::nullopt},
      {"a@10.0.0.1", std::nullopt},
      {"10.0.0.1:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, address] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(zelvaneHostIpv4Address(host), address);
  }
  EXPECT_EQ(zelvaneQtUrlHost("0x0A.0.0.1"), "10.0.0.1");
  EXPECT_EQ(zelvaneQtUrlHost("Box.TS.NET"), "box.ts.net");
  EXPECT_EQ(zelvaneQtUrlHost("box.ts.ne%74"), std::nullopt);
  EXPECT_EQ(zelvaneQtUrlHost("a/b"), std::nullopt);
}

struct PathCase {
  const char* base;
  const char* endpoint;
  const char* path;
};

TEST(ZelvaneApiConfigTest, RequestPathJoinsBasePathAndEndpointPath) {
  const PathCase cases[] = {
      {" https://api.zelvane.example/ ", "/v1/users", "/v1/users"},
      {"https://api.zelvane.example", "v1/users", "/v1/users"},
      {"https://api.zelvane.example/api/", "v1/users", "/api/v1/users"},
      {"https://api.zelvane.example/api", "/v1/users", "/api/v1/users"},
      {"https://api.zelvane.example//", "/v1/users", "/v1/users"},
      {"https://api.zelvane.example/a%20b/", "/v1/users/x%2Fy", "/a%20b/v1/users/x%2Fy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.endpoint);
    ZelvaneApiConfig config = ZelvaneApiConfig::fromSetting(c.base);
    ZelvaneApiRequestTarget target = config.buildUri(c.endpoint);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(target.origin, "https://api.zelvane.example");
  }
}

TEST(ZelvaneApiConfigTest, BuildingWithoutBaseUrlFailsLocally) {
  ZelvaneApiConfig config = ZelvaneApiConfig::fromSetting("ftp://x");
  try {
    config.buildUri("/v1/users");
    ADD_FAILURE() << "built";
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), "ZELVANE_API_BASE_URL is required");
  }
}

TEST(ZelvaneApiConfigTest, UserInformationIsNeverPartOfTheOrigin) {
  ZelvaneApiConfig config = ZelvaneApiConfig::fromSetting("https://user:secret@api.zelvane.example/base");
  ASSERT_TRUE(config.isConfigured());
  EXPECT_EQ(config.buildUri("/v1/users").origin, "https://api.zelvane.example");
  EXPECT_EQ(config.buildUri("/v1/users").path, "/base/v1/users");
}

TEST(ZelvaneApiExceptionTest, TextForms) {
  EXPECT_EQ(ZelvaneApiException(403, "device_pairing_required", "/v1/users/u/devices", "x").text(),
            "ZelvaneApiException(403) /v1/users/u/devices: device_pairing_required");
  KycProviderException provider(429, "The identity verification provider rate-limited this request.", "/v1/kyc", 30);
  EXPECT_EQ(provider.displayMessage(),
            "The identity verification provider rate-limited this request. Provider wait: 30 seconds.");
  EXPECT_EQ(KycProviderException(503, "m", "/p", std::nullopt).displayMessage(), "m");
  ZelvaneLevel2FreshKycRequiredApiException fresh("/v1/l2", std::nullopt, std::nullopt);
  EXPECT_EQ(fresh.statusCode(), 409);
  EXPECT_EQ(fresh.message(), "level2_fresh_kyc_required");
  EXPECT_FALSE(fresh.code().has_value());
}

struct PredicateCase {
  int status;
  const char* message;
  const char* path;
  bool closure, pairing, restartInUse, restartAvailable, ownerCode, update;
};

TEST(ZelvaneApiExceptionTest, PredicatesReadStatusPathAndTrimmedMessage) {
  const PredicateCase cases[] = {
      {403, "account_closure_in_progress", "/v1/users/u", true, false, false, false, false, false},
      {403, " device_pairing_required ", "/v1/users/u/devices/d/session-challenges", false, true, false, false, false,
       false},
      {403, "device_pairing_required", "/v1/users/u/preferences", false, false, false, false, false, false},
      {409, "device_pairing_required", "/v1/users/u/devices", false, false, false, false, false, false},
      {403, "onboarding_restart_device_in_use", "/v1/users/u/devices", false, false, true, false, false, false},
      {403, "onboarding_restart_available", "/v1/users/u/devices", false, false, false, true, false, false},
      {403, "owner_change_code_invalid", "/v1/users/u/preferences", false, false, false, false, true, false},
      {426, "client_update_required", "/v1/users/u", false, false, false, false, false, true},
      // The update predicate does not trim.
      {426, " client_update_required", "/v1/users/u", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message + " " + c.path);
    ZelvaneApiException error(c.status, c.message, c.path);
    EXPECT_EQ(isZelvaneAccountClosureInProgressError(error), c.closure);
    EXPECT_EQ(isZelvaneDevicePairingRequiredError(error), c.pairing);
    EXPECT_EQ(isZelvaneOnboardingRestartDeviceInUseError(error), c.restartInUse);
    EXPECT_EQ(isZelvaneOnboardingRestartAvailableError(error), c.restartAvailable);
    EXPECT_EQ(isZelvaneOwnerChangeCodeInvalid(error), c.ownerCode);
    EXPECT_EQ(isZelvaneClientUpdateRequiredError(error), c.update);
    EXPECT_EQ(isZelvaneDevicePairingRequiredError(std::make_exception_ptr(error)), c.pairing);
  }
  // Anything that is not an API failure, whatever it says.
  StateError other("account_closure_in_progress");
  EXPECT_FALSE(isZelvaneAccountClosureInProgressError(other));
  EXPECT_FALSE(isZelvaneClientUpdateRequiredError(std::make_exception_ptr(42)));
  EXPECT_FALSE(isZelvaneClientUpdateRequiredError(std::exception_ptr()));
}

// A revoked device: the server no longer finds the device whose session
// challenge this installation asks for; other 404s and paths are not that.
TEST(ZelvaneApiExceptionTest, TheRemovedDevicePredicateReadsOnlyTheSessionChallengesNotFound) {
  struct Case {
    int status;
    const char* message;
    const char* path;
    bool removed;
  };
  const Case cases[] = {
      {404, "active device not found", "/v1/users/u/devices/d/session-challenges", true},
      {404, " active device not found ", "/v1/users/u/devices/d/session-challenges", true},
      {404, "active device not found", "/v1/users/u/devices/d", false},
      {404, "challenge_not_found", "/v1/users/u/devices/d/session-challenges", false},
      {403, "active device not found", "/v1/users/u/devices/d/session-challenges", false},
      {404, "active device not found", "/v1/users/u/session-challenges", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message + " " + c.path);
    ZelvaneApiException error(c.status, c.message, c.path);
    EXPECT_EQ(isZelvaneDeviceRemovedError(error), c.removed);
    EXPECT_EQ(isZelvaneDeviceRemovedError(std::make_exception_ptr(error)), c.removed);
  }
  EXPECT_FALSE(isZelvaneDeviceRemovedError(std::make_exception_ptr(StateError("active device not found"))));
}

// A refused session needs settling only when the server no longer admits a
// session still within its lifetime. That answer alone does not say the
// device was removed (a lost renewal answer gives it too): the removed
// device's own answer comes from a session challenge and is not this one; a
// network failure, an expired session and the other refusals are neither.
TEST(ZelvaneApiExceptionTest, OnlyALiveSessionNoLongerAdmittedIsARefusedLiveSession) {
  const UtcInstant now = UtcInstant::fromSeconds(1'800'000'000);
  const UtcInstant live = now + std::chrono::minutes(10);
  const UtcInstant expired = now - std::chrono::seconds(1);
  const std::string devices = "/v1/users/u/devices";
  struct Case {
    const char* name;
    std::exception_ptr error;
    UtcInstant expiresAt;
    bool refusedWhileLive;
  };
  const Case cases[] = {
      {"session no longer admitted", std::make_exception_ptr(ZelvaneApiException(401, "invalid_session", devices)),
       live, true},
      {"padded message", std::make_exception_ptr(ZelvaneApiException(401, " invalid_session ", devices)), live, true},
      {"removed device at a session challenge",
       std::make_exception_ptr(
           ZelvaneApiException(404, "active device not found", "/v1/users/u/devices/d/session-challenges")),
       live, false},
      {"session past its own expiry", std::make_exception_ptr(ZelvaneApiException(401, "invalid_session", devices)),
       expired, false},
      {"connection refused",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused")), live,
       false},
      {"timed out", std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "slow")),
       live, false},
      {"server failure", std::make_exception_ptr(ZelvaneApiException(503, "HTTP 503", devices)), live, false},
      {"request proof refused", std::make_exception_ptr(ZelvaneApiException(401, "invalid_request_proof", devices)),
       live, false},
      {"another account", std::make_exception_ptr(ZelvaneApiException(403, "forbidden", devices)), live, false},
      {"hosted sign-in refused", std::make_exception_ptr(ZelvaneApiException(401, "invalid_session", "/auth/v1/user")),
       live, false},
      {"unknown device", std::make_exception_ptr(ZelvaneApiException(404, "device_not_found", devices + "/d")), live,
       false},
      {"no failure", std::exception_ptr(), live, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isZelvaneSessionRefusedWhileLive(c.error, c.expiresAt, now), c.refusedWhileLive);
  }
}

}  // namespace
}  // namespace zelvane
