/*
 * Turns one vault asset into an encrypted package and its manifest, in two passes over the same
 * content. The first pass works out the package reference, because the key store hands out keys by
 * that reference; the second encrypts under that key and must arrive at the same reference. The
 * creation time and the nonce token are drawn once and go into both passes, since a second reading
 * of either could lead to another reference. The key handle lives from the store's answer until
 * the manifest is derived or a step fails.
 */
#include "app/vault_crypto/z7_prepared_vault_package.h"

#include <exception>
#include <optional>

#include "app/core/async/on_worker.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/sha256.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

QCoro::Task<Z7PreparedVaultPackage> prepareZ7VaultPackage(Z7VaultPackageSource source, Z7VaultPackageKeyStore& keyStore,
                                                          SecureRandom& random, const Clock& clock) {
  const UtcInstant createdAt = clock.now();
  const std::string nonceToken = z7RandomToken(random);
  // Without an attachment the digest stays empty and the size unset, rather than being the digest
  // of zero bytes and a size of 0.
  std::string attachmentDigest;
  std::optional<std::int64_t> attachmentSize;
  if (!source.attachmentBytes.empty()) {
    // A document's digest and its encryption run on a worker: tens of
    // megabytes would hold the UI thread.
    const ByteView attachment = source.attachmentBytes;
    auto digest = [attachment] { return base64EncodePadded(sha256(attachment)); };
    attachmentDigest = co_await runOnWorker(std::move(digest));
    attachmentSize = static_cast<std::int64_t>(source.attachmentBytes.size());
  }
  const VaultOpaquePackageReferenceInput referenceInput{.attachmentName = source.attachmentName,
                                                        .attachmentDigest = attachmentDigest,
                                                        .attachmentSizeBytes = attachmentSize,
                                                        .createdAtUtc = createdAt,
                                                        .nonceToken = nonceToken,
                                                        .notesValue = source.notesValue,
                                                        .secretValue = source.secretValue};
  const std::string reference = createZ7VaultOpaquePackageMetadata(referenceInput).packageRef;

  // This call stands outside the try: if it throws, there is no key to dispose yet.
  VaultLocalPackageKey key = co_await keyStore.readOrCreateZ7PackageKey(reference, source.userId);
  std::optional<Z7PreparedVaultPackage> prepared;
  std::exception_ptr failure;
  try {
    const VaultOpaquePackageContent content{.assetManifest = source.assetManifest,
                                            .attachmentBytes = source.attachmentBytes,
                                            .attachmentName = source.attachmentName,
                                            .notesValue = source.notesValue,
                                            .secretValue = source.secretValue,
                                            .createdAtUtc = createdAt,
                                            .nonceToken = nonceToken};
    VaultOpaquePackage package =
        co_await createVaultOpaquePackageOnWorker(key, content, random, clock, VaultOpaquePackageProtocol::z7);
    // The key was fetched under `reference`, so a package carrying another one would name a key it
    // was not encrypted with.
    if (package.metadata.packageRef != reference) {
      throw Z7PackageCryptoException("Z7 immutable package reference changed during encryption.");
    }
    Z7StablePackageManifest manifest = co_await Z7StablePackageManifest::fromPackageOnWorker(package);
    prepared.emplace(Z7PreparedVaultPackage{std::move(package), std::move(manifest)});
  } catch (...) {
    // The exception is held so that the dispose below runs after success and failure alike; then
    // it goes on to the caller unchanged.
    failure = std::current_exception();
  }
  key.dispose();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*prepared);
}

}  // namespace zelvane
