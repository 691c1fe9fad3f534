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

#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/root/session/root_context.h"

namespace zelvane {

// The owner-key escrow resolvers the replay of one generation hands to the
// sync service.
struct RootSyncEscrowResolvers {
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> asset;
  std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> message;
};

class RootOfflineQueue {
 public:
  // The services' runtime, API client, offline store, durability store and
  // view model are read when the work runs; a missing one counts nothing.
  explicit RootOfflineQueue(RootContext& context);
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

  // Replays the outbox once for the runtime's current session; a request
  // while a replay runs only records the generation. Ends with a recount,
  // or with a new replay started when the finished one left operations
  // waiting for an owner who is present by now.
  QCoro::Task<void> flushPendingOfflineSyncQueue();
  // Re-reads the outbox and the durability marks of the current session's
  // user into the view model.
  QCoro::Task<void> refreshPendingOfflineSyncCount();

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
  std::optional<std::int64_t> flushRerunGeneration() const { return flushRerunGeneration_; }

 private:
  bool mountedAndAlive() const;

  RootContext& context_;
  std::function<RootSyncEscrowResolvers(std::int64_t)> escrowResolvers_;
  std::function<bool()> ownerPresent_;
  bool flushInFlight_ = false;
  std::optional<std::int64_t> flushRerunGeneration_;
};

}  // namespace zelvane
