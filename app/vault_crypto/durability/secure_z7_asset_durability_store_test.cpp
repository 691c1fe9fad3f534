// The asset-durability marks in the secure store: the stored array byte for
// byte, the transition table, the check-in bindings, strict decoding and the
// account-closure purge.
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/heartbeat/z7_heartbeat_journal_fixtures.h"

namespace zelvane {
namespace {

using namespace journal_fixtures;
using D = Z7AssetDurabilityState;

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// Owns none of the stored marks. It serves for calls and stored entries whose user does not match
// the mark.
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kCheckIn[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
// Seeded marks carry this operation with generation 7, while the calls under test pass kCheckIn
// with generation 8. The pair found afterwards shows whether the call replaced the binding or kept
// the old one.
constexpr char kEarlierCheckIn[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
// Written out by hand and compared with z7AssetDurabilityStorageKey in the first test, so the two
// can't drift apart unnoticed.
constexpr char kStoredKey[] =
    "zelvane.user.6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f.vault.z7AssetDurability.v1."
    "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// A reference whose 64 characters are all the same letter: references sort by that letter, and the
// last character is enough to name one.
std::string reference(char c) { return "z7.vaultpkg.v1." + std::string(64, c); }

// The nonce digest and the algorithm are fixed because a stored mark holds neither. Reference, key
// id, ciphertext digest and size are the parts that reach the mark.
Z7StablePackageManifest manifest(char ref, const std::string& keyId, const std::string& digest, std::int64_t size) {
  Z7StablePackageManifest m;
  m.packageReference = reference(ref);
  m.packageKeyId = keyId;
  m.algorithm = "xchacha20poly1305";
  m.nonceSha256 = kDigest[2];
  m.ciphertextObjectSha256 = digest;
  m.ciphertextObjectSizeBytes = size;
  return m;
}

// The first child's asset package (key id A, digest 7, 1024 bytes).
Z7StablePackageManifest assetOne(char ref = 'b') { return manifest(ref, kKeyIdA, kDigest[7], 1024); }

// The defaults describe the same version as assetOne(): key id A, digest 7, 1024 bytes. Pass
// operation and generation together for COMMITTED and SAFETY_HOLD, and leave both out for the
// other two states.
Z7AssetDurabilityReadback mark(char ref, D state, std::optional<std::string> operation = std::nullopt,
                               std::optional<std::int64_t> generation = std::nullopt,
                               const std::string& keyId = kKeyIdA, const std::string& digest = kDigest[7],
                               std::int64_t size = 1024) {
  return Z7AssetDurabilityReadback::create(kUser, reference(ref), keyId, digest, size, state, std::move(operation),
                                           generation);
}

// A complete store over empty memory. The order of the members matters: the storage is built on
// memory and lifecycle, and the store on the storage, so each must exist before the next and be
// destroyed after it.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  SecureZ7AssetDurabilityStore store{storage};

  // Drives the task on the virtual scheduler until nothing is left to do and returns its result.
  // An exception passes through to the test.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // Turns a refusal into its text so that tables can compare it. An exception of another type is
  // not caught and fails the test. Calls that return a value are wrapped in a small coroutine
  // first, since this takes a task without a result.
  std::string outcome(QCoro::Task<void> task) {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }
  // Direct access to the stored text, past the lock, the closure fence and the decoding. Tests use
  // it to place entries that the store itself would refuse or order differently.
  std::map<std::string, std::string>& entries() { return memory.backing()->entries; }
  // The count comes first because operator[] on a map would create the missing entry and so change
  // what the test is looking at.
  std::string stored() { return entries().count(kStoredKey) ? entries()[kStoredKey] : "<absent>"; }
  // Writes the marks in the order given, without sorting or checking them. Several tests rely on
  // that to see whether the store sorts.
  void put(const std::vector<Z7AssetDurabilityReadback>& marks) {
    Json array = Json::array();
    for (const auto& m : marks) array.push_back(z7AssetDurabilityMarkToJson(m));
    entries()[kStoredKey] = writeJson(array);
  }
};

// Three marks, sorted by reference, written apart from the code.
const std::string kGoldenArray =
    R"([{"version":1,"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f","package_reference":"z7.vaultpkg.v1.aaaa)"
    R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","package_key_id":"z7.kpack.v1.bbbbbbbbbbb)"
    R"(bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","ciphertext_object_sha256":"CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgIC)"
    R"(Ag","ciphertext_object_size_bytes":512,"state":"COMMITTED","heartbeat_operation_id":"3a4b5c6d-7e8f-4a0b-9c1)"
    R"(d-2e3f4a5b6c7d","owner_release_generation":8},{"version":1,"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f")"
    R"(,"package_reference":"z7.vaultpkg.v1.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","pack)"
    R"(age_key_id":"z7.kpack.v1.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","ciphertext_object_sha256":"BwcHBwc)"
    R"(HBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc","ciphertext_object_size_bytes":1024,"state":"PENDING_HEARTBEAT","hea)"
    R"(rtbeat_operation_id":null,"owner_release_generation":null},{"version":1,"user_id":"6f1c2a34-8b7d-4e21-9c3)"
    R"(f-0a1b2c3d4e5f","package_reference":"z7.vaultpkg.v1.cccccccccccccccccccccccccccccccccccccccccccccccccccccc)"
    R"(cccccccccc","package_key_id":"z7.kpack.v1.ccccccccccccccccccccccccccccccccccccccccccc","ciphertext_object_s)"
    R"(ha256":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","ciphertext_object_size_bytes":2048,"state":"LOCAL_CLE)"
    R"(ANUP_PENDING","heartbeat_operation_id":null,"owner_release_generation":null}])";

TEST(SecureZ7AssetDurabilityStoreTest, TheMarksAreStoredAsOneSortedArrayByteForByte) {
  Stack s;
  // Ties the hand-written key used by stored() and put() to the function the store takes it from.
  EXPECT_EQ(z7AssetDurabilityStorageKey(kUser), kStoredKey);
  // Staged out of order: c, b, a.
  s.run(s.store.markPending(manifest('c', kKeyIdC, kDigest[1], 2048), kUser));
  s.run(s.store.markPending(assetOne('b'), kUser));
  s.run(s.store.markPending(manifest('a', kKeyIdB, kDigest[8], 512), kUser));
  const auto c = s.run(s.store.read(reference('c'), kUser));
  ASSERT_TRUE(c.has_value());
  // Moves c to LOCAL_CLEANUP_PENDING, using the mark just read back. Operation and generation stay
  // null, as the golden text shows.
  s.run(s.store.beginLocalCleanup(*c, kUser));
  // Only the message package (key id B) of the first child moves.
  std::vector<Z7HeartbeatJournalChild> children = {twoChildren()[0]};
  Z7HeartbeatJournalChild::Fields onlyMessage = children[0].fields();
  // The child keeps just its second package: key id B, digest 8, 512 bytes. That matches mark a.
  // Mark b belongs to the dropped first package and so stays PENDING_HEARTBEAT.
  onlyMessage.packages = {onlyMessage.packages[1]};
  s.run(s.store.markHeartbeatCommitted({Z7HeartbeatJournalChild(onlyMessage)}, kCheckIn, 8, kUser));
  EXPECT_EQ(s.stored(), kGoldenArray);
  // The three marks share one entry, and the operations leave no further entry of their own in the
  // secure store.
  EXPECT_EQ(s.entries().size(), 1u);
}

TEST(SecureZ7AssetDurabilityStoreTest, MarksFollowTheTransitionTable) {
  // markPendingOtherDigest stages the same reference and key id with digest 6 instead of 7, which
  // makes it a new version of the package.
  enum class Op { markPending, markPendingOtherDigest, committed, safetyHold, begin, complete };
  struct Case {
    std::string name;
    // Empty means that only the bystander is stored when the operation runs.
    std::optional<Z7AssetDurabilityReadback> before;
    Op op;
    // "ok" or the text of the exception. For begin it is the state of the returned mark, or "none"
    // when the call returns no mark.
    std::string outcome;
    // The stored mark of reference 'b' afterwards: state, operation, generation; "none" when removed.
    std::string after;
    // Whether the stored text changed, which is not the same as a changed mark: staging a pending
    // mark again leaves its fields as they were but still rewrites the list.
    bool written;
  };
  // A pending mark can go to any other state. A held one can still become COMMITTED, but a
  // committed one does not go back to held. Staging the same version leaves both alone, staging a
  // new version resets both to pending. For example, SAFETY_HOLD with generation 7 and a commit
  // with generation 8 gives COMMITTED with 8, while a second commit on COMMITTED 7 keeps 7. A mark
  // in cleanup refuses staging, ignores check-ins and leaves by complete alone.
  const std::vector<Case> cases = {
      {"no mark, markPending", std::nullopt, Op::markPending, "ok", "PENDING_HEARTBEAT - -", true},
      {"pending, markPending", mark('b', D::pendingHeartbeat), Op::markPending, "ok", "PENDING_HEARTBEAT - -", true},
      {"committed, same version", mark('b', D::committed, kEarlierCheckIn, 7), Op::markPending, "ok",
       "COMMITTED 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"held, same version", mark('b', D::safetyHold, kEarlierCheckIn, 7), Op::markPending, "ok",
       "SAFETY_HOLD 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"committed, new version", mark('b', D::committed, kEarlierCheckIn, 7), Op::markPendingOtherDigest, "ok",
       "PENDING_HEARTBEAT - -", true},
      {"held, new version", mark('b', D::safetyHold, kEarlierCheckIn, 7), Op::markPendingOtherDigest, "ok",
       "PENDING_HEARTBEAT - -", true},
      {"cleanup pending, markPending", mark('b', D::localCleanupPending), Op::markPending,
       "Bad state: Z7 package local cleanup is still pending.", "LOCAL_CLEANUP_PENDING - -", false},
      {"pending, committed", mark('b', D::pendingHeartbeat), Op::committed, "ok",
       "COMMITTED 3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d 8", true},
      {"held, committed", mark('b', D::safetyHold, kEarlierCheckIn, 7), Op::committed, "ok",
       "COMMITTED 3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d 8", true},
      {"committed, committed again", mark('b', D::committed, kEarlierCheckIn, 7), Op::committed, "ok",
       "COMMITTED 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"cleanup pending, committed", mark('b', D::localCleanupPending), Op::committed, "ok",
       "LOCAL_CLEANUP_PENDING - -", false},
      {"pending, held", mark('b', D::pendingHeartbeat), Op::safetyHold, "ok",
       "SAFETY_HOLD 3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d 8", true},
      {"held, held", mark('b', D::safetyHold, kEarlierCheckIn, 7), Op::safetyHold, "ok",
       "SAFETY_HOLD 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"committed, held", mark('b', D::committed, kEarlierCheckIn, 7), Op::safetyHold, "ok",
       "COMMITTED 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"pending, begin", mark('b', D::pendingHeartbeat), Op::begin, "LOCAL_CLEANUP_PENDING",
       "LOCAL_CLEANUP_PENDING - -", true},
      {"cleanup pending, begin", mark('b', D::localCleanupPending), Op::begin, "LOCAL_CLEANUP_PENDING",
       "LOCAL_CLEANUP_PENDING - -", false},
      {"committed, begin", mark('b', D::committed, kEarlierCheckIn, 7), Op::begin, "none",
       "COMMITTED 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"held, begin", mark('b', D::safetyHold, kEarlierCheckIn, 7), Op::begin, "none",
       "SAFETY_HOLD 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"no mark, begin", std::nullopt, Op::begin, "none", "none", false},
      {"other version, begin", mark('b', D::pendingHeartbeat, std::nullopt, std::nullopt, kKeyIdA, kDigest[6]),
       Op::begin, "none", "PENDING_HEARTBEAT - -", false},
      {"cleanup pending, complete", mark('b', D::localCleanupPending), Op::complete, "ok", "none", true},
      {"no mark, complete", std::nullopt, Op::complete, "ok", "none", false},
      {"staged again, complete", mark('b', D::pendingHeartbeat), Op::complete,
       "Bad state: Z7 asset cleanup state changed before completion.", "PENDING_HEARTBEAT - -", false},
      {"committed, complete", mark('b', D::committed, kEarlierCheckIn, 7), Op::complete,
       "Bad state: Z7 asset cleanup state changed before completion.",
       "COMMITTED 5f607182-93a4-45b6-87d8-e9f0a1b2c3d4 7", false},
      {"other version, complete", mark('b', D::localCleanupPending, std::nullopt, std::nullopt, kKeyIdA, kDigest[6]),
       Op::complete, "Bad state: Z7 asset cleanup state changed before completion.", "LOCAL_CLEANUP_PENDING - -",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    // Another package's mark is never touched.
    const Z7AssetDurabilityReadback bystander =
        mark('e', D::pendingHeartbeat, std::nullopt, std::nullopt, kKeyIdC, kDigest[5], 77);
    // The bystander e goes in ahead of b, against the sort order. A rewrite puts b first, so the
    // text changes even when no field does. This is how the case "pending, markPending" can expect
    // a write.
    std::vector<Z7AssetDurabilityReadback> before = {bystander};
    if (c.before) before.push_back(*c.before);
    s.put(before);
    const std::string initial = s.stored();
    std::string outcome;
    try {
      switch (c.op) {
        case Op::markPending:
          // assetOne() has the key id, digest and size of the seeded mark, so for a committed or
          // held mark this is the same version and nothing is written.
          s.run(s.store.markPending(assetOne(), kUser));
          outcome = "ok";
          break;
        case Op::markPendingOtherDigest:
          s.run(s.store.markPending(manifest('b', kKeyIdA, kDigest[6], 1024), kUser));
          outcome = "ok";
          break;
        case Op::committed:
          // The children also name packages that have no mark here. Those are passed over without
          // an error, and the bystander matches none of them.
          s.run(s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 8, kUser));
          outcome = "ok";
          break;
        case Op::safetyHold:
          s.run(s.store.markHeartbeatSafetyHold(twoChildren(), kCheckIn, 8, kUser));
          outcome = "ok";
          break;
        case Op::begin: {
          // The argument is a pending mark whatever is stored. With a cleanup already begun, the
          // older readback still gets the LOCAL_CLEANUP_PENDING mark back and nothing is written,
          // so an interrupted cleanup can be resumed.
          const auto begun = s.run(s.store.beginLocalCleanup(mark('b', D::pendingHeartbeat), kUser));
          outcome = begun ? std::string(z7AssetDurabilityStateWireValue(begun->state())) : "none";
          break;
        }
        case Op::complete:
          // Completing is repeatable: with no mark left the call succeeds without a write. A mark
          // that is there but in another state or of another version is an error, so a package
          // staged again in the meantime is not removed.
          s.run(s.store.completeLocalCleanup(mark('b', D::localCleanupPending), kUser));
          outcome = "ok";
          break;
      }
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    // Goes through the store and not the raw text, so it also shows that the list left behind,
    // even after a refused operation, still decodes.
    const auto after = s.run(s.store.read(reference('b'), kUser));
    const std::string afterText =
        after ? std::string(z7AssetDurabilityStateWireValue(after->state())) + " " +
                    after->heartbeatOperationId().value_or("-") + " " +
                    (after->ownerReleaseGeneration() ? std::to_string(*after->ownerReleaseGeneration()) : "-")
              : "none";
    EXPECT_EQ(afterText, c.after);
    // For the refused and ignored cases this requires the text to be the same byte for byte, with
    // even the unsorted order kept.
    EXPECT_EQ(s.stored() != initial, c.written);
    EXPECT_EQ(s.run(s.store.read(reference('e'), kUser)), bystander);
  }
}

TEST(SecureZ7AssetDurabilityStoreTest, MarkPendingTwiceLeavesOnePendingMark) {
  Stack s;
  const auto first = s.run(s.store.markPending(assetOne(), kUser));
  const auto second = s.run(s.store.markPending(assetOne(), kUser));
  // The repeated call returns an equal mark, and the single candidate below shows that it replaced
  // the first mark and did not add another.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second.state(), D::pendingHeartbeat);
  EXPECT_EQ(s.run(s.store.readLocalRecoveryCandidates(kUser)).size(), 1u);
}

TEST(SecureZ7AssetDurabilityStoreTest, TwoReferencesOfOneBindingBothChangeWithTheCheckIn) {
  Stack s;
  // b and d differ in their reference alone. A check-in finds marks by key id, digest and size, so
  // one package of a child moves both.
  s.run(s.store.markPending(assetOne('b'), kUser));
  s.run(s.store.markPending(assetOne('d'), kUser));
  s.run(s.store.markHeartbeatSafetyHold(twoChildren(), kCheckIn, 8, kUser));
  EXPECT_EQ(s.run(s.store.read(reference('b'), kUser))->state(), D::safetyHold);
  EXPECT_EQ(s.run(s.store.read(reference('d'), kUser))->state(), D::safetyHold);
  EXPECT_TRUE(s.run(s.store.readLocalRecoveryCandidates(kUser)).empty());
}

TEST(SecureZ7AssetDurabilityStoreTest, ACheckInBindingIgnoresMarksOfAnotherSize) {
  Stack s;
  // One byte more than the 1024 in the child's package. Key id and digest match, yet the size is
  // part of the binding, so the commit finds no mark and ends without an error.
  s.run(s.store.markPending(manifest('b', kKeyIdA, kDigest[7], 1025), kUser));
  const std::string before = s.stored();
  s.run(s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 8, kUser));
  EXPECT_EQ(s.stored(), before);
}

TEST(SecureZ7AssetDurabilityStoreTest, ArgumentsAreCheckedBeforeTheLock) {
  Stack s;
  struct Case {
    std::string name;
    // A function and not a task, so that a call starts when the loop reaches it. The lambdas that
    // are coroutines use their captures through the closure, which has to outlive the run; here
    // the table holds it.
    std::function<QCoro::Task<void>()> call;
    std::string outcome;
  };
  // The calls are sound except for the one value named. In the owner cases the mark belongs to
  // kUser and the call comes for kOtherUser. A pending mark can't be completed, since completing
  // requires the argument to be in LOCAL_CLEANUP_PENDING already.
  const std::vector<Case> cases = {
      {"generation 0", [&] { return s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 0, kUser); },
       "FormatException: Z7 heartbeat durability generation is invalid."},
      {"held generation 0", [&] { return s.store.markHeartbeatSafetyHold(twoChildren(), kCheckIn, 0, kUser); },
       "FormatException: Z7 heartbeat durability generation is invalid."},
      {"operation id", [&] { return s.store.markHeartbeatCommitted(twoChildren(), "op", 8, kUser); },
       "FormatException: operationId must be a canonical lowercase UUID."},
      {"user id", [&] { return s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 8, "User"); },
       "FormatException: userId must be a canonical lowercase UUID."},
      {"cleanup owner",
       [&]() -> QCoro::Task<void> { co_await s.store.beginLocalCleanup(mark('b', D::pendingHeartbeat), kOtherUser); },
       "FormatException: Z7 asset cleanup owner binding is invalid."},
      {"complete a pending mark", [&] { return s.store.completeLocalCleanup(mark('b', D::pendingHeartbeat), kUser); },
       "FormatException: Z7 asset cleanup binding is invalid."},
      {"complete another user's mark",
       [&] { return s.store.completeLocalCleanup(mark('b', D::localCleanupPending), kOtherUser); },
       "FormatException: Z7 asset cleanup binding is invalid."},
      {"read a bad reference", [&]() -> QCoro::Task<void> { co_await s.store.read("z7.vaultpkg.v1.ABC", kUser); },
       "FormatException: Z7 package reference is invalid."},
      {"manifest key id",
       [&]() -> QCoro::Task<void> { co_await s.store.markPending(manifest('b', "kpack", kDigest[1], 1), kUser); },
       "FormatException: Z7 asset durability binding is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.outcome(c.call()), c.outcome);
    // No entry of any kind may appear, so a refused argument leaves no trace in storage. That also
    // lets the cases share one Stack.
    EXPECT_TRUE(s.entries().empty());
  }
}

TEST(SecureZ7AssetDurabilityStoreTest, AnInvalidStoredListFailsEveryOperation) {
  struct Case {
    std::string name;
    // Edits the parsed golden array in place. Index 0 is the committed mark a, 1 the pending b and
    // 2 the cleanup mark c.
    std::function<void(Json&)> change;
  };
  // Some of these are faults of one mark, such as a wrong type or a state that doesn't fit its
  // operation id. Others show up in the list as a whole: a repeated reference, a mark of another
  // user, or a value that is no array.
  const std::vector<Case> cases = {
      {"committed without operation id", [](Json& j) { j[0]["heartbeat_operation_id"] = nullptr; }},
      {"a second mark of one reference", [](Json& j) { j[2]["package_reference"] = j[0]["package_reference"]; }},
      {"another user's mark", [](Json& j) { j[1]["user_id"] = kOtherUser; }},
      {"an object, not an array", [](Json& j) { j = j[0]; }},
      {"a missing key", [](Json& j) { j[1].erase("owner_release_generation"); }},
      {"version 2", [](Json& j) { j[1]["version"] = 2; }},
      {"generation text", [](Json& j) { j[0]["owner_release_generation"] = "8"; }},
      {"unknown state", [](Json& j) { j[1]["state"] = "DONE"; }},
      {"size text", [](Json& j) { j[1]["ciphertext_object_size_bytes"] = "1"; }},
      {"pending with an operation", [](Json& j) { j[1]["heartbeat_operation_id"] = kCheckIn; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    Json json = parseJson(kGoldenArray, "golden");
    c.change(json);
    s.entries()[kStoredKey] = writeJson(json);
    // The list operations report one message for all of these faults. The precise reasons come
    // from z7AssetDurabilityMarkFromJson, which the next test covers.
    const std::string invalid = "Bad state: Stored Z7 asset durability readback is invalid.";
    // Asks for mark a although several cases damage b or c: one bad mark makes the whole list
    // unreadable. The temporary closure lives to the end of the full expression, and outcome()
    // finishes the task within it.
    EXPECT_EQ(s.outcome([&]() -> QCoro::Task<void> { co_await s.store.read(reference('a'), kUser); }()), invalid);
    EXPECT_EQ(s.outcome([&]() -> QCoro::Task<void> { co_await s.store.readLocalRecoveryCandidates(kUser); }()),
              invalid);
    // Reference f is new and would touch no damaged mark, but adding it means rewriting the whole
    // list, so the call has to fail as well.
    EXPECT_EQ(s.outcome([&]() -> QCoro::Task<void> { co_await s.store.markPending(assetOne('f'), kUser); }()), invalid);
    EXPECT_EQ(s.outcome(s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 8, kUser)), invalid);
    // The argument's key id and digest differ from those of the golden c. The message expected is
    // still the one for an invalid list, because decoding comes before any comparison.
    EXPECT_EQ(s.outcome(s.store.completeLocalCleanup(mark('c', D::localCleanupPending), kUser)), invalid);
  }
}

TEST(SecureZ7AssetDurabilityStoreTest, MarkDecodingNamesEachRefusal) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string text;
  };
  // A wrong type is reported in two ways: a size given as text names its field, while an operation
  // id given as a number gets the general message. Generation 0 has the right type and fails
  // later, as a binding that doesn't fit the state.
  const std::vector<Case> cases = {
      {"golden", [](Json&) {}, "ok"},
      {"extra key", [](Json& j) { j["extra"] = 1; }, "FormatException: Z7 journal JSON shape is invalid."},
      {"version 2", [](Json& j) { j["version"] = 2; }, "FormatException: Z7 asset durability readback is invalid."},
      {"operation a number", [](Json& j) { j["heartbeat_operation_id"] = 1; },
       "FormatException: Z7 asset durability readback is invalid."},
      {"user blank", [](Json& j) { j["user_id"] = ""; }, "FormatException: user_id must be a non-empty string."},
      {"size text", [](Json& j) { j["ciphertext_object_size_bytes"] = "512"; },
       "FormatException: ciphertext_object_size_bytes must be an integer."},
      {"unknown state", [](Json& j) { j["state"] = "GONE"; }, "FormatException: Z7 asset durability state is invalid."},
      {"generation 0", [](Json& j) { j["owner_release_generation"] = 0; },
       "FormatException: Z7 asset durability state binding is invalid."},
      {"operation not a UUID", [](Json& j) { j["heartbeat_operation_id"] = "op"; },
       "FormatException: heartbeatOperationId must be a canonical lowercase UUID."},
      {"reference", [](Json& j) { j["package_reference"] = "z7.vaultpkg.v1.a"; },
       "FormatException: Z7 asset durability binding is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first golden mark is COMMITTED, so its operation id and generation are both set and a
    // case can spoil one while the other stays valid.
    Json json = parseJson(kGoldenArray, "golden")[0];
    c.change(json);
    // Stays "ok" when nothing is thrown. The golden case relies on this and shows that the
    // unchanged mark decodes, so the other refusals come from their edits.
    std::string text = "ok";
    try {
      z7AssetDurabilityMarkFromJson(json);
    } catch (const ZelvaneException& e) {
      text = e.text();
    }
    EXPECT_EQ(text, c.text);
  }
}

TEST(SecureZ7AssetDurabilityStoreTest, RemovingTheLastMarkStoresAnEmptyArray) {
  Stack s;
  s.run(s.store.markPending(assetOne(), kUser));
  const auto begun = s.run(s.store.beginLocalCleanup(mark('b', D::pendingHeartbeat), kUser));
  // Passes on the mark that beginLocalCleanup returned: the one used to begin is still pending and
  // would be refused here.
  s.run(s.store.completeLocalCleanup(*begun, kUser));
  EXPECT_EQ(s.stored(), "[]");
  EXPECT_TRUE(s.run(s.store.readLocalRecoveryCandidates(kUser)).empty());
  // Blank text counts as no marks and is not taken for broken JSON.
  s.entries()[kStoredKey] = "  ";
  EXPECT_FALSE(s.run(s.store.read(reference('b'), kUser)).has_value());
}

TEST(SecureZ7AssetDurabilityStoreTest, RecoveryCandidatesAreThePendingAndCleanupMarksByReference) {
  Stack s;
  // One mark in each of the four states, stored out of order with d first.
  s.put({mark('d', D::localCleanupPending), mark('a', D::committed, kCheckIn, 8), mark('c', D::pendingHeartbeat),
         mark('b', D::safetyHold, kCheckIn, 8)});
  std::string references;
  for (const auto& m : s.run(s.store.readLocalRecoveryCandidates(kUser))) references += m.packageReference().back();
  // a and b are left out as committed and held. The remaining two come back as c, d although they
  // were stored as d, c, so the order comes from the store and not from the entry.
  EXPECT_EQ(references, "cd");
}

TEST(SecureZ7AssetDurabilityStoreTest, AfterAPurgeReadsAreEmptyAndWritesRefused) {
  Stack s;
  s.run(s.store.markPending(assetOne(), kUser));
  s.run(s.store.purgeZ7AssetDurabilityForAccount(kUser));
  // The purge deletes the entry itself. An empty array, as removing the last mark leaves, would
  // not pass here.
  EXPECT_EQ(s.entries().count(kStoredKey), 0u);
  const std::string purged = "Bad state: Z7 account-local state has been purged.";
  EXPECT_EQ(s.outcome([&]() -> QCoro::Task<void> { co_await s.store.markPending(assetOne(), kUser); }()), purged);
  // The fence is checked before the marks are looked at: with no list left, a check-in would
  // otherwise simply find nothing to change and succeed.
  EXPECT_EQ(s.outcome(s.store.markHeartbeatCommitted(twoChildren(), kCheckIn, 8, kUser)), purged);
  EXPECT_EQ(s.outcome(s.store.markHeartbeatSafetyHold(twoChildren(), kCheckIn, 8, kUser)), purged);
  EXPECT_EQ(s.outcome([&]() -> QCoro::Task<void> {
    co_await s.store.beginLocalCleanup(mark('b', D::pendingHeartbeat), kUser);
  }()),
            purged);
  // Without the fence this would answer "ok", since completing a mark that no longer exists is a
  // success.
  EXPECT_EQ(s.outcome(s.store.completeLocalCleanup(mark('b', D::localCleanupPending), kUser)), purged);
  // Marks written meanwhile by another context are deleted by the next read.
  s.put({mark('b', D::pendingHeartbeat)});
  // put() writes past the fence. The read finds the account fenced, purges again and answers with
  // no mark, so a late write does not bring the marks back.
  EXPECT_FALSE(s.run(s.store.read(reference('b'), kUser)).has_value());
  EXPECT_EQ(s.entries().count(kStoredKey), 0u);
  // The read above has deleted the entry, so it is placed again to show that the candidate list
  // purges on its own account too.
  s.put({mark('b', D::pendingHeartbeat)});
  EXPECT_TRUE(s.run(s.store.readLocalRecoveryCandidates(kUser)).empty());
  EXPECT_EQ(s.entries().count(kStoredKey), 0u);
}

// A store whose removals answer without removing anything (a keychain that
// refuses the deletion and says nothing).
class KeepingSecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override { return memory.read(std::move(key)); }
  QCoro::Task<void> write(std::string key, std::string value) override {
    return memory.write(std::move(key), std::move(value));
  }
  // The one call that is not forwarded. It completes normally, so the caller can learn that the
  // value is still there only by looking again.
  QCoro::Task<void> remove(std::string) override { co_return; }
  QCoro::Task<bool> contains(std::string key) override { return memory.contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return memory.readAll(); }

  // Public so that the test can look at the entries behind the storage.
  InMemorySecureStore memory;
};

// The purge checks that the marks are gone, on its own and on every later
// read of the fenced account.
TEST(SecureZ7AssetDurabilityStoreTest, APurgeThatLeavesTheMarksBehindDidNotComplete) {
  // Stack holds a plain in-memory store, so the same parts are put together here by hand, in the
  // same order of dependence.
  VirtualScheduler scheduler;
  KeepingSecureStore keeping;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{keeping, lifecycle};
  SecureZ7AssetDurabilityStore store{storage};
  // Writes are forwarded, so staging works as usual and leaves a mark for the purge to fail on.
  scheduler.runTaskUntilIdle(store.markPending(assetOne(), kUser));
  auto outcome = [&](QCoro::Task<void> task) -> std::string {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  };
  const std::string incomplete = "Bad state: Z7 asset-durability purge did not complete.";
  // The removal reported success, so this message can come only from a check made after it.
  EXPECT_EQ(outcome(store.purgeZ7AssetDurabilityForAccount(kUser)), incomplete);
  // The account is fenced by now although its purge failed. A read tries the purge again and fails
  // with it, where an empty answer would hide that the marks are still stored.
  EXPECT_EQ(outcome([&]() -> QCoro::Task<void> { co_await store.read(reference('b'), kUser); }()), incomplete);
  EXPECT_EQ(outcome([&]() -> QCoro::Task<void> { co_await store.readLocalRecoveryCandidates(kUser); }()), incomplete);
  // Confirms the premise: the entry really did survive the purge and both reads.
  EXPECT_EQ(keeping.memory.backing()->entries.count(kStoredKey), 1u);
}

}  // namespace
}  // namespace zelvane
