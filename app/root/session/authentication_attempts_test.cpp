/*
 * Tests the attempt check in its answering and throwing forms, and the wait that repeats the check
 * once an operation has ended. Each case gets a fresh rig, whose scheduler the test moves by hand,
 * so that a generation change can fall at a chosen moment while an operation is running.
 */
#include "app/root/session/authentication_attempts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::RootStateRig;

// Each case departs from a current attempt in one condition, and both forms of the check must
// agree on the outcome.
TEST(AuthenticationAttempts, AreCurrentOnlyWithTheirGenerationThePresentableWindowAndALivePairingIntent) {
  struct Case {
    std::string name;
    int generationOffset;  // added to the current generation
    bool presentable;
    std::optional<int> intentSecondsLeft;  // a shared pairing intent of the checked generation
    bool otherGenerationIntent;
    bool current;
  };
  const std::vector<Case> cases = {
      {"current", 0, true, std::nullopt, false, true},
      {"older generation", -1, true, std::nullopt, false, false},
      {"same generation, not presentable", 0, false, std::nullopt, false, false},
      {"intent still running", 0, true, 5, false, true},
      {"intent at its deadline", 0, true, 0, false, false},
      {"intent past its deadline", 0, true, -1, false, false},
      {"expired intent of another generation", 0, true, -1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    rig.root->advanceAuthenticationGeneration();
    rig.admissionPresentable = c.presentable;
    const std::int64_t checked = rig.root->authenticationGeneration() + c.generationOffset;
    if (c.intentSecondsLeft) {
      // The deadline is set relative to the rig's time. An offset of 0 puts it exactly at now,
      // which the strict comparison counts as run out; 5 leaves it ahead and -1 behind.
      rig.root->context().sharedPairingIntentDeadline = rig.now() + seconds(*c.intentSecondsLeft);
      // Adding 7 merely gives a generation other than the checked one. The deadline of a second
      // ago then belongs to another attempt and is ignored, so this case stays current.
      rig.root->context().sharedPairingGeneration = c.otherGenerationIntent ? checked + 7 : checked;
    }
    EXPECT_EQ(isCurrentAuthenticationAttempt(rig.root->context(), checked), c.current);
    if (c.current) {
      EXPECT_NO_THROW(requireCurrentAuthenticationAttempt(rig.root->context(), checked));
    } else {
      EXPECT_THROW(requireCurrentAuthenticationAttempt(rig.root->context(), checked),
                   ZelvaneAuthenticationAttemptInvalidatedException);
    }
  }
}

TEST(AuthenticationAttempts, NoAttemptIsCurrentWithoutAnAdmission) {
  RootStateRig rig;
  // With an empty function there is nothing to ask, and the check refuses even though the
  // generation is the current one.
  rig.root->setAdmissionPresentable(nullptr);
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root->context(), rig.root->authenticationGeneration()));
}

// The exception is thrown after the wait inside the coroutine, so it is kept in the task and
// reaches whoever awaits it, not the caller that created the task.
QCoro::Task<int> failingAfter(Scheduler& scheduler, seconds delay) {
  co_await scheduler.sleepFor(delay);
  throw StateError("operation failed");
}

QCoro::Task<int> answeringAfter(Scheduler& scheduler, seconds delay) {
  co_await scheduler.sleepFor(delay);
  co_return 7;
}

TEST(AuthenticationAttempts, TheAwaitingFormReportsAnInvalidatedAttemptOverTheOperationsOwnFailure) {
  struct Case {
    std::string name;
    bool operationFails;
    bool signOutMeanwhile;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"answer, attempt current", false, false, "7"},
      {"answer, attempt replaced", false, true, "ZelvaneAuthenticationAttemptInvalidatedException"},
      {"failure, attempt current", true, false, "Bad state: operation failed"},
      {"failure, attempt replaced", true, true, "ZelvaneAuthenticationAttemptInvalidatedException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootStateRig rig;
    auto operation =
        c.operationFails ? failingAfter(rig.scheduler, seconds(4)) : answeringAfter(rig.scheduler, seconds(4));
    // The generation is read here, before any sign-out, and the operation is still waiting out its
    // four seconds.
    auto outcome = observe(awaitCurrentAuthenticationAttempt(
        &rig.root->context(), rig.root->context().alive, std::move(operation), rig.root->authenticationGeneration()));
    // Two of the four seconds pass, so a generation change on the next line falls in the middle of
    // the operation. The check after the wait then finds the old generation and replaces the
    // answer 7, or the operation's own error, with the invalidation.
    rig.scheduler.advanceBy(seconds(2));
    if (c.signOutMeanwhile) rig.root->advanceAuthenticationGeneration();
    rig.scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    std::string got;
    if (outcome->error) {
      try {
        // Rethrown to read its text, so that answers and errors compare as strings. An exception
        // of another type is not caught here and fails the test.
        std::rethrow_exception(outcome->error);
      } catch (const ZelvaneException& error) {
        got = error.text();
      }
    } else {
      got = std::to_string(*outcome->value);
    }
    EXPECT_EQ(got, c.outcome);
  }
}

TEST(AuthenticationAttempts, AnAttemptOfADisposedRootIsInvalidated) {
  RootStateRig rig;
  // Read before the root is disposed, so the test shows that disposal alone ends an attempt that
  // held the root's latest generation.
  const auto generation = rig.root->authenticationGeneration();
  rig.root->dispose();
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root->context(), generation));
}

}  // namespace
}  // namespace zelvane
