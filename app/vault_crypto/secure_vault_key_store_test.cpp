/*
 * Runs the key store over a real file-backed secure store and in-memory preferences, then compares
 * what its calls return with the raw entries they leave behind. Raw entries are read and planted
 * through the file store directly, bypassing the key store, so markers and damaged records that
 * its reads would hide or refuse can be set up and seen. Coroutine tasks are driven to their end
 * on the test's own thread, except where two calls have to overlap. State lives in Files and the
 * objects using it in Stack, so a Files must be declared before its Stacks and outlive them.
 */
#include "app/vault_crypto/secure_vault_key_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/when_all.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_key_source_fake.h"
#include "app/storage/user_scoped_storage.h"
#include "tests/support/release_watch.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "user-a";
constexpr char kOtherUser[] = "user-b";
// Prefix and length both belong to a valid reference: the same 64 characters behind
// "z1.vaultpkg.v1." are refused in StoredRecordRules.
const std::string kReference = "z7.vaultpkg.v1." + std::string(64, 'a');

// The real file secure store under a throw-away folder, and everything the
// key store is built over. A second Stack over the same file stands for the
// next start of the app.
struct Files {
  // The folder is deleted with this object, so a Stack still using the file must be gone by then.
  QTemporaryDir dir;
  InMemorySecureStoreKeySource keySource;
  SystemSecureRandom storeRandom;
  // Shared by the Stacks built over one Files, so a preference written through one is still there
  // for the next, as the file's entries are.
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferences =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  std::filesystem::path file() const { return std::filesystem::path(dir.path().toStdString()) / "secure.store"; }
};

// Member order matters. The key store keeps references to storage, preferences and the random
// source, so it is declared last: it is built after them and destroyed before them.
struct Stack {
  // Without a random source the key store draws from this Stack's own system one. A source passed
  // in is only referenced, so it must be declared before the Stack.
  explicit Stack(Files& files, SecureRandom* random = nullptr)
      : store(files.file(), files.keySource, files.storeRandom),
        preferences(files.preferences),
        keys(storage, preferences, random != nullptr ? *random : systemRandom) {}
  FileSecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom systemRandom;
  SecureVaultKeyStore keys;

  std::map<std::string, std::string> entries() { return runToCompletion(store.readAll()); }
  std::optional<std::string> entry(const std::string& key) { return runToCompletion(store.read(key)); }
  void put(const std::string& key, const std::string& value) { runToCompletion(store.write(key, value)); }
};

std::string scoped(const std::string& user, const std::string& rest) { return zelvaneUserScopedStorageKey(user, rest); }
// Ids and references enter storage names only as this digest. Its base64url alphabet has no dot,
// so a by-reference name cannot collide with the "byKeyId." and "pendingByKeyId." names below.
std::string digest(const std::string& text) { return zelvaneBodySha256Base64Url(bytesOf(text)); }
// The names are spelled out here instead of being built from the header's constants, so finding an
// entry through them also checks the stored layout. The three kinds share the prefix
// "zelvane.vault.kPack.v1.", which the purge test filters on.
std::string byIdKey(const std::string& user, const std::string& id) {
  return scoped(user, "zelvane.vault.kPack.v1.byKeyId." + digest(id));
}
std::string byReferenceKey(const std::string& user, const std::string& reference) {
  return scoped(user, "zelvane.vault.kPack.v1." + digest(reference));
}
std::string pendingKey(const std::string& user, const std::string& id) {
  return scoped(user, "zelvane.vault.kPack.v1.pendingByKeyId." + digest(id));
}

// Equal seeds give equal keys and therefore equal ids, so a test picks another seed when it needs
// a different key.
Bytes bytesOfKey(std::uint8_t seed) { return Bytes(32, seed); }
// The id is derived from the bytes because the two must agree: a record whose id belongs to other
// bytes is refused as invalid.
VaultLocalPackageKey z7Key(std::uint8_t seed) {
  return VaultLocalPackageKey::fromBytes(bytesOfKey(seed), z7PackageKeyIdOf(bytesOfKey(seed)));
}

// Returns "accepted" when nothing is thrown, so a missing failure shows up as a plain text
// mismatch. The text carries the error kind: StateError("lost") reads "Bad state: lost".
// Exceptions outside the ZelvaneException family pass through and fail the test.
std::string failureOf(std::function<void()> action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

TEST(SecureVaultKeyStore, StagedWriteInterruptedAtEachGuardLeavesNothingOrTheMarkerAlone) {
  // A staged write asks its session callback at eight points; the first four
  // come before the pending marker is written.
  {
    Files files;
    Stack s(files);
    int calls = 0;
    auto key = z7Key(1);
    runToCompletion(s.keys.writeZ7PackageKeyById(key, kUser, [&] { ++calls; }));
    // The loop below depends on this count and on the fifth call being the first one after the
    // marker. Adding, removing or moving a session check in the store means adjusting its upper
    // bound and the limit of 5.
    EXPECT_EQ(calls, 8);
    EXPECT_FALSE(s.entry(pendingKey(kUser, key.keyId())).has_value());
    EXPECT_TRUE(s.entry(byIdKey(kUser, key.keyId())).has_value());
  }
  for (int failAt = 1; failAt <= 8; ++failAt) {
    SCOPED_TRACE(failAt);
    // Fresh storage for each turn; otherwise the marker left at failAt 5 would still be there at 6
    // to 8 and satisfy the marker check on its own.
    Files files;
    Stack s(files);
    auto key = z7Key(1);
    int calls = 0;
    auto requireCurrentSession = [&] {
      if (++calls == failAt) throw StateError("session superseded");
    };
    // The caller's own error has to come out unchanged, not wrapped or replaced by one of the
    // store's.
    EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.writeZ7PackageKeyById(key, kUser, requireCurrentSession)); }),
              "Bad state: session superseded");
    // Failing at call 4 leaves no marker, failing at call 5 leaves one. The by-id record must be
    // missing in both cases, and also when the very last check fails.
    EXPECT_EQ(s.entry(pendingKey(kUser, key.keyId())).has_value(), failAt >= 5);
    EXPECT_FALSE(s.entry(byIdKey(kUser, key.keyId())).has_value());
    EXPECT_FALSE(runToCompletion(s.keys.readZ7PackageKeyById(key.keyId(), kUser)).has_value());
  }
}

TEST(SecureVaultKeyStore, ANewStoreAfterAnInterruptedStagedWriteSeesTheKeyAbsentUntilAStagedWritePromotesIt) {
  Files files;
  auto key = z7Key(2);
  {
    // The inner scope destroys this Stack, so nothing held in memory reaches the next one; only
    // the file and the preferences do.
    Stack first(files);
    int calls = 0;
    auto failAfterMarker = [&] {
      // The sixth call comes after the marker is written and before promotion, so the interrupted
      // write leaves the marker behind.
      if (++calls == 6) throw StateError("lost");
    };
    EXPECT_THROW(runToCompletion(first.keys.writeZ7PackageKeyById(key, kUser, failAfterMarker)), StateError);
  }
  Stack next(files);
  EXPECT_EQ(next.entries().size(), 1u);  // the marker alone
  EXPECT_FALSE(runToCompletion(next.keys.readZ7PackageKeyById(key.keyId(), kUser)).has_value());
  // A write without a session callback may not promote a pending key, even when it brings the
  // right bytes. It is refused, and the marker stays for the staged write that follows.
  EXPECT_EQ(failureOf([&] { runToCompletion(next.keys.writeZ7PackageKeyById(key, kUser)); }),
            "Bad state: Pending Z7 package key requires a current session.");
  // An empty lambda still makes a non-empty std::function, so this write is staged with checks
  // that pass. Leaving the argument out would make it the plain write refused just above.
  runToCompletion(next.keys.writeZ7PackageKeyById(key, kUser, [] {}));
  auto read = runToCompletion(next.keys.readZ7PackageKeyById(key.keyId(), kUser));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->copyBytes(), key.copyBytes());
  EXPECT_FALSE(next.entry(pendingKey(kUser, key.keyId())).has_value());
}

TEST(SecureVaultKeyStore, StoredKeysNeverChange) {
  Files files;
  Stack s(files);
  auto key = z7Key(3);
  runToCompletion(s.keys.writeZ7PackageKeyById(key, kUser));
  // Comparing the whole store, not just the key's entry, also catches a repeated write that leaves
  // an extra entry or marker behind.
  const auto before = s.entries();
  runToCompletion(s.keys.writeZ7PackageKeyById(key, kUser));
  EXPECT_EQ(s.entries(), before);
  auto first = runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  auto again = runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  EXPECT_EQ(first.keyId(), again.keyId());
  EXPECT_EQ(first.copyBytes(), again.copyBytes());
  // A by-reference record that names another key than the one being written refuses it.
  auto byReference = runToCompletion(s.keys.readZ7PackageKey(kReference, kUser));
  ASSERT_TRUE(byReference.has_value());
  EXPECT_EQ(byReference->keyId(), first.keyId());
  // Creating a key for a reference also stores it under its key id, so both lookups must give the
  // same bytes.
  auto byId = runToCompletion(s.keys.readZ7PackageKeyById(first.keyId(), kUser));
  ASSERT_TRUE(byId.has_value());
  EXPECT_EQ(byId->copyBytes(), first.copyBytes());
  // The id is that of the seed 3 key, while the reference is bound to the generated one. The
  // refusal must leave both records in place, since the matching delete below still has to find
  // them.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.deleteZ7PackageKey(key.keyId(), kReference, kUser)); }),
            "Bad state: Z7 package key cleanup binding is invalid.");
  runToCompletion(s.keys.deleteZ7PackageKey(first.keyId(), kReference, kUser));
  EXPECT_FALSE(s.entry(byReferenceKey(kUser, kReference)).has_value());
  EXPECT_FALSE(s.entry(byIdKey(kUser, first.keyId())).has_value());
}

TEST(SecureVaultKeyStore, TwoConcurrentFirstCreationsGiveOneKey) {
  Files files;
  // The scripted bytes are used in the order pushed, so the K_pack part must run before the
  // K_vault part. A second K_pack creation would eat the 0x42 bytes and show up in the checks
  // further down.
  ScriptedSecureRandom random;
  random.pushRepeated(0x41, 32);  // room for exactly one K_pack
  random.pushRepeated(0x42, 32);  // and exactly one K_vault
  Stack s(files, &random);
  // Neither result is waited for before the second call is made, so both calls find no stored key
  // and must settle on one creation.
  auto first = observe(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  auto second = observe(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  runToCompletion(s.keys.readZ7PackageKey(kReference, kUser));  // queued behind both
  while (!first->done || !second->done) QCoreApplication::processEvents();
  ASSERT_FALSE(first->error);
  ASSERT_FALSE(second->error);
  EXPECT_EQ(first->value->copyBytes(), bytesOfKey(0x41));
  EXPECT_EQ(second->value->copyBytes(), bytesOfKey(0x41));

  auto vaultFirst = observe(s.keys.readOrCreatePackageKey(kUser));
  auto vaultSecond = observe(s.keys.readOrCreatePackageKey(kUser));
  while (!vaultFirst->done || !vaultSecond->done) QCoreApplication::processEvents();
  ASSERT_FALSE(vaultFirst->error);
  ASSERT_FALSE(vaultSecond->error);
  EXPECT_EQ(vaultFirst->value->copyBytes(), bytesOfKey(0x42));
  EXPECT_EQ(vaultSecond->value->copyBytes(), bytesOfKey(0x42));
  EXPECT_EQ(vaultFirst->value->keyId(), vaultKeyIdOf(bytesOfKey(0x42)));
  // Nothing left over means that exactly 64 bytes were drawn, 32 for each of the two keys, by four
  // calls.
  EXPECT_EQ(random.remaining(), 0u);
}

TEST(SecureVaultKeyStore, TheUnscopedVaultKeyMigratesOnlyToItsUser) {
  Files files;
  Stack s(files);
  const std::string keyText = base64UrlEncodeUnpadded(bytesOfKey(7));
  s.put("zelvane.vault.kVault.v1", keyText);
  s.preferences.setString("zelvane.vault.kVault.keyId", "z1.kvault.v1.old");
  // The unscoped entry belongs to the user named by this preference. While it names someone else,
  // a read for kUser finds nothing and must leave the entry for its owner.
  s.preferences.setString("zelvane.session.userId", kOtherUser);
  EXPECT_FALSE(runToCompletion(s.keys.readPackageKey(kUser)).has_value());
  EXPECT_TRUE(s.entry("zelvane.vault.kVault.v1").has_value());

  s.preferences.setString("zelvane.session.userId", kUser);
  auto key = runToCompletion(s.keys.readPackageKey(kUser));
  ASSERT_TRUE(key.has_value());
  // Migration carries the stored id over instead of computing it from the bytes: "old" is not the
  // 22-character digest part that vaultKeyIdOf would give.
  EXPECT_EQ(key->keyId(), "z1.kvault.v1.old");
  EXPECT_EQ(key->copyBytes(), bytesOfKey(7));
  EXPECT_FALSE(s.entry("zelvane.vault.kVault.v1").has_value());
  EXPECT_FALSE(s.preferences.contains("zelvane.vault.kVault.keyId"));
  // Only the unscoped key and its id are moved; the session's user id is read to find the owner
  // and stays.
  EXPECT_TRUE(s.preferences.contains("zelvane.session.userId"));
  EXPECT_EQ(s.entry(scoped(kUser, "zelvane.vault.kVault.v1")), keyText);
  EXPECT_EQ(s.preferences.getString(scoped(kUser, "zelvane.vault.kVault.keyId")), "z1.kvault.v1.old");
}

TEST(SecureVaultKeyStore, ReadingTheVaultKeyReleasesNoCopyOfItsText) {
  Files files;
  Stack s(files);
  const std::string keyText = base64UrlEncodeUnpadded(bytesOfKey(0x3c));
  // The surrounding space and newline must be tolerated, and trimming them is one more place where
  // a copy of the text could be left behind.
  s.put(scoped(kUser, "zelvane.vault.kVault.v1"), " " + keyText + "\n");
  runToCompletion(s.store.read(scoped(kUser, "zelvane.vault.kVault.v1")));  // the store's own file reads, done once
  std::optional<VaultLocalPackageKey> key;
  std::size_t held = 0;
  {
    ReleaseScan scan(ByteView(reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size()));
    key = runToCompletion(s.keys.readPackageKey(kUser));
    // Counted while the scan is still active, and checked after it has ended, so the test's own
    // assertions are not part of what is scanned. The test's keyText stays alive throughout and is
    // not a released block.
    held = scan.blocksHoldingPattern();
  }
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->copyBytes(), bytesOfKey(0x3c));
  EXPECT_EQ(held, 0u);
}

TEST(SecureVaultKeyStore, VaultKeyEntryRules) {
  Files files;
  Stack s(files);
  const std::string entry = scoped(kUser, "zelvane.vault.kVault.v1");
  // Standard-alphabet characters and missing padding are accepted; the id is computed and stored.
  Bytes bytes(32, 0xfb);
  // Three 0xfb bytes encode as "+/v7" in the standard alphabet, against "-_v7" in base64url, so
  // both differing characters occur. 32 bytes give 44 characters with one "=" at the end; keeping
  // 43 drops just that.
  s.put(entry, base64EncodePadded(bytes).substr(0, 43));
  auto key = runToCompletion(s.keys.readPackageKey(kUser));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->copyBytes(), bytes);
  EXPECT_EQ(key->keyId(), vaultKeyIdOf(bytes));
  EXPECT_EQ(s.preferences.getString(scoped(kUser, "zelvane.vault.kVault.keyId")), vaultKeyIdOf(bytes));
  // One byte either side of the valid 32. Both texts decode, so the failure is about length and
  // not the separate "not base64url" error.
  for (std::size_t size : {31u, 33u}) {
    s.put(entry, base64UrlEncodeUnpadded(Bytes(size, 1)));
    EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readPackageKey(kUser)); }),
              "Bad state: Stored vault key is invalid.");
  }
  // The entry still holds the 33-byte value here, so clearing must work without a readable key.
  runToCompletion(s.keys.clearPackageKey(kUser));
  EXPECT_FALSE(s.entry(entry).has_value());
  EXPECT_FALSE(s.preferences.contains(scoped(kUser, "zelvane.vault.kVault.keyId")));
}

TEST(SecureVaultKeyStore, StoredRecordRules) {
  auto key = z7Key(5);
  const std::string id = key.keyId();
  const std::string text = base64UrlEncodeUnpadded(bytesOfKey(5));
  const std::string otherId = z7PackageKeyIdOf(bytesOfKey(6));
  struct Case {
    const char* name;
    bool byReference;
    std::string record;
  };
  const std::string ref = kReference;
  // A valid by-id record has three members and a by-reference record four, all of them checked
  // strictly. Unlike the K_vault entry, the key text may not carry padding, and a repeated member
  // is refused even when both values agree.
  const std::vector<Case> cases = {
      {"fifth member", true,
       R"({"version":1,"packageReference":")" + ref + R"(","keyId":")" + id + R"(","keyBase64Url":")" + text +
           R"(","x":1})"},
      {"fourth member", false, R"({"version":1,"keyId":")" + id + R"(","keyBase64Url":")" + text + R"(","x":1})"},
      {"version 2", false, R"({"version":2,"keyId":")" + id + R"(","keyBase64Url":")" + text + R"("})"},
      {"padded key", false, R"({"version":1,"keyId":")" + id + R"(","keyBase64Url":")" + text + R"(="})"},
      {"31 bytes", false,
       R"({"version":1,"keyId":")" + id + R"(","keyBase64Url":")" + base64UrlEncodeUnpadded(Bytes(31, 5)) + R"("})"},
      {"id of other bytes", true,
       R"({"version":1,"packageReference":")" + ref + R"(","keyId":")" + otherId + R"(","keyBase64Url":")" + text +
           R"("})"},
      {"other reference", true,
       R"({"version":1,"packageReference":"z7.vaultpkg.v1.)" + std::string(64, 'b') + R"(","keyId":")" + id +
           R"(","keyBase64Url":")" + text + R"("})"},
      {"duplicate member", false,
       R"({"version":1,"keyId":")" + id + R"(","keyId":")" + id + R"(","keyBase64Url":")" + text + R"("})"},
      {"not JSON", false, "not json"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    Files files;
    Stack s(files);
    if (entry.byReference) {
      // The record is stored under the name of the reference being read, so it is found and the
      // refusal comes from its content.
      s.put(byReferenceKey(kUser, ref), entry.record);
      EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readZ7PackageKey(ref, kUser)); }),
                "Bad state: Stored Z7 package key is invalid.");
    } else {
      s.put(byIdKey(kUser, id), entry.record);
      EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readZ7PackageKeyById(id, kUser)); }),
                "Bad state: Stored Z7 package key is invalid.");
    }
  }
  Files files;
  Stack s(files);
  // The store is empty here, so these errors come from the arguments alone. They read "Invalid
  // argument(s)", which sets a malformed id or reference apart from a damaged record.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readZ7PackageKeyById("z7.kpack.v1.short", kUser)); }),
            "Invalid argument(s) (packageKeyId): Z7 package key id is invalid.");
  EXPECT_EQ(
      failureOf([&] { runToCompletion(s.keys.readZ7PackageKey("z1.vaultpkg.v1." + std::string(64, 'a'), kUser)); }),
      "Invalid argument(s) (packageReference): Z7 package reference is invalid.");
}

TEST(SecureVaultKeyStore, APendingKeyOfAReferenceIsAbsentAndNotDeleted) {
  Files files;
  Stack s(files);
  auto created = runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  // The marker is planted by hand beside complete records, which shows that it alone hides the
  // key, by reference as well as by id.
  s.put(pendingKey(kUser, created.keyId()), "pending");
  EXPECT_FALSE(runToCompletion(s.keys.readZ7PackageKey(kReference, kUser)).has_value());
  EXPECT_FALSE(runToCompletion(s.keys.readZ7PackageKeyById(created.keyId(), kUser)).has_value());
  // Absent to reads does not mean free to replace: creating a second key here would change the one
  // bound to the reference, so the call fails instead.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser)); }),
            "Bad state: Pending Z7 package key requires a current session.");
  // Deleting a pending key ends without an error and without removing the by-reference record.
  runToCompletion(s.keys.deleteZ7PackageKey(created.keyId(), kReference, kUser));
  EXPECT_TRUE(s.entry(byReferenceKey(kUser, kReference)).has_value());
}

TEST(SecureVaultKeyStore, PurgeRemovesTheUsersZ7EntriesAndFencesItForTheRestOfTheProcess) {
  Files files;
  Stack s(files);
  auto vaultKey = runToCompletion(s.keys.readOrCreatePackageKey(kUser));
  runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser));
  auto staged = z7Key(9);
  int calls = 0;
  auto failAfterMarker = [&] {
    if (++calls == 6) throw StateError("lost");
  };
  // The failed staged write adds a marker, so the user now has a by-reference record, by-id record
  // and marker for the purge to remove.
  EXPECT_THROW(runToCompletion(s.keys.writeZ7PackageKeyById(staged, kUser, failAfterMarker)), StateError);
  runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kOtherUser));
  const std::string otherPrefix = scoped(kOtherUser, "zelvane.vault.kPack.v1.");
  std::map<std::string, std::string> othersBefore;
  for (const auto& [key, value] : s.entries()) {
    // What remains is the other user's entries and also this user's own K_vault, which the purge
    // must not touch.
    if (!key.starts_with(scoped(kUser, "zelvane.vault.kPack.v1."))) othersBefore.emplace(key, value);
  }

  runToCompletion(s.keys.purgeZ7PackageKeysForAccount(kUser));
  std::map<std::string, std::string> after = s.entries();
  for (const auto& [key, value] : after) EXPECT_FALSE(key.starts_with(scoped(kUser, "zelvane.vault.kPack.v1.")));
  // The fence entry is the one thing the purge adds, so it is taken out before the comparison.
  after.erase(Z7LocalAccountClosureFence::fenceKey(kUser));
  EXPECT_EQ(after, othersBefore);

  const std::string purged = "Bad state: Z7 package-key store was purged for account closure.";
  auto fresh = z7Key(10);
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.writeZ7PackageKeyById(fresh, kUser)); }), purged);
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.readOrCreateZ7PackageKey(kReference, kUser)); }), purged);
  EXPECT_EQ(failureOf([&] { runToCompletion(s.keys.deleteZ7PackageKey(fresh.keyId(), kReference, kUser)); }), purged);
  // Reads after a purge report no key, whereas the write, create and delete calls above fail.
  EXPECT_FALSE(runToCompletion(s.keys.readZ7PackageKey(kReference, kUser)).has_value());
  // This store's in-memory set of purged users starts empty, so its refusal has to come from the
  // fence kept in storage.
  Stack nextStart(files);
  EXPECT_EQ(failureOf([&] { runToCompletion(nextStart.keys.writeZ7PackageKeyById(fresh, kUser)); }), purged);
  auto stillThere = runToCompletion(s.keys.readPackageKey(kUser));
  ASSERT_TRUE(stillThere.has_value());
  EXPECT_EQ(stillThere->copyBytes(), vaultKey.copyBytes());
  EXPECT_TRUE(runToCompletion(s.keys.readZ7PackageKey(kReference, kOtherUser)).has_value());
}

}  // namespace
}  // namespace zelvane
