// Plan items and one-shot Share B generators for tests of the Key Authority
// check-in run: each index gives its own ids, digests and Share B bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run.h"

namespace zelvane::test {

// A UUID of the id family (1 child operation, 2 child idempotency key,
// 3 material, 4 stable pack, 5 beneficiary) for the plan index.
inline std::string z7RunItemId(int family, int index) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", 0x7c000000 + family, index);
  return text;
}

inline std::string z7RunDigestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }
inline std::string z7RunDigestOf(const std::string& label) { return z7RunDigestOf(bytesOf(label)); }

inline Bytes z7RunShareB(int index) { return Bytes(32, static_cast<std::uint8_t>(0xb0 + index)); }

inline ZelvaneZ7PrepareHeartbeatDeathShareItem z7RunPlanItem(int index) {
  const std::string n = std::to_string(index);
  const Bytes envelope(49 + index, static_cast<std::uint8_t>(index));
  const std::string beneficiaryKey = z7RunDigestOf("beneficiaryKey" + n);
  ZelvaneZ7DeathShareARegistration shareA({
      .materialGeneration = 3,
      .timeLockRound = 657413,
      .timeLockNotBefore = UtcInstant::fromMilliseconds(1'700'000'000'123),
      .timeLockCiphertextBase64Url = base64UrlEncodeUnpadded(Bytes(64, 0x71)),
      .beneficiaryPackWrapContextSha256 = z7RunDigestOf("wrapContext" + n),
      .beneficiaryPackWrapCiphertextBase64Url = base64UrlEncodeUnpadded(Bytes(49, 0x72)),
      .beneficiaryKeyCommitmentSha256 = beneficiaryKey,
  });
  return ZelvaneZ7PrepareHeartbeatDeathShareItem({
      .childOperationId = z7RunItemId(1, index),
      .childIdempotencyKey = z7RunItemId(2, index),
      .materialId = z7RunItemId(3, index),
      .stablePackId = z7RunItemId(4, index),
      .beneficiaryId = z7RunItemId(5, index),
      .stablePackRootSha256 = z7RunDigestOf("root" + n),
      .stablePackByteSize = 4096 + index,
      .z7PackKeyEnvelopeSha256 = z7RunDigestOf(envelope),
      .shareBCommitmentSha256 = z7RunDigestOf(z7RunShareB(index)),
      .beneficiaryKeyCommitmentSha256 = beneficiaryKey,
      .packEnvelopeRegistration =
          ZelvaneZ7PackEnvelopeRegistration(z7RunDigestOf("envelopeContext" + n), base64UrlEncodeUnpadded(envelope)),
      .deathShareARegistration = shareA,
  });
}

// Hands out its buffer once; the test keeps a view of it to see the wipe.
class OnceShareB final : public Z7HeartbeatShareBGenerator {
 public:
  explicit OnceShareB(Bytes bytes) : bytes_(std::make_shared<Bytes>(std::move(bytes))) {}
  std::shared_ptr<Bytes> takeShareB() override {
    if (taken_) throw StateError(kZ7HeartbeatShareBConsumed);
    taken_ = true;
    return bytes_;
  }
  const Bytes& bytes() const { return *bytes_; }
  bool taken() const { return taken_; }
  bool wiped() const {
    for (auto b : *bytes_) {
      if (b != 0) return false;
    }
    return true;
  }

 private:
  std::shared_ptr<Bytes> bytes_;
  bool taken_ = false;
};

}  // namespace zelvane::test
