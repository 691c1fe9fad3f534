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

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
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
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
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

}  // namespace
}  // namespace zelvane::test
