/*
 * Runs one account conversation with the assistant, in text or voice, and reports changes through
 * a single callback. User actions mostly go through run, which starts one coroutine at a time and
 * gives it a snapshot of the request counter and the gateway's lifecycle generation. After an
 * await the steps call check, so work overtaken by a stop, a lock or a newer action ends by
 * exception. Server states enter through apply, while timers, polling and voice events can end the
 * conversation or drop it back to text. clear hands whatever must be stopped to the cleanup
 * coordinator.
 */
#include "app/assistant/account_assistant_controller.h"

#include <chrono>
#include <functional>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/assistant/account_captions.h"
#include "app/assistant/account_deadline.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

using std::chrono::milliseconds;

constexpr Duration kTickInterval = std::chrono::seconds(1);
// Counted in ticks of one second, so the server is polled about every 5 seconds.
constexpr int kPollEveryTicks = 5;
constexpr Duration kNearEnd = std::chrono::seconds(30);
// Captions are shown at most once per display frame, however many arrive.
constexpr Duration kCaptionFrame = milliseconds(16);

[[noreturn]] void fail(AccountAssistantFailure failure) { throw AccountAssistantException(failure); }

// A plain stop is no failure and gives none to show. A reason not listed here counts as
// unavailable, so a new server reason still ends in a visible failure.
std::optional<AccountAssistantFailure> failureOfEndReason(const std::string& reason) {
  if (reason == "stopped") return std::nullopt;
  if (reason == "duration") return AccountAssistantFailure::duration;
  if (reason == "authentication") return AccountAssistantFailure::authentication;
  if (reason == "connection") return AccountAssistantFailure::connection;
  if (reason == "provider") return AccountAssistantFailure::provider;
  return AccountAssistantFailure::unavailable;
}

// The count is divided by 1000 to give milliseconds: a difference of 1,500,000 becomes 1500. A
// remainder is cut off.
std::int64_t millisecondsBetween(UtcInstant later, UtcInstant earlier) { return (later - earlier).count() / 1000; }

// Pads but never shortens: 7 becomes "07", while 123 stays "123".
QString twoDigits(std::int64_t value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

}  // namespace

// Rethrows the stored exception to sort it by type. For an API error the status is tested before
// the message, so a 409 is a conflict whatever its message says. Anything unknown becomes
// unavailable, so callers always get a value.
AccountAssistantFailure accountFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const AccountAssistantException& e) {
    return e.failure();
  } catch (const ZelvaneApiException& e) {
    if (e.statusCode() == 401 || e.statusCode() == 403) return AccountAssistantFailure::authentication;
    if (e.statusCode() == 409) return AccountAssistantFailure::conflict;
    if (e.message() == "account_conversation_incomplete_output") return AccountAssistantFailure::incomplete;
    if (e.message() == "account_conversation_oversize_output") return AccountAssistantFailure::oversize;
    if (e.message() == "account_conversation_provider_rejected") return AccountAssistantFailure::provider;
    return AccountAssistantFailure::unavailable;
  } catch (...) {
    return AccountAssistantFailure::unavailable;
  }
}

// Lives in a shared_ptr because work can outlast the controller. Detached coroutines hold a strong
// reference until they finish; timers and listeners hold weak ones, so they neither keep it alive
// nor run on a destroyed object.
class AccountAssistantController::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // The request counter and lifecycle generation an operation started with.
  struct Op {
    std::int64_t request = 0;
    std::int64_t lifecycle = 0;
  };
  using Body = std::function<QCoro::Task<void>(Op)>;

  Impl(AccountAssistantCleanupCoordinator& cleanup, AccountAssistantGateway& gateway, std::string languageTag,
       AccountAssistantControllerServices services, std::function<void()> emitChanged)
      : cleanup_(cleanup),
        gateway_(gateway),
        idleLocale_(languageTag),
        conversationLocale_(std::move(languageTag)),
        scheduler_(*services.scheduler),
        clock_(*services.clock),
        random_(*services.random),
        voiceTransports_(std::move(services.voiceTransports)),
        emitChanged_(std::move(emitChanged)) {}

  // Kept apart from the constructor because weak_from_this yields nothing until a shared_ptr owns
  // the object.
  void start() {
    schedulePeriodic();
    const std::weak_ptr<Impl> weak = weak_from_this();
    lifecycleListener_ = gateway_.addLifecycleListener([weak] {
      if (auto self = weak.lock()) self->lifecycleChanged();
    });
  }

  // --- reading -------------------------------------------------------------

  std::int64_t now() const { return clock_.nowMs(); }

  AccountAssistantView view() const {
    AccountAssistantView view;
    view.conversationId = conversationId_;
    if (deadline_) view.remaining = deadline_->remaining(now());
    view.mode = mode_;
    view.question = shownQuestion();
    view.answer = shownAnswer();
    view.userCaption = captions_.userText();
    view.assistantCaption = captions_.assistantText();
    view.busy = busy_;
    view.muted = muted_;
    view.existing = existing_;
    view.nearEnd = nearEnd_;
    // Without a transport factory the app offers text only.
    view.voiceAvailable = voiceAvailable_ && static_cast<bool>(voiceTransports_);
    view.failure = failure_;
    return view;
  }

  // The owner's turn shown: the question on its way from the moment it is
  // sent, else the one the last answer answers.
  std::string shownQuestion() const { return asking_ ? *asking_ : answered_; }
  // The answer shown under it: none while a newer question waits for its own.
  std::string shownAnswer() const { return asking_ ? std::string() : answer_.value_or(""); }

  // A conversation without a deadline counts as active for as long as its id is set.
  bool viewActive() const { return conversationId_ && (!deadline_ || deadline_->remaining(now()).count() > 0); }

  // --- guards --------------------------------------------------------------

  bool isCurrent(const Op& op) const {
    return !disposed_ && counter_ == op.request && gateway_.isUnlocked() &&
           gateway_.lifecycleGeneration() == op.lifecycle;
  }

  // Call this after an await, before touching state. An overtaken operation also fails with
  // authentication here, but runBody drops that error because the counter has moved on; it is
  // shown only when the app was locked or the lifecycle changed under the latest operation. At a
  // passed deadline terminal has already set the failure, and the exception just ends the caller.
  void check(const Op& op) {
    if (!isCurrent(op)) fail(AccountAssistantFailure::authentication);
    if (conversationId_ && deadline_ && deadline_->remaining(now()).count() == 0) {
      terminal("duration");
      fail(AccountAssistantFailure::duration);
    }
  }

  bool voiceCurrent(const AccountVoiceTransport* transport, std::int64_t voiceGeneration,
                    std::int64_t lifecycle) const {
    // The generation is compared besides the pointer, because callbacks and timers from an earlier
    // connection can still arrive after the voice session was given up.
    return !disposed_ && transport_ && transport_.get() == transport && voiceGeneration_ == voiceGeneration &&
           gateway_.isUnlocked() && gateway_.lifecycleGeneration() == lifecycle;
  }

  // Every view reads the captions as they are, so a notification also shows
  // the captions that wait for their frame.
  void publish() {
    captionFrame_.cancel();
    if (!disposed_ && emitChanged_) emitChanged_();
  }

  // New captions are shown with the next frame: the first caption after a
  // notification schedules it, later ones ride along.
  void publishCaptionsByFrame() {
    if (disposed_ || captionFrame_.isPending()) return;
    const std::weak_ptr<Impl> weak = weak_from_this();
    captionFrame_ = scheduler_.callAfter(kCaptionFrame, [weak] {
      if (auto self = weak.lock()) self->publish();
    });
  }

  std::string freshRequestId() { return generateUuidV4(random_); }

  // --- the operation runner ------------------------------------------------

  void run(Body body) {
    // A call during a running operation is dropped, not queued. Callers that must get through,
    // such as setText, first raise counter_ and clear busy_.
    if (disposed_ || busy_) return;
    // Raising the counter makes this the latest operation, so results still on their way for older
    // ones, polls included, are ignored.
    const Op op{++counter_, gateway_.lifecycleGeneration()};
    busy_ = true;
    failure_.reset();
    publish();
    launchDetached(runBody(shared_from_this(), op, std::move(body)), "Account assistant operation");
  }

  // Holds the object alive for the whole operation, so the bodies may use a plain Impl pointer.
  // Errors from the body end here and become failure_, but only if no newer operation, stop or end
  // has raised the counter since.
  static QCoro::Task<void> runBody(std::shared_ptr<Impl> self, Op op, Body body) {
    std::exception_ptr error;
    try {
      self->check(op);
      QCoro::Task<void> step = body(op);
      co_await step;
    } catch (...) {
      error = std::current_exception();
    }
    if (error && !self->disposed_ && self->counter_ == op.request) {
      self->failure_ = accountFailure(error);
      if (self->transport_) self->transport_->muteImmediately();
      self->muted_ = true;
      // authenticationChanged raises the counter and publishes itself, so the block below is then
      // skipped.
      if (self->failure_ == AccountAssistantFailure::authentication) self->authenticationChanged();
    }
    // The counter test keeps a late operation from clearing busy_ while a newer one is running.
    if (!self->disposed_ && self->counter_ == op.request) {
      self->busy_ = false;
      self->publish();
    }
  }

  // --- create --------------------------------------------------------------

  // Creates a conversation or adopts the server's active one; true when an
  // existing one was adopted.
  QCoro::Task<bool> createStep(Op op) {
    co_await gateway_.recordStartActivity();
    check(op);
    std::string account = co_await gateway_.binding();
    check(op);
    // Stored before the first server call that concerns a conversation, so that a stop during the
    // create finds an account in clear and can mark the pending create for stopping.
    binding_ = account;
    // Taken before the request, so the time spent on the way counts against the conversation and
    // the local deadline tends to be early, not late. The same holds for the other t0 and t1
    // values.
    const std::int64_t t0 = now();
    // Settles earlier stops first. If one cannot be confirmed this throws, and no new conversation
    // is created beside the old one.
    const std::optional<AccountCurrentConversation> current = co_await cleanup_.reconcile(account);
    check(op);
    if (current && current->state.active) {
      // The active conversation is taken over, so a pending request or stop must not linger in the
      // record and act on it later.
      cleanup_.forget(account);
      adoptExisting(*current, t0, op);
      co_return true;
    }
    // After a create whose answer was lost, the same id and locale are sent again. With nothing
    // pending, a new id and the idle locale are used.
    const std::string requestId = cleanup_.pendingRequest(account).value_or(freshRequestId());
    const std::string locale = cleanup_.pendingLocale(account).value_or(idleLocale_);
    cleanup_.beginCreate(account, requestId, locale);
    const std::int64_t t1 = now();
    std::optional<AccountConversationCreated> created;
    std::exception_ptr error;
    try {
      created.emplace(co_await gateway_.create(account, requestId, locale));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      // Keeps the request id for the next try, and clears the creating mark that would make
      // reconcile refuse.
      cleanup_.createFailed(account);
      std::rethrow_exception(error);
    }
    const bool usable = cleanup_.created(account, created->id);
    // Tested only after created was told the id. If that returned true it has erased the record,
    // and requireStop opens a new one with this id, so the conversation can still be stopped.
    if (!isCurrent(op)) {
      // Overtaken (stop, lock, dispose): the new conversation is never shown.
      cleanup_.requireStop(account, created->id);
      launchDetached(cleanup_.attemptStop(account), "Account assistant stop");
      fail(AccountAssistantFailure::authentication);
    }
    if (!usable) {
      // created has already launched the stop, so this normally joins that attempt. The failure
      // follows whether or not the stop was confirmed.
      co_await cleanup_.attemptStop(account);
      fail(AccountAssistantFailure::cleanup);
    }
    conversationId_ = created->id;
    conversationLocale_ = locale;
    conversationLifecycle_ = op.lifecycle;
    expiry_ = created->expiresAt;
    deadline_.reset();
    // Carries the server's remaining time over to the local clock, so the two clocks need not
    // agree. With t1 at 10,000 and an expiry 600 seconds after serverNow, the deadline is 610,000.
    if (created->expiresAt) deadline_.emplace(t1 + millisecondsBetween(*created->expiresAt, created->serverNow));
    scheduleDeadline();
    voiceAvailable_ = created->voiceAvailable;
    existing_ = false;
    mode_ = "text";
    textConfirmed_ = true;
    // Any revision or generation from 0 up is newer than -1, so the first state of the new
    // conversation is accepted.
    lastRevision_ = -1;
    lastGeneration_ = -1;
    forgetTurn();
    nearEnd_ = false;
    captions_.clear();
    co_return false;
  }

  // Takes over a conversation this object did not start. existing_ makes sendBody refuse questions
  // until the text or voice mode was resumed.
  void adoptExisting(const AccountCurrentConversation& current, std::int64_t t0, const Op& op) {
    conversationId_ = current.conversationId;
    conversationLocale_ = current.locale;
    conversationLifecycle_ = op.lifecycle;
    expiry_ = current.state.expiresAt;
    deadline_.reset();
    if (expiry_) deadline_.emplace(t0 + millisecondsBetween(*expiry_, current.state.serverNow));
    scheduleDeadline();
    existing_ = true;
    mode_ = "text";
    textConfirmed_ = current.state.mode == "text";
    nearEnd_ = false;
    forgetTurn();
    // Later states are measured against the adopted one, so an older answer still on its way is
    // rejected in apply.
    lastRevision_ = current.state.revision;
    lastGeneration_ = current.state.generationId;
  }

  void forgetTurn() {
    answer_.reset();
    answered_.clear();
    asking_.reset();
  }

  QCoro::Task<void> createBody(Op op) { co_await createStep(op); }

  // --- text ----------------------------------------------------------------

  QCoro::Task<void> sendBody(Op op, std::string text) {
    // Surrounding white space is removed before the test, so a text of blanks alone counts as
    // empty and is refused as a conflict.
    const std::string message = QString::fromStdString(text).trimmed().toStdString();
    if (!conversationId_ || existing_ || !viewActive() || message.empty()) fail(AccountAssistantFailure::conflict);
    // The question is shown as sent at once; a turn that fails goes back to
    // the last answered one (a turn overtaken by a newer operation was
    // already dropped by it).
    asking_ = message;
    publish();
    try {
      co_await turnStep(op, message);
    } catch (...) {
      if (counter_ == op.request) asking_.reset();
      throw;
    }
  }

  QCoro::Task<void> turnStep(Op op, std::string message) {
    co_await gateway_.recordStartActivity();
    check(op);
    // Either the mode shown is voice, or an earlier switch was never confirmed by the server. The
    // question must wait until the server has accepted text mode.
    if (mode_ != "text" || !textConfirmed_) {
      co_await switchToText(op);
      check(op);
    }
    const std::int64_t t0 = now();
    const AccountConversationTurn turn =
        co_await gateway_.turn(*binding_, *conversationId_, freshRequestId(), message, conversationLocale_);
    check(op);
    // An equal generation is accepted, only a lower one is stale: after 7, a 6 throws and a 7
    // passes.
    if (turn.generationId < lastGeneration_) throw FormatException("Stale Account answer");
    lastGeneration_ = turn.generationId;
    if (turn.expiresAt && deadline_) deadline_->shorten(*turn.expiresAt, turn.serverNow, t0);
    // The answer, its question and the end of the pending question change together without an
    // await, so a view never pairs the answer with another question.
    answer_ = turn.answer;
    answered_ = message;
    asking_.reset();
    scheduleDeadline();
  }

  // Asks the server for text mode and applies its answer. It returns quietly without a
  // conversation, and also when the answer ended the conversation, so callers that go on must call
  // check first.
  QCoro::Task<void> switchToText(Op op) {
    if (!conversationId_ || !binding_) co_return;
    const std::int64_t t0 = now();
    const AccountConversationState state = co_await gateway_.control(*binding_, *conversationId_, "text");
    check(op);
    apply(state, t0, std::string("text"));
  }

  QCoro::Task<void> resumeTextBody(Op op) {
    co_await gateway_.recordStartActivity();
    check(op);
    co_await switchToText(op);
    check(op);
    // Cleared only after the server has confirmed text mode; if that fails, the conversation stays
    // in the state that offers a choice.
    existing_ = false;
  }

  // Takes effect at once, even during another operation: the raised counter makes that one stale,
  // and the cleared busy_ lets run accept the switch. Sound is muted before the server is asked,
  // and textConfirmed_ stays false until it agrees.
  void setText() {
    if (disposed_) return;
    ++counter_;
    busy_ = false;
    asking_.reset();
    if (transport_) transport_->muteImmediately();
    muted_ = true;
    mode_ = "text";
    textConfirmed_ = false;
    publish();
    run([this](Op op) { return switchToText(op); });
  }

  // Applies a server state; a state no longer active ends the conversation.
  void apply(const AccountConversationState& state, std::int64_t t0, std::optional<std::string> requestedMode) {
    // Tested before anything is changed, so a late answer leaves the state as it was. With
    // revision 12 known, 11 is refused while 12 may be applied again.
    if (state.revision < lastRevision_ || state.generationId < lastGeneration_) {
      throw FormatException("Stale Account state");
    }
    lastRevision_ = state.revision;
    lastGeneration_ = state.generationId;
    if (state.expiresAt && deadline_) deadline_->shorten(*state.expiresAt, state.serverNow, t0);
    scheduleDeadline();
    // This returns normally, without an exception. terminal has raised the counter, so a caller
    // holding an Op learns of the end from its next check.
    if (!state.active) {
      terminal(state.endReason.value_or("unavailable"));
      return;
    }
    // A poll passes no mode and takes whichever the server reports. After a control request the
    // server must both have applied it and be in that mode, otherwise the request counts as
    // failed.
    if (requestedMode && (!state.controlApplied || state.mode != *requestedMode)) {
      fail(AccountAssistantFailure::unavailable);
    }
    // The mode can also change on the server's side; then the poll mutes the sound here as well.
    if (state.mode == "text") {
      if (transport_) transport_->muteImmediately();
      muted_ = true;
      textConfirmed_ = true;
    }
    mode_ = state.mode;
  }

  // --- timers --------------------------------------------------------------

  void schedulePeriodic() {
    const std::weak_ptr<Impl> weak = weak_from_this();
    periodicTimer_ = scheduler_.callAfter(kTickInterval, [weak] {
      if (auto self = weak.lock()) self->periodic();
    });
  }

  void periodic() {
    if (disposed_) return;
    // Each timer call fires once, so it is renewed here, before tick, and the chain goes on when
    // tick ends the conversation.
    schedulePeriodic();
    ++tickCount_;
    tick();
    // With 5 ticks per poll, ticks 5, 10 and 15 poll and those between only refresh the countdown.
    if (tickCount_ % kPollEveryTicks == 0) poll();
  }

  // Must be called again after each change of the deadline. The extra timer ends the conversation
  // on time instead of at the next full tick, and it is cancelled first so that an old deadline
  // cannot leave a second one behind.
  void scheduleDeadline() {
    deadlineTimer_.cancel();
    if (!deadline_) return;
    const std::weak_ptr<Impl> weak = weak_from_this();
    deadlineTimer_ = scheduler_.callAfter(deadline_->remaining(now()), [weak] {
      if (auto self = weak.lock()) self->tick();
    });
  }

  void tick() {
    if (disposed_ || !conversationId_) return;
    const std::int64_t at = now();
    // The end of the conversation goes first, because it also ends the voice session; falling back
    // to text would be pointless then.
    if (deadline_ && deadline_->remaining(at).count() == 0) {
      terminal("duration");
      return;
    }
    if (voiceDeadline_ && voiceDeadline_->remaining(at).count() == 0 && transport_) {
      fallback(AccountAssistantFailure::connection, voiceLifecycle_, voiceGeneration_, transport_);
    } else if (deadline_ && deadline_->remaining(at) <= kNearEnd) {
      nearEnd_ = true;
    }
    publish();
  }

  void poll() {
    // An operation under way brings its own state, so no poll starts beside it, and polling_ keeps
    // a slow answer from overlapping with the next poll.
    if (disposed_ || busy_ || polling_ || !conversationId_ || !binding_) return;
    polling_ = true;
    // The counter is read, not raised: a poll never overtakes an operation, but any later
    // operation makes the poll's result stale.
    const Op op{counter_, gateway_.lifecycleGeneration()};
    launchDetached(pollTask(shared_from_this(), op, now(), *conversationId_), "Account assistant poll");
  }

  static QCoro::Task<void> pollTask(std::shared_ptr<Impl> self, Op op, std::int64_t t0, std::string conversationId) {
    std::exception_ptr error;
    try {
      const std::optional<AccountCurrentConversation> current = co_await self->gateway_.current(*self->binding_);
      if (self->isCurrent(op)) {
        // The server has no current conversation or another one, so the one shown here is no
        // longer the account's.
        if (!current || current->conversationId != conversationId) fail(AccountAssistantFailure::connection);
        self->apply(current->state, t0, std::nullopt);
        self->publish();
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error && self->isCurrent(op)) {
      // Apart from an authentication failure, a failed poll only shows its failure. The
      // conversation stays, and a later poll tries again.
      self->failure_ = accountFailure(error);
      if (self->failure_ == AccountAssistantFailure::authentication) self->authenticationChanged();
      self->publish();
    }
    self->polling_ = false;
  }

  // --- ends ----------------------------------------------------------------

  void terminal(const std::string& reason) {
    // Raised first, so that the operation that led here, or one still waiting, can no longer write
    // its result over the end state.
    ++counter_;
    busy_ = false;
    // clear leaves failure_ alone, so the reason set here is still there when the change is
    // published.
    failure_ = failureOfEndReason(reason);
    clear();
    publish();
  }

  void clear() {
    deadlineTimer_.cancel();
    if (binding_) {
      // Must come before conversationId_ is reset below. With no id yet it still counts, because
      // the coordinator then marks a pending create to be stopped when it succeeds.
      cleanup_.requireStop(*binding_, conversationId_);
      launchDetached(cleanup_.attemptStop(*binding_), "Account assistant stop");
    }
    if (transport_) transport_->muteImmediately();
    // A QCoro task runs at once up to its first suspension, so transport_ is already empty when
    // this call returns and only the release goes on in the background.
    launchDetached(disposeVoice(), "Account assistant voice release");
    conversationId_.reset();
    expiry_.reset();
    deadline_.reset();
    forgetTurn();
    captions_.clear();
    existing_ = false;
    mode_ = "text";
    muted_ = true;
    nearEnd_ = false;
  }

  void stop() {
    if (disposed_) return;
    ++counter_;
    busy_ = false;
    clear();
    failure_.reset();
    publish();
  }

  void authenticationChanged() {
    if (disposed_) return;
    ++counter_;
    busy_ = false;
    clear();
    // Set after clear and with the counter already raised, so no overtaken operation can replace
    // it.
    failure_ = AccountAssistantFailure::authentication;
    publish();
  }

  void lifecycleChanged() {
    // Without a conversation there is nothing to drop; a create under way notices the change in
    // its next check.
    if (disposed_ || !conversationId_) return;
    if (!gateway_.isUnlocked() || gateway_.lifecycleGeneration() != conversationLifecycle_) authenticationChanged();
  }

  void dispose() {
    if (disposed_) return;
    ++counter_;
    // Set before clear, so that nothing is published any more, while the server stop and the voice
    // release are still started.
    disposed_ = true;
    periodicTimer_.cancel();
    captionFrame_.cancel();
    clear();
    if (lifecycleListener_) gateway_.removeLifecycleListener(*lifecycleListener_);
    lifecycleListener_.reset();
    // The callback refers to the controller, which may be destroyed while coroutines still hold
    // this object.
    emitChanged_ = nullptr;
  }

  // --- voice ---------------------------------------------------------------

  QCoro::Task<void> voiceBody(Op op, bool creating) {
    // Remembered at the start, so that a mute pressed while the connection is being set up can be
    // recognised and kept.
    const std::int64_t muteGeneration = muteGeneration_;
    if (!transport_) {
      if (!voiceTransports_) fail(AccountAssistantFailure::unavailable);
      transport_ = std::shared_ptr<AccountVoiceTransport>(voiceTransports_());
    }
    // A reference of its own, because stop or fallback can empty transport_ during an await while
    // this operation still has to mute and release the transport.
    const std::shared_ptr<AccountVoiceTransport> transport = transport_;
    muted_ = true;
    transport->muteImmediately();
    // The exception is kept and handled after the block, since co_await is not allowed inside a
    // catch handler.
    std::exception_ptr error;
    try {
      co_await voiceSteps(op, creating, muteGeneration, transport);
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) co_return;
    // A newer operation owns the visible state now, so mode and failure are left alone. The
    // transport is released here only if transport_ no longer holds it.
    if (disposed_ || counter_ != op.request || transport_ != transport) {
      if (transport_ != transport) {
        transport->muteImmediately();
        try {
          co_await transport->dispose();
        } catch (...) {
        }
      }
      std::rethrow_exception(error);
    }
    transport->muteImmediately();
    muted_ = true;
    mode_ = "text";
    textConfirmed_ = false;
    co_await disposeVoice();
    // Voice failed, but the server may already be in voice mode, so it is asked to return to text.
    // A failure of that request replaces the original error only when it is an authentication
    // failure; otherwise the user sees why voice failed.
    if (isCurrent(op) && conversationId_) {
      try {
        co_await switchToText(op);
      } catch (...) {
        if (accountFailure(std::current_exception()) == AccountAssistantFailure::authentication) {
          error = std::current_exception();
        }
      }
    }
    std::rethrow_exception(error);
  }

  QCoro::Task<void> voiceSteps(Op op, bool creating, std::int64_t muteGeneration,
                               std::shared_ptr<AccountVoiceTransport> transport) {
    // The caption subscription doubles as the sign that this transport was already set up; then
    // preparing and connecting are skipped. Preparing comes before createStep, so if it fails no
    // conversation has been created.
    if (!captionSubscription_) {
      co_await transport->prepare();
      check(op);
    }
    if (creating) {
      const bool adoptedExisting = co_await createStep(op);
      check(op);
      if (adoptedExisting) {
        // The user chooses Resume or Stop first.
        co_await disposeVoice();
        co_return;
      }
    } else {
      co_await gateway_.recordStartActivity();
      check(op);
    }
    // Also reached by resumeVoice, which never creates: without a conversation it ends here as
    // unavailable.
    if (!conversationId_ || !voiceAvailable_ || !viewActive()) fail(AccountAssistantFailure::unavailable);
    if (!captionSubscription_) co_await connectVoice(op, transport);
    const std::int64_t t0 = now();
    // The server is switched to voice only after the transport is connected and reported ready,
    // and the microphone is enabled only after that switch.
    const AccountConversationState state = co_await gateway_.control(*binding_, *conversationId_, "voice");
    check(op);
    apply(state, t0, std::string("voice"));
    check(op);
    if (voiceDeadline_ && voiceDeadline_->remaining(now()).count() == 0) fail(AccountAssistantFailure::connection);
    // Equal numbers mean no mute since the start. If it was 3 and the user muted meanwhile, it is
    // 4, so enable gets false and muted_ becomes true below.
    co_await transport->enable(muteGeneration_ == muteGeneration);
    check(op);
    muted_ = muteGeneration_ != muteGeneration;
    mode_ = "voice";
    existing_ = false;
  }

  // Sets up the voice session in a fixed order: listeners, offer, grant from the server,
  // connection, ready report. Each step needs the one before it, and the check between them stops
  // the chain once the operation is overtaken.
  QCoro::Task<void> connectVoice(Op op, std::shared_ptr<AccountVoiceTransport> transport) {
    const std::int64_t voiceGeneration = ++voiceGeneration_;
    const std::int64_t lifecycle = op.lifecycle;
    voiceLifecycle_ = lifecycle;
    const std::weak_ptr<Impl> weak = weak_from_this();
    // Used only for comparison, never dereferenced, so a callback that comes after the transport
    // was replaced does no harm. A strong reference in the listener would keep the transport alive
    // through itself.
    const AccountVoiceTransport* raw = transport.get();
    captionSubscription_ =
        transport->addCaptionListener([weak, raw, voiceGeneration, lifecycle](const AccountCaptionEvent& event) {
          if (auto self = weak.lock()) self->onCaption(event, raw, voiceGeneration, lifecycle);
        });
    failureSubscription_ =
        transport->addFailureListener([weak, raw, voiceGeneration, lifecycle](AccountAssistantFailure failure) {
          auto self = weak.lock();
          if (self && self->transport_.get() == raw) {
            self->fallback(failure, lifecycle, voiceGeneration, self->transport_);
          }
        });
    const std::string offer = co_await transport->offer();
    check(op);
    const AccountVoiceBootstrap grant =
        co_await gateway_.bootstrap(*binding_, *conversationId_, freshRequestId(), offer, expiry_);
    check(op);
    voiceDeadline_.reset();
    // Moves the grant's expiry to the local clock by its distance from the conversation's expiry.
    // If the grant ends 20,000 ms before expiry_ and the local deadline is 500,000, voice ends at
    // 480,000. Without these three values there is no separate voice deadline.
    if (grant.expiryMs && expiry_ && deadline_) {
      voiceDeadline_.emplace(deadline_->atMs() + *grant.expiryMs - expiry_->millisecondsSinceEpoch());
    }
    voiceTimer_.cancel();
    if (voiceDeadline_) {
      // Weak, so that a waiting timer does not keep a released transport alive.
      const std::weak_ptr<AccountVoiceTransport> weakTransport = transport;
      voiceTimer_ =
          scheduler_.callAfter(voiceDeadline_->remaining(now()), [weak, weakTransport, voiceGeneration, lifecycle] {
            auto self = weak.lock();
            auto timed = weakTransport.lock();
            if (self && timed) self->fallback(AccountAssistantFailure::connection, lifecycle, voiceGeneration, timed);
          });
    }
    co_await transport->connect(grant.answerSdp);
    check(op);
    co_await gateway_.ready(*binding_, grant.id);
    check(op);
  }

  void onCaption(const AccountCaptionEvent& event, const AccountVoiceTransport* transport, std::int64_t voiceGeneration,
                 std::int64_t lifecycle) {
    if (!voiceCurrent(transport, voiceGeneration, lifecycle)) return;
    bool added = false;
    try {
      added = captions_.add(event);
    } catch (const FormatException&) {
      // An event that cannot be read ends voice but not the conversation. voiceCurrent has just
      // shown that transport_ is the transport that sent it.
      fallback(AccountAssistantFailure::connection, lifecycle, voiceGeneration, transport_);
      return;
    }
    // Only speech in live voice counts as activity. Captions that arrive while muted or in text
    // mode are still shown.
    if (added && event.isUser() && !muted_ && mode_ == "voice") {
      launchDetached(recordSpeech(shared_from_this(), counter_, voiceGeneration, lifecycle, transport_),
                     "Account assistant speech activity");
    }
    if (added) publishCaptionsByFrame();
  }

  // The user's speech renews the session lease; a refused renewal drops the
  // conversation.
  static QCoro::Task<void> recordSpeech(std::shared_ptr<Impl> self, std::int64_t request, std::int64_t voiceGeneration,
                                        std::int64_t lifecycle, std::shared_ptr<AccountVoiceTransport> transport) {
    bool refused = false;
    try {
      co_await self->gateway_.recordStartActivity();
    } catch (...) {
      // Every exception counts as a refusal, whatever its cause, but it has an effect only if the
      // same request and voice session are still current.
      refused = true;
    }
    if (refused && self->counter_ == request && self->voiceCurrent(transport.get(), voiceGeneration, lifecycle)) {
      self->authenticationChanged();
    }
  }

  // The first failure of a session wins. Its task runs at once into disposeVoice, which raises
  // voiceGeneration_, so a second report for the same session is turned away by the test below.
  void fallback(AccountAssistantFailure failure, std::int64_t lifecycle, std::int64_t voiceGeneration,
                std::shared_ptr<AccountVoiceTransport> transport) {
    if (!voiceCurrent(transport.get(), voiceGeneration, lifecycle)) return;
    launchDetached(fallbackTask(shared_from_this(), failure, lifecycle, std::move(transport)),
                   "Account assistant voice fall-back");
  }

  static QCoro::Task<void> fallbackTask(std::shared_ptr<Impl> self, AccountAssistantFailure failure,
                                        std::int64_t lifecycle, std::shared_ptr<AccountVoiceTransport> transport) {
    // Overtakes a running operation, perhaps the one that was setting up voice, so that run is
    // free for the switch to text below.
    const std::int64_t request = ++self->counter_;
    self->busy_ = false;
    transport->muteImmediately();
    self->muted_ = true;
    self->mode_ = "text";
    self->textConfirmed_ = false;
    self->publish();
    // The release is started before the generation is read, so its own increase is included: 4
    // becomes 5 and 5 is kept. If voice is started anew during the wait, connectVoice makes it 6
    // and this fall-back gives up.
    QCoro::Task<void> disposal = self->disposeVoice();
    const std::int64_t afterDisposal = self->voiceGeneration_;
    co_await disposal;
    if (self->disposed_ || self->counter_ != request || !self->gateway_.isUnlocked() ||
        self->gateway_.lifecycleGeneration() != lifecycle || self->voiceGeneration_ != afterDisposal) {
      co_return;
    }
    Impl* impl = self.get();
    self->run([impl, failure, afterDisposal](Op op) { return impl->fallbackBody(op, failure, afterDisposal); });
  }

  QCoro::Task<void> fallbackBody(Op op, AccountAssistantFailure failure, std::int64_t voiceGeneration) {
    co_await switchToText(op);
    check(op);
    // Fails on purpose after a successful switch, so that runBody shows why voice ended. If a new
    // voice session has begun by then, the old reason is left out.
    if (voiceGeneration_ == voiceGeneration) fail(failure);
  }

  // Clears all voice members before its first await, so a new session can be set up while the old
  // transport is still being released. The raised generation makes late events of the old session
  // stale. Calling it without a transport is allowed.
  QCoro::Task<void> disposeVoice() {
    voiceTimer_.cancel();
    voiceDeadline_.reset();
    ++voiceGeneration_;
    const std::shared_ptr<AccountVoiceTransport> transport = std::move(transport_);
    transport_.reset();
    const std::optional<int> captions = std::exchange(captionSubscription_, std::nullopt);
    const std::optional<int> failures = std::exchange(failureSubscription_, std::nullopt);
    if (!transport) co_return;
    // Silences the transport first, since its release may take time.
    transport->muteImmediately();
    if (captions) transport->removeCaptionListener(*captions);
    if (failures) transport->removeFailureListener(*failures);
    try {
      co_await transport->dispose();
    } catch (...) {
      // Releasing is best effort; the transport is never used again.
    }
  }

  // Relies on setMuted having checked that account and conversation are set. The server must
  // confirm voice mode before the microphone opens, and a mute pressed in between wins because it
  // changes muteGeneration_.
  QCoro::Task<void> unmuteBody(Op op) {
    const std::int64_t muteGeneration = muteGeneration_;
    const std::int64_t t0 = now();
    const AccountConversationState state = co_await gateway_.control(*binding_, *conversationId_, "voice");
    check(op);
    apply(state, t0, std::string("voice"));
    check(op);
    if (voiceDeadline_ && voiceDeadline_->remaining(now()).count() == 0) fail(AccountAssistantFailure::connection);
    if (transport_) {
      const std::shared_ptr<AccountVoiceTransport> transport = transport_;
      co_await transport->enable(muteGeneration_ == muteGeneration);
      check(op);
    }
    muted_ = muteGeneration_ != muteGeneration;
  }

  void setMuted(bool muted) {
    if (disposed_) return;
    // Muting bypasses run, so it works at once even while an operation is busy; the new generation
    // tells that operation to leave the microphone closed. Unmuting needs the server, so it goes
    // through run and is ignored while busy.
    if (muted) {
      ++muteGeneration_;
      if (transport_) transport_->muteMicrophoneImmediately();
      muted_ = true;
      publish();
      return;
    }
    if (mode_ != "voice" || !conversationId_ || !binding_) return;
    run([this](Op op) { return unmuteBody(op); });
  }

  // --- state ---------------------------------------------------------------

  AccountAssistantCleanupCoordinator& cleanup_;
  AccountAssistantGateway& gateway_;
  std::string idleLocale_;
  std::string conversationLocale_;
  Scheduler& scheduler_;
  const AccountMonotonicClock& clock_;
  SecureRandom& random_;
  AccountVoiceTransportFactory voiceTransports_;
  std::function<void()> emitChanged_;
  std::optional<int> lifecycleListener_;

  // Kept after clear, so a later stop can still reach a pending create of this account.
  std::optional<std::string> binding_;
  std::optional<std::string> conversationId_;
  // The gateway's lifecycle generation when the conversation was created or adopted;
  // lifecycleChanged ends the conversation once the two differ.
  std::int64_t conversationLifecycle_ = 0;
  std::optional<std::string> answer_;
  std::string answered_;               // the question answer_ answers
  std::optional<std::string> asking_;  // the question of the turn on its way
  // On the server's clock, while deadline_ below is on the local one. connectVoice needs both to
  // translate the end of a voice grant.
  std::optional<UtcInstant> expiry_;
  std::optional<AccountDeadline> deadline_;
  ScheduledCall deadlineTimer_;
  ScheduledCall periodicTimer_;
  std::int64_t tickCount_ = 0;
  // Raised by each new operation and by whatever overtakes one; an operation is current only while
  // its Op holds this number.
  std::int64_t counter_ = 0;
  std::int64_t lastRevision_ = -1;
  std::int64_t lastGeneration_ = -1;
  std::string mode_ = "text";
  // False from the moment text mode is chosen locally until the server confirms it; turnStep
  // repeats the switch as long as it is false.
  bool textConfirmed_ = true;
  bool busy_ = false;
  bool muted_ = true;
  bool existing_ = false;
  bool nearEnd_ = false;
  bool polling_ = false;
  bool voiceAvailable_ = true;
  std::optional<AccountAssistantFailure> failure_;
  bool disposed_ = false;
  AccountCaptions captions_;
  ScheduledCall captionFrame_;  // the frame that shows the captions added since the last notification

  std::shared_ptr<AccountVoiceTransport> transport_;
  std::optional<int> captionSubscription_;
  std::optional<int> failureSubscription_;
  std::optional<AccountDeadline> voiceDeadline_;
  ScheduledCall voiceTimer_;
  // Raised both when a session is connected and when it is released, so a number never matches two
  // sessions.
  std::int64_t voiceGeneration_ = 0;
  std::int64_t voiceLifecycle_ = 0;
  // Raised by each mute, never by an unmute, so that operations can tell whether the user muted
  // while they were waiting.
  std::int64_t muteGeneration_ = 0;
};

AccountAssistantController::AccountAssistantController(AccountAssistantCleanupCoordinator& cleanup,
                                                       AccountAssistantGateway& gateway, std::string languageTag,
                                                       AccountAssistantControllerServices services, QObject* parent)
    : QObject(parent),
      impl_(std::make_shared<Impl>(cleanup, gateway, std::move(languageTag), std::move(services),
                                   [this] { emit changed(); })) {
  // Runs once impl_ is owned by its shared_ptr, which the weak references taken in start depend
  // on.
  impl_->start();
}

// Coroutines may keep the Impl alive beyond this point, so it is told to drop its callback and
// stop the conversation instead of relying on its destruction.
AccountAssistantController::~AccountAssistantController() { impl_->dispose(); }

AccountAssistantView AccountAssistantController::view() const { return impl_->view(); }

// The order of the tests is the priority: a busy conversation reports "busy" even if it is also an
// existing one, and the mode is given only when nothing else applies.
QString AccountAssistantController::state() const {
  if (impl_->busy_) return QStringLiteral("busy");
  if (!impl_->conversationId_) return QStringLiteral("idle");
  if (impl_->existing_) return QStringLiteral("existing");
  return QString::fromStdString(impl_->mode_);
}

bool AccountAssistantController::active() const { return impl_->viewActive(); }
bool AccountAssistantController::hasCountdown() const { return impl_->conversationId_ && impl_->deadline_; }

QString AccountAssistantController::countdownMinutes() const {
  if (!hasCountdown()) return {};
  // Whole minutes, rounded down: 125,000 ms left gives "02" here and "05" in countdownSeconds.
  const auto left = std::chrono::duration_cast<milliseconds>(impl_->deadline_->remaining(impl_->now())).count();
  return twoDigits(left / 60000);
}

QString AccountAssistantController::countdownSeconds() const {
  if (!hasCountdown()) return {};
  const auto left = std::chrono::duration_cast<milliseconds>(impl_->deadline_->remaining(impl_->now())).count();
  return twoDigits((left % 60000) / 1000);
}

bool AccountAssistantController::nearEnd() const { return impl_->nearEnd_; }
QString AccountAssistantController::mode() const { return QString::fromStdString(impl_->mode_); }
QString AccountAssistantController::question() const { return QString::fromStdString(impl_->shownQuestion()); }
QString AccountAssistantController::answer() const { return QString::fromStdString(impl_->shownAnswer()); }
QString AccountAssistantController::userCaption() const { return QString::fromStdString(impl_->captions_.userText()); }
QString AccountAssistantController::assistantCaption() const {
  return QString::fromStdString(impl_->captions_.assistantText());
}
bool AccountAssistantController::busy() const { return impl_->busy_; }
bool AccountAssistantController::muted() const { return impl_->muted_; }
bool AccountAssistantController::existing() const { return impl_->existing_; }
// Goes through view so that the rule about a missing transport factory applies here too.
bool AccountAssistantController::voiceAvailable() const { return impl_->view().voiceAvailable; }

QString AccountAssistantController::failure() const {
  // Without a failure the result is an empty string.
  if (!impl_->failure_) return {};
  return QString::fromUtf8(memberName(*impl_->failure_).data(), memberName(*impl_->failure_).size());
}

void AccountAssistantController::create() {
  Impl* impl = impl_.get();
  impl_->run([impl](Impl::Op op) { return impl->createBody(op); });
}

void AccountAssistantController::ask(const QString& text) { sendText(text.toStdString()); }

void AccountAssistantController::sendText(const std::string& text) {
  Impl* impl = impl_.get();
  impl_->run([impl, text](Impl::Op op) { return impl->sendBody(op, text); });
}

void AccountAssistantController::setText() { impl_->setText(); }

void AccountAssistantController::resumeText() {
  Impl* impl = impl_.get();
  impl_->run([impl](Impl::Op op) { return impl->resumeTextBody(op); });
}

void AccountAssistantController::startVoice() {
  Impl* impl = impl_.get();
  // Creates a conversation first when none is adopted.
  impl_->run([impl](Impl::Op op) { return impl->voiceBody(op, !impl->conversationId_.has_value()); });
}

void AccountAssistantController::resumeVoice() {
  Impl* impl = impl_.get();
  // Passes false, so it takes up the conversation at hand and never creates one.
  impl_->run([impl](Impl::Op op) { return impl->voiceBody(op, false); });
}

void AccountAssistantController::setMuted(bool muted) { impl_->setMuted(muted); }
void AccountAssistantController::stop() { impl_->stop(); }

void AccountAssistantController::updateIdleLocale(const QString& languageTag) {
  // Affects only later creates: the running conversation keeps its own locale, and a replayed
  // create keeps the one it was first sent with.
  if (!impl_->disposed_) impl_->idleLocale_ = languageTag.toStdString();
}

void AccountAssistantController::dispose() { impl_->dispose(); }
void AccountAssistantController::tick() { impl_->tick(); }
void AccountAssistantController::authenticationChanged() { impl_->authenticationChanged(); }

}  // namespace zelvane
