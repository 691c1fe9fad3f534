/*
 * Checks the package-sync metadata from its JSON form, through finding and rewriting its outbox
 * item, to the phase chosen from it. One sample observation and a separately spelled JSON text of
 * it feed the tests, so many expectations compare exact text, member order included. The reading
 * tests are tables that pair an edit or an item list with the outcome text failureOf gives. The
 * writing tests seed an outbox in a store harness, persist through it, then compare the items or
 * the raw stored text, which must be unchanged after a refused write.
 */
#include "app/records/offline/package_sync_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/records/offline/offline_store_codec.h"
#include "tests/support/offline_store_harness.h"

namespace zelvane {
namespace {

using testing_support::OfflineStoreHarness;
using Items = std::vector<std::string>;

constexpr char kUser[] = "user-a";
// Holds the same account id as kUser, spelled out, so the two must change together. Tests that
// expect no write compare the raw text under this key before and after, which is stricter than
// comparing parsed items.
constexpr char kOutboxKey[] = "zelvane.user.user-a.syncOutbox";

// Turns an outcome into text so that tables can list success and failure side by side. The
// FormatException handler stands first and adds "format: " to the bare message, which keeps such a
// failure distinct from other ZelvaneException texts. An exception of neither type passes through
// to the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatException& e) {
    return "format: " + e.message();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "ok";
}

// A finished acquisition: with its time set and the three flags true it is the sample that
// choosePackageSyncPhase answers with complete. Tests derive the other states by changing one
// field of a copy. The milliseconds 1740824430123 are 2025-03-01T10:20:30.123Z, the time written
// in kObservationJson.
PackageSyncObservation observation() {
  PackageSyncObservation o = PackageSyncObservation::initialFor(kUser);
  o.lastCompletedAt = UtcInstant::fromMilliseconds(1740824430123);
  o.revision = 7;
  o.acquisitionStarted = true;
  o.acquisitionComplete = true;
  o.queueDrained = true;
  return o;
}

// Must stay in step with observation(): a field changed in one has to be changed in the other. It
// is compared as text, so member order and the absence of spaces count too.
const char kObservationJson[] =
    "{\"userId\":\"user-a\",\"lastCompletedAt\":\"2025-03-01T10:20:30.123Z\",\"revision\":7,"
    "\"acquisitionStarted\":true,\"acquisitionComplete\":true,\"queueDrained\":true}";

// Both arguments are pasted in without escaping, so `projection` must itself be valid JSON text.
// `userId` sets the item's own member only; the observation inside still names user-a.
std::string metadataItem(const std::string& userId = kUser, const std::string& projection = "{}") {
  return "{\"kind\":\"encryptedPackageSyncMetadata\",\"version\":1,\"userId\":\"" + userId +
         "\",\"observation\":" + std::string(kObservationJson) + ",\"projection\":" + projection + "}";
}

TEST(PackageSyncObservation, JsonFormIsExactAndReadsBack) {
  EXPECT_EQ(writeJson(observation().toJson()), kObservationJson);
  EXPECT_EQ(PackageSyncObservation::fromJson(observation().toJson()), observation());
  EXPECT_EQ(writeJson(PackageSyncObservation::initialFor(kUser).toJson()),
            "{\"userId\":\"user-a\",\"lastCompletedAt\":null,\"revision\":null,\"acquisitionStarted\":false,"
            "\"acquisitionComplete\":false,\"queueDrained\":false}");
  // Nine microseconds on top of .123 s must come out as .123009: the text grows to six fraction
  // digits when milliseconds cannot hold the time, so nothing is rounded away.
  PackageSyncObservation micro = observation();
  micro.lastCompletedAt = *micro.lastCompletedAt + Duration(9);
  EXPECT_EQ(micro.toJson()["lastCompletedAt"], "2025-03-01T10:20:30.123009Z");
}

TEST(PackageSyncObservation, ReadingRules) {
  struct Case {
    const char* label;
    std::function<void(Json&)> edit;
    std::string failure;
  };
  // Leaving out the time or the revision is accepted, while leaving out a flag is not. A time of
  // the wrong JSON type gives the observation's error, but a string that is no date gives the date
  // reader's own message.
  const Case cases[] = {
      {"unchanged", [](Json&) {}, "ok"},
      {"absent time and revision read as null",
       [](Json& j) {
         j.erase("lastCompletedAt");
         j.erase("revision");
       },
       "ok"},
      {"revision -1", [](Json& j) { j["revision"] = -1; }, "format: Invalid package sync observation."},
      {"revision with a fraction", [](Json& j) { j["revision"] = 1.5; }, "format: Invalid package sync observation."},
      {"queueDrained as text", [](Json& j) { j["queueDrained"] = "true"; },
       "format: Invalid package sync observation."},
      {"flag missing", [](Json& j) { j.erase("acquisitionStarted"); }, "format: Invalid package sync observation."},
      {"empty userId", [](Json& j) { j["userId"] = ""; }, "format: Invalid package sync observation."},
      {"userId null", [](Json& j) { j["userId"] = nullptr; }, "format: Invalid package sync observation."},
      {"time a number", [](Json& j) { j["lastCompletedAt"] = 5; }, "format: Invalid package sync observation."},
      {"time not a date", [](Json& j) { j["lastCompletedAt"] = "soon"; }, "format: Invalid date format"},
      {"not an object", [](Json& j) { j = Json::array(); }, "format: Invalid package sync observation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each row, so one row's edit cannot leak into the next.
    Json json = observation().toJson();
    c.edit(json);
    EXPECT_EQ(failureOf([&] { PackageSyncObservation::fromJson(json); }), c.failure);
  }
  // 11:20:30.123 at +01:00 is 10:20:30.123 in UTC, so an offset time must read as the same instant
  // as the sample.
  Json offset = observation().toJson();
  offset["lastCompletedAt"] = "2025-03-01T11:20:30.123+01:00";
  EXPECT_EQ(PackageSyncObservation::fromJson(offset).lastCompletedAt, observation().lastCompletedAt);
}

TEST(PackageSyncMetadata, FindingTheAccountsItem) {
  const std::string op = "{\"kind\":\"op\",\"userId\":\"user-a\"}";
  EXPECT_EQ(packageSyncMetadata({op}, kUser), std::nullopt);
  EXPECT_EQ(packageSyncMetadata({}, kUser), std::nullopt);
  // The item stands between an operation and "[1]", which is valid JSON but no object: such an
  // item is passed over rather than refused. Writing the result back must give the stored text, so
  // reading keeps the member order.
  auto found = packageSyncMetadata({op, metadataItem(), "[1]"}, kUser);
  ASSERT_TRUE(found);
  EXPECT_EQ(writeJson(*found), metadataItem());
  EXPECT_TRUE(isPackageSyncMetadata(metadataItem()));
  EXPECT_FALSE(isPackageSyncMetadata(op));

  // Starts from a valid item and changes one thing, so a row fails for the reason its label names.
  auto edited = [](const std::function<void(Json&)>& edit) {
    Json json = parseJson(metadataItem(), "test");
    edit(json);
    return writeJson(json);
  };
  struct Case {
    const char* label;
    Items items;
    std::string failure;
  };
  // A metadata item that does not fit is an error, not a miss: another user's item fails instead
  // of being skipped, and " user-a" with its leading space counts as another user. The last row
  // has no metadata item at all, yet the text that is not JSON still fails the search.
  const Case cases[] = {
      {"two items of the account",
       {metadataItem(), op, metadataItem()},
       "format: Invalid package synchronization metadata."},
      {"another user's item", {metadataItem("user-b")}, "format: Invalid package synchronization metadata."},
      {"userId compared untrimmed", {metadataItem(" user-a")}, "format: Invalid package synchronization metadata."},
      {"version 2", {edited([](Json& j) { j["version"] = 2; })}, "format: Invalid package synchronization metadata."},
      {"projection missing",
       {edited([](Json& j) { j.erase("projection"); })},
       "format: Invalid package synchronization metadata."},
      {"projection a list",
       {edited([](Json& j) { j["projection"] = Json::array(); })},
       "format: Invalid package synchronization metadata."},
      {"observation not an object",
       {edited([](Json& j) { j["observation"] = "x"; })},
       "format: Invalid package synchronization metadata."},
      {"observation malformed",
       {edited([](Json& j) { j["observation"]["revision"] = -1; })},
       "format: Invalid package sync observation."},
      {"an item that is not JSON", {op, "legacy-line"}, "format: Offline outbox item is not valid JSON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failureOf([&] { packageSyncMetadata(c.items, kUser); }), c.failure);
  }
  // Text that is not JSON throws here too, so a caller cannot take false to mean that the item was
  // unreadable.
  EXPECT_EQ(failureOf([] { isPackageSyncMetadata("legacy-line"); }), "format: Offline outbox item is not valid JSON.");
}

TEST(PackageSyncMetadata, CanonicalDraftKey) {
  // One member for each outcome: a string reference, a null reference, a reference of the wrong
  // type, and a member that is not an object.
  const std::string projection =
      "{\"asset-1\":{\"packageRef\":\"pkg-2\",\"packageId\":\"srv-1\"},"
      "\"asset-gone\":{\"packageRef\":null,\"packageId\":\"srv-2\"},"
      "\"asset-number\":{\"packageRef\":3,\"packageId\":\"srv-3\"},"
      "\"asset-text\":\"pkg-9\"}";
  const Items items = {metadataItem(kUser, projection)};
  struct Case {
    Items items;
    const char* key;
    std::optional<std::string> draftKey;
    std::string failure = "ok";
  };
  // Without metadata a key maps to itself. "pkg-2" also maps to itself although asset-1 points to
  // it, because the lookup goes by member name and not by reference. For asset-1 the answer is
  // therefore "pkg-2", in one step.
  const Case cases[] = {
      {{}, "asset-1", "asset-1"},
      {{"{\"kind\":\"op\"}"}, "asset-1", "asset-1"},
      {items, "asset-1", "pkg-2"},
      {items, "pkg-2", "pkg-2"},
      {items, "asset-gone", std::nullopt},
      {items, "asset-number", std::nullopt, "format: Invalid canonical package pointer."},
      {items, "asset-text", std::nullopt, "format: Invalid canonical package pointer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Stays empty when the call throws, so a failing row expects nullopt just as asset-gone does;
    // the failure text is what tells the two apart.
    std::optional<std::string> mapped;
    EXPECT_EQ(failureOf([&] { mapped = canonicalPackageDraftKey(c.items, kUser, c.key); }), c.failure);
    EXPECT_EQ(mapped, c.draftKey);
  }
}

// GoogleTest builds a new fixture object for each test, so each one begins with its own harness
// and nothing written by another.
class PersistPackageSyncMetadata : public ::testing::Test {
 protected:
  Items stored() { return runToCompletion(h.store.pendingSyncItems(kUser)); }
  // Seeds the outbox by passing what is stored right now as the expected items, so the swap
  // matches whatever was there before. It cannot serve to test conflicts for that reason.
  void replace(Items items) { runToCompletion(h.store.replaceSyncItemsIfUnchanged(std::move(items), stored(), kUser)); }
  // Runs the write to its end before returning, so a failure of the coroutine surfaces as an
  // exception at the call. `expected` is the caller's claim about the outbox, and the stale-list
  // test passes a wrong one on purpose.
  void persist(Items expected, PackageSyncObservation o, std::optional<Json> projection = std::nullopt) {
    runToCompletion(
        persistPackageSyncMetadata(std::move(expected), std::move(o), h.store, kUser, std::move(projection)));
  }

  OfflineStoreHarness h;
  // The two operations differ in "n" alone, which makes a lost, repeated or swapped item visible
  // in a comparison.
  const std::string op1 = "{\"kind\":\"op\",\"userId\":\"user-a\",\"n\":1}";
  const std::string op2 = "{\"kind\":\"op\",\"userId\":\"user-a\",\"n\":2}";
};

TEST_F(PersistPackageSyncMetadata, NewItemHasTheFixedMemberOrderAndAnEmptyProjection) {
  replace({op1});
  // No projection is passed and none is stored, so the new item must carry "{}" rather than go
  // without the member, which the reader would refuse.
  persist({op1}, observation());
  EXPECT_EQ(stored(), (Items{op1, metadataItem()}));
}

TEST_F(PersistPackageSyncMetadata, RewriteKeepsOtherMembersAndMovesTheItemLast) {
  // The item stands first in the outbox and its members are in an unusual order, with one that the
  // write does not know. After the rewrite the members keep their places, the observation alone
  // has changed, and the item has moved behind op1 and op2.
  const std::string existing =
      "{\"retiredOperations\":[{\"operationId\":\"op-1\",\"requestIdentitySha256\":\"ab\"}],"
      "\"kind\":\"encryptedPackageSyncMetadata\",\"projection\":{\"asset-1\":{\"packageRef\":\"p\",\"packageId\":\"s\"}"
      "},"
      "\"version\":1,\"userId\":\"user-a\",\"observation\":" +
      writeJson(PackageSyncObservation::initialFor(kUser).toJson()) + "}";
  replace({existing, op1, op2});
  persist({existing, op1, op2}, observation());
  EXPECT_EQ(stored(), (Items{op1, op2,
                             "{\"retiredOperations\":[{\"operationId\":\"op-1\",\"requestIdentitySha256\":\"ab\"}],"
                             "\"kind\":\"encryptedPackageSyncMetadata\","
                             "\"projection\":{\"asset-1\":{\"packageRef\":\"p\",\"packageId\":\"s\"}},"
                             "\"version\":1,\"userId\":\"user-a\",\"observation\":" +
                                 std::string(kObservationJson) + "}"}));

  // A given projection replaces the stored one.
  Json projection = {{"asset-2", {{"packageRef", nullptr}, {"packageId", "s2"}}}};
  persist(stored(), observation(), projection);
  auto metadata = packageSyncMetadata(stored(), kUser);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(writeJson(metadata->at("projection")), "{\"asset-2\":{\"packageRef\":null,\"packageId\":\"s2\"}}");
  EXPECT_TRUE(metadata->contains("retiredOperations"));
}

TEST_F(PersistPackageSyncMetadata, AProjectionTextThatIsNotUtf8FailsWithAFormatErrorAndWritesNothing) {
  replace({op1});
  const std::string before = *h.secureValue(kOutboxKey);
  // The byte 0xff never occurs in UTF-8. It sits in a member name, so names must be covered by the
  // refusal as well as values.
  Json projection = {{"asset-\xff", {{"packageRef", "p"}, {"packageId", "s"}}}};
  try {
    persist({op1}, observation(), projection);
    // Reached only when the write did not throw, since without it a missing exception would let
    // the test pass.
    ADD_FAILURE() << "written";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.text(), "FormatException: Offline outbox item must be UTF-8 text.");
  }
  EXPECT_EQ(h.secureValue(kOutboxKey), before);
}

TEST_F(PersistPackageSyncMetadata, StaleExpectedItemsWriteNothing) {
  replace({op1, op2});
  const std::string before = *h.secureValue(kOutboxKey);
  // The same two items in the other order already count as a different outbox, and so does a list
  // that is merely its beginning, as in the next check.
  EXPECT_THROW(persist({op2, op1}, observation()), OfflineStoreConflictException);
  EXPECT_THROW(persist({op1}, observation()), OfflineStoreConflictException);
  EXPECT_EQ(h.secureValue(kOutboxKey), before);
}

TEST_F(PersistPackageSyncMetadata, ACallerThatKnowsItsMetadataPositionsWritesWhatTheFullReadWrites) {
  const std::string existing = metadataItem(kUser, "{\"asset-1\":{\"packageRef\":\"p\",\"packageId\":\"s\"}}");
  struct Case {
    const char* name;
    Items items;
    std::vector<std::size_t> metadataPositions;
  };
  const std::vector<Case> cases = {
      {"no metadata yet", {op1, op2}, {}},
      {"metadata last", {op1, op2, existing}, {2}},
      {"metadata between operations", {op1, existing, op2}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each way of writing gets its own store seeded with the same items, because the first write
    // would otherwise change the outbox the second expects. The new store is empty, hence the
    // empty expected list when seeding.
    OfflineStoreHarness full;
    runToCompletion(full.store.replaceSyncItemsIfUnchanged(c.items, {}, kUser));
    runToCompletion(persistPackageSyncMetadata(c.items, observation(), full.store, kUser));

    OfflineStoreHarness known;
    runToCompletion(known.store.replaceSyncItemsIfUnchanged(c.items, {}, kUser));
    SyncItemList read = runToCompletion(known.store.pendingSyncItemList(kUser));
    runToCompletion(
        persistPackageSyncMetadataOfKnownItems(read, c.metadataPositions, observation(), known.store, kUser));
    // Equal raw text means that the caller's positions lead to the same items, order and metadata
    // members as parsing the whole outbox does.
    EXPECT_EQ(known.secureValue(kOutboxKey), full.secureValue(kOutboxKey));
  }

  // A stale list writes nothing, whatever the positions say.
  replace({op1, op2});
  const std::string before = *h.secureValue(kOutboxKey);
  // The empty positions are right for this list, which holds one operation; it is the list itself
  // that no longer matches the stored op1 and op2, so the compare-and-swap has to refuse it.
  auto stale = std::make_shared<const std::vector<SyncItem>>(shareSyncItems(Items{op1}));
  EXPECT_THROW(runToCompletion(persistPackageSyncMetadataOfKnownItems(stale, {}, observation(), h.store, kUser)),
               OfflineStoreConflictException);
  EXPECT_EQ(h.secureValue(kOutboxKey), before);
}

TEST_F(PersistPackageSyncMetadata, AKnownMetadataItemThatAlreadyHoldsTheObservationIsNotWrittenAgain) {
  replace({op1, op2});
  SyncItemList read = runToCompletion(h.store.pendingSyncItemList(kUser));
  // The new metadata item lands behind op1 and op2, at index 2, which is the position the
  // following calls pass. The answered list serves as their expected list without another read.
  SyncItemList first = runToCompletion(persistPackageSyncMetadataOfKnownItems(read, {}, observation(), h.store, kUser));
  const std::string before = *h.secureValue(kOutboxKey);

  // The same observation again: the outbox is answered as it is, unwritten.
  h.secure.calls.clear();
  SyncItemList again =
      runToCompletion(persistPackageSyncMetadataOfKnownItems(first, {2}, observation(), h.store, kUser));
  EXPECT_EQ(again, runToCompletion(h.store.pendingSyncItemList(kUser)));
  // The harness logs calls to the secure store, and the log was cleared just before the repeated
  // persist. Unchanged text alone would not prove the point, since writing the same text again
  // would leave it unchanged too.
  for (const std::string& call : h.secure.calls) EXPECT_FALSE(call.starts_with("write")) << call;
  EXPECT_EQ(h.secureValue(kOutboxKey), before);

  // Another observation is written; so is one whose item is not last.
  PackageSyncObservation changed = observation();
  changed.queueDrained = false;
  SyncItemList third = runToCompletion(persistPackageSyncMetadataOfKnownItems(again, {2}, changed, h.store, kUser));
  EXPECT_NE(h.secureValue(kOutboxKey), before);
  // Puts the item just written, text and all, between the operations. The next call passes the
  // same observation, so its text would not change and the position alone must cause the write
  // that moves it last.
  replace({op1, *(*third)[2], op2});
  SyncItemList middle = runToCompletion(h.store.pendingSyncItemList(kUser));
  runToCompletion(persistPackageSyncMetadataOfKnownItems(middle, {1}, changed, h.store, kUser));
  EXPECT_EQ(runToCompletion(h.store.pendingSyncItems(kUser)), (Items{op1, op2, *(*third)[2]}));
}

TEST(PackageSyncPhase, FirstRuleThatHoldsWins) {
  // The variants below each miss one condition. `started` has begun but not completed; the other
  // three are the finished sample without its time, not drained, or owned by another account.
  PackageSyncObservation started = PackageSyncObservation::initialFor(kUser);
  started.acquisitionStarted = true;
  PackageSyncObservation drainedNoTime = observation();
  drainedNoTime.lastCompletedAt.reset();
  PackageSyncObservation notDrained = observation();
  notDrained.queueDrained = false;
  PackageSyncObservation otherAccount = observation();
  otherAccount.userId = "user-b";
  struct Case {
    const char* label;
    PackageSyncPhaseInputs inputs;
    PackageSyncPhase phase;
  };
  // Each of the first four rows also sets inputs of lower rank, or an observation that would give
  // another phase, so a changed order of the rules shows up. With no flag set the observation
  // decides: complete but not drained gives pending even though `pending` is false. The last row
  // holds a finished observation and would be complete if the account were not compared.
  const Case cases[] = {
      {"read failure over parked operations",
       {.readFailed = true,
        .conflicted = true,
        .pending = true,
        .offline = true,
        .observation = observation(),
        .accountUserId = kUser},
       PackageSyncPhase::readFailure},
      {"parked operations over an offline device",
       {.conflicted = true, .pending = true, .offline = true, .observation = observation(), .accountUserId = kUser},
       PackageSyncPhase::conflicted},
      {"queued work over offline",
       {.pending = true, .offline = true, .accountUserId = kUser},
       PackageSyncPhase::pending},
      {"offline over the observation",
       {.offline = true, .observation = observation(), .accountUserId = kUser},
       PackageSyncPhase::offline},
      {"never started",
       {.observation = PackageSyncObservation::initialFor(kUser), .accountUserId = kUser},
       PackageSyncPhase::unknown},
      {"started, not complete", {.observation = started, .accountUserId = kUser}, PackageSyncPhase::incomplete},
      {"complete and drained", {.observation = observation(), .accountUserId = kUser}, PackageSyncPhase::complete},
      {"complete and drained without a time",
       {.observation = drainedNoTime, .accountUserId = kUser},
       PackageSyncPhase::unknown},
      {"complete, not drained", {.observation = notDrained, .accountUserId = kUser}, PackageSyncPhase::pending},
      {"another account's observation counts as none",
       {.observation = otherAccount, .accountUserId = kUser},
       PackageSyncPhase::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(choosePackageSyncPhase(c.inputs), c.phase);
  }
}

}  // namespace
}  // namespace zelvane
