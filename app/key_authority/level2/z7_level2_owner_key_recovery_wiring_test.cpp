// Level-2 recovery wired through the Key Authority callbacks and the saga
// service: the release calls on the app-server port (answered by the fake
// level-2 routes), the real Key Authority client against the fake Key
// Authority, which seals Share B to the installation's native recipient key,
// and the real native bridge that opens it.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_recovery_routes.h"
#include "tests/support/app_server/fake_z7_level2_routes.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/key_authority/z7_sealed_factor_test_support.h"

namespace zelvane {
namespace {

using namespace test;

// The share the fake Key Authority holds, the share the fake time lock opens
// to (32 bytes of 0x42) and the owner key they make (0x17 ^ 0x42).
const Bytes kShareB(32, 0x17);
const Bytes kShareA(32, 0x42);
// Each byte is Share A's byte XOR Share B's. A change to either share constant has to be carried
// over here, or the row that expects CURRENT to match the rebuilt key ends in the refusal instead.
const Bytes kOwnerKey(32, 0x55);
// Used as the 32 raw bytes of the signing public key. installationKey() encodes these bytes and
// also hashes these bytes, not the encoded text.
const Bytes kSigningKey(32, 0x3d);
// The round and the instant below belong together: quicknet round n falls at genesis 1692803367
// plus (n - 1) * 3 seconds, and 657412 * 3 = 1972236 gives 1694775603, which is 11:00:03Z. Change
// neither alone.
constexpr std::int64_t kRound = 657413;
constexpr char kRoundTime[] = "2023-09-15T11:00:03Z";

// Hashes the raw bytes and encodes the digest without padding, so 32 digest bytes become 43
// characters. Commitments are compared in this text form, so hashing an encoded share would give
// another value.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// The release routes plus what a level-2 recovery reads of the owner key
// and its operation before the candidate is prepared.
class Level2Server final : public FakeZ7Level2ReleaseServer {
 public:
  explicit Level2Server(FakeZ7Level2Routes& routes) : FakeZ7Level2ReleaseServer(routes) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startRecoveryAuthorizedKeyAuthorityChallenge(
      std::string, std::optional<std::string>, std::string userId, std::string recoveryAuthorizationId) override {
    // The authorization id goes into the record, so a test sees which recovery the challenge was
    // asked for and not merely that one was asked. Expected lists start with "challenge " and get
    // the id appended.
    calls.push_back("challenge " + recoveryAuthorizationId);
    DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }
  // The signature is the same 64 bytes whatever the challenge. That lets the release test look for
  // exactly these bytes in the prepare body and so prove that the callbacks pass the obtained
  // signature on.
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    calls.push_back("sign");
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    calls.push_back("material");
    // Hands out a copy, so what the recovery does with its material leaves the server's own
    // unchanged. holdCurrent() has to fill it before a recovery that gets as far as this call.
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(material);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    calls.push_back("resume");
    // The operation carries the ids of recoveryRequest() but is already past the preparation,
    // while the request's readContinuation has nothing stored. The recovery therefore ends here
    // with kZ7Level2ContinuationUnavailable, a known stopping point just behind the CURRENT check.
    Json operation = Z7OperationFixtures::operation();
    operation["operation_id"] = kKaOperationId;
    operation["idempotency_key"] = kKaIdempotencyKey;
    operation["purpose"] = "level2-recovery";
    operation["current_generation"] = 1;
    // One above the generation that holdCurrent() gives CURRENT, so the operation reads as the
    // step from 1 to 2.
    operation["candidate_generation"] = 2;
    operation["state"] = "KA_CANDIDATE_PREPARED";
    co_return ZelvaneZ7OwnerKeyOperationResume{ZelvaneZ7OwnerKeyOperation::fromJson(operation),
                                               std::nullopt,
                                               false,
                                               std::nullopt,
                                               UtcInstant::fromSeconds(kKaStart),
                                               std::nullopt};
  }

  // Records the calls answered by this class in their order. The two release calls are not in it;
  // they are recorded in routes.calls and read through routeNames().
  std::vector<std::string> calls;
  ZelvaneZ7CurrentOwnerKeyMaterial material;
};

// Holds the whole wiring in one object that does not depend on the test fixture, so a table test
// can build a fresh world for every row. The callbacks keep a pointer to it, so it must stay where
// it was built.
struct Level2World {
  Level2World() {
    // Set before any request, so the share that the fake Key Authority seals has known bytes and
    // the opened share can be compared with kShareB.
    h.fake.owner(kKaOwnerId).level2ShareB = kShareB;
    routes.shareA.round = kRound;
    routes.shareA.notBefore = kRoundTime;
    // The fake time lock opens to its fixed share whatever these bytes are, so they need not be a
    // real ciphertext. The test with the real library replaces them.
    routes.shareA.ciphertext = Bytes(48, 0x61);
    // The commitment covers the opened share and not the ciphertext. The real time-lock test can
    // therefore swap the ciphertext and keep this line, as long as the locked share is kShareA.
    routes.shareA.commitmentSha256 = digestOf(kShareA);
    bridge = std::make_unique<NativeKeyAuthorityBridge>(
        std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel), h.scheduler.clock(), storage,
        timeLock);
    // Must come before the first release: installationKey() reads the sealing key from
    // recipientKey, and Share B is sealed to that key.
    recipientKey = h.run(bridge->ensureRecipientKey(kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId));
    Z7KeyAuthorityCallbacks::Options options;
    // The resolver builds the key when it is called, not now, so it also sees a recipientKey that
    // rebuildBridge() has read again.
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      co_return installationKey();
    };
    // The shared_ptr has an empty owner and only points at the harness's client, so dropping the
    // callbacks does not delete it. The harness is the first member and is destroyed last, which
    // keeps the pointer valid.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  // The bridge over another time-lock provider (the recipient key stays).
  void rebuildBridge(VaultTimeLockProvider& provider) {
    // The provider comes in by reference and has to outlive the bridge. The caller gets this by
    // declaring the provider before the world.
    bridge = std::make_unique<NativeKeyAuthorityBridge>(
        std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel), h.scheduler.clock(), storage,
        provider);
    recipientKey = h.run(bridge->ensureRecipientKey(kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId));
  }
  // CURRENT as the server holds it: generation 1 with the verifier of `key`.
  void holdCurrent(const Bytes& key) {
    SensitiveBytes current{ByteView(key)};
    // The server is given the verifier's digest and public key, never the owner key itself. The
    // recovery has to derive the same verifier from the key it rebuilds in order to pass.
    const Z7RekeyVerifier verifier = h.run(deriveZ7RekeyVerifier(current));
    server->material.generation = 1;
    server->material.rekeyVerifierSha256 = verifier.publicKeySha256;
    server->material.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    server->material.packageRootSha256 = kaDigest("package-root");
    server->material.deathMaterialRootSha256 = kaDigest("death-root");
  }
  // The ids here are the ones Level2Server puts into its resume and the routes into their binding.
  // If one of them drifts, the recovery stops at a comparison of ids before it reaches what the
  // test is about.
  Z7Level2RecoveryRequest recoveryRequest() const {
    Z7Level2RecoveryRequest request;
    request.authorityBindingSha256 = kaDigest("binding");
    request.keyAuthorityAccessToken = kKaBearer;
    request.candidateAuthorityOwnerKeyId = "z7.kowner.v1.candidate";
    request.idempotencyKey = kKaIdempotencyKey;
    request.targetClientInstallId = kKaInstallId;
    // An empty continuation sends the recovery down the direct path, through the release and both
    // shares. A stored one would let it skip them.
    request.readContinuation = []() -> QCoro::Task<std::optional<Z7Level2CandidateContinuation>> {
      co_return std::nullopt;
    };
    request.newPassword = "Correct-Horse-Battery-9";
    request.operationId = kKaOperationId;
    request.writeContinuation = [](Z7Level2CandidateContinuation) -> QCoro::Task<void> { co_return; };
    // Read from the routes at the time of the call, so the request and the binding agree even when
    // a test has changed the binding.
    request.recoveryAuthorizationId = routes.binding.recoveryAuthorizationId;
    request.sessionToken = "session";
    request.stepUpAccessToken = kKaBearer;
    request.userId = kKaOwnerId;
    return request;
  }
  // The service's recovery; its failure text, or "ok". Virtual time and the
  // real event loop (for the relay) take turns, at most 20 s.
  std::string recoverThroughService() {
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
    // The service is given the fake time lock even after rebuildBridge(). Share A is opened by the
    // bridge with its own provider, which is why the real time-lock test can require the fake one
    // to have no calls.
    Z7OwnerKeyOrchestrationService service(server, callbacks, store, timeLock, random, {});
    const auto outcome = observe(service.recoverLevel2OwnerKey(*bridge, recoveryRequest()));
    // 1000 turns of 20 ms make the 20 s. A task that never ends is reported as text instead of
    // hanging the test run.
    for (int turn = 0; turn < 1000 && !outcome->done; ++turn) {
      h.scheduler.runUntilIdle();
      // Checked again before the event loop starts, so a recovery that ends on virtual time alone
      // costs no real wait.
      if (outcome->done) break;
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
    if (!outcome->done) return "not finished";
    if (!outcome->error) return "ok";
    try {
      // Rethrown to get at the text. An exception that is no ZelvaneException passes through and
      // fails the test by itself, so it cannot be mistaken for an expected refusal.
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }

  KeyAuthorityInstallationKey installationKey() const {
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = base64UrlEncodeUnpadded(kSigningKey);
    key.signingKeySha256 = digestOf(kSigningKey);
    key.sealingPublicJwk = recipientKey.targetSealingPublicJwk;
    // The sealing key's digest is the thumbprint reported by the bridge, while the signing key's
    // digest above is a hash of its raw bytes. The two are not made the same way.
    key.sealingKeySha256 = recipientKey.thumbprint;
    return key;
  }
  // Runs the challenge and the signing on the server, so a release() leaves both calls in
  // server->calls ahead of the release routes.
  Z7OwnerKeyOperationAuthorization authorization() {
    return h.run(callbacks->authorizeOwnerKeyOperation(routes.binding.recoveryAuthorizationId, "session", kKaBearer,
                                                       kKaOwnerId, std::nullopt, ZelvaneEmailOtpResolver()));
  }
  // The id is a parameter because authorization() takes its own from routes.binding. A test can so
  // ask for a release under the first id while the binding already names another.
  Z7Level2ReleasedOwnerKeyShares release(const std::string& recoveryAuthorizationId) {
    return h.run(callbacks->recoverLevel2OwnerKeyShares(authorization(), kKaBearer, kKaIdempotencyKey, kKaOperationId,
                                                        installationKey(), recoveryAuthorizationId, "session",
                                                        kKaBearer, kKaOwnerId));
  }
  std::vector<std::string> routeNames() const {
    std::vector<std::string> names;
    for (const auto& call : routes.calls) names.push_back(call.route);
    return names;
  }
  std::size_t keyAuthorityShareCalls() const {
    std::size_t count = 0;
    for (const auto& post : h.fake.posts()) {
      // The action is read from the body as it arrived, so posts with another action to the same
      // fake do not count as share requests.
      if (parseJson(textOf(post.bodyAtArrival), "body").at("action") == "recover_owner_key_share") ++count;
    }
    return count;
  }

  // Members are built in this order and destroyed in reverse. The harness comes first because its
  // scheduler and clock serve the later ones; channel precedes native, memory and lifecycle
  // precede storage, and routes precede server.
  KeyAuthorityHarness h;
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, h.scheduler};
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  FakeTimeLockShareProvider timeLock;
  SystemSecureRandom random;
  AuthFlowStageCapture capture;
  FakeZ7Level2Routes routes;
  std::shared_ptr<Level2Server> server = std::make_shared<Level2Server>(routes);
  std::unique_ptr<NativeKeyAuthorityBridge> bridge;
  KeyAuthorityRecipientKey recipientKey;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
};

class Level2Wiring : public ::testing::Test, public Level2World {};

TEST_F(Level2Wiring, TheCallbacksReleaseBothSharesAndTheBridgeOpensShareB) {
  const Z7Level2ReleasedOwnerKeyShares shares = release(routes.binding.recoveryAuthorizationId);
  ASSERT_EQ(routeNames(), (std::vector<std::string>{"prepare", "finalize"}));
  // The first recorded call is the preparation. Its body must carry the signature from the signing
  // call and both public keys from installationKey(), since Share B is sealed to the key named
  // there.
  const Json& prepared = routes.calls[0].given;
  EXPECT_EQ(prepared.at("authorization_id"), routes.binding.recoveryAuthorizationId);
  EXPECT_EQ(prepared.at("authorization_signature"), base64UrlEncodeUnpadded(Bytes(64, 0x52)));
  EXPECT_EQ(prepared.at("target_sealing_public_jwk"), recipientKey.targetSealingPublicJwk);
  EXPECT_EQ(prepared.at("target_signing_public_key"), base64UrlEncodeUnpadded(kSigningKey));
  // The Key Authority got the server's body byte for byte, once.
  ASSERT_EQ(keyAuthorityShareCalls(), 1u);
  // Compared as text, not as parsed JSON, so a body that was parsed and written again with another
  // key order or spacing would fail.
  EXPECT_EQ(textOf(h.fake.posts().back().bodyAtArrival), writeJson(routes.lastKeyAuthorityBody));
  // The finalize got the whole Key Authority answer.
  EXPECT_EQ(routes.calls[1].given.at("key_authority_response"), shares.keyAuthorityResponse.response);
  // The same commitment from two sources: this one from the Key Authority's answer, the next from
  // the server's release. Both must name the share that was really sealed.
  EXPECT_EQ(shares.keyAuthorityResponse.shareCommitmentSha256, digestOf(kShareB));
  EXPECT_EQ(shares.release.shareBCommitmentSha256(), digestOf(kShareB));
  EXPECT_EQ(shares.release.shareA().timeLockRound, kRound);
  EXPECT_FALSE(shares.replayed);

  // The real bridge opens what the Key Authority sealed; its bytes are read,
  // then the holder is disposed.
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  // The lambda captures nothing and takes all it needs as parameters, because a coroutine keeps
  // its parameters but not the lambda's captures. The two references stay valid while h.run()
  // waits.
  auto openAndRead = [](KeyAuthorityBridge& bridge, ZelvaneAuthFlowFailureObserver& observer,
                        KeyAuthoritySealedFactorResponse response) -> QCoro::Task<Bytes> {
    std::unique_ptr<SensitiveBytes> share = co_await bridge.openSealedFactor(observer, kKaInstallId, response);
    // Copies the bytes out while the holder lends them. The span must not be used once the holder
    // is disposed, so the copy is made before dispose().
    auto copy = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    Bytes bytes = co_await share->use(copy);
    share->dispose();
    co_return bytes;
  };
  EXPECT_EQ(h.run(openAndRead(*bridge, observer, shares.keyAuthorityResponse.sealedFactorResponse)), kShareB);
}

TEST_F(Level2Wiring, AReplayedHalfMarksTheSharesReplayed) {
  // Set on the app-server routes alone. The Key Authority gets its first request here, so one
  // replayed answer from the server is enough to mark the combined result.
  routes.releaseReplayed = true;
  EXPECT_TRUE(release(routes.binding.recoveryAuthorizationId).replayed);
}

TEST_F(Level2Wiring, EachDisagreementOfTheReleaseIsRefused) {
  // A row changes one thing in a fresh world and names the refusal, the routes reached by then and
  // the number of share requests. The last two show where in the sequence the refusal falls.
  struct Row {
    const char* name;
    std::function<void(Level2World&)> change;
    std::string message;
    std::vector<std::string> routesReached;
    std::size_t keyAuthorityCalls;
  };
  const std::string changed = kZ7Level2PreparationChangedOperation;
  const std::string parent = kZ7Level2ReleaseChangedParent;
  const std::string mismatch = kZ7Level2ReleaseMismatch;
  const std::string other = "7a000000-0000-4000-8000-0000000000e9";
  const std::vector<Row> rows = {
      {"preparation of another operation",
       [other](Level2World& t) {
         // The id is captured by value at both levels, since the function is kept in the routes
         // and runs later, during the release.
         t.routes.tamper = [other](const std::string& route, Json& body) {
           if (route == "prepare") body["operation_id"] = other;
         };
       },
       changed,
       {"prepare"},
       0},
      {"preparation of another idempotency key",
       [other](Level2World& t) {
         // The operation id stays right here, so the idempotency key has to be compared on its
         // own.
         t.routes.tamper = [other](const std::string& route, Json& body) {
           if (route == "prepare") body["idempotency_key"] = other;
         };
       },
       changed,
       {"prepare"},
       0},
      {"body of another recovery parent",
       [other](Level2World& t) { t.routes.binding.recoveryAuthorizationId = other; },
       parent,
       {"prepare"},
       1},
      {"release of another share reference",
       [other](Level2World& t) {
         // The Key Authority has already answered when the release arrives, hence one share
         // request. The release is then held against that answer, and its reference no longer
         // fits.
         t.routes.tamper = [other](const std::string& route, Json& body) {
           if (route == "finalize") body["share_b_reference"] = other;
         };
       },
       mismatch,
       {"prepare", "finalize"},
       1},
      {"release of another commitment",
       [](Level2World& t) {
         // The reference still agrees, so this row passes the comparison above and is caught by
         // the commitment.
         t.routes.tamper = [](const std::string& route, Json& body) {
           if (route == "finalize") body["share_b_commitment_sha256"] = kaDigest("other");
         };
       },
       mismatch,
       {"prepare", "finalize"},
       1},
      {"release of another sealed share",
       [](Level2World& t) {
         // Reference and commitment both agree and only the 12-byte nonce differs, so the sealed
         // share itself has to be compared.
         t.routes.tamper = [](const std::string& route, Json& body) {
           if (route == "finalize") body["sealed_share_b"]["nonce"] = base64UrlEncodeUnpadded(Bytes(12, 0x01));
         };
       },
       mismatch,
       {"prepare", "finalize"},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Changed routes and recorded calls would carry over from row to row in a shared world.
    Level2World t;
    // Read before the change is applied, because the row with another recovery parent overwrites
    // the binding that this id comes from.
    const std::string recovery = t.routes.binding.recoveryAuthorizationId;
    row.change(t);
    try {
      t.release(recovery);
      ADD_FAILURE() << "expected " << row.message;
    } catch (const ZelvaneApiConfigurationException& e) {
      // Searched for as a part, since text() puts the exception's name before the message. An
      // exception of another type is not caught and fails the test.
      EXPECT_NE(e.text().find(row.message), std::string::npos) << e.text();
    }
    EXPECT_EQ(t.routeNames(), row.routesReached);
    // Zero for a refused preparation: the share must not be requested on the strength of a body
    // that names another operation.
    EXPECT_EQ(t.keyAuthorityShareCalls(), row.keyAuthorityCalls);
  }
}

TEST_F(Level2Wiring, APortOutsideLevel2RecoveryRefusesBothReleaseCalls) {
  UnusedZ7AppServer unused;
  const std::string message = "Bad state: Z7 level-2 release call is unavailable.";
  try {
    // The arguments are arbitrary. A port that does not take part in level-2 recovery inherits
    // this refusal, so a stray call ends in an error instead of a made-up answer.
    h.run(unused.prepareZ7Level2OwnerKeyRelease("a", "s", "c", "session", std::nullopt, Json::object(), "k", "u"));
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), message);
  }
  try {
    h.run(unused.finalizeZ7Level2OwnerKeyRelease("a", Json::object(), "session", std::nullopt, "u"));
    ADD_FAILURE();
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), message);
  }
}

// The port over the app's API client sends both release calls to their
// signed routes and hands back what the server answered.
TEST(Level2WiringPort, ThePortOverTheApiClientForwardsBothReleaseCalls) {
  RecoveryHarness h;
  FakeZ7Level2Routes routes;
  // The routes are bound to the fixture's id, since prepare() and finalize() below are called with
  // that id.
  routes.binding.recoveryAuthorizationId = recovery_fixtures::kAuthorization;
  routes.shareA.round = kRound;
  routes.shareA.notBefore = kRoundTime;
  routes.shareA.ciphertext = Bytes(48, 0x61);
  routes.shareA.commitmentSha256 = digestOf(kShareA);
  const Json jwk = recovery_fixtures::sealingJwk();
  const std::string signingKey = base64UrlEncodeUnpadded(kSigningKey);
  const std::string base = "/v1/users/" + std::string(RecoveryHarness::kUser) + "/key-authority/level2/release";
  // The answer is made by calling the fake route now, before the client sends anything. The "sig"
  // given here is not what the client sends later, and the call leaves lastKeyAuthorityBody for
  // the comparison further down.
  h.answerSigned(
      "POST", base + "/prepare", 201,
      routes.prepare(recovery_fixtures::kAuthorization, "sig", recovery_fixtures::kChallenge, jwk, signingKey));
  const Json answer{{"operation_id", kKaOperationId},
                    {"recovery_parent_id", recovery_fixtures::kAuthorization},
                    {"sealed_share_b", {{"nonce", "n"}}},
                    {"share_b_reference", "7a000000-0000-4000-8000-0000000000e1"},
                    {"share_b_commitment_sha256", digestOf(kShareB)},
                    {"receipt_payload", {{"a", 1}}}};
  h.answerSigned("POST", base + "/finalize", 200, routes.finalize(recovery_fixtures::kAuthorization, answer));
  // A pointer without ownership to the harness's client, so the port must not be used after the
  // harness is gone.
  const std::shared_ptr<Z7KeyAuthorityAppServer> port =
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), &h.client));

  const std::string signature = recovery_fixtures::b64(64, 0x11);
  const ZelvaneZ7Level2ReleasePreparation preparation = runToCompletion(
      port->prepareZ7Level2OwnerKeyRelease(recovery_fixtures::kAuthorization, signature, recovery_fixtures::kChallenge,
                                           h.token, std::string("step-up"), jwk, signingKey, RecoveryHarness::kUser));
  EXPECT_EQ(h.lastRequest().path(), base + "/prepare");
  // The path alone would not show that the request was signed; the harness records whether the
  // proof on it was verified.
  EXPECT_TRUE(h.server.records().back().proofVerified);
  EXPECT_EQ(h.lastBody().at("authorization_signature"), signature);
  EXPECT_EQ(h.lastBody().at("target_sealing_public_jwk"), jwk);
  // The step-up token travels in a header of its own with the Bearer prefix added, apart from the
  // session token.
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step-up");
  EXPECT_EQ(preparation.operationId, kKaOperationId);
  // The body is compared as the encoding of its exact bytes. Passing on an equal but rewritten
  // JSON would not match.
  EXPECT_EQ(preparation.keyAuthorityRequest.bodyBase64Url(),
            base64UrlEncodeUnpadded(bytesOf(writeJson(routes.lastKeyAuthorityBody))));

  const ZelvaneZ7Level2OwnerKeyRelease release = runToCompletion(port->finalizeZ7Level2OwnerKeyRelease(
      recovery_fixtures::kAuthorization, answer, h.token, std::nullopt, RecoveryHarness::kUser));
  EXPECT_EQ(h.lastRequest().path(), base + "/finalize");
  EXPECT_EQ(h.lastBody().at("key_authority_response"), answer);
  EXPECT_EQ(release.shareBCommitmentSha256(), digestOf(kShareB));
  EXPECT_EQ(release.shareA().timeLockRound, kRound);
}

// The service's recovery over the real callbacks, client and bridge reaches
// the CURRENT check with the very owner key both shares make: a CURRENT
// verifier of that key passes and the recovery goes on to the operation
// resume; one of another key is refused there.
TEST_F(Level2Wiring, TheServiceRecoveryRebuildsTheCurrentKeyFromBothReleasedShares) {
  // In serverCalls the first entry ends in a space, because the recovery id is appended to it once
  // the row's world exists.
  struct Row {
    const char* name;
    Bytes currentKey;
    std::string message;
    std::vector<std::string> serverCalls;
  };
  const std::vector<Row> rows = {
      {"CURRENT is the rebuilt key",
       kOwnerKey,
       kZ7Level2ContinuationUnavailable,
       {"challenge ", "sign", "material", "resume"}},
      {"CURRENT is another key", Bytes(32, 0x56), kZ7Level2NotCurrentOwnerKey, {"challenge ", "sign", "material"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Level2World t;
    // Both rows release the same shares and rebuild the same key. What differs is the verifier the
    // server holds, so the outcome depends on the CURRENT check alone.
    t.holdCurrent(row.currentKey);
    const std::string outcome = t.recoverThroughService();
    EXPECT_NE(outcome.find(row.message), std::string::npos) << outcome;
    std::vector<std::string> expected = row.serverCalls;
    expected[0] += t.routes.binding.recoveryAuthorizationId;
    EXPECT_EQ(t.server->calls, expected);
    // Both releases happen in the refused row too: the key can be compared with CURRENT only after
    // both shares are there.
    EXPECT_EQ(t.routeNames(), (std::vector<std::string>{"prepare", "finalize"}));
    EXPECT_EQ(t.keyAuthorityShareCalls(), 1u);
    // Share A through the time lock with the released round and its instant.
    ASSERT_EQ(t.timeLock.calls.size(), 1u);
    // 1694775603 is kRoundTime in epoch seconds and 657413 is kRound, so the released values
    // reached the time lock unchanged.
    EXPECT_EQ(t.timeLock.calls[0], base64UrlEncodeUnpadded(Bytes(48, 0x61)) + "|tlock-age-v1|1694775603|657413");
  }
}

// Share A locked through the real time-lock library and the relay when the
// key was split (2023-08-31T11:00:03Z, relay at round 225413, check-ins every
// 15 days: round 657413), then opened by the service's recovery with the
// relay's beacon at the round time; one second earlier it is not openable,
// no beacon is fetched and CURRENT is never read.
TEST(Level2WiringRealTimeLock, TheServiceRecoveryOpensShareAOnlyAtItsRound) {
  const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
  // Without the library path the test fails instead of being skipped, so a run that never used the
  // real time lock cannot pass unnoticed.
  ASSERT_NE(path, nullptr);
  struct Row {
    const char* name;
    const char* now;
    std::string message;
    std::vector<std::string> relayTargets;
    std::vector<std::string> serverCalls;
  };
  const std::vector<Row> rows = {
      {"at the round time",
       kRoundTime,
       kZ7Level2ContinuationUnavailable,
       {"/v2/beacons/quicknet/rounds/latest", "/v2/beacons/quicknet/rounds/657413"},
       {"challenge ", "sign", "material", "resume"}},
      {"one second earlier",
       "2023-09-15T11:00:02Z",
       "VaultTimeLockProviderUnavailableException: The quicknet time-lock is not currently openable.",
       {"/v2/beacons/quicknet/rounds/latest"},
       {"challenge ", "sign"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDrandRelay relay;
    FakeClock clock(parseIso8601("2023-08-31T11:00:03Z").value());
    VirtualScheduler httpScheduler;
    QtHttpClient http(httpScheduler);
    // Relay, clock, HTTP client and provider are declared before the world below, so they outlive
    // the bridge that uses the provider.
    NativeLibraryVaultTimeLockProvider provider(http, clock,
                                                VaultTimeLockProviderSettings{relay.baseUrl(), std::string(path)});
    // Must be set before the share is locked, because the lock counts from the latest round:
    // 225413 plus 15 * 86400 / 3 = 432000 gives 657413.
    relay.setLatestRound(225413);
    ZelvaneAuthFlowFailureObserver observer(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
    SensitiveBytes share{ByteView(kShareA)};
    const Z7TimeLockedShareA locked =
        runToCompletion(provider.timeLockShareA(observer, 15, share), std::chrono::seconds(20));
    // The world's routes already hold this round and instant, so a lock to another round would
    // make the later checks meaningless; hence ASSERT.
    ASSERT_EQ(locked.round(), kRound);
    ASSERT_EQ(locked.notBefore(), parseIso8601(kRoundTime).value());

    Level2World t;
    t.rebuildBridge(provider);
    t.holdCurrent(kOwnerKey);
    t.routes.shareA.materialFormat = locked.scheme();
    // The lock returns text and the routes keep raw bytes. value() throws if the text is not
    // canonical base64url.
    t.routes.shareA.ciphertext = base64UrlDecodeCanonical(locked.ciphertext()).value();
    // Moves the provider's own clock after the locking. The world's clock stays as it is, so
    // whether the share opens is decided by this one.
    clock.set(parseIso8601(row.now).value());
    const std::string outcome = t.recoverThroughService();
    EXPECT_NE(outcome.find(row.message), std::string::npos) << outcome;
    EXPECT_EQ(relay.requestTargets(), row.relayTargets);
    std::vector<std::string> expected = row.serverCalls;
    expected[0] += t.routes.binding.recoveryAuthorizationId;
    EXPECT_EQ(t.server->calls, expected);
    EXPECT_TRUE(t.timeLock.calls.empty()) << "Share A went through the real time lock";
  }
}

}  // namespace
}  // namespace zelvane
