// The fixed texts of the owner-key saga and their digests. Every step of the
// saga is bound to one of these texts; the app server and the Key Authority
// rebuild them from the same values and compare the SHA-256 digests, so each
// text is built by exactly one function here (lines joined by line feeds, a
// final line feed, numbers in plain decimal).
//
// Also here: the preparation of the owner recovery Share-A registration, the
// time-locked half of the owner key that a candidate registers with the
// server, which binds its own receipt text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/bytes.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class Clock;
class SecureRandom;
class SensitiveBytes;
class VaultTimeLockProvider;
class ZelvaneAuthFlowFailureObserver;

inline constexpr char kZ7PackageRootEmptyLabel[] = "zelvane.z7.package-root.empty.v1";
inline constexpr char kZ7DeathMaterialRootEmptyLabel[] = "zelvane.z7.death-material-root.empty.v1";
inline constexpr char kZ7OwnerRecoveryMaterialInvalid[] = "Z7 owner recovery material is invalid.";

// SHA-256 of the UTF-8 bytes of `text` as unpadded base64url (43 characters).
std::string z7DigestText(std::string_view text);
// SHA-256 of the bytes an unpadded base64url text decodes to (completed with
// "=" first); the decoded bytes are zero-filled afterwards. FormatException
// "Invalid base64url text." for a text that does not decode.
std::string z7DigestDecoded(std::string_view base64Url);
// "z7.kowner.v1." + the digest of the 32 owner-key bytes.
std::string z7OwnerKeyId(ByteView ownerKey);

// The owner-key intent: sent when an operation is reserved and found again
// in the canonical candidate body.
std::string z7OwnerKeyIntentText(std::string_view ownerId, std::string_view operationId,
                                 std::string_view idempotencyKey, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                                 std::string_view candidateAuthorityOwnerKeyId);
std::string z7OwnerKeyIntentSha256(std::string_view ownerId, std::string_view operationId,
                                   std::string_view idempotencyKey, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                                   std::string_view candidateAuthorityOwnerKeyId);

// The binding of an operation to the device's signed authorization challenge.
std::string z7AuthorityBindingText(std::string_view ownerId, std::string_view operationId, std::string_view challengeId,
                                   std::string_view authorizationSignature);
std::string z7AuthorityBindingSha256(std::string_view ownerId, std::string_view operationId,
                                     std::string_view challengeId, std::string_view authorizationSignature);

// The hosted-authentication intent of an operation.
std::string z7AuthIntentText(std::string_view operationId, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                             std::string_view ownerId);
std::string z7AuthIntentSha256(std::string_view operationId, ZelvaneZ7OwnerKeyOperationPurpose purpose,
                               std::string_view ownerId);

// The evidence of one candidate lifecycle step, leaving the readback's state.
std::string z7TransitionEvidenceText(const ZelvaneZ7OwnerKeyOperation& readback, std::string_view seed);
std::string z7TransitionEvidenceSha256(const ZelvaneZ7OwnerKeyOperation& readback, std::string_view seed);

// The root of an empty tree at generation 1 (package or death-material root).
std::string z7EmptyRootText(std::string_view label, std::string_view userId);
std::string z7EmptyRootSha256(std::string_view label, std::string_view userId);

// The values the owner recovery Share-A registration receipt binds.
struct Z7OwnerRecoveryShareAReceiptBinding {
  std::string ownerId;
  std::int64_t authorityGeneration = 0;
  std::string registrationId;
  std::string currentVerifierSha256;
  std::string factorCommitmentSha256;
  std::string packageRootSha256;
  std::string deathMaterialRootSha256;
  std::int64_t round = 0;
  std::string shareASha256;
  std::string shareBSha256;
  std::string timeLockCiphertextBase64Url;
  UtcInstant registeredAt;
};
std::string z7OwnerRecoveryShareAReceiptText(const Z7OwnerRecoveryShareAReceiptBinding& binding);
std::string z7OwnerRecoveryShareAReceiptSha256(const Z7OwnerRecoveryShareAReceiptBinding& binding);

struct Z7OwnerRecoveryShareARequest {
  std::int64_t authorityGeneration = 0;
  std::string deathMaterialRootSha256;
  std::string factorCommitmentSha256;
  std::int64_t frequencyDays = 0;
  std::string packageRootSha256;
  std::string ownerId;
  std::string currentVerifierSha256;
};

// Splits the owner key against a copy of the live factor, time-locks Share A
// for the heartbeat frequency and builds the registration. Share B never
// leaves the device; only its digest enters the receipt text. The factor copy
// and Share A are zero-filled on every path. Z7OwnerKeyOrchestrationException
// "Z7 owner recovery material is invalid." when the split gives a Share B of
// another size or empty digests; time-lock and split failures pass on.
QCoro::Task<ZelvaneZ7OwnerRecoveryShareARegistration> prepareZ7OwnerRecoveryShareARegistration(
    Z7OwnerRecoveryShareARequest request, ByteView liveFactor, SensitiveBytes& ownerKey,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver, VaultTimeLockProvider& timeLockProvider,
    const Clock& clock, SecureRandom& random);

namespace detail {
// The registration over `factorCopy`, a copy of the live factor the caller
// made; the copy is disposed on every path.
QCoro::Task<ZelvaneZ7OwnerRecoveryShareARegistration> prepareZ7OwnerRecoveryShareARegistrationWithFactorCopy(
    Z7OwnerRecoveryShareARequest request, SensitiveBytes& factorCopy, SensitiveBytes& ownerKey,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver, VaultTimeLockProvider& timeLockProvider,
    const Clock& clock, SecureRandom& random);
}  // namespace detail

}  // namespace zelvane
