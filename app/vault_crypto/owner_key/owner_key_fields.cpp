/*
 * Validates and decodes the small text fields used by the owner-key code. Named values that are
 * malformed raise ArgumentError, while bad encodings and envelope members raise
 * OwnerKeyProtocolException; requireOwnerKeyDigest can raise either. Its decoding goes through
 * decodeOwnerKeyBase64Url, so both apply the same canonical rule. The functions hold no state and
 * can be called in any order.
 */
#include "app/vault_crypto/owner_key/owner_key_fields.h"

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr char kEnvelopeInvalid[] = "Owner key envelope is invalid.";

// An exactLength of 0 means any length, but empty text is refused in either case.
bool isBase64UrlText(std::string_view text, std::size_t exactLength = 0) {
  if (text.empty() || (exactLength != 0 && text.size() != exactLength)) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

Bytes decodeOwnerKeyBase64Url(std::string_view text, std::optional<std::size_t> exactLength,
                              std::optional<std::size_t> maxLength) {
  // The alphabet has no '=', '+' or '/', so padded text and standard base64 stop here.
  if (!isBase64UrlText(text)) throw OwnerKeyProtocolException(kEnvelopeInvalid);
  // The reader re-encodes what it decoded and refuses a text that differs, so
  // spare low bits that are not zero are refused here.
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(text);
  if (!decoded) throw OwnerKeyProtocolException(kEnvelopeInvalid);
  if ((exactLength && decoded->size() != *exactLength) || (maxLength && decoded->size() > *maxLength)) {
    wipeBytes(*decoded);
    throw OwnerKeyProtocolException(kEnvelopeInvalid);
  }
  return std::move(*decoded);
}

void requireOwnerKeyUuid(std::string_view text, const std::string& name) {
  if (!isCanonicalRfcUuid(text)) throw ArgumentError(name, "Must be a canonical UUID.");
}

void requireOwnerKeyDigest(std::string_view text, const std::string& name) {
  // 43 characters carry 258 bits and 32 bytes need 256, which leaves two spare bits. The decode
  // below refuses text where they are not zero.
  if (!isBase64UrlText(text, 43)) throw ArgumentError(name, "Must be a SHA-256 base64url.");
  Bytes decoded = decodeOwnerKeyBase64Url(text, 32);
  wipeBytes(decoded);
}

void requirePositiveGeneration(std::int64_t generation) {
  if (generation < 1) throw ArgumentError("generation", "Must be positive.");
}

std::string ownerKeyIdOf(ByteView ownerKey) { return std::string(kOwnerKeyIdPrefix) + z7Digest(ownerKey); }

// Tests the shape only: 13 prefix characters plus 43 from the alphabet, 56 in all. Nothing is
// decoded, so the spare bits of the last character are not examined.
bool isOwnerKeyIdText(std::string_view text) {
  return text.size() == kOwnerKeyIdPrefix.size() + 43 &&
         text.substr(0, kOwnerKeyIdPrefix.size()) == kOwnerKeyIdPrefix &&
         isBase64UrlText(text.substr(kOwnerKeyIdPrefix.size()), 43);
}

std::string requireOwnerKeyEnvelopeString(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw OwnerKeyProtocolException(kEnvelopeInvalid);
  const std::string& text = it->get_ref<const std::string&>();
  // The empty test comes first because front() and back() need at least one character. Inner
  // spaces are accepted: "a b" passes, " a" does not.
  if (text.empty() || isBlank(text.front()) || isBlank(text.back()) || text.find('\n') != std::string::npos ||
      text.find('\r') != std::string::npos) {
    throw OwnerKeyProtocolException(kEnvelopeInvalid);
  }
  return text;
}

}  // namespace zelvane
