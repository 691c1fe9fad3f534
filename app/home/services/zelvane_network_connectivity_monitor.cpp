/*
 * Turns host name lookups into an online or offline status. A timer tick or a caller enters
 * through checkNow, which shares one running check; runCheck awaits probe, stores a changed status
 * and signals it. The resolver's callback and the waiting coroutine meet in a shared Lookup.
 * Coroutines can outlive the monitor, so after a wait they look at the shared alive flag before
 * touching any member.
 */
#include "app/home/services/zelvane_network_connectivity_monitor.h"

#include <QHostInfo>

#include <coroutine>

#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"

namespace zelvane {

QCoro::Task<ZelvaneNetworkStatus> FixedZelvaneNetworkConnectivityMonitor::checkNow() { co_return status_; }

int SystemHostNameResolver::start(const QString& hostName, Done done) {
  // One receiver per lookup, so aborting one drops exactly its delivery.
  auto* receiver = new QObject(this);
  // The answer comes through the event loop, so receivers_ already holds the id when this callback
  // erases it.
  const int id = QHostInfo::lookupHost(hostName, receiver, [this, receiver, done](const QHostInfo& info) {
    receivers_.erase(info.lookupId());
    // The receiver is the context of the callback now running, so it is deleted later and not
    // here.
    receiver->deleteLater();
    Result result;
    result.succeeded = info.error() == QHostInfo::NoError;
    if (result.succeeded) {
      const QList<QHostAddress> addresses = info.addresses();
      result.addresses.assign(addresses.begin(), addresses.end());
    }
    done(std::move(result));
  });
  receivers_[id] = receiver;
  return id;
}

void SystemHostNameResolver::abort(int id) {
  QHostInfo::abortHostLookup(id);
  const auto found = receivers_.find(id);
  if (found == receivers_.end()) return;
  // Deleting the receiver also drops an answer already queued for it, which aborting the lookup
  // alone may not stop.
  delete found->second.data();
  receivers_.erase(found);
}

namespace {

// The outcome of one lookup, shared by the resolver's callback and the probe.
struct Lookup {
  std::optional<HostNameResolver::Result> result;
  std::coroutine_handle<> waiter;

  // The result is stored before the waiter resumes, because await_resume reads it at once. The
  // waiter is cleared first, so a second call cannot resume the same coroutine twice.
  void complete(HostNameResolver::Result value) {
    result = std::move(value);
    if (auto next = std::exchange(waiter, {})) next.resume();
  }
};

struct LookupAwaiter {
  std::shared_ptr<Lookup> lookup;
  // An answer that came before the wait began is taken without suspending; otherwise nobody would
  // be left to resume the waiter.
  bool await_ready() const noexcept { return lookup->result.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) noexcept { lookup->waiter = handle; }
  HostNameResolver::Result await_resume() const { return *lookup->result; }
};

QCoro::Task<HostNameResolver::Result> awaitLookup(std::shared_ptr<Lookup> lookup) {
  LookupAwaiter awaiter{std::move(lookup)};
  co_return co_await awaiter;
}

}  // namespace

IoZelvaneNetworkConnectivityMonitor::IoZelvaneNetworkConnectivityMonitor(QString hostName, HostNameResolver& resolver,
                                                                         Scheduler& scheduler, QObject* parent)
    : hostName_(std::move(hostName)), resolver_(resolver), scheduler_(scheduler) {
  setParent(parent);
  scheduleTick();
  launchDetached(tick(), "Zelvane connectivity check");
}

IoZelvaneNetworkConnectivityMonitor::~IoZelvaneNetworkConnectivityMonitor() {
  *alive_ = false;
  timer_.cancel();
  // A lookup still running would resume a check of a monitor that is gone.
  if (lookupId_) resolver_.abort(*lookupId_);
}

void IoZelvaneNetworkConnectivityMonitor::scheduleTick() {
  // The next tick is set before the check starts, so a slow lookup does not stretch the period.
  // The callback holds a bare this, which is why the destructor cancels the timer.
  timer_ = scheduler_.callAfter(kProbePeriod, [this] {
    if (disposed_) return;
    scheduleTick();
    launchDetached(tick(), "Zelvane connectivity check");
  });
}

// Not touching the monitor after the wait: the check's result is shared.
QCoro::Task<void> IoZelvaneNetworkConnectivityMonitor::tick() { co_await checkNow(); }

QCoro::Task<ZelvaneNetworkStatus> IoZelvaneNetworkConnectivityMonitor::checkNow() {
  if (!inFlight_.isValid() || inFlight_.isDone()) inFlight_ = SharedTask<ZelvaneNetworkStatus>(runCheck());
  return inFlight_.get();
}

// A running lookup is left to finish for those who await it; runCheck then still updates the
// status but signals nothing.
void IoZelvaneNetworkConnectivityMonitor::dispose() {
  disposed_ = true;
  timer_.cancel();
}

QCoro::Task<ZelvaneNetworkStatus> IoZelvaneNetworkConnectivityMonitor::runCheck() {
  const std::shared_ptr<bool> alive = alive_;
  const ZelvaneNetworkStatus result = co_await probe();
  if (!*alive) co_return result;
  if (result != status_) {
    status_ = result;
    if (!disposed_) emit statusChanged(result);
  }
  co_return result;
}

QCoro::Task<ZelvaneNetworkStatus> IoZelvaneNetworkConnectivityMonitor::probe() {
  const std::shared_ptr<bool> alive = alive_;
  auto lookup = std::make_shared<Lookup>();
  const std::weak_ptr<Lookup> weakLookup = lookup;
  // The weak pointer makes an answer that arrives after the probe has ended a no-op.
  auto done = [weakLookup](HostNameResolver::Result result) {
    if (auto target = weakLookup.lock()) target->complete(std::move(result));
  };
  const int id = resolver_.start(hostName_, done);
  lookupId_ = id;
  std::optional<HostNameResolver::Result> result;
  bool timedOut = false;
  try {
    result = co_await withTimeout(awaitLookup(lookup), kLookupLimit, scheduler_);
  } catch (const AsyncTimeoutException&) {
    timedOut = true;
  }
  if (!*alive) co_return ZelvaneNetworkStatus::offline;  // the monitor is gone; nobody reads this
  // Cleared so that the destructor does not abort a lookup that has already ended; the comparison
  // spares an id set by another probe.
  if (lookupId_ == id) lookupId_.reset();
  if (timedOut) {
    // The answer that comes later is of no use: drop its delivery and keep the status.
    resolver_.abort(id);
    lookup->complete({});  // ends the abandoned wait; the race has already dropped it
    // Returning the stored status makes runCheck see no change, so a timeout signals nothing:
    // offline stays offline, online stays online.
    co_return status_;
  }
  if (!result->succeeded || result->addresses.empty()) co_return ZelvaneNetworkStatus::offline;
  co_return ZelvaneNetworkStatus::online;
}

}  // namespace zelvane
