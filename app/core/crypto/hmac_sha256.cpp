#include "app/core/crypto/hmac_sha256.h"

#include <openssl/evp.h>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/sha256.h"

namespace zelvane {

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes mac(sha256Length);
  std::size_t length = 0;
  // OpenSSL's HMAC treats a null key as "keep the previous key", so an empty
  // key is passed as a valid pointer with length zero.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, crypto_support::dataOrEmpty(key), key.size(),
                crypto_support::dataOrEmpty(data), data.size(), mac.data(), mac.size(), &length) == nullptr ||
      length != sha256Length) {
    crypto_support::throwOpenSslFailure("HMAC-SHA256");
  }
  return mac;
}

}  // namespace zelvane
