// The Ed25519 device proof of a Key Authority request: the input it binds,
// the eighteen-line transcript, the signer that makes it and the checks made
// on a proof before the request leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_enums.h"

namespace zelvane {

struct KeyAuthorityDeviceProofInput {
  std::string action;
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  std::int64_t authorityGeneration = 0;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::onboarding;
  std::string bodySha256;
  std::string bearerTokenSha256;
};

struct KeyAuthorityDeviceProof {
  std::string keyId;
  std::int64_t generation = 0;
  std::int64_t createdAt = 0;
  std::string nonce;
  std::string bodySha256;
  std::string signature;
};

// Throws KeyAuthorityProtocolException for an input the proof rules refuse.
void validateKeyAuthorityProofInput(const KeyAuthorityDeviceProofInput& input);

// The transcript text (eighteen lines, each ending in a line feed).
std::string buildKeyAuthorityRequestProofTranscript(const KeyAuthorityDeviceProofInput& input, const std::string& nonce,
                                                    std::int64_t timestamp);

// The checks a posting path makes on a proof before it sends it: forms, the
// request's device, generation and body digest, and createdAt within 300 s
// of now either way.
void validateKeyAuthorityDeviceProof(const KeyAuthorityDeviceProof& proof, const std::string& bodySha256,
                                     std::int64_t deviceGeneration, const std::string& deviceId, UtcInstant now);

class KeyAuthorityDeviceProofSigner {
 public:
  virtual ~KeyAuthorityDeviceProofSigner() = default;
  virtual QCoro::Task<KeyAuthorityDeviceProof> sign(KeyAuthorityDeviceProofInput input) = 0;
};

// Signs through a callback (in the app: the device key store's signActive).
// The callback gets the transcript bytes in a buffer of the signer's own,
// zero-filled once the callback is done, whatever its outcome. The clock, the
// random source and the signer must outlive every signing.
class CallbackKeyAuthorityDeviceProofSigner final : public KeyAuthorityDeviceProofSigner {
 public:
  using Callback = std::function<QCoro::Task<std::string>(std::shared_ptr<Bytes> transcriptBytes)>;

  CallbackKeyAuthorityDeviceProofSigner(std::string keyId, std::int64_t generation, Callback callback,
                                        const Clock& clock, SecureRandom& random);

  QCoro::Task<KeyAuthorityDeviceProof> sign(KeyAuthorityDeviceProofInput input) override;

 private:
  std::string keyId_;
  std::int64_t generation_;
  Callback callback_;
  const Clock& clock_;
  SecureRandom& random_;
};

}  // namespace zelvane
