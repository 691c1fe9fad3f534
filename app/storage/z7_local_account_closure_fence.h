// When an account is closed on this device, every store holding its material
// must stop writing for it, even when a step that started before the closure
// finishes later. The per-user fence record in the secure store says the
// account's local material has been purged; the per-user locks are the ones
// under which stores read and write that material.
//
// All locks here are process-wide named FIFO locks: every fence object, built
// by whichever store, serialises on the same names. None is re-entrant. Where
// a store needs both, it takes the owner-key usage lock first and the
// account-closure lock inside it, never the reverse.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <QCoroTask>

#include "app/core/async/named_locks.h"
#include "app/storage/uncoordinated_device_identity_lock.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

inline constexpr std::string_view kZ7AccountClosureFenceLabel = "zelvane.z7.level2-account-closure-fence.v1";
inline constexpr std::string_view kZ7AccountClosureFenceValue = "PURGED";
inline constexpr std::string_view kZ7AccountClosureLockPrefix = "z7-local-account-closure:";
inline constexpr std::string_view kZ7OwnerKeyUsageLockPrefix = "z7-local-owner-key-usage:";
inline constexpr std::string_view kZ7HeartbeatExecutionLockPrefix = "z7-heartbeat-execution:";

// The process-wide named lock: actions of one name run one after another, in
// the order `synchronized` was called, each inside the device-identity lock of
// the same name. A name has an entry only while an action runs or waits.
class Z7LocalCrossContextLock {
 public:
  // `action` is a callable returning a QCoro::Task; the task is the action's
  // result or failure, and a failure never holds up the next waiter.
  template <typename Action>
  auto synchronized(Action action, std::string name) const {
    auto inside = [action = std::move(action), name]() mutable {
      return UncoordinatedDeviceIdentityLock{}.synchronized(name, action);
    };
    return instanceLocks().runExclusive(std::move(name), std::move(inside));
  }

  static bool isHeld(const std::string& name) { return instanceLocks().isHeld(name); }

 private:
  static NamedLocks& instanceLocks();
};

class Z7LocalAccountClosureFence {
 public:
  explicit Z7LocalAccountClosureFence(ZelvaneSecureStorage& storage) : storage_(storage) {}

  // Runs `action` under the user's account-closure lock. An invalid user id
  // fails before any lock is taken.
  template <typename Action>
  auto synchronized(Action action, std::string_view userId) const {
    std::string name = std::string(kZ7AccountClosureLockPrefix) + zelvaneNormalizeUserId(userId);
    return lock_.synchronized(std::move(action), std::move(name));
  }

  // Whether the account is fenced, through the guarded read. Takes no lock.
  QCoro::Task<bool> isFenced(std::string userId) const;
  // The same answer through the cleanup read, for purge paths.
  QCoro::Task<bool> isFencedForCleanup(std::string userId) const;
  // Writes the fence and proves it was retained.
  QCoro::Task<void> markFenced(std::string userId) const;

  // "zelvane.z7.level2-account-closure-fence.v1." + unpadded base64url SHA-256
  // of the normalised user id.
  static std::string fenceKey(std::string_view userId);

 private:
  ZelvaneSecureStorage& storage_;
  Z7LocalCrossContextLock lock_;
};

class Z7LocalOwnerKeyUsageFence {
 public:
  template <typename Action>
  auto synchronized(Action action, std::string_view userId) const {
    std::string name = std::string(kZ7OwnerKeyUsageLockPrefix) + zelvaneNormalizeUserId(userId);
    return lock_.synchronized(std::move(action), std::move(name));
  }

 private:
  Z7LocalCrossContextLock lock_;
};

}  // namespace zelvane
