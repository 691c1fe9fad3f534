// How the offline sync judges the failure of one queued operation: worth one
// more immediate attempt (transient), never going to succeed as it stands
// (permanent: the operation is parked), or waiting for a per-asset condition
// that the owner or the server must resolve first (a wait reason). The failure
// reaches screens and logs only as a ZelvaneSyncException with a safe message:
// no free server text, only the known package error codes.
//
// Also here: the failure to prepare the owner-key escrow of an upload, and the
// process-wide register of store operations waiting for such an escrow, which
// the vault screens watch to ask the owner to unlock.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/errors.h"

namespace zelvane {

// The owner-key escrow of an upload could not be prepared.
// Text form: "ZelvaneOwnerKeyEscrowUnavailableException(<reason>)".
class ZelvaneOwnerKeyEscrowUnavailableException : public ZelvaneException {
 public:
  explicit ZelvaneOwnerKeyEscrowUnavailableException(std::string reason);

  const std::string& reason() const { return reason_; }
  // False for "package_key_unavailable", "asset_ref_missing",
  // "escrow_binding_invalid" and "session_unavailable"; true for every other reason.
  bool isPerAssetWait() const;

 private:
  std::string reason_;
};

// The failure of one operation, with only a safe message.
// Text form: "ZelvaneSyncException(<kind>, attempts: <n>, transient: <bool>,
// permanent: <bool>, message: <message>)".
class ZelvaneSyncException : public ZelvaneException {
 public:
  ZelvaneSyncException(std::string kind, std::string message, int attempts, bool transient, bool permanent,
                       std::optional<std::string> escrowReason, std::optional<std::string> waitReason);

  // Built from the underlying failure of `operation` (see the .cpp for the rules).
  static ZelvaneSyncException from(int attempts, const std::exception_ptr& failure, bool permanent, bool transient,
                                   const ZelvaneSyncOperation& operation);

  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int attempts() const { return attempts_; }
  bool transient() const { return transient_; }
  bool permanent() const { return permanent_; }
  // The escrow-unavailable reason of a store's per-asset escrow wait.
  const std::optional<std::string>& escrowReason() const { return escrowReason_; }
  // The per-asset wait reason of a store.
  const std::optional<std::string>& waitReason() const { return waitReason_; }
  // An escrow wait other than "owner_absent": the owner should unlock.
  bool promptsOwnerUnlock() const { return escrowReason_ && *escrowReason_ != "owner_absent"; }

 private:
  std::string kind_;
  std::string message_;
  int attempts_;
  bool transient_;
  bool permanent_;
  std::optional<std::string> escrowReason_;
  std::optional<std::string> waitReason_;
};

// At most 2 attempts per operation, one right after the other.
struct ZelvaneSyncRetryPolicy {
  static constexpr int maxAttempts = 2;

  // Never for an escrow or configuration failure; for an API failure with
  // status 408, 425, 429 or 500 and above; always for anything else (no
  // answer, a malformed answer, an unexpected error).
  static bool isTransient(const std::exception_ptr& failure);
  // An escrow failure "package_key_unavailable", "asset_ref_missing" or
  // "escrow_binding_invalid"; an API failure 400, 413 or 422; a 409 whose
  // message is one of the four package refusals. Nothing else.
  static bool isPermanentRejection(const std::exception_ptr& failure);
};

// The safe text of a failure: a known code, "HTTP <status>" or a fixed phrase.
std::string zelvaneSafeSyncFailureMessage(const std::exception_ptr& failure);
// The per-asset wait reason of a store's failure; none for other kinds.
std::optional<std::string> zelvanePerAssetSyncWaitReason(const std::exception_ptr& failure,
                                                         const ZelvaneSyncOperation& operation);

// The store operations that currently wait for an owner-key escrow, shared by
// every sync service of the process. Changes only at the end of a flush; the
// listeners (registered by the screens that show the prompt) are then called
// once each, in registration order. UI thread only.
class ZelvaneOwnerKeyEscrowWaits {
 public:
  using Listener = std::shared_ptr<const std::function<void()>>;

  ZelvaneOwnerKeyEscrowWaits() = delete;

  static void addListener(Listener listener);
  // Removes the first registration of this listener.
  static void removeListener(const Listener& listener);
  static bool isEmpty();
  static bool isWaiting(const std::string& operationId);

 private:
  friend class ZelvaneOfflineSyncService;

  // The new set: the old ids still queued unparked that this flush did not
  // attempt, plus the escrow-wait ids still queued unparked. Listeners are
  // called only when the set changed; a listener's failure is ignored.
  static void recordFlush(const std::set<std::string>& attemptedOperationIds,
                          const std::vector<ZelvaneSyncOperation>& queueSnapshot,
                          const std::set<std::string>& escrowWaitOperationIds);
};

}  // namespace zelvane
