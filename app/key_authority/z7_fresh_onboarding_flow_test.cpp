// Fresh onboarding from end to end with the real owner-key wrap, Argon2id and
// store: the fake Key Authority, a scripted app server that authors the
// reserve_candidate body from the reservation request and follows the
// candidate through every state and the acknowledgement, and an opener that
// unseals the candidate factor with the installation's recipient key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "app/auth/zelvane_native_authentication_lifecycle.h"
#include "app/auth/zelvane_secure_storage.h"
#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/key_authority_sealed_factor_opening.h"
#include "app/key_authority/z7_owner_key_orchestration_service.h"
#include "app/platform/secure_store_fake.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/fake_owner_key_operation_routes.h"
#include "tests/support/fake_time_lock_share_provider.h"
#include "tests/support/key_authority_harness.h"
#include "tests/support/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

// Runs fresh onboarding and its later reconciliation through the real service and checks what ends
// up in the local store. Flow wires the service to a scripted server, and drive advances virtual
// time and the Qt event loop until the task ends. The server remembers the reservation and the
// prepared candidate, and builds its later answers from them, so reservation, preparation and
// readback have to happen in that order. Tests change the server's answers or swap the store, then
// compare the error text, the stored key and the leftover resume state.
Bytes decoded(const std::string& text) { return base64UrlDecodeCanonical(text).value(); }
// Hashes the raw bytes, not their base64url text, so keys are decoded before they come here. The
// 32-byte digest becomes 43 characters without padding.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }
constexpr char kPassword[] = "correct horse battery staple";

// The candidate's app server for the preparation half; the commit half is
// the base's.
class OnboardingServer final : public ScriptedZ7CandidateServer {
 public:
  // The harness is held by reference and has to outlive the server. Flow ensures this for its own
  // use by declaring h before server.
  explicit OnboardingServer(const KeyAuthorityHarness& h) : ScriptedZ7CandidateServer(h.fake), h_(h) {}

  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string, std::optional<std::string>,
                                                                     std::string) override {
    // Starts from the harness's template body and overwrites the fields that depend on this
    // request, so the Key Authority sees the ids and candidate keys the service just generated.
    // The key digests are computed here from the decoded keys rather than taken from the request.
    enter("reserve");
    operation["operation_id"] = request.operationId();
    operation["idempotency_key"] = request.idempotencyKey();
    setState("RESERVED");
    Json body = h_.reserveCandidateBody();
    body["operation_id"] = request.operationId();
    body["idempotency_key"] = request.idempotencyKey();
    body["z2_authorization_proof_sha256"] = operation["z2_authorization_proof_sha256"];
    body["z7_intent_sha256"] = request.z7IntentSha256();
    body["authority_binding_sha256"] = request.authorityBindingSha256();
    body["signing_public_key"] = request.candidateSigningPublicKey();
    body["signing_key_sha256"] = digestOf(decoded(request.candidateSigningPublicKey()));
    body["sealing_public_jwk"] = request.candidateSealingPublicJwk();
    body["rekey_verifier_public_key"] = request.candidateRekeyVerifierPublicKey();
    body["rekey_verifier_sha256"] = digestOf(decoded(request.candidateRekeyVerifierPublicKey()));
    // The body is serialized once, and the same bytes are both encoded and hashed. Serializing
    // twice would risk a digest that does not belong to the body sent.
    const Bytes bytes = bytesOf(writeJson(body));
    operation["key_authority_request"] =
        Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digestOf(bytes)}};
    // Kept for the readback, which takes the candidate's owner key id and verifier key from it,
    // and for the tests, which compare the stored key with what was reserved.
    reservation = request.toJson();
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
  }
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string, std::string) override {
    enter("heartbeat");
    co_return ZelvaneHeartbeatState{};
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string,
                                                                   std::string) override {
    enter("candidatePrepared");
    // The envelope carries the wrapper as base64url, while the readback and the resume answer hand
    // it out as plain text, so it is decoded once here and kept in that form.
    const Bytes wrapper = decoded(envelope.wrapperCiphertextBase64Url());
    wrapperText = std::string(wrapper.begin(), wrapper.end());
    payload = envelope.receiptPayload();
    factorReference = payload.at("factor_reference").get<std::string>();
    setState("KA_CANDIDATE_PREPARED");
    // The revision moves on before the transition is built, so the reply and the stored operation
    // agree: an operation at revision 1 answers with 2 and stays at 2.
    operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
    co_return ZelvaneZ7SagaTransition::fromJson(Json{{"operation_id", operationId},
                                                     {"state", "KA_CANDIDATE_PREPARED"},
                                                     {"revision", operation["revision"]},
                                                     {"replayed", false}});
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string operationId,
                                                                             std::string sessionToken,
                                                                             std::optional<std::string> stepUp,
                                                                             std::string userId,
                                                                             bool includeFinalAdvance) override {
    ZelvaneZ7OwnerKeyOperationResume resume = co_await ScriptedZ7CandidateServer::getZ7OwnerKeyOperationResume(
        operationId, sessionToken, stepUp, userId, includeFinalAdvance);
    // Before preparation there is no wrapper and the base's answer goes out unchanged. Afterwards
    // the candidate is attached, built from the wrapper and receipt payload that
    // finalizeZ7CandidatePrepared recorded.
    if (!wrapperText.empty()) {
      resume.candidate = ZelvaneZ7OwnerKeyCandidateResume::fromJson(
          Z7OperationFixtures::candidateResume(wrapperText, payload), userId, resume.operation);
    }
    co_return resume;
  }
  // The live factor lease of the committed generation.
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string challengeId, std::string, std::optional<DeviceEnrollmentTicket>,
      std::optional<std::string>, std::string idempotencyKey, std::string operationId, std::optional<std::string>,
      std::optional<Json>, std::string, std::optional<std::string>, std::string userId) override {
    enter("factorLease");
    // Time comes from the harness's scheduler, the same clock the callbacks get. With the system
    // clock, the 300-second window could lie outside the virtual time the rest of the flow runs
    // on.
    const std::int64_t now = h_.scheduler.clock().now().secondsSinceEpoch();
    Json body = Json::object();
    body["version"] = "z7-key-authority-v1";
    body["action"] = "reserve_factor_lease";
    body["operation_id"] = operationId;
    body["idempotency_key"] = idempotencyKey;
    body["owner_id"] = userId;
    body["device_id"] = kKaDeviceId;
    body["device_generation"] = kKaDeviceGeneration;
    body["client_install_id"] = kKaInstallId;
    // The lease is bound to the generation of the reserved candidate, so this route depends on an
    // operation that has already been through the onboarding steps.
    body["generation"] = operation["candidate_generation"];
    body["purpose"] = "live-factor";
    body["challenge_id"] = challengeId;
    body["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x4e));
    body["issued_at"] = now;
    body["expires_at"] = now + 300;
    body["step_up_policy"] = "mfa-aal2";
    body["email_confirmed_at"] = nullptr;
    // As in the reservation, one serialization feeds both the encoded body and its digest, and the
    // authorization's own expiry repeats the body's now + 300.
    const Bytes bytes = bytesOf(writeJson(body));
    ZelvaneZ7FactorLeaseAuthorization authorization{
        "7a000000-0000-4000-8000-0000000000a7",
        operationId,
        idempotencyKey,
        UtcInstant::fromSeconds(now + 300),
        ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(
            Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digestOf(bytes)}}),
        std::nullopt};
    co_return authorization;
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    enter("material");
    // Assembled from what the client itself sent earlier: ids and the verifier key from the
    // reservation, digests from the receipt payload. The lookups use at(), so a readback before
    // preparation throws instead of returning half-filled material.
    ZelvaneZ7CurrentOwnerKeyMaterial m;
    m.ownerKeyId = reservation.at("candidate_owner_key_id").get<std::string>();
    // With a candidate generation of 1, a skew of 0 gives the honest answer 1, and a skew of 1
    // reports generation 2, which was never committed.
    m.generation = operation["candidate_generation"].get<std::int64_t>() + generationSkew;
    m.sourceOperationId = operation["operation_id"].get<std::string>();
    m.wrapper = wrapperText;
    m.wrapperSha256 = payload.at("wrapper_sha256").get<std::string>();
    m.factorReference = factorReference;
    m.factorCommitmentSha256 = payload.at("factor_commitment_sha256").get<std::string>();
    m.passwordKdfSha256 = payload.at("password_kdf_sha256").get<std::string>();
    m.rekeyVerifierPublicKey = reservation.at("candidate_rekey_verifier_public_key").get<std::string>();
    m.rekeyVerifierSha256 = payload.at("candidate_verifier_sha256").get<std::string>();
    m.packageRootSha256 = payload.at("package_root_sha256").get<std::string>();
    m.deathMaterialRootSha256 = payload.at("death_material_root_sha256").get<std::string>();
    // Runs last so that a test's change is not overwritten by the fields filled in above. Unset,
    // it leaves the material as recorded.
    if (tamperMaterial) tamperMaterial(m);
    co_return m;
  }

  Json reservation;
  // Also serves as the marker that preparation has happened: while it is empty, the resume answer
  // gets no candidate from this class.
  std::string wrapperText;
  Json payload;
  // Added to the readback's generation.
  std::int64_t generationSkew = 0;
  std::function<void(ZelvaneZ7CurrentOwnerKeyMaterial&)> tamperMaterial;

 private:
  const KeyAuthorityHarness& h_;
};

// One installation together with the servers it talks to. Member order matters, since members are
// built from top to bottom: the server needs h, and the store and journal need storage, which in
// turn needs memory and lifecycle. The callbacks capture this, so a Flow must stay where it was
// constructed.
struct Flow {
  Flow() {
    Z7KeyAuthorityCallbacks::Options options;
    // Announces the harness's own signing key and recipient key. The factor is therefore sealed to
    // h.recipient, the private key that unseal uses to open it.
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      KeyAuthorityInstallationKey key;
      key.signingPublicKey = base64UrlEncodeUnpadded(h.candidateSigningKey);
      key.signingKeySha256 = digestOf(h.candidateSigningKey);
      key.sealingPublicJwk = Json{{"kty", "EC"},
                                  {"crv", "P-256"},
                                  {"x", base64UrlEncodeUnpadded(h.recipient.publicKey().x())},
                                  {"y", base64UrlEncodeUnpadded(h.recipient.publicKey().y())}};
      key.sealingKeySha256 = h.recipientThumbprint();
      co_return key;
    };
    options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                       std::shared_ptr<ZelvaneAuthFlowFailureObserver>) {
      return unseal(std::move(response));
    };
    // The client belongs to h. Aliasing an empty shared_ptr gives a pointer without ownership, so
    // releasing the callbacks does not delete the client a second time.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  // The installation's side of the sealed candidate factor.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> unseal(KeyAuthoritySealedFactorResponse response) {
    const KeyAuthoritySealedFactor& sealed = response.sealedFactor;
    const P256PublicKey ephemeral =
        P256PublicKey::fromJwkCoordinates(decoded(sealed.ephemeralPublicKey.at("x").get<std::string>()),
                                          decoded(sealed.ephemeralPublicKey.at("y").get<std::string>()));
    // The shared secret goes through HKDF with the sealed factor's metadata as info, and the same
    // metadata is the AES-GCM associated data. If any of the bytes in that metadata differed from
    // those used for sealing, the key would differ too and the tag check would fail.
    const Bytes shared = p256EcdhSharedSecret(h.recipient, ephemeral);
    const Bytes aad = bytesOf(buildZ7SealedFactorAad(sealed));
    const Bytes key = hkdfSha256(shared, z7SealedFactorSalt(), aad, 32);
    const std::optional<Bytes> factor = aes256GcmDecrypt(key, decoded(sealed.nonce), decoded(sealed.ciphertext), aad);
    if (!factor) throw StateError("the candidate factor does not open");
    // Counted after a successful decryption, so a test can tell how many factors were really
    // opened and not merely how many responses arrived.
    ++opened;
    co_return std::make_shared<KeyAuthorityFactorLease>(
        response.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(ByteView(*factor)),
        response.factorCommitmentSha256, response.factorReference, response.generation, response.ownerId,
        OwnerKeyPurpose::liveUnlock);
  }

  // Builds a new service over the same store and journal with each call, which lets a test imitate
  // a restart. No expired-onboarding journal is set, so reconciliation passes over that first step
  // and goes on to the material.
  Z7OwnerKeyOrchestrationService service() {
    Z7OwnerKeyOrchestrationService::Options options;
    options.operationJournal = journal;
    return Z7OwnerKeyOrchestrationService(server, callbacks, store, timeLock, random, options);
  }
  // Runs virtual time and, in between, the real event loop for the key
  // derivation's worker thread, until the task ends (at most 60 s).
  std::string initialize() {
    // The service is a named local because its coroutine may use it across suspensions. It lives
    // until drive returns, by which time the task has normally ended.
    auto s = service();
    return drive(s.initializeFreshOwnerKey(
        {}, 30, kPassword, [this] { ++sessionChecks; }, "session", kKaBearer, kKaOwnerId));
  }
  template <typename T>
  std::string drive(QCoro::Task<T> task) {
    // The task's result value is dropped. Callers get a string instead: ok, the exception's text,
    // or a note that time ran out, so one EXPECT_EQ covers success and the exact failure.
    const auto outcome = observe(std::move(task));
    for (int turn = 0; turn < 3000 && !outcome->done; ++turn) {
      // Virtual timers and ready work run first. The nested event loop then gets 20 ms of real
      // time so that a worker thread's result can be delivered, and the next turn continues from
      // there; 3000 turns of 20 ms make the 60 seconds.
      h.scheduler.runUntilIdle();
      if (outcome->done) break;
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
    if (!outcome->done) return "not finished";
    if (!outcome->error) return "ok";
    // Exceptions of the project's own type become text. Another type passes through to GoogleTest
    // and fails the test there.
    try {
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  std::optional<Bytes> current(const std::string& authority, std::int64_t generation) {
    // The key is reachable inside the lease, so the bytes are copied out while it is held. The
    // returned copy can then be compared after the lease has ended.
    auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
      auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
        co_return Bytes(bytes.begin(), bytes.end());
      };
      co_return co_await key.use(take);
    };
    try {
      // Absence can show up in two ways, as an empty result or as a StateError, and both become
      // nullopt. A StateError with some other cause would look the same to the caller.
      return h.run(store->withCurrentLease(kKaOwnerId, authority, generation, copy));
    } catch (const StateError&) {
      return std::nullopt;
    }
  }

  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<OnboardingServer> server = std::make_shared<OnboardingServer>(h);
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  FakeTimeLockShareProvider timeLock;
  // Successful openings across every service that shares these callbacks, including one built over
  // a different store.
  int opened = 0;
  int sessionChecks = 0;
};

// The full successful path. It checks the server, the Key Authority and the local store
// separately, because each keeps its own idea of the state and a commit has to reach all three.
TEST(Z7FreshOnboardingFlow, ReachesCommittedGenerationOneWithTheKeyAsCurrentAndNothingLeft) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok") << f.h.fake.lastRefusal();
  const std::string operationId = f.server->operation.at("operation_id").get<std::string>();
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).candidates[operationId].state, "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).authorityGeneration, 1);
  EXPECT_EQ(f.opened, 1);
  const auto routes = f.server->routes();
  // Each step must be called exactly once. A count of 2 would reveal a repeated request even
  // though the final state still looks right.
  for (const char* route : {"reserve", "heartbeat", "candidatePrepared", "shareA", "ackAuthorize", "ackFinalize"}) {
    EXPECT_EQ(std::count(routes.begin(), routes.end(), route), 1) << route;
  }
  // CURRENT generation 1 is the committed key: its verifier is the one reserved.
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  const std::optional<Bytes> stored = f.current(authority, 1);
  ASSERT_TRUE(stored);
  // The stored key is checked through its verifier: deriving it again from the stored bytes must
  // give the public key announced in the reservation, so a different key under the right id and
  // generation would be noticed.
  SensitiveBytes held{ByteView(*stored)};
  const Z7RekeyVerifier verifier = f.h.run(deriveZ7RekeyVerifier(held));
  EXPECT_EQ(verifier.publicKeyBase64Url, f.server->reservation.at("candidate_rekey_verifier_public_key"));
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId))) << "no staged candidate left";
  EXPECT_FALSE(f.h.run(f.journal->read(kKaOwnerId))) << "no journal record left";
  EXPECT_GT(f.sessionChecks, 0);
}

// The server commits generation 1 but reads back 2. The service has to refuse before writing
// CURRENT and has to keep the staged key and journal record, which a later attempt may need.
TEST(Z7FreshOnboardingFlow, AReadbackOfAnotherGenerationStoresNoCurrentAndKeepsTheResumeState) {
  Flow f;
  f.server->generationSkew = 1;
  EXPECT_EQ(f.initialize(),
            "Z7OwnerKeyOrchestrationException: Fresh Z7 owner-key readback does not match the committed candidate.");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  // Both numbers are tried: 1 is the committed generation and 2 the one in the skewed readback.
  // Neither may have been stored.
  EXPECT_FALSE(f.current(authority, 1));
  EXPECT_FALSE(f.current(authority, 2));
  EXPECT_TRUE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId))) << "the staged candidate stays";
  EXPECT_TRUE(f.h.run(f.journal->read(kKaOwnerId))) << "the journal record stays";
}

// Covers a store that has lost the key while the server still has it committed. The password and a
// live factor must yield the identical key, not a new one.
TEST(Z7FreshOnboardingFlow, WithTheLocalCurrentGoneReconciliationRestoresTheSameKeyThroughALiveLease) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  const std::optional<Bytes> committed = f.current(authority, 1);
  ASSERT_TRUE(committed);
  // Another installation's storage, without the key.
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  // The callbacks are those of the first service, so the installation keys and the opened counter
  // carry over. The empty store is what differs.
  Z7OwnerKeyOrchestrationService service(f.server, f.callbacks, store, f.timeLock, f.random);
  // Onboarding has already posted to the Key Authority. Remembering the count lets the loop below
  // look at the requests of the reconciliation alone.
  const std::size_t postsBefore = f.h.fake.posts().size();

  EXPECT_EQ(f.drive(service.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "ok");
  EXPECT_EQ(f.opened, 2) << "the candidate factor, then the live factor";
  std::vector<std::string> actions;
  for (std::size_t i = postsBefore; i < f.h.fake.posts().size(); ++i) {
    actions.push_back(parseJson(textOf(f.h.fake.posts()[i].bodyAtArrival), "body").at("action").get<std::string>());
  }
  // The comparison fixes the order as well as the content: the lease is reserved before it is
  // consumed, and no candidate is reserved or committed again.
  EXPECT_EQ(actions, (std::vector<std::string>{"reserve_factor_lease", "consume_factor_lease"}));
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(take);
  };
  const auto restored = f.h.run(store->withCurrentLease(kKaOwnerId, authority, 1, copy));
  ASSERT_TRUE(restored);
  // Comparing raw bytes is stricter than comparing ids, since authority and generation would match
  // even if another key had been written under them.
  EXPECT_EQ(*restored, *committed) << "the same K_owner";
}

// The key opens correctly, but the material names a different verifier. Reconciliation must stop
// at that comparison, ahead of the write.
TEST(Z7FreshOnboardingFlow, AReconciledKeyThatIsNotTheMaterialsIsNotStored) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  Z7OwnerKeyOrchestrationService service(f.server, f.callbacks, store, f.timeLock, f.random);
  // Replaces the public key and leaves its digest alone. One mismatch is enough, because the
  // service rejects the key if either value differs. The factor and wrapper stay intact, so the
  // failure comes from the verifier and not from opening the key.
  f.server->tamperMaterial = [](ZelvaneZ7CurrentOwnerKeyMaterial& m) {
    m.rekeyVerifierPublicKey = base64UrlEncodeUnpadded(Bytes(32, 0x01));
  };
  EXPECT_EQ(f.drive(service.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "Z7OwnerKeyOrchestrationException: Reconciled K_owner does not match CURRENT authority.");
  // The callback returns 1 whenever a lease is granted, so an empty result shows that no CURRENT
  // existed to lease.
  auto any = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<int> { co_return 1; };
  EXPECT_FALSE(f.h.run(store->withCurrentLease(kKaOwnerId, authority, 1, any))) << "nothing written";
}

// Simulates a stop in the gap where the server has committed but the device has no CURRENT. The
// staged key and journal record must survive the stop and be gone after reconciliation.
TEST(Z7FreshOnboardingFlow, AStopAfterTheCommitBeforeCurrentIsReconciledAtTheNextStart) {
  Flow f;
  // The task ends right after the commit, before the readback and CURRENT.
  f.server->failNext("material", std::make_exception_ptr(StateError("stopped")));
  EXPECT_EQ(f.initialize(), "Bad state: stopped");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_FALSE(f.current(authority, 1));
  EXPECT_TRUE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
  EXPECT_TRUE(f.h.run(f.journal->read(kKaOwnerId)));

  // The next start, over the same stores.
  auto s = f.service();
  EXPECT_EQ(f.drive(s.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "ok");
  const std::optional<Bytes> stored = f.current(authority, 1);
  ASSERT_TRUE(stored);
  SensitiveBytes held{ByteView(*stored)};
  EXPECT_EQ(f.h.run(deriveZ7RekeyVerifier(held)).publicKeyBase64Url,
            f.server->reservation.at("candidate_rekey_verifier_public_key"));
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
  EXPECT_FALSE(f.h.run(f.journal->read(kKaOwnerId)));
}

// A candidate staged under an unrelated operation id must not be mistaken for the new one or stop
// it. After the commit the staging slot has to be empty, so the leftover is gone along with the
// new candidate.
TEST(Z7FreshOnboardingFlow, ALeftoverStagedCandidateDoesNotBlockTheNextOnboarding) {
  Flow f;
  SensitiveBytes leftover{ByteView(Bytes(32, 0x6c))};
  f.h.run(f.store->stageCandidate("7a000000-0000-4000-8000-0000000000e8", 1, "7a000000-0000-4000-8000-0000000000e9",
                                  leftover, kKaOwnerId));
  EXPECT_EQ(f.initialize(), "ok");
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
}

}  // namespace
}  // namespace zelvane
