// The prepared candidate owner key of an operation, as the app server hands
// it back on resume: the owner-key wrapper with the digests that bind it and
// the Key Authority's CANDIDATE_PREPARED receipt. The receipt payload is
// checked field by field against the operation, the candidate and the owner,
// so that the app never continues with a candidate the Key Authority did not
// issue for exactly this operation, device and owner. The receipt signature
// itself is verified by the Key Authority protocol.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/json.h"

namespace zelvane {

// The 34 members of the Key Authority's CANDIDATE_PREPARED receipt payload, in
// its order; the app server's resume and the Key Authority's answer carry the
// same payload.
inline constexpr std::array<std::string_view, 34> kZ7CandidateReceiptPayloadMembers = {
    "version",
    "receipt_id",
    "kind",
    "operation_id",
    "idempotency_key",
    "owner_id",
    "device_id",
    "device_generation",
    "client_install_id",
    "purpose",
    "authorization_class",
    "step_up_policy",
    "email_confirmed_at",
    "current_owner_key_sha256",
    "legacy_key_id",
    "legacy_rekey_verifier_sha256",
    "expected_generation",
    "proposed_generation",
    "generation",
    "candidate_generation_id",
    "factor_reference",
    "factor_commitment_sha256",
    "wrapper_sha256",
    "password_kdf_sha256",
    "candidate_verifier_sha256",
    "package_root_sha256",
    "death_material_root_sha256",
    "auth_intent_sha256",
    "z7_intent_sha256",
    "authority_binding_sha256",
    "complete_body_sha256",
    "transcript_sha256",
    "committed_at",
    "key_version",
};

class ZelvaneZ7OwnerKeyCandidateResume {
 public:
  // Exactly the fifteen members; ids, wrapper format, digests, the wrapper
  // (validated against the factor, the operation's candidate generation, the
  // owner `userId` and the digests), the receipt payload (34 members, bound to
  // the operation and this candidate: "Z7 candidate receipt does not match
  // resume material."), the receipt digest and signature, and a signing key
  // version equal to the payload's ("Z7 candidate receipt signing version is
  // invalid."). Signature and key version are checked and dropped.
  static ZelvaneZ7OwnerKeyCandidateResume fromJson(const Json& json, std::string_view userId,
                                                   const ZelvaneZ7OwnerKeyOperation& operation);

  const std::string& candidateGenerationId() const { return candidateGenerationId_; }
  const std::string& factorReference() const { return factorReference_; }
  // The owner-key wrap envelope text ("z7.kowner.v1." ...), as validated.
  const std::string& wrapper() const { return wrapper_; }
  const std::string& wrapperSha256() const { return wrapperSha256_; }
  const std::string& factorCommitmentSha256() const { return factorCommitmentSha256_; }
  const std::string& passwordKdfSha256() const { return passwordKdfSha256_; }
  const std::string& rekeyVerifierSha256() const { return rekeyVerifierSha256_; }
  const std::string& packageRootSha256() const { return packageRootSha256_; }
  const std::string& deathMaterialRootSha256() const { return deathMaterialRootSha256_; }
  const std::string& authIntentSha256() const { return authIntentSha256_; }
  const Json& receiptPayload() const { return receiptPayload_; }
  const std::string& receiptPayloadSha256() const { return receiptPayloadSha256_; }

  // Ids and digests; the wrapped owner key shows as "<redacted>".
  std::string text() const;

  bool operator==(const ZelvaneZ7OwnerKeyCandidateResume&) const = default;

 private:
  ZelvaneZ7OwnerKeyCandidateResume() = default;

  std::string candidateGenerationId_;
  std::string factorReference_;
  std::string wrapper_;
  std::string wrapperSha256_;
  std::string factorCommitmentSha256_;
  std::string passwordKdfSha256_;
  std::string rekeyVerifierSha256_;
  std::string packageRootSha256_;
  std::string deathMaterialRootSha256_;
  std::string authIntentSha256_;
  Json receiptPayload_;
  std::string receiptPayloadSha256_;
};

}  // namespace zelvane
