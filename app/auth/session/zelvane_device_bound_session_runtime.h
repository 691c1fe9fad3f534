// The one owner of the Z2 device-bound session. The root builds one runtime
// for the life of the window; screens and services ask it for the current
// session and never keep a token of their own.
//
// The runtime holds the session in memory, restores it from the record in
// the secure store and installs newly issued sessions through one activation
// transaction. The vault-unlock gate is its notion of a locked vault: a
// session may be held, even persisted, while the gate is set, but it is not
// handed out until the owner unlocks the vault locally.
//
// Every read-modify-write of the record, the active-user key and the gate
// keys runs inside the session persistence lock: one FIFO queue named
// "current-app-session-persistence" in the NamedLocks registry that the root
// owns and hands to every runtime of the process. The queue is not
// re-entrant; the routines an action needs run directly inside it.
//
// Work that suspends notes the lifecycle generation and the attempt counter
// when it starts and checks them after every suspension point; a mismatch
// ends it with "Device session bootstrap was superseded" or a quiet none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/auth/session/secure_zelvane_session_record_store.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/auth/uncoordinated_device_identity_lock.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/shared_task.h"
#include "app/core/clock.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneSessionPersistenceLockName = "current-app-session-persistence";
inline constexpr std::string_view kZelvaneBootstrapSupersededMessage = "Device session bootstrap was superseded";
inline constexpr std::string_view kZelvaneSealedContinuationChangedMessage =
    "Sealed continuation changed before persistence";

class ZelvaneDeviceBoundSessionRuntime {
 public:
  // All references must outlive the runtime. `persistenceLocks` is the
  // process's one registry; every runtime over the same stores shares it.
  ZelvaneDeviceBoundSessionRuntime(ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences,
                                   const Clock& clock, std::shared_ptr<NamedLocks> persistenceLocks);
  ZelvaneDeviceBoundSessionRuntime(const ZelvaneDeviceBoundSessionRuntime&) = delete;
  ZelvaneDeviceBoundSessionRuntime& operator=(const ZelvaneDeviceBoundSessionRuntime&) = delete;

  // None while the gate is set; else the held session unless it expired.
  // Reading never drops an expired session.
  std::optional<ZelvaneRuntimeSession> currentSession() const;
  bool matchesRuntimeSession(const ZelvaneRuntimeSession& session, bool includeVaultLocked = false) const;

  // The live session, or the one restored (once, shared by concurrent
  // callers) from the record; none while the gate is set.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrapped();
  // The held live session or the restored one, even while the gate is set.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restorePersistedSessionForLifecycleAction();
  // Forgets the held session and restores it under a new lifecycle generation.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> reloadPersistedSessionForFreshAdmission();
  // The stored active account id lower-cased when it has the form of a UUID.
  std::optional<std::string> readPersistedActiveUserId();

  // Installs and persists an issued session with the gate set.
  QCoro::Task<ZelvaneRuntimeSession> activateIssuedSession(std::optional<std::string> email,
                                                           ZelvaneUserSessionToken token);

  // The in-memory gate, for the lifecycle and the screens.
  bool vaultLocked() const { return vaultLocked_; }
  const std::optional<std::string>& vaultUnlockOwnerUserId() const { return vaultUnlockOwnerUserId_; }
  bool retainedLocalClosure() const { return retainedLocalClosure_; }

 private:
  template <typename Action>
  auto withSessionPersistenceLock(Action action) {
    auto locked = [this, action = std::move(action)]() mutable {
      return sessionPersistenceLock_.synchronized(std::string(kZelvaneSessionPersistenceLockName), action);
    };
    return persistenceLocks_->runExclusive(std::string(kZelvaneSessionPersistenceLockName), std::move(locked));
  }

  void ensureBootstrapActive(std::int64_t lifecycleGeneration, std::int64_t attempt) const;
  void persistVaultUnlockGate(const std::string& userId, bool retainedLocalClosure = false);
  void reconcileDurableVaultUnlockGateForBootstrap(std::int64_t attempt, std::int64_t lifecycleGeneration,
                                                   const std::string& userId);
  bool vaultUnlockGateBelongsToUser(const std::string& userId);
  void clearVaultGateInMemory();
  void dropHeldSession();
  std::optional<std::string> storedActiveUserId() const;

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restorePersistedRuntimeSession(
      std::int64_t expectedLifecycleGeneration, std::optional<std::string> userId);
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restoreLocked(std::int64_t expectedLifecycleGeneration);
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrappedWork(std::int64_t lifecycleGeneration,
                                                                           std::uint64_t flight);
  QCoro::Task<ZelvaneRuntimeSession> activateIssuedSessionTransaction(
      std::int64_t attempt, std::optional<std::string> email, std::int64_t lifecycleGeneration, bool requireVaultUnlock,
      ZelvaneRuntimeSession session, std::optional<std::string> expectedPriorRecord);

  ZelvaneSecureStorage& secureStorage_;
  PreferencesStore& preferences_;
  const Clock& clock_;
  std::shared_ptr<NamedLocks> persistenceLocks_;
  SecureZelvaneSessionRecordStore recordStore_;
  ZelvaneSessionPersistence persistence_;
  UncoordinatedDeviceIdentityLock sessionPersistenceLock_;

  std::optional<ZelvaneRuntimeSession> session_;
  std::optional<std::string> email_;
  bool vaultLocked_ = false;
  std::optional<std::string> vaultUnlockOwnerUserId_;
  bool retainedLocalClosure_ = false;
  std::int64_t lifecycleGeneration_ = 0;
  std::int64_t bootstrapAttempt_ = 0;
  std::int64_t sessionEpoch_ = 0;
  std::int64_t sessionRevision_ = 0;
  SharedTask<std::optional<ZelvaneRuntimeSession>> ensureBootstrappedFuture_;
  std::uint64_t ensureBootstrappedFlight_ = 0;
};

}  // namespace zelvane
