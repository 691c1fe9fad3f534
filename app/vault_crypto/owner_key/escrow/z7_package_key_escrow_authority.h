// The rekey key's authorisation of one device's escrow keys: a signature over
// an 11-line transcript naming the owner, the device, the rekey verifier and
// the escrow's X25519 recipient and Ed25519 signer public keys. The escrow
// opener rebuilds the transcript from the blob and checks the signature.
#pragma once

#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

std::string buildZ7PackageKeyEscrowAuthorityTranscript(std::string_view deviceId, std::string_view ownerId,
                                                       std::string_view recipientPublicKey,
                                                       std::string_view signerPublicKey,
                                                       std::string_view verifierSha256);

// The unpadded base64url of the 64-byte signature (86 characters).
QCoro::Task<std::string> signZ7PackageKeyEscrowAuthority(std::string deviceId, std::string ownerId,
                                                         SensitiveBytes& ownerKey, std::string recipientPublicKey,
                                                         std::string signerPublicKey);

}  // namespace zelvane
