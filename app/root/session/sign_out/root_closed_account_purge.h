// The local purge of an account that was closed, here or on another device:
// everything the account keeps on this installation goes, boundary by
// boundary. Every boundary runs even when an earlier one failed; the purge
// then fails with the number of failed boundaries, so that the next
// reconciliation tries again. One purge per account runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/async/shared_task.h"
#include "app/root/session/root_context.h"
#include "app/root/session/sign_out/closed_account_purge_boundaries.h"

namespace zelvane {

// None without metadata or with an empty client install id. The current
// session's device when the session belongs to the account; else the
// metadata's bound device (id present, generation above 0); else none.
std::optional<AccountDeletionKeyTarget> accountDeletionKeyTarget(
    const std::optional<DeviceSigningKeyMetadata>& metadata, const std::optional<ZelvaneRuntimeSession>& session,
    const std::string& accountId);

class RootClosedAccountPurge {
 public:
  // `hostedAuthUserId` answers the user of the remembered hosted-auth session.
  RootClosedAccountPurge(RootContext& context, ClosedAccountPurgeBoundaries boundaries,
                         std::function<std::optional<std::string>()> hostedAuthUserId);
  RootClosedAccountPurge(const RootClosedAccountPurge&) = delete;
  RootClosedAccountPurge& operator=(const RootClosedAccountPurge&) = delete;

  bool holdsAccount(const std::string& accountId) const;
  bool holdsAnyAccount() const;

  // The running purge of the account, or a new one. Fails with
  // "Closed account purge failed in n boundary/boundaries.".
  QCoro::Task<void> purgeClosedAccountMaterial(std::string accountId);
  // After an account deletion: the purge, then the account's closure
  // markers go (when the root keeps markers).
  QCoro::Task<void> purgeLocalAccountAfterDeletion(std::string accountId);
  bool purgeRunningFor(const std::string& accountId) const { return closedAccountPurges_->contains(accountId); }

 private:
  // What a running purge keeps, so that it goes on to its end when the root
  // is disposed meanwhile (the hosted-auth session then counts as none).
  struct Shared {
    ClosedAccountPurgeBoundaries boundaries;
    std::function<std::optional<std::string>()> hostedAuthUserId;
    std::shared_ptr<RootAliveToken> alive;
    AccountClosureMarkers* markers = nullptr;
    std::optional<std::string> hostedAuthUser() const;
    bool holdsAccount(const std::string& accountId) const;
    bool holdsAnyAccount() const;
  };
  using Purges = std::map<std::string, SharedTask<void>>;

  static QCoro::Task<void> runTrackedPurge(std::shared_ptr<const Shared> shared, std::shared_ptr<Purges> purges,
                                           std::string accountId);
  static QCoro::Task<void> runClosedAccountPurge(std::shared_ptr<const Shared> shared, std::string accountId);
  static QCoro::Task<void> runLocalAccountDeletionPurge(std::shared_ptr<const Shared> shared, std::string accountId);

  std::shared_ptr<const Shared> shared_;
  std::shared_ptr<Purges> closedAccountPurges_ = std::make_shared<Purges>();
};

}  // namespace zelvane
