// The store request's bytes on the wire when the outbox flushes it, and the
// fake app server's answer texts for stores: an asset's frozen request goes
// out as it was written, a message's keeps the endpoint's own key order, and
// a replayed store is answered with the first answer's very bytes.
#include <gtest/gtest.h>

#include <string>

#include "app/api/sync/zelvane_offline_sync_service.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kUser;
using sync_test::SyncHarness;

constexpr char kBeneficiary[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
constexpr char kMessage[] = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e";

// sync_test::testEnvelope's JSON text for a key: 24 and 32 bytes of 0x5a.
std::string envelopeText(const std::string& keyId) {
  return R"({"version":2,"algorithm":"xchacha20poly1305","key_id":")" + keyId +
         R"(","nonce_b64":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa","ciphertext_b64":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo="})";
}

// sync_test::testEscrow's JSON text: 345 bytes of 0x31, unpadded base64url.
std::string escrowText() {
  std::string blob;
  for (int i = 0; i < 115; ++i) blob += "MTEx";
  return R"({"version":"z7pke1","blob_base64url":")" + blob + R"("})";
}

constexpr char kIdentityText[] =
    R"({"version":1,"kind":"beneficiary_message","owner_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("beneficiary_id":"4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a","message_id":"2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e",)"
    R"("revision":1})";

struct WireCase {
  const char* name;
  ZelvaneSyncEnqueueStoreOptions options;
  std::string keyId;
  // The body after {"operation_id":"<id>",
  std::string rest;
};

TEST(EncryptedPackageStoreWireTest, TheFlushSendsEachStoreBodyInTheEndpointsKeyOrder) {
  const BeneficiaryMessageIdentity identity(
      {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kMessage, .revision = 1});
  const std::string plainKey = sync_test::kPlainKeyId;
  const std::string z7Key = sync_test::kZ7KeyId;
  const std::vector<WireCase> cases = {
      {"an asset's plain store",
       {.assetRef = "asset-1"},
       plainKey,
       R"("base":{"kind":"absent"},"package_ref":"ref-1","asset_ref":"asset-1","package_mode":"DIRECT_BENEFICIARY",)"
       R"("envelope":)" +
           envelopeText(plainKey) + "}"},
      {"an asset's Z7 store with its escrow, withdrawing sealed versions",
       {.assetRef = "asset-1", .withdrawSealedVersions = true},
       z7Key,
       R"("base":{"kind":"absent"},"package_ref":"ref-1","asset_ref":"asset-1","package_mode":"DIRECT_BENEFICIARY",)"
       R"("envelope":)" +
           envelopeText(z7Key) + R"(,"owner_key_escrow":)" + escrowText() + R"(,"withdraw_sealed_versions":true})"},
      // The outbox writes a message's identity before "package_mode": the
      // wire keeps it after the escrow.
      {"a message's store",
       {.contentIdentity = identity},
       plainKey,
       R"("base":{"kind":"absent"},"package_ref":"ref-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" +
           envelopeText(plainKey) + R"(,"content_identity":)" + kIdentityText +
           R"(,"message_base":{"package_ref":null}})"},
      {"a message's removal",
       {.contentIdentity = identity, .removeMessage = true},
       plainKey,
       R"("base":{"kind":"absent"},"package_ref":"ref-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" +
           envelopeText(plainKey) + R"(,"content_identity":)" + kIdentityText +
           R"(,"message_base":{"package_ref":null},"remove_message":true})"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHarness h;
    auto service = h.restore();
    const std::string operationId = runToCompletion(
        service->enqueueStoreEncryptedPackage(kUser, "ref-1", sync_test::testEnvelope(c.keyId), c.options));
    const ZelvaneSyncFlushReport report = runToCompletion(service->flush());
    ASSERT_EQ(report.completed.size(), 1u);
    const std::vector<std::string> bodies = h.bodiesOf(operationId);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], R"({"operation_id":")" + operationId + R"(",)" + c.rest);
  }
}

// The receipt's text is put together from slices: it must be the text of
// the fake's own receipt, and a replay must get the very same bytes.
TEST(EncryptedPackageStoreWireTest, AStoreIsAnsweredWithItsReceiptTextAndAReplayWithTheSameBytes) {
  SyncHarness h;
  auto service = h.restore();
  ZelvaneSyncEnqueueStoreOptions options{.assetRef = "asset-1"};
  const std::string operationId = runToCompletion(
      service->enqueueStoreEncryptedPackage(kUser, "ref-1", sync_test::testEnvelope(sync_test::kPlainKeyId), options));
  runToCompletion(service->flush());
  const auto stored = h.packages.current(kUser, "asset-1");
  ASSERT_TRUE(stored);

  const std::string body = h.bodiesOf(operationId).at(0);
  const std::string path = std::string("/v1/users/") + kUser + "/encrypted-packages";
  const FakeAppServerRecord& first = h.server.records().back();
  ASSERT_EQ(first.request.target, path);
  // The same request again, through the same client (a lost answer's replay).
  ZelvaneApiPostOptions post;
  post.expectedStatusCode = 201;
  const Json replayed = runToCompletion(h.apiClient.requests().postJsonText(
      path, std::make_shared<const std::string>(body), h.tokens->tokens[kUser], post));
  EXPECT_EQ(h.packages.appliedOperationCount(kUser), 1u);
  EXPECT_EQ(replayed, FakeEncryptedPackageRoutes::receiptJson(*stored));
  EXPECT_EQ(writeJson(replayed), writeJson(FakeEncryptedPackageRoutes::receiptJson(*stored)));
}

}  // namespace
}  // namespace zelvane
