/*
 * Passes both calls to the real cryptography unless a test has set a fault or verdict, which then
 * holds until it is cleared.
 */
#include "runner/channels/key_channel_crypto_fake.h"

#include <stdexcept>

namespace zelvane {

Bytes FakeKeyChannelCrypto::digestSha256(ByteView data) {
  if (failSha256_) throw std::runtime_error("injected SHA-256 failure");
  Bytes digest = real_.digestSha256(data);
  if (digestLength_) digest.resize(*digestLength_, 0);
  return digest;
}

Es256Status FakeKeyChannelCrypto::verifyEs256(const P256PublicKey& key, ByteView message, ByteView signature) {
  // Counted before the override, so injected verdicts count too.
  ++verifyCalls_;
  if (es256_) return *es256_;
  return real_.verifyEs256(key, message, signature);
}

}  // namespace zelvane
