/*
 * Decodes owner-key envelopes and builds the texts that tie a wrap to its context.
 * decodeOwnerKeyEnvelope must run first, because requireOwnerKeyEnvelopeContext reads members with
 * at() and relies on the exact key set. The additional data serves both as HKDF info and as the
 * source of aadSha256, so its layout has to stay byte for byte the same. The functions keep no
 * state and do not open the ciphertext.
 */
#include "app/vault_crypto/owner_key/owner_key_envelope.h"

#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

constexpr char kEnvelopeInvalid[] = "Owner key envelope is invalid.";
constexpr char kContextMismatch[] = "Owner key envelope context does not match.";
constexpr std::string_view kWrapHkdfLabel = "zelvane.z7.owner-key-wrap.hkdf-sha256.v1";
constexpr std::size_t kMaxEnvelopeJsonBytes = 4096;

ByteView viewOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A value of another JSON type gives false instead of a type error; the key itself must be
// present.
bool isFixedText(const Json& envelope, const char* key, std::string_view expected) {
  const Json& value = envelope.at(key);
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace

// Order, labels and line feeds are all part of the digest: changing one makes existing envelopes
// fail the aadSha256 comparison. Generation 3 adds the line "generation:3". The purpose line is
// fixed text and does not follow context.purpose.
std::string ownerKeyWrapAad(const OwnerKeyContext& context, std::string_view ownerKeyId) {
  std::string aad = "zelvane.z7.owner-key-wrap.xchacha20poly1305.v1\n";
  aad += "owner:" + context.ownerId + "\n";
  aad += "generation:" + std::to_string(context.generation) + "\n";
  aad += "key-id:" + std::string(ownerKeyId) + "\n";
  aad += "factor-reference:" + context.factorReference + "\n";
  aad += "factor-commitment-sha256:" + context.factorCommitmentSha256 + "\n";
  aad += "kdf-sha256:" + context.passwordKdfSha256 + "\n";
  aad += "purpose:live-unlock\n";
  return aad;
}

// Because aad is part of info, the same contribution and factor give another key when one bound
// field changes, such as generation 1 becoming 2.
Bytes deriveOwnerKeyEncryptionKey(ByteView contribution, ByteView factor, std::string_view aad) {
  Bytes info(kWrapHkdfLabel.begin(), kWrapHkdfLabel.end());
  info.push_back('\n');
  info.insert(info.end(), aad.begin(), aad.end());
  Bytes key = hkdfSha256(contribution, factor, info, 32);
  wipeBytes(info);
  return key;
}

Json decodeOwnerKeyEnvelope(std::string_view envelope) {
  // substr shortens itself to the text, so input shorter than the 13-character prefix merely
  // compares unequal. The second test refuses a prefix with nothing after it.
  if (envelope.substr(0, kOwnerKeyIdPrefix.size()) != kOwnerKeyIdPrefix ||
      envelope.size() == kOwnerKeyIdPrefix.size()) {
    throw OwnerKeyProtocolException(kEnvelopeInvalid);
  }
  // The limit counts decoded bytes, not characters: 4096 bytes correspond to 5462 base64url
  // characters.
  Bytes body = decodeOwnerKeyBase64Url(envelope.substr(kOwnerKeyIdPrefix.size()), std::nullopt, kMaxEnvelopeJsonBytes);
  std::optional<Json> parsed = tryParseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // The parser reads body through a view, so the wipe has to wait until parsing is done.
  wipeBytes(body);
  // The order matters: the key test needs an object, and the at() calls further down need the key
  // test. An extra key is refused just like a missing one.
  if (!parsed || !parsed->is_object() ||
      !hasExactKeys(*parsed, {"version", "kind", "algorithm", "kdf", "ownerId", "generation", "keyId",
                              "factorReference", "factorCommitmentSha256", "passwordKdfSha256", "passwordKdfMetadata",
                              "purpose", "nonceBase64Url", "ciphertextBase64Url", "macBase64Url", "aadSha256"})) {
    throw OwnerKeyProtocolException(kEnvelopeInvalid);
  }
  const Json& version = parsed->at("version");
  if (!isJsonInteger(version) || version.get<std::int64_t>() != 1 || !isFixedText(*parsed, "kind", "owner-key-wrap") ||
      !isFixedText(*parsed, "algorithm", "XCHACHA20-POLY1305") ||
      !isFixedText(*parsed, "kdf", "ARGON2ID-HKDF-SHA256")) {
    throw OwnerKeyProtocolException(kEnvelopeInvalid);
  }
  return std::move(*parsed);
}

void requireOwnerKeyEnvelopeContext(const Json& envelope, const OwnerKeyContext& context) {
  const OwnerKeyPurpose purpose = ownerKeyPurposeFromWireValue(requireOwnerKeyEnvelopeString(envelope, "purpose"));
  const Json& generation = envelope.at("generation");
  // Read before the comparisons, so a keyId that is not usable text is reported as an invalid
  // envelope, not as a mismatch.
  const std::string keyId = requireOwnerKeyEnvelopeString(envelope, "keyId");
  if (!isJsonInteger(generation) || generation.get<std::int64_t>() != context.generation) {
    throw OwnerKeyProtocolException(kContextMismatch);
  }
  // The pairs point at the context's own strings, which outlive the loop.
  const std::pair<const char*, const std::string*> fields[] = {
      {"ownerId", &context.ownerId},
      {"factorReference", &context.factorReference},
      {"factorCommitmentSha256", &context.factorCommitmentSha256},
      {"passwordKdfSha256", &context.passwordKdfSha256},
  };
  for (const auto& [key, expected] : fields) {
    if (requireOwnerKeyEnvelopeString(envelope, key) != *expected) throw OwnerKeyProtocolException(kContextMismatch);
  }
  const Json& metadata = envelope.at("passwordKdfMetadata");
  if (!metadata.is_object()) throw OwnerKeyProtocolException(kEnvelopeInvalid);
  // The digest is recomputed from the embedded metadata, since the loop above compared only the
  // stated digest. Metadata with iterations changed from 3 to 2 under an unchanged
  // passwordKdfSha256 fails here.
  if (ownerKeyPasswordKdfMetadataSha256(validatedOwnerKeyPasswordKdfMetadata(metadata)) != context.passwordKdfSha256) {
    throw OwnerKeyProtocolException(kContextMismatch);
  }
  if (purpose != OwnerKeyPurpose::liveUnlock || !isOwnerKeyIdText(keyId)) {
    throw OwnerKeyProtocolException(kContextMismatch);
  }
  // The context holds no key id, so the envelope's own keyId goes into the rebuilt text. This ties
  // the id to the other fields through the digest.
  if (requireOwnerKeyEnvelopeString(envelope, "aadSha256") != z7Digest(viewOf(ownerKeyWrapAad(context, keyId)))) {
    throw OwnerKeyProtocolException(kContextMismatch);
  }
}

}  // namespace zelvane
