#include "app/core/crypto/sha256.h"

#include <openssl/evp.h>

#include "app/core/crypto/crypto_support.h"

namespace zelvane {

Bytes sha256(ByteView data) {
  Bytes digest(sha256Length);
  unsigned int length = 0;
  if (EVP_Digest(crypto_support::dataOrEmpty(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != sha256Length) {
    crypto_support::throwOpenSslFailure("SHA-256");
  }
  return digest;
}

}  // namespace zelvane
