// The service's candidate preparation through the real Key Authority
// callbacks: the candidate factor reserved at the fake Key Authority and
// opened from the factor it drew, the real wrap and Share-A split, the
// candidate completed there, finalized at a scripted app server that follows
// it and read back; a failed hand-over ends on the saga's own safety hold.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/api/owner_key/zelvane_z7_candidate_prepared_envelope.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

// Drives the service's candidate preparation from a reserved operation to a prepared or held
// candidate. Fixture puts a RESERVED operation on the scripted server, with a canonical body that
// names the verifier of the fixture's key; request() adopts that operation and prepare() hands it
// to the service. PreparingServer keeps the wrapper and receipt payload it receives at finalize
// and answers the resume from them, so finalize has to come before the readback. One test follows
// the success path, the other throws in onPrepared and expects both the server and the fake Key
// Authority to end in SAFETY_HOLD.
constexpr char kCandidateKey[] = "7a000000-0000-4000-8000-0000000000d2";
// The owner-key intent of kKaOwnerId, kKaOperationId, kKaIdempotencyKey,
// "onboarding" and kCandidateKey (computed outside this code base).
constexpr char kIntent[] = "UvRuduLSwl0i5bwbjJXNSNAuobA49XOQebLo0Lri83U";

// The candidate server, which also takes the CANDIDATE_PREPARED finalize and
// answers the heartbeat and a resume with the candidate it was given.
class PreparingServer final : public ScriptedZ7CandidateServer {
 public:
  using ScriptedZ7CandidateServer::ScriptedZ7CandidateServer;
  // A default-constructed state is enough here: the success test expects the time lock to be asked
  // for frequency 30 without this server setting one.
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string, std::string) override {
    calls.push_back({"heartbeat", 0});
    co_return ZelvaneHeartbeatState{};
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string,
                                                                   std::string) override {
    calls.push_back({"finalizePrepared", 0});
    // The envelope carries the wrapper as base64url. It is kept decoded so that it can be compared
    // directly with the text in the prepared candidate.
    const Bytes wrapper = *base64UrlDecodeCanonical(envelope.wrapperCiphertextBase64Url());
    wrapperText = std::string(wrapper.begin(), wrapper.end());
    receiptPayload = envelope.receiptPayload();
    setState("KA_CANDIDATE_PREPARED");
    // The revision is raised before the transition is built, so the transition and the later
    // resume report the same number.
    operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
    Json transition = Json::object();
    transition["operation_id"] = operationId;
    transition["state"] = "KA_CANDIDATE_PREPARED";
    transition["revision"] = operation["revision"];
    transition["replayed"] = false;
    co_return ZelvaneZ7SagaTransition::fromJson(transition);
  }
  // Built from whatever finalize left behind; before that call wrapperText is empty and
  // receiptPayload is null.
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    calls.push_back({"resume", 0});
    const Json json = Z7OperationFixtures::resume(
        operation, Z7OperationFixtures::candidateResume(wrapperText, receiptPayload), nullptr);
    co_return ZelvaneZ7OwnerKeyOperationResume::fromJson(json, kKaOwnerId, false);
  }
  std::string wrapperText;
  Json receiptPayload;
};

// The members below are initialised before the constructor body runs, so server, random and
// keyBytes are ready for use in it.
struct Fixture {
  Fixture() {
    SensitiveBytes held{ByteView(keyBytes)};
    // The verifier has to exist before the body is written, because the body carries both its
    // public key and its digest.
    verifier = h.run(deriveZ7RekeyVerifier(held));
    Json body = h.reserveCandidateBody("onboarding", 0);
    // The preparation compares this member with the intent it computes itself, so the literal
    // checks that computation independently.
    body["z7_intent_sha256"] = kIntent;
    body["rekey_verifier_public_key"] = verifier.publicKeyBase64Url;
    body["rekey_verifier_sha256"] = verifier.publicKeySha256;
    // Serialised once: the encoded body and its digest must cover the same bytes.
    const std::string text = writeJson(body);
    const Bytes bytes(text.begin(), text.end());
    server->operation["key_authority_request"] = Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)},
                                                      {"body_sha256", base64UrlEncodeUnpadded(sha256(bytes))}};
    // Has to agree with the proof digest inside the canonical body; a difference is refused as a
    // body mismatch.
    server->operation["z2_authorization_proof_sha256"] = kaDigest("z2");
    // An adopted operation in another state is refused before any remote step.
    server->setState("RESERVED");

    Z7KeyAuthorityCallbacks::Options options;
    // Replaces the opening of the sealed response with a lookup by generation; the lease is
    // otherwise filled from the response itself.
    options.factorLeaseOpener =
        [this](
            KeyAuthoritySealedFactorResponse response,
            std::shared_ptr<ZelvaneAuthFlowFailureObserver>) -> QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> {
      // Opens to the factor the fake Key Authority drew for the generation.
      const Bytes factor = h.fake.owner(kKaOwnerId).liveFactors[response.generation].factor;
      auto lease = std::make_shared<KeyAuthorityFactorLease>(
          response.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(ByteView(factor)),
          response.factorCommitmentSha256, response.factorReference, response.generation, response.ownerId,
          OwnerKeyPurpose::liveUnlock);
      // Kept beyond the preparation so that a test can count the leases and see whether the wrap
      // consumed them.
      leases.push_back(lease);
      co_return std::shared_ptr<KeyAuthorityFactorLease>(lease);
    };
    // The client pointer is an aliasing shared_ptr with no owner: it never deletes the client,
    // which stays with the harness and must outlive the callbacks.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  Z7CandidatePreparationRequest request() {
    Z7CandidatePreparationRequest r;
    r.authIntentSha256 = kaDigest("auth intent");
    r.keyAuthorityAccessToken = kKaBearer;
    r.candidateAuthorityOwnerKeyId = kCandidateKey;
    r.deathMaterialRootSha256 = kaDigest("death root");
    r.idempotencyKey = kKaIdempotencyKey;
    r.operationId = kKaOperationId;
    r.packageRootSha256 = kaDigest("package root");
    r.newPassword = "new vault password";
    r.purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
    r.sessionToken = "session";
    r.stepUpAccessToken = kKaBearer;
    r.userId = kKaOwnerId;
    r.verifier = verifier;
    // A snapshot taken at call time, so request() has to run while the server's operation is still
    // RESERVED.
    r.reservedOperation = ZelvaneZ7OwnerKeyOperation::fromJson(server->operation);
    // Adopting a reservation skips the authorization whose signature the binding is made over, so
    // the binding has to be supplied.
    r.authorityBindingSha256Override = kaDigest("binding");
    // Does nothing but is not empty: without a session check a failed hand-over would surface
    // without a safety hold.
    r.requireCurrentSession = [] {};
    return r;
  }
  // The service borrows the key, so key and service live in this coroutine's frame until the
  // preparation has ended.
  QCoro::Task<Z7PreparedOwnerKeyCandidate> prepare(Z7CandidatePreparationRequest r) {
    auto service = std::make_shared<Z7OwnerKeyOrchestrationService>(server, callbacks, store, timeLock, random);
    SensitiveBytes ownerKey{ByteView(keyBytes)};
    Z7PreparedOwnerKeyCandidate prepared = co_await service->prepareCandidate(ownerKey, std::move(r));
    co_return prepared;
  }
  // Runs the task on virtual time while the key derivation's worker thread
  // finishes on real time.
  template <typename T>
  T drive(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Alternates the virtual scheduler with up to 10 ms of Qt event processing, since the task
    // waits on both. The deadline is 20 seconds of real time.
    while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
      h.scheduler.runUntilIdle();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Turns a hang into a readable failure; the value below exists only once the task has finished
    // without an error.
    if (!outcome->done) throw StateError("the preparation did not finish");
    if (outcome->error) std::rethrow_exception(outcome->error);
    return *outcome->value;
  }
  std::string kaState() { return h.fake.owner(kKaOwnerId).candidates[kKaOperationId].state; }
  std::vector<std::string> kaActions() const {
    std::vector<std::string> actions;
    // Reads the action from each body as it arrived, in posting order, so a repeated or extra
    // request shows up in the list.
    for (const auto& post : h.fake.posts()) {
      actions.push_back(parseJson(textOf(post.bodyAtArrival), "body").at("action").get<std::string>());
    }
    return actions;
  }

  // Declared first and so destroyed last: the server and the callbacks refer to parts of it.
  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<PreparingServer> server = std::make_shared<PreparingServer>(h.fake);
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  FakeTimeLockShareProvider timeLock;
  Bytes keyBytes = Bytes(32, 0x6b);
  Z7RekeyVerifier verifier;
  std::vector<std::shared_ptr<KeyAuthorityFactorLease>> leases;
};

TEST(Z7OwnerKeyCandidatePreparationFlow, TheServicePreparesTheCandidateAtTheKeyAuthorityAndTheServer) {
  Fixture f;
  const Z7PreparedOwnerKeyCandidate prepared = f.drive(f.prepare(f.request()));
  // The operation itself is adopted, so the first post reserves the candidate's factor, not a new
  // operation.
  EXPECT_EQ(f.kaActions(), (std::vector<std::string>{"reserve_candidate", "complete_candidate"}))
      << f.h.fake.lastRefusal();
  EXPECT_EQ(f.kaState(), "KA_CANDIDATE_PREPARED");
  EXPECT_EQ(prepared.operation.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared);
  EXPECT_EQ(prepared.candidate.wrapper(), f.server->wrapperText);
  EXPECT_EQ(f.server->receiptPayload.at("wrapper_sha256"), prepared.candidate.wrapperSha256());
  EXPECT_EQ(prepared.candidate.rekeyVerifierSha256(), f.verifier.publicKeySha256);
  // The derived id is a digest of the 32 key bytes and is unrelated to kCandidateKey, the
  // authority's id for the same candidate.
  EXPECT_EQ(prepared.derivedOwnerKeyId, "z7.kowner.v1." + base64UrlEncodeUnpadded(sha256(f.keyBytes)));
  ASSERT_EQ(f.leases.size(), 1u);
  EXPECT_TRUE(f.leases[0]->isConsumed()) << "the wrap consumed the candidate factor";
  EXPECT_EQ(f.timeLock.lockedFrequencies, std::vector<std::int64_t>{30});
}

TEST(Z7OwnerKeyCandidatePreparationFlow, AFailedHandOverEndsOnTheSagasSafetyHold) {
  Fixture f;
  auto r = f.request();
  // The co_return after the throw makes the lambda a coroutine, so the error arrives through the
  // awaited task and not from the call itself.
  r.onPrepared = [](Z7PreparedOwnerKeyCandidate) -> QCoro::Task<void> {
    throw StateError("journal of the change failed");
    co_return;
  };
  try {
    f.drive(f.prepare(std::move(r)));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    // The original error also shows that the hold succeeded, because a failing hold would have put
    // its own error in its place.
    EXPECT_EQ(e.message(), "journal of the change failed");
  }
  EXPECT_EQ(f.server->operation.at("state"), "SAFETY_HOLD") << f.h.fake.lastRefusal();
  EXPECT_EQ(f.kaState(), "SAFETY_HOLD");
}

}  // namespace
}  // namespace zelvane
