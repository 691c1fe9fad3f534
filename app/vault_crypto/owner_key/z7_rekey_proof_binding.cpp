/*
 * Builds the fixed text that a re-key proof signs and signs it with the key derived from the
 * current owner key. The binding is checked field by field before a line is written, so the
 * signature can cover only a text whose ids, digests, times and generations passed. Signing then
 * borrows the owner key through withZ7RekeyKey and returns the signature with the transcript's
 * digest and the public key that verifies it.
 */
#include "app/vault_crypto/owner_key/z7_rekey_proof_binding.h"

#include <exception>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

// These words go into the signed transcript, so changing one changes the bytes that a verifier
// must rebuild.
std::string_view wireValue(Z7RekeyProofPurpose purpose) {
  return purpose == Z7RekeyProofPurpose::passwordRekey ? "password-rekey" : "level1-rekey";
}

std::string_view wireValue(Z7RekeyProofStepUpPolicy policy) {
  return policy == Z7RekeyProofStepUpPolicy::mfaAal2 ? "mfa-aal2" : "device-email-recent";
}

// Gives the C++ member name, which differs from the wire word: passwordRekey here, password-rekey
// in the transcript.
std::string textForm(Z7RekeyProofPurpose purpose) {
  return std::string("Z7RekeyProofPurpose.") +
         (purpose == Z7RekeyProofPurpose::passwordRekey ? "passwordRekey" : "level1Rekey");
}

std::string textForm(Z7RekeyProofStepUpPolicy policy) {
  return std::string("Z7RekeyProofStepUpPolicy.") +
         (policy == Z7RekeyProofStepUpPolicy::mfaAal2 ? "mfaAal2" : "deviceEmailRecent");
}

void requireZ7RekeyUuid(std::string_view text, std::string_view name) {
  if (!isCanonicalRfcUuid(text)) throw OwnerKeyProtocolException(std::string(name) + " must be a canonical UUID.");
}

void requireZ7RekeyBase64Url(std::string_view text, std::string_view name, std::size_t byteCount) {
  // Empty text counts as undecodable. The decoded size is checked as well as the form: 16 bytes
  // take 22 characters and 32 bytes take 43, without padding.
  std::optional<Bytes> decoded = text.empty() ? std::nullopt : base64UrlDecodeCanonical(text);
  const bool ok = decoded && decoded->size() == byteCount;
  // The decoded bytes serve only for the size check and are wiped before either outcome.
  if (decoded) wipeBytes(*decoded);
  if (!ok) throw OwnerKeyProtocolException(std::string(name) + " must be canonical base64url.");
}

std::string Z7RekeyProofBinding::buildTranscript() const {
  // The order of the checks decides which field is reported when several are bad: the six ids, the
  // nonce, the times, the digests, then the generations. A bad ownerId therefore hides a bad
  // nonce.
  const std::pair<const std::string*, const char*> uuids[] = {
      {&challengeId, "challengeId"},         {&ownerId, "ownerId"},         {&deviceId, "deviceId"},
      {&clientInstallId, "clientInstallId"}, {&operationId, "operationId"}, {&idempotencyKey, "idempotencyKey"},
  };
  for (const auto& [value, name] : uuids) requireZ7RekeyUuid(*value, name);
  requireZ7RekeyBase64Url(challengeNonce, "challengeNonce", 16);
  // The first two tests leave two positive, ordered times, so the subtraction cannot overflow. The
  // window may be 1 to 600 seconds: 1767225600 to 1767226200 is exactly 600 and passes.
  if (issuedAt <= 0 || expiresAt <= issuedAt || expiresAt - issuedAt > 600) {
    throw OwnerKeyProtocolException("Current owner-key proof challenge is invalid.");
  }
  const std::pair<const std::string*, const char*> digests[] = {
      {&authIssuerSha256, "authIssuerSha256"},
      {&z2ProofSha256, "z2ProofSha256"},
      {&currentVerifierSha256, "currentVerifierSha256"},
      {&currentWrapperSha256, "currentWrapperSha256"},
      {&currentPackageRootSha256, "currentPackageRootSha256"},
      {&candidateFactorCommitmentSha256, "candidateFactorCommitmentSha256"},
      {&candidateWrapperSha256, "candidateWrapperSha256"},
      {&candidateKdfSha256, "candidateKdfSha256"},
      {&candidateVerifierSha256, "candidateVerifierSha256"},
      {&candidatePackageRootSha256, "candidatePackageRootSha256"},
      {&authIntentSha256, "authIntentSha256"},
      {&deathMaterialRootSha256, "deathMaterialRootSha256"},
  };
  for (const auto& [value, name] : digests) requireZ7RekeyBase64Url(*value, name, 32);
  // The candidate must directly follow the current generation, and the compare-and-swap value must
  // equal the current one: 3, 3 and 4 pass, while 3, 2 and 4 or 3, 3 and 5 are refused.
  if (deviceGeneration < 1 || currentGeneration < 1 || expectedCasGeneration != currentGeneration ||
      candidateGeneration != currentGeneration + 1) {
    throw OwnerKeyProtocolException("Current owner-key proof generation is invalid.");
  }
  std::string t;
  // Every line ends in a line feed, the last one too, which is why 31 calls give 32 lines when the
  // text is split.
  auto line = [&t](std::string_view a, std::string_view b = {}) {
    t.append(a);
    t.append(b);
    t.push_back('\n');
  };
  // Order, labels and line ends are all signed, so any change here invalidates signatures over the
  // earlier form. The string fields have passed the UUID or base64url check by now, so none can
  // bring in a line feed and forge a further line.
  line("zelvane.z7.rekey-proof.ed25519.v1");
  line("encoding:utf8-lf-fixed-v1");
  line("audience:zelvane-key-authority");
  line("purpose:", wireValue(purpose));
  line("challenge:", challengeId);
  line("challenge-nonce:", challengeNonce);
  line("issued-at:", std::to_string(issuedAt));
  line("expires-at:", std::to_string(expiresAt));
  line("owner:", ownerId);
  line("device:", deviceId);
  line("client-install:", clientInstallId);
  line("device-generation:", std::to_string(deviceGeneration));
  line("operation:", operationId);
  line("idempotency:", idempotencyKey);
  line("auth-issuer-sha256:", authIssuerSha256);
  line("auth-audience:authenticated");
  line("z2-proof-sha256:", z2ProofSha256);
  line("step-up-policy:", wireValue(stepUpPolicy));
  line("current-generation:", std::to_string(currentGeneration));
  line("current-verifier-sha256:", currentVerifierSha256);
  line("current-wrapper-sha256:", currentWrapperSha256);
  line("current-package-root-sha256:", currentPackageRootSha256);
  line("expected-cas-generation:", std::to_string(expectedCasGeneration));
  line("candidate-generation:", std::to_string(candidateGeneration));
  line("candidate-factor-commitment-sha256:", candidateFactorCommitmentSha256);
  line("candidate-wrapper-sha256:", candidateWrapperSha256);
  line("candidate-kdf-sha256:", candidateKdfSha256);
  line("candidate-verifier-sha256:", candidateVerifierSha256);
  line("candidate-package-root-sha256:", candidatePackageRootSha256);
  line("auth-intent-sha256:", authIntentSha256);
  line("death-material-root-sha256:", deathMaterialRootSha256);
  return t;
}

QCoro::Task<Z7CurrentKeyProof> signZ7CurrentKeyProof(Z7RekeyProofBinding binding, SensitiveBytes& ownerKey) {
  // The transcript is built before the owner key is borrowed, so a bad binding is refused without
  // touching the key.
  Bytes transcript = bytesOf(binding.buildTranscript());
  Z7CurrentKeyProof proof;
  auto sign = [&transcript, &proof](ByteView seed, ByteView publicKey) {
    // Seed and public key are valid only during this call, so all that the proof needs from them
    // is encoded here.
    proof.verifier.publicKeyBase64Url = base64UrlEncodeUnpadded(publicKey);
    proof.verifier.publicKeySha256 = z7Digest(publicKey);
    Bytes signature = ed25519Sign(seed, transcript);
    proof.signatureBase64Url = base64UrlEncodeUnpadded(signature);
    wipeBytes(signature);
    proof.transcriptSha256 = z7Digest(transcript);
  };
  // The failure is held back so that the transcript is wiped whether or not signing succeeded.
  std::exception_ptr failure;
  try {
    co_await withZ7RekeyKey(ownerKey, sign);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(transcript);
  if (failure) std::rethrow_exception(failure);
  co_return proof;
}

}  // namespace zelvane
