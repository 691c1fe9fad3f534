/*
 * Derives key material with OpenSSL's HKDF: it checks the lengths, fetches the algorithm,
 * describes the inputs in a parameter array and runs the derivation once. The handles free the
 * OpenSSL objects on each way out, including the exceptions.
 */
#include "app/core/crypto/hkdf_sha256.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

using KdfHandle = crypto_support::OpenSslHandle<EVP_KDF, EVP_KDF_free>;
using KdfContextHandle = crypto_support::OpenSslHandle<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// OSSL_PARAM constructors take non-const pointers even for inputs; the derivation only reads them.
// An empty view still gives a non-null pointer, which an empty `ikm` relies on.
void* mutableData(ByteView bytes) { return const_cast<std::uint8_t*>(crypto_support::dataOrEmpty(bytes)); }

}  // namespace

Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > hkdfSha256MaxLength) {
    throw ArgumentError("length", "Must be between 1 and " + std::to_string(hkdfSha256MaxLength) + ", got " +
                                      std::to_string(length) + ".");
  }
  if (info.size() > hkdfSha256MaxInfoLength) {
    throw ArgumentError("info", "Must be at most " + std::to_string(hkdfSha256MaxInfoLength) + " bytes, got " +
                                    std::to_string(info.size()) + ".");
  }
  KdfHandle kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) crypto_support::throwOpenSslFailure("HKDF-SHA256");
  KdfContextHandle context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) crypto_support::throwOpenSslFailure("HKDF-SHA256");

  // A writable array, since the constructor takes a char*. The length of 0 passed with it makes
  // OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker, which fills the array exactly; another
  // parameter needs a larger one.
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(ikm), ikm.size());
  // Without a salt parameter OpenSSL uses the RFC's default salt.
  if (!salt.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
  }
  if (!info.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
  }
  // OpenSSL reads the array up to this marker. With neither salt nor info it lands at index 2, and
  // the remaining slots are not read.
  params[count] = OSSL_PARAM_construct_end();

  Bytes okm(length);
  if (EVP_KDF_derive(context.get(), okm.data(), okm.size(), params) != 1) {
    // A failed derivation may have written part of the output, so it is wiped before the exception
    // leaves.
    wipeBytes(okm);
    crypto_support::throwOpenSslFailure("HKDF-SHA256");
  }
  return okm;
}

}  // namespace zelvane
