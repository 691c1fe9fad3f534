/*
 * Seals a vault entry (secret, notes, optional asset manifest and attachment) into an encrypted
 * payload with a hash-based reference, and opens such payloads again. Sealing runs in two stages:
 * prepareSeal checks the arguments and draws time and randomness, then finishSeal hashes, writes
 * the JSON cleartext, encrypts and encodes. Opening checks algorithm and key id, decrypts, cuts
 * the attachment out of the plaintext, parses the rest and verifies the attachment's digest. The
 * worker variants run the same code on a pool thread with their own key copy, carrying the result
 * or exception back in a shared job. Buffers that held cleartext are wiped on the failure paths
 * too.
 */
#include "app/vault_crypto/vault_opaque_package.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/core/base64.h"
#include "app/core/base64_buffers.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/core/json_member_span.h"
#include "app/core/secure_random.h"
#include "app/platform/utf8_text.h"
#include "app/records/vault_asset_catalog.h"
#include "app/vault_crypto/vault_text.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

// Each label begins the associated data of its kind of package, so changing a character of it
// makes packages already sealed with it fail authentication.
constexpr std::string_view kZ7PackageAadLabel = "zelvane.z7.crypto.pack.xchacha20poly1305.v1";
constexpr std::string_view kLegacyPackageAadLabel = "zelvane.crypto.vault-package.xchacha20poly1305";
constexpr std::string_view kCleartextKind = "vault-local-package-cleartext";
constexpr char kIntegrityFailure[] = "Encrypted local vault package failed integrity checks.";

void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// The cleartext is written twice through one routine: first into a counter,
// then into a buffer of exactly that size, the attachment's base64 encoded
// straight into its place there.
struct CountingSink {
  // Bytes the text will take. Each put here must add exactly what the same put of BufferSink
  // writes, or the two passes disagree and the sealing fails.
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view text) { size += text.size(); }
  void putBase64(ByteView bytes) { size += base64PaddedLength(bytes.size()); }
};

// Writes into a buffer it does not own or grow. `at` does not pass out.size(), so out.size() - at
// cannot wrap around; text that would not fit throws before a byte of it is copied.
struct BufferSink {
  Bytes& out;
  std::size_t at = 0;
  void put(char c) { out.at(at++) = static_cast<std::uint8_t>(c); }
  void put(std::string_view text) {
    if (text.size() > out.size() - at) throw std::logic_error("vault package cleartext outgrew its count");
    std::memcpy(out.data() + at, text.data(), text.size());
    at += text.size();
  }
  void putBase64(ByteView bytes) {
    const std::size_t length = base64PaddedLength(bytes.size());
    if (length > out.size() - at) throw std::logic_error("vault package cleartext outgrew its count");
    base64EncodePaddedInto(bytes, std::span<std::uint8_t>(out.data() + at, length));
    at += length;
  }
};

template <typename Sink>
void putJsonString(Sink& sink, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  sink.put('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        sink.put("\\\"");
        break;
      case '\\':
        sink.put("\\\\");
        break;
      case '\b':
        sink.put("\\b");
        break;
      case '\f':
        sink.put("\\f");
        break;
      case '\n':
        sink.put("\\n");
        break;
      case '\r':
        sink.put("\\r");
        break;
      case '\t':
        sink.put("\\t");
        break;
      default:
        if (byte < 0x20) {
          sink.put("\\u00");
          sink.put(hex[byte >> 4]);
          sink.put(hex[byte & 0x0F]);
        } else {
          sink.put(c);
        }
    }
  }
  sink.put('"');
}

// An absent value becomes null while an empty string stays "", so the two remain distinct in the
// text.
template <typename Sink>
void putOptionalString(Sink& sink, const std::optional<std::string>& text) {
  if (text) {
    putJsonString(sink, *text);
  } else {
    sink.put("null");
  }
}

template <typename Sink>
void putOptionalInteger(Sink& sink, const std::optional<std::int64_t>& value) {
  if (value) {
    sink.put(std::to_string(*value));
  } else {
    sink.put("null");
  }
}

// Writes the members readManifest reads back. The catalogue category comes from
// VaultAssetPresentation and not from the asset's own field, so a value is written even where that
// field is unset. Availability is left out, since reading sets it anew.
template <typename Sink>
void putManifest(Sink& sink, const VaultAsset& asset) {
  sink.put("{\"title\":");
  putJsonString(sink, asset.title);
  sink.put(",\"assetRef\":");
  putOptionalString(sink, asset.assetRef);
  sink.put(",\"category\":");
  putJsonString(sink, memberName(asset.category));
  sink.put(",\"catalogCategory\":");
  putJsonString(sink, memberName(VaultAssetPresentation::catalogCategory(asset)));
  sink.put(",\"status\":");
  putJsonString(sink, memberName(asset.status));
  sink.put(",\"beneficiaryName\":");
  putJsonString(sink, asset.beneficiaryName);
  sink.put(",\"estimatedValueEur\":");
  putOptionalInteger(sink, asset.estimatedValueEur);
  sink.put(",\"attachmentName\":");
  putOptionalString(sink, asset.attachmentName);
  sink.put(",\"attachmentSizeBytes\":");
  putOptionalInteger(sink, asset.attachmentSizeBytes);
  sink.put(",\"isDeleted\":");
  sink.put(asset.isDeleted ? "true" : "false");
  sink.put('}');
}

// Runs once for each sink and must put out the same text both times, so it depends on nothing but
// its arguments. The attachment's digest is passed in for that reason and is not recomputed in
// each pass.
template <typename Sink>
void putCleartext(Sink& sink, const VaultOpaquePackageContent& content, std::string_view attachmentName,
                  std::string_view attachmentDigest) {
  sink.put("{\"version\":1,\"kind\":");
  putJsonString(sink, kCleartextKind);
  sink.put(",\"secretValue\":");
  putJsonString(sink, content.secretValue);
  sink.put(",\"notesValue\":");
  putJsonString(sink, content.notesValue);
  sink.put(",\"asset\":");
  if (content.assetManifest) {
    putManifest(sink, *content.assetManifest);
  } else {
    sink.put("null");
  }
  sink.put(",\"attachment\":");
  // The bytes alone decide whether there is an attachment; without them the name and digest passed
  // in are ignored.
  if (content.attachmentBytes.empty()) {
    sink.put("null");
  } else {
    sink.put("{\"name\":");
    putJsonString(sink, attachmentName);
    sink.put(",\"sizeBytes\":");
    sink.put(std::to_string(content.attachmentBytes.size()));
    sink.put(",\"sha256Base64\":");
    putJsonString(sink, attachmentDigest);
    sink.put(",\"bytesBase64\":\"");
    sink.putBase64(content.attachmentBytes);
    sink.put("\"}");
  }
  sink.put('}');
}

// Blank text becomes null, so in the reference metadata a missing digest and one of nothing but
// whitespace look the same.
Json optionalText(std::string_view text) {
  std::string trimmed = trimVaultText(text);
  if (trimmed.empty()) return nullptr;
  return trimmed;
}

// Hashes the text exactly as given, without trimming. Empty text gives null and not the digest of
// an empty string.
Json optionalSha256(std::string_view text) {
  if (text.empty()) return nullptr;
  return sha256LowerHex(text);
}

void requireUtf8(const char* name, std::string_view text) {
  if (!isUtf8Text(text)) throw ArgumentError(name, "Must be valid UTF-8.");
}

[[noreturn]] void failIntegrity() { throw VaultOpaquePackageIntegrityException(kIntegrityFailure); }

// Reads the asset manifest of a cleartext; any rule it breaks is an integrity failure.
VaultAsset readManifest(const Json& object) {
  if (!object.is_object()) failIntegrity();
  VaultAsset asset;
  asset.title = trimVaultText(requireString(object, "title", kIntegrityFailure));
  if (asset.title.empty()) failIntegrity();
  if (auto ref = optionalString(object, "assetRef", kIntegrityFailure)) {
    std::string trimmed = trimVaultText(*ref);
    // A blank reference counts as absent, as a blank attachment name does further down.
    if (!trimmed.empty()) asset.assetRef = std::move(trimmed);
  }
  auto category = vaultAssetCategoryFromName(requireString(object, "category", kIntegrityFailure));
  if (!category) failIntegrity();
  asset.category = *category;
  if (auto catalog = optionalString(object, "catalogCategory", kIntegrityFailure)) {
    // The catalogue name is trimmed before the lookup, while category and status are looked up as
    // written. An unknown name fails in all three cases; just the catalogue category may be
    // missing.
    auto value = vaultCatalogCategoryFromName(trimVaultText(*catalog));
    if (!value) failIntegrity();
    asset.catalogCategory = *value;
  }
  auto status = vaultAssetStatusFromName(requireString(object, "status", kIntegrityFailure));
  if (!status) failIntegrity();
  asset.status = *status;
  asset.beneficiaryName = trimVaultText(optionalString(object, "beneficiaryName", kIntegrityFailure).value_or(""));
  asset.estimatedValueEur = optionalInteger(object, "estimatedValueEur", kIntegrityFailure);
  if (auto name = optionalString(object, "attachmentName", kIntegrityFailure)) {
    std::string trimmed = trimVaultText(*name);
    if (!trimmed.empty()) asset.attachmentName = std::move(trimmed);
  }
  asset.attachmentSizeBytes = optionalInteger(object, "attachmentSizeBytes", kIntegrityFailure);
  // A manifest without this member reads as not deleted.
  asset.isDeleted = optionalBool(object, "isDeleted", kIntegrityFailure).value_or(false);
  asset.availability = VaultAssetAvailability::available;
  return asset;
}

// Moves a string member's bytes out of the document into a buffer of ours.
Bytes takeText(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) failIntegrity();
  auto& text = it->get_ref<std::string&>();
  // The bytes are copied; the string in the document keeps its contents until wipeStrings
  // overwrites it.
  Bytes out(text.begin(), text.end());
  return out;
}

// Overwrites every string value of the parsed document (secret, notes,
// attachment name, digest and bytes among them) before it is released.
void wipeStrings(Json& value) {
  if (value.is_string()) {
    wipeText(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    // Descends through objects and arrays to the strings at any depth. The loop visits values, so
    // member names stay as they are.
    for (auto& child : value) wipeStrings(child);
  }
}

// The byte count the attachment's base64 text decodes to, judged by its
// length and padding alone (std::nullopt when those are refused). A count
// over kVaultAttachmentMaxBytes is refused here, before a buffer for the
// bytes is allocated or a symbol decoded: the bound holds for what is opened
// as it does for what is sealed.
std::optional<std::size_t> boundedAttachmentLength(std::string_view symbols) {
  const std::optional<std::size_t> length = base64LenientLengthOfShape(symbols);
  if (length && *length > kVaultAttachmentMaxBytes) failIntegrity();
  return length;
}

// When the attachment's base64 stands in the plaintext as plain symbols (as
// the writer puts it), decodes it straight into `attachment`, cuts it out of
// the plaintext in place (what follows moves down over it, so the member
// reads "bytesBase64":"") and answers the length of the text that remains;
// parsing that text reads the same document the whole plaintext is (see
// locateJsonStringMember). std::nullopt, with both buffers untouched, for
// any other plaintext: it is then parsed whole.
std::optional<std::size_t> takeAttachmentBytes(Bytes& plaintext, Bytes& attachment) {
  // A view into the plaintext itself; the range and the symbols below are positions in it and hold
  // until the tail is moved.
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  const std::optional<JsonTextRange> range = locateJsonStringMember(text, {"attachment", "bytesBase64"});
  if (!range) return std::nullopt;
  const std::string_view symbols = text.substr(range->offset, range->length);
  const std::optional<std::size_t> length = boundedAttachmentLength(symbols);
  if (!length) return std::nullopt;
  // The decoding passes only base64 symbols and padding: printable ASCII
  // without '"' or '\'.
  attachment.resize(*length);
  // A refused symbol may come after some bytes were decoded, so those are overwritten. The caller
  // gets no length, ignores the buffer and parses the whole plaintext.
  if (!base64DecodeLenientInto(symbols, attachment)) {
    wipeBytes(attachment);
    return std::nullopt;
  }
  // With a plaintext of 1000 bytes and symbols at offset 700, length 280, end is 980: the last 20
  // bytes move to 700 and the answer is 720. The buffer keeps its size of 1000, so the caller must
  // parse the first 720 bytes alone, and old symbols remain behind them until it wipes the buffer.
  // memmove is needed because a tail longer than the cut overlaps its new place.
  const std::size_t end = range->offset + range->length;
  std::memmove(plaintext.data() + range->offset, plaintext.data() + end, plaintext.size() - end);
  return plaintext.size() - range->length;
}

// `taken` is the attachment takeAttachmentBytes decoded, whose member in the
// document is then empty; null when the document still holds it.
OpenedVaultOpaquePackage readCleartext(Json& document, Bytes* taken) {
  if (!document.is_object()) failIntegrity();
  // contains comes first because operator[] on a document that can be modified would insert a
  // missing member; the integer test comes before get, so 1.0 or "1" is refused and not converted.
  if (!document.contains("version") || !isJsonInteger(document["version"]) ||
      document["version"].get<std::int64_t>() != 1) {
    failIntegrity();
  }
  if (requireString(document, "kind", kIntegrityFailure) != kCleartextKind) failIntegrity();
  Bytes attachment;
  std::optional<std::string> attachmentName;
  const Json* attachmentObject = nullptr;
  // A missing member and null both mean that there is no attachment.
  if (auto it = document.find("attachment"); it != document.end() && !it->is_null()) {
    if (!it->is_object()) failIntegrity();
    attachmentObject = &*it;
  }
  if (attachmentObject != nullptr) {
    auto bytesIt = attachmentObject->find("bytesBase64");
    if (bytesIt == attachmentObject->end() || !bytesIt->is_string()) failIntegrity();
    if (taken != nullptr) {
      // The symbols were cut out, so the parsed member has to be empty. Any text here means that
      // the parser and the cut disagree about which member holds the attachment.
      if (!bytesIt->get_ref<const std::string&>().empty()) failIntegrity();
      attachment = std::move(*taken);
    } else {
      const std::string& symbols = bytesIt->get_ref<const std::string&>();
      // Applies the size bound to the symbols' shape first, so an oversized attachment is refused
      // before base64DecodeLenient runs.
      if (!boundedAttachmentLength(symbols)) failIntegrity();
      auto decoded = base64DecodeLenient(symbols);
      if (!decoded) failIntegrity();
      attachment = std::move(*decoded);
    }
    // The digest is computed over the decoded bytes and compared as padded base64 text, so the
    // stored one must match character for character. This holds for both ways of obtaining the
    // attachment.
    Bytes digestBytes = sha256(attachment);
    const std::string digest = base64EncodePadded(digestBytes);
    auto digestIt = attachmentObject->find("sha256Base64");
    if (digestIt == attachmentObject->end() || !digestIt->is_string() ||
        digestIt->get_ref<const std::string&>() != digest) {
      // The local buffer has no wiping guard of its own, so it is wiped by hand before the throw;
      // the catch block below does the same for the members read later.
      wipeBytes(attachment);
      failIntegrity();
    }
  }
  // The attachment is already decoded here, so a missing secret or a bad manifest must not leave
  // its bytes behind. The exception passes on unchanged.
  try {
    Bytes secret = takeText(document, "secretValue");
    Bytes notes = takeText(document, "notesValue");
    if (attachmentObject != nullptr) {
      attachmentName = requireString(*attachmentObject, "name", kIntegrityFailure);
    }
    std::optional<VaultAsset> manifest;
    if (auto it = document.find("asset"); it != document.end() && !it->is_null()) manifest = readManifest(*it);
    return OpenedVaultOpaquePackage(std::move(attachmentName), std::move(manifest), std::move(secret), std::move(notes),
                                    std::move(attachment));
  } catch (...) {
    wipeBytes(attachment);
    throw;
  }
}

}  // namespace

std::string toString(VaultOpaquePackageProtocol protocol) {
  return protocol == VaultOpaquePackageProtocol::z7 ? "VaultOpaquePackageProtocol.z7"
                                                    : "VaultOpaquePackageProtocol.legacyPreCutover";
}

// Builds the document whose hash becomes the package reference. Secret, notes and attachment name
// enter as SHA-256 digests and not as text, and empty ones as null. Member names, versions and
// formats are all part of the hashed text, so changing any of them gives the same input a
// different reference.
std::string vaultOpaquePackageReferenceMetadataJson(const VaultOpaquePackageReferenceInput& input) {
  const bool z7 = input.protocol == VaultOpaquePackageProtocol::z7;
  Json attachment = Json::object();
  // The name is trimmed before hashing, so " a.pdf " and "a.pdf" give the same digest; secret and
  // notes are hashed untrimmed.
  attachment["nameSha256"] = optionalSha256(trimVaultText(input.attachmentName));
  attachment["sizeBytes"] = input.attachmentSizeBytes ? Json(*input.attachmentSizeBytes) : Json(nullptr);
  attachment["digestBase64"] = optionalText(input.attachmentDigest);
  Json document = Json::object();
  document["version"] = z7 ? 2 : 1;
  document["kind"] = z7 ? "z7-vault-opaque-package" : "vault-local-opaque-package";
  document["createdAt"] = formatIso8601Utc(input.createdAtUtc);
  document["nonce"] = std::string(input.nonceToken);
  document["secretSha256"] = optionalSha256(input.secretValue);
  document["notesSha256"] = optionalSha256(input.notesValue);
  document["attachment"] = std::move(attachment);
  return writeJson(document);
}

// The prefix plus 64 lower-case hex digits, the form isZ7VaultPackageReference or
// isLegacyVaultPackageReference accepts for the chosen protocol. Equal inputs give equal
// references, so the time and the nonce token are what set apart two packages with the same
// contents.
VaultOpaquePackageMetadata createVaultOpaquePackageMetadata(const VaultOpaquePackageReferenceInput& input) {
  const std::string_view prefix = input.protocol == VaultOpaquePackageProtocol::z7 ? kZ7VaultPackageReferencePrefix
                                                                                   : kLegacyVaultPackageReferencePrefix;
  return {std::string(prefix) + sha256LowerHex(vaultOpaquePackageReferenceMetadataJson(input))};
}

// Takes the input by value so that it can overwrite the protocol without touching the caller's.
VaultOpaquePackageMetadata createZ7VaultOpaquePackageMetadata(VaultOpaquePackageReferenceInput input) {
  input.protocol = VaultOpaquePackageProtocol::z7;
  return createVaultOpaquePackageMetadata(input);
}

// Layout: label, the bytes 0x00 and 0x02, the key id's length as eight big-endian bytes, then the
// key id. A Z7 id of 55 characters gives a length field of seven zero bytes and 0x37, and 43 + 2 +
// 8 + 55 = 108 bytes in all. Sealing and opening both call this, so a package sealed under one key
// id does not authenticate under another, even with the same key bytes.
Bytes vaultOpaquePackageAad(std::string_view keyId) {
  // The label follows from the form of the key id, so the opening side needs no protocol argument
  // to choose the same one.
  const std::string_view label = isZ7PackageKeyId(keyId) ? kZ7PackageAadLabel : kLegacyPackageAadLabel;
  Bytes aad;
  aad.reserve(label.size() + 2 + 8 + keyId.size());
  aad.insert(aad.end(), label.begin(), label.end());
  aad.push_back(0x00);
  aad.push_back(0x02);
  const auto length = static_cast<std::uint64_t>(keyId.size());
  for (int shift = 56; shift >= 0; shift -= 8) aad.push_back(static_cast<std::uint8_t>(length >> shift));
  aad.insert(aad.end(), keyId.begin(), keyId.end());
  return aad;
}

// The first pass measures, the second writes. With the exact size known the buffer is not
// reallocated while it is filled, which would leave a copy of the secret in released memory.
Bytes vaultOpaquePackageCleartext(const VaultOpaquePackageContent& content, std::string_view attachmentName,
                                  std::string_view attachmentDigest) {
  CountingSink counter;
  putCleartext(counter, content, attachmentName, attachmentDigest);
  Bytes out(counter.size);
  BufferSink sink{out};
  try {
    putCleartext(sink, content, attachmentName, attachmentDigest);
    // Running past the end throws inside the sink; this catches the opposite case, which would
    // leave zero bytes after the closing brace.
    if (sink.at != out.size()) throw std::logic_error("vault package cleartext fell short of its count");
  } catch (...) {
    wipeBytes(out);
    throw;
  }
  return out;
}

namespace {

// Gives a large buffer of non-secret bytes back to the allocator now rather
// than at the end of the scope.
void releaseBuffer(Bytes& bytes) { Bytes().swap(bytes); }

// What sealing takes from the caller's thread: the checked arguments, the
// clock's time and the random draws (token, then nonce).
struct SealInputs {
  // The protocol has passed the check against the key id, and the name is the trimmed one;
  // finishSeal relies on both and does not check again.
  VaultOpaquePackageProtocol protocol = VaultOpaquePackageProtocol::legacyPreCutover;
  std::string attachmentName;
  UtcInstant createdAt;
  std::string nonceToken;
  Bytes nonce;
};

// Every refusal of sealing, then the clock and the random source.
SealInputs prepareSeal(const VaultLocalPackageKey& key, const VaultOpaquePackageContent& content, SecureRandom& random,
                       const Clock& clock, VaultOpaquePackageProtocol protocol) {
  // The key id's form and the protocol must agree in both directions: the two checks below refuse
  // a legacy id under z7 and a Z7 id under the legacy protocol.
  const bool z7Key = isZ7PackageKeyId(key.keyId());
  if (protocol == VaultOpaquePackageProtocol::z7 && !z7Key) {
    throw ArgumentError("key", "Z7 packages require a per-package Z7 K_pack.", key.keyId());
  }
  if (protocol == VaultOpaquePackageProtocol::legacyPreCutover && z7Key) {
    throw ArgumentError("key", "Z7 K_pack cannot be used through the legacy package path.", key.keyId());
  }
  // putJsonString copies these bytes unescaped from 0x20 up, so invalid UTF-8 would end up in the
  // JSON text.
  requireUtf8("secretValue", content.secretValue);
  requireUtf8("notesValue", content.notesValue);
  const std::string attachmentName = trimVaultText(content.attachmentName.value_or(""));
  requireUtf8("attachmentName", attachmentName);
  const std::string manifestName =
      content.assetManifest ? trimVaultText(content.assetManifest->attachmentName.value_or("")) : std::string();
  // An absent size counts as 0, and anything below 1 as not declared. With 1000 attachment bytes a
  // manifest size of 1000 passes, 999 is refused, and 0 or none is accepted without a comparison.
  const std::int64_t manifestSize =
      content.assetManifest ? content.assetManifest->attachmentSizeBytes.value_or(0) : std::int64_t{0};
  const ByteView bytes = content.attachmentBytes;
  if (bytes.size() > kVaultAttachmentMaxBytes) {
    throw ArgumentError("attachmentBytes", "Vault attachments cannot exceed 25 MB.");
  }
  if (!bytes.empty() && attachmentName.empty()) {
    throw ArgumentError("attachmentName", "Vault attachment name is required when attachment bytes are present.");
  }
  if (bytes.empty() && !attachmentName.empty()) {
    throw ArgumentError("attachmentName", "Vault attachment bytes are required when an attachment name is present.");
  }
  // From here on the manifest is held to the real attachment: it may stay silent about name and
  // size, but what it states has to match. The name is compared after trimming on both sides.
  if (bytes.empty() && (!manifestName.empty() || manifestSize >= 1)) {
    throw ArgumentError("assetManifest", "Vault asset manifest attachment metadata requires attachment bytes.");
  }
  if (!manifestName.empty() && manifestName != attachmentName) {
    throw ArgumentError("assetManifest.attachmentName",
                        "Vault asset manifest attachment name must match attachment bytes.");
  }
  // manifestSize is at least 1 when the cast is reached, so it cannot turn a negative size into a
  // large unsigned one.
  if (manifestSize >= 1 && static_cast<std::uint64_t>(manifestSize) != bytes.size()) {
    throw ArgumentError("assetManifest.attachmentSizeBytes",
                        "Vault asset manifest attachment size must match attachment bytes.");
  }
  SealInputs inputs;
  inputs.protocol = protocol;
  inputs.attachmentName = attachmentName;
  // value_or evaluates its argument first, so the clock is read even when the content brings its
  // own time.
  inputs.createdAt = content.createdAtUtc.value_or(clock.now());
  // The random source is asked for a token just when the content has none, but for the nonce on
  // each sealing: reusing a nonce under one key would break XChaCha20-Poly1305's protection.
  inputs.nonceToken = content.nonceToken ? *content.nonceToken : z7RandomToken(random);
  inputs.nonce = random.bytes(xchacha20Poly1305NonceLength);
  return inputs;
}

// The digest, the reference, the cleartext, the cipher and the encodings:
// the work on the bytes, using nothing but its arguments.
VaultOpaquePackage finishSeal(const VaultLocalPackageKey& key, const VaultOpaquePackageContent& content,
                              const SealInputs& inputs) {
  const ByteView bytes = content.attachmentBytes;
  const std::string& attachmentName = inputs.attachmentName;
  const UtcInstant createdAt = inputs.createdAt;
  std::string attachmentDigest;
  std::optional<std::int64_t> attachmentSize;
  // Without an attachment the digest stays empty and the size unset, and both appear as null in
  // the reference metadata.
  if (!bytes.empty()) {
    attachmentDigest = base64EncodePadded(sha256(bytes));
    attachmentSize = static_cast<std::int64_t>(bytes.size());
  }
  const VaultOpaquePackageReferenceInput referenceInput{.attachmentName = attachmentName,
                                                        .attachmentDigest = attachmentDigest,
                                                        .attachmentSizeBytes = attachmentSize,
                                                        .createdAtUtc = createdAt,
                                                        .nonceToken = inputs.nonceToken,
                                                        .notesValue = content.notesValue,
                                                        .protocol = inputs.protocol,
                                                        .secretValue = content.secretValue};
  // Built from the same trimmed name, digest, time and token as the rest of the package, so
  // reference and payload describe one sealing.
  VaultOpaquePackageMetadata metadata = createVaultOpaquePackageMetadata(referenceInput);

  Bytes cleartext = vaultOpaquePackageCleartext(content, attachmentName, attachmentDigest);
  // Set up before the encryption, so the cleartext is wiped as well if the cipher or the key
  // access throws.
  WipeOnExit wipeCleartext(cleartext);
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key.secretKeyView(), inputs.nonce, cleartext,
                                                         vaultOpaquePackageAad(key.keyId()));
  // Wiped and given back before the ciphertext's base64 is allocated, so the
  // two large buffers of either side are never held at once with a third.
  wipeBytes(cleartext);
  cleartext.shrink_to_fit();
  OpaqueVaultPayload payload =
      OpaqueVaultPayload::fromSealedBytes({.algorithm = std::string(kVaultOpaquePackageAlgorithm),
                                           .ciphertext = sealed.ciphertext,
                                           .createdAt = createdAt,
                                           .keyId = key.keyId(),
                                           .mac = sealed.tag,
                                           .nonce = inputs.nonce});
  // The payload has been built from the ciphertext by now, so the raw copy need not last until the
  // return.
  releaseBuffer(sealed.ciphertext);
  return VaultOpaquePackage{std::move(metadata), std::move(payload)};
}

// prepareSeal runs as an argument, so its refusals come before any hashing or encryption.
VaultOpaquePackage sealPackage(const VaultLocalPackageKey& key, const VaultOpaquePackageContent& content,
                               SecureRandom& random, const Clock& clock, VaultOpaquePackageProtocol protocol) {
  return finishSeal(key, content, prepareSeal(key, content, random, clock, protocol));
}

// Compares the payload's stated algorithm and key id with what this code and this key can open.
// openPackage calls it outside its try block, though the exception type would pass through there
// as well; the messages tell these two cases apart from the general integrity failure.
void requireOpenableWith(const OpaqueVaultPayload& payload, const VaultLocalPackageKey& key) {
  if (payload.algorithm() != kVaultOpaquePackageAlgorithm) {
    throw VaultOpaquePackageIntegrityException("Unsupported local vault package algorithm.");
  }
  if (payload.keyId() != key.keyId()) throw VaultOpaquePackageIntegrityException("Local vault package key mismatch.");
}

}  // namespace

OpenedVaultOpaquePackage readVaultOpaquePackageCleartext(Bytes& plaintext) {
  // Takes charge of the caller's buffer: its contents are wiped on success as on failure, so the
  // caller must not read them afterwards.
  WipeOnExit wipePlaintext(plaintext);
  std::optional<Json> document;
  // The parsed document's strings are overwritten however the reading ends.
  struct WipeDocument {
    // A reference to the optional, so the destructor sees the document assigned later. This object
    // is declared after the document and is therefore destroyed before it, while the strings still
    // exist.
    std::optional<Json>& document;
    ~WipeDocument() {
      if (document) wipeStrings(*document);
    }
  } wipeDocument{document};
  // The attachment decoded straight from the plaintext, when it was.
  Bytes attachment;
  WipeOnExit wipeAttachment(attachment);
  try {
    // Runs before the parser, so a large attachment in the usual form is not copied into the
    // document as a base64 string first.
    const std::optional<std::size_t> cutLength = takeAttachmentBytes(plaintext, attachment);
    document = tryParseJson(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), cutLength.value_or(plaintext.size())));
    // Wiped as soon as the parser has read it, before the result is examined; this also covers the
    // old symbols behind the cut length.
    wipeBytes(plaintext);
    if (!document) failIntegrity();
    // The pointer tells readCleartext where the attachment is: in the buffer when the cut was
    // made, still in the document when it is null.
    return readCleartext(*document, cutLength ? &attachment : nullptr);
  } catch (const VaultOpaquePackageIntegrityException&) {
    // Integrity failures pass through with their message; any other exception, such as a failed
    // allocation or a type error from the JSON library, becomes the general one, so callers see a
    // single exception type.
    throw;
  } catch (...) {
    failIntegrity();
  }
}

namespace {

// Decodes, decrypts and hands the plaintext on to readVaultOpaquePackageCleartext. The key is read
// inside the try block, so the StateError of a disposed key comes out as an integrity failure,
// unlike in sealing, where it reaches the caller as it is.
OpenedVaultOpaquePackage openPackage(const OpaqueVaultPayload& payload, const VaultLocalPackageKey& key) {
  requireOpenableWith(payload, key);
  Bytes plaintext;
  WipeOnExit wipePlaintext(plaintext);
  try {
    const std::string_view ciphertextText = payload.ciphertextBase64();
    // Length and padding alone give the size of the buffer, before any symbol is decoded; an
    // invalid symbol is found in the decoding below.
    const std::optional<std::size_t> ciphertextLength = base64LenientLengthOfShape(ciphertextText);
    auto nonce = base64DecodeLenient(payload.nonceBase64());
    auto tag = base64DecodeLenient(payload.macBase64());
    // The nonce and tag sizes are fixed by the cipher, so a payload with any other length is
    // refused before the cipher is called.
    if (!ciphertextLength || !nonce || !tag || nonce->size() != xchacha20Poly1305NonceLength ||
        tag->size() != xchacha20Poly1305TagLength) {
      failIntegrity();
    }
    // Not zeroed first: the decoding writes every byte (tens of megabytes),
    // on several threads for a large package.
    std::unique_ptr<std::uint8_t[]> ciphertextBuffer(new std::uint8_t[std::max<std::size_t>(*ciphertextLength, 1)]);
    // The span carries the real length, while the buffer has at least one byte: an empty
    // ciphertext gets a one-byte buffer and a span of 0.
    const std::span<std::uint8_t> ciphertext(ciphertextBuffer.get(), *ciphertextLength);
    if (!base64DecodeLenientInto(ciphertextText, ciphertext)) failIntegrity();
    auto opened = xchacha20Poly1305DecryptDetached(key.secretKeyView(), *nonce, ciphertext, *tag,
                                                   vaultOpaquePackageAad(key.keyId()));
    // The ciphertext is no longer needed, so its buffer goes back before the plaintext is parsed
    // and the attachment decoded.
    ciphertextBuffer.reset();
    if (!opened) failIntegrity();
    // Moved into the outer variable, which the wiping guard declared before the try block watches.
    plaintext = std::move(*opened);
  } catch (const VaultOpaquePackageIntegrityException&) {
    throw;
  } catch (...) {
    failIntegrity();
  }
  return readVaultOpaquePackageCleartext(plaintext);
}

// The key's own copy for a worker, so the caller may dispose its key while
// the work runs. StateError as the key's when it is disposed.
VaultLocalPackageKey copyOfKey(const VaultLocalPackageKey& key) {
  // fromBytes makes a second copy for the new key, so this intermediate one has to be wiped here.
  Bytes bytes = key.copyBytes();
  WipeOnExit wipeBytesCopy(bytes);
  return VaultLocalPackageKey::fromBytes(bytes, key.keyId());
}

// What a worker reads and writes; shared by the awaiting coroutine and the
// pool's thread, which is done with it before the future finishes.
struct SealJob {
  // Optional because a key has no default constructor; it is filled before the job starts, and the
  // worker dereferences it without a test.
  std::optional<VaultLocalPackageKey> key;
  VaultOpaquePackageContent content;
  SealInputs inputs;
  std::optional<VaultOpaquePackage> result;
  std::exception_ptr failure;
};

// Catches everything and stores it, so the awaiting coroutine can rethrow the original exception
// on its own side. Afterwards exactly one of result and failure is set. The shared_ptr is taken by
// value and keeps the job alive for the length of the run.
void runSealJob(std::shared_ptr<SealJob> job) {
  try {
    job->result.emplace(finishSeal(*job->key, job->content, job->inputs));
  } catch (...) {
    job->failure = std::current_exception();
  }
  // Reached on success and on failure alike, so the key copy is wiped when the work ends and not
  // when the last owner lets go of the job.
  job->key->dispose();
}

struct OpenJob {
  // Not a copy: the payload belongs to the caller of openVaultOpaquePackageOnWorker and has to
  // stay alive and unchanged until the worker has finished.
  const OpaqueVaultPayload* payload = nullptr;
  std::optional<VaultLocalPackageKey> key;
  std::optional<OpenedVaultOpaquePackage> result;
  std::exception_ptr failure;
};

void runOpenJob(std::shared_ptr<OpenJob> job) {
  try {
    job->result.emplace(openPackage(*job->payload, *job->key));
  } catch (...) {
    job->failure = std::current_exception();
  }
  job->key->dispose();
}

}  // namespace

// Both coroutines finish their work before they first suspend (they never
// do), so references given to them need only live for the call.
QCoro::Task<VaultOpaquePackage> createVaultOpaquePackage(const VaultLocalPackageKey& key,
                                                         VaultOpaquePackageContent content, SecureRandom& random,
                                                         const Clock& clock, VaultOpaquePackageProtocol protocol) {
  co_return sealPackage(key, content, random, clock, protocol);
}

// Not a coroutine itself: it returns the task of createVaultOpaquePackage with the protocol fixed,
// so a legacy key is refused there.
QCoro::Task<VaultOpaquePackage> createZ7VaultOpaquePackage(const VaultLocalPackageKey& key,
                                                           VaultOpaquePackageContent content, SecureRandom& random,
                                                           const Clock& clock) {
  return createVaultOpaquePackage(key, std::move(content), random, clock, VaultOpaquePackageProtocol::z7);
}

QCoro::Task<OpenedVaultOpaquePackage> openVaultOpaquePackage(const OpaqueVaultPayload& payload,
                                                             const VaultLocalPackageKey& key) {
  co_return openPackage(payload, key);
}

// Everything up to the QtConcurrent::run happens before the first suspension,
// on the caller's thread: the checks, the clock, the random draws and the key
// copy. The worker gets only the job.
QCoro::Task<VaultOpaquePackage> createVaultOpaquePackageOnWorker(const VaultLocalPackageKey& key,
                                                                 VaultOpaquePackageContent content,
                                                                 SecureRandom& random, const Clock& clock,
                                                                 VaultOpaquePackageProtocol protocol) {
  auto job = std::make_shared<SealJob>();
  // Has to come before the content is moved into the job below, since it reads it. A refusal here
  // means that no key copy is made and no thread is started.
  job->inputs = prepareSeal(key, content, random, clock, protocol);
  job->key.emplace(copyOfKey(key));
  job->content = std::move(content);
  QFuture<void> done = QtConcurrent::run(&runSealJob, job);
  // After this point the coroutine uses nothing but the job, so the key, random source and clock
  // references need not outlive the suspension.
  co_await done;
  // Tested first because result is empty when the worker failed.
  if (job->failure) std::rethrow_exception(job->failure);
  co_return std::move(*job->result);
}

QCoro::Task<OpenedVaultOpaquePackage> openVaultOpaquePackageOnWorker(const OpaqueVaultPayload& payload,
                                                                     const VaultLocalPackageKey& key) {
  // The same check runs again in openPackage; doing it here refuses a wrong key or algorithm
  // before a key copy or a worker exists.
  requireOpenableWith(payload, key);
  // A disposed key fails as openVaultOpaquePackage fails with it.
  if (key.isDisposed()) failIntegrity();
  auto job = std::make_shared<OpenJob>();
  // The job keeps the address alone, so unlike the key, which is copied on the next line, the
  // payload must outlive the suspension below.
  job->payload = &payload;
  job->key.emplace(copyOfKey(key));
  QFuture<void> done = QtConcurrent::run(&runOpenJob, job);
  co_await done;
  if (job->failure) std::rethrow_exception(job->failure);
  co_return std::move(*job->result);
}

}  // namespace zelvane
