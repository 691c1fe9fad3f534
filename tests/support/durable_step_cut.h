// A process death at a chosen durable step, for the tests of journalled
// flows. Every durable step of a run (a secure-store write or removal, a
// durability mark, a Key Authority post, an app-server call) enters the cut
// before it acts and leaves it after. A test first runs the flow once with
// nothing armed, which records the labels of every step in order; then, for
// each step, it arms the cut there on a fresh world and runs again. The armed
// step fails before it acts (`At::before`), or acts and loses its answer
// (`At::after`); from then on the process is dead and every later step of the
// run fails as well, so nothing the dying run still tries lands. `revive`
// stands for the new process that the test then starts over the same stores
// and servers.
//
//   DurableStepCut cut;
//   CutSecureStore store(memory, cut);   // the device's store, cut
//   ... run once; cut.steps() lists what happened ...
//   cut.arm(3, DurableStepCut::At::after);
//   ... run: fails at step 3 ...
//   cut.revive();
//   ... a new run over the same stores ...
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/platform/secure_store.h"

namespace zelvane::test {

inline constexpr char kDurableStepCutMessage[] = "the process was cut";

class DurableStepCut {
 public:
  enum class At { before, after };

  // The step numbered `step` (counted from 0 from now on) is cut `at`.
  void arm(std::size_t step, At at) {
    armed_ = step;
    at_ = at;
    next_ = 0;
    steps_.clear();
    waitingToLeave_.reset();
    dead_ = false;
    fired_ = false;
  }
  // A new process: nothing fails, nothing is armed; the count starts again.
  void revive() {
    armed_.reset();
    waitingToLeave_.reset();
    dead_ = false;
    next_ = 0;
    steps_.clear();
  }
  bool dead() const { return dead_; }
  // For calls of the run that are not cut points themselves: StateError
  // kDurableStepCutMessage once the process is dead.
  void requireAlive() const {
    if (dead_) throw StateError(kDurableStepCutMessage);
  }
  // Whether the armed step was reached.
  bool fired() const { return fired_; }

  // Before a step acts. StateError kDurableStepCutMessage while the process
  // is dead, and for the armed step when it is cut before acting.
  void enter(const std::string& label) {
    if (dead_) throw StateError(kDurableStepCutMessage);
    const std::size_t index = next_++;
    steps_.push_back(label);
    if (!armed_ || index != *armed_) return;
    fired_ = true;
    if (at_ == At::before) die();
    waitingToLeave_ = label;
  }
  // After a step acted. StateError kDurableStepCutMessage while the process
  // is dead (the answer does not reach it), and for the armed step when it
  // is cut after acting.
  void leave(const std::string& label) {
    if (dead_) throw StateError(kDurableStepCutMessage);
    if (waitingToLeave_ && *waitingToLeave_ == label) {
      waitingToLeave_.reset();
      die();
    }
  }

  // The labels of the steps entered since the last arm or revive, in order.
  const std::vector<std::string>& steps() const { return steps_; }

 private:
  [[noreturn]] void die() {
    dead_ = true;
    throw StateError(kDurableStepCutMessage);
  }

  std::optional<std::size_t> armed_;
  At at_ = At::before;
  std::size_t next_ = 0;
  std::vector<std::string> steps_;
  std::optional<std::string> waitingToLeave_;
  bool dead_ = false;
  bool fired_ = false;
};

// A secure store over another whose writes and removals are durable steps
// of the cut ("store write <key>", "store remove <key>"); reads pass.
class CutSecureStore final : public SecureStore {
 public:
  CutSecureStore(SecureStore& inner, DurableStepCut& cut) : inner_(inner), cut_(cut) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override { return inner_.read(std::move(key)); }
  QCoro::Task<void> write(std::string key, std::string value) override {
    const std::string label = "store write " + key;
    cut_.enter(label);
    co_await inner_.write(std::move(key), std::move(value));
    cut_.leave(label);
  }
  QCoro::Task<void> remove(std::string key) override {
    const std::string label = "store remove " + key;
    cut_.enter(label);
    co_await inner_.remove(std::move(key));
    cut_.leave(label);
  }
  QCoro::Task<bool> contains(std::string key) override { return inner_.contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override {
    return inner_.holdsValue(std::move(key), std::move(expected));
  }

 private:
  SecureStore& inner_;
  DurableStepCut& cut_;
};

}  // namespace zelvane::test
