#include "app/records/offline/opaque_vault_payload.h"

#include <optional>

#include "app/core/base64_buffers.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/records/record_hash.h"

namespace zelvane {
namespace {

constexpr char kNotJson[] = "Offline payload is not valid JSON.";
constexpr char kNotObject[] = "Offline payload must be a JSON object.";
constexpr char kInvalidDate[] = "Invalid date format";

void requireMetadataToken(const char* name, const std::string& value) {
  if (!isOfflineMetadataToken(value)) throw ArgumentError(name, "Must be a non-empty metadata token.", value);
}

void requireEncryptedBytes(const char* name, const std::string& value, std::size_t minimum) {
  // Checked without decoding: a package's ciphertext runs to tens of MiB.
  std::optional<std::size_t> length = base64LenientDecodedLength(value);
  if (!length) throw ArgumentError(name, "Must be base64 encoded encrypted bytes.", value);
  if (*length < minimum) throw ArgumentError(name, "Encrypted payload is too short.", value);
}

void requireLength(const char* name, ByteView bytes, const std::string& encoded, std::size_t minimum) {
  if (bytes.size() < minimum) throw ArgumentError(name, "Encrypted payload is too short.", encoded);
}

std::string payloadString(const Json& object, const char* name) {
  return requireString(object, name, std::string("Offline payload field \"") + name + "\" must be a string.");
}

}  // namespace

bool isOfflineMetadataToken(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == ':' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

OpaqueVaultPayload OpaqueVaultPayload::fromEncryptedEnvelope(Envelope envelope) {
  if (envelope.version != kOpaqueVaultPayloadVersion) {
    throw ArgumentError("version", "Unsupported payload version.", std::to_string(envelope.version));
  }
  requireMetadataToken("algorithm", envelope.algorithm);
  requireMetadataToken("keyId", envelope.keyId);
  requireEncryptedBytes("ciphertextBase64", envelope.ciphertextBase64, kOpaqueVaultPayloadMinCiphertextBytes);
  requireEncryptedBytes("nonceBase64", envelope.nonceBase64, kOpaqueVaultPayloadMinNonceBytes);
  requireEncryptedBytes("macBase64", envelope.macBase64, kOpaqueVaultPayloadMinMacBytes);
  OpaqueVaultPayload payload;
  payload.version_ = envelope.version;
  payload.algorithm_ = std::move(envelope.algorithm);
  payload.ciphertextBase64_ = SharedText(std::move(envelope.ciphertextBase64));
  payload.nonceBase64_ = std::move(envelope.nonceBase64);
  payload.macBase64_ = std::move(envelope.macBase64);
  payload.keyId_ = std::move(envelope.keyId);
  payload.createdAt_ = envelope.createdAt;  // a UtcInstant is always UTC
  return payload;
}

OpaqueVaultPayload OpaqueVaultPayload::fromSealedBytes(const SealedBytes& sealed) {
  if (sealed.version != kOpaqueVaultPayloadVersion) {
    throw ArgumentError("version", "Unsupported payload version.", std::to_string(sealed.version));
  }
  requireMetadataToken("algorithm", sealed.algorithm);
  requireMetadataToken("keyId", sealed.keyId);
  OpaqueVaultPayload payload;
  payload.ciphertextBase64_ = SharedText(base64EncodePaddedSized(sealed.ciphertext));
  requireLength("ciphertextBase64", sealed.ciphertext, payload.ciphertextBase64_.str(),
                kOpaqueVaultPayloadMinCiphertextBytes);
  payload.nonceBase64_ = base64EncodePaddedSized(sealed.nonce);
  requireLength("nonceBase64", sealed.nonce, payload.nonceBase64_, kOpaqueVaultPayloadMinNonceBytes);
  payload.macBase64_ = base64EncodePaddedSized(sealed.mac);
  requireLength("macBase64", sealed.mac, payload.macBase64_, kOpaqueVaultPayloadMinMacBytes);
  payload.version_ = sealed.version;
  payload.algorithm_ = sealed.algorithm;
  payload.keyId_ = sealed.keyId;
  payload.createdAt_ = sealed.createdAt;
  return payload;
}

OpaqueVaultPayload OpaqueVaultPayload::fromStorageJson(std::string_view text) {
  Json object = parseJson(text, kNotJson);
  requireObject(object, kNotObject);
  Envelope envelope;
  envelope.version = requireInteger(object, "version", "Offline payload field \"version\" must be an integer.");
  envelope.algorithm = payloadString(object, "algorithm");
  envelope.ciphertextBase64 = payloadString(object, "ciphertextBase64");
  envelope.nonceBase64 = payloadString(object, "nonceBase64");
  envelope.macBase64 = payloadString(object, "macBase64");
  envelope.keyId = payloadString(object, "keyId");
  std::string createdAt = payloadString(object, "createdAt");
  // Any ISO 8601 date-time the platform reads: an offset is converted, a text
  // without a zone is local time.
  std::optional<UtcInstant> instant = parseIso8601(createdAt, {.allowLocalTime = true});
  if (!instant) throw FormatException(kInvalidDate);
  envelope.createdAt = *instant;
  return fromEncryptedEnvelope(std::move(envelope));
}

std::string OpaqueVaultPayload::toStorageJson() const {
  Json object = Json::object();
  object["version"] = version_;
  object["algorithm"] = algorithm_;
  object["ciphertextBase64"] = "";
  object["nonceBase64"] = nonceBase64_;
  object["macBase64"] = macBase64_;
  object["keyId"] = keyId_;
  object["createdAt"] = formatIso8601Utc(createdAt_);
  // The ciphertext runs to tens of megabytes: copied once, into the text.
  return writeJsonWithText(object, "ciphertextBase64", ciphertextBase64_.str());
}

}  // namespace zelvane

std::size_t std::hash<zelvane::OpaqueVaultPayload>::operator()(const zelvane::OpaqueVaultPayload& payload) const {
  return zelvane::RecordHasher()
      .add(payload.version())
      .add(payload.algorithm())
      .add(payload.ciphertextBase64())
      .add(payload.nonceBase64())
      .add(payload.macBase64())
      .add(payload.keyId())
      .add(payload.createdAt())
      .value();
}
