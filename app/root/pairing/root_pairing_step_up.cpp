/*
 * Raises a hosted-auth session to the higher assurance level for pairing and checks the account
 * password for paired onboarding. The producer path picks the newest runtime session of its family
 * and asks the hosted-auth session for an access token, while the fallback and onboarding paths
 * meet in one shared MFA routine. These flows suspend often, and sign-out, disposal or a replaced
 * session can happen meanwhile, so they check the alive token, the authentication generation and
 * the session again after waiting. A step-up that cannot be completed gives an empty result,
 * whereas an attempt that is no longer current throws.
 */
#include "app/root/pairing/root_pairing_step_up.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/records/record_text.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/pairing/pairing_mfa_dialog.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// The hosted-auth session identity, none when the token carries none.
QCoro::Task<std::optional<std::string>> runProducerStepUp(RootPairingStepUp* self, std::int64_t generation,
                                                          ZelvaneRuntimeSession session) {
  std::optional<std::string> token = co_await self->resolveDevicePairingProducerStepUp(generation, std::move(session));
  co_return token;
}

QCoro::Task<ZelvaneSupabaseAuthSession> fallbackStepUp(RootPairingStepUp* stepUp, std::int64_t generation,
                                                       ZelvaneSupabaseAuthSession session) {
  std::optional<ZelvaneSupabaseAuthSession> stepped =
      co_await stepUp->resolvePairingOptionalMfaStepUp(generation, session);
  if (stepped) co_return std::move(*stepped);
  // The return type has no room for "none", so a refused step-up comes back as the same user's
  // session with an empty access token. Callers must look at the token before using it.
  ZelvaneSupabaseAuthSession refused(std::string(), session.tokenType(), std::nullopt, session.expiresAt(),
                                     session.user());
  co_return refused;
}

}  // namespace

// The returned function may outlive the objects it points to, so it shares ownership of the alive
// token and tests it before touching either pointer. The generation is read when the function is
// called, not when it is made.
std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(ZelvaneSupabaseAuthSession)> pairingAccessTokenFallbackStepUp(
    RootPairingStepUp& stepUp, RootContext& context) {
  RootPairingStepUp* self = &stepUp;
  RootContext* root = &context;
  std::shared_ptr<RootAliveToken> alive = context.alive;
  return [self, root, alive](ZelvaneSupabaseAuthSession session) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // The lambda is not a coroutine itself: it passes its captures as arguments to one, which
    // copies them into its own frame. A coroutine lambda would read them through the closure,
    // which may be gone by the time it resumes.
    return fallbackStepUp(self, root->authenticationGeneration, std::move(session));
  };
}

RootPairingStepUp::RootPairingStepUp(RootContext& context, RootRuntimeSession& runtimeSession,
                                     RootHostedAuthSession& hostedAuthSession, RootLeaseRenewal& leaseRenewal,
                                     RootKeyAuthorityMount& keyAuthorityMount)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuthSession_(hostedAuthSession),
      leaseRenewal_(leaseRenewal),
      keyAuthorityMount_(keyAuthorityMount) {}

// Unlike the access token fallback, this binds the generation at creation. After a sign-out
// advances the generation, a function made earlier fails its check instead of joining the new
// attempt.
RootPairingStepUp::ProducerStepUp RootPairingStepUp::pairingStepUpForGeneration(std::int64_t generation) {
  RootPairingStepUp* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  return [self, alive, generation](ZelvaneRuntimeSession session) -> QCoro::Task<std::optional<std::string>> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    return runProducerStepUp(self, generation, std::move(session));
  };
}

// Gives none when the runtime session is no longer the current one, and throws when the attempt
// itself has ended. Both checks run before and after the token is fetched, so a token obtained for
// a replaced session is dropped.
QCoro::Task<std::optional<std::string>> RootPairingStepUp::resolveDevicePairingProducerStepUp(
    std::int64_t generation, ZelvaneRuntimeSession session) {
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  requireCurrentAuthenticationAttempt(context_, generation);
  // The session's family may have rotated its token since the screen took it.
  ZelvaneRuntimeSession current = std::move(session);
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    // Only a session of the same family may take over; one from another family leaves the caller's
    // session in place for the guard below to judge.
    if (const auto latest = runtime->currentSession(); latest && latest->sameSessionFamily(current)) current = *latest;
  }
  if (!runtimeSession_.guardCurrentRuntimeSession(current)) co_return std::nullopt;
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  const std::string userId = current.userId();
  // Captures a pointer and copies rather than this or references, so the callback does not depend
  // on this coroutine's locals.
  auto fallback = [hosted, generation, userId]() {
    std::vector<std::string> noRejectedTokens;
    return hosted->resolvePairingSupabaseAccessTokenFallback(generation, std::move(noRejectedTokens), userId);
  };
  // Activity rotation is held off during the fetch, because a rotation halfway through could make
  // the session being checked out of date.
  std::optional<std::string> token = co_await leaseRenewal_.withActivityRotationDeferred(current, fallback);
  // Comes first because context_ and runtimeSession_ are reached through this object, which may
  // have been destroyed during the wait.
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(context_, generation);
  if (!runtimeSession_.guardCurrentRuntimeSession(current)) co_return std::nullopt;
  co_return token;
}

QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> RootPairingStepUp::resolvePairingOptionalMfaStepUp(
    std::int64_t generation, ZelvaneSupabaseAuthSession session, PairingMfaStepUpOptions options) {
  std::optional<ZelvaneSupabaseAuthSession> result =
      co_await stepUp(generation, std::move(session), std::move(options));
  co_return result;
}

// Returns the session unchanged when no step-up is needed, the verified session when one succeeds,
// and none when it cannot be done. The caller's optional guard runs at the start and again after
// each wait, and whatever it throws ends the step-up.
QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> RootPairingStepUp::stepUp(std::int64_t generation,
                                                                                 ZelvaneSupabaseAuthSession session,
                                                                                 PairingMfaStepUpOptions options) {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::function<void()> guard = options.requireCurrentSession;
  const auto check = [&guard] {
    if (guard) guard();
  };
  check();
  std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
  std::optional<ZelvaneSupabaseMfaHandoff> handoff = std::move(options.handoff);
  // A hand-off supplied by the caller saves the request; otherwise a client is needed to fetch
  // one.
  if (!handoff) {
    if (!client) co_return std::nullopt;
    try {
      handoff.emplace(
          co_await awaitCurrentAuthenticationAttempt(context, alive, client->createMfaHandoff(session), generation));
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      // An ended attempt must reach the caller as such; the broader handler below would turn it
      // into a plain "no step-up".
      throw;
    } catch (const std::exception&) {
      // No hand-off could be read: no step-up is possible.
    }
    // Runs before the empty result is returned, so a replaced session is reported as that and not
    // as a missing hand-off.
    check();
    if (!handoff) co_return std::nullopt;
  }
  // With a current level of aal1 and a next level of aal2 the flow goes on to ask for a code. At
  // aal2 already, or when the next level is not aal2, there is nothing to raise.
  if (handoff->currentLevel() == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2 ||
      handoff->nextLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    co_return std::optional<ZelvaneSupabaseAuthSession>(std::move(session));
  }
  const std::optional<ZelvaneSupabaseMfaFactor> factor = handoff->preferredFactor();
  if (!factor || !context_.mounted || context_.disposed || !client) co_return std::nullopt;

  std::optional<std::string> code =
      co_await awaitCurrentAuthenticationAttempt(context, alive, promptDevicePairingMfaCode(), generation);
  check();
  // A dismissed prompt and a blank code both end here, before any challenge is created.
  if (!code || isBlankText(*code)) co_return std::nullopt;

  const ZelvaneSupabaseMfaChallenge challenge = co_await awaitCurrentAuthenticationAttempt(
      context, alive, client->createMfaChallenge(factor->id, session), generation);
  check();
  ZelvaneSupabaseAuthSession verified = co_await awaitCurrentAuthenticationAttempt(
      context, alive, client->verifyMfaChallenge(challenge.id, *code, factor->id, session), generation);
  check();
  // A session without an identity is refused as well: two missing identities would compare equal
  // and prove nothing.
  if (options.preserveAuthSessionIdentity) {
    const std::optional<std::string> before = supabaseAuthSessionIdOf(session);
    if (!before || supabaseAuthSessionIdOf(verified) != before) co_return std::nullopt;
  }
  // The verified session must belong to the same user and have really reached aal2; otherwise it
  // is discarded before being remembered.
  if (verified.user().id != session.user().id ||
      verified.authenticatorAssuranceLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    co_return std::nullopt;
  }
  // Storing comes last, so the remembered session is replaced only by one that passed the checks
  // above.
  co_await awaitCurrentAuthenticationAttempt(
      context, alive, hostedAuthSession_.rememberSupabaseAuthSessionForAuthentication(verified, generation),
      generation);
  check();
  co_return std::optional<ZelvaneSupabaseAuthSession>(std::move(verified));
}

std::optional<ZelvaneDialogContext> RootPairingStepUp::pairingPromptContext() const {
  return keyAuthorityMount_.promptContext();
}

// A prompt function that has been set replaces the dialog. Without one, a missing or unmounted
// dialog context gives none, which the step-up treats like a dismissed prompt.
QCoro::Task<std::optional<std::string>> RootPairingStepUp::promptDevicePairingMfaCode() {
  if (mfaCodePrompt_) {
    std::optional<std::string> typed = co_await mfaCodePrompt_();
    co_return typed;
  }
  const std::optional<ZelvaneDialogContext> prompt = pairingPromptContext();
  if (!prompt || !prompt->isMounted()) co_return std::nullopt;
  std::optional<std::string> typed = co_await showPairingMfaDialog(*prompt);
  co_return typed;
}

QCoro::Task<RootPairedOnboardingContext> RootPairingStepUp::resolvePairedZ7OnboardingContext(
    std::int64_t generation, std::string password, ZelvaneRuntimeSession session) {
  RootPairedOnboardingContext result = co_await pairedOnboarding(generation, std::move(password), std::move(session));
  co_return result;
}

// Works in a fixed order: find the original session, prove the password in a temporary one, sign
// that one out, then step up the original. The result must still carry the original's identity, so
// the password sign-in can never take its place.
QCoro::Task<RootPairedOnboardingContext> RootPairingStepUp::pairedOnboarding(std::int64_t generation,
                                                                             std::string password,
                                                                             ZelvaneRuntimeSession session) {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootRuntimeSession* runtime = &runtimeSession_;
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  // The alive test has to come first, since the context and runtime pointers are usable only while
  // the root lives.
  const std::function<void()> pairingGuard = [context, alive, runtime, generation, session] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    runtime->requireCurrentRuntimeSession(session, true);
  };

  pairingGuard();
  if (!hosted->supabaseAuthSession() && hosted->supabaseAuthSessionRestore()) {
    // Copies the shared task into this frame, so the wait does not depend on the hosted session
    // keeping its own copy.
    const SharedTask<void> restore = *hosted->supabaseAuthSessionRestore();
    co_await restore.get();
    pairingGuard();
  }
  const RootHostedAuthSession::Session held = hosted->supabaseAuthSession();
  if (!held) throw KeyAuthorityBridgeException(std::string(kPairedOnboardingRequiresCurrentSession));
  const ZelvaneSupabaseAuthSession original = *held;
  const std::string userId = session.userId();
  const Clock* clock = context_.services.clock;
  // Checked before the password is sent, so a stale original session ends the flow early. The flag
  // is false here because the verified factors are not known until the hand-off is read.
  requireFreshZ7StepUpAccessToken(original, false, userId, clock->now());
  const std::string originalIdentity = requireSupabaseAuthSessionId(original);
  const std::string originalUser = original.user().id;
  // Adds to the pairing guard that the hosted session still has the same user and identity. It
  // does not compare access tokens, so a refreshed token within the same session passes.
  const std::function<void()> originalGuard = [pairingGuard, hosted, originalUser, originalIdentity] {
    pairingGuard();
    const RootHostedAuthSession::Session& current = hosted->supabaseAuthSession();
    if (!current || current->user().id != originalUser || supabaseAuthSessionIdOf(*current) != originalIdentity) {
      throw KeyAuthorityBridgeException(std::string(kPairedOnboardingAuthenticationReplaced));
    }
  };

  std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
  if (!client) throw KeyAuthorityBridgeException(std::string(kPairedOnboardingRequiresCurrentSession));
  // The password is proven in a session of its own, never in the original.
  const ZelvaneSupabaseAuthSession temporary = co_await client->signInWithPassword(original.user().email, password);
  // A coroutine cannot await inside a catch block, so the failure is kept here and the temporary
  // session is signed out after the handler has ended.
  std::exception_ptr failure;
  try {
    const std::optional<std::string> temporaryIdentity = supabaseAuthSessionIdOf(temporary);
    if (temporary.accessToken() == original.accessToken() || temporaryIdentity == originalIdentity) {
      throw KeyAuthorityBridgeException(std::string(kPasswordProofRequiresDistinctSession));
    }
    // Runs inside the try so that, if the original was replaced during the sign-in, the temporary
    // session is still signed out before the error goes on.
    originalGuard();
    requireFreshZ7StepUpAccessToken(temporary, false, userId, clock->now());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      co_await client->signOutLocal(temporary.accessToken());
    } catch (const std::exception&) {
      // The earlier failure is the one to report.
    }
    std::rethrow_exception(failure);
  }
  // On this path a failed sign-out is not swallowed: it ends the onboarding before any MFA step.
  co_await client->signOutLocal(temporary.accessToken());

  originalGuard();
  const ZelvaneSupabaseMfaHandoff handoff = co_await client->createMfaHandoff(original);
  originalGuard();
  PairingMfaStepUpOptions options;
  options.handoff = handoff;
  // The step-up must stay within the original session, and passing the guard along makes it stop
  // as soon as that session is replaced.
  options.preserveAuthSessionIdentity = true;
  options.requireCurrentSession = originalGuard;
  const std::optional<ZelvaneSupabaseAuthSession> stepped = co_await stepUp(generation, original, std::move(options));
  originalGuard();
  // The identity is compared here too, because a step-up that was not needed returns early, before
  // the routine's own identity check.
  if (!stepped || supabaseAuthSessionIdOf(*stepped) != originalIdentity) {
    throw KeyAuthorityBridgeException(std::string(kPairedOnboardingRequiresOriginalSession));
  }
  const bool hasVerifiedMfaFactor = !handoff.verifiedFactors().empty();
  // The same freshness check as before, now on the resulting session and told whether the account
  // has a verified factor.
  requireFreshZ7StepUpAccessToken(*stepped, hasVerifiedMfaFactor, userId, clock->now());
  RootPairedOnboardingContext answer;
  answer.session = *stepped;
  answer.hasVerifiedMfaFactor = hasVerifiedMfaFactor;
  co_return answer;
}

}  // namespace zelvane
