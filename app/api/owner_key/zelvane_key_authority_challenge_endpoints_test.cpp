// The Key Authority challenge against the fake app server, the access-chain
// fallbacks and the canonical Key Authority request record.
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

constexpr char kPath[] = "/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/key-authority/challenges";
// Under "prefer" a 422 leads to a second request; the "require" chain below turns the same 422
// into the unavailable exception.
constexpr ZelvaneKeyAuthorityAccessChain kPreferLease{ZelvaneAccessChainMode::prefer,
                                                      ZelvaneKeyAuthorityChainScope::factorLease};
constexpr ZelvaneKeyAuthorityAccessChain kRequireAdoption{ZelvaneAccessChainMode::require,
                                                          ZelvaneKeyAuthorityChainScope::releaseHeadAdoption};

// The baseline answer, which the endpoint accepts as it stands. The extended flag supplies the
// issue time and the challenge nonce that the endpoint insists on.
Json keyAuthorityChallenge() {
  DeviceChallengeFields f;
  f.purpose = "key_authority";
  f.extended = true;
  return signedDeviceChallengeJson(f);
}

// Adds the three access-chain members without rebuilding the signing input. The first test still
// expects this answer to be accepted, so these members are not bound by that input.
Json accessChainChallenge() {
  Json c = keyAuthorityChallenge();
  c["step_up_mode"] = "access-chain";
  // Taken from the running clock, so the expiry lies ten minutes ahead whenever the test runs.
  c["access_chain_expires_at"] =
      formatIso8601Utc(UtcInstant::fromSeconds(SystemClock().now().secondsSinceEpoch() + 600));
  c["access_chain_contract"] = "z2-access-chain-v1";
  return c;
}

TEST(ZelvaneKeyAuthorityChallengeEndpointsTest, SendsTheKeyAndChainAndReturnsTheSelfAuthorizedChallenge) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  h.answer("POST", kPath, FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::json(201, accessChainChallenge()); });
  auto challenge = runToCompletion(
      client.startKeyAuthorityChallenge(kPreferLease, h.token, std::string("hosted.step.up"), kApiUser));
  EXPECT_EQ(challenge.stepUpMode(), ZelvaneStepUpMode::accessChain);
  const FakeAppServerRecord& record = h.server.records().back();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, kPath);
  // The step-up token travels in a header of its own, apart from the session token, and gets the
  // "Bearer " prefix on the way.
  EXPECT_EQ(record.request.header("x-zelvane-supabase-step-up-authorization"), "Bearer hosted.step.up");
  // The comparison is by exact text, so it also pins the member order and shows that an absent
  // recovery authorization leaves no member behind.
  EXPECT_EQ(textOf(record.request.body),
            R"({"client_install_id":"00000000-0000-4000-8000-000000000001","access_chain":)"
            R"({"mode":"prefer","scope":"factor-lease","contract":"z2-access-chain-v1"}})");
}

// Runs each scripted error through the endpoint and checks two things: which failure the caller
// sees, and how many requests were made to get there.
TEST(ZelvaneKeyAuthorityChallengeEndpointsTest, AccessChainFailuresAndTheSingleFallback) {
  struct Case {
    const char* name;
    std::optional<ZelvaneKeyAuthorityAccessChain> chain;
    std::vector<LoopbackHttpResponse> answers;
    std::string outcome;  // "ok", "unavailable" or "api:<status>"
    int requests;
  };
  // The cases pair up: 422 with "prefer", with "require" and with no chain, and the 409 message
  // with and without a chain. The message with spaces around it shows that it is trimmed before it
  // is compared.
  const Case cases[] = {
      {"422 under prefer is retried without the chain",
       kPreferLease,
       {FakeAppServer::error(422, "access_chain_unsupported"), FakeAppServer::json(200, keyAuthorityChallenge())},
       "ok",
       2},
      {"409 access_chain_unavailable with spaces",
       kPreferLease,
       {FakeAppServer::error(409, " access_chain_unavailable ")},
       "unavailable",
       1},
      {"409 with another message", kPreferLease, {FakeAppServer::error(409, "conflict")}, "api:409", 1},
      {"422 under require", kRequireAdoption, {FakeAppServer::error(422, "x")}, "unavailable", 1},
      {"422 without a chain", std::nullopt, {FakeAppServer::error(422, "x")}, "api:422", 1},
      {"409 unavailable without a chain",
       std::nullopt,
       {FakeAppServer::error(409, "access_chain_unavailable")},
       "api:409",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case starts with no records, so the record count below is the number
    // of requests of this case alone.
    DeviceApiHarness h;
    const ZelvaneApiClient& client = h.client;
    for (const LoopbackHttpResponse& answer : c.answers) h.server.enqueueAnswer("POST", kPath, answer);
    // Stands behind the queued answers. A request beyond the script gets a 500, so a second retry
    // would show up both in the outcome and in the count.
    h.answer("POST", kPath, FakeAppServer::Access::session,
             [](const FakeAppServerRequest&) { return FakeAppServer::error(500, "unscripted"); });
    std::string outcome = "ok";
    try {
      runToCompletion(client.startKeyAuthorityChallenge(c.chain, h.token, std::nullopt, kApiUser));
    } catch (const ZelvaneAccessChainUnavailableException& e) {
      outcome = "unavailable";
      EXPECT_EQ(e.text(), "ZelvaneAccessChainUnavailableException");
    } catch (const ZelvaneApiException& e) {
      outcome = "api:" + std::to_string(e.statusCode());
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(h.server.records().size(), static_cast<std::size_t>(c.requests));
    // Two requests mean that the fallback ran, and the last body must then no longer name a chain.
    if (c.requests == 2) {
      EXPECT_FALSE(h.lastBody().contains("access_chain"));
    }
  }
}

TEST(ZelvaneKeyAuthorityChallengeEndpointsTest, RefusesChallengesThatDoNotMatchTheKeyOrTheChain) {
  struct Case {
    const char* name;
    std::optional<ZelvaneKeyAuthorityAccessChain> chain;
    std::function<Json()> answer;
    std::string message;
  };
  // Changes the baseline and then rebuilds the signing input. Otherwise the parser would refuse
  // the changed challenge first and the endpoint's own rule would go untested. The change is
  // captured by value because the returned function runs long after this call.
  auto resigned = [](std::function<void(Json&)> change) {
    return [change] {
      Json c = keyAuthorityChallenge();
      change(c);
      return withDeviceChallengeSigningInput(c);
    };
  };
  // Each answer breaks one rule, and the expected message tells which check refused it.
  const Case cases[] = {
      {"no extended fields", std::nullopt, resigned([](Json& c) {
         c["issued_at"] = nullptr;
         c["challenge_nonce_base64url"] = nullptr;
       }),
       "Key Authority challenge does not match the active device key."},
      {"another generation", std::nullopt, resigned([](Json& c) {
         // Both generations move together, so the challenge is still self-authorized and differs
         // from the bound key in its generation alone.
         c["device_generation"] = 3;
         c["authorizing_device_generation"] = 3;
       }),
       "Key Authority challenge does not match the active device key."},
      {"a candidate key", std::nullopt,
       resigned([](Json& c) { c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url(bytesOf("key")); }),
       "Key Authority challenge does not match the active device key."},
      {"signing input of other fields", std::nullopt,
       [] {
         // The nonce and its base64url form agree with each other, but the signing input still
         // holds the old nonce. The parser refuses this before the endpoint compares any key.
         Json c = keyAuthorityChallenge();
         c["nonce"] = "11111111-2222-4333-8444-555555555555";
         c["challenge_nonce_base64url"] = api::uuidBase64Url("11111111-2222-4333-8444-555555555555");
         return c;
       },
       "Device challenge signing input does not match canonical fields."},
      {"restoration mode", std::nullopt, resigned([](Json& c) { c["step_up_mode"] = "d5-current-restore"; }),
       "CURRENT restoration challenge did not preserve its selected authority."},
      {"unrequested chain", std::nullopt, [] { return accessChainChallenge(); },
       "Key Authority challenge selected an access chain that was not requested."},
      {"require answered by e-mail code", kRequireAdoption, resigned([](Json& c) {
         // An e-mail code is neither of the two modes that satisfy "require".
         c["step_up_mode"] = "email-code";
         c["email_confirmation_required"] = true;
       }),
       "Key Authority challenge did not satisfy the required access chain."},
      {"chain without contract", kPreferLease,
       [] {
         // The chain was requested in this case, so the answer gets past the unrequested-chain
         // rule and fails on the missing contract.
         Json c = accessChainChallenge();
         c.erase("access_chain_contract");
         return c;
       },
       "Key Authority access chain does not advertise the supported contract."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceApiHarness h;
    const ZelvaneApiClient& client = h.client;
    const Json answer = c.answer();
    h.answer("POST", kPath, FakeAppServer::Access::session,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(200, answer); });
    EXPECT_EQ(failureMessage([&] {
                runToCompletion(client.startKeyAuthorityChallenge(c.chain, h.token, std::nullopt, kApiUser));
              }),
              c.message);
    // The only signature made is the request proof: the challenge itself was never signed.
    EXPECT_EQ(h.keys->signCount(), 1);
  }

  // A "require" answered with mfa-aal2 is accepted.
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  // The counterpart of the e-mail case above: the same "require" chain, but with a step-up mode
  // that is strong enough to replace it.
  Json mfa = keyAuthorityChallenge();
  mfa["step_up_mode"] = "mfa-aal2";
  h.answer("POST", kPath, FakeAppServer::Access::session,
           [mfa](const FakeAppServerRequest&) { return FakeAppServer::json(200, mfa); });
  EXPECT_EQ(runToCompletion(client.startKeyAuthorityChallenge(kRequireAdoption, h.token, std::nullopt, kApiUser))
                .stepUpMode(),
            ZelvaneStepUpMode::mfaAal2);

  // Local preconditions: nothing is sent.
  DeviceApiHarness local;
  const ZelvaneApiClient& localClient = local.client;
  // Passes a chain and a recovery authorization id together, each of them valid alone.
  EXPECT_EQ(failureMessage([&] {
              runToCompletion(localClient.startKeyAuthorityChallenge(kPreferLease, local.token, std::nullopt, kApiUser,
                                                                     std::string(kApiChallenge)));
            }),
            "An access chain is never valid for a recovery challenge.");
  // Without a session id the stored key is no longer bound to a session, so the metadata lookup
  // fails before a body can be built.
  local.keys->keyOf(kApiUser)->metadata.sessionId.reset();
  EXPECT_EQ(
      failureMessage([&] {
        runToCompletion(localClient.startKeyAuthorityChallenge(std::nullopt, local.token, std::nullopt, kApiUser));
      }),
      "Device-bound Z2 session key is unavailable.");
  // Covers both failures above, since they share this harness.
  EXPECT_TRUE(local.server.records().empty());
}

TEST(ZelvaneZ7KeyAuthorityCanonicalRequestTest, KeepsTheBodyBytesAndRefusesBodiesThatDoNotBind) {
  // Builds a record whose digest is right for the given body, whatever that body is, so a later
  // refusal comes from the body itself.
  auto requestJson = [](const std::string& body) {
    Json r = Json::object();
    r["body_base64url"] = base64UrlEncodeUnpadded(bytesOf(body));
    r["body_sha256"] = zelvaneBodySha256Base64Url(bytesOf(body));
    return r;
  };
  auto request = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(requestJson(R"({"a":1})"));
  Bytes copy = request.bodyBytes();
  // Writing to the returned bytes must not reach the record, which the next check reads again.
  copy[0] = 'X';
  EXPECT_EQ(textOf(request.bodyBytes()), R"({"a":1})");

  struct Case {
    const char* name;
    Json json;
    std::string message;
  };
  // A well-formed digest of 32 bytes, but of the text "{}" instead of this body.
  Json other = requestJson(R"({"a":1})");
  other["body_sha256"] = zelvaneBodySha256Base64Url(bytesOf("{}"));
  // The digest is the correct one for zero bytes, so this case proves that an empty body is
  // refused even when its digest matches.
  Json empty = requestJson("");
  empty["body_base64url"] = "";
  Json extra = requestJson("{}");
  extra["more"] = 1;
  // "[]" is valid JSON with a matching digest but not an object. The byte 0xFF occurs nowhere in
  // UTF-8, so that body passes the digest check and then fails to parse.
  const Case cases[] = {
      {"array body", requestJson("[]"), "Canonical Key Authority request body must be a JSON object."},
      {"not UTF-8", requestJson("{\"a\":\"\xff\"}"), "Canonical Key Authority request body must be a JSON object."},
      {"empty body", empty, "Canonical Key Authority request digest does not match its body."},
      {"other digest", other, "Canonical Key Authority request digest does not match its body."},
      {"extra key", extra, "API response fields do not match contract."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureMessage([&] { ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(c.json); }), c.message);
  }
}

}  // namespace
}  // namespace zelvane
