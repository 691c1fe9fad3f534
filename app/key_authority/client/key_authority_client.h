// The one client of the Key Authority endpoint. Every action is built or
// re-validated here, signed with a device proof, posted through one path and
// its answer checked member by member; receipts are verified with the
// runtime's pinned receipt key before any is given out.
//
// The client keeps no state between calls. Its transport, signer, verifiers
// and clock must outlive every call (the runtime that builds it owns them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_build_kind.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_device_proof.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/client/key_authority_validators.h"

namespace zelvane {

// Verifies candidate (operation) receipts: true only for the pinned key
// version and a valid ES256 signature over the receipt transcript.
class KeyAuthorityReceiptVerifier {
 public:
  virtual ~KeyAuthorityReceiptVerifier() = default;
  virtual QCoro::Task<bool> verify(KeyAuthorityOperationReceipt receipt) = 0;
};

// The same for lifecycle receipts.
class KeyAuthorityLifecycleReceiptVerifier {
 public:
  virtual ~KeyAuthorityLifecycleReceiptVerifier() = default;
  virtual QCoro::Task<bool> verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt) = 0;
};

// The URL whose last path segment is exactly "key-authority", without user
// info, query or fragment, over https; in the development build also over
// plain http to a loopback host (isKeyAuthorityLoopbackHost).
bool isValidKeyAuthorityEndpointFor(ZelvaneBuildKind build, std::string_view endpoint);
// The rule of this build.
bool isValidKeyAuthorityEndpoint(std::string_view endpoint);
// A host as written in a URL's authority that surely names this machine: an
// IPv4 address in 127.0.0.0/8 written as four decimal parts without leading
// zeros (a leading zero reads as octal elsewhere, reaching another address),
// or "[::1]". Names ("localhost") are not: a resolver decides where they go.
bool isKeyAuthorityLoopbackHost(std::string_view host);

// The error code of a non-2xx answer: a body of 1 to 256 bytes holding
// exactly {"error": "<[a-z_]{1,64}>"}. Never throws.
std::optional<std::string> keyAuthorityErrorCode(const KeyAuthorityTransportResponse& response);

// The answer of a 2xx response as a JSON object; a non-2xx answer is a
// KeyAuthorityTransportException with its status and error code.
Json decodeKeyAuthoritySuccessfulResponse(const KeyAuthorityTransportResponse& response);

// Checks a server-authored binding-form body against the authorization that
// carried it and answers the parsed body. Failures start with `label`.
Json requireOnboardingCanonicalBody(std::string_view action, const Json& authorization, ByteView body,
                                    std::string_view digestMember, std::string_view bodySha256,
                                    const std::string& label, std::size_t bindingSize);

// The lifecycle receipt transcript of a payload (21, 17 or 22 lines by group).
std::string buildKeyAuthorityLifecycleReceiptTranscript(const Json& payload);
// The candidate receipt transcript (35 lines).
std::string buildKeyAuthorityCandidateReceiptTranscript(const KeyAuthorityCandidateReceiptPayload& payload);

// The heartbeat commit body of a pre-send, for the check-in journal.
KeyAuthorityCanonicalBody keyAuthorityHeartbeatCommitCanonicalBody(const KeyAuthorityLifecyclePreSend& preSend);

// One canonical body ready to be posted, with the identity its proof binds.
struct KeyAuthorityCanonicalPost {
  std::string action;
  std::int64_t authorityGeneration = 0;
  std::string bearerToken;
  Bytes body;
  std::string bodySha256;
  std::string clientInstallId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string idempotencyKey;
  std::string operationId;
  std::string ownerId;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::onboarding;
};

struct KeyAuthorityPostOptions {
  // Run immediately before the request is handed to the transport.
  std::function<void()> beforeTransport;
  // Throws when the caller's work is cancelled; run before signing and again before sending.
  std::function<void()> checkNotCancelled;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> diagnostic;
  std::optional<std::string> terminalRetryContextChallengeId;
  bool zeroizeTransportBody = false;
};

using KeyAuthorityPreSendCallback = std::function<QCoro::Task<void>(KeyAuthorityLifecyclePreSend)>;

struct KeyAuthorityAdvanceCandidateRequest {
  std::string bearerToken;
  std::string candidateGenerationId;
  KeyAuthorityLifecycleContext context;
  std::string evidenceSha256;
  std::int64_t expectedGeneration = 0;
  KeyAuthorityCandidateState expectedState = KeyAuthorityCandidateState::reserved;
  std::string factorReference;
  KeyAuthorityCandidateState nextState = KeyAuthorityCandidateState::reserved;
  KeyAuthorityPreSendCallback preSend;
  bool requireCommitAcknowledgement = false;
};

struct KeyAuthorityActivateCandidateRequest {
  std::string bearerToken;
  std::string candidateGenerationId;
  KeyAuthorityLifecycleContext context;
  std::string evidenceSha256;
  std::int64_t expectedGeneration = 0;
  std::string factorReference;
  KeyAuthorityPreSendCallback preSend;
};

struct KeyAuthoritySafetyHoldRequest {
  std::string bearerToken;
  KeyAuthorityLifecycleContext context;
  std::string evidenceSha256;
  KeyAuthorityCandidateState expectedState = KeyAuthorityCandidateState::reserved;
  std::string factorReference;
  KeyAuthorityPreSendCallback preSend;
};

struct KeyAuthorityLifecyclePost {
  KeyAuthorityLifecycleAction action = KeyAuthorityLifecycleAction::advanceCandidate;
  std::string bearerToken;
  // The action's own members, in order.
  Json ownMembers = Json::object();
  KeyAuthorityLifecycleContext context;
  std::string expectedState;
  KeyAuthorityPreSendCallback preSend;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::candidateLifecycle;
  std::function<void()> beforeTransport;
  std::function<void()> checkNotCancelled;
  KeyAuthorityLifecycleExpectations expectations;
};

struct KeyAuthorityConsumeFactorLeaseRequest {
  std::string bearerToken;
  UtcInstant challengeExpiresAt;
  std::string challengeId;
  std::string challengeNonce;
  std::string clientInstallId;
  std::int64_t deviceGeneration = 0;
  std::string deviceId;
  std::string expectedDeviceKeyThumbprint;
  std::int64_t generation = 0;
  std::string idempotencyKey;
  std::string operationId;
  std::string ownerId;
};

struct KeyAuthorityCompleteCandidateRequest {
  std::string bearerToken;
  std::string authIntentSha256;
  std::string authorityBindingSha256;
  std::string candidateVerifierSha256;
  UtcInstant challengeExpiresAt;
  std::string challengeId;
  UtcInstant challengeIssuedAt;
  std::string challengeNonce;
  std::string clientInstallId;
  std::optional<std::string> currentKeyProofSignature;
  std::optional<std::string> currentKeyProofTranscriptSha256;
  std::string deathMaterialRootSha256;
  std::int64_t deviceGeneration = 0;
  std::string deviceId;
  std::optional<UtcInstant> emailConfirmedAt;
  std::int64_t expectedGeneration = 0;
  std::string factorCommitmentSha256;
  std::string factorReference;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  std::string z7IntentSha256;
  std::string idempotencyKey;
  std::string operationId;
  std::string ownerId;
  std::string packageRootSha256;
  std::string passwordKdfSha256;
  std::int64_t proposedGeneration = 0;
  KeyAuthorityPurpose purpose = KeyAuthorityPurpose::onboarding;
  KeyAuthorityStepUpPolicy stepUpPolicy = KeyAuthorityStepUpPolicy::mfaAal2;
  std::string wrapperSha256;
};

struct KeyAuthorityCommitHeartbeatRequest {
  std::string bearerToken;
  KeyAuthorityLifecycleContext context;
  std::string deathShareBManifestSha256;
  std::int64_t expectedMaterialCount = 0;
  std::int64_t expectedReleaseGeneration = 0;
  KeyAuthorityPreSendCallback preSend;
  std::function<void()> checkNotCancelled;
  std::function<void()> beforeTransport;
};

struct KeyAuthorityPrepareDeathShareBRequest {
  std::string bearerToken;
  std::string beneficiaryId;
  std::string beneficiaryKeyCommitmentSha256;
  std::function<void()> checkNotCancelled;
  KeyAuthorityLifecycleContext context;
  std::string deathShareBManifestSha256;
  std::int64_t expectedMaterialCount = 0;
  std::string z7PackKeyEnvelopeSha256;
  std::string materialId;
  KeyAuthorityPreSendCallback preSend;
  std::string shareBCommitmentSha256;
  // The caller's buffer; the client copies it and leaves it to the caller.
  std::shared_ptr<const Bytes> shareB;
  std::int64_t stablePackByteSize = 0;
  std::string stablePackId;
  std::string stablePackRootSha256;
};

// What a sealed-factor, challenge or candidate answer must echo.
struct KeyAuthorityExpectedResponse {
  std::string action;
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 0;
  std::string clientInstallId;
  std::int64_t generation = 0;
  KeyAuthorityPurpose requestPurpose = KeyAuthorityPurpose::liveFactor;
  std::string challengeId;
  std::string challengeNonce;
  std::optional<UtcInstant> expiresAt;
  std::string sealingKeyThumbprint;
  std::optional<KeyAuthorityPurpose> sealedFactorPurpose;
  // Candidate completion only.
  std::string factorReference;
  std::string factorCommitmentSha256;
  KeyAuthorityStepUpPolicy stepUpPolicy = KeyAuthorityStepUpPolicy::mfaAal2;
  std::optional<std::int64_t> emailConfirmedAtSeconds;
  std::int64_t expectedGeneration = 0;
  std::int64_t proposedGeneration = 0;
  std::string wrapperSha256;
  std::string passwordKdfSha256;
  std::string candidateVerifierSha256;
  std::string packageRootSha256;
  std::string deathMaterialRootSha256;
  std::string authIntentSha256;
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  std::string completeBodySha256;
};

class KeyAuthorityClient {
 public:
  // Throws KeyAuthorityProtocolException "Key Authority endpoint configuration
  // is invalid." unless the endpoint passes isValidKeyAuthorityEndpoint.
  KeyAuthorityClient(std::string endpoint, KeyAuthorityTransport& transport,
                     KeyAuthorityDeviceProofSigner& deviceProofSigner, KeyAuthorityReceiptVerifier& receiptVerifier,
                     KeyAuthorityLifecycleReceiptVerifier& lifecycleReceiptVerifier, const Clock& clock);

  const std::string& endpoint() const { return endpoint_; }

  // Called with every app-owned buffer that held a Share B (the copy, its
  // text, the encoded body and the body bytes) right after it was zero-filled,
  // while it is still alive. For tests that read the bytes; none by default.
  using WipeObserver = std::function<void(std::string_view buffer, ByteView bytes)>;
  void setWipeObserver(WipeObserver observer) { wipeObserver_ = std::move(observer); }

  // ----- requests and transport -----
  // Posts one canonical body and answers the raw response, whatever its status.
  QCoro::Task<KeyAuthorityTransportResponse> postCanonicalBody(KeyAuthorityCanonicalPost post,
                                                               KeyAuthorityPostOptions options);
  // Writes the members compactly, digests the bytes and posts them.
  QCoro::Task<KeyAuthorityTransportResponse> postMembers(KeyAuthorityCanonicalPost identity, Json members,
                                                         std::shared_ptr<ZelvaneAuthFlowFailureObserver> diagnostic);

  // ----- candidate lifecycle -----
  void validateLifecycleContext(const KeyAuthorityLifecycleContext& context, bool requireActiveAuthority = false) const;
  std::optional<std::int64_t> lifecycleEmailConfirmedAt(const KeyAuthorityLifecycleContext& context) const;
  void validateCandidateLifecycleInput(const KeyAuthorityLifecycleContext& context, std::string_view evidenceSha256,
                                       std::int64_t expectedGeneration, std::string_view factorReference,
                                       const std::optional<std::string>& candidateGenerationId = std::nullopt) const;
  QCoro::Task<KeyAuthorityLifecycleReceipt> advanceCandidate(KeyAuthorityAdvanceCandidateRequest request);
  QCoro::Task<KeyAuthorityLifecycleReceipt> activateCandidate(KeyAuthorityActivateCandidateRequest request);
  QCoro::Task<KeyAuthorityLifecycleReceipt> putCandidateOnSafetyHold(KeyAuthoritySafetyHoldRequest request);
  QCoro::Task<KeyAuthorityLifecycleReceipt> postLifecycle(KeyAuthorityLifecyclePost post);

  // ----- lifecycle receipts -----
  QCoro::Task<KeyAuthorityLifecycleReceipt> parseLifecycleReceipt(
      KeyAuthorityTransportResponse response, KeyAuthorityLifecycleAction action, std::string bodySha256,
      KeyAuthorityLifecycleContext context, std::string expectedState, KeyAuthorityLifecycleExpectations expectations);

  // ----- factor leases -----
  QCoro::Task<KeyAuthorityFactorLeaseChallenge> reserveFactorLeaseFromCanonicalBody(
      std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint);
  QCoro::Task<KeyAuthoritySealedFactorResponse> consumeFactorLease(KeyAuthorityConsumeFactorLeaseRequest request);
  KeyAuthoritySealedFactorResponse parseSealedFactorResponse(
      const KeyAuthorityTransportResponse& response, const KeyAuthorityExpectedResponse& expected,
      const std::shared_ptr<ZelvaneAuthFlowFailureObserver>& diagnostic = nullptr) const;
  KeyAuthoritySealedFactor parseSealedFactor(const Json& sealedFactor, const KeyAuthorityExpectedResponse& expected,
                                             UtcInstant expiresAt, const std::string& keyReference,
                                             const std::string& recipientKeySha256) const;

  // ----- candidates -----
  QCoro::Task<KeyAuthoritySealedFactorResponse> reserveCandidateFromCanonicalBody(
      std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver);
  QCoro::Task<KeyAuthorityOperationReceipt> completeCandidate(KeyAuthorityCompleteCandidateRequest request);

  // ----- onboarding commit acknowledgement, expired onboarding, abandonment -----
  QCoro::Task<KeyAuthorityOnboardingCommitAcknowledgement> acknowledgeOnboardingCommitCanonical(std::string bearerToken,
                                                                                                Json context,
                                                                                                Bytes body,
                                                                                                std::string bodySha256);
  QCoro::Task<Json> completeExpiredOnboardingCanonical(std::string bearerToken, Json terminalContext, Bytes body,
                                                       std::string bodySha256);
  QCoro::Task<KeyAuthorityLifecycleReceipt> replayPendingOnboardingSafetyHold(std::string bearerToken,
                                                                              std::string canonicalBody,
                                                                              std::string canonicalBodySha256,
                                                                              std::string freshContextChallengeId);
  KeyAuthorityLifecyclePreSend prepareReservedOnboardingSafetyHoldIntent(const KeyAuthorityLifecycleContext& context,
                                                                         const std::string& evidenceSha256) const;
  QCoro::Task<Json> abandonOnboardingCandidateCanonical(std::string bearerToken, Json context, Bytes body,
                                                        std::string bodySha256);

  // ----- level-2 share recovery -----
  QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> recoverOwnerKeyShareFromCanonicalBody(
      bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string expectedDeviceKeyThumbprint);

  // ----- heartbeat -----
  QCoro::Task<KeyAuthorityLifecycleReceipt> commitHeartbeatGeneration(KeyAuthorityCommitHeartbeatRequest request);
  QCoro::Task<KeyAuthorityLifecycleReceipt> replayHeartbeatGenerationCommit(std::string bearerToken,
                                                                            std::string bodyText,
                                                                            std::string bodySha256);
  QCoro::Task<Json> adoptHeartbeatReleaseHeadCanonical(std::string bearerToken, Json authorization, Bytes body,
                                                       std::string bodySha256);
  QCoro::Task<KeyAuthorityLifecycleReceipt> prepareDeathShareB(KeyAuthorityPrepareDeathShareBRequest request);

 private:
  QCoro::Task<KeyAuthorityFactorLeaseChallenge> postReserveFactorLease(KeyAuthorityCanonicalPost post,
                                                                       KeyAuthorityExpectedResponse expected);
  QCoro::Task<KeyAuthorityOperationReceipt> parseOperationReceipt(KeyAuthorityTransportResponse response,
                                                                  KeyAuthorityExpectedResponse expected);
  QCoro::Task<KeyAuthorityLifecycleReceipt> verifiedLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt);
  void validateResponseBinding(const Json& response, const KeyAuthorityExpectedResponse& expected) const;
  QCoro::Task<KeyAuthorityLifecycleReceipt> parseAcknowledgedCommittedReceipt(Json committed, Json context,
                                                                              std::string committedReceiptId,
                                                                              std::string committedPayloadSha256);
  void observeWipe(std::string_view buffer, ByteView bytes) const {
    if (wipeObserver_) wipeObserver_(buffer, bytes);
  }

  std::string endpoint_;
  KeyAuthorityTransport& transport_;
  KeyAuthorityDeviceProofSigner& signer_;
  KeyAuthorityReceiptVerifier& receiptVerifier_;
  KeyAuthorityLifecycleReceiptVerifier& lifecycleVerifier_;
  const Clock& clock_;
  WipeObserver wipeObserver_;
};

}  // namespace zelvane
