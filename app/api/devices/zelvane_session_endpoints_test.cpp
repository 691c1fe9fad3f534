// Session challenges, issued tokens, session-family actions and the
// reconciliation of an unfinished registration, against the fake app server.
#include "app/api/devices/zelvane_session_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// Must name the same user as kApiUser: the routes are registered under this path, while the client
// builds its request paths from the kApiUser it is given.
constexpr char kUserPath[] = "/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// Serves wherever an id other than the harness's own kApiSession is wanted: as the newly issued
// family, as the wrong family in a revocation, and as a recovery authorization id.
constexpr char kNewSession[] = "3d8f5e4a-7b6c-4d5b-a09f-4e3d2c1b0a9f";
constexpr char kNewDevice[] = "8a7b6c5d-4e3f-4a2b-9c1d-0e9f8a7b6c5d";
constexpr char kNewInstall[] = "00000000-0000-4000-8000-0000000000a1";
// Differs from kNewInstall in the last digit alone, so a refused challenge shows that the whole
// installation id is compared.
constexpr char kOtherInstall[] = "00000000-0000-4000-8000-0000000000a2";
// The bearer for the reconciliation tests, whose routes ask for Access::accessToken because the
// device has no session yet. The other tests send the harness's session token.
constexpr char kAccessToken[] = "eyJhbGciOiJIUzI1NiJ9.hosted.access";

// The device id is part of the path, so the reconciliation tests register their route for
// kNewDevice, the device of the stored intent, and the others for kApiDevice.
std::string sessionChallengesPath(const std::string& deviceId) {
  return std::string(kUserPath) + "/devices/" + deviceId + "/session-challenges";
}

// Without `change` this is the default challenge that the harness's key can answer. With it, a
// case names only the fields that differ.
Json sessionChallenge(std::function<void(Json&)> change = {}) {
  Json c = signedDeviceChallengeJson(DeviceChallengeFields{});
  if (change) {
    change(c);
    // Has to follow the change: the signing input covers the challenge's fields, and one made
    // earlier would still describe the old values.
    c = withDeviceChallengeSigningInput(c);
  }
  return c;
}

// The first half follows a "prefer" request through its fallback. The table then answers with
// challenges that do not fit what was asked, and the end shows that "require" has no fallback.
TEST(ZelvaneSessionEndpointsTest, StartSendsTheRequestedScopeAndFallsBackOnceWithoutTheChain) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string path = sessionChallengesPath(kApiDevice);
  // The queued answer is used up by the first request; the second one reaches the standing route
  // below and gets its 201.
  h.server.enqueueAnswer("POST", path, FakeAppServer::error(422, "access_chain_unsupported"));
  h.answer("POST", path, FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::json(201, sessionChallenge()); });
  auto challenge =
      runToCompletion(client.startUserSessionChallenge(h.token, kApiDevice, kApiUser, ZelvaneAccessChainMode::prefer));
  EXPECT_EQ(challenge.purpose(), ZelvaneDeviceAuthorizationPurpose::issueSession);
  ASSERT_EQ(h.server.records().size(), 2u);
  EXPECT_EQ(textOf(h.server.records()[0].request.body), R"({"access_chain":"prefer"})");
  // The retry drops the access chain altogether instead of sending another mode, so its body is an
  // empty object.
  EXPECT_EQ(textOf(h.server.records()[1].request.body), "{}");
  // The repeated request needs a valid proof of its own, since its body differs from that of the
  // first.
  EXPECT_TRUE(h.server.records()[1].proofVerified);

  // `mode` and `recovery` are what the caller asks for and `answer` is what the server returns, so
  // a case fails through the disagreement between them. Under "require", a step-up by "mfa-aal2"
  // is accepted while "email-code" is not.
  struct Case {
    const char* name;
    std::optional<ZelvaneAccessChainMode> mode;
    std::optional<std::string> recovery;
    Json answer;
    // Empty when the call has to succeed, because failureMessage gives an empty text if nothing
    // was thrown. The other tables in these tests use the same convention.
    std::string message;
  };
  // Ten minutes ahead of the real clock, so the chain offered in the case below is still current
  // and only the fact that nobody requested it is left to refuse.
  const std::string chainExpiry =
      formatIso8601Utc(UtcInstant::fromSeconds(SystemClock().now().secondsSinceEpoch() + 600));
  const Case cases[] = {
      {"another device", std::nullopt, std::nullopt, sessionChallenge([](Json& c) {
         // Both device ids change together. The challenge thus agrees with itself, and what fails
         // is the comparison with the kApiDevice in the request.
         c["device_id"] = kNewDevice;
         c["authorizing_device_id"] = kNewDevice;
       }),
       "Session challenge identity does not match the request."},
      {"recovery not asked for", std::nullopt, std::nullopt,
       sessionChallenge([](Json& c) { c["recovery_authorization_id"] = kNewSession; }),
       "Session challenge identity does not match the request."},
      {"unrequested chain", std::nullopt, std::nullopt, sessionChallenge([chainExpiry](Json& c) {
         c["step_up_mode"] = "access-chain";
         c["access_chain_expires_at"] = chainExpiry;
       }),
       "Session challenge selected an access chain that was not requested."},
      {"require answered by e-mail code", ZelvaneAccessChainMode::require, std::nullopt, sessionChallenge([](Json& c) {
         c["step_up_mode"] = "email-code";
         c["email_confirmation_required"] = true;
       }),
       "Session challenge did not satisfy the required access chain."},
      {"require answered by mfa", ZelvaneAccessChainMode::require, std::nullopt,
       sessionChallenge([](Json& c) { c["step_up_mode"] = "mfa-aal2"; }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case keeps the routes and the signature count of one case out of
    // the next.
    DeviceApiHarness k;
    const ZelvaneApiClient& other = k.client;
    const Json answer = c.answer;
    k.answer("POST", path, FakeAppServer::Access::session,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(200, answer); });
    EXPECT_EQ(failureMessage([&] {
                runToCompletion(other.startUserSessionChallenge(k.token, kApiDevice, kApiUser, c.mode, c.recovery));
              }),
              c.message);
    EXPECT_EQ(k.keys->signCount(), 1);  // the request proof only
  }

  // A 422 under "require" is the caller's failure.
  DeviceApiHarness k;
  const ZelvaneApiClient& other = k.client;
  k.answer("POST", path, FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::error(422, "x"); });
  EXPECT_THROW(
      runToCompletion(other.startUserSessionChallenge(k.token, kApiDevice, kApiUser, ZelvaneAccessChainMode::require)),
      ZelvaneApiException);
  // One hit means no second attempt: the status that made "prefer" retry without the chain goes
  // straight to the caller under "require".
  EXPECT_EQ(k.hits, 1);
}

// Signing is local and sends no request, so the key's signature count shows directly whether a
// check came before or after the key was used.
TEST(ZelvaneSessionEndpointsTest, SigningChecksTheActiveKeyBeforeItSigns) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(sessionChallenge());
  std::string signature = runToCompletion(client.signUserSessionChallenge(challenge, kApiUser));
  // The signature is made over the challenge's signing input and returned as canonical base64url
  // text. Both it and the public key must be decoded before Ed25519 can verify them.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(h.publicKey), challenge.signingInput(),
                            *base64UrlDecodeCanonical(signature)));

  struct Case {
    const char* name;
    Json challenge;
    std::string userId;
    // Alters the stored key of the case's own harness before signing, for the cases where the key
    // and not the challenge is at odds. A missing key gives the same message as a mismatched one.
    std::function<void(DeviceApiHarness&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"another user", sessionChallenge(), "0e000000-0000-4000-8000-000000000099", [](DeviceApiHarness&) {},
       "Session challenge user does not match the signing key owner."},
      {"key of another installation", sessionChallenge(), kApiUser,
       [](DeviceApiHarness& k) { k.keys->keyOf(kApiUser)->metadata.clientInstallId = kNewInstall; },
       "Session challenge does not match the active device signing key."},
      {"challenge of another generation", sessionChallenge([](Json& c) {
         // The authorizing generation moves along with the device's, so the challenge stays
         // consistent and is refused for differing from the generation stored with the key.
         c["device_generation"] = 3;
         c["authorizing_device_generation"] = 3;
       }),
       kApiUser, [](DeviceApiHarness&) {}, "Session challenge does not match the active device signing key."},
      {"no key", sessionChallenge(), kApiUser, [](DeviceApiHarness& k) { k.keys->keyOf(kApiUser).reset(); },
       "Session challenge does not match the active device signing key."},
      {"candidate key",
       sessionChallenge([](Json& c) { c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url(bytesOf("k")); }),
       kApiUser, [](DeviceApiHarness&) {}, "Session challenge must not contain a candidate public key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceApiHarness k;
    const ZelvaneApiClient& other = k.client;
    c.arrange(k);
    // Decoding stands outside failureMessage, so each case must be a challenge that fromJson
    // accepts. The expected message can then come only from the signing step.
    auto decoded = ZelvaneDeviceAuthorizationChallenge::fromJson(c.challenge);
    EXPECT_EQ(failureMessage([&] { runToCompletion(other.signUserSessionChallenge(decoded, c.userId)); }), c.message);
    // Zero here, not one as in the test of the start, because there is no request and so no
    // request proof either.
    EXPECT_EQ(k.keys->signCount(), 0);
  }
}

// Covers the request body, the returned token and the side effect on the key store, since
// completion is what ties a new session id to the device key.
TEST(ZelvaneSessionEndpointsTest, CompletionReadsTheTokenAndRecordsItsSession) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  h.answer("POST", std::string(kUserPath) + "/session-token", FakeAppServer::Access::session,
           [&h](const FakeAppServerRequest&) {
             return FakeAppServer::json(
                 200, issuedSessionJson(h.server, kApiUser, kNewSession, kApiDevice, kApiGeneration, h.publicKey));
           });
  // 64 bytes is the length of an Ed25519 signature, but this is not a real one. The handler above
  // issues the session without reading the request, so the test is about the format and the
  // binding alone.
  const std::string signature = base64UrlEncodeUnpadded(Bytes(64, 3));
  // The e-mail code is passed with a blank on either side; the body checked below carries "123456"
  // without them.
  ZelvaneUserSessionToken token = runToCompletion(client.completeUserSessionChallenge(
      h.token, kApiChallenge, signature, kApiUser, std::string(" 123456 "), std::string(kNewSession)));
  EXPECT_EQ(token.sessionId, kNewSession);
  EXPECT_TRUE(token.sessionToken.starts_with("z1."));
  // The body is compared as text, so the order of the fields counts as well as their values. Both
  // optional fields appear because both arguments were given.
  EXPECT_EQ(textOf(h.lastRequest().body), std::string(R"({"challenge_id":")") + kApiChallenge + R"(","signature":")" +
                                              signature + R"(","email_otp":"123456","recovery_authorization_id":")" +
                                              kNewSession + R"("})");
  // The id comes from the server's answer and replaces the one the key held before; later session
  // work on this device reads it from there.
  EXPECT_EQ(h.keys->keyOf(kApiUser)->metadata.sessionId, std::string(kNewSession));
  // The bearer text never shows in the text form.
  EXPECT_EQ(token.text().find(token.sessionToken), std::string::npos);
  EXPECT_NE(token.text().find("<redacted>"), std::string::npos);
}

// Runs the parser directly on one changed field at a time, with no request in between. The
// unchanged session comes first and proves that the starting object is valid.
TEST(ZelvaneSessionEndpointsTest, IssuedSessionTokenRules) {
  DeviceApiHarness h;
  // Taken once and shared: the "lease over" case counts back from this instant and the parser
  // judges the lease by it, so time passing during the loop cannot shift the result.
  const UtcInstant now = SystemClock().now();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"as issued", [](Json&) {}, ""},
      {"expiry as date-time text",
       [](Json& s) {
         // The server's object carries the expiry as whole seconds; this turns the same instant
         // into date-time text, and both forms must be accepted.
         s["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(s["expires_at"].get<std::int64_t>()));
       },
       ""},
      {"same second, other fraction",
       [](Json& s) {
         // The lease and the expiry are compared by whole seconds. With an expiry of 1000, this
         // lease is 1000.999, which still falls in second 1000 and passes.
         s["lease_expires_at"] =
             formatIso8601Utc(UtcInstant::fromMicroseconds(s["expires_at"].get<std::int64_t>() * 1000000 + 999000));
       },
       ""},
      {"next second by a millisecond",
       [](Json& s) {
         // With an expiry of 1000 this lease is 999.999, which falls in second 999. A single
         // millisecond across the boundary is enough for a refusal.
         s["lease_expires_at"] =
             formatIso8601Utc(UtcInstant::fromMicroseconds(s["expires_at"].get<std::int64_t>() * 1000000 - 1000));
       },
       "Issued session lease must match the signed expiration."},
      {"lease over",
       [now](Json& s) {
         // This lease also differs from the signed expiration, yet the message is about the lease
         // being over, so that check has to run before the comparison of the two.
         s["lease_expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now.secondsSinceEpoch() - 1));
       },
       "Issued session lease must still be active."},
      {"audience", [](Json& s) { s["audience"] = "zelvane-web"; }, "Issued session audience must be zelvane-api."},
      {"generation 0", [](Json& s) { s["device_generation"] = 0; },
       "Issued session device generation must be positive."},
      {"upper-case session id", [](Json& s) { s["session_id"] = "3D8F5E4A-7B6C-4D5B-A09F-4E3D2C1B0A9F"; },
       "sessionId must be a canonical lowercase UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the change is made in place and would otherwise carry over
    // into the following cases.
    Json session = issuedSessionJson(h.server, kApiUser, kNewSession, kApiDevice, kApiGeneration, h.publicKey);
    c.change(session);
    EXPECT_EQ(failureMessage([&] { ZelvaneUserSessionToken::fromV2Json(session, now); }), c.message);
  }
}

// Both actions address the "current" family by path, without an id in the request, so the client
// has to check the id in a revocation answer against the session it holds.
TEST(ZelvaneSessionEndpointsTest, FamilyActionsRenewAndRevokeOnlyTheCurrentFamily) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  // Activity renews the current family (same session id) and binds the new token.
  h.answer("POST", std::string(kUserPath) + "/session-families/current/activity", FakeAppServer::Access::session,
           [&h](const FakeAppServerRequest&) {
             Json answer = Json::object();
             answer["status"] = "renewed";
             answer["session"] =
                 issuedSessionJson(h.server, kApiUser, kApiSession, kApiDevice, kApiGeneration, h.publicKey);
             return FakeAppServer::json(202, answer);
           });
  // 1714550400 seconds is 2024-05-01T08:00:00Z and the remaining 123456 microseconds must all
  // reach the body. No rotation turn is passed, so the call takes one of its own for the request.
  auto receipt = runToCompletion(
      client.recordCurrentSessionHumanActivity(UtcInstant::fromMicroseconds(1714550400123456), h.token, kApiUser));
  ASSERT_TRUE(receipt.session);
  EXPECT_EQ(textOf(h.lastRequest().body), R"({"occurred_at":"2024-05-01T08:00:00.123456Z"})");

  // Revocation must confirm exactly the current family.
  struct Case {
    const char* name;
    Json answer;
    std::string message;
  };
  // `count` is Json and not a number, so that a case can send the text "1" and show that it is not
  // converted.
  auto revoked = [](const char* sessionId, const char* status, Json count) {
    Json a = Json::object();
    a["session_id"] = sessionId;
    a["status"] = status;
    a["revoked_family_count"] = count;
    a["revoked_at"] = "2024-05-01T08:00:00Z";
    return a;
  };
  const Case cases[] = {
      {"confirmed", revoked(kApiSession, "revoked", 1), ""},
      {"another family", revoked(kNewSession, "revoked", 1),
       "Revoked session family does not match the current session."},
      {"upper-case status", revoked(kApiSession, "REVOKED", 1), "Session family action did not confirm revocation."},
      {"negative count", revoked(kApiSession, "revoked", -1), "Revoked session family count must be non-negative."},
      {"count as text", revoked(kApiSession, "revoked", "1"),
       "API response field \"revoked_family_count\" must be an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceApiHarness k;
    const ZelvaneApiClient& other = k.client;
    const Json answer = c.answer;
    k.answer("POST", std::string(kUserPath) + "/session-families/current/revoke", FakeAppServer::Access::session,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(200, answer); });
    // The status is matched exactly, letter case included: "revoked" confirms and "REVOKED" does
    // not. An answer that fails a check is thrown to the caller even though the HTTP status was
    // 200.
    EXPECT_EQ(failureMessage([&] { runToCompletion(other.revokeCurrentSessionFamily(k.token, kApiUser)); }), c.message);
    EXPECT_EQ(textOf(k.lastRequest().body), "{}");
  }
}

// The server answers a continuation of kApiSession with a token of the family kNewSession. A local
// unlock may only extend the family it started from, so such a token is refused although it is
// valid in itself.
TEST(ZelvaneSessionEndpointsTest, LocalContinuationRefusesAnotherLineageAfterSigning) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  h.answer("POST", sessionChallengesPath(kApiDevice), FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::json(200, sessionChallenge()); });
  h.answer("POST", std::string(kUserPath) + "/session-token", FakeAppServer::Access::session,
           [&h](const FakeAppServerRequest&) {
             return FakeAppServer::json(
                 200, issuedSessionJson(h.server, kApiUser, kNewSession, kApiDevice, kApiGeneration, h.publicKey));
           });
  EXPECT_EQ(failureMessage([&] {
              runToCompletion(client.continueUserSessionForLocalUnlock(h.token, kApiDevice, kApiSession, kApiUser));
            }),
            "Local continuation replaced the original lineage.");
  // The challenge and the token request were both sent: the family is known only from the issued
  // token, so the refusal cannot come sooner.
  ASSERT_EQ(h.server.records().size(), 2u);
  EXPECT_EQ(textOf(h.server.records()[0].request.body),
            std::string(R"({"continuation_family_id":")") + kApiSession + "\"}");
  // The key still names the original family. The lineage check must therefore come before the
  // session id is recorded, or a refused continuation would leave the key bound to kNewSession.
  EXPECT_EQ(h.keys->keyOf(kApiUser)->metadata.sessionId, std::string(kApiSession));
}

// The session group over the harness's request operations with its
// registration state in view: the reconciliation tests check which intents it
// keeps pending, and ZelvaneApiClient does not expose that state.
struct StateVisibleClient : ZelvaneSessionEndpoints {
  explicit StateVisibleClient(ZelvaneApiRequests requests) : r(std::move(requests)) {}
  ZelvaneApiRequests r;
  // Held here so that a test can look at the pending intents after the call has finished.
  std::shared_ptr<ZelvaneDeviceRegistrationState> state = std::make_shared<ZelvaneDeviceRegistrationState>();
  const ZelvaneApiRequests& apiRequests() const override { return r; }
  // Hands out the same shared object on each call, so what the session group notes in it is what
  // the test sees.
  std::shared_ptr<ZelvaneDeviceRegistrationState> deviceRegistrationState() const override { return state; }
};

// An unbound installation key whose registration intent is stored.
struct Reconciliation {
  explicit Reconciliation(bool paired) : client(h.client.requests()) {
    h.server.addAccessToken(kAccessToken, kApiUser, "owner@example.com");
    // The key has to exist before the intent is filled in, because the intent carries a digest of
    // its public key and is stored in that key's metadata.
    publicKey = h.keys->installUnboundKey(kApiUser, Bytes(32, 0x51), kNewInstall);
    intent.userId = kApiUser;
    intent.challengeId = kApiChallenge;
    intent.deviceId = kNewDevice;
    intent.clientInstallId = kNewInstall;
    // The digest is taken over the decoded key bytes, not over their base64url text.
    intent.publicKeySha256Base64Url = zelvaneBodySha256Base64Url(*base64UrlDecodeCanonical(publicKey));
    // An authorizing device marks the intent as a pairing; without one it is an initial
    // registration. The two end differently when the server does not know the device.
    if (paired) {
      intent.authorizingDeviceId = std::string(kApiDevice);
      intent.authorizingDeviceGeneration = kApiGeneration;
    }
    // Stored last, once it is complete. The member `intent` remains as the reference against which
    // a test compares the stored one.
    h.keys->keyOf(kApiUser)->metadata.registrationIntent = intent;
  }
  // The session challenge of exactly the intent, as `change` leaves it.
  static DeviceChallengeFields challengeFields(bool email) {
    DeviceChallengeFields f;
    f.deviceId = kNewDevice;
    // The intent has no generation field, and a newly registered device is expected at generation
    // 1; a challenge for generation 2 is refused further down.
    f.generation = 1;
    f.clientInstallId = kNewInstall;
    // The new device authorizes its own session, so both device ids are kNewDevice, even for an
    // intent that another device authorized.
    f.authorizingDeviceId = std::string(kNewDevice);
    f.authorizingDeviceGeneration = 1;
    f.emailConfirmationRequired = email;
    return f;
  }
  Json challenge(bool email) const { return signedDeviceChallengeJson(challengeFields(email)); }

  // Must stay declared before `client`: members are built in the order of declaration, and
  // `client` is made from this harness's request operations.
  DeviceApiHarness h;
  StateVisibleClient client;
  std::string publicKey;
  DeviceRegistrationIntent intent;
};

// Follows a registration to its end: challenge, a rejected e-mail code, a second code, the token,
// and then the binding of the key.
TEST(ZelvaneSessionEndpointsTest, ReconciliationConfirmsTheRegistrationWithARetriedEmailCode) {
  Reconciliation r(/*paired=*/false);
  DeviceApiHarness& h = r.h;
  const Json challenge = r.challenge(/*email=*/true);
  h.answer("POST", sessionChallengesPath(kNewDevice), FakeAppServer::Access::accessToken,
           [challenge](const FakeAppServerRequest&) { return FakeAppServer::json(201, challenge); });
  // Answers the first completion only. The blanks around the error text are deliberate input: the
  // rejection must still be recognized, or the resolver would not be asked again.
  h.server.enqueueAnswer("POST", std::string(kUserPath) + "/session-token",
                         FakeAppServer::error(403, " email_confirmation_rejected "));
  h.answer("POST", std::string(kUserPath) + "/session-token", FakeAppServer::Access::accessToken,
           [&r](const FakeAppServerRequest&) {
             return FakeAppServer::json(
                 200, issuedSessionJson(r.h.server, kApiUser, kNewSession, kNewDevice, 1, r.publicKey));
           });
  std::vector<std::string> asked;
  ZelvaneEmailCodeResolver resolver =
      [&asked](ZelvaneDeviceAuthorizationChallenge c) -> QCoro::Task<std::optional<std::string>> {
    asked.push_back(c.challengeId());
    // The challenge id is added before the size is read, so the first call sees 1 and gives
    // "111111", and the second sees 2 and gives "222222".
    co_return std::optional<std::string>(asked.size() == 1 ? "111111" : "222222");
  };
  std::optional<ZelvaneUserSessionToken> token =
      runToCompletion(r.client.reconcileDeviceRegistration(kAccessToken, resolver, kApiUser));
  ASSERT_TRUE(token);
  EXPECT_EQ(asked.size(), 2u);
  // One challenge and two completions. The rejected code does not start a new challenge; the same
  // one is completed again.
  ASSERT_EQ(h.server.records().size(), 3u);
  EXPECT_EQ(parseJson(textOf(h.server.records()[2].request.body), "json")["email_otp"], "222222");
  const DeviceSigningKeyMetadata& metadata = h.keys->keyOf(kApiUser)->metadata;
  EXPECT_EQ(metadata.deviceId, std::string(kNewDevice));
  EXPECT_EQ(metadata.generation, 1);
  EXPECT_EQ(metadata.sessionId, std::string(kNewSession));
  // The intent goes away once the device, generation and session are recorded, which leaves
  // nothing for a later reconciliation to finish.
  EXPECT_FALSE(metadata.registrationIntent);
}

// Each case departs from the intent in one respect. Nothing may be signed for such a challenge,
// and the stored intent must survive so that the registration can still be finished.
TEST(ZelvaneSessionEndpointsTest, ReconciliationRefusesAChallengeOutsideTheIntentBeforeSigning) {
  struct Case {
    const char* name;
    std::function<void(DeviceChallengeFields&)> change;
    std::string message;
  };
  const std::string intentMismatch = "Session challenge does not match the original registration intent.";
  const Case cases[] = {
      {"generation 2",
       [](DeviceChallengeFields& f) {
         // Both generations change so that they agree with each other; what remains wrong is that
         // the intent calls for generation 1.
         f.generation = 2;
         f.authorizingDeviceGeneration = 2;
       },
       intentMismatch},
      {"another installation", [](DeviceChallengeFields& f) { f.clientInstallId = kOtherInstall; }, intentMismatch},
      {"expired a second ago", [](DeviceChallengeFields& f) { f.expiresInSeconds = -1; }, intentMismatch},
      {"candidate key",
       [](DeviceChallengeFields& f) { f.candidatePublicKeySha256 = zelvaneBodySha256Base64Url(bytesOf("k")); },
       intentMismatch},
      // Another device (or a recovery authorization) is already refused when
      // the challenge is started for the intent's device.
      {"another device",
       [](DeviceChallengeFields& f) {
         // The device authorizes itself here too, so the refusal rests on its not being the device
         // the challenge was requested for.
         f.deviceId = kApiDevice;
         f.authorizingDeviceId = std::string(kApiDevice);
       },
       "Session challenge identity does not match the request."},
      {"recovery authorization", [](DeviceChallengeFields& f) { f.recoveryAuthorizationId = std::string(kNewSession); },
       "Session challenge identity does not match the request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconciliation r(/*paired=*/false);
    DeviceChallengeFields fields = Reconciliation::challengeFields(/*email=*/false);
    c.change(fields);
    const Json challenge = signedDeviceChallengeJson(fields);
    r.h.answer("POST", sessionChallengesPath(kNewDevice), FakeAppServer::Access::accessToken,
               [challenge](const FakeAppServerRequest&) { return FakeAppServer::json(201, challenge); });
    EXPECT_EQ(
        failureMessage([&] { runToCompletion(r.client.reconcileDeviceRegistration(kAccessToken, nullptr, kApiUser)); }),
        c.message);
    // Not even a request proof was signed: a request sent with the access token does not use the
    // device key, unlike the session requests above.
    EXPECT_EQ(r.h.keys->signCount(), 0);
    EXPECT_EQ(r.h.server.records().size(), 1u);  // no completion was asked for
    const DeviceSigningKeyMetadata& metadata = r.h.keys->keyOf(kApiUser)->metadata;
    EXPECT_EQ(metadata.registrationIntent, r.intent);
    // The key stays unbound, as it was before the attempt.
    EXPECT_FALSE(metadata.deviceId);
  }
}

// A 404 is taken as "device unknown" only with the text "active device not found". Any other 404
// stays an ordinary API failure, so it is not mistaken for a registration that has to start again.
TEST(ZelvaneSessionEndpointsTest, ReconciliationOfADeviceTheServerNoLongerKnows) {
  struct Case {
    const char* name;
    bool paired;
    LoopbackHttpResponse answer;
    std::string outcome;  // "pending", "pair-again" or "api:<status>"
  };
  const Case cases[] = {
      {"initial intent waits for the next start", false, FakeAppServer::error(404, "active device not found"),
       "pending"},
      {"paired intent must pair again", true, FakeAppServer::error(404, "active device not found"), "pair-again"},
      {"another 404 message", false, FakeAppServer::error(404, "device not found"), "api:404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconciliation r(c.paired);
    const LoopbackHttpResponse answer = c.answer;
    r.h.answer("POST", sessionChallengesPath(kNewDevice), FakeAppServer::Access::accessToken,
               [answer](const FakeAppServerRequest&) { return answer; });
    std::string outcome;
    // Handlers are tried in the order written, so the pairing exception stands ahead of the
    // general API one and keeps its own outcome.
    try {
      std::optional<ZelvaneUserSessionToken> token =
          runToCompletion(r.client.reconcileDeviceRegistration(kAccessToken, nullptr, kApiUser));
      // "token" is expected by no case, so an unexpected success shows up as a failed comparison.
      outcome = token ? "token" : "pending";
    } catch (const ZelvanePairedRegistrationContinuationRequired& e) {
      outcome = "pair-again";
      EXPECT_EQ(e.path(), sessionChallengesPath(kNewDevice));
    } catch (const ZelvaneApiException& e) {
      outcome = "api:" + std::to_string(e.statusCode());
    }
    EXPECT_EQ(outcome, c.outcome);
    // The stored intent is never deleted here.
    EXPECT_TRUE(r.h.keys->keyOf(kApiUser)->metadata.registrationIntent);
    // Checked in both directions: the initial intent must be noted as pending for the next start,
    // and the paired and the failed cases must leave no such note.
    EXPECT_EQ(r.client.state->pendingInitialRegistrationIntents.contains(kApiUser), c.outcome == "pending");
    EXPECT_EQ(r.h.keys->signCount(), 0);
  }
}

}  // namespace
}  // namespace zelvane
