/*
 * Cleans up accounts whose closure is recorded or whose lease renewal was refused, and tells the
 * user once. reconcileAccountClosures goes through the stored markers one at a time: ask, wait for
 * a running refresh, purge, sign out and show the notice, then remove the marker or note that the
 * user was told. A refusal at lease renewal takes a shorter path without markers but ends in the
 * same leaveClosureOutcome. Since the root state can go away during an await, the coroutines keep
 * a copy of `alive` and test it before they touch members again.
 */
#include "app/root/session/sign_out/root_account_closures.h"

#include <cxxabi.h>
#include <coroutine>
#include <exception>
#include <typeinfo>
#include <vector>

#include <QDebug>

#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/readable_messages.h"

namespace zelvane {
namespace {

// Resumes the waiting coroutine after the next drawn frame.
struct NextFrame {
  FrameScheduler& frames;
  bool await_ready() const noexcept { return false; }
  // Always suspends. The handle is resumed from the frame callback, so the code after the await
  // runs inside that callback.
  void await_suspend(std::coroutine_handle<> waiter) {
    frames.addPostFrameCallback([waiter] { waiter.resume(); });
  }
  void await_resume() const noexcept {}
};

// The class name of the exception being handled; call inside a catch block.
std::string currentFailureTypeName() {
  // Null when no exception is being handled or when it is a foreign one without C++ type
  // information.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  // __cxa_demangle allocates with malloc, so the buffer is freed here, after its text was copied
  // into `name`. Freeing null is harmless when demangling failed.
  std::free(demangled);
  // Keeps what follows the last "::", so "zelvane::StateError" becomes "StateError".
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

void writeDebugLine(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

}  // namespace

RootAccountClosures::RootAccountClosures(RootContext& context, RootClosedAccountPurge& purge)
    : context_(context), purge_(purge) {}

// Falls back to the key itself when no text lookup is bound.
QString RootAccountClosures::closingNotice() const {
  const QString key = QStringLiteral("accountClosingSignInRefused");
  return context_.localizedText ? context_.localizedText(key) : key;
}

// One run at a time: a call during a run sets the again flag and returns at once, and the running
// loop then makes another pass.
QCoro::Task<void> RootAccountClosures::reconcileAccountClosures() {
  if (accountClosureReconcileRunning_) {
    accountClosureReconcileAgain_ = true;
    co_return;
  }
  AccountClosureMarkers* markers = context_.services.accountClosureMarkers;
  if (!markers) co_return;
  auto alive = context_.alive;
  accountClosureReconcileRunning_ = true;
  try {
    do {
      // Cleared before the markers are read, so a request that arrives during the read or the pass
      // still brings another pass.
      accountClosureReconcileAgain_ = false;
      const auto stored = co_await markers->readAll();
      // Returns without resetting the running flag, because the member may no longer exist.
      if (!alive->isAlive()) co_return;
      bool ended = false;
      for (const auto& marker : stored) {
        if (!liveAndMounted()) {
          ended = true;
          break;
        }
        co_await reconcileAccountClosure(marker);
        if (!alive->isAlive()) co_return;
      }
      if (ended) break;
    } while (accountClosureReconcileAgain_ && liveAndMounted());
  } catch (...) {
    // A throw from one marker ends the whole run; the markers not reached stay stored for a later
    // call. The line is written before the `alive` test because it touches no member.
    writeDebugLine("Account closure check: it ended early (" + currentFailureTypeName() + ").");
    if (!alive->isAlive()) co_return;
  }
  accountClosureReconcileRunning_ = false;
}

// Takes the marker by value, so the coroutine owns it across its awaits. Any answer but `recorded`
// leaves the marker and the account's data as they are.
QCoro::Task<void> RootAccountClosures::reconcileAccountClosure(AccountClosureMarker marker) {
  AccountClosureMarkers* markers = context_.services.accountClosureMarkers;
  auto alive = context_.alive;
  const auto answer = co_await markers->ask(marker);
  if (!alive->isAlive() || answer != AccountClosureAnswer::recorded || !liveAndMounted()) co_return;
  if (runningRefresh_) {
    // Lets a running refresh finish first, so that it does not write while the purge deletes. The
    // wait is bounded; on a timeout nothing is purged and the marker stays for a later check.
    if (const auto refresh = runningRefresh_(); refresh && !refresh->isDone()) {
      bool timedOut = false;
      try {
        co_await withTimeout(refresh->get(), kClosureRefreshWait, *context_.services.scheduler);
      } catch (const AsyncTimeoutException&) {
        timedOut = true;
      } catch (...) {
        // A failed refresh does not stop the purge.
      }
      if (!alive->isAlive() || timedOut) co_return;
    }
  }
  // A failed purge does not end the work: the user is still signed out and told, but the marker is
  // kept so that the purge can be tried again.
  bool purged = true;
  try {
    co_await purge_.purgeClosedAccountMaterial(marker.userId);
  } catch (...) {
    purged = false;
    writeDebugLine("Account closure check: the local cleanup failed (" + currentFailureTypeName() + ").");
  }
  if (!alive->isAlive() || !liveAndMounted()) co_return;
  // Asked again after the purge, since the marker may have been withdrawn during the awaits; then
  // no notice is due.
  const bool held = co_await markers->holds(marker.userId);
  if (!alive->isAlive() || !held || !liveAndMounted()) co_return;
  const auto notice = co_await leaveClosureOutcome(closingNotice(), marker.told, marker.userId);
  if (!alive->isAlive() || notice == ClosureOutcomeNotice::undelivered) co_return;
  // After a full purge the marker goes, whether the notice was shown or not needed. After a failed
  // one it stays, and a shown notice is noted so that the next try does not repeat it. An
  // undelivered notice has already returned above and leaves the marker unchanged.
  if (purged) {
    co_await markers->remove(marker.userId);
  } else if (notice == ClosureOutcomeNotice::shown) {
    co_await markers->markTold(marker.userId);
  }
}

QCoro::Task<ClosureOutcomeNotice> RootAccountClosures::leaveClosureOutcome(QString text, bool told,
                                                                           std::string accountId) {
  auto alive = context_.alive;
  // An account the runtime still holds is signed out even when the user was told before; `told`
  // suppresses just the notice. If the account is not held but another one is, nothing is shown to
  // that other user.
  if (purge_.holdsAccount(accountId)) {
    if (signOut_) {
      co_await signOut_();
      if (!alive->isAlive()) co_return ClosureOutcomeNotice::undelivered;
    }
    if (told) co_return ClosureOutcomeNotice::none;
    // The notice waits for the logout to finish.
    if (awaitRunningLogout_) {
      co_await awaitRunningLogout_();
      if (!alive->isAlive()) co_return ClosureOutcomeNotice::undelivered;
    }
  } else if (told || purge_.holdsAnyAccount()) {
    co_return ClosureOutcomeNotice::none;
  }
  co_return co_await showClosureOutcomeOnMessenger(text);
}

QCoro::Task<ClosureOutcomeNotice> RootAccountClosures::showClosureOutcomeOnMessenger(QString text) {
  auto alive = context_.alive;
  // Tries once per frame until both messenger and navigator exist, and gives up after
  // kClosureNoticeAttempts tries or when there is no frame scheduler to wait on.
  for (int attempt = 0; attempt < kClosureNoticeAttempts; ++attempt) {
    if (!alive->isAlive() || !liveAndMounted()) break;
    if (context_.messenger && context_.navigator) {
      showReadableMessageOn(*context_.messenger, text, true, ZdsSnackBarReach::window);
      co_return ClosureOutcomeNotice::shown;
    }
    if (!context_.services.frames) break;
    NextFrame nextFrame{*context_.services.frames};
    co_await nextFrame;
  }
  co_return ClosureOutcomeNotice::undelivered;
}

// True only when the notice was really shown; a notice that was not needed or not delivered gives
// false.
QCoro::Task<bool> RootAccountClosures::showClosureOutcomeOffScreen(std::string accountId, QString text) {
  if (!liveAndMounted()) co_return false;
  const auto notice = co_await leaveClosureOutcome(text, false, accountId);
  co_return notice == ClosureOutcomeNotice::shown;
}

// Returns whether a refused account was found, not whether its cleanup succeeded, which runs
// detached.
bool RootAccountClosures::cleanUpAccountRefusedAtLeaseRenewal() {
  const auto account = refusedAccount_ ? refusedAccount_() : std::nullopt;
  if (!account) return false;
  launchDetached(cleanUpAccountBeingClosed(*account), "Account closure refusal");
  return true;
}

QCoro::Task<void> RootAccountClosures::cleanUpAccountBeingClosed(std::string accountId) {
  // Leaves an account alone that is not held or whose purge already runs, so repeated refusals do
  // not start a second purge.
  if (!purge_.holdsAccount(accountId) || purge_.purgeRunningFor(accountId)) co_return;
  auto alive = context_.alive;
  try {
    co_await purge_.purgeLocalAccountAfterDeletion(accountId);
  } catch (...) {
    writeDebugLine("Account closure refusal: the local cleanup failed (" + currentFailureTypeName() + ").");
  }
  // If the purge has already released the account there is nothing left to do here. If it is still
  // held, for example after a failed purge, it is signed out and the notice shown.
  if (!alive->isAlive() || !liveAndMounted() || !purge_.holdsAccount(accountId)) co_return;
  co_await leaveClosureOutcome(closingNotice(), false, accountId);
}

}  // namespace zelvane
