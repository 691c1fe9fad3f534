// The app server's record of a finished onboarding abandonment, with the Key
// Authority receipt that proves it.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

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
