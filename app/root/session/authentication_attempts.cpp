/*
 * Decides whether work begun under an authentication generation may still go on, with one check
 * that the throwing form builds on.
 */
#include "app/root/session/authentication_attempts.h"

#include "app/core/clock.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {

bool isCurrentAuthenticationAttempt(const RootContext& context, std::int64_t generation) {
  if (!context.isCurrentGeneration(generation)) return false;
  if (!context.admissionPresentable || !context.admissionPresentable()) return false;
  // The deadline binds only the generation the intent belongs to, and it must lie strictly ahead:
  // an attempt checked exactly at the deadline has ended.
  if (context.sharedPairingIntentDeadline && context.sharedPairingGeneration == generation) {
    if (!(*context.sharedPairingIntentDeadline > context.services.clock->now())) return false;
  }
  return true;
}

void requireCurrentAuthenticationAttempt(const RootContext& context, std::int64_t generation) {
  if (!isCurrentAuthenticationAttempt(context, generation)) throwAuthenticationAttemptInvalidated();
}

void throwAuthenticationAttemptInvalidated() { throw ZelvaneAuthenticationAttemptInvalidatedException(); }

}  // namespace zelvane
