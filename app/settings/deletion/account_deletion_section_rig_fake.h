// For tests: the account-deletion section over scripted services on virtual
// time. Each server call takes one second and answers the next scripted
// outcome (a value, a failure, or no answer within the request limit); the
// rig records what was sent, what the markers were asked and what the root
// was told.
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/settings/deletion/account_deletion_section.h"

namespace zelvane::testing {

// Stands in for the server, the markers and the root, so that a test can drive the section through
// a whole closure with no network and no real waiting. A test queues answers in the three scripts,
// calls the section, moves the virtual clock and then reads the public records. Server calls share
// one path: the callback logs what it was sent, then takes the next answer from its script. The
// callbacks point back at the rig, so the rig must outlive its sections and the requests still
// running.
inline constexpr char kDeletionUser[] = "0b7f5c0e-3d6a-4c51-9f1e-2a8b7c6d5e4f";
inline constexpr char kDeletionSessionToken[] = "z1.c2Vzc2lvbg.dG9rZW4";
inline constexpr char kDeletionStepUp[] = "hosted-step-up-access";

// No answer: the call still runs when the request limit ends the wait.
struct NoAnswer {};

// One scripted answer: a value, a failure, or none in time.
template <typename T>
struct Scripted {
  // The constructors are implicit on purpose: a test can push a plain answer, an exception pointer
  // or NoAnswer{} straight into a script.
  Scripted(T answer) : value(std::make_shared<T>(std::move(answer))) {}
  Scripted(std::exception_ptr refusal) : failure(std::move(refusal)) {}
  Scripted(NoAnswer) : hangs(true) {}
  std::shared_ptr<T> value;
  std::exception_ptr failure;
  bool hangs = false;
};

// The exception is stored as a pointer so that it can wait in a script until its call is made. The
// path is the same for each refusal; tests vary the status and the message.
inline std::exception_ptr apiRefusal(int status, const char* message) {
  return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/users/x/account-closure"));
}
// This failure carries no HTTP status, so the section cannot tell from it whether the server
// handled the request.
inline std::exception_ptr transportFailure() { return std::make_exception_ptr(std::runtime_error("connection reset")); }

inline AccountClosureStepUpChallenge emailChallenge(const char* id) { return {true, std::string(id)}; }
inline AccountClosureStepUpChallenge noCodeChallenge() { return {false, std::nullopt}; }

class AccountDeletionRig {
 public:
  // The pointer is kept, not the text, so the argument must outlive the rig; a string literal
  // does.
  explicit AccountDeletionRig(const char* language = "en") : language_(language) {}

  // The callbacks are coroutine lambdas that reach the rig through their own closure object. The
  // returned services must therefore live until a suspended call ends; the section's requests hold
  // them by shared pointer.
  AccountDeletionServices services() {
    AccountDeletionServices out;
    out.scheduler = &scheduler;
    out.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      ++bootstraps;
      Duration wait = std::chrono::seconds(0);
      // Five times the 120 s limit, so the section's own limit ends the wait first.
      if (bootstrapHangs) wait = std::chrono::seconds(600);
      co_await scheduler.sleepFor(wait);
      // Read after the wait, so a change made while the call is pending counts.
      if (!signedIn) co_return std::nullopt;
      co_return ZelvaneRuntimeSession(kDeletionUser, "session-1", "device-1", 1, "zelvane-api", kDeletionSessionToken,
                                      UtcInstant::fromMicroseconds(0), UtcInstant::fromMicroseconds(0));
    };
    out.resolveAccountDeletionStepUp = [this]() -> QCoro::Task<std::optional<std::string>> {
      co_await scheduler.sleepFor(std::chrono::seconds(0));
      // A copy: the task's promise moves from what it is given.
      std::optional<std::string> answer = stepUp;
      co_return answer;
    };
    out.createStepUpChallenge = [this](std::string session, std::string stepUpToken, std::string user,
                                       bool newCode) -> QCoro::Task<AccountClosureStepUpChallenge> {
      // Logged before the answer is awaited, so a refused or unanswered request is recorded too. A
      // new-code request reads "challenge new ok", a first one "challenge ok".
      sent.push_back(std::string("challenge") + (newCode ? " new" : "") + " " + check(session, stepUpToken, user));
      co_return co_await answer(&challenges);
    };
    out.verifyStepUpChallenge = [this](std::string challengeId, std::string code, std::string session,
                                       std::string stepUpToken,
                                       std::string user) -> QCoro::Task<AccountClosureStepUpToken> {
      sent.push_back("verify " + challengeId + " " + code + " " + check(session, stepUpToken, user));
      co_return co_await answer(&verifications);
    };
    out.closeOwnAccount = [this](std::string key, std::string session, std::string stepUpToken,
                                 std::optional<std::string> closureToken,
                                 std::string user) -> QCoro::Task<AccountClosureReceipt> {
      // A dash marks a closure without a step-up token, as in "close receipt-key-1 - ok".
      sent.push_back("close " + key + " " + closureToken.value_or("-") + " " + check(session, stepUpToken, user));
      co_return co_await answer(&closures);
    };
    out.closureReceiptKeyForSend = [this](std::string user) -> QCoro::Task<std::string> {
      // The key is a constant: the record proves how often and for whom a key was asked, not that
      // the markers keep it.
      keysHandedOut.push_back(user);
      co_return "receipt-key-1";
    };
    out.askClosure = [this](std::string user) -> QCoro::Task<AccountClosureAnswer> {
      asked.push_back(user);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return markerAnswer;
    };
    out.markClosureTold = [this](std::string user) -> QCoro::Task<void> {
      told.push_back(user);
      co_return;
    };
    out.purgeLocalAccountAfterDeletion = [this](std::string user) -> QCoro::Task<void> {
      // Recorded before the wait and the possible throw, so a failed purge still counts as
      // attempted.
      purged.push_back(user);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (purgeFails) throw std::logic_error("store locked");
    };
    out.handleSignOut = [this]() -> QCoro::Task<void> {
      ++signOuts;
      co_return;
    };
    out.showClosureOutcomeOffScreen = [this](std::string user, QString text) -> QCoro::Task<bool> {
      // Recorded whether or not the root shows the text; offScreenShows decides just the returned
      // answer.
      offScreen.push_back(user + " " + text.toStdString());
      co_return offScreenShows;
    };
    return out;
  }

  std::unique_ptr<AccountDeletionSection> makeSection() {
    return std::make_unique<AccountDeletionSection>(services(), ZelvaneLocale(QString::fromLatin1(language_)));
  }

  // Runs the work that is due now without moving the clock.
  void settle() { scheduler.advanceBy(std::chrono::seconds(0)); }
  // Runs every request to its end (the new-code wait does not fire unless it falls within).
  void runFor(std::chrono::seconds duration) { scheduler.advanceBy(duration); }

  VirtualScheduler scheduler;
  bool signedIn = true;
  bool bootstrapHangs = false;
  std::optional<std::string> stepUp = std::string(kDeletionStepUp);
  std::deque<Scripted<AccountClosureStepUpChallenge>> challenges;
  std::deque<Scripted<AccountClosureStepUpToken>> verifications;
  std::deque<Scripted<AccountClosureReceipt>> closures;
  AccountClosureAnswer markerAnswer = AccountClosureAnswer::notRecorded;
  bool purgeFails = false;
  bool offScreenShows = true;

  int bootstraps = 0;
  int signOuts = 0;
  std::vector<std::string> sent;
  std::vector<std::string> keysHandedOut;
  std::vector<std::string> asked;
  std::vector<std::string> told;
  std::vector<std::string> purged;
  std::vector<std::string> offScreen;

 private:
  // "ok" when the call carried the session, the step-up token and the user.
  static std::string check(const std::string& session, const std::string& stepUpToken, const std::string& user) {
    return session == kDeletionSessionToken && stepUpToken == kDeletionStepUp && user == kDeletionUser ? "ok" : "wrong";
  }

  template <typename T>
  QCoro::Task<T> answer(std::deque<Scripted<T>>* script) {
    // Thrown inside the task, so an unscripted call reaches the section as a failed request
    // instead of stopping the test at this point.
    if (script->empty()) throw std::logic_error("nothing scripted");
    // Taken out before the first wait, so answers go to calls in the order they were made, even
    // when an earlier call is still hanging.
    Scripted<T> next = std::move(script->front());
    script->pop_front();
    if (next.hangs) {
      // A test that runs for 125 s sees the request limit fire at 120 s and never gets to the
      // throw below.
      co_await scheduler.sleepFor(std::chrono::seconds(600));
      throw std::logic_error("answered too late");
    }
    co_await scheduler.sleepFor(std::chrono::seconds(1));
    if (next.failure) std::rethrow_exception(next.failure);
    co_return *next.value;
  }

  const char* language_;
};

}  // namespace zelvane::testing
