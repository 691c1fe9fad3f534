/*
 * Seals a 32-byte package key so that the owner key can recover it, and returns signed base64url
 * text. HKDF with fixed labels turns the owner key into an X25519 recipient key and a signing
 * root, and the root into an Ed25519 seed per owner and device. An ephemeral X25519 key agrees on
 * a secret with the recipient key, and the wrap key derived from it encrypts the package key with
 * XChaCha20-Poly1305. The device key then signs a transcript covering the sealed bytes and what
 * they belong to. Inputs are checked before any key is derived.
 */
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow.h"

#include <exception>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/crypto/x25519.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_authority.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

// The labels keep the derivations apart: one owner key gives unrelated bytes under the recipient
// and signer-root labels. Editing a label changes the keys derived under it, so escrows sealed
// earlier would no longer match them.
constexpr std::string_view kRecipientInfo = "zelvane.z7.package-key-escrow.x25519-recipient.v1";
constexpr std::string_view kSignerRootInfo = "zelvane.z7.package-key-escrow.ed25519-signer-root.v1";
constexpr std::string_view kDeviceSignerInfo = "zelvane.z7.package-key-escrow.ed25519-signer.v1";
constexpr std::string_view kWrapKeyInfo = "zelvane.z7.package-key-escrow.wrap-key.v1";

Bytes escrowSalt() { return sha256(bytesOf(kZ7PackageKeyEscrowSaltLabel)); }

// The salt is the same on every call, so outputs differ only through ikm and info.
Bytes hkdfWithEscrowSalt(ByteView ikm, std::string_view info) {
  Bytes salt = escrowSalt();
  Bytes out;
  try {
    out = hkdfSha256(ikm, salt, bytesOf(info), 32);
  } catch (...) {
    wipeBytes(salt);
    throw;
  }
  wipeBytes(salt);
  return out;
}

// Decodes one code point; false on invalid UTF-8.
bool nextCodePoint(std::string_view text, std::size_t& at, char32_t& out) {
  const auto c = static_cast<unsigned char>(text[at]);
  int extra = 0;
  if (c < 0x80) {
    out = c;
  } else if ((c & 0xe0) == 0xc0) {
    out = c & 0x1f;
    extra = 1;
  } else if ((c & 0xf0) == 0xe0) {
    out = c & 0x0f;
    extra = 2;
  } else if ((c & 0xf8) == 0xf0) {
    out = c & 0x07;
    extra = 3;
  } else {
    return false;
  }
  // at + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
  // text is refused before anything is read past it.
  if (at + extra >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return false;
    out = (out << 6) | (next & 0x3f);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values above U+10FFFF. The bytes c3 a9 give (3 << 6) |
  // 0x29 = 0xe9, which passes the two-byte minimum of 0x80, while c0 80 gives 0 and fails. On
  // failure the position has not moved.
  if (out < kMin[extra] || out > 0x10ffff || (out >= 0xd800 && out <= 0xdfff)) return false;
  at += extra + 1;
  return true;
}

bool isRefusedCharacter(char32_t c) {
  return c <= 0x20 || c == 0x7f || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

}  // namespace

// Accepts 1 to 160 code points, not bytes, of valid UTF-8. Line feed is among the refused
// characters, which keeps an accepted reference on its single line in the signed transcript.
bool isZ7EscrowAssetRef(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < text.size()) {
    char32_t c = 0;
    if (!nextCodePoint(text, at, c) || isRefusedCharacter(c)) return false;
    if (++count > 160) return false;
  }
  return true;
}

namespace detail {

Bytes z7EscrowRecipientSeed(ByteView ownerKey) { return hkdfWithEscrowSalt(ownerKey, kRecipientInfo); }
Bytes z7EscrowSignerRoot(ByteView ownerKey) { return hkdfWithEscrowSalt(ownerKey, kSignerRootInfo); }

// Starts from the signer root, not the owner key itself. Both ids go into the HKDF info on named
// lines, so the same root gives a different signer for each owner and device pair.
Bytes z7EscrowDeviceSignerSeed(ByteView signerRoot, std::string_view ownerId, std::string_view deviceId) {
  const std::string info =
      std::string(kDeviceSignerInfo) + "\nowner:" + std::string(ownerId) + "\ndevice:" + std::string(deviceId) + "\n";
  return hkdfWithEscrowSalt(signerRoot, info);
}

Bytes z7EscrowWrapKey(ByteView sharedSecret, ByteView ephemeralPublicKey, ByteView recipientPublicKey) {
  // Salting with both public keys ties the wrap key to this one exchange. The order is part of the
  // derivation: recipient before ephemeral would give a different key.
  Bytes salt = sha256(concatBytes({ephemeralPublicKey, recipientPublicKey}));
  Bytes out;
  try {
    out = hkdfSha256(sharedSecret, salt, bytesOf(kWrapKeyInfo), 32);
  } catch (...) {
    wipeBytes(salt);
    throw;
  }
  wipeBytes(salt);
  return out;
}

Bytes z7EscrowSharedSecret(ByteView privateKey, ByteView peerPublicKey) {
  Bytes secret;
  try {
    secret = x25519SharedSecret(privateKey, peerPublicKey);
  } catch (const ArgumentError&) {
    throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow key agreement failed.");
  }
  // A peer key of small order makes X25519 yield all zeros whatever the private key is, so such a
  // result is refused as no secret at all. The comparison runs in constant time because the value
  // is normally secret.
  if (secret.size() != 32 || constantTimeEquals(secret, Bytes(32, 0))) {
    wipeBytes(secret);
    throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow key agreement failed.");
  }
  return secret;
}

Bytes z7EscrowUuidBytes(std::string_view uuid) {
  if (!isCanonicalRfcUuid(uuid))
    throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow device id is invalid.");
  std::string hex;
  for (const char c : uuid) {
    if (c != '-') hex.push_back(c);
  }
  // The result is dereferenced unchecked, which relies on the canonical UUID test above admitting
  // nothing but lower-case hex and hyphens.
  return *hexDecodeLowerCase(hex);
}

std::string z7EscrowUuidFromBytes(ByteView bytes) {
  if (bytes.size() != 16) throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow device id is invalid.");
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Empty text, non-canonical text and a wrong decoded length all end in the same FormatException. A
// decoded value of the wrong length is wiped first, as it may be key material.
Bytes z7EscrowDecodeBase64UrlExact(std::string_view text, std::size_t length) {
  std::optional<Bytes> decoded = text.empty() ? std::nullopt : base64UrlDecodeCanonical(text);
  if (!decoded || decoded->size() != length) {
    if (decoded) wipeBytes(*decoded);
    throw FormatException("Value must be canonical base64url.");
  }
  return std::move(*decoded);
}

}  // namespace detail

void requireZ7PackageKeyEscrowSealInputs(const Z7PackageKeyEscrowBinding& binding, std::string_view deviceId,
                                         std::string_view ownerId, const VaultLocalPackageKey& packageKey) {
  requireOwnerKeyUuid(ownerId, "ownerId");
  requireOwnerKeyUuid(deviceId, "deviceId");
  if (!isZ7VaultPackageReference(binding.packageRef)) {
    throw ArgumentError("packageRef", "Z7 owner key escrow requires an z7.vaultpkg.v1 package reference.");
  }
  // A binding names either a content identity or an asset reference, never both and never neither.
  // A content identity must also belong to the owner who is sealing.
  const bool bindingOk = binding.contentIdentity ? !binding.assetRef && binding.contentIdentity->ownerId() == ownerId
                                                 : binding.assetRef && isZ7EscrowAssetRef(*binding.assetRef);
  if (!bindingOk) throw ArgumentError("assetRef", "Z7 owner key escrow requires a valid asset reference.");
  Bytes bytes = packageKey.copyBytes();
  // The id is recomputed from the key bytes, so a key filed under another key's id is refused. The
  // result is kept in a flag so that the copied bytes are wiped before the throw.
  const bool keyOk =
      isZ7PackageKeyId(packageKey.keyId()) && bytes.size() == 32 && packageKey.keyId() == z7PackageKeyIdOf(bytes);
  wipeBytes(bytes);
  if (!keyOk) throw Z7PackageKeyEscrowIntegrityException("Z7 package key id does not match its key material.");
}

// Builds the data authenticated along with the ciphertext; opening needs exactly the same bytes,
// so line order and labels are fixed. The package and asset references are not in it: the signed
// transcript carries those. A content identity changes the first line and adds a second, which
// keeps the two kinds of escrow from being exchanged.
std::string z7PackageKeyEscrowAad(const std::optional<BeneficiaryMessageIdentity>& contentIdentity,
                                  std::string_view ownerId, std::string_view deviceId, std::string_view keyId,
                                  ByteView recipientPublicKey, ByteView signerPublicKey, ByteView ephemeralPublicKey) {
  std::string aad =
      contentIdentity ? "zelvane:z7:message-package-key-escrow:v1\n" : "zelvane:z7:package-key-escrow:v1\n";
  if (contentIdentity) aad += "content:" + contentIdentity->canonical() + "\n";
  aad += "version:z7pke1\n";
  aad += "owner-id:" + std::string(ownerId) + "\n";
  aad += "device-id:" + std::string(deviceId) + "\n";
  aad += "key-id:" + std::string(keyId) + "\n";
  aad += "recipient-sha256:" + z7Digest(recipientPublicKey) + "\n";
  aad += "signer-sha256:" + z7Digest(signerPublicKey) + "\n";
  aad += "ephemeral-public-key:" + z7Base64Url(ephemeralPublicKey) + "\n";
  return aad;
}

// Builds the text that the device key signs. Hashing sealedPart covers the ephemeral key, nonce,
// ciphertext and tag together, and the reference lines tie them to one package. Any change to the
// wording, order or line feeds makes existing signatures fail to verify.
std::string z7PackageKeyEscrowTranscript(const Z7PackageKeyEscrowBinding& binding, std::string_view ownerId,
                                         std::string_view deviceId, std::string_view keyId, ByteView recipientPublicKey,
                                         ByteView signerPublicKey, ByteView sealedPart) {
  std::string t = binding.contentIdentity ? "zelvane.z7.package-key-escrow.message.ed25519.v1\n"
                                          : "zelvane.z7.package-key-escrow.ed25519.v1\n";
  t += "encoding:utf8-lf-fixed-v1\n";
  t += "owner:" + std::string(ownerId) + "\n";
  t += "device:" + std::string(deviceId) + "\n";
  t += "package-ref:" + binding.packageRef + "\n";
  if (binding.contentIdentity) {
    t += "content:" + binding.contentIdentity->canonical() + "\n";
  } else {
    t += "asset-ref:" + binding.assetRef.value_or("") + "\n";
  }
  t += "key-id:" + std::string(keyId) + "\n";
  t += "recipient-sha256:" + z7Digest(recipientPublicKey) + "\n";
  t += "signer-sha256:" + z7Digest(signerPublicKey) + "\n";
  t += "body-sha256:" + z7Digest(sealedPart) + "\n";
  return t;
}

// The caller must supply a fresh ephemeral seed and nonce each time: the wrap key follows from the
// seed and the recipient key, so repeating both would reuse a cipher key and nonce pair. ownerKey
// and packageKey are held by reference and must outlive the task.
QCoro::Task<std::string> sealZ7PackageKeyEscrowWith(Z7PackageKeyEscrowBinding binding, std::string deviceId,
                                                    std::string ownerId, SensitiveBytes& ownerKey,
                                                    const VaultLocalPackageKey& packageKey, Bytes ephemeralSeed,
                                                    Bytes nonce) {
  Bytes plaintext, deviceBytes, verifier, recipientPublicKey, signerRoot, signerSeed, signerPublicKey, authority,
      ephemeralPublicKey, shared, wrapKey, aad, ciphertext, tag, sealed, transcript, signature, blob;
  std::string text;
  std::exception_ptr failure;
  try {
    // Runs inside the try so that refused arguments still reach the wiping loop, which clears the
    // seed and nonce.
    requireZ7PackageKeyEscrowSealInputs(binding, deviceId, ownerId, packageKey);
    plaintext = packageKey.copyBytes();
    deviceBytes = detail::z7EscrowUuidBytes(deviceId);
    const Z7RekeyVerifier rekeyVerifier = co_await deriveZ7RekeyVerifier(ownerKey);
    verifier = detail::z7EscrowDecodeBase64UrlExact(rekeyVerifier.publicKeyBase64Url, 32);
    // The lambda is itself a coroutine, and its captures live in the closure object. Keeping it in
    // a named local makes them outlast the co_await below. The public key and signer root leave
    // through those captures, while the recipient seed is wiped inside.
    auto fromOwnerKey = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      if (key.size() != 32) throw OwnerKeyProtocolException("Owner key must contain exactly 32 bytes.");
      Bytes recipientSeed = detail::z7EscrowRecipientSeed(key);
      recipientPublicKey = x25519PublicKey(recipientSeed);
      wipeBytes(recipientSeed);
      signerRoot = detail::z7EscrowSignerRoot(key);
      co_return;
    };
    co_await ownerKey.use(fromOwnerKey);
    signerSeed = detail::z7EscrowDeviceSignerSeed(signerRoot, ownerId, deviceId);
    signerPublicKey = ed25519PublicKey(signerSeed);
    const std::string authorityText = co_await signZ7PackageKeyEscrowAuthority(
        deviceId, ownerId, ownerKey, z7Base64Url(recipientPublicKey), z7Base64Url(signerPublicKey));
    authority = detail::z7EscrowDecodeBase64UrlExact(authorityText, 64);
    ephemeralPublicKey = x25519PublicKey(ephemeralSeed);
    shared = detail::z7EscrowSharedSecret(ephemeralSeed, recipientPublicKey);
    wrapKey = detail::z7EscrowWrapKey(shared, ephemeralPublicKey, recipientPublicKey);
    aad = bytesOf(z7PackageKeyEscrowAad(binding.contentIdentity, ownerId, deviceId, packageKey.keyId(),
                                        recipientPublicKey, signerPublicKey, ephemeralPublicKey));
    AeadDetached sealedKey = xchacha20Poly1305EncryptDetached(wrapKey, nonce, plaintext, aad);
    ciphertext = std::move(sealedKey.ciphertext);
    tag = std::move(sealedKey.tag);
    // The sealed part has no length fields, so each piece must have its exact size. With a 24-byte
    // nonce it is 32 + 24 + 32 + 16 = 104 bytes.
    if (ciphertext.size() != 32 || tag.size() != 16) {
      throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow ciphertext is invalid.");
    }
    sealed = concatBytes({ephemeralPublicKey, nonce, ciphertext, tag});
    transcript = bytesOf(z7PackageKeyEscrowTranscript(binding, ownerId, deviceId, packageKey.keyId(),
                                                      recipientPublicKey, signerPublicKey, sealed));
    signature = ed25519Sign(signerSeed, transcript);
    if (signature.size() != 64)
      throw Z7PackageKeyEscrowIntegrityException("Z7 package-key escrow signature is invalid.");
    // The leading byte is the format version. With a 24-byte nonce the blob is 1 + 16 + 32 + 32 +
    // 32 + 64 + 104 + 64 = 345 bytes, which becomes 460 base64url characters.
    const Bytes version{1};
    blob = concatBytes(
        {version, deviceBytes, verifier, recipientPublicKey, signerPublicKey, authority, sealed, signature});
    text = z7Base64Url(blob);
  } catch (...) {
    failure = std::current_exception();
  }
  // Success and failure both pass through here, which is why the exception is stored above and
  // rethrown only after the loop. A buffer added to this function must be listed here too. The
  // returned text is left out because it is the result.
  for (Bytes* buffer : {&plaintext,          &deviceBytes, &verifier,        &recipientPublicKey,
                        &signerRoot,         &signerSeed,  &signerPublicKey, &authority,
                        &ephemeralPublicKey, &shared,      &wrapKey,         &aad,
                        &ciphertext,         &tag,         &sealed,          &transcript,
                        &signature,          &blob,        &ephemeralSeed,   &nonce}) {
    wipeBytes(*buffer);
  }
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

QCoro::Task<std::string> sealZ7PackageKeyEscrow(Z7PackageKeyEscrowBinding binding, std::string deviceId,
                                                std::string ownerId, SensitiveBytes& ownerKey,
                                                const VaultLocalPackageKey& packageKey, SecureRandom& random) {
  // The callee wipes the seed and the nonce however it ends.
  Bytes seed = z7RandomBytes(random, 32);
  // XChaCha20 takes a 24-byte nonce, long enough to be drawn at random without keeping a counter.
  Bytes nonce = z7RandomBytes(random, 24);
  co_return co_await sealZ7PackageKeyEscrowWith(std::move(binding), std::move(deviceId), std::move(ownerId), ownerKey,
                                                packageKey, std::move(seed), std::move(nonce));
}

}  // namespace zelvane
