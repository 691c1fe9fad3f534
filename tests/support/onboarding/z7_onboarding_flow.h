// Fresh onboarding over the fakes, for the end-to-end tests and the
// benchmark: the fake Key Authority, a scripted app server that authors the
// reserve_candidate body from the reservation request and follows the
// candidate through every state and the acknowledgement (and a password change
// after it), the real owner-key wrap, Argon2id and stores, and an opener that
// unseals the candidate and live factors with the installation's recipient key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/native/key_authority_sealed_factor_opening.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane::test {

// Runs a whole onboarding, and a password change after it, against fakes in one process. The
// server class builds the request bodies and remembers the reservation, wrapper and receipt
// payload, from which it later answers resumes and the current key material. The flow struct joins
// that server to the Key Authority harness, the stores and the orchestration service, and runs
// each task by alternating virtual time with the real event loop. A reservation must come before a
// prepared candidate, and both before the key material is read, because each step reads what the
// earlier ones stored.
inline Bytes z7FlowDecoded(const std::string& text) { return base64UrlDecodeCanonical(text).value(); }
// Hashes the raw bytes, so encoded text has to be decoded first. The 32-byte digest becomes 43
// characters without padding.
inline std::string z7FlowDigestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }
inline constexpr char kZ7FlowPassword[] = "correct horse battery staple";

// The candidate's app server for the preparation half; the commit half is
// the base's.
class Z7OnboardingFlowServer : public ScriptedZ7CandidateServer {
 public:
  // The base gets the harness's fake, while the whole harness is kept for its clock and its body
  // templates.
  explicit Z7OnboardingFlowServer(const KeyAuthorityHarness& h) : ScriptedZ7CandidateServer(h.fake), h_(h) {}

  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string, std::optional<std::string>,
                                                                     std::string) override {
    enter("reserve");
    operation["operation_id"] = request.operationId();
    operation["idempotency_key"] = request.idempotencyKey();
    // Only a password change overwrites the purpose and generations; any other purpose keeps the
    // values `operation` already holds.
    const bool rekey = request.purpose() == ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey;
    if (rekey) {
      // A password change after the onboarding: generation 1 to 2.
      operation["purpose"] = "password-rekey";
      operation["current_generation"] = 1;
      operation["candidate_generation"] = 2;
    }
    setState("RESERVED");
    // The harness supplies a complete body, and the lines below replace the members that must
    // agree with this request. Members not replaced keep the harness's values.
    Json body = rekey ? h_.reserveCandidateBody("password-rekey", 1) : h_.reserveCandidateBody();
    body["operation_id"] = request.operationId();
    body["idempotency_key"] = request.idempotencyKey();
    body["z2_authorization_proof_sha256"] = operation["z2_authorization_proof_sha256"];
    body["z7_intent_sha256"] = request.z7IntentSha256();
    body["authority_binding_sha256"] = request.authorityBindingSha256();
    body["signing_public_key"] = request.candidateSigningPublicKey();
    // The digest is taken over the decoded key and not over its base64url text, which would give a
    // different value.
    body["signing_key_sha256"] = z7FlowDigestOf(z7FlowDecoded(request.candidateSigningPublicKey()));
    body["sealing_public_jwk"] = request.candidateSealingPublicJwk();
    body["rekey_verifier_public_key"] = request.candidateRekeyVerifierPublicKey();
    body["rekey_verifier_sha256"] = z7FlowDigestOf(z7FlowDecoded(request.candidateRekeyVerifierPublicKey()));
    // Serialized once, so the encoded body and its digest come from the same bytes. Serializing
    // twice would let the two drift apart if the body changed in between.
    const Bytes bytes = bytesOf(writeJson(body));
    operation["key_authority_request"] =
        Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", z7FlowDigestOf(bytes)}};
    // Kept because the candidate's key id and rekey verifier are read from it later, when the
    // current key material is answered.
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
    // The wrapper arrives as base64url but is stored decoded, because the resume and the key
    // material hand it out as plain text.
    const Bytes wrapper = z7FlowDecoded(envelope.wrapperCiphertextBase64Url());
    wrapperText = std::string(wrapper.begin(), wrapper.end());
    // The receipt's payload is the source of the digests answered later, so the material agrees
    // with what the Key Authority signed off for this candidate.
    payload = envelope.receiptPayload();
    factorReference = payload.at("factor_reference").get<std::string>();
    setState("KA_CANDIDATE_PREPARED");
    // Raised before the answer is built, so the transition and later resumes show the same number:
    // revision 1 is answered as 2.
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
    // The arguments are passed as copies because `userId` is needed again below to parse the
    // candidate.
    ZelvaneZ7OwnerKeyOperationResume resume = co_await ScriptedZ7CandidateServer::getZ7OwnerKeyOperationResume(
        operationId, sessionToken, stepUp, userId, includeFinalAdvance);
    // An empty wrapper means that no candidate has been prepared, so the resume goes out as the
    // base made it.
    if (!wrapperText.empty()) {
      resume.candidate = ZelvaneZ7OwnerKeyCandidateResume::fromJson(
          Z7OperationFixtures::candidateResume(wrapperText, payload), userId, resume.operation);
    }
    co_return resume;
  }
  // The base keys each step by its state alone; the password change's steps
  // get keys of their own, or the fake Key Authority would answer them as
  // replays of the onboarding's.
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUp,
                                                                           std::string userId) override {
    ZelvaneZ7PreparedLifecycleContext prepared =
        co_await ScriptedZ7CandidateServer::prepareZ7LifecycleContext(request, sessionToken, stepUp, userId);
    // A reference into the result, so the edit below changes the context that is returned.
    std::string& key = prepared.context.idempotencyKey;
    // A step that uses the operation's own idempotency key is left alone, since that key already
    // differs from one operation to the next.
    if (operation["purpose"] == "password-rekey" && key != operation["idempotency_key"].get<std::string>()) {
      // Replaces the second character from the end, so a key ending in "a3" ends in "c3". The last
      // character still tells the steps apart. The key needs at least two characters.
      key.replace(key.size() - 2, 1, "c");
    }
    co_return prepared;
  }
  // The live factor lease of the committed generation.
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string challengeId, std::string, std::optional<DeviceEnrollmentTicket>,
      std::optional<std::string>, std::string idempotencyKey, std::string operationId, std::optional<std::string>,
      std::optional<Json>, std::string, std::optional<std::string>, std::string userId) override {
    enter("factorLease");
    // One reading of the clock serves the body and the authorization, so both expire at the same
    // second: 1000 gives 1300.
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
    // The generation follows the operation, so it is 2 once a password change has been reserved.
    body["generation"] = operation["candidate_generation"];
    body["purpose"] = "live-factor";
    body["challenge_id"] = challengeId;
    // A fixed nonce of sixteen equal bytes keeps the body the same from run to run at the same
    // clock time.
    body["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x4e));
    body["issued_at"] = now;
    body["expires_at"] = now + 300;
    body["step_up_policy"] = "mfa-aal2";
    body["email_confirmed_at"] = nullptr;
    const Bytes bytes = bytesOf(writeJson(body));
    ZelvaneZ7FactorLeaseAuthorization authorization{
        "7a000000-0000-4000-8000-0000000000a7",
        operationId,
        idempotencyKey,
        UtcInstant::fromSeconds(now + 300),
        ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(
            Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", z7FlowDigestOf(bytes)}}),
        std::nullopt};
    co_return authorization;
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    enter("material");
    ZelvaneZ7CurrentOwnerKeyMaterial m;
    // The material is put together from three places: the reservation gives the key id and
    // verifier, the operation the generation and source id, and the prepared payload the digests.
    // `at` throws if the reservation or the payload lacks a member, so both steps must have run.
    m.ownerKeyId = reservation.at("candidate_owner_key_id").get<std::string>();
    // With the skew at 0 this is the operation's own generation; a skew of 1 reports generation 1
    // as 2.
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
    // Runs last, so a test can overwrite any member, including the skewed generation.
    if (tamperMaterial) tamperMaterial(m);
    co_return m;
  }

  Json reservation;
  std::string wrapperText;
  Json payload;
  // Added to the readback's generation.
  std::int64_t generationSkew = 0;
  std::function<void(ZelvaneZ7CurrentOwnerKeyMaterial&)> tamperMaterial;

 private:
  // The flow below declares its harness before its server, so the harness is destroyed after the
  // flow's own reference to the server. A server kept beyond the flow would hold a dangling
  // reference.
  const KeyAuthorityHarness& h_;
};

struct Z7OnboardingFlow {
  using ServerFactory = std::function<std::shared_ptr<Z7OnboardingFlowServer>(const KeyAuthorityHarness&)>;
  // An empty factory tests false in the other constructor, which then keeps the default server.
  Z7OnboardingFlow() : Z7OnboardingFlow(ServerFactory()) {}
  // Over a server of the test's own (one that answers more routes).
  explicit Z7OnboardingFlow(const ServerFactory& makeServer) {
    // Must happen before the callbacks are created, because they are given the `server` pointer as
    // it is then. Assigning another server later would not reach them.
    if (makeServer) server = makeServer(h);
    Z7KeyAuthorityCallbacks::Options options;
    // The lambda holds `this`, as does the opener below, so a flow must stay at the address where
    // it was constructed and not be copied or moved.
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      KeyAuthorityInstallationKey key;
      key.signingPublicKey = base64UrlEncodeUnpadded(h.candidateSigningKey);
      key.signingKeySha256 = z7FlowDigestOf(h.candidateSigningKey);
      // Gives the public half of the same recipient key that `unseal` uses, so a factor sealed to
      // this JWK can be opened there.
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
    // The client pointer is made with an empty owner, so it never deletes the client, which
    // belongs to the harness. `h` is the first member and is therefore destroyed after the
    // callbacks.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  // The installation's side of the sealed candidate factor.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> unseal(KeyAuthoritySealedFactorResponse response) {
    // This reference stays valid because `response` is a by-value parameter and lives in the
    // coroutine's frame.
    const KeyAuthoritySealedFactor& sealed = response.sealedFactor;
    const P256PublicKey ephemeral =
        P256PublicKey::fromJwkCoordinates(z7FlowDecoded(sealed.ephemeralPublicKey.at("x").get<std::string>()),
                                          z7FlowDecoded(sealed.ephemeralPublicKey.at("y").get<std::string>()));
    // The installation's private key and the sender's one-time public key give the same secret
    // that the sealing side derived.
    const Bytes shared = p256EcdhSharedSecret(h.recipient, ephemeral);
    const Bytes aad = bytesOf(buildZ7SealedFactorAad(sealed));
    // The associated data goes into the key derivation and again into the decryption, so a change
    // in the fields it covers makes the opening fail. The 32 bytes are the key size of AES-256.
    const Bytes key = hkdfSha256(shared, z7SealedFactorSalt(), aad, 32);
    const std::optional<Bytes> factor =
        aes256GcmDecrypt(key, z7FlowDecoded(sealed.nonce), z7FlowDecoded(sealed.ciphertext), aad);
    // Decryption yields no value when the authentication tag does not match, and `opened` is then
    // not raised.
    if (!factor) throw StateError("the candidate factor does not open");
    ++opened;
    co_return std::make_shared<KeyAuthorityFactorLease>(
        response.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(ByteView(*factor)),
        response.factorCommitmentSha256, response.factorReference, response.generation, response.ownerId,
        OwnerKeyPurpose::liveUnlock);
  }

  // Each call makes a new service over the same server, callbacks, store and journal. A second
  // service therefore continues from what the first one stored, much as after a restart.
  Z7OwnerKeyOrchestrationService service() {
    Z7OwnerKeyOrchestrationService::Options options;
    options.operationJournal = journal;
    // Keeping the shared pointer keeps the key object alive after the service has dropped its own,
    // so a test can look at it then.
    options.ownerKeyInspection = [this](std::shared_ptr<const SensitiveBytes> key) { ownerKeys.push_back(key); };
    options.passwordContributionInspection = [this](std::shared_ptr<const Bytes> salt,
                                                    std::shared_ptr<const OwnerKeyPasswordContribution> contribution) {
      salts.push_back(salt);
      contributions.push_back(contribution);
    };
    // Chosen on each call, so a provider set between two calls is used from the next service on.
    VaultTimeLockProvider& provider = realTimeLock ? *realTimeLock : static_cast<VaultTimeLockProvider&>(timeLock);
    return Z7OwnerKeyOrchestrationService(server, callbacks, store, provider, random, options);
  }
  // Runs virtual time and, in between, the real event loop for the key
  // derivation's worker thread, until the task ends (at most 60 s).
  std::string initialize() {
    // The service is a named local because the task runs on it and needs it for as long as `drive`
    // is running.
    auto s = service();
    return drive(s.initializeFreshOwnerKey(
        {}, 30, kZ7FlowPassword, [this] { ++sessionChecks; }, "session", kKaBearer, kKaOwnerId));
  }
  // A whole password change through the service, from the journal as it
  // stands; the hosted-auth update is counted with the state it ran in.
  std::string changePassword(const std::string& currentPassword, const std::string& newPassword) {
    // Held by shared pointer, because the transaction keeps its saga through the dependencies and
    // not through this stack frame.
    auto saga = std::make_shared<const Z7OwnerKeyOrchestrationService>(service());
    Z7PasswordChangeDependencies d;
    d.apiClient = server;
    d.journal = journal;
    d.saga = std::make_shared<Z7OrchestrationPasswordChangeSaga>(saga);
    // Reads the server's state at the moment of the update, so a test can check how far the
    // operation had come when the password was sent.
    d.updatePassword = [this](std::string, std::string password) -> QCoro::Task<void> {
      passwordUpdates.push_back(server->operation.at("state").get<std::string>() + " " + password);
      co_return;
    };
    // Does nothing, so the transaction is never stopped here by a change of session.
    d.requireCurrent = [] {};
    // Captures nothing and takes its inputs as parameters, which the coroutine frame keeps across
    // suspensions. The result goes out through a pointer because `drive` returns only text.
    auto change = [](Z7PasswordChangeDependencies d, ZelvanePasswordChangeRequest request,
                     std::optional<ZelvanePasswordChangeResult>* result) -> QCoro::Task<void> {
      result->emplace(co_await executeZ7PasswordChangeTransaction(std::move(d), std::move(request)));
    };
    // Cleared first, so after a failed change the member is empty and does not show the result of
    // an earlier one.
    passwordChange.reset();
    return drive(change(
        std::move(d),
        ZelvanePasswordChangeRequest::authenticated(kKaOwnerId, "session", kKaBearer, currentPassword, newPassword, {}),
        &passwordChange));
  }
  template <typename T>
  std::string drive(QCoro::Task<T> task) {
    // A returned value is not passed on; callers see only "ok", the error text or "not finished".
    const auto outcome = observe(std::move(task));
    // At 20 ms a turn this allows 60000 / 20 = 3000 turns. The interval must be from 1 to 60000:
    // zero would divide by zero, and a larger one would allow no turn at all.
    for (int turn = 0; turn < 60000 / pollMilliseconds && !outcome->done; ++turn) {
      // Virtual time runs first, and the check after it saves a real wait when the task needed
      // nothing from the worker thread.
      h.scheduler.runUntilIdle();
      if (outcome->done) break;
      QEventLoop loop;
      // The timer ends the nested loop after one interval. Without it, `exec` would not return to
      // give virtual time another turn.
      QTimer::singleShot(pollMilliseconds, &loop, &QEventLoop::quit);
      loop.exec();
    }
    if (!outcome->done) return "not finished";
    if (!outcome->error) return "ok";
    try {
      // Rethrown to recover the type. Only a ZelvaneException becomes text; an exception of
      // another type leaves `drive` and reaches the test.
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  std::optional<Bytes> current(const std::string& authority, std::int64_t generation) {
    // Copies the key's bytes out while the lease is open, so the caller owns plain bytes that do
    // not depend on the lease.
    auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
      auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
        co_return Bytes(bytes.begin(), bytes.end());
      };
      co_return co_await key.use(take);
    };
    try {
      return h.run(store->withCurrentLease(kKaOwnerId, authority, generation, copy));
    } catch (const StateError&) {
      // A StateError from the store is read as no current key for this authority and generation.
      // Other exceptions pass through to the caller.
      return std::nullopt;
    }
  }

  // Must stay the first member: the server's initializer uses it, and members are destroyed in
  // reverse order, so it outlasts those that refer to it.
  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<Z7OnboardingFlowServer> server = std::make_shared<Z7OnboardingFlowServer>(h);
  // Null until the constructor body fills it, because it needs the final `server`.
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  InMemorySecureStore memory;
  // Every write and removal of the device's store is a durable step of the
  // cut (nothing is armed unless a test arms it).
  DurableStepCut cut;
  // The members from `memory` down to `journal` are built in this order, each from the ones above
  // it, so moving one up would hand out an object not yet constructed.
  CutSecureStore cutStore{memory, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{cutStore, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  // Shares `storage` with the key store, so writes by either one pass through the same cut.
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  FakeTimeLockShareProvider timeLock;
  // When set, the service locks Share A through this provider instead.
  VaultTimeLockProvider* realTimeLock = nullptr;
  // Each hosted-auth password update: the server state it ran in, a space,
  // the password sent.
  std::vector<std::string> passwordUpdates;
  // Set only when the last change returned a result; one that threw or did not finish leaves it
  // empty.
  std::optional<ZelvanePasswordChangeResult> passwordChange;
  // How long the real event loop runs between turns of virtual time.
  int pollMilliseconds = 20;
  // Counts successful openings only, for candidate and live factors alike.
  int opened = 0;
  // Raised by the session check that `initialize` passes in; a password change does not touch it.
  int sessionChecks = 0;
  // What the inspection hooks saw, read after the call.
  std::vector<std::shared_ptr<const SensitiveBytes>> ownerKeys;
  // Filled together with `contributions`, one entry each per hook call, so the same index in both
  // belongs to the same derivation.
  std::vector<std::shared_ptr<const Bytes>> salts;
  std::vector<std::shared_ptr<const OwnerKeyPasswordContribution>> contributions;
};

}  // namespace zelvane::test
