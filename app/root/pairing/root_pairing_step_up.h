// The fresh hosted-auth access token a pairing asks for: the step-up of the
// authorizing device before it authorizes a candidate, the optional TOTP
// step-up (raising a session to aal2 when the user has a verified factor,
// with the code typed into the root's own dialog), and the context a newly
// paired device sets up the account's owner key with: the account password
// proven in a separate short-lived hosted-auth session, then the original
// session stepped up without changing its identity.
//
// The step-ups answer none rather than fail when the session went, the code
// was cancelled or the verification did not reach aal2; their callers turn
// none into their own refusals. A replaced authentication attempt always
// fails with ZelvaneAuthenticationAttemptInvalidatedException.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/session/root_context.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootRuntimeSession;
struct RootPairedOnboardingContext;

inline constexpr std::string_view kPairedOnboardingAuthenticationReplaced =
    "Paired Z7 onboarding authentication was replaced.";
inline constexpr std::string_view kPairedOnboardingRequiresCurrentSession =
    "Paired Z7 onboarding requires the current authenticated session.";
inline constexpr std::string_view kPasswordProofRequiresDistinctSession =
    "Password proof requires a distinct temporary Auth session.";
inline constexpr std::string_view kPairedOnboardingRequiresOriginalSession =
    "Paired Z7 onboarding requires the original verified Auth session.";

// What the optional TOTP step-up is given beside the session.
struct PairingMfaStepUpOptions {
  // The hand-off already read; none: it is read from the session.
  std::optional<ZelvaneSupabaseMfaHandoff> handoff;
  // The verified session must keep the given session's hosted-auth identity.
  bool preserveAuthSessionIdentity = false;
  // Run at the start and after every wait; it throws to stop the step-up.
  std::function<void()> requireCurrentSession;
};

class RootPairingStepUp {
 public:
  // The producer step-up the devices screen is handed: the access token for
  // the authorizing device's session, or none.
  using ProducerStepUp = std::function<QCoro::Task<std::optional<std::string>>(ZelvaneRuntimeSession)>;
  using MfaCodePrompt = std::function<QCoro::Task<std::optional<std::string>>()>;

  // The collaborators outlive this.
  RootPairingStepUp(RootContext& context, RootRuntimeSession& runtimeSession, RootHostedAuthSession& hostedAuthSession,
                    RootLeaseRenewal& leaseRenewal, RootKeyAuthorityMount& keyAuthorityMount);
  RootPairingStepUp(const RootPairingStepUp&) = delete;
  RootPairingStepUp& operator=(const RootPairingStepUp&) = delete;

  // Replaces the code dialog (tests); default: the MFA dialog over the
  // pairing prompt context.
  void setMfaCodePrompt(MfaCodePrompt prompt) { mfaCodePrompt_ = std::move(prompt); }

  ProducerStepUp pairingStepUpForGeneration(std::int64_t generation);
  // The authorizing device's token: the hosted-auth session of the
  // session's user refreshed and stepped up, with the device-bound token
  // held fixed meanwhile; none once the session is no longer current.
  QCoro::Task<std::optional<std::string>> resolveDevicePairingProducerStepUp(std::int64_t generation,
                                                                             ZelvaneRuntimeSession session);

  // The session unchanged when it is at aal2 already or the user has no
  // verified factor; else the session verified with the typed TOTP code and
  // remembered as the current one; none when there is no hand-off, no
  // factor, no root, no code, or the verification did not give an aal2
  // session of the same user (and, when asked, the same identity). Errors
  // of the service's challenge and verification pass on.
  QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolvePairingOptionalMfaStepUp(
      std::int64_t generation, ZelvaneSupabaseAuthSession session, PairingMfaStepUpOptions options = {});

  // The typed code, or none (no context, cancelled).
  QCoro::Task<std::optional<std::string>> promptDevicePairingMfaCode();
  // The root navigator's top page in the active language, or none.
  std::optional<ZelvaneDialogContext> pairingPromptContext() const;

  // The hosted-auth session and factor flag a paired device's owner-key
  // setup runs with. KeyAuthorityBridgeException with the texts above when
  // the session is missing, was replaced, or the password proof or the
  // step-up did not keep the original session; the temporary session of the
  // password proof is signed out on every path after its creation.
  QCoro::Task<RootPairedOnboardingContext> resolvePairedZ7OnboardingContext(std::int64_t generation,
                                                                            std::string password,
                                                                            ZelvaneRuntimeSession session);

 private:
  QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> stepUp(std::int64_t generation,
                                                                ZelvaneSupabaseAuthSession session,
                                                                PairingMfaStepUpOptions options);
  QCoro::Task<RootPairedOnboardingContext> pairedOnboarding(std::int64_t generation, std::string password,
                                                            ZelvaneRuntimeSession session);

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootKeyAuthorityMount& keyAuthorityMount_;
  MfaCodePrompt mfaCodePrompt_;
};

// The step-up the hosted-auth session's access-token fallback runs on the
// session it refreshed (no hand-off, no guard, identity not preserved), for
// the generation current when it is asked. The hook answers a session, so
// "none" is answered as the session with an empty access token, which the
// fallback never hands out.
std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(ZelvaneSupabaseAuthSession)> pairingAccessTokenFallbackStepUp(
    RootPairingStepUp& stepUp, RootContext& context);

}  // namespace zelvane
