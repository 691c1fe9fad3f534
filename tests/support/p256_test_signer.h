// ES256 signing with a fresh P-256 key, for tests that play the Key Authority
// and must sign receipts. The app itself only verifies ES256; this helper is
// never linked into it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"
#include "app/core/json.h"

namespace zelvane::test {

class P256TestSigner {
 public:
  // A new random key pair (OpenSSL's generator).
  static P256TestSigner generate();
  // The P-256 key of a PEM private key (PKCS#8 or SEC 1); throws
  // std::runtime_error for any other text or key.
  static P256TestSigner fromPrivateKeyPem(std::string_view pem);

  ~P256TestSigner();
  P256TestSigner(P256TestSigner&&) noexcept;
  P256TestSigner& operator=(P256TestSigner&&) noexcept;

  const P256PublicKey& publicKey() const { return publicKey_; }
  // {"kty":"EC","crv":"P-256","x":...,"y":...}
  Json publicJwk() const;
  // The 64-byte ES256 signature (r then s, 32 bytes each) of SHA-256(message).
  Bytes sign(ByteView message) const;

 private:
  struct Key;
  P256TestSigner(std::unique_ptr<Key> key, P256PublicKey publicKey);

  std::unique_ptr<Key> key_;
  P256PublicKey publicKey_;
};

}  // namespace zelvane::test
