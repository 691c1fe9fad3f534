// The root's side of the offline outbox: when a replay of the signed-in
// user's queued package operations runs (one at a time), and the view
// model's outbox counters, package-sync observation and durability flag.
// Neither operation ever fails: a failed replay leaves the counters to the
// recount that follows, a failed recount keeps the counters and marks the
// read as failed. Results are applied only for the authentication
// generation and the session family that started the work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>
#include <QMetaObject>

#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/core/async/scheduler.h"
#include "app/root/session/root_context.h"

namespace zelvane {

struct ZelvaneOutboxCounts;

// The owner-key escrow resolvers the replay of one generation hands to the
// sync service.
struct RootSyncEscrowResolvers {
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> asset;
  std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> message;
};

inline constexpr Duration kOfflineRetryFirstDelay = std::chrono::seconds(30);
inline constexpr Duration kOfflineRetryLongestDelay = std::chrono::minutes(5);

class RootOfflineQueue {
 public:
  // The services' runtime, API client, offline store, durability store and
  // view model are read when the work runs; a missing one counts nothing.
  explicit RootOfflineQueue(RootContext& context);
  ~RootOfflineQueue();
  RootOfflineQueue(const RootOfflineQueue&) = delete;
  RootOfflineQueue& operator=(const RootOfflineQueue&) = delete;

  // The escrow resolvers for a generation. Unset: none (a Z7 upload then
  // waits for its escrow).
  void setEscrowResolvers(std::function<RootSyncEscrowResolvers(std::int64_t generation)> resolvers) {
    escrowResolvers_ = std::move(resolvers);
  }
  // Whether the owner is present to seal an escrow now. Unset: never (a
  // replay left waiting for an absent owner is then not rerun).
  void setOwnerPresence(std::function<bool()> ownerPresent) { ownerPresent_ = std::move(ownerPresent); }
  // Lists the server's packages again for the session and generation (the
  // package rehydration). Unset: a drained outbox leaves the acquisition as
  // its last change left it.
  void setReacquisition(std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t generation)> reacquire) {
    reacquire_ = std::move(reacquire);
  }

  // Replays the outbox once for the runtime's current session; a request
  // while a replay runs only records the generation. Ends with a recount,
  // or with a new replay started when the finished one left operations
  // waiting for an owner who is present by now. When operations that are
  // not parked still wait after the recount (the server could not be
  // reached), another replay is due after kOfflineRetryFirstDelay, doubling
  // up to kOfflineRetryLongestDelay while they keep waiting: a server that
  // comes back gets the queued changes without the owner doing anything.
  // From the first replay on, a change of the view model's counters outside
  // a replay (a save that left its store queued) arms that replay as well.
  QCoro::Task<void> flushPendingOfflineSyncQueue();
  // Re-reads the outbox and the durability marks of the current session's
  // user into the view model. Every queued package change marks the
  // acquisition incomplete (the device's copy may differ from the server's);
  // once the outbox holds no operation after a vault change the view model
  // had not yet seen here, the server's packages are listed again, so that
  // the status tells "Synced" once the server holds everything. One listing
  // per such change at most, and one at a time: a listing that ends
  // incomplete is not repeated on its own.
  QCoro::Task<void> refreshPendingOfflineSyncCount();
  // How many operations (queued and parked) the outbox of the current
  // session's user holds; 0 without a session or a store. Fails as the
  // outbox read does.
  QCoro::Task<std::int64_t> queuedOperationCount();

  // Deletes the owner's unrecoverable assets (references trimmed, blanks
  // dropped) through one outbox job for the runtime's current session, and
  // removes them from the view model only when the server completed every
  // deletion; else StateError "Unrecoverable asset deletion was rejected.".
  // ZelvaneVaultSessionSupersededException once the attempt, the mount or the
  // session family changed.
  QCoro::Task<void> deleteUnrecoverableVaultAssets(std::set<std::string> assetRefs, std::int64_t generation);
  // The deletion bound to one generation, for the home shell.
  std::function<QCoro::Task<void>(std::set<std::string>)> deleteUnrecoverableVaultAssetsForGeneration(
      std::int64_t generation);

  bool flushInFlight() const { return flushInFlight_; }
  // The wait before the next replay of waiting operations; none when none is due.
  std::optional<Duration> retryDelay() const {
    return retryArmed_ ? std::optional<Duration>(retryDelay_) : std::nullopt;
  }
  std::optional<std::int64_t> flushRerunGeneration() const { return flushRerunGeneration_; }

 private:
  bool mountedAndAlive() const;
  // Starts the listing described at refreshPendingOfflineSyncCount when due.
  void reacquireIfDrainedAfterAChange(const ZelvaneRuntimeSession& session, std::int64_t generation,
                                      const ZelvaneOutboxCounts& counts);
  // Arms (or drops) the next replay from what the recount left in the view model.
  void scheduleRetry();

  RootContext& context_;
  std::function<RootSyncEscrowResolvers(std::int64_t)> escrowResolvers_;
  std::function<bool()> ownerPresent_;
  std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t)> reacquire_;
  bool reacquireInFlight_ = false;
  // The view model's vault-change count the last listing was started for.
  std::int64_t reacquiredAtChange_ = 0;
  bool flushInFlight_ = false;
  std::optional<std::int64_t> flushRerunGeneration_;
  ScheduledCall retry_;
  bool retryArmed_ = false;
  // The view model's change signal, watched from the first replay's end.
  QMetaObject::Connection countsWatch_;
  Duration retryDelay_ = kOfflineRetryFirstDelay;
};

}  // namespace zelvane
