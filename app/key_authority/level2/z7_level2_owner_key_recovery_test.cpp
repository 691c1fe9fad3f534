// Level-2 owner-key recovery over scripted steps: the direct path (release,
// both shares opened, the key rebuilt with the real recombination and checked
// with the real rekey verifier, the continuation written during the
// preparation, the commit and the CURRENT write), each refusal as a table with
// where the run stopped and the shares and rebuilt key disposed, and the
// continuation path (no release, no share, no CURRENT write). The quicknet
// time of round 657413 and the level-2 intent digest are literals computed
// outside this code base.
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_drand_relay.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;

constexpr char kRecovery[] = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";
constexpr char kCandidateKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kShareBReference[] = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
constexpr char kRegistration[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
// The owner-key intent over F::kUser, F::kOperation, F::kIdempotencyKey,
// level2-recovery and kCandidateKey.
constexpr char kLevel2Intent[] = "a4-cqr55clKBIdfxajDQxt0784y8hlab945azeQ7Wls";
// The auth intent of F::kOperation, level2-recovery and F::kUser.
constexpr char kLevel2AuthIntent[] = "zN9QWMLh7KSsjwHdmkcGQF8vt5IUALhpT3sPgQsZAi0";
constexpr char kBinding[] = "RUxj1BbIKrNhUb2Zd9hdgfP6bCm6zVwAe86bEarTJj0";
constexpr std::int64_t kRound = 657413;
// genesis 1692803367 + (657413 - 1) * 3 s.
constexpr char kRoundTime[] = "2023-09-15T11:00:03Z";
constexpr char kRoundTimeEarlier[] = "2023-09-15T11:00:02Z";

Bytes filled(std::size_t n, std::uint8_t start, std::uint8_t step) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i * step);
  return b;
}

std::string sha(ByteView bytes) { return zelvaneBodySha256Base64Url(bytes); }

std::string messageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7OwnerKeyOrchestrationException& e) {
    return e.message();
  } catch (const ZelvaneApiConfigurationException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

Json canonicalBody() {
  Json body = Json::object();
  body["operation_id"] = F::kOperation;
  body["idempotency_key"] = F::kIdempotencyKey;
  body["challenge_id"] = kChallenge;
  body["challenge_nonce"] = "c2VydmVyLW5vbmNlLTE2Yg";
  body["issued_at"] = 1797674400;
  body["expires_at"] = 1797674700;
  body["z7_intent_sha256"] = kLevel2Intent;
  body["authority_binding_sha256"] = kBinding;
  body["z2_authorization_proof_sha256"] = F::digest("z2-proof");
  body["rekey_verifier_public_key"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  body["action"] = "reserve_candidate";
  return body;
}

Json level2Operation(const std::string& state) {
  Json op = F::operation();
  op["purpose"] = "level2-recovery";
  op["state"] = state;
  op["current_generation"] = 1;
  op["candidate_generation"] = 2;
  const std::string text = writeJson(canonicalBody());
  op["key_authority_request"] =
      Json{{"body_base64url", base64UrlEncodeUnpadded(bytesOf(text))}, {"body_sha256", F::digest(text)}};
  return op;
}

F::Candidate level2Candidate() {
  F::Candidate c;
  c.authIntentSha256 = kLevel2AuthIntent;
  return c;
}

Json candidateJson(const Json& operation) { return F::candidateResumeFor(operation, F::kUser, level2Candidate()); }

struct World {
  // The owner key and its split.
  Bytes ownerKey = filled(32, 0x10, 3);
  Bytes shareA = filled(32, 0xa0, 5);
  Bytes shareB;
  Z7RekeyVerifier verifier;
  ZelvaneZ7CurrentOwnerKeyMaterial current;

  World() {
    shareB.resize(32);
    for (std::size_t i = 0; i < 32; ++i) shareB[i] = ownerKey[i] ^ shareA[i];
    SensitiveBytes held(ownerKey);
    verifier = runToCompletion(deriveZ7RekeyVerifier(held));
    current.ownerKeyId = "1e2d3c4b-5a69-4788-9a6b-5c4d3e2f1a00";
    current.generation = 1;
    current.sourceOperationId = "2e2d3c4b-5a69-4788-9a6b-5c4d3e2f1a00";
    current.wrapper = "z7.kowner.v1.eyJ2IjoxfQ";
    current.wrapperSha256 = F::digest("current-wrapper");
    current.factorReference = F::kFactorReference;
    current.factorCommitmentSha256 = F::digest("current-factor");
    current.passwordKdfSha256 = F::digest("current-kdf");
    current.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    current.rekeyVerifierSha256 = verifier.publicKeySha256;
    current.packageRootSha256 = F::digest("package-root");
    current.deathMaterialRootSha256 = F::digest("death-material-root");
    current.authIntentSha256 = F::digest("current-auth-intent");
  }
};

Json preparationJson(bool replayed) {
  const std::string text = writeJson(canonicalBody());
  return Json{{"authorization_id", kRecovery},
              {"operation_id", F::kOperation},
              {"idempotency_key", F::kIdempotencyKey},
              {"key_authority_request",
               {{"body_base64url", base64UrlEncodeUnpadded(bytesOf(text))}, {"body_sha256", F::digest(text)}}},
              {"replayed", replayed}};
}

Json sealedShareB() { return Json{{"version", "sealed-v1"}, {"ciphertext", "abc"}}; }

Json releaseJson(const World& w, const std::string& notBefore) {
  const Bytes ciphertext = filled(40, 0x5a, 1);
  return Json{{"authorization_id", kRecovery},
              {"state", "OWNER_KEY_RELEASED"},
              {"sealed_share_b", sealedShareB()},
              {"share_b_reference", kShareBReference},
              {"share_b_commitment_sha256", sha(w.shareB)},
              {"share_a",
               {{"material_format", "tlock-age-v1"},
                {"drand_network", "drand-quicknet"},
                {"time_lock_round", kRound},
                {"not_before", notBefore},
                {"ciphertext_base64url", base64UrlEncodeUnpadded(ciphertext)},
                {"ciphertext_sha256", sha(ciphertext)},
                {"share_a_commitment_sha256", sha(w.shareA)}}},
              {"receipt_payload_sha256", F::digest("receipt")},
              {"replayed", false}};
}

// Steps that answer from the world and record every call.
class ScriptedSteps final : public Z7Level2RecoverySteps {
 public:
  explicit ScriptedSteps(World& w) : world(w) {
    release = releaseJson(w, kRoundTime);
    response.operationId = F::kOperation;
    response.idempotencyKey = F::kIdempotencyKey;
    response.recoveryParentId = kRecovery;
    response.shareReference = kShareBReference;
    response.shareCommitmentSha256 = sha(w.shareB);
    response.sealedFactorResponse.factorReference = kShareBReference;
    response.response = Json{{"operation_id", F::kOperation}, {"sealed_share_b", sealedShareB()}};
    committed = w.current;
    committed.ownerKeyId = kCandidateKey;
    committed.generation = 2;
  }

  World& world;
  std::vector<std::string> calls;
  Json preparation = preparationJson(false);
  KeyAuthorityLevel2OwnerKeyRecoveryResponse response;
  Json release;
  std::optional<Json> resume;  // none: 404
  std::optional<int> resumeFailure;
  std::function<void()> shareAFailure;
  std::string shareASha256Override;
  ZelvaneZ7CurrentOwnerKeyMaterial committed;
  std::string derivedIdOverride;
  bool commitFailure = false;
  Json candidateReadback;
  // When set, Share A opens through it (the real provider).
  VaultTimeLockProvider* timeLock = nullptr;

  std::vector<std::shared_ptr<SensitiveBytes>> holders;
  std::optional<Z7CandidatePreparationRequest> prepared;
  std::optional<Z7Level2CandidateContinuation> written;
  std::optional<Bytes> writtenKey;
  std::string writtenAuthority;
  std::int64_t writtenGeneration = 0;
  bool sawReplay = false;
  std::string installIdSeen;
  std::string allowReplaySeen;

  void log(const std::string& name) { calls.push_back(name); }
  bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() override {
    log("installation");
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = "signing-public";
    key.signingKeySha256 = F::digest("signing");
    key.sealingPublicJwk = Json{{"kty", "EC"}};
    key.sealingKeySha256 = "thumbprint";
    co_return key;
  }
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(std::string recovery, std::string,
                                                                           std::string, std::string) override {
    log("authorize:" + recovery);
    test::DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.challengeId = kChallenge;
    co_return Z7OwnerKeyOperationAuthorization{
        ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields)), "signature",
        std::nullopt};
  }
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareRelease(std::string authorizationId, std::string signature,
                                                                std::string challengeId, std::string, std::string,
                                                                Json jwk, std::string signingKey,
                                                                std::string) override {
    log("prepare:" + authorizationId + "," + signature + "," + challengeId + "," + writeJson(jwk) + "," + signingKey);
    co_return ZelvaneZ7Level2ReleasePreparation::fromJson(preparation, kRecovery);
  }
  QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShare(bool allowReplay, std::string bearer,
                                                                               std::string body, std::string bodySha,
                                                                               std::string thumbprint) override {
    log("ka:" + std::string(allowReplay ? "replay" : "fresh") + "," + bearer + "," +
        (body == preparation["key_authority_request"]["body_base64url"].get<std::string>() ? "body" : "other") + "," +
        (bodySha == preparation["key_authority_request"]["body_sha256"].get<std::string>() ? "sha" : "other") + "," +
        thumbprint);
    co_return KeyAuthorityLevel2OwnerKeyRecoveryResponse(response);
  }
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeRelease(std::string authorizationId, Json kaResponse, std::string,
                                                              std::string, std::string) override {
    log("finalizeRelease:" + authorizationId + "," + (kaResponse == response.response ? "response" : "other"));
    co_return ZelvaneZ7Level2OwnerKeyRelease::fromJson(release, kRecovery);
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openSealedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                std::string installId,
                                                                KeyAuthoritySealedFactorResponse r) override {
    log(std::string("shareB:sealed,") +
        (observer.stage() == ZelvaneAuthFlowStage::z7RecipientReadKey ? "readKey" : "?") + "," + installId + "," +
        r.factorReference);
    co_return keep(world.shareB);
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openReplayedShareB(ZelvaneAuthFlowFailureObserver&,
                                                                  std::string installId,
                                                                  KeyAuthoritySealedFactorResponse) override {
    log("shareB:replayed," + installId);
    co_return keep(world.shareB);
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openTimeLockedShareA(std::string ciphertext, std::string scheme,
                                                                    UtcInstant notBefore, std::int64_t round) override {
    log("shareA:" + scheme + "," + formatIso8601Utc(notBefore) + "," + std::to_string(round) + "," +
        (ciphertext == release["share_a"]["ciphertext_base64url"].get<std::string>() ? "ciphertext" : "other"));
    if (shareAFailure) shareAFailure();
    if (timeLock != nullptr) {
      std::unique_ptr<SensitiveBytes> opened =
          co_await timeLock->openTimeLockedShare(ciphertext, scheme, notBefore, round);
      std::shared_ptr<SensitiveBytes> held(std::move(opened));
      holders.push_back(held);
      co_return held;
    }
    co_return keep(world.shareA);
  }
  std::shared_ptr<SensitiveBytes> recombine(const std::string& aSha, const std::string& bSha, ByteView a,
                                            ByteView b) override {
    log("recombine");
    auto key = Z7Level2RecoverySteps::recombine(shareASha256Override.empty() ? aSha : shareASha256Override, bSha, a, b);
    holders.push_back(key);
    return key;
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getCurrentOwnerKeyMaterial(std::string, std::string) override {
    log("material");
    if (materialFailure) {
      const int status = *materialFailure;
      materialFailure.reset();  // only the first read fails
      throw ZelvaneApiException(status, "HTTP", "/current");
    }
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(called("commit") ? committed : world.current);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getOperationResume(std::string, std::string, std::string,
                                                                   std::string) override {
    log("resume");
    if (resumeFailure) throw ZelvaneApiException(*resumeFailure, "HTTP", "/resume");
    if (!resume) throw ZelvaneApiException(404, "not_found", "/resume");
    co_return ZelvaneZ7OwnerKeyOperationResume::fromJson(*resume, F::kUser, false);
  }
  QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareCandidate(SensitiveBytes& ownerKey,
                                                            Z7CandidatePreparationRequest request) override {
    log("prepareCandidate");
    auto idOf = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> { co_return z7OwnerKeyId(bytes); };
    const std::string id = co_await ownerKey.use(idOf);
    // The server's candidate: this key's verifier, CURRENT's roots.
    F::Candidate values = level2Candidate();
    values.rekeyVerifierSha256 = request.verifier.publicKeySha256;
    values.packageRootSha256 = request.packageRootSha256;
    values.deathMaterialRootSha256 = request.deathMaterialRootSha256;
    const Json op = level2Operation("KA_CANDIDATE_PREPARED");
    candidateReadback = F::candidateResumeFor(op, F::kUser, values);
    const ZelvaneZ7OwnerKeyCandidateResume candidate =
        ZelvaneZ7OwnerKeyOperationResume::fromJson(F::resume(op, candidateReadback, nullptr), F::kUser, false)
            .candidate.value();
    Z7Level2LocalCandidateMaterial material{derivedIdOverride.empty() ? id : derivedIdOverride,
                                            candidate.wrapper(),
                                            candidate.wrapperSha256(),
                                            candidate.passwordKdfSha256(),
                                            kLevel2Intent,
                                            registration(request, candidate.factorCommitmentSha256())};
    co_await request.onLocalMaterialPrepared(material);
    prepared = std::move(request);
    co_return Z7PreparedOwnerKeyCandidate{ZelvaneZ7OwnerKeyOperation::fromJson(op), candidate, kCandidateKey, id,
                                          material.ownerRecoveryShareARegistration, kRecovery};
  }
  QCoro::Task<void> commitPreparedCandidate(std::string, Z7PreparedOwnerKeyCandidate, std::string, std::string,
                                            std::string) override {
    log("commit");
    if (commitFailure) throw StateError("connection lost");
    co_return;
  }
  QCoro::Task<void> writeCurrent(std::string authority, std::int64_t generation, SensitiveBytes& ownerKey,
                                 std::string) override {
    log("writeCurrent");
    auto copy = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    writtenKey = co_await ownerKey.use(copy);
    writtenAuthority = authority;
    writtenGeneration = generation;
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> readOperation(std::string, std::string, std::string) override {
    log("operation");
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
  }
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFactor(
      std::string, std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer, ZelvaneZ7OwnerKeyOperation,
      std::string) override {
    log(std::string("reserveFactor:") +
        (observer && observer->stage() == ZelvaneAuthFlowStage::z7ReserveValidation ? "reserveValidation" : "?"));
    KeyAuthoritySealedFactorResponse r;
    r.factorCommitmentSha256 = reservedFactor;
    co_return r;
  }
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string,
                                                              Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation,
                                                              KeyAuthoritySealedFactorResponse) override {
    log("complete:" + values.wrapperSha256 + "," + values.challengeNonce + "," +
        formatIso8601Utc(values.challengeIssuedAt) + "," + (values.currentKeyProofSignature ? "proof" : "no-proof"));
    completed = values;
    co_return KeyAuthorityOperationReceipt{};
  }
  QCoro::Task<void> finalizeCandidatePrepared(std::string wrapper, KeyAuthorityOperationReceipt, std::string,
                                              std::string) override {
    log("finalizePrepared:" + wrapper);
    if (resumeAfterFinalize) resume = *resumeAfterFinalize;
    co_return;
  }

  // The continuation path's server.
  Json operation = level2Operation("COMMITTED");
  std::string reservedFactor = F::Candidate{}.factorCommitmentSha256;
  std::optional<Json> resumeAfterFinalize;
  std::optional<Z7KeyAuthorityCallbacks::CompleteCandidateValues> completed;
  std::optional<int> materialFailure;

  ZelvaneZ7OwnerRecoveryShareARegistration registration(const Z7CandidatePreparationRequest& r,
                                                        const std::string& factorCommitment) const {
    ZelvaneZ7OwnerRecoveryShareARegistration::Fields f;
    f.registrationId = kRegistration;
    f.authorityGeneration = 2;
    f.currentVerifierSha256 = r.verifier.publicKeySha256;
    f.factorCommitmentSha256 = factorCommitment;
    f.packageRootSha256 = r.packageRootSha256;
    f.deathMaterialRootSha256 = r.deathMaterialRootSha256;
    f.timeLockCiphertextBase64Url = base64UrlEncodeUnpadded(filled(64, 0, 1));
    f.timeLockRound = kRound;
    f.shareACommitmentSha256 = sha(world.shareA);
    f.registrationReceiptSha256 = F::digest("registration-receipt");
    f.registeredAt = UtcInstant::fromSeconds(1693479603);
    return ZelvaneZ7OwnerRecoveryShareARegistration(f);
  }

 private:
  std::shared_ptr<SensitiveBytes> keep(const Bytes& bytes) {
    auto holder = std::make_shared<SensitiveBytes>(bytes);
    holders.push_back(holder);
    return holder;
  }
};

Z7Level2RecoveryRequest requestFor(ScriptedSteps& steps, std::optional<Z7Level2CandidateContinuation> stored = {}) {
  Z7Level2RecoveryRequest r;
  r.authorityBindingSha256 = kBinding;
  r.keyAuthorityAccessToken = "ka-token";
  r.candidateAuthorityOwnerKeyId = kCandidateKey;
  r.idempotencyKey = F::kIdempotencyKey;
  r.targetClientInstallId = F::kClientInstall;
  r.readContinuation = [stored]() -> QCoro::Task<std::optional<Z7Level2CandidateContinuation>> { co_return stored; };
  r.newPassword = "New password 1!";
  r.operationId = F::kOperation;
  ScriptedSteps* s = &steps;
  r.writeContinuation = [s](Z7Level2CandidateContinuation c) -> QCoro::Task<void> {
    s->log("writeContinuation");
    s->written = std::move(c);
    co_return;
  };
  r.recoveryAuthorizationId = kRecovery;
  r.sessionToken = "session";
  r.stepUpAccessToken = "step-up";
  r.userId = F::kUser;
  return r;
}

std::string run(ScriptedSteps& steps, Z7Level2RecoveryRequest request) {
  try {
    runToCompletion(recoverZ7Level2OwnerKey(steps, std::move(request)), std::chrono::seconds(20));
    return "ok";
  } catch (...) {
    return messageOf(std::current_exception());
  }
}

void expectAllDisposed(const ScriptedSteps& steps) {
  for (const auto& h : steps.holders) EXPECT_TRUE(h->isDisposed()) << "a share or the rebuilt key was kept";
}

TEST(Z7Level2OwnerKeyRecovery, TheDirectPathRebuildsCommitsAndStoresTheCurrentKey) {
  World w;
  ScriptedSteps steps(w);
  ASSERT_EQ(run(steps, requestFor(steps)), "ok");

  const std::vector<std::string> expected = {
      "installation",
      "authorize:" + std::string(kRecovery),
      "prepare:" + std::string(kRecovery) + ",signature," + kChallenge + R"(,{"kty":"EC"},signing-public)",
      "ka:fresh,ka-token,body,sha,thumbprint",
      "finalizeRelease:" + std::string(kRecovery) + ",response",
      "shareB:sealed,readKey," + std::string(F::kClientInstall) + "," + kShareBReference,
      "shareA:tlock-age-v1," + std::string("2023-09-15T11:00:03.000Z") + ",657413,ciphertext",
      "recombine",
      "material",
      "resume",
      "prepareCandidate",
      "writeContinuation",
      "commit",
      "material",
      "writeCurrent"};
  EXPECT_EQ(steps.calls, expected);

  ASSERT_TRUE(steps.prepared);
  const Z7CandidatePreparationRequest& p = *steps.prepared;
  EXPECT_EQ(p.purpose, ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery);
  EXPECT_EQ(p.authorityBindingSha256Override, std::optional<std::string>(kBinding));
  EXPECT_EQ(p.recoveryAuthorizationId, std::optional<std::string>(kRecovery));
  EXPECT_EQ(p.current, std::optional<ZelvaneZ7CurrentOwnerKeyMaterial>(w.current));
  EXPECT_FALSE(p.reservedOperation.has_value()) << "a 404 resume means a fresh reservation";
  EXPECT_EQ(p.verifier.publicKeySha256, w.verifier.publicKeySha256);
  EXPECT_EQ(p.packageRootSha256, w.current.packageRootSha256);
  EXPECT_EQ(p.deathMaterialRootSha256, w.current.deathMaterialRootSha256);
  EXPECT_EQ(p.candidateAuthorityOwnerKeyId, kCandidateKey);
  EXPECT_EQ(p.newPassword, "New password 1!");
  EXPECT_EQ(p.stepUpAccessToken, std::optional<std::string>("step-up"));

  ASSERT_TRUE(steps.written);
  const auto& c = steps.written->fields();
  EXPECT_EQ(c.userId, F::kUser);
  EXPECT_EQ(c.recoveryAuthorizationId, kRecovery);
  EXPECT_EQ(c.operationId, F::kOperation);
  EXPECT_EQ(c.idempotencyKey, F::kIdempotencyKey);
  EXPECT_EQ(c.currentGeneration, 1);
  EXPECT_EQ(c.candidateGeneration, 2);
  EXPECT_EQ(c.candidateAuthorityOwnerKeyId, kCandidateKey);
  EXPECT_EQ(c.derivedOwnerKeyId, z7OwnerKeyId(w.ownerKey));
  const auto readback =
      ZelvaneZ7OwnerKeyOperationResume::fromJson(
          F::resume(level2Operation("KA_CANDIDATE_PREPARED"), steps.candidateReadback, nullptr), F::kUser, false)
          .candidate.value();
  EXPECT_EQ(c.encodedOwnerKeyWrapper, readback.wrapper());
  EXPECT_EQ(c.wrapperSha256, readback.wrapperSha256());
  EXPECT_EQ(c.passwordKdfSha256, readback.passwordKdfSha256());
  EXPECT_EQ(c.z7IntentSha256, kLevel2Intent);
  EXPECT_EQ(c.packageRootSha256, w.current.packageRootSha256);
  EXPECT_EQ(c.deathMaterialRootSha256, w.current.deathMaterialRootSha256);
  EXPECT_EQ(c.authIntentSha256, kLevel2AuthIntent);
  EXPECT_EQ(p.authIntentSha256, kLevel2AuthIntent);
  EXPECT_EQ(c.authorityBindingSha256, kBinding);
  EXPECT_EQ(c.candidateVerifierSha256, w.verifier.publicKeySha256);
  EXPECT_EQ(c.ownerRecoveryShareARegistration.registrationId(), kRegistration);

  EXPECT_EQ(steps.writtenAuthority, kCandidateKey);
  EXPECT_EQ(steps.writtenGeneration, 2);
  EXPECT_EQ(steps.writtenKey, std::optional<Bytes>(w.ownerKey)) << "CURRENT is the rebuilt key";
  ASSERT_EQ(steps.holders.size(), 3u);
  expectAllDisposed(steps);
}

TEST(Z7Level2OwnerKeyRecovery, AnyReplayedHalfOpensShareBThroughTheReplayPath) {
  struct Row {
    std::string name;
    std::function<void(ScriptedSteps&)> change;
    std::string kaCall;
  };
  const std::vector<Row> rows = {
      {"preparation", [](ScriptedSteps& s) { s.preparation["replayed"] = true; }, "ka:replay"},
      {"key authority", [](ScriptedSteps& s) { s.response.replayed = true; }, "ka:fresh"},
      {"release", [](ScriptedSteps& s) { s.release["replayed"] = true; }, "ka:fresh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    ScriptedSteps steps(w);
    row.change(steps);
    ASSERT_EQ(run(steps, requestFor(steps)), "ok");
    EXPECT_TRUE(steps.called("shareB:replayed," + std::string(F::kClientInstall)));
    EXPECT_EQ(steps.calls[3].rfind(row.kaCall, 0), 0u) << steps.calls[3];
    expectAllDisposed(steps);
  }
}

TEST(Z7Level2OwnerKeyRecovery, EachRefusalStopsWhereItShouldAndWipesWhatWasOpened) {
  struct Row {
    std::string name;
    std::function<void(ScriptedSteps&)> change;
    std::string message;
    std::string lastCall;
  };
  const std::string parent = kZ7Level2ReleaseChangedParent;
  const std::string mismatch = kZ7Level2ReleaseMismatch;
  const std::string readback = kZ7Level2CommitReadbackInconsistent;
  const std::vector<Row> rows = {
      {"preparation of another operation", [](ScriptedSteps& s) { s.preparation["operation_id"] = F::kReceipt; },
       kZ7Level2PreparationChangedOperation, "prepare"},
      {"preparation of another idempotency key",
       [](ScriptedSteps& s) { s.preparation["idempotency_key"] = F::kReceipt; }, kZ7Level2PreparationChangedOperation,
       "prepare"},
      {"response of another parent", [](ScriptedSteps& s) { s.response.recoveryParentId = F::kReceipt; }, parent, "ka"},
      {"response of another operation", [](ScriptedSteps& s) { s.response.operationId = F::kReceipt; }, parent, "ka"},
      {"response of another idempotency key", [](ScriptedSteps& s) { s.response.idempotencyKey = F::kReceipt; }, parent,
       "ka"},
      {"release of another share reference", [](ScriptedSteps& s) { s.release["share_b_reference"] = F::kReceipt; },
       mismatch, "finalizeRelease"},
      {"release of another commitment",
       [](ScriptedSteps& s) { s.release["share_b_commitment_sha256"] = F::digest("other"); }, mismatch,
       "finalizeRelease"},
      {"response without a sealed object", [](ScriptedSteps& s) { s.response.response["sealed_share_b"] = "abc"; },
       mismatch, "finalizeRelease"},
      {"response without sealed_share_b", [](ScriptedSteps& s) { s.response.response.erase("sealed_share_b"); },
       mismatch, "finalizeRelease"},
      {"sealed share members in another order",
       [](ScriptedSteps& s) {
         s.response.response["sealed_share_b"] = Json{{"ciphertext", "abc"}, {"version", "sealed-v1"}};
       },
       mismatch, "finalizeRelease"},
      {"Share A not-before one second early",
       [](ScriptedSteps& s) { s.release = releaseJson(s.world, kRoundTimeEarlier); }, kZ7Level2ShareANotBeforeMismatch,
       "finalize"},
      {"Share A not yet openable",
       [](ScriptedSteps& s) { s.shareAFailure = [] { throw StateError("round not yet published"); }; },
       "Bad state: round not yet published", "shareA"},
      {"shares that do not match their commitments",
       [](ScriptedSteps& s) { s.shareASha256Override = F::digest("other"); },
       "Z7Level2OwnerRecoveryException: Z7 Level 2 recovery share validation failed.", "recombine"},
      {"rebuilt key of another verifier",
       [](ScriptedSteps& s) { s.world.current.rekeyVerifierSha256 = F::digest("other"); }, kZ7Level2NotCurrentOwnerKey,
       "material"},
      {"rebuilt key of another verifier public key",
       [](ScriptedSteps& s) { s.world.current.rekeyVerifierPublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; },
       kZ7Level2NotCurrentOwnerKey, "material"},
      {"operation already past reservation",
       [](ScriptedSteps& s) {
         const Json op = level2Operation("KA_CANDIDATE_PREPARED");
         s.resume = F::resume(op, candidateJson(op), nullptr);
       },
       kZ7Level2ContinuationUnavailable, "resume"},
      {"resume read failing otherwise", [](ScriptedSteps& s) { s.resumeFailure = 500; }, "ZelvaneApiException",
       "resume"},
      {"wrap of another key", [](ScriptedSteps& s) { s.derivedIdOverride = "z7.kowner.v1.other"; },
       kZ7Level2WrapperChangedKey, "prepareCandidate"},
      {"readback of another generation", [](ScriptedSteps& s) { s.committed.generation = 3; }, readback, "material"},
      {"readback of another verifier", [](ScriptedSteps& s) { s.committed.rekeyVerifierSha256 = F::digest("x"); },
       readback, "material"},
      {"readback of another package root", [](ScriptedSteps& s) { s.committed.packageRootSha256 = F::digest("x"); },
       readback, "material"},
      {"readback of another death root", [](ScriptedSteps& s) { s.committed.deathMaterialRootSha256 = F::digest("x"); },
       readback, "material"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    ScriptedSteps steps(w);
    row.change(steps);
    const std::string outcome = run(steps, requestFor(steps));
    EXPECT_NE(outcome.find(row.message), std::string::npos) << outcome;
    ASSERT_FALSE(steps.calls.empty());
    EXPECT_EQ(steps.calls.back().rfind(row.lastCall, 0), 0u) << steps.calls.back();
    EXPECT_FALSE(steps.writtenKey.has_value()) << "no CURRENT written";
    expectAllDisposed(steps);
    if (row.lastCall == "shareA") {
      EXPECT_EQ(steps.holders.size(), 1u) << "Share B opened and disposed";
    }
  }
}

TEST(Z7Level2OwnerKeyRecovery, ARefusalMessageIsExact) {
  World w;
  ScriptedSteps steps(w);
  steps.release = releaseJson(w, kRoundTimeEarlier);
  EXPECT_EQ(run(steps, requestFor(steps)), "Level 2 Share A not-before does not match its round.");
  EXPECT_FALSE(steps.called("shareB:sealed,readKey," + std::string(F::kClientInstall) + "," + kShareBReference));
}

TEST(Z7Level2OwnerKeyRecovery, AReservedOperationIsAdoptedWithoutANewReservation) {
  World w;
  ScriptedSteps steps(w);
  const Json op = level2Operation("RESERVED");
  steps.resume = F::resume(op, nullptr, nullptr);
  ASSERT_EQ(run(steps, requestFor(steps)), "ok");
  ASSERT_TRUE(steps.prepared && steps.prepared->reservedOperation);
  EXPECT_EQ(steps.prepared->reservedOperation->operationId, F::kOperation);
  EXPECT_EQ(steps.prepared->reservedOperation->state, ZelvaneZ7OwnerKeyOperationState::reserved);
}

TEST(Z7Level2OwnerKeyRecovery, AnEmptyPasswordFailsBeforeTheContinuationIsRead) {
  World w;
  ScriptedSteps steps(w);
  Z7Level2RecoveryRequest r = requestFor(steps);
  r.newPassword = "";
  bool read = false;
  r.readContinuation = [&read]() -> QCoro::Task<std::optional<Z7Level2CandidateContinuation>> {
    read = true;
    co_return std::nullopt;
  };
  try {
    runToCompletion(recoverZ7Level2OwnerKey(steps, std::move(r)));
    FAIL() << "no refusal";
  } catch (const ZelvanePasswordPolicyException& e) {
    EXPECT_EQ(e.violation(), ZelvanePasswordPolicyViolation::required);
  }
  EXPECT_FALSE(read);
  EXPECT_TRUE(steps.calls.empty());
}

// Share A locked at onboarding through the real time-lock library and the
// relay, then opened by the recovery with the relay's published beacon.
class Level2RealTimeLock : public ::testing::Test {
 protected:
  Level2RealTimeLock() : clock_(parseIso8601("2023-08-31T11:00:03Z").value()), http_(scheduler_) {}

  std::unique_ptr<NativeLibraryVaultTimeLockProvider> provider() {
    const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
    VaultTimeLockProviderSettings settings{relay_.baseUrl(), path == nullptr ? std::string() : std::string(path)};
    return std::make_unique<NativeLibraryVaultTimeLockProvider>(http_, clock_, settings);
  }

  // The release carrying the Share A that onboarding locked.
  Json lockAtOnboarding(World& w, VaultTimeLockProvider& timeLock) {
    relay_.setLatestRound(225413);
    ZelvaneAuthFlowFailureObserver observer(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
    SensitiveBytes share(w.shareA);
    const Z7TimeLockedShareA locked =
        runToCompletion(timeLock.timeLockShareA(observer, 15, share), std::chrono::seconds(20));
    EXPECT_EQ(locked.round(), 657413);
    Json release = releaseJson(w, formatIso8601Utc(locked.notBefore()));
    const Bytes ciphertext = base64UrlDecodeCanonical(locked.ciphertext()).value();
    release["share_a"]["material_format"] = locked.scheme();
    release["share_a"]["ciphertext_base64url"] = locked.ciphertext();
    release["share_a"]["ciphertext_sha256"] = sha(ciphertext);
    return release;
  }

  FakeDrandRelay relay_;
  FakeClock clock_;
  VirtualScheduler scheduler_;
  QtHttpClient http_;
};

TEST_F(Level2RealTimeLock, AtTheRoundTimeTheRecoveryOpensShareAWithThePublishedBeacon) {
  ASSERT_NE(std::getenv("ZELVANE_TLOCK_LIBRARY"), nullptr);
  World w;
  auto timeLock = provider();
  ScriptedSteps steps(w);
  steps.release = lockAtOnboarding(w, *timeLock);
  steps.timeLock = timeLock.get();

  clock_.set(parseIso8601(kRoundTime).value());
  ASSERT_EQ(run(steps, requestFor(steps)), "ok");
  EXPECT_EQ(steps.writtenKey, std::optional<Bytes>(w.ownerKey)) << "Share A from the beacon rebuilt the key";
  EXPECT_EQ(steps.writtenGeneration, 2);
  EXPECT_EQ(relay_.requestTargets(),
            (std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest", "/v2/beacons/quicknet/rounds/657413"}));
  expectAllDisposed(steps);
}

TEST_F(Level2RealTimeLock, OneSecondEarlierShareAIsNotOpenedAndShareBIsWiped) {
  ASSERT_NE(std::getenv("ZELVANE_TLOCK_LIBRARY"), nullptr);
  World w;
  auto timeLock = provider();
  ScriptedSteps steps(w);
  steps.release = lockAtOnboarding(w, *timeLock);
  steps.timeLock = timeLock.get();

  clock_.set(parseIso8601(kRoundTimeEarlier).value());
  EXPECT_EQ(run(steps, requestFor(steps)),
            "VaultTimeLockProviderUnavailableException: The quicknet time-lock is not currently openable.");
  EXPECT_EQ(relay_.requestCount(), 1u) << "no beacon fetch";
  ASSERT_EQ(steps.holders.size(), 1u);
  EXPECT_TRUE(steps.holders[0]->isDisposed()) << "Share B wiped";
  EXPECT_FALSE(steps.called("material"));
  EXPECT_FALSE(steps.writtenKey.has_value());
}

TEST(Z7Level2OwnerKeyRecovery, InterruptedAfterTheContinuationASecondCallFinishesFromIt) {
  World w;
  ScriptedSteps steps(w);
  steps.commitFailure = true;
  ASSERT_EQ(run(steps, requestFor(steps)), "Bad state: connection lost");
  ASSERT_TRUE(steps.written) << "the continuation was stored before the commit";
  EXPECT_FALSE(steps.writtenKey.has_value());
  expectAllDisposed(steps);

  // The next call: the server holds the prepared candidate, the store the continuation.
  const Json op = level2Operation("KA_CANDIDATE_PREPARED");
  steps.operation = op;
  steps.resume = F::resume(op, steps.candidateReadback, nullptr);
  steps.commitFailure = false;
  steps.calls.clear();
  steps.holders.clear();
  const Z7Level2CandidateContinuation stored = *steps.written;
  steps.written.reset();
  ZelvaneZ7CurrentOwnerKeyMaterial committed = w.current;
  committed.ownerKeyId = kCandidateKey;
  committed.generation = 2;
  committed.sourceOperationId = F::kOperation;
  committed.wrapper = stored.fields().encodedOwnerKeyWrapper;
  committed.wrapperSha256 = stored.fields().wrapperSha256;
  committed.passwordKdfSha256 = stored.fields().passwordKdfSha256;
  committed.factorCommitmentSha256 = stored.fields().ownerRecoveryShareARegistration.fields().factorCommitmentSha256;
  committed.authIntentSha256 = kLevel2AuthIntent;
  steps.committed = committed;

  ASSERT_EQ(run(steps, requestFor(steps, stored)), "ok");
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"operation", "material", "resume", "commit", "material"}));
  EXPECT_FALSE(steps.writtenKey.has_value()) << "no CURRENT written from a continuation";
  EXPECT_FALSE(steps.written.has_value()) << "the continuation is not written again";
  EXPECT_TRUE(steps.holders.empty()) << "no share opened";
}

// ----- continuation path -----

// The continuation of the candidate that F::candidateResumeFor describes.
Z7Level2CandidateContinuation::Fields continuationFields(const ScriptedSteps& steps) {
  const Json op = level2Operation("KA_CANDIDATE_PREPARED");
  const auto candidate =
      ZelvaneZ7OwnerKeyOperationResume::fromJson(F::resume(op, candidateJson(op), nullptr), F::kUser, false)
          .candidate.value();
  ZelvaneZ7OwnerRecoveryShareARegistration::Fields r;
  r.registrationId = kRegistration;
  r.authorityGeneration = 2;
  r.currentVerifierSha256 = candidate.rekeyVerifierSha256();
  r.factorCommitmentSha256 = candidate.factorCommitmentSha256();
  r.packageRootSha256 = candidate.packageRootSha256();
  r.deathMaterialRootSha256 = candidate.deathMaterialRootSha256();
  r.timeLockCiphertextBase64Url = base64UrlEncodeUnpadded(filled(64, 0, 1));
  r.timeLockRound = kRound;
  r.shareACommitmentSha256 = sha(steps.world.shareA);
  r.registrationReceiptSha256 = F::digest("registration-receipt");
  r.registeredAt = UtcInstant::fromSeconds(1693479603);
  return {.userId = F::kUser,
          .recoveryAuthorizationId = kRecovery,
          .operationId = F::kOperation,
          .idempotencyKey = F::kIdempotencyKey,
          .currentGeneration = 1,
          .candidateGeneration = 2,
          .candidateAuthorityOwnerKeyId = kCandidateKey,
          .derivedOwnerKeyId = z7OwnerKeyId(steps.world.ownerKey),
          .encodedOwnerKeyWrapper = candidate.wrapper(),
          .wrapperSha256 = candidate.wrapperSha256(),
          .passwordKdfSha256 = candidate.passwordKdfSha256(),
          .packageRootSha256 = candidate.packageRootSha256(),
          .deathMaterialRootSha256 = candidate.deathMaterialRootSha256(),
          .authIntentSha256 = candidate.authIntentSha256(),
          .z7IntentSha256 = kLevel2Intent,
          .authorityBindingSha256 = kBinding,
          .candidateVerifierSha256 = candidate.rekeyVerifierSha256(),
          .ownerRecoveryShareARegistration = ZelvaneZ7OwnerRecoveryShareARegistration(r)};
}

// The committed CURRENT material of that candidate.
ZelvaneZ7CurrentOwnerKeyMaterial committedOf(const Z7Level2CandidateContinuation::Fields& c) {
  ZelvaneZ7CurrentOwnerKeyMaterial m;
  m.ownerKeyId = kCandidateKey;
  m.generation = 2;
  m.sourceOperationId = F::kOperation;
  m.wrapper = c.encodedOwnerKeyWrapper;
  m.wrapperSha256 = c.wrapperSha256;
  m.factorReference = F::kFactorReference;
  m.factorCommitmentSha256 = c.ownerRecoveryShareARegistration.fields().factorCommitmentSha256;
  m.passwordKdfSha256 = c.passwordKdfSha256;
  m.rekeyVerifierPublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  m.rekeyVerifierSha256 = c.candidateVerifierSha256;
  m.packageRootSha256 = c.packageRootSha256;
  m.deathMaterialRootSha256 = c.deathMaterialRootSha256;
  m.authIntentSha256 = c.authIntentSha256;
  return m;
}

// CURRENT before the commit, as the continuation names it.
ZelvaneZ7CurrentOwnerKeyMaterial beforeCommitOf(const Z7Level2CandidateContinuation::Fields& c) {
  ZelvaneZ7CurrentOwnerKeyMaterial m = committedOf(c);
  m.ownerKeyId = "1e2d3c4b-5a69-4788-9a6b-5c4d3e2f1a00";
  m.generation = 1;
  return m;
}

struct ContinuationRun {
  World w;
  ScriptedSteps steps{w};
  Z7Level2CandidateContinuation::Fields fields = continuationFields(steps);

  ContinuationRun() {
    steps.written = std::nullopt;
    steps.committed = committedOf(fields);
    steps.world.current = beforeCommitOf(fields);
  }
  std::string go() { return run(steps, requestFor(steps, Z7Level2CandidateContinuation(fields))); }
};

const std::vector<std::string> kReleaseCalls = {
    "installation", "authorize:", "prepare:", "ka:", "finalizeRelease:", "shareB:", "shareA:", "recombine"};

void expectNoReleaseNoShareNoCurrent(const ScriptedSteps& steps) {
  for (const std::string& call : steps.calls) {
    for (const std::string& forbidden : kReleaseCalls) {
      EXPECT_NE(call.rfind(forbidden, 0), 0u) << call;
    }
    EXPECT_NE(call, "writeCurrent");
    EXPECT_NE(call, "writeContinuation");
  }
  EXPECT_TRUE(steps.holders.empty());
}

TEST(Z7Level2OwnerKeyRecovery, ACommittedContinuationIsVerifiedWithoutReleaseOrCurrentWrite) {
  ContinuationRun r;
  r.steps.operation = level2Operation("COMMITTED");
  // The commit already happened: the first material read gives the committed one.
  r.steps.world.current = committedOf(r.fields);
  ASSERT_EQ(r.go(), "ok");
  EXPECT_EQ(r.steps.calls, (std::vector<std::string>{"operation", "material"}));
  expectNoReleaseNoShareNoCurrent(r.steps);
}

TEST(Z7Level2OwnerKeyRecovery, APreparedContinuationResumesCommitsAndVerifies) {
  ContinuationRun r;
  const Json op = level2Operation("KA_CANDIDATE_PREPARED");
  r.steps.operation = op;
  r.steps.resume = F::resume(op, candidateJson(op), nullptr);
  ASSERT_EQ(r.go(), "ok");
  EXPECT_EQ(r.steps.calls, (std::vector<std::string>{"operation", "material", "resume", "commit", "material"}));
  expectNoReleaseNoShareNoCurrent(r.steps);
}

TEST(Z7Level2OwnerKeyRecovery, AReservedContinuationReReservesCompletesAndFinalizes) {
  ContinuationRun r;
  const Json reserved = level2Operation("RESERVED");
  const Json prepared = level2Operation("KA_CANDIDATE_PREPARED");
  r.steps.operation = reserved;
  r.steps.resume = F::resume(reserved, nullptr, nullptr);
  r.steps.resumeAfterFinalize = F::resume(prepared, candidateJson(prepared), nullptr);
  r.steps.reservedFactor = r.fields.ownerRecoveryShareARegistration.fields().factorCommitmentSha256;
  ASSERT_EQ(r.go(), "ok");
  const std::vector<std::string> expected = {
      "operation",
      "material",
      "resume",
      "reserveFactor:reserveValidation",
      "complete:" + r.fields.wrapperSha256 + ",c2VydmVyLW5vbmNlLTE2Yg,2026-12-19T10:00:00.000Z,no-proof",
      "finalizePrepared:" + r.fields.encodedOwnerKeyWrapper,
      "resume",
      "commit",
      "material"};
  EXPECT_EQ(r.steps.calls, expected);
  ASSERT_TRUE(r.steps.completed);
  const auto& v = *r.steps.completed;
  EXPECT_EQ(v.authIntentSha256, r.fields.authIntentSha256);
  EXPECT_EQ(v.authorityBindingSha256, kBinding);
  EXPECT_EQ(v.candidateVerifierSha256, r.fields.candidateVerifierSha256);
  EXPECT_EQ(v.z7IntentSha256, kLevel2Intent);
  EXPECT_EQ(v.passwordKdfSha256, r.fields.passwordKdfSha256);
  EXPECT_EQ(v.packageRootSha256, r.fields.packageRootSha256);
  EXPECT_EQ(v.deathMaterialRootSha256, r.fields.deathMaterialRootSha256);
  EXPECT_EQ(v.purpose, KeyAuthorityPurpose::level2Recovery);
  ASSERT_TRUE(v.failureObserver);
  EXPECT_EQ(v.failureObserver->stage(), ZelvaneAuthFlowStage::z7CompletionValidation);
  expectNoReleaseNoShareNoCurrent(r.steps);
}

TEST(Z7Level2OwnerKeyRecovery, TheContinuationPathRefusesAsATable) {
  using Fields = Z7Level2CandidateContinuation::Fields;
  struct Row {
    std::string name;
    std::function<void(ContinuationRun&)> change;
    std::string message;
  };
  const std::string another = kZ7Level2ContinuationOfAnotherRecovery;
  const std::string opMismatch = kZ7Level2OperationMismatch;
  auto field = [](std::function<void(Fields&)> f) { return [f](ContinuationRun& r) { f(r.fields); }; };
  auto prepared = [](ContinuationRun& r) {
    const Json op = level2Operation("KA_CANDIDATE_PREPARED");
    r.steps.operation = op;
    r.steps.resume = F::resume(op, candidateJson(op), nullptr);
  };
  const std::vector<Row> rows = {
      {"another recovery authorization", field([](Fields& f) { f.recoveryAuthorizationId = F::kReceipt; }), another},
      {"another user", field([](Fields& f) { f.userId = F::kReceipt; }), another},
      {"another operation", field([](Fields& f) { f.operationId = F::kReceipt; }), another},
      {"another idempotency key", field([](Fields& f) { f.idempotencyKey = F::kReceipt; }), another},
      {"another candidate authority", field([](Fields& f) { f.candidateAuthorityOwnerKeyId = F::kReceipt; }), another},
      {"another binding", field([](Fields& f) { f.authorityBindingSha256 = F::digest("x"); }), another},
      {"another auth intent", field([](Fields& f) { f.authIntentSha256 = F::digest("x"); }), another},
      {"another intent", field([](Fields& f) { f.z7IntentSha256 = F::digest("x"); }), another},
      {"operation of another purpose", [](ContinuationRun& r) { r.steps.operation["purpose"] = "password-rekey"; },
       opMismatch},
      {"operation of another idempotency key",
       [](ContinuationRun& r) { r.steps.operation["idempotency_key"] = F::kReceipt; }, opMismatch},
      {"operation of other generations",
       [](ContinuationRun& r) {
         r.steps.operation["current_generation"] = 2;
         r.steps.operation["candidate_generation"] = 3;
       },
       opMismatch},
      {"operation on hold",
       [](ContinuationRun& r) {
         r.steps.operation["state"] = "SAFETY_HOLD";
         r.steps.operation["safety_hold_from_state"] = "KA_CANDIDATE_PREPARED";
       },
       kZ7Level2SafetyHold},
      {"CURRENT of another generation before the commit",
       [prepared](ContinuationRun& r) {
         prepared(r);
         r.steps.world.current.generation = 3;
       },
       kZ7Level2ContinuationNotCurrent},
      {"CURRENT of another package root before the commit",
       [prepared](ContinuationRun& r) {
         prepared(r);
         r.steps.world.current.packageRootSha256 = F::digest("x");
       },
       kZ7Level2ContinuationNotCurrent},
      {"no operation to resume",
       [](ContinuationRun& r) { r.steps.operation = level2Operation("KA_CANDIDATE_PREPARED"); },
       kZ7Level2ResumeUnavailable},
      {"re-reserved factor of another commitment",
       [](ContinuationRun& r) {
         const Json reserved = level2Operation("RESERVED");
         r.steps.operation = reserved;
         r.steps.resume = F::resume(reserved, nullptr, nullptr);
         r.steps.reservedFactor = F::digest("other-factor");
       },
       kZ7Level2FactorReservationMismatch},
      {"committed material of another wrapper",
       [](ContinuationRun& r) {
         r.steps.world.current = committedOf(r.fields);
         r.steps.world.current.wrapperSha256 = F::digest("x");
       },
       kZ7Level2CommittedMismatch},
      {"committed material of another source operation",
       [](ContinuationRun& r) {
         r.steps.world.current = committedOf(r.fields);
         r.steps.world.current.sourceOperationId = F::kReceipt;
       },
       kZ7Level2CommittedMismatch},
      {"committed material of another factor",
       [](ContinuationRun& r) {
         r.steps.world.current = committedOf(r.fields);
         r.steps.world.current.factorCommitmentSha256 = F::digest("x");
       },
       kZ7Level2CommittedMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ContinuationRun r;
    row.change(r);
    EXPECT_EQ(r.go(), row.message);
    expectNoReleaseNoShareNoCurrent(r.steps);
  }
}

TEST(Z7Level2OwnerKeyRecovery, ACandidateReadbackOtherThanTheContinuationIsRefused) {
  ContinuationRun r;
  const Json op = level2Operation("KA_CANDIDATE_PREPARED");
  r.steps.operation = op;
  F::Candidate other = level2Candidate();
  other.passwordKdfSha256 = F::digest("other-kdf");
  r.steps.resume = F::resume(op, F::candidateResumeFor(op, F::kUser, other), nullptr);
  EXPECT_EQ(r.go(), kZ7Level2CandidateReadbackMismatch);
  EXPECT_FALSE(r.steps.called("commit"));
}

TEST(Z7Level2OwnerKeyRecovery, A503ForCurrentIsToleratedOnlyWhileHetznerActivated) {
  struct Row {
    std::string state;
    int status;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"HETZNER_ACTIVATED", 503, "ok"},
      {"KA_CANDIDATE_PREPARED", 503, "ZelvaneApiException"},
      {"HETZNER_ACTIVATED", 500, "ZelvaneApiException"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state + " " + std::to_string(row.status));
    ContinuationRun r;
    const Json op = level2Operation(row.state);
    r.steps.operation = op;
    r.steps.resume = F::resume(op, candidateJson(op), nullptr);
    r.steps.materialFailure = row.status;
    const std::string outcome = r.go();
    if (row.outcome == "ok") {
      EXPECT_EQ(outcome, "ok");
      EXPECT_TRUE(r.steps.called("commit")) << "the 503 was tolerated and the commit ran";
    } else {
      EXPECT_NE(outcome.find(row.outcome), std::string::npos) << outcome;
      EXPECT_FALSE(r.steps.called("commit"));
    }
  }
}

}  // namespace
}  // namespace zelvane
