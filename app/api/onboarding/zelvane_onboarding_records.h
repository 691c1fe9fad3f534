// The small records of one endpoint group, kept together.
#pragma once

#include <cstdint>
#include <string>

#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/json.h"

namespace zelvane {

// The app server's receipt for a registered owner recovery Share A.
struct ZelvaneZ7OwnerRecoveryShareAReceipt {
  std::string registrationId;
  std::int64_t authorityGeneration = 0;  // >= 1
  std::string ciphertextSha256;

  // Exactly "registration_id" (UUID, "registrationId"), "authority_generation"
  // (positive), "ciphertext_sha256" (digest) and "replayed" (boolean).
  static ZelvaneZ7OwnerRecoveryShareAReceipt fromJson(const Json& json);
};

// The app server's answer when an interrupted onboarding operation was bound
// to the current session.
struct ZelvaneZ7OnboardingSessionRebind {
  std::string operationId;
  // KA_CANDIDATE_PREPARED up to HETZNER_ACTIVATED: a candidate in flight.
  ZelvaneZ7OwnerKeyOperationState state = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared;
  std::int64_t revision = 0;  // >= 0

  // Exactly "version", "operation_id", "state", "revision", "replayed":
  // version "z7-onboarding-session-rebind-v1" ("Z7 onboarding session rebind
  // version is invalid."), a UUID operation, a state of a candidate in flight
  // ("Z7 onboarding session rebind state is invalid."; an unknown state text
  // "Unsupported Z7 operation state: <text>."), an integer revision >= 0 ("Z7
  // onboarding session rebind revision is invalid.") and a boolean.
  static ZelvaneZ7OnboardingSessionRebind fromJson(const Json& json);
};

// The app server's authorization of an onboarding commit acknowledgement: the
// binding it issued and the canonical Key Authority request that carries it,
// checked to say exactly what the binding says before the app forwards it.
class ZelvaneZ7OnboardingCommitAcknowledgementAuthorization {
 public:
  // Exactly "version" ("z7-onboarding-commit-acknowledgement-authorization-v1"),
  // "binding" (a commit acknowledgement binding, authority generation 0) and
  // "key_authority_request" (an object, a canonical request bound to the
  // binding). FormatException otherwise.
  static ZelvaneZ7OnboardingCommitAcknowledgementAuthorization fromJson(const Json& json);

  const Json& binding() const { return binding_; }
  const ZelvaneZ7KeyAuthorityCanonicalRequest& keyAuthorityRequest() const { return keyAuthorityRequest_; }

 private:
  ZelvaneZ7OnboardingCommitAcknowledgementAuthorization(Json binding, ZelvaneZ7KeyAuthorityCanonicalRequest request)
      : binding_(std::move(binding)), keyAuthorityRequest_(std::move(request)) {}
  Json binding_;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest_;
};

// The app server's answer once an onboarding commit was acknowledged.
struct ZelvaneZ7OnboardingCommitAcknowledgement {
  std::string operationId;
  std::int64_t revision = 0;  // >= 1
  bool replayed = false;

  // Exactly "version", "operation_id", "state", "revision", "replayed";
  // version "z7-onboarding-commit-acknowledgement-v1" in state "COMMITTED"
  // ("Z7 onboarding commit acknowledgement is invalid."), a UUID operation and
  // a positive revision.
  static ZelvaneZ7OnboardingCommitAcknowledgement fromJson(const Json& json);
};

// The app server's authorization of an onboarding abandonment: the binding it
// issued and the canonical Key Authority request that carries it, checked to
// say exactly what the binding says before the app forwards the request.
class ZelvaneZ7OnboardingAbandonmentAuthorization {
 public:
  // Exactly "version" ("z7-onboarding-abandonment-authorization-v1"),
  // "binding" (an abandonment binding) and "key_authority_request" (an object,
  // a canonical request bound to the binding). FormatException otherwise.
  static ZelvaneZ7OnboardingAbandonmentAuthorization fromJson(const Json& json);

  const Json& binding() const { return binding_; }
  const ZelvaneZ7KeyAuthorityCanonicalRequest& keyAuthorityRequest() const { return keyAuthorityRequest_; }

 private:
  ZelvaneZ7OnboardingAbandonmentAuthorization(Json binding, ZelvaneZ7KeyAuthorityCanonicalRequest request)
      : binding_(std::move(binding)), keyAuthorityRequest_(std::move(request)) {}
  Json binding_;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest_;
};

// The app server's record of a finished onboarding abandonment, with the Key
// Authority receipt that proves it.
class ZelvaneZ7OnboardingAbandonment {
 public:
  // Exactly "version", "state", "operation_id", "outcome", "binding",
  // "receipt", "head_revision", "candidate_owner_key_id", "replayed". Version
  // "z7-onboarding-abandonment-v1" in state "ABANDONED"; one of the four
  // outcomes; an abandonment binding; a receipt envelope whose payload holds
  // the binding's twelve members unchanged with the same operation and
  // outcome ("Z7 onboarding abandonment receipt does not bind its
  // completion."); a UUID candidate owner key; a positive head revision.
  static ZelvaneZ7OnboardingAbandonment fromJson(const Json& json);

  const std::string& operationId() const { return operationId_; }
  const Json& binding() const { return binding_; }
  // {"payload", "payloadSha256", "signature"} as received.
  const Json& receipt() const { return receipt_; }

 private:
  ZelvaneZ7OnboardingAbandonment(std::string operationId, Json binding, Json receipt)
      : operationId_(std::move(operationId)), binding_(std::move(binding)), receipt_(std::move(receipt)) {}
  std::string operationId_;
  Json binding_;
  Json receipt_;
};

}  // namespace zelvane
