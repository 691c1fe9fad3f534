/*
 * Keeps at most one armed user id with its arming time; consume goes through isArmedFor, so the
 * expiry check and the id comparison live in one place.
 */
#include "app/auth/intents/z7_onboarding_restart_intent.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/clock.h"

namespace zelvane {

Z7OnboardingRestartIntent::Z7OnboardingRestartIntent(const Clock& clock) : clock_(clock) {}

void Z7OnboardingRestartIntent::arm(std::string_view userId) {
  std::string trimmed = trimZelvaneText(userId);
  if (trimmed.empty()) throw ArgumentError("userId", "must not be empty", std::string(userId));
  armedUserId_ = std::move(trimmed);
  armedAt_ = clock_.now();
}

bool Z7OnboardingRestartIntent::isArmedFor(std::string_view userId) {
  if (!armedUserId_ || !armedAt_) return false;
  const Duration elapsed = clock_.now() - *armedAt_;
  if (elapsed < Duration(0) || elapsed > kValidity) {
    clear();
    return false;
  }
  // A different id leaves the intent armed, so asking about another account does not use it up.
  return *armedUserId_ == trimZelvaneText(userId);
}

bool Z7OnboardingRestartIntent::consume(std::string_view userId) {
  if (!isArmedFor(userId)) return false;
  clear();
  return true;
}

void Z7OnboardingRestartIntent::clear() {
  armedUserId_.reset();
  armedAt_.reset();
}

}  // namespace zelvane
