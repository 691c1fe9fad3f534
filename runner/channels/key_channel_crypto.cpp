#include "runner/channels/key_channel_crypto.h"

#include <stdexcept>

#include "app/core/crypto/sha256.h"

namespace zelvane {

Bytes OpenSslKeyChannelCrypto::digestSha256(ByteView data) { return sha256(data); }

Es256Status OpenSslKeyChannelCrypto::verifyEs256(const P256PublicKey& key, ByteView message, ByteView signature) {
  try {
    // The wrapper answers false for every signature that does not verify,
    // r or s zero or not below the group order included, as the platform's
    // verifier does.
    return es256Verify(key, message, signature) ? Es256Status::valid : Es256Status::invalidSignature;
  } catch (const std::exception&) {
    return Es256Status::failed;
  }
}

}  // namespace zelvane
