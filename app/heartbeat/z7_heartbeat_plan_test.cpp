/*
 * Tests the heartbeat plan factory over in-memory stores and a fake time-lock, from the pack
 * assignments it reads to the plan and journal record it returns. A fresh Fixture stores the
 * package keys and serves three assignments; a test alters these first and then calls prepare or
 * failureOf, because the factory reads them during the call. The time-lock wrapper and the id
 * source write to one event list, which makes their relative order comparable. Expected digests,
 * roots and key shares are recomputed here from plain values, and counters of loans, reads and
 * locks show how far a refused run got.
 */
#include "app/heartbeat/z7_heartbeat_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"
#include "app/vault_crypto/owner_key/packs/z7_stable_pack.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "4f0c7a52-90d1-4b8e-9c55-1f3e2d6a7b10";
constexpr char kOperation[] = "0e6f1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr char kIdempotency[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kSession[] = "session-token";
const Bytes kOwnerKey(32, 0x5a);

// The CURRENT owner key, lent to every action; counts the loans.
class FixedOwnerKeyAccess final : public Z7HeartbeatOwnerKeyAccess {
 public:
  explicit FixedOwnerKeyAccess(Bytes key) : key_(std::move(key)) {}
  QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action,
                                        std::string sessionToken, std::string userId) override {
    // Counted before the action runs, so a loan whose action throws still counts.
    ++loans;
    lastSession = sessionToken;
    lastUser = userId;
    // The local lives in the coroutine frame until the action has finished, so the reference lent
    // to the action stays valid while it is suspended.
    SensitiveBytes key{key_};
    co_await action(key);
  }
  int loans = 0;
  std::string lastSession;
  std::string lastUser;

 private:
  Bytes key_;
};

// Logs every time-lock call into a shared event list before the fake locks.
class LoggingTimeLock final : public VaultTimeLockProvider {
 public:
  explicit LoggingTimeLock(std::vector<std::string>& events) : events_(events) {}
  QCoro::Task<VaultTimeLockMaterials> timeLockVaultKey(std::int64_t, const VaultLocalPackageKey&) override {
    // Without co_await or co_return this is an ordinary function, so the throw happens at the call
    // itself and not when a task is awaited.
    throw StateError("not used");
  }
  QCoro::Task<Z7TimeLockedShareA> timeLockShareA(ZelvaneAuthFlowFailureObserver& observer, std::int64_t frequencyDays,
                                                 SensitiveBytes& shareA) override {
    // Event and count are recorded before the failure check, so a failing call shows up in both.
    // With failAtLock at 2, the first call passes and the second throws with locks already at 2.
    events_.push_back("lock");
    ++locks;
    if (failAtLock == locks) throw StateError("time-lock failed");
    co_return co_await inner.timeLockShareA(observer, frequencyDays, shareA);
  }
  QCoro::Task<std::unique_ptr<SensitiveBytes>> openTimeLockedShare(std::string, std::string, UtcInstant,
                                                                   std::int64_t) override {
    throw StateError("not used");
  }
  // Public because the tests compare the plan with the round, ciphertext and shares this fake
  // holds.
  test::FakeTimeLockShareProvider inner;
  int locks = 0;
  // Zero means no call fails, since locks is at least 1 when the two are compared.
  int failAtLock = 0;

 private:
  // A reference to the owner's list, which must therefore outlive this object.
  std::vector<std::string>& events_;
};

// One seed gives one key of 32 equal bytes, so a test can name a key, its id or an opened copy by
// the seed alone.
Bytes keyBytes(std::uint8_t seed) { return Bytes(32, seed); }
std::string keyIdOf(std::uint8_t seed) { return z7PackageKeyIdOf(keyBytes(seed)); }
std::string digestOf(std::uint8_t seed) { return base64UrlEncodeUnpadded(Bytes(32, seed)); }
std::string sha256Of(ByteView bytes) { return zelvaneBodySha256Base64Url(bytes); }

std::string uuid(int n) {
  char text[40];
  // The number is padded to twelve digits: uuid(102) ends in 000000000102. The text is 36
  // characters, so with its terminator it fits the buffer.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The number n keeps packages apart while keySeed picks the key. packageOf(1, 0x11, 100) gets id
// uuid(901), an asset ref ending in 1, the digest text of 32 bytes of 0x31, and size 100. Taking n
// modulo 10 keeps the last part of the asset ref at 64 characters.
ZelvaneZ7PackAssignmentPackage packageOf(int n, std::uint8_t keySeed, std::int64_t size) {
  ZelvaneZ7PackAssignmentPackage package;
  package.encryptedPackageId = uuid(900 + n);
  package.assetRef = "z7.vaultpkg.v1." + std::string(63, 'a') + std::to_string(n % 10);
  package.keyId = keyIdOf(keySeed);
  package.ciphertextObjectSha256 = digestOf(static_cast<std::uint8_t>(0x30 + n));
  package.ciphertextObjectSizeBytes = size;
  return package;
}

// The pack root digest, from the root text written out here.
std::string rootOf(const std::vector<ZelvaneZ7PackAssignmentPackage>& packages) {
  // Ordinals start at 1 and follow the vector's order, and the text has no spaces, as a changed
  // byte would change the digest. A single package of 30 bytes gives one object with part_ordinal
  // 1, its digest and byte_size 30, inside square brackets.
  std::string text = "[";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"part_ordinal\":" + std::to_string(i + 1) + ",\"object_digest\":\"" +
            packages[i].ciphertextObjectSha256 +
            "\",\"byte_size\":" + std::to_string(packages[i].ciphertextObjectSizeBytes) + "}";
  }
  return sha256Of(bytesOf(text + "]"));
}

ZelvaneZ7PackAssignment assignmentOf(int n, std::vector<ZelvaneZ7PackAssignmentPackage> packages) {
  ZelvaneZ7PackAssignment assignment;
  assignment.beneficiaryId = uuid(100 + n);
  assignment.stablePackId = uuid(200 + n);
  // Root and total size are taken from the packages before the vector is moved into the
  // assignment. Sizes of 100 and 50 give a pack size of 150.
  assignment.stablePackRootSha256 = rootOf(packages);
  std::int64_t total = 0;
  for (const auto& package : packages) total += package.ciphertextObjectSizeBytes;
  assignment.stablePackByteSize = total;
  assignment.packages = std::move(packages);
  return assignment;
}

// The state for one test or one table case. The reader and id lambdas made by factory() point back
// to the fixture, so it must stay in place and outlive the factory.
struct Fixture {
  Fixture() {
    // Seeds 0x11 to 0x14 are stored; 0x21 and 0x22 are left out, and the tests for missing keys
    // depend on that.
    for (std::uint8_t seed : {0x11, 0x12, 0x13, 0x14}) storeKey(seed);
    ZelvaneZ7PackAssignment first = assignmentOf(1, {packageOf(1, 0x11, 100), packageOf(2, 0x12, 50)});
    // The second pack holds a personal message: no asset ref, a content identity.
    ZelvaneZ7PackAssignmentPackage message = packageOf(3, 0x13, 70);
    message.assetRef.clear();
    message.contentIdentity.emplace(BeneficiaryMessageIdentity::Fields{kUser, uuid(102), uuid(555), 1});
    ZelvaneZ7PackAssignment second = assignmentOf(2, {message});
    ZelvaneZ7PackAssignment third = assignmentOf(3, {packageOf(4, 0x14, 30)});
    // Equal to the default generation of prepare(), so an unaltered fixture passes the generation
    // check.
    assignments.ownerReleaseGeneration = 7;
    assignments.assignments = {first, second, third};
  }

  // Stores the key for kUser under its own key id, the id by which an assignment's packages refer
  // to it.
  void storeKey(std::uint8_t seed) {
    VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(keyBytes(seed), keyIdOf(seed));
    runToCompletion(keys.writeZ7PackageKeyById(key, kUser));
  }

  // The server's envelope for an assignment, sealed as another device would.
  ZelvaneZ7OwnerPackEnvelope sealedEnvelopeOf(const ZelvaneZ7PackAssignment& assignment, const Bytes& ownerKey) {
    // The materials keep raw pointers to these keys. Holding each key through a unique_ptr keeps
    // its address fixed when the vector grows, and the vector must live until the wrap has
    // finished.
    std::vector<std::unique_ptr<VaultLocalPackageKey>> held;
    std::vector<Z7PackEntryMaterial> materials;
    for (const auto& package : assignment.packages) {
      const std::string& id = package.keyId;
      // An assignment carries the key id but not the key, so the seed is found by comparing ids.
      // It stays 0 when none matches, so a new seed used in a sealed assignment has to be added to
      // the list below.
      std::uint8_t seed = 0;
      for (std::uint8_t s : {0x11, 0x12, 0x13, 0x14, 0x21})
        if (keyIdOf(s) == id) seed = s;
      held.push_back(std::make_unique<VaultLocalPackageKey>(VaultLocalPackageKey::fromBytes(keyBytes(seed), id)));
      materials.push_back(Z7PackEntryMaterial{
          Z7PackAssignmentEntry(package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes, id),
          held.back().get()});
    }
    SensitiveBytes key{ownerKey};
    Z7StablePackBinding binding{kUser, assignment.stablePackId, assignment.stablePackRootSha256,
                                assignment.stablePackByteSize};
    // The owner key id is derived from the key passed in, so sealing with a different key also
    // gives a different owner key id.
    const Z7OwnerPackEnvelope sealed =
        runToCompletion(wrapZ7OwnerPack(materials, binding, key, "z7.kowner.v1." + sha256Of(ownerKey), random));
    ZelvaneZ7OwnerPackEnvelope envelope;
    envelope.contextSha256 = sealed.contextSha256;
    envelope.ciphertextBase64Url = sealed.ciphertextBase64url;
    // The digest covers the decoded ciphertext bytes, not their base64url text.
    envelope.ciphertextSha256 = sha256Of(*base64UrlDecodeCanonical(sealed.ciphertextBase64url));
    return envelope;
  }

  // Each factory shares the fixture's stores, time-lock and counters, so their effects can be read
  // from the fixture after the run.
  Z7ProductionHeartbeatPlanFactory factory() {
    auto reader = [this](std::string token, std::string user) -> QCoro::Task<ZelvaneZ7PackAssignments> {
      ++assignmentReads;
      // EXPECT is used because a fatal ASSERT does a plain return, which a coroutine does not
      // allow.
      EXPECT_EQ(token, kSession);
      EXPECT_EQ(user, kUser);
      // Serves a copy of the assignments as they stand at the call: changes made by a test before
      // prepare() are seen, and the fixture's own values remain for comparison afterwards.
      co_return ZelvaneZ7PackAssignments(assignments);
    };
    auto ids = [this]() {
      events.push_back("id");
      // Incremented before use, so the first identifier is uuid(1).
      return uuid(++idsDrawn);
    };
    return Z7ProductionHeartbeatPlanFactory(reader, ownerKeyAccess, keys, timeLock, random, ids);
  }

  // Runs the task to its end while the local factory still exists.
  std::shared_ptr<Z7PreparedHeartbeatPlan> prepare(std::int64_t generation = 7, std::int64_t frequency = 30) {
    Z7ProductionHeartbeatPlanFactory made = factory();
    return runToCompletion(made.prepare(generation, frequency, kIdempotency, kOperation, kSession, kUser));
  }

  // Turns the outcome into text so that a table can compare whole messages; "accepted" means that
  // nothing was thrown. An exception of another type is not caught here and fails the test.
  std::string failureOf(std::int64_t generation = 7, std::int64_t frequency = 30) {
    try {
      prepare(generation, frequency);
      return "accepted";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }

  // Members are initialised in the order they are declared, and this order matters: store and
  // lifecycle come before the storage that takes them, storage, preferences and random before
  // keys, and events before the time-lock that refers to it.
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  SecureVaultKeyStore keys{storage, preferences, random};
  std::vector<std::string> events;
  LoggingTimeLock timeLock{events};
  std::shared_ptr<FixedOwnerKeyAccess> ownerKeyAccess = std::make_shared<FixedOwnerKeyAccess>(kOwnerKey);
  ZelvaneZ7PackAssignments assignments;
  int assignmentReads = 0;
  int idsDrawn = 0;
};

// Joins two key shares byte by byte, for example 0x5a and 0x0f to 0x55. The length comes from the
// first operand, so the second must be at least as long.
Bytes xorOf(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Follows one successful run over three assignments, then compares plan, journal record and
// fixture with each other, so that a value placed with the wrong child is noticed.
TEST(Z7HeartbeatPlanFactory, BuildsOneDeathShareAndJournalChildPerAssignmentInServerOrder) {
  Fixture f;
  // The third pack already carries an owner envelope: it is verified and reused.
  f.assignments.assignments[2].ownerPackEnvelope = f.sealedEnvelopeOf(f.assignments.assignments[2], kOwnerKey);
  // Copied before the run, so the later comparison is with the envelope as it was served.
  const ZelvaneZ7OwnerPackEnvelope serverEnvelope = *f.assignments.assignments[2].ownerPackEnvelope;

  std::shared_ptr<Z7PreparedHeartbeatPlan> plan = f.prepare();

  // One loan of the owner key serves all three assignments.
  EXPECT_EQ(f.ownerKeyAccess->loans, 1);
  EXPECT_EQ(f.ownerKeyAccess->lastSession, kSession);
  const Z7HeartbeatJournalRecord& record = plan->record();
  EXPECT_EQ(record.ownerId(), kUser);
  EXPECT_EQ(record.operationId(), kOperation);
  EXPECT_EQ(record.idempotencyKey(), kIdempotency);
  EXPECT_EQ(record.expectedGeneration(), 7);
  // The plan prepares the generation after the expected one: 7 gives 8, and each child's material
  // generation is the same 8.
  EXPECT_EQ(record.ownerReleaseGeneration(), 8);
  EXPECT_EQ(record.frequencyDays(), 30);
  EXPECT_EQ(record.state(), Z7HeartbeatJournalState::localPrepared);
  EXPECT_EQ(record.version(), 3);
  EXPECT_FALSE(record.lastProgressAt().has_value());
  // These sizes are checked with ASSERT because the loop below indexes all three lists up to 2,
  // and going on with a shorter list would read past its end.
  ASSERT_EQ(record.children().size(), 3u);
  ASSERT_EQ(plan->deathSharePlans().size(), 3u);
  ASSERT_EQ(plan->shareBBuffers().size(), 3u);

  // Three identifiers per child, drawn after that child's time-lock, in the
  // order child operation id, child idempotency key, material id.
  EXPECT_EQ(f.events,
            (std::vector<std::string>{"lock", "id", "id", "id", "lock", "id", "id", "id", "lock", "id", "id", "id"}));
  for (int i = 0; i < 3; ++i) {
    const ZelvaneZ7PrepareHeartbeatDeathShareItem& item = plan->deathSharePlans()[i].item;
    const Z7HeartbeatJournalChild& child = record.children()[i];
    const ZelvaneZ7PackAssignment& assignment = f.assignments.assignments[i];
    SCOPED_TRACE(i);
    // The shared id counter makes the ids predictable: child 0 has 1 to 3, child 1 has 4 to 6, and
    // child 2 has 7 to 9.
    EXPECT_EQ(item.childOperationId(), uuid(3 * i + 1));
    EXPECT_EQ(item.childIdempotencyKey(), uuid(3 * i + 2));
    EXPECT_EQ(item.materialId(), uuid(3 * i + 3));
    EXPECT_EQ(item.stablePackId(), assignment.stablePackId);
    EXPECT_EQ(item.beneficiaryId(), assignment.beneficiaryId);
    EXPECT_EQ(item.stablePackRootSha256(), assignment.stablePackRootSha256);
    EXPECT_EQ(item.stablePackByteSize(), assignment.stablePackByteSize);
    EXPECT_EQ(item.deathShareARegistration().materialGeneration(), 8);
    EXPECT_EQ(item.deathShareARegistration().timeLockRound(), f.timeLock.inner.lockRound);
    EXPECT_EQ(item.deathShareARegistration().timeLockCiphertextBase64Url(), f.timeLock.inner.lockCiphertext);
    EXPECT_EQ(item.deathShareARegistration().beneficiaryKeyCommitmentSha256(), item.beneficiaryKeyCommitmentSha256());
    EXPECT_EQ(item.packEnvelopeRegistration().envelopeCiphertextBase64Url(),
              child.fields().packEnvelopeCiphertextBase64Url);
    // Recomputed from the decoded ciphertext, so the digest in the item is tied to the bytes it
    // registers and not just to another stored field.
    EXPECT_EQ(item.z7PackKeyEnvelopeSha256(),
              sha256Of(*base64UrlDecodeCanonical(item.packEnvelopeRegistration().envelopeCiphertextBase64Url())));

    // The journal child records the same values.
    EXPECT_EQ(child.childOperationId(), item.childOperationId());
    EXPECT_EQ(child.childIdempotencyKey(), item.childIdempotencyKey());
    EXPECT_EQ(child.materialId(), item.materialId());
    EXPECT_EQ(child.fields().packEnvelopeSha256, item.z7PackKeyEnvelopeSha256());
    EXPECT_EQ(child.fields().packEnvelopeContextSha256, item.packEnvelopeRegistration().envelopeContextSha256());
    EXPECT_EQ(child.fields().shareBCommitmentSha256, item.shareBCommitmentSha256());
    EXPECT_EQ(child.fields().beneficiaryKeyCommitmentSha256, item.beneficiaryKeyCommitmentSha256());
    EXPECT_EQ(child.fields().materialGeneration, 8);
    EXPECT_EQ(child.fields().timeLockRound, f.timeLock.inner.lockRound);
    EXPECT_EQ(child.fields().timeLockNotBefore, vaultTimeLockNotBeforeUtc(f.timeLock.inner.lockRound));
    EXPECT_EQ(child.fields().timeLockCiphertextBase64Url, f.timeLock.inner.lockCiphertext);
    EXPECT_EQ(child.fields().beneficiaryPackWrapContextSha256,
              item.deathShareARegistration().beneficiaryPackWrapContextSha256());
    EXPECT_EQ(child.fields().beneficiaryPackWrapCiphertextBase64Url,
              item.deathShareARegistration().beneficiaryPackWrapCiphertextBase64Url());
    // The count must match before the packages are compared by index.
    ASSERT_EQ(child.packages().size(), assignment.packages.size());
    for (std::size_t p = 0; p < assignment.packages.size(); ++p) {
      EXPECT_EQ(child.packages()[p].encryptedPackageId(), assignment.packages[p].encryptedPackageId);
      EXPECT_EQ(child.packages()[p].packageKeyId(), assignment.packages[p].keyId);
      EXPECT_EQ(child.packages()[p].ciphertextObjectSha256(), assignment.packages[p].ciphertextObjectSha256);
      EXPECT_EQ(child.packages()[p].ciphertextObjectSizeBytes(), assignment.packages[p].ciphertextObjectSizeBytes);
    }

    // Share B, once: its commitment, and K_ben = Share A xor Share B.
    std::shared_ptr<Bytes> shareB = plan->deathSharePlans()[i].shareB->takeShareB();
    // The size is asserted first because the xor below reads as many bytes of Share B as the
    // locked share has.
    ASSERT_EQ(shareB->size(), 32u);
    EXPECT_EQ(item.shareBCommitmentSha256(), sha256Of(*shareB));
    // Locks run in server order, so the share locked at position i belongs to assignment i. The
    // xor rebuilds the beneficiary key, whose digest must equal the commitment.
    EXPECT_EQ(item.beneficiaryKeyCommitmentSha256(), sha256Of(xorOf(f.timeLock.inner.lockedShares[i], *shareB)));
    // Taking the share leaves the plan's own buffer disposed, while the taken bytes remain
    // readable through shareB.
    EXPECT_TRUE(plan->shareBBuffers()[i]->isDisposed());
  }
  // The message package is journalled under its membership key; asset packages keep their ref.
  EXPECT_EQ(record.children()[0].packages()[0].assetRef(), f.assignments.assignments[0].packages[0].assetRef);
  // The key is made from the second and third fields of the content identity set in the fixture;
  // this package has no asset ref to record.
  EXPECT_EQ(record.children()[1].packages()[0].assetRef(), "message1/" + uuid(102) + "/" + uuid(555));
  // The server's envelope is reused unchanged, with its own digest.
  EXPECT_EQ(record.children()[2].fields().packEnvelopeCiphertextBase64Url, serverEnvelope.ciphertextBase64Url);
  EXPECT_EQ(record.children()[2].fields().packEnvelopeContextSha256, serverEnvelope.contextSha256);
  EXPECT_EQ(plan->deathSharePlans()[2].item.z7PackKeyEnvelopeSha256(), serverEnvelope.ciphertextSha256);
  // A fresh envelope opens under the owner key to exactly the stored K_packs.
  {
    // The first assignment came without a server envelope, so its envelope was sealed during this
    // run. It is rebuilt here from the journalled context and ciphertext, which shows that the
    // journal holds enough to open it again.
    const ZelvaneZ7PackAssignment& first = f.assignments.assignments[0];
    Z7OwnerPackEnvelope envelope{
        "z7.kowner.v1." + sha256Of(kOwnerKey),
        Z7StablePackBinding{kUser, first.stablePackId, first.stablePackRootSha256, first.stablePackByteSize},
        record.children()[0].fields().packEnvelopeContextSha256,
        record.children()[0].fields().packEnvelopeCiphertextBase64Url};
    // The entries repeat the assignment's packages in the same order, with digest, size and key
    // id.
    std::vector<Z7PackAssignmentEntry> entries;
    for (const auto& package : first.packages)
      entries.emplace_back(package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes, package.keyId);
    std::vector<Bytes> opened;
    // The callback copies the key bytes out, so the comparison can wait until the opening call has
    // returned.
    Z7OwnerPackCallback collect = [&opened](const std::vector<VaultLocalPackageKey>& keys) -> QCoro::Task<void> {
      for (const auto& key : keys) opened.push_back(key.copyBytes());
      co_return;
    };
    SensitiveBytes ownerKey{kOwnerKey};
    runToCompletion(withOpenedZ7OwnerPack(envelope, entries, ownerKey, collect));
    // Compares order as well as content: the key of the first package must come first.
    EXPECT_EQ(opened, (std::vector<Bytes>{keyBytes(0x11), keyBytes(0x12)}));
  }

  // A second take fails; dispose passes over the emptied buffers, twice.
  try {
    plan->deathSharePlans()[0].shareB->takeShareB();
    ADD_FAILURE() << "second take accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), "Bad state: Z7 heartbeat Share B is already consumed.");
  }
  plan->dispose();
  plan->dispose();
  EXPECT_TRUE(plan->isDisposed());
}

// Covers disposal at rest through the plan, then disposal during use through two separate buffers.
TEST(Z7HeartbeatPlanFactory, DisposeWipesEveryShareBStillHeldAndRefusesOneLentOut) {
  Fixture f;
  std::shared_ptr<Z7PreparedHeartbeatPlan> plan = f.prepare();
  // Shows that the buffers are live at first; otherwise the check after dispose would prove
  // nothing.
  for (const auto& buffer : plan->shareBBuffers()) EXPECT_FALSE(buffer->isDisposed());
  plan->dispose();
  for (const auto& buffer : plan->shareBBuffers()) EXPECT_TRUE(buffer->isDisposed());
  // Taking after dispose fails rather than handing out zeros.
  EXPECT_THROW(plan->deathSharePlans()[1].shareB->takeShareB(), StateError);

  // Two buffers, so that one can be in use while the other is idle during the same disposal.
  std::vector<std::shared_ptr<SensitiveBytes>> buffers = {std::make_shared<SensitiveBytes>(Bytes(32, 1)),
                                                          std::make_shared<SensitiveBytes>(Bytes(32, 2))};
  std::string refusal;
  // Runs inside the use of the first buffer, which is the moment when disposing of it must be
  // refused. The error is caught here and kept as text, so the use itself ends normally.
  auto lent = [&](std::span<std::uint8_t>) -> QCoro::Task<void> {
    try {
      disposeZ7ShareBBuffers(buffers);
    } catch (const StateError& e) {
      refusal = e.text();
    }
    co_return;
  };
  runToCompletion(buffers[0]->use(lent));
  EXPECT_EQ(refusal, "Bad state: Sensitive bytes cannot be disposed while in use.");
  EXPECT_FALSE(buffers[0]->isDisposed());
  // The refusal for the first buffer reaches the caller, yet the second one is disposed all the
  // same: one buffer in use does not keep the others from being wiped.
  EXPECT_TRUE(buffers[1]->isDisposed());
}

// Checks the order of the early refusals: bad arguments stop the run before the assignments are
// read, and a wrong generation stops it after one read. In neither case is the owner key lent or
// an id or time-lock requested.
TEST(Z7HeartbeatPlanFactory, RefusesBeforeTouchingTheOwnerKey) {
  struct Case {
    std::int64_t generation;
    std::int64_t frequency;
    std::int64_t served;
    std::string failure;
    int reads;
  };
  // The first case serves generation 0 as well, so expected and served agree and only the check
  // for positive values can refuse it. The last two serve one generation above and one below the
  // expected 7, as both directions count as stale.
  const std::vector<Case> cases = {
      {0, 30, 0, "Z7HeartbeatExecutorException: Z7 heartbeat generation and frequency must be positive.", 0},
      {7, 0, 7, "Z7HeartbeatExecutorException: Z7 heartbeat generation and frequency must be positive.", 0},
      {-1, -1, 7, "Z7HeartbeatExecutorException: Z7 heartbeat generation and frequency must be positive.", 0},
      // Assignments for G + 1 while G is expected are stale.
      {7, 30, 8, Z7HeartbeatStaleGenerationException().text(), 1},
      {7, 30, 6, Z7HeartbeatStaleGenerationException().text(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // A new fixture for each case starts the counters at zero.
    Fixture f;
    f.assignments.ownerReleaseGeneration = c.served;
    EXPECT_EQ(f.failureOf(c.generation, c.frequency), c.failure);
    EXPECT_EQ(f.assignmentReads, c.reads);
    EXPECT_EQ(f.ownerKeyAccess->loans, 0);
    EXPECT_TRUE(f.events.empty());
  }
}

// Checks that a single assignment that cannot be planned fails the whole call, whatever was
// already done for the ones before it.
TEST(Z7HeartbeatPlanFactory, FailsWithoutAPlanWhenAnAssignmentCannotBePlanned) {
  struct Case {
    std::string name;
    // Applied to a fresh fixture before prepare(), to spoil one thing in it.
    std::function<void(Fixture&)> setUp;
    std::string failure;
    int locks;  // time-locks done before the failure
  };
  const std::string exact = "Z7HeartbeatExecutorException: Z7 heartbeat requires every exact assigned K_pack.";
  // The lock counts show that assignments are handled one after another and that a pack's keys and
  // entries are checked before its own time-lock. A fault in the second assignment leaves 1 lock;
  // a missing second key in the first leaves 0. A failing time-lock is itself counted, hence 2.
  // Changing a key id leaves the pack root correct, because the root text holds only ordinals,
  // digests and sizes.
  const std::vector<Case> cases = {
      {"second assignment's K_pack not stored",
       [](Fixture& f) { f.assignments.assignments[1].packages[0].keyId = keyIdOf(0x21); }, exact, 1},
      {"first assignment's second K_pack not stored",
       [](Fixture& f) { f.assignments.assignments[0].packages[1].keyId = keyIdOf(0x22); }, exact, 0},
      {"malformed entry size",
       [](Fixture& f) { f.assignments.assignments[1].packages[0].ciphertextObjectSizeBytes = 0; },
       "Z7PackageCryptoException: Z7 pack assignment entry is invalid.", 1},
      {"time-lock fails on the second assignment", [](Fixture& f) { f.timeLock.failAtLock = 2; },
       "Bad state: time-lock failed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setUp(f);
    EXPECT_EQ(f.failureOf(), c.failure);
    EXPECT_EQ(f.timeLock.locks, c.locks);
  }
}

// An envelope supplied by the server is opened during planning, so one sealed under another key is
// refused and not passed on or replaced by a fresh one.
TEST(Z7HeartbeatPlanFactory, AServerEnvelopeThatDoesNotOpenUnderTheOwnerKeyFails) {
  Fixture f;
  // Sealed with 32 bytes of 0x77, while the factory is lent 32 bytes of 0x5a.
  f.assignments.assignments[1].ownerPackEnvelope = f.sealedEnvelopeOf(f.assignments.assignments[1], Bytes(32, 0x77));
  EXPECT_EQ(f.failureOf(), "Z7PackageCryptoException: Z7 owner package-envelope failed integrity checks.");
  // The first assignment was planned, the second never reached its time-lock.
  EXPECT_EQ(f.timeLock.locks, 1);
}

}  // namespace
}  // namespace zelvane
