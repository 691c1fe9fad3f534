// The encrypted draft of one vault package as the device keeps it until the
// server has the package: ciphertext, nonce and tag (base64), the id of the
// key that encrypted it, the algorithm and the creation time. It never holds
// plaintext or keys, and refuses anything that does not look like encrypted
// bytes or stable metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/shared_text.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::int64_t kOpaqueVaultPayloadVersion = 1;
inline constexpr std::size_t kOpaqueVaultPayloadMinCiphertextBytes = 16;
inline constexpr std::size_t kOpaqueVaultPayloadMinNonceBytes = 12;
inline constexpr std::size_t kOpaqueVaultPayloadMinMacBytes = 16;

// True when `value` is one or more of A-Z a-z 0-9 . _ : - and nothing else.
bool isOfflineMetadataToken(std::string_view value);

class OpaqueVaultPayload {
 public:
  // Named values for fromEncryptedEnvelope, e.g. {.algorithm = "xchacha20poly1305", ...}.
  // Inside a coroutine, name the aggregate before a co_await expression.
  struct Envelope {
    std::string algorithm{};
    std::string ciphertextBase64{};
    UtcInstant createdAt{};
    std::string keyId{};
    std::string macBase64{};
    std::string nonceBase64{};
    std::int64_t version = kOpaqueVaultPayloadVersion;
  };

  // Checks, in this order, each an ArgumentError naming the field and carrying
  // the value: version 1 ("Unsupported payload version."); algorithm and key
  // id metadata tokens ("Must be a non-empty metadata token."); ciphertext,
  // nonce and tag each decode as base64 ("Must be base64 encoded encrypted
  // bytes.") to at least 16, 12 and 16 bytes ("Encrypted payload is too short.").
  static OpaqueVaultPayload fromEncryptedEnvelope(Envelope envelope);

  // Freshly sealed bytes, for fromSealedBytes. The views need only live for
  // the call. Inside a coroutine, name the aggregate before a co_await.
  struct SealedBytes {
    std::string algorithm{};
    ByteView ciphertext{};
    UtcInstant createdAt{};
    std::string keyId{};
    ByteView mac{};
    ByteView nonce{};
    std::int64_t version = kOpaqueVaultPayloadVersion;
  };

  // The payload fromEncryptedEnvelope makes of the padded standard base64 of
  // the bytes, with the same checks in the same order and the same errors
  // (the encoded text as the value); the large ciphertext is encoded once,
  // into its field, and not read back.
  static OpaqueVaultPayload fromSealedBytes(const SealedBytes& sealed);

  // Reads the storage text. FormatExceptions: not JSON, "Offline payload must
  // be a JSON object.", "Offline payload field \"version\" must be an
  // integer.", "Offline payload field \"<name>\" must be a string." (algorithm,
  // ciphertextBase64, nonceBase64, macBase64, keyId, createdAt in this order),
  // or a createdAt that is not an ISO 8601 date-time; then the envelope checks.
  // Members other than the seven are ignored.
  static OpaqueVaultPayload fromStorageJson(std::string_view text);

  // Compact {"version":1,"algorithm":…,"ciphertextBase64":…,"nonceBase64":…,
  // "macBase64":…,"keyId":…,"createdAt":"2025-03-01T10:20:30.123Z"}.
  std::string toStorageJson() const;

  std::int64_t version() const { return version_; }
  const std::string& algorithm() const { return algorithm_; }
  const std::string& ciphertextBase64() const { return ciphertextBase64_.str(); }
  const std::string& nonceBase64() const { return nonceBase64_; }
  const std::string& macBase64() const { return macBase64_; }
  const std::string& keyId() const { return keyId_; }
  UtcInstant createdAt() const { return createdAt_; }

  bool operator==(const OpaqueVaultPayload&) const = default;

 private:
  OpaqueVaultPayload() = default;

  std::int64_t version_ = kOpaqueVaultPayloadVersion;
  std::string algorithm_;
  // Shared by the payload's copies (see app/core/shared_text.h).
  SharedText ciphertextBase64_;
  std::string nonceBase64_;
  std::string macBase64_;
  std::string keyId_;
  UtcInstant createdAt_;
};

}  // namespace zelvane

template <>
struct std::hash<zelvane::OpaqueVaultPayload> {
  std::size_t operator()(const zelvane::OpaqueVaultPayload& payload) const;
};
