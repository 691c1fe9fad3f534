// Candidate preparation over scripted steps and a scripted app server, with
// the real wrap, Argon2id and Share-A split: the prepared candidate and the
// journal record, each refusal as a table, the salt and password contribution
// wiped on every path, the hand-over's safety hold, and the password re-key
// with both factor leases open at once. Digests the server writes into its
// canonical body are literal values computed outside this code base.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using Purpose = ZelvaneZ7OwnerKeyOperationPurpose;

// Tests prepareZ7OwnerKeyCandidate and prepareZ7PasswordRekey against scripted collaborators that
// write to one shared log, so the order of remote calls can be read as a list of names. Fixture
// builds a consistent operation, request and CURRENT material for a purpose. ScriptedSteps records
// what it is given and at finalize passes the wrapper and digests to ScriptedServer, which builds
// the readback from them. Refusals are small edits to an otherwise good fixture. RekeyFixture adds
// a key store and a runner in place of the live unwrap, with a flag that shows whether the unwrap
// is still open.
constexpr char kCandidateKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
constexpr char kCurrentAuthority[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
// The base of the times used here: the fixture's clock stands 10 seconds after it, the factor
// expires after 120 and the challenge after 300 (1797674700), so a preparation runs inside both
// windows.
constexpr std::int64_t kIssuedAt = 1797674400;
// The authority binding over kUser, kOperation, kChallenge and a signature of
// 64 bytes 0x51.
constexpr char kBinding[] = "RUxj1BbIKrNhUb2Zd9hdgfP6bCm6zVwAe86bEarTJj0";

// The owner-key intent over kUser, kOperation, kIdempotencyKey, the purpose and
// kCandidateKey.
std::string intentFor(Purpose purpose) {
  // Fixed literals, so a change in how the app builds the intent fails the tests and does not move
  // the expectation along with it.
  switch (purpose) {
    case Purpose::passwordRekey:
      return "QHb_5fZOavI_3gU1zr4SX2nmKPZn0CpmdsIgbTvHXZQ";
    case Purpose::onboarding:
      return "-RIVQHe3PwpcA_uaXPpHjgSJWoxxZrtH9-NOTdNmyYc";
    case Purpose::level2Recovery:
      return "a4-cqr55clKBIdfxajDQxt0784y8hlab945azeQ7Wls";
    case Purpose::level1Rekey:
      return "ZCqC6m-SJlyViUEfCYi8MZRoB9A4t3JIHwkE8gQt5kw";
    case Purpose::legacyCutover:
      return "0TIkHhwUCTBRpxj101ZO1p9HUw4vPoGgs8f6sxbg_KQ";
  }
  return "";
}

// The purpose as operation JSON spells it; operationJson writes it and the real fromJson has to
// read it back as the same enum value.
std::string wirePurpose(Purpose purpose) {
  switch (purpose) {
    case Purpose::passwordRekey:
      return "password-rekey";
    case Purpose::onboarding:
      return "onboarding";
    case Purpose::level2Recovery:
      return "level2-recovery";
    case Purpose::level1Rekey:
      return "level1-rekey";
    case Purpose::legacyCutover:
      return "legacy-cutover";
  }
  return "";
}

// For raw bytes such as keys and factors. A SHA-256 digest is 32 bytes and so gives 43 characters
// of unpadded base64url.
std::string digestOfBytes(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// Draws count up from 1 and remembers each draw.
class CountingRandom final : public SecureRandom {
 public:
  // Counts on across calls: a first draw of 16 bytes is 1 to 16 and the next begins at 17. Two
  // salts from one fixture therefore differ, while a run stays repeatable.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) byte = ++next_;
    draws.emplace_back(out.begin(), out.end());
  }
  std::vector<Bytes> draws;

 private:
  // Eight bits wide, so the count goes from 255 to 0 and a byte of zero first appears as the 256th
  // drawn.
  std::uint8_t next_ = 0;
};

// The server's canonical body for the operation: a JSON object the test
// edits member by member.
Json canonicalBody(Purpose purpose, const std::string& verifierPublicKey) {
  Json body = Json::object();
  body["operation_id"] = F::kOperation;
  body["idempotency_key"] = F::kIdempotencyKey;
  body["challenge_id"] = kChallenge;
  // Chosen by the server. The preparation must carry it unchanged into both the completion values
  // and the journal record.
  body["challenge_nonce"] = "c2VydmVyLW5vbmNlLTE2Yg";
  body["issued_at"] = kIssuedAt;
  // Must be a whole number; the refusal table shows that a fractional value counts as an
  // incomplete binding.
  body["expires_at"] = kIssuedAt + 300;
  body["z7_intent_sha256"] = intentFor(purpose);
  body["authority_binding_sha256"] = kBinding;
  body["z2_authorization_proof_sha256"] = F::digest("z2-proof");
  body["rekey_verifier_public_key"] = verifierPublicKey;
  // A member that the canonical body reader does not ask for, which shows that additional members
  // are tolerated.
  body["action"] = "reserve_candidate";
  return body;
}

// Wraps a body into a full operation. The candidate generation is one above the current one: 0
// gives 1 for an onboarding, 1 gives 2 for a re-key.
Json operationJson(Purpose purpose, const Json& body, std::int64_t currentGeneration) {
  Json op = F::operation();
  op["purpose"] = wirePurpose(purpose);
  op["current_generation"] = currentGeneration;
  op["candidate_generation"] = currentGeneration + 1;
  // The digest is taken over the very text that is encoded, so an edited body still arrives with a
  // matching body_sha256.
  const std::string text = writeJson(body);
  Json request = Json::object();
  request["body_base64url"] = base64UrlEncodeUnpadded(Bytes(text.begin(), text.end()));
  request["body_sha256"] = F::digest(text);
  op["key_authority_request"] = request;
  return op;
}

// Answers the three app-server calls made by the code under test and logs each before answering.
// Its readback reflects what the scripted finalize stored, so a complete and a finalize must have
// run before a meaningful resume.
class ScriptedServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string, std::string) override {
    log->push_back("heartbeat");
    ZelvaneHeartbeatState state;
    // Zero makes the preparation refuse with the Share-A frequency message before a salt is drawn.
    state.heartbeatFrequencyDays = frequencyDays;
    co_return state;
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    log->push_back("resume");
    Json json = resumeJson();
    // The edit is applied to the finished JSON and then parsed by the real reader, so a tampered
    // resume must still be well formed to reach the preparation's own comparison.
    if (tamperResume) tamperResume(json);
    co_return ZelvaneZ7OwnerKeyOperationResume::fromJson(json, F::kUser, false);
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    log->push_back("material");
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(material);
  }

  // The resume of the candidate as the steps finalized it.
  Json resumeJson() const {
    // Works on a copy. The stored operation stays RESERVED, which lets a test run a second
    // preparation on the same fixture.
    Json op = operation;
    op["state"] = "KA_CANDIDATE_PREPARED";
    op["revision"] = 1;
    // Made from the updated copy, so that the receipt and the operation in one resume describe the
    // same state and revision.
    const Json payload = F::receiptPayload(op, F::kUser, candidate, finalizedWrapper);
    return F::resume(op, F::candidateResume(finalizedWrapper, payload), nullptr);
  }

  // The same vector the fixture holds. Server calls and steps append to it together, so their
  // relative order is visible.
  std::shared_ptr<std::vector<std::string>> log;
  std::int64_t frequencyDays = 30;
  Json operation;
  // Filled by the scripted finalize, together with finalizedWrapper, from the values the
  // preparation sent to completion.
  F::Candidate candidate;
  std::string finalizedWrapper;
  std::function<void(Json&)> tamperResume;
  // Answers a consistent candidate of another rekey verifier.
  bool otherVerifier = false;
  // Serves twice: as the CURRENT material of re-key requests and as the answer to the password
  // re-key's own read.
  ZelvaneZ7CurrentOwnerKeyMaterial material;
};

// Stands in for the Key Authority side. Each remote step reports through step() before doing
// anything else, so a scripted failure leaves no recorded result of that step. Values the tests
// compare later are kept in public members.
class ScriptedSteps final : public Z7CandidatePreparationSteps {
 public:
  ScriptedSteps(const Clock& clock, std::shared_ptr<ScriptedServer> server) : clock_(clock), server_(server) {}

  const Clock& clock() const override { return clock_; }
  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() override {
    step("installation");
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = F::bytesOf(32, 0x21);
    // Returned again as the candidate signing key of the reservation request, where the onboarding
    // test looks for these bytes.
    key.signingKeySha256 = F::digest("signing");
    key.sealingPublicJwk =
        Json::object({{"crv", "P-256"}, {"kty", "EC"}, {"x", F::bytesOf(32, 0x01)}, {"y", F::bytesOf(32, 0x02)}});
    key.sealingKeySha256 = F::digest("sealing");
    co_return key;
  }
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(
      std::optional<std::string> recoveryAuthorizationId, std::string, std::optional<std::string>, std::string,
      std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver) override {
    step("authorize");
    // Empty for a re-key and `prefer` for an onboarding, as the tests on those two purposes check.
    chainMode = mode;
    authorizedRecoveryId = recoveryAuthorizationId;
    test::DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.challengeId = kChallenge;
    // kBinding was computed over this signature and kChallenge. Changing either here makes the
    // body's binding differ from the one the preparation computes.
    co_return Z7OwnerKeyOperationAuthorization{
        ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields)),
        base64UrlEncodeUnpadded(Bytes(64, 0x51)), std::nullopt};
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveOperation(ZelvaneDeviceAuthorizationChallenge, ZelvaneEmailOtpResolver,
                                                           ZelvaneZ7OwnerKeyOperationRequest request,
                                                           Z7RequireCurrentSession, std::string,
                                                           std::optional<std::string>, std::string) override {
    step("reserve");
    reservation.emplace(request);
    // Returns the server's stored operation whatever the request says, so it is the preparation
    // that has to notice a body that does not fit.
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(server_->operation);
  }
  // Builds the factor response from the operation it is given and opens a lease over the fixed
  // factor. The lease lives in this coroutine's frame across the await, so the action can borrow
  // it by reference for its whole run.
  QCoro::Task<void> withOpenedCandidateFactor(CandidateFactorStep action, std::string,
                                              std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer,
                                              ZelvaneZ7OwnerKeyOperation operation, Z7RequireCurrentSession,
                                              std::string) override {
    step("open");
    // Sampled at the moment of opening, because the completion later carries an observer for
    // another stage. No observer gives an empty value.
    openObserverStage = observer ? std::optional(observer->stage()) : std::nullopt;
    // Plain fixtures leave the pointer null and record false; RekeyFixture shares its flag so that
    // the nesting of the two leases can be proved.
    liveLeaseOpenAtOpen = liveLeaseOpen ? *liveLeaseOpen : false;
    KeyAuthoritySealedFactorResponse response;
    response.operationId = operation.operationId;
    response.idempotencyKey = operation.idempotencyKey;
    response.ownerId = F::kUser;
    response.deviceId = operation.deviceId;
    response.deviceGeneration = operation.deviceGeneration;
    response.clientInstallId = operation.clientInstallId;
    // The candidate's generation, not the current one: the factor belongs to the key being
    // prepared.
    response.generation = operation.candidateGeneration;
    response.challengeId = kChallenge;
    response.factorReference = F::kFactorReference;
    // Must be the digest of the bytes put in the lease, and it is the value the journal record is
    // expected to repeat.
    response.factorCommitmentSha256 = digestOfBytes(factor);
    response.expiresAt = UtcInstant::fromSeconds(kIssuedAt + 120);
    auto lease = std::make_shared<KeyAuthorityFactorLease>(
        operation.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(factor),
        response.factorCommitmentSha256, response.factorReference, operation.candidateGeneration, F::kUser,
        OwnerKeyPurpose::liveUnlock);
    // A failure inside the action leaves through this await unchanged, which the journal and
    // session tests rely on.
    co_await action(response, *lease);
  }
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string,
                                                              Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation,
                                                              KeyAuthoritySealedFactorResponse) override {
    step("complete");
    // Kept before returning because the scripted finalize reads its digests from here.
    completion.emplace(values);
    // An empty receipt is enough: the scripted finalize ignores it, and the readback's receipt
    // payload is built by the fixtures.
    co_return KeyAuthorityOperationReceipt{};
  }
  // Copies the completed candidate's digests to the server so that the readback agrees with what
  // was sent. Needs an earlier completeCandidate, since it reads `completion` without testing it.
  QCoro::Task<void> finalizeCandidatePrepared(std::string wrapper, KeyAuthorityOperationReceipt, std::string,
                                              std::string) override {
    step("finalize");
    server_->finalizedWrapper = wrapper;
    server_->candidate.factorCommitmentSha256 = digestOfBytes(factor);
    server_->candidate.passwordKdfSha256 = completion->passwordKdfSha256;
    server_->candidate.rekeyVerifierSha256 = completion->candidateVerifierSha256;
    server_->candidate.packageRootSha256 = completion->packageRootSha256;
    server_->candidate.deathMaterialRootSha256 = completion->deathMaterialRootSha256;
    server_->candidate.authIntentSha256 = completion->authIntentSha256;
    // Overwritten last, before the resume is built, so that the operation, candidate and receipt
    // in the readback agree with each other. What is left to object to is the difference from the
    // locally prepared verifier.
    if (server_->otherVerifier) server_->candidate.rekeyVerifierSha256 = F::digest("other-verifier");
    co_return;
  }
  QCoro::Task<void> putPreparedCandidateOnSafetyHold(std::string, ZelvaneEmailOtpResolver,
                                                     Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession,
                                                     std::string, std::optional<std::string>, std::string) override {
    step("hold");
    // Lets the hand-over test check that the hold was asked for the candidate just prepared.
    heldOperationId = candidate.operation.operationId;
    co_return;
  }
  // Runs the real derivation of the base class and keeps hold of its secrets, so the tests can
  // inspect them after the preparation has ended.
  QCoro::Task<std::shared_ptr<OwnerKeyPasswordContribution>> derivePasswordContribution(
      std::string password, std::shared_ptr<const Bytes> salt) override {
    step("derive");
    // Shares the buffer with the preparation: a later wipe shows through this pointer.
    salts.push_back(salt);
    // A copy of the salt as drawn, since the shared buffer holds zeros once the preparation is
    // over.
    saltsAtDerive.push_back(*salt);
    std::shared_ptr<OwnerKeyPasswordContribution> contribution =
        co_await Z7CandidatePreparationSteps::derivePasswordContribution(std::move(password), salt);
    // The shared pointer keeps the object readable after the preparation drops it, which is how
    // its disposal can be checked.
    contributions.push_back(contribution);
    co_return contribution;
  }

  // Records the step and fails it when asked to.
  void step(const std::string& name) {
    // Logged before the failure is thrown, so the failing step is the last name in the log.
    server_->log->push_back(name);
    if (name == failAt) throw StateError("scripted " + name + " failure");
  }

  std::string failAt;
  // The one source of the factor: the lease, its commitment and the candidate in the readback are
  // computed from this member.
  Bytes factor = Bytes(32, 0x3c);
  std::optional<ZelvaneAccessChainMode> chainMode;
  std::optional<std::string> authorizedRecoveryId;
  std::optional<ZelvaneZ7OwnerKeyOperationRequest> reservation;
  // Empty until the completion step has been reached, so tests assert its presence before reading
  // it.
  std::optional<Z7KeyAuthorityCallbacks::CompleteCandidateValues> completion;
  std::optional<ZelvaneAuthFlowStage> openObserverStage;
  std::shared_ptr<bool> liveLeaseOpen;
  bool liveLeaseOpenAtOpen = false;
  std::string heldOperationId;
  std::vector<std::shared_ptr<const Bytes>> salts;
  std::vector<Bytes> saltsAtDerive;
  std::vector<std::shared_ptr<OwnerKeyPasswordContribution>> contributions;

 private:
  // Refers to the clock of the fixture's scheduler, which is declared before the steps and
  // therefore outlives the fixture's own reference to them.
  const Clock& clock_;
  std::shared_ptr<ScriptedServer> server_;
};

// A consistent starting point for one purpose: key, verifier, canonical body, operation and
// CURRENT material agree, so a preparation succeeds unless a test changes something. The context
// and request helpers point back into the fixture, which has to outlive the preparation.
struct Fixture {
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kIssuedAt + 10)};
  CountingRandom random;
  test::FakeTimeLockShareProvider timeLock;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::shared_ptr<ScriptedSteps> steps;
  Bytes ownerKeyBytes = Bytes(32, 0x5a);
  Z7RekeyVerifier verifier;
  int sessionChecks = 0;

  explicit Fixture(Purpose purpose = Purpose::onboarding) {
    server->log = log;
    steps = std::make_shared<ScriptedSteps>(scheduler.clock(), server);
    SensitiveBytes held(ownerKeyBytes);
    // Derived from the real key bytes first, because the body, the material and the request below
    // repeat it.
    verifier = scheduler.runTaskUntilIdle(deriveZ7RekeyVerifier(held));
    setOperation(purpose, canonicalBody(purpose, verifier.publicKeyBase64Url));
    server->material.ownerKeyId = kCurrentAuthority;
    // Equals the current generation that setOperation gives to a re-key.
    server->material.generation = 1;
    server->material.wrapperSha256 = F::digest("current-wrapper");
    server->material.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    // A password re-key wraps the same key again, so CURRENT and candidate share this verifier and
    // the current-key proof can match it.
    server->material.rekeyVerifierSha256 = verifier.publicKeySha256;
    server->material.packageRootSha256 = F::digest("package-root");
    server->material.deathMaterialRootSha256 = F::digest("death-material-root");
  }

  // A re-key replaces generation 1, while the other purposes start from 0 and so prepare
  // generation 1.
  void setOperation(Purpose purpose, const Json& body) {
    server->operation = operationJson(purpose, body, isRekey(purpose) ? 1 : 0);
  }
  // The two purposes that sign a current-key proof and so need CURRENT material in the request.
  static bool isRekey(Purpose purpose) { return purpose == Purpose::passwordRekey || purpose == Purpose::level1Rekey; }

  Z7CandidatePreparationContext context() {
    Z7CandidatePreparationContext c;
    c.steps = steps;
    c.apiClient = server;
    // This and the random source are raw pointers: the context borrows both from the fixture.
    c.timeLockProvider = &timeLock;
    c.random = &random;
    return c;
  }

  // A request that reserves a new operation. Tests that adopt one set reservedOperation and the
  // binding override themselves.
  Z7CandidatePreparationRequest request(Purpose purpose) {
    Z7CandidatePreparationRequest r;
    r.authIntentSha256 = F::digest("auth-intent");
    r.keyAuthorityAccessToken = "access-token";
    r.candidateAuthorityOwnerKeyId = kCandidateKey;
    r.deathMaterialRootSha256 = F::digest("death-material-root");
    r.idempotencyKey = F::kIdempotencyKey;
    r.operationId = F::kOperation;
    r.packageRootSha256 = F::digest("package-root");
    r.newPassword = "new vault password";
    r.purpose = purpose;
    r.sessionToken = "session-token";
    r.stepUpAccessToken = "access-token";
    r.userId = F::kUser;
    r.verifier = verifier;
    // Copied from the server, so a test can alter the request's material without touching what the
    // server holds.
    if (isRekey(purpose)) r.current = server->material;
    // Counts the checks and never fails; the lost-session test uses the count to find each place
    // where a session could be lost.
    r.requireCurrentSession = [this] { ++sessionChecks; };
    return r;
  }

  // The key stays in this frame until the task has ended, because the preparation only borrows it.
  Z7PreparedOwnerKeyCandidate prepare(Z7CandidatePreparationRequest r) {
    SensitiveBytes ownerKey(ownerKeyBytes);
    return runToCompletion(prepareZ7OwnerKeyCandidate(context(), ownerKey, std::move(r)));
  }

  // Reduces a run to one comparable string: the bare message of an orchestration failure, the full
  // text of another app error (a StateError reads "Bad state: ..."), or "ok" when an expected
  // refusal does not happen.
  std::string outcome(Z7CandidatePreparationRequest r) {
    try {
      prepare(std::move(r));
      return "ok";
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      return e.message();
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }

  // Every salt drawn is zero-filled and every contribution disposed.
  void expectSecretsWiped() const {
    // Looks at the buffers that were handed to the derivation. A preparation that never reached
    // that step has none and passes.
    for (const auto& salt : steps->salts) EXPECT_EQ(*salt, Bytes(16, 0)) << "salt left as drawn";
    for (const auto& c : steps->contributions) EXPECT_TRUE(c->contribution->isDisposed()) << "contribution kept";
  }
};

TEST(Z7OwnerKeyCandidatePreparation, AnOnboardingReachesThePreparedReadbackWithItsBindings) {
  Fixture f(Purpose::onboarding);
  auto records = std::make_shared<std::vector<Z7OwnerKeyOperationJournalRecord>>();
  auto r = f.request(Purpose::onboarding);
  r.onCandidateJournalPrepared = [records](Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<void> {
    // The vector is shared with the lambda, so the record can still be read after the request and
    // its functions are gone.
    records->push_back(record);
    co_return;
  };
  auto reserved = std::make_shared<int>(0);
  r.onReserved = [reserved](ZelvaneZ7OwnerKeyOperation) -> QCoro::Task<void> {
    ++*reserved;
    co_return;
  };
  const Z7PreparedOwnerKeyCandidate prepared = f.prepare(std::move(r));

  // The password derivation is finished before the factor is opened, and the readback comes after
  // finalize.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"installation", "authorize", "reserve", "heartbeat", "derive", "open",
                                              "complete", "finalize", "resume"}));
  EXPECT_EQ(*reserved, 1);
  EXPECT_EQ(f.steps->chainMode, ZelvaneAccessChainMode::prefer) << "onboarding authorizes with the access chain";
  // The reservation request carries the app's own digests and keys.
  ASSERT_TRUE(f.steps->reservation);
  EXPECT_EQ(f.steps->reservation->z7IntentSha256(), intentFor(Purpose::onboarding));
  // Agreement with the literal shows that the binding was computed from the returned challenge and
  // signature, as no override was given.
  EXPECT_EQ(f.steps->reservation->authorityBindingSha256(), kBinding);
  EXPECT_EQ(f.steps->reservation->candidateOwnerKeyId(), kCandidateKey);
  EXPECT_EQ(f.steps->reservation->candidateRekeyVerifierPublicKey(), f.verifier.publicKeyBase64Url);
  EXPECT_EQ(f.steps->reservation->candidateSigningPublicKey(), F::bytesOf(32, 0x21));
  EXPECT_EQ(f.steps->reservation->challengeId(), kChallenge);

  EXPECT_EQ(prepared.operation.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared);
  EXPECT_EQ(prepared.candidateAuthorityOwnerKeyId, kCandidateKey);
  // The same id the wrap derives from the 32 key bytes.
  EXPECT_EQ(prepared.derivedOwnerKeyId, "z7.kowner.v1." + digestOfBytes(f.ownerKeyBytes));
  EXPECT_EQ(prepared.recoveryAuthorizationId, "");
  // Generation 1 follows from an onboarding's current generation of 0.
  EXPECT_EQ(prepared.ownerRecoveryShareARegistration.fields().authorityGeneration, 1);
  EXPECT_EQ(prepared.ownerRecoveryShareARegistration.fields().currentVerifierSha256, f.verifier.publicKeySha256);
  EXPECT_EQ(f.timeLock.lockedFrequencies, std::vector<std::int64_t>{30});

  // Completion: no proof for onboarding, the canonical body's nonce and time.
  ASSERT_TRUE(f.steps->completion);
  const auto& values = *f.steps->completion;
  EXPECT_EQ(values.purpose, KeyAuthorityPurpose::onboarding);
  EXPECT_FALSE(values.currentKeyProofSignature);
  EXPECT_FALSE(values.currentKeyProofTranscriptSha256);
  EXPECT_EQ(values.challengeNonce, "c2VydmVyLW5vbmNlLTE2Yg");
  EXPECT_EQ(values.challengeIssuedAt, UtcInstant::fromSeconds(kIssuedAt));
  // The digest sent to the Key Authority must be that of the wrapper text the app server was
  // given, or the two would hold different candidates.
  EXPECT_EQ(values.wrapperSha256, z7DigestText(f.server->finalizedWrapper));
  EXPECT_EQ(values.z7IntentSha256, intentFor(Purpose::onboarding));
  EXPECT_EQ(values.authorityBindingSha256, kBinding);
  EXPECT_EQ(values.candidateVerifierSha256, f.verifier.publicKeySha256);
  // The request names no observer, so the one seen here was supplied by the preparation itself.
  ASSERT_TRUE(values.failureObserver);
  EXPECT_EQ(values.failureObserver->stage(), ZelvaneAuthFlowStage::z7CompletionValidation);
  EXPECT_EQ(f.steps->openObserverStage, ZelvaneAuthFlowStage::z7RecipientOpen);

  // The journal record, member by member.
  ASSERT_EQ(records->size(), 1u);
  // The record is compared with the other places the same values went, since a journal that
  // disagreed with the completion would describe another candidate.
  const auto& j = records->front().fields();
  EXPECT_EQ(j.ownerId, F::kUser);
  EXPECT_EQ(j.operationId, F::kOperation);
  EXPECT_EQ(j.idempotencyKey, F::kIdempotencyKey);
  EXPECT_EQ(j.purpose, "onboarding");
  EXPECT_EQ(j.currentGeneration, 0);
  EXPECT_EQ(j.candidateGeneration, 1);
  EXPECT_EQ(j.candidateAuthorityOwnerKeyId, kCandidateKey);
  EXPECT_EQ(j.derivedOwnerKeyId, prepared.derivedOwnerKeyId);
  EXPECT_EQ(j.factorReference, F::kFactorReference);
  EXPECT_EQ(j.factorCommitmentSha256, digestOfBytes(f.steps->factor));
  // The lease's expiry as the factor response gave it, not the expiry of the challenge.
  EXPECT_EQ(j.factorExpiresAt, UtcInstant::fromSeconds(kIssuedAt + 120));
  EXPECT_EQ(j.challengeId, kChallenge);
  EXPECT_EQ(j.challengeNonce, "c2VydmVyLW5vbmNlLTE2Yg");
  EXPECT_EQ(j.challengeIssuedAt, UtcInstant::fromSeconds(kIssuedAt));
  EXPECT_EQ(j.encodedOwnerKeyWrapper, f.server->finalizedWrapper);
  EXPECT_EQ(j.wrapperSha256, z7DigestText(f.server->finalizedWrapper));
  EXPECT_EQ(j.passwordKdfSha256, f.steps->contributions.at(0)->passwordKdfSha256);
  // One derivation feeds the wrap, the journal and the completion, so a second run with another
  // salt would show up here.
  EXPECT_EQ(j.passwordKdfSha256, values.passwordKdfSha256);
  EXPECT_EQ(j.packageRootSha256, F::digest("package-root"));
  EXPECT_EQ(j.deathMaterialRootSha256, F::digest("death-material-root"));
  EXPECT_EQ(j.authIntentSha256, F::digest("auth-intent"));
  EXPECT_EQ(j.z7IntentSha256, intentFor(Purpose::onboarding));
  EXPECT_EQ(j.authorityBindingSha256, kBinding);
  EXPECT_EQ(j.candidateVerifierSha256, f.verifier.publicKeySha256);
  EXPECT_FALSE(j.currentKeyProofSignature);
  EXPECT_FALSE(j.currentKeyProofTranscriptSha256);
  EXPECT_EQ(j.ownerRecoveryShareARegistration, prepared.ownerRecoveryShareARegistration.toJson());
  EXPECT_EQ(j.checkpoint, Z7OwnerKeyOperationCheckpoint::prepared);

  // The salt: 16 fresh bytes, wiped afterwards with the contribution.
  ASSERT_EQ(f.steps->saltsAtDerive.size(), 1u);
  // Read from the copy made at derivation; the shared buffer has been zeroed by now.
  EXPECT_EQ(f.steps->saltsAtDerive[0].size(), 16u);
  EXPECT_NE(f.steps->saltsAtDerive[0], Bytes(16, 0));
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, EachPreparationDrawsANewSalt) {
  Fixture f(Purpose::onboarding);
  f.prepare(f.request(Purpose::onboarding));
  // The fixture can be used twice because its stored operation is still RESERVED and the random
  // source goes on counting.
  f.prepare(f.request(Purpose::onboarding));
  ASSERT_EQ(f.steps->saltsAtDerive.size(), 2u);
  EXPECT_NE(f.steps->saltsAtDerive[0], f.steps->saltsAtDerive[1]);
  // The digest covers a fresh salt, so it changes even though the password is the same.
  EXPECT_NE(f.steps->contributions[0]->passwordKdfSha256, f.steps->contributions[1]->passwordKdfSha256);
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, AnAdoptedReservationMakesNoAuthorizationOrReservation) {
  Fixture f(Purpose::level2Recovery);
  auto r = f.request(Purpose::level2Recovery);
  // Taken from the server's RESERVED operation, whose purpose, operation id and idempotency key
  // match the request, as adoption requires.
  r.reservedOperation = ZelvaneZ7OwnerKeyOperation::fromJson(f.server->operation);
  // No signature is made on this path, so the binding to compare with the body has to come from
  // the caller.
  r.authorityBindingSha256Override = kBinding;
  r.recoveryAuthorizationId = "0d000000-0000-4000-8000-0000000000d1";
  auto reserved = std::make_shared<int>(0);
  r.onReserved = [reserved](ZelvaneZ7OwnerKeyOperation) -> QCoro::Task<void> {
    ++*reserved;
    co_return;
  };
  auto materials = std::make_shared<std::vector<Z7Level2LocalCandidateMaterial>>();
  r.onLocalMaterialPrepared = [materials](Z7Level2LocalCandidateMaterial m) -> QCoro::Task<void> {
    materials->push_back(m);
    co_return;
  };
  const auto prepared = f.prepare(std::move(r));
  // Installation, authorize and reserve are absent; the remaining steps are the same as after a
  // new reservation.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"heartbeat", "derive", "open", "complete", "finalize", "resume"}));
  // onReserved announces a reservation made by the preparation, and an adopted one was made
  // earlier.
  EXPECT_EQ(*reserved, 0);
  EXPECT_EQ(prepared.recoveryAuthorizationId, "0d000000-0000-4000-8000-0000000000d1");
  EXPECT_EQ(f.steps->completion->purpose, KeyAuthorityPurpose::level2Recovery);
  EXPECT_FALSE(f.steps->completion->currentKeyProofSignature) << "level 2 makes no current-key proof";
  // Level-2 material is handed over once, and its wrapper must be the one that finalize later
  // received.
  ASSERT_EQ(materials->size(), 1u);
  EXPECT_EQ(materials->front().derivedOwnerKeyId, prepared.derivedOwnerKeyId);
  EXPECT_EQ(materials->front().encodedOwnerKeyWrapper, f.server->finalizedWrapper);
  EXPECT_EQ(materials->front().wrapperSha256, z7DigestText(f.server->finalizedWrapper));
  EXPECT_EQ(materials->front().z7IntentSha256, intentFor(Purpose::level2Recovery));
  EXPECT_EQ(materials->front().ownerRecoveryShareARegistration.toJson(),
            prepared.ownerRecoveryShareARegistration.toJson());
}

TEST(Z7OwnerKeyCandidatePreparation, APasswordRekeySignsTheCurrentKeyProof) {
  Fixture f(Purpose::passwordRekey);
  auto records = std::make_shared<std::vector<Z7OwnerKeyOperationJournalRecord>>();
  auto r = f.request(Purpose::passwordRekey);
  r.onCandidateJournalPrepared = [records](Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<void> {
    records->push_back(record);
    co_return;
  };
  f.prepare(std::move(r));
  // The optional is empty here, in contrast to the `prefer` of an onboarding.
  EXPECT_FALSE(f.steps->chainMode) << "a re-key authorizes without the access chain";
  const auto& values = *f.steps->completion;
  EXPECT_EQ(values.purpose, KeyAuthorityPurpose::passwordRekey);
  ASSERT_TRUE(values.currentKeyProofSignature);
  ASSERT_TRUE(values.currentKeyProofTranscriptSha256);
  // 64 bytes are 512 bits; at 6 bits per character that takes 86 characters without padding.
  EXPECT_EQ(values.currentKeyProofSignature->size(), 86u) << "64-byte signature, unpadded base64url";
  ASSERT_EQ(records->size(), 1u);
  // The proof is signed once and then shared, so the journal and the completion must show the same
  // signature and transcript digest.
  EXPECT_EQ(records->front().fields().currentKeyProofSignature, values.currentKeyProofSignature);
  EXPECT_EQ(records->front().fields().currentKeyProofTranscriptSha256, values.currentKeyProofTranscriptSha256);
  EXPECT_EQ(records->front().fields().currentGeneration, 1);
  EXPECT_EQ(records->front().fields().candidateGeneration, 2);
  EXPECT_EQ(records->front().fields().candidateVerifierSha256, f.server->material.rekeyVerifierSha256)
      << "the same key under a new password keeps its verifier";
}

// ----- refusals -----

struct Refusal {
  // Names the row in the test's failure trace.
  const char* name;
  Purpose purpose;
  // Applied after the fixture and the request are built, so it can edit either of them.
  std::function<void(Fixture&, Z7CandidatePreparationRequest&)> change;
  std::string message;
  // An empty list is a stronger claim than a tail: the log must then hold nothing at all.
  std::vector<std::string> lastSteps;  // the tail of the step log
};

TEST(Z7OwnerKeyCandidatePreparation, EachRuleRefusesWithItsMessageAndWipesTheSecrets) {
  // Builds a new operation around the edited body, with a body digest that fits it. A refusal then
  // comes from the binding checks and not from a wrong digest.
  auto editBody = [](std::function<void(Json&)> edit) {
    return [edit](Fixture& f, Z7CandidatePreparationRequest& r) {
      Json body = canonicalBody(r.purpose, f.verifier.publicKeyBase64Url);
      edit(body);
      f.setOperation(r.purpose, body);
    };
  };
  // Edits a copy of the server's operation and adopts it. The binding is supplied as well, so the
  // edit is the one thing wrong with the row.
  auto adopt = [](std::function<void(Json&)> edit) {
    return [edit](Fixture& f, Z7CandidatePreparationRequest& r) {
      Json op = f.server->operation;
      edit(op);
      r.reservedOperation = ZelvaneZ7OwnerKeyOperation::fromJson(op);
      r.authorityBindingSha256Override = kBinding;
    };
  };
  // Stores the edit for later; the server applies it when the preparation asks for the resume.
  auto tamperResume = [](std::function<void(Json&)> edit) {
    return [edit](Fixture& f, Z7CandidatePreparationRequest&) { f.server->tamperResume = edit; };
  };
  // The rows follow the preparation: adoption, canonical body, heartbeat, current-key proof,
  // readback. The expected tail shows how far each run got; a faulty body, for example, stops
  // straight after "reserve", before a salt exists.
  const std::vector<Refusal> table = {
      {"adopted operation not RESERVED",
       Purpose::onboarding,
       adopt([](Json& op) {
         op["state"] = "KA_CANDIDATE_PREPARED";
         op["revision"] = 1;
       }),
       kZ7ReservedCandidateMismatch,
       {}},
      {"adopted operation of another idempotency key",
       Purpose::onboarding,
       adopt([](Json& op) { op["idempotency_key"] = "0f000000-0000-4000-8000-0000000000f1"; }),
       kZ7ReservedCandidateMismatch,
       {}},
      {"adopted operation of another purpose",
       Purpose::onboarding,
       adopt([](Json& op) { op["purpose"] = "level2-recovery"; }),
       kZ7ReservedCandidateMismatch,
       {}},
      {"body of another operation id",
       Purpose::onboarding,
       editBody([](Json& b) { b["operation_id"] = "0f000000-0000-4000-8000-0000000000f2"; }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body of another idempotency key",
       Purpose::onboarding,
       editBody([](Json& b) { b["idempotency_key"] = "0f000000-0000-4000-8000-0000000000f3"; }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body without challenge nonce",
       Purpose::onboarding,
       editBody([](Json& b) { b.erase("challenge_nonce"); }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body without rekey verifier",
       Purpose::onboarding,
       editBody([](Json& b) { b.erase("rekey_verifier_public_key"); }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body issued-at as text",
       Purpose::onboarding,
       editBody([](Json& b) { b["issued_at"] = "1797674400"; }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body expires-at with a fraction",
       Purpose::onboarding,
       editBody([](Json& b) { b["expires_at"] = 1797674700.5; }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body challenge id as number",
       Purpose::onboarding,
       editBody([](Json& b) { b["challenge_id"] = 7; }),
       kZ7CanonicalCandidateBindingIncomplete,
       {"reserve"}},
      {"body intent of another purpose",
       Purpose::onboarding,
       editBody([](Json& b) { b["z7_intent_sha256"] = intentFor(Purpose::passwordRekey); }),
       kZ7CanonicalCandidateBodyMismatch,
       {"reserve"}},
      {"body binding differs",
       Purpose::onboarding,
       editBody([](Json& b) { b["authority_binding_sha256"] = F::digest("other-binding"); }),
       kZ7CanonicalCandidateBodyMismatch,
       {"reserve"}},
      {"body authorization proof differs",
       Purpose::onboarding,
       editBody([](Json& b) { b["z2_authorization_proof_sha256"] = F::digest("other-proof"); }),
       kZ7CanonicalCandidateBodyMismatch,
       {"reserve"}},
      {"adopted operation without the binding override",
       Purpose::onboarding,
       [](Fixture& f, Z7CandidatePreparationRequest& r) {
         // The operation itself is good. With no signature and no override there is no binding
         // that could equal the one in the body.
         r.reservedOperation = ZelvaneZ7OwnerKeyOperation::fromJson(f.server->operation);
       },
       kZ7CanonicalCandidateBodyMismatch,
       {}},
      {"heartbeat frequency below one day",
       Purpose::onboarding,
       [](Fixture& f, Z7CandidatePreparationRequest&) { f.server->frequencyDays = 0; },
       kZ7ShareAFrequencyUnavailable,
       {"heartbeat"}},
      {"re-key without CURRENT material",
       Purpose::passwordRekey,
       [](Fixture&, Z7CandidatePreparationRequest& r) { r.current.reset(); },
       kZ7RekeyRequiresCurrentMaterial,
       {"derive", "open"}},
      {"level-1 re-key without CURRENT material",
       Purpose::level1Rekey,
       [](Fixture&, Z7CandidatePreparationRequest& r) { r.current.reset(); },
       kZ7RekeyRequiresCurrentMaterial,
       {"derive", "open"}},
      {"re-key under the e-mail chain policy",
       Purpose::passwordRekey,
       [](Fixture& f, Z7CandidatePreparationRequest&) {
         // The policy is examined for the current-key proof, which comes after the factor has been
         // opened, so the tail is "derive", "open" and no completion follows.
         f.server->operation["step_up_policy"] = "DEVICE_EMAIL_CHAIN";
         f.server->operation["email_confirmed_at"] = "2026-12-19T10:00:00Z";
       },
       kZ7StepUpPolicyUnsupported,
       {"derive", "open"}},
      {"proof verifier differs from CURRENT",
       Purpose::passwordRekey,
       [](Fixture&, Z7CandidatePreparationRequest& r) { r.current->rekeyVerifierSha256 = F::digest("other"); },
       kZ7CurrentKeyProofVerifierMismatch,
       {"derive", "open"}},
      {"legacy cutover",
       Purpose::legacyCutover,
       [](Fixture&, Z7CandidatePreparationRequest&) {},
       kZ7LegacyCutoverUndecided,
       {"derive", "open"}},
      {"readback not prepared",
       Purpose::onboarding,
       tamperResume([](Json& j) {
         // A later state than the prepared one is refused too: the readback has to show exactly
         // the state this preparation reached. The revision moves with the state, from 1 to 2.
         j["operation"]["state"] = "HETZNER_CANDIDATE_VERIFIED";
         j["operation"]["revision"] = 2;
       }),
       kZ7CandidateReadbackMismatch,
       {"finalize", "resume"}},
      {"readback of another rekey verifier",
       Purpose::onboarding,
       [](Fixture& f, Z7CandidatePreparationRequest&) { f.server->otherVerifier = true; },
       kZ7CandidateReadbackMismatch,
       {"finalize", "resume"}},
  };
  for (const Refusal& row : table) {
    SCOPED_TRACE(row.name);
    // A new fixture per row, since a row may alter the server for good.
    Fixture f(row.purpose);
    Z7CandidatePreparationRequest r = f.request(row.purpose);
    row.change(f, r);
    EXPECT_EQ(f.outcome(std::move(r)), row.message);
    if (!row.lastSteps.empty()) {
      // Guards the subtraction below: with a shorter log the range would begin before the vector
      // does.
      ASSERT_GE(f.log->size(), row.lastSteps.size());
      EXPECT_EQ(
          std::vector<std::string>(f.log->end() - static_cast<std::ptrdiff_t>(row.lastSteps.size()), f.log->end()),
          row.lastSteps);
    } else {
      EXPECT_TRUE(f.log->empty()) << "nothing asked before the refusal";
    }
    // Checked on every row, including those refused before a salt was drawn, for which there is
    // nothing to inspect.
    f.expectSecretsWiped();
  }
}

TEST(Z7OwnerKeyCandidatePreparation, AFailingStepPassesOnUnchangedAndTheSecretsAreWiped) {
  // These names pass through step(). The heartbeat and the resume are answered by the server,
  // which has no scripted failure.
  for (const std::string step : {"installation", "authorize", "reserve", "derive", "open", "complete", "finalize"}) {
    SCOPED_TRACE(step);
    Fixture f(Purpose::onboarding);
    f.steps->failAt = step;
    // The prefix comes from StateError's own text; an unchanged type and message show that the
    // preparation did not wrap the failure.
    EXPECT_EQ(f.outcome(f.request(Purpose::onboarding)), "Bad state: scripted " + step + " failure");
    EXPECT_EQ(f.log->back(), step) << "nothing after the failing step";
    f.expectSecretsWiped();
  }
}

TEST(Z7OwnerKeyCandidatePreparation, AFailureOfTheJournalIsReportedAtItsStageAndWipesTheSecrets) {
  Fixture f(Purpose::onboarding);
  auto r = f.request(Purpose::onboarding);
  // Gives the preparation a live observation, so this failure path runs with reporting switched
  // on.
  r.observation = beginZelvaneAuthFlowObservation();
  r.onCandidateJournalPrepared = [](Z7OwnerKeyOperationJournalRecord) -> QCoro::Task<void> {
    throw StateError("journal write failed");
    co_return;
  };
  EXPECT_EQ(f.outcome(std::move(r)), "Bad state: journal write failed");
  // The journal is offered after the wrap and before the completion, so when it fails the Key
  // Authority has not been asked to complete the candidate.
  EXPECT_EQ(f.log->back(), "open") << "no completion after a journal failure";
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, ALostSessionStopsThePreparationWhereverItIsNoticed) {
  // The preparation checks the session between every two steps; a session
  // lost at the n-th check stops it there, and the secrets are wiped.
  Fixture probe(Purpose::passwordRekey);
  // An undisturbed run first, to learn how many session checks a password re-key makes.
  probe.prepare(probe.request(Purpose::passwordRekey));
  const int checks = probe.sessionChecks;
  // A lower bound that keeps the loop from proving little if checks were removed from the
  // preparation.
  ASSERT_GE(checks, 15);
  // Counts from 1 up to and including the last check, so losing the session at the final one is
  // covered too.
  for (int lostAt = 1; lostAt <= checks; ++lostAt) {
    SCOPED_TRACE(lostAt);
    Fixture f(Purpose::passwordRekey);
    auto r = f.request(Purpose::passwordRekey);
    auto count = std::make_shared<int>(0);
    r.requireCurrentSession = [count, lostAt] {
      // Fails at exactly one check and passes at later ones. A preparation that swallowed the
      // failure would go on and end in "ok".
      if (++*count == lostAt) throw StateError("session replaced");
    };
    EXPECT_EQ(f.outcome(std::move(r)), "Bad state: session replaced");
    f.expectSecretsWiped();
  }
}

// ----- hand-over -----

TEST(Z7OwnerKeyCandidatePreparation, AFailedHandOverHoldsTheCandidateAndThenSurfaces) {
  Fixture f(Purpose::passwordRekey);
  auto r = f.request(Purpose::passwordRekey);
  r.onPrepared = [](Z7PreparedOwnerKeyCandidate) -> QCoro::Task<void> {
    // Thrown inside a coroutine, which the co_return below makes of this lambda, so the failure
    // travels through the awaited task.
    throw StateError("journal of the change failed");
    co_return;
  };
  EXPECT_EQ(f.outcome(std::move(r)), "Bad state: journal of the change failed");
  // The hold is the last call and follows the readback; the hand-over's own error is reported only
  // after it.
  EXPECT_EQ(f.log->back(), "hold");
  EXPECT_EQ(f.steps->heldOperationId, F::kOperation);
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, AFailingHoldReplacesTheHandOverFailure) {
  Fixture f(Purpose::passwordRekey);
  // Leaves the preparation itself untouched, since "hold" is reached solely through the failed
  // hand-over.
  f.steps->failAt = "hold";
  auto r = f.request(Purpose::passwordRekey);
  r.onPrepared = [](Z7PreparedOwnerKeyCandidate) -> QCoro::Task<void> {
    throw StateError("journal of the change failed");
    co_return;
  };
  // The caller learns that the candidate may not be on hold, which outweighs the hand-over's own
  // error.
  EXPECT_EQ(f.outcome(std::move(r)), "Bad state: scripted hold failure");
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, WithoutASessionCheckAFailedHandOverSurfacesAtOnce) {
  Fixture f(Purpose::onboarding);
  auto r = f.request(Purpose::onboarding);
  // An empty function means that no session check is given, which is different from a check that
  // passes.
  r.requireCurrentSession = {};
  r.onPrepared = [](Z7PreparedOwnerKeyCandidate) -> QCoro::Task<void> {
    throw StateError("hand-over failed");
    co_return;
  };
  EXPECT_EQ(f.outcome(std::move(r)), "Bad state: hand-over failed");
  EXPECT_EQ(f.log->back(), "resume") << "no hold without a session check";
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyCandidatePreparation, TheHandOverGetsThePreparedCandidate) {
  Fixture f(Purpose::onboarding);
  auto seen = std::make_shared<std::vector<std::string>>();
  auto r = f.request(Purpose::onboarding);
  r.onPrepared = [seen](Z7PreparedOwnerKeyCandidate c) -> QCoro::Task<void> {
    seen->push_back(c.derivedOwnerKeyId);
    co_return;
  };
  const auto prepared = f.prepare(std::move(r));
  // Comparing the whole vector also shows that the hand-over ran exactly once.
  EXPECT_EQ(*seen, std::vector<std::string>{prepared.derivedOwnerKeyId});
}

TEST(Z7OwnerKeyCandidatePreparation, KeyAuthorityPurposeByOperationPurpose) {
  EXPECT_EQ(z7CandidateKeyAuthorityPurpose(Purpose::onboarding), KeyAuthorityPurpose::onboarding);
  EXPECT_EQ(z7CandidateKeyAuthorityPurpose(Purpose::passwordRekey), KeyAuthorityPurpose::passwordRekey);
  EXPECT_EQ(z7CandidateKeyAuthorityPurpose(Purpose::level1Rekey), KeyAuthorityPurpose::level1Rekey);
  EXPECT_EQ(z7CandidateKeyAuthorityPurpose(Purpose::level2Recovery), KeyAuthorityPurpose::level2Recovery);
  // A plain function, so the refusal is thrown by the call itself. In a full preparation the same
  // rule stops a run after the factor has been opened.
  EXPECT_THROW(z7CandidateKeyAuthorityPurpose(Purpose::legacyCutover), Z7OwnerKeyOrchestrationException);
}

// ----- password re-key -----

struct RekeyFixture : Fixture {
  // Backing store for the real key store below; the two are declared in order of dependence, so
  // the storage outlives the store's use of it.
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  // Set by the runner and read by the scripted steps when they open the candidate factor.
  std::shared_ptr<bool> liveLeaseOpen = std::make_shared<bool>(false);
  // Handed out in this order as operation id, idempotency key and candidate key id. The canonical
  // body was built with these values, so another order would be refused.
  std::shared_ptr<std::vector<std::string>> uuids = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{F::kOperation, F::kIdempotencyKey, kCandidateKey});
  // Filled by the runner with the request it was given, for the test to examine afterwards.
  std::shared_ptr<Z7CurrentOwnerKeyRequest> unwrap = std::make_shared<Z7CurrentOwnerKeyRequest>();
  std::shared_ptr<SensitiveBytes> currentKey;

  RekeyFixture() : Fixture(Purpose::passwordRekey) {
    // Joins the two sides: without it the steps would record false whatever the runner did.
    steps->liveLeaseOpen = liveLeaseOpen;
    // The operation id comes from the first UUID; the auth intent is built
    // over it, so the body stays as it is.
  }

  Z7PasswordRekeyPreparationContext rekeyContext(Bytes unwrapped) {
    Z7PasswordRekeyPreparationContext c;
    c.preparation = context();
    c.store = store;
    auto open = liveLeaseOpen;
    auto seen = unwrap;
    auto held = std::make_shared<std::shared_ptr<SensitiveBytes>>();
    // Also held by the fixture, so that its disposal can be checked after the run.
    currentKey = std::make_shared<SensitiveBytes>(unwrapped);
    auto key = currentKey;
    // Imitates the live unwrap: it raises the flag, lends the key to the action, and on success
    // and failure alike lowers the flag and disposes the key.
    c.withCurrentOwnerKey = [open, seen, key](
                                std::function<QCoro::Task<Z7PreparedOwnerKeyCandidate>(SensitiveBytes&)> action,
                                Z7CurrentOwnerKeyRequest request) -> QCoro::Task<Z7PreparedOwnerKeyCandidate> {
      *seen = request;
      *open = true;
      // The failure is set aside so that the clean-up below is written once and runs before the
      // error goes on.
      std::exception_ptr failure;
      std::optional<Z7PreparedOwnerKeyCandidate> result;
      try {
        result.emplace(co_await action(*key));
      } catch (...) {
        failure = std::current_exception();
      }
      *open = false;
      // Comes after the action has ended, because the action works on this very object by
      // reference.
      key->dispose();
      if (failure) std::rethrow_exception(failure);
      Z7PreparedOwnerKeyCandidate value = std::move(*result);
      co_return value;
    };
    auto ids = uuids;
    // Takes ids from the front and has three of them, so a re-key may ask at most three times.
    c.newUuidV4 = [ids] {
      std::string id = ids->front();
      ids->erase(ids->begin());
      return id;
    };
    return c;
  }

  Z7PasswordRekeyRequest rekeyRequest() {
    Z7PasswordRekeyRequest r;
    r.currentPassword = "current vault password";
    r.newPassword = "new vault password";
    r.requireCurrentSession = [this] { ++sessionChecks; };
    // Differs from the access token so that a mix-up of the two would be visible in the recorded
    // unwrap request.
    r.sessionToken = "session-token";
    r.accessToken = "access-token";
    r.userId = F::kUser;
    return r;
  }

  // The derived id of the CURRENT key stored under the authority id, or "".
  std::string storedCurrent(const std::string& authority, std::int64_t generation) {
    // Returns the derived id from within the lease and leaves the key untouched, so the lookup can
    // be repeated.
    auto read = [](SensitiveBytes&, std::string derived, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> {
      co_return derived;
    };
    auto result = scheduler.runTaskUntilIdle(store->withCurrentLease(F::kUser, authority, generation, read));
    // No value means that no CURRENT key is stored under that authority id and generation.
    return result.has_value() ? *result : "";
  }
};

TEST(Z7OwnerKeyPasswordRekeyPreparation, WrapsTheCurrentKeyWhileBothFactorLeasesAreOpen) {
  RekeyFixture f;
  auto r = f.rekeyRequest();
  auto handed = std::make_shared<int>(0);
  r.onPrepared = [handed](Z7PreparedOwnerKeyCandidate) -> QCoro::Task<void> {
    ++*handed;
    co_return;
  };
  // The unwrapped bytes are those behind the authoritative verifier, so the check before storing
  // succeeds.
  const auto prepared = runToCompletion(prepareZ7PasswordRekey(f.rekeyContext(f.ownerKeyBytes), std::move(r)));
  // The flag was sampled inside the open step, so it proves nesting and not just that both leases
  // existed at some time.
  EXPECT_TRUE(f.steps->liveLeaseOpenAtOpen) << "the candidate factor opens inside the live unwrap";
  EXPECT_FALSE(*f.liveLeaseOpen);
  EXPECT_EQ(*handed, 1);
  // CURRENT material is read before the unwrap and the reservation; the verifier it carries
  // decides whether the unwrapped key is accepted.
  EXPECT_EQ(f.log->front(), "material");
  // The unwrap: the current password, the material as read, the access token
  // as both tokens, the read-key stage.
  EXPECT_EQ(f.unwrap->password, "current vault password");
  ASSERT_TRUE(f.unwrap->current);
  // The unwrap must use the material just read, not a version assembled from parts of it.
  EXPECT_EQ(*f.unwrap->current, f.server->material);
  EXPECT_EQ(f.unwrap->keyAuthorityAccessToken, "access-token");
  EXPECT_EQ(f.unwrap->stepUpAccessToken, "access-token");
  ASSERT_TRUE(f.unwrap->failureObserver);
  EXPECT_EQ(f.unwrap->failureObserver->stage(), ZelvaneAuthFlowStage::z7RecipientReadKey);
  // The same key, now stored as CURRENT under the authority's id.
  EXPECT_EQ(f.storedCurrent(kCurrentAuthority, 1), "z7.kowner.v1." + digestOfBytes(f.ownerKeyBytes));
  EXPECT_EQ(prepared.derivedOwnerKeyId, "z7.kowner.v1." + digestOfBytes(f.ownerKeyBytes));
  // Ids in order: operation, idempotency key, candidate authority key.
  ASSERT_TRUE(f.steps->reservation);
  EXPECT_EQ(f.steps->reservation->operationId(), F::kOperation);
  EXPECT_EQ(f.steps->reservation->idempotencyKey(), F::kIdempotencyKey);
  EXPECT_EQ(f.steps->reservation->candidateOwnerKeyId(), kCandidateKey);
  EXPECT_EQ(f.steps->reservation->purpose(), Purpose::passwordRekey);
  // The CURRENT roots and the auth intent of this operation.
  const auto& values = *f.steps->completion;
  // The request has no fields for the roots, so they can only come from the CURRENT material.
  EXPECT_EQ(values.packageRootSha256, f.server->material.packageRootSha256);
  EXPECT_EQ(values.deathMaterialRootSha256, f.server->material.deathMaterialRootSha256);
  // Bound to the first generated id, so it belongs to this one operation and user.
  EXPECT_EQ(values.authIntentSha256, z7AuthIntentSha256(F::kOperation, Purpose::passwordRekey, F::kUser));
  EXPECT_EQ(values.candidateVerifierSha256, f.server->material.rekeyVerifierSha256);
  EXPECT_TRUE(values.currentKeyProofSignature);
  EXPECT_TRUE(f.currentKey->isDisposed());
  f.expectSecretsWiped();
}

TEST(Z7OwnerKeyPasswordRekeyPreparation, AKeyOfAnotherVerifierIsRefusedAndNothingIsStored) {
  RekeyFixture f;
  const auto run = [&f] {
    try {
      // A different key of the right length: the unwrap itself succeeds and the comparison of
      // verifiers is what refuses it.
      runToCompletion(prepareZ7PasswordRekey(f.rekeyContext(Bytes(32, 0x77)), f.rekeyRequest()));
      return std::string("ok");
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      return e.message();
    }
  };
  EXPECT_EQ(run(), kZ7CurrentOwnerKeyVerifierMismatch);
  // The verifier is checked before the key is stored, so a wrong key never becomes CURRENT.
  EXPECT_EQ(f.storedCurrent(kCurrentAuthority, 1), "");
  // The log ends at the material read, so neither the Key Authority nor the server was asked to
  // change anything.
  EXPECT_EQ(*f.log, std::vector<std::string>{"material"}) << "no reservation";
}

}  // namespace
}  // namespace zelvane
