#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/base64_buffers.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {

namespace {

std::string trimmed(const std::optional<std::string>& text) { return text.has_value() ? trimZelvaneText(*text) : ""; }

bool isBase64Symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_' || c == '=';
}

// The ciphertext's text trimmed: a view of the receipt's own text when it
// starts and ends with a base64 symbol (nothing to trim), so tens of
// megabytes are not copied; else the trimmed copy, kept in `copy`.
std::string_view trimmedCiphertext(const std::optional<std::string>& text, std::string& copy) {
  if (!text || text->empty()) return {};
  if (isBase64Symbol(text->front()) && isBase64Symbol(text->back())) return *text;
  copy = trimZelvaneText(*text);
  return copy;
}

// The payload of the receipt's texts and `ciphertext` (its ciphertext text,
// trimmed); `letGo` runs once the ciphertext is decoded, before the body's
// text is written.
template <typename LetGo>
std::optional<OpaqueVaultPayload> payloadOf(const EncryptedPackageReceipt& receipt, std::string_view ciphertext,
                                            LetGo letGo) {
  std::string algorithm = trimmed(receipt.algorithm);
  std::string keyId = trimmed(receipt.keyId);
  std::string nonce = trimmed(receipt.nonceB64);
  if (!receipt.version.has_value() || algorithm.empty() || keyId.empty() || nonce.empty() || ciphertext.empty()) {
    return std::nullopt;
  }
  // Decoded once, into a buffer of its size; the body's text is written
  // once, at its size, and moved into the payload.
  const std::optional<std::size_t> length = base64LenientLengthOfShape(ciphertext);
  if (!length || *length <= 16) return std::nullopt;
  Bytes combined(*length);
  const WipeOnExit wipeCombined(combined);
  const bool decoded = base64DecodeLenientInto(ciphertext, combined);
  letGo();
  if (!decoded) return std::nullopt;
  const std::size_t split = combined.size() - 16;
  std::string body = base64EncodePaddedSized(ByteView(combined.data(), split));
  std::string tag = base64EncodePadded(ByteView(combined.data() + split, 16));
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = std::move(algorithm),
                                                    .ciphertextBase64 = std::move(body),
                                                    .createdAt = receipt.createdAt,
                                                    .keyId = std::move(keyId),
                                                    .macBase64 = std::move(tag),
                                                    .nonceBase64 = std::move(nonce),
                                                    .version = *receipt.version - 1});
}

}  // namespace

std::optional<OpaqueVaultPayload> toOpaqueVaultPayloadOrNull(const EncryptedPackageReceipt& receipt) {
  std::string trimmedCopy;
  const std::string_view ciphertext = trimmedCiphertext(receipt.ciphertextB64, trimmedCopy);
  return payloadOf(receipt, ciphertext, [] {});
}

std::optional<OpaqueVaultPayload> takeOpaqueVaultPayloadOrNull(EncryptedPackageReceipt& receipt) {
  std::optional<std::string> text = std::move(receipt.ciphertextB64);
  receipt.ciphertextB64.reset();
  std::string trimmedCopy;
  const std::string_view ciphertext = trimmedCiphertext(text, trimmedCopy);
  auto letGo = [&text, &trimmedCopy] {
    std::optional<std::string>().swap(text);
    std::string().swap(trimmedCopy);
  };
  return payloadOf(receipt, ciphertext, letGo);
}

}  // namespace zelvane
