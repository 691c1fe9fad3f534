// What the vault unlock and the password operations reach in the rest of the
// root and in the services, and those steps over the root's own services.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/api/packages/vault_release_materials.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

class RootKeyAuthorityMount;

inline constexpr char kZ7PasswordRekeyRequiresExactSession[] =
    "Authenticated Z7 password re-key requires the exact Z2 session.";
// The stage the password check's failures are recorded under.
inline constexpr char kPasswordCheckDebugStage[] = "device-revocation-password-fallback";

// One check of the password against the CURRENT owner key: the key is
// unwrapped live on a mounted Key Authority and nothing else is done with it.
struct RootCurrentOwnerKeyCheck {
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::string password;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
};

// One password change on a mounted Key Authority.
struct RootPasswordChangeRun {
  ZelvanePasswordChangeRequest request;
  // The trimmed session token of the request.
  std::string sessionToken;
  std::function<void()> requireCurrentSession;
};

struct RootVaultUnlockSteps {
  // The Key Authority steps' e-mail code resolver of a reason (the root's
  // code dialog).
  std::function<ZelvaneEmailOtpResolver(ZelvaneEmailCodeReason)> emailOtpResolverFor;
  // Answers true once the owner key opened (see mountedCurrentOwnerKeyCheck).
  std::function<QCoro::Task<bool>(RootCurrentOwnerKeyCheck)> checkCurrentOwnerKey;
  // The server's release materials (session token, user id).
  std::function<QCoro::Task<VaultReleaseMaterials>(std::string, std::string)> readReleaseMaterials;
  // Whether the password opens the legacy wrap; a wrong one may also throw.
  std::function<QCoro::Task<bool>(std::string, VaultReleaseMaterials)> verifyLegacyPassword;
  // The password-change transaction (see mountedPasswordChange).
  std::function<QCoro::Task<ZelvanePasswordChangeResult>(RootPasswordChangeRun)> changePassword;
};

// The owner-key check over the root's services as they are at each call:
// inside `mount` (no vault-locked session, no currentness check), an
// orchestration service over the app server, the mounted callbacks, the
// authorized owner-key store, the owner-recovery time-lock provider and the
// random source opens the CURRENT key with the step-up token and answers true.
std::function<QCoro::Task<bool>(RootCurrentOwnerKeyCheck)> mountedCurrentOwnerKeyCheck(
    const RootContext& context, RootMountedKeyAuthorityRun mount);
// The password change over the root's services: inside `mount` (the run's
// check as the mount's), the same service with the expired-onboarding journal
// runs the transaction with the hosted-auth client and the operation journal.
std::function<QCoro::Task<ZelvanePasswordChangeResult>(RootPasswordChangeRun)> mountedPasswordChange(
    const RootContext& context, RootMountedKeyAuthorityRun mount);
// The root's mount family member for the exact current session as a mount run.
RootMountedKeyAuthorityRun rootMountedKeyAuthorityRun(RootKeyAuthorityMount& mount);

}  // namespace zelvane
