/*
 * Hashes with OpenSSL's EVP digests, either one buffer in a single call or a message fed in parts
 * to one context that the stream keeps until it is destroyed.
 */
#include "app/core/crypto/sha256.h"

#include <openssl/evp.h>

#include "app/core/crypto/crypto_support.h"
#include "app/core/errors.h"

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

struct Sha256Stream::Context {
  crypto_support::OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
    crypto_support::throwOpenSslFailure("SHA-256");
  }
}

// Defined here, where Context is complete, because unique_ptr must see the full type to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(ByteView part) {
  if (finished_) throw StateError("SHA-256 stream is finished.");
  // An empty part adds nothing to the digest and its data pointer may be null, so OpenSSL is not
  // called for it.
  if (part.empty()) return;
  if (EVP_DigestUpdate(context_->md.get(), part.data(), part.size()) != 1) {
    crypto_support::throwOpenSslFailure("SHA-256");
  }
}

void Sha256Stream::update(std::string_view part) {
  update(ByteView(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
}

Bytes Sha256Stream::finish() {
  if (finished_) throw StateError("SHA-256 stream is finished.");
  // Set before the final call, so a stream whose finalisation fails is closed as well and never
  // touches the finalised context again.
  finished_ = true;
  Bytes digest(sha256Length);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1 || length != sha256Length) {
    crypto_support::throwOpenSslFailure("SHA-256");
  }
  return digest;
}

}  // namespace zelvane
