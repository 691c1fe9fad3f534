// The ciphertext of one encrypted package as it travels to the server and
// sits in the outbox: XChaCha20-Poly1305 under the package key `keyId`, the
// nonce and the ciphertext (tag included) in padded standard base64.
//
// Construction does not check anything; `toJson` and `fromJson` do, so an
// envelope that breaks a rule can be held but never written or read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/json.h"
#include "app/core/shared_text.h"

namespace zelvane {

inline constexpr std::int64_t kEncryptedPackageEnvelopeVersion = 2;
inline constexpr std::string_view kEncryptedPackageEnvelopeAlgorithm = "xchacha20poly1305";
inline constexpr std::size_t kEncryptedPackageNonceBytes = 24;
inline constexpr std::size_t kEncryptedPackageMinCiphertextBytes = 16;

class EncryptedPackageEnvelope {
 public:
  // Named values: EncryptedPackageEnvelope({.keyId = k, .nonceB64 = n,
  // .ciphertextB64 = c}). Inside a coroutine, name the aggregate before a
  // co_await expression (see CONTRIBUTING.md).
  struct Fields {
    std::int64_t version = kEncryptedPackageEnvelopeVersion;
    std::string algorithm = std::string(kEncryptedPackageEnvelopeAlgorithm);
    std::string keyId{};
    std::string nonceB64{};
    std::string ciphertextB64{};
  };

  explicit EncryptedPackageEnvelope(Fields fields);

  // Reads "version" (required integer) and "algorithm", "key_id", "nonce_b64",
  // "ciphertext_b64" (required non-empty texts) with the API field readers,
  // then checks the envelope rules. Other members are ignored.
  static EncryptedPackageEnvelope fromJson(const Json& json);

  // {"version":2,"algorithm":…,"key_id":…,"nonce_b64":…,"ciphertext_b64":…},
  // after the envelope rules hold. Rule failures are ArgumentError(field
  // name, message, offending value), checked in the order version,
  // algorithm, key_id, nonce_b64, ciphertext_b64:
  //   "Unsupported encrypted package envelope version."
  //   "Unsupported encrypted package envelope algorithm."
  //   "Encrypted package envelope token is invalid."          (empty or white space)
  //   "Encrypted package envelope field must be base64."
  //   "Encrypted package envelope field must decode to 24 bytes."  (nonce)
  //   "Encrypted package envelope field is too short."        (ciphertext under 16 bytes)
  Json toJson() const;

  std::int64_t version() const { return version_; }
  const std::string& algorithm() const { return algorithm_; }
  const std::string& keyId() const { return keyId_; }
  const std::string& nonceB64() const { return nonceB64_; }
  const std::string& ciphertextB64() const { return ciphertextB64_.str(); }

  // By value; what was learnt of the ciphertext is not part of it.
  bool operator==(const EncryptedPackageEnvelope& other) const {
    return version_ == other.version_ && algorithm_ == other.algorithm_ && keyId_ == other.keyId_ &&
           nonceB64_ == other.nonceB64_ && ciphertextB64_ == other.ciphertextB64_;
  }

 private:
  void validate() const;

  // What a read of the ciphertext text found, kept for the envelope's copies
  // (they share the text): tens of megabytes need reading only once.
  struct CiphertextCheck {
    static constexpr std::int64_t kUnread = -2;
    static constexpr std::int64_t kNotBase64 = -1;
    std::atomic<std::int64_t> decodedLength{kUnread};
  };

  std::int64_t version_;
  std::string algorithm_;
  std::string keyId_;
  std::string nonceB64_;
  // Shared by the envelope's copies (see app/core/shared_text.h).
  SharedText ciphertextB64_;
  std::shared_ptr<CiphertextCheck> ciphertextCheck_;
};

}  // namespace zelvane

template <>
struct std::hash<zelvane::EncryptedPackageEnvelope> {
  std::size_t operator()(const zelvane::EncryptedPackageEnvelope& envelope) const;
};
