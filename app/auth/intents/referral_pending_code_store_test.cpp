/*
 * Checks code parsing with tables of inputs, then runs the pending-code store against an in-memory
 * preferences store. Most operations are driven to completion one at a time; the ordering tests
 * instead start several without waiting and look at the results afterwards. A virtual scheduler
 * stands in for real time where a submission has to stay unfinished for a while. Several tests
 * read the two preference keys directly, because the store's own reads hide a flag that has no
 * code.
 */
#include "app/auth/intents/referral_pending_code_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/platform/preferences_store_fake.h"

namespace zelvane {
namespace {

const std::string kCode(kPendingReferralCodeKey);
const std::string kFlag(kPendingReferralRequiresUnattributedKey);

TEST(ReferralCodeTest, NormalisesTypedCodes) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"  ab-cd 2345 ", "ABCD2345"},
      {"abcd2345", "ABCD2345"},
      {"ABCD1234", std::nullopt},   // 1 is not in the alphabet
      {"ABCD2345O", std::nullopt},  // nine characters
      {"ABCDO345", std::nullopt},   // O is not in the alphabet
      {"ABCDI345", std::nullopt},   // nor is I
      {"AB\tCD\u00A02345", "ABCD2345"},
      {"ABC_2345", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalizeReferralCode(c.input), c.expected);
  }
}

// The "+" and "%20" cases both decode to a space, which normalising then drops: "ab+cd2345"
// becomes "ab cd2345" and then "ABCD2345". "/register/" and "/login" fail on the path, "ABCD1234"
// on its 1.
TEST(ReferralCodeTest, ReadsTheCodeOfARegistrationRoute) {
  struct Case {
    const char* route;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/register?ref=abcd-2345", "ABCD2345"},
      {"/register?lang=de&ref=ab%20cd2345", "ABCD2345"},
      {"/register?ref=ab+cd2345", "ABCD2345"},
      {"/login?ref=abcd-2345", std::nullopt},
      {"/register", std::nullopt},
      {"/register?ref=ABCD1234", std::nullopt},
      {"/register/?ref=abcd2345", std::nullopt},
      {"/register?other=abcd2345", std::nullopt},
      {"https://app.example/register?ref=abcd2345", "ABCD2345"},
      {"/register?ref=%zz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(referralCodeFromRoute(c.route), c.expected);
  }
}

class ReferralPendingCodeStoreTest : public ::testing::Test {
 protected:
  static bool current() { return true; }

  InMemoryPreferencesStore preferences_;
  // Declared after preferences_, so it is built later and destroyed first, as the store needs its
  // preferences to outlive it.
  ReferralPendingCodeStore store_{preferences_};
};

TEST_F(ReferralPendingCodeStoreTest, SaveIfEmptyStoresALinkCodeOnlyOnce) {
  EXPECT_TRUE(runToCompletion(store_.saveIfEmpty("abcd-2345", current)));
  EXPECT_EQ(preferences_.getString(kCode), std::optional<std::string>("ABCD2345"));
  EXPECT_EQ(preferences_.getBool(kFlag), std::optional<bool>(true));
  EXPECT_FALSE(runToCompletion(store_.saveIfEmpty("WXYZ2345", current)));
  // The refused second code must leave both the first code and its flag as they were.
  EXPECT_EQ(runToCompletion(store_.readPending()), (PendingReferralCode{"ABCD2345", true}));
  EXPECT_FALSE(runToCompletion(store_.saveIfEmpty("invalid1", current)));
}

TEST_F(ReferralPendingCodeStoreTest, SaveReplacesTheCodeAndClearsTheFlag) {
  runToCompletion(store_.saveIfEmpty("ABCD2345", current));
  runToCompletion(store_.save(" wxyz-2345 ", current));
  EXPECT_EQ(runToCompletion(store_.readPending()), (PendingReferralCode{"WXYZ2345", false}));
  EXPECT_FALSE(preferences_.contains(kFlag));
  // "bad" has three characters, so save returns before queueing anything and the earlier code
  // stays.
  runToCompletion(store_.save("bad", current));
  EXPECT_EQ(runToCompletion(store_.read()), std::optional<std::string>("WXYZ2345"));
}

TEST_F(ReferralPendingCodeStoreTest, ClearRemovesOnlyTheGivenCode) {
  runToCompletion(store_.saveIfEmpty("ABCD2345", current));
  // The code differs from the pending one, so the step returns before its first removal.
  runToCompletion(store_.clear(current, std::string("WXYZ2345")));
  EXPECT_EQ(runToCompletion(store_.read()), std::optional<std::string>("ABCD2345"));
  runToCompletion(store_.clear(current, std::string("ABCD2345")));
  EXPECT_EQ(runToCompletion(store_.readPending()), std::nullopt);
  EXPECT_FALSE(preferences_.contains(kFlag));
}

// The check is asked again between the writes: an account that signed out
// in between gets the first key written and not the second.
TEST_F(ReferralPendingCodeStoreTest, StopsBetweenTheTwoWritesWhenTheCheckTurnsFalse) {
  int calls = 0;
  // True on the first call and false from then on, which stops a step exactly between its two
  // writes. The counter must be set back to 0 before each reuse, or the step would stop before
  // writing anything.
  auto firstOnly = [&calls] { return ++calls == 1; };
  EXPECT_FALSE(runToCompletion(store_.saveIfEmpty("ABCD2345", firstOnly)));
  // Two calls show that the check was asked again after the flag was written.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(preferences_.getBool(kFlag), std::optional<bool>(true));
  EXPECT_FALSE(preferences_.contains(kCode));

  // Puts a code beside the flag left over from above, so that save has both a code to replace and
  // a flag it would normally remove.
  preferences_.setString(kCode, "ABCD2345");
  calls = 0;
  runToCompletion(store_.save("WXYZ2345", firstOnly));
  EXPECT_EQ(preferences_.getString(kCode), std::optional<std::string>("WXYZ2345"));
  EXPECT_TRUE(preferences_.contains(kFlag));  // the flag removal was skipped

  calls = 0;
  runToCompletion(store_.clear(firstOnly));
  EXPECT_FALSE(preferences_.contains(kCode));
  // The code went and the flag stayed, since the second check came between the two removals.
  EXPECT_TRUE(preferences_.contains(kFlag));

  // A check that is false from the start stops save before its first write, so the code cleared
  // above does not come back.
  runToCompletion(store_.save("WXYZ2345", [] { return false; }));
  EXPECT_FALSE(preferences_.contains(kCode));
}

TEST_F(ReferralPendingCodeStoreTest, RefusedWritesGiveTheFallback) {
  // From here the fake refuses writes. saveIfEmpty reports that as false, while save has no
  // result, so its failure shows only in the read that follows.
  preferences_.backing()->writable = false;
  EXPECT_FALSE(runToCompletion(store_.saveIfEmpty("ABCD2345", current)));
  EXPECT_EQ(runToCompletion(store_.readPending()), std::nullopt);
  runToCompletion(store_.save("ABCD2345", current));
  EXPECT_EQ(runToCompletion(store_.read()), std::nullopt);
}

TEST_F(ReferralPendingCodeStoreTest, RunsOperationsInCallOrder) {
  // These three are started without being awaited, and the read below joins the queue last. The
  // first read must see the code from before the replacement and the last one the code after it,
  // which would fail if a later call overtook an earlier one.
  auto saved = observe(store_.saveIfEmpty("ABCD2345", current));
  auto pending = observe(store_.readPending());
  auto replaced = observe(store_.save("WXYZ2345", current));
  const auto after = runToCompletion(store_.readPending());
  ASSERT_TRUE(saved->done && pending->done && replaced->done);
  EXPECT_EQ(*pending->value, (PendingReferralCode{"ABCD2345", true}));
  EXPECT_EQ(after, (PendingReferralCode{"WXYZ2345", false}));
}

TEST_F(ReferralPendingCodeStoreTest, SubmissionsOnOneKeyRunInOrderAlsoAfterAFailure) {
  VirtualScheduler scheduler;
  std::vector<std::string> events;
  const ReferralSubmissionKey key{3, "session", "user"};
  // Sleeps before it throws, so that the next submission under the same key is already waiting
  // when the failure comes.
  auto failing = [&scheduler, &events]() -> QCoro::Task<void> {
    events.push_back("first starts");
    co_await scheduler.sleepFor(std::chrono::seconds(5));
    events.push_back("first fails");
    throw std::runtime_error("refused");
  };
  auto second = [&events]() -> QCoro::Task<void> {
    events.push_back("second runs");
    co_return;
  };
  auto other = [&events]() -> QCoro::Task<void> {
    events.push_back("other key runs");
    co_return;
  };
  auto first = observe(store_.serializeSubmission(key, failing));
  auto next = observe(store_.serializeSubmission(key, second));
  auto independent = observe(store_.serializeSubmission({4, "session", "user"}, other));
  scheduler.settle();
  // The first task is still asleep at this point, so the key counts as held.
  EXPECT_TRUE(store_.hasSubmissionFor(key));
  scheduler.runUntilIdle();
  ASSERT_TRUE(first->done && next->done && independent->done);
  EXPECT_TRUE(first->error != nullptr);
  EXPECT_TRUE(next->error == nullptr);
  // The other key differs in its generation alone, 4 instead of 3, and does not wait for the
  // sleeper. The second task runs after the failure and not instead of it.
  EXPECT_EQ(events, std::vector<std::string>({"first starts", "other key runs", "first fails", "second runs"}));
  EXPECT_FALSE(store_.hasSubmissionFor(key));
}

// What is still queued when the store goes never starts: the preferences it
// would write need not outlive the store.
TEST(ReferralPendingCodeStoreLifetimeTest, OperationsAndSubmissionsQueuedWhenTheStoreGoesNeverStart) {
  VirtualScheduler scheduler;
  InMemoryPreferencesStore preferences;
  std::vector<std::string> events;
  auto submission = [&events]() -> QCoro::Task<void> {
    events.push_back("submission runs");
    co_return;
  };
  // Held by pointer so that the test can destroy the store while work is still queued.
  auto store = std::make_unique<ReferralPendingCodeStore>(preferences);
  auto saved = observe(store->saveIfEmpty("abcd-2345", [] { return true; }));
  auto submitted = observe(store->serializeSubmission({4, "session", "user"}, submission));
  // Destroyed before the scheduler has run, so neither the save nor the submission has begun.
  store.reset();

  scheduler.runUntilIdle();

  EXPECT_TRUE(preferences.keysWithPrefix("").empty());
  EXPECT_TRUE(events.empty());
  // The tasks stay unfinished rather than failing: a caller awaiting them is not resumed, not even
  // with an error.
  EXPECT_FALSE(saved->done);
  EXPECT_FALSE(submitted->done);
}

}  // namespace
}  // namespace zelvane
