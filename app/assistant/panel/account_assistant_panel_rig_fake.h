// A scripted assistant server behind the gateway interface, on virtual time,
// for the floating button's and the panel's tests: one conversation at a
// time, created with a ten-minute expiry, answered turns, a stop that ends
// it, an active conversation left over from before (adopted as "existing"),
// a failing turn, and the session lifecycle (generation, lock) with its
// listeners. Creates and turns take `delay` of virtual time, so a test can
// look at the panel while they run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/account_assistant_cleanup_coordinator.h"
#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/account_assistant_gateway.h"
#include "app/assistant/account_monotonic_clock.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"

namespace zelvane::test {

// Monotonic milliseconds that move with the scheduler's virtual time.
class VirtualAccountMonotonicClock final : public AccountMonotonicClock {
 public:
  explicit VirtualAccountMonotonicClock(const VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  std::int64_t nowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.elapsed()).count();
  }

 private:
  const VirtualScheduler& scheduler_;
};

class ScriptedAccountAssistantGateway final : public AccountAssistantGateway {
 public:
  explicit ScriptedAccountAssistantGateway(VirtualScheduler& scheduler) : scheduler_(scheduler) {}

  // ---- The script.
  Duration delay = std::chrono::milliseconds(500);
  std::optional<AccountAssistantFailure> turnFailure;
  bool unlocked = true;
  std::int64_t generation = 1;
  // The answers turns give, in order (the last one repeats).
  std::vector<std::string> answers{"Open Profile, then Devices, and choose Add."};

  // An active conversation the server still has from an earlier panel.
  void leaveActiveConversation(const std::string& id) {
    conversation_ = id;
    active_ = true;
    revision_ = 3;
  }
  // The lifecycle changes (a lock, a sign-out or a new sign-in).
  void changeLifecycle(std::int64_t newGeneration, bool nowUnlocked) {
    generation = newGeneration;
    unlocked = nowUnlocked;
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
  }

  // ---- What the server saw.
  int creates = 0;
  int turns = 0;
  std::vector<std::string> stops;
  std::vector<std::string> questions;
  int listenerCount() const { return static_cast<int>(listeners_.size()); }
  bool conversationActive() const { return active_; }

  // ---- The gateway.
  bool isUnlocked() const override { return unlocked; }
  std::int64_t lifecycleGeneration() const override { return generation; }
  int addLifecycleListener(std::function<void()> listener) override {
    listeners_[++nextListener_] = std::move(listener);
    return nextListener_;
  }
  void removeLifecycleListener(int id) override { listeners_.erase(id); }
  QCoro::Task<void> recordStartActivity() override { co_return; }

  QCoro::Task<std::string> binding() override { co_return std::string("user-1/device-1/session-1/1"); }

  QCoro::Task<AccountConversationCreated> create(std::string, std::string, std::string) override {
    co_await scheduler_.sleepFor(delay);
    ++creates;
    conversation_ = "conversation-" + std::to_string(creates);
    active_ = true;
    revision_ = 0;
    AccountConversationCreated created;
    created.id = *conversation_;
    created.serverNow = now();
    created.expiresAt = now() + std::chrono::minutes(10);
    created.voiceAvailable = true;
    co_return created;
  }

  QCoro::Task<AccountConversationTurn> turn(std::string, std::string, std::string, std::string message,
                                            std::string) override {
    co_await scheduler_.sleepFor(delay);
    ++turns;
    questions.push_back(message);
    if (turnFailure) throw AccountAssistantException(*turnFailure);
    AccountConversationTurn turn;
    turn.generationId = turns;
    turn.answer = answers[std::min<std::size_t>(turns - 1, answers.size() - 1)];
    turn.serverNow = now();
    co_return turn;
  }

  QCoro::Task<AccountConversationState> control(std::string, std::string, std::string inputMode) override {
    AccountConversationState state = stateNow();
    state.mode = inputMode;
    state.controlApplied = true;
    co_return state;
  }

  QCoro::Task<std::optional<AccountCurrentConversation>> current(std::string) override {
    if (!conversation_) co_return std::nullopt;
    AccountCurrentConversation current;
    current.conversationId = *conversation_;
    current.locale = "en";
    current.state = stateNow();
    co_return current;
  }

  QCoro::Task<AccountConversationState> stop(std::string, std::string conversationId) override {
    stops.push_back(conversationId);
    if (conversation_ == conversationId) {
      active_ = false;
      conversation_.reset();
    }
    ++revision_;
    AccountConversationState state = stateNow();
    state.active = false;
    state.endReason = "stopped";
    co_return state;
  }

  QCoro::Task<AccountVoiceBootstrap> bootstrap(std::string, std::string, std::string, std::string,
                                               std::optional<UtcInstant>) override {
    throw AccountAssistantException(AccountAssistantFailure::connection);
    co_return AccountVoiceBootstrap{};
  }
  QCoro::Task<void> ready(std::string, std::string) override { co_return; }

 private:
  UtcInstant now() const { return scheduler_.clock().now(); }
  AccountConversationState stateNow() const {
    AccountConversationState state;
    state.revision = revision_;
    state.generationId = turns;
    state.mode = "text";
    state.active = active_;
    state.serverNow = now();
    state.expiresAt = now() + std::chrono::minutes(10);
    if (!active_) state.endReason = "stopped";
    return state;
  }

  VirtualScheduler& scheduler_;
  std::optional<std::string> conversation_;
  bool active_ = false;
  std::int64_t revision_ = 0;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 0;
};

// The gateway, the coordinator and the controller's services over one
// virtual scheduler.
struct AccountAssistantPanelRig {
  VirtualScheduler scheduler;
  ScriptedAccountAssistantGateway gateway{scheduler};
  AccountAssistantCleanupCoordinator cleanup{gateway, scheduler};
  VirtualAccountMonotonicClock clock{scheduler};
  SystemSecureRandom random;

  AccountAssistantControllerServices services() {
    AccountAssistantControllerServices out;
    out.scheduler = &scheduler;
    out.clock = &clock;
    out.random = &random;
    return out;
  }
  // Controllers over the coordinator and the gateway on virtual time.
  std::function<std::unique_ptr<AccountAssistantController>(const QString&, QObject*)> controllers() {
    return [this](const QString& languageTag, QObject* parent) {
      return std::make_unique<AccountAssistantController>(cleanup, gateway, languageTag.toStdString(), services(),
                                                          parent);
    };
  }
};

}  // namespace zelvane::test
