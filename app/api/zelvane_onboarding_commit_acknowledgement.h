// The app server's answer once an onboarding commit was acknowledged.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/json.h"

namespace zelvane {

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

}  // namespace zelvane
