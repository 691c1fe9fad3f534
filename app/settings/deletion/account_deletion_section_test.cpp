// The account-deletion section over scripted services on virtual time: the
// step-up and its new-code wait, the lost closure answers the markers settle,
// the server's refusals and their texts, the step corrections, and Finish
// with the section shown and gone.
#include "app/settings/deletion/account_deletion_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/deletion/account_deletion_rules.h"
#include "app/settings/deletion/account_deletion_section_rig_fake.h"
#include "tests/support/debug_lines.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::AccountDeletionRig;
using testing::apiRefusal;
using testing::emailChallenge;
using testing::kDeletionUser;
using testing::NoAnswer;
using testing::noCodeChallenge;
using testing::transportFailure;

// Exercises the section through its public methods and judges it by three things: the requests it
// sent, the state its view would bind to, and what the root and the markers were told. Most cases
// first reach a step with a scripted challenge, queue the answers for the next request, start it
// and then advance the virtual clock. Nothing completes by itself, so answers must be queued
// before the clock moves, and each runFor must cover the calls expected, at one second apiece. The
// last test checks the failure-text rules directly, without a section.
const std::string kUser = kDeletionUser;

// The helpers use fatal assertions, which leave the helper but not the calling test; after such a
// failure the test goes on from a wrong step.
class AccountDeletionSectionTest : public ::testing::Test {
 protected:
  // Opens the section and continues to the step the first challenge gives.
  void reachStep(AccountClosureStepUpChallenge challenge) {
    rig.challenges.push_back(challenge);
    section->open();
    section->proceed();
    // The challenge is answered after 1 s, so this returns 1 s after it was applied. Tests that
    // measure the new-code wait count from there.
    rig.runFor(2s);
    ASSERT_FALSE(section->busy());
  }
  void reachCodeStep(const char* challengeId = "ch-1") {
    reachStep(emailChallenge(challengeId));
    ASSERT_EQ(section->step(), AccountDeletionStep::codeRequired);
  }
  // Does not move the clock: the request is pending on return, and the caller still has to run it.
  void confirmWithCode(const char* code) {
    section->setCode(QString::fromLatin1(code));
    section->confirm();
  }

  // Declared before the section, because the section is built from it and holds pointers to it;
  // members are destroyed in reverse order, so the section goes first.
  AccountDeletionRig rig;
  std::unique_ptr<AccountDeletionSection> section = rig.makeSection();
};

// Requests outside their step, or while another one runs, are dropped and not queued. One
// challenge is scripted and one line is expected, so a second proceed that got through would show
// in the record.
TEST_F(AccountDeletionSectionTest, OpensTheExplanationAndContinuesToTheStepTheServerAsksFor) {
  EXPECT_EQ(section->stepName(), "entry");
  section->proceed();  // not in the explanation yet
  rig.runFor(5s);
  EXPECT_TRUE(rig.sent.empty());

  section->open();
  EXPECT_EQ(section->stepName(), "explained");
  rig.challenges.push_back(noCodeChallenge());
  section->proceed();
  EXPECT_TRUE(section->busy());
  section->proceed();  // one request at a time
  rig.runFor(2s);
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"challenge ok"}));
  EXPECT_EQ(section->stepName(), "confirmReady");
  EXPECT_FALSE(section->busy());
  // The closing user is remembered from the first request; later marker questions depend on it
  // when the session is gone.
  EXPECT_EQ(section->closingUserId(), kUser);
}

// With the start at 0 s, the first challenge is applied at 1 s and the button opens at 61 s. The
// second is asked for at 61 s and applied at 62 s, so the button opens again at 122 s.
TEST_F(AccountDeletionSectionTest, NewCodeWaitsSixtySecondsAfterEachChallengeThatAsksForACode) {
  reachCodeStep("ch-1");
  EXPECT_FALSE(section->newCodeAllowed());
  section->requestNewCode();  // not allowed yet
  // The helper ended at 2 s, so this stops at 60 s, one second short of the opening.
  rig.runFor(58s);            // 59 s since the challenge was applied
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_FALSE(section->newCodeAllowed());
  rig.runFor(1s);
  EXPECT_TRUE(section->newCodeAllowed());

  // A half-typed code is entered so that the check below can show it is cleared once the challenge
  // id changes.
  section->setCode("12AB");
  rig.challenges.push_back(emailChallenge("ch-2"));
  section->requestNewCode();
  EXPECT_TRUE(section->busy());  // the button is off while the request runs
  rig.runFor(1s);
  EXPECT_FALSE(section->newCodeAllowed());
  EXPECT_EQ(rig.sent.back(), "challenge new ok");
  EXPECT_EQ(section->challengeId(), "ch-2");
  EXPECT_EQ(section->code(), "");
  EXPECT_EQ(section->message(), "We are sending you a new code by email. The previous code no longer works.");
  // The wait restarted with the new challenge: 59 s later still closed.
  rig.runFor(59s);
  EXPECT_FALSE(section->newCodeAllowed());
  rig.runFor(1s);
  EXPECT_TRUE(section->newCodeAllowed());
}

// The id decides whether the typed code is still usable. With an unchanged id the code in the
// owner's mailbox still fits, so clearing the field or announcing a new code would mislead.
TEST_F(AccountDeletionSectionTest, ANewChallengeWithTheSameIdKeepsTheCodeAndShowsNoMessage) {
  reachCodeStep("ch-1");
  rig.runFor(60s);
  section->setCode("55XY");
  rig.challenges.push_back(emailChallenge("ch-1"));
  section->requestNewCode();
  rig.runFor(1s);
  EXPECT_EQ(section->code(), "55XY");
  EXPECT_EQ(section->messageKey(), "");
  EXPECT_FALSE(section->newCodeAllowed());  // the wait still restarts
}

TEST_F(AccountDeletionSectionTest, DeletePermanentlySendsNothingWithoutACodeOrAChallenge) {
  reachCodeStep("ch-1");
  // Spaces alone are trimmed to an empty code, so no verification goes out and the challenge stays
  // the one request sent.
  confirmWithCode("   ");
  rig.runFor(5s);
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_FALSE(section->busy());

  // A code step whose challenge carries no id.
  AccountDeletionRig bare;
  auto other = bare.makeSection();
  // The server asks for a code but gives no id to verify it against. The step is shown all the
  // same, and a filled-in code must not start a request.
  bare.challenges.push_back(AccountClosureStepUpChallenge{true, std::nullopt});
  other->open();
  other->proceed();
  bare.runFor(2s);
  ASSERT_EQ(other->step(), AccountDeletionStep::codeRequired);
  other->setCode("123456");
  other->confirm();
  bare.runFor(5s);
  EXPECT_EQ(bare.sent.size(), 1u);
}

// Verification, closure and purge take one second each, so the outcome stands after 3 s of the 5 s
// run. The token returned by the first call must appear in the second.
TEST_F(AccountDeletionSectionTest, VerifiesTheTrimmedCodeThenClosesWithTheReceiptKeyAndTheClosureToken) {
  reachCodeStep("ch-1");
  rig.verifications.push_back(AccountClosureStepUpToken{"closure-token"});
  // A true receipt gives the text about deletion completing later; a false one gives "Your account
  // has been closed."
  rig.closures.push_back(AccountClosureReceipt{true});
  confirmWithCode("  AB12CD ");
  rig.runFor(5s);
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"challenge ok", "verify ch-1 AB12CD ok",
                                                "close receipt-key-1 closure-token ok"}));
  EXPECT_EQ(rig.keysHandedOut, (std::vector<std::string>{kUser}));
  EXPECT_EQ(rig.purged, (std::vector<std::string>{kUser}));
  EXPECT_TRUE(section->outcomeShown());
  EXPECT_EQ(section->outcomeText(),
            "Your request is recorded and access has ended. Deletion completes later: until then, the content of your "
            "vault stays encrypted.");
  EXPECT_TRUE(section->busy());  // busy through Finish
  // Showing the dialog is not enough: the closure counts as told, and the user is signed out, once
  // the dialog is closed. Otherwise an outcome nobody saw would be marked as seen.
  EXPECT_TRUE(rig.told.empty());
  EXPECT_EQ(rig.signOuts, 0);

  section->closeOutcome();
  // Closing the dialog starts a task that marks the closure and signs out; settle lets it run
  // without passing time.
  rig.settle();
  EXPECT_FALSE(section->outcomeShown());
  EXPECT_EQ(rig.told, (std::vector<std::string>{kUser}));
  EXPECT_EQ(rig.signOuts, 1);
  // A receipt is proof enough, so the markers are left alone.
  EXPECT_TRUE(rig.asked.empty());
}

TEST_F(AccountDeletionSectionTest, ConfirmReadySendsNoClosureTokenAndADoneReceiptSaysClosed) {
  reachStep(noCodeChallenge());
  rig.closures.push_back(AccountClosureReceipt{false});
  section->confirm();
  rig.runFor(5s);
  // With no code asked for, the closure goes out directly and the dash shows that no closure token
  // was sent.
  EXPECT_EQ(rig.sent.back(), "close receipt-key-1 - ok");
  EXPECT_EQ(section->outcomeText(), "Your account has been closed.");
}

// A failed closure request: what the markers answer and what the section shows.
struct LostAnswerCase {
  const char* name;
  bool noAnswer;  // the 120 s limit ends the wait
  // Null when noAnswer is set, since the script then gets NoAnswer instead.
  std::exception_ptr failure;
  AccountClosureAnswer markers;
  const char* shown;  // the message key, or empty when the run finished
  // False for the refusals that settle the matter themselves, where asking the markers would be
  // pointless.
  bool asked;
};

// The closure request was sent in each case here, so a failure alone does not prove that the
// account is still open. A recorded answer from the markers finishes the closure; otherwise the
// status and the answer together choose the message.
TEST_F(AccountDeletionSectionTest, ALostClosureAnswerIsSettledByTheMarkers) {
  // A 400 with "not recorded" is a plain failure, but with "unknown" the outcome stays open. The
  // two 409 cases set the markers to recorded on purpose: if the section asked them, it would
  // finish the closure instead of showing the refusal.
  const std::vector<LostAnswerCase> cases = {
      {"time-out, not recorded", true, nullptr, AccountClosureAnswer::notRecorded, "accountDeletionOutcomeUnknown",
       true},
      {"time-out, unknown", true, nullptr, AccountClosureAnswer::unknown, "accountDeletionOutcomeUnknown", true},
      {"time-out, recorded", true, nullptr, AccountClosureAnswer::recorded, "", true},
      {"dropped connection, not recorded", false, transportFailure(), AccountClosureAnswer::notRecorded,
       "accountDeletionOutcomeUnknown", true},
      {"server error after recording", false, apiRefusal(502, "bad gateway"), AccountClosureAnswer::recorded, "", true},
      {"400, not recorded", false, apiRefusal(400, "invalid body"), AccountClosureAnswer::notRecorded,
       "accountDeletionFailed", true},
      {"400, unknown", false, apiRefusal(400, "invalid body"), AccountClosureAnswer::unknown,
       "accountDeletionOutcomeUnknown", true},
      // Below 500 the server refused the closure; from 500 on it may have
      // recorded it before its answer was lost.
      {"499, not recorded", false, apiRefusal(499, "client closed request"), AccountClosureAnswer::notRecorded,
       "accountDeletionFailed", true},
      {"500, not recorded", false, apiRefusal(500, "internal error"), AccountClosureAnswer::notRecorded,
       "accountDeletionOutcomeUnknown", true},
      {"502, not recorded", false, apiRefusal(502, "bad gateway"), AccountClosureAnswer::notRecorded,
       "accountDeletionOutcomeUnknown", true},
      {"503, not recorded", false, apiRefusal(503, "unavailable"), AccountClosureAnswer::notRecorded,
       "accountDeletionOutcomeUnknown", true},
      {"504, not recorded", false, apiRefusal(504, "gateway timeout"), AccountClosureAnswer::notRecorded,
       "accountDeletionOutcomeUnknown", true},
      {"delivery started", false, apiRefusal(409, " account_closure_delivery_evidence "),
       AccountClosureAnswer::recorded, "accountDeletionDeliveryStarted", false},
      {"death flow open", false, apiRefusal(409, "account_closure_death_flow_open"), AccountClosureAnswer::recorded,
       "accountDeletionConfirmPresenceFirst", false},
  };
  for (const LostAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig, so records and scripts do not leak from one case into the next.
    AccountDeletionRig local;
    auto shown = local.makeSection();
    local.challenges.push_back(noCodeChallenge());
    shown->open();
    shown->proceed();
    local.runFor(2s);
    if (c.noAnswer) {
      local.closures.push_back(NoAnswer{});
    } else {
      local.closures.push_back(c.failure);
    }
    local.markerAnswer = c.markers;
    shown->confirm();
    // Long enough for the slowest path: 120 s until the limit, 1 s for the markers and 1 s for the
    // purge, 122 s in all.
    local.runFor(125s);
    EXPECT_EQ(local.asked.size(), c.asked ? 1u : 0u);
    if (std::string(c.shown).empty()) {
      EXPECT_TRUE(shown->outcomeShown());
      // This text differs from both receipt texts, because the markers say that a closure was
      // recorded but not how far it went.
      EXPECT_EQ(shown->outcomeText(), "This account is being closed: access is no longer available.");
      EXPECT_EQ(local.purged, (std::vector<std::string>{kUser}));
    } else {
      EXPECT_EQ(shown->messageKey(), c.shown);
      EXPECT_FALSE(shown->outcomeShown());
      EXPECT_FALSE(shown->busy());
      EXPECT_TRUE(local.purged.empty());
      // The step survives the failure, so the owner can press Delete permanently again without a
      // new challenge.
      EXPECT_EQ(shown->step(), AccountDeletionStep::confirmReady);
    }
  }
}

// After a lost answer the key must come from the markers again and not be made up by the section,
// so that both requests can carry the same one. The first call is still hanging while the second
// attempt succeeds.
TEST_F(AccountDeletionSectionTest, TheSameReceiptKeyIsAskedForAgainOnTheNextAttempt) {
  reachStep(noCodeChallenge());
  rig.closures.push_back(NoAnswer{});
  rig.closures.push_back(AccountClosureReceipt{false});
  section->confirm();
  rig.runFor(125s);
  EXPECT_EQ(section->message(),
            "The outcome of the request could not be checked. Check your connection and try again.");
  section->confirm();
  rig.runFor(5s);
  EXPECT_EQ(rig.keysHandedOut, (std::vector<std::string>{kUser, kUser}));
  EXPECT_TRUE(section->outcomeShown());
}

// The same refusal is corrected in two ways, depending on whether a closure token is held. Before
// verification the challenge is still good and just the typed code is cleared; afterwards the
// token itself was refused, so challenge and token are dropped and the owner starts again from the
// explanation.
TEST_F(AccountDeletionSectionTest, AWrongCodeBeforeVerificationKeepsTheCodeStepAfterItRestartsTheStepUp) {
  reachCodeStep("ch-1");
  rig.verifications.push_back(apiRefusal(403, "closure_code_invalid"));
  confirmWithCode("WRONG1");
  rig.runFor(5s);
  EXPECT_EQ(section->step(), AccountDeletionStep::codeRequired);
  EXPECT_EQ(section->code(), "");
  EXPECT_EQ(section->challengeId(), "ch-1");
  EXPECT_EQ(section->message(), "Wrong or expired code.");
  EXPECT_TRUE(rig.asked.empty());

  // A verified code whose closure the server then refuses as invalid.
  rig.verifications.push_back(AccountClosureStepUpToken{"closure-token"});
  rig.closures.push_back(apiRefusal(403, "closure_code_invalid"));
  confirmWithCode("RIGHT1");
  rig.runFor(5s);
  EXPECT_EQ(section->step(), AccountDeletionStep::explained);
  EXPECT_FALSE(section->challengeId().has_value());
  EXPECT_FALSE(section->holdsClosureStepUpToken());
  EXPECT_FALSE(section->newCodeAllowed());
  EXPECT_EQ(section->message(), "Wrong or expired code.");
}

// A death-flow refusal says nothing against the code, so the token is kept for the retry. One
// verification is scripted, and the record shows two closures after a single verify.
TEST_F(AccountDeletionSectionTest, AKeptClosureTokenIsReusedWithoutASecondVerification) {
  reachCodeStep("ch-1");
  rig.verifications.push_back(AccountClosureStepUpToken{"closure-token"});
  rig.closures.push_back(apiRefusal(409, "account_closure_death_flow_open"));
  rig.closures.push_back(AccountClosureReceipt{false});
  confirmWithCode("AB12CD");
  rig.runFor(5s);
  EXPECT_EQ(section->step(), AccountDeletionStep::codeRequired);
  EXPECT_TRUE(section->holdsClosureStepUpToken());
  section->confirm();
  rig.runFor(5s);
  EXPECT_EQ(rig.sent,
            (std::vector<std::string>{"challenge ok", "verify ch-1 AB12CD ok", "close receipt-key-1 closure-token ok",
                                      "close receipt-key-1 closure-token ok"}));
}

// The code step's corrections after a failure of Delete permanently.
TEST_F(AccountDeletionSectionTest, CodeStepFailuresWithoutATokenRestartOrKeepTheStep) {
  struct Case {
    const char* name;
    std::exception_ptr verifyFailure;
    AccountDeletionStep after;
    const char* message;
  };
  // Lost step-ups, server errors and dropped connections go back to the explanation, while a
  // definite refusal such as 429 leaves the code step usable. A 503 reads as a plain failure here,
  // unlike in the lost-answer table, because verification failed before any closure was sent.
  const std::vector<Case> cases = {
      {"step-up expired", apiRefusal(403, "step_up_required"), AccountDeletionStep::explained,
       "accountDeletionSignInFirst"},
      {"MFA required", apiRefusal(403, "MFA required"), AccountDeletionStep::explained, "accountDeletionSignInFirst"},
      {"server error", apiRefusal(503, "unavailable"), AccountDeletionStep::explained, "accountDeletionFailed"},
      {"no connection", transportFailure(), AccountDeletionStep::explained, "accountDeletionFailed"},
      {"a definite refusal", apiRefusal(429, "slow down"), AccountDeletionStep::codeRequired, "accountDeletionFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountDeletionRig local;
    auto shown = local.makeSection();
    local.challenges.push_back(emailChallenge("ch-1"));
    shown->open();
    shown->proceed();
    local.runFor(2s);
    local.verifications.push_back(c.verifyFailure);
    shown->setCode("AB12CD");
    shown->confirm();
    local.runFor(5s);
    EXPECT_EQ(shown->step(), c.after);
    EXPECT_EQ(shown->messageKey(), c.message);
    EXPECT_FALSE(shown->busy());
    // The closure request was never sent, so a "not recorded" answer keeps the failure text.
    EXPECT_EQ(local.sent.size(), 2u);
  }
}

// Unlike a refused verification, even a definite 400 restarts the step-up here. The markers are
// asked first, since the closing user is known.
TEST_F(AccountDeletionSectionTest, AFailedNewCodeRestartsTheStepUp) {
  reachCodeStep("ch-1");
  // Without this the wait would still be running and requestNewCode would do nothing.
  rig.runFor(60s);
  rig.challenges.push_back(apiRefusal(400, "bad"));
  section->requestNewCode();
  rig.runFor(5s);
  EXPECT_EQ(section->step(), AccountDeletionStep::explained);
  EXPECT_EQ(section->messageKey(), "accountDeletionFailed");
  EXPECT_EQ(rig.asked, (std::vector<std::string>{kUser}));
}

// This refusal can come as early as Continue, for instance when an earlier attempt got through. It
// already states that the closure exists, so the section goes straight to the purge and the
// outcome.
TEST_F(AccountDeletionSectionTest, AClosureInProgressFinishesWithoutAskingTheMarkers) {
  rig.challenges.push_back(apiRefusal(403, "account_closure_in_progress"));
  section->open();
  section->proceed();
  rig.runFor(5s);
  EXPECT_TRUE(rig.asked.empty());
  EXPECT_TRUE(section->outcomeShown());
  EXPECT_EQ(section->outcomeText(), "This account is being closed: access is no longer available.");
  EXPECT_EQ(rig.purged, (std::vector<std::string>{kUser}));
}

// Three stages on one section: no user known, then a user known but no step-up, then no session
// but a remembered user. The step stays on the explanation between them, so proceed can be called
// again without open.
TEST_F(AccountDeletionSectionTest, WithoutCredentialsTheOwnerIsAskedToSignInAgain) {
  // No session and no closing user known: nothing to ask the markers.
  rig.signedIn = false;
  section->open();
  section->proceed();
  rig.runFor(5s);
  EXPECT_TRUE(rig.asked.empty());
  EXPECT_EQ(section->message(), "To delete the account, sign out and sign in again, then retry.");
  EXPECT_FALSE(section->busy());

  // A session without a step-up: the closing user is known and asked for.
  rig.signedIn = true;
  // A blank token counts as none. The session was found first, though, and that is how the closing
  // user becomes known.
  rig.stepUp = std::string("  ");
  section->proceed();
  rig.runFor(5s);
  EXPECT_EQ(rig.asked, (std::vector<std::string>{kUser}));
  EXPECT_EQ(section->messageKey(), "accountDeletionSignInFirst");

  // The session went; the markers say the closure was recorded: finished.
  rig.signedIn = false;
  rig.markerAnswer = AccountClosureAnswer::recorded;
  // There is no session now, so the question to the markers rests on the user remembered from the
  // previous stage. Without it a recorded closure would end in a request to sign in again.
  section->proceed();
  rig.runFor(5s);
  EXPECT_TRUE(section->outcomeShown());
  EXPECT_EQ(section->outcomeText(), "This account is being closed: access is no longer available.");
  // Neither a challenge nor a closure was sent in any of the three stages.
  EXPECT_TRUE(rig.sent.empty());
}

// Checks both sides of the limit: busy at 119 s, ended at 120 s. Running out of time is reported
// as a failure, not as missing credentials, so the message is not the one about signing in.
TEST_F(AccountDeletionSectionTest, ACredentialWaitIsLimitedTo120Seconds) {
  rig.bootstrapHangs = true;
  section->open();
  section->proceed();
  rig.runFor(119s);
  EXPECT_TRUE(section->busy());
  rig.runFor(1s);
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(section->messageKey(), "accountDeletionFailed");
  EXPECT_TRUE(rig.asked.empty());  // no closing user known yet
}

// The server has already recorded the closure, so a local cleanup error must not hide the outcome
// or block the sign-out.
TEST_F(AccountDeletionSectionTest, AFailedLocalPurgeIsLoggedAndTheOutcomeStillShown) {
  reachStep(noCodeChallenge());
  rig.purgeFails = true;
  rig.closures.push_back(AccountClosureReceipt{false});
  DebugLines lines;
  section->confirm();
  rig.runFor(5s);
  EXPECT_TRUE(section->outcomeShown());
  // The log line names the kind of exception and leaves out its text, "store locked". The whole
  // list is compared, so an extra line fails the test as well.
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{
                "Account deletion: the local cleanup failed after the closure was recorded (logic_error)."}));
  section->closeOutcome();
  rig.settle();
  EXPECT_EQ(rig.signOuts, 1);
}

TEST_F(AccountDeletionSectionTest, ASectionGoneBeforeFinishHandsTheOutcomeToTheRoot) {
  for (const bool rootShows : {true, false}) {
    SCOPED_TRACE(rootShows ? "shown by the root" : "not shown");
    AccountDeletionRig local;
    auto shown = local.makeSection();
    local.challenges.push_back(noCodeChallenge());
    shown->open();
    shown->proceed();
    local.runFor(2s);
    local.closures.push_back(AccountClosureReceipt{true});
    local.offScreenShows = rootShows;
    shown->confirm();
    // Destroyed before the clock moves, so the closure call is still pending. The request goes on
    // without the section because it holds the services itself.
    shown.reset();  // the profile page went while the request runs
    local.runFor(5s);
    EXPECT_EQ(local.purged, (std::vector<std::string>{kUser}));
    EXPECT_EQ(local.offScreen,
              (std::vector<std::string>{kUser + " Your request is recorded and access has ended. Deletion completes "
                                                "later: until then, the content of your vault stays encrypted."}));
    // The closure is marked as told just when the root reports that it showed the text. If it did
    // not, the mark is left unset, so the outcome does not pass for seen.
    EXPECT_EQ(local.told, rootShows ? std::vector<std::string>{kUser} : std::vector<std::string>{});
    // On this path the section's code does not call the sign-out callback, whichever way the root
    // answers.
    EXPECT_EQ(local.signOuts, 0);
  }
}

// No view was ever attached here; a section counts as shown from the start, so the detach alone
// hides it. The new-code wait stops with it, which is why 60 s later the button is still closed.
TEST_F(AccountDeletionSectionTest, ADetachedViewIsNotUpdatedButFinishStillReports) {
  reachCodeStep("ch-1");
  section->detachView();
  rig.runFor(60s);
  EXPECT_FALSE(section->newCodeAllowed());
  rig.verifications.push_back(AccountClosureStepUpToken{"closure-token"});
  rig.closures.push_back(AccountClosureReceipt{false});
  // A request can still be started while no view shows, and its outcome must go to the root
  // because no dialog could display it.
  confirmWithCode("AB12CD");
  rig.runFor(5s);
  EXPECT_FALSE(section->outcomeShown());
  EXPECT_EQ(rig.offScreen.size(), 1u);
}

TEST_F(AccountDeletionSectionTest, AViewMadeAfreshShowsTheResultsAndAResultWhileNoneShowsEndsTheRequest) {
  // The page makes the section's view afresh at each visit: the first view
  // goes, the next one comes.
  section->attachView();
  section->detachView();
  section->attachView();
  reachCodeStep("ch-1");

  // The view goes while a new code is asked: the request still ends, the step stays.
  rig.runFor(60s);
  ASSERT_TRUE(section->newCodeAllowed());
  rig.challenges.push_back(emailChallenge("ch-2"));
  section->requestNewCode();
  // Detached after the request was sent but before its answer at 1 s. Busy must clear or the
  // section would stay locked on the next visit, yet the new id and its message are not applied.
  section->detachView();
  rig.runFor(2s);
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(section->challengeId(), std::optional<std::string>("ch-1"));
  EXPECT_TRUE(section->message().isEmpty());
  // Back on the page: the new-code wait starts again.
  section->attachView();
  // The wait runs its full 60 s from the moment the view returns, not from the last challenge.
  EXPECT_FALSE(section->newCodeAllowed());
  rig.runFor(60s);
  EXPECT_TRUE(section->newCodeAllowed());
}

TEST_F(AccountDeletionSectionTest, AnOutcomeWhoseViewGoesBeforeItsOkIsToldByTheRoot) {
  // Counts one view, so the single detach below leaves none and triggers the handover.
  section->attachView();
  reachCodeStep("ch-1");
  rig.verifications.push_back(AccountClosureStepUpToken{"closure-token"});
  rig.closures.push_back(AccountClosureReceipt{false});
  confirmWithCode("AB12CD");
  rig.runFor(5s);
  ASSERT_TRUE(section->outcomeShown());
  EXPECT_TRUE(rig.offScreen.empty());
  section->detachView();
  rig.runFor(1s);
  // The dialog state is cleared as the outcome passes to the root; that is what keeps the
  // section's later destruction from telling it again.
  EXPECT_FALSE(section->outcomeShown());
  EXPECT_EQ(rig.offScreen, (std::vector<std::string>{kUser + " Your account has been closed."}));
  // The root answered that it showed the text, so the closure is marked as told although
  // closeOutcome was never called.
  EXPECT_EQ(rig.told, (std::vector<std::string>{kUser}));
  // The section going afterwards tells nothing twice.
  section.reset();
  rig.runFor(1s);
  EXPECT_EQ(rig.offScreen.size(), 1u);
}

// Status and message must match together: the delivery text needs a 409, and a 403 with the same
// message falls back to the general failure. Surrounding white space is ignored but letter case is
// not, so "mfa required" is not recognised. A failure without a status, or none at all, also gives
// the general text.
TEST(AccountDeletionRulesTest, FailureTextsFollowTheStatusAndTheTrimmedMessage) {
  struct Case {
    std::exception_ptr failure;
    const char* key;
  };
  const std::vector<Case> cases = {
      {apiRefusal(409, "account_closure_death_flow_open"), "accountDeletionConfirmPresenceFirst"},
      {apiRefusal(409, "\taccount_closure_delivery_evidence\n"), "accountDeletionDeliveryStarted"},
      {apiRefusal(403, "account_closure_delivery_evidence"), "accountDeletionFailed"},
      {apiRefusal(403, "closure_code_invalid"), "accountDeletionCodeInvalid"},
      {apiRefusal(400, "closure_code_invalid"), "accountDeletionFailed"},
      {apiRefusal(403, "MFA required"), "accountDeletionSignInFirst"},
      {apiRefusal(403, "step_up_required "), "accountDeletionSignInFirst"},
      {apiRefusal(403, "mfa required"), "accountDeletionFailed"},
      {transportFailure(), "accountDeletionFailed"},
      {nullptr, "accountDeletionFailed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accountDeletionFailureKey(accountDeletionFailureTextOf(c.failure)), c.key) << c.key;
  }
  // In both calls the failure key passed in comes back unchanged, for noKey even with the flag set
  // to true.
  EXPECT_EQ(accountDeletionKeyAfterAsk(AccountClosureAnswer::notRecorded, false, "accountDeletionFailed"),
            "accountDeletionFailed");
  EXPECT_EQ(accountDeletionKeyAfterAsk(AccountClosureAnswer::noKey, true, "accountDeletionFailed"),
            "accountDeletionFailed");
}

}  // namespace
}  // namespace zelvane
