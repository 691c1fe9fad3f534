/*
 * Seals a personal message into an encrypted package and opens it again. Sealing normalises the
 * text, joins it to the message identity in one JSON document, encrypts that with
 * XChaCha20-Poly1305 and names the package by a SHA-256 over identity and envelope. Opening checks
 * the envelope against the key, decrypts, and accepts the cleartext when its identity is the
 * expected one and its text is already in normal form. Both directions share
 * normalizeBeneficiaryMessage, so a change to its rules also changes which stored messages still
 * open.
 */
#include "app/vault_crypto/beneficiary_message_crypto.h"

#include <optional>

#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/utf8_text.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// Walks arrays and objects to any depth and overwrites the string values in place. Object keys,
// numbers and booleans stay as they are.
void wipeStrings(Json& value) {
  if (value.is_string()) {
    wipeText(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value) wipeStrings(child);
  }
}

// UTF-16 code units of well-formed UTF-8: one per code point, two for those
// outside the basic plane (the four-byte sequences).
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, so the lead byte decides: F0 9F 98 80 counts 2
    // for its first byte and 0 for the other three.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

Bytes decodeBase64(std::string_view text) {
  auto decoded = base64DecodeLenient(text);
  if (!decoded) throw FormatException("Message envelope is not base64.");
  return std::move(*decoded);
}

// The cleartext: the identity's six members, then "text".
Bytes cleartextOf(const BeneficiaryMessageIdentity& identity, std::string& normalized) {
  Json document = identity.toJson();
  document["text"] = normalized;
  // The document now holds its own copy, so the caller's string is overwritten here and must not
  // be used after this call.
  wipeText(normalized);
  std::string text = writeJson(document);
  wipeStrings(document);
  Bytes out(text.begin(), text.end());
  wipeText(text);
  return out;
}

VaultOpaquePackage seal(const BeneficiaryMessageIdentity& identity, const VaultLocalPackageKey& key,
                        std::string_view text, SecureRandom& random, const Clock& clock) {
  if (!isZ7PackageKeyId(key.keyId())) throw FormatException("Message requires an Z7 package key.");
  std::string normalized = normalizeBeneficiaryMessage(text);
  // Tested after normalisation, so a text of nothing but white space is refused as well.
  if (normalized.empty()) throw FormatException("An empty message is an explicit remove, not ciphertext.");
  Bytes cleartext = cleartextOf(identity, normalized);
  WipeOnExit wipeCleartext(cleartext);
  // A fresh nonce for each call: using one twice under the same key would break the cipher's
  // secrecy.
  const Bytes nonce = random.bytes(xchacha20Poly1305NonceLength);
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key.secretKeyView(), nonce, cleartext,
                                                         identity.authenticatedContext(key.keyId()));
  const OpaqueVaultPayload::Envelope fields{.algorithm = std::string(kVaultOpaquePackageAlgorithm),
                                            .ciphertextBase64 = base64EncodePadded(sealed.ciphertext),
                                            .createdAt = clock.now(),
                                            .keyId = key.keyId(),
                                            .macBase64 = base64EncodePadded(sealed.tag),
                                            .nonceBase64 = base64EncodePadded(nonce)};
  OpaqueVaultPayload envelope = OpaqueVaultPayload::fromEncryptedEnvelope(fields);
  // The hash covers nonce, ciphertext and tag but not createdAt, so sealing one text twice gives
  // two references.
  std::string reference =
      std::string(kZ7VaultPackageReferencePrefix) + sha256LowerHex(beneficiaryMessageReferenceJson(identity, envelope));
  return VaultOpaquePackage{{std::move(reference)}, std::move(envelope)};
}

[[noreturn]] void bindingMismatch() { throw FormatException("Message cleartext binding mismatch."); }

Bytes open(const OpaqueVaultPayload& envelope, const BeneficiaryMessageIdentity& expected,
           const VaultLocalPackageKey& key) {
  // Equal key ids are not enough: an id that is not a Z7 one is refused even when envelope and key
  // agree on it.
  if (envelope.version() != 1 || envelope.algorithm() != kVaultOpaquePackageAlgorithm ||
      envelope.keyId() != key.keyId() || !isZ7PackageKeyId(key.keyId())) {
    throw FormatException("Message envelope binding mismatch.");
  }
  const ByteView keyBytes = key.secretKeyView();
  const Bytes nonce = decodeBase64(envelope.nonceBase64());
  if (nonce.size() != xchacha20Poly1305NonceLength) throw FormatException("Invalid message nonce length.");
  const Bytes ciphertext = decodeBase64(envelope.ciphertextBase64());
  const Bytes tag = decodeBase64(envelope.macBase64());
  // A tag of the wrong length counts as failed authentication, while a wrong nonce length is a
  // format error.
  if (tag.size() != xchacha20Poly1305TagLength) throw BeneficiaryMessageAuthenticationException();
  // The additional data comes from the expected identity, so a message sealed for revision 2 fails
  // here when revision 3 is asked for.
  auto opened =
      xchacha20Poly1305DecryptDetached(keyBytes, nonce, ciphertext, tag, expected.authenticatedContext(key.keyId()));
  if (!opened) throw BeneficiaryMessageAuthenticationException();
  Bytes cleartext = std::move(*opened);
  WipeOnExit wipeCleartext(cleartext);
  std::optional<Json> document =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(cleartext.data()), cleartext.size()));
  // Overwritten before the parse result is examined, so the raw bytes are gone on the failure
  // paths too.
  wipeBytes(cleartext);
  if (!document) throw FormatException("Message cleartext must be an object.");
  struct WipeDocument {
    Json& document;
    ~WipeDocument() { wipeStrings(document); }
  } wipeDocument{*document};
  if (!document->is_object()) throw FormatException("Message cleartext must be an object.");
  std::optional<Json> text;
  // The text is taken out first because the identity reader refuses members that are not its own.
  if (auto it = document->find("text"); it != document->end()) {
    text = std::move(*it);
    document->erase(it);
  }
  // Once moved out, the text is beyond the reach of wipeDocument and needs a guard of its own.
  struct WipeText {
    std::optional<Json>& text;
    ~WipeText() {
      if (text) wipeStrings(*text);
    }
  } wipeTextMember{text};
  const auto isText = [&](const char* name) {
    auto it = document->find(name);
    return it != document->end() && it->is_string();
  };
  // contains must come first: operator[] on a missing key would insert a null member.
  const bool revisionIsInteger = document->contains("revision") && isJsonInteger((*document)["revision"]);
  if (!isText("owner_id") || !isText("beneficiary_id") || !isText("message_id") || !revisionIsInteger) {
    throw FormatException("Invalid message identity field types.");
  }
  const BeneficiaryMessageIdentity identity = BeneficiaryMessageIdentity::fromJson(*document);
  // A verified tag does not prove the inner identity: a cleartext naming revision 3 can be sealed
  // under the additional data of revision 2, and is caught here.
  if (!(identity == expected) || !text || !text->is_string()) bindingMismatch();
  const std::string& value = text->get_ref<const std::string&>();
  if (value.empty()) bindingMismatch();
  std::string normalized;
  try {
    normalized = normalizeBeneficiaryMessage(value);
  } catch (const FormatException&) {
    bindingMismatch();
  }
  // The result is kept in a flag so that the copy can be wiped before the mismatch is thrown.
  const bool same = normalized == value;
  wipeText(normalized);
  if (!same) bindingMismatch();
  return Bytes(value.begin(), value.end());
}

}  // namespace

std::string normalizeBeneficiaryMessage(std::string_view text) {
  if (!isUtf8Text(text)) throw FormatException("Personal message must be UTF-8 text.");
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair and keeps a lone one: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined.push_back(text[i]);
  }
  std::string trimmed = trimVaultText(joined);
  wipeText(joined);
  // Counted after trimming, so 2000 letters with blanks around them pass, while 1001 four-byte
  // characters make 2002 units and fail.
  if (utf16Length(trimmed) > kBeneficiaryMessageMaxUtf16Units) {
    wipeText(trimmed);
    throw FormatException("Personal message exceeds 2000 characters.");
  }
  return trimmed;
}

std::string beneficiaryMessageReferenceJson(const BeneficiaryMessageIdentity& identity,
                                            const OpaqueVaultPayload& envelope) {
  // The reference is a hash of this exact text, so member order and spelling are part of the
  // format; changing either renames each package.
  Json document = Json::object();
  document["version"] = 1;
  document["kind"] = "beneficiary-message-reference";
  document["content"] = identity.toJson();
  document["key_id"] = envelope.keyId();
  document["nonce_b64"] = envelope.nonceBase64();
  document["ciphertext_b64"] = envelope.ciphertextBase64();
  document["mac_b64"] = envelope.macBase64();
  return writeJson(document);
}

// Both coroutines finish before they first suspend (they never do), so the
// references given to them need only live for the call.
QCoro::Task<VaultOpaquePackage> encryptBeneficiaryMessage(const BeneficiaryMessageIdentity& identity,
                                                          const VaultLocalPackageKey& key, std::string_view text,
                                                          SecureRandom& random, const Clock& clock) {
  // A refusal thrown by seal is held in the task and reaches the caller when the task is awaited,
  // not at the call itself.
  co_return seal(identity, key, text, random, clock);
}

QCoro::Task<Bytes> decryptBeneficiaryMessage(const OpaqueVaultPayload& envelope,
                                             const BeneficiaryMessageIdentity& expectedIdentity,
                                             const VaultLocalPackageKey& key) {
  co_return open(envelope, expectedIdentity, key);
}

}  // namespace zelvane
