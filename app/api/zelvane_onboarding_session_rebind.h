// The app server's answer when an interrupted onboarding operation was bound
// to the current session.
#pragma once

#include <cstdint>
#include <string>

#include "app/api/zelvane_z7_runtime_readback.h"
#include "app/core/json.h"

namespace zelvane {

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

}  // namespace zelvane
