// Named FIFO locks for asynchronous actions on the UI thread: the actions
// given under one name run one after another, never interleaved at their
// await points, in the order in which `runExclusive` was called. Different
// names never wait for each other.
//
// - An action never starts inside the call that queues it, not even on a free
//   name: its turn is delivered from the event loop (a queued call), so the
//   caller always gets its task back first.
// - A failing action fails only its own caller; the next action of the name
//   runs as if nothing happened.
// - A name has an entry only while one of its actions runs or waits; the entry
//   is removed as the last one finishes, before its caller resumes.
// - The locks are not re-entrant: an action that awaits `runExclusive` with its
//   own name (directly or through code it calls) waits for itself for ever.
//   Nothing detects this; callers must not do it.
// - An action keeps its place and runs even if its caller drops the task; the
//   registry lives on while any action is queued, also past this object.
// - `close()` ends that for an owner whose actions use the owner itself: from
//   then on no action starts, neither the queued ones nor ones queued later,
//   and their callers are never resumed (their coroutine frames are left
//   suspended), so nothing of a destroyed owner runs. An action that is
//   running goes on; guarding its own later steps is the owner's concern.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace zelvane {

namespace detail {

class NamedLockRegistry;
struct NamedLockEntry;

template <typename T>
struct IsQCoroTask : std::false_type {};
template <typename T>
struct IsQCoroTask<QCoro::Task<T>> : std::true_type {
  using Value = T;
};

// One caller's place in the queue of a name: awaiting `wait()` suspends until
// the turn comes; destroying the turn after it came passes the lock on.
class NamedLockTurn {
 public:
  NamedLockTurn(std::shared_ptr<NamedLockRegistry> registry, std::string name);
  ~NamedLockTurn();
  NamedLockTurn(const NamedLockTurn&) = delete;
  NamedLockTurn& operator=(const NamedLockTurn&) = delete;

  class Awaiter {
   public:
    explicit Awaiter(NamedLockTurn& turn) : turn_(&turn) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { turn_->enqueue(waiter); }
    void await_resume() const noexcept { turn_->holding_ = true; }

   private:
    NamedLockTurn* turn_;
  };
  Awaiter wait() { return Awaiter(*this); }

 private:
  void enqueue(std::coroutine_handle<> waiter);

  std::shared_ptr<NamedLockRegistry> registry_;
  std::string name_;
  std::shared_ptr<NamedLockEntry> entry_;
  bool holding_ = false;
};

template <typename Action, typename R>
QCoro::Task<R> runExclusiveOn(std::shared_ptr<NamedLockRegistry> registry, std::string name, Action action) {
  NamedLockTurn turn(std::move(registry), std::move(name));
  co_await turn.wait();
  // `turn` passes the lock on when this frame leaves its body, on success and
  // on failure alike, before the caller is resumed.
  if constexpr (std::is_void_v<R>) {
    co_await std::invoke(action);
  } else {
    co_return co_await std::invoke(action);
  }
}

}  // namespace detail

class NamedLocks {
 public:
  NamedLocks();
  ~NamedLocks();
  NamedLocks(const NamedLocks&) = delete;
  NamedLocks& operator=(const NamedLocks&) = delete;

  // Queues `action` (a callable returning QCoro::Task<R>) under `name` and
  // completes with its result or its failure. The callable is invoked when
  // the turn comes and is kept alive until its task has finished. Needs a
  // QCoreApplication; call it on the application's thread.
  template <typename Action>
  auto runExclusive(std::string name, Action action) {
    using ActionTask = std::invoke_result_t<Action&>;
    static_assert(detail::IsQCoroTask<ActionTask>::value,
                  "runExclusive takes a callable that returns a QCoro::Task (a Task itself would already run)");
    using R = typename detail::IsQCoroTask<ActionTask>::Value;
    return detail::runExclusiveOn<Action, R>(registry_, std::move(name), std::move(action));
  }

  // No action starts any more (see the rules above). Call it as the owner
  // of the actions goes, e.g. in its destructor; it cannot be undone.
  void close();
  bool isClosed() const;

  // How many names have an action running or waiting.
  std::size_t heldNameCount() const;
  bool isHeld(const std::string& name) const;

 private:
  std::shared_ptr<detail::NamedLockRegistry> registry_;
};

}  // namespace zelvane
