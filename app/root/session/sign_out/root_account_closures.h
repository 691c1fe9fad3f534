// Reconciles the account closures this device asked for: each stored closure
// marker whose request the server recorded gets its account's local material
// purged, the account signed out when it is still held, and the owner told
// once on the root message host. A notice that found no message host keeps
// the markers for the next pass. Also the clean-up of an account the server
// refused because it is being closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QString>

#include "app/core/async/shared_task.h"
#include "app/root/session/root_context.h"
#include "app/root/session/sign_out/root_closed_account_purge.h"

namespace zelvane {

struct AccountClosureMarker;

enum class ClosureOutcomeNotice { none, shown, undelivered };

inline constexpr int kClosureNoticeAttempts = 5;
inline constexpr Duration kClosureRefreshWait = std::chrono::seconds(60);

class RootAccountClosures {
 public:
  // The sign-out of the held account, and the wait for a logout still
  // running; set by the logout. Until then nothing is signed out.
  using SignOut = std::function<QCoro::Task<void>()>;
  // The running authenticated refresh or bootstrap, if any.
  using RunningRefresh = std::function<std::optional<SharedTask<void>>()>;
  // The account of the runtime's current session, else of the bound vault
  // session, else of the hosted-auth session.
  using RefusedAccount = std::function<std::optional<std::string>()>;

  RootAccountClosures(RootContext& context, RootClosedAccountPurge& purge);
  RootAccountClosures(const RootAccountClosures&) = delete;
  RootAccountClosures& operator=(const RootAccountClosures&) = delete;

  void setSignOut(SignOut signOut, SignOut awaitRunningLogout) {
    signOut_ = std::move(signOut);
    awaitRunningLogout_ = std::move(awaitRunningLogout);
  }
  void setRunningRefresh(RunningRefresh runningRefresh) { runningRefresh_ = std::move(runningRefresh); }
  void setRefusedAccount(RefusedAccount refusedAccount) { refusedAccount_ = std::move(refusedAccount); }

  // One pass over the stored markers at a time; a call during a pass asks
  // for one more. Never fails.
  QCoro::Task<void> reconcileAccountClosures();
  bool reconcileRunning() const { return accountClosureReconcileRunning_; }

  QCoro::Task<ClosureOutcomeNotice> leaveClosureOutcome(QString text, bool told, std::string accountId);
  QCoro::Task<bool> showClosureOutcomeOffScreen(std::string accountId, QString text);
  // Synchronous: false when no account can be named; else starts the
  // clean-up and answers true.
  bool cleanUpAccountRefusedAtLeaseRenewal();
  QCoro::Task<void> cleanUpAccountBeingClosed(std::string accountId);

 private:
  QCoro::Task<void> reconcileAccountClosure(AccountClosureMarker marker);
  QCoro::Task<ClosureOutcomeNotice> showClosureOutcomeOnMessenger(QString text);
  QString closingNotice() const;
  bool liveAndMounted() const { return context_.mounted && !context_.disposed && context_.alive->isAlive(); }

  RootContext& context_;
  RootClosedAccountPurge& purge_;
  SignOut signOut_;
  SignOut awaitRunningLogout_;
  RunningRefresh runningRefresh_;
  RefusedAccount refusedAccount_;
  bool accountClosureReconcileRunning_ = false;
  bool accountClosureReconcileAgain_ = false;
};

}  // namespace zelvane
