// A candidate owner key that stands prepared at the app server and the Key
// Authority (server state KA_CANDIDATE_PREPARED), as the candidate
// preparation hands it to the commit: the operation and its candidate part as
// read back after the preparation, the ids of the candidate, the Share-A
// registration made while the candidate's live factor was in hand, and, for a
// level-2 recovery, the recovery authorization it runs under.
#pragma once

#include <string>

#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"
#include "app/api/owner_key/zelvane_z7_owner_key_candidate_resume.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"

namespace zelvane {

struct Z7PreparedOwnerKeyCandidate {
  // The operation of the readback (state KA_CANDIDATE_PREPARED when built).
  ZelvaneZ7OwnerKeyOperation operation;
  // The candidate part of the same readback.
  ZelvaneZ7OwnerKeyCandidateResume candidate;
  // The new UUID the candidate authority owner key was reserved under.
  std::string candidateAuthorityOwnerKeyId;
  // "z7.kowner.v1." + digest of the wrapped owner key.
  std::string derivedOwnerKeyId;
  ZelvaneZ7OwnerRecoveryShareARegistration ownerRecoveryShareARegistration;
  // Level-2 recovery only; empty otherwise.
  std::string recoveryAuthorizationId;
};

}  // namespace zelvane
