/*
 * Tracks creates and required stops in one record per account and turns them into stop calls on
 * the gateway. beginCreate or requireStop opens a record; created, createFailed and forget then
 * change or erase it, while attemptStop and reconcile work on it across awaits. Since a record can
 * vanish during an await, the coroutines look it up again afterwards instead of trusting an old
 * iterator. runStop sends the stop call itself, and reconcile throws when a stop it needs cannot
 * be confirmed.
 */
#include "app/assistant/account_assistant_cleanup_coordinator.h"

#include "app/assistant/account_assistant_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"

namespace zelvane {
namespace {

[[noreturn]] void cleanupFailed() { throw AccountAssistantException(AccountAssistantFailure::cleanup); }

}  // namespace

AccountAssistantCleanupCoordinator::AccountAssistantCleanupCoordinator(AccountAssistantGateway& gateway,
                                                                       Scheduler& scheduler)
    : gateway_(gateway), scheduler_(scheduler) {}

// A running runStop shares ownership of this flag, so when it resumes after the destruction it can
// still read it and leave the members alone.
AccountAssistantCleanupCoordinator::~AccountAssistantCleanupCoordinator() { *alive_ = false; }

void AccountAssistantCleanupCoordinator::beginCreate(const std::string& account, const std::string& requestId,
                                                     const std::string& locale) {
  Record& record = records_[account];
  // A replay with the same id keeps an earlier stop wish, because it may yield the very
  // conversation that was to be stopped. Another id starts clean: a mark set during "request-1"
  // does not reach "request-2".
  if (record.pendingRequestId != requestId) record.stopAfterCreate = false;
  record.pendingRequestId = requestId;
  record.pendingLocale = locale;
  record.creating = true;
}

bool AccountAssistantCleanupCoordinator::created(const std::string& account, const std::string& conversationId) {
  const auto found = records_.find(account);
  if (found != records_.end() && found->second.stopAfterCreate) {
    Record& record = found->second;
    // Must be false before attemptStop below, since runStop sends nothing while a create is marked
    // as running.
    record.creating = false;
    record.conversationId = conversationId;
    record.pendingRequestId.reset();
    record.pendingLocale.reset();
    record.stopped = false;
    record.stopRequired = true;
    launchDetached(attemptStop(account), "Assistant stop after create");
    return false;
  }
  // This also drops the pending request id and locale, so the next create is not taken for a
  // replay.
  records_.erase(account);
  return true;
}

void AccountAssistantCleanupCoordinator::createFailed(const std::string& account) {
  const auto found = records_.find(account);
  if (found != records_.end()) found->second.creating = false;
}

std::optional<std::string> AccountAssistantCleanupCoordinator::pendingRequest(const std::string& account) const {
  const auto found = records_.find(account);
  return found == records_.end() ? std::nullopt : found->second.pendingRequestId;
}

std::optional<std::string> AccountAssistantCleanupCoordinator::pendingLocale(const std::string& account) const {
  const auto found = records_.find(account);
  return found == records_.end() ? std::nullopt : found->second.pendingLocale;
}

void AccountAssistantCleanupCoordinator::forget(const std::string& account) { records_.erase(account); }

void AccountAssistantCleanupCoordinator::requireStop(const std::string& account,
                                                     const std::optional<std::string>& conversationId) {
  Record& record = records_[account];
  record.stopRequired = true;
  if (conversationId) record.conversationId = conversationId;
  // The id of the conversation may not be known yet, so created has to stop it once it arrives.
  // The pending id counts as well, because it stays set after createFailed.
  if (record.creating || record.pendingRequestId) record.stopAfterCreate = true;
}

bool AccountAssistantCleanupCoordinator::stopConfirmed(const std::string& account) const {
  const auto found = records_.find(account);
  return found != records_.end() && found->second.stopped;
}

QCoro::Task<void> AccountAssistantCleanupCoordinator::attemptStop(std::string account) {
  auto found = records_.find(account);
  if (found == records_.end() || found->second.stopped) co_return;
  Record& record = found->second;
  // A stop that answers at once may be done before it is stored: a finished
  // attempt counts as none in flight.
  if (!record.stopInFlight || record.stopInFlight->isDone()) {
    // The number lets runStop see, when its answer arrives, whether it is still the record's
    // latest attempt.
    const std::int64_t attempt = ++record.stopAttempt;
    record.stopInFlight.emplace(runStop(account, attempt));
  }
  // Copied: the record may be gone when the attempt ends.
  const SharedTask<void> inFlight = *record.stopInFlight;
  co_await inFlight.get();
}

// One stop attempt: never fails; only a confirmed end of the conversation
// marks the record stopped.
QCoro::Task<void> AccountAssistantCleanupCoordinator::runStop(std::string account, std::int64_t attempt) {
  const std::shared_ptr<bool> alive = alive_;
  std::optional<std::string> conversationId;
  bool creating = false;
  if (const auto found = records_.find(account); found != records_.end()) {
    conversationId = found->second.conversationId;
    creating = found->second.creating;
  }
  bool stopped = false;
  // Without an id there is nothing to address, and during a create the server's answer is still
  // open. The attempt then ends unconfirmed, without a call.
  if (conversationId && !creating) {
    try {
      QCoro::Task<AccountConversationState> request = gateway_.stop(account, *conversationId);
      const AccountConversationState state = co_await withTimeout(std::move(request), stopTimeout, scheduler_);
      // A state still active means the stop did not take.
      stopped = !state.active;
    } catch (...) {
      stopped = false;
    }
  }
  // The await above may outlast the coordinator, so records_ must not be touched before this test.
  if (!*alive) co_return;
  if (const auto found = records_.find(account);
      stopped && found != records_.end() && found->second.stopAttempt == attempt) {
    found->second.stopped = true;
  }
}

QCoro::Task<std::optional<AccountCurrentConversation>> AccountAssistantCleanupCoordinator::reconcile(
    std::string account) {
  if (const auto found = records_.find(account); found != records_.end() && found->second.creating) cleanupFailed();
  std::optional<AccountCurrentConversation> current = co_await gateway_.current(account);
  auto found = records_.find(account);
  if (found != records_.end() && current && found->second.stopRequired) {
    {
      Record& record = found->second;
      record.conversationId = current->conversationId;
      if (current->state.active && record.stopAfterCreate) {
        // The pending create evidently produced this conversation.
        record.pendingRequestId.reset();
        record.pendingLocale.reset();
      }
      if (!current->state.active && record.stopped) co_return current;
      // The server's answer outweighs an earlier confirmation. If the flag stayed true,
      // attemptStop would return without sending a stop.
      record.stopped = false;
    }
    co_await attemptStop(account);
    // The record may have been erased during the wait; a missing one counts as unconfirmed.
    found = records_.find(account);
    if (found == records_.end() || !found->second.stopped) cleanupFailed();
    current = co_await gateway_.current(account);
    if (current && current->state.active) cleanupFailed();
  }
  co_return current;
}

}  // namespace zelvane
