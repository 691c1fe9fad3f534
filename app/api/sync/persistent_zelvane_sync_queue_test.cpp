// The queue's merge with the durable outbox and the retirement of waiting
// stores, as tables of cases; loading and the observation on the real
// offline store.
#include "app/api/sync/persistent_zelvane_sync_queue.h"

#include <gtest/gtest.h>

#include "tests/support/offline_sync_harness.h"

namespace zelvane {

// Reaches the operation's private copy, as the queue and the service do.
struct ZelvaneSyncOperationTestAccess {
  static ZelvaneSyncOperation copy(const ZelvaneSyncOperation& operation,
                                   std::optional<EncryptedPackageOwnerKeyEscrow> escrow, std::optional<bool> parked,
                                   std::optional<bool> sent, std::optional<std::string> canonicalRequest) {
    return operation.copy(std::move(escrow), parked, sent, std::move(canonicalRequest));
  }
};

namespace {

using sync_test::kUser;

std::string id(char c) { return std::string(22, c); }

ZelvaneSyncOperation store(char opId, const std::string& asset, std::optional<EncryptedPackageBase> base,
                           const std::string& packageRef = "ref") {
  ZelvaneSyncOperation::StoreOptions options;
  options.operationId = id(opId);
  return ZelvaneSyncOperation::storeEncryptedPackage(kUser, packageRef, sync_test::testEnvelope(), asset,
                                                     std::move(base), options);
}
ZelvaneSyncOperation deletion(char opId, const std::string& asset, std::optional<EncryptedPackageBase> base) {
  return ZelvaneSyncOperation::deleteEncryptedPackage(kUser, asset, std::move(base), id(opId));
}
ZelvaneSyncOperation parked(const ZelvaneSyncOperation& op) {
  return ZelvaneSyncOperationTestAccess::copy(op, std::nullopt, true, std::nullopt, std::nullopt);
}
ZelvaneSyncOperation frozen(const ZelvaneSyncOperation& op, bool withEscrow = true) {
  ZelvaneSyncOperation escrowed =
      withEscrow
          ? ZelvaneSyncOperationTestAccess::copy(op, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt)
          : op;
  return ZelvaneSyncOperationTestAccess::copy(escrowed, std::nullopt, std::nullopt, true, escrowed.requestIdentity());
}
std::vector<std::string> items(const std::vector<ZelvaneSyncOperation>& operations) {
  std::vector<std::string> out;
  for (const auto& op : operations) out.push_back(op.toStorageItem());
  return out;
}
std::vector<std::string> texts(const std::vector<ZelvaneSyncOperation>& operations) { return items(operations); }
EncryptedPackageBase operationBase(char opId) { return EncryptedPackageBase::operation(id(opId)); }

TEST(PersistentZelvaneSyncQueueTest, MergeTable) {
  const ZelvaneSyncOperation a = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation b = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation c = deletion('c', "asset-3", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation aOtherBody = store('a', "asset-1", EncryptedPackageBase::absent(), "other-ref");
  struct Case {
    std::string name;
    std::vector<std::string> last;
    std::vector<std::string> durable;
    std::vector<ZelvaneSyncOperation> queue;
    std::vector<ZelvaneSyncOperation> expected;
    std::string failure;
  };
  const Case cases[] = {
      {"unchanged: the queue's own change is kept", items({a, b}), items({a, b}), {parked(a), b}, {parked(a), b}, ""},
      {"removed by another writer", items({a, b}), items({b}), {a, b}, {b}, ""},
      {"added by another writer goes last", items({a}), items({c, a}), {a, b}, {a, b, c}, ""},
      {"durable version changed since last seen", items({a}), items({parked(a)}), {a}, {parked(a)}, ""},
      {"removed from the queue leaves the outbox", items({a, b}), items({a, b}), {b}, {b}, ""},
      {"durable lacks the escrow this queue froze", items({a}), items({a}), {frozen(a)}, {frozen(a)}, ""},
      {"durable sent copy wins", items({a}), items({frozen(a)}), {a}, {frozen(a)}, ""},
      {"unsent in-memory copy with escrow",
       items({a}),
       items({a}),
       {ZelvaneSyncOperationTestAccess::copy(a, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt)},
       {},
       "Durable operation body changed under the same identity."},
      {"durable body changed",
       items({a}),
       items({aOtherBody}),
       {a},
       {},
       "Durable operation body changed under the same identity."},
      {"durable item without an escrow the queue never saw",
       {},
       items({a}),
       {frozen(a)},
       {},
       "Durable operation body changed under the same identity."},
      {"duplicate durable identities",
       items({a}),
       items({a, aOtherBody}),
       {a},
       {},
       "Duplicate durable operation identity has different bodies."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::vector<ZelvaneSyncOperation> merged =
          PersistentZelvaneSyncQueue::mergeOperationsWithDurableState(c.last, c.durable, c.queue);
      EXPECT_TRUE(c.failure.empty()) << "merged";
      EXPECT_EQ(texts(merged), texts(c.expected));
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
  }
}

TEST(PersistentZelvaneSyncQueueTest, RetirementTable) {
  const EncryptedPackageBase server = EncryptedPackageBase::package("pkg-1");
  const ZelvaneSyncOperation s1 = store('1', "asset-1", server);
  const ZelvaneSyncOperation s2 = store('2', "asset-1", operationBase('1'));
  const ZelvaneSyncOperation other = store('o', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation d = deletion('d', "asset-1", operationBase('2'));
  const ZelvaneSyncOperation rebased = deletion('d', "asset-1", server);
  struct Case {
    std::string name;
    std::vector<ZelvaneSyncOperation> durable;
    ZelvaneSyncOperation deletion;
    std::set<std::string> retirable;
    // none when nothing may be retired
    std::optional<std::vector<ZelvaneSyncOperation>> retained;
    std::vector<ZelvaneSyncOperation> dropped;
    std::optional<ZelvaneSyncOperation> sent;
  };
  const Case cases[] = {
      {"two chained stores retire and the delete rebases",
       {s1, other, s2, d},
       d,
       {},
       std::vector{other, rebased},
       {s1, s2},
       rebased},
      {"a delete on a package base is sent as it is",
       {s1, deletion('d', "asset-1", server)},
       deletion('d', "asset-1", server),
       {},
       std::vector{deletion('d', "asset-1", server)},
       {s1},
       deletion('d', "asset-1", server)},
      {"another operation based on a candidate",
       {s1, s2, d, store('x', "asset-1", operationBase('2'))},
       d,
       {},
       std::nullopt,
       {},
       std::nullopt},
      {"a parked store of the asset", {parked(s1), s2, d}, d, {}, std::nullopt, {}, std::nullopt},
      {"a sent store outside the retirable ones", {frozen(s1), s2, d}, d, {}, std::nullopt, {}, std::nullopt},
      {"a sent retirable store cannot be jumped over",
       {frozen(s1), deletion('d', "asset-1", operationBase('1'))},
       deletion('d', "asset-1", operationBase('1')),
       {id('1')},
       std::nullopt,
       {},
       std::nullopt},
      {"a sent retirable store under a package-based delete",
       {frozen(s1), deletion('d', "asset-1", server)},
       deletion('d', "asset-1", server),
       {id('1')},
       std::vector{deletion('d', "asset-1", server)},
       {frozen(s1)},
       deletion('d', "asset-1", server)},
      {"a delete without base",
       {s1, deletion('d', "asset-1", std::nullopt)},
       deletion('d', "asset-1", std::nullopt),
       {},
       std::nullopt,
       {},
       std::nullopt},
      {"no store before the delete", {d, s1}, d, {}, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = PersistentZelvaneSyncQueue::waitingStoreRetirement(c.durable, c.deletion, c.retirable);
    ASSERT_EQ(result.has_value(), c.retained.has_value());
    if (!result) continue;
    EXPECT_EQ(texts(result->retained), texts(*c.retained));
    EXPECT_EQ(texts(result->dropped), texts(c.dropped));
    EXPECT_EQ(result->deletion.toStorageItem(), c.sent->toStorageItem());
  }
}

TEST(PersistentZelvaneSyncQueueTest, LoadDropsForeignAndLegacyItemsAndNormalisesOnce) {
  sync_test::SyncHarness h;
  const ZelvaneSyncOperation mine = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation foreign = ZelvaneSyncOperation::deleteEncryptedPackage(
      sync_test::kOtherUser, "asset-1", EncryptedPackageBase::absent(), id('f'));
  const ZelvaneSyncOperation legacy = ZelvaneSyncOperation::heartbeat(kUser, "device", 30, id('h'), {}, std::nullopt);
  const std::string metadata = std::string(R"({"kind":"encryptedPackageSyncMetadata","version":1,"userId":")") + kUser +
                               R"(","projection":{},"observation":)" +
                               writeJson(PackageSyncObservation::initialFor(kUser).toJson()) + "}";
  h.writeOutbox({metadata, foreign.toStorageItem(), mine.toStorageItem(), legacy.toStorageItem()});

  PersistentZelvaneSyncQueue queue = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  EXPECT_EQ(texts(queue.snapshot()), texts({mine}));
  EXPECT_EQ(h.outbox(), (std::vector<std::string>{mine.toStorageItem(), metadata}));

  // A canonical outbox is loaded without a write.
  h.stores.secure.calls.clear();
  PersistentZelvaneSyncQueue again = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  EXPECT_EQ(again.length(), 1u);
  for (const std::string& call : h.stores.secure.calls) EXPECT_FALSE(call.starts_with("write")) << call;

  // The observation: drained only when nothing but metadata is left.
  runToCompletion(queue.invalidateAcquisition());
  runToCompletion(queue.recordQueueObservation());
  auto observation = [&h] {
    return PackageSyncObservation::fromJson(packageSyncMetadata(h.outbox(), kUser)->at("observation"));
  };
  EXPECT_TRUE(observation().acquisitionStarted);
  EXPECT_FALSE(observation().queueDrained);
  queue.replaceAll({});
  runToCompletion(queue.persist());
  runToCompletion(queue.recordQueueObservation());
  EXPECT_TRUE(observation().queueDrained);
  EXPECT_FALSE(observation().lastCompletedAt);  // acquisition not complete
  EXPECT_EQ(h.outbox().size(), 1u);
}

}  // namespace
}  // namespace zelvane
