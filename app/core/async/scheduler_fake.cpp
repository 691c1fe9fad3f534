/*
 * Runs scheduled calls on virtual time, one at a time, from a map sorted by deadline and then by
 * sequence number. Both ways of moving time loop over fireNext, which delivers posted Qt events,
 * takes the earliest call out of the map, moves the elapsed time and the clock to its deadline and
 * only then runs the callback. Cancellers reach the map through a weak pointer, so a handle may
 * outlive the scheduler.
 */
#include "app/core/async/scheduler_fake.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <limits>

#include "app/core/errors.h"

namespace zelvane {

namespace {

// Counts the events Qt delivers in the application's thread, to tell when
// delivering the posted events has stopped producing new ones.
class DeliveredEventCounter final : public QObject {
 public:
  std::size_t count = 0;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
};

class ApplicationEventFilterScope {
 public:
  ApplicationEventFilterScope(QCoreApplication* application, QObject* filter)
      : application_(application), filter_(filter) {
    application_->installEventFilter(filter_);
  }
  ~ApplicationEventFilterScope() { application_->removeEventFilter(filter_); }
  ApplicationEventFilterScope(const ApplicationEventFilterScope&) = delete;
  ApplicationEventFilterScope& operator=(const ApplicationEventFilterScope&) = delete;

 private:
  QCoreApplication* application_;
  QObject* filter_;
};

constexpr int kMaxSettleRounds = 100000;
constexpr int kMaxIdleFirings = 100000;
// Caps a delay before it is added to the elapsed time: Duration::max() scheduled at time zero
// falls due after 100 years of 365 days.
constexpr Duration kLongestDelay = std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 365 * 100));

}  // namespace

struct VirtualScheduler::Queue {
  // Ordered by deadline, then by the order of scheduling.
  std::map<std::pair<Duration, std::uint64_t>, std::shared_ptr<detail::ScheduledCallState>> calls;
  std::uint64_t nextSequence = 0;
};

VirtualScheduler::VirtualScheduler(UtcInstant start) : clock_(start), queue_(std::make_shared<Queue>()) {}

VirtualScheduler::~VirtualScheduler() {
  auto calls = std::move(queue_->calls);
  queue_->calls.clear();
  for (auto& [key, state] : calls) {
    state->setCanceller(nullptr);
    state->cancel();
  }
}

ScheduledCall VirtualScheduler::callAfter(Duration delay, std::function<void()> callback) {
  const auto key =
      std::make_pair(elapsed_ + std::clamp(delay, Duration::zero(), kLongestDelay), queue_->nextSequence++);
  auto state = std::make_shared<detail::ScheduledCallState>(std::move(callback));
  std::weak_ptr<Queue> weakQueue = queue_;
  // A strong pointer here would close a cycle from queue to state to canceller and back, and keep
  // uncancelled calls alive.
  state->setCanceller([weakQueue, key] {
    if (auto queue = weakQueue.lock()) queue->calls.erase(key);
  });
  queue_->calls.emplace(key, state);
  return ScheduledCall(std::move(state));
}

void VirtualScheduler::advanceBy(Duration duration) {
  if (duration < Duration::zero()) {
    throw ArgumentError("duration", "Virtual time cannot move backwards.");
  }
  // The comparison subtracts instead of adding, so it does not overflow itself; a duration of
  // Duration::max() at 2s gives a target of Duration::max().
  const Duration target = duration > Duration::max() - elapsed_ ? Duration::max() : elapsed_ + duration;
  while (fireNext(target)) {
  }
  moveTo(target);
}

void VirtualScheduler::runUntilIdle() {
  for (int fired = 0; fired < kMaxIdleFirings; ++fired) {
    if (!fireNext(Duration::max())) return;
  }
  throw StateError("Scheduled callbacks keep scheduling new ones; virtual time never becomes idle.");
}

void VirtualScheduler::settle() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  DeliveredEventCounter counter;
  ApplicationEventFilterScope scope(application, &counter);
  for (int round = 0; round < kMaxSettleRounds; ++round) {
    counter.count = 0;
    QCoreApplication::sendPostedEvents();
    if (counter.count == 0) return;
  }
  throw StateError("Posted events keep arriving; virtual time cannot settle.");
}

std::size_t VirtualScheduler::pendingCount() const { return queue_->calls.size(); }

bool VirtualScheduler::fireNext(Duration limit) {
  // Posted events may schedule or cancel calls, so the earliest one is looked up only after they
  // are delivered.
  settle();
  if (queue_->calls.empty()) return false;
  auto first = queue_->calls.begin();
  if (first->first.first > limit) return false;
  const Duration deadline = first->first.first;
  // Taken off the map before it runs: the callback may change the map, and if it throws, the call
  // is not fired again.
  auto state = std::move(first->second);
  queue_->calls.erase(first);
  moveTo(std::max(elapsed_, deadline));
  state->fire();
  return true;
}

void VirtualScheduler::moveTo(Duration elapsed) {
  // Advancing by the difference, not setting a time, keeps any jump a test has made with set.
  clock_.advance(elapsed - elapsed_);
  elapsed_ = elapsed;
}

}  // namespace zelvane
