// A scripted assistant gateway for tests, on virtual time. Each call is
// written to `calls`; its answer is the next scripted reply of that call (a
// time to wait on the scheduler and a function that answers or throws), else
// the call's default. Like the real gateway it refuses every call with
// `authentication` while locked, before "sending" anything.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/assistant/account_assistant_exception.h"
#include "app/assistant/account_assistant_gateway.h"
#include "app/assistant/account_monotonic_clock.h"
#include "app/auth/lifecycle/change_listeners.h"
#include "app/core/async/scheduler_fake.h"

namespace zelvane {

// The monotonic clock on virtual time.
class VirtualAccountMonotonicClock final : public AccountMonotonicClock {
 public:
  // Keeps a reference, so the scheduler must outlive this clock.
  explicit VirtualAccountMonotonicClock(const VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  // The fixed offset means a reading is never zero, even before the scheduler has moved: 2.5 s of
  // virtual time reads as 1002500. Parts of a millisecond are cut off.
  std::int64_t nowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.elapsed()).count() + 1000000;
  }

 private:
  const VirtualScheduler& scheduler_;
};

// The script of one gateway call: replies are used up first in, first out, and after the last one
// `byDefault` answers each further call. T is what the call returns; calls without a result use
// bool and drop the value.
template <typename T>
class FakeAccountReplies {
 public:
  struct Reply {
    Duration takes{0};
    // Runs after the wait, not when scripted, so it sees the fake's state and virtual time of that
    // moment. A throw here fails the call.
    std::function<T()> answer;
  };
  void then(std::function<T()> answer, Duration takes = Duration(0)) {
    queue_.push_back(Reply{takes, std::move(answer)});
  }
  std::function<T()> byDefault;

  // A scripted reply is moved out before `pop_front` destroys its slot, and so serves one call
  // only. The default is copied, so it stays usable, and it never waits.
  Reply next() {
    if (queue_.empty()) return Reply{Duration(0), byDefault};
    Reply reply = std::move(queue_.front());
    queue_.pop_front();
    return reply;
  }

 private:
  std::deque<Reply> queue_;
};

// The overrides build a line for `calls` and leave the rest to `answer`, which checks, records,
// waits and replies. Only `binding` and the lifecycle methods bypass it. Tests script the public
// reply queues, and can build matching values with `createdFor`, `stateFor` and `currentFor`.
class FakeAccountAssistantGateway final : public AccountAssistantGateway {
 public:
  static constexpr const char* kConversation = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  static constexpr const char* kOtherConversation = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8";
  static constexpr const char* kVoiceSession = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8";

  explicit FakeAccountAssistantGateway(VirtualScheduler& scheduler) : scheduler_(scheduler) {
    activity.byDefault = [] { return true; };
    // The 600 seconds count from the moment the answer runs, since `createdFor` reads the virtual
    // time then.
    created.byDefault = [this] { return createdFor(kConversation, std::chrono::seconds(600)); };
    turns.byDefault = [this] {
      AccountConversationTurn turn;
      // The first default turn is generation 1 with "Answer 1", the next is 2 with "Answer 2".
      // `stateFor` reports the same counter, so a later state agrees with the last default turn.
      turn.generationId = ++generation_;
      turn.answer = "Answer " + std::to_string(generation_);
      turn.serverNow = serverNow();
      turn.expiresAt = turn.serverNow + std::chrono::seconds(600);
      return turn;
    };
    // Echoes the mode `control` was last given; `control` stores it before asking for the answer.
    controls.byDefault = [this] { return stateFor(lastMode_, true); };
    currents.byDefault = [] { return std::optional<AccountCurrentConversation>(); };
    stops.byDefault = [this] {
      AccountConversationState state = stateFor("text", false);
      state.endReason = "stopped";
      return state;
    };
    bootstraps.byDefault = [] {
      AccountVoiceBootstrap grant;
      grant.id = kVoiceSession;
      grant.answerSdp = "answer-sdp";
      return grant;
    };
    readies.byDefault = [] { return true; };
  }

  // Holds the calls that passed the lock and account check, in the order made. Refused calls and
  // `binding` leave no entry.
  std::vector<std::string> calls;
  // The line in `calls` omits the request id of a turn, so it is kept here. It is set before the
  // check, and so changes for a refused turn too.
  std::string lastTurnRequest;
  // What `binding` hands out and what the calls compare against. Changing it in a test makes a
  // binding taken earlier fail with `authentication`.
  std::string account = "user-1/device-1/session-1/1";
  FakeAccountReplies<bool> activity;
  FakeAccountReplies<AccountConversationCreated> created;
  FakeAccountReplies<AccountConversationTurn> turns;
  FakeAccountReplies<AccountConversationState> controls;
  FakeAccountReplies<std::optional<AccountCurrentConversation>> currents;
  FakeAccountReplies<AccountConversationState> stops;
  FakeAccountReplies<AccountVoiceBootstrap> bootstraps;
  FakeAccountReplies<bool> readies;

  // Follows the same scheduler as the virtual clock, so server time and local time advance
  // together: after 90 s this is second 1800000090.
  UtcInstant serverNow() const { return UtcInstant::fromSeconds(1800000000) + scheduler_.elapsed(); }

  AccountConversationCreated createdFor(std::string id, Duration lifetime, bool voiceAvailable = true) const {
    AccountConversationCreated answer;
    answer.id = std::move(id);
    answer.serverNow = serverNow();
    answer.expiresAt = answer.serverNow + lifetime;
    answer.voiceAvailable = voiceAvailable;
    return answer;
  }
  // The next revision of the conversation in `mode`.
  AccountConversationState stateFor(std::string mode, bool active) {
    AccountConversationState state;
    // Each state built gets a higher revision, starting at 1, including those a test builds
    // itself. To script an answer that arrives out of date, build its state before the newer one.
    state.revision = ++revision_;
    state.generationId = generation_;
    state.mode = std::move(mode);
    state.active = active;
    state.controlApplied = active;
    state.serverNow = serverNow();
    state.expiresAt = state.serverNow + std::chrono::seconds(600);
    if (!active) state.endReason = "stopped";
    return state;
  }
  std::optional<AccountCurrentConversation> currentFor(std::string id, AccountConversationState state) const {
    return AccountCurrentConversation{std::move(id), "en", std::move(state)};
  }

  // The flag and the generation change before the listeners run, so a listener that reads them
  // back already sees the locked state. There is no way back to unlocked.
  void lock() {
    unlocked_ = false;
    ++lifecycle_;
    listeners_.notify();
  }

  bool isUnlocked() const override { return unlocked_; }
  std::int64_t lifecycleGeneration() const override { return lifecycle_; }
  int addLifecycleListener(std::function<void()> listener) override { return listeners_.add(std::move(listener)); }
  void removeLifecycleListener(int id) override { listeners_.remove(id); }
  std::size_t lifecycleListenerCount() const { return listeners_.size(); }

  // Passes no account, so only the lock can refuse it.
  QCoro::Task<void> recordStartActivity() override { co_await answer(activity, "activity"); }
  QCoro::Task<std::string> binding() override {
    if (!unlocked_) throw AccountAssistantException(AccountAssistantFailure::authentication);
    co_return std::string(account);  // a copy: QCoro moves what co_return names
  }
  QCoro::Task<AccountConversationCreated> create(std::string account, std::string requestId,
                                                 std::string locale) override {
    co_return co_await answer(created, "create " + requestId + " " + locale, account);
  }
  QCoro::Task<AccountConversationTurn> turn(std::string account, std::string conversationId, std::string requestId,
                                            std::string message, std::string locale) override {
    lastTurnRequest = requestId;
    co_return co_await answer(turns, "turn " + conversationId + " " + message + " " + locale, account);
  }
  QCoro::Task<AccountConversationState> control(std::string account, std::string conversationId,
                                                std::string inputMode) override {
    lastMode_ = inputMode;
    co_return co_await answer(controls, "inputMode " + conversationId + " " + inputMode, account);
  }
  QCoro::Task<std::optional<AccountCurrentConversation>> current(std::string account) override {
    co_return co_await answer(currents, "current", account);
  }
  QCoro::Task<AccountConversationState> stop(std::string account, std::string conversationId) override {
    co_return co_await answer(stops, "stop " + conversationId, account);
  }
  QCoro::Task<AccountVoiceBootstrap> bootstrap(std::string account, std::string conversationId, std::string requestId,
                                               std::string offerSdp,
                                               std::optional<UtcInstant> conversationExpiresAt) override {
    // These three arguments are neither checked nor recorded; only the conversation id shows up in
    // `calls`.
    static_cast<void>(requestId);
    static_cast<void>(offerSdp);
    static_cast<void>(conversationExpiresAt);
    co_return co_await answer(bootstraps, "bootstrap " + conversationId, account);
  }
  QCoro::Task<void> ready(std::string account, std::string voiceSessionId) override {
    co_await answer(readies, "ready " + voiceSessionId, account);
  }

 private:
  // The check is made once, before the wait. A lock during the wait does not stop the reply, so a
  // test can let an answer arrive after the lock and see how the caller treats it.
  template <typename T>
  QCoro::Task<T> answer(FakeAccountReplies<T>& replies, std::string call, std::string expectedAccount = {}) {
    // An empty `expectedAccount`, the default, skips the comparison.
    if (!unlocked_ || (!expectedAccount.empty() && expectedAccount != account)) {
      throw AccountAssistantException(AccountAssistantFailure::authentication);
    }
    calls.push_back(call);
    // Taken before the wait, so overlapping calls get their replies in the order they were made,
    // even if a later one finishes first.
    typename FakeAccountReplies<T>::Reply reply = replies.next();
    // Without a wait the coroutine does not suspend here, so the test need not move the scheduler.
    if (reply.takes.count() > 0) co_await scheduler_.sleepFor(reply.takes);
    co_return reply.answer();
  }

  VirtualScheduler& scheduler_;
  bool unlocked_ = true;
  std::int64_t lifecycle_ = 1;
  ChangeListeners listeners_;
  std::int64_t revision_ = 0;
  std::int64_t generation_ = 0;
  std::string lastMode_ = "text";
};

}  // namespace zelvane
