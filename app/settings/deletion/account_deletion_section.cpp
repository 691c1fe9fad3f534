/*
 * Runs the account deletion dialogue from explanation through an optional emailed code to the
 * closure and its outcome. Each request starts in start(), which copies the section's state into
 * an Attempt and launches runRequest as a detached coroutine that may outlive the section. After
 * every await the coroutine therefore tests its Self handle before touching members, and relies on
 * shared services and copied texts otherwise. A recorded closure ends in finish(), while every
 * other result goes back to the user through endRequest(). busy_ admits one request at a time and
 * stays set after finish(), so no further request can start on a closed account.
 */
#include "app/settings/deletion/account_deletion_section.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/with_timeout.h"
#include "app/settings/deletion/account_deletion_rules.h"

namespace zelvane {
namespace {

const QString kClosingKey = QStringLiteral("accountClosingSignInRefused");

// An empty string counts as blank too, because the search then also finds nothing.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::string trimmedCode(const QString& code) { return code.trimmed().toStdString(); }

// The class name of the exception being handled; call inside a catch block.
std::string currentFailureTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, or null on failure. The name is copied out before
  // the buffer is freed, and freeing null does nothing.
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  std::free(demangled);
  // Keeps what follows the last "::", so "std::runtime_error" becomes "runtime_error".
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

void wipe(std::optional<std::string>& text) {
  if (text) wipeAccountDeletionText(*text);
  text.reset();
}

}  // namespace

// Fills only the members that need the API client or the closure markers. The lambdas keep plain
// pointers to both, so both must outlive the services and any detached request still using them.
void bindAccountDeletionApi(AccountDeletionServices& services, const ZelvaneApiClient& api,
                            AccountClosureMarkers& markers) {
  const ZelvaneApiClient* client = &api;
  AccountClosureMarkers* shared = &markers;
  services.createStepUpChallenge = [client](std::string sessionToken, std::string stepUpAccessToken, std::string userId,
                                            bool newCode) {
    return client->createAccountClosureStepUpChallenge(std::move(sessionToken), std::move(stepUpAccessToken),
                                                       std::move(userId), newCode);
  };
  services.verifyStepUpChallenge = [client](std::string challengeId, std::string code, std::string sessionToken,
                                            std::string stepUpAccessToken, std::string userId) {
    return client->verifyAccountClosureStepUpChallenge(std::move(challengeId), std::move(code), std::move(sessionToken),
                                                       std::move(stepUpAccessToken), std::move(userId));
  };
  services.closeOwnAccount = [client](std::string closureReceiptKey, std::string sessionToken,
                                      std::string stepUpAccessToken, std::optional<std::string> closureStepUpToken,
                                      std::string userId) {
    return client->closeOwnAccount(std::move(closureReceiptKey), std::move(sessionToken), std::move(stepUpAccessToken),
                                   std::move(closureStepUpToken), std::move(userId));
  };
  services.closureReceiptKeyForSend = [shared](std::string userId) { return shared->keyForSend(std::move(userId)); };
  services.askClosure = [shared](std::string userId) { return shared->askFor(std::move(userId)); };
  services.markClosureTold = [shared](std::string userId) { return shared->markTold(std::move(userId)); };
}

// The services move into a shared const object so that detached coroutines can keep using them
// after the section is destroyed.
AccountDeletionSection::AccountDeletionSection(AccountDeletionServices services, ZelvaneLocale locale, QObject* parent)
    : QObject(parent),
      services_(std::make_shared<const AccountDeletionServices>(std::move(services))),
      texts_(ZelvaneLocalizations::lookup(locale)) {}

AccountDeletionSection::~AccountDeletionSection() {
  // Must run while the texts and services are still alive: an outcome the user hasn't closed is
  // passed on to be shown elsewhere.
  handOverOutcome();
  // The timer's callback captures this, so it must not fire after destruction.
  newCodeTimer_.cancel();
  code_.fill(QChar(u' '));
  code_.clear();
  dropClosureStepUpToken();
}

QString AccountDeletionSection::stepName() const {
  switch (step_) {
    case AccountDeletionStep::entry:
      return QStringLiteral("entry");
    case AccountDeletionStep::explained:
      return QStringLiteral("explained");
    case AccountDeletionStep::codeRequired:
      return QStringLiteral("codeRequired");
    case AccountDeletionStep::confirmReady:
      return QStringLiteral("confirmReady");
  }
  return {};
}

void AccountDeletionSection::setCode(const QString& code) {
  // Ignoring an unchanged value keeps a two-way bound text field from setting off further change
  // signals.
  if (code == code_) return;
  code_ = code;
  emit changed();
}

QString AccountDeletionSection::message() const { return messageKey_.isEmpty() ? QString() : texts_.text(messageKey_); }

QString AccountDeletionSection::outcomeText() const {
  return outcomeKey_.isEmpty() ? QString() : texts_.text(outcomeKey_);
}

void AccountDeletionSection::setLocale(const ZelvaneLocale& locale) {
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

void AccountDeletionSection::open() {
  if (step_ != AccountDeletionStep::entry) return;
  step_ = AccountDeletionStep::explained;
  messageKey_.clear();
  emit changed();
}

void AccountDeletionSection::proceed() {
  if (busy_ || step_ != AccountDeletionStep::explained) return;
  start(Request::proceed);
}

void AccountDeletionSection::requestNewCode() {
  // newCodeAllowed_ turns true only when the wait started with the last challenge has run out in
  // view.
  if (busy_ || !newCodeAllowed_ || step_ != AccountDeletionStep::codeRequired) return;
  start(Request::newCode);
}

void AccountDeletionSection::confirm() {
  if (busy_) return;
  if (step_ != AccountDeletionStep::codeRequired && step_ != AccountDeletionStep::confirmReady) return;
  // In the code step a confirm needs either a token from an earlier verification or a non-blank
  // code with a challenge to check it against. A code of only spaces is ignored, but with a held
  // token the field may be empty.
  if (step_ == AccountDeletionStep::codeRequired && !closureStepUpToken_ &&
      (trimmedCode(code_).empty() || !challengeId_)) {
    return;
  }
  start(Request::confirm);
}

void AccountDeletionSection::closeOutcome() {
  if (!outcomeShown_ || !outcomeUserId_) return;
  // Cleared before the sign-out starts, so a second call, detachView() or the destructor can't
  // deliver the same outcome again.
  outcomeShown_ = false;
  emit changed();
  launchDetached(signOutAfterOutcome(services_, *outcomeUserId_), "Account deletion sign-out");
}

void AccountDeletionSection::attachView() {
  ++views_;
  // Only the change from no view to one view restarts the wait; a second view joining leaves a
  // running wait alone.
  const bool wasShown = shown_;
  shown_ = true;
  // The wait stopped while no view showed the code step.
  if (!wasShown && step_ == AccountDeletionStep::codeRequired && !busy_) startNewCodeWait();
}

void AccountDeletionSection::detachView() {
  // The count never drops below zero, and the section stays shown until the last view leaves: with
  // two attached, one detach changes nothing else.
  if (views_ > 0) --views_;
  if (views_ > 0) return;
  shown_ = false;
  stopNewCodeWait();
  handOverOutcome();
}

// Does nothing unless an outcome is on display. Otherwise it clears the flag first, so the outcome
// is passed on once, in the section's current language.
void AccountDeletionSection::handOverOutcome() {
  if (!outcomeShown_ || !outcomeUserId_) return;
  outcomeShown_ = false;
  launchDetached(tellOffScreen(services_, *outcomeUserId_, texts_.text(outcomeKey_)), "Account deletion outcome");
}

void AccountDeletionSection::start(Request request) {
  Attempt attempt;
  attempt.request = request;
  // The step is fixed here because the section's own step may change while the request runs, and
  // the failure handling must judge the step the request was made from.
  attempt.step = step_;
  attempt.challengeId = challengeId_;
  attempt.closureStepUpToken = closureStepUpToken_;
  attempt.code = trimmedCode(code_);
  attempt.closingUserId = closingUserId_;
  attempt.texts = texts_;
  // Set before the launch because a QCoro task runs at once up to its first suspension, and may
  // even finish there and reset the flag.
  busy_ = true;
  messageKey_.clear();
  emit changed();
  launchDetached(runRequest(Self(this), services_, std::move(attempt)), "Account deletion");
}

QCoro::Task<void> AccountDeletionSection::runRequest(Self self, Services services, Attempt attempt) {
  Scheduler& scheduler = *services->scheduler;
  std::optional<std::string> sessionUserId;
  // Starts from the user of an earlier attempt, so the markers can still be asked about that
  // account when there is no session any more.
  std::optional<std::string> closingUserId = attempt.closingUserId;
  std::optional<std::string> heldToken = attempt.closureStepUpToken;
  bool closureSent = false;
  std::exception_ptr failure;
  try {
    auto bootstrap = services->ensureBootstrapped();
    const std::optional<ZelvaneRuntimeSession> session =
        co_await withTimeout(std::move(bootstrap), requestLimit, scheduler);
    std::optional<std::string> stepUp;
    if (session) {
      sessionUserId = session->userId();
      closingUserId = sessionUserId;
      // Kept on the section for later attempts, which may find the session gone after a closure
      // whose answer was lost.
      if (self) self->closingUserId_ = closingUserId;
      auto resolve = services->resolveAccountDeletionStepUp();
      stepUp = co_await withTimeout(std::move(resolve), requestLimit, scheduler);
    }
    // No request can be made without both a session and a non-blank step-up token, but an earlier
    // closure may already explain why they are missing.
    if (!session || !stepUp || isBlank(*stepUp)) {
      wipe(stepUp);
      co_await withoutCredentials(self, services, std::move(attempt), closingUserId);
      co_return;
    }
    const std::string sessionToken = session->sessionToken();
    const std::string userId = *sessionUserId;
    if (attempt.request != Request::confirm) {
      const bool newCode = attempt.request == Request::newCode;
      auto create = services->createStepUpChallenge(sessionToken, *stepUp, userId, newCode);
      const AccountClosureStepUpChallenge challenge = co_await withTimeout(std::move(create), requestLimit, scheduler);
      wipe(stepUp);
      // A challenge that arrives with no view showing is dropped and the step stays as it was,
      // while busy_ is still released so the user can ask again.
      if (isShown(self)) self->applyChallenge(challenge, newCode);
      if (self) self->endRequest();
      co_return;
    }
    // A token held from an earlier attempt skips this, so a retry after a failed close does not
    // submit the same code twice.
    if (attempt.step == AccountDeletionStep::codeRequired && !heldToken) {
      auto verify = services->verifyStepUpChallenge(attempt.challengeId.value_or(""), attempt.code, sessionToken,
                                                    *stepUp, userId);
      AccountClosureStepUpToken granted = co_await withTimeout(std::move(verify), requestLimit, scheduler);
      heldToken = std::move(granted.stepUpToken);
      wipeAccountDeletionText(granted.stepUpToken);
      if (isShown(self)) {
        self->dropClosureStepUpToken();
        // Stored before the close is sent, so if that call times out the next confirm can reuse
        // the token instead of a new code.
        self->closureStepUpToken_ = heldToken;
      }
    }
    auto keyForSend = services->closureReceiptKeyForSend(userId);
    // Awaited before closureSent is set, so a failure to get the key counts as a closure that was
    // never sent.
    const std::string receiptKey = co_await keyForSend;
    std::optional<std::string> sentToken;
    // From confirmReady no code was asked for, so the closure goes out without this token.
    if (attempt.step == AccountDeletionStep::codeRequired) sentToken = heldToken;
    // Set just before the call: from here on a timeout no longer shows whether the server closed
    // the account.
    closureSent = true;
    auto close = services->closeOwnAccount(receiptKey, sessionToken, *stepUp, sentToken, userId);
    const AccountClosureReceipt receipt = co_await withTimeout(std::move(close), requestLimit, scheduler);
    wipe(stepUp);
    wipe(sentToken);
    wipe(heldToken);
    const QString key =
        receipt.purgePending ? QStringLiteral("accountDeletionRequested") : QStringLiteral("accountDeletionDone");
    co_await finish(self, services, attempt.texts, key, userId);
    co_return;
  } catch (...) {
    // Only stored here, because C++ does not allow co_await inside a catch block; the handling
    // follows after it.
    failure = std::current_exception();
  }
  co_await afterFailure(self, services, std::move(attempt), failure, sessionUserId, closingUserId, heldToken,
                        closureSent);
  wipe(heldToken);
}

QCoro::Task<void> AccountDeletionSection::withoutCredentials(Self self, Services services, Attempt attempt,
                                                             std::optional<std::string> closingUserId) {
  const AccountClosureAnswer answer = co_await askClosure(services, closingUserId);
  // `recorded` can only come back for a present user id, since askClosure answers `noKey` without
  // one, so the dereference below holds.
  if (answer == AccountClosureAnswer::recorded) {
    co_await finish(self, services, attempt.texts, kClosingKey, *closingUserId);
    co_return;
  }
  if (!self) co_return;
  // Unresolved is false because this attempt sent no closure: `notRecorded` leads to the sign-in
  // text, and only `unknown` shows the unknown outcome.
  if (isShown(self))
    self->show(accountDeletionKeyAfterAsk(answer, false, QStringLiteral("accountDeletionSignInFirst")));
  self->endRequest();
}

QCoro::Task<void> AccountDeletionSection::afterFailure(Self self, Services services, Attempt attempt,
                                                       std::exception_ptr failure,
                                                       std::optional<std::string> sessionUserId,
                                                       std::optional<std::string> closingUserId,
                                                       std::optional<std::string> heldToken, bool closureSent) {
  // The server reporting a closure in progress is treated as success, with the same clean-up and
  // outcome as a recorded one.
  if (sessionUserId && isZelvaneAccountClosureInProgressError(failure)) {
    co_await finish(self, services, attempt.texts, kClosingKey, *sessionUserId);
    co_return;
  }
  const AccountDeletionFailureText text = accountDeletionFailureTextOf(failure);
  AccountClosureAnswer answer = AccountClosureAnswer::noKey;
  // The markers are asked only when the failure has no specific text. The other texts come from
  // 403 or 409 answers, which already settle this request.
  if (text == AccountDeletionFailureText::failed) answer = co_await askClosure(services, closingUserId);
  if (answer == AccountClosureAnswer::recorded) {
    co_await finish(self, services, attempt.texts, kClosingKey, *closingUserId);
    co_return;
  }
  if (!self) co_return;
  if (!isShown(self)) {
    self->endRequest();
    co_return;
  }
  // A failed request for a new code drops the old challenge too, and the user goes on from the
  // explanation again.
  if (attempt.request == Request::newCode) {
    self->restartEmailStepUp();
  } else if (attempt.request == Request::confirm && attempt.step == AccountDeletionStep::codeRequired) {
    const bool codeInvalid = text == AccountDeletionFailureText::codeInvalid;
    // With a token in hand the code had already been accepted, so it is the token that was refused
    // and the email step starts over. Without one the typed code was wrong, and the same challenge
    // stays open for another try.
    if (codeInvalid && heldToken) {
      self->restartEmailStepUp();
    } else if (codeInvalid) {
      self->reopenCode();
    } else if (text == AccountDeletionFailureText::signInFirst) {
      self->restartEmailStepUp();
    } else if (!heldToken && isAccountDeletionTransportOrServerFailure(failure)) {
      self->restartEmailStepUp();
    }
  }
  // A timeout after sending gives the unknown-outcome text if the markers say `notRecorded`. The
  // same timeout before sending gives the plain failure text, as does a 400 after sending.
  const bool unresolved = closureSent && !isAccountDeletionDefiniteRefusal(failure);
  self->show(accountDeletionKeyAfterAsk(answer, unresolved, accountDeletionFailureKey(text)));
  self->endRequest();
}

QCoro::Task<AccountClosureAnswer> AccountDeletionSection::askClosure(Services services,
                                                                     std::optional<std::string> closingUserId) {
  if (!closingUserId) co_return AccountClosureAnswer::noKey;
  try {
    auto ask = services->askClosure(*closingUserId);
    co_return co_await ask;
  } catch (...) {
    // A failed lookup counts as `unknown`, not `notRecorded`, so the user isn't told that the
    // deletion failed when it may have gone through.
    co_return AccountClosureAnswer::unknown;
  }
}

// Purges the local account data first, then shows the outcome in the section or passes it off
// screen. The texts are a copy from the start of the request, since the section may be gone by
// then.
QCoro::Task<void> AccountDeletionSection::finish(Self self, Services services, ZelvaneLocalizations texts, QString key,
                                                 std::string userId) {
  if (isShown(self)) self->stopNewCodeWait();
  try {
    auto purge = services->purgeLocalAccountAfterDeletion(userId);
    co_await purge;
  } catch (...) {
    // The closure can't be undone, so a failed purge is only logged, by type name without the
    // exception's message, and the outcome is still shown.
    qDebug().noquote() << QString::fromStdString(
        "Account deletion: the local cleanup failed after the closure was recorded (" + currentFailureTypeName() +
        ").");
  }
  // Checked again because the view may have closed during the purge; the outcome then goes off
  // screen instead.
  if (isShown(self)) {
    self->outcomeKey_ = key;
    self->outcomeUserId_ = userId;
    self->outcomeShown_ = true;
    emit self->changed();
    co_return;
  }
  co_await tellOffScreen(services, std::move(userId), texts.text(key));
}

QCoro::Task<void> AccountDeletionSection::tellOffScreen(Services services, std::string userId, QString text) {
  bool told = false;
  try {
    auto offScreen = services->showClosureOutcomeOffScreen(userId, text);
    told = co_await offScreen;
  } catch (...) {
    told = false;
  }
  // The closure is marked as told only after the text was really shown. If showing it failed or
  // threw, the marker is left as it is.
  if (!told) co_return;
  auto markTold = services->markClosureTold(userId);
  co_await markTold;
}

// Takes its arguments by value and uses no section members, so it can finish after the section is
// gone. The marker is written before the sign-out begins.
QCoro::Task<void> AccountDeletionSection::signOutAfterOutcome(Services services, std::string userId) {
  auto markTold = services->markClosureTold(userId);
  co_await markTold;
  auto signOut = services->handleSignOut();
  co_await signOut;
}

void AccountDeletionSection::applyChallenge(const AccountClosureStepUpChallenge& challenge, bool askedForNewCode) {
  const std::optional<std::string> previous = challengeId_;
  challengeId_ = challenge.challengeId;
  if (challenge.emailRequired) {
    step_ = AccountDeletionStep::codeRequired;
    startNewCodeWait();
    // If asking again returns the same challenge id, the typed code and any token still belong to
    // it and stay. A change from "c1" to "c2" clears both and tells the user a new code was sent.
    if (askedForNewCode && challengeId_ != previous) {
      dropClosureStepUpToken();
      code_.clear();
      messageKey_ = QStringLiteral("accountDeletionNewCodeSent");
    }
  } else {
    step_ = AccountDeletionStep::confirmReady;
    stopNewCodeWait();
  }
  emit changed();
}

void AccountDeletionSection::startNewCodeWait() {
  // Cancelling first leaves a single timer, so an earlier wait can't allow a new code too soon.
  newCodeTimer_.cancel();
  newCodeAllowed_ = false;
  newCodeTimer_ = services_->scheduler->callAfter(newCodeWait, [this] {
    // A wait that ends with no view attached grants nothing; attachView() starts a fresh one.
    if (!shown_) return;
    newCodeAllowed_ = true;
    emit changed();
  });
}

void AccountDeletionSection::stopNewCodeWait() {
  newCodeTimer_.cancel();
  newCodeAllowed_ = false;
  emit changed();
}

// Goes back to the explanation and forgets the challenge, token and code, so the next proceed()
// asks for a new challenge. The change signal comes last, from stopNewCodeWait(), when all fields
// agree.
void AccountDeletionSection::restartEmailStepUp() {
  step_ = AccountDeletionStep::explained;
  challengeId_.reset();
  dropClosureStepUpToken();
  code_.clear();
  stopNewCodeWait();
}

// Unlike restartEmailStepUp(), this keeps the challenge id and the running new-code wait, so the
// user can retype the code at once.
void AccountDeletionSection::reopenCode() {
  step_ = AccountDeletionStep::codeRequired;
  dropClosureStepUpToken();
  code_.clear();
  emit changed();
}

void AccountDeletionSection::dropClosureStepUpToken() { wipe(closureStepUpToken_); }

void AccountDeletionSection::show(const QString& key) {
  messageKey_ = key;
  emit changed();
}

void AccountDeletionSection::endRequest() {
  busy_ = false;
  emit changed();
}

}  // namespace zelvane
