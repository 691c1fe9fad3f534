// The strict readers of the hosted-auth replies, the hand-off, the TOTP
// provisioning URI and the access-token claims, each as a table.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app/auth/hosted/zelvane_supabase_access_token_claims.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// A fixed clock, so that relative expiries have exact expected values.
const UtcInstant kNow = UtcInstant::fromSeconds(1'700'000'000);

// Makes a token with an encoded header and payload. The third part is a fixed text not computed
// from the other two, so it serves tests of reading a token, not of verifying one.
std::string tokenWithPayload(const std::string& payload) {
  const auto encode = [](const std::string& text) {
    return base64UrlEncodeUnpadded(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  return encode(R"({"alg":"HS256"})") + "." + encode(payload) + ".c2ln";
}

// A valid reply that each test alters. Its two expiries disagree on purpose: expires_at is 3600
// seconds after kNow and expires_in is 60, so the result shows which was used. The padded tokens
// show trimming.
Json sessionReply() {
  return Json::parse(R"({"access_token":" tok ","token_type":"bearer","refresh_token":" r1 ","expires_at":1700003600,
    "expires_in":60,"user":{"id":"u1","email":"owner@example.com","factors":[
    {"id":"f1","factor_type":"totp","status":"verified","friendly_name":"Phone"}]}})");
}

// Returns "" when the action throws nothing, which the tables use as the mark of success. Only
// FormatException is caught; another exception type would escape and fail the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatException& error) {
    return error.message();
  }
  return "";
}

TEST(ZelvaneSupabaseAuthSessionTest, ReadsTheReplyOrRefusesItsFirstFault) {
  struct Case {
    const char* name;
    // Changes the valid reply in one respect, so that a refusal can be put down to that change.
    std::function<void(Json&)> edit;
    std::string failure;  // empty: read
    std::optional<UtcInstant> expiry = std::nullopt;
    std::string tokenType = "bearer";
  };
  // The same limit as the field readers use, 9223372036854, so that the rows can sit exactly on it
  // and one past it.
  const std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000;
  // The expiry rows cover three separate limits: one second past the largest instant, an unsigned
  // value too big for a signed one, and an expires_in that fits alone but overflows once added to
  // kNow. A floating expires_at counts as absent, so expires_in decides. A blank token_type falls
  // back to "bearer", while "Bearer" keeps its case. Null factors are accepted, but a text in
  // their place is refused.
  const std::vector<Case> cases = {
      {"expires_at wins over expires_in", [](Json&) {}, "", UtcInstant::fromSeconds(1700003600)},
      {"a floating expires_at is ignored", [](Json& j) { j["expires_at"] = 1700003600.0; }, "",
       kNow + std::chrono::seconds(60)},
      {"expires_in alone", [](Json& j) { j.erase("expires_at"); }, "", kNow + std::chrono::seconds(60)},
      {"no expiry", [](Json& j) { j.erase("expires_at"), j.erase("expires_in"); }, "", std::nullopt},
      {"the largest expires_at", [maxSeconds](Json& j) { j["expires_at"] = maxSeconds; }, "",
       UtcInstant::fromSeconds(maxSeconds)},
      {"expires_at past what an instant holds", [maxSeconds](Json& j) { j["expires_at"] = maxSeconds + 1; },
       "Supabase auth response field \"expires_at\" must be a UNIX timestamp"},
      {"expires_at beyond 64 bits", [](Json& j) { j["expires_at"] = std::numeric_limits<std::uint64_t>::max(); },
       "Supabase auth response field \"expires_at\" must be a UNIX timestamp"},
      {"expires_in past what an instant holds",
       [maxSeconds](Json& j) { j.erase("expires_at"), j["expires_in"] = maxSeconds + 1; },
       "Supabase auth response field \"expires_in\" must be a UNIX timestamp"},
      {"now plus expires_in past what an instant holds",
       [maxSeconds](Json& j) { j.erase("expires_at"), j["expires_in"] = maxSeconds; },
       "Supabase auth response field \"expires_in\" must be a UNIX timestamp"},
      {"blank token type", [](Json& j) { j["token_type"] = " "; }, "", UtcInstant::fromSeconds(1700003600)},
      {"other token type", [](Json& j) { j["token_type"] = "Bearer"; }, "", UtcInstant::fromSeconds(1700003600),
       "Bearer"},
      {"numeric token type", [](Json& j) { j["token_type"] = 1; },
       "Supabase auth response field \"token_type\" must be a string"},
      {"empty access token", [](Json& j) { j["access_token"] = ""; },
       "Supabase auth response access_token must be a non-empty string"},
      {"numeric access token", [](Json& j) { j["access_token"] = 5; },
       "Supabase auth response access_token must be a non-empty string"},
      {"no user", [](Json& j) { j.erase("user"); }, "Supabase auth response user must be an object"},
      {"user without id", [](Json& j) { j["user"].erase("id"); },
       "Supabase auth response field \"id\" must be a non-empty string"},
      {"user without e-mail", [](Json& j) { j["user"]["email"] = " "; },
       "Supabase auth response field \"email\" must be a non-empty string"},
      {"factors not a list", [](Json& j) { j["user"]["factors"] = "x"; },
       "Supabase auth response field \"factors\" must be a list"},
      {"factors with a text", [](Json& j) { j["user"]["factors"].push_back("x"); },
       "Supabase auth response field \"factors\" must contain objects"},
      {"user factor without status", [](Json& j) { j["user"]["factors"][0].erase("status"); },
       "Supabase auth response field \"status\" must be a non-empty string"},
      {"user factor without a type", [](Json& j) { j["user"]["factors"][0].erase("factor_type"); },
       "Supabase auth response must include one of: factor_type, type"},
      {"null factors", [](Json& j) { j["user"]["factors"] = nullptr; }, "", UtcInstant::fromSeconds(1700003600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reply for each row, so that edits do not add up.
    Json reply = sessionReply();
    c.edit(reply);
    std::optional<ZelvaneSupabaseAuthSession> session;
    // The session is assigned inside the action, so after a refusal it stays empty.
    EXPECT_EQ(failureOf([&] { session = ZelvaneSupabaseAuthSession::maybeFromJson(reply, kNow); }), c.failure);
    // The checks below read the session, which a refused row does not have.
    if (!c.failure.empty()) continue;
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->accessToken(), "tok");
    EXPECT_EQ(session->refreshToken(), "r1");
    EXPECT_EQ(session->tokenType(), c.tokenType);
    EXPECT_EQ(session->expiresAt(), c.expiry);
    EXPECT_EQ(session->user().id, "u1");
  }
  // With a token present, fromJson reads the same reply as maybeFromJson does; the two part ways
  // when it is missing, as the next test shows.
  EXPECT_EQ(ZelvaneSupabaseAuthSession::fromJson(sessionReply(), kNow).expiresAt(),
            UtcInstant::fromSeconds(1700003600));
}

// A null or absent access token means no session for maybeFromJson and an error for fromJson. This
// differs from an empty or numeric token, which the table above expects maybeFromJson itself to
// refuse.
TEST(ZelvaneSupabaseAuthSessionTest, NoAccessTokenIsNoSession) {
  Json reply = sessionReply();
  reply["access_token"] = nullptr;
  EXPECT_FALSE(ZelvaneSupabaseAuthSession::maybeFromJson(reply, kNow).has_value());
  EXPECT_EQ(failureOf([&] { ZelvaneSupabaseAuthSession::fromJson(reply, kNow); }),
            "Supabase auth response did not include an access token");
  reply.erase("access_token");
  EXPECT_FALSE(ZelvaneSupabaseAuthSession::maybeFromJson(reply, kNow).has_value());
}

// Only the exact text "aal2" raises the level. Upper case, a payload that is not an object, a
// missing part and undecodable text all give aal1 without an exception, so an unreadable token
// cannot claim the higher level and still yields a session.
TEST(ZelvaneSupabaseAuthSessionTest, AssuranceLevelComesFromThePayload) {
  struct Case {
    std::string token;
    ZelvaneSupabaseAuthenticatorAssuranceLevel level;
  };
  const Case cases[] = {
      {tokenWithPayload(R"({"sub":"u","aal":"aal2"})"), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2},
      {tokenWithPayload(R"({"sub":"u","aal":"aal1"})"), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1},
      {tokenWithPayload(R"({"sub":"u","aal":"AAL2"})"), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1},
      {tokenWithPayload(R"(["aal2"])"), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1},
      {"a.b", ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1},
      {"a.!!!.c", ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    Json reply = sessionReply();
    reply["access_token"] = c.token;
    EXPECT_EQ(ZelvaneSupabaseAuthSession::fromJson(reply, kNow).authenticatorAssuranceLevel(), c.level);
  }
}

// The second argument stands in for a missing status. Factors inside a user get no such default:
// the session table expects one without status to be refused. The reply also shows "type" accepted
// in place of "factor_type".
TEST(ZelvaneSupabaseMfaRecordsTest, FactorTypeAndDefaultStatus) {
  const auto factor = ZelvaneSupabaseMfaFactor::fromJson(Json::parse(R"({"id":"f","type":"totp"})"), "unverified");
  EXPECT_EQ(factor.factorType, "totp");
  EXPECT_EQ(factor.status, "unverified");
  EXPECT_FALSE(factor.isVerified());
  EXPECT_FALSE(factor.friendlyName.has_value());
}

// Covers both reply shapes, with the secret in a "totp" object or flat beside the id, and the
// choice between the service's URI and a built one.
TEST(ZelvaneSupabaseMfaRecordsTest, ReadsTheEnrolmentOrRefusesIt) {
  struct Case {
    const char* name;
    const char* reply;
    std::string failure;
    std::string uri = "";
  };
  // What the builder gives for the trimmed e-mail and the build's canonical host as issuer. In the
  // label the colon becomes %3A and the at sign %40; the parameters stand in alphabetical order.
  const std::string built =
      "otpauth://totp/app.zelvane.example%3Aowner%40example.com?algorithm=SHA1&digits=6&issuer=app.zelvane.example&"
      "period=30&secret=JBFHX9CSUMMI2IFV";
  // The service's URI is used, trimmed, when it is not blank; otherwise the URI is built. The QR
  // code is required even when a URI is given. A "totp" member that is not an object is refused
  // rather than treated as a flat reply.
  const std::vector<Case> cases = {
      {"built URI", R"({"id":"f","type":"totp","totp":{"secret":"JBSWY3DPEHPK3PXP","qr_code":"q"}})", "", built},
      {"service URI", R"({"id":"f","type":"totp","totp":{"secret":"JBSWY3DPEHPK3PXP","qr_code":"q","uri":" u "}})", "",
       "u"},
      {"blank URI is built", R"({"id":"f","type":"totp","totp":{"secret":"JBSWY3DPEHPK3PXP","qr":"q","uri":" "}})", "",
       built},
      {"flat reply", R"({"id":"f","type":"totp","secret_base32":"JBSWY3DPEHPK3PXP","qrCode":"q"})", "", built},
      {"no QR code", R"({"id":"f","type":"totp","totp":{"secret":"S","uri":"u"}})",
       "Supabase auth response must include one of: qr_code, qrCode, qr"},
      {"no secret", R"({"id":"f","type":"totp","totp":{"qr_code":"q"}})",
       "Supabase auth response must include one of: secret, secret_key, secretBase32, secret_base32"},
      {"totp not an object", R"({"id":"f","type":"totp","totp":"x"})",
       "Supabase auth response field \"totp\" must be an object"},
      {"no id", R"({"type":"totp","totp":{"secret":"S","qr_code":"q"}})",
       "Supabase auth response field \"id\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ZelvaneSupabaseTotpEnrollment> enrollment;
    EXPECT_EQ(failureOf([&] {
                // The padded e-mail shows that it is trimmed before it enters the label.
                enrollment = ZelvaneSupabaseTotpEnrollment::fromJson(Json::parse(c.reply), " owner@example.com ");
              }),
              c.failure);
    if (!c.failure.empty()) continue;
    EXPECT_EQ(enrollment->provisioningUri, c.uri);
    EXPECT_EQ(enrollment->secret, "JBFHX9CSUMMI2IFV");
    // None of the replies carries a status, so this is the default for a factor that has just been
    // enrolled.
    EXPECT_EQ(enrollment->factor.status, "unverified");
  }
}

// Compares whole strings, because authenticator apps read this URI and a change in order or
// escaping would otherwise go unnoticed.
TEST(ZelvaneSupabaseMfaRecordsTest, ProvisioningUriIsGolden) {
  EXPECT_EQ(zelvaneTotpProvisioningUri("owner@example.com", "JBFHX9CSUMMI2IFV"),
            "otpauth://totp/app.zelvane.example%3Aowner%40example.com?algorithm=SHA1&digits=6&issuer=app.zelvane."
            "example&period=30&secret=JBFHX9CSUMMI2IFV");
  // A blank account drops the colon and the account from the label and leaves the issuer alone.
  EXPECT_EQ(zelvaneTotpProvisioningUri(" ", "JBFHX9CSUMMI2IFV"),
            "otpauth://totp/app.zelvane.example?algorithm=SHA1&digits=6&issuer=app.zelvane.example&period=30&secret="
            "JBFHX9CSUMMI2IFV");
  // The label and the query escape differently: the space in "Is suer" becomes %20 in the label
  // but a plus sign in the issuer parameter. A plus sign and a slash in the account are escaped,
  // while the apostrophe and parentheses stay as they are.
  EXPECT_EQ(zelvaneTotpProvisioningUri("a b+c/d'(x)", "S", "Is suer"),
            "otpauth://totp/Is%20suer%3Aa%20b%2Bc%2Fd'(x)?algorithm=SHA1&digits=6&issuer=Is+suer&period=30&secret=S");
}

// Here a fractional expires_at is refused, whereas a session ignores a floating one: a challenge
// has no second field to take its expiry from.
TEST(ZelvaneSupabaseMfaRecordsTest, ChallengeNeedsItsThreeMembers) {
  EXPECT_EQ(ZelvaneSupabaseMfaChallenge::fromJson(Json::parse(R"({"id":" c ","type":"totp","expires_at":1})")).id, "c");
  EXPECT_EQ(failureOf([] { ZelvaneSupabaseMfaChallenge::fromJson(Json::parse(R"({"id":"c","expires_at":1})")); }),
            "Supabase auth response field \"type\" must be a non-empty string");
  EXPECT_EQ(failureOf([] {
              ZelvaneSupabaseMfaChallenge::fromJson(Json::parse(R"({"id":"c","type":"totp","expires_at":1.5})"));
            }),
            "Supabase auth response field \"expires_at\" must be a UNIX timestamp");
}

// Walks one user through three factor lists and checks how the levels and the preferred factor
// follow from them.
TEST(ZelvaneSupabaseMfaRecordsTest, HandoffPrefersAVerifiedTotpFactor) {
  Json reply = sessionReply();
  // The aal1 claim sets the current level for all three steps, so changes in the outcome come from
  // the factors alone.
  reply["access_token"] = tokenWithPayload(R"({"sub":"u1","aal":"aal1"})");
  const auto session = ZelvaneSupabaseAuthSession::fromJson(reply, kNow);
  // The order is id, factor type, status and friendly name.
  const auto factor = [](const char* id, const char* type, const char* status) {
    return ZelvaneSupabaseMfaFactor{id, type, status, std::nullopt};
  };
  // The factors are judged from this user, not from the one inside the session, whose reply lists
  // a verified TOTP factor: the first and last steps would otherwise find it.
  ZelvaneSupabaseUser user{
      "u1", "owner@example.com", {factor("p", "phone", "verified"), factor("t", "totp", "unverified")}};
  auto handoff = ZelvaneSupabaseMfaHandoff::fromSession(user, session);
  EXPECT_EQ(handoff.currentLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1);
  EXPECT_EQ(handoff.nextLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);
  // The TOTP factor is unverified, so the verified phone is preferred instead, and it is enough to
  // require a second step.
  EXPECT_FALSE(handoff.preferredTotpFactor().has_value());
  EXPECT_EQ(handoff.preferredFactor()->id, "p");
  EXPECT_TRUE(handoff.requiresSecondFactor());

  // The new factor comes last in the list yet displaces the phone, so type counts before position.
  // The verified ones are now "p" and "t2".
  user.factors.push_back(factor("t2", "totp", "verified"));
  handoff = ZelvaneSupabaseMfaHandoff::fromSession(user, session);
  EXPECT_EQ(handoff.preferredFactor()->id, "t2");
  EXPECT_EQ(handoff.verifiedFactors().size(), 2u);

  // An unverified factor cannot be used to step up, so the next level stays at aal1 and no second
  // factor is asked for.
  user.factors = {factor("t", "totp", "unverified")};
  handoff = ZelvaneSupabaseMfaHandoff::fromSession(user, session);
  EXPECT_EQ(handoff.nextLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1);
  EXPECT_FALSE(handoff.preferredFactor().has_value());
  EXPECT_FALSE(handoff.requiresSecondFactor());
}

// Unlike the assurance level of a session, decoding is strict: each malformed part or claim gives
// an error with its own wording.
TEST(ZelvaneSupabaseAccessTokenClaimsTest, DecodesOrRefusesEachClaim) {
  struct Case {
    const char* name;
    std::string token;
    std::string failure;
    std::optional<std::int64_t> expiry = std::nullopt;
  };
  // Adds a valid subject, so that the claim under test is what decides the row. The claims are
  // given without braces or a leading comma.
  const auto with = [](const std::string& claims) { return tokenWithPayload(R"({"sub":"u1",)" + claims + "}"); };
  // A whole float such as 1700000000.0 is accepted, but 1e300 and 9223372036855, one past the
  // largest second an instant holds, are refused. Null claims count as absent. Shape is judged
  // before content: an empty signature or padding characters mean the text is not a JWT, while the
  // single character "Y" passes as a part and fails later, since no base64 text has that length.
  const std::vector<Case> cases = {
      {"exp as an integer", with(R"("exp":1700000000,"session_id":"s")"), "", 1700000000},
      {"exp as a whole float", with(R"("exp":1700000000.0)"), "", 1700000000},
      {"exp with a fraction", with(R"("exp":1700000000.5)"), "Supabase access token claim \"exp\" is invalid."},
      {"exp of 1e300", with(R"("exp":1e300)"), "Supabase access token claim \"exp\" is invalid."},
      {"exp past what an instant holds", with(R"("exp":9223372036855)"),
       "Supabase access token claim \"exp\" is invalid."},
      {"exp as text", with(R"("exp":"1")"), "Supabase access token claim \"exp\" is invalid."},
      {"iat of 1e300", with(R"("iat":1e300)"), "Supabase access token claim \"iat\" is invalid."},
      {"null claims", with(R"("exp":null,"iat":null,"session_id":null,"amr":null)"), ""},
      {"amr entries", with(R"("amr":[{"method":"password","timestamp":1.0},{"method":"totp"}])"), ""},
      {"amr with an empty method", with(R"("amr":[{"method":""}])"), "Supabase access token amr is invalid."},
      {"amr with a fractional time", with(R"("amr":[{"method":"otp","timestamp":1.5}])"),
       "Supabase access token amr is invalid."},
      {"amr not a list", with(R"("amr":{})"), "Supabase access token amr is invalid."},
      {"empty session", with(R"("session_id":"")"), "Supabase access token session is invalid."},
      {"no subject", tokenWithPayload(R"({"exp":1})"), "Supabase access token has no subject."},
      {"empty subject", tokenWithPayload(R"({"sub":""})"), "Supabase access token has no subject."},
      {"payload not an object", tokenWithPayload("[1]"), "Supabase access token payload is invalid."},
      {"payload not JSON", tokenWithPayload("{"), "Supabase access token payload is invalid."},
      {"two parts", "a.b", "Supabase access token is not a JWT."},
      {"empty signature", "a.YQ.", "Supabase access token is not a JWT."},
      {"padding in the payload", "a.YQ==.c", "Supabase access token is not a JWT."},
      {"bad length", "a.Y.c", "Supabase access token payload is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ZelvaneSupabaseAccessTokenClaims> claims;
    EXPECT_EQ(failureOf([&] { claims = ZelvaneSupabaseAccessTokenClaims::decode(c.token); }), c.failure);
    if (!c.failure.empty()) continue;
    EXPECT_EQ(claims->subject, "u1");
    // Rows without an exp claim expect none here, which also covers the null claim.
    EXPECT_EQ(claims->expiry, c.expiry);
    // The conversion to an instant is checked only where there is an expiry to convert.
    if (c.expiry) {
      EXPECT_EQ(claims->expiresAtUtc(), UtcInstant::fromSeconds(*c.expiry));
    }
  }
}

}  // namespace
}  // namespace zelvane
