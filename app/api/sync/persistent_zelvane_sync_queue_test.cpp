// The queue's merge with the durable outbox and the retirement of waiting
// stores, as tables of cases; loading and the observation on the real
// offline store.
#include "app/api/sync/persistent_zelvane_sync_queue.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/offline_sync_harness.h"

namespace zelvane {

// Reaches the operation's private copy, as the queue and the service do.
struct ZelvaneSyncOperationTestAccess {
  // An empty optional leaves that field as the source has it, so a helper names only what it
  // changes. The arguments stand in the order escrow, parked, sent, full request text, request
  // digest; the digest comes last with a default because just one way of freezing gives it.
  static ZelvaneSyncOperation copy(const ZelvaneSyncOperation& operation,
                                   std::optional<EncryptedPackageOwnerKeyEscrow> escrow, std::optional<bool> parked,
                                   std::optional<bool> sent, std::optional<std::string> canonicalRequest,
                                   std::optional<std::string> canonicalRequestSha256 = std::nullopt) {
    return operation.copy(std::move(escrow), parked, sent, std::move(canonicalRequest),
                          std::move(canonicalRequestSha256));
  }
};

namespace {

using sync_test::kUser;

// Ids are one character repeated 22 times, so a case can name an operation by a letter and point
// another operation's base at it: id('a') is the id of store('a', ...).
std::string id(char c) { return std::string(22, c); }

// The escrow starts out absent, and a base of std::nullopt makes a store without any base. Two
// calls with the same opId but another packageRef give one identity with two bodies, which the
// merge has to refuse.
ZelvaneSyncOperation store(char opId, const std::string& asset, std::optional<EncryptedPackageBase> base,
                           const std::string& packageRef = "ref") {
  ZelvaneSyncOperation::StoreOptions options;
  options.operationId = id(opId);
  return ZelvaneSyncOperation::storeEncryptedPackage(kUser, packageRef, sync_test::testEnvelope(), asset,
                                                     std::move(base), options);
}
// The id is given rather than generated, so that a delete built again on another base differs from
// the first in its base alone and can be compared by its text.
ZelvaneSyncOperation deletion(char opId, const std::string& asset, std::optional<EncryptedPackageBase> base) {
  return ZelvaneSyncOperation::deleteEncryptedPackage(kUser, asset, std::move(base), id(opId));
}
// Parking is not part of the request, so the copy keeps its request identity and the merge accepts
// it as the same body.
ZelvaneSyncOperation parked(const ZelvaneSyncOperation& op) {
  return ZelvaneSyncOperationTestAccess::copy(op, std::nullopt, true, std::nullopt, std::nullopt);
}
// The escrow is part of the request identity, so this copy reads as another body until it is also
// marked sent with a matching digest or text.
ZelvaneSyncOperation escrowed(const ZelvaneSyncOperation& op) {
  return ZelvaneSyncOperationTestAccess::copy(op, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt);
}
// Frozen as the service freezes it: escrow attached, sent, and the digest of
// the request (or, as an older item kept it, the request's full text), or a
// digest or text given in their place.
ZelvaneSyncOperation frozen(const ZelvaneSyncOperation& op, bool withEscrow = true,
                            std::optional<std::string> digest = std::nullopt) {
  // The escrow has to be attached first: the digest below is taken from this copy and so covers
  // the request with its escrow. Taken from `op`, it would be the digest of a request without one.
  ZelvaneSyncOperation from = withEscrow ? escrowed(op) : op;
  return ZelvaneSyncOperationTestAccess::copy(from, std::nullopt, std::nullopt, true, std::nullopt,
                                              digest.value_or(from.requestIdentitySha256()));
}
// Here the request's full text fills the fourth argument and the digest stays absent, so the merge
// has to compare texts instead of digests.
ZelvaneSyncOperation frozenAsBefore(const ZelvaneSyncOperation& op, std::optional<std::string> text = std::nullopt) {
  ZelvaneSyncOperation from = escrowed(op);
  return ZelvaneSyncOperationTestAccess::copy(from, std::nullopt, std::nullopt, true,
                                              text.value_or(from.requestIdentity()));
}
// Operations are compared by their storage texts throughout these tests, so a difference in any
// stored field, flags included, shows up as a different string.
std::vector<std::string> items(const std::vector<ZelvaneSyncOperation>& operations) {
  std::vector<std::string> out;
  for (const auto& op : operations) out.push_back(op.toStorageItem());
  return out;
}
// The same conversion under a second name: `items` builds what an outbox holds, `texts` stands on
// either side of a comparison.
std::vector<std::string> texts(const std::vector<ZelvaneSyncOperation>& operations) { return items(operations); }
// A base that names another queued operation by its id, in contrast to
// EncryptedPackageBase::package, which names a stored package. Chains of waiting operations are
// built with it.
EncryptedPackageBase operationBase(char opId) { return EncryptedPackageBase::operation(id(opId)); }

// An empty `failure` means the merge must succeed and give `expected`, in that order. Otherwise
// the merge must throw with exactly this message, and `expected` is left empty.
struct MergeCase {
  std::string name;
  std::vector<std::string> last;
  std::vector<std::string> durable;
  std::vector<ZelvaneSyncOperation> queue;
  std::vector<ZelvaneSyncOperation> expected;
  std::string failure;
};

// The failing cases fix what counts as the same body. A queued copy with an escrow the durable
// item lacks passes only if it is sent, its digest or text fits its own request, and this queue
// had last seen the durable item. With an empty `last` the same frozen copy is refused, and so is
// an unsent copy with an escrow.
std::vector<MergeCase> mergeCases() {
  const ZelvaneSyncOperation a = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation b = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation c = deletion('c', "asset-3", EncryptedPackageBase::absent());
  // Same id and asset as `a` but another package reference, so it stands for an operation whose
  // body changed under its identity.
  const ZelvaneSyncOperation aOtherBody = store('a', "asset-1", EncryptedPackageBase::absent(), "other-ref");
  // Comparing `last` with `durable` tells who made a change. With last {a, b} and durable {b},
  // another writer removed a, so a goes although it is still queued. With both {a, b} and queue
  // {b}, this queue removed a, so it leaves the outbox. With last {a}, durable {c, a} and queue
  // {a, b}, c is another writer's addition: it goes behind the queue's own order and gives {a, b,
  // c}, although it stood first in the outbox.
  return {
      {"unchanged: the queue's own change is kept", items({a, b}), items({a, b}), {parked(a), b}, {parked(a), b}, ""},
      {"removed by another writer", items({a, b}), items({b}), {a, b}, {b}, ""},
      {"added by another writer goes last", items({a}), items({c, a}), {a, b}, {a, b, c}, ""},
      {"durable version changed since last seen", items({a}), items({parked(a)}), {a}, {parked(a)}, ""},
      {"removed from the queue leaves the outbox", items({a, b}), items({a, b}), {b}, {b}, ""},
      {"reordered by the queue", items({a, b, c}), items({a, b, c}), {c, a, parked(b)}, {c, a, parked(b)}, ""},
      {"added by the queue", items({a}), items({a}), {a, b}, {a, b}, ""},
      {"added twice by the queue is kept once", items({a}), items({a}), {a, b, b}, {a, b}, ""},
      {"queued again after the others is kept once", items({a, b}), items({a, b}), {a, b, a}, {a, b}, ""},
      {"queued again after a new one keeps its place", items({a, b}), items({a, b}), {b, c, a}, {b, c, a}, ""},
      {"durable lacks the escrow this queue froze", items({a}), items({a}), {frozen(a)}, {frozen(a)}, ""},
      {"durable lacks the escrow this queue froze (an older item's full request)",
       items({a}),
       items({a}),
       {frozenAsBefore(a)},
       {frozenAsBefore(a)},
       ""},
      {"frozen here with the digest of another request",
       items({a}),
       items({a}),
       {frozen(a, true, escrowed(b).requestIdentitySha256())},
       {},
       "Durable operation body changed under the same identity."},
      {"frozen here with another request's full text",
       items({a}),
       items({a}),
       {frozenAsBefore(a, escrowed(b).requestIdentity())},
       {},
       "Durable operation body changed under the same identity."},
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
      {"in-memory body changed",
       items({a, b}),
       items({a, b}),
       {a, store('b', "asset-2", std::nullopt)},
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
}

// A copy starts with the request identities its source already wrote when
// its changes leave them as they were (parked, sent, the canonical request),
// and with the identity without escrow when only the escrow changes; each
// must read exactly as the copy's own encoding, written afresh.
TEST(PersistentZelvaneSyncQueueTest, CopiesKeepOnlyTheRequestIdentitiesTheirChangesLeaveAsTheyWere) {
  using Access = ZelvaneSyncOperationTestAccess;
  const ZelvaneSyncOperation plain = store('a', "asset-1", EncryptedPackageBase::absent());
  // This local hides the helper of the same name for the rest of the test; the copy is made
  // through the access struct directly.
  const ZelvaneSyncOperation escrowed =
      Access::copy(plain, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt);
  // The change is a function rather than a finished copy, because the source's texts must be
  // written before the copy is taken; a copy made while the table is built would have nothing to
  // share.
  struct Case {
    std::string name;
    ZelvaneSyncOperation source;
    std::function<ZelvaneSyncOperation(const ZelvaneSyncOperation&)> change;
    bool identityShared;  // the copy's identity is its source's very text
  };
  const std::vector<Case> cases = {
      {"parked", plain, [](const auto& op) { return Access::copy(op, std::nullopt, true, std::nullopt, std::nullopt); },
       true},
      {"frozen", escrowed,
       [](const auto& op) {
         return Access::copy(op, std::nullopt, std::nullopt, true, std::nullopt, op.requestIdentitySha256());
       },
       true},
      {"frozen as older items were", escrowed,
       [](const auto& op) { return Access::copy(op, std::nullopt, std::nullopt, true, op.requestIdentity()); }, true},
      {"escrow attached", plain,
       [](const auto& op) {
         return Access::copy(op, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt);
       },
       false},
      {"escrow replaced", escrowed,
       [](const auto& op) {
         return Access::copy(op, sync_test::testEscrow(0x44), std::nullopt, std::nullopt, std::nullopt);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only texts that exist at the moment of the copy can be handed on. Without this line and the
    // digest read below, the address comparisons would have nothing to find.
    c.source.writeTexts();
    static_cast<void>(c.source.requestIdentitySha256());
    const ZelvaneSyncOperation copied = c.change(c.source);
    // Decoding the copy's own item gives an operation with no link to the source, so its
    // identities are computed from the fields alone. A stale text carried over by the copy would
    // differ from them.
    const ZelvaneSyncOperation fresh = ZelvaneSyncOperation::fromStorageItem(copied.toStorageItem());
    EXPECT_EQ(copied.requestIdentity(), fresh.requestIdentity());
    EXPECT_EQ(copied.requestIdentityWithoutEscrow(), fresh.requestIdentityWithoutEscrow());
    // Addresses are compared, not contents: equal addresses prove that the text was shared and not
    // encoded a second time. Where the escrow changed they must differ, because the old text no
    // longer describes the request.
    EXPECT_EQ(&copied.requestIdentity() == &c.source.requestIdentity(), c.identityShared);
    EXPECT_EQ(copied.requestIdentitySha256(), fresh.requestIdentitySha256());
    EXPECT_EQ(&copied.requestIdentitySha256() == &c.source.requestIdentitySha256(), c.identityShared);
    // Only the two frozen cases are sent, one with a digest and one with the full text, and both
    // must match their request. The parked and the escrow cases carry neither and must report no
    // match.
    EXPECT_EQ(copied.canonicalRequestMatches(), copied.sent());
    // The parked copy of `plain` has no escrow and is left out. For the others the text without
    // escrow is shared even when the escrow is new or replaced, since that text does not depend on
    // it.
    if (copied.ownerKeyEscrow()) {
      EXPECT_EQ(&copied.requestIdentityWithoutEscrow(), &c.source.requestIdentityWithoutEscrow());
    }
  }
  // A source that has written nothing yet hands nothing on.
  const ZelvaneSyncOperation unwritten = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation copied =
      Access::copy(unwritten, sync_test::testEscrow(), std::nullopt, std::nullopt, std::nullopt);
  // Has to be asked before the identity is read below, since texts of small operations are written
  // on first use.
  EXPECT_TRUE(copied.hasUnwrittenTexts());
  // The source has no escrow, so its full identity is the text the copy must give once its escrow
  // is left out.
  EXPECT_EQ(copied.requestIdentityWithoutEscrow(), unwritten.requestIdentity());
}

TEST(PersistentZelvaneSyncQueueTest, MergeTable) {
  for (const MergeCase& c : mergeCases()) {
    SCOPED_TRACE(c.name);
    try {
      std::vector<ZelvaneSyncOperation> merged =
          PersistentZelvaneSyncQueue::mergeOperationsWithDurableState(c.last, c.durable, c.queue);
      EXPECT_TRUE(c.failure.empty()) << "merged";
      EXPECT_EQ(texts(merged), texts(c.expected));
    } catch (const FormatException& e) {
      // Also catches a refusal nobody expected: `failure` is then empty and differs from the
      // exception's message.
      EXPECT_EQ(e.message(), c.failure);
    }
  }
}

TEST(PersistentZelvaneSyncQueueTest, PersistWritesWhatTheMergeTableSays) {
  // The same cases through a real persist: the queue last wrote `last`,
  // another writer then left `durable`, and the queue now holds `queue`.
  // Whether the persist takes its in-order way, the indexed way over the
  // texts it knows, or decodes, the outbox ends as the merge says.
  for (const MergeCase& c : mergeCases()) {
    SCOPED_TRACE(c.name);
    sync_test::SyncHarness h;
    h.writeOutbox(c.last);
    // Loading makes `last` the queue's reference for the merge. These lists hold only the user's
    // own operations and no heartbeats, so the load has nothing to normalise.
    PersistentZelvaneSyncQueue queue =
        runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
    // Written past the queue, which still believes the outbox holds `last`. Loading after this
    // line instead would hide the other writer's change from the merge.
    h.writeOutbox(c.durable);
    queue.replaceAll(c.queue);
    try {
      runToCompletion(queue.persist());
      EXPECT_TRUE(c.failure.empty()) << "persisted";
      EXPECT_EQ(h.outbox(), texts(c.expected));
      // After a successful persist the queue holds the merged operations, those of the other
      // writer included, and not just what replaceAll gave it.
      EXPECT_EQ(texts(queue.snapshot()), texts(c.expected));
      // And the next persist, from what this one wrote, changes nothing.
      runToCompletion(queue.persist());
      EXPECT_EQ(h.outbox(), texts(c.expected));
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
      EXPECT_EQ(h.outbox(), c.durable);  // nothing written
      // A refused merge leaves the queue's memory alone too, so no queued operation is lost with
      // the exception.
      EXPECT_EQ(texts(queue.snapshot()), texts(c.queue));
    }
  }
}

// A store of another writer, on an asset of its own.
std::string othersItem(int n) {
  ZelvaneSyncOperation::StoreOptions options;
  // 21 times 'o' and one letter keep the usual length of 22, and n picks the letter: 0 gives an id
  // ending in 'a', 1 one ending in 'b'. Each n is therefore an operation and an asset of its own,
  // and the additions never collide.
  options.operationId = std::string(21, 'o') + static_cast<char>('a' + n);
  return ZelvaneSyncOperation::storeEncryptedPackage(kUser, "others-ref", sync_test::testEnvelope(),
                                                     "others-asset-" + std::to_string(n),
                                                     EncryptedPackageBase::absent(), options)
      .toStorageItem();
}

// `first` is taken by value, so the caller's list stays as it is and can be used for several
// expectations.
std::vector<std::string> plus(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(PersistentZelvaneSyncQueueTest, AnOutboxChangedBetweenReadAndReplaceIsMergedAndRetriedFourTimesAtMost) {
  // Another writer changes the outbox after each read and before the replace
  // meant for it, `conflicts` times in a row. Load, persist and the
  // retirement each re-read, merge and retry: up to 3 conflicts the fourth
  // attempt writes; the conflict of the fourth attempt is passed on, with no
  // fifth attempt.
  const ZelvaneSyncOperation a = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation b = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation heartbeat =
      ZelvaneSyncOperation::heartbeat(kUser, "device", 30, id('h'), {}, std::nullopt);
  const EncryptedPackageBase server = EncryptedPackageBase::package("pkg-1");
  const ZelvaneSyncOperation s1 = store('1', "asset-3", server);
  const ZelvaneSyncOperation d = deletion('d', "asset-3", operationBase('1'));
  // What `d` must become once s1 is retired: it was based on s1, and since s1 is never sent, it
  // takes over s1's own base, pkg-1. The id stays 'd'.
  const ZelvaneSyncOperation rebased = deletion('d', "asset-3", server);

  for (const std::string step : {"load", "persist", "retirement"}) {
    // Three is the last count that can still succeed and four the first that uses up all attempts,
    // so the loop covers both sides of the limit.
    for (int conflicts = 0; conflicts <= 4; ++conflicts) {
      SCOPED_TRACE(step + " with " + std::to_string(conflicts) + " conflicts");
      sync_test::SyncHarness h;
      sync_test::InterferingOfflineStore interfering(h.stores.store);
      interfering.otherWritersItem = othersItem;
      std::vector<std::string> before;  // the outbox before the step
      std::vector<std::string> mine;    // what the step writes when it succeeds, before the others' items
      std::function<QCoro::Task<void>(PersistentZelvaneSyncQueue*)> act;
      // Optional because for the load step the queue does not exist until the step itself has
      // succeeded.
      std::optional<PersistentZelvaneSyncQueue> queue;
      if (step == "load") {
        before = items({a, heartbeat});  // the heartbeat makes the load write
        mine = items({a});
      } else if (step == "persist") {
        before = items({a});
        mine = items({parked(a), b});
      } else {
        before = items({s1, d});
        mine = items({rebased});
      }
      h.writeOutbox(before);
      if (step != "load") {
        queue.emplace(runToCompletion(PersistentZelvaneSyncQueue::load(interfering, kUser, h.clock)));
        // The preparing load must not write, or its call would be counted in the check of
        // replaceCalls below.
        EXPECT_EQ(interfering.replaceCalls, 0);
      }
      // Set only after the preparing load, so that the conflicts hit the step under test alone.
      interfering.interferences = conflicts;

      // The exception is kept past the catch block, so that the number of attempts is checked the
      // same way for success and failure.
      std::exception_ptr failure;
      try {
        if (step == "load") {
          queue.emplace(runToCompletion(PersistentZelvaneSyncQueue::load(interfering, kUser, h.clock)));
        } else if (step == "persist") {
          queue->replaceAll({parked(a), b});
          runToCompletion(queue->persist());
        } else {
          // No retirable ids are needed, as s1 was never sent. Operations added by the other
          // writer between attempts must not turn the answer into none: with one to three
          // conflicts a retirement is still expected.
          std::optional<PersistentZelvaneSyncQueue::Retirement> retirement =
              runToCompletion(queue->retireWaitingStores(d, queue->snapshot(), {}));
          ASSERT_TRUE(retirement.has_value());
          EXPECT_EQ(retirement->deletion.toStorageItem(), rebased.toStorageItem());
          EXPECT_EQ(texts(retirement->dropped), texts({s1}));
        }
      } catch (...) {
        failure = std::current_exception();
      }

      // One attempt per conflict plus the one that succeeds, capped at four: 0 conflicts give 1
      // call, 2 give 3, and both 3 and 4 give 4.
      EXPECT_EQ(interfering.replaceCalls, std::min(conflicts + 1, 4));
      if (conflicts < 4) {
        ASSERT_FALSE(failure);
        // The other writer's operations come after the step's own.
        EXPECT_EQ(h.outbox(), plus(mine, interfering.added));
        EXPECT_EQ(texts(queue->snapshot()), plus(mine, interfering.added));
        // The merged state is this queue's reference now: nothing conflicts.
        runToCompletion(queue->persist());
        EXPECT_EQ(h.outbox(), plus(mine, interfering.added));
      } else {
        // Must stop the test here when there is no exception, because rethrowing a null exception
        // pointer is undefined behaviour.
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), OfflineStoreConflictException);
        // The step's own change was never written.
        EXPECT_EQ(h.outbox(), plus(before, interfering.added));
      }
    }
  }
}

TEST(PersistentZelvaneSyncQueueTest, TheStoredOutboxIsTheTextTheJsonWriterWrote) {
  // Every kind of item a queue writes, frozen with escrow, parked, a message
  // store, and the metadata item: the outbox document is byte for byte the
  // JSON writer's text of {"version":1,"items":[...]}.
  sync_test::SyncHarness h;
  ZelvaneSyncOperation::StoreOptions message;
  message.operationId = id('m');
  message.contentIdentity = BeneficiaryMessageIdentity({.ownerId = kUser,
                                                        .beneficiaryId = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e",
                                                        .messageId = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a",
                                                        .revision = 3});
  // The last asset name holds a two-byte UTF-8 letter and a tab. Such text is encoded twice, once
  // inside the item and once when the item becomes a string of the document, so a slip in either
  // escaping changes the bytes.
  const std::vector<ZelvaneSyncOperation> operations = {
      frozen(store('a', "asset-1", EncryptedPackageBase::absent())),
      parked(deletion('b', "asset-2", EncryptedPackageBase::package("pkg-2"))),
      ZelvaneSyncOperation::storeEncryptedPackage(kUser, "ref-m", sync_test::testEnvelope(), std::nullopt,
                                                  EncryptedPackageBase::absent(), message),
      store('c', "caf\xc3\xa9 \t asset", operationBase('a')),
  };
  PersistentZelvaneSyncQueue queue = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  for (const ZelvaneSyncOperation& operation : operations) queue.add(operation);
  runToCompletion(queue.persist());
  runToCompletion(queue.invalidateAcquisition());
  // The first persist wrote all four operations and the observation added the metadata item.
  // Dropping the third operation now makes the second write a mix of kept items and a gap, so the
  // byte comparison covers a rewritten outbox and not just a fresh one.
  queue.replaceAll({operations[0], operations[1], operations[3]});
  runToCompletion(queue.persist());

  const std::vector<std::string> stored = h.outbox();
  // An assertion rather than an expectation, because the lines below index the fourth item and
  // would read past a shorter list.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 3),
            texts({operations[0], operations[1], operations[3]}));
  EXPECT_TRUE(isZelvaneSyncMetadataItem(stored[3]));
  Json list = Json::array();
  for (const std::string& item : stored) list.push_back(item);
  Json document = Json::object();
  document["version"] = 1;
  document["items"] = list;
  // Reads the raw stored document under the store, since h.outbox() gives only the parsed items
  // and would not show a difference in spacing or escaping.
  EXPECT_EQ(h.stores.secureValue("zelvane.user." + std::string(kUser) + ".syncOutbox"), writeJson(document));
}

TEST(PersistentZelvaneSyncQueueTest, RetirementTable) {
  const EncryptedPackageBase server = EncryptedPackageBase::package("pkg-1");
  const ZelvaneSyncOperation s1 = store('1', "asset-1", server);
  const ZelvaneSyncOperation s2 = store('2', "asset-1", operationBase('1'));
  const ZelvaneSyncOperation other = store('o', "asset-2", EncryptedPackageBase::absent());
  // The chain is d on s2, s2 on s1, s1 on pkg-1. When both stores go, the delete has to follow it
  // to the end and land on pkg-1, which is what `rebased` holds.
  const ZelvaneSyncOperation d = deletion('d', "asset-1", operationBase('2'));
  const ZelvaneSyncOperation rebased = deletion('d', "asset-1", server);
  // `sent` is the delete that goes out. When `retained` is none, the whole retirement must be
  // refused, and `dropped` and `sent` are not looked at.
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
  // One obstacle refuses the whole retirement: a parked store of the asset, another operation
  // based on a candidate, a delete without base or standing before the store. A sent store needs
  // its id among the retirable ones, and even then the delete may not be rebased past it: on
  // operation 1 it is refused, on pkg-1 it passes. The unrelated `other` keeps its place, so {s1,
  // other, s2, d} becomes {other, rebased}.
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
    // Once both sides are known to agree, checking `result` alone is enough to dereference
    // `c.retained` and `c.sent` below.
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
  // Uses the same asset name as `mine`, so only the user id can be the reason it is dropped.
  const ZelvaneSyncOperation foreign = ZelvaneSyncOperation::deleteEncryptedPackage(
      sync_test::kOtherUser, "asset-1", EncryptedPackageBase::absent(), id('f'));
  const ZelvaneSyncOperation legacy = ZelvaneSyncOperation::heartbeat(kUser, "device", 30, id('h'), {}, std::nullopt);
  const std::string metadata = std::string(R"({"kind":"encryptedPackageSyncMetadata","version":1,"userId":")") + kUser +
                               R"(","projection":{},"observation":)" +
                               writeJson(PackageSyncObservation::initialFor(kUser).toJson()) + "}";
  // The metadata item stands first on purpose: the load must drop the second and fourth items and
  // also move the metadata behind the operation, with its text unchanged.
  h.writeOutbox({metadata, foreign.toStorageItem(), mine.toStorageItem(), legacy.toStorageItem()});

  PersistentZelvaneSyncQueue queue = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  EXPECT_EQ(texts(queue.snapshot()), texts({mine}));
  EXPECT_EQ(h.outbox(), (std::vector<std::string>{mine.toStorageItem(), metadata}));

  // A canonical outbox is loaded without a write.
  h.stores.secure.calls.clear();
  PersistentZelvaneSyncQueue again = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  EXPECT_EQ(again.length(), 1u);
  // Reads are allowed; a recorded write would mean that the load rewrites an outbox that is
  // already in canonical form.
  for (const std::string& call : h.stores.secure.calls) EXPECT_FALSE(call.starts_with("write")) << call;

  // The observation: drained only when nothing but metadata is left.
  runToCompletion(queue.invalidateAcquisition());
  // `mine` is still in the outbox, so the queue must not count as drained here.
  runToCompletion(queue.recordQueueObservation());
  // Reads the outbox afresh on each call, so the same helper shows the observation before and
  // after the queue is emptied.
  auto observation = [&h] {
    return PackageSyncObservation::fromJson(packageSyncMetadata(h.outbox(), kUser)->at("observation"));
  };
  EXPECT_TRUE(observation().acquisitionStarted);
  EXPECT_FALSE(observation().queueDrained);
  queue.replaceAll({});
  // Emptying the queue changes memory only. Without this persist the durable outbox would still
  // hold `mine`, and the next observation, which looks at the outbox, would not find it drained.
  runToCompletion(queue.persist());
  runToCompletion(queue.recordQueueObservation());
  EXPECT_TRUE(observation().queueDrained);
  EXPECT_FALSE(observation().lastCompletedAt);  // acquisition not complete
  EXPECT_EQ(h.outbox().size(), 1u);
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(PersistentZelvaneSyncQueueTest, TheListWrittenHoldsTheOperationsOwnItemsAndKeepsTheTextsOfThoseItDidNotChange) {
  // No item text is copied on its way to the store: each item of the list
  // written is the operation's own storage item, and a later write hands the
  // store the very texts of the items it kept (the metadata item too), so
  // the store matches them with what it holds by identity.
  sync_test::SyncHarness h;
  const ZelvaneSyncOperation a = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation b = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation c = store('c', "asset-3", EncryptedPackageBase::absent());
  PersistentZelvaneSyncQueue queue = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  for (const ZelvaneSyncOperation& operation : {a, b, c}) queue.add(operation);
  runToCompletion(queue.persist());
  runToCompletion(queue.invalidateAcquisition());
  const SyncItemList first = runToCompletion(h.stores.store.pendingSyncItemList(kUser));
  // Three operations and the metadata item that the observation added; the fixed positions used
  // below rely on this count.
  ASSERT_EQ(first->size(), 4u);
  const std::vector<ZelvaneSyncOperation> queued = queue.snapshot();
  // The snapshot holds copies of the queued operations, yet the addresses must agree: copying an
  // operation shares its written item instead of writing it again.
  for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ((*first)[i].get(), &queued[i].toStorageItem()) << i;

  queue.replaceAll({a, frozen(b), c});
  runToCompletion(queue.persist());
  const SyncItemList second = runToCompletion(h.stores.store.pendingSyncItemList(kUser));
  ASSERT_EQ(second->size(), 4u);
  // These compare shared pointers, so an equal text in a new allocation would fail. Only position
  // 1 changed: frozen(b) has the id of b but a new text.
  EXPECT_EQ((*second)[0], (*first)[0]);
  EXPECT_NE((*second)[1], (*first)[1]);
  // Compared by content, because this call builds another frozen copy with an item of its own.
  EXPECT_EQ(*(*second)[1], frozen(b).toStorageItem());
  EXPECT_EQ((*second)[2], (*first)[2]);
  EXPECT_EQ((*second)[3], (*first)[3]);
  EXPECT_EQ(h.outbox(), plus(texts({a, frozen(b), c}), {*(*first)[3]}));
}

TEST(PersistentZelvaneSyncQueueTest, AfterItsObservationWriteTheQueueStillMergesAnotherWritersChanges) {
  sync_test::SyncHarness h;
  const ZelvaneSyncOperation a = store('a', "asset-1", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation b = store('b', "asset-2", EncryptedPackageBase::absent());
  const ZelvaneSyncOperation c = store('c', "asset-3", EncryptedPackageBase::absent());
  PersistentZelvaneSyncQueue queue = runToCompletion(PersistentZelvaneSyncQueue::load(h.stores.store, kUser, h.clock));
  queue.add(a);
  runToCompletion(queue.persist());
  runToCompletion(queue.invalidateAcquisition());
  const std::string metadata = h.outbox().back();
  ASSERT_TRUE(isZelvaneSyncMetadataItem(metadata));

  // Unchanged since the observation: the next write keeps it, metadata last.
  queue.add(b);
  // The reference now includes the metadata item written by the observation. The merge has to
  // treat that as the queue's own write, put b behind a and keep the metadata text.
  runToCompletion(queue.persist());
  EXPECT_EQ(h.outbox(), (std::vector<std::string>{a.toStorageItem(), b.toStorageItem(), metadata}));

  // Another writer removes one operation and adds one after the next observation.
  runToCompletion(queue.invalidateAcquisition());
  // Read again, because the second observation may have written another metadata text than the one
  // kept in `metadata`.
  const std::string later = h.outbox().back();
  // The queue holds {a, b} and last saw {a, b}; the outbox now has {b, c}. If the observation
  // write had lost that reference, a would look like a new operation of this queue and come back.
  h.writeOutbox({b.toStorageItem(), c.toStorageItem(), later});
  runToCompletion(queue.persist());
  EXPECT_EQ(texts(queue.snapshot()), texts({b, c}));
  EXPECT_EQ(h.outbox(), (std::vector<std::string>{b.toStorageItem(), c.toStorageItem(), later}));
}

}  // namespace
}  // namespace zelvane
