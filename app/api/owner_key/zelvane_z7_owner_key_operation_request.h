// The body that reserves an owner-key operation on the app's server: the
// candidate owner key's ids and public keys, the signed owner-key
// authorization challenge and the two digests that bind the operation to its
// intent and to that authorization. Built (and checked) by the owner-key saga,
// which computes the digests; immutable.
#pragma once

#include <optional>
#include <string>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7OwnerKeyOperationRequest {
 public:
  struct Fields {
    std::string operationId;
    std::string idempotencyKey;
    ZelvaneZ7OwnerKeyOperationPurpose purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
    std::string challengeId;
    std::string authorizationSignature;   // unpadded base64url of 64 bytes
    std::optional<std::string> emailOtp;  // six digits once trimmed
    std::string candidateOwnerKeyId;
    std::string candidateSigningPublicKey;        // unpadded base64url of 32 bytes
    Json candidateSealingPublicJwk;               // public P-256 JWK
    std::string candidateRekeyVerifierPublicKey;  // unpadded base64url of 32 bytes
    std::string z7IntentSha256;
    std::string authorityBindingSha256;
    std::optional<std::string> recoveryAuthorizationId;
  };

  // Checks, in this order: the sealing JWK; operationId, idempotencyKey,
  // challengeId, candidateOwnerKeyId (canonical lowercase UUIDs); the
  // signature (64 bytes), signing key and re-key verifier key (32 bytes); the
  // intent digest, then the binding digest (32 bytes); the e-mail code
  // ("Z7 email OTP must contain six digits."); the recovery authorization id.
  // FormatException on the first failure.
  explicit ZelvaneZ7OwnerKeyOperationRequest(Fields fields);

  // The same request with another e-mail code (or none), checked again.
  ZelvaneZ7OwnerKeyOperationRequest withEmailOtp(std::optional<std::string> emailOtp) const;

  // The fifteen members in wire order; absent values and the two legacy
  // members as null; the e-mail code trimmed.
  Json toJson() const;

  const std::string& operationId() const { return fields_.operationId; }
  const std::string& idempotencyKey() const { return fields_.idempotencyKey; }
  ZelvaneZ7OwnerKeyOperationPurpose purpose() const { return fields_.purpose; }
  const std::string& challengeId() const { return fields_.challengeId; }
  const std::string& authorizationSignature() const { return fields_.authorizationSignature; }
  const std::optional<std::string>& emailOtp() const { return fields_.emailOtp; }
  const std::string& candidateOwnerKeyId() const { return fields_.candidateOwnerKeyId; }
  const std::string& candidateSigningPublicKey() const { return fields_.candidateSigningPublicKey; }
  const Json& candidateSealingPublicJwk() const { return fields_.candidateSealingPublicJwk; }
  const std::string& candidateRekeyVerifierPublicKey() const { return fields_.candidateRekeyVerifierPublicKey; }
  const std::string& z7IntentSha256() const { return fields_.z7IntentSha256; }
  const std::string& authorityBindingSha256() const { return fields_.authorityBindingSha256; }
  const std::optional<std::string>& recoveryAuthorizationId() const { return fields_.recoveryAuthorizationId; }

  // Ids and purpose; the e-mail code is a secret and shows as "<redacted>".
  std::string text() const;

  bool operator==(const ZelvaneZ7OwnerKeyOperationRequest&) const = default;

 private:
  Fields fields_;
};

}  // namespace zelvane
