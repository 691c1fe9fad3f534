/*
 * Sends assistant calls to the server on behalf of the signed-in account, checking the session
 * anew for each one. The conversation operations build a JSON action and pass it through action(),
 * while bootstrap() and ready() use their own endpoints; both routes first go through session(),
 * which throws before anything is sent. binding() comes first in a conversation's life, because
 * the string it yields is what the later calls hand back as their account. Lifecycle queries and
 * listeners are forwarded to the functions held in lifecycle_.
 */
#include "app/assistant/account_assistant_gateway.h"

#include "app/api/account/zelvane_assistant_endpoints.h"
#include "app/assistant/account_actions.h"
#include "app/assistant/account_assistant_exception.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"

namespace zelvane {
namespace {

// Marked noreturn because the code after each check relies on it having passed, for example when
// session() dereferences its optional.
[[noreturn]] void refuse() { throw AccountAssistantException(AccountAssistantFailure::authentication); }

}  // namespace

// User "u1", device "d1", session "s1" and generation 3 give "u1/d1/s1/3". Neither the token nor
// the expiry is included, so a change in those alone still matches, while a new device generation
// does not.
std::string accountBindingOf(const ZelvaneRuntimeSession& session) {
  return session.userId() + "/" + session.deviceId() + "/" + session.sessionId() + "/" +
         std::to_string(session.deviceGeneration());
}

// The closures capture a plain pointer and own nothing, so the reader can be copied or moved
// freely while it keeps referring to the same controller.
AccountAssistantLifecycle AccountAssistantLifecycle::of(ZelvaneCurrentAppSessionLifecycleController& lifecycle) {
  ZelvaneCurrentAppSessionLifecycleController* held = &lifecycle;
  AccountAssistantLifecycle reader;
  reader.isUnlocked = [held] { return held->hasActiveSession() && !held->isLocked(); };
  reader.generation = [held] { return held->generation(); };
  reader.addListener = [held](std::function<void()> listener) { return held->addListener(std::move(listener)); };
  reader.removeListener = [held](int id) { held->removeListener(id); };
  reader.awaitHumanActivity = [held] { return held->awaitHumanActivity(); };
  return reader;
}

AuthenticatedAccountAssistantGateway::AuthenticatedAccountAssistantGateway(const ZelvaneAssistantEndpoints& client,
                                                                           AccountAssistantLifecycle lifecycle,
                                                                           EnsureAccountSession ensureSession,
                                                                           const Clock& clock)
    : client_(client), lifecycle_(std::move(lifecycle)), ensureSession_(std::move(ensureSession)), clock_(clock) {}

bool AuthenticatedAccountAssistantGateway::isUnlocked() const { return lifecycle_.isUnlocked(); }

std::int64_t AuthenticatedAccountAssistantGateway::lifecycleGeneration() const { return lifecycle_.generation(); }

int AuthenticatedAccountAssistantGateway::addLifecycleListener(std::function<void()> listener) {
  return lifecycle_.addListener(std::move(listener));
}

void AuthenticatedAccountAssistantGateway::removeLifecycleListener(int id) { lifecycle_.removeListener(id); }

// The task is kept in a named local, so it lives in this coroutine's frame until the wait ends. No
// unlock check happens here; session() does that for the calls that follow.
QCoro::Task<void> AuthenticatedAccountAssistantGateway::recordStartActivity() {
  QCoro::Task<void> activity = lifecycle_.awaitHumanActivity();
  co_await activity;
}

// The session a call may use: the lifecycle is unlocked before and after the
// root hands it out, its generation did not move meanwhile, and the session
// is still live (and, for a conversation, the one it was started in).
QCoro::Task<ZelvaneRuntimeSession> AuthenticatedAccountAssistantGateway::session(
    std::optional<std::string> expectedAccount) {
  // Read before the wait so it can be compared afterwards. If the app is locked and unlocked while
  // ensureSession_ runs, isUnlocked() is true both times, but a generation that went from 7 to a
  // higher number still causes a refusal.
  const std::int64_t generation = lifecycleGeneration();
  if (!isUnlocked()) refuse();
  std::optional<ZelvaneRuntimeSession> session = co_await ensureSession_();
  // The test for an empty session must stay ahead of the lines below, which dereference it.
  if (!isUnlocked() || lifecycleGeneration() != generation || !session) refuse();
  // The clock is read after the wait, so time spent obtaining the session counts towards its
  // expiry.
  if (session->isExpired(clock_.now())) refuse();
  // Without an expected account, as in binding(), the comparison is skipped and whichever live
  // session is current is accepted.
  if (expectedAccount && accountBindingOf(*session) != *expectedAccount) refuse();
  co_return std::move(*session);
}

// Parameters are taken by value so the coroutine frame owns them across both waits. The session is
// obtained first, and its token and user id go with the request; a refusal there leaves the client
// uncalled.
QCoro::Task<Json> AuthenticatedAccountAssistantGateway::action(std::string account, Json conversation) {
  const ZelvaneRuntimeSession current = co_await session(account);
  Json answer =
      co_await client_.accountAssistantAction(std::move(conversation), current.sessionToken(), current.userId());
  co_return answer;
}

QCoro::Task<std::string> AuthenticatedAccountAssistantGateway::binding() {
  const ZelvaneRuntimeSession current = co_await session(std::nullopt);
  co_return accountBindingOf(current);
}

// The account is used only for the local session check and is not part of the action; the same
// holds for the operations below.
QCoro::Task<AccountConversationCreated> AuthenticatedAccountAssistantGateway::create(std::string account,
                                                                                     std::string requestId,
                                                                                     std::string locale) {
  const Json answer = co_await action(std::move(account), accountCreateAction(requestId, locale));
  co_return AccountConversationCreated::fromJson(answer);
}

// The locale is not sent with the turn. It is used with the request id only to read the answer.
QCoro::Task<AccountConversationTurn> AuthenticatedAccountAssistantGateway::turn(
    std::string account, std::string conversationId, std::string requestId, std::string message, std::string locale) {
  const Json answer = co_await action(std::move(account), accountTurnAction(conversationId, requestId, message));
  co_return AccountConversationTurn::fromJson(answer, locale, requestId);
}

QCoro::Task<AccountConversationState> AuthenticatedAccountAssistantGateway::control(std::string account,
                                                                                    std::string conversationId,
                                                                                    std::string inputMode) {
  const Json answer = co_await action(std::move(account), accountInputModeAction(conversationId, inputMode));
  co_return AccountConversationState::fromJson(answer);
}

// An empty optional is a normal result here, distinct from a refused session, which throws.
QCoro::Task<std::optional<AccountCurrentConversation>> AuthenticatedAccountAssistantGateway::current(
    std::string account) {
  const Json answer = co_await action(std::move(account), accountCurrentAction());
  co_return AccountCurrentConversation::parse(answer);
}

// Stopping passes the same session check as the other operations, so it throws while the app is
// locked or after the session has changed.
QCoro::Task<AccountConversationState> AuthenticatedAccountAssistantGateway::stop(std::string account,
                                                                                 std::string conversationId) {
  const Json answer = co_await action(std::move(account), accountStopAction(conversationId));
  co_return AccountConversationState::fromJson(answer);
}

// The expiry is not sent either; it is handed to the parser along with the answer.
QCoro::Task<AccountVoiceBootstrap> AuthenticatedAccountAssistantGateway::bootstrap(
    std::string account, std::string conversationId, std::string requestId, std::string offerSdp,
    std::optional<UtcInstant> conversationExpiresAt) {
  const ZelvaneRuntimeSession current = co_await session(account);
  const Json answer = co_await client_.accountVoiceBootstrap(conversationId, offerSdp, requestId,
                                                             current.sessionToken(), current.userId());
  co_return AccountVoiceBootstrap::fromJson(answer, conversationExpiresAt);
}

// Yields no value: a normal return means the client call completed, and failures arrive as
// exceptions.
QCoro::Task<void> AuthenticatedAccountAssistantGateway::ready(std::string account, std::string voiceSessionId) {
  const ZelvaneRuntimeSession current = co_await session(account);
  co_await client_.accountVoiceReady(voiceSessionId, current.sessionToken(), current.userId());
}

}  // namespace zelvane
