#include "app/api/devices/zelvane_session_request_order.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {

namespace {

// A few replaced tokens are enough: a request is handed a token shortly
// before it is sent, and each rotation makes one more.
constexpr std::size_t kRememberedRotations = 8;

// Resumes `waiter` from the event loop, never inside the current call (which
// may be a turn's destructor). Every waiter was queued with an application.
void resumeFromEventLoop(std::coroutine_handle<> waiter) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

}  // namespace

// What the order and its turns share.
struct ZelvaneSessionRequestOrder::Turn::State {
  struct Waiter {
    TurnKind kind;
    std::coroutine_handle<> handle;
  };
  bool rotating = false;
  int requests = 0;
  std::deque<Waiter> waiting;
  // Replaced tokens with their successors, the newest last.
  std::deque<std::pair<std::string, std::string>> successors;

  // Whether a turn of `kind` may be given now, the queue ahead of it aside.
  bool free(TurnKind kind) const { return kind == TurnKind::request ? !rotating : !rotating && requests == 0; }
  void take(TurnKind kind) {
    if (kind == TurnKind::request) {
      ++requests;
    } else {
      rotating = true;
    }
  }
  void release(TurnKind kind) {
    if (kind == TurnKind::request) {
      --requests;
    } else {
      rotating = false;
    }
    handOn();
  }
  // Gives the turns that may go now to the waiters at the head, in order.
  void handOn() {
    while (!waiting.empty() && free(waiting.front().kind)) {
      const Waiter next = waiting.front();
      waiting.pop_front();
      take(next.kind);
      resumeFromEventLoop(next.handle);
    }
  }
};

// Takes the turn at once when nobody waits and it is free, else queues.
struct ZelvaneSessionRequestOrder::Awaiter {
  Awaiter(std::shared_ptr<State> shared, TurnKind turnKind) : state(std::move(shared)), kind(turnKind) {}
  std::shared_ptr<State> state;
  TurnKind kind;
  bool await_ready() {
    if (!state->waiting.empty() || !state->free(kind)) return false;
    state->take(kind);
    return true;
  }
  void await_suspend(std::coroutine_handle<> waiter) {
    if (QCoreApplication::instance() == nullptr) {
      throw StateError("The session request order needs a running Qt application.");
    }
    state->waiting.push_back(State::Waiter{kind, waiter});
  }
  void await_resume() const noexcept {}
};

ZelvaneSessionRequestOrder::Turn::Turn(std::shared_ptr<State> state, TurnKind kind)
    : state_(std::move(state)), kind_(kind) {}

ZelvaneSessionRequestOrder::Turn::~Turn() { state_->release(kind_); }

ZelvaneSessionRequestOrder::ZelvaneSessionRequestOrder() : state_(std::make_shared<State>()) {}

QCoro::Task<std::shared_ptr<ZelvaneSessionRequestOrder::Turn>> ZelvaneSessionRequestOrder::enter(
    std::shared_ptr<State> state, TurnKind kind) {
  co_await Awaiter(state, kind);
  // Made by hand: the constructor is private to the order.
  std::shared_ptr<Turn> turn(new Turn(state, kind));
  co_return turn;
}

QCoro::Task<std::shared_ptr<ZelvaneSessionRequestOrder::Turn>> ZelvaneSessionRequestOrder::enterRequest() {
  return enter(state_, TurnKind::request);
}

QCoro::Task<std::shared_ptr<ZelvaneSessionRequestOrder::Turn>> ZelvaneSessionRequestOrder::enterRotation() {
  return enter(state_, TurnKind::rotation);
}

QCoro::Task<void> ZelvaneSessionRequestOrder::awaitEarlierRotations() {
  std::shared_ptr<State> state = state_;
  std::shared_ptr<Turn> turn = co_await enter(state, TurnKind::request);
}

void ZelvaneSessionRequestOrder::recordRotation(const std::string& previous, const std::string& next) {
  if (previous.empty() || next.empty() || previous == next) return;
  state_->successors.emplace_back(previous, next);
  while (state_->successors.size() > kRememberedRotations) state_->successors.pop_front();
}

std::string ZelvaneSessionRequestOrder::currentTokenOf(const std::string& token) const {
  std::string current = token;
  // The successors are in the order of the rotations, so one pass follows a chain.
  for (const auto& [previous, next] : state_->successors) {
    if (previous == current) current = next;
  }
  return current;
}

bool ZelvaneSessionRequestOrder::rotating() const { return state_->rotating; }

int ZelvaneSessionRequestOrder::requestsInFlight() const { return state_->requests; }

}  // namespace zelvane
