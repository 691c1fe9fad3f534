// Remembers, per account binding and in memory only, which conversation must
// still be stopped on the server and which create request is still pending,
// so that no conversation is left running when the user stops, signs out,
// locks the app or closes the assistant, and so that a create whose answer
// was lost is replayed with the same request id and locale. One coordinator
// lives as long as the window; every controller shares it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/assistant/account_assistant_gateway.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"

namespace zelvane {

class AccountAssistantCleanupCoordinator {
 public:
  // How long one stop attempt waits for the server.
  static constexpr Duration stopTimeout = std::chrono::seconds(60);

  // Both outlive the coordinator.
  AccountAssistantCleanupCoordinator(AccountAssistantGateway& gateway, Scheduler& scheduler);
  ~AccountAssistantCleanupCoordinator();
  AccountAssistantCleanupCoordinator(const AccountAssistantCleanupCoordinator&) = delete;
  AccountAssistantCleanupCoordinator& operator=(const AccountAssistantCleanupCoordinator&) = delete;

  AccountAssistantGateway& gateway() { return gateway_; }

  // Before a create is sent.
  void beginCreate(const std::string& account, const std::string& requestId, const std::string& locale);
  // After a create succeeded: whether the conversation may be used. When a
  // stop was asked for meanwhile it is stopped instead and this is false.
  bool created(const std::string& account, const std::string& conversationId);
  // After a create failed: the pending request id and locale stay for a replay.
  void createFailed(const std::string& account);
  std::optional<std::string> pendingRequest(const std::string& account) const;
  std::optional<std::string> pendingLocale(const std::string& account) const;
  // Drops the account's record (an active conversation was adopted).
  void forget(const std::string& account);
  // Marks the account's conversation (or, with none, the one it knows) for stopping.
  void requireStop(const std::string& account, const std::optional<std::string>& conversationId);
  // Starts or joins the account's one stop attempt; completes when it is
  // over and never fails.
  QCoro::Task<void> attemptStop(std::string account);
  // Before a create: settles pending stops, then answers the server's current
  // conversation. AccountAssistantException(cleanup) while a create is in
  // flight, when a required stop cannot be confirmed, or when the server
  // still shows an active conversation after the stop.
  QCoro::Task<std::optional<AccountCurrentConversation>> reconcile(std::string account);

  // For tests: whether the account has a record, and whether it was stopped.
  bool hasRecord(const std::string& account) const { return records_.count(account) != 0; }
  bool stopConfirmed(const std::string& account) const;

 private:
  struct Record {
    std::optional<std::string> conversationId;
    std::optional<std::string> pendingRequestId;
    std::optional<std::string> pendingLocale;
    bool creating = false;
    bool stopRequired = false;
    bool stopped = false;
    bool stopAfterCreate = false;
    std::optional<SharedTask<void>> stopInFlight;
    std::int64_t stopAttempt = 0;
  };

  QCoro::Task<void> runStop(std::string account, std::int64_t attempt);

  AccountAssistantGateway& gateway_;
  Scheduler& scheduler_;
  std::map<std::string, Record> records_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelvane
