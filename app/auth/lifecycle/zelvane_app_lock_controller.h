// The optional quick unlock of the app on this device: when the owner enables
// it, device authentication instead of the account password unlocks the app.
// The choice is stored per account and installation. The controller also
// holds the app's lock across background and session transitions, keeps a
// short audit list of lock events, and clears lock material, legacy vault
// material and retired device secrets at sign-out.
//
// Every asynchronous step notes the generation (raised by every binding
// change, lock, choice change and sign-out clear) and gives up when it
// changed. A preference write that reports failure is a failure: the choice
// is not claimed, and sign-out and background locks report the error.
// The controller must outlive its pending operations (the root keeps it for
// the life of the window).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/lifecycle/change_listeners.h"
#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/core/clock.h"
#include "app/core/utc_instant.h"
#include "app/platform/device_security.h"

namespace zelvane {

class PreferencesStore;
class ZelvaneNativeAuthenticationLifecycle;
class ZelvaneSecureStorage;

class ZelvaneAppLockController {
 public:
  // Clears an account's legacy vault key: the root passes SecureVaultKeyStore::clearPackageKey.
  using ClearVaultPackageKey = std::function<QCoro::Task<void>(std::string userId)>;

  static constexpr char enabledKeyPrefix[] = "zelvane.appLock.enabled.v2.";
  static constexpr char lastUnlockKey[] = "zelvane.appLock.lastUnlockUtc.v1";
  static constexpr char auditKey[] = "zelvane.appLock.audit.v1";
  static constexpr char olderEnabledKey[] = "zelvane.appLock.enabled.v1";
  static constexpr char localUnlockTokenKey[] = "zelvane.appLock.localUnlockToken.v1";
  static constexpr std::size_t auditLimit = 20;

  // The services outlive the controller. Prompts run through the native
  // authentication guard.
  ZelvaneAppLockController(ClearVaultPackageKey clearVaultPackageKey, ZelvaneSecureStorage& storage,
                           PreferencesStore& preferences, ZelvaneNativeAuthenticationLifecycle& nativeAuthentication,
                           const Clock& clock, std::unique_ptr<DeviceSecurity> deviceSecurity,
                           std::unique_ptr<RetiredDeviceSecretCleanup> retiredSecretCleanup);
  ZelvaneAppLockController(const ZelvaneAppLockController&) = delete;
  ZelvaneAppLockController& operator=(const ZelvaneAppLockController&) = delete;

  bool isInitialized() const { return isInitialized_; }
  bool isEnabled() const { return isEnabled_; }
  bool isLocked() const { return sessionTransitionLock_ || (isEnabled_ && locked_); }
  bool canQuickUnlock() const { return isEnabled_ && boundPreferenceKey().has_value(); }
  const DeviceBiometricCapability& biometricCapability() const { return biometricCapability_; }
  const std::optional<UtcInstant>& lastUnlockUtc() const { return lastUnlockUtc_; }
  const std::optional<std::string>& userId() const { return userId_; }
  const std::optional<std::string>& clientInstallId() const { return clientInstallId_; }
  std::int64_t generation() const { return generation_; }
  // "zelvane.appLock.enabled.v2." + user id + "." + install id, while both are bound.
  std::optional<std::string> boundPreferenceKey() const;

  int addListener(ChangeListeners::Listener listener) { return listeners_.add(std::move(listener)); }
  void removeListener(int id) { listeners_.remove(id); }

  QCoro::Task<void> initialize();
  // Both ids must be canonical UUIDs (FormatException otherwise).
  QCoro::Task<void> bindAuthenticatedInstallation(std::string userId, std::string clientInstallId);
  // True when the choice now has the requested value.
  QCoro::Task<bool> setEnabled(bool enable, std::string reason);
  // `restoreSession` restores the session and ends by calling `completeCredentialUnlock`.
  QCoro::Task<bool> unlock(std::string reason, std::function<QCoro::Task<bool>()> restoreSession);
  QCoro::Task<bool> completeCredentialUnlock(std::function<bool()> isCurrent,
                                             std::function<QCoro::Task<bool>()> verify);
  void lockForSessionTransition();
  // Locks, then audits; fails when the audit could not be written (the lock stays).
  QCoro::Task<void> lockForBackground();
  // Runs every clean-up step, resets the state, then rethrows the first failure.
  QCoro::Task<void> clearForSignOut(std::optional<std::string> userId);
  QCoro::Task<void> clearChoiceOfClosedAccount(std::string userId);

  // The audit entry for `action` at `at`: {"action":...,"recorded_at_utc":...}.
  static std::string auditEntry(const std::string& action, UtcInstant at);

 private:
  bool persistLastUnlock();
  bool appendAudit(const std::string& action);
  void requireAppendAudit(const std::string& action);
  QCoro::Task<bool> authenticate(std::string reason);

  ClearVaultPackageKey clearVaultPackageKey_;
  ZelvaneSecureStorage& storage_;
  PreferencesStore& preferences_;
  ZelvaneNativeAuthenticationLifecycle& nativeAuthentication_;
  const Clock& clock_;
  std::unique_ptr<DeviceSecurity> deviceSecurity_;
  std::unique_ptr<RetiredDeviceSecretCleanup> retiredSecretCleanup_;
  ChangeListeners listeners_;

  DeviceBiometricCapability biometricCapability_;
  bool isInitialized_ = false;
  bool isEnabled_ = false;
  bool locked_ = false;
  bool sessionTransitionLock_ = false;
  std::optional<UtcInstant> lastUnlockUtc_;
  std::optional<std::string> userId_;
  std::optional<std::string> clientInstallId_;
  std::int64_t generation_ = 0;
};

}  // namespace zelvane
