/*
 * Pins the re-key proof and the escrow authority to fixed expected texts, digests and signatures,
 * so a change of one byte in a derivation or transcript fails a test. The helpers build one valid
 * binding and simple byte patterns; the refusal tests alter one aspect of them at a time and
 * compare the whole error text. Coroutines are driven to their end with runToCompletion, which
 * lets plain test bodies check their results and failures.
 */
#include "app/vault_crypto/owner_key/z7_rekey_proof_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_authority.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"

namespace zelvane {
namespace {

// Verifier, digests and signatures of the owner key 01..20 were computed apart
// from this code (HKDF from RFC 5869 and an independent Ed25519 implementation).
constexpr char kVerifierPublicKey[] = "oYEoF9KkZTjj2sdTPARbWUNDq76BYMQAU6UlC9d12lE";
// Serves twice: as the expected digest of the derived public key and as the verifier input of the
// escrow transcript.
constexpr char kVerifierSha256[] = "eIv3T_XqdKcKefqYVg9PKviIufSV6Z5NhbFboZ14yVw";
// Digest of the whole transcript text below, including its final line feed.
constexpr char kTranscriptSha256[] = "msKBhKW0iLIpK7m39UJYA4cP7HGgNuYzZ1tyj8XZzdg";
// Ed25519 signatures are deterministic, so the same key and transcript give this same text on
// every run. A 64-byte signature takes 86 base64url characters without padding.
constexpr char kProofSignature[] =
    "rLpbSPBac65m8s-6umSuKMr_y2eLPzzFrYJaJ2z3icyfW7pGVIpF5WPLGZFlftyOQriygGprAmuSez2emDkRCA";
// Signature by the same derived key over the escrow transcript, whose two public keys are filled
// with 0x21 and 0x22.
constexpr char kEscrowSignature[] =
    "4weMZRMtXLbW5cXaslUP7T4glmKeL3W5n-PVZM57BrUdrbULLzQUHpzfdkFqkqlgcZ8nl51yJBiiTXSoE-yDBw";
constexpr char kOwnerId[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kDeviceId[] = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
// Written out in full instead of being assembled from the helpers, so that a changed label, order
// or line end in buildTranscript shows up as a difference. Its values must stay in step with
// binding().
constexpr char kTranscript[] =
    "zelvane.z7.rekey-proof.ed25519.v1\n"
    "encoding:utf8-lf-fixed-v1\n"
    "audience:zelvane-key-authority\n"
    "purpose:password-rekey\n"
    "challenge:2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d\n"
    "challenge-nonce:UFFSU1RVVldYWVpbXF1eXw\n"
    "issued-at:1767225600\n"
    "expires-at:1767226200\n"
    "owner:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
    "device:1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5\n"
    "client-install:3d4e5f60-7182-4394-a5b6-c7d8e9f0a1b2\n"
    "device-generation:2\n"
    "operation:4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3\n"
    "idempotency:5f607182-93a4-45b6-87d8-e9f0a1b2c3d4\n"
    "auth-issuer-sha256:MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE\n"
    "auth-audience:authenticated\n"
    "z2-proof-sha256:MjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjI\n"
    "step-up-policy:mfa-aal2\n"
    "current-generation:3\n"
    "current-verifier-sha256:MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM\n"
    "current-wrapper-sha256:NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ\n"
    "current-package-root-sha256:NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU\n"
    "expected-cas-generation:3\n"
    "candidate-generation:4\n"
    "candidate-factor-commitment-sha256:NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY\n"
    "candidate-wrapper-sha256:Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc\n"
    "candidate-kdf-sha256:ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg\n"
    "candidate-verifier-sha256:OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk\n"
    "candidate-package-root-sha256:Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo\n"
    "auth-intent-sha256:Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs\n"
    "death-material-root-sha256:PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw\n";

// Counts upward from `from`: range(1, 32) gives the bytes 1 to 32, and range(2, 32) gives 2 to 33.
// The cast would wrap past 255.
Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// Stands in for a SHA-256 digest or a 32-byte public key: 43 characters that pass the canonical
// check with a byte count of 32.
std::string filled(std::uint8_t value) { return base64UrlEncodeUnpadded(Bytes(32, value)); }

// The valid starting point that the refusal rows alter. Its window is exactly the 600 seconds
// allowed, and its generations are 3, 3 and 4, so a small step in either refuses it.
Z7RekeyProofBinding binding() {
  Z7RekeyProofBinding b;
  b.purpose = Z7RekeyProofPurpose::passwordRekey;
  b.challengeId = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
  b.challengeNonce = "UFFSU1RVVldYWVpbXF1eXw";
  b.issuedAt = 1767225600;
  b.expiresAt = 1767226200;
  b.ownerId = kOwnerId;
  b.deviceId = kDeviceId;
  b.clientInstallId = "3d4e5f60-7182-4394-a5b6-c7d8e9f0a1b2";
  b.deviceGeneration = 2;
  b.operationId = "4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3";
  b.idempotencyKey = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
  // Each digest field gets its own fill byte, 0x31 to 0x3c, so two fields swapped in the
  // transcript would not go unnoticed.
  b.authIssuerSha256 = filled(0x31);
  b.z2ProofSha256 = filled(0x32);
  b.stepUpPolicy = Z7RekeyProofStepUpPolicy::mfaAal2;
  b.currentGeneration = 3;
  b.currentVerifierSha256 = filled(0x33);
  b.currentWrapperSha256 = filled(0x34);
  b.currentPackageRootSha256 = filled(0x35);
  b.expectedCasGeneration = 3;
  b.candidateGeneration = 4;
  b.candidateFactorCommitmentSha256 = filled(0x36);
  b.candidateWrapperSha256 = filled(0x37);
  b.candidateKdfSha256 = filled(0x38);
  b.candidateVerifierSha256 = filled(0x39);
  b.candidatePackageRootSha256 = filled(0x3a);
  b.authIntentSha256 = filled(0x3b);
  b.deathMaterialRootSha256 = filled(0x3c);
  return b;
}

// Turns an outcome into text, so that accepted and refused cases fit the same comparison. Only
// ZelvaneException is caught; an exception of another type leaves the helper and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

TEST(Z7RekeyProof, VerifierIsGoldenAndDeterministic) {
  SensitiveBytes ownerKey(range(1, 32));
  const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(ownerKey));
  EXPECT_EQ(verifier.publicKeyBase64Url, kVerifierPublicKey);
  EXPECT_EQ(verifier.publicKeySha256, kVerifierSha256);
  // A second derivation from the same holder shows that the first left the owner key usable and
  // that nothing random enters.
  EXPECT_EQ(runToCompletion(deriveZ7RekeyVerifier(ownerKey)).publicKeyBase64Url, kVerifierPublicKey);
  // The same length with each byte one higher must lead to a different key pair.
  SensitiveBytes other(range(2, 32));
  EXPECT_NE(runToCompletion(deriveZ7RekeyVerifier(other)).publicKeyBase64Url, kVerifierPublicKey);
  // One byte short: the size check inside the borrow refuses it, and the failure has to travel out
  // through two coroutines.
  SensitiveBytes shortKey(range(1, 31));
  EXPECT_EQ(failureOf([&] { runToCompletion(deriveZ7RekeyVerifier(shortKey)); }),
            "OwnerKeyProtocolException: Owner key must contain exactly 32 bytes.");
}

TEST(Z7RekeyProof, GeneratedOwnerKeyIsTheDrawnBytes) {
  // The scripted source hands out the bytes 1 to 32, so the generated key must lead to the same
  // verifier as the fixed owner key.
  ScriptedSecureRandom random(range(1, 32));
  auto key = generateZ7OwnerKey(random);
  // Exactly 32 bytes are drawn, with none thrown away or drawn again.
  EXPECT_EQ(random.drawn(), 32u);
  EXPECT_EQ(runToCompletion(deriveZ7RekeyVerifier(*key)).publicKeyBase64Url, kVerifierPublicKey);
}

TEST(Z7RekeyProof, TranscriptAndProofAreGolden) {
  const std::string transcript = binding().buildTranscript();
  // Compared first by itself, so a transcript error shows as readable text before the digest and
  // signature comparisons fail as well.
  EXPECT_EQ(transcript, kTranscript);
  SensitiveBytes ownerKey(range(1, 32));
  const Z7CurrentKeyProof proof = runToCompletion(signZ7CurrentKeyProof(binding(), ownerKey));
  EXPECT_EQ(proof.signatureBase64Url, kProofSignature);
  EXPECT_EQ(proof.transcriptSha256, kTranscriptSha256);
  EXPECT_EQ(proof.verifier.publicKeySha256, kVerifierSha256);
  // Signing only borrows the key; the caller still holds it undisposed afterwards.
  EXPECT_FALSE(ownerKey.isDisposed());
}

// Each row gives a change to the valid binding and the full text expected from it, with "accepted"
// for no failure.
TEST(Z7RekeyProof, BindingRefusalsTable) {
  struct Row {
    const char* name;
    std::function<void(Z7RekeyProofBinding&)> change;
    std::string expected;
  };
  const std::string challenge = "OwnerKeyProtocolException: Current owner-key proof challenge is invalid.";
  const std::string generation = "OwnerKeyProtocolException: Current owner-key proof generation is invalid.";
  const std::vector<Row> rows = {
      {"600 s window", [](auto& b) { b.expiresAt = b.issuedAt + 600; }, "accepted"},
      {"601 s window", [](auto& b) { b.expiresAt = b.issuedAt + 601; }, challenge},
      {"issued at 0",
       [](auto& b) {
         b.issuedAt = 0;
         b.expiresAt = 10;
       },
       challenge},
      {"expires at issue", [](auto& b) { b.expiresAt = b.issuedAt; }, challenge},
      {"candidate + 2", [](auto& b) { b.candidateGeneration = 5; }, generation},
      {"cas differs", [](auto& b) { b.expectedCasGeneration = 2; }, generation},
      {"device generation 0", [](auto& b) { b.deviceGeneration = 0; }, generation},
      {"bad owner before bad nonce",
       [](auto& b) {
         b.ownerId = "x";
         b.challengeNonce = "=";
       },
       "OwnerKeyProtocolException: ownerId must be a canonical UUID."},
      {"version 0", [](auto& b) { b.challengeId = "2a3b4c5d-6e7f-0a8b-9c0d-1e2f3a4b5c6d"; },
       "OwnerKeyProtocolException: challengeId must be a canonical UUID."},
      {"version 9", [](auto& b) { b.deviceId = "1c2d3e4f-5a6b-9c7d-8e9f-a0b1c2d3e4f5"; },
       "OwnerKeyProtocolException: deviceId must be a canonical UUID."},
      {"variant c", [](auto& b) { b.idempotencyKey = "5f607182-93a4-45b6-c7d8-e9f0a1b2c3d4"; },
       "OwnerKeyProtocolException: idempotencyKey must be a canonical UUID."},
      {"nonce of 15 bytes", [](auto& b) { b.challengeNonce = base64UrlEncodeUnpadded(Bytes(15, 1)); },
       "OwnerKeyProtocolException: challengeNonce must be canonical base64url."},
      {"padded digest", [](auto& b) { b.z2ProofSha256 += "="; },
       "OwnerKeyProtocolException: z2ProofSha256 must be canonical base64url."},
      {"digest with loose bits",
       [](auto& b) { b.deathMaterialRootSha256 = "PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDx"; },
       "OwnerKeyProtocolException: deathMaterialRootSha256 must be canonical base64url."},
  };
  for (const Row& row : rows) {
    // A fresh binding for each row keeps one row's change out of the next.
    Z7RekeyProofBinding b = binding();
    row.change(b);
    EXPECT_EQ(failureOf([&] { b.buildTranscript(); }), row.expected) << row.name;
  }
}

// Covers the enum members that the fixed transcript does not use.
TEST(Z7RekeyProof, WireValuesAndTextForms) {
  EXPECT_EQ(wireValue(Z7RekeyProofPurpose::level1Rekey), "level1-rekey");
  EXPECT_EQ(wireValue(Z7RekeyProofStepUpPolicy::deviceEmailRecent), "device-email-recent");
  EXPECT_EQ(textForm(Z7RekeyProofPurpose::passwordRekey), "Z7RekeyProofPurpose.passwordRekey");
  EXPECT_EQ(textForm(Z7RekeyProofStepUpPolicy::deviceEmailRecent), "Z7RekeyProofStepUpPolicy.deviceEmailRecent");
  Z7RekeyProofBinding b = binding();
  b.purpose = Z7RekeyProofPurpose::level1Rekey;
  b.stepUpPolicy = Z7RekeyProofStepUpPolicy::deviceEmailRecent;
  const std::string transcript = b.buildTranscript();
  // The line feeds on both sides make the search match a whole line, not part of a longer one.
  EXPECT_NE(transcript.find("\npurpose:level1-rekey\n"), std::string::npos);
  EXPECT_NE(transcript.find("\nstep-up-policy:device-email-recent\n"), std::string::npos);
}

TEST(Z7PackageKeyEscrowAuthority, TranscriptAndSignatureAreGolden) {
  const std::string transcript =
      buildZ7PackageKeyEscrowAuthorityTranscript(kDeviceId, kOwnerId, filled(0x21), filled(0x22), kVerifierSha256);
  EXPECT_EQ(transcript,
            "zelvane.z7.package-key-escrow-authority.ed25519.v1\n"
            "encoding:utf8-lf-fixed-v1\n"
            "audience:zelvane-api\n"
            "owner:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "device:1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5\n"
            "verifier-sha256:eIv3T_XqdKcKefqYVg9PKviIufSV6Z5NhbFboZ14yVw\n"
            "recipient-algorithm:X25519\n"
            "recipient-public-key:ISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISE\n"
            "signer-algorithm:Ed25519\n"
            "signer-public-key:IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI\n");
  SensitiveBytes ownerKey(range(1, 32));
  // The signer is not given a verifier digest, yet its signature must match the transcript above
  // that contains one, so it has to arrive at the same digest from the owner key.
  const std::string signature =
      runToCompletion(signZ7PackageKeyEscrowAuthority(kDeviceId, kOwnerId, ownerKey, filled(0x21), filled(0x22)));
  EXPECT_EQ(signature, kEscrowSignature);
  // The opener's rebuilt transcript verifies under the verifier public key.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(kVerifierPublicKey), bytesOf(transcript),
                            *base64UrlDecodeCanonical(signature)));
}

// The first two cases go through the signer and the last two through the transcript builder, so
// both ways in are shown to refuse bad fields.
TEST(Z7PackageKeyEscrowAuthority, Refusals) {
  SensitiveBytes ownerKey(range(1, 32));
  // 43 valid characters and a padding sign, which the unpadded form does not allow.
  const std::string padded = filled(0x22) + "=";
  EXPECT_EQ(failureOf([&] {
              runToCompletion(signZ7PackageKeyEscrowAuthority(kDeviceId, kOwnerId, ownerKey, filled(0x21), padded));
            }),
            "OwnerKeyProtocolException: signerPublicKey must be canonical base64url.");
  EXPECT_EQ(failureOf([&] {
              runToCompletion(signZ7PackageKeyEscrowAuthority(kDeviceId, "x", ownerKey, filled(0x21), filled(0x22)));
            }),
            "OwnerKeyProtocolException: ownerId must be a canonical UUID.");
  // Three base64url characters hold at most 2 bytes, far from the 32 of a SHA-256 digest.
  EXPECT_EQ(failureOf([&] {
              buildZ7PackageKeyEscrowAuthorityTranscript(kDeviceId, kOwnerId, filled(0x21), filled(0x22), "abc");
            }),
            "OwnerKeyProtocolException: verifierSha256 must be canonical base64url.");
  // This is kDeviceId with the fourth group's first digit changed from 8 to c, so only the variant
  // is wrong.
  EXPECT_EQ(failureOf([&] {
              buildZ7PackageKeyEscrowAuthorityTranscript("1c2d3e4f-5a6b-4c7d-ce9f-a0b1c2d3e4f5", kOwnerId, filled(0x21),
                                                         filled(0x22), kVerifierSha256);
            }),
            "OwnerKeyProtocolException: deviceId must be a canonical UUID.");
}

}  // namespace
}  // namespace zelvane
