// Flush scenarios of the offline sync against the fake app server (real HTTP
// on 127.0.0.1, request proofs verified), each ending in a checked outbox.
#include "app/api/sync/zelvane_offline_sync_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kOtherUser;
using sync_test::kPlainKeyId;
using sync_test::kUser;
using sync_test::SyncHarness;
using Kind = FakeEncryptedPackageRoutes::Kind;

ZelvaneSyncEnqueueStoreOptions onAsset(const std::string& assetRef,
                                       std::optional<EncryptedPackageBase> base = EncryptedPackageBase::absent()) {
  ZelvaneSyncEnqueueStoreOptions options;
  options.assetRef = assetRef;
  options.base = std::move(base);
  return options;
}

std::string enqueueStore(ZelvaneOfflineSyncService& service, const std::string& packageRef,
                         ZelvaneSyncEnqueueStoreOptions options, const std::string& keyId = sync_test::kZ7KeyId) {
  return runToCompletion(
      service.enqueueStoreEncryptedPackage(kUser, packageRef, sync_test::testEnvelope(keyId), std::move(options)));
}

ZelvaneSyncException flushFailure(ZelvaneOfflineSyncService& service) {
  try {
    runToCompletion(service.flush());
  } catch (const ZelvaneSyncException& e) {
    return e;
  }
  throw std::runtime_error("the flush did not fail with a ZelvaneSyncException");
}

bool outboxHoldsOnlyMetadata(SyncHarness& h) {
  std::vector<std::string> items = h.outbox();
  return items.size() == 1 && isZelvaneSyncMetadataItem(items[0]);
}

PackageSyncObservation observationOf(SyncHarness& h) {
  return PackageSyncObservation::fromJson(packageSyncMetadata(h.outbox(), kUser)->at("observation"));
}

TEST(ZelvaneOfflineSyncServiceTest, CleanFlushUploadsWithEscrowAndDeletesThenDrainsTheOutbox) {
  SyncHarness h;
  auto& seeded =
      h.packages.seedPackage(kUser, "asset-2", "old-ref", FakeEncryptedPackageRoutes::envelopeJson(kPlainKeyId));
  const std::string seededId = seeded.packageId;
  auto service = h.restore();
  const std::string storeId = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  const std::string deleteId = runToCompletion(
      service->enqueueDeleteEncryptedPackage(kUser, "asset-2", EncryptedPackageBase::package(seededId)));
  EXPECT_TRUE(observationOf(h).acquisitionStarted);
  EXPECT_FALSE(observationOf(h).queueDrained);

  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.completed.size(), 2u);
  EXPECT_EQ(report.completed[0].text(), "ZelvaneCompletedSyncOperation(storeEncryptedPackage, attempts: 1)");
  EXPECT_EQ(report.completed[1].text(), "ZelvaneCompletedSyncOperation(deleteEncryptedPackage, attempts: 1)");
  EXPECT_TRUE(report.completedOperation(storeId));
  EXPECT_TRUE(report.completedOperation(deleteId));
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_TRUE(report.waiting.empty());
  EXPECT_EQ(report.parkedOperationCount, 0u);

  // The resolver was asked with the operation's facts and the trimmed token.
  ASSERT_EQ(h.resolver->requests.size(), 1u);
  const ZelvaneOwnerKeyEscrowRequest& asked = h.resolver->requests[0];
  EXPECT_EQ(asked.userId, kUser);
  EXPECT_EQ(asked.packageKeyId, sync_test::kZ7KeyId);
  EXPECT_EQ(asked.packageRef, "ref-1");
  EXPECT_EQ(asked.assetRef, "asset-1");
  EXPECT_EQ(asked.sessionToken, h.tokens->tokens[kUser]);

  // The server holds the upload with its escrow and the deletion.
  EXPECT_EQ(h.packages.current(kUser, "asset-1")->packageRef, "ref-1");
  EXPECT_EQ(h.packages.current(kUser, "asset-1")->ownerKeyEscrowBase64Url, sync_test::testEscrow().blobBase64Url());
  EXPECT_TRUE(h.packages.current(kUser, "asset-2")->isDeleted);
  for (const FakeAppServerRecord& record : h.server.records()) EXPECT_TRUE(record.proofVerified);

  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
  EXPECT_TRUE(observationOf(h).queueDrained);
  EXPECT_EQ(service->pendingCount(), 0u);
  EXPECT_EQ(h.scheduler.elapsed(), Duration(0));
}

TEST(ZelvaneOfflineSyncServiceTest, TransientFailureIsRetriedAtOnceThenEndsTheFlushWithTheFrozenRequestKept) {
  SyncHarness h;
  auto service = h.restore();
  const std::string first = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  const std::string second = enqueueStore(*service, "ref-2", onAsset("asset-2"));

  // One 503: the second attempt succeeds in the same flush, without waiting.
  h.packages.failNext(Kind::store, 1, 503, "maintenance window");
  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.completed.size(), 2u);
  EXPECT_EQ(report.completed[0].attempts, 2);
  EXPECT_EQ(report.completed[1].attempts, 1);
  EXPECT_EQ(h.scheduler.elapsed(), Duration(0));
  // Both attempts carried the same idempotency key and the same body.
  std::vector<std::string> bodies = h.bodiesOf(first);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
  (void)second;

  // Two 503s: the flush ends after 2 attempts with the safe message, and the
  // operation stays queued, frozen as sent.
  const std::string third = enqueueStore(*service, "ref-3", onAsset("asset-3"));
  const std::string fourth = enqueueStore(*service, "ref-4", onAsset("asset-4"));
  h.packages.failNext(Kind::store, 2, 503, "upstream said something private");
  ZelvaneSyncException failure = flushFailure(*service);
  EXPECT_EQ(failure.text(),
            "ZelvaneSyncException(storeEncryptedPackage, attempts: 2, transient: true, permanent: false, "
            "message: HTTP 503)");
  std::vector<ZelvaneSyncOperation> queued = h.queuedOperations();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].operationId(), third);
  EXPECT_TRUE(queued[0].sent());
  EXPECT_FALSE(queued[0].canonicalRequest());  // not a second copy of the request
  EXPECT_EQ(queued[0].canonicalRequestSha256(), hexEncode(sha256(bytesOf(queued[0].requestIdentity()))));
  EXPECT_TRUE(queued[0].ownerKeyEscrow());
  EXPECT_EQ(queued[1].operationId(), fourth);
  EXPECT_FALSE(queued[1].sent());  // never reached

  // The next flush replays the frozen request without preparing the escrow again.
  const std::size_t resolverCalls = h.resolver->requests.size();
  report = runToCompletion(service->flush());
  EXPECT_EQ(report.completed.size(), 2u);
  EXPECT_EQ(h.resolver->requests.size(), resolverCalls + 1);  // only the fourth
  bodies = h.bodiesOf(third);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2], bodies[0]);
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

TEST(ZelvaneOfflineSyncServiceTest, PermanentRejectionsAreParkedWithTheirSafeMessage) {
  struct Case {
    std::string name;
    int status;
    std::string error;  // empty: the server's own stale-base refusal
    std::string message;
  };
  const Case cases[] = {
      {"stale base from the server's own check", 0, "", "package_stale_base"},
      {"quota", 409, "encrypted package storage quota exceeded; maximum storage is 5GB per user",
       "encrypted_package_storage_quota_exceeded"},
      {"too large", 413, "encrypted package file is too large", "encrypted_package_file_too_large"},
      {"server text never shown", 400, "internal detail of the server", "HTTP 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHarness h;
    auto service = h.restore();
    // The first store names a server package that does not exist when the
    // server's own base check is wanted.
    std::optional<EncryptedPackageBase> base =
        c.status == 0 ? EncryptedPackageBase::package("no-such-package") : EncryptedPackageBase::absent();
    const std::string rejected = enqueueStore(*service, "ref-1", onAsset("asset-1", base));
    const std::string behind =
        enqueueStore(*service, "ref-2", onAsset("asset-1", EncryptedPackageBase::operation(rejected)));
    const std::string otherAsset = enqueueStore(*service, "ref-3", onAsset("asset-2"));
    if (c.status != 0) h.packages.failNext(Kind::store, 1, c.status, c.error);

    ZelvaneSyncFlushReport report = runToCompletion(service->flush());
    ASSERT_EQ(report.rejected.size(), 1u);
    EXPECT_EQ(report.rejected[0].text(),
              "ZelvaneRejectedSyncOperation(storeEncryptedPackage, message: " + c.message + ")");
    EXPECT_TRUE(report.rejected[0].operation.parked());
    ASSERT_EQ(report.completed.size(), 1u);
    EXPECT_TRUE(report.completedOperation(otherAsset));
    EXPECT_EQ(report.parkedOperationCount, 1u);
    EXPECT_EQ(h.packages.requestCount(Kind::store), 2);  // the store behind the parked one was skipped

    std::vector<ZelvaneSyncOperation> queued = h.queuedOperations();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].operationId(), rejected);
    EXPECT_TRUE(queued[0].parked());
    EXPECT_EQ(queued[1].operationId(), behind);
    EXPECT_FALSE(queued[1].parked());
    EXPECT_FALSE(queued[1].sent());
  }
}

TEST(ZelvaneOfflineSyncServiceTest, OperationWithoutBaseIsParkedUnresolved) {
  SyncHarness h;
  auto service = h.restore();
  runToCompletion(service->enqueueDeleteEncryptedPackage(kUser, "asset-1", std::nullopt));
  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.rejected.size(), 1u);
  EXPECT_EQ(report.rejected[0].message, "package_original_base_unresolved");
  EXPECT_EQ(h.packages.requestCount(Kind::remove), 0);
  EXPECT_TRUE(h.queuedOperations().at(0).parked());

  // Retrying unparks it (always written); discarding removes it.
  EXPECT_EQ(runToCompletion(service->retryParkedOperations()), 1u);
  EXPECT_FALSE(h.queuedOperations().at(0).parked());
  EXPECT_EQ(runToCompletion(service->discardParkedOperations()), 0u);
  runToCompletion(service->flush());
  EXPECT_EQ(runToCompletion(service->discardParkedOperations()), 1u);
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

TEST(ZelvaneOfflineSyncServiceTest, EscrowWaitPromptsTheOwnerAndResumesWhenTheEscrowIsAvailable) {
  SyncHarness h;
  int notified = 0;
  auto listener = std::make_shared<const std::function<void()>>([&notified] { ++notified; });
  ZelvaneOwnerKeyEscrowWaits::addListener(listener);

  auto service = h.restore();
  const std::string waiting = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  h.resolver->escrow.reset();  // the owner's key is locked: nothing to seal with
  ZelvaneSyncException failure = flushFailure(*service);
  EXPECT_EQ(failure.waitReason(), "escrow_missing");
  EXPECT_EQ(failure.escrowReason(), "escrow_missing");
  EXPECT_TRUE(failure.promptsOwnerUnlock());
  EXPECT_EQ(failure.message(), "owner_key_escrow_unavailable");
  EXPECT_TRUE(ZelvaneOwnerKeyEscrowWaits::isWaiting(waiting));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(h.packages.requestCount(Kind::store), 0);
  ASSERT_EQ(h.queuedOperations().size(), 1u);
  EXPECT_FALSE(h.queuedOperations()[0].sent());

  // An absent owner waits too, but does not prompt and leaves the register.
  h.resolver->failReason = "owner_absent";
  failure = flushFailure(*service);
  EXPECT_EQ(failure.waitReason(), "owner_absent");
  EXPECT_FALSE(failure.promptsOwnerUnlock());
  EXPECT_FALSE(ZelvaneOwnerKeyEscrowWaits::isWaiting(waiting));
  EXPECT_EQ(notified, 2);

  // The owner unlocks: a restored service uploads it.
  h.resolver->failReason.reset();
  h.resolver->escrow = sync_test::testEscrow(0x44);
  auto resumed = h.restore();
  ZelvaneSyncFlushReport report = runToCompletion(resumed->flush());
  EXPECT_TRUE(report.completedOperation(waiting));
  EXPECT_EQ(h.packages.current(kUser, "asset-1")->ownerKeyEscrowBase64Url, sync_test::testEscrow(0x44).blobBase64Url());
  EXPECT_TRUE(ZelvaneOwnerKeyEscrowWaits::isEmpty());
  EXPECT_EQ(notified, 2);  // the register did not change
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
  ZelvaneOwnerKeyEscrowWaits::removeListener(listener);
}

TEST(ZelvaneOfflineSyncServiceTest, DeleteIsRebasedOverAWaitingUpsertAndSentInTheSameFlush) {
  SyncHarness h;
  auto& seeded =
      h.packages.seedPackage(kUser, "asset-1", "old-ref", FakeEncryptedPackageRoutes::envelopeJson(kPlainKeyId));
  const std::string seededId = seeded.packageId;
  auto service = h.restore();
  const std::string upsert =
      enqueueStore(*service, "ref-1", onAsset("asset-1", EncryptedPackageBase::package(seededId)));
  const std::string deletion = runToCompletion(
      service->enqueueDeleteEncryptedPackage(kUser, "asset-1", EncryptedPackageBase::operation(upsert)));
  h.resolver->escrow.reset();  // the upsert waits for its escrow

  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_TRUE(report.completedOperation(deletion));
  EXPECT_TRUE(report.waiting.empty());  // the retired upsert left the list
  EXPECT_EQ(report.completed[0].operation.base(), EncryptedPackageBase::package(seededId));
  EXPECT_TRUE(h.packages.current(kUser, "asset-1")->isDeleted);
  EXPECT_EQ(h.packages.requestCount(Kind::store), 0);
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
  EXPECT_FALSE(ZelvaneOwnerKeyEscrowWaits::isWaiting(upsert));
}

TEST(ZelvaneOfflineSyncServiceTest, DeleteStaysBehindAnUpsertThatWasAlreadySent) {
  SyncHarness h;
  auto service = h.restore();
  const std::string upsert = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  runToCompletion(service->enqueueDeleteEncryptedPackage(kUser, "asset-1", EncryptedPackageBase::operation(upsert)));
  // The upsert is frozen and sent, then the server refuses its escrow.
  h.packages.failNext(Kind::store, 1, 409, "Z7 owner key escrow requires CURRENT owner-key material");
  ZelvaneSyncException failure = flushFailure(*service);
  EXPECT_EQ(failure.waitReason(), "owner_key_escrow_refused");
  EXPECT_FALSE(failure.escrowReason());
  std::vector<ZelvaneSyncOperation> queued = h.queuedOperations();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].sent());
  EXPECT_EQ(queued[1].base(), EncryptedPackageBase::operation(upsert));
  EXPECT_EQ(h.packages.requestCount(Kind::remove), 0);
}

TEST(ZelvaneOfflineSyncServiceTest, ConflictReviewReplacesTheStuckOperationsByOneOnTheServerBase) {
  SyncHarness h;
  auto& seeded =
      h.packages.seedPackage(kUser, "asset-1", "server-ref", FakeEncryptedPackageRoutes::envelopeJson(kPlainKeyId));
  const std::string serverPackage = seeded.packageId;
  h.packages.seedPackage(kUser, "asset-9", "unrelated", FakeEncryptedPackageRoutes::envelopeJson(kPlainKeyId));
  auto service = h.restore();
  const std::string stale = enqueueStore(*service, "ref-1", onAsset("asset-1", EncryptedPackageBase::package("gone")));
  const std::string behind =
      enqueueStore(*service, "ref-2", onAsset("asset-1", EncryptedPackageBase::operation(stale)));
  const std::string unrelated = enqueueStore(*service, "ref-3", onAsset("asset-2"));
  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.rejected.size(), 1u);
  EXPECT_EQ(report.rejected[0].message, "package_stale_base");
  EXPECT_TRUE(report.completedOperation(unrelated));

  // Nothing to review for an asset whose operations are all fine.
  const std::string token = h.tokens->tokens[kUser];
  EXPECT_FALSE(runToCompletion(
      ZelvaneOfflineSyncService::reviewPackageConflict(h.client, "asset-7", token, h.stores.store, kUser)));

  std::optional<PackageConflictReview> review = runToCompletion(
      ZelvaneOfflineSyncService::reviewPackageConflict(h.client, "asset-1", token, h.stores.store, kUser));
  ASSERT_TRUE(review);
  ASSERT_TRUE(review->serverPackage);
  EXPECT_EQ(review->serverPackage->packageRef, "server-ref");
  EXPECT_EQ(review->reviewedBase(), EncryptedPackageBase::package(serverPackage));

  const std::vector<ZelvaneSyncOperation> before = h.queuedOperations();
  const std::string reconciled = runToCompletion(ZelvaneOfflineSyncService::reconcileStoreEncryptedPackage(
      sync_test::testEnvelope(kPlainKeyId), "ref-merged", *review, h.stores.store));

  // A second reconciliation from the same, now stale, review is refused.
  EXPECT_THROW(runToCompletion(ZelvaneOfflineSyncService::reconcileDeleteEncryptedPackage(*review, h.stores.store)),
               OfflineStoreConflictException);

  std::vector<std::string> items = h.outbox();
  ASSERT_EQ(items.size(), 2u);
  ZelvaneSyncOperation replacement = ZelvaneSyncOperation::fromStorageItem(items[0]);
  EXPECT_EQ(replacement.operationId(), reconciled);
  EXPECT_EQ(replacement.base(), EncryptedPackageBase::package(serverPackage));
  Json metadata = *packageSyncMetadata(items, kUser);
  const Json& retired = metadata.at("retiredOperations");
  ASSERT_EQ(retired.size(), 2u);
  EXPECT_EQ(retired[0].at("operationId"), stale);
  EXPECT_EQ(retired[1].at("operationId"), behind);
  EXPECT_EQ(retired[0].at("requestIdentitySha256"), hexEncode(sha256(bytesOf(before[0].requestIdentity()))));
  EXPECT_EQ(writeJson(retired[1]), R"({"operationId":")" + behind + R"(","requestIdentitySha256":")" +
                                       hexEncode(sha256(bytesOf(before[1].requestIdentity()))) +
                                       R"(","packageRef":"ref-2","assetRef":"asset-1"})");
  EXPECT_FALSE(observationOf(h).acquisitionComplete);

  // A restored service sends the replacement on the server's package.
  auto next = h.restore();
  report = runToCompletion(next->flush());
  EXPECT_TRUE(report.completedOperation(reconciled));
  EXPECT_EQ(h.packages.current(kUser, "asset-1")->packageRef, "ref-merged");
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

TEST(ZelvaneOfflineSyncServiceTest, OperationsOfAnotherAccountAreDiscarded) {
  SyncHarness h;
  auto service = h.restore();
  const std::string mine = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  // Another writer puts a foreign operation into this account's outbox.
  ZelvaneSyncOperation foreign =
      ZelvaneSyncOperation::deleteEncryptedPackage(kOtherUser, "asset-1", EncryptedPackageBase::absent());
  std::vector<std::string> items = h.outbox();
  items.insert(items.begin(), foreign.toStorageItem());
  h.writeOutbox(items);

  // The next write merges it in after this queue's own operations...
  EXPECT_EQ(runToCompletion(service->retryParkedOperations()), 0u);
  ASSERT_EQ(service->pendingCount(), 2u);
  EXPECT_EQ(service->queuedOperation(foreign.operationId(), kOtherUser)->operationId(), foreign.operationId());
  // ...and the root discards it before flushing; spaces around the id do not matter.
  EXPECT_EQ(runToCompletion(service->discardOperationsForOtherUsers(std::string("  ") + kUser + " ")), 1u);
  std::vector<ZelvaneSyncOperation> queued = h.queuedOperations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].operationId(), mine);
  EXPECT_EQ(runToCompletion(service->discardOperationsForOtherUsers(kUser)), 0u);

  // A service restored over an outbox that still holds foreign items drops them at load.
  items = h.outbox();
  items.insert(items.begin(), foreign.toStorageItem());
  h.writeOutbox(items);
  auto restored = h.restore();
  EXPECT_EQ(restored->pendingCount(), 1u);
  EXPECT_EQ(h.queuedOperations().size(), 1u);
  ZelvaneSyncFlushReport report = runToCompletion(restored->flush());
  EXPECT_TRUE(report.completedOperation(mine));
  EXPECT_EQ(h.packages.requestCount(Kind::remove), 0);
}

TEST(ZelvaneOfflineSyncServiceTest, RestartReplaysExactlyTheStoredOperations) {
  SyncHarness h;
  auto service = h.restore();
  const std::string first = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  const std::string second = enqueueStore(*service, "ref-2", onAsset("asset-2"));
  const std::string third =
      runToCompletion(service->enqueueDeleteEncryptedPackage(kUser, "asset-3", EncryptedPackageBase::absent()));
  h.packages.failNext(Kind::store, 2, 502, "bad gateway");  // the first store: the flush ends
  EXPECT_THROW(runToCompletion(service->flush()), ZelvaneSyncException);
  const std::vector<std::string> stored = h.outbox();
  service.reset();  // the process goes away

  // A new service over the same stores holds exactly what is stored, byte for byte.
  auto restarted = h.restore();
  EXPECT_EQ(h.outbox(), stored);
  ASSERT_EQ(stored.size(), 4u);  // three operations and the metadata
  ASSERT_EQ(restarted->pendingCount(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string id = ZelvaneSyncOperation::fromStorageItem(stored[i]).operationId();
    EXPECT_EQ(restarted->queuedOperation(id, kUser)->toStorageItem(), stored[i]);
  }

  ZelvaneSyncFlushReport report = runToCompletion(restarted->flush());
  ASSERT_EQ(report.completed.size(), 3u);
  EXPECT_EQ(report.completed[0].operation.operationId(), first);
  EXPECT_EQ(report.completed[1].operation.operationId(), second);
  EXPECT_EQ(report.completed[2].operation.operationId(), third);
  std::vector<std::string> bodies = h.bodiesOf(first);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2], bodies[0]);  // the frozen request, replayed unchanged
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

// The item a freeze writes keeps the digest of its request in the place the
// full request text had in older items; both forms are checked against the
// operation's request before a replay sends it.
TEST(ZelvaneOfflineSyncServiceTest, TheFrozenRequestIsKeptAsItsDigestAndCheckedInEitherFormBeforeTheReplay) {
  const std::string envelope = writeJson(sync_test::testEnvelope().toJson());
  const std::string escrow =
      R"({"version":"z7pke1","blob_base64url":")" + sync_test::testEscrow().blobBase64Url() + "\"}";
  struct Case {
    std::string name;
    // The stored frozen item, given the request it froze, as it is read after a restart.
    std::function<std::string(const std::string& item, const std::string& request)> stored;
    bool replayed;
  };
  const auto digestOf = [](const std::string& text) { return hexEncode(sha256(bytesOf(text))); };
  const auto asBefore = [digestOf](const std::string& item, const std::string& request) {
    const std::string digest = R"("canonicalRequestSha256":")" + digestOf(request) + "\"";
    std::string older = item;
    older.replace(older.find(digest), digest.size(), R"("canonicalRequest":)" + writeJson(Json(request)));
    return older;
  };
  const auto otherRequest = [](std::string request) {
    return request.replace(request.find("\"ref-1\""), 7, "\"ref-9\"");
  };
  const std::vector<Case> cases = {
      {"as written", [](const std::string& item, const std::string&) { return item; }, true},
      {"the digest of another request",
       [digestOf, otherRequest](std::string item, const std::string& request) {
         return item.replace(item.find(digestOf(request)), 64, digestOf(otherRequest(request)));
       },
       false},
      {"an older item with the full request", asBefore, true},
      {"an older item with another full request",
       [asBefore, otherRequest](const std::string& item, const std::string& request) {
         std::string older = asBefore(item, request);
         const std::string text = writeJson(Json(request));
         older.replace(older.find(text), text.size(), writeJson(Json(otherRequest(request))));
         return older;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHarness h;
    auto service = h.restore();
    const std::string id = enqueueStore(*service, "ref-1", onAsset("asset-1"));
    h.packages.failNext(Kind::store, 2, 503, "maintenance window");
    flushFailure(*service);
    service.reset();
    std::vector<std::string> items = h.outbox();
    ASSERT_EQ(items.size(), 2u);  // the frozen store and the metadata
    const std::string request =
        R"({"operation_id":")" + id + R"(","base":{"kind":"absent"},"package_ref":"ref-1","asset_ref":"asset-1",)" +
        R"("package_mode":"DIRECT_BENEFICIARY","envelope":)" + envelope + R"(,"owner_key_escrow":)" + escrow + "}";
    EXPECT_EQ(items[0], R"({"version":2,"kind":"storeEncryptedPackage","operationId":")" + id +
                            R"(","ownerKeyEscrow":)" + escrow + R"(,"base":{"kind":"absent"},"sent":true,)" +
                            R"("canonicalRequestSha256":")" + digestOf(request) + R"(","userId":")" + kUser +
                            R"(","packageRef":"ref-1","assetRef":"asset-1","packageMode":"DIRECT_BENEFICIARY",)" +
                            R"("envelope":)" + envelope + "}");
    items[0] = c.stored(items[0], request);
    h.writeOutbox(items);

    auto restarted = h.restore();
    EXPECT_EQ(h.outbox(), items);  // read as it is, not rewritten
    if (!c.replayed) {
      try {
        runToCompletion(restarted->flush());
        ADD_FAILURE() << "replayed";
      } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), "Previously sent operation request changed.");
      }
      EXPECT_EQ(h.bodiesOf(id).size(), 2u);  // nothing sent
      continue;
    }
    ZelvaneSyncFlushReport report = runToCompletion(restarted->flush());
    EXPECT_TRUE(report.completedOperation(id));
    const std::vector<std::string> bodies = h.bodiesOf(id);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2], bodies[0]);
    EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
  }
}

TEST(ZelvaneOfflineSyncServiceTest, CrashBetweenTheAnswerAndTheQueueWriteDoesNotDuplicateTheUpload) {
  SyncHarness h;
  sync_test::CrashingOfflineStore crashing(h.stores.store);
  auto service = h.restore(&crashing);
  const std::string upload = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  // The process dies at the write that would record the completed upload.
  crashing.crashBeforeWrite = [&upload](const std::vector<std::string>& items) {
    for (const std::string& item : items) {
      if (item.find(upload) != std::string::npos) return false;
    }
    return true;
  };
  EXPECT_THROW(runToCompletion(service->flush()), sync_test::CrashingOfflineStore::Crash);
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), 1u);
  std::vector<ZelvaneSyncOperation> queued = h.queuedOperations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].sent());
  service.reset();

  // After the restart the same request is replayed: the server recognises the
  // idempotency key and stores nothing new.
  auto restarted = h.restore();
  ZelvaneSyncFlushReport report = runToCompletion(restarted->flush());
  EXPECT_TRUE(report.completedOperation(upload));
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), 1u);
  EXPECT_EQ(h.packages.history(kUser).size(), 1u);
  std::vector<std::string> bodies = h.bodiesOf(upload);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(h.resolver->requests.size(), 1u);  // the escrow was not sealed again
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

TEST(ZelvaneOfflineSyncServiceTest, AnOperationWithATextThatIsNotUtf8IsRefusedBeforeItIsQueued) {
  SyncHarness h;
  auto service = h.restore();
  const std::string kept = enqueueStore(*service, "ref-1", onAsset("asset-1"));
  const std::vector<std::string> before = h.outbox();
  struct Case {
    std::string name;
    std::function<void()> enqueue;
  };
  const Case cases[] = {
      {"a store's package reference", [&] { enqueueStore(*service, "ref-\xff", onAsset("asset-2")); }},
      {"a store's asset reference", [&] { enqueueStore(*service, "ref-2", onAsset("asset-\xc3")); }},
      {"a delete's asset reference",
       [&] {
         runToCompletion(
             service->enqueueDeleteEncryptedPackage(kUser, "asset-\xed\xa0\x80", EncryptedPackageBase::absent()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.enqueue();
      ADD_FAILURE() << "queued";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.text(), "FormatException: Offline sync operation text must be UTF-8.");
    }
    EXPECT_EQ(h.outbox(), before);  // nothing written
    EXPECT_EQ(service->pendingCount(), 1u);
  }
  // The queue is not poisoned: the next flush sends what was queued.
  ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  EXPECT_TRUE(report.completedOperation(kept));
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
}

// Queued operations (nine uploads with escrow for every delete) and a
// process that dies in the middle of their flush, just after the server
// applied one and before its completion is recorded; a new process (new
// store objects over the same data) replays exactly what is stored. Nothing
// is lost, nothing is applied twice, and only the operation in flight is sent
// again, with the same body.
void runThroughARestart(bool fileStores, int kOperations, int kCrashAt) {
  SyncHarness h;
  if (fileStores) h.useFileStores();
  std::vector<std::string> items;
  std::vector<std::string> ids;
  for (int i = 0; i < kOperations; ++i) {
    const std::string asset = "asset-" + std::to_string(i);
    ZelvaneSyncOperation operation =
        i % 10 == 9
            ? ZelvaneSyncOperation::deleteEncryptedPackage(kUser, asset, EncryptedPackageBase::absent())
            : ZelvaneSyncOperation::storeEncryptedPackage(kUser, "ref-" + std::to_string(i), sync_test::testEnvelope(),
                                                          asset, EncryptedPackageBase::absent());
    items.push_back(operation.toStorageItem());
    ids.push_back(operation.operationId());
  }
  h.writeOutbox(items);

  std::optional<std::vector<std::string>> storedAtCrash;
  {
    sync_test::CrashingOfflineStore crashing(*h.durable);
    auto service = h.restore(&crashing);
    // The write that would record the completion of the operation in flight.
    const std::string inFlight = ids[kCrashAt];
    bool frozen = false;
    crashing.crashBeforeWrite = [&](const std::vector<std::string>& next) {
      const bool holds = std::any_of(next.begin(), next.end(),
                                     [&](const std::string& item) { return item.find(inFlight) != std::string::npos; });
      if (holds) frozen = true;
      return frozen && !holds;
    };
    EXPECT_THROW(runToCompletion(service->flush(), std::chrono::minutes(5)), sync_test::CrashingOfflineStore::Crash);
    storedAtCrash = h.outbox();
  }
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), static_cast<std::size_t>(kCrashAt + 1));
  // What is stored: the operation in flight (frozen as sent) and every later one.
  std::vector<ZelvaneSyncOperation> stored;
  for (const std::string& item : *storedAtCrash) {
    if (!isZelvaneSyncMetadataItem(item)) stored.push_back(ZelvaneSyncOperation::fromStorageItem(item));
  }
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kOperations - kCrashAt));
  EXPECT_EQ(stored[0].operationId(), ids[kCrashAt]);
  EXPECT_TRUE(stored[0].sent());
  for (int i = 1; i < kOperations - kCrashAt; ++i) {
    EXPECT_EQ(stored[i].toStorageItem(), items[kCrashAt + i]) << i;  // untouched
  }

  // The restart: new platform stores and offline store over the same files.
  h.reopenStores();
  auto restarted = h.restore();
  EXPECT_EQ(h.outbox(), *storedAtCrash);  // restored without a change
  ASSERT_EQ(restarted->pendingCount(), static_cast<std::size_t>(kOperations - kCrashAt));
  ZelvaneSyncFlushReport report = runToCompletion(restarted->flush(), std::chrono::minutes(5));
  ASSERT_EQ(report.completed.size(), static_cast<std::size_t>(kOperations - kCrashAt));

  // Every operation applied once; each sent once but the one in flight, sent
  // twice with the same body (the server recognised its idempotency key).
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), static_cast<std::size_t>(kOperations));
  std::map<std::string, std::vector<std::string>> bodies;  // by operation id
  const std::string marker = "\"operation_id\":\"";
  for (const FakeAppServerRecord& record : h.server.records()) {
    std::string body(record.request.body.begin(), record.request.body.end());
    const std::size_t at = body.find(marker);
    if (at != std::string::npos) bodies[body.substr(at + marker.size(), 22)].push_back(body);
  }
  for (int i = 0; i < kOperations; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(h.packages.appliedOperation(kUser, ids[i]), nullptr);
    ASSERT_EQ(bodies[ids[i]].size(), i == kCrashAt ? 2u : 1u);
    if (i == kCrashAt) {
      EXPECT_EQ(bodies[ids[i]][0], bodies[ids[i]][1]);
    }
  }
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kOperations));
  EXPECT_EQ(h.packages.history(kUser).size(), static_cast<std::size_t>(kOperations - kOperations / 10));
  EXPECT_TRUE(outboxHoldsOnlyMetadata(h));
  EXPECT_TRUE(observationOf(h).queueDrained);
}

TEST(ZelvaneOfflineSyncServiceTest, AThousandOperationsThroughARestartAreEachAppliedOnce) {
  runThroughARestart(false, 1000, 500);  // the one in flight is an upload
}

TEST(ZelvaneOfflineSyncServiceTest, OperationsThroughARestartOfTheFileStoresAreEachAppliedOnce) {
  runThroughARestart(true, 200, 99);  // a delete
}

TEST(ZelvaneOfflineSyncServiceTest, MissingTokenOrResolverEndsTheFlushWithSafeFailures) {
  SyncHarness h;
  auto service = h.restore();
  enqueueStore(*service, "ref-1", onAsset("asset-1"), kPlainKeyId);
  h.tokens->tokens.erase(kUser);
  ZelvaneSyncException failure = flushFailure(*service);
  EXPECT_EQ(failure.message(), "Invalid API configuration");
  EXPECT_FALSE(failure.transient());
  EXPECT_EQ(failure.attempts(), 1);

  // A store of a Z7 key without a resolver waits with "resolver_missing".
  SyncHarness other;
  ZelvaneOfflineSyncService::Options options;
  auto bare = runToCompletion(
      ZelvaneOfflineSyncService::restore(other.client, other.stores.store, other.tokens, kUser, options));
  enqueueStore(*bare, "ref-1", onAsset("asset-1"));
  failure = flushFailure(*bare);
  EXPECT_EQ(failure.waitReason(), "resolver_missing");
  EXPECT_TRUE(failure.promptsOwnerUnlock());
  runToCompletion(bare->discardOperationsForOtherUsers(kOtherUser));
  runToCompletion(bare->flush());  // an empty queue clears the process-wide register
  EXPECT_TRUE(ZelvaneOwnerKeyEscrowWaits::isEmpty());
}

TEST(ZelvaneOfflineSyncServiceTest, SynchronizeStoreRunsActionsOneAfterAnotherEvenWhenOneFails) {
  SyncHarness h;
  std::vector<std::string> log;
  auto failing = [&log]() -> QCoro::Task<int> {
    log.push_back("first");
    throw StateError("first fails");
    co_return 0;
  };
  auto second = [&log]() -> QCoro::Task<int> {
    log.push_back("second");
    co_return 2;
  };
  auto a = observe(ZelvaneOfflineSyncService::synchronizeStore(h.stores.store, failing));
  auto b = observe(ZelvaneOfflineSyncService::synchronizeStore(h.stores.store, second));
  h.scheduler.settle();
  ASSERT_TRUE(a->done && b->done);
  EXPECT_TRUE(a->error);
  EXPECT_EQ(b->value, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(ZelvaneOfflineSyncService::lockKeyFor(h.stores.store), "offline-store:shared-preferences");
}

}  // namespace
}  // namespace zelvane
