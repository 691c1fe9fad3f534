/*
 * Builds the text that certifies a device's escrow keys and signs it with the rekey key. The
 * signer checks its inputs, then lets withZ7RekeyKey() call back with the seed and public key, and
 * builds the transcript inside that callback. The opener calls the same builder, so signing and
 * checking rest on one text.
 */
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_authority.h"

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/owner_key/z7_rekey_proof_binding.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

std::string buildZ7PackageKeyEscrowAuthorityTranscript(std::string_view deviceId, std::string_view ownerId,
                                                       std::string_view recipientPublicKey,
                                                       std::string_view signerPublicKey,
                                                       std::string_view verifierSha256) {
  // The fields are joined by line feeds without escaping, so they are checked first: a value
  // holding a line feed could pass for an extra line.
  requireZ7RekeyUuid(ownerId, "ownerId");
  requireZ7RekeyUuid(deviceId, "deviceId");
  requireZ7RekeyBase64Url(verifierSha256, "verifierSha256", 32);
  requireZ7RekeyBase64Url(recipientPublicKey, "recipientPublicKey", 32);
  requireZ7RekeyBase64Url(signerPublicKey, "signerPublicKey", 32);
  // These exact bytes are signed. Changing a label, the line order or the final line feed makes
  // existing signatures fail to verify.
  return "zelvane.z7.package-key-escrow-authority.ed25519.v1\n"
         "encoding:utf8-lf-fixed-v1\n"
         "audience:zelvane-api\n"
         "owner:" +
         std::string(ownerId) + "\ndevice:" + std::string(deviceId) +
         "\nverifier-sha256:" + std::string(verifierSha256) +
         "\nrecipient-algorithm:X25519\nrecipient-public-key:" + std::string(recipientPublicKey) +
         "\nsigner-algorithm:Ed25519\nsigner-public-key:" + std::string(signerPublicKey) + "\n";
}

QCoro::Task<std::string> signZ7PackageKeyEscrowAuthority(std::string deviceId, std::string ownerId,
                                                         SensitiveBytes& ownerKey, std::string recipientPublicKey,
                                                         std::string signerPublicKey) {
  // The builder repeats these checks, but here a bad argument is refused before the owner key is
  // used.
  requireZ7RekeyUuid(ownerId, "ownerId");
  requireZ7RekeyUuid(deviceId, "deviceId");
  requireZ7RekeyBase64Url(recipientPublicKey, "recipientPublicKey", 32);
  requireZ7RekeyBase64Url(signerPublicKey, "signerPublicKey", 32);
  std::string signatureText;
  auto sign = [&](ByteView seed, ByteView publicKey) {
    // The digest is taken from the public key handed in with the seed, so the transcript names the
    // verifier of the key that signs.
    Bytes transcript = bytesOf(buildZ7PackageKeyEscrowAuthorityTranscript(deviceId, ownerId, recipientPublicKey,
                                                                          signerPublicKey, z7Digest(publicKey)));
    Bytes signature;
    try {
      signature = ed25519Sign(seed, transcript);
      signatureText = base64UrlEncodeUnpadded(signature);
    } catch (...) {
      wipeBytes(transcript);
      wipeBytes(signature);
      throw;
    }
    wipeBytes(transcript);
    wipeBytes(signature);
  };
  co_await withZ7RekeyKey(ownerKey, sign);
  co_return signatureText;
}

}  // namespace zelvane
