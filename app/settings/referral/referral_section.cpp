/*
 * Keeps one session's referral state and the actions on it. `load` obtains a session, opens a
 * continuation for it and reads the state; `change` creates the owner's code or submits another's
 * and then reads the state again, and the view's getters derive what they show from the result.
 * Each load or change takes a number from `requestCounter_`, and an answer is stored only while
 * that number, the sign-in and the session are still current. `busy_` keeps a load and a change
 * from overlapping. The section can be deleted during any await, so the coroutines hold a QPointer
 * and check it before they touch a member again.
 */
#include "app/settings/referral/referral_section.h"

#include <QPointer>
#include <QUrl>

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"
#include "app/platform/sharing/clipboard.h"
#include "app/platform/sharing/share_sheet.h"
#include "app/settings/profile_kit/section_session.h"

namespace zelvane {

namespace {

// Also thrown when the API client or the scheduler is missing. The callers tell the cases apart by
// asking for the session again: if it is still current the failure is shown as `loadFailed`, else
// it is dropped.
[[noreturn]] void throwSessionEnded() { throw ZelvaneApiConfigurationException(kReferralSessionEnded); }

// The calls made inside the session's scope. They take everything by value:
// each runs in a frame of its own while the section may be gone.
QCoro::Task<ZelvaneReferralState> getState(ZelvaneApiClient client, std::string userId, std::string token,
                                           Scheduler* scheduler) {
  co_return co_await withTimeout(client.getReferralState(std::move(token), std::move(userId)),
                                 ReferralSection::kRequestLimit, *scheduler);
}

// Hands back nothing, because `change` reads the whole state afterwards and the new code arrives
// with it.
QCoro::Task<void> createOwnCode(ZelvaneApiClient client, std::string userId, std::string token, Scheduler* scheduler) {
  co_await withTimeout(client.createReferralCode(std::move(token), std::move(userId)), ReferralSection::kRequestLimit,
                       *scheduler);
}

QCoro::Task<void> attribute(ZelvaneApiClient client, std::string userId, std::string token, std::string code,
                            Scheduler* scheduler) {
  co_await withTimeout(client.setReferralAttribution(std::move(code), std::move(token), std::move(userId)),
                       ReferralSection::kRequestLimit, *scheduler);
}

bool lockedAttribution(const ZelvaneReferralState& state) { return state.attribution && state.attribution->locked; }

}  // namespace

// Keeps the scheme, host and port of the address and drops the rest, so a path or query configured
// there does not reach the link. The code QRST2345 gives the ending /register?ref=QRST2345. The
// code is appended as it is, without percent encoding, so it must hold only characters a query can
// carry.
std::string referralInviteLink(const std::string& publicAppAddress, const std::string& code) {
  const QUrl address(QString::fromStdString(publicAppAddress));
  const QString origin =
      address.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
          .toString(QUrl::FullyEncoded);
  return origin.toStdString() + "/register?ref=" + code;
}

// `texts_` reads the locale out of `inputs_`, so `inputs_` must stay declared before it. QCoro
// starts a task at once: the first part of `load`, with its first `changed`, runs before anyone
// can connect to the new object.
ReferralSection::ReferralSection(ReferralSectionInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(inputs_.locale) {
  launchDetached(load(), "referral load");
}

ReferralSection::~ReferralSection() { dispose(); }

// Runs again from the destructor after a call by hand, so each step must bear repeating. Raising
// the counter makes every running request outdated.
void ReferralSection::dispose() {
  disposed_ = true;
  ++requestCounter_;
  closeContinuation();
  codeText_.clear();
}

void ReferralSection::closeContinuation() {
  if (continuation_) continuation_->close();
  continuation_.reset();
}

void ReferralSection::setLocale(const ZelvaneLocale& locale) {
  if (inputs_.locale == locale) return;
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations(locale);
  emit changed();
}

// The services are compared before the move overwrites the old ones. With the same services, a
// section that has no session yet or whose session is still current keeps its state and the typed
// code, and only the view is told; a first load still under way is not started twice. Any other
// change starts afresh.
void ReferralSection::setInputs(ReferralSectionInputs inputs) {
  const bool sameServices = inputs.authenticationGeneration == inputs_.authenticationGeneration &&
                            inputs.apiClient == inputs_.apiClient && inputs.runtime == inputs_.runtime;
  // Copied now because the next line moves `inputs` away.
  const ZelvaneLocale locale = inputs.locale;
  inputs_ = std::move(inputs);
  texts_ = ZelvaneLocalizations(locale);
  if (sameServices && (!session_ || currentSession())) {
    emit changed();
    return;
  }
  resetAndLoad();
}

void ReferralSection::resetAndLoad() {
  ++requestCounter_;  // every running request is dropped
  closeContinuation();
  session_.reset();
  state_.reset();
  issue_.reset();
  keepTypedCode_ = false;
  // `load` returns at once while this is set. The dropped request will not lower it either, as its
  // number no longer matches.
  busy_ = false;
  copied_ = false;
  applied_ = false;
  codeError_.clear();
  setCodeFromController(QString());
  emit changed();
  launchDetached(load(), "referral load");
}

// For text that does not come from typing. The signal tells the field to take the new text;
// `setCodeText` does not send it, so typing is never written back over the user.
void ReferralSection::setCodeFromController(QString text) {
  codeText_ = std::move(text);
  emit codeTextReset();
}

// ---- Currency

bool ReferralSection::currentAuthentication() const {
  // Without the callback nothing counts as current, and the section stays hidden.
  return inputs_.currentAuthenticationGeneration &&
         inputs_.currentAuthenticationGeneration() == inputs_.authenticationGeneration;
}

std::optional<ZelvaneRuntimeSession> ReferralSection::currentSession() const {
  if (!currentAuthentication() || !continuation_) return std::nullopt;
  return continuation_->resolveCurrentSession(/*includeVaultLocked=*/false);
}

// For example, the first load has number 1; a reset raises the counter to 2 and its own load takes
// 3, so the late answer to 1 no longer matches and is dropped.
bool ReferralSection::isCurrentRequest(std::uint64_t request) const {
  return !disposed_ && request == requestCounter_ && currentAuthentication();
}

// The stricter test: the continuation must also still yield a session. It is asked before a
// request is sent and again after each answer.
std::optional<ZelvaneRuntimeSession> ReferralSection::requestSession(std::uint64_t request) const {
  if (!isCurrentRequest(request)) return std::nullopt;
  return currentSession();
}

// ---- Load and read

QCoro::Task<void> ReferralSection::load() {
  if (busy_ || disposed_) co_return;
  // Taken only after the check above, so that a refused call does not outdate the request that is
  // running.
  const std::uint64_t request = ++requestCounter_;
  busy_ = true;
  issue_.reset();
  copied_ = false;
  applied_ = false;
  emit changed();
  QPointer<ReferralSection> self(this);
  std::optional<ZelvaneRuntimeSession> session;
  std::exception_ptr failure;
  try {
    const SectionSessionLookup bootstrap = sectionSessionLookup(inputs_.ensureBootstrapped, inputs_.runtime);
    // Without a lookup or a scheduler there is no session, and the load ends without an issue.
    if (bootstrap && inputs_.scheduler != nullptr) {
      session = co_await withTimeout(bootstrap(), kRequestLimit, *inputs_.scheduler);
    }
  } catch (...) {
    // Kept only to skip the read below. A failed bootstrap sets no issue; a failed read does.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure && session && isCurrentRequest(request) && inputs_.runtime != nullptr) {
    // A retry arrives here with the earlier continuation possibly still open.
    closeContinuation();
    // Must come before the read, since `requestSession` finds no session without a continuation.
    continuation_ = inputs_.runtime->beginInitializationContinuation(*session, /*allowHumanActivityRenewal=*/true);
    session_ = session;
    try {
      co_await readState(request);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure && requestSession(request)) issue_ = ReferralIssue::loadFailed;
  }
  // After a reset the flag belongs to the newer request; lowering it here would let another one
  // start beside it.
  if (request == requestCounter_) busy_ = false;
  emit changed();
}

// Every request of a scope asks again whether the request and the session
// are still current.
std::function<std::string()> ReferralSection::sessionTokenResolver(std::uint64_t request) {
  QPointer<ReferralSection> self(this);
  return [self, request]() -> std::string {
    // A deleted section counts as an outdated request. The token is that of the session as it is
    // now, which may differ from the one the scope started with.
    const std::optional<ZelvaneRuntimeSession> now = self ? self->requestSession(request) : std::nullopt;
    if (!now) throwSessionEnded();
    return now->sessionToken();
  };
}

QCoro::Task<ZelvaneReferralState> ReferralSection::fetchState(std::uint64_t request) {
  const std::optional<ZelvaneRuntimeSession> session = requestSession(request);
  if (!session || inputs_.apiClient == nullptr || inputs_.scheduler == nullptr) throwSessionEnded();
  std::function<std::string()> resolver = sessionTokenResolver(request);
  Scheduler* scheduler = inputs_.scheduler;
  // The lambda only forwards to a free coroutine, which copies the arguments into its own frame.
  // Were the lambda a coroutine itself, its captures would last only as long as the lambda object.
  auto operation = [userId = session->userId(), token = session->sessionToken(), scheduler](ZelvaneApiClient client) {
    return getState(std::move(client), userId, token, scheduler);
  };
  co_return co_await inputs_.apiClient->withInitializationSessionContinuation(
      session->userId(), session->sessionToken(), resolver, operation);
}

QCoro::Task<void> ReferralSection::readState(std::uint64_t request) {
  // An outdated read ends quietly here, while `fetchState` would throw.
  if (!requestSession(request)) co_return;
  QPointer<ReferralSection> self(this);
  const ZelvaneReferralState state = co_await fetchState(request);
  if (!self || !requestSession(request)) co_return;
  state_ = state;
  // The field takes the attributed code, or is emptied if there is none. The exception follows a
  // submission that failed without a clear answer: the typed qrst-2345 then stays through the
  // retry's read, unless the attribution is locked by now and its code takes the field.
  if (!(keepTypedCode_ && !lockedAttribution(state))) {
    const std::optional<std::string> applied = state.attribution ? state.attribution->code : std::nullopt;
    setCodeFromController(applied ? QString::fromStdString(*applied) : QString());
  }
  // Holds for one read only.
  keepTypedCode_ = false;
  emit changed();
}

// ---- Changes

QCoro::Task<void> ReferralSection::createCode(std::uint64_t request) {
  const std::optional<ZelvaneRuntimeSession> session = requestSession(request);
  if (!session || inputs_.apiClient == nullptr || inputs_.scheduler == nullptr) throwSessionEnded();
  std::function<std::string()> resolver = sessionTokenResolver(request);
  Scheduler* scheduler = inputs_.scheduler;
  auto operation = [userId = session->userId(), token = session->sessionToken(), scheduler](ZelvaneApiClient client) {
    return createOwnCode(std::move(client), userId, token, scheduler);
  };
  co_await inputs_.apiClient->withInitializationSessionContinuation(session->userId(), session->sessionToken(),
                                                                    resolver, operation);
}

// `accepted` is shared with `change`, which can so tell a code the server never took from a
// failure that came after it was taken, in the store or in the read that follows.
QCoro::Task<void> ReferralSection::submitCode(std::uint64_t request, std::string code, std::shared_ptr<bool> accepted) {
  const std::optional<ZelvaneRuntimeSession> session = requestSession(request);
  // The store may run this later than it was asked for. If the request is outdated by then nothing
  // is sent, and `accepted` stays false.
  if (!session || inputs_.apiClient == nullptr || inputs_.scheduler == nullptr) co_return;
  QPointer<ReferralSection> self(this);
  std::function<std::string()> resolver = sessionTokenResolver(request);
  Scheduler* scheduler = inputs_.scheduler;
  auto operation = [userId = session->userId(), token = session->sessionToken(), code,
                    scheduler](ZelvaneApiClient client) {
    return attribute(std::move(client), userId, token, code, scheduler);
  };
  // Read before the await, because the section may be gone after it.
  ReferralPendingCodeStore* store = inputs_.pendingCodes;
  co_await inputs_.apiClient->withInitializationSessionContinuation(session->userId(), session->sessionToken(),
                                                                    resolver, operation);
  *accepted = true;
  // The code typed here replaces any pending one: clear it while the request is still current.
  auto stillCurrent = [self, request] { return self && self->requestSession(request).has_value(); };
  if (store == nullptr || !stillCurrent()) co_return;
  // The check goes along so that the store can ask it again.
  co_await store->clear(stillCurrent);
}

// Without a code it creates the owner's own; with one it submits that code. A call while another
// request runs, or without a current session, is dropped and not queued.
QCoro::Task<void> ReferralSection::change(std::optional<std::string> code) {
  if (busy_ || !currentSession()) co_return;
  const std::uint64_t request = ++requestCounter_;
  busy_ = true;
  issue_.reset();
  keepTypedCode_ = false;
  copied_ = false;
  applied_ = false;
  emit changed();
  QPointer<ReferralSection> self(this);
  auto accepted = std::make_shared<bool>(false);
  std::exception_ptr failure;
  try {
    if (!code) {
      co_await createCode(request);
    } else if (inputs_.pendingCodes != nullptr) {
      const ZelvaneRuntimeSession session = *currentSession();
      // Ties the submission to this sign-in, session and user.
      ReferralSubmissionKey key{inputs_.authenticationGeneration, session.sessionId(), session.userId()};
      std::function<QCoro::Task<void>()> submission = [self, request, code = *code, accepted]() -> QCoro::Task<void> {
        // Gives back a finished task when the section went before its turn came.
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->submitCode(request, code, accepted);
      };
      co_await inputs_.pendingCodes->serializeSubmission(std::move(key), std::move(submission));
    } else {
      co_await submitCode(request, *code, accepted);
    }
    if (!self) co_return;
    // Brings in the new code or attribution and puts the code as the server holds it into the
    // field.
    if (isCurrentRequest(request)) co_await readState(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Once the server has accepted the code, a later failure no longer needs the typed text.
  const bool keepTyped = code.has_value() && !*accepted;
  if (failure && requestSession(request)) {
    // C++ allows no `co_await` inside a catch handler, so the flag carries the refusal out to the
    // read below.
    bool locked = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException& error) {
      // This refusal is known by its error code, the two kinds below by their message. Status and
      // text must both match: a 409 with another code ends as `loadFailed`.
      if (error.statusCode() == 409 && error.code() == std::optional<std::string>("referral_code_locked")) {
        locked = true;
      } else if (error.statusCode() == 400 && error.message() == "referral_code_own") {
        issue_ = ReferralIssue::ownCode;
      } else if (error.statusCode() == 400 &&
                 (error.message() == "referral_code_unknown" || error.message() == "referral_code_invalid")) {
        issue_ = ReferralIssue::unknownCode;
      } else {
        issue_ = ReferralIssue::loadFailed;
        // Lets a retry keep the typed text. A code refused outright does not set this, so the next
        // read replaces it.
        keepTypedCode_ = keepTyped;
      }
    } catch (...) {
      issue_ = ReferralIssue::loadFailed;
      keepTypedCode_ = keepTyped;
    }
    if (locked) {
      // The attribution was locked meanwhile: the state read shows it.
      bool readFailed = false;
      // Three endings: the read fails and `loadFailed` shows; it brings a locked code, which
      // speaks for itself without an issue; or it brings none, and `attributionClosed` is shown.
      try {
        co_await readState(request);
      } catch (...) {
        readFailed = true;
      }
      if (!self) co_return;
      if (readFailed && requestSession(request)) {
        issue_ = ReferralIssue::loadFailed;
      } else if (!readFailed && requestSession(request) && !showsLockedCode()) {
        // No applied code to show: the refusal itself is told.
        issue_ = ReferralIssue::attributionClosed;
      }
    }
  } else if (!failure && code && *accepted && requestSession(request)) {
    // Needs the read to have succeeded too, and is never set for a newly created link, which has
    // no `code`.
    applied_ = true;
  }
  if (request == requestCounter_) busy_ = false;
  emit changed();
}

// ---- Copy and share

void ReferralSection::copyLinkNow() {
  // Noted before the clipboard is used, so `copied_` is not set if the section was reset or
  // disposed during the call.
  const std::uint64_t request = requestCounter_;
  if (!currentSession() || !state_ || !state_->code || inputs_.clipboard == nullptr) return;
  const bool copied = inputs_.clipboard->setText(referralInviteLink(inputs_.publicAppAddress, *state_->code));
  if (copied && requestSession(request)) {
    copied_ = true;
    emit changed();
  }
}

QCoro::Task<void> ReferralSection::share() {
  copied_ = false;
  emit changed();
  if (!state_ || !state_->code) co_return;
  // Sharing takes no number of its own and does not set `busy_`. A load or change begun while the
  // sheet is open therefore outdates it, and the link is not copied afterwards.
  const std::uint64_t request = requestCounter_;
  const QString link = QString::fromStdString(referralInviteLink(inputs_.publicAppAddress, *state_->code));
  const std::string message = texts_.referralShareMessage(link).toStdString();
  QPointer<ReferralSection> self(this);
  // The link is copied instead when there is no share sheet, when it reports itself unavailable or
  // when it throws. Any other outcome copies nothing.
  bool fallBack = inputs_.shareSheet == nullptr;
  if (!fallBack) {
    try {
      const ShareSheetOutcome outcome = co_await inputs_.shareSheet->share(message, title().toStdString());
      fallBack = outcome == ShareSheetOutcome::unavailable;
    } catch (...) {
      fallBack = true;
    }
  }
  if (!self) co_return;
  if (fallBack && isCurrentRequest(request)) copyLinkNow();
}

// ---- The view's actions

void ReferralSection::setCodeText(const QString& text) {
  codeText_ = text;
  // Typing withdraws the last error and the applied notice; `changed` is sent only if there was
  // one to withdraw.
  if (!codeError_.isEmpty() || applied_) {
    codeError_.clear();
    applied_ = false;
    emit changed();
  }
}

void ReferralSection::createLink() { launchDetached(change(std::nullopt), "referral code"); }

void ReferralSection::applyCode() {
  if (codeText_.trimmed().isEmpty()) {
    codeError_.clear();
    emit changed();
    return;  // an empty field sends nothing
  }
  // A malformed code is told at the field and never sent.
  const std::optional<ReferralCodeFault> fault = referralCodeFault(codeText_.toStdString());
  if (fault) {
    codeError_ = text(referralCodeFaultKey(*fault));
    emit changed();
    return;
  }
  codeError_.clear();
  // The normalized form is sent, while the field keeps what was typed until the state is read
  // again.
  launchDetached(change(normalizeReferralCode(codeText_.toStdString())), "referral attribution");
}

void ReferralSection::copyLink() { copyLinkNow(); }

void ReferralSection::shareLink() { launchDetached(share(), "referral share"); }

void ReferralSection::retry() { launchDetached(load(), "referral load"); }

// ---- What the view shows

bool ReferralSection::shown() const {
  if (!currentSession()) return false;
  // Hidden until the first read has either brought a state or failed.
  if (!state_ && !issue_) return false;
  // With the attribution locked there is nothing left to enter. Only a retail account outside
  // onboarding still sees the section then, for its own invite.
  if (state_ && (inputs_.onboarding || !state_->retail) && lockedAttribution(*state_)) return false;
  return true;
}

bool ReferralSection::showsOwnInvite() const { return state_ && state_->retail && !inputs_.onboarding; }

QString ReferralSection::ownCode() const { return hasOwnCode() ? QString::fromStdString(*state_->code) : QString(); }

QString ReferralSection::inviteLink() const {
  return hasOwnCode() ? QString::fromStdString(referralInviteLink(inputs_.publicAppAddress, *state_->code)) : QString();
}

QString ReferralSection::invitedCount() const {
  // Plain decimal digits, as every count the app shows, in every language.
  return state_ ? QString::number(state_->invitedCount) : QString();
}

// A locked attribution may come without its code; this is false then, and `lockedCode` is empty.
bool ReferralSection::showsLockedCode() const {
  return state_ && lockedAttribution(*state_) && state_->attribution->code.has_value();
}

QString ReferralSection::lockedCode() const {
  return showsLockedCode() ? QString::fromStdString(*state_->attribution->code) : QString();
}

QString ReferralSection::issueText() const {
  if (!issue_) return {};
  switch (*issue_) {
    case ReferralIssue::loadFailed:
      return text("referralLoadFailed");
    case ReferralIssue::unknownCode:
      return text("referralCodeUnknown");
    case ReferralIssue::ownCode:
      return text("referralCodeOwn");
    case ReferralIssue::attributionClosed:
      return text("referralCodeClosed");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new issue lacks its text.
  return {};
}

}  // namespace zelvane
