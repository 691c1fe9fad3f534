// The home shell's side of the heartbeat screen, scripted for tests on
// virtual time: the check-in and frequency callbacks answer what the test
// queued after two virtual seconds and record what they were sent; the view
// model is the app's own (the type is a parameter, so this header does not
// reach into the root); snack bars go to a messenger of the rig.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"

namespace zelvane::testing {

using namespace std::chrono_literals;

// 2026-02-10T12:00:00Z.
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'770'724'800);
constexpr Duration kCallTime = 2s;

// One scripted answer of a callback: a value or a failure, after kCallTime.
template <typename T>
struct Answer {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
Answer<T> answer(T value) {
  return {std::move(value), nullptr};
}
template <typename T, typename E>
Answer<T> failWith(E error) {
  return {std::nullopt, std::make_exception_ptr(std::move(error))};
}

template <typename T, typename A>
QCoro::Task<T> scriptedCall(Scheduler* scheduler, std::shared_ptr<std::deque<Answer<T>>> answers, A argument,
                            std::shared_ptr<std::vector<A>> sent) {
  sent->push_back(argument);
  if (answers->empty()) throw StateError("no scripted answer");
  Answer<T> next = answers->front();
  answers->pop_front();
  co_await scheduler->sleepFor(kCallTime);
  if (next.failure) std::rethrow_exception(next.failure);
  co_return *next.value;
}

class CapturingMessages final : public ReadableMessageContext {
 public:
  ZdsSnackBarMessenger* messenger() const override { return &messenger_; }
  bool isMounted() const override { return true; }
  bool isInsidePopupRoute() const override { return false; }
  mutable ZdsSnackBarMessenger messenger_;
};

inline HeartbeatReceipt acceptedReceipt(UtcInstant at, std::int64_t generation = 4, std::int64_t days = 30) {
  HeartbeatReceipt receipt;
  receipt.accepted = true;
  receipt.receivedAt = at;
  receipt.ownerReleaseGeneration = generation;
  receipt.heartbeatFrequencyDays = days;
  return receipt;
}

template <typename AppState>
struct HeartbeatScreenRigOver {
  VirtualScheduler scheduler{kStart};
  AppState appState{scheduler.clock()};
  std::shared_ptr<std::deque<Answer<HeartbeatReceipt>>> checkIns =
      std::make_shared<std::deque<Answer<HeartbeatReceipt>>>();
  std::shared_ptr<std::vector<std::string>> sentKeys = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::deque<Answer<int>>> changes = std::make_shared<std::deque<Answer<int>>>();
  std::shared_ptr<std::vector<int>> sentDays = std::make_shared<std::vector<int>>();
  std::shared_ptr<CapturingMessages> messages = std::make_shared<CapturingMessages>();
  bool authenticationCurrent = true;
  int keysMade = 0;
  int dismissals = 0;
  std::unique_ptr<HeartbeatScreenController> controller;

  explicit HeartbeatScreenRigOver(const char* language = "en", bool level2Prompt = false) {
    HeartbeatScreenInputs inputs;
    inputs.model = std::make_shared<HeartbeatScreenAppStateModel<AppState>>(appState);
    Scheduler* sleeper = &scheduler;
    auto checkInAnswers = checkIns;
    auto keys = sentKeys;
    inputs.onRecordHeartbeat = [sleeper, checkInAnswers, keys](std::string key) {
      return scriptedCall<HeartbeatReceipt, std::string>(sleeper, checkInAnswers, std::move(key), keys);
    };
    auto changeAnswers = changes;
    auto days = sentDays;
    inputs.onUpdateHeartbeatFrequency = [sleeper, changeAnswers, days](int value) {
      return scriptedCall<int, int>(sleeper, changeAnswers, value, days);
    };
    inputs.isAuthenticationCurrent = [this] { return authenticationCurrent; };
    inputs.newAttemptKey = [this] { return "attempt-" + std::to_string(++keysMade); };
    inputs.showLevel2CheckInPrompt = level2Prompt;
    inputs.onDismissLevel2CheckInPrompt = [this] { ++dismissals; };
    inputs.messages = messages;
    inputs.clock = &scheduler.clock();
    controller = std::make_unique<HeartbeatScreenController>(std::move(inputs), ZelvaneLocale(language));
  }

  void finishCall() {
    scheduler.advanceBy(kCallTime);
    scheduler.settle();
  }
  void checkIn() {
    controller->recordHeartbeat();
    finishCall();
  }
};

}  // namespace zelvane::testing
