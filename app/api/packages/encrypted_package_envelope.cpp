/*
 * Holds an envelope's fields and checks them at two borders, reading from JSON and writing to it.
 * Both ways run the same validate, which stops at the first broken rule. The costly step, reading
 * the ciphertext text, leaves its result in an object that copies of the envelope share, so a copy
 * written later reuses what an earlier check found. The hash covers the same five values that
 * equality compares and leaves that shared result out.
 */
#include "app/api/packages/encrypted_package_envelope.h"

#include <optional>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64_buffers.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Standard base64 that also takes the URL-safe alphabet, padded to a multiple
// of four characters. Only a text that does not decode is "must be base64.";
// the lengths are checked after a successful decode, the exact one first.
std::optional<std::size_t> decodedLengthOf(const std::string& text) {
  // Read, not decoded: the ciphertext of a large document is tens of
  // megabytes and is checked at every write of the envelope.
  if (text.size() % 4 != 0) return std::nullopt;
  // An empty text gets past the test above, since 0 is a multiple of 4, and counts as 0 bytes, so
  // an empty ciphertext fails as too short and not as bad base64.
  return base64LenientDecodedLength(text);
}

// `decoded` is the length already found, or none when the text does not decode. The nonce comes
// with a required length of 24, so 23 bytes fail there; the ciphertext comes with none and only
// has to reach 16.
void validateBase64Field(const std::string& text, std::string_view fieldName, std::optional<std::size_t> requiredLength,
                         std::size_t minimumLength, std::optional<std::size_t> decoded) {
  if (!decoded) throw ArgumentError(std::string(fieldName), "Encrypted package envelope field must be base64.", text);
  if (requiredLength && *decoded != *requiredLength) {
    throw ArgumentError(
        std::string(fieldName),
        "Encrypted package envelope field must decode to " + std::to_string(*requiredLength) + " bytes.", text);
  }
  if (*decoded < minimumLength) {
    throw ArgumentError(std::string(fieldName), "Encrypted package envelope field is too short.", text);
  }
}

}  // namespace

EncryptedPackageEnvelope::EncryptedPackageEnvelope(Fields fields)
    : version_(fields.version),
      algorithm_(std::move(fields.algorithm)),
      keyId_(std::move(fields.keyId)),
      nonceB64_(std::move(fields.nonceB64)),
      ciphertextB64_(SharedText(std::move(fields.ciphertextB64))),
      ciphertextCheck_(std::make_shared<CiphertextCheck>()) {}

void EncryptedPackageEnvelope::validate() const {
  if (version_ != kEncryptedPackageEnvelopeVersion) {
    throw ArgumentError("version", "Unsupported encrypted package envelope version.", std::to_string(version_));
  }
  if (algorithm_ != kEncryptedPackageEnvelopeAlgorithm) {
    throw ArgumentError("algorithm", "Unsupported encrypted package envelope algorithm.", algorithm_);
  }
  if (keyId_.empty() || containsZelvaneWhitespace(keyId_)) {
    throw ArgumentError("key_id", "Encrypted package envelope token is invalid.", keyId_);
  }
  validateBase64Field(nonceB64_, "nonce_b64", kEncryptedPackageNonceBytes, 1, decodedLengthOf(nonceB64_));
  // The ciphertext is read once for all copies of the envelope.
  std::int64_t known = ciphertextCheck_->decodedLength.load(std::memory_order_acquire);
  if (known == CiphertextCheck::kUnread) {
    // Threads that hold copies may both get here while the result is unread; they read the same
    // text and store the same number, so no lock is needed.
    const std::optional<std::size_t> length = decodedLengthOf(ciphertextB64_.str());
    known = length ? static_cast<std::int64_t>(*length) : CiphertextCheck::kNotBase64;
    ciphertextCheck_->decodedLength.store(known, std::memory_order_release);
  }
  std::optional<std::size_t> decoded;
  // kNotBase64 is negative and leaves `decoded` empty, while 0 is a real length and is passed on.
  if (known >= 0) decoded.emplace(static_cast<std::size_t>(known));
  validateBase64Field(ciphertextB64_.str(), "ciphertext_b64", std::nullopt, kEncryptedPackageMinCiphertextBytes,
                      decoded);
}

EncryptedPackageEnvelope EncryptedPackageEnvelope::fromJson(const Json& json) {
  Fields fields;
  // The readers run before the rules: with version 3 and no nonce_b64, the missing field is what
  // gets reported, as a FormatException.
  fields.version = api::requiredInt(json, "version");
  fields.algorithm = api::requiredString(json, "algorithm");
  fields.keyId = api::requiredString(json, "key_id");
  fields.nonceB64 = api::requiredString(json, "nonce_b64");
  fields.ciphertextB64 = api::requiredString(json, "ciphertext_b64");
  EncryptedPackageEnvelope envelope(std::move(fields));
  envelope.validate();
  return envelope;
}

Json EncryptedPackageEnvelope::toJson() const {
  validate();
  Json json = Json::object();
  json["version"] = version_;
  json["algorithm"] = algorithm_;
  json["key_id"] = keyId_;
  json["nonce_b64"] = nonceB64_;
  json["ciphertext_b64"] = ciphertextB64_.str();
  return json;
}

}  // namespace zelvane

std::size_t std::hash<zelvane::EncryptedPackageEnvelope>::operator()(
    const zelvane::EncryptedPackageEnvelope& envelope) const {
  std::size_t seed = std::hash<std::int64_t>()(envelope.version());
  auto combine = [&seed](const std::string& text) {
    // Mixing in the shifted seed makes the order of the texts count, not just their set.
    seed ^= std::hash<std::string>()(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(envelope.algorithm());
  combine(envelope.keyId());
  combine(envelope.nonceB64());
  combine(envelope.ciphertextB64());
  return seed;
}
