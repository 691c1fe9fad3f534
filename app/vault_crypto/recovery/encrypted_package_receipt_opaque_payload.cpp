#include "app/vault_crypto/recovery/encrypted_package_receipt_opaque_payload.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// A ciphertext text in the form the server writes (padded standard base64,
// canonical) split without decoding it: the text's whole groups of four
// characters before the one that holds the body's last bytes encode the
// body's bytes at the same places in the body's own text, so they are kept
// as they are. Only the groups from there on (at most 24 characters) are
// decoded, and the body's last one or two bytes and the tag encoded again.
struct CanonicalSplit {
  std::size_t keptCharacters = 0;  // the body's text starts with these of the ciphertext text
  std::string bodyEnd;             // and ends with this
  std::string tag;
};

// None for any other form of the text (which is then decoded whole) and for
// a ciphertext of 16 bytes or fewer.
std::optional<CanonicalSplit> splitCanonical(std::string_view text) {
  if (text.size() < 4 || text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t length = text.size() / 4 * 3 - padding;
  if (length <= 16) return std::nullopt;
  const std::size_t bodyLength = length - 16;
  const std::size_t wholeGroups = bodyLength / 3;
  const std::size_t kept = wholeGroups * 4;
  const std::optional<Bytes> end = base64DecodeCanonicalPadded(text.substr(kept));
  const std::size_t bodyEnd = bodyLength - wholeGroups * 3;
  if (!end || end->size() != bodyEnd + 16 || !isStandardBase64Symbols(text.substr(0, kept))) return std::nullopt;
  return CanonicalSplit{kept, base64EncodePadded(ByteView(end->data(), bodyEnd)),
                        base64EncodePadded(ByteView(end->data() + bodyEnd, 16))};
}

// The payload of the receipt's texts and `ciphertext` (its ciphertext text,
// trimmed); `letGo` runs once the ciphertext is read, before the body's text
// is written. `owned`, when given, is a text equal to `ciphertext` that the
// body's text may be made of in place.
template <typename LetGo>
std::optional<OpaqueVaultPayload> payloadOf(const EncryptedPackageReceipt& receipt, std::string_view ciphertext,
                                            std::string* owned, LetGo letGo) {
  std::string algorithm = trimmed(receipt.algorithm);
  std::string keyId = trimmed(receipt.keyId);
  std::string nonce = trimmed(receipt.nonceB64);
  if (!receipt.version.has_value() || algorithm.empty() || keyId.empty() || nonce.empty() || ciphertext.empty()) {
    return std::nullopt;
  }
  if (std::optional<CanonicalSplit> split = splitCanonical(ciphertext)) {
    std::string body;
    if (owned != nullptr) {
      body = std::move(*owned);
      body.resize(split->keptCharacters);
    } else {
      body.assign(ciphertext.substr(0, split->keptCharacters));
    }
    body.append(split->bodyEnd);
    letGo();
    return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = std::move(algorithm),
                                                      .ciphertextBase64 = std::move(body),
                                                      .createdAt = receipt.createdAt,
                                                      .keyId = std::move(keyId),
                                                      .macBase64 = std::move(split->tag),
                                                      .nonceBase64 = std::move(nonce),
                                                      .version = *receipt.version - 1});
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
  return payloadOf(receipt, ciphertext, trimmedCopy.empty() ? nullptr : &trimmedCopy, [] {});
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
  std::string* owned = !trimmedCopy.empty() ? &trimmedCopy : text ? &*text : nullptr;
  return payloadOf(receipt, ciphertext, owned, letGo);
}

}  // namespace zelvane
