// Every owner-key operation the root starts reaches the Key Authority through
// one short-lived mount: the Key Authority callbacks are built for the exact
// device-bound session the caller holds, the operation runs, and the mount is
// disposed again, whether the operation returned or threw. Nothing mounted is
// kept between operations, so every operation reads a fresh runtime readback.
//
// Three members form the family. They differ in the session they accept and
// in what they mount:
//  - withMountedZ7KeyAuthority: the runtime's current session (a vault-locked
//    one only when allowed); tokens compared after the initialization-session
//    resolution; the Key Authority callbacks, the readback and the mount
//    observed as pairing stages; "Z7 requires the current exact Z2 session.";
//  - withMountedZ7TerminalOnboardingSafetyHoldCompletion: a vault-locked
//    session always allowed; user and token compared exactly; the terminal
//    completion; "Z7 terminal retry requires the current exact Z2 session.";
//  - withMountedZ7OnboardingAbandonmentAuthority: as the terminal member; the
//    abandonment callbacks; "Z7 onboarding abandonment requires the current
//    exact Z2 session.".
// Each refusal is a ZelvaneApiConfigurationException raised before any
// server call. The caller's session check runs before the session lookup,
// after it, after the readback, and right before and after the operation;
// whatever it throws passes unchanged (a mount is disposed first). A root
// disposed meanwhile ends the work with ZelvaneVaultSessionSupersededException.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QCoroTask>

// moc reads this header through the root state's and needs none of these.
#ifndef Q_MOC_RUN
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/root/session/root_context.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"
#endif

namespace zelvane {

class MountedZ7KeyAuthorityCallbacks;
class MountedZ7TerminalOnboardingSafetyHoldCompletion;
class MountedZ7OnboardingAbandonmentAuthority;
class RootHostedAuthSession;
class RootPairingAdmission;
class RootRuntimeSession;
class RootSessionBootstrap;
class RootTerminalOnboarding;
class ZelvaneAuthFlowObservation;
struct Z7HeartbeatRunCredentials;

inline constexpr char kZ7RequiresExactSession[] = "Z7 requires the current exact Z2 session.";
inline constexpr char kZ7OnboardingAbandonmentRequiresExactSession[] =
    "Z7 onboarding abandonment requires the current exact Z2 session.";
inline constexpr char kZ7KeyAuthorityMountServicesUnavailable[] = "Z7 Key Authority mount services are unavailable.";
inline constexpr char kZ7HeartbeatRunCredentialsUnavailable[] = "Z7 heartbeat run credentials are unavailable.";
inline constexpr char kZ7PackageKeyRecoveryUnavailable[] = "Z7 package-key recovery is unavailable.";
inline constexpr char kZ7ExpiredOnboardingJournalUnavailable[] = "Z7 expired-onboarding journal is unavailable.";

// The check-in credentials of the account: the session valid for at least
// the first duration, the step-up token for at least the second (none: no
// step-up token is asked for), the check run around the waits, the user.
using RootHeartbeatRunCredentialsResolve = std::function<QCoro::Task<Z7HeartbeatRunCredentials>(
    Duration minimumSessionValidity, std::optional<Duration> minimumStepUpValidity,
    std::function<void()> requireCurrent, std::string userId)>;

// The work run on one mount.
template <typename T>
using Z7KeyAuthorityOperation = std::function<QCoro::Task<T>(MountedZ7KeyAuthorityCallbacks&)>;
template <typename T>
using Z7TerminalCompletionOperation = std::function<QCoro::Task<T>(MountedZ7TerminalOnboardingSafetyHoldCompletion&)>;
template <typename T>
using Z7OnboardingAbandonmentOperation = std::function<QCoro::Task<T>(MountedZ7OnboardingAbandonmentAuthority&)>;

struct RootKeyAuthorityMountOptions {
  // Accepts the runtime's vault-locked session (restored for a lifecycle
  // action when the runtime holds none).
  bool allowVaultLocked = false;
  // The pairing attempt the readback and the mount are observed for.
  std::optional<std::int64_t> pairingAuthenticationGeneration;
  std::shared_ptr<ZelvaneAuthFlowObservation> pairingObservation;
  // Throws when the caller's work went stale; unset: no check.
  std::function<void()> requireCurrentSession;
};

class RootKeyAuthorityMount {
 public:
  // The collaborators outlive this.
  RootKeyAuthorityMount(RootContext& context, RootRuntimeSession& runtimeSession, RootHostedAuthSession& hostedAuth,
                        RootSessionBootstrap& sessionBootstrap, RootPairingAdmission& pairingAdmission,
                        RootTerminalOnboarding& terminalOnboarding);
  RootKeyAuthorityMount(const RootKeyAuthorityMount&) = delete;
  RootKeyAuthorityMount& operator=(const RootKeyAuthorityMount&) = delete;

  // The credentials the mounted callbacks ask for during a check-in. Each
  // request is fenced: it fails with ZelvaneVaultSessionSupersededException
  // once the authentication generation moved on from the mount's or the
  // runtime's session left the mounted session's family. Unset: a request
  // fails with StateError "Z7 heartbeat run credentials are unavailable.".
  void setHeartbeatRunCredentials(RootHeartbeatRunCredentialsResolve resolve) {
    heartbeatRunCredentials_ = std::move(resolve);
  }

  // The language the root's dialogs are shown in; Italian until set.
  void setActiveLocale(std::function<ZelvaneLocale()> locale) { activeLocale_ = std::move(locale); }
  // The root's active language the dialogs speak; Italian until one is set.
  ZelvaneLocale activeLocale() const { return activeLocale_ ? activeLocale_() : ZelvaneLocale(QStringLiteral("it")); }

  // Runs `operation` on the Key Authority callbacks mounted for the exact
  // current session of `userId` with `sessionToken`, and answers its result.
  template <typename T>
  QCoro::Task<T> withMountedZ7KeyAuthority(std::string userId, std::string sessionToken,
                                           Z7KeyAuthorityOperation<T> operation,
                                           RootKeyAuthorityMountOptions options = {});
  // Runs `operation` on a terminal completion mount (the root's terminal
  // onboarding member).
  template <typename T>
  QCoro::Task<T> withMountedZ7TerminalOnboardingSafetyHoldCompletion(Z7TerminalCompletionOperation<T> operation,
                                                                     std::function<void()> requireCurrentSession,
                                                                     std::string sessionToken, std::string userId);
  // Runs `operation` on the abandonment authority mounted for the session.
  template <typename T>
  QCoro::Task<T> withMountedZ7OnboardingAbandonmentAuthority(Z7OnboardingAbandonmentOperation<T> operation,
                                                             std::function<void()> requireCurrentSession,
                                                             std::string sessionToken, std::string userId);

  // A device-bound session for something the person just asked for: the
  // runtime's (bootstrapped when needed), else one from the remembered
  // hosted-auth session, waiting first for the start-up's hosted-auth restore
  // when none is remembered yet (its own failure is ignored). A session
  // found that way is shown in the view model's profile while the view is
  // mounted. None when there is none, and none when the authentication
  // attempt went stale meanwhile (a logout started); every other failure
  // passes.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureDeviceBoundSessionForUserAction();

  // The e-mail code resolver of the Key Authority steps for `reason`: for
  // each challenge it opens the e-mail code dialog over the root navigator's
  // top page, with the next request of the root's one prompt counter, and
  // answers the trimmed code or none (cancelled). Without a navigator showing
  // a page it declines (none) and shows nothing, counting nothing. The
  // resolver may outlive the root: it then declines.
  ZelvaneEmailOtpResolver resolveZ7EmailOtpFor(ZelvaneEmailCodeReason reason);
  // The same dialog as a Z2 code resolver, for the steps that number their
  // own attempts (the vault setup of an onboarding recovery).
  ZelvaneZ2EmailOtpResolverPtr resolveZ2EmailOtpFor(ZelvaneEmailCodeReason reason);
  // The resolver that never prompts (no person is present): none, always.
  static ZelvaneEmailOtpResolver declineZ7EmailOtp();
  // The root's one count of e-mail code prompts per challenge.
  Z7EmailOtpPromptAttempts& emailOtpPromptAttempts() { return emailOtpPromptAttempts_; }
  // Where a dialog of the root opens now: the navigator's top page in the
  // active language; none while no navigator shows a page.
  std::optional<ZelvaneDialogContext> promptContext() const;

  // The package-key restore the package rehydration is handed: the packages
  // restored with the stored CURRENT owner key (the recovery service's
  // report is not needed there); the device id is not used.
  Z7PackageKeyRestoreCallback packageKeyRestoreCallback() const;
  // The expired-onboarding journal's purge of one account, for the local
  // account-closure purge.
  std::function<QCoro::Task<void>(std::string userId)> expiredOnboardingPurgeCallback() const;

 private:
  QCoro::Task<void> mountKeyAuthority(std::string userId, std::string sessionToken,
                                      Z7KeyAuthorityOperation<void> operation, RootKeyAuthorityMountOptions options);
  QCoro::Task<void> mountTerminalCompletion(Z7TerminalCompletionOperation<void> operation,
                                            std::function<void()> requireCurrentSession, std::string sessionToken,
                                            std::string userId);
  QCoro::Task<void> mountAbandonmentAuthority(Z7OnboardingAbandonmentOperation<void> operation,
                                              std::function<void()> requireCurrentSession, std::string sessionToken,
                                              std::string userId);

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuth_;
  RootSessionBootstrap& sessionBootstrap_;
  RootPairingAdmission& pairingAdmission_;
  RootTerminalOnboarding& terminalOnboarding_;
  RootHeartbeatRunCredentialsResolve heartbeatRunCredentials_;
  std::function<ZelvaneLocale()> activeLocale_;
  Z7EmailOtpPromptAttempts emailOtpPromptAttempts_;
};

namespace detail {

// Runs `mount` with an operation that keeps what `operation` answers, and
// answers it.
template <typename T, typename Mounted, typename Mount>
QCoro::Task<T> runKeepingResult(std::function<QCoro::Task<T>(Mounted&)> operation, Mount mount) {
  if constexpr (std::is_void_v<T>) {
    co_await mount(std::move(operation));
    co_return;
  } else {
    auto result = std::make_shared<std::optional<T>>();
    std::function<QCoro::Task<void>(Mounted&)> keeping = [operation = std::move(operation),
                                                          result](Mounted& mounted) -> QCoro::Task<void> {
      T value = co_await operation(mounted);
      result->emplace(std::move(value));
    };
    co_await mount(std::move(keeping));
    T out = std::move(result->value());
    co_return out;
  }
}

}  // namespace detail

template <typename T>
QCoro::Task<T> RootKeyAuthorityMount::withMountedZ7KeyAuthority(std::string userId, std::string sessionToken,
                                                                Z7KeyAuthorityOperation<T> operation,
                                                                RootKeyAuthorityMountOptions options) {
  auto mount = [this, userId = std::move(userId), sessionToken = std::move(sessionToken),
                options = std::move(options)](Z7KeyAuthorityOperation<void> run) mutable {
    return mountKeyAuthority(std::move(userId), std::move(sessionToken), std::move(run), std::move(options));
  };
  return detail::runKeepingResult<T, MountedZ7KeyAuthorityCallbacks>(std::move(operation), std::move(mount));
}

template <typename T>
QCoro::Task<T> RootKeyAuthorityMount::withMountedZ7TerminalOnboardingSafetyHoldCompletion(
    Z7TerminalCompletionOperation<T> operation, std::function<void()> requireCurrentSession, std::string sessionToken,
    std::string userId) {
  auto mount = [this, requireCurrentSession = std::move(requireCurrentSession), sessionToken = std::move(sessionToken),
                userId = std::move(userId)](Z7TerminalCompletionOperation<void> run) mutable {
    return mountTerminalCompletion(std::move(run), std::move(requireCurrentSession), std::move(sessionToken),
                                   std::move(userId));
  };
  return detail::runKeepingResult<T, MountedZ7TerminalOnboardingSafetyHoldCompletion>(std::move(operation),
                                                                                      std::move(mount));
}

template <typename T>
QCoro::Task<T> RootKeyAuthorityMount::withMountedZ7OnboardingAbandonmentAuthority(
    Z7OnboardingAbandonmentOperation<T> operation, std::function<void()> requireCurrentSession,
    std::string sessionToken, std::string userId) {
  auto mount = [this, requireCurrentSession = std::move(requireCurrentSession), sessionToken = std::move(sessionToken),
                userId = std::move(userId)](Z7OnboardingAbandonmentOperation<void> run) mutable {
    return mountAbandonmentAuthority(std::move(run), std::move(requireCurrentSession), std::move(sessionToken),
                                     std::move(userId));
  };
  return detail::runKeepingResult<T, MountedZ7OnboardingAbandonmentAuthority>(std::move(operation), std::move(mount));
}

}  // namespace zelvane
