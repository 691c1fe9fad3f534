// The current-key proof of a password re-key or level-1 re-key: the rekey
// key's signature over a 32-line transcript binding the Key Authority
// operation to the current and the candidate owner-key state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/vault_crypto/owner_key/z7_rekey_key.h"

namespace zelvane {

enum class Z7RekeyProofPurpose { passwordRekey, level1Rekey };
enum class Z7RekeyProofStepUpPolicy { mfaAal2, deviceEmailRecent };

// "password-rekey", "level1-rekey"; "mfa-aal2", "device-email-recent".
std::string_view wireValue(Z7RekeyProofPurpose purpose);
std::string_view wireValue(Z7RekeyProofStepUpPolicy policy);
// "Z7RekeyProofPurpose.<member>", "Z7RekeyProofStepUpPolicy.<member>".
std::string textForm(Z7RekeyProofPurpose purpose);
std::string textForm(Z7RekeyProofStepUpPolicy policy);

struct Z7RekeyProofBinding {
  Z7RekeyProofPurpose purpose = Z7RekeyProofPurpose::passwordRekey;
  std::string challengeId;
  std::string challengeNonce;
  std::int64_t issuedAt = 0;
  std::int64_t expiresAt = 0;
  std::string ownerId;
  std::string deviceId;
  std::string clientInstallId;
  std::int64_t deviceGeneration = 0;
  std::string operationId;
  std::string idempotencyKey;
  std::string authIssuerSha256;
  std::string z2ProofSha256;
  Z7RekeyProofStepUpPolicy stepUpPolicy = Z7RekeyProofStepUpPolicy::mfaAal2;
  std::int64_t currentGeneration = 0;
  std::string currentVerifierSha256;
  std::string currentWrapperSha256;
  std::string currentPackageRootSha256;
  std::int64_t expectedCasGeneration = 0;
  std::int64_t candidateGeneration = 0;
  std::string candidateFactorCommitmentSha256;
  std::string candidateWrapperSha256;
  std::string candidateKdfSha256;
  std::string candidateVerifierSha256;
  std::string candidatePackageRootSha256;
  std::string authIntentSha256;
  std::string deathMaterialRootSha256;

  // The 32 lines (the last empty) after the field checks; each refusal is an
  // OwnerKeyProtocolException naming the first bad field.
  std::string buildTranscript() const;
};

struct Z7CurrentKeyProof {
  std::string signatureBase64Url;  // 64-byte Ed25519 signature
  std::string transcriptSha256;
  Z7RekeyVerifier verifier;
};

QCoro::Task<Z7CurrentKeyProof> signZ7CurrentKeyProof(Z7RekeyProofBinding binding, SensitiveBytes& ownerKey);

// The owner-key protocol's own field checks: "<name> must be a canonical
// UUID." (version 1-8, variant 8-b) and "<name> must be canonical base64url."
// (exactly `byteCount` bytes).
void requireZ7RekeyUuid(std::string_view text, std::string_view name);
void requireZ7RekeyBase64Url(std::string_view text, std::string_view name, std::size_t byteCount);

}  // namespace zelvane
