// Level-2 recovery from end to end on virtual time: an owner onboards on one
// installation, Share A time-locked through the real time-lock library and the
// drand relay; fifteen days later a new installation (its own secure store,
// recipient key and device signing key) gets both shares released, opens
// Share B (sealed by the fake Key Authority from the live factor it holds) with
// the real native bridge and Share A with the relay's real beacon, rebuilds the
// owner key and commits it, re-wrapped under a new password, as generation 2.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/app_server/fake_z7_level2_routes.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

// The recovery happens at the second of these instants or one second before it. That single second
// separates a lock that opens from one that does not.
constexpr char kOnboardedAt[] = "2023-08-31T11:00:03Z";
constexpr char kRoundTime[] = "2023-09-15T11:00:03Z";
constexpr char kOneSecondEarly[] = "2023-09-15T11:00:02Z";
// Both rounds follow from the instants above; the arithmetic test below ties them together, so a
// change to one constant shows there first.
constexpr std::int64_t kLatestAtOnboarding = 225413;
constexpr std::int64_t kShareARound = 657413;
constexpr char kOldPassword[] = "correct horse battery staple";
constexpr char kNewPassword[] = "Correct-Horse-Battery-9";
// These ids are used twice, in recoveryRequest() and in the routes' binding. Both sides must name
// the same operation or the release is refused.
constexpr char kLevel2Operation[] = "7a000000-0000-4000-8000-000000000204";
constexpr char kLevel2Idempotency[] = "7a000000-0000-4000-8000-000000000205";
constexpr char kLevel2Authority[] = "7a000000-0000-4000-8000-000000000206";
constexpr char kRecoveryAuthorization[] = "7a000000-0000-4000-8000-0000000000d1";

std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }
// For the constants above. value() throws on a text that does not parse, so a typing error ends
// the test at once.
UtcInstant at(const char* text) { return parseIso8601(text).value(); }

// A plain function and not a lambda, so there is no closure that could end before the coroutine
// does. It copies the bytes while the holder lends them, and the copy stays readable after the
// holder is disposed.
QCoro::Task<Bytes> copyOf(std::span<std::uint8_t> bytes) { co_return Bytes(bytes.begin(), bytes.end()); }

// Share B as the level-2 split defines it, written here from its published
// lines: HKDF-SHA256 of the live factor, salt = SHA-256 of the label, owner
// and authority-generation lines, info the share's label, 32 bytes.
Bytes expectedShareB(const Bytes& liveFactor, std::int64_t generation) {
  // For generation 1 the text ends in "authority-generation:1" and a newline, and that newline is
  // hashed too. As the generation is part of the salt, one and the same factor gives a different
  // share for another generation.
  const std::string salt = std::string("zelvane.z7.level2-share-b.salt.v1\nowner:") + kKaOwnerId +
                           "\nauthority-generation:" + std::to_string(generation) + "\n";
  // Derived here and not through the production split, so an error there would show as a
  // difference and not appear on both sides.
  return hkdfSha256(liveFactor, sha256(bytesOf(salt)), bytesOf("zelvane.z7.level2-owner-recovery-share-b.v1"), 32);
}

// The production steps of the recovery, with every share and key holder they
// hand out kept here, and the bytes of each share read as it is opened.
class KeptLevel2Steps final : public Z7Level2RecoverySteps {
 public:
  // The inner steps work on this service and bridge, so both have to outlive this object. Calls
  // that hand out no holder go through unchanged, apart from the count in writeCurrent().
  KeptLevel2Steps(const Z7OwnerKeyOrchestrationService& service, KeyAuthorityBridge& bridge)
      : inner_(service, bridge) {}

  QCoro::Task<KeyAuthorityInstallationKey> resolveInstallationKey() override { return inner_.resolveInstallationKey(); }
  QCoro::Task<Z7OwnerKeyOperationAuthorization> authorizeOwnerKeyOperation(std::string recoveryAuthorizationId,
                                                                           std::string sessionToken,
                                                                           std::string stepUpAccessToken,
                                                                           std::string userId) override {
    return inner_.authorizeOwnerKeyOperation(recoveryAuthorizationId, sessionToken, stepUpAccessToken, userId);
  }
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::string stepUpAccessToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override {
    return inner_.prepareRelease(authorizationId, authorizationSignature, challengeId, sessionToken, stepUpAccessToken,
                                 targetSealingPublicJwk, targetSigningPublicKey, userId);
  }
  QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShare(
      bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint) override {
    return inner_.recoverOwnerKeyShare(allowExpiredReplay, bearerToken, canonicalBody, canonicalBodySha256,
                                       expectedDeviceKeyThumbprint);
  }
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeRelease(std::string authorizationId, Json keyAuthorityResponse,
                                                              std::string sessionToken, std::string stepUpAccessToken,
                                                              std::string userId) override {
    return inner_.finalizeRelease(authorizationId, keyAuthorityResponse, sessionToken, stepUpAccessToken, userId);
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openSealedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                std::string expectedClientInstallId,
                                                                KeyAuthoritySealedFactorResponse response) override {
    std::shared_ptr<SensitiveBytes> share =
        co_await inner_.openSealedShareB(observer, expectedClientInstallId, std::move(response));
    // Keeps the very holder that the recovery gets, not a copy. isDisposed() then tells what the
    // recovery did with it.
    shareB = share;
    // Read at once, because the recovery disposes the holder before the test can look at it.
    shareBBytes = co_await share->use(copyOf);
    co_return share;
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openReplayedShareB(ZelvaneAuthFlowFailureObserver& observer,
                                                                  std::string expectedClientInstallId,
                                                                  KeyAuthoritySealedFactorResponse response) override {
    // Counted before the opening is awaited, so an attempt that fails counts as well. Direct
    // openings do not touch this number.
    ++replayedOpenings;
    std::shared_ptr<SensitiveBytes> share =
        co_await inner_.openReplayedShareB(observer, expectedClientInstallId, std::move(response));
    shareB = share;
    shareBBytes = co_await share->use(copyOf);
    co_return share;
  }
  QCoro::Task<std::shared_ptr<SensitiveBytes>> openTimeLockedShareA(std::string ciphertext, std::string scheme,
                                                                    UtcInstant notBefore, std::int64_t round) override {
    // Written before the opening, so scheme, instant and round are known even when the time lock
    // refuses.
    shareAOpening = scheme + "|" + formatIso8601Utc(notBefore) + "|" + std::to_string(round);
    // If this throws, shareA stays null. The test one second before the round relies on that to
    // show that no Share A was ever handed out.
    std::shared_ptr<SensitiveBytes> share = co_await inner_.openTimeLockedShareA(ciphertext, scheme, notBefore, round);
    shareA = share;
    shareABytes = co_await share->use(copyOf);
    co_return share;
  }
  std::shared_ptr<SensitiveBytes> recombine(const std::string& shareASha256, const std::string& shareBSha256,
                                            ByteView a, ByteView b) override {
    // The rebuilt key is kept as the same holder too. It stays null when the recovery ends before
    // the recombination.
    ownerKey = inner_.recombine(shareASha256, shareBSha256, a, b);
    return ownerKey;
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getCurrentOwnerKeyMaterial(std::string sessionToken,
                                                                           std::string userId) override {
    return inner_.getCurrentOwnerKeyMaterial(sessionToken, userId);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getOperationResume(std::string operationId, std::string sessionToken,
                                                                   std::string stepUpAccessToken,
                                                                   std::string userId) override {
    return inner_.getOperationResume(operationId, sessionToken, stepUpAccessToken, userId);
  }
  QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareCandidate(SensitiveBytes& key,
                                                            Z7CandidatePreparationRequest request) override {
    return inner_.prepareCandidate(key, std::move(request));
  }
  QCoro::Task<void> commitPreparedCandidate(std::string keyAuthorityAccessToken, Z7PreparedOwnerKeyCandidate candidate,
                                            std::string sessionToken, std::string stepUpAccessToken,
                                            std::string userId) override {
    return inner_.commitPreparedCandidate(keyAuthorityAccessToken, std::move(candidate), sessionToken,
                                          stepUpAccessToken, userId);
  }
  QCoro::Task<void> writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation, SensitiveBytes& key,
                                 std::string userId) override {
    // Counts attempts to store the key as CURRENT, so zero means the recovery never got that far.
    ++currentWrites;
    return inner_.writeCurrent(authorityOwnerKeyId, generation, key, userId);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> readOperation(std::string operationId, std::string sessionToken,
                                                        std::string userId) override {
    return inner_.readOperation(operationId, sessionToken, userId);
  }
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFactor(
      std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
      ZelvaneZ7OwnerKeyOperation operation, std::string userId) override {
    return inner_.reserveCandidateFactor(keyAuthorityAccessToken, std::move(failureObserver), std::move(operation),
                                         userId);
  }
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(std::string keyAuthorityAccessToken,
                                                              Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
                                                              ZelvaneZ7OwnerKeyOperation operation,
                                                              KeyAuthoritySealedFactorResponse reservation) override {
    return inner_.completeCandidate(keyAuthorityAccessToken, std::move(values), std::move(operation),
                                    std::move(reservation));
  }
  QCoro::Task<void> finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt,
                                              std::string sessionToken, std::string userId) override {
    return inner_.finalizeCandidatePrepared(encodedOwnerKeyWrapper, std::move(receipt), sessionToken, userId);
  }

  // Null until the step that yields the holder has succeeded, so the set of filled holders shows
  // how far a recovery came.
  std::shared_ptr<SensitiveBytes> shareA;
  std::shared_ptr<SensitiveBytes> shareB;
  std::shared_ptr<SensitiveBytes> ownerKey;
  // Copies that outlive the holders; they let a test compare share bytes after the recovery has
  // disposed everything.
  Bytes shareABytes;
  Bytes shareBBytes;
  std::string shareAOpening;
  int replayedOpenings = 0;
  int currentWrites = 0;

 private:
  Z7ServiceLevel2RecoverySteps inner_;
};

// One installation of the app: its own secure store, native recipient key
// (behind the real bridge) and Ed25519 device signing key, enrolled at the
// fake Key Authority for the device the app server names; its Key Authority
// client, callbacks and owner-key store.
struct Installation {
  // The order in the body matters: the recipient key comes from the bridge, the enrolment needs
  // that key, and the client needs the signer. Several callbacks capture this, so an installation
  // must not be moved once built.
  Installation(KeyAuthorityHarness& h, std::shared_ptr<FakeZ7Level2AppServer> server, VaultTimeLockProvider& timeLock,
               std::uint8_t seedByte)
      : h(h), server(std::move(server)), timeLock(timeLock), seed(32, seedByte) {
    bridge = std::make_unique<NativeKeyAuthorityBridge>(
        std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel), h.scheduler.clock(), storage,
        timeLock);
    recipientKey = h.run(bridge->ensureRecipientKey(kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId));
    // The enrolment takes the recipient key as a P-256 point, so the two JWK coordinates are
    // decoded to bytes. value() throws if one of them is not canonical base64url.
    const Json& jwk = recipientKey.targetSealingPublicJwk;
    // Both installations use the same device id, device generation and install id. What tells them
    // apart is the signing seed and the recipient key, and these are what is enrolled here.
    h.fake.enrollDevice(
        {kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId, ed25519PublicKey(seed),
         P256PublicKey::fromJwkCoordinates(base64UrlDecodeCanonical(jwk.at("x").get<std::string>()).value(),
                                           base64UrlDecodeCanonical(jwk.at("y").get<std::string>()).value())});
    signer = std::make_unique<CallbackKeyAuthorityDeviceProofSigner>(
        kKaDeviceId, kKaDeviceGeneration,
        [this](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
          // Counts the proofs signed with this installation's key, so a test can show that the new
          // one signed for itself.
          ++signatures;
          // Signs with the seed whose public key was enrolled above. The two must stay a pair, or
          // the fake Key Authority could not match the proof to the device.
          co_return base64UrlEncodeUnpadded(ed25519Sign(seed, *transcript));
        },
        h.scheduler.clock(), random);
    client = std::make_unique<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, h.fake, *signer, h.receiptKey,
                                                  h.receiptKey, h.scheduler.clock());
    Z7KeyAuthorityCallbacks::Options options;
    options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
      co_return installationKey();
    };
    // Candidate factors are sealed to this installation's recipient key, so they are opened
    // through its own bridge and handed on as leases.
    options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                       std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
      return openLease(std::move(response), std::move(observer));
    };
    // In this body the plain name server means the parameter, which has been moved from; the
    // member needs this->. The client is passed without ownership and stays with this
    // installation.
    callbacks = Z7KeyAuthorityCallbacks::create(
        this->server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  KeyAuthorityInstallationKey installationKey() const {
    // Derived from the seed on each call, so the key given to the release is the one enrolled at
    // the Key Authority.
    const Bytes signing = ed25519PublicKey(seed);
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = base64UrlEncodeUnpadded(signing);
    key.signingKeySha256 = digestOf(signing);
    key.sealingPublicJwk = recipientKey.targetSealingPublicJwk;
    key.sealingKeySha256 = recipientKey.thumbprint;
    return key;
  }
  // The candidate factor, opened by the real bridge with this installation's
  // recipient key.
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openLease(
      KeyAuthoritySealedFactorResponse response, std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
    // The callbacks may give no observer, but the bridge takes one by reference. One without a
    // listener is made then, with the stage set to reading the recipient key.
    if (!observer) {
      observer = std::make_shared<ZelvaneAuthFlowFailureObserver>(nullptr, ZelvaneAuthFlowStage::z7RecipientReadKey);
    }
    std::unique_ptr<SensitiveBytes> factor = co_await bridge->openSealedFactor(*observer, kKaInstallId, response);
    ++leasesOpened;
    // The lease takes over the opened factor. Its device, expiry, commitment, reference and
    // generation come from the sealed answer, so it describes what was actually sealed; the
    // purpose is fixed to liveUnlock.
    co_return std::make_shared<KeyAuthorityFactorLease>(
        response.deviceId, response.expiresAt, std::move(factor), response.factorCommitmentSha256,
        response.factorReference, response.generation, response.ownerId, OwnerKeyPurpose::liveUnlock);
  }
  Z7OwnerKeyOrchestrationService service() {
    Z7OwnerKeyOrchestrationService::Options options;
    // Every call makes a new service over the same journal and store. What an interrupted service
    // has saved is therefore there for the next one, as after a restart of the app.
    options.operationJournal = journal;
    return Z7OwnerKeyOrchestrationService(server, callbacks, store, timeLock, random, options);
  }
  // The CURRENT key this installation stores for the authority and generation.
  std::optional<Bytes> current(const std::string& authority, std::int64_t generation) {
    // Only reads the key and ignores the write scheduler, so looking at CURRENT changes nothing in
    // the store.
    auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
      co_return co_await key.use(copyOf);
    };
    try {
      return h.run(store->withCurrentLease(kKaOwnerId, authority, generation, copy));
    } catch (const StateError&) {
      // A StateError is taken to mean that no CURRENT can be leased for this authority and
      // generation. Other exceptions pass through and fail the test.
      return std::nullopt;
    }
  }

  // The first three members are references to the world's objects. The rest are built in
  // declaration order, so channel must precede native, and storage must precede the store and the
  // journal made from it.
  KeyAuthorityHarness& h;
  std::shared_ptr<FakeZ7Level2AppServer> server;
  VaultTimeLockProvider& timeLock;
  Bytes seed;
  SystemSecureRandom random;
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, h.scheduler};
  // A store of its own: nothing the onboarded installation has saved can reach the new one, so a
  // key found there must come from the recovery.
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::unique_ptr<NativeKeyAuthorityBridge> bridge;
  KeyAuthorityRecipientKey recipientKey;
  std::unique_ptr<CallbackKeyAuthorityDeviceProofSigner> signer;
  std::unique_ptr<KeyAuthorityClient> client;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  int signatures = 0;
  int leasesOpened = 0;
};

// The owner's world: the fake Key Authority and app server on one virtual
// clock, the relay and the real time-lock library, the onboarded installation
// and, once asked for, the new one.
struct Level2World {
  Level2World() {
    // The members are built before this body runs, the old installation among them. It therefore
    // gets its recipient key and enrolment at the harness's starting time, and only then does the
    // clock go to the onboarding instant.
    h.scheduler.clock().set(at(kOnboardedAt));
    // Pairs the relay with the clock: this round is the latest one at kOnboardedAt, and the lock
    // counts its 15 days from it.
    relay.setLatestRound(kLatestAtOnboarding);
  }

  // Runs virtual time and, in between, the real event loop (the relay and the
  // key derivation's worker thread) until the task ends, at most 60 s.
  template <typename T>
  std::string drive(QCoro::Task<T> task) {
    // Only the end of the task or its failure text is reported. A result value is dropped, so a
    // task that has one to give writes it through a pointer, as openCommitted() does.
    const auto outcome = observe(std::move(task));
    // 3000 turns of 20 ms make the 60 s. The limit turns a task that never ends into the text "not
    // finished".
    for (int turn = 0; turn < 3000 && !outcome->done; ++turn) {
      h.scheduler.runUntilIdle();
      // Leaves before the next real wait of 20 ms if virtual time alone has finished the task.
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

  std::string onboard() {
    Z7OwnerKeyOrchestrationService service = old.service();
    // The 15 is the number of days Share A stays locked; at one round in 3 s that is 432000
    // rounds.
    return drive(service.initializeFreshOwnerKey(
        {}, 15, kOldPassword, [] {}, "session", kKaBearer, kKaOwnerId));
  }
  // at() throws when nothing has been committed as generation 1, so this is for use after a
  // successful onboard().
  std::string onboardingAuthority() const { return server->committed.at(1).ownerKeyId; }

  Installation& newInstallation() {
    // Built on first use, which in these tests comes after the clock has been moved to the
    // recovery. Later calls return the same installation, so a second attempt finds the store and
    // recipient key of the first. The seed byte differs from the old one's 0x5a.
    if (!fresh) fresh = std::make_unique<Installation>(h, server, provider, 0x6b);
    return *fresh;
  }
  Z7Level2RecoveryRequest recoveryRequest() {
    Z7Level2RecoveryRequest r;
    r.authorityBindingSha256 = kaDigest("level-2 recovery binding");
    r.keyAuthorityAccessToken = kKaBearer;
    r.candidateAuthorityOwnerKeyId = kLevel2Authority;
    r.idempotencyKey = kLevel2Idempotency;
    r.targetClientInstallId = kKaInstallId;
    // The continuation lives in the world and not in the service, so it survives a failed recovery
    // and is what the second call goes on from.
    r.readContinuation = [this]() -> QCoro::Task<std::optional<Z7Level2CandidateContinuation>> {
      ++continuationReads;
      if (!storedContinuation) co_return std::nullopt;
      // Parsed again from the stored text, so a field that is lost in the JSON form would be lost
      // here too.
      co_return Z7Level2CandidateContinuation::fromJson(parseJson(*storedContinuation, "continuation"));
    };
    r.newPassword = kNewPassword;
    r.operationId = kLevel2Operation;
    r.writeContinuation = [this](Z7Level2CandidateContinuation continuation) -> QCoro::Task<void> {
      const std::string text = writeJson(continuation.toJson());
      // Writing the same text again is accepted and counted; a different text is refused. A
      // recovery can so repeat its write but not exchange the candidate it has settled on.
      if (storedContinuation && *storedContinuation != text) throw StateError("continuation is immutable");
      storedContinuation = text;
      ++continuationWrites;
      co_return;
    };
    r.recoveryAuthorizationId = kRecoveryAuthorization;
    r.sessionToken = "session";
    r.stepUpAccessToken = kKaBearer;
    r.userId = kKaOwnerId;
    return r;
  }
  // The recovery on the new installation through its production steps, with
  // the holders kept in `steps`.
  std::string recover(KeptLevel2Steps*& kept) {
    Installation& target = newInstallation();
    // Kept as a member because the steps refer to it. A second recover() replaces the service
    // first and the steps right after it, with nothing run in between.
    service.emplace(target.service());
    steps = std::make_unique<KeptLevel2Steps>(*service, *target.bridge);
    // Set before the recovery starts, so the holders can be examined after a failure too. A
    // further recover() destroys these steps, and the pointer from the earlier call must not be
    // used again.
    kept = steps.get();
    return drive(recoverZ7Level2OwnerKey(*steps, recoveryRequest()));
  }
  // The same through the saga service's member.
  std::string recoverThroughService() {
    Installation& target = newInstallation();
    Z7OwnerKeyOrchestrationService s = target.service();
    // Goes through the service's own member, so no holder is kept and a test can judge by the
    // server, the store and the recorded calls alone.
    return drive(s.recoverLevel2OwnerKey(*target.bridge, recoveryRequest()));
  }

  // Giving the number of posts from before the recovery as `from` leaves the onboarding's requests
  // out of the list.
  std::vector<std::string> keyAuthorityActions(std::size_t from = 0) const {
    std::vector<std::string> actions;
    for (std::size_t i = from; i < h.fake.posts().size(); ++i) {
      actions.push_back(parseJson(textOf(h.fake.posts()[i].bodyAtArrival), "body").at("action").get<std::string>());
    }
    return actions;
  }

  // The order of the members is needed: provider uses http, the harness clock and the relay's
  // address, server uses h and routes, and old uses all of these while it is being built.
  KeyAuthorityHarness h;
  FakeDrandRelay relay;
  // The HTTP client has a scheduler of its own, so letting the harness scheduler run until idle
  // does not run the client's timers while a real request is under way.
  VirtualScheduler httpScheduler;
  QtHttpClient http{httpScheduler};
  // Reads the harness clock, so moving virtual time is what opens the lock. The environment
  // variable is tested before use because a std::string must not be made from a null pointer, and
  // this member is built before SetUp() can check it.
  NativeLibraryVaultTimeLockProvider provider{
      http, h.scheduler.clock(),
      VaultTimeLockProviderSettings{
          relay.baseUrl(),
          std::string(std::getenv("ZELVANE_TLOCK_LIBRARY") ? std::getenv("ZELVANE_TLOCK_LIBRARY") : "")}};
  FakeZ7Level2Routes routes;
  std::shared_ptr<FakeZ7Level2AppServer> server = std::make_shared<FakeZ7Level2AppServer>(h, routes);
  // The onboarded installation. It shares the server, the Key Authority and the time lock with the
  // new one, but not the store or the keys.
  Installation old{h, server, provider, 0x5a};
  std::unique_ptr<Installation> fresh;
  std::optional<Z7OwnerKeyOrchestrationService> service;
  std::unique_ptr<KeptLevel2Steps> steps;
  // Empty until the preparation stores the continuation; whether it is set decides which path the
  // next recovery takes.
  std::optional<std::string> storedContinuation;
  int continuationReads = 0;
  int continuationWrites = 0;
};

class Level2EndToEnd : public ::testing::Test, public Level2World {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("ZELVANE_TLOCK_LIBRARY"), nullptr);
    // The release answers must name the ids that recoveryRequest() sends. Tests that build a world
    // of their own do not pass through here and have to set the three values themselves.
    routes.binding.operationId = kLevel2Operation;
    routes.binding.idempotencyKey = kLevel2Idempotency;
    routes.binding.recoveryAuthorizationId = kRecoveryAuthorization;
  }
};

// quicknet: genesis 1692803367 (2023-08-23T15:09:27Z), one round every 3 s,
// round n at genesis + (n - 1) * 3. The onboarding instant is the relay's
// latest round; 15 days are 432000 rounds more.
TEST(Level2RoundArithmetic, FifteenDaysAfterRound225413IsRound657413At20230915T110003Z) {
  const std::int64_t genesis = 1692803367;
  EXPECT_EQ(formatIso8601Utc(UtcInstant::fromSeconds(genesis)), "2023-08-23T15:09:27.000Z");
  // Round 225413 lies 225412 steps after round 1: 225412 * 3 = 676236, and 1692803367 + 676236 =
  // 1693479603. Counting n instead of n - 1 steps would be 3 s late.
  EXPECT_EQ(at(kOnboardedAt).secondsSinceEpoch(), genesis + (kLatestAtOnboarding - 1) * 3);
  EXPECT_EQ(at(kOnboardedAt).secondsSinceEpoch(), 1693479603);
  EXPECT_EQ(15 * 86400 / 3, 432000);
  EXPECT_EQ(kLatestAtOnboarding + 432000, kShareARound);
  // 657412 * 3 = 1972236 on top of the genesis gives 1694775603, which is exactly 15 days or
  // 1296000 s after the onboarding.
  EXPECT_EQ(at(kRoundTime).secondsSinceEpoch(), genesis + (kShareARound - 1) * 3);
  EXPECT_EQ(at(kRoundTime).secondsSinceEpoch(), 1694775603);
  EXPECT_EQ(kShareARound, FakeDrandRelay::kBeaconRound) << "the relay serves the real beacon of this round";
}

TEST_F(Level2EndToEnd, TheOnboardingLocksShareAToTheRoundFifteenDaysOn) {
  ASSERT_EQ(onboard(), "ok") << h.fake.lastRefusal();
  EXPECT_EQ(server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(h.fake.owner(kKaOwnerId).authorityGeneration, 1);
  // Locking needs the latest round and nothing more. The beacon of the target round does not exist
  // yet at that time and is asked for at the opening.
  EXPECT_EQ(relay.requestTargets(), (std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest"}));
  ASSERT_EQ(server->shareARegistrations.size(), 1u);
  const Json& registration = server->shareARegistrations[0];
  EXPECT_EQ(registration.at("time_lock_round"), kShareARound);
  EXPECT_EQ(registration.at("drand_network"), "drand-quicknet");
  EXPECT_EQ(registration.at("authority_generation"), 1);
  // The virtual clock still stands at the onboarding instant, so the registration bears exactly
  // that time.
  EXPECT_EQ(registration.at("registered_at"), "2023-08-31T11:00:03.000Z");
  // What a later release hands out.
  EXPECT_EQ(routes.shareA.round, kShareARound);
  EXPECT_EQ(routes.shareA.notBefore, "2023-09-15T11:00:03.000Z");
  EXPECT_EQ(routes.shareA.materialFormat, "DRAND_QUICKNET_V1");
  EXPECT_TRUE(old.current(onboardingAuthority(), 1));
}

// Opens a committed wrapper the way an unlock does: the password's Argon2id
// contribution, the live factor the fake Key Authority holds for the
// generation, the owner-key context the material names. The owner key, or the
// failure's text.
struct OpenedWrapper {
  // Filled when the wrapper opened. Otherwise it stays empty and failure holds the text, so a test
  // can ask for the key alone.
  std::optional<Bytes> key;
  std::string failure;
};
OpenedWrapper openCommitted(Level2World& w, const ZelvaneZ7CurrentOwnerKeyMaterial& m, const std::string& password) {
  OpenedWrapper out;
  // Captures nothing and gets its input as parameters, since the coroutine is still running after
  // its first suspension. The result goes out through the pointer because drive() returns only a
  // text.
  auto open = [](Level2World* w, ZelvaneZ7CurrentOwnerKeyMaterial m, std::string password,
                 OpenedWrapper* out) -> QCoro::Task<void> {
    // The key derivation runs on a worker thread, so this has to be driven with the real event
    // loop; virtual time alone would not finish it. The parameters come from the wrapper itself.
    OwnerKeyPasswordContribution contribution =
        co_await deriveOwnerKeyPasswordContributionFromEnvelopeV2(m.wrapper, password);
    const FakeKeyAuthority::LiveFactor& factor = w->h.fake.owner(kKaOwnerId).liveFactors.at(m.generation);
    // The lease is made by hand from the factor in the fake Key Authority. It lasts 300 s from the
    // current virtual time, which keeps it valid for the opening that follows.
    KeyAuthorityFactorLease lease(kKaDeviceId,
                                  UtcInstant::fromSeconds(w->h.scheduler.clock().now().secondsSinceEpoch() + 300),
                                  std::make_unique<SensitiveBytes>(ByteView(factor.factor)), m.factorCommitmentSha256,
                                  m.factorReference, m.generation, kKaOwnerId, OwnerKeyPurpose::liveUnlock);
    // Must repeat the values the wrapper was made under: owner, generation, factor and password
    // KDF digest. The digest comes from the contribution just derived and not from the material.
    OwnerKeyContext context;
    context.ownerId = kKaOwnerId;
    context.generation = m.generation;
    context.factorReference = m.factorReference;
    context.factorCommitmentSha256 = m.factorCommitmentSha256;
    context.passwordKdfSha256 = contribution.passwordKdfSha256;
    context.purpose = OwnerKeyPurpose::liveUnlock;
    auto read = [](SensitiveBytes& key) -> QCoro::Task<Bytes> { co_return co_await key.use(copyOf); };
    out->key = co_await withOpenedOwnerKeyV2(read, m.wrapper, context, lease, w->h.scheduler.clock().now(),
                                             *contribution.contribution);
  };
  const std::string outcome = w.drive(open(&w, m, password, &out));
  // A wrong password ends here as a text and not as an exception, so the check with the old
  // password needs no catch.
  if (outcome != "ok") out.failure = outcome;
  return out;
}

// At the round time the new installation gets the owner key back: Share B as
// the Key Authority derives it from its generation-1 live factor, Share A
// through the beacon of round 657413, their XOR the onboarded key; the key is
// proved against CURRENT, re-wrapped under the new password, committed as
// generation 2 and stored as CURRENT there.
TEST_F(Level2EndToEnd, AtTheRoundTimeTheNewInstallationRebuildsTheKeyAndCommitsGenerationTwo) {
  ASSERT_EQ(onboard(), "ok") << h.fake.lastRefusal();
  // The key as the old installation stored it. The recovery itself never sees this copy; it is
  // there to compare with what the shares yield.
  const std::optional<Bytes> onboarded = old.current(onboardingAuthority(), 1);
  ASSERT_TRUE(onboarded);
  // Copied before the recovery, while generation 1 is the current one. Share B is derived from
  // this factor, not from the one that generation 2 brings.
  const Bytes factorOne = h.fake.owner(kKaOwnerId).liveFactors.at(1).factor;
  // Both counts mark where the recovery begins, so the onboarding's requests stay out of the
  // checks on order.
  const std::size_t postsBefore = h.fake.posts().size();
  const std::size_t callsBefore = server->calls.size();

  h.scheduler.clock().set(at(kRoundTime));
  // The recovery also locks a new Share A for generation 2, and that lock counts from the latest
  // round. Without this line the new lock would again end at round 657413.
  relay.setLatestRound(kShareARound);
  KeptLevel2Steps* kept = nullptr;
  ASSERT_EQ(recover(kept), "ok") << h.fake.lastRefusal();

  // The shares as opened, the key they make, and every holder disposed.
  const Bytes shareB = expectedShareB(factorOne, 1);
  // The opened bytes equal the share computed in this file, which ties release, sealing and
  // opening to the generation-1 factor.
  EXPECT_EQ(kept->shareBBytes, shareB);
  EXPECT_EQ(kept->shareAOpening, "DRAND_QUICKNET_V1|2023-09-15T11:00:03.000Z|657413");
  ASSERT_EQ(kept->shareABytes.size(), 32u);
  Bytes rebuilt(32);
  // Uses Share A as opened and Share B as computed here, so the onboarded key is reached without
  // the production recombination.
  for (std::size_t i = 0; i < 32; ++i) rebuilt[i] = kept->shareABytes[i] ^ shareB[i];
  EXPECT_EQ(rebuilt, *onboarded);
  EXPECT_EQ(kept->replayedOpenings, 0);
  // The recovery must dispose of its holders on success too; the key lives on only in the store.
  for (const auto& holder : {kept->shareA, kept->shareB, kept->ownerKey}) {
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isDisposed());
  }
  // The relay: the onboarding's latest round, the beacon of Share A's round,
  // then the latest round for the new generation's own Share A.
  EXPECT_EQ(relay.requestTargets(),
            (std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest", "/v2/beacons/quicknet/rounds/657413",
                                      "/v2/beacons/quicknet/rounds/latest"}));

  // The server and the Key Authority moved to generation 2.
  EXPECT_EQ(server->operation.at("operation_id"), kLevel2Operation);
  EXPECT_EQ(server->operation.at("purpose"), "level2-recovery");
  EXPECT_EQ(server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(h.fake.owner(kKaOwnerId).authorityGeneration, 2);
  // Candidates are kept under the operation's id, so this also shows that the Key Authority
  // committed this operation and no other.
  EXPECT_EQ(h.fake.owner(kKaOwnerId).candidates.at(kLevel2Operation).state, "COMMITTED");
  ASSERT_EQ(server->committed.count(2), 1u);
  const ZelvaneZ7CurrentOwnerKeyMaterial& one = server->committed.at(1);
  const ZelvaneZ7CurrentOwnerKeyMaterial& two = server->committed.at(2);
  EXPECT_EQ(two.ownerKeyId, kLevel2Authority);
  EXPECT_EQ(two.sourceOperationId, kLevel2Operation);
  // The verifier depends on the owner key alone. The wrapper and factor below change with the new
  // generation while the key stays, so the data protected by it need not be encrypted again.
  EXPECT_EQ(two.rekeyVerifierSha256, one.rekeyVerifierSha256) << "the same owner key";
  EXPECT_EQ(two.packageRootSha256, one.packageRootSha256);
  EXPECT_EQ(two.deathMaterialRootSha256, one.deathMaterialRootSha256);
  EXPECT_NE(two.wrapper, one.wrapper);
  EXPECT_NE(two.factorReference, one.factorReference);
  ASSERT_EQ(server->shareARegistrations.size(), 2u);
  EXPECT_EQ(server->shareARegistrations[1].at("authority_generation"), 2);
  // 657413 + 432000 = 1089413: the 15 days start again from the round at the time of recovery.
  EXPECT_EQ(server->shareARegistrations[1].at("time_lock_round"), kShareARound + 432000);

  // The new installation stores the key as CURRENT of generation 2, once.
  EXPECT_EQ(kept->currentWrites, 1);
  const std::optional<Bytes> stored = fresh->current(kLevel2Authority, 2);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *onboarded);
  // The new installation must not pretend to have held generation 1, neither under the old
  // authority nor, in the next line, under the new one.
  EXPECT_FALSE(fresh->current(onboardingAuthority(), 1));
  EXPECT_FALSE(fresh->current(kLevel2Authority, 1));
  EXPECT_GT(fresh->signatures, 0) << "the new installation signs with its own device key";

  // The continuation was written once, during the preparation, and names the
  // committed wrapper.
  EXPECT_EQ(continuationReads, 1);
  EXPECT_EQ(continuationWrites, 1);
  ASSERT_TRUE(storedContinuation);
  const Json continuation = parseJson(*storedContinuation, "continuation");
  EXPECT_EQ(continuation.at("current_generation"), 1);
  EXPECT_EQ(continuation.at("candidate_generation"), 2);
  // The stored wrapper is the one that was committed. After an interruption the recovery can
  // finish with this text and does not have to wrap the key anew.
  EXPECT_EQ(continuation.at("encoded_owner_key_wrapper"), two.wrapper);
  EXPECT_EQ(continuation.at("candidate_verifier_sha256"), one.rekeyVerifierSha256);

  // The order of the remote steps.
  std::vector<std::string> routesTaken;
  for (std::size_t i = callsBefore; i < server->calls.size(); ++i) routesTaken.push_back(server->calls[i].route);
  const std::string challenge = std::string("recoveryChallenge ") + kRecoveryAuthorization;
  ASSERT_GE(routesTaken.size(), 9u);
  // The challenge appears twice: once for the release and once more for the reservation. CURRENT
  // is read before the resume and the reservation, so a wrong key is found before anything is
  // reserved.
  EXPECT_EQ(std::vector<std::string>(routesTaken.begin(), routesTaken.begin() + 9),
            (std::vector<std::string>{challenge, "releasePrepare", "releaseFinalize", "material", "resume", challenge,
                                      "reserve", "heartbeat", "candidatePrepared"}));
  // The material is read a second time at the very end, after the commit. The steps between the
  // ninth and the last are left open here.
  EXPECT_EQ(routesTaken.back(), "material");
  const std::vector<std::string> actions = keyAuthorityActions(postsBefore);
  ASSERT_GE(actions.size(), 3u);
  // The share is recovered before a candidate is reserved, and the candidate is completed after
  // that.
  EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 3),
            (std::vector<std::string>{"recover_owner_key_share", "reserve_candidate", "complete_candidate"}));

  // Generation 2 opens with the new password and not with the old one.
  const OpenedWrapper withNew = openCommitted(*this, two, kNewPassword);
  ASSERT_TRUE(withNew.key) << withNew.failure;
  EXPECT_EQ(*withNew.key, *onboarded);
  // The old password gives another contribution, so the new wrapper must stay closed to it
  // although the owner key is the same.
  EXPECT_FALSE(openCommitted(*this, two, kOldPassword).key);
}

// One second before the round time Share A is not openable: the provider
// refuses before any beacon is fetched, the opened Share B is wiped, and
// nothing is read, reserved or written after it.
TEST_F(Level2EndToEnd, OneSecondEarlierShareAIsNotOpenableAndShareBIsWiped) {
  ASSERT_EQ(onboard(), "ok") << h.fake.lastRefusal();
  const Bytes factorOne = h.fake.owner(kKaOwnerId).liveFactors.at(1).factor;
  const std::size_t postsBefore = h.fake.posts().size();
  const std::size_t callsBefore = server->calls.size();

  // Only the clock is moved and the relay stays at the onboarding's round. The provider decides by
  // the time, which the request list below confirms: no beacon was asked for.
  h.scheduler.clock().set(at(kOneSecondEarly));
  KeptLevel2Steps* kept = nullptr;
  EXPECT_EQ(recover(kept),
            "VaultTimeLockProviderUnavailableException: The quicknet time-lock is not currently openable.");
  EXPECT_EQ(relay.requestTargets(), (std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest"}))
      << "only the onboarding's";
  // Share B had been opened with the Key Authority's bytes; now it is gone.
  EXPECT_EQ(kept->shareBBytes, expectedShareB(factorOne, 1));
  ASSERT_TRUE(kept->shareB);
  EXPECT_TRUE(kept->shareB->isDisposed());
  // A flag alone would not prove much; reading through the disposed holder must throw as well.
  EXPECT_THROW(h.run(kept->shareB->use(copyOf)), StateError) << "no byte of Share B is left to read";
  // The opening threw before a holder came back, so there was no Share A, and without it no
  // recombination and no owner key.
  EXPECT_FALSE(kept->shareA);
  EXPECT_FALSE(kept->ownerKey);

  std::vector<std::string> routesTaken;
  for (std::size_t i = callsBefore; i < server->calls.size(); ++i) routesTaken.push_back(server->calls[i].route);
  const std::string challenge = std::string("recoveryChallenge ") + kRecoveryAuthorization;
  // Both release calls succeed even before the round. The server gives out the locked Share A
  // early, and it is the time lock that keeps it closed. CURRENT is not read, as there is no key
  // to compare.
  EXPECT_EQ(routesTaken, (std::vector<std::string>{challenge, "releasePrepare", "releaseFinalize"}));
  EXPECT_EQ(keyAuthorityActions(postsBefore), (std::vector<std::string>{"recover_owner_key_share"}));
  EXPECT_EQ(kept->currentWrites, 0);
  EXPECT_EQ(continuationWrites, 0);
  EXPECT_EQ(h.fake.owner(kKaOwnerId).authorityGeneration, 1);
  EXPECT_FALSE(fresh->current(kLevel2Authority, 2));
}

// Interrupted after the continuation was stored (the shares and the key are
// disposed all the same), the recovery is called again through the saga
// service: it finishes the candidate from the continuation and the server's
// state, without the release, the shares or a CURRENT write.
TEST_F(Level2EndToEnd, InterruptedAfterTheContinuationASecondCallFinishesFromIt) {
  // A row arms one failure for the first call and names the state the server is left in. The four
  // states cover the way from the reservation to the finished commit.
  struct Row {
    const char* name;
    // Arms the interruption on the first call.
    std::function<void(FakeZ7Level2AppServer&)> interrupt;
    // The server's state when the first call stopped.
    std::string stoppedIn;
  };
  // Makes the exception anew for each use; its text is what the first call has to return, with the
  // prefix "Bad state: ".
  const auto stop = [] { return std::make_exception_ptr(StateError("stopped")); };
  const std::vector<Row> rows = {
      {"before the server takes the prepared candidate",
       [stop](FakeZ7Level2AppServer& s) { s.failNext("candidatePrepared", stop()); }, "RESERVED"},
      {"before the commit's first step", [stop](FakeZ7Level2AppServer& s) { s.failNext("context", stop()); },
       "KA_CANDIDATE_PREPARED"},
      {"before the new Share A is registered", [stop](FakeZ7Level2AppServer& s) { s.failNext("shareA", stop()); },
       "HETZNER_ACTIVATED"},
      {"before the readback after the commit",
       [stop](FakeZ7Level2AppServer& s) {
         // The material is read twice in a recovery, first for the CURRENT check. Arming the
         // failure at once would hit that first read, so it is armed when Share A is registered
         // and hits the readback after the commit.
         s.onCall = [&s, stop](const std::string& route) {
           if (route == "shareA") s.failNext("material", stop());
         };
       },
       "COMMITTED"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Level2World w;
    // This world is not the fixture's, so SetUp() has not bound its routes and the ids are set
    // again here.
    w.routes.binding.operationId = kLevel2Operation;
    w.routes.binding.idempotencyKey = kLevel2Idempotency;
    w.routes.binding.recoveryAuthorizationId = kRecoveryAuthorization;
    ASSERT_EQ(w.onboard(), "ok") << w.h.fake.lastRefusal();
    w.h.scheduler.clock().set(at(kRoundTime));
    w.relay.setLatestRound(kShareARound);
    Installation& target = w.newInstallation();
    // Armed after the onboarding, which registers a Share A of its own and would otherwise run
    // into the failure meant for the recovery.
    row.interrupt(*w.server);
    KeptLevel2Steps* kept = nullptr;
    EXPECT_EQ(w.recover(kept), "Bad state: stopped");
    // Taken off before the second call, so a route in that call cannot arm another failure.
    w.server->onCall = nullptr;
    for (const auto& holder : {kept->shareA, kept->shareB, kept->ownerKey}) {
      ASSERT_TRUE(holder);
      EXPECT_TRUE(holder->isDisposed());
    }
    // The key is stored as CURRENT only behind all four stopping points. Even where the server has
    // committed, the first call has not come that far.
    EXPECT_EQ(kept->currentWrites, 0);
    EXPECT_EQ(w.server->operation.at("state"), row.stoppedIn);
    ASSERT_TRUE(w.storedContinuation);
    EXPECT_EQ(w.continuationWrites, 1);
    EXPECT_FALSE(target.current(kLevel2Authority, 2));
    // Taken between the two calls, so the checks below concern the second one alone.
    const std::size_t relayBefore = w.relay.requestCount();
    const std::size_t callsBefore = w.server->calls.size();
    const std::size_t postsBefore = w.h.fake.posts().size();

    EXPECT_EQ(w.recoverThroughService(), "ok") << w.h.fake.lastRefusal();
    EXPECT_EQ(w.server->operation.at("state"), "COMMITTED");
    EXPECT_EQ(w.h.fake.owner(kKaOwnerId).authorityGeneration, 2);
    ASSERT_EQ(w.server->committed.count(2), 1u);
    // The second call commits the wrapper kept in the continuation. It has no owner key at hand
    // and could not make another.
    EXPECT_EQ(w.server->committed.at(2).wrapper,
              parseJson(*w.storedContinuation, "continuation").at("encoded_owner_key_wrapper"));
    EXPECT_EQ(w.continuationWrites, 1) << "the continuation is not written again";
    // This path never holds the owner key, so it has nothing to store. The server is at generation
    // 2 while this installation still has no CURRENT for it.
    EXPECT_FALSE(target.current(kLevel2Authority, 2)) << "the continuation path writes no CURRENT";
    EXPECT_FALSE(target.current(kLevel2Authority, 1));
    EXPECT_EQ(w.relay.requestCount(), relayBefore) << "no beacon, no new time lock";
    for (std::size_t i = callsBefore; i < w.server->calls.size(); ++i) {
      const std::string& route = w.server->calls[i].route;
      // rfind with position 0 returns 0 when the name starts with "release", so this one check
      // covers releasePrepare and releaseFinalize.
      EXPECT_NE(route.rfind("release", 0), 0u) << route;
      EXPECT_NE(route, "reserve");
    }
    for (const std::string& action : w.keyAuthorityActions(postsBefore)) {
      EXPECT_NE(action, "recover_owner_key_share");
    }
  }
}

// Stopped after the reservation but before the continuation, the next call
// takes the direct path again: the release is answered as a replay (Share B
// through the bridge's replay opening), the RESERVED operation is adopted
// without a new reservation, and the key ends as CURRENT of generation 2.
TEST_F(Level2EndToEnd, StoppedBeforeTheContinuationTheNextCallAdoptsTheReservedOperation) {
  ASSERT_EQ(onboard(), "ok") << h.fake.lastRefusal();
  const std::optional<Bytes> onboarded = old.current(onboardingAuthority(), 1);
  ASSERT_TRUE(onboarded);
  h.scheduler.clock().set(at(kRoundTime));
  relay.setLatestRound(kShareARound);
  // The heartbeat comes after the reservation and before the continuation is written, so failing
  // it leaves a RESERVED operation with nothing to continue from. It is armed after the
  // onboarding, so it meets the recovery.
  server->failNext("heartbeat", std::make_exception_ptr(StateError("stopped")));
  KeptLevel2Steps* kept = nullptr;
  EXPECT_EQ(recover(kept), "Bad state: stopped");
  EXPECT_EQ(server->operation.at("operation_id"), kLevel2Operation);
  EXPECT_EQ(server->operation.at("state"), "RESERVED");
  // Without a continuation the next call cannot finish from stored data and must rebuild the key
  // from the shares.
  EXPECT_FALSE(storedContinuation);
  for (const auto& holder : {kept->shareA, kept->shareB, kept->ownerKey}) {
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isDisposed());
  }
  EXPECT_EQ(kept->replayedOpenings, 0);
  const std::size_t callsBefore = server->calls.size();

  ASSERT_EQ(recover(kept), "ok") << h.fake.lastRefusal();
  // recover() makes new steps, so this count starts at 0 again and the 1 belongs to the second
  // call.
  EXPECT_EQ(kept->replayedOpenings, 1);
  // The replay gives the same Share B as a first release, since the Key Authority is still at
  // generation 1 with the same factor.
  EXPECT_EQ(kept->shareBBytes, expectedShareB(h.fake.owner(kKaOwnerId).liveFactors.at(1).factor, 1));
  std::vector<std::string> routesTaken;
  for (std::size_t i = callsBefore; i < server->calls.size(); ++i) routesTaken.push_back(server->calls[i].route);
  const std::string challenge = std::string("recoveryChallenge ") + kRecoveryAuthorization;
  ASSERT_GE(routesTaken.size(), 7u);
  // Compared with an uninterrupted recovery, the second challenge and the reserve are absent
  // between resume and heartbeat: the operation found by the resume is used as it stands.
  EXPECT_EQ(std::vector<std::string>(routesTaken.begin(), routesTaken.begin() + 7),
            (std::vector<std::string>{challenge, "releasePrepare", "releaseFinalize", "material", "resume", "heartbeat",
                                      "candidatePrepared"}))
      << "no second reservation";
  EXPECT_EQ(server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(h.fake.owner(kKaOwnerId).authorityGeneration, 2);
  // The first call stopped before writing, so this one write belongs to the second call.
  EXPECT_EQ(continuationWrites, 1);
  // Unlike a recovery finished from a continuation, this one had the key in hand and therefore
  // stores it as CURRENT.
  const std::optional<Bytes> stored = fresh->current(kLevel2Authority, 2);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *onboarded);
}

// A CURRENT that names another verifier than the rebuilt key's: the recovery
// stops before the candidate, with both shares and the key disposed.
TEST_F(Level2EndToEnd, ACurrentOfAnotherKeyStopsTheRecoveryBeforeTheCandidate) {
  ASSERT_EQ(onboard(), "ok") << h.fake.lastRefusal();
  h.scheduler.clock().set(at(kRoundTime));
  relay.setLatestRound(kShareARound);
  // Only the verifier's digest is changed. The shares and their commitments stay right, so
  // release, opening and recombination all succeed and the comparison with CURRENT is what
  // refuses.
  server->currentMaterial->rekeyVerifierSha256 = kaDigest("another owner key's verifier");
  const std::size_t callsBefore = server->calls.size();
  KeptLevel2Steps* kept = nullptr;
  EXPECT_EQ(recover(kept), std::string("Z7OwnerKeyOrchestrationException: ") + kZ7Level2NotCurrentOwnerKey);
  // All three holders exist here because the refusal comes after the recombination, and all must
  // be disposed on this way out too.
  for (const auto& holder : {kept->shareA, kept->shareB, kept->ownerKey}) {
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isDisposed());
  }
  std::vector<std::string> routesTaken;
  for (std::size_t i = callsBefore; i < server->calls.size(); ++i) routesTaken.push_back(server->calls[i].route);
  // The list ends with the material: no resume, no second challenge and no reservation, so the
  // server has no operation to clear up afterwards.
  EXPECT_EQ(routesTaken, (std::vector<std::string>{std::string("recoveryChallenge ") + kRecoveryAuthorization,
                                                   "releasePrepare", "releaseFinalize", "material"}));
  EXPECT_EQ(continuationWrites, 0);
  EXPECT_EQ(kept->currentWrites, 0);
  EXPECT_EQ(h.fake.owner(kKaOwnerId).authorityGeneration, 1);
}

}  // namespace
}  // namespace zelvane
