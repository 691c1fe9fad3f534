// The assistant's way to the server. `AccountAssistantGateway` is what the
// controller and the cleanup coordinator hold; the authenticated gateway
// sends every call with the current device-bound session and refuses to act
// for a session other than the one a conversation was started in.
//
// An account binding ("<user>/<device>/<session>/<device generation>") names
// one signed-in session family on one device; token rotations keep it. The
// controller fixes it when a conversation is created and passes it to every
// later call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/assistant/account_conversation_created.h"
#include "app/assistant/account_conversation_state.h"
#include "app/assistant/account_conversation_turn.h"
#include "app/assistant/account_current_conversation.h"
#include "app/assistant/account_voice_bootstrap.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/clock.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class ZelvaneAssistantEndpoints;
class ZelvaneCurrentAppSessionLifecycleController;

// The binding of `session`: user, device, session id and device generation
// joined by "/".
std::string accountBindingOf(const ZelvaneRuntimeSession& session);

class AccountAssistantGateway {
 public:
  virtual ~AccountAssistantGateway() = default;

  // The session lifecycle is authenticated and not locked.
  virtual bool isUnlocked() const = 0;
  // Rises at every activation, lock and end of the session.
  virtual std::int64_t lifecycleGeneration() const = 0;
  // Called at every change of the session lifecycle; the id removes it.
  virtual int addLifecycleListener(std::function<void()> listener) = 0;
  virtual void removeLifecycleListener(int id) = 0;
  // Records human activity and waits until the lease renewal it triggered
  // has been applied.
  virtual QCoro::Task<void> recordStartActivity() = 0;

  // Every call below first obtains the current session and fails with
  // AccountAssistantException(authentication) when there is none usable (or,
  // with an account, when it is another session than that account's);
  // nothing is sent then.
  virtual QCoro::Task<std::string> binding() = 0;
  virtual QCoro::Task<AccountConversationCreated> create(std::string account, std::string requestId,
                                                         std::string locale) = 0;
  virtual QCoro::Task<AccountConversationTurn> turn(std::string account, std::string conversationId,
                                                    std::string requestId, std::string message, std::string locale) = 0;
  // The "inputMode" action; `inputMode` is "text" or "voice".
  virtual QCoro::Task<AccountConversationState> control(std::string account, std::string conversationId,
                                                        std::string inputMode) = 0;
  virtual QCoro::Task<std::optional<AccountCurrentConversation>> current(std::string account) = 0;
  virtual QCoro::Task<AccountConversationState> stop(std::string account, std::string conversationId) = 0;
  virtual QCoro::Task<AccountVoiceBootstrap> bootstrap(std::string account, std::string conversationId,
                                                       std::string requestId, std::string offerSdp,
                                                       std::optional<UtcInstant> conversationExpiresAt) = 0;
  virtual QCoro::Task<void> ready(std::string account, std::string voiceSessionId) = 0;
};

// Yields the current device-bound session, or none (the root's
// ensureDeviceBoundSessionForUserAction).
using EnsureAccountSession = std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()>;

// What the gateway reads of the session lifecycle; `of` takes them from the
// app's lifecycle controller (which must outlive the gateway).
struct AccountAssistantLifecycle {
  std::function<bool()> isUnlocked;  // authenticated and not locked
  std::function<std::int64_t()> generation;
  std::function<int(std::function<void()>)> addListener;
  std::function<void(int)> removeListener;
  // Records one human activity and waits for the lease renewal it triggers.
  std::function<QCoro::Task<void>()> awaitHumanActivity;

  static AccountAssistantLifecycle of(ZelvaneCurrentAppSessionLifecycleController& lifecycle);
};

class AuthenticatedAccountAssistantGateway final : public AccountAssistantGateway {
 public:
  // The client and the clock outlive the gateway (they are the root's services).
  AuthenticatedAccountAssistantGateway(const ZelvaneAssistantEndpoints& client, AccountAssistantLifecycle lifecycle,
                                       EnsureAccountSession ensureSession, const Clock& clock);

  bool isUnlocked() const override;
  std::int64_t lifecycleGeneration() const override;
  int addLifecycleListener(std::function<void()> listener) override;
  void removeLifecycleListener(int id) override;
  QCoro::Task<void> recordStartActivity() override;

  QCoro::Task<std::string> binding() override;
  QCoro::Task<AccountConversationCreated> create(std::string account, std::string requestId,
                                                 std::string locale) override;
  QCoro::Task<AccountConversationTurn> turn(std::string account, std::string conversationId, std::string requestId,
                                            std::string message, std::string locale) override;
  QCoro::Task<AccountConversationState> control(std::string account, std::string conversationId,
                                                std::string inputMode) override;
  QCoro::Task<std::optional<AccountCurrentConversation>> current(std::string account) override;
  QCoro::Task<AccountConversationState> stop(std::string account, std::string conversationId) override;
  QCoro::Task<AccountVoiceBootstrap> bootstrap(std::string account, std::string conversationId, std::string requestId,
                                               std::string offerSdp,
                                               std::optional<UtcInstant> conversationExpiresAt) override;
  QCoro::Task<void> ready(std::string account, std::string voiceSessionId) override;

 private:
  QCoro::Task<ZelvaneRuntimeSession> session(std::optional<std::string> expectedAccount);
  QCoro::Task<Json> action(std::string account, Json conversation);

  const ZelvaneAssistantEndpoints& client_;
  AccountAssistantLifecycle lifecycle_;
  EnsureAccountSession ensureSession_;
  const Clock& clock_;
};

}  // namespace zelvane
