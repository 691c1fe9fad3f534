// The API client against the fake app server, over real HTTP on 127.0.0.1.
#include "app/api/zelvane_api_client.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"

namespace zelvane {
namespace {

// These ids recur on both sides of a test. The proof key belongs to kDevice, generation 2, session
// kSessionA, while kOtherDevice is the target of renames and revocations, so those calls leave the
// signing device alone.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kSessionA[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
constexpr char kSessionB[] = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kOtherDevice[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
constexpr char kAccessToken[] = "eyJhbGciOiJIUzI1NiJ9.hosted.access";

// The shared harness (session kSessionA) with the owner's user record and two devices.
struct ServerHarness : ApiTestHarness {
  // The base constructor has already run, so server and publicKey are ready here. The device order
  // matters, because the first test expects kDevice at index 0. Generation 2 must match the
  // generation the key signs with; the refusal test changes it to 3 and gets "proof_generation".
  ServerHarness() {
    server.state().users[kUser] = FakeAppServer::userRecord(kUser, "owner@example.com", "it");
    server.state().devices[kUser] = {
        FakeAppServer::deviceRecord(kDevice, kUser, "This PC", publicKey, 2, true),
        FakeAppServer::deviceRecord(kOtherDevice, kUser, "Phone", publicKey, 1, true),
    };
  }

  // The proof header names as the server received them.
  std::vector<std::string> proofHeaderNames() const {
    // Looks at the latest request only, so call it right after the request in question, and only
    // once one has been recorded. Names are lowercased because HTTP header names ignore case, and
    // their order is kept so that callers can compare it.
    std::vector<std::string> names;
    for (const std::string& name : server.records().back().request.headerNames()) {
      std::string lower;
      // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
      // hence the cast to unsigned char first.
      for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (lower.starts_with("x-zelvane-proof-")) names.push_back(lower);
    }
    return names;
  }
};

TEST(ZelvaneApiClientServerTest, SignedRequestCarriesProofHeadersInOrderAndTheServerVerifiesThem) {
  ServerHarness h;
  std::vector<ZelvaneDevice> devices = runToCompletion(h.client.listDevices(h.token, kUser));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceId, kDevice);
  // This reference is read only before the rename sends another request; after that the test asks
  // records().back() again.
  const FakeAppServerRecord& record = h.server.records().back();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_FALSE(record.refusal);
  // Comparing whole vectors checks the order and the count too: a ninth proof header, a repeated
  // one or two swapped ones would fail.
  EXPECT_EQ(h.proofHeaderNames(), (std::vector<std::string>{"x-zelvane-proof-version", "x-zelvane-proof-algorithm",
                                                            "x-zelvane-proof-key-id", "x-zelvane-proof-generation",
                                                            "x-zelvane-proof-body-sha256", "x-zelvane-proof-created-at",
                                                            "x-zelvane-proof-nonce", "x-zelvane-proof-signature"}));
  // The number after the plus sign is the client build. The update gate test relies on it: a
  // minimum build of 921 refuses this client and 920 lets it through.
  EXPECT_EQ(record.request.header("x-zelvane-client"), "windows/0.1.0+920");

  // A request with a body is verified as well.
  ZelvaneDevice renamed = runToCompletion(h.client.renameDevice(kOtherDevice, "Work phone", h.token, kUser));
  EXPECT_EQ(renamed.label, "Work phone");
  EXPECT_TRUE(h.server.records().back().proofVerified);
}

// The request is signed once under session A, the session turns out to have changed, and it is
// signed again under session B. Only the second proof can match the server's state by then.
TEST(ZelvaneApiClientServerTest, RequestResignedAfterSessionRotationVerifiesWithTheNewBinding) {
  ServerHarness h;
  std::string current = h.token;
  int resolves = 0;
  // The second look at the session (after the first signing pass) finds it
  // rotated: the server issued session B, and the device key is bound to it.
  auto resolver = [&]() -> std::string {
    // The rotation happens exactly once, on the second call. The first call returns the starting
    // token, and calls after the second return session B's token without issuing another.
    if (++resolves == 2) {
      current = h.server.issueSession(kUser, kSessionB, kDevice, 2, h.publicKey);
      h.server.revokeSession(kSessionA);
      // The key's own metadata has to move to session B together with the token. With the two out
      // of step the server refuses the proof, as the "stale session binding" case below shows.
      h.keys->keyOf(kUser)->metadata.sessionId = kSessionB;
    }
    return current;
  };
  // This coroutine lambda captures nothing and takes its arguments by value, so they are copied
  // into the coroutine frame. Captures would stay in the lambda object and could dangle if that
  // object went away while the coroutine was suspended.
  auto operation = [](ZelvaneApiClient scoped, std::string token) -> QCoro::Task<ZelvaneUser> {
    co_return co_await scoped.getUser(token, kUser);
  };
  const std::string startToken = h.token;
  // An ordinary lambda, not a coroutine: it holds the captures and hands them over as arguments.
  // It passes the token from before the rotation on purpose, so the Authorization check below
  // proves that the continuation put the current token in its place.
  auto run = [operation, startToken](ZelvaneApiClient scoped) { return operation(scoped, startToken); };
  ZelvaneUser user = runToCompletion(h.client.withInitializationSessionContinuation(kUser, h.token, resolver, run));
  EXPECT_EQ(user.userId, kUser);
  // Two signatures: the one made for session A, which was given up, and the one for session B that
  // was sent.
  EXPECT_EQ(h.keys->signCount(), 2);
  const FakeAppServerRecord& record = h.server.records().back();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.header("authorization"), "Bearer " + current);
  EXPECT_NE(current, h.token);

  // The old session's token is no longer accepted by the server.
  try {
    // h.token still holds session A's token, since the resolver wrote the new one to `current`
    // only.
    runToCompletion(h.client.getUser(h.token, kUser));
    // Reached only when the call returns without throwing. Without this line a request that
    // wrongly succeeded would skip the catch block and the test would pass.
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.message(), "invalid_session");
  }
}

// Each case changes the client's key after the harness has set both sides up, so client and server
// disagree in one respect. The client sees the same 401 for all of them; the precise reason is
// read from the server's record.
TEST(ZelvaneApiClientServerTest, ServerRefusesProofsThatDoNotHold) {
  struct Case {
    std::string name;
    std::function<void(ServerHarness&)> arrange;
    std::string code;
  };
  // The first case swaps the key bytes but keeps device, generation and session, so only the
  // signature can fail. The second changes just the session id and also ends as "proof_signature".
  // The third claims generation 3 where the device is registered with 2, which has a refusal code
  // of its own.
  const Case cases[] = {
      {"another key signs",
       [](ServerHarness& h) { h.keys->installBoundKey(kUser, Bytes(32, 0x43), kDevice, 2, kSessionA); },
       "proof_signature"},
      {"stale session binding", [](ServerHarness& h) { h.keys->keyOf(kUser)->metadata.sessionId = kSessionB; },
       "proof_signature"},
      {"other generation", [](ServerHarness& h) { h.keys->keyOf(kUser)->metadata.generation = 3; }, "proof_generation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per case keeps one case's altered key from reaching the next.
    ServerHarness h;
    c.arrange(h);
    try {
      runToCompletion(h.client.getUserPreferences(h.token, kUser));
      ADD_FAILURE();
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.statusCode(), 401);
      EXPECT_EQ(e.message(), "invalid_request_proof");
      EXPECT_FALSE(e.code());  // GET errors carry no code
    }
    EXPECT_EQ(h.server.records().back().refusal, c.code);
  }
}

TEST(ZelvaneApiClientServerTest, UserAndPreferenceEndpoints) {
  ServerHarness h;
  // createUser goes with the hosted-auth token and no proof.
  h.server.addAccessToken(kAccessToken, "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", "new@example.com");
  ZelvaneUser created = runToCompletion(h.client.createUser(kAccessToken, "fr"));
  EXPECT_EQ(created.email, "new@example.com");
  EXPECT_EQ(created.locale, "fr");
  EXPECT_TRUE(h.proofHeaderNames().empty());
  // The second call uses the same access token, so it meets the user created above; the answer
  // carries the newly sent locale "de", not the stored "fr".
  EXPECT_EQ(runToCompletion(h.client.createUser(kAccessToken, "de")).locale, "de");  // 200 for an existing user

  ZelvaneUser user = runToCompletion(h.client.getUser(h.token, kUser));
  EXPECT_EQ(user.email, "owner@example.com");
  EXPECT_FALSE(user.displayName);

  EXPECT_EQ(runToCompletion(h.client.getUserPreferences(h.token, kUser)).heartbeatFrequencyDays, 30);
  // The change of preferences needs a challenge id and code the server knows, so the pair is
  // planted in its state first. The update below must carry the same pair.
  h.server.state().ownerChangeCodes["5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d"] = "123456";
  ZelvaneUserPreferencesUpdateRequest update{60, {"5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", "123456"}};
  EXPECT_EQ(runToCompletion(h.client.updateUserPreferences(update, h.token, kUser)).heartbeatFrequencyDays, 60);
  EXPECT_TRUE(h.server.records().back().proofVerified);
  // The body is compared as text, so member order and the absence of spaces are part of the check,
  // not just the values.
  EXPECT_EQ(
      textOf(h.server.records().back().request.body),
      R"({"heartbeat_frequency_days":60,"owner_change_code":{"challenge_id":"5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d","code":"123456"}})");
  // The code was used up: the same change again is refused.
  try {
    runToCompletion(h.client.updateUserPreferences(update, h.token, kUser));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_TRUE(isZelvaneOwnerChangeCodeInvalid(e));
    EXPECT_EQ(e.code(), "owner_change_code_invalid");
  }

  // An invalid frequency fails before anything is sent.
  const std::size_t seen = h.server.records().size();
  ZelvaneUserPreferencesUpdateRequest invalid{7, {"5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", "123456"}};
  try {
    runToCompletion(h.client.updateUserPreferences(invalid, h.token, kUser));
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "frequencyDays");
    // The same rule guards values coming from the server: in the next test an answer with 45 days
    // fails with this message.
    EXPECT_EQ(e.message(), "Heartbeat frequency must be one of 15, 30, 60, or 90 days.");
  }
  EXPECT_EQ(h.server.records().size(), seen);
}

// Canned answers replace the server's own, and each call must fail with an exact error text. The
// failures have different types, so the loop catches their common base and compares text(), which
// includes the type's wording.
TEST(ZelvaneApiClientServerTest, AnswersThatBreakTheRecordsAreRefused) {
  ServerHarness h;
  const std::string user = std::string("/v1/users/") + kUser;
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::function<QCoro::Task<void>(ServerHarness&)> call;
    std::string failure;
  };
  // These coroutine lambdas capture nothing and take the harness by reference. That holds because
  // runToCompletion finishes each task while the harness is still alive.
  auto getUser = [](ServerHarness& s) -> QCoro::Task<void> { co_await s.client.getUser(s.token, kUser); };
  auto preferences = [](ServerHarness& s) -> QCoro::Task<void> {
    co_await s.client.getUserPreferences(s.token, kUser);
  };
  auto list = [](ServerHarness& s) -> QCoro::Task<void> { co_await s.client.listDevices(s.token, kUser); };
  auto revoke = [](ServerHarness& s) -> QCoro::Task<void> {
    co_await s.client.revokeDevice(kOtherDevice, s.token, kUser);
  };
  // In turn: a required member is missing, a value lies outside the allowed set, a list has the
  // number 3 as its second item, which fails the whole list, and a DELETE is answered with 204.
  // The last is a success status in HTTP, but revokeDevice has to return a device record and so
  // treats it as an error.
  const Case cases[] = {
      {"GET", user, 200, R"({"user_id":"u","email":"e"})", getUser,
       "FormatException: API response field \"created_at\" must be a non-empty string"},
      {"GET", user + "/preferences", 200, R"({"user_id":"u","heartbeat_frequency_days":45})", preferences,
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days."},
      {"GET", user + "/devices", 200,
       R"([{"device_id":"d","user_id":"u","label":"l","public_key":"k","active":true},3])", list,
       "FormatException: Device item must be an object"},
      {"DELETE", user + "/devices/" + kOtherDevice, 204, "", revoke,
       "ZelvaneApiException(204) /v1/users/" + std::string(kUser) + "/devices/" + kOtherDevice + ": HTTP 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The method and path must be those the call will use. A queued answer serves one request: the
    // revocation at the end of this test gets the server's normal answer although a 204 was queued
    // for the same path here.
    h.server.enqueueAnswer(c.method, c.path, LoopbackHttpResponse::text(c.status, c.body, "application/json"));
    try {
      runToCompletion(c.call(h));
      ADD_FAILURE();
    } catch (const ZelvaneException& e) {
      EXPECT_EQ(e.text(), c.failure);
    }
  }

  // Absent optional device members take their defaults.
  h.server.enqueueAnswer(
      "GET", user + "/devices",
      LoopbackHttpResponse::text(
          200, R"([{"device_id":"d","user_id":"u","label":"l","public_key":"k","client_type":"  ","active":false}])",
          "application/json"));
  std::vector<ZelvaneDevice> devices = runToCompletion(h.client.listDevices(h.token, kUser));
  ASSERT_EQ(devices.size(), 1u);
  // The answer did send client_type, but as two spaces, so a blank text counts as absent.
  // key_generation was left out altogether and becomes 0.
  EXPECT_EQ(devices[0].clientType, "pwa_browser");
  EXPECT_EQ(devices[0].keyGeneration, 0);
  EXPECT_FALSE(devices[0].active);

  ZelvaneDevice revoked = runToCompletion(h.client.revokeDevice(kOtherDevice, h.token, kUser));
  EXPECT_FALSE(revoked.active);
  EXPECT_TRUE(h.server.records().back().proofVerified);
}

TEST(ZelvaneApiClientServerTest, IdentifiersArePercentEncodedPathSegments) {
  ServerHarness h;
  try {
    // The slash and the space must not split or end the path: "a/b c" becomes the single segment
    // "a%2Fb%20c". The 404 is expected, since no device has that id, and shows that the request
    // did reach the server.
    runToCompletion(h.client.renameDevice("a/b c", "x", h.token, kUser));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 404);
  }
  EXPECT_EQ(h.server.records().back().request.target, std::string("/v1/users/") + kUser + "/devices/a%2Fb%20c");
  const std::size_t seen = h.server.records().size();
  // Percent-encoding leaves dots as they are, so ".." would remain a parent-directory segment and
  // could change which path is addressed. It is therefore rejected before sending, and the record
  // count stays the same.
  EXPECT_THROW(runToCompletion(h.client.revokeDevice("..", h.token, kUser)), ArgumentError);
  EXPECT_EQ(h.server.records().size(), seen);
}

TEST(ZelvaneApiClientServerTest, UpdateGateFollowsTheServerSignals) {
  ServerHarness h;
  // An available update is only a hint: the request still succeeds and the gate does not become
  // required.
  h.server.setUpdateAvailable(true);
  runToCompletion(h.client.getUser(h.token, kUser));
  EXPECT_TRUE(h.gate.updateAvailable());
  EXPECT_FALSE(h.gate.required());

  // One above the client's build 920, so the next request is answered with 426.
  h.server.setMinimumClientBuild(921);
  try {
    runToCompletion(h.client.getUser(h.token, kUser));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 426);
    EXPECT_EQ(e.message(), "client_update_required");
    EXPECT_TRUE(isZelvaneClientUpdateRequiredError(e));
  }
  EXPECT_TRUE(h.gate.required());

  // The minimum is inclusive: with 920 required, build 920 is served again.
  h.server.setMinimumClientBuild(920);
  EXPECT_EQ(runToCompletion(h.client.getUser(h.token, kUser)).userId, kUser);
  EXPECT_TRUE(h.gate.required());  // never cleared

  // After close() nothing more is sent.
  h.client.close();
  EXPECT_THROW(runToCompletion(h.client.getUser(h.token, kUser)), HttpTransportException);
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// The endpoint groups are bases of the client: their methods send through the
// client's own request operations, with its proof signing.
TEST(ZelvaneApiClientServerTest, EndpointGroupsAreMethodsOfTheClient) {
  ServerHarness h;
  // The routes must exist before the request below. Being declared after h, this object is also
  // destroyed before the server it was given.
  FakeEncryptedPackageRoutes packages(h.server);
  auto snapshot = runToCompletion(h.client.readEncryptedPackageSnapshot(h.token, kUser));
  EXPECT_TRUE(snapshot.empty());
  // ASSERT rather than EXPECT, because back() on an empty container is undefined and the next two
  // lines depend on it.
  ASSERT_FALSE(h.server.records().empty());
  EXPECT_EQ(h.server.records().back().request.method, "GET");
  EXPECT_TRUE(h.server.records().back().request.target.starts_with("/v1/users/"));
}

}  // namespace
}  // namespace zelvane
