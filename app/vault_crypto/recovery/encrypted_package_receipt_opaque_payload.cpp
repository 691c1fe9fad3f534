#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {

namespace {

std::string trimmed(const std::optional<std::string>& text) { return text.has_value() ? trimZelvaneText(*text) : ""; }

}  // namespace

std::optional<OpaqueVaultPayload> toOpaqueVaultPayloadOrNull(const EncryptedPackageReceipt& receipt) {
  const std::string algorithm = trimmed(receipt.algorithm);
  const std::string keyId = trimmed(receipt.keyId);
  const std::string nonce = trimmed(receipt.nonceB64);
  const std::string ciphertext = trimmed(receipt.ciphertextB64);
  if (!receipt.version.has_value() || algorithm.empty() || keyId.empty() || nonce.empty() || ciphertext.empty()) {
    return std::nullopt;
  }
  std::optional<Bytes> combined = base64DecodeLenient(ciphertext);
  if (!combined.has_value() || combined->size() <= 16) {
    if (combined.has_value()) wipeBytes(*combined);
    return std::nullopt;
  }
  const std::size_t split = combined->size() - 16;
  const std::string body = base64EncodePadded(ByteView(combined->data(), split));
  const std::string tag = base64EncodePadded(ByteView(combined->data() + split, 16));
  wipeBytes(*combined);
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = algorithm,
                                                    .ciphertextBase64 = body,
                                                    .createdAt = receipt.createdAt,
                                                    .keyId = keyId,
                                                    .macBase64 = tag,
                                                    .nonceBase64 = nonce,
                                                    .version = *receipt.version - 1});
}

}  // namespace zelvane
