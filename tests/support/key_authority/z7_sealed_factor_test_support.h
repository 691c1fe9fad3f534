// The test side of sealed factors: it seals 32 bytes to a recipient key the
// way the Key Authority does (ephemeral P-256 key, ECDH, HKDF-SHA256 salted
// with the digest of the shared label, AES-256-GCM), writing the additional
// data from its own lines; and it records the diagnostic stages that a
// failure observer writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane::test {

struct SealedFactorInputs {
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor;
  std::string ownerId;
  std::string recipientId;
  std::int64_t generation = 1;
  std::string keyReference;
  std::string challengeId;
  std::int64_t expiresAt = 0;
  std::string recipientKeySha256;
};

// The additional data of the inputs, from the test's own lines.
std::string sealedFactorAadOf(const SealedFactorInputs& inputs);

// The factor sealed to `recipient`: its members as the Key Authority sends them.
KeyAuthoritySealedFactor sealFactorForTest(const P256PublicKey& recipient, ByteView plaintext,
                                           const SealedFactorInputs& inputs, SecureRandom& random);

// The bytes of the holder an opening gives, which is disposed afterwards.
QCoro::Task<Bytes> readAndDispose(QCoro::Task<std::unique_ptr<SensitiveBytes>> opening);

// Collects the lines of the sign-in diagnostics while it lives and reads
// back the stage each line names.
class AuthFlowStageCapture {
 public:
  AuthFlowStageCapture();
  ~AuthFlowStageCapture();
  AuthFlowStageCapture(const AuthFlowStageCapture&) = delete;
  AuthFlowStageCapture& operator=(const AuthFlowStageCapture&) = delete;

  // A failure observer of a fresh observation (the current one).
  ZelvaneAuthFlowFailureObserver observer(ZelvaneAuthFlowStage stage = ZelvaneAuthFlowStage::z7RecipientOpen);
  const std::vector<std::string>& lines() const { return *lines_; }
  std::vector<std::string> stages() const;

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  ZelvaneAuthFlowLineWriter previous_;
};

}  // namespace zelvane::test
