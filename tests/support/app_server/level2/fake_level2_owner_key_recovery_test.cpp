// A level-2 owner-key recovery over the HTTP routes: the saga service's
// recovery with its app-server port over the app's real API client (each
// call a signed request to the fake app server), the real Key Authority
// client against the fake Key Authority, which seals Share B to the
// installation's native recipient key, and the real native bridge that
// opens it. The recovery rebuilds the owner key from both released shares
// and proves it against the CURRENT material read over HTTP: a CURRENT of
// that key goes on to the operation resume, one of another key stops there.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/app_server/level2/fake_level2_candidate_routes.h"
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane::test {
namespace {

// The share the fake Key Authority holds, the share the fake time lock opens
// to and the owner key they make (0x17 ^ 0x42).
const Bytes kShareB(32, 0x17);
const Bytes kShareA(32, 0x42);
const Bytes kOwnerKey(32, 0x55);
constexpr std::int64_t kRound = 657413;
constexpr char kRoundTime[] = "2023-09-15T11:00:03.000Z";

std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// The installation of the Key Authority harness as the app server knows it.
ApiTestHarness::Options installationOptions() {
  ApiTestHarness::Options options;
  options.userId = kKaOwnerId;
  options.deviceId = kKaDeviceId;
  options.deviceGeneration = kKaDeviceGeneration;
  options.clientInstallId = kKaInstallId;
  options.fakeClock = true;
  return options;
}

struct HttpLevel2World {
  HttpLevel2World() {
    api.clock->set(h.scheduler.clock().now());
    h.fake.owner(kKaOwnerId).level2ShareB = kShareB;
    routes.shareA.round = kRound;
    routes.shareA.notBefore = kRoundTime;
    routes.shareA.ciphertext = Bytes(48, 0x61);
    routes.shareA.commitmentSha256 = digestOf(kShareA);
    bridge = std::make_unique<NativeKeyAuthorityBridge>(
        std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel), h.scheduler.clock(), storage,
        timeLock);
    recipientKey = h.run(bridge->ensureRecipientKey(kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId));
    port = createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), &api.client));
    Z7KeyAuthorityCallbacks::Options options;
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      co_return installationKey();
    };
    callbacks = Z7KeyAuthorityCallbacks::create(
        port, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
    // The level-2 operation the server holds, its candidate in preparation.
    Json operation = Z7OperationFixtures::operation();
    operation["operation_id"] = kKaOperationId;
    operation["idempotency_key"] = kKaIdempotencyKey;
    operation["purpose"] = "level2-recovery";
    operation["current_generation"] = 1;
    operation["candidate_generation"] = 2;
    operation["state"] = "KA_CANDIDATE_PREPARED";
    http.operation = operation;
    http.candidate = Z7OperationFixtures::candidateResumeFor(operation, kKaOwnerId, Z7OperationFixtures::Candidate{});
  }

  KeyAuthorityInstallationKey installationKey() const {
    const Bytes signing = base64UrlDecodeCanonical(api.publicKey).value();
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = api.publicKey;
    key.signingKeySha256 = digestOf(signing);
    key.sealingPublicJwk = recipientKey.targetSealingPublicJwk;
    key.sealingKeySha256 = recipientKey.thumbprint;
    return key;
  }

  // CURRENT as the server holds it: generation 1 with the verifier of `key`.
  void holdCurrent(const Bytes& key) {
    SensitiveBytes current{ByteView(key)};
    const Z7RekeyVerifier verifier = h.run(deriveZ7RekeyVerifier(current));
    Z7OperationFixtures::Candidate candidate;
    ZelvaneZ7CurrentOwnerKeyMaterial m;
    m.ownerKeyId = Z7OperationFixtures::kCandidateKeyId;
    m.generation = 1;
    m.sourceOperationId = Z7OperationFixtures::kOperation;
    m.factorReference = candidate.factorReference;
    m.factorCommitmentSha256 = candidate.factorCommitmentSha256;
    m.passwordKdfSha256 = candidate.passwordKdfSha256;
    m.wrapper = Z7OperationFixtures::wrapperText(kKaOwnerId, 1, candidate);
    m.wrapperSha256 = digestOf(bytesOf(m.wrapper));
    m.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    m.rekeyVerifierSha256 = verifier.publicKeySha256;
    m.packageRootSha256 = candidate.packageRootSha256;
    m.deathMaterialRootSha256 = candidate.deathMaterialRootSha256;
    m.authIntentSha256 = candidate.authIntentSha256;
    http.currentMaterial = [m] { return std::optional<ZelvaneZ7CurrentOwnerKeyMaterial>(m); };
  }

  Z7Level2RecoveryRequest recoveryRequest() const {
    Z7Level2RecoveryRequest request;
    request.authorityBindingSha256 = kaDigest("binding");
    request.keyAuthorityAccessToken = kKaBearer;
    request.candidateAuthorityOwnerKeyId = "7a000000-0000-4000-8000-0000000000c1";
    request.idempotencyKey = kKaIdempotencyKey;
    request.targetClientInstallId = kKaInstallId;
    request.readContinuation = []() -> QCoro::Task<std::optional<Z7Level2CandidateContinuation>> {
      co_return std::nullopt;
    };
    request.newPassword = "Correct-Horse-Battery-9";
    request.operationId = kKaOperationId;
    request.writeContinuation = [](Z7Level2CandidateContinuation) -> QCoro::Task<void> { co_return; };
    request.recoveryAuthorizationId = routes.binding.recoveryAuthorizationId;
    request.sessionToken = api.token;
    request.stepUpAccessToken = kKaBearer;
    request.userId = kKaOwnerId;
    return request;
  }

  // The service's recovery: its failure text, or "ok". Virtual time and the
  // real event loop (the loopback server) take turns, at most 20 s.
  std::string recover() {
    Z7OwnerKeyOrchestrationService service(port, callbacks, store, timeLock, random, {});
    const auto outcome = observe(service.recoverLevel2OwnerKey(*bridge, recoveryRequest()));
    for (int turn = 0; turn < 1000 && !outcome->done; ++turn) {
      h.scheduler.runUntilIdle();
      if (outcome->done) break;
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
    if (!outcome->done) return "not finished";
    if (!outcome->error) return "ok";
    try {
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }

  std::vector<std::string> httpRoutes() const {
    std::vector<std::string> names;
    for (const FakeLevel2OwnerKeyRoutes::Call& call : http.calls()) names.push_back(call.route);
    return names;
  }
  std::size_t keyAuthorityShareCalls() const {
    std::size_t count = 0;
    for (const auto& post : h.fake.posts()) {
      if (parseJson(textOf(post.bodyAtArrival), "body").at("action") == "recover_owner_key_share") ++count;
    }
    return count;
  }

  KeyAuthorityHarness h;
  ApiTestHarness api{installationOptions()};
  FakeZ7Level2Routes routes;
  FakeLevel2OwnerKeyRoutes http{api.server, routes, *api.clock};
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, h.scheduler};
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  FakeTimeLockShareProvider timeLock;
  SystemSecureRandom random;
  std::unique_ptr<NativeKeyAuthorityBridge> bridge;
  KeyAuthorityRecipientKey recipientKey;
  std::shared_ptr<Z7KeyAuthorityAppServer> port;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
};

TEST(FakeLevel2OwnerKeyRecovery, OverHttpTheRecoveryRebuildsTheKeyFromBothSharesAndProvesItAgainstCurrent) {
  struct Row {
    const char* name;
    Bytes currentKey;
    std::string message;
    std::vector<std::string> routes;
  };
  const std::vector<Row> rows = {
      {"CURRENT is the rebuilt key",
       kOwnerKey,
       kZ7Level2ContinuationUnavailable,
       {"challenge", "prepare", "finalize", "material", "resume"}},
      {"CURRENT is another key",
       Bytes(32, 0x56),
       kZ7Level2NotCurrentOwnerKey,
       {"challenge", "prepare", "finalize", "material"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpLevel2World w;
    w.holdCurrent(row.currentKey);
    const std::string outcome = w.recover();
    EXPECT_NE(outcome.find(row.message), std::string::npos) << outcome << " / " << w.h.fake.lastRefusal();
    EXPECT_EQ(w.httpRoutes(), row.routes);
    // Every request was a signed one of the installation's session.
    for (const FakeAppServerRecord& record : w.api.server.records()) {
      EXPECT_TRUE(record.proofVerified) << record.request.path();
      EXPECT_EQ(record.refusal, std::nullopt) << record.request.path();
    }
    // The preparation carried the installation's own keys; the Key
    // Authority got the server's body byte for byte, once.
    ASSERT_GE(w.routes.calls.size(), 1u);
    EXPECT_EQ(w.routes.calls[0].given.at("target_sealing_public_jwk"), w.recipientKey.targetSealingPublicJwk);
    EXPECT_EQ(w.routes.calls[0].given.at("target_signing_public_key"), w.api.publicKey);
    ASSERT_EQ(w.keyAuthorityShareCalls(), 1u);
    EXPECT_EQ(textOf(w.h.fake.posts().back().bodyAtArrival), writeJson(w.routes.lastKeyAuthorityBody));
    // Share A through the time lock with the released round and its instant.
    ASSERT_EQ(w.timeLock.calls.size(), 1u);
    EXPECT_EQ(w.timeLock.calls[0], base64UrlEncodeUnpadded(Bytes(48, 0x61)) + "|tlock-age-v1|1694775603|657413");
  }
}

// The same recovery with no operation reserved yet goes on to the candidate:
// the candidate routes reserve it (their Key Authority request written as
// the app server writes it), the fake Key Authority prepares
// and commits it through every lifecycle step, the new Share A is
// registered, and the CURRENT material read back names generation 2; the
// installation stores the rebuilt key as CURRENT of that generation.
struct HttpLevel2CommitWorld : HttpLevel2World {
  HttpLevel2CommitWorld() {
    h.fake.owner(kKaOwnerId).authorityGeneration = 1;
    http.operation.reset();
    http.candidate.reset();
    Z7KeyAuthorityCallbacks::Options options;
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      co_return installationKey();
    };
    options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                       std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
      return openLease(std::move(response), std::move(observer));
    };
    callbacks = Z7KeyAuthorityCallbacks::create(
        port, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
    candidate.clientInstallId = kKaInstallId;
  }

  // The candidate factor, opened by the real bridge with this installation's
  // recipient key.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openLease(
      KeyAuthoritySealedFactorResponse response, std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
    if (!observer) {
      observer = std::make_shared<ZelvaneAuthFlowFailureObserver>(nullptr, ZelvaneAuthFlowStage::z7RecipientReadKey);
    }
    std::unique_ptr<SensitiveBytes> factor = co_await bridge->openSealedFactor(*observer, kKaInstallId, response);
    co_return std::make_shared<KeyAuthorityFactorLease>(
        response.deviceId, response.expiresAt, std::move(factor), response.factorCommitmentSha256,
        response.factorReference, response.generation, response.ownerId, OwnerKeyPurpose::liveUnlock);
  }

  FakeLevel2CandidateRoutes candidate{api.server, h.fake, *api.clock};
};

TEST(FakeLevel2OwnerKeyRecovery, OverHttpARecoveryWithoutAnOperationReservesPreparesAndCommitsGenerationTwo) {
  HttpLevel2CommitWorld w;
  w.holdCurrent(kOwnerKey);
  const ZelvaneZ7CurrentOwnerKeyMaterial before = w.http.currentMaterial().value();
  w.candidate.followCommits(w.http, before);

  ASSERT_EQ(w.recover(), "ok") << w.h.fake.lastRefusal();
  // The remote steps: the release, CURRENT proved, no operation yet, the
  // reservation under a new challenge, the candidate prepared, then every
  // lifecycle step (context, intent, transition), the new Share A and the
  // readback of CURRENT.
  std::vector<std::string> taken;
  const std::string user = "/v1/users/" + std::string(kKaOwnerId);
  for (const FakeAppServerRecord& record : w.api.server.records()) {
    std::string path = record.request.path();
    if (path.starts_with(user)) path = path.substr(user.size());
    const std::string operation = std::string("/") + kKaOperationId;
    if (const std::size_t at = path.find(operation); at != std::string::npos)
      path.replace(at, operation.size(), "/{op}");
    taken.push_back(record.request.method + " " + path);
  }
  ASSERT_GE(taken.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + 10),
            (std::vector<std::string>{
                "POST /key-authority/challenges", "POST /key-authority/level2/release/prepare",
                "POST /key-authority/level2/release/finalize", "GET /key-authority/current-material",
                "GET /key-authority/operations/{op}/resume", "POST /key-authority/challenges",
                "POST /key-authority/operations", "GET /heartbeat", "POST /key-authority/operations/{op}/transitions",
                "GET /key-authority/operations/{op}/resume"}));
  EXPECT_EQ(taken.back(), "GET /key-authority/current-material");
  EXPECT_EQ(std::count(taken.begin(), taken.end(), "POST /key-authority/recovery-share-a"), 1);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), "POST /key-authority/intents"), 6);
  std::vector<std::string> actions;
  for (const auto& post : w.h.fake.posts()) {
    actions.push_back(parseJson(textOf(post.bodyAtArrival), "body").at("action").get<std::string>());
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"recover_owner_key_share", "reserve_candidate", "complete_candidate",
                                               "advance_candidate", "advance_candidate", "advance_candidate",
                                               "activate_candidate", "advance_candidate", "advance_candidate"}));
  EXPECT_EQ(w.h.fake.owner(kKaOwnerId).authorityGeneration, 2);
  EXPECT_EQ(w.candidate.operations().operations().at(kKaOperationId).at("state"), "COMMITTED");
  EXPECT_EQ(w.candidate.operations().operations().at(kKaOperationId).at("purpose"), "level2-recovery");
  ASSERT_EQ(w.candidate.shareARegistrations().size(), 1u);
  EXPECT_EQ(w.candidate.shareARegistrations()[0].at("authority_generation"), 2);
  const ZelvaneZ7CurrentOwnerKeyMaterial after = w.http.currentMaterial().value();
  EXPECT_EQ(after.generation, 2);
  EXPECT_EQ(after.rekeyVerifierSha256, before.rekeyVerifierSha256) << "the same owner key";
  for (const FakeAppServerRecord& record : w.api.server.records()) {
    EXPECT_TRUE(record.proofVerified) << record.request.path();
  }
  // The installation holds the rebuilt key as CURRENT of generation 2.
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto read = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(read);
  };
  const std::optional<Bytes> stored = w.h.run(w.store->withCurrentLease(kKaOwnerId, after.ownerKeyId, 2, copy));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kOwnerKey);
}

}  // namespace
}  // namespace zelvane::test
