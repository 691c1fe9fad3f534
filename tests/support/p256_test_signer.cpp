/*
 * Makes P-256 key pairs with OpenSSL and signs with them. Both factories put the private key in a
 * Key holder, read the public x and y back out of it and build the P256PublicKey from those, so
 * the two halves of a signer belong together. publicJwk works from the public half alone, while
 * sign needs the private one. A failed OpenSSL call ends in check, which throws
 * std::runtime_error.
 */
#include "tests/support/p256_test_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>

#include "app/core/base64.h"

namespace zelvane::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("P-256 test signer: ") + what);
}

// Returns the coordinate at a fixed width: BN_bn2binpad pads with leading zeros, so a value that
// needs only 31 bytes still fills p256CoordinateLength. OpenSSL allocates the number because value
// starts null, and it is freed before the second check can throw.
Bytes coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  check(EVP_PKEY_get_bn_param(key, name, &value) == 1, "reading the public point");
  Bytes out(p256CoordinateLength);
  const int written = BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
  BN_free(value);
  check(written == static_cast<int>(out.size()), "encoding a coordinate");
  return out;
}

}  // namespace

// Owns the OpenSSL key, so a check that throws halfway through a factory still frees it.
struct P256TestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() {
    if (pkey) EVP_PKEY_free(pkey);
  }
};

P256TestSigner::P256TestSigner(std::unique_ptr<Key> key, P256PublicKey publicKey)
    : key_(std::move(key)), publicKey_(std::move(publicKey)) {}
// The destructor and the moves are defaulted here, below the definition of Key, because unique_ptr
// must see the complete type to delete it.
P256TestSigner::~P256TestSigner() = default;
P256TestSigner::P256TestSigner(P256TestSigner&&) noexcept = default;
P256TestSigner& P256TestSigner::operator=(P256TestSigner&&) noexcept = default;

P256TestSigner P256TestSigner::generate() {
  auto key = std::make_unique<Key>();
  key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key->pkey != nullptr, "generating a key");
  auto publicKey = P256PublicKey::fromJwkCoordinates(coordinate(key->pkey, OSSL_PKEY_PARAM_EC_PUB_X),
                                                     coordinate(key->pkey, OSSL_PKEY_PARAM_EC_PUB_Y));
  return P256TestSigner(std::move(key), std::move(publicKey));
}

P256TestSigner P256TestSigner::fromPrivateKeyPem(std::string_view pem) {
  BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  check(input != nullptr, "reading the PEM text");
  auto key = std::make_unique<Key>();
  key->pkey = PEM_read_bio_PrivateKey(input, nullptr, nullptr, nullptr);
  BIO_free(input);
  check(key->pkey != nullptr, "the text holds no PEM private key");
  char group[32] = {};
  std::size_t groupLength = 0;
  // The group name is read only once the key is known to be EC. OpenSSL reports the curve as
  // prime256v1, although generate asks for it as P-256.
  check(EVP_PKEY_is_a(key->pkey, "EC") == 1 &&
            EVP_PKEY_get_utf8_string_param(key->pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) ==
                1 &&
            std::string_view(group, groupLength) == "prime256v1",
        "the PEM key is not a P-256 key");
  auto publicKey = P256PublicKey::fromJwkCoordinates(coordinate(key->pkey, OSSL_PKEY_PARAM_EC_PUB_X),
                                                     coordinate(key->pkey, OSSL_PKEY_PARAM_EC_PUB_Y));
  return P256TestSigner(std::move(key), std::move(publicKey));
}

Json P256TestSigner::publicJwk() const {
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = base64UrlEncodeUnpadded(publicKey_.x());
  jwk["y"] = base64UrlEncodeUnpadded(publicKey_.y());
  return jwk;
}

Bytes P256TestSigner::sign(ByteView message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  check(context != nullptr, "allocating a digest context");
  std::size_t derLength = 0;
  Bytes der;
  bool ok = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(context, nullptr, &derLength, message.data(), message.size()) == 1;
  if (ok) {
    der.resize(derLength);
    ok = EVP_DigestSign(context, der.data(), &derLength, message.data(), message.size()) == 1;
    der.resize(derLength);
  }
  // Errors are gathered in ok up to here so that the context is freed before check throws; the
  // signature below is handled the same way.
  EVP_MD_CTX_free(context);
  check(ok, "signing");

  const unsigned char* cursor = der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  check(signature != nullptr, "reading the DER signature");
  const BIGNUM* r = ECDSA_SIG_get0_r(signature);
  const BIGNUM* s = ECDSA_SIG_get0_s(signature);
  Bytes raw(es256SignatureLength);
  // DER drops leading zeros, while the raw form has fixed halves: an r of 31 bytes becomes one
  // zero byte and then r, and s still starts at byte 32. Both numbers belong to signature, so it
  // is freed only after they are copied.
  ok = BN_bn2binpad(r, raw.data(), 32) == 32 && BN_bn2binpad(s, raw.data() + 32, 32) == 32;
  ECDSA_SIG_free(signature);
  check(ok, "encoding r and s");
  return raw;
}

}  // namespace zelvane::test
