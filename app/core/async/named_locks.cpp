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
};

namespace {

// Resumes `waiter` from the event loop, never inside the current call.
void resumeFromEventLoop(std::coroutine_handle<> waiter) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

}  // namespace

NamedLockTurn::NamedLockTurn(std::shared_ptr<NamedLockRegistry> registry, std::string name)
    : registry_(std::move(registry)), name_(std::move(name)) {}

void NamedLockTurn::enqueue(std::coroutine_handle<> waiter) {
  if (QCoreApplication::instance() == nullptr) {
    throw StateError("Named locks need a running Qt application.");
  }
  auto& slot = registry_->entries[name_];
  if (!slot) slot = std::make_shared<NamedLockEntry>();
  entry_ = slot;
  if (entry_->held) {
    entry_->waiting.push_back(waiter);
    return;
  }
  entry_->held = true;
  resumeFromEventLoop(waiter);
}

NamedLockTurn::~NamedLockTurn() {
  if (!holding_) return;
  if (!entry_->waiting.empty()) {
    // The lock goes straight to the next waiter; it starts from the event loop.
    auto next = entry_->waiting.front();
    entry_->waiting.pop_front();
    resumeFromEventLoop(next);
    return;
  }
  entry_->held = false;
  auto found = registry_->entries.find(name_);
  if (found != registry_->entries.end() && found->second == entry_) registry_->entries.erase(found);
}

}  // namespace detail

NamedLocks::NamedLocks() : registry_(std::make_shared<detail::NamedLockRegistry>()) {}

NamedLocks::~NamedLocks() = default;

std::size_t NamedLocks::heldNameCount() const { return registry_->entries.size(); }

bool NamedLocks::isHeld(const std::string& name) const { return registry_->entries.contains(name); }

}  // namespace zelvane
