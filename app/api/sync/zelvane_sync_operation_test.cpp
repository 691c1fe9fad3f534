// The operation item: its exact text, its request identity, and the decoding
// rules with their messages.
#include "app/api/sync/zelvane_sync_operation.h"

#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kUser;

// A fixed id keeps the expected texts constant. An item without one gets a newly drawn id on
// decoding, so its text could not be compared.
constexpr char kOperationId[] = "AAAAAAAAAAAAAAAAAAAAAA";
constexpr char kBeneficiary[] = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e";
constexpr char kMessage[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";

// The expected strings splice in this text, so it must come out the same on each call: the
// operation under test builds its envelope from a separate testEnvelope call.
std::string envelopeText() { return writeJson(sync_test::testEnvelope(sync_test::kPlainKeyId).toJson()); }

// Pins two different encodings of one operation. The storage item uses camelCase keys and puts
// withdrawSealedVersions right after the operation id; the request identity uses snake_case keys
// and puts withdraw_sealed_versions last. Reordering keys in either writer changes bytes and fails
// here, even where the JSON would mean the same.
TEST(ZelvaneSyncOperationTest, MessageStoreEncodesInKeyOrderAndRoundTripsByteForByte) {
  ZelvaneSyncOperation::StoreOptions options;
  options.contentIdentity = BeneficiaryMessageIdentity(
      {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kMessage, .revision = 3});
  options.operationId = kOperationId;
  options.withdrawSealedVersions = true;
  ZelvaneSyncOperation operation =
      ZelvaneSyncOperation::storeEncryptedPackage(kUser, "ref-1", sync_test::testEnvelope(sync_test::kPlainKeyId),
                                                  std::nullopt, EncryptedPackageBase::package("pkg-1"), options);

  // The canonical text is spliced in without quotes, because both encodings carry the content
  // identity as a nested JSON object and not as a string.
  const std::string identity = options.contentIdentity->canonical();
  const std::string item = operation.toStorageItem();
  // Two kinds of missing value show here. The asset ref was given as nullopt and its key is left
  // out, while expectedMessageRef is written as an explicit null beside a content identity. The
  // next test has no content identity, and there the expectedMessageRef key is gone too.
  EXPECT_EQ(item,
            std::string(R"({"version":2,"kind":"storeEncryptedPackage","operationId":"AAAAAAAAAAAAAAAAAAAAAA",)") +
                R"("withdrawSealedVersions":true,"base":{"kind":"package","package_id":"pkg-1"},)" + R"("userId":")" +
                kUser + R"(","packageRef":"ref-1","contentIdentity":)" + identity +
                R"(,"expectedMessageRef":null,"packageMode":"DIRECT_BENEFICIARY","envelope":)" + envelopeText() + "}");
  // The identity leaves out the version, the kind and the user id. The missing message ref that
  // the item stores as expectedMessageRef null appears here as message_base with a null
  // package_ref.
  EXPECT_EQ(operation.requestIdentity(),
            std::string(R"({"operation_id":"AAAAAAAAAAAAAAAAAAAAAA","base":{"kind":"package","package_id":"pkg-1"},)") +
                R"("package_ref":"ref-1","content_identity":)" + identity +
                R"(,"message_base":{"package_ref":null},"package_mode":"DIRECT_BENEFICIARY","envelope":)" +
                envelopeText() + R"(,"withdraw_sealed_versions":true})");
  // Equality compares the decoded values; encoding again also proves that nothing about key order
  // or explicit nulls was lost on the way.
  ZelvaneSyncOperation decoded = ZelvaneSyncOperation::fromStorageItem(item);
  EXPECT_EQ(decoded, operation);
  EXPECT_EQ(decoded.toStorageItem(), item);
  // The printable form names the kind only and keeps the refs, the user id and the envelope out of
  // the text.
  EXPECT_EQ(decoded.text(), "ZelvaneSyncOperation(storeEncryptedPackage, payload: <redacted>)");
}

// A large ciphertext is written around, not through the JSON tree: the
// texts are the same as for a small one, and read back as they were.
TEST(ZelvaneSyncOperationTest, ALargeEnvelopesItemAndIdentityAreTheJsonWritersTexts) {
  // The sizes cover both base64 endings. 48 bytes give 64 characters and 98304 bytes give 131072,
  // both without padding since they divide by three; 98305 bytes leave one byte over and give
  // 131076 characters ending in two equals signs.
  for (const std::size_t bytes : {std::size_t{48}, std::size_t{96 * 1024}, std::size_t{96 * 1024 + 1}}) {
    SCOPED_TRACE(bytes);
    Bytes ciphertext(bytes);
    // The cast keeps the low eight bits, so the pattern wraps: index 36 gives 255 and index 37
    // gives 262, stored as 6. As 7 is odd, 256 consecutive bytes take each value once, and a chunk
    // that was dropped or swapped would be likely to show.
    for (std::size_t i = 0; i < bytes; ++i) ciphertext[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const EncryptedPackageEnvelope envelope({.keyId = sync_test::kPlainKeyId,
                                             .nonceB64 = base64EncodePadded(Bytes(24, 9)),
                                             .ciphertextB64 = base64EncodePadded(ciphertext)});
    ZelvaneSyncOperation::StoreOptions options;
    options.operationId = kOperationId;
    const ZelvaneSyncOperation operation = ZelvaneSyncOperation::storeEncryptedPackage(
        kUser, "ref-1", envelope, "asset-1", EncryptedPackageBase::absent(), options);
    // Written out by hand instead of through writeJson, so that the expected text does not depend
    // on the code that produces the actual one.
    const std::string envelopeJson = R"({"version":2,"algorithm":"xchacha20poly1305","key_id":")" +
                                     std::string(sync_test::kPlainKeyId) + R"(","nonce_b64":")" +
                                     base64EncodePadded(Bytes(24, 9)) + R"(","ciphertext_b64":")" +
                                     base64EncodePadded(ciphertext) + "\"}";
    EXPECT_EQ(operation.toStorageItem(),
              std::string(R"({"version":2,"kind":"storeEncryptedPackage","operationId":"AAAAAAAAAAAAAAAAAAAAAA",)") +
                  R"("base":{"kind":"absent"},"userId":")" + kUser +
                  R"(","packageRef":"ref-1","assetRef":"asset-1","packageMode":"DIRECT_BENEFICIARY","envelope":)" +
                  envelopeJson + "}");
    EXPECT_EQ(operation.requestIdentity(),
              std::string(R"({"operation_id":"AAAAAAAAAAAAAAAAAAAAAA","base":{"kind":"absent"},)") +
                  R"("package_ref":"ref-1","asset_ref":"asset-1","package_mode":"DIRECT_BENEFICIARY","envelope":)" +
                  envelopeJson + "}");
    // Equal capacity and size mean the large text was built in a buffer of its exact length. A
    // string that grew while appending would normally end with spare room, which matters when the
    // text is over 128 KiB. The 48-byte case is exempt.
    if (bytes > 1024) {
      EXPECT_EQ(operation.toStorageItem().capacity(), operation.toStorageItem().size());
    }
    EXPECT_EQ(ZelvaneSyncOperation::fromStorageItem(operation.toStorageItem()).toStorageItem(),
              operation.toStorageItem());
  }
}

// Starts from stored text because the state under test (parked, sent, a frozen request, an owner
// escrow) is not passed to the factory calls used in this file. The second half covers deletions
// and items without an operation id.
TEST(ZelvaneSyncOperationTest, SentEscrowedItemAndDeleteIdentity) {
  const std::string escrow = sync_test::testEscrow().blobBase64Url();
  // The keys must stand in the encoder's own order, since the item is later compared byte for byte
  // with what the decoded operation writes.
  const std::string item =
      std::string(R"({"version":2,"kind":"storeEncryptedPackage","operationId":"AAAAAAAAAAAAAAAAAAAAAA",)") +
      R"("parked":true,"ownerKeyEscrow":{"version":"z7pke1","blob_base64url":")" + escrow +
      R"("},"base":{"kind":"absent"},"sent":true,"canonicalRequest":"frozen","userId":")" + kUser +
      R"(","packageRef":"ref-1","assetRef":" asset-1 ","packageMode":"DIRECT_BENEFICIARY","envelope":)" +
      envelopeText() + "}";
  ZelvaneSyncOperation decoded = ZelvaneSyncOperation::fromStorageItem(item);
  EXPECT_TRUE(decoded.parked());
  EXPECT_TRUE(decoded.sent());
  // The stored request is kept as opaque text: "frozen" is not JSON and still decodes.
  EXPECT_EQ(decoded.canonicalRequest(), "frozen");
  // A sent item may carry the request text without a digest. It decodes, but with no digest to
  // compare the text against, canonicalRequestMatches is false. A digest that is present and does
  // not fit the text is refused, as the table of bad items shows.
  EXPECT_FALSE(decoded.canonicalRequestSha256());
  EXPECT_FALSE(decoded.canonicalRequestMatches());
  EXPECT_EQ(decoded.assetRef(), " asset-1 ");  // kept untrimmed
  EXPECT_EQ(decoded.ownerKeyEscrow(), sync_test::testEscrow());
  EXPECT_EQ(decoded.toStorageItem(), item);

  // A deletion's identity consists of the operation id and the base alone. The user id and the
  // asset ref are not in it, so the operation id is what tells two deletions with the same base
  // apart.
  ZelvaneSyncOperation deletion =
      ZelvaneSyncOperation::deleteEncryptedPackage(kUser, "asset-1", EncryptedPackageBase::absent(), kOperationId);
  EXPECT_EQ(deletion.requestIdentity(), R"({"operation_id":"AAAAAAAAAAAAAAAAAAAAAA","base":{"kind":"absent"}})");

  // Without an operation id, every decoding draws a new one.
  const std::string noId = std::string(R"({"version":2,"kind":"deleteEncryptedPackage","userId":")") + kUser +
                           R"(","assetRef":"asset-1","parked":null,"sent":null,"canonicalRequest":null})";
  // Both decodings read the same text, so different ids can only come from the draw. An operation
  // read this way keeps its id only if it is written back with it. The explicit nulls for parked,
  // sent and canonicalRequest read as not set, and a missing base stays empty instead of becoming
  // the "absent" kind.
  ZelvaneSyncOperation first = ZelvaneSyncOperation::fromStorageItem(noId);
  ZelvaneSyncOperation second = ZelvaneSyncOperation::fromStorageItem(noId);
  EXPECT_TRUE(isZelvaneSyncOperationId(first.operationId()));
  EXPECT_NE(first.operationId(), second.operationId());
  EXPECT_FALSE(first.parked());
  EXPECT_FALSE(first.sent());
  EXPECT_FALSE(first.base());
}

// Many items here lack more than the one field they are about, so the expected message also fixes
// the order of the checks: the version, the parked state, the base, the operation id and an
// unknown kind are reported although there is no user id either.
TEST(ZelvaneSyncOperationTest, DecodingRefusesBadItemsWithTheirMessages) {
  const std::string user = std::string(R"("userId":")") + kUser + "\"";
  // Leaves the object open after a trailing comma; each case that uses it adds its own fields and
  // the closing brace.
  const std::string store = R"({"version":2,"kind":"storeEncryptedPackage",)" + user + R"(,"packageRef":"ref-1",)";
  struct Case {
    std::string item;
    std::string message;
  };
  // The sent cases go through the digest rules in turn: 63 characters is too short, capital A is
  // the wrong case, a final g is not hexadecimal, and 64 times "a" is well formed but is not the
  // digest of "{}". A sent item with neither request nor digest is refused as well. In the escrow
  // cases, "AAAA" decodes to 3 bytes where 345 are needed. The heartbeat cases refuse a fraction
  // for the days and a quoted number for the round.
  const Case cases[] = {
      {"[1]", "Offline sync operation must be an object."},
      {"not json", "Offline sync operation must be an object."},
      {R"({"version":1,"kind":"deleteEncryptedPackage"})", "Unsupported offline sync operation version."},
      {R"({"version":2,"kind":"deleteEncryptedPackage","parked":"yes"})", "Invalid parked sync state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage","base":{"kind":"absent","package_id":"x"}})",
       "Invalid original package base."},
      {R"({"version":2,"kind":"   "})", "Offline sync operation field \"kind\" is invalid."},
      {R"({"version":2,"kind":"deleteEncryptedPackage","operationId":"short"})",
       "Offline sync operationId is invalid."},
      {R"({"version":2,"kind":"mystery"})", "Unsupported offline sync operation."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a\nb"})",
       "Offline sync operation field \"assetRef\" is invalid."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","sent":true})",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","canonicalRequest":7})",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","sent":true,)" +
           R"("canonicalRequestSha256":")" + std::string(63, 'a') + "\"}",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","sent":true,)" +
           R"("canonicalRequestSha256":")" + std::string(64, 'A') + "\"}",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","sent":true,)" +
           R"("canonicalRequestSha256":")" + std::string(63, 'a') + "g\"}",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user + R"(,"assetRef":"a","sent":true,)" +
           R"("canonicalRequest":"{}","canonicalRequestSha256":")" + std::string(64, 'a') + "\"}",
       "Invalid sent operation state."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user +
           R"(,"assetRef":"a","ownerKeyEscrow":{"version":"z7pke2","blob_base64url":"x"}})",
       "Invalid queued owner escrow."},
      {R"({"version":2,"kind":"deleteEncryptedPackage",)" + user +
           R"(,"assetRef":"a","ownerKeyEscrow":{"version":"z7pke1","blob_base64url":"AAAA"}})",
       "owner_key_escrow.blob_base64url must encode exactly 345 bytes."},
      {store + R"("envelope":"x"})", "Offline sync operation field \"envelope\" is invalid."},
      {store + R"("packageMode":"OTHER","envelope":)" + envelopeText() + "}",
       "API response field \"package_mode\" is not supported: OTHER"},
      {store + R"("removeMessage":"no","envelope":)" + envelopeText() + "}",
       "Offline sync operation field \"removeMessage\" is invalid."},
      {store + R"("contentIdentity":{"version":2},"envelope":)" + envelopeText() + "}",
       "Unsupported encrypted content identity."},
      {R"({"version":2,"kind":"heartbeat",)" + user + R"(,"deviceId":"d","frequencyDays":1.5})",
       "Offline sync operation field \"frequencyDays\" is invalid."},
      {R"({"version":2,"kind":"heartbeat",)" + user +
           R"(,"deviceId":"d","vaultReleaseMaterials":{"password_kdf_params":{},"time_lock_round":"7"}})",
       "Offline sync operation field \"vaultReleaseMaterials.time_lock_round\" is invalid."},
      {R"({"version":2,"kind":"heartbeat",)" + user + R"(,"deviceId":"d","reencryptedPackages":[1]})",
       "Offline sync operation field \"reencryptedPackages\" item is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    try {
      // The result is dropped because only the exception counts. ADD_FAILURE does not stop the
      // test, so one item that decodes does not hide the cases after it.
      ZelvaneSyncOperation::fromStorageItem(c.item);
      ADD_FAILURE() << "decoded";
    } catch (const FormatException& e) {
      // The whole message is compared, including those that name a field in snake_case, such as
      // package_mode. Another exception type is not caught here and fails the test.
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// A stored envelope with a bad nonce surfaces as ArgumentError, unlike the FormatException cases
// above, so code that decodes stored items has to expect both types.
TEST(ZelvaneSyncOperationTest, EnvelopeFailureAndHeartbeatItem) {
  // The envelope reader's own rules apply to a stored envelope.
  Json badEnvelope = FakeEncryptedPackageRoutes::envelopeJson(sync_test::kPlainKeyId);
  // 23 bytes is one short of the 24 that the nonce must decode to.
  badEnvelope["nonce_b64"] = base64EncodePadded(Bytes(23, 1));
  const std::string item =
      std::string(R"({"version":2,"kind":"storeEncryptedPackage","userId":"u","packageRef":"r","envelope":)") +
      writeJson(badEnvelope) + "}";
  try {
    ZelvaneSyncOperation::fromStorageItem(item);
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Encrypted package envelope field must decode to 24 bytes.");
  }

  // The outer keys are camelCase while the nested release materials and packages use snake_case.
  // The text is in encoder order so that the last check can compare bytes.
  const std::string heartbeat =
      std::string(R"({"version":2,"kind":"heartbeat","operationId":"AAAAAAAAAAAAAAAAAAAAAA",)") +
      R"("userId":"u","deviceId":"d","frequencyDays":30,"vaultReleaseMaterials":)" +
      R"({"password_wrapped_vault_key":"k","password_kdf_salt_b64":"s","password_kdf_params":{"m":1},)" +
      R"("time_lock_ciphertext":"c","time_lock_round":7,"drand_network":"quicknet"},)" +
      R"("reencryptedPackages":[{"package_id":"p","envelope":)" + envelopeText() + "}]}";
  ZelvaneSyncOperation decoded = ZelvaneSyncOperation::fromStorageItem(heartbeat);
  EXPECT_EQ(decoded.kind(), ZelvaneSyncOperationKind::heartbeat);
  // The round is a JSON number here; the same value in quotes is refused in the table above.
  EXPECT_EQ(decoded.vaultReleaseMaterials()->timeLockRound, 7);
  EXPECT_EQ(decoded.toStorageItem(), heartbeat);
}

}  // namespace
}  // namespace zelvane
