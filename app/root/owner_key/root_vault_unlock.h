// The root's password operations the home shell is handed: unlocking the
// vault keys with the password, checking the vault password without
// unlocking anything (device revocation, export) and the authenticated
// password change, which ends the sign-in once it committed. Each is bound to
// the authentication generation and the device-bound session it started with,
// and holds the session's activity rotations back while it runs. The steps
// live in root_vault_unlock_steps.h: this header stays light for the root
// state's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootAuthenticatedHydration;
class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootReleaseMaterialRehydration;
class RootRuntimeSession;
class RootSignOut;
struct RootVaultUnlockSteps;
struct ZelvanePasswordChangeRequest;
struct ZelvanePasswordChangeResult;
enum class ZelvaneEmailCodeReason;

class RootVaultUnlock {
 public:
  RootVaultUnlock(RootContext& context, RootRuntimeSession& runtimeSession, RootHostedAuthSession& hostedAuthSession,
                  RootLeaseRenewal& leaseRenewal, RootAuthenticatedHydration& hydration, RootSignOut& signOut,
                  RootKeyAuthorityMount& keyAuthorityMount);
  RootVaultUnlock(const RootVaultUnlock&) = delete;
  RootVaultUnlock& operator=(const RootVaultUnlock&) = delete;

  ~RootVaultUnlock();

  void setSteps(RootVaultUnlockSteps steps);
  // The steps in place, for connecting one of them.
  RootVaultUnlockSteps& steps() { return *steps_; }
  // The release-material rehydration the unlock runs; the paired unlock and
  // the sign-in's bootstrap share it.
  RootReleaseMaterialRehydration& releaseMaterialRehydration() { return *rehydration_; }

  // The callback that unlocks the vault keys with a password for `generation`.
  std::function<QCoro::Task<void>(std::string)> unlockVaultKeysForGeneration(std::int64_t generation);
  // Restores the release materials with the password (e-mail codes asked for
  // vault access), confirms them in the view model and rehydrates the
  // packages. Throws when stale or when the unlock fails.
  QCoro::Task<void> unlockVaultKeys(std::string password, std::int64_t generation);

  // Whether the password is the vault password, for the session's successor
  // in the runtime; never throws: every failure is recorded and answers false.
  // (the e-mail codes asked for a device revocation)
  QCoro::Task<bool> verifyVaultPasswordOnly(ZelvaneRuntimeSession session, std::string password);
  QCoro::Task<bool> verifyVaultPasswordOnly(ZelvaneRuntimeSession session, std::string password,
                                            ZelvaneEmailCodeReason reason);
  QCoro::Task<bool> verifyVaultPasswordOnlyForExport(ZelvaneRuntimeSession session, std::string password);
  QCoro::Task<bool> verifyVaultPasswordOnlyForSession(ZelvaneEmailCodeReason reason, std::string password,
                                                      ZelvaneRuntimeSession session);

  // Runs the password-change transaction on a Key Authority mounted for the
  // request's exact session; a committed change signs out before it answers.
  // A failed transaction throws and does not sign out.
  QCoro::Task<ZelvanePasswordChangeResult> executeZ7PasswordChange(ZelvanePasswordChangeRequest request);

 private:
  // The runtime's current session when it is of the same family, else `session`.
  ZelvaneRuntimeSession currentSuccessorOf(const ZelvaneRuntimeSession& session) const;

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootAuthenticatedHydration& hydration_;
  RootSignOut& signOut_;
  std::unique_ptr<RootReleaseMaterialRehydration> rehydration_;
  std::unique_ptr<RootVaultUnlockSteps> steps_;
};

}  // namespace zelvane
