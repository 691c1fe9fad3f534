// The level-2 owner-key routes over HTTP, through the app's own port over
// its real API client: what they answer agrees with the in-process release
// server of the same routes, a finalized release makes both calls replays
// (a prepare asked again writes the request it first wrote),
// an answer of another operation or parent is refused as the in-process one
// refuses it, and the CURRENT material reads back as the server holds it.
// Mounted for the release only beside routes of its own paths, it leaves them
// every request but the recovery challenge and the release, and those too
// when its binding hook turns them away.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/app_server/fake_recovery_routes.h"
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"

namespace zelvane::test {
namespace {

std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

ApiTestHarness::Options fakeClockOptions() {
  ApiTestHarness::Options options;
  options.fakeClock = true;
  return options;
}

// The release as far as the recovery reads it, one line.
std::string lineOf(const ZelvaneZ7Level2OwnerKeyRelease& r) {
  return r.authorizationId() + " " + writeJson(r.sealedShareB()) + " " + r.shareBReference() + " " +
         r.shareBCommitmentSha256() + " " + r.shareA().materialFormat + " " + std::to_string(r.shareA().timeLockRound) +
         " " + r.shareA().ciphertextBase64Url + " " + (r.replayed() ? "replayed" : "first");
}

std::string lineOf(const ZelvaneZ7Level2ReleasePreparation& p) {
  return p.authorizationId + " " + p.operationId + " " + p.idempotencyKey + " " +
         p.keyAuthorityRequest.bodyBase64Url() + " " + (p.replayed ? "replayed" : "first");
}

// The account of the harness owns the level-2 binding; Share A is set.
void configure(FakeZ7Level2Routes& routes, const std::string& ownerId) {
  routes.binding.ownerId = ownerId;
  routes.binding.recoveryAuthorizationId = recovery_fixtures::kAuthorization;
  routes.shareA.round = 657413;
  routes.shareA.notBefore = "2023-09-15T11:00:03.000Z";
  routes.shareA.ciphertext = Bytes(48, 0x61);
  routes.shareA.commitmentSha256 = digestOf(Bytes(32, 0x42));
}

// What the Key Authority answered the device, as the device hands it in.
Json keyAuthorityAnswer(const FakeZ7Level2Routes& routes) {
  return Json{{"operation_id", routes.binding.operationId},
              {"recovery_parent_id", routes.binding.recoveryAuthorizationId},
              {"sealed_share_b", {{"nonce", "n"}}},
              {"share_b_reference", "7a000000-0000-4000-8000-0000000000e1"},
              {"share_b_commitment_sha256", digestOf(Bytes(32, 0x17))},
              {"receipt_payload", {{"a", 1}}}};
}

struct World {
  World() {
    configure(httpRoutes, h.userId());
    configure(inProcessRoutes, h.userId());
  }
  std::shared_ptr<Z7KeyAuthorityAppServer> port() {
    return createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), &h.client));
  }
  ZelvaneZ7Level2ReleasePreparation prepare(Z7KeyAuthorityAppServer& server, const std::string& stepUp) {
    return runToCompletion(server.prepareZ7Level2OwnerKeyRelease(
        recovery_fixtures::kAuthorization, recovery_fixtures::b64(64, 0x11), recovery_fixtures::kChallenge, h.token,
        stepUp, recovery_fixtures::sealingJwk(), base64UrlEncodeUnpadded(Bytes(32, 0x3d)), h.userId()));
  }
  ZelvaneZ7Level2OwnerKeyRelease finalize(Z7KeyAuthorityAppServer& server, const Json& answer) {
    return runToCompletion(server.finalizeZ7Level2OwnerKeyRelease(recovery_fixtures::kAuthorization, answer, h.token,
                                                                  std::string("step-up"), h.userId()));
  }

  ApiTestHarness h{fakeClockOptions()};
  FakeZ7Level2Routes httpRoutes;
  FakeZ7Level2Routes inProcessRoutes;
  FakeLevel2OwnerKeyRoutes routes{h.server, httpRoutes, *h.clock};
};

TEST(FakeLevel2OwnerKeyRoutes, TheReleaseOverHttpAgreesWithTheInProcessServerAndReplaysOnceFinalized) {
  World w;
  const std::shared_ptr<Z7KeyAuthorityAppServer> port = w.port();
  FakeZ7Level2ReleaseServer inProcess(w.inProcessRoutes);
  // The in-process server issues its challenge when told; the HTTP one now.
  w.inProcessRoutes.binding.issuedAt = w.h.clock->now().secondsSinceEpoch();
  w.httpRoutes.binding.issuedAt = 0;

  const ZelvaneZ7Level2ReleasePreparation overHttp = w.prepare(*port, "step-up");
  EXPECT_EQ(lineOf(overHttp), lineOf(w.prepare(inProcess, "step-up")));
  EXPECT_EQ(w.httpRoutes.lastKeyAuthorityBody, w.inProcessRoutes.lastKeyAuthorityBody);
  EXPECT_EQ(w.httpRoutes.lastKeyAuthorityBody.at("challenge_issued_at"), w.h.clock->now().secondsSinceEpoch());
  EXPECT_FALSE(overHttp.replayed);
  EXPECT_TRUE(w.h.lastProofVerified());

  const Json answer = keyAuthorityAnswer(w.httpRoutes);
  const ZelvaneZ7Level2OwnerKeyRelease released = w.finalize(*port, answer);
  EXPECT_EQ(lineOf(released), lineOf(w.finalize(inProcess, answer)));
  EXPECT_FALSE(released.replayed());
  EXPECT_EQ(released.shareA().timeLockRound, 657413);

  // Once finalized, the same recovery's release is a replay at both steps,
  // and a later prepare writes the Key Authority request it first wrote:
  // its challenge keeps the time it was issued.
  const Json firstRequest = w.httpRoutes.lastKeyAuthorityBody;
  w.h.clock->advance(std::chrono::seconds(5));
  EXPECT_TRUE(w.prepare(*port, "step-up").replayed);
  EXPECT_EQ(w.httpRoutes.lastKeyAuthorityBody, firstRequest);
  EXPECT_TRUE(w.finalize(*port, answer).replayed());
  std::vector<std::string> taken;
  for (const FakeLevel2OwnerKeyRoutes::Call& call : w.routes.calls()) {
    taken.push_back(call.route + " " + call.stepUpToken.value_or("(none)"));
  }
  EXPECT_EQ(taken,
            (std::vector<std::string>{"prepare step-up", "finalize step-up", "prepare step-up", "finalize step-up"}));
}

TEST(FakeLevel2OwnerKeyRoutes, AReleaseOfAnotherOperationParentOrOwnerIsRefused) {
  struct Case {
    const char* name;
    std::function<void(World&, Json&)> arm;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another operation", [](World&, Json& a) { a["operation_id"] = "7a000000-0000-4000-8000-0000000000f1"; }, 409,
       "level2_release_refused operation"},
      {"another recovery parent",
       [](World&, Json& a) { a["recovery_parent_id"] = "7a000000-0000-4000-8000-0000000000f2"; }, 409,
       "level2_release_refused parent"},
      {"another owner's binding",
       [](World& w, Json&) { w.httpRoutes.binding.ownerId = "7a000000-0000-4000-8000-0000000000f3"; }, 403,
       "owner_mismatch "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::shared_ptr<Z7KeyAuthorityAppServer> port = w.port();
    Json answer = keyAuthorityAnswer(w.httpRoutes);
    c.arm(w, answer);
    try {
      w.finalize(*port, answer);
      ADD_FAILURE() << "the release was not refused";
    } catch (const ZelvaneApiException& refusal) {
      EXPECT_EQ(refusal.statusCode(), c.status);
      EXPECT_EQ(refusal.message() + " " + refusal.code().value_or(""), c.error);
    }
    EXPECT_EQ(w.h.lastRecord().refusal, std::nullopt) << "the session and proof held";
    // Refused, nothing was released: the next finalize is not a replay.
    if (c.status == 409) {
      const ZelvaneZ7Level2OwnerKeyRelease released = w.finalize(*port, keyAuthorityAnswer(w.httpRoutes));
      EXPECT_FALSE(released.replayed());
    }
  }
}

TEST(FakeLevel2OwnerKeyRoutes, TheCurrentMaterialReadsBackAsTheServerHoldsItAndIsMissingBeforeAnyCommit) {
  World w;
  const std::shared_ptr<Z7KeyAuthorityAppServer> port = w.port();
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> held;
  w.routes.currentMaterial = [&held] { return held; };
  try {
    runToCompletion(port->getZ7CurrentOwnerKeyMaterial(w.h.token, w.h.userId()));
    ADD_FAILURE() << "material served before any commit";
  } catch (const ZelvaneApiException& missing) {
    EXPECT_EQ(missing.statusCode(), 404);
  }

  Z7OperationFixtures::Candidate candidate;
  ZelvaneZ7CurrentOwnerKeyMaterial m;
  m.ownerKeyId = Z7OperationFixtures::kCandidateKeyId;
  m.generation = 2;
  m.sourceOperationId = Z7OperationFixtures::kOperation;
  m.factorReference = candidate.factorReference;
  m.factorCommitmentSha256 = candidate.factorCommitmentSha256;
  m.passwordKdfSha256 = candidate.passwordKdfSha256;
  m.wrapper = Z7OperationFixtures::wrapperText(w.h.userId(), m.generation, candidate);
  m.wrapperSha256 = digestOf(bytesOf(m.wrapper));
  const Bytes verifier(32, 0x2c);
  m.rekeyVerifierPublicKey = base64UrlEncodeUnpadded(verifier);
  m.rekeyVerifierSha256 = digestOf(verifier);
  m.packageRootSha256 = candidate.packageRootSha256;
  m.deathMaterialRootSha256 = candidate.deathMaterialRootSha256;
  m.authIntentSha256 = candidate.authIntentSha256;
  held = m;
  EXPECT_EQ(runToCompletion(port->getZ7CurrentOwnerKeyMaterial(w.h.token, w.h.userId())), m);
  EXPECT_TRUE(w.h.lastProofVerified());
}

// A server that already serves the owner-key operations, the material and
// the plain challenges (the local services) keeps them under a release mount.
TEST(FakeLevel2OwnerKeyRoutes, AReleaseMountLeavesThePathsItDoesNotServeToTheRoutesBefore) {
  ApiTestHarness h{fakeClockOptions()};
  for (const char* path : {"challenges", "current-material", "level2/release/prepare"}) {
    const std::string method = std::string(path) == "current-material" ? "GET" : "POST";
    h.server.route(method, std::string("/v1/users/([^/]+)/key-authority/") + path, FakeAppServer::Access::session,
                   [](const FakeAppServerRequest&) { return FakeAppServer::error(418, "earlier_route"); });
  }
  FakeZ7Level2Routes routes;
  configure(routes, h.userId());
  FakeLevel2OwnerKeyRoutes release(h.server, routes, *h.clock, FakeLevel2OwnerKeyRoutes::Mount::release);
  bool bound = true;
  release.bindRequest = [&bound](const FakeAppServerRequest&) { return bound; };
  const std::shared_ptr<Z7KeyAuthorityAppServer> port =
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), &h.client));
  const auto status = [](auto call) {
    try {
      call();
    } catch (const ZelvaneApiException& refusal) {
      return refusal.statusCode();
    }
    return 200;
  };
  const auto plainChallenge = [&] {
    runToCompletion(port->startKeyAuthorityChallenge(std::nullopt, h.token, "up", h.userId()));
  };
  const auto recoveryChallenge = [&] {
    runToCompletion(port->startRecoveryAuthorizedKeyAuthorityChallenge(h.token, "up", h.userId(),
                                                                       recovery_fixtures::kAuthorization));
  };
  const auto material = [&] { runToCompletion(port->getZ7CurrentOwnerKeyMaterial(h.token, h.userId())); };
  const auto prepare = [&] {
    runToCompletion(port->prepareZ7Level2OwnerKeyRelease(
        recovery_fixtures::kAuthorization, recovery_fixtures::b64(64, 0x11), recovery_fixtures::kChallenge, h.token,
        "up", recovery_fixtures::sealingJwk(), base64UrlEncodeUnpadded(Bytes(32, 0x3d)), h.userId()));
  };
  EXPECT_EQ(status(plainChallenge), 418);
  EXPECT_EQ(status(material), 418);
  EXPECT_EQ(status(recoveryChallenge), 200);
  EXPECT_EQ(status(prepare), 200);
  // Turned away by the binding hook: the earlier routes answer.
  bound = false;
  EXPECT_EQ(status(recoveryChallenge), 418);
  EXPECT_EQ(status(prepare), 418);
  std::vector<std::string> taken;
  for (const FakeLevel2OwnerKeyRoutes::Call& call : release.calls()) taken.push_back(call.route);
  EXPECT_EQ(taken, (std::vector<std::string>{"challenge", "prepare"}));
}

}  // namespace
}  // namespace zelvane::test
