/*
 * Tests a bridge that keeps recipient keys on the platform side and opens sealed factors with
 * them, using fakes for the method channel, secure store and time-lock provider, all on a virtual
 * scheduler. The fixture joins these so that a case can ensure a key, seal a response to it, open
 * it through the bridge and compare the failure text or bytes. The fakes outlive a rebuilt bridge,
 * so native keys, call counts and closure fences carry over while the bridge's own record of
 * active installations starts empty. Many cases also compare native call counts, to show that a
 * refusal came before the platform was reached. The last test runs a factor lease against a fake
 * Key Authority and opens the result.
 */
#include "app/key_authority/native/native_key_authority_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/key_authority/z7_sealed_factor_test_support.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using namespace test;

constexpr char kOwner[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Differs from kOwner only in the last digit, so a comparison that stops short of the full id
// would be caught. kOtherInstall relates to kInstall in the same way.
constexpr char kOtherOwner[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e";
constexpr char kDevice[] = "11111111-2222-4333-8444-555555555555";
constexpr char kInstall[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr char kOtherInstall[] = "66666666-7777-4888-9999-aaaaaaaaaaab";
constexpr char kOperation[] = "7a000000-0000-4000-8000-0000000000a1";
constexpr char kIdempotency[] = "7a000000-0000-4000-8000-0000000000a2";
constexpr char kChallenge[] = "7a000000-0000-4000-8000-0000000000b1";
constexpr char kKeyReference[] = "7a000000-0000-4000-8000-0000000000c1";
// Unix seconds at which the virtual clock starts. The expiries made by response() are offsets from
// it.
constexpr std::int64_t kStart = 1'772'366'400;

// The texts below are compared whole with what outcomeOf returns, so a changed message in the
// bridge has to be changed here too.
const std::string kDisposed = "Bad state: Key Authority bridge has been disposed.";
const std::string kPurged = "KeyAuthorityBridgeException: The Z7 recipient key was purged during account closure.";
const std::string kNotActive = "KeyAuthorityBridgeException: The native recipient identity is not active.";
const std::string kOperationFailed =
    "Z7NativeKeyAuthorityRecipientException: Native Key Authority recipient operation failed.";

// Names one native key by owner, device, installation and generation. The device is fixed, and
// install comes before generation in the call although the bridge's methods take them the other
// way round.
std::string transcriptOf(std::int64_t generation, const std::string& owner = kOwner,
                         const std::string& install = kInstall) {
  return FakeKeyAuthorityRecipientNative::transcriptOf(owner, kDevice, install, generation);
}

template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
  // Drops the result so that a task of any type can run as Task<void>; a failure still passes
  // through the await to the caller.
  co_await std::move(task);
}

// Runs `task` and answers its failure text, or "done".
template <typename T>
std::string outcomeOf(VirtualScheduler& scheduler, QCoro::Task<T> task) {
  // Zelvane failures come back as their bare text. Other exceptions get a prefix, so one of an
  // unexpected type cannot match an expected message.
  try {
    scheduler.runTaskUntilIdle(discard(std::move(task)));
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "done";
}

// Shared fixture for the bridge tests. The helpers fill in one owner, device and installation, so
// a test names only what it varies, mostly the device generation.
class BridgeTest : public ::testing::Test {
 protected:
  // The bridge is built in the constructor body because by then all members it is given, such as
  // the channel, storage and timeLock, have been constructed.
  BridgeTest() { resetBridge(); }

  // Replaces only the bridge. Keys in the native fake, entries in the store and call counters
  // stay, so a loop that calls this must compare counters as differences.
  void resetBridge() {
    bridge = std::make_unique<NativeKeyAuthorityBridge>(
        std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel), scheduler.clock(), storage, timeLock);
  }

  QCoro::Task<KeyAuthorityRecipientKey> ensure(std::int64_t generation, const std::string& owner = kOwner,
                                               const std::string& install = kInstall) {
    return bridge->ensureRecipientKey(owner, kDevice, generation, install);
  }
  QCoro::Task<KeyAuthorityRecipientKey> read(std::int64_t generation, const std::string& owner = kOwner,
                                             const std::string& install = kInstall) {
    return bridge->readRecipientKey(owner, kDevice, generation, install);
  }
  QCoro::Task<void> remove(std::int64_t generation, const std::string& owner = kOwner,
                           const std::string& install = kInstall) {
    return bridge->deleteInstallationKey(owner, kDevice, generation, install);
  }

  // A live factor sealed to the installation's key at `generation`, in its response.
  KeyAuthoritySealedFactorResponse response(std::int64_t generation,
                                            KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor,
                                            std::int64_t expiresIn = 300, const std::string& install = kInstall) {
    // Without a native key for this generation the factor is sealed to a throwaway key. A response
    // can then still be built after a deletion, for cases where the bridge has to refuse before it
    // unseals anything.
    const auto key = native.publicKeyOf(transcriptOf(generation, kOwner, install));
    const P256PublicKey recipientKey = key ? *key : P256PrivateKey::generate(random).publicKey();
    SealedFactorInputs inputs;
    inputs.purpose = purpose;
    inputs.ownerId = kOwner;
    inputs.recipientId = kDevice;
    // This is the factor's generation, which is fixed and has to agree with r.generation below.
    // The parameter is the device generation, a separate number that selects the native key.
    inputs.generation = 3;
    inputs.keyReference = kKeyReference;
    inputs.challengeId = kChallenge;
    // With the default of 300 the factor is valid for five minutes from kStart; 0 or a negative
    // value gives one that has already expired.
    inputs.expiresAt = kStart + expiresIn;
    // Binds the factor to the same key it is sealed to, so the thumbprint and the sealing agree
    // even when the throwaway key is used.
    inputs.recipientKeySha256 = base64UrlEncodeUnpadded(p256JwkThumbprint(recipientKey));
    KeyAuthoritySealedFactorResponse r;
    r.operationId = kOperation;
    r.idempotencyKey = kIdempotency;
    r.ownerId = kOwner;
    r.deviceId = kDevice;
    r.deviceGeneration = generation;
    r.clientInstallId = install;
    r.generation = 3;
    r.purpose = purpose;
    r.challengeId = kChallenge;
    r.factorReference = kKeyReference;
    // The commitment is the hash of the same 32 bytes that are sealed below; changing one without
    // the other would make the response contradict itself.
    r.factorCommitmentSha256 = base64UrlEncodeUnpadded(sha256(Bytes(32, 0x61)));
    // Taken from the sealing inputs and not computed again, so the response and the sealed
    // envelope carry the same expiry.
    r.expiresAt = UtcInstant::fromSeconds(inputs.expiresAt);
    r.sealedFactor = sealFactorForTest(recipientKey, Bytes(32, 0x61), inputs, random);
    return r;
  }
  std::string openOutcome(const std::string& expectedInstall, const KeyAuthoritySealedFactorResponse& r,
                          bool replay = false) {
    // The observer is a local that the opening uses by reference. That holds because outcomeOf
    // runs the task to its end before this method returns.
    ZelvaneAuthFlowFailureObserver observer = capture.observer();
    auto opening = replay ? bridge->openLevel2ReplayedShareB(observer, expectedInstall, r)
                          : bridge->openSealedFactor(observer, expectedInstall, r);
    return outcomeOf(scheduler, readAndDispose(std::move(opening)));
  }

  // Looks into the backing map directly and not through the secure storage, so the check is
  // independent of the path the bridge uses. The presence of the entry counts, not its value.
  bool fenced(const std::string& owner = kOwner) const {
    return store.backing()->entries.count(Z7LocalAccountClosureFence::fenceKey(owner)) != 0;
  }
  // Sets the fence through the same storage the bridge reads, so the bridge sees it on its next
  // operation.
  void fence(const std::string& owner = kOwner) {
    scheduler.runTaskUntilIdle(Z7LocalAccountClosureFence(storage).markFenced(owner));
  }
  // Takes the entry out of the backing map, which lets one test run many cases with and without a
  // fence.
  void unfence(const std::string& owner = kOwner) {
    store.backing()->entries.erase(Z7LocalAccountClosureFence::fenceKey(owner));
  }
  // Lists the device generations of the recorded deletions in call order, over the whole test and
  // not just the latest step.
  std::vector<std::string> deletedGenerations() const {
    std::vector<std::string> out;
    for (const auto& transcript : native.deleteCalls()) {
      // The number 18 is the length of "device-generation:". A transcript that ends in
      // "device-generation:3" and a line feed gives "3" once the line feed is removed, so the
      // generation has to be the transcript's last line.
      out.push_back(transcript.substr(transcript.rfind("device-generation:") + 18, std::string::npos));
      out.back().pop_back();  // the final line feed
    }
    return out;
  }

  // Declaration order matters from here on: native is built from channel and scheduler, and
  // storage from store and lifecycle, so each must come after what it refers to.
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStart)};
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, scheduler};
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  FakeTimeLockShareProvider timeLock;
  SystemSecureRandom random;
  AuthFlowStageCapture capture;
  // Declared last so that it is destroyed first, while the fakes it was given still exist.
  std::unique_ptr<NativeKeyAuthorityBridge> bridge;
};

TEST_F(BridgeTest, EnsureCreatesOnceAndReadGivesTheSameKey) {
  const KeyAuthorityRecipientKey ensured = scheduler.runTaskUntilIdle(ensure(2));
  EXPECT_EQ(native.keyCount(), 1u);
  // publicKeyOf yields an optional value; the dereference relies on the ensure above having
  // created the key.
  const P256PublicKey key = *native.publicKeyOf(transcriptOf(2));
  EXPECT_EQ(ensured.thumbprint, base64UrlEncodeUnpadded(p256JwkThumbprint(key)));
  EXPECT_EQ(ensured.targetSealingPublicJwk["x"], base64UrlEncodeUnpadded(key.x()));
  // Four members in total, so the JWK carries no extra field beyond the public key's description.
  EXPECT_EQ(ensured.targetSealingPublicJwk.size(), 4u);
  // A second ensure finds the existing key and returns an equal value, and the count further down
  // stays at 1.
  EXPECT_EQ(scheduler.runTaskUntilIdle(ensure(2)), ensured);
  EXPECT_EQ(scheduler.runTaskUntilIdle(read(2)), ensured);
  EXPECT_EQ(native.keyCount(), 1u);
}

TEST_F(BridgeTest, ReadingAMissingKeyIsItsOwnFailure) {
  EXPECT_EQ(outcomeOf(scheduler, read(2)),
            "KeyAuthorityRecipientKeyMissingException: The local recipient key does not exist.");
  EXPECT_EQ(native.keyCount(), 0u);
  // Other failures pass as they are, and an identity is checked before anything is sent.
  native.failNext("readKey", "z7_key_authority_recipient_failed");
  EXPECT_EQ(outcomeOf(scheduler, read(2)), kOperationFailed);
  // The platform's missing code gets its own exception only when it answers a read. From ensureKey
  // the same code ends as the general operation failure.
  native.failNext("ensureKey", "z7_key_authority_recipient_missing");
  EXPECT_EQ(outcomeOf(scheduler, ensure(2)), kOperationFailed);
  // Taken after the calls that did reach the platform, so the comparison at the end covers just
  // the two invalid identities: generation 0 and an owner id in upper case.
  const std::size_t calls = native.methods().size();
  EXPECT_EQ(outcomeOf(scheduler, ensure(0)),
            "Z7NativeKeyAuthorityRecipientException: Native Key Authority recipient identity is invalid.");
  EXPECT_EQ(outcomeOf(scheduler, read(1, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")),
            "Z7NativeKeyAuthorityRecipientException: Native Key Authority recipient identity is invalid.");
  EXPECT_EQ(native.methods().size(), calls);
}

TEST_F(BridgeTest, OpensOnlyForTheIdentityItActivated) {
  // Each case sets up the bridge's record with arrange, then opens a response of the given
  // generation and installation while expecting expectedInstall.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int64_t responseGeneration;
    std::string expectedInstall;
    std::string responseInstall;
    std::string expected;
  };
  const Case cases[] = {
      {"a fresh bridge", [] {}, 2, kInstall, kInstall, kNotActive},
      {"ensured", [this] { scheduler.runTaskUntilIdle(ensure(2)); }, 2, kInstall, kInstall, "done"},
      {"read", [this] { scheduler.runTaskUntilIdle(read(2)); }, 2, kInstall, kInstall, "done"},
      {"another expected installation, both recorded",
       [this] {
         // Both installations are active here, so the refusal can come only from the response
         // naming kInstall while the caller expects kOtherInstall.
         scheduler.runTaskUntilIdle(ensure(2));
         scheduler.runTaskUntilIdle(ensure(2, kOwner, kOtherInstall));
       },
       2, kOtherInstall, kInstall, kNotActive},
      {"a later generation than the one ensured", [this] { scheduler.runTaskUntilIdle(ensure(2)); }, 3, kInstall,
       kInstall, kNotActive},
      {"an earlier generation replaced by a later one",
       [this] {
         // The second ensure replaces the record of generation 2 with generation 3. A generation 2
         // response is then refused although its native key still exists.
         scheduler.runTaskUntilIdle(ensure(2));
         scheduler.runTaskUntilIdle(ensure(3));
       },
       2, kInstall, kInstall, kNotActive},
  };
  for (const auto& c : cases) {
    resetBridge();
    // Keys for every generation exist, so only the bridge's own record decides.
    for (std::int64_t g = 1; g <= 3; ++g) {
      // Keys left by earlier cases are kept and only absent ones are created.
      if (!native.hasKey(transcriptOf(g))) native.createKey(transcriptOf(g));
    }
    c.arrange();
    EXPECT_EQ(openOutcome(c.expectedInstall,
                          response(c.responseGeneration, KeyAuthorityPurpose::liveFactor, 300, c.responseInstall)),
              c.expected)
        << c.name;
  }
  // Another bridge has recorded nothing, even for keys that exist.
  resetBridge();
  EXPECT_EQ(openOutcome(kInstall, response(2)), kNotActive);
}

TEST_F(BridgeTest, OpensWhatIsSealedToTheActiveKey) {
  scheduler.runTaskUntilIdle(ensure(2));
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  const Bytes opened =
      scheduler.runTaskUntilIdle(readAndDispose(bridge->openSealedFactor(observer, kInstall, response(2))));
  EXPECT_EQ(opened, Bytes(32, 0x61));
  // The failures of the opening pass unchanged, with their stage.
  auto expired = response(2, KeyAuthorityPurpose::liveFactor, 0);
  // An offset of 0 puts the expiry at kStart, which is not later than the clock, and that already
  // counts as expired.
  EXPECT_EQ(openOutcome(kInstall, expired),
            "Z7NativeKeyAuthorityRecipientException: The sealed Key Authority factor has expired.");
  // A single stage is captured over the whole test, so the successful opening before it reported
  // none.
  EXPECT_EQ(capture.stages(), (std::vector<std::string>{"z7RecipientExpiry"}));
}

TEST_F(BridgeTest, ReplaysOnlyLevel2OwnerKeyShares) {
  scheduler.runTaskUntilIdle(ensure(2));
  const std::string onlyLevel2 =
      "KeyAuthorityBridgeException: Only a Level 2 owner-key share can be opened as a replay.";
  // Expired 47 hours ago.
  const auto share = response(2, KeyAuthorityPurpose::level2OwnerKey, -47 * 3600);
  // The same share passes as a replay and fails as an ordinary opening. Its expiry is kStart minus
  // 169,200 seconds, so only the replay path overlooks the age.
  EXPECT_EQ(openOutcome(kInstall, share, /*replay=*/true), "done");
  EXPECT_EQ(openOutcome(kInstall, share),
            "Z7NativeKeyAuthorityRecipientException: The sealed Key Authority factor has expired.");
  // This factor is still valid for 300 seconds, so it is its purpose that is refused and not its
  // expiry.
  EXPECT_EQ(openOutcome(kInstall, response(2), /*replay=*/true), onlyLevel2);
  // The purpose is stated in the response and again in the sealed factor. Each is altered alone,
  // so checking just one of them would let one of the two mixed shares through.
  auto mixed = share;
  mixed.purpose = KeyAuthorityPurpose::liveFactor;
  EXPECT_EQ(openOutcome(kInstall, mixed, /*replay=*/true), onlyLevel2);
  mixed = share;
  mixed.sealedFactor.purpose = KeyAuthorityPurpose::liveFactor;
  EXPECT_EQ(openOutcome(kInstall, mixed, /*replay=*/true), onlyLevel2);
}

TEST_F(BridgeTest, AFencedAccountLosesItsKeyInsteadOfUsingIt) {
  // act runs with the fence already set and after generation 2 was ensured; expected is the
  // failure text it should end with.
  struct Case {
    const char* name;
    std::function<std::string()> act;
    std::string expected;
  };
  const Case cases[] = {
      {"ensure", [this] { return outcomeOf(scheduler, ensure(2)); }, kPurged},
      {"read", [this] { return outcomeOf(scheduler, read(2)); }, kPurged},
      {"read without a key",
       [this] {
         // Makes the purge's own deletion fail. The caller then sees the operation failure and not
         // the purged message, since the key was not confirmed gone.
         native.failNext("deleteKey", "");
         return outcomeOf(scheduler, read(4));
       },
       kOperationFailed},
      {"open", [this] { return openOutcome(kInstall, response(2)); }, kPurged},
      {"replay", [this] { return openOutcome(kInstall, response(2, KeyAuthorityPurpose::level2OwnerKey), true); },
       kPurged},
  };
  for (const auto& c : cases) {
    // The fence left by the previous case has to go before the ensure below, which would otherwise
    // purge the key and fail.
    unfence();
    resetBridge();
    scheduler.runTaskUntilIdle(ensure(2));
    fence();
    // Counters are read after the set-up ensure, so the differences belong to the act alone: one
    // deletion and no use of a key.
    const int deletesBefore = native.callsOf("deleteKey");
    const int usesBefore = native.callsOf("ensureKey") + native.callsOf("readKey") + native.callsOf("deriveSecret");
    EXPECT_EQ(c.act(), c.expected) << c.name;
    EXPECT_EQ(native.callsOf("deleteKey"), deletesBefore + 1) << c.name;
    // The key is neither read, nor ensured, nor used.
    EXPECT_EQ(native.callsOf("ensureKey") + native.callsOf("readKey") + native.callsOf("deriveSecret"), usesBefore)
        << c.name;
    // Skipped where the deletion was made to fail, because the key of generation 2 is then still
    // there.
    if (c.expected == kPurged) {
      EXPECT_FALSE(native.hasKey(transcriptOf(2))) << c.name;
    }
    // The installation is no longer active, even where the deletion failed.
    unfence();
    // With the fence gone and a key present, the missing record is the one reason left to refuse.
    // Had the fence stayed, the answer would be the purged message. In the failed read of
    // generation 4 the record of generation 2 is dropped as well.
    native.createKey(transcriptOf(2));
    EXPECT_EQ(openOutcome(kInstall, response(2)), kNotActive) << c.name;
    native.setTamper({});
  }
}

TEST_F(BridgeTest, DeletionFencesFirstThenDeletesEveryGenerationAndTheRecordedOne) {
  std::vector<bool> fencedAtDelete;
  // The hook runs before the native fake handles a call, so it samples whether the fence was in
  // place at the moment of each deletion.
  native.setTamper([&](const QString& method, QVariantMap&) {
    if (method == "deleteKey") fencedAtDelete.push_back(fenced());
  });
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int64_t generation;
    std::vector<std::string> deleted;
  };
  // Generations are deleted from the requested one down to 1, followed by the recorded one if it
  // lies outside that range. A removal at 3 with 5 recorded gives 3, 2, 1, 5; with 2 recorded
  // nothing is deleted twice.
  const Case cases[] = {
      {"nothing recorded", [] {}, 3, {"3", "2", "1"}},
      {"recorded at a later generation", [this] { scheduler.runTaskUntilIdle(ensure(5)); }, 3, {"3", "2", "1", "5"}},
      {"recorded among them", [this] { scheduler.runTaskUntilIdle(ensure(2)); }, 3, {"3", "2", "1"}},
      {"generation 1", [] {}, 1, {"1"}},
  };
  for (const auto& c : cases) {
    unfence();
    resetBridge();
    c.arrange();
    // Cleared after arrange so that only the deletions made by the removal are counted.
    fencedAtDelete.clear();
    const std::size_t before = native.deleteCalls().size();
    EXPECT_EQ(outcomeOf(scheduler, remove(c.generation)), "done") << c.name;
    std::vector<std::string> deleted = deletedGenerations();
    // The fake's list grows over all cases. If it held four entries before this removal, the first
    // four are cut off and the rest is this case's own.
    deleted.erase(deleted.begin(), deleted.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(deleted, c.deleted) << c.name;
    // One true for each expected deletion: a false entry would mean a key was deleted before the
    // fence was written, and a different length would mean more or fewer calls.
    EXPECT_EQ(fencedAtDelete, std::vector<bool>(c.deleted.size(), true)) << c.name;
    EXPECT_TRUE(fenced()) << c.name;
    // The fence outlasts the deletion, so a later opening is answered as purged and not merely as
    // inactive.
    EXPECT_EQ(openOutcome(kInstall, response(c.generation)), kPurged) << c.name;
  }
}

TEST_F(BridgeTest, DeletionRefusesAnotherOwnersInstallationAndStopsAtAFailure) {
  // Records kInstall under the other owner. The removal for kOwner is then refused before it
  // writes a fence or deletes a key.
  scheduler.runTaskUntilIdle(ensure(2, kOtherOwner));
  EXPECT_EQ(outcomeOf(scheduler, remove(2)),
            "KeyAuthorityBridgeException: The native recipient installation belongs to another owner.");
  EXPECT_FALSE(fenced());
  EXPECT_TRUE(native.deleteCalls().empty());

  resetBridge();
  scheduler.runTaskUntilIdle(ensure(3));
  // Generation 1 gets a key so that its survival shows the loop ended at the failure.
  native.createKey(transcriptOf(1));
  // The deletion of generation 2 fails.
  native.setTamper([this](const QString& method, QVariantMap&) {
    // One recorded deletion means generation 3 is done, so the call now arriving is for generation
    // 2. The failure armed here applies to that same call.
    if (method == "deleteKey" && native.deleteCalls().size() == 1) native.failNext("deleteKey", "");
  });
  EXPECT_EQ(outcomeOf(scheduler, remove(3)), kOperationFailed);
  EXPECT_EQ(deletedGenerations(), (std::vector<std::string>{"3"}));
  // Two calls but one recorded deletion: the fake counts a failed call without listing it in
  // deleteCalls.
  EXPECT_EQ(native.callsOf("deleteKey"), 2);
  EXPECT_TRUE(native.hasKey(transcriptOf(1)));
  // The fence was written before the first deletion and is not rolled back when a later one fails.
  EXPECT_TRUE(fenced());
  // The installation stays recorded under its owner.
  EXPECT_EQ(outcomeOf(scheduler, remove(3, kOtherOwner)),
            "KeyAuthorityBridgeException: The native recipient installation belongs to another owner.");
  EXPECT_FALSE(fenced(kOtherOwner));
}

TEST_F(BridgeTest, WorkWaitingForALockWhenTheBridgeIsDisposedFails) {
  scheduler.runTaskUntilIdle(ensure(2));
  // Built once while the native key exists. The cases capture it by reference, so it must outlive
  // them.
  const auto opening = response(2);
  // ownerKeyLock selects which of two locks the other holder takes, and destroy selects whether
  // the bridge is destroyed or only disposed while the work waits.
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(ZelvaneAuthFlowFailureObserver&)> start;
    bool ownerKeyLock;
    bool destroy;
  };
  // Has no captures, so the coroutine depends on nothing but its own parameter after the call
  // returns.
  const auto asVoid = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  const Case cases[] = {
      {"ensure", [&](auto&) { return asVoid(ensure(2)); }, false, false},
      {"read", [&](auto&) { return asVoid(read(2)); }, false, false},
      {"open", [&](auto& o) { return asVoid(bridge->openSealedFactor(o, kInstall, opening)); }, false, false},
      {"delete under the owner-key lock", [&](auto&) { return remove(2); }, true, false},
      {"delete under the closure lock", [&](auto&) { return remove(2); }, false, false},
      {"ensure, bridge destroyed", [&](auto&) { return asVoid(ensure(2)); }, false, true},
  };
  for (const auto& c : cases) {
    resetBridge();
    scheduler.runTaskUntilIdle(ensure(2));
    const std::size_t callsBefore = native.methods().size();
    // Another holder keeps the user's lock for ten seconds.
    auto holder = [this]() -> QCoro::Task<void> { co_await scheduler.sleepFor(std::chrono::seconds(10)); };
    // These fence objects are separate from the bridge's. The case therefore rests on the lock
    // being shared for an owner and not held in one object. A removal is tested against each lock
    // because it has to pass both.
    auto held = c.ownerKeyLock ? Z7LocalOwnerKeyUsageFence().synchronized(holder, kOwner)
                               : Z7LocalAccountClosureFence(storage).synchronized(holder, kOwner);
    // The holder has to be started before the work under test, otherwise that work would take the
    // lock first and never wait.
    auto heldOutcome = observe(std::move(held));
    ZelvaneAuthFlowFailureObserver observer = capture.observer();
    auto waiting = observe(c.start(observer));
    // One second of the holder's ten has passed, so the work must still be blocked when the bridge
    // goes away.
    scheduler.advanceBy(std::chrono::seconds(1));
    EXPECT_FALSE(waiting->done) << c.name;
    if (c.destroy) {
      // The waiting coroutine resumes after its bridge has been destroyed and still has to end
      // with the same disposed failure.
      bridge.reset();
    } else {
      bridge->dispose();
    }
    // Advances virtual time through the remaining nine seconds. The holder lets go, the waiting
    // work gets the lock, and it then has to notice the disposal.
    scheduler.runUntilIdle();
    ASSERT_TRUE(waiting->done) << c.name;
    ASSERT_TRUE(waiting->error) << c.name;
    try {
      std::rethrow_exception(waiting->error);
    } catch (const ZelvaneException& e) {
      EXPECT_EQ(e.text(), kDisposed) << c.name;
    }
    // No platform call was added, so the disposal is noticed after the wait and before any key is
    // touched.
    EXPECT_EQ(native.methods().size(), callsBefore) << c.name;
    EXPECT_TRUE(heldOutcome->done) << c.name;
    if (!bridge) resetBridge();
  }
}

TEST_F(BridgeTest, AfterDisposeEveryOperationFails) {
  scheduler.runTaskUntilIdle(ensure(2));
  bridge->dispose();
  const std::size_t calls = native.methods().size();
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  EXPECT_EQ(outcomeOf(scheduler, ensure(2)), kDisposed);
  EXPECT_EQ(outcomeOf(scheduler, read(2)), kDisposed);
  EXPECT_EQ(outcomeOf(scheduler, remove(2)), kDisposed);
  EXPECT_EQ(outcomeOf(scheduler, bridge->openSealedFactor(observer, kInstall, response(2))), kDisposed);
  // A live factor would normally be refused here for its purpose, so the disposed text shows that
  // the disposal is checked first.
  EXPECT_EQ(outcomeOf(scheduler, bridge->openLevel2ReplayedShareB(observer, kInstall, response(2))), kDisposed);
  EXPECT_EQ(outcomeOf(scheduler, bridge->openTimeLockedShare("c", "s", UtcInstant::fromSeconds(1), 1)), kDisposed);
  // The empty key and default receipt do not matter, since disposal is reported before they are
  // looked at. It is an exception, not the false that an invalid receipt gives.
  EXPECT_EQ(outcomeOf(scheduler, bridge->verifyLifecycleReceipt(Json::object(), KeyAuthorityLifecycleReceipt{})),
            kDisposed);
  EXPECT_EQ(native.methods().size(), calls);
  EXPECT_TRUE(timeLock.calls.empty());
  // Native keys outlive the bridge.
  EXPECT_TRUE(native.hasKey(transcriptOf(2)));
}

TEST_F(BridgeTest, TimeLockedSharesComeBackInAHolderOfTheirOwn) {
  const Bytes share = scheduler.runTaskUntilIdle(
      readAndDispose(bridge->openTimeLockedShare("ciphertext", "tlock-v1", UtcInstant::fromSeconds(1'700'000'000), 7)));
  EXPECT_EQ(share, Bytes(32, 0x42));
  // Shows that the arguments reach the provider in order, with the instant passed on as whole
  // seconds.
  EXPECT_EQ(timeLock.calls, (std::vector<std::string>{"ciphertext|tlock-v1|1700000000|7"}));
  timeLock.failure = true;
  // The provider's failure comes through with its own text, with no bridge exception around it.
  EXPECT_EQ(outcomeOf(scheduler, bridge->openTimeLockedShare("c", "s", UtcInstant::fromSeconds(1), 1)),
            "Bad state: time-lock failed");
}

// Receipts signed by a test signer over the transcripts the receipt records give.
class ReceiptBridgeTest : public BridgeTest {
 protected:
  // Gives the signer's public key with the members the bridge expects; a test removes "use" from
  // it to get a malformed key.
  Json receiptJwk() const {
    Json jwk = Json::object();
    jwk["alg"] = "ES256";
    jwk["crv"] = "P-256";
    jwk["kty"] = "EC";
    jwk["use"] = "sig";
    jwk["x"] = base64UrlEncodeUnpadded(signer.publicKey().x());
    jwk["y"] = base64UrlEncodeUnpadded(signer.publicKey().y());
    return jwk;
  }
  // A fresh key pair for each test, since the fixture is constructed anew each time.
  P256TestSigner signer = P256TestSigner::generate();
};

TEST_F(ReceiptBridgeTest, CandidateReceiptsVerifyOnTheNativeSideAndNeverThrow) {
  KeyAuthorityOperationReceipt receipt;
  receipt.operationId = kOperation;
  receipt.payload.receiptId = kChallenge;
  receipt.payload.operationId = kOperation;
  receipt.payload.idempotencyKey = kIdempotency;
  receipt.payload.ownerId = kOwner;
  receipt.payload.deviceId = kDevice;
  receipt.payload.deviceGeneration = 2;
  receipt.payload.clientInstallId = kInstall;
  // The transcript is derived from the payload, and the digest and signature from the transcript.
  // A payload field set after this line would invalidate both.
  const std::string transcript = buildKeyAuthorityCandidateReceiptTranscript(receipt.payload);
  receipt.payloadSha256 = base64UrlEncodeUnpadded(sha256(bytesOf(transcript)));
  receipt.signature = base64UrlEncodeUnpadded(signer.sign(bytesOf(transcript)));
  receipt.signingKeyVersion = 1;

  EXPECT_TRUE(scheduler.runTaskUntilIdle(bridge->verifyCandidateReceipt(receiptJwk(), receipt)));
  EXPECT_EQ(native.callsOf("verifyEs256"), 1);

  struct Case {
    const char* name;
    std::function<void(KeyAuthorityOperationReceipt&, Json&)> change;
    // How many verifyEs256 calls the change should cause: 0 where the bridge refuses by itself, 1
    // where the native side has to decide.
    int platformCalls;
  };
  // Digest, key form and signature length are checked before the platform is asked. A 63-byte
  // signature is refused locally, while 64 wrong bytes have a valid length and reach the native
  // check. The changed device generation fails because the digest was made with 2.
  const Case cases[] = {
      {"a digest of another transcript",
       [](auto& r, auto&) { r.payloadSha256 = base64UrlEncodeUnpadded(Bytes(32, 1)); }, 0},
      {"a payload that no longer matches its digest", [](auto& r, auto&) { r.payload.deviceGeneration = 3; }, 0},
      {"a malformed key", [](auto&, auto& jwk) { jwk.erase("use"); }, 0},
      {"a short signature", [](auto& r, auto&) { r.signature = base64UrlEncodeUnpadded(Bytes(63, 1)); }, 0},
      {"another signature", [](auto& r, auto&) { r.signature = base64UrlEncodeUnpadded(Bytes(64, 1)); }, 1},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so alterations do not add up.
    KeyAuthorityOperationReceipt changed = receipt;
    Json jwk = receiptJwk();
    c.change(changed, jwk);
    const int before = native.callsOf("verifyEs256");
    EXPECT_FALSE(scheduler.runTaskUntilIdle(bridge->verifyCandidateReceipt(jwk, changed))) << c.name;
    EXPECT_EQ(native.callsOf("verifyEs256") - before, c.platformCalls) << c.name;
  }
  // Even an error from the platform becomes false instead of an exception.
  native.failNext("verifyEs256", "z7_key_authority_recipient_failed");
  EXPECT_FALSE(scheduler.runTaskUntilIdle(bridge->verifyCandidateReceipt(receiptJwk(), receipt)));
}

TEST_F(ReceiptBridgeTest, EnrollmentAndLifecycleReceiptsTakeTheSameCheck) {
  const DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
  const DeviceEnrollmentReceipt receipt =
      signedDeviceEnrollmentReceipt(ticket, base64UrlEncodeUnpadded(Bytes(32, 9)), signer);
  EXPECT_TRUE(scheduler.runTaskUntilIdle(bridge->verifyDeviceEnrollmentReceipt(receiptJwk(), receipt)));
  EXPECT_EQ(native.callsOf("verifyEs256"), 1);
  // Another key's signature is false from the native side.
  const P256TestSigner other = P256TestSigner::generate();
  // Same ticket and inputs but signed by another key, while receiptJwk still gives the fixture's
  // signer. The local checks pass, and the second native call returns the refusal.
  const DeviceEnrollmentReceipt foreign =
      signedDeviceEnrollmentReceipt(ticket, base64UrlEncodeUnpadded(Bytes(32, 9)), other);
  EXPECT_FALSE(scheduler.runTaskUntilIdle(bridge->verifyDeviceEnrollmentReceipt(receiptJwk(), foreign)));
  EXPECT_EQ(native.callsOf("verifyEs256"), 2);
  // A lifecycle payload without its transcript members, or with a digest of
  // something else, is false before the platform is asked.
  KeyAuthorityLifecycleReceipt lifecycle;
  lifecycle.receiptPayload = Json::object();
  lifecycle.receiptPayloadSha256 = base64UrlEncodeUnpadded(Bytes(32, 1));
  lifecycle.receiptSignature = base64UrlEncodeUnpadded(Bytes(64, 1));
  EXPECT_FALSE(scheduler.runTaskUntilIdle(bridge->verifyLifecycleReceipt(receiptJwk(), lifecycle)));
  // Still 2, so the lifecycle receipt was refused without a native call.
  EXPECT_EQ(native.callsOf("verifyEs256"), 2);
}

// The fake Key Authority seals a live factor to this installation's key and
// the bridge opens it.
TEST(NativeBridgeWithFakeKeyAuthority, OpensTheLiveFactorOfALease) {
  KeyAuthorityHarness h;
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native{channel, h.scheduler};
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  FakeTimeLockShareProvider timeLock;
  // Uses the factory and not the constructor, so the assembly of the platform adapter and the
  // bridge is exercised as well.
  auto bridge = createKeyAuthorityBridge(channel, h.scheduler.clock(), storage, timeLock);

  // Has to come first: the enrollment needs the public key created here, and both lease calls
  // carry its thumbprint.
  const KeyAuthorityRecipientKey key =
      h.run(bridge->ensureRecipientKey(kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId));
  const P256PublicKey nativeKey = *native.publicKeyOf(
      FakeKeyAuthorityRecipientNative::transcriptOf(kKaOwnerId, kKaDeviceId, kKaInstallId, kKaDeviceGeneration));
  // Enrolls the key read from the native fake, so what the fake Key Authority seals can be opened
  // only with the private half behind the channel.
  h.fake.enrollDevice(
      {kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId, ed25519PublicKey(h.seed), nativeKey});

  const std::int64_t now = h.scheduler.clock().now().secondsSinceEpoch();
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  body["action"] = "reserve_factor_lease";
  body["operation_id"] = kKaOperationId;
  body["idempotency_key"] = kKaIdempotencyKey;
  body["owner_id"] = kKaOwnerId;
  body["device_id"] = kKaDeviceId;
  body["device_generation"] = kKaDeviceGeneration;
  body["client_install_id"] = kKaInstallId;
  // The factor's generation, which is also the index used at the end to look up the expected
  // factor.
  body["generation"] = 3;
  body["purpose"] = "live-factor";
  body["challenge_id"] = kChallenge;
  body["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x4e));
  body["issued_at"] = now;
  body["expires_at"] = now + 300;
  body["step_up_policy"] = "mfa-aal2";
  body["email_confirmed_at"] = nullptr;
  // Serialized once: the same bytes are sent and hashed. Writing the body a second time could give
  // a digest that does not belong to what was sent.
  const Bytes bytes = bytesOf(writeJson(body));
  const auto challenge = h.run(h.client->reserveFactorLeaseFromCanonicalBody(
      kKaBearer, base64UrlEncodeUnpadded(bytes), base64UrlEncodeUnpadded(sha256(bytes)), key.thumbprint));
  // Filled by position, so the order has to follow the struct. The values come from the returned
  // challenge, which ties the consumption to the lease just reserved.
  KeyAuthorityConsumeFactorLeaseRequest consume{kKaBearer,
                                                challenge.expiresAt,
                                                challenge.challengeId,
                                                challenge.challengeNonce,
                                                challenge.clientInstallId,
                                                challenge.deviceGeneration,
                                                challenge.deviceId,
                                                key.thumbprint,
                                                challenge.generation,
                                                challenge.idempotencyKey,
                                                challenge.operationId,
                                                challenge.ownerId};
  const KeyAuthoritySealedFactorResponse sealed = h.run(h.client->consumeFactorLease(consume));
  // One post for the reservation and one for the consumption. A stop here prints the fake's last
  // refusal, which tells more than a failed opening later.
  ASSERT_EQ(h.fake.posts().size(), 2u) << h.fake.lastRefusal();

  AuthFlowStageCapture capture;
  ZelvaneAuthFlowFailureObserver observer = capture.observer();
  const Bytes factor = h.run(readAndDispose(bridge->openSealedFactor(observer, kKaInstallId, sealed)));
  EXPECT_EQ(factor, h.fake.owner(kKaOwnerId).liveFactors.at(3).factor);
  EXPECT_TRUE(capture.lines().empty());
  // The exact sequence: the ensure at the start, then one key read and one secret derivation for
  // the opening.
  EXPECT_EQ(native.methods(), (std::vector<QString>{"ensureKey", "readKey", "deriveSecret"}));
}

}  // namespace
}  // namespace zelvane
