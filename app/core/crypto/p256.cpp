/*
 * Keeps P-256 keys as plain bytes and builds OpenSSL key objects from them for the length of one
 * call. Public coordinates enter through fromJwkCoordinates, which admits a point only if
 * publicPkey can build and check a key from it; fromScalar derives the public half and sends it
 * through the same gate. ECDH and ES256 verification rebuild their handles from the stored bytes,
 * so a key that fails to build there is reported as an OpenSSL failure and not as bad input.
 */
#include "app/core/crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include "app/core/base64.h"
#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"

namespace zelvane {

namespace {

using crypto_support::OpenSslHandle;
using PkeyHandle = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyContextHandle = OpenSslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdContextHandle = OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using BignumHandle = OpenSslHandle<BIGNUM, BN_clear_free>;
using BignumContextHandle = OpenSslHandle<BN_CTX, BN_CTX_free>;
using GroupHandle = OpenSslHandle<EC_GROUP, EC_GROUP_free>;
using PointHandle = OpenSslHandle<EC_POINT, EC_POINT_free>;
using ParamBuilderHandle = OpenSslHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsHandle = OpenSslHandle<OSSL_PARAM, OSSL_PARAM_free>;
using SignatureHandle = OpenSslHandle<ECDSA_SIG, ECDSA_SIG_free>;

constexpr char groupName[] = "prime256v1";
// One format byte and two 32-byte coordinates, 65 bytes in all.
constexpr std::size_t uncompressedPointLength = 1 + 2 * p256CoordinateLength;

// Joins the coordinates as they are, so both must already have their full 32 bytes;
// fromJwkCoordinates checks that before it gets here. The leading 0x04 marks an uncompressed
// point.
Bytes uncompressedPoint(ByteView x, ByteView y) {
  Bytes point;
  point.reserve(uncompressedPointLength);
  point.push_back(0x04);
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  return point;
}

// The key of a point, or null when OpenSSL refuses it. EVP_PKEY_fromdata
// decodes the point (refusing coordinates at or above p and points off the
// curve); EVP_PKEY_public_check repeats the curve check and also refuses the
// point at infinity and points outside the prime-order group.
PkeyHandle publicPkey(ByteView x, ByteView y) {
  // `params` below only points into this buffer, so it has to live until EVP_PKEY_fromdata
  // returns.
  Bytes point = uncompressedPoint(x, y);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(groupName), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Failing to set up the context says nothing about the point, so it throws instead of returning
  // null.
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) crypto_support::throwOpenSslFailure("P-256 key");
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    // OpenSSL's error queue belongs to the thread and keeps its entries until cleared; an expected
    // refusal must not leave any behind.
    crypto_support::clearOpenSslErrors();
    return nullptr;
  }
  // Owned from here on, so the refusal and the throw below both free the key.
  PkeyHandle key(raw);
  PkeyContextHandle check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check) crypto_support::throwOpenSslFailure("P-256 key");
  if (EVP_PKEY_public_check(check.get()) != 1) {
    crypto_support::clearOpenSslErrors();
    return nullptr;
  }
  return key;
}

PkeyHandle requirePublicPkey(const P256PublicKey& publicKey) {
  auto key = publicPkey(publicKey.x(), publicKey.y());
  // Only valid points are ever stored in a P256PublicKey.
  if (!key) crypto_support::throwOpenSslFailure("P-256 key");
  return key;
}

// The scalar as a BIGNUM in OpenSSL's secure heap, which is cleared on free.
BignumHandle secretBignum(ByteView scalar) {
  // BN_bin2bn reads big-endian, the byte order of the stored scalar.
  BignumHandle number(BN_secure_new());
  if (!number || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), number.get()) == nullptr) {
    crypto_support::throwOpenSslFailure("P-256 key");
  }
  return number;
}

// Expects the two halves of one key pair and does not compare them. Unlike publicPkey it never
// returns null: both halves were checked when the key was made, so a refusal here throws.
PkeyHandle privatePkey(ByteView scalar, const P256PublicKey& publicKey) {
  BignumHandle d = secretBignum(scalar);
  Bytes point = uncompressedPoint(publicKey.x(), publicKey.y());
  ParamBuilderHandle builder(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to `d` and `point` and copies their contents only in
  // OSSL_PARAM_BLD_to_param, so both must outlive that call.
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    crypto_support::throwOpenSslFailure("P-256 key");
  }
  // The secure BIGNUM puts the scalar's copy in the params' secure block,
  // which OSSL_PARAM_free clears.
  ParamsHandle params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) {
    crypto_support::throwOpenSslFailure("P-256 key");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    crypto_support::throwOpenSslFailure("P-256 key");
  }
  return PkeyHandle(raw);
}

}  // namespace

P256PublicKey P256PublicKey::fromJwkCoordinates(ByteView x, ByteView y) {
  // The lengths come first because the joined point carries no boundary between x and y: 31 and 33
  // bytes would also add up to 65.
  crypto_support::requireLength(x, p256CoordinateLength, "x");
  crypto_support::requireLength(y, p256CoordinateLength, "y");
  if (!publicPkey(x, y)) throw ArgumentError("jwk", "Is not a point on the P-256 curve.");
  return P256PublicKey(Bytes(x.begin(), x.end()), Bytes(y.begin(), y.end()));
}

P256PrivateKey P256PrivateKey::fromScalar(ByteView scalar32) {
  crypto_support::requireLength(scalar32, p256ScalarLength, "scalar");
  GroupHandle group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  BignumContextHandle bnContext(BN_CTX_secure_new());
  if (!group || !bnContext) crypto_support::throwOpenSslFailure("P-256 key");
  BignumHandle d = secretBignum(scalar32);
  // Accepts 1 to n - 1. Zero would give the point at infinity, and a scalar of n or more would
  // repeat the public key of a smaller one.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    throw ArgumentError("scalar", "Is not a valid P-256 private key.");
  }
  PointHandle point(EC_POINT_new(group.get()));
  Bytes encoded(uncompressedPointLength);
  // The scalar sits in the generator's argument and the other point and factor are null, so this
  // computes d·G.
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bnContext.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                         bnContext.get()) != encoded.size()) {
    crypto_support::throwOpenSslFailure("P-256 key");
  }
  // Skips the 0x04 byte, leaving x in bytes 0 to 31 and y in bytes 32 to 63.
  const ByteView coordinates = ByteView(encoded).subspan(1);
  auto publicKey = P256PublicKey::fromJwkCoordinates(coordinates.first(p256CoordinateLength),
                                                     coordinates.subspan(p256CoordinateLength));
  return P256PrivateKey(Bytes(scalar32.begin(), scalar32.end()), std::move(publicKey));
}

P256PrivateKey P256PrivateKey::generate(SecureRandom& random) {
  GroupHandle group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) crypto_support::throwOpenSslFailure("P-256 key");
  Bytes candidate(p256ScalarLength);
  // Clears the buffer on return and also when the random source or OpenSSL throws. fromScalar has
  // made its own copy by then.
  WipeOnExit wipe(candidate);
  // A candidate at or above n has probability about 2^-32; the loop ends.
  for (;;) {
    random.fill(candidate);
    BignumHandle d = secretBignum(candidate);
    // The same range test as in fromScalar, made here first so that an unlucky draw leads to
    // another round and not to an ArgumentError.
    if (!BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) < 0) return fromScalar(candidate);
  }
}

// Moves the scalar in, so the caller's buffer becomes the one the destructor wipes and no second
// copy is left behind.
P256PrivateKey::P256PrivateKey(Bytes scalar, P256PublicKey publicKey)
    : scalar_(std::move(scalar)), publicKey_(std::move(publicKey)) {}

P256PrivateKey::~P256PrivateKey() { wipeBytes(scalar_); }

// Only the scalar leaves `other`; the public key is copied, so publicKey() still answers on the
// moved-from key. The clear() makes the scalar's size 0, which is what p256EcdhSharedSecret tests
// for.
P256PrivateKey::P256PrivateKey(P256PrivateKey&& other) noexcept
    : scalar_(std::move(other.scalar_)), publicKey_(other.publicKey_) {
  other.scalar_.clear();
}

P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&& other) noexcept {
  // Without this test, assigning a key to itself would wipe its own scalar.
  if (this != &other) {
    // The move below may release the old buffer without zeroing it, so it is wiped first.
    wipeBytes(scalar_);
    scalar_ = std::move(other.scalar_);
    other.scalar_.clear();
    publicKey_ = other.publicKey_;
  }
  return *this;
}

Bytes p256EcdhSharedSecret(const P256PrivateKey& privateKey, const P256PublicKey& peerPublicKey) {
  if (privateKey.scalar_.size() != p256ScalarLength) throw StateError("The P-256 private key was moved away.");
  PkeyHandle own = privatePkey(privateKey.scalar_, privateKey.publicKey_);
  PkeyHandle peer = requirePublicPkey(peerPublicKey);
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
    crypto_support::throwOpenSslFailure("P-256 ECDH");
  }
  Bytes secret(p256CoordinateLength);
  // Goes in as the buffer's capacity and comes back as the number of bytes written. Fewer than 32
  // is treated as a failure, so the secret has a fixed length.
  std::size_t length = secret.size();
  if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != p256CoordinateLength) {
    wipeBytes(secret);
    crypto_support::throwOpenSslFailure("P-256 ECDH");
  }
  return secret;
}

bool es256Verify(const P256PublicKey& publicKey, ByteView message, ByteView signature) {
  // Has to come before the parsing, which reads 64 bytes without looking at the size again.
  if (signature.size() != es256SignatureLength) return false;
  SignatureHandle parsed(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On the failure path they still belong
  // to this function and are freed here; BN_free accepts null.
  if (!parsed || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    crypto_support::throwOpenSslFailure("ES256 verification");
  }
  // OpenSSL verifies DER signatures; r and s are re-encoded in their minimal form.
  const int derLength = i2d_ECDSA_SIG(parsed.get(), nullptr);
  if (derLength <= 0) crypto_support::throwOpenSslFailure("ES256 verification");
  // At most 72 bytes: a number whose top bit is set gets a leading zero byte, so each takes up to
  // 2 + 33, plus 2 for the outer header.
  Bytes der(static_cast<std::size_t>(derLength));
  // i2d_ECDSA_SIG advances the pointer it is given, hence a separate cursor.
  std::uint8_t* cursor = der.data();
  if (i2d_ECDSA_SIG(parsed.get(), &cursor) != derLength) crypto_support::throwOpenSslFailure("ES256 verification");

  PkeyHandle key = requirePublicPkey(publicKey);
  MdContextHandle context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    crypto_support::throwOpenSslFailure("ES256 verification");
  }
  // 1 is a valid signature; 0 a wrong one; below 0 a signature OpenSSL could
  // not even check (r or s out of range), which is just as invalid.
  const int result =
      EVP_DigestVerify(context.get(), der.data(), der.size(), crypto_support::dataOrEmpty(message), message.size());
  crypto_support::clearOpenSslErrors();
  return result == 1;
}

// The text is hashed byte for byte, so member order and the absence of spaces are part of the
// result. Each 32-byte coordinate, leading zeros included, becomes 43 characters, which makes the
// text 126 characters long.
std::string p256JwkThumbprintJson(const P256PublicKey& publicKey) {
  return R"({"crv":"P-256","kty":"EC","x":")" + base64UrlEncodeUnpadded(publicKey.x()) + R"(","y":")" +
         base64UrlEncodeUnpadded(publicKey.y()) + R"("})";
}

Bytes p256JwkThumbprint(const P256PublicKey& publicKey) { return sha256(bytesOf(p256JwkThumbprintJson(publicKey))); }

}  // namespace zelvane
