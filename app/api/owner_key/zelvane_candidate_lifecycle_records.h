// The records of one Key Authority lifecycle step on a prepared candidate
// owner key: the action, the context request and the server's lifecycle
// context, the intent that binds the exact Key Authority request body, its
// registration, and the Key Authority's lifecycle receipt as handed to the
// server. Requests are checked when built; answers when read (FormatException).
// The e-mail code never appears in a text form: text() shows "<redacted>".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

enum class ZelvaneZ7LifecycleAction {
  advanceCandidate,                  // "advance_candidate"
  activateCandidate,                 // "activate_candidate"
  putCandidateOnSafetyHold,          // "put_candidate_on_safety_hold"
  reconcileCandidateFromSafetyHold,  // "reconcile_candidate_from_safety_hold"
  commitHeartbeatGeneration,         // "commit_heartbeat_generation"
  prepareDeathShareB,                // "prepare_death_share_b"
};
std::string_view wireValue(ZelvaneZ7LifecycleAction action);
// FormatException "Unsupported Z7 lifecycle action: <text>." for any other text.
ZelvaneZ7LifecycleAction zelvaneZ7LifecycleActionFromWireValue(std::string_view text);

// Body of the context call.
class ZelvaneZ7LifecycleContextRequest {
 public:
  // Checks the operation id, the challenge id, the 64-byte signature and the
  // e-mail code (six digits once trimmed), in this order.
  ZelvaneZ7LifecycleContextRequest(ZelvaneZ7LifecycleAction action, std::string operationId, std::string challengeId,
                                   std::string authorizationSignature, std::optional<std::string> emailOtp);

  ZelvaneZ7LifecycleAction action() const { return action_; }
  const std::string& operationId() const { return operationId_; }
  const std::string& challengeId() const { return challengeId_; }
  const std::string& authorizationSignature() const { return authorizationSignature_; }
  const std::optional<std::string>& emailOtp() const { return emailOtp_; }  // trimmed

  // "action", "operation_id", "challenge_id", "authorization_signature", "email_otp".
  Json toJson() const;
  std::string text() const;

 private:
  ZelvaneZ7LifecycleAction action_;
  std::string operationId_;
  std::string challengeId_;
  std::string authorizationSignature_;
  std::optional<std::string> emailOtp_;
};

// The server's binding of the operation for one lifecycle step.
struct ZelvaneZ7LifecycleContext {
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string deviceId;
  std::int64_t deviceGeneration = 1;  // >= 1
  std::string clientInstallId;
  std::int64_t authorityGeneration = 0;  // >= 0
  std::int64_t releaseGeneration = 0;    // >= 0
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  std::string stepUpPolicy;                    // "mfa-aal2", "device-email-recent" or "device-email-chain"
  std::optional<UtcInstant> emailConfirmedAt;  // none exactly for "mfa-aal2"

  // Exactly the twelve members; see the messages "Z7 lifecycle ... is invalid.".
  static ZelvaneZ7LifecycleContext fromJson(const Json& json);
};

// Answer of the context call.
struct ZelvaneZ7PreparedLifecycleContext {
  ZelvaneZ7LifecycleAction action;
  ZelvaneZ7LifecycleContext context;
  std::string challengeId;

  // Exactly "action", "context" (an object: "Z7 lifecycle context must be an
  // object."), "challenge_id" (UUID) and "authorized_at" (a date-time).
  static ZelvaneZ7PreparedLifecycleContext fromJson(const Json& json);
};

// Body of the intent call.
class ZelvaneZ7LifecycleIntentRequest {
 public:
  struct Fields {
    ZelvaneZ7LifecycleAction action = ZelvaneZ7LifecycleAction::advanceCandidate;
    std::string operationId;
    std::optional<std::string> challengeId;
    std::optional<std::string> authorizationSignature;
    std::optional<std::string> emailOtp;
    std::optional<std::string> transitionRequestId;
    std::optional<std::string> evidenceSha256;
    // SHA-256 of the exact canonical Key Authority request body the app will send.
    std::string bodySha256;
    // The public fields of that request; never a secret-bearing key.
    Json publicRequest = Json::object();
  };

  // Checks, in order: ids and signature; challenge and signature together;
  // e-mail code; body digest; the public request (same action and operation,
  // no secret-bearing key); the local transition binding, required exactly
  // for putCandidateOnSafetyHold.
  explicit ZelvaneZ7LifecycleIntentRequest(Fields fields);

  const Fields& fields() const { return fields_; }
  ZelvaneZ7LifecycleAction action() const { return fields_.action; }
  const std::string& operationId() const { return fields_.operationId; }

  // The nine members in wire order, absent values as null; the code trimmed.
  Json toJson() const;
  std::string text() const;

 private:
  Fields fields_;
};

// Answer of the intent call.
struct ZelvaneZ7LifecycleIntentRegistration {
  std::string operationId;
  ZelvaneZ7LifecycleAction action;

  // Exactly "operation_id", "action", "state" ("ACTIVE", else "Z7 lifecycle
  // intent is not active."), "expires_at" and "replayed".
  static ZelvaneZ7LifecycleIntentRegistration fromJson(const Json& json);
};

// The Key Authority's lifecycle receipt as handed to the server.
class ZelvaneZ7LifecycleReceiptEnvelope {
 public:
  // Checks the ids; that the payload names this action and operation ("Z7
  // lifecycle receipt payload binding is invalid."); the 32-byte digest, the
  // 64-byte signature and a key version above 0.
  ZelvaneZ7LifecycleReceiptEnvelope(ZelvaneZ7LifecycleAction action, std::string operationId,
                                    std::optional<std::string> transitionRequestId, Json receiptPayload,
                                    std::string receiptPayloadSha256, std::string receiptSignature,
                                    std::int64_t receiptSigningKeyVersion);

  ZelvaneZ7LifecycleAction action() const { return action_; }
  const std::string& operationId() const { return operationId_; }
  const std::optional<std::string>& transitionRequestId() const { return transitionRequestId_; }
  const Json& receiptPayload() const { return receiptPayload_; }
  const std::string& receiptPayloadSha256() const { return receiptPayloadSha256_; }
  const std::string& receiptSignature() const { return receiptSignature_; }
  std::int64_t receiptSigningKeyVersion() const { return receiptSigningKeyVersion_; }

  // With the transition request id: "transition_request_id" first (null when
  // none); then "receipt_payload", "receipt_payload_sha256",
  // "receipt_signature", "receipt_signing_key_version".
  Json toJson(bool includeTransitionRequestId) const;

 private:
  ZelvaneZ7LifecycleAction action_;
  std::string operationId_;
  std::optional<std::string> transitionRequestId_;
  Json receiptPayload_;
  std::string receiptPayloadSha256_;
  std::string receiptSignature_;
  std::int64_t receiptSigningKeyVersion_;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7LifecycleContextRequest& request);
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7LifecycleIntentRequest& request);

}  // namespace zelvane
