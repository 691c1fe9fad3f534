// The records the Key Authority client takes and gives: lifecycle contexts,
// pre-send announcements and receipts, factor-lease challenges, sealed
// factors, candidate receipts, and the heartbeat commit body kept for replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/client/key_authority_enums.h"

namespace zelvane {

// The authorized context of one lifecycle request.
struct KeyAuthorityLifecycleContext {
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  std::int64_t authorityGeneration = 0;
  std::int64_t releaseGeneration = 0;
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  KeyAuthorityStepUpPolicy stepUpPolicy = KeyAuthorityStepUpPolicy::mfaAal2;
  std::optional<UtcInstant> emailConfirmedAt;
};

// What a lifecycle request is about to send. `body` holds the members in body
// order; for prepare_death_share_b it lacks "share_b_secret_base64", for every
// other action writing it compactly gives exactly the posted bytes.
struct KeyAuthorityLifecyclePreSend {
  KeyAuthorityLifecycleAction action = KeyAuthorityLifecycleAction::advanceCandidate;
  KeyAuthorityLifecycleContext context;
  std::string bodySha256;
  Json body;
};

// What a lifecycle receipt must match besides the request's own identity.
// An expectation of the action's group left absent fails its comparison,
// except expectedGeneration, whose absence skips it.
struct KeyAuthorityLifecycleExpectations {
  std::optional<KeyAuthorityCandidateState> expectedFromState;
  std::optional<KeyAuthorityCandidateState> expectedToState;
  std::optional<std::int64_t> expectedGeneration;
  std::optional<std::string> expectedFactorReference;
  std::optional<std::string> expectedEvidenceSha256;
  std::optional<std::int64_t> expectedReleaseGeneration;
  std::optional<std::string> expectedDeathShareBManifestSha256;
  std::optional<std::int64_t> expectedMaterialCount;
  std::optional<std::string> expectedMaterialId;
  std::optional<std::string> expectedShareBCommitmentSha256;
  std::optional<std::string> expectedBeneficiaryKeyCommitmentSha256;
  std::optional<std::string> expectedStablePackId;
  std::optional<std::string> expectedBeneficiaryId;
  std::optional<std::string> expectedStablePackRootSha256;
  std::optional<std::int64_t> expectedStablePackByteSize;
  std::optional<std::string> expectedZ7PackKeyEnvelopeSha256;
};

// A verified lifecycle receipt.
struct KeyAuthorityLifecycleReceipt {
  KeyAuthorityLifecycleAction action = KeyAuthorityLifecycleAction::advanceCandidate;
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string receiptId;
  std::string state;
  Json receiptPayload;
  std::string receiptPayloadSha256;
  std::string receiptSignature;
  std::int64_t receiptSigningKeyVersion = 0;
};

struct KeyAuthorityFactorLeaseChallenge {
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  std::int64_t generation = 0;
  std::string challengeId;
  std::string challengeNonce;
  UtcInstant expiresAt;
  std::string authoritativeDeviceKeyThumbprint;
};

// A factor or share sealed to the installation's P-256 recipient key.
struct KeyAuthoritySealedFactor {
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor;
  std::string ownerId;
  std::string recipientId;
  std::int64_t generation = 0;
  std::string keyReference;
  std::string challengeId;
  UtcInstant expiresAt;
  std::string recipientKeySha256;
  // Exactly kty, crv, x, y in that order.
  Json ephemeralPublicKey;
  std::string nonce;
  std::string ciphertext;
  std::string aadSha256;
};

struct KeyAuthoritySealedFactorResponse {
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  std::int64_t generation = 0;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::liveFactor;
  std::string challengeId;
  std::string factorReference;
  std::string factorCommitmentSha256;
  UtcInstant expiresAt;
  KeyAuthoritySealedFactor sealedFactor;
};

struct KeyAuthorityCandidateReceiptPayload {
  std::string receiptId;
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::onboarding;
  KeyAuthorityAuthorizationClass authorizationClass = KeyAuthorityAuthorizationClass::onboardingZ2;
  KeyAuthorityStepUpPolicy stepUpPolicy = KeyAuthorityStepUpPolicy::mfaAal2;
  std::optional<UtcInstant> emailConfirmedAt;
  std::int64_t expectedGeneration = 0;
  std::int64_t proposedGeneration = 0;
  std::int64_t generation = 0;
  std::string candidateGenerationId;
  std::string factorReference;
  std::string factorCommitmentSha256;
  std::string wrapperSha256;
  std::string passwordKdfSha256;
  std::string candidateVerifierSha256;
  std::string packageRootSha256;
  std::string deathMaterialRootSha256;
  std::string authIntentSha256;
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  std::string completeBodySha256;
  std::string transcriptSha256;
  UtcInstant committedAt;
  std::int64_t keyVersion = 0;

  // The 34 members in wire order; timestamps as canonical texts.
  Json toJson() const;
};

struct KeyAuthorityOperationReceipt {
  std::string operationId;
  KeyAuthorityCandidateReceiptPayload payload;
  std::string payloadSha256;
  std::string signature;
  std::int64_t signingKeyVersion = 0;
};

struct KeyAuthorityOnboardingCommitAcknowledgement {
  Json acknowledgementReceipt;
  KeyAuthorityLifecycleReceipt committedReceipt;
};

// A journaled put_candidate_on_safety_hold body ready to be sent again.
struct KeyAuthorityPendingSafetyHoldReplayRequest {
  Bytes body;
  std::string bodySha256;
  KeyAuthorityLifecycleContext context;
  std::string factorReference;
  KeyAuthorityCandidateState expectedState = KeyAuthorityCandidateState::reserved;
  std::string evidenceSha256;

  static KeyAuthorityPendingSafetyHoldReplayRequest fromCanonicalBody(std::string_view bodyText,
                                                                      std::string_view bodySha256);
  std::string canonicalBodyBase64Url() const;
};

struct KeyAuthorityLevel2OwnerKeyRecoveryResponse {
  std::string operationId;
  std::string idempotencyKey;
  std::string recoveryParentId;
  std::string shareReference;
  std::string shareCommitmentSha256;
  KeyAuthoritySealedFactorResponse sealedFactorResponse;
  bool replayed = false;
  Json response;
};

// The exact bytes of one heartbeat commit (unpadded base64url) and their digest.
struct KeyAuthorityCanonicalBody {
  std::string bodyBase64Url;
  std::string bodySha256;
};

// A journaled heartbeat commit body re-validated for replay.
struct KeyAuthorityHeartbeatCommitReplayRequest {
  Bytes body;
  std::string bodySha256;
  KeyAuthorityLifecycleContext context;
  std::int64_t expectedReleaseGeneration = 0;
  std::string deathShareBManifestSha256;
  std::int64_t expectedMaterialCount = 0;

  static KeyAuthorityHeartbeatCommitReplayRequest fromCanonicalBody(std::string_view bodyText,
                                                                    std::string_view bodySha256);
};

}  // namespace zelvane
