/*
 * Derives an opener from the owner key once, then uses it to turn escrow texts back into package
 * keys. derive() fills the fields while the owner key is lent to it; open() refuses a disposed
 * opener and leaves the rest to openChecked(). That goes from plain comparisons through two
 * signature checks to decryption, so the private key is used only on a blob whose signatures hold.
 * Signer keys met on the way are kept per device id until dispose() clears them.
 */
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_opener.h"

#include <exception>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/x25519.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_authority.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

using Integrity = Z7PackageKeyEscrowIntegrityException;

bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && constantTimeEquals(a, b); }

Bytes cut(const Bytes& blob, std::size_t offset, std::size_t length) {
  return Bytes(blob.begin() + static_cast<std::ptrdiff_t>(offset),
               blob.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

}  // namespace

// The owner key is held by reference across suspensions, so it must outlive the returned task.
QCoro::Task<std::unique_ptr<Z7PackageKeyEscrowOpener>> Z7PackageKeyEscrowOpener::derive(std::string ownerId,
                                                                                        SensitiveBytes& ownerKey) {
  requireOwnerKeyUuid(ownerId, "ownerId");
  std::unique_ptr<Z7PackageKeyEscrowOpener> opener(new Z7PackageKeyEscrowOpener());
  opener->ownerId_ = ownerId;
  const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
  Z7PackageKeyEscrowOpener* held = opener.get();
  auto fromOwnerKey = [held](std::span<std::uint8_t> key) -> QCoro::Task<void> {
    if (key.size() != 32) throw OwnerKeyProtocolException("Owner key must contain exactly 32 bytes.");
    Bytes seed = detail::z7EscrowRecipientSeed(key);
    held->recipientPublicKey_ = x25519PublicKey(seed);
    held->recipientPrivateKey_ = std::move(seed);
    held->signerRoot_ = detail::z7EscrowSignerRoot(key);
    co_return;
  };
  // On a failure the opener's destructor wipes whatever was derived.
  co_await ownerKey.use(fromOwnerKey);
  opener->verifierPublicKey_ = detail::z7EscrowDecodeBase64UrlExact(verifier.publicKeyBase64Url, 32);
  co_return opener;
}

Z7PackageKeyEscrowOpener::~Z7PackageKeyEscrowOpener() {
  dispose();
  wipeBytes(signerRoot_);
}

void Z7PackageKeyEscrowOpener::dispose() {
  // The private key doubles as the live flag: resetting it makes isDisposed() true, and a second
  // call returns here.
  if (!recipientPrivateKey_) return;
  wipeBytes(*recipientPrivateKey_);
  recipientPrivateKey_.reset();
  wipeBytes(verifierPublicKey_);
  wipeBytes(recipientPublicKey_);
  wipeBytes(signerRoot_);
  for (auto& [device, key] : expectedSigners_) wipeBytes(key);
  expectedSigners_.clear();
}

// Derives the signer key this device must have, so that a blob's own claim can be compared with
// it. The result is cached, and a second escrow from the same device skips the derivation.
Bytes Z7PackageKeyEscrowOpener::expectedSignerPublicKey(const std::string& deviceId) {
  const auto found = expectedSigners_.find(deviceId);
  if (found != expectedSigners_.end()) return found->second;
  Bytes seed = detail::z7EscrowDeviceSignerSeed(signerRoot_, ownerId_, deviceId);
  Bytes publicKey = ed25519PublicKey(seed);
  wipeBytes(seed);
  if (isDisposed()) {
    wipeBytes(publicKey);
    throw StateError("Z7 package-key escrow opener has been disposed.");
  }
  const auto [entry, inserted] = expectedSigners_.emplace(deviceId, publicKey);
  if (!inserted) wipeBytes(publicKey);
  return entry->second;
}

QCoro::Task<VaultLocalPackageKey> Z7PackageKeyEscrowOpener::open(std::string escrow, Z7PackageKeyEscrowBinding binding,
                                                                 std::string packageKeyId) {
  // Stands outside the try so that the StateError reaches the caller unchanged; the catch-all
  // below would turn it into an integrity error.
  if (isDisposed()) throw StateError("Z7 package-key escrow opener has been disposed.");
  try {
    co_return openChecked(escrow, binding, packageKeyId);
  } catch (const Integrity&) {
    // Integrity errors keep their specific message. Others, such as the FormatException of the
    // decoder, get the general one.
    throw;
  } catch (...) {
    throw Integrity("Z7 package-key escrow failed integrity checks.");
  }
}

VaultLocalPackageKey Z7PackageKeyEscrowOpener::openChecked(const std::string& escrow,
                                                           const Z7PackageKeyEscrowBinding& binding,
                                                           const std::string& packageKeyId) {
  // A binding names exactly one subject: a message identity of this owner or an asset reference.
  // Both or neither is refused, and this is decided before the escrow text is decoded.
  const bool bindingOk = isZ7PackageKeyId(packageKeyId) && isZ7VaultPackageReference(binding.packageRef) &&
                         (binding.contentIdentity ? !binding.assetRef && binding.contentIdentity->ownerId() == ownerId_
                                                  : binding.assetRef && isZ7EscrowAssetRef(*binding.assetRef));
  if (!bindingOk) throw Integrity("Z7 package-key escrow binding is invalid.");
  Bytes blob, verifier, recipient, signer, authority, sealed, signature, expected, authorityTranscript, transcript,
      ephemeral, nonce, ciphertext, tag, shared, wrapKey, aad;
  std::optional<Bytes> plain;
  std::exception_ptr failure;
  std::optional<VaultLocalPackageKey> result;
  try {
    // The decoder insists on exactly 345 bytes, so the fixed cuts stay in range: version 1 +
    // device 16 + verifier 32 + recipient 32 + signer 32 + authority 64 + sealed 104 + signature
    // 64 = 345.
    blob = detail::z7EscrowDecodeBase64UrlExact(escrow, kZ7PackageKeyEscrowBlobLength);
    if (blob[0] != 1) throw Integrity("Z7 package-key escrow version is unsupported.");
    const Bytes deviceBytes = cut(blob, 1, 16);
    verifier = cut(blob, 17, 32);
    recipient = cut(blob, 49, 32);
    signer = cut(blob, 81, 32);
    authority = cut(blob, 113, 64);
    sealed = cut(blob, 177, kZ7PackageKeyEscrowSealedLength);
    signature = cut(blob, 281, 64);
    // Once this matches, the verifier read from the blob is the owner's own and can serve as the
    // key for the authority check below.
    if (!sameBytes(verifier, verifierPublicKey_) || !sameBytes(recipient, recipientPublicKey_)) {
      throw Integrity("Z7 package-key escrow is not addressed to this owner key.");
    }
    const std::string deviceId = detail::z7EscrowUuidFromBytes(deviceBytes);
    if (!isCanonicalRfcUuid(deviceId)) throw Integrity("Z7 package-key escrow device id is invalid.");
    expected = expectedSignerPublicKey(deviceId);
    if (!sameBytes(signer, expected))
      throw Integrity("Z7 package-key escrow signer is not derived from this owner key.");
    authorityTranscript = bytesOf(buildZ7PackageKeyEscrowAuthorityTranscript(deviceId, ownerId_, z7Base64Url(recipient),
                                                                             z7Base64Url(signer), z7Digest(verifier)));
    if (!ed25519Verify(verifier, authorityTranscript, authority)) {
      throw Integrity("Z7 package-key escrow signer is not certified by this owner key.");
    }
    // The binding and key id come from the caller, not the blob. An escrow sealed for asset-1 but
    // opened as asset-2 yields another transcript, and the signature fails.
    transcript =
        bytesOf(z7PackageKeyEscrowTranscript(binding, ownerId_, deviceId, packageKeyId, recipient, signer, sealed));
    if (!ed25519Verify(signer, transcript, signature)) {
      throw Integrity("Z7 package-key escrow does not belong to this package.");
    }
    // The sealed part splits into 32 + 24 + 32 + 16 = 104 bytes.
    ephemeral = cut(sealed, 0, 32);
    nonce = cut(sealed, 32, 24);
    ciphertext = cut(sealed, 56, 32);
    tag = cut(sealed, 88, 16);
    shared = detail::z7EscrowSharedSecret(*recipientPrivateKey_, ephemeral);
    wrapKey = detail::z7EscrowWrapKey(shared, ephemeral, recipient);
    // Must equal the text used when sealing, byte for byte, or the tag does not verify.
    aad = bytesOf(
        z7PackageKeyEscrowAad(binding.contentIdentity, ownerId_, deviceId, packageKeyId, recipient, signer, ephemeral));
    plain = xchacha20Poly1305DecryptDetached(wrapKey, nonce, ciphertext, tag, aad);
    if (!plain) throw StateError("authentication failed");
    if (plain->size() != 32) throw Integrity("Z7 package-key escrow plaintext is invalid.");
    // The key id is recomputed from the decrypted bytes, so a signed but wrong id is still
    // refused.
    if (packageKeyId != z7PackageKeyIdOf(*plain)) {
      throw Integrity("Z7 package-key escrow key id does not match its key material.");
    }
    result.emplace(VaultLocalPackageKey::fromBytes(*plain, packageKeyId));
  } catch (...) {
    // Held back so that the wiping below runs before the error leaves.
    failure = std::current_exception();
  }
  if (plain) wipeBytes(*plain);
  for (Bytes* buffer : {&blob, &verifier, &recipient, &signer, &authority, &sealed, &signature, &authorityTranscript,
                        &transcript, &ephemeral, &nonce, &ciphertext, &tag, &shared, &wrapKey, &aad}) {
    wipeBytes(*buffer);
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace zelvane
