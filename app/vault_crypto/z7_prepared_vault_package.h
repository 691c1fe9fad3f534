// A vault asset made ready for upload as a Z7 package: encrypted under the
// K_pack of its content-derived reference, with the package's stable manifest.
#pragma once

#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/records/vault_asset.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/z7_stable_package_manifest.h"
#include "app/vault_crypto/z7_vault_package_key_store.h"

namespace zelvane {

class Clock;
class SecureRandom;

struct Z7PreparedVaultPackage {
  VaultOpaquePackage package;
  Z7StablePackageManifest manifest;
};

// What is being saved. The views must stay valid until the task has finished
// (the caller awaits it). Inside a coroutine, name the aggregate before a
// co_await expression.
struct Z7VaultPackageSource {
  VaultAsset assetManifest{};
  ByteView attachmentBytes{};
  std::string attachmentName{};
  std::string_view notesValue{};
  std::string_view secretValue{};
  std::string userId{};
};

// Learns the reference from the content (creation time from the clock, a
// fresh nonce token), reads or creates its K_pack, encrypts with the same time
// and token, and requires the same reference (Z7PackageCryptoException "Z7
// immutable package reference changed during encryption."). The K_pack handle
// is disposed on every path; the key itself stays in the store.
QCoro::Task<Z7PreparedVaultPackage> prepareZ7VaultPackage(Z7VaultPackageSource source, Z7VaultPackageKeyStore& keyStore,
                                                          SecureRandom& random, const Clock& clock);

}  // namespace zelvane
