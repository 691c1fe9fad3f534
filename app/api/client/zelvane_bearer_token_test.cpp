/*
 * Pins the bearer rules, the Z1 token reader and the Z2 expiry reader, down to the exact error
 * messages. Builders make a token and the session it should match from times around one fixed
 * moment, so a case can depart from a valid session in one chosen respect. Exceptions are turned
 * into text for comparison, and an empty text stands for success.
 */
#include "app/api/client/zelvane_bearer_token.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr std::int64_t kNow = 1'714'550'400;  // 2024-05-01T08:00:00Z

// The default signature has 43 characters because 32 bytes are 256 bits and each base64url
// character carries 6: 42 characters hold only 252 bits.
std::string z1(const Json& claims, const std::string& signature = std::string(43, 'A')) {
  return "z1." + base64UrlEncodeUnpadded(bytesOf(writeJson(claims))) + "." + signature;
}

// The identifiers and the generation 2 must agree with those in expectation(); if only one side
// changes, the valid cases fail as mismatches.
Json claims(std::int64_t iat, std::int64_t exp) {
  Json c = Json::object();
  c["iss"] = "zelvane-api";
  c["aud"] = "zelvane-api";
  c["sub"] = kUser;
  c["sid"] = kSession;
  c["device_id"] = kDevice;
  c["device_generation"] = 2;
  c["iat"] = iat;
  c["exp"] = exp;
  return c;
}

// Takes the expiry separately from the claims, so a test can let the two disagree.
ZelvaneZ1SessionExpectation expectation(std::int64_t exp, std::int64_t now = kNow) {
  ZelvaneZ1SessionExpectation e;
  e.deviceGeneration = 2;
  e.deviceId = kDevice;
  e.expiresAt = UtcInstant::fromSeconds(exp);
  e.now = UtcInstant::fromSeconds(now);
  e.sessionId = kSession;
  e.userId = kUser;
  return e;
}

// Handlers are tried in order: a FormatException yields its message(), another ZelvaneException
// its text(). An exception of a different type passes through and fails the test.
std::string failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "";
}

TEST(ZelvaneBearerTokenTest, BearerRules) {
  struct Case {
    const char* token;
    bool valid;
  };
  // The "z1." prefix is not part of this rule, so a token of another form passes. " padded" fails
  // because the function judges the text as given, without trimming. The bytes C2 A0 are U+00A0 in
  // UTF-8, which shows that the check goes beyond ASCII.
  const Case cases[] = {
      {"z1.abc.def", true},
      {"eyJhbGciOi.x.y", true},
      {"", false},
      {"two words", false},
      {"tab\there", false},
      {"nbsp\xC2\xA0inside", false},
      {" padded", false},
      {"change-me-before-deploy", false},
      {"replace-with-random-32-byte-token", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(isValidZelvaneBearerToken(c.token), c.valid);
  }
  EXPECT_EQ(validZelvaneBearerToken("  z1.abc.def\n", "bearer token"), "z1.abc.def");
  // These stay invalid after trimming: a placeholder that was hidden by padding, white space in
  // the middle, and a text of which nothing is left.
  for (const char* token : {" change-me-before-deploy ", "in side", "   "}) {
    SCOPED_TRACE(token);
    try {
      validZelvaneBearerToken(token, "bearer token");
      // Reached only when no exception was thrown, which must count as a failure.
      ADD_FAILURE();
    } catch (const ZelvaneApiConfigurationException& e) {
      EXPECT_EQ(e.message(), "bearer token is required and must not be a placeholder");
    }
  }
  EXPECT_EQ(
      failure([] { requiredZelvaneBearerToken(*tryParseJson(R"({"session_token":" change-me-before-deploy "})")); }),
      "API response field \"session_token\" must be a non-placeholder bearer token");
}

TEST(ZelvaneBearerTokenTest, Z1SessionTokenReader) {
  const std::string notZ1 = "API response field \"session_token\" must be a Z1 session token.";
  const std::string noClaims = "API response field \"session_token\" must contain Z1 session claims.";
  const std::string mismatch = "API response field \"session_token\" Z1 claims do not match the session.";
  const std::string window = "API response field \"session_token\" Z1 times are outside the allowed window.";
  // The times are valid here and in the next object, so the altered claim alone causes the
  // mismatch.
  Json otherDevice = claims(kNow, kNow + 900);
  otherDevice["device_generation"] = 3;
  Json floatIat = claims(kNow, kNow + 900);
  floatIat["iat"] = 1.5;
  struct Case {
    std::string token;
    std::int64_t exp;
    std::int64_t now;
    std::string failure;
  };
  // The accepted cases include a lifetime of exactly 900 and an iat exactly 30 ahead with the
  // expiry 930 ahead; 901 and 31 fall just outside. An expiry equal to now is refused even when
  // the lifetime is 900. The smallest 64-bit iat must give the window message, which a subtraction
  // could overflow on. An expected expiry of kNow + 899 against a claim of kNow + 900 is a
  // mismatch, not a window error. "AAAA" decodes to 3 bytes instead of 32, and ".extra" adds a
  // third dot.
  const Case cases[] = {
      {z1(claims(kNow, kNow + 900)), kNow + 900, kNow, ""},
      {z1(claims(kNow - 100, kNow + 800)), kNow + 800, kNow, ""},
      {z1(claims(kNow + 30, kNow + 930)), kNow + 930, kNow, ""},
      {z1(claims(kNow, kNow + 901)), kNow + 901, kNow, window},
      {z1(claims(kNow + 31, kNow + 900)), kNow + 900, kNow, window},
      {z1(claims(kNow, kNow)), kNow, kNow, window},
      {z1(claims(kNow - 900, kNow)), kNow, kNow, window},
      {z1(claims(std::numeric_limits<std::int64_t>::min(), kNow + 900)), kNow + 900, kNow, window},
      {z1(claims(kNow, kNow + 900)), kNow + 899, kNow, mismatch},
      {z1(otherDevice), kNow + 900, kNow, mismatch},
      {z1(floatIat), kNow + 900, kNow, mismatch},
      {"z2." + z1(claims(kNow, kNow + 900)).substr(3), kNow + 900, kNow, notZ1},
      {z1(claims(kNow, kNow + 900)) + ".extra", kNow + 900, kNow, notZ1},
      {z1(claims(kNow, kNow + 900), "AAAA"), kNow + 900, kNow, notZ1},
      {"z1.AQ==.x", kNow + 900, kNow, "API response field \"session_token.payload\" must be canonical base64url."},
      {"z1." + base64UrlEncodeUnpadded(bytesOf("[1]")) + "." + std::string(43, 'A'), kNow + 900, kNow, noClaims},
      {"z1." + base64UrlEncodeUnpadded(bytesOf("\xff")) + "." + std::string(43, 'A'), kNow + 900, kNow, noClaims},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Json answer = Json::object();
    answer["session_token"] = c.token;
    std::string result;
    // The lambda returns nothing, so the token leaves it through `result`, which is then compared
    // to show that a valid token comes back unchanged.
    EXPECT_EQ(failure([&] { result = requiredZelvaneZ1SessionToken(answer, expectation(c.exp, c.now)); }), c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(result, c.token);
    }
  }
}

TEST(ZelvaneBearerTokenTest, Z2SessionExpiry) {
  // The number and the text name the same instant: 10:00 at +02:00 is 08:00 UTC, the moment of
  // kNow.
  EXPECT_EQ(requiredZelvaneZ2SessionExpiry(*tryParseJson(R"({"expires_at":1714550400})")),
            UtcInstant::fromSeconds(kNow));
  EXPECT_EQ(requiredZelvaneZ2SessionExpiry(*tryParseJson(R"({"expires_at":"2024-05-01T10:00:00+02:00"})")),
            UtcInstant::fromSeconds(kNow));
  const std::string message = "API response field \"expires_at\" must be a positive epoch timestamp or date-time";
  // Zero, a negative number, an empty text, a wrong type, a fraction and a missing member all have
  // to end in the same message.
  for (const char* answer : {R"({"expires_at":0})", R"({"expires_at":-5})", R"({"expires_at":""})",
                             R"({"expires_at":true})", R"({"expires_at":1.5})", R"({})"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(failure([&] { requiredZelvaneZ2SessionExpiry(*tryParseJson(answer)); }), message);
  }
  // A non-empty text is handed to the date parser, so the parser's own message appears instead of
  // the field's.
  EXPECT_EQ(failure([] { requiredZelvaneZ2SessionExpiry(*tryParseJson(R"({"expires_at":"soon"})")); }),
            "Invalid date format");
  // The largest 64-bit integer is positive, so it passes the first check and must be stopped by
  // the range limit, with ArgumentError rather than FormatException.
  EXPECT_THROW(requiredZelvaneZ2SessionExpiry(*tryParseJson(R"({"expires_at":9223372036854775807})")), ArgumentError);
}

}  // namespace
}  // namespace zelvane
