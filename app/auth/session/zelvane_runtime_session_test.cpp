#include "app/auth/session/zelvane_runtime_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/auth/session/zelvane_session_persistence.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

constexpr std::string_view kGoldenRecord =
    R"({"user_id":"11111111-1111-4111-8111-111111111111","session_id":"22222222-2222-4222-8222-222222222222",)"
    R"("device_id":"33333333-3333-4333-8333-333333333333","device_generation":1,"audience":"zelvane-api",)"
    R"("session_token":"z1.aGVhZA.c2ln","expires_at":"2030-01-01T10:00:00.100Z",)"
    R"("lease_expires_at":"2030-01-01T10:00:00.900123Z","version":2,"email":null})";

UtcInstant at(std::string_view text) { return *parseIso8601(text); }

const UtcInstant kNow = at("2029-12-31T12:00:00Z");

Json goldenJson() { return parseJson(kGoldenRecord, "test record"); }

std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

TEST(ZelvaneRuntimeSession, RecordRoundTripsByteForByte) {
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromJson(goldenJson(), kNow);
  EXPECT_EQ(session.userId(), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(session.expiresAt(),
            UtcInstant::fromMilliseconds(at("2030-01-01T10:00:00Z").millisecondsSinceEpoch() + 100));
  EXPECT_EQ(session.leaseExpiresAt(),
            UtcInstant::fromMicroseconds(at("2030-01-01T10:00:00Z").microsecondsSinceEpoch() + 900123));
  EXPECT_EQ(ZelvaneSessionPersistence::recordText(session, std::nullopt), kGoldenRecord);
}

TEST(ZelvaneRuntimeSession, ToJsonHasTheEightSessionKeysInOrder) {
  const Json json = ZelvaneRuntimeSession::fromJson(goldenJson(), kNow).toJson();
  EXPECT_EQ(writeJson(json),
            R"({"user_id":"11111111-1111-4111-8111-111111111111","session_id":"22222222-2222-4222-8222-222222222222",)"
            R"("device_id":"33333333-3333-4333-8333-333333333333","device_generation":1,"audience":"zelvane-api",)"
            R"("session_token":"z1.aGVhZA.c2ln","expires_at":"2030-01-01T10:00:00.100Z",)"
            R"("lease_expires_at":"2030-01-01T10:00:00.900123Z"})");
}

struct RefusalCase {
  const char* name;
  std::function<void(Json&)> change;
  std::string expected;
};

const std::string kInvalidBearer =
    "ZelvaneDeviceSessionConfigurationException: Issued session is not a valid live Z2 bearer";

TEST(ZelvaneRuntimeSession, ReaderRefusals) {
  const std::vector<RefusalCase> cases = {
      {"generation as digits", [](Json& r) { r["device_generation"] = "1"; },
       "FormatException: device_generation is required"},
      {"generation missing", [](Json& r) { r.erase("device_generation"); },
       "FormatException: device_generation is required"},
      {"generation fractional", [](Json& r) { r["device_generation"] = 1.5; },
       "FormatException: device_generation is required"},
      {"generation checked before user id",
       [](Json& r) {
         r["device_generation"] = nullptr;
         r["user_id"] = 5;
       },
       "FormatException: device_generation is required"},
      {"user id with a leading space", [](Json& r) { r["user_id"] = " 11111111-1111-4111-8111-111111111111"; },
       "FormatException: user_id is required"},
      {"user id empty", [](Json& r) { r["user_id"] = ""; }, "FormatException: user_id is required"},
      {"session id a number", [](Json& r) { r["session_id"] = 2; }, "FormatException: session_id is required"},
      {"device id missing", [](Json& r) { r.erase("device_id"); }, "FormatException: device_id is required"},
      {"audience with a trailing space", [](Json& r) { r["audience"] = "zelvane-api "; },
       "FormatException: audience is required"},
      {"token null", [](Json& r) { r["session_token"] = nullptr; }, "FormatException: session_token is required"},
      {"strings checked in order",
       [](Json& r) {
         r["session_token"] = nullptr;
         r["device_id"] = nullptr;
       },
       "FormatException: device_id is required"},
      {"expiry no date", [](Json& r) { r["expires_at"] = "tomorrow"; }, "FormatException: expires_at is invalid"},
      {"expiry a number", [](Json& r) { r["expires_at"] = 1893492000; }, "FormatException: expires_at is required"},
      {"lease missing", [](Json& r) { r.erase("lease_expires_at"); }, "FormatException: lease_expires_at is required"},
      {"lease out of range", [](Json& r) { r["lease_expires_at"] = "2030-13-01T10:00:00Z"; },
       "FormatException: lease_expires_at is invalid"},
      {"user id not canonical", [](Json& r) { r["user_id"] = "user-1"; },
       "ZelvaneDeviceSessionConfigurationException: FormatException: userId must be a canonical lowercase UUID."},
      {"session id upper case", [](Json& r) { r["session_id"] = "22222222-2222-4222-8222-22222222222A"; },
       "ZelvaneDeviceSessionConfigurationException: FormatException: sessionId must be a canonical lowercase UUID."},
      {"device id not canonical", [](Json& r) { r["device_id"] = "33333333333343338333333333333333"; },
       "ZelvaneDeviceSessionConfigurationException: FormatException: deviceId must be a canonical lowercase UUID."},
      {"generation zero", [](Json& r) { r["device_generation"] = 0; }, kInvalidBearer},
      {"other audience", [](Json& r) { r["audience"] = "zelvane-admin"; }, kInvalidBearer},
      {"upper-case token prefix", [](Json& r) { r["session_token"] = "Z1.aGVhZA.c2ln"; }, kInvalidBearer},
      {"token with one segment", [](Json& r) { r["session_token"] = "z1.aGVhZA"; }, kInvalidBearer},
      {"token with an empty segment", [](Json& r) { r["session_token"] = "z1..c2ln"; }, kInvalidBearer},
      {"token with padding", [](Json& r) { r["session_token"] = "z1.aGVhZA.c2ln="; }, kInvalidBearer},
      {"token with a third segment", [](Json& r) { r["session_token"] = "z1.aGVhZA.c2ln.eA"; }, kInvalidBearer},
      {"token one past the length cap", [](Json& r) { r["session_token"] = "z1." + std::string(4089, 'a') + ".c2ln"; },
       kInvalidBearer},
      // A megabyte of token characters is refused, not matched character by character.
      {"token of a megabyte", [](Json& r) { r["session_token"] = "z1." + std::string(1 << 20, 'a') + ".c2ln"; },
       kInvalidBearer},
      {"lease ended", [](Json& r) { r["lease_expires_at"] = "2029-12-30T12:00:00Z"; }, kInvalidBearer},
      {"lease ends exactly now", [](Json& r) { r["lease_expires_at"] = "2029-12-31T12:00:00Z"; }, kInvalidBearer},
      {"lease second after the expiry second",
       [](Json& r) {
         r["expires_at"] = "2030-01-01T09:59:59.999Z";
         r["lease_expires_at"] = "2030-01-01T10:00:00.000Z";
       },
       kInvalidBearer},
  };
  for (const RefusalCase& refusal : cases) {
    Json record = goldenJson();
    refusal.change(record);
    EXPECT_EQ(errorText([&] { ZelvaneRuntimeSession::fromJson(record, kNow); }), refusal.expected) << refusal.name;
  }
}

TEST(ZelvaneRuntimeSession, ReaderAccepts) {
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
      {"expiry and lease in the same second",
       [](Json& r) {
         r["expires_at"] = "2030-01-01T10:00:00.100Z";
         r["lease_expires_at"] = "2030-01-01T10:00:00.900Z";
       }},
      {"offset honoured", [](Json& r) { r["expires_at"] = "2030-01-01T12:00:00.100+02:00"; }},
      {"text without a zone", [](Json& r) { r["expires_at"] = "2030-01-02T10:00:00"; }},
      {"version and email ignored",
       [](Json& r) {
         r["version"] = "seven";
         r["email"] = 5;
       }},
      {"token of two base64url segments", [](Json& r) { r["session_token"] = "z1.A-_z09.Zz-_"; }},
      {"token at the length cap", [](Json& r) { r["session_token"] = "z1." + std::string(4088, 'a') + ".c2ln"; }},
  };
  for (const auto& [name, change] : cases) {
    Json record = goldenJson();
    change(record);
    EXPECT_EQ(errorText([&] { ZelvaneRuntimeSession::fromJson(record, kNow); }), "no error") << name;
  }
  Json offset = goldenJson();
  offset["expires_at"] = "2030-01-01T12:00:00.100+02:00";
  EXPECT_EQ(ZelvaneRuntimeSession::fromJson(offset, kNow).expiresAt(), at("2030-01-01T10:00:00.100Z"));
}

TEST(ZelvaneRuntimeSession, ExpiredLeaseReadsOnlyWhenNotRequiredLive) {
  Json record = goldenJson();
  record["lease_expires_at"] = "2029-12-30T12:00:00Z";
  EXPECT_EQ(ZelvaneRuntimeSession::fromJson(record, kNow, false).leaseExpiresAt(), at("2029-12-30T12:00:00Z"));
  EXPECT_EQ(errorText([&] { ZelvaneRuntimeSession::fromJson(record, kNow); }), kInvalidBearer);
}

ZelvaneUserSessionToken issuedToken() {
  ZelvaneUserSessionToken token;
  token.userId = "11111111-1111-4111-8111-111111111111";
  token.sessionToken = "z1.aGVhZA.c2ln";
  token.sessionId = "22222222-2222-4222-8222-222222222222";
  token.deviceId = "33333333-3333-4333-8333-333333333333";
  token.deviceGeneration = 4;
  token.audience = "something-else";
  token.expiresAt = at("2030-01-01T10:00:00Z");
  token.leaseExpiresAt = at("2029-12-31T12:15:00Z");
  return token;
}

TEST(ZelvaneRuntimeSession, FromZ2TokenSetsTheAudienceAndRequiresALiveLease) {
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(issuedToken(), kNow);
  EXPECT_EQ(session,
            ZelvaneRuntimeSession("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                                  "33333333-3333-4333-8333-333333333333", 4, "zelvane-api", "z1.aGVhZA.c2ln",
                                  at("2030-01-01T10:00:00Z"), at("2029-12-31T12:15:00Z")));
  ZelvaneUserSessionToken ended = issuedToken();
  ended.leaseExpiresAt = kNow;
  EXPECT_EQ(errorText([&] { ZelvaneRuntimeSession::fromZ2Token(ended, kNow); }), kInvalidBearer);
  // An issued token whose claims carry a megabyte of extra text.
  ZelvaneUserSessionToken oversized = issuedToken();
  oversized.sessionToken = "z1." + std::string(1 << 20, 'e') + ".c2ln";
  EXPECT_EQ(errorText([&] { ZelvaneRuntimeSession::fromZ2Token(oversized, kNow); }), kInvalidBearer);
}

TEST(ZelvaneRuntimeSession, RelationsAndExpiry) {
  const ZelvaneRuntimeSession base = ZelvaneRuntimeSession::fromZ2Token(issuedToken(), kNow);
  auto with = [&](std::function<void(ZelvaneUserSessionToken&)> change) {
    ZelvaneUserSessionToken token = issuedToken();
    change(token);
    return ZelvaneRuntimeSession::fromZ2Token(token, kNow);
  };
  const ZelvaneRuntimeSession otherLease = with([](auto& t) {
    t.leaseExpiresAt = at("2029-12-31T12:30:00Z");
    t.expiresAt = at("2030-01-02T10:00:00Z");
  });
  EXPECT_TRUE(base.sameTokenInstance(otherLease));
  const ZelvaneRuntimeSession rotated = with([](auto& t) { t.sessionToken = "z1.bmV3.c2ln"; });
  EXPECT_TRUE(base.sameSessionFamily(rotated));
  EXPECT_FALSE(base.sameTokenInstance(rotated));
  const std::vector<std::pair<const char*, ZelvaneRuntimeSession>> otherFamilies = {
      {"user", with([](auto& t) { t.userId = "44444444-4444-4444-8444-444444444444"; })},
      {"session", with([](auto& t) { t.sessionId = "44444444-4444-4444-8444-444444444444"; })},
      {"device", with([](auto& t) { t.deviceId = "44444444-4444-4444-8444-444444444444"; })},
      {"generation", with([](auto& t) { t.deviceGeneration = 5; })},
  };
  for (const auto& [name, other] : otherFamilies) {
    EXPECT_FALSE(base.sameSessionFamily(other)) << name;
    EXPECT_FALSE(base.sameTokenInstance(other)) << name;
  }
  EXPECT_FALSE(base.isExpired(kNow));
  EXPECT_TRUE(base.isExpired(base.leaseExpiresAt()));
  EXPECT_FALSE(base.isExpired(base.leaseExpiresAt() - Duration(1)));
  const ZelvaneRuntimeSession late =
      ZelvaneRuntimeSession(base.userId(), base.sessionId(), base.deviceId(), 4, "zelvane-api", base.sessionToken(),
                            kNow, kNow + Duration(5));
  EXPECT_TRUE(late.isExpired(kNow));
}

TEST(ZelvaneRuntimeSession, TextFormHidesTheBearer) {
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(issuedToken(), kNow);
  std::ostringstream streamed;
  streamed << session;
  EXPECT_EQ(
      streamed.str(),
      "ZelvaneRuntimeSession(userId: 11111111-1111-4111-8111-111111111111, sessionId: "
      "22222222-2222-4222-8222-222222222222, deviceId: 33333333-3333-4333-8333-333333333333, deviceGeneration: 4, "
      "audience: zelvane-api, sessionToken: <redacted>, expiresAt: 2030-01-01T10:00:00.000Z, leaseExpiresAt: "
      "2029-12-31T12:15:00.000Z)");
}

}  // namespace
}  // namespace zelvane
