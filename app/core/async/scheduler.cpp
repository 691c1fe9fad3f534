#include "app/core/async/scheduler.h"

#include <QObject>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <climits>
#include <coroutine>
#include <unordered_map>

#include "app/core/async/launch_detached.h"

namespace zelvane {

namespace detail {

void ScheduledCallState::cancel() {
  if (!pending_) return;
  pending_ = false;
  callback_ = nullptr;
  auto canceller = std::move(canceller_);
  canceller_ = nullptr;
  if (canceller) canceller();
}

void ScheduledCallState::fire() {
  if (!pending_) return;
  pending_ = false;
  canceller_ = nullptr;
  auto callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback();
}

}  // namespace detail

namespace {

// Suspends the awaiting coroutine until the scheduler calls back.
class SleepAwaiter {
 public:
  SleepAwaiter(Scheduler& scheduler, Duration delay) : scheduler_(scheduler), delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    scheduler_.callAfter(delay_, [waiter] { waiter.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  Scheduler& scheduler_;
  Duration delay_;
};

using SteadyClock = std::chrono::steady_clock;

// Keeps a deadline far in the future from overflowing the steady clock.
constexpr Duration kLongestDelay = std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 365 * 100));

// The Qt timer interval for what remains until a deadline: whole milliseconds
// rounded up, at most what a Qt timer holds.
std::chrono::milliseconds timerInterval(SteadyClock::duration remaining) {
  if (remaining <= SteadyClock::duration::zero()) return std::chrono::milliseconds(0);
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(remaining), std::chrono::milliseconds(INT_MAX));
}

}  // namespace

QCoro::Task<void> Scheduler::sleepFor(Duration delay) { co_await SleepAwaiter(*this, delay); }

// Owns the Qt timers of one RealScheduler. It is kept in a shared_ptr so the
// cancel hooks of outstanding handles can tell whether it still exists.
class RealScheduler::TimerHost final : public QObject {
 public:
  ~TimerHost() override {
    // Qt kills the timers with the object; release the callbacks too.
    auto entries = std::move(byTimerId_);
    byTimerId_.clear();
    timerIdOf_.clear();
    for (auto& [id, entry] : entries) {
      entry.state->setCanceller(nullptr);
      entry.state->cancel();
    }
  }

  void add(std::shared_ptr<detail::ScheduledCallState> state, Duration delay) {
    delay = std::clamp(delay, Duration::zero(), kLongestDelay);
    const auto deadline = SteadyClock::now() + delay;
    arm(Entry{std::move(state), deadline});
  }

  void remove(const detail::ScheduledCallState* state) {
    auto found = timerIdOf_.find(state);
    if (found == timerIdOf_.end()) return;
    const int id = found->second;
    timerIdOf_.erase(found);
    byTimerId_.erase(id);
    killTimer(id);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    const int id = event->timerId();
    killTimer(id);
    auto found = byTimerId_.find(id);
    if (found == byTimerId_.end()) return;
    Entry entry = std::move(found->second);
    byTimerId_.erase(found);
    timerIdOf_.erase(entry.state.get());
    if (entry.deadline > SteadyClock::now()) {
      // Qt timers hold about 24 days at most: wait for the rest.
      arm(std::move(entry));
      return;
    }
    // Nothing below touches this object: the callback may destroy the scheduler.
    try {
      entry.state->fire();
    } catch (...) {
      qWarning().noquote() << "Scheduled callback failed:" << QString::fromStdString(detail::currentExceptionText());
    }
  }

 private:
  struct Entry {
    std::shared_ptr<detail::ScheduledCallState> state;
    SteadyClock::time_point deadline;
  };

  void arm(Entry entry) {
    const int id = startTimer(timerInterval(entry.deadline - SteadyClock::now()), Qt::PreciseTimer);
    if (id == 0) {
      qWarning() << "RealScheduler could not start a timer; the scheduled call is dropped";
      entry.state->setCanceller(nullptr);
      entry.state->cancel();
      return;
    }
    timerIdOf_[entry.state.get()] = id;
    byTimerId_.emplace(id, std::move(entry));
  }

  std::unordered_map<int, Entry> byTimerId_;
  std::unordered_map<const detail::ScheduledCallState*, int> timerIdOf_;
};

RealScheduler::RealScheduler() : host_(std::make_shared<TimerHost>()) {}

RealScheduler::~RealScheduler() = default;

ScheduledCall RealScheduler::callAfter(Duration delay, std::function<void()> callback) {
  auto state = std::make_shared<detail::ScheduledCallState>(std::move(callback));
  std::weak_ptr<TimerHost> weakHost = host_;
  const detail::ScheduledCallState* key = state.get();
  state->setCanceller([weakHost, key] {
    if (auto host = weakHost.lock()) host->remove(key);
  });
  host_->add(state, delay);
  return ScheduledCall(std::move(state));
}

}  // namespace zelvane
