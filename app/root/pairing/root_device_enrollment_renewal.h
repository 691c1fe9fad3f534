// The renewal of this installation's Key Authority enrolment after a sign-in
// ended with the server's demand for it: the retained evidence is checked
// against this installation, the signed-in device-bound session is held
// (lease renewal waits meanwhile), the paired vault unlock is marked pending,
// the vault locked and the pairing route opened, where a trusted device
// authorizes this one again. When that route closes, and only while the same
// attempt, hosted-auth identity and held session are still current, the
// pending paired vault unlock is resumed; a resumed-restore hold keeps the
// navigator in place until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class NavigatorRoute;
class RootHostedAuthSession;
class RootNavigator;
class RootPairedVaultUnlock;
class RootPairingAdmission;
class RootRuntimeSession;
struct RootPairedVaultUnlockRenewal;
struct RootPairingHoldToken;
class ZelvaneInitializationSessionContinuation;
using RootPairingHoldPtr = std::shared_ptr<const RootPairingHoldToken>;

inline constexpr std::string_view kDeviceEnrollmentRenewalRoute = "/devices/pair";
inline constexpr std::string_view kEnrollmentRenewalRequiresOriginalInstallation =
    "Enrollment renewal requires the original Z2 installation.";
inline constexpr std::string_view kEnrollmentRenewalRequiresSignedEvidence =
    "Enrollment renewal requires signed retained evidence.";

// What the server answered the sign-in with: the current enrolment ticket
// and the tickets retained from earlier attempts.
struct DeviceEnrollmentRenewalEvidence {
  DeviceEnrollmentTicket ticket;
  std::vector<DeviceEnrollmentTicket> retained;
};

// The identity of one push of the renewal route: compared by address.
struct RootRenewalRouteToken {};

class RootDeviceEnrollmentRenewal {
 public:
  // The collaborators outlive this.
  RootDeviceEnrollmentRenewal(RootContext& context, RootRuntimeSession& runtimeSession,
                              RootHostedAuthSession& hostedAuthSession, RootPairingAdmission& pairingAdmission,
                              RootPairedVaultUnlock& pairedVaultUnlock);
  RootDeviceEnrollmentRenewal(const RootDeviceEnrollmentRenewal&) = delete;
  RootDeviceEnrollmentRenewal& operator=(const RootDeviceEnrollmentRenewal&) = delete;

  // The sign-in screen's continuation: completes once the route is open.
  // Before anything is held: ZelvaneApiConfigurationException "Enrollment
  // renewal requires the original Z2 installation." for a key not bound to
  // the session's device, FormatException "Enrollment renewal requires signed
  // retained evidence." for an unsigned ticket, the ticket's own error for
  // one of another installation, StateError "Device access continuation is
  // unavailable." without a navigator, and
  // ZelvaneAuthenticationAttemptInvalidatedException when the hosted-auth
  // session was replaced. A failure after the hold was set drops it.
  QCoro::Task<void> continueAuthenticatedDeviceEnrollmentRenewal(ZelvaneRuntimeSession session,
                                                                 ZelvaneSupabaseAuthSession stepUpSession,
                                                                 bool hasVerifiedMfaFactor, std::int64_t generation,
                                                                 DeviceEnrollmentRenewalEvidence renewal);

  // Opens the renewal route and arranges the resume when it closes.
  void pushSharedDeviceEnrollmentRenewalRoute(RootNavigator& navigator, ZelvaneRuntimeSession session,
                                              std::int64_t generation);
  // The held renewal session is of the current generation and holds the
  // very token instance of `session`.
  bool isDeviceEnrollmentRenewalHeld(const ZelvaneRuntimeSession& session) const;

  // The resume of the pending paired vault unlock once the route closed;
  // default: the paired vault unlock's own resume.
  using ResumeStep = std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t)>;
  void setResumeStep(ResumeStep step) { resume_ = std::move(step); }

  // The hooks the paired vault unlock reaches the renewal through.
  RootPairedVaultUnlockRenewal pairedVaultUnlockHooks();

  // The token of the current push (none when no push is current).
  const std::shared_ptr<const RootRenewalRouteToken>& renewalRouteToken() const { return renewalRouteToken_; }

 private:
  QCoro::Task<void> continueRenewal(ZelvaneRuntimeSession session, ZelvaneSupabaseAuthSession stepUpSession,
                                    bool hasVerifiedMfaFactor, std::int64_t generation,
                                    DeviceEnrollmentRenewalEvidence renewal);
  QCoro::Task<void> whenRouteClosed(std::shared_ptr<NavigatorRoute> route,
                                    std::shared_ptr<const RootRenewalRouteToken> token,
                                    std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation,
                                    std::optional<std::string> identity, ZelvaneRuntimeSession session,
                                    std::int64_t generation);
  void resumeAfterFrame(std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation,
                        std::optional<std::string> identity, std::string userId, RootPairingHoldPtr hold,
                        std::int64_t generation);
  // A current hosted-auth session of the user with that identity.
  bool authMatches(const std::string& userId, const std::optional<std::string>& identity) const;

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootPairingAdmission& pairingAdmission_;
  RootPairedVaultUnlock& pairedVaultUnlock_;
  std::shared_ptr<const RootRenewalRouteToken> renewalRouteToken_;
  ResumeStep resume_;
};

}  // namespace zelvane
