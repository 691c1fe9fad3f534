// The owner keys this device is authorized to hold, per user: the CURRENT
// owner key (one record per authority generation and a pointer naming the
// current one) and the one staged candidate of an owner-key operation that the
// server and the Key Authority have not committed yet.
//
// Key bytes leave the store only through leases that wipe them afterwards. A
// CURRENT write advances the generation by exactly one or repeats the stored
// write; a staged candidate is written once. Every write runs under the user's
// account-closure lock; leases, the staged clear and the account purge take
// the user's owner-key usage lock first. Once an account has been closed
// locally the store deletes its entries and refuses to write for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include <QCoroTask>

#include "app/storage/z7_local_account_closure_fence.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"
#include "app/vault_crypto/owner_key/store/z7_stored_owner_key.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/z7_tracked_writes.h"

namespace zelvane {

class ZelvaneSecureStorage;

// The value a lease answers: the action's result (std::monostate for a void
// action), or nothing when there was no key to lease or the account is closed.
template <typename T>
using Z7OwnerKeyLeaseResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// Returns while the caller's work is still current and throws the caller's
// own error once it has been superseded (a sign-out, for example).
using Z7OwnerKeyRequireCurrentSession = std::function<void()>;

// Handed to a CURRENT lease's action: records the one CURRENT write (the
// leased key under a new authority id and generation) that the store runs
// once the action has succeeded. A second call, or a call after the action
// has ended, is StateError "Z7 owner-key lease write was scheduled more than once.".
class Z7OwnerKeyLeaseWriteScheduler {
 public:
  void schedule(std::string authorityOwnerKeyId, std::int64_t generation) const;

 private:
  friend class SecureZ7AuthorizedOwnerKeyStore;
  struct ScheduledWrite {
    std::string authorityOwnerKeyId;
    std::int64_t generation = 0;
  };
  struct State {
    bool ended = false;
    std::optional<ScheduledWrite> write;
  };
  explicit Z7OwnerKeyLeaseWriteScheduler(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The CURRENT key as the store's own SensitiveBytes (borrow it; do not keep
// it past the action), its derived owner-key id and the write scheduler.
template <typename T>
using Z7CurrentOwnerKeyLeaseAction = std::function<QCoro::Task<T>(
    SensitiveBytes& ownerKey, std::string derivedOwnerKeyId, Z7OwnerKeyLeaseWriteScheduler scheduler)>;
template <typename T>
using Z7LiveOwnerKeyLeaseAction = std::function<QCoro::Task<T>()>;
// The staged candidate in a fresh SensitiveBytes, disposed when the lease ends.
template <typename T>
using Z7StagedOwnerKeyLeaseAction =
    std::function<QCoro::Task<T>(SensitiveBytes& candidateKey, std::string derivedOwnerKeyId)>;

namespace detail {

// What the task of an action called with `Arguments` completes with.
template <typename Action, typename... Arguments>
using LeaseValue = typename TaskValue<std::invoke_result_t<Action&, Arguments...>>::type;

// Runs `action` with `arguments` and keeps its result in `result`.
template <typename T, typename Action, typename... Arguments>
QCoro::Task<void> keepLeaseResult(std::shared_ptr<Z7OwnerKeyLeaseResult<T>> result, Action action,
                                  Arguments... arguments) {
  if constexpr (std::is_void_v<T>) {
    co_await action(std::forward<Arguments>(arguments)...);
    result->emplace();
  } else {
    result->emplace(co_await action(std::forward<Arguments>(arguments)...));
  }
}

}  // namespace detail

// Leases of the owner key. The action runs with the user's usage lock held
// and the closure lock released: it may write other stores, but must not call
// an operation of this store that takes the same user's usage lock.
class Z7AuthorizedOwnerKeyLeaseStore {
 public:
  virtual ~Z7AuthorizedOwnerKeyLeaseStore() = default;

  // The CURRENT key, which must be stored under the expected authority id and
  // generation; nothing when no CURRENT key is stored or the account is closed.
  template <typename Action,
            typename T = detail::LeaseValue<Action, SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler>>
  QCoro::Task<Z7OwnerKeyLeaseResult<T>> withCurrentLease(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                                         std::int64_t expectedGeneration, Action action) {
    auto result = std::make_shared<Z7OwnerKeyLeaseResult<T>>();
    const Z7CurrentOwnerKeyLeaseAction<void> erased =
        [result, action](SensitiveBytes& ownerKey, std::string derivedOwnerKeyId,
                         Z7OwnerKeyLeaseWriteScheduler scheduler) -> QCoro::Task<void> {
      return detail::keepLeaseResult<T, Action, SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler>(
          result, action, ownerKey, std::move(derivedOwnerKeyId), std::move(scheduler));
    };
    co_await runCurrentLease(std::move(userId), std::move(expectedAuthorityOwnerKeyId), expectedGeneration, erased);
    co_return std::move(*result);
  }

  // The user's owner-key usage right and the closure check, without key
  // material; nothing when the account is closed.
  template <typename Action, typename T = detail::LeaseValue<Action>>
  QCoro::Task<Z7OwnerKeyLeaseResult<T>> withLiveOwnerKeyLease(std::string userId, Action action) {
    auto result = std::make_shared<Z7OwnerKeyLeaseResult<T>>();
    const Z7LiveOwnerKeyLeaseAction<void> erased = [result, action]() -> QCoro::Task<void> {
      return detail::keepLeaseResult<T, Action>(result, action);
    };
    co_await runLiveOwnerKeyLease(std::move(userId), erased);
    co_return std::move(*result);
  }

 protected:
  virtual QCoro::Task<void> runCurrentLease(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                            std::int64_t expectedGeneration,
                                            Z7CurrentOwnerKeyLeaseAction<void> action) = 0;
  virtual QCoro::Task<void> runLiveOwnerKeyLease(std::string userId, Z7LiveOwnerKeyLeaseAction<void> action) = 0;
};

// The CURRENT owner key: its leases, writes and promotion.
class Z7AuthorizedOwnerKeyStore : public Z7AuthorizedOwnerKeyLeaseStore {
 public:
  // Stores a copy of `ownerKey` (the caller keeps and disposes it, and must
  // not have it lent out) as CURRENT under the authority id and generation.
  virtual QCoro::Task<void> writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation,
                                         SensitiveBytes& ownerKey, std::string userId,
                                         Z7OwnerKeyRequireCurrentSession requireCurrentSession = {}) = 0;
  // Makes the stored CURRENT key CURRENT again under the next generation and
  // a new authority id (after a password re-key); the key bytes stay the same.
  virtual QCoro::Task<void> promoteCurrent(std::int64_t previousGeneration, std::string previousDerivedOwnerKeyId,
                                           std::string newAuthorityOwnerKeyId, std::int64_t newGeneration,
                                           std::string userId) = 0;
};

// The staged candidate of an owner-key operation.
class Z7StagedOwnerKeyStore {
 public:
  virtual ~Z7StagedOwnerKeyStore() = default;

  // Stages a copy of `candidateKey` (the caller keeps and disposes it) for
  // the operation; staging the same candidate again is accepted.
  virtual QCoro::Task<void> stageCandidate(std::string authorityOwnerKeyId, std::int64_t generation,
                                           std::string operationId, SensitiveBytes& candidateKey,
                                           std::string userId) = 0;
  // Deletes the staged candidate of the operation, proving both entries gone.
  virtual QCoro::Task<void> clearStagedCandidate(std::string operationId, std::string userId) = 0;
  // The operation id of the staged candidate's metadata (never key material):
  // lets a caller clear a candidate that another operation left behind.
  // Nothing when no metadata is stored (also for a legacy staged key, which
  // has none) or the account is closed.
  virtual QCoro::Task<std::optional<std::string>> stagedCandidateOperationId(std::string userId) = 0;

  // The staged candidate of the pending onboarding operation; nothing when no
  // candidate is staged.
  template <typename Action, typename T = detail::LeaseValue<Action, SensitiveBytes&, std::string>>
  QCoro::Task<Z7OwnerKeyLeaseResult<T>> withStagedCandidateLease(std::string userId,
                                                                 std::string expectedAuthorityOwnerKeyId,
                                                                 std::int64_t expectedGeneration,
                                                                 std::string pendingOnboardingOperationId,
                                                                 Action action) {
    auto result = std::make_shared<Z7OwnerKeyLeaseResult<T>>();
    const Z7StagedOwnerKeyLeaseAction<void> erased =
        [result, action](SensitiveBytes& candidateKey, std::string derivedOwnerKeyId) -> QCoro::Task<void> {
      return detail::keepLeaseResult<T, Action, SensitiveBytes&, std::string>(result, action, candidateKey,
                                                                              std::move(derivedOwnerKeyId));
    };
    co_await runStagedCandidateLease(std::move(userId), std::move(expectedAuthorityOwnerKeyId), expectedGeneration,
                                     std::move(pendingOnboardingOperationId), erased);
    co_return std::move(*result);
  }

 protected:
  virtual QCoro::Task<void> runStagedCandidateLease(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                                    std::int64_t expectedGeneration,
                                                    std::string pendingOnboardingOperationId,
                                                    Z7StagedOwnerKeyLeaseAction<void> action) = 0;
};

// The role the local account-closure purger reaches.
class Z7AuthorizedOwnerKeyAccountClosurePurger {
 public:
  virtual ~Z7AuthorizedOwnerKeyAccountClosurePurger() = default;
  // Fences the account, waits for its writes in flight and deletes its
  // pointer, records and staged entries.
  virtual QCoro::Task<void> purgeZ7OwnerKeysForAccount(std::string userId) = 0;
};

class SecureZ7AuthorizedOwnerKeyStore final : public Z7AuthorizedOwnerKeyStore,
                                              public Z7StagedOwnerKeyStore,
                                              public Z7AuthorizedOwnerKeyAccountClosurePurger {
 public:
  // The storage must outlive the store, and the store its operations.
  explicit SecureZ7AuthorizedOwnerKeyStore(ZelvaneSecureStorage& storage) : storage_(storage), closureFence_(storage) {}
  SecureZ7AuthorizedOwnerKeyStore(const SecureZ7AuthorizedOwnerKeyStore&) = delete;
  SecureZ7AuthorizedOwnerKeyStore& operator=(const SecureZ7AuthorizedOwnerKeyStore&) = delete;

  QCoro::Task<void> writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation, SensitiveBytes& ownerKey,
                                 std::string userId,
                                 Z7OwnerKeyRequireCurrentSession requireCurrentSession = {}) override;
  QCoro::Task<void> promoteCurrent(std::int64_t previousGeneration, std::string previousDerivedOwnerKeyId,
                                   std::string newAuthorityOwnerKeyId, std::int64_t newGeneration,
                                   std::string userId) override;
  QCoro::Task<void> stageCandidate(std::string authorityOwnerKeyId, std::int64_t generation, std::string operationId,
                                   SensitiveBytes& candidateKey, std::string userId) override;
  QCoro::Task<void> clearStagedCandidate(std::string operationId, std::string userId) override;
  QCoro::Task<std::optional<std::string>> stagedCandidateOperationId(std::string userId) override;
  QCoro::Task<void> purgeZ7OwnerKeysForAccount(std::string userId) override;

 protected:
  QCoro::Task<void> runCurrentLease(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                    std::int64_t expectedGeneration,
                                    Z7CurrentOwnerKeyLeaseAction<void> action) override;
  QCoro::Task<void> runLiveOwnerKeyLease(std::string userId, Z7LiveOwnerKeyLeaseAction<void> action) override;
  QCoro::Task<void> runStagedCandidateLease(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                            std::int64_t expectedGeneration, std::string pendingOnboardingOperationId,
                                            Z7StagedOwnerKeyLeaseAction<void> action) override;

 private:
  // ---- CURRENT
  QCoro::Task<std::optional<Z7OwnerKeyPointer>> readCurrentPointer(std::string userId);
  QCoro::Task<std::optional<Z7StoredOwnerKey>> readOwnerKeyRecord(Z7OwnerKeyPointer identity, std::string userId);
  QCoro::Task<std::optional<Z7StoredOwnerKey>> readCurrent(std::string expectedAuthorityOwnerKeyId,
                                                           std::int64_t expectedGeneration, std::string userId);
  QCoro::Task<void> writeCurrentLocked(std::string authorityOwnerKeyId, std::int64_t generation,
                                       SensitiveBytes* ownerKey, std::string userId,
                                       Z7OwnerKeyRequireCurrentSession requireCurrentSession);
  QCoro::Task<void> writeCurrentCopy(std::string authorityOwnerKeyId, std::int64_t generation, const Bytes* ownerKey,
                                     std::string userId, Z7OwnerKeyRequireCurrentSession requireCurrentSession);
  QCoro::Task<void> writeCurrentGated(std::string authorityOwnerKeyId, std::int64_t generation,
                                      SensitiveBytes* ownerKey, std::string userId,
                                      Z7OwnerKeyRequireCurrentSession requireCurrentSession);
  QCoro::Task<void> promoteCurrentLocked(std::int64_t previousGeneration, std::string previousDerivedOwnerKeyId,
                                         std::string newAuthorityOwnerKeyId, std::int64_t newGeneration,
                                         std::string userId);
  QCoro::Task<std::optional<Z7StoredOwnerKey>> openCurrentForLease(std::string expectedAuthorityOwnerKeyId,
                                                                   std::int64_t expectedGeneration, std::string userId);
  QCoro::Task<void> currentLeaseUnderUsageLock(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                               std::int64_t expectedGeneration,
                                               Z7CurrentOwnerKeyLeaseAction<void> action);
  QCoro::Task<void> writeScheduled(Z7OwnerKeyLeaseWriteScheduler::ScheduledWrite write, SensitiveBytes* ownerKey,
                                   std::string userId);
  QCoro::Task<void> writeScheduledGated(Z7OwnerKeyLeaseWriteScheduler::ScheduledWrite write, SensitiveBytes* ownerKey,
                                        std::string userId);
  QCoro::Task<bool> closeIfFenced(std::string userId);
  QCoro::Task<void> liveLeaseUnderUsageLock(std::string userId, Z7LiveOwnerKeyLeaseAction<void> action);

  // ---- Staged candidate
  QCoro::Task<std::optional<SecureZ7StagedOwnerKeyRecord>> readStagedCandidate(std::string userId);
  QCoro::Task<std::optional<Z7StagedCandidateMetadata>> readStagedCandidateMetadata(std::string userId);
  QCoro::Task<void> writeStagedCandidateMetadata(Z7StagedCandidateMetadata metadata, std::string userId);
  QCoro::Task<void> deleteStagedCandidateMetadata(std::string userId);
  QCoro::Task<void> stageCandidateGated(std::string authorityOwnerKeyId, std::int64_t generation,
                                        std::string operationId, SensitiveBytes* candidateKey, std::string userId);
  QCoro::Task<void> stageCandidateLocked(std::string authorityOwnerKeyId, std::int64_t generation,
                                         std::string operationId, SensitiveBytes* candidateKey, std::string userId);
  QCoro::Task<void> stageCandidateCopy(std::string authorityOwnerKeyId, std::int64_t generation,
                                       std::string operationId, const Bytes* candidateKey, std::string userId);
  QCoro::Task<std::optional<SecureZ7StagedOwnerKeyRecord>> openStagedForLease(std::string expectedAuthorityOwnerKeyId,
                                                                              std::int64_t expectedGeneration,
                                                                              std::string pendingOnboardingOperationId,
                                                                              std::string userId);
  QCoro::Task<void> stagedLeaseUnderUsageLock(std::string userId, std::string expectedAuthorityOwnerKeyId,
                                              std::int64_t expectedGeneration, std::string pendingOnboardingOperationId,
                                              Z7StagedOwnerKeyLeaseAction<void> action);
  QCoro::Task<void> clearStagedCandidateLocked(std::string operationId, std::string userId);
  QCoro::Task<std::optional<std::string>> stagedOperationIdLocked(std::string userId);

  // ---- Closure
  QCoro::Task<void> ensureAccountIsOpen(std::string userId);
  QCoro::Task<void> trackWrite(std::function<QCoro::Task<void>()> write, std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);
  QCoro::Task<void> deleteOwnerKeys(std::string userId);

  // Runs `action` under the user's usage lock, then closure lock.
  template <typename Action>
  auto underUsageThenClosureLock(Action action, const std::string& userId) {
    auto underClosureLock = [this, action, userId]() { return closureFence_.synchronized(action, userId); };
    return usageFence_.synchronized(underClosureLock, userId);
  }

  ZelvaneSecureStorage& storage_;
  Z7LocalAccountClosureFence closureFence_;
  Z7LocalOwnerKeyUsageFence usageFence_;
  Z7TrackedWrites trackedWrites_;
  // Normalised ids of users this process has seen closed; never shrinks.
  std::set<std::string> purgedUsers_;
};

// The store over the facade, with its own closure and usage fences.
std::unique_ptr<SecureZ7AuthorizedOwnerKeyStore> createZ7AuthorizedOwnerKeyStore(ZelvaneSecureStorage& storage);

}  // namespace zelvane
