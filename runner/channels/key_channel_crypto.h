// The cryptography the runner's key channels ask of the platform: SHA-256 and
// the check of an ES256 signature. Everything else of the channels' codecs is
// the runner's own code.
#pragma once

#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"

namespace zelvane {

// The platform's verdict on one ES256 signature.
enum class Es256Status {
  valid,
  invalidSignature,  // a well-formed signature that does not verify
  unavailable,       // the platform's ECDSA P-256 provider cannot be opened
  failed,            // any other failure of the platform
};

class KeyChannelCrypto {
 public:
  virtual ~KeyChannelCrypto() = default;
  // The 32-byte SHA-256 digest of the bytes. Throws std::runtime_error when
  // the platform cannot give it.
  virtual Bytes digestSha256(ByteView data) = 0;
  // Checks the 64-byte signature (r then s, big-endian) over the SHA-256
  // digest of the message under the key.
  virtual Es256Status verifyEs256(const P256PublicKey& key, ByteView message, ByteView signature) = 0;
};

// The platform's cryptography on Linux: OpenSSL through the app's crypto wrappers.
class OpenSslKeyChannelCrypto final : public KeyChannelCrypto {
 public:
  Bytes digestSha256(ByteView data) override;
  Es256Status verifyEs256(const P256PublicKey& key, ByteView message, ByteView signature) override;
};

}  // namespace zelvane
