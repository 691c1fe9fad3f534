// The app server's record of a finished expired-onboarding completion: the
// binding of the held operation to its terminal Key Authority request, the
// Key Authority's terminal receipt over it, and the signal the saga raises
// once a completion has been applied.
#pragma once

#include <cstdint>
#include <string>

#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7ExpiredOnboardingCompletion {
 public:
  // Exactly "version" ("z7-expired-onboarding-completion-v1"), "state"
  // ("COMPLETED"), "binding", "receipt", "head_revision" (> 0) and
  // "candidate_owner_key_id" ("Expired onboarding completion is invalid.");
  // the twelve-member binding with UUIDs, digests and integers up to 2^53 - 1
  // ("Expired onboarding integer binding is invalid."); the receipt
  // {"payload", "payloadSha256", "signature"} ("Terminal payload is
  // invalid.") whose payload repeats the binding and closes at or after the
  // original expiry ("Terminal receipt does not bind its completion.").
  static ZelvaneZ7ExpiredOnboardingCompletion fromJson(const Json& json);

  const Json& binding() const { return binding_; }
  // {"payload", "payloadSha256", "signature"} as received.
  const Json& receipt() const { return receipt_; }
  std::int64_t headRevision() const { return headRevision_; }
  const std::string& candidateOwnerKeyId() const { return candidateOwnerKeyId_; }

  // Passes when the completion is of `heldOperation` for `userId` with the
  // expected candidate owner key: same owner, operation, idempotency key,
  // device, generation and install; the original request's digest and
  // "expires_at"; the held revision; the held operation as terminal request.
  // FormatException "Terminal completion does not match the immutable held
  // operation." otherwise.
  void requireOperation(const std::string& expectedCandidateOwnerKeyId, const ZelvaneZ7OwnerKeyOperation& heldOperation,
                        const std::string& userId) const;

 private:
  ZelvaneZ7ExpiredOnboardingCompletion(Json binding, Json receipt, std::int64_t headRevision,
                                       std::string candidateOwnerKeyId)
      : binding_(std::move(binding)),
        receipt_(std::move(receipt)),
        headRevision_(headRevision),
        candidateOwnerKeyId_(std::move(candidateOwnerKeyId)) {}

  Json binding_;
  Json receipt_;
  std::int64_t headRevision_;
  std::string candidateOwnerKeyId_;
};

// Raised by the saga after a held expired onboarding has been completed and
// its local journal cleared; the vault release initialisation catches it and
// reads the key-protocol runtime again.
class ZelvaneZ7ExpiredOnboardingCompleted : public ZelvaneException {
 public:
  explicit ZelvaneZ7ExpiredOnboardingCompleted(ZelvaneZ7ExpiredOnboardingCompletion completion)
      : ZelvaneException("ZelvaneZ7ExpiredOnboardingCompleted"), completion_(std::move(completion)) {}
  const ZelvaneZ7ExpiredOnboardingCompletion& completion() const { return completion_; }

 private:
  ZelvaneZ7ExpiredOnboardingCompletion completion_;
};

}  // namespace zelvane
