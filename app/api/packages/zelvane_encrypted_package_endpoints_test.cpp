// The encrypted-package endpoints against the fake app server and its
// encrypted-package routes, over real HTTP on 127.0.0.1.
#include "app/api/packages/zelvane_encrypted_package_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kBeneficiary[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
constexpr char kMessage[] = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e";
// Operation ids for the requests. Sending one again with the same body is a replay that gets the
// first receipt; sending it with another body is refused with 409.
constexpr char kOp1[] = "AAAAAAAAAAAAAAAAAAAAAA";
constexpr char kOp2[] = "BBBBBBBBBBBBBBBBBBBBBB";
constexpr char kOp3[] = "CCCCCCCCCCCCCCCCCCCCCC";
// With this key id the fake answers 409 to a store that brings no owner key escrow, so an upload
// using it has to set ownerKeyEscrow as well.
constexpr char kZ7Key[] = "z7.kpack.v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

using Kind = FakeEncryptedPackageRoutes::Kind;

// The shared harness with the device at generation 1 and the package routes.
struct Harness : ApiTestHarness {
  // options() has to be static: it runs to produce the base's argument, before any part of this
  // object exists.
  Harness() : ApiTestHarness(options()) {}
  static Options options() {
    Options o;
    o.deviceGeneration = 1;
    return o;
  }

  const FakeAppServerRecord& last() const { return lastRecord(); }

  // Built on the inherited server, which is constructed before this member and destroyed after it,
  // so the routes can hold on to it for their whole life.
  FakeEncryptedPackageRoutes packages{server};
};

// ciphertextBytes counts decoded bytes, not base64 text: the default of 32 comes back as a
// cipherSize of 32 in the receipt. The default key id needs no escrow.
EncryptedPackageEnvelope envelope(const std::string& keyId = "kpack-1", std::size_t ciphertextBytes = 32) {
  return EncryptedPackageEnvelope::fromJson(FakeEncryptedPackageRoutes::envelopeJson(keyId, ciphertextBytes));
}

// The smallest valid upload of an asset. Base, escrow and content identity stay empty and both
// flags false, so toJson leaves their keys out and writes five: operation_id, package_ref,
// asset_ref, package_mode and envelope.
EncryptedPackageStoreRequest storeRequest(const std::string& operationId, const std::string& packageRef,
                                          const std::string& assetRef) {
  EncryptedPackageStoreRequest request{.envelope = envelope()};
  request.operationId = operationId;
  request.packageRef = packageRef;
  request.assetRef = assetRef;
  return request;
}

// Gives an equal identity on each call, so a test can compare a receipt with a fresh one. The
// owner is the user whose packages the tests store.
BeneficiaryMessageIdentity messageIdentity() {
  return BeneficiaryMessageIdentity(
      {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kMessage, .revision = 1});
}

// 345 bytes is the exact length an escrow must have; they make 460 base64url characters with
// nothing left over (345 / 3 * 4). One byte fewer is refused, as a later case shows.
std::string escrowBlob() { return base64UrlEncodeUnpadded(Bytes(345, 0x33)); }

// Every page of the listing, in order; stops after `limit` pages.
QCoro::Task<std::vector<EncryptedPackagePage>> collectPages(const ZelvaneApiClient& client, std::string token,
                                                            std::string userId, std::size_t limit = 1000) {
  // The token and user id are parameters by value because this coroutine's frame must own them
  // across suspensions. The client is held by reference and has to outlive the run.
  std::vector<EncryptedPackagePage> pages;
  QCoro::AsyncGenerator<EncryptedPackagePage> stream = client.listEncryptedPackages(token, userId);
  for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
    pages.push_back(*it);
    // Checked after the page is kept and before the iterator advances, so reaching the limit sends
    // no further request. A limit of 0 would still read one page, since the test comes after the
    // push.
    if (pages.size() >= limit) break;
  }
  // Leaving the frame destroys the generator, which ends a walk that was stopped early.
  co_return pages;
}

template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
  // Drops the task's value and keeps just its outcome: a null result means that the task
  // succeeded. The returned pointer keeps the exception alive after the handler ends, so a caller
  // can read its message and rethrow it more than once.
  try {
    runToCompletion(std::move(task));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string messageOf(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    return "api " + std::to_string(e.statusCode()) + " " + e.message();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "<none>";
}

// ---------------------------------------------------------------------------
// Store

TEST(ZelvaneEncryptedPackageEndpointsTest, StoreSendsItsBodyInKeyOrderAndReadsTheReceipt) {
  Harness h;
  // The expected envelopes are written from the same helper that fills the requests, so the body
  // comparisons below test the request's own keys and their order, not the envelope's layout.
  const std::string envelopeJson = writeJson(envelope().toJson());
  const std::string z7EnvelopeJson = writeJson(envelope(kZ7Key).toJson());
  const std::string identityJson = messageIdentity().canonical();

  // A plain upload: no base, no escrow, no message.
  EncryptedPackageReceipt first =
      runToCompletion(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", "asset-1"), h.token, kUser));
  const FakeAppServerRecord* record = &h.last();
  EXPECT_TRUE(record->proofVerified);
  EXPECT_EQ(record->request.method, "POST");
  EXPECT_EQ(record->request.target, std::string("/v1/users/") + kUser + "/encrypted-packages");
  EXPECT_EQ(record->request.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(record->request.header("authorization"), "Bearer " + h.token);
  // The body is compared as text, not as a parsed tree: a changed key order, or an optional key
  // written as null instead of left out, would fail here.
  EXPECT_EQ(textOf(record->request.body),
            std::string(R"({"operation_id":")") + kOp1 +
                R"(","package_ref":"ref-1","asset_ref":"asset-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" +
                envelopeJson + "}");
  const auto stored = h.packages.current(kUser, "asset-1");
  // Stops the test when nothing was stored, since the lines below dereference the result.
  ASSERT_TRUE(stored);
  EXPECT_EQ(first.packageId, stored->packageId);
  EXPECT_EQ(first.userId, kUser);
  EXPECT_EQ(first.packageRef, "ref-1");
  EXPECT_EQ(first.assetRef, "asset-1");
  EXPECT_EQ(first.keyId, "kpack-1");
  EXPECT_EQ(first.cipherSize, 32);
  EXPECT_EQ(first.createdAt, stored->createdAt);

  // Every optional member, on top of the first version.
  EncryptedPackageStoreRequest full = storeRequest(kOp2, "ref-2", "asset-1");
  // Names the version being replaced by its package id. It must be the current one, otherwise the
  // server answers with a stale base.
  full.base = EncryptedPackageBase::package(first.packageId);
  full.envelope = envelope(kZ7Key);
  full.ownerKeyEscrow = EncryptedPackageOwnerKeyEscrow(escrowBlob());
  full.withdrawSealedVersions = true;
  // The request is a by-value parameter, so passing the named object copies it and the test keeps
  // its own.
  EncryptedPackageReceipt second = runToCompletion(h.client.storeEncryptedPackage(full, h.token, kUser));
  // The base comes right after the operation id and the withdraw flag comes last. remove_message
  // is absent because a false flag is not written.
  EXPECT_EQ(textOf(h.last().request.body),
            std::string(R"({"operation_id":")") + kOp2 + R"(","base":{"kind":"package","package_id":")" +
                first.packageId +
                R"("},"package_ref":"ref-2","asset_ref":"asset-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" +
                z7EnvelopeJson + R"(,"owner_key_escrow":{"version":"z7pke1","blob_base64url":")" + escrowBlob() +
                R"("},"withdraw_sealed_versions":true})");
  EXPECT_EQ(second.ownerKeyEscrowBase64Url, escrowBlob());
  EXPECT_TRUE(h.packages.current(kUser, "asset-1")->withdrawSealedVersions);

  // A new message: "message_base" with a null package ref, no asset ref.
  EncryptedPackageStoreRequest message{.envelope = envelope()};
  // No asset ref is set, so the asset_ref key is missing from the body rather than null.
  message.operationId = kOp3;
  message.packageRef = "message-ref-1";
  // Setting the identity is what makes toJson write message_base. With no expected message ref its
  // package_ref is null, which says that no earlier version is being replaced.
  message.contentIdentity = messageIdentity();
  EncryptedPackageReceipt third = runToCompletion(h.client.storeEncryptedPackage(message, h.token, kUser));
  EXPECT_EQ(textOf(h.last().request.body),
            std::string(R"({"operation_id":")") + kOp3 +
                R"(","package_ref":"message-ref-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" + envelopeJson +
                R"(,"content_identity":)" + identityJson + R"(,"message_base":{"package_ref":null}})");
  EXPECT_EQ(third.contentIdentity, messageIdentity());
  EXPECT_FALSE(third.assetRef);

  // Its removal: based on the first message operation and its package ref.
  EncryptedPackageStoreRequest removal{.envelope = envelope()};
  removal.operationId = "DDDDDDDDDDDDDDDDDDDDDD";
  removal.packageRef = "message-ref-2";
  // The predecessor is named in two ways: the base by the operation that stored it, and the
  // message base by that operation's package ref. Both must point at the message stored just
  // above.
  removal.base = EncryptedPackageBase::operation(kOp3);
  removal.contentIdentity = messageIdentity();
  removal.expectedMessageRef = "message-ref-1";
  removal.removeMessage = true;
  runToCompletion(h.client.storeEncryptedPackage(removal, h.token, kUser));
  EXPECT_EQ(textOf(h.last().request.body),
            R"({"operation_id":"DDDDDDDDDDDDDDDDDDDDDD","base":{"kind":"operation","operation_id":")" +
                std::string(kOp3) +
                R"("},"package_ref":"message-ref-2","package_mode":"DIRECT_BENEFICIARY","envelope":)" + envelopeJson +
                R"(,"content_identity":)" + identityJson +
                R"(,"message_base":{"package_ref":"message-ref-1"},"remove_message":true})");
  // Four accepted stores, the removal among them, and each raised the user's revision by one.
  EXPECT_EQ(h.packages.revision(kUser), 4);
}

// The receipt of a store and each listing page carry the package's whole
// envelope: for an asset with a 25 MiB document about 47 MB, well above the
// transport's default answer limit of 16 MiB.
TEST(ZelvaneEncryptedPackageEndpointsTest, ThePackageOfTheLargestAssetIsStoredAndListedBack) {
  Harness h;
  // 35 MiB is a little above what a 25 MiB document comes to in base64 (about 33.3 MiB). As base64
  // it is about 48.9 million characters, past the 16 MiB default but under the 64 MiB the
  // endpoints allow. It is also far above one megabyte, so encoding and reading take the worker
  // paths.
  constexpr std::size_t kCiphertextBytes = 35 * 1024 * 1024;
  EncryptedPackageStoreRequest request{.envelope = envelope("kpack-1", kCiphertextBytes)};
  request.operationId = kOp1;
  request.packageRef = "ref-big";
  request.assetRef = "asset-big";
  const EncryptedPackageReceipt receipt =
      runToCompletion(h.client.storeEncryptedPackage(request, h.token, kUser), std::chrono::seconds(60));
  // The receipt counts decoded ciphertext bytes, so this is 36,700,160 and not the longer base64
  // length.
  EXPECT_EQ(receipt.cipherSize, static_cast<std::int64_t>(kCiphertextBytes));
  const std::vector<EncryptedPackagePage> pages =
      runToCompletion(collectPages(h.client, h.token, kUser), std::chrono::seconds(60));
  ASSERT_FALSE(pages.empty());
  // The package is alone on its page; the empty terminal page follows it in the vector.
  ASSERT_EQ(pages[0].items.size(), 1u);
  EXPECT_EQ(pages[0].items[0].assetRef, "asset-big");
  EXPECT_EQ(pages[0].items[0].cipherSize, static_cast<std::int64_t>(kCiphertextBytes));

  // A body already written (as the outbox holds it) is sent as it is: its
  // proof's digest, made while the text is copied, is of those very bytes
  // (the server checks it against what it received).
  EncryptedPackageStoreRequest written{.envelope = envelope("kpack-1", kCiphertextBytes)};
  written.operationId = kOp2;
  written.packageRef = "ref-big-2";
  written.assetRef = "asset-big-2";
  // Written last, when the other fields are final: the text is sent as it stands, so a field
  // changed afterwards would not reach the server. toJson does not read bodyText, so building it
  // from the same request is sound.
  written.bodyText = std::make_shared<const std::string>(writeJson(written.toJson()));
  const std::size_t seen = h.server.records().size();
  EXPECT_EQ(
      runToCompletion(h.client.storeEncryptedPackage(written, h.token, kUser), std::chrono::seconds(60)).packageRef,
      "ref-big-2");
  // One more record means that the text went out in a single request.
  ASSERT_EQ(h.server.records().size(), seen + 1);
  EXPECT_TRUE(h.server.records().back().proofVerified);
  // The call moved the pointer out of its own copy of the request, so this one still holds the
  // text. Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of megabytes.
  EXPECT_TRUE(h.server.records().back().request.body == bytesOf(*written.bodyText));
}

TEST(ZelvaneEncryptedPackageEndpointsTest, StoreChecksEnvelopeAndEscrowBeforeSending) {
  Harness h;
  struct Case {
    const char* name;
    // Spoils one part of a request that is otherwise valid, so the expected message can come from
    // that part alone.
    std::function<void(EncryptedPackageStoreRequest&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {"nonce of 23 bytes",
       [](EncryptedPackageStoreRequest& r) {
         // Building the envelope from its parts must not throw, because the change runs outside
         // failureOf. The nonce's length is checked later, when the store call turns the envelope
         // into JSON.
         r.envelope = EncryptedPackageEnvelope({.keyId = "k",
                                                .nonceB64 = base64EncodePadded(Bytes(23, 1)),
                                                .ciphertextB64 = base64EncodePadded(Bytes(16, 1))});
       },
       "Invalid argument(s) (nonce_b64): Encrypted package envelope field must decode to 24 bytes."},
      {"escrow of 344 bytes",
       [](EncryptedPackageStoreRequest& r) {
         r.ownerKeyEscrow = EncryptedPackageOwnerKeyEscrow(base64UrlEncodeUnpadded(Bytes(344, 1)));
       },
       "owner_key_escrow.blob_base64url must encode exactly 345 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedPackageStoreRequest request = storeRequest(kOp1, "ref-1", "asset-1");
    c.change(request);
    const std::size_t seen = h.server.records().size();
    EXPECT_EQ(messageOf(failureOf(h.client.storeEncryptedPackage(request, h.token, kUser))), c.failure);
    // An unchanged count proves the order inside the store: the body is built, and fails, before a
    // request is sent.
    EXPECT_EQ(h.server.records().size(), seen);
  }
}

TEST(ZelvaneEncryptedPackageEndpointsTest, ServerRefusalsBecomeApiExceptionsWithTheirPath) {
  Harness h;
  const std::string path = std::string("/v1/users/") + kUser + "/encrypted-packages";
  // The stored package that the cases below collide with. It also sets the state that the refusals
  // must leave as it is.
  EncryptedPackageReceipt first =
      runToCompletion(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", "asset-1"), h.token, kUser));

  struct Case {
    const char* name;
    std::function<EncryptedPackageStoreRequest()> request;
    std::string failure;
  };
  const Case cases[] = {
      {"absent base over a stored package",
       [] {
         EncryptedPackageStoreRequest r = storeRequest(kOp2, "ref-2", "asset-1");
         // absent() claims that nothing is stored for the asset, but asset-1 already holds ref-1,
         // so the claim is out of date.
         r.base = EncryptedPackageBase::absent();
         return r;
       },
       "api 409 package_stale_base"},
      {"unknown predecessor",
       [] {
         EncryptedPackageStoreRequest r = storeRequest(kOp2, "ref-2", "asset-1");
         // kOp3 is never applied in this test, so the server cannot resolve it to a predecessor.
         r.base = EncryptedPackageBase::operation(kOp3);
         return r;
       },
       "api 409 package_predecessor_unresolved"},
      {"same operation id, other body", [] { return storeRequest(kOp1, "ref-other", "asset-1"); },
       "api 409 package_operation_mismatch"},
      {"Z7 upload without escrow",
       [] {
         // asset-2 holds no package yet, so no conflict over a base can hide the missing escrow.
         EncryptedPackageStoreRequest r = storeRequest(kOp2, "ref-2", "asset-2");
         r.envelope = envelope(kZ7Key);
         return r;
       },
       "api 409 Z7 package upload requires an owner key escrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr failure = failureOf(h.client.storeEncryptedPackage(c.request(), h.token, kUser));
    EXPECT_EQ(messageOf(failure), c.failure);
    // Rethrowing a null exception pointer is undefined, so the test has to stop here when the
    // store was accepted.
    ASSERT_TRUE(failure) << "the store was accepted";
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.path(), path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an API failure: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "not an API failure";
    }
  }
  // After four refusals the first package is still current and its operation is the one applied.
  EXPECT_EQ(h.packages.current(kUser, "asset-1")->packageId, first.packageId);
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), 1u);

  // The same request again is answered with the first receipt and changes nothing.
  EncryptedPackageReceipt again =
      runToCompletion(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", "asset-1"), h.token, kUser));
  // The whole receipt is equal, package id and creation time included, so a client that lost the
  // first answer can repeat the request and learn the same result.
  EXPECT_EQ(again, first);
  EXPECT_EQ(h.packages.history(kUser).size(), 1u);
  EXPECT_EQ(h.packages.revision(kUser), 1);
}

// ---------------------------------------------------------------------------
// Delete

TEST(ZelvaneEncryptedPackageEndpointsTest, DeleteAddressesTheAssetRefAndSendsOperationAndBase) {
  Harness h;
  // Holds a space, a slash and an e with an acute accent as two UTF-8 bytes. In the path they
  // become %20, %2F and %C3%A9; a bare slash would split the ref into two path segments.
  const std::string assetRef = "asset 1/\xc3\xa9";
  EncryptedPackageReceipt stored =
      runToCompletion(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", assetRef), h.token, kUser));

  runToCompletion(
      h.client.deleteEncryptedPackage(assetRef, EncryptedPackageBase::package(stored.packageId), kOp2, h.token, kUser));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "DELETE");
  EXPECT_EQ(record.request.target, std::string("/v1/users/") + kUser + "/encrypted-packages/asset%201%2F%C3%A9");
  EXPECT_EQ(record.request.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(textOf(record.request.body), std::string(R"({"operation_id":")") + kOp2 +
                                             R"(","base":{"kind":"package","package_id":")" + stored.packageId +
                                             R"("}})");
  // Deleting leaves a tombstone: the lookup still finds the asset's record, now marked as deleted.
  // The revision is 2, one step for the store and one for the delete.
  ASSERT_TRUE(h.packages.current(kUser, assetRef));
  EXPECT_TRUE(h.packages.current(kUser, assetRef)->isDeleted);
  EXPECT_EQ(h.packages.revision(kUser), 2);

  // Without a base only the operation id goes; the deleted package is absent.
  runToCompletion(h.client.deleteEncryptedPackage(assetRef, std::nullopt, kOp3, h.token, kUser));
  // A delete without a base is accepted even though the package is already deleted, while the next
  // call, which names that package as its base, is refused as stale.
  EXPECT_EQ(textOf(h.last().request.body), std::string(R"({"operation_id":")") + kOp3 + R"("})");
  EXPECT_EQ(messageOf(failureOf(h.client.deleteEncryptedPackage(
                assetRef, EncryptedPackageBase::package(stored.packageId), "EEEEEEEEEEEEEEEEEEEEEE", h.token, kUser))),
            "api 409 package_stale_base");
  // An asset ref that would change the path's shape is refused before sending.
  const std::size_t seen = h.server.records().size();
  // The ref is encoded while the path is built, ahead of the request, so the error surfaces with
  // nothing sent.
  EXPECT_THROW(runToCompletion(h.client.deleteEncryptedPackage("..", std::nullopt, kOp1, h.token, kUser)),
               ArgumentError);
  EXPECT_EQ(h.server.records().size(), seen);
}

// ---------------------------------------------------------------------------
// Listing and snapshot

// Three packages: two with the same creation time (ordered by id), one older.
void seedThree(Harness& h) {
  // This is 2024-05-01T08:00:00.123456Z. The older package lies 5 microseconds earlier, at
  // .123451, a gap that vanishes if times are cut to milliseconds. The two at the same instant can
  // be told apart only by their package ids.
  const UtcInstant t = UtcInstant::fromMicroseconds(1714550400123456);
  h.packages.seedPackage(kUser, "a-old", "ref-old", FakeEncryptedPackageRoutes::envelopeJson("k"), t - Duration(5));
  h.packages.seedPackage(kUser, "a-x", "ref-x", FakeEncryptedPackageRoutes::envelopeJson("k"), t);
  h.packages.seedPackage(kUser, "a-y", "ref-y", FakeEncryptedPackageRoutes::envelopeJson("k"), t);
}

TEST(ZelvaneEncryptedPackageEndpointsTest, ListingWalksOnePackageAPageWithCursorQueries) {
  Harness h;
  seedThree(h);
  // The fake's own order is the reference, because which of the two packages with equal times
  // comes first depends on their ids.
  const std::vector<FakeEncryptedPackageRoutes::StoredPackage> expected = h.packages.packages(kUser);
  ASSERT_EQ(expected.size(), 3u);
  // Makes record 0 the walk's first request, which the indexes below rely on.
  h.server.clearRecords();

  std::vector<EncryptedPackagePage> pages = runToCompletion(collectPages(h.client, h.token, kUser));
  ASSERT_EQ(pages.size(), 4u);  // n + 1 requests
  ASSERT_EQ(h.server.records().size(), 4u);
  const std::string base = std::string("/v1/users/") + kUser + "/encrypted-packages";
  EXPECT_EQ(h.server.records()[0].request.target, base + "?sync_version=1");
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pages[i].items.size(), 1u);
    EXPECT_EQ(pages[i].items[0].packageId, expected[i].packageId);
    // Seeding three packages brought the revision to 3, and it has to stay there for the whole
    // walk.
    EXPECT_EQ(pages[i].revision, 3);
    EXPECT_TRUE(h.server.records()[i].proofVerified);
    const std::string cursorTime = formatIso8601Utc(expected[i].createdAt);
    std::string encodedTime;
    // Of the characters in such a timestamp the colon is the one that gets escaped in the query:
    // 08:00:00 becomes 08%3A00%3A00.
    for (char c : cursorTime) encodedTime += c == ':' ? std::string("%3A") : std::string(1, c);
    // Request i + 1 carries the cursor of page i, that is, the time and id of the last package
    // seen, together with the revision of the first page.
    EXPECT_EQ(h.server.records()[i + 1].request.target, base + "?before_created_at=" + encodedTime + "&before_id=" +
                                                            expected[i].packageId + "&revision=3&sync_version=1");
  }
  // The last request's cursor is the oldest package: .123456 less 5 microseconds gives .123451, so
  // all six digits survive the round trip. The position is just past the question mark, which
  // makes it the first parameter.
  EXPECT_EQ(h.server.records()[3].request.target.find("before_created_at=2024-05-01T08%3A00%3A00.123451Z"),
            base.size() + 1);
  EXPECT_TRUE(pages[3].isTerminal());

  // A consumer that stops after one page stops the requests.
  h.server.clearRecords();
  EXPECT_EQ(runToCompletion(collectPages(h.client, h.token, kUser, 1)).size(), 1u);
  EXPECT_EQ(h.server.records().size(), 1u);
}

TEST(ZelvaneEncryptedPackageEndpointsTest, SnapshotReadsEveryPackageNewestFirst) {
  Harness h;
  // A user without packages is not an incomplete acquisition: the single page is empty and
  // terminal, so the snapshot is an empty vector after one request.
  EXPECT_TRUE(runToCompletion(h.client.readEncryptedPackageSnapshot(h.token, kUser)).empty());
  EXPECT_EQ(h.packages.requestCount(Kind::list), 1);

  seedThree(h);
  runToCompletion(h.client.deleteEncryptedPackage("a-x", std::nullopt, kOp1, h.token, kUser));
  std::vector<EncryptedPackageReceipt> receipts =
      runToCompletion(h.client.readEncryptedPackageSnapshot(h.token, kUser));
  ASSERT_EQ(receipts.size(), 3u);
  const std::vector<FakeEncryptedPackageRoutes::StoredPackage> expected = h.packages.packages(kUser);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(receipts[i].packageId, expected[i].packageId);
    // Holds in both directions: the package deleted above is marked, and the other two are not.
    EXPECT_EQ(receipts[i].isDeleted, receipts[i].packageRef == "ref-x");  // tombstones are listed
  }
  EXPECT_EQ(receipts[2].packageRef, "ref-old");
  // One request for the empty snapshot and four for this one, three pages with a package and the
  // terminal page.
  EXPECT_EQ(h.packages.requestCount(Kind::list), 5);
}

TEST(ZelvaneEncryptedPackageEndpointsTest, WalkRefusesPagesThatBreakTheAcquisition) {
  const std::string time = "2024-05-01T08:00:00.500Z";
  // Builds a listing entry by hand, so that a case can choose its id, owner and time freely,
  // including values the fake's own listing would not produce.
  auto item = [](const std::string& id, const std::string& userId, const std::string& createdAt) {
    Json json = Json::object();
    json["package_id"] = id;
    json["user_id"] = userId;
    json["package_ref"] = "ref";
    json["cipher_size"] = 16;
    json["created_at"] = createdAt;
    return json;
  };
  // With an entry the page points its cursor at that entry, as a one-package page does. Without
  // one it has no items and no cursor, which makes it the terminal page.
  auto page = [](std::int64_t revision, std::optional<Json> entry) {
    Json json = Json::object();
    json["version"] = 1;
    json["revision"] = revision;
    json["items"] = Json::array();
    if (entry) {
      json["items"].push_back(*entry);
      Json cursor = Json::object();
      cursor["id"] = (*entry)["package_id"];
      cursor["created_at"] = (*entry)["created_at"];
      json["next_cursor"] = cursor;
    }
    return FakeAppServer::json(200, json);
  };
  struct Case {
    const char* name;
    // Served in this order, one for each request of the walk.
    std::vector<LoopbackHttpResponse> answers;
    std::string failure;
  };
  // A page must lie strictly before the cursor. After p2 at .500, p2 again and p3 at the same time
  // fail on the id. p1 at .501 fails although its id sorts first, because the time is compared
  // before the id. The move from revision 7 to 8 is refused even on a terminal page, since the
  // revision is checked ahead of the items.
  const Case cases[] = {
      {"revision moves",
       {page(7, item("p2", kUser, time)), page(8, std::nullopt)},
       "Package acquisition revision changed."},
      {"another owner's package", {page(7, item("p2", kOtherUser, time))}, "Package acquisition owner mismatch."},
      {"the cursor's own package again",
       {page(7, item("p2", kUser, time)), page(7, item("p2", kUser, time))},
       "Package acquisition did not advance."},
      {"same time, later id",
       {page(7, item("p2", kUser, time)), page(7, item("p3", kUser, time))},
       "Package acquisition did not advance."},
      {"newer package",
       {page(7, item("p2", kUser, time)), page(7, item("p1", kUser, "2024-05-01T08:00:00.501Z"))},
       "Package acquisition did not advance."},
      {"malformed page",
       {page(7, item("p2", kUser, time)), FakeAppServer::json(200, Json::object())},
       "Invalid package page."},
      {"server refusal",
       {page(7, item("p2", kUser, time)), FakeAppServer::error(503, "maintenance")},
       "api 503 maintenance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that leftover answers or records of one cannot reach the
    // next.
    Harness h;
    const std::string path = std::string("/v1/users/") + kUser + "/encrypted-packages";
    for (const LoopbackHttpResponse& answer : c.answers) h.server.enqueueAnswer("GET", path, answer);
    EXPECT_EQ(messageOf(failureOf(h.client.readEncryptedPackageSnapshot(h.token, kUser))), c.failure);
    // Equality also shows that each queued answer was used, so the failure came from the last one
    // and not from an earlier page.
    EXPECT_EQ(h.server.records().size(), c.answers.size());  // nothing is requested after the failure
  }

  // The walk accepts an earlier package with the same time and a smaller id.
  Harness h;
  const std::string path = std::string("/v1/users/") + kUser + "/encrypted-packages";
  h.server.enqueueAnswer("GET", path, page(7, item("p2", kUser, time)));
  h.server.enqueueAnswer("GET", path, page(7, item("p1", kUser, time)));
  h.server.enqueueAnswer("GET", path, page(7, std::nullopt));
  // Two packages from three answers: p1 sorts before p2 at the same time, so the walk advances,
  // and the terminal page adds nothing.
  EXPECT_EQ(runToCompletion(h.client.readEncryptedPackageSnapshot(h.token, kUser)).size(), 2u);
}

// ---------------------------------------------------------------------------
// The fake's scripting, as the offline sync's scenarios use it

TEST(FakeEncryptedPackageRoutesTest, ScriptedFailuresDelaysAndLostAnswers) {
  Harness h;
  // The next two stores are refused without being applied; the third, with the same operation id,
  // goes through as a first attempt.
  h.packages.failNext(Kind::store, 2, 503, "Z7 package uploads are not enabled");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(messageOf(failureOf(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", "a"), h.token, kUser))),
              "api 503 Z7 package uploads are not enabled");
  }
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), 0u);
  EncryptedPackageReceipt first =
      runToCompletion(h.client.storeEncryptedPackage(storeRequest(kOp1, "ref-1", "a"), h.token, kUser));
  // Refused requests are counted too: two scripted failures and one success.
  EXPECT_EQ(h.packages.requestCount(Kind::store), 3);

  // A lost answer: applied by the server, then a replay gets the first receipt.
  FakeEncryptedPackageRoutes::ScriptedAnswer lost;
  lost.status = 502;
  lost.body = parseJson(R"({"error":"bad_gateway"})", "bad");
  // The fake applies the store first and answers 502 afterwards, so the client sees a failure
  // although the package has changed.
  lost.afterApplying = true;
  h.packages.failNext(Kind::store, 1, lost);
  EncryptedPackageStoreRequest next = storeRequest(kOp2, "ref-2", "a");
  // The base names the earlier store by its operation id, which resolves because that operation
  // was applied.
  next.base = EncryptedPackageBase::operation(kOp1);
  EXPECT_EQ(messageOf(failureOf(h.client.storeEncryptedPackage(next, h.token, kUser))), "api 502 bad_gateway");
  ASSERT_NE(h.packages.appliedOperation(kUser, kOp2), nullptr);
  // Same operation id and same body, so the server recognises the replay. Its receipt names the
  // package that the lost store created.
  EncryptedPackageReceipt replay = runToCompletion(h.client.storeEncryptedPackage(next, h.token, kUser));
  EXPECT_EQ(replay.packageId, h.packages.current(kUser, "a")->packageId);
  EXPECT_NE(replay.packageId, first.packageId);
  // One version for each of the two operations; the replay added none.
  EXPECT_EQ(h.packages.history(kUser).size(), 2u);

  h.packages.failNext(Kind::remove, 1, 409, "encrypted package writes are unavailable during Z7 transition");
  EXPECT_EQ(messageOf(failureOf(h.client.deleteEncryptedPackage("a", std::nullopt, kOp3, h.token, kUser))),
            "api 409 encrypted package writes are unavailable during Z7 transition");

  h.packages.setDelay(Kind::list, std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  // One receipt although the asset has two versions: the listing shows the current one, not the
  // history.
  EXPECT_EQ(runToCompletion(h.client.readEncryptedPackageSnapshot(h.token, kUser)).size(), 1u);
  // The pages are requested one after the other, so the delays add up to 300 ms; the bound leaves
  // 50 ms of slack. A steady clock keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(250));  // two pages of 150 ms (timers are coarse)
}

}  // namespace
}  // namespace zelvane
