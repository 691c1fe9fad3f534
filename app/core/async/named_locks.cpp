#include "app/core/async/named_locks.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <unordered_map>

#include "app/core/errors.h"

namespace zelvane {

namespace detail {

// The chain of one name: whether an action holds it and who waits, in order.
struct NamedLockEntry {
  bool held = false;
  std::deque<std::coroutine_handle<>> waiting;
};

class NamedLockRegistry {
 public:
  std::unordered_map<std::string, std::shared_ptr<NamedLockEntry>> entries;
  // Set by NamedLocks::close: no turn is given any more.
  bool closed = false;
};

namespace {

// Resumes `waiter` from the event loop, never inside the current call, unless
// the registry is closed by then: the turn is dropped and the waiter left.
void resumeFromEventLoop(std::shared_ptr<NamedLockRegistry> registry, std::coroutine_handle<> waiter) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [registry = std::move(registry), waiter] {
        if (!registry->closed) waiter.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace

NamedLockTurn::NamedLockTurn(std::shared_ptr<NamedLockRegistry> registry, std::string name)
    : registry_(std::move(registry)), name_(std::move(name)) {}

void NamedLockTurn::enqueue(std::coroutine_handle<> waiter) {
  if (QCoreApplication::instance() == nullptr) {
    throw StateError("Named locks need a running Qt application.");
  }
  // A closed registry gives no turn: the waiter is left suspended.
  if (registry_->closed) return;
  auto& slot = registry_->entries[name_];
  if (!slot) slot = std::make_shared<NamedLockEntry>();
  entry_ = slot;
  if (entry_->held) {
    entry_->waiting.push_back(waiter);
    return;
  }
  entry_->held = true;
  resumeFromEventLoop(registry_, waiter);
}

NamedLockTurn::~NamedLockTurn() {
  if (!holding_) return;
  if (!entry_->waiting.empty() && !registry_->closed) {
    // The lock goes straight to the next waiter; it starts from the event loop.
    auto next = entry_->waiting.front();
    entry_->waiting.pop_front();
    resumeFromEventLoop(registry_, next);
    return;
  }
  entry_->waiting.clear();
  entry_->held = false;
  auto found = registry_->entries.find(name_);
  if (found != registry_->entries.end() && found->second == entry_) registry_->entries.erase(found);
}

}  // namespace detail

NamedLocks::NamedLocks() : registry_(std::make_shared<detail::NamedLockRegistry>()) {}

NamedLocks::~NamedLocks() = default;

void NamedLocks::close() { registry_->closed = true; }

bool NamedLocks::isClosed() const { return registry_->closed; }

std::size_t NamedLocks::heldNameCount() const { return registry_->entries.size(); }

bool NamedLocks::isHeld(const std::string& name) const { return registry_->entries.contains(name); }

}  // namespace zelvane
