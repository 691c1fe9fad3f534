// The key channels' cryptography for tests: the real one, with failures and
// verdicts injected on demand.
#pragma once

#include <optional>

#include "runner/channels/key_channel_crypto.h"

namespace zelvane {

class FakeKeyChannelCrypto final : public KeyChannelCrypto {
 public:
  Bytes digestSha256(ByteView data) override;
  Es256Status verifyEs256(const P256PublicKey& key, ByteView message, ByteView signature) override;

  void failSha256(bool fail) { failSha256_ = fail; }
  // A digest of another length than 32 bytes.
  void overrideDigestLength(std::optional<std::size_t> length) { digestLength_ = length; }
  // The verdict verifyEs256 gives instead of the real one.
  void overrideEs256(std::optional<Es256Status> status) { es256_ = status; }
  int verifyCalls() const { return verifyCalls_; }

 private:
  OpenSslKeyChannelCrypto real_;
  bool failSha256_ = false;
  std::optional<std::size_t> digestLength_;
  std::optional<Es256Status> es256_;
  int verifyCalls_ = 0;
};

}  // namespace zelvane
