/*
 * Exercises an offline store that keeps each account's outbox in the secure store and its
 * encrypted drafts in preferences. The tests seed or edit the raw stored text, run a store
 * operation to completion, then check both the answer and what is stored afterwards. A second
 * store object over the same platform stores stands for another writer or a restarted process,
 * since it shares the stored data but not the first one's memory. The early tests use in-memory
 * stores; later ones reopen real files, count syncs, follow outboxes split into segments, and cut
 * a write at chosen durable steps.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/when_all.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/atomic_file.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/secure_store_key_source.h"
#include "app/records/offline/offline_store_codec.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/file_offline_store_harness.h"
#include "tests/support/offline_store_harness.h"

namespace zelvane {
namespace {

using testing_support::OfflineStoreHarness;
using Items = std::vector<std::string>;

constexpr char kA[] = "user-a";
constexpr char kB[] = "user-b";
// The same key text is used in two places: the secure store holds the newer shared copy and
// preferences the older one, so a test has to say which of the two it seeds or checks.
constexpr char kSharedOutbox[] = "zelvane.syncOutbox";
constexpr char kOutboxA[] = "zelvane.user.user-a.syncOutbox";
constexpr char kOutboxB[] = "zelvane.user.user-b.syncOutbox";
constexpr char kLegacyOwner[] = "zelvane.session.userId";

// Outbox comparisons are made on exact text, so the member order here matters as much as the
// values. For user-a and 1 the text ends with the number member, and the userId member is what the
// split of a shared outbox goes by.
std::string item(const std::string& userId, int n) {
  return "{\"kind\":\"op\",\"userId\":\"" + userId + "\",\"n\":" + std::to_string(n) + "}";
}
std::string unownedItem(int n) { return "{\"kind\":\"op\",\"n\":" + std::to_string(n) + "}"; }
// Builds the expected stored text through the codec itself, so a change of format moves both sides
// of these comparisons. The literal layouts are pinned separately in the segmented outbox tests.
std::string doc(const Items& items) { return OfflineStoreCodec::encodeOutboxItems(items); }
// Each call makes a new list object, so two results with equal items still differ as pointers. The
// list tests depend on that to tell "the very same list" from "an equal list".
SyncItemList shared(Items items) {
  return std::make_shared<const std::vector<SyncItem>>(shareSyncItems(std::move(items)));
}

// The fill byte is what tells one payload from another: payload(1) equals a later payload(1)
// because the time and key id are fixed, and differs from payload(2). The 24-byte nonce and
// 16-byte MAC are the sizes XChaCha20-Poly1305 uses.
OpaqueVaultPayload payload(std::uint8_t fill = 1) {
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = base64EncodePadded(Bytes(24, fill)),
                                                    .createdAt = UtcInstant::fromMilliseconds(1740824430123),
                                                    .keyId = "z7.kpack.v1.k1",
                                                    .macBase64 = base64EncodePadded(Bytes(16, fill)),
                                                    .nonceBase64 = base64EncodePadded(Bytes(24, fill))});
}

// The text of the failure of `task`, or "ok".
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  // Catches the program's own exception type and nothing else, so an unexpected kind of error
  // still fails the test by escaping. The result value is dropped. The task is built by the caller
  // before this body runs, so an exception thrown before a task exists is not turned into text
  // here.
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "ok";
}

// GoogleTest builds a new fixture object for each test, so the harness starts fresh and nothing
// carries over. The helpers block until the task ends and let its exception escape, which fails
// the test; expected failures go through failureOf on the store's own task instead.
class OfflineStoreScenario : public ::testing::Test {
 protected:
  Items pending(const std::string& userId) { return runToCompletion(h.store.pendingSyncItems(userId)); }
  std::optional<OpaqueVaultPayload> draft(const std::string& key, const std::string& userId) {
    return runToCompletion(h.store.readEncryptedDraft(key, userId));
  }
  void save(const std::string& key, const OpaqueVaultPayload& p, const std::string& userId) {
    runToCompletion(h.store.saveEncryptedDraft(key, p, userId));
  }
  void replace(const Items& items, const Items& expected, const std::string& userId) {
    runToCompletion(h.store.replaceSyncItemsIfUnchanged(items, expected, userId));
  }
  void purge(const std::string& userId) { runToCompletion(h.store.purgeOfflineDataForAccount(userId)); }
  // Uses a fence object of its own over the same storage, so the answer comes from what was
  // persisted and not from anything the store under test remembers.
  bool fenced(const std::string& userId) {
    Z7LocalAccountClosureFence fence(h.storage);
    return runToCompletion(fence.isFenced(userId));
  }
  // A fatal assertion returns from this helper alone, not from the test that called it: a failed
  // seed is reported, but the calling test goes on.
  void seedPreference(const std::string& key, const std::string& value) {
    ASSERT_TRUE(h.preferences.setString(key, value));
  }
  static std::string draftKey(const std::string& userId, const std::string& key) {
    return "zelvane.user." + userId + ".opaqueVaultPayload." + key;
  }

  OfflineStoreHarness h;
};

// Reading must not leave traces: an account with no data gets empty answers, and neither store
// gains an empty document or a marker.
TEST_F(OfflineStoreScenario, FreshAccountHasNothingAndWritesNothing) {
  EXPECT_EQ(pending(kA), Items{});
  EXPECT_EQ(draft("pkg-1", kA), std::nullopt);
  EXPECT_TRUE(h.secureEntries().empty());
  EXPECT_TRUE(h.preferenceValues().empty());
}

// ---- legacy generations ------------------------------------------------------

TEST_F(OfflineStoreScenario, SharedLegacyOutboxOfTwoUsersIsSplitOnFirstRead) {
  // The shared copy, and an even older preferences copy beside it.
  h.secureEntries()[kSharedOutbox] = doc({item(kA, 1), item(kB, 1), item(kA, 2)});
  // Item 9 exists in this older copy alone, so it would show up in the answer if the preferences
  // copy were merged in. The secure copy wins and the preferences copy is dropped unread into the
  // result.
  seedPreference(kSharedOutbox, doc({item(kA, 9)}));

  // The shared list A1, B1, A2 is split in order: A's own document gets A1 and A2, and the shared
  // document is rewritten with B1, so B can still collect it later.
  EXPECT_EQ(pending(kA), (Items{item(kA, 1), item(kA, 2)}));
  EXPECT_EQ(h.secureValue(kOutboxA), doc({item(kA, 1), item(kA, 2)}));
  EXPECT_EQ(h.secureValue(kSharedOutbox), doc({item(kB, 1)}));
  EXPECT_EQ(h.preference(kSharedOutbox), std::nullopt);

  // Once A has its own copy the legacy one is not consulted again.
  EXPECT_EQ(pending(kA), (Items{item(kA, 1), item(kA, 2)}));
  EXPECT_EQ(h.secureValue(kSharedOutbox), doc({item(kB, 1)}));

  // B takes the last remaining item, so the shared key is removed altogether instead of being left
  // as an empty document.
  EXPECT_EQ(pending(kB), (Items{item(kB, 1)}));
  EXPECT_EQ(h.secureValue(kOutboxB), doc({item(kB, 1)}));
  EXPECT_FALSE(h.secureEntries().contains(kSharedOutbox));
}

TEST_F(OfflineStoreScenario, LegacyOutboxWithOnlyOtherUsersItemsLeavesTheAccountUnwritten) {
  // In the legacy newline form (its first line is not JSON, so it is read as a list).
  h.secureEntries()[kSharedOutbox] = "legacy-op\n" + item(kB, 1) + "\n" + item("user-c", 1);
  EXPECT_EQ(pending(kA), Items{});
  // Finding nothing for the account must leave its key absent, not create an empty document under
  // it.
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  // Rewritten, as a document, with the other items.
  EXPECT_EQ(h.secureValue(kSharedOutbox), doc({"legacy-op", item(kB, 1), item("user-c", 1)}));
}

TEST_F(OfflineStoreScenario, LegacyItemsWithoutAUserIdBelongToNoAccount) {
  // Three ways for an item to have no owner: no userId member, a userId that is blank once
  // trimmed, and text that is not JSON at all.
  const Items unowned = {unownedItem(1), "{\"userId\":\"  \"}", "not-json-item"};
  h.secureEntries()[kSharedOutbox] = doc({unowned[0], item(kA, 1), unowned[1], unowned[2], item(kB, 1)});
  EXPECT_EQ(pending(kA), Items{item(kA, 1)});
  EXPECT_EQ(pending(kB), Items{item(kB, 1)});
  EXPECT_EQ(pending("user-c"), Items{});
  // Purging an account also goes through the shared copy, so it is one more chance to lose unowned
  // items. After A's and B's reads and this purge, the three unowned items remain in their first
  // order, although owned items stood between them.
  purge("user-d");
  EXPECT_EQ(h.secureValue(kSharedOutbox), doc(unowned));
}

TEST_F(OfflineStoreScenario, PreferencesOnlyCopyIsReadWithAndWithoutAnAccount) {
  {
    SCOPED_TRACE("without an account it moves to the unscoped secure key as it is");
    const std::string text = doc({unownedItem(1), item(kA, 1)});
    seedPreference(kSharedOutbox, text);
    // A blank id means "no account" for reads: the whole list comes back unfiltered, including the
    // item that names user-a, and the text is moved without being split or encoded anew.
    EXPECT_EQ(pending("  "), (Items{unownedItem(1), item(kA, 1)}));
    EXPECT_EQ(h.secureValue(kSharedOutbox), text);
    EXPECT_EQ(h.preference(kSharedOutbox), std::nullopt);
  }
  // The first half left a shared copy in the secure store, and that copy would take precedence
  // over the preferences one. Clearing it makes the preferences copy the sole source again.
  h.secureEntries().clear();
  {
    SCOPED_TRACE("with an account it is split");
    seedPreference(kSharedOutbox, "legacy-op\n" + item(kB, 1) + "\n" + item(kA, 1));
    EXPECT_EQ(pending(kA), Items{item(kA, 1)});
    EXPECT_EQ(h.secureValue(kOutboxA), doc({item(kA, 1)}));
    EXPECT_EQ(h.secureValue(kSharedOutbox), doc({"legacy-op", item(kB, 1)}));
    EXPECT_EQ(h.preference(kSharedOutbox), std::nullopt);
  }
}

TEST_F(OfflineStoreScenario, UnscopedLegacyDraftIsAdoptedOnceByItsLegacyOwnerOnly) {
  const std::string legacyKey = "zelvane.opaqueVaultPayload.pkg-1";
  seedPreference(legacyKey, payload(1).toStorageJson());

  // No recorded owner: nobody adopts it.
  EXPECT_EQ(draft("pkg-1", kA), std::nullopt);
  // The recorded owner is padded with spaces on purpose: adoption by user-a below works only if
  // the value is trimmed before it is compared.
  seedPreference(kLegacyOwner, " user-a ");

  // A read by the wrong account must neither consume the unscoped draft nor copy it under that
  // account's key, or the real owner could no longer adopt it.
  EXPECT_EQ(draft("pkg-1", kB), std::nullopt);
  EXPECT_EQ(h.preference(legacyKey), payload(1).toStorageJson());
  EXPECT_FALSE(h.preferences.contains(draftKey(kB, "pkg-1")));

  // Adoption is a move: the same JSON text goes under A's scoped key and the unscoped key
  // disappears.
  EXPECT_EQ(draft("pkg-1", kA), payload(1));
  EXPECT_EQ(h.preference(draftKey(kA, "pkg-1")), payload(1).toStorageJson());
  EXPECT_FALSE(h.preferences.contains(legacyKey));

  // Adopted once: A's own copy wins over anything unscoped that appears later.
  seedPreference(legacyKey, payload(2).toStorageJson());
  EXPECT_EQ(draft("pkg-1", kA), payload(1));
  EXPECT_EQ(h.preference(legacyKey), payload(2).toStorageJson());
  EXPECT_EQ(draft("pkg-1", kB), std::nullopt);
}

// ---- compare-and-swap --------------------------------------------------------

TEST_F(OfflineStoreScenario, ReplaceWritesOnlyOverTheExpectedItems) {
  // An empty expectation matches an account that has no outbox document yet, so a first write
  // needs no special call.
  replace({item(kA, 1), item(kA, 2)}, {}, kA);
  EXPECT_EQ(h.secureValue(kOutboxA), doc({item(kA, 1), item(kA, 2)}));
  // Every outbox write also retires the oldest preferences copy.
  seedPreference(kSharedOutbox, doc({item(kA, 7)}));
  replace({item(kA, 3)}, {item(kA, 1), item(kA, 2)}, kA);
  EXPECT_EQ(pending(kA), Items{item(kA, 3)});
  EXPECT_EQ(h.preference(kSharedOutbox), std::nullopt);
}

TEST_F(OfflineStoreScenario, StaleExpectedItemsFailAndWriteNothing) {
  replace({item(kA, 1), item(kA, 2)}, {}, kA);
  const auto secureBefore = h.secureEntries();
  const auto preferencesBefore = h.preferenceValues();
  // The stored list is items 1, 2. The stale expectations are the same items reordered, a shorter
  // list, an empty one and a longer one that starts the same, so the comparison has to cover order
  // and length as well as content.
  const Items stale[] = {{item(kA, 2), item(kA, 1)}, {item(kA, 1)}, {}, {item(kA, 1), item(kA, 2), item(kA, 3)}};
  for (const Items& expected : stale) {
    SCOPED_TRACE(testing::PrintToString(expected));
    EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 9)}, expected, kA)),
              "Offline storage changed concurrently.");
  }
  EXPECT_EQ(h.secureEntries(), secureBefore);
  EXPECT_EQ(h.preferenceValues(), preferencesBefore);
}

TEST_F(OfflineStoreScenario, BadItemFailsBeforeAnythingIsWritten) {
  replace({item(kA, 1)}, {}, kA);
  const auto secureBefore = h.secureEntries();
  // Drops the calls of the setup write, so the log holds just those of the failing replace. The
  // log is checked besides the stored values because a write that was later undone would leave the
  // values equal.
  h.secure.calls.clear();
  // The expectation is right and the first new item is valid, so the line break in the second item
  // is the sole reason to fail. It shows that the items are checked before the first write, not
  // one at a time while writing.
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 2), "two\nlines"}, {item(kA, 1)}, kA)),
            "Invalid argument(s) (item): Offline outbox item must be metadata only.");
  EXPECT_EQ(h.secureEntries(), secureBefore);
  EXPECT_TRUE(std::none_of(h.secure.calls.begin(), h.secure.calls.end(),
                           [](const std::string& call) { return call.starts_with("write"); }));
}

TEST_F(OfflineStoreScenario, ItemThatIsNotUtf8FailsWithAFormatErrorAndWritesNothing) {
  replace({item(kA, 1)}, {}, kA);
  const auto secureBefore = h.secureEntries();
  const auto preferencesBefore = h.preferenceValues();
  h.secure.calls.clear();
  // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows instead of a continuation
  // byte, so the item is not valid UTF-8 even though it looks like JSON.
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 2), "{\"n\":\"caf\xc3\"}"}, {item(kA, 1)}, kA)),
            "FormatException: Offline outbox item must be UTF-8 text.");
  EXPECT_EQ(h.secureEntries(), secureBefore);
  EXPECT_EQ(h.preferenceValues(), preferencesBefore);
  EXPECT_TRUE(std::none_of(h.secure.calls.begin(), h.secure.calls.end(),
                           [](const std::string& call) { return call.starts_with("write"); }));
  EXPECT_EQ(pending(kA), Items{item(kA, 1)});
}

TEST_F(OfflineStoreScenario, AnOutboxChangedBehindTheStoreIsReadAsItIsNow) {
  // The store remembers the last outbox text it decoded or wrote, and uses
  // what it remembered only for that very text.
  replace({item(kA, 1)}, {}, kA);
  EXPECT_EQ(pending(kA), Items{item(kA, 1)});
  struct Case {
    std::string name;
    std::function<void()> change;
    Items items;
  };
  SharedPreferencesOfflineStore other(h.storage, h.preferences);
  // The cases run in order and build on each other. The first needs the outbox to hold item 1, and
  // the last puts back the text that the first one stored, which catches a store that answers from
  // an older memory instead of the latest text.
  const Case cases[] = {
      {"another store object wrote",
       [&] { runToCompletion(other.replaceSyncItemsIfUnchanged({item(kA, 2)}, {item(kA, 1)}, kA)); },
       {item(kA, 2)}},
      {"the secure store's value was replaced",
       [&] {
         h.secureEntries()[kOutboxA] = doc({item(kA, 3), item(kA, 4)});
       },
       {item(kA, 3), item(kA, 4)}},
      {"a legacy list", [&] { h.secureEntries()[kOutboxA] = "first\nsecond"; }, {"first", "second"}},
      {"back to a text seen before", [&] { h.secureEntries()[kOutboxA] = doc({item(kA, 2)}); }, {item(kA, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(pending(kA), c.items);
    // The compare-and-swap compares with what is stored now, too.
    EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 9)}, {item(kA, 1)}, kA)),
              "Offline storage changed concurrently.");
  }
  // Succeeds because the last case left item 2 stored and the refused replaces of item 9 changed
  // nothing. The other store then has to notice this write in turn, although item 2 was what it
  // last wrote itself.
  replace({item(kA, 5)}, {item(kA, 2)}, kA);
  EXPECT_EQ(runToCompletion(other.pendingSyncItems(kA)), Items{item(kA, 5)});
}

TEST_F(OfflineStoreScenario, ReplaceNeedsAValidAccount) {
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 1)}, {}, " ")),
            "Invalid argument(s) (userId): An account is required for snapshot publication.");
  // A blank id and a malformed id fail differently. Blank is refused with the message about
  // publication, while an id with a space or a slash is refused when the scoped key is built.
  // Reading accepts a blank id but not a malformed one.
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 1)}, {}, "user a")),
            "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
  EXPECT_EQ(failureOf(h.store.pendingSyncItems("user/a")),
            "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
  EXPECT_TRUE(h.secureEntries().empty());
}

TEST_F(OfflineStoreScenario, ALostWriteIsAConflict) {
  replace({item(kA, 1)}, {}, kA);
  // Makes the secure store keep the old value for this key although the write itself reports no
  // error. The store can notice it only by reading the key back after writing, which is the read
  // that follows the write in the call log of the interleaving test below.
  h.secure.keysKeptOnWrite.insert(kOutboxA);
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 2)}, {item(kA, 1)}, kA)),
            "Offline storage changed concurrently.");
  EXPECT_EQ(h.secureValue(kOutboxA), doc({item(kA, 1)}));
}

TEST_F(OfflineStoreScenario, TheListLastWrittenIsAnsweredAgainUntilAnotherWriterChangesTheOutbox) {
  auto first = shared({item(kA, 1)});
  runToCompletion(h.store.replaceSyncItemListIfUnchanged(first, shared({}), kA));
  // Unchanged: the very list, and a replace against it needs no look at its items.
  SyncItemList read = runToCompletion(h.store.pendingSyncItemList(kA));
  // These are shared pointers, so the comparison is of addresses, not of items. Equal texts in a
  // new list would fail here.
  EXPECT_EQ(read, first);
  auto second = shared({item(kA, 1), item(kA, 2)});
  runToCompletion(h.store.replaceSyncItemListIfUnchanged(second, read, kA));
  EXPECT_EQ(runToCompletion(h.store.pendingSyncItemList(kA)), second);
  EXPECT_EQ(h.secureValue(kOutboxA), doc(syncItemTexts(*second)));

  // Another store object writes: this one reads the new items, and the list
  // it held before is stale.
  SharedPreferencesOfflineStore other(h.storage, h.preferences);
  runToCompletion(other.replaceSyncItemsIfUnchanged({item(kA, 3)}, syncItemTexts(*second), kA));
  SyncItemList changed = runToCompletion(h.store.pendingSyncItemList(kA));
  EXPECT_NE(changed, second);
  EXPECT_EQ(syncItemTexts(*changed), (Items{item(kA, 3)}));
  EXPECT_EQ(failureOf(h.store.replaceSyncItemListIfUnchanged(first, second, kA)),
            "Offline storage changed concurrently.");
  // An equal list that is not the one kept is compared item by item.
  runToCompletion(h.store.replaceSyncItemListIfUnchanged(first, shared({item(kA, 3)}), kA));
  // The expectation passed just above is a new list object whose item equals the stored one. It is
  // accepted on content, so callers are not forced to hold on to the exact list the store gave
  // them.
  EXPECT_EQ(h.secureValue(kOutboxA), doc(syncItemTexts(*first)));

  // A value changed behind the store (same key, another text) is read again.
  h.secureEntries()[kOutboxA] = doc({item(kA, 4)});
  EXPECT_EQ(syncItemTexts(*runToCompletion(h.store.pendingSyncItemList(kA))), (Items{item(kA, 4)}));
}

TEST_F(OfflineStoreScenario, InterleavedReplacesOnOneAccountAreSerialisedAndExactlyOneWins) {
  replace({item(kA, 1)}, {}, kA);
  // Makes each secure-store call give up control, so the two replaces could interleave between a
  // read and a write. Without a shared lock both would see item 1 as current and both would write.
  h.secure.yieldEachCall = true;
  h.secure.calls.clear();
  // A second store object over the same platform stores shares the lock.
  SharedPreferencesOfflineStore other(h.storage, h.preferences);
  auto outcomes = std::make_shared<std::vector<std::string>>();
  // The lambda captures nothing and takes the log and label by value on purpose. Parameters are
  // copied into the coroutine's frame, whereas captures live in the lambda object and can be gone
  // by the time the coroutine resumes.
  auto record = [](QCoro::Task<void> task, std::shared_ptr<std::vector<std::string>> out,
                   std::string label) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
      out->push_back(label + " won");
    } catch (const OfflineStoreConflictException&) {
      out->push_back(label + " conflict");
    }
  };
  std::vector<QCoro::Task<void>> tasks;
  tasks.push_back(
      record(h.store.replaceSyncItemsIfUnchanged({item(kA, 1), item(kA, 2)}, {item(kA, 1)}, kA), outcomes, "first"));
  tasks.push_back(
      record(other.replaceSyncItemsIfUnchanged({item(kA, 1), item(kA, 3)}, {item(kA, 1)}, kA), outcomes, "second"));
  runToCompletion(whenAll(std::move(tasks)));

  // Both replaces expect the list with item 1, which was true when they were called. The second
  // reaches its comparison after the first has stored items 1 and 2, so its expectation is stale
  // by then.
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"first won", "second conflict"}));
  EXPECT_EQ(h.secureValue(kOutboxA), doc({item(kA, 1), item(kA, 2)}));
  // The second one started only after the first had written and read back.
  const std::string fenceRead = "read " + Z7LocalAccountClosureFence::fenceKey(kA);
  // The first replace makes four calls: fence, current outbox, write, read back. The second makes
  // two, fence and outbox, and stops at the mismatch without writing. A fence read in the middle
  // of the first four would mean that the lock was not held throughout.
  const std::vector<std::string> expectedCalls = {
      fenceRead, "read " + std::string(kOutboxA), "write " + std::string(kOutboxA), "read " + std::string(kOutboxA),
      fenceRead, "read " + std::string(kOutboxA)};
  EXPECT_EQ(h.secure.calls, expectedCalls);
}

// ---- drafts ------------------------------------------------------------------

TEST_F(OfflineStoreScenario, DraftsAreKeptPerAccount) {
  save("pkg-1", payload(1), kA);
  EXPECT_EQ(h.preference(draftKey(kA, "pkg-1")), payload(1).toStorageJson());
  EXPECT_EQ(draft("pkg-1", kA), payload(1));
  EXPECT_EQ(draft("pkg-1", kB), std::nullopt);
  save("pkg-1", payload(2), kA);
  EXPECT_EQ(draft("pkg-1", kA), payload(2));
  // Without an account, the unscoped key.
  save("pkg-1", payload(3), "");
  // An empty id and a blank one reach the same unscoped key: the draft saved with no id is read
  // back below with a single space.
  EXPECT_EQ(h.preference("zelvane.opaqueVaultPayload.pkg-1"), payload(3).toStorageJson());
  EXPECT_EQ(draft("pkg-1", " "), payload(3));
}

TEST_F(OfflineStoreScenario, ThePackageWriteProtocolIsKeptPerAccountAndGoesWithItsPurge) {
  auto keep = [this](std::optional<std::string> protocol, const std::string& userId) {
    runToCompletion(h.store.savePackageWriteProtocol(std::move(protocol), userId));
  };
  auto kept = [this](const std::string& userId) { return runToCompletion(h.store.readPackageWriteProtocol(userId)); };
  EXPECT_EQ(kept(kA), std::nullopt);
  keep("z7", kA);
  EXPECT_EQ(h.preference("zelvane.user.user-a.packageWriteProtocol"), "z7");
  EXPECT_EQ(kept(kA), std::optional<std::string>("z7"));
  EXPECT_EQ(kept(kB), std::nullopt);
  // Saving no value clears the setting, so a later read answers the same as for an account that
  // never had one.
  keep(std::nullopt, kA);
  EXPECT_EQ(kept(kA), std::nullopt);
  // Unlike a draft, this setting has no unscoped form, so both a blank and an empty id are refused
  // instead of falling back to a shared key.
  EXPECT_EQ(failureOf(h.store.savePackageWriteProtocol(std::string("z7"), " ")),
            "Invalid argument(s) (userId): An account is required for its package-write protocol.");
  EXPECT_EQ(failureOf(h.store.readPackageWriteProtocol("")),
            "Invalid argument(s) (userId): An account is required for its package-write protocol.");
  // A closed account keeps none, and takes none.
  keep("legacyPreCutover", kA);
  keep("z7", kB);
  purge(kA);
  EXPECT_FALSE(h.preferences.contains("zelvane.user.user-a.packageWriteProtocol"));
  EXPECT_EQ(kept(kA), std::nullopt);
  EXPECT_EQ(failureOf(h.store.savePackageWriteProtocol(std::string("z7"), kA)),
            "Bad state: Offline store was purged for account closure.");
  EXPECT_EQ(kept(kB), std::optional<std::string>("z7"));
}

// A draft or an outbox from a megabyte on is encoded on a worker; what is
// stored is the same text, and drafts still land in call order.
TEST_F(OfflineStoreScenario, LargeDraftsAndOutboxesAreStoredAsSmallOnesInCallOrder) {
  // The ciphertext is 1,572,864 bytes, which is divisible by 3 and becomes 2,097,152 base64
  // characters, well past the megabyte mark that moves encoding to a worker.
  const OpaqueVaultPayload large =
      OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                 .ciphertextBase64 = base64EncodePadded(Bytes(1536 * 1024, 7)),
                                                 .createdAt = UtcInstant::fromMilliseconds(1740824430123),
                                                 .keyId = "z7.kpack.v1.k1",
                                                 .macBase64 = base64EncodePadded(Bytes(16, 7)),
                                                 .nonceBase64 = base64EncodePadded(Bytes(24, 7))});
  save("pkg-1", large, kA);
  EXPECT_EQ(h.preference(draftKey(kA, "pkg-1")), large.toStorageJson());
  EXPECT_EQ(draft("pkg-1", kA), large);

  // The large draft started first is written first: the small one stays.
  std::vector<QCoro::Task<void>> saves;
  // Both saves are in hand before either is waited for. If the small draft could pass the large
  // one while that is being encoded, the large one would land last and be read back below.
  saves.push_back(h.store.saveEncryptedDraft("pkg-2", large, kA));
  saves.push_back(h.store.saveEncryptedDraft("pkg-2", payload(4), kA));
  runToCompletion(whenAll(std::move(saves)));
  EXPECT_EQ(draft("pkg-2", kA), payload(4));

  // The padding alone is 1,126,400 bytes, above a megabyte of 1,048,576, so this single item makes
  // the whole outbox document count as large.
  const std::string bulky = "{\"kind\":\"op\",\"userId\":\"user-a\",\"pad\":\"" + std::string(1100 * 1024, 'p') + "\"}";
  replace({item(kA, 1), bulky}, {}, kA);
  EXPECT_EQ(pending(kA), (Items{item(kA, 1), bulky}));
  replace({bulky, item(kA, 2)}, {item(kA, 1), bulky}, kA);
  // Read back by a store that remembers nothing of the writes.
  SharedPreferencesOfflineStore other(h.storage, h.preferences);
  EXPECT_EQ(runToCompletion(other.pendingSyncItems(kA)), (Items{bulky, item(kA, 2)}));
}

TEST_F(OfflineStoreScenario, DraftKeysMustBeStableMetadata) {
  // Marks the upper bound from both sides: 128 characters are accepted here and 129 are among the
  // refused keys below.
  const std::string longest(128, 'k');
  save(longest, payload(), kA);
  EXPECT_EQ(draft(longest, kA), payload());
  const auto before = h.preferenceValues();
  const std::string bad[] = {"has space", std::string(129, 'k'), "", ".leading-dot", "a/b", "ключ"};
  for (const std::string& key : bad) {
    SCOPED_TRACE(key);
    const std::string message = "Invalid argument(s) (key): Offline storage key must be stable metadata.";
    EXPECT_EQ(failureOf(h.store.saveEncryptedDraft(key, payload(), kA)), message);
    EXPECT_EQ(failureOf(h.store.readEncryptedDraft(key, kA)), message);
    // Checked before the user id.
    EXPECT_EQ(failureOf(h.store.readEncryptedDraft(key, "bad user")), message);
  }
  EXPECT_EQ(h.preferenceValues(), before);
}

TEST_F(OfflineStoreScenario, DraftReadByAssetReferenceFollowsTheProjection) {
  save("pkg-2", payload(2), kA);
  // The projection maps an asset to the package that holds its draft. Reading asset-1 therefore
  // follows its packageRef to pkg-2, while asset-gone has a null packageRef and leads nowhere.
  Json projection = {{"asset-1", {{"packageRef", "pkg-2"}, {"packageId", "srv-1"}}},
                     {"asset-gone", {{"packageRef", nullptr}, {"packageId", "srv-2"}}}};
  runToCompletion(persistPackageSyncMetadata({}, PackageSyncObservation::initialFor(kA), h.store, kA, projection));
  EXPECT_EQ(draft("asset-1", kA), payload(2));
  // A key that is not an asset in the projection is used as it stands, so the direct package key
  // goes on working beside the asset reference.
  EXPECT_EQ(draft("pkg-2", kA), payload(2));
  save("asset-gone", payload(3), kA);
  // The projection decides, not the stored draft: one was just saved under this very key, yet the
  // null packageRef makes the read answer nothing.
  EXPECT_EQ(draft("asset-gone", kA), std::nullopt);
}

// ---- bad stored data ---------------------------------------------------------

TEST_F(OfflineStoreScenario, UndecodableStoredDataFailsAndStaysAsItWas) {
  struct Case {
    const char* label;
    std::string key;
    std::string text;
    std::string failure;
  };
  // A text whose first line is JSON is taken as a document, so the second line of the last case
  // makes it invalid. A text starting with a plain word is taken as a list of lines; with CR LF
  // endings the first item then keeps its carriage return and is refused as an item.
  const Case outboxCases[] = {
      {"unsupported version", kOutboxA, "{\"version\":3,\"items\":[]}",
       "FormatException: Unsupported offline outbox version."},
      {"broken JSON", kOutboxA, "{\"version\":1,\"items\":[", "FormatException: Offline outbox is not valid JSON."},
      {"shared copy with CR LF lines", kSharedOutbox, "legacy-op\r\n" + item(kA, 2),
       "Invalid argument(s) (item): Offline outbox item must be metadata only."},
      {"shared list whose first line is JSON", kSharedOutbox, item(kA, 1) + "\n" + item(kA, 2),
       "FormatException: Offline outbox is not valid JSON."},
  };
  for (const Case& c : outboxCases) {
    SCOPED_TRACE(c.label);
    h.secureEntries().clear();
    h.secureEntries()[c.key] = c.text;
    const auto before = h.secureEntries();
    EXPECT_EQ(failureOf(h.store.pendingSyncItems(kA)), c.failure);
    EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 1)}, {}, kA)), c.failure);
    // A draft read fails with the outbox's error although no draft is involved: touching the
    // account goes through its outbox first. Damage there therefore blocks the other operations
    // too, instead of being skipped.
    EXPECT_EQ(failureOf(h.store.readEncryptedDraft("pkg-1", kA)), c.failure);
    EXPECT_EQ(h.secureEntries(), before);
  }
  // A damaged outbox left here would make the draft reads below fail with its error before the
  // drafts were decoded.
  h.secureEntries().clear();

  // Starts from a valid payload and changes the nonce alone, so the failure can come from nothing
  // but its length of 11 bytes.
  Json shortNonce = parseJson(payload().toStorageJson(), "test");
  shortNonce["nonceBase64"] = base64EncodePadded(Bytes(11, 1));
  const Case draftCases[] = {
      {"draft missing members", draftKey(kA, "pkg-1"), "{\"version\":1}",
       "FormatException: Offline payload field \"algorithm\" must be a string."},
      {"draft with a short nonce", draftKey(kA, "pkg-1"), writeJson(shortNonce),
       "Invalid argument(s) (nonceBase64): Encrypted payload is too short."},
      {"draft that is not JSON", draftKey(kA, "pkg-1"), "draft", "FormatException: Offline payload is not valid JSON."},
  };
  for (const Case& c : draftCases) {
    SCOPED_TRACE(c.label);
    seedPreference(c.key, c.text);
    EXPECT_EQ(failureOf(h.store.readEncryptedDraft("pkg-1", kA)), c.failure);
    EXPECT_EQ(h.preference(c.key), c.text);
  }
  // A value of another type under the draft's key is reported as bad data, not treated as a
  // missing draft, and the number stays in place.
  ASSERT_TRUE(h.preferences.setInt(draftKey(kA, "pkg-1"), 5));
  EXPECT_EQ(failureOf(h.store.readEncryptedDraft("pkg-1", kA)),
            "FormatException: Offline preference value must be a text.");
  EXPECT_EQ(h.preferences.getInt(draftKey(kA, "pkg-1")), 5);
}

// ---- purge -------------------------------------------------------------------

TEST_F(OfflineStoreScenario, PurgeRemovesTheAccountsDataOnlyAndClosesIt) {
  save("pkg-1", payload(1), kA);
  save("pkg-2", payload(2), kA);
  replace({item(kB, 1)}, {}, kB);
  save("pkg-1", payload(3), kB);
  // The recorded owner is A, so the unscoped draft pkg-9 seeded next counts as A's and has to go
  // with the purge. The locale belongs to no account and must stay.
  seedPreference(kLegacyOwner, kA);
  seedPreference("zelvane.opaqueVaultPayload.pkg-9", payload(4).toStorageJson());
  seedPreference("zelvane.locale", "fr");
  // A never read its outbox: its items are still in the shared legacy copy.
  h.secureEntries()[kSharedOutbox] = doc({item(kA, 1), item(kB, 2), unownedItem(3)});

  // The id is padded, yet the checks below look at the keys and the fence of the trimmed id.
  purge(" user-a ");

  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  EXPECT_EQ(h.secureValue(kSharedOutbox), doc({item(kB, 2), unownedItem(3)}));
  EXPECT_TRUE(h.preferences.keysWithPrefix("zelvane.user.user-a.").empty());
  EXPECT_TRUE(h.preferences.keysWithPrefix("zelvane.opaqueVaultPayload.").empty());
  EXPECT_EQ(h.secureValue(Z7LocalAccountClosureFence::fenceKey(kA)), "PURGED");
  // B's data is untouched.
  EXPECT_EQ(h.secureValue(kOutboxB), doc({item(kB, 1)}));
  EXPECT_EQ(h.preference(draftKey(kB, "pkg-1")), payload(3).toStorageJson());
  EXPECT_EQ(h.preference("zelvane.locale"), "fr");
  // B's second item is still in the shared copy but is not in this answer, because B already has
  // an outbox document of its own and that one is read alone.
  EXPECT_EQ(pending(kB), Items{item(kB, 1)});

  // A stays closed: writes fail (and write nothing), reads answer empty.
  const auto preferencesBefore = h.preferenceValues();
  EXPECT_EQ(failureOf(h.store.saveEncryptedDraft("pkg-1", payload(), kA)),
            "Bad state: Offline store was purged for account closure.");
  EXPECT_EQ(failureOf(h.store.replaceSyncItemsIfUnchanged({item(kA, 5)}, {}, kA)),
            "Bad state: Offline store was purged for account closure.");
  EXPECT_EQ(h.preferenceValues(), preferencesBefore);
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  EXPECT_EQ(pending(kA), Items{});
  EXPECT_EQ(draft("pkg-1", kA), std::nullopt);

  // Whatever appears for A later is purged the first time A is touched again.
  seedPreference(draftKey(kA, "late"), payload().toStorageJson());
  h.secureEntries()[kOutboxA] = doc({item(kA, 6)});
  // The read answers empty and also cleans up: the outbox and the late draft planted above are
  // both gone after this one call.
  EXPECT_EQ(pending(kA), Items{});
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  EXPECT_FALSE(h.preferences.contains(draftKey(kA, "late")));
}

TEST_F(OfflineStoreScenario, PurgeKeepsUnscopedDraftsOfAnotherLegacyOwner) {
  // The counterpart of the purge above: with B recorded as the owner, purging A must leave the
  // unscoped draft for B to adopt.
  seedPreference(kLegacyOwner, kB);
  seedPreference("zelvane.opaqueVaultPayload.pkg-9", payload().toStorageJson());
  purge(kA);
  EXPECT_TRUE(h.preferences.contains("zelvane.opaqueVaultPayload.pkg-9"));
}

TEST_F(OfflineStoreScenario, PurgeWithABlankIdChangesNothing) {
  save("pkg-1", payload(), kA);
  const auto secureBefore = h.secureEntries();
  const auto preferencesBefore = h.preferenceValues();
  // A blank id is refused here, although reads and drafts take it to mean "no account". Otherwise
  // a purge without an id could reach the unscoped data.
  for (const char* id : {"", "   "}) {
    EXPECT_EQ(failureOf(h.store.purgeOfflineDataForAccount(id)),
              "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
  }
  EXPECT_EQ(h.secureEntries(), secureBefore);
  EXPECT_EQ(h.preferenceValues(), preferencesBefore);
}

TEST_F(OfflineStoreScenario, PurgeThatLeavesSomethingFailsAndTheFenceStays) {
  replace({item(kA, 1)}, {}, kA);
  save("pkg-1", payload(), kA);
  // Makes the secure store leave this key in place when told to remove it. The purge has to check
  // what is left afterwards, as the remove call itself gives no sign of failing.
  h.secure.keysKeptOnRemove.insert(kOutboxA);
  EXPECT_EQ(failureOf(h.store.purgeOfflineDataForAccount(kA)), "Bad state: Offline account purge did not complete.");
  // The fence outlives the failed purge, so the account stays closed while data is left. That is
  // also what makes a later touch try the purge again, and here the third attempt succeeds once
  // removal works.
  EXPECT_TRUE(fenced(kA));
  EXPECT_FALSE(h.preferences.contains(draftKey(kA, "pkg-1")));
  // Every later touch purges again, and reports it as long as something is left.
  EXPECT_EQ(failureOf(h.store.pendingSyncItems(kA)), "Bad state: Offline account purge did not complete.");
  h.secure.keysKeptOnRemove.clear();
  EXPECT_EQ(pending(kA), Items{});
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
}

TEST_F(OfflineStoreScenario, AccountFencedElsewhereIsPurgedOnFirstTouch) {
  replace({item(kA, 1)}, {}, kA);
  save("pkg-1", payload(), kA);
  Z7LocalAccountClosureFence fence(h.storage);
  // The fence is set behind the store's back after the store has already served this account. It
  // has to look at the persisted fence at each operation, as a remembered "open" would miss this.
  runToCompletion(fence.markFenced(kA));
  // A draft read alone is enough to purge the whole account, its outbox included.
  EXPECT_EQ(draft("pkg-1", kA), std::nullopt);
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  EXPECT_FALSE(h.preferences.contains(draftKey(kA, "pkg-1")));
}

// ---- the real platform stores ------------------------------------------------

TEST(OfflineStoreOnPlatformStores, SurvivesReopeningTheStores) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path root = dir.path().toStdString();
  const std::filesystem::path keyFile = root / "master.key";
  {
    std::ofstream out(keyFile, std::ios::binary);
    Bytes key = SystemSecureRandom().bytes(32);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
  }
  // Sets the mode to exactly owner read and write, replacing whatever the process's default gave
  // the file. The block above closes the stream first, so the key bytes are written out before the
  // file is used.
  std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);

  struct Platform {
    explicit Platform(const std::filesystem::path& root)
        : keySource(root / "master.key"),
          secure(root / "secure-store.json", keySource, random),
          storage(secure, lifecycle),
          preferences(root / "preferences.json"),
          store(storage, preferences) {}
    // Members are built in this order and destroyed in reverse, and each one is handed only
    // members declared above it: the secure store needs the key source and the random source, and
    // the offline store needs storage and preferences. Moving one up would pass on an object that
    // does not exist yet.
    KeyFileSecureStoreKeySource keySource;
    SystemSecureRandom random;
    FileSecureStore secure;
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage;
    JsonFilePreferencesStore preferences;
    SharedPreferencesOfflineStore store;
  };

  const Items itemsA = {item(kA, 1), item(kA, 2)};
  // A draft large enough to be written to its own file on a worker.
  const OpaqueVaultPayload large =
      OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                 .ciphertextBase64 = base64EncodePadded(Bytes(1536 * 1024, 9)),
                                                 .createdAt = UtcInstant::fromMilliseconds(1740824430123),
                                                 .keyId = "z7.kpack.v1.k1",
                                                 .macBase64 = base64EncodePadded(Bytes(16, 9)),
                                                 .nonceBase64 = base64EncodePadded(Bytes(24, 9))});
  {
    // This object is destroyed at the end of the block, before the same files are opened again
    // below. What the second one finds can therefore come from disk alone.
    Platform p(root);
    runToCompletion(p.store.replaceSyncItemsIfUnchanged(itemsA, {}, kA));
    runToCompletion(p.store.saveEncryptedDraft("pkg-1", payload(1), kA));
    runToCompletion(p.store.saveEncryptedDraft("pkg-2", large, kA));
    // Read right after the write, then replaced by a small one and back.
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-2", kA)), large);
    runToCompletion(p.store.saveEncryptedDraft("pkg-3", payload(3), kA));
    runToCompletion(p.store.saveEncryptedDraft("pkg-3", large, kA));
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-3", kA)), large);
    runToCompletion(p.store.replaceSyncItemsIfUnchanged({item(kB, 1)}, {}, kB));
    runToCompletion(p.store.saveEncryptedDraft("pkg-1", payload(2), kB));
    runToCompletion(p.store.purgeOfflineDataForAccount(kB));
  }
  // The outbox is not on disk in clear.
  std::ifstream in(root / "secure-store.json", std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The account id occurs in the outbox's storage key as well as in its items, so this covers the
  // names of the entries and not just their values.
  EXPECT_EQ(onDisk.find("user-a"), std::string::npos);
  {
    Platform p(root);
    EXPECT_EQ(runToCompletion(p.store.pendingSyncItems(kA)), itemsA);
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-1", kA)), payload(1));
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-2", kA)), large);
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-3", kA)), large);
    // B's closure survived the restart too.
    EXPECT_EQ(runToCompletion(p.store.pendingSyncItems(kB)), Items{});
    EXPECT_EQ(runToCompletion(p.store.readEncryptedDraft("pkg-1", kB)), std::nullopt);
    EXPECT_EQ(failureOf(p.store.saveEncryptedDraft("pkg-1", payload(), kB)),
              "Bad state: Offline store was purged for account closure.");
  }
}

TEST(OfflineStoreOnPlatformStores, EachReplaceIsOneFsyncedWriteOfTheSecureStoreOnly) {
  // A write of the outbox also removes the oldest (preferences) copy; when
  // there is none, the preferences file is not written again.
  testing_support::FileOfflineStoreHarness p;
  // The first write is left out of the count, as it starts from a directory without a stored
  // outbox. The loop then measures four later replaces, each against the sync count taken just
  // before it.
  runToCompletion(p.store().replaceSyncItemsIfUnchanged({item(kA, 1)}, {}, kA));
  EXPECT_FALSE(std::filesystem::exists(p.preferencesFile()));
  Items current = {item(kA, 1)};
  for (int n = 2; n <= 5; ++n) {
    const std::uint64_t before = atomicFileSyncCount();
    Items next = current;
    next.push_back(item(kA, n));
    runToCompletion(p.store().replaceSyncItemsIfUnchanged(next, current, kA));
    // The change appended to the store file and flushed, once.
    EXPECT_EQ(atomicFileSyncCount() - before, 1u);
    current = next;
  }
  EXPECT_FALSE(std::filesystem::exists(p.preferencesFile()));
  EXPECT_EQ(runToCompletion(p.store().pendingSyncItems(kA)), current);
}

TEST(OfflineStoreOnPlatformStores, ListEditsWrittenAsSplicesOfTheTextBeforeReadBackAfterARestartAsWritten) {
  // Each replace hands the secure-store file the change from the text it
  // wrote before as a splice, which the file's record carries as it is: a
  // splice that says one byte too much or too little shows here as a text
  // that differs from the document of the same items, after a restart.
  testing_support::FileOfflineStoreHarness p;
  // A fixed seed makes each run take the same edits. The raw generator is used with a remainder
  // because its sequence is set by the C++ standard, while the results of the library's
  // distributions may differ between implementations.
  std::mt19937 random(77);
  SyncItemList current = shared({});
  runToCompletion(p.store().replaceSyncItemListIfUnchanged(current, shared({}), kA));
  const SyncItemList first = runToCompletion(p.store().pendingSyncItemList(kA));
  current = first;
  for (int step = 0; step < 60; ++step) {
    // Copies the list of pointers, not the texts: unchanged items stay the same string objects,
    // and the list the store was given before is not altered while it still serves as the
    // expectation.
    auto next = std::make_shared<std::vector<SyncItem>>(*current);
    const std::size_t size = next->size();
    // Adds 0 to 4 extra characters depending on the step, so replacing an item also changes the
    // length of the text, which an edit of equal length would not test.
    const SyncItem fresh = std::make_shared<const std::string>(item(kA, step) + std::string(step % 5, 'x'));
    // On an empty list the first three cases change nothing, so replacing a list with an equal one
    // is covered as well. The insert position may equal the size, which is the end of the list.
    switch (random() % 5) {
      case 0:
        if (size > 0) (*next)[random() % size] = fresh;
        break;
      case 1:
        if (size > 0) next->erase(next->begin() + static_cast<long>(random() % size));
        break;
      case 2:
        if (size > 0) next->pop_back();
        break;
      case 3:
        next->push_back(fresh);
        break;
      default:
        next->insert(next->begin() + static_cast<long>(random() % (size + 1)), fresh);
        break;
    }
    runToCompletion(p.store().replaceSyncItemListIfUnchanged(next, current, kA));
    current = next;
    // True at steps 9, 19 and so on up to 59, so six restarts each check ten edits piled on top of
    // one another.
    if (step % 10 == 9) {
      p.reopen();
      // Reads the raw text below the offline store and compares it with the one-document form. A
      // long outbox is stored in segments instead, as the tests below show, so another seed or
      // more steps could let the list outgrow this comparison.
      ASSERT_EQ(runToCompletion(p.platform->storage.read("zelvane.user.user-a.syncOutbox")),
                doc(syncItemTexts(*current)))
          << "step " << step;
      // The store was replaced by the reopening, so the list is fetched again and the next edit
      // starts from the one the new store hands out.
      current = runToCompletion(p.store().pendingSyncItemList(kA));
    }
  }
}

// ---- segmented outboxes ------------------------------------------------------

constexpr char kSegment0A[] = "zelvane.user.user-a.syncOutbox.segment.0";

// Numbers below ten get a leading zero, so 33 items run from i00 to i32. The texts are plain words
// without a userId: an account's own outbox is not split by owner as the shared copy is.
Items numbered(int count, const std::string& prefix = "i") {
  Items items;
  for (int i = 0; i < count; ++i) items.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
  return items;
}

// The segment keys of user-a's outbox that the store holds.
std::vector<std::string> segmentKeysIn(const std::map<std::string, std::string>& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) {
    // The dot after the word segment's parent key matters: the outbox document's own key does not
    // match this prefix, so it is not counted as a segment.
    if (key.starts_with(std::string(kOutboxA) + ".segment.")) keys.push_back(key);
  }
  return keys;
}

// The segment keys the outbox document names (none for a version 1 document).
std::vector<std::string> namedSegmentKeys(const std::string& document) {
  std::vector<std::string> keys;
  if (std::optional<SegmentedOutboxText> read = OfflineStoreCodec::decodeSegmentedOutbox(document)) {
    for (const OutboxSegment& segment : read->segments) {
      keys.push_back(OfflineStoreCodec::outboxSegmentKey(kOutboxA, segment.number));
    }
    // Sorted as text to match the order in which the map yields its keys. Text order puts segment
    // 10 before segment 2, so sorting by number would make equal sets compare as different.
    std::sort(keys.begin(), keys.end());
  }
  return keys;
}

TEST_F(OfflineStoreScenario, ReadsTheOneDocumentOlderBuildsWroteAndSegmentsItOnTheNextWrite) {
  // Written by an older build: 33 items in one version 1 document.
  h.secureEntries()[kOutboxA] =
      R"({"version":1,"items":["i00","i01","i02","i03","i04","i05","i06","i07","i08","i09","i10","i11","i12","i13",)"
      R"("i14","i15","i16","i17","i18","i19","i20","i21","i22","i23","i24","i25","i26","i27","i28","i29","i30",)"
      R"("i31","i32"]})";
  const Items old = numbered(33);
  ASSERT_EQ(pending(kA), old);

  Items next = old;
  // Puts the new item before the last one, giving i31, new, i32. The later enqueue steps use the
  // same position.
  next.insert(next.end() - 1, "new");
  replace(next, old, kA);
  // The 34 items are divided without reordering: segment 0 takes the first 16, i00 to i15, and the
  // tail keeps the other 18. The next segment number is then 1. This literal pins the stored
  // layout, as a change to it would make existing outboxes unreadable.
  EXPECT_EQ(h.secureValue(kOutboxA),
            R"({"version":2,"head":[],"segments":[{"number":0,"count":16}],"tail":["i16","i17","i18","i19","i20",)"
            R"("i21","i22","i23","i24","i25","i26","i27","i28","i29","i30","i31","new","i32"],"next":1,"dropped":[]})");
  // A segment is stored as a version 1 document of its own, the same form that an unsegmented
  // outbox has.
  EXPECT_EQ(h.secureValue(kSegment0A),
            R"({"version":1,"items":["i00","i01","i02","i03","i04","i05","i06","i07","i08","i09","i10","i11","i12",)"
            R"("i13","i14","i15"]})");
  EXPECT_EQ(pending(kA), next);
  // A new process reads the segmented outbox back.
  SharedPreferencesOfflineStore reopened(h.storage, h.preferences);
  EXPECT_EQ(runToCompletion(reopened.pendingSyncItems(kA)), next);
}

TEST_F(OfflineStoreScenario, ASegmentedOutboxWritesOnlyItsChangedPartsAndRemovesWhatItNoLongerNames) {
  const Items first = numbered(48);
  replace(first, {}, kA);
  // What is stored must be exactly what the document names: a missing key would lose items, and an
  // extra one would be left behind for good.
  EXPECT_EQ(segmentKeysIn(h.secureEntries()), namedSegmentKeys(*h.secureValue(kOutboxA)));
  ASSERT_EQ(segmentKeysIn(h.secureEntries()).size(), 2u);

  // An enqueue: only the outbox document is written.
  h.secure.calls.clear();
  Items enqueued = first;
  enqueued.insert(enqueued.end() - 1, "new");
  replace(enqueued, first, kA);
  std::vector<std::string> writes;
  for (const std::string& call : h.secure.calls) {
    if (call.starts_with("write") || call.starts_with("remove")) writes.push_back(call);
  }
  // The full log of writes and removals is compared, so rewriting an unchanged segment would fail
  // here even though the stored values would be the same.
  EXPECT_EQ(writes, std::vector<std::string>{std::string("write ") + kOutboxA});

  // Flush steps from the front: each first segment goes once it is no
  // longer named, and every state reads back the same in a new process.
  Items current = enqueued;
  for (int step = 0; step < 40; ++step) {
    Items after(current.begin() + 1, current.end());
    replace(after, current, kA);
    current = after;
    ASSERT_EQ(segmentKeysIn(h.secureEntries()), namedSegmentKeys(*h.secureValue(kOutboxA))) << step;
    SharedPreferencesOfflineStore reopened(h.storage, h.preferences);
    ASSERT_EQ(runToCompletion(reopened.pendingSyncItems(kA)), current) << step;
  }
  // 48 items and one enqueued make 49, and 40 flush steps take one each, which leaves 9.
  EXPECT_EQ(current.size(), 9u);
  EXPECT_EQ(pending(kA), current);
}

TEST_F(OfflineStoreScenario, AMissingSegmentFailsTheRead) {
  replace(numbered(40), {}, kA);
  h.secureEntries().erase(kSegment0A);
  // The first store wrote the outbox itself and could still answer from memory, since the
  // document's text has not changed. A new one has to fetch the segment, and it fails instead of
  // returning a shortened list.
  SharedPreferencesOfflineStore reopened(h.storage, h.preferences);
  EXPECT_EQ(failureOf(reopened.pendingSyncItems(kA)), "FormatException: Offline outbox segment is missing or damaged.");
}

TEST_F(OfflineStoreScenario, PurgeRemovesTheSegmentsToo) {
  replace(numbered(40), {}, kA);
  replace(numbered(5, "b"), {}, kB);
  // A segment a dying write left unnamed goes as well.
  h.secureEntries()[std::string(kOutboxA) + ".segment.9"] = doc({"x"});
  // The planted segment 9 is not named by A's document, so following the document would miss it;
  // the purge has to go by the keys that are stored.
  purge(kA);
  EXPECT_EQ(segmentKeysIn(h.secureEntries()), std::vector<std::string>{});
  EXPECT_FALSE(h.secureEntries().contains(kOutboxA));
  EXPECT_EQ(pending(kB), numbered(5, "b"));
}

// The platform stores of one device, with its secure-store writes and
// removals cut at a chosen durable step; each `process()` is a new offline
// store over them, as after a restart.
struct CutDevice {
  // Declared from the bottom up, as each layer is built over the ones before it. The memory keeps
  // what has become durable and outlives the store objects, and it can be inspected directly
  // without passing through the cut.
  InMemorySecureStore memory;
  test::DurableStepCut cut;
  test::CutSecureStore secure{memory, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secure, lifecycle};
  InMemoryPreferencesStore preferences;
  std::unique_ptr<SharedPreferencesOfflineStore> process() {
    return std::make_unique<SharedPreferencesOfflineStore>(storage, preferences);
  }
};

TEST(OfflineStoreCut, AWriteCutAtAnyDurableStepResumesWithNothingLostAndNothingTwice) {
  const Items before = numbered(64);
  Items after = before;
  // With 16 items to a segment, index 20 falls in the one holding 16 to 31, which is segment 1.
  // The first 64 items used numbers 0 to 2, so the replacement becomes segment 3.
  after[20] = "changed";  // inside the second segment: a new one replaces it
  Items followUp = after;
  followUp.insert(followUp.end() - 1, "new");

  // The steps of the change, in order: the new segment, the document that
  // names it (the outbox changes here), the removal of the one it replaced.
  {
    CutDevice device;
    auto store = device.process();
    runToCompletion(store->replaceSyncItemsIfUnchanged(before, {}, kA));
    // The first write went through the same cut. Reviving it here starts the step record afresh,
    // so the list checked below holds the three steps of the change alone.
    device.cut.revive();
    runToCompletion(store->replaceSyncItemsIfUnchanged(after, before, kA));
    // The order is what makes a cut harmless. The new segment goes in under an unused number while
    // the document still names the old one; writing the document switches over in one step; the
    // old segment is removed only when nothing names it.
    EXPECT_EQ(device.cut.steps(), (std::vector<std::string>{"store write zelvane.user.user-a.syncOutbox.segment.3",
                                                            "store write zelvane.user.user-a.syncOutbox",
                                                            "store remove zelvane.user.user-a.syncOutbox.segment.1"}));
  }

  for (std::size_t step = 0; step < 3; ++step) {
    for (test::DurableStepCut::At at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      const std::string name =
          "step " + std::to_string(step) + (at == test::DurableStepCut::At::before ? " before" : " after");
      CutDevice device;
      auto dying = device.process();
      runToCompletion(dying->replaceSyncItemsIfUnchanged(before, {}, kA));
      // Armed after the setup write, so steps 0, 1 and 2 are the segment write, the document write
      // and the removal of this one change. With a cut before and after each, that gives six runs.
      device.cut.arm(step, at);
      EXPECT_EQ(failureOf(dying->replaceSyncItemsIfUnchanged(after, before, kA)), "Bad state: the process was cut")
          << name;
      dying.reset();
      device.cut.revive();

      auto next = device.process();
      const Items found = runToCompletion(next->pendingSyncItems(kA));
      // The change counts from the moment the document is stored: after step 1 or anywhere around
      // step 2. In those runs the call failed and yet the new items are there, so a caller must
      // read again and not assume that a failed replace changed nothing.
      const bool committed = step == 2 || (step == 1 && at == test::DurableStepCut::At::after);
      EXPECT_EQ(found, committed ? after : before) << name;
      // The new process makes the change again when it did not land.
      if (found == before) runToCompletion(next->replaceSyncItemsIfUnchanged(after, before, kA));
      // Holds on both paths, whether the change was made again just above or had already landed
      // before the cut.
      EXPECT_EQ(runToCompletion(next->pendingSyncItems(kA)), after) << name;
      // The next write leaves exactly the segments its document names.
      runToCompletion(next->replaceSyncItemsIfUnchanged(followUp, after, kA));
      // Some cuts leave a stray segment: after step 0 it is the unnamed segment 3, and before step
      // 2 it is the replaced segment 1. The follow-up write has to clear such leftovers, so the
      // stored keys are compared with the names in the document, read directly from memory.
      const std::string document = device.memory.backing()->entries.at(kOutboxA);
      EXPECT_EQ(segmentKeysIn(device.memory.backing()->entries), namedSegmentKeys(document)) << name;
      EXPECT_EQ(runToCompletion(device.process()->pendingSyncItems(kA)), followUp) << name;
    }
  }
}

}  // namespace
}  // namespace zelvane
