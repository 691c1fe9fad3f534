/*
 * Sends one queued upload through the sync service's flush with the escrow resolver attached, then
 * opens the escrow that arrived and compares the key inside with the original. The owner key and
 * the package key have to be in this device's stores before the flush, because the recovery
 * service reads both while the upload is being prepared.
 */
#include "app/vault_crypto/recovery/z7_owner_key_escrow_resolvers.h"

#include <gtest/gtest.h>

#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_opener.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/app_server/package_receipt_fixtures.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using sync_test::kDevice;
using sync_test::kUser;

TEST(Z7OwnerKeyEscrowResolversFlush, AnUploadFlushedByTheSyncCarriesAnEscrowThatOpens) {
  sync_test::SyncHarness h;
  // This device's stores: the CURRENT owner key and the upload's K_pack.
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage(memory, lifecycle);
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  SecureVaultKeyStore packageKeys(storage, preferences, random);
  SecureZ7AuthorizedOwnerKeyStore ownerKeys(storage);
  SensitiveBytes ownerKey(test_fixtures::seededBytes(1));
  // The id and generation 2 are repeated in the server material below, so that the stored key and
  // the server's description of the current key agree.
  runToCompletion(ownerKeys.writeCurrent("6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05", 2, ownerKey, kUser));
  const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(ownerKey));
  ZelvaneZ7CurrentOwnerKeyMaterial material;
  material.ownerKeyId = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
  material.generation = 2;
  material.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
  material.rekeyVerifierSha256 = verifier.publicKeySha256;
  VaultLocalPackageKey packKey = packageKeys.generateZ7PackageKey();
  // Without this write the resolver would end with "package_key_unavailable", as it looks the key
  // up by the id named in the envelope.
  runToCompletion(packageKeys.writeZ7PackageKeyById(packKey, kUser));

  Z7PackageKeyRecoveryServer server;
  // Sealing an upload does not read pack assignments, so an empty answer is enough.
  server.packAssignments = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
    co_return ZelvaneZ7PackAssignments{};
  };
  server.currentOwnerKeyMaterial = [material](std::string,
                                              std::string) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(material);
  };
  // The service refers to the stores and the random source, and the resolvers refer to the
  // service, hence the order of these locals.
  Z7PackageKeyRecoveryService recovery(server, packageKeys, ownerKeys, random);
  // A check passes by returning, so the empty lambdas mean a current session and a present owner.
  auto resolvers = std::make_shared<Z7OwnerKeyEscrowResolvers>(
      recovery, kDevice, [] {}, [] {});

  ZelvaneOfflineSyncService::Options options;
  options.ownerKeyEscrowResolver = resolvers;
  options.clock = h.clock;
  auto service = runToCompletion(ZelvaneOfflineSyncService::restore(h.client, *h.durable, h.tokens, kUser, options));
  const std::string packageRef = "z7.vaultpkg.v1." + std::string(64, 'c');
  ZelvaneSyncEnqueueStoreOptions store;
  store.assetRef = "asset-1";
  store.base = EncryptedPackageBase::absent();
  runToCompletion(
      service->enqueueStoreEncryptedPackage(kUser, packageRef, sync_test::testEnvelope(packKey.keyId()), store));
  const ZelvaneSyncFlushReport report = runToCompletion(service->flush());
  ASSERT_EQ(report.completed.size(), 1u);

  const auto uploaded = h.packages.current(kUser, "asset-1");
  ASSERT_TRUE(uploaded.has_value());
  ASSERT_TRUE(uploaded->ownerKeyEscrowBase64Url.has_value());
  auto opener = runToCompletion(Z7PackageKeyEscrowOpener::derive(kUser, ownerKey));
  // The binding repeats what the upload was sealed with: the same asset and package references and
  // no content identity.
  VaultLocalPackageKey opened = runToCompletion(
      opener->open(*uploaded->ownerKeyEscrowBase64Url,
                   Z7PackageKeyEscrowBinding{
                       .assetRef = std::string("asset-1"), .contentIdentity = std::nullopt, .packageRef = packageRef},
                   packKey.keyId()));
  // Compares the key bytes themselves, since a matching id alone would not show that the right key
  // was sealed.
  EXPECT_EQ(opened.copyBytes(), packKey.copyBytes());
}

}  // namespace
}  // namespace zelvane
