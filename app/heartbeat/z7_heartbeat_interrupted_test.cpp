/*
 * Tests how a check-in that an earlier run left in the journal is settled. The time windows and
 * the readback comparison are called directly with built records, the resolution directly on a
 * stored record, and the remaining cases go through whole check-ins. Most tests follow one path: a
 * first check-in is cut at a chosen step, the world is revived, the clock is moved and failures
 * are queued. A second run or a direct resolution then has its outcome compared with the journal
 * state, the durability marks and the world's call counters. Harness state carries over between
 * steps, so each case builds its own.
 */
#include "app/heartbeat/z7_heartbeat_interrupted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/json.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "tests/support/heartbeat/scripted_z7_heartbeat_world.h"
#include "tests/support/heartbeat/z7_heartbeat_executor_harness.h"
#include "tests/support/heartbeat/z7_heartbeat_journal_fixtures.h"

namespace zelvane {
namespace {

using test::Harness;
using test::kOwner;
using test::kPath;
using test::kStart;
using test::Z7HeartbeatCut;
using State = Z7HeartbeatJournalState;

// Taken from the exception itself, so a new wording needs no change here; the cases only care that
// this type of failure came out.
const std::string kSettling = Z7HeartbeatSettlingException().text();
// The "Bad state: " prefix is the one a StateError's text carries, as the "offline" case further
// down also shows.
const std::string kCut = "Bad state: the process was cut";

// Starts from the complete prepared plan and replaces just the three values the time windows are
// tested on; passing no progress time clears the one in the plan.
Z7HeartbeatJournalRecord recordIn(State state, std::int64_t version, std::optional<UtcInstant> progress) {
  Z7HeartbeatJournalRecord::Fields f = journal_fixtures::preparedPlan().fields();
  f.state = state;
  f.version = version;
  f.lastProgressAt = progress;
  return Z7HeartbeatJournalRecord(std::move(f));
}

TEST(Z7InterruptedHeartbeat, TimeWindowsFromTheLastProgress) {
  const UtcInstant t0 = kStart;
  struct Case {
    State state;
    std::int64_t version;
    std::optional<int> progressSecondsBeforeNow;  // none: no progress time; negative: in the future
    bool settling;
    bool replay;
    bool definitive;
  };
  // The limits are probed on the second and one second before. The settling window leaves out its
  // end, so PREPARE_SENT settles at 299 s but not at 300 s. Replay and definitive absence include
  // their start, so KEY_AUTHORITY_COMMIT_SENT may replay at 420 s but not at 419 s, and absence
  // counts from 1200 s but not at 1199 s. The windows overlap: at 420 s a record is both still
  // settling and old enough to replay.
  const std::vector<Case> cases = {
      {State::prepareSent, 3, 299, true, false, false},
      {State::prepareSent, 3, 300, false, false, false},
      {State::remotePrepared, 3, 599, true, true, false},
      {State::remotePrepared, 2, 600, false, true, false},
      {State::keyAuthorityCommitSent, 3, 419, true, false, false},
      {State::keyAuthorityCommitSent, 3, 420, true, true, false},
      {State::keyAuthorityCommitSent, 3, 599, true, true, false},
      {State::keyAuthorityCommitSent, 3, 600, false, true, false},
      {State::keyAuthorityCommitSent, 3, 1199, false, true, false},
      {State::keyAuthorityCommitSent, 3, 1200, false, true, true},
      {State::localPrepared, 3, 0, false, false, false},
      // A progress time in the future (the clock moved back).
      {State::keyAuthorityCommitSent, 3, -1, false, false, false},
      {State::prepareSent, 2, -5, false, false, false},
      // Version 1: never settling, no progress time.
      {State::remotePrepared, 1, std::nullopt, false, false, false},
      {State::legacySafetyHold, 1, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(z7HeartbeatJournalStateWireValue(c.state)) + " v" + std::to_string(c.version) + " " +
                 (c.progressSecondsBeforeNow ? std::to_string(*c.progressSecondsBeforeNow) : "none"));
    std::optional<UtcInstant> progress;
    // Subtracting a negative number moves forward: -5 gives a progress time five seconds after
    // now. Without a number, progress stays empty instead of becoming zero seconds ago.
    if (c.progressSecondsBeforeNow) progress = t0 - std::chrono::seconds(*c.progressSecondsBeforeNow);
    const Z7HeartbeatJournalRecord record = recordIn(c.state, c.version, progress);
    EXPECT_EQ(z7HeartbeatIsSettling(record, t0), c.settling);
    EXPECT_EQ(z7HeartbeatCommitReplayMayStart(record, t0), c.replay);
    EXPECT_EQ(z7HeartbeatCommitReceiptAbsenceIsDefinitive(record, t0), c.definitive);
  }
}

// Builds the readback that the server would give for exactly this record. It must be accepted
// unchanged, since the mismatch cases alter one thing in it and would otherwise fail for the wrong
// reason.
ZelvaneZ7HeartbeatFinalReadback readbackOf(const Z7HeartbeatJournalRecord& record) {
  ZelvaneZ7HeartbeatFinalReadback readback;
  readback.operationId = record.operationId();
  readback.idempotencyKey = record.idempotencyKey();
  readback.ownerId = record.ownerId();
  readback.state = "COMMITTED";
  readback.expectedReleaseGeneration = record.expectedGeneration();
  readback.ownerReleaseGeneration = record.ownerReleaseGeneration();
  readback.heartbeatFrequencyDays = record.frequencyDays();
  // In another order than the journal: children are found by their key.
  for (auto it = record.children().rbegin(); it != record.children().rend(); ++it) {
    const Z7HeartbeatJournalChild::Fields& f = it->fields();
    // Filled by position, in the declaration order of the readback child. Most neighbours are
    // identifiers or digests, so two swapped values can still compile and would show up only as a
    // child mismatch in the tests.
    readback.children.push_back(ZelvaneZ7HeartbeatFinalChildReadback{
        f.childOperationId, f.childIdempotencyKey, f.materialId, f.stablePackId, f.beneficiaryId,
        f.stablePackRootSha256, f.stablePackByteSize, f.packEnvelopeSha256, f.shareBCommitmentSha256,
        f.beneficiaryKeyCommitmentSha256});
  }
  return readback;
}

TEST(Z7InterruptedHeartbeat, AReadbackMustMatchTheJournalFieldByField) {
  const Z7HeartbeatJournalRecord record = journal_fixtures::preparedPlan();
  const std::string other = journal_fixtures::repeatedUuid('e');
  const std::string digest = journal_fixtures::kDigest[8];
  // Both messages are written out in full instead of using the header's constants, so a changed
  // wording or exception prefix fails here.
  const std::string readbackMismatch =
      "Z7HeartbeatExecutorException: Z7 final heartbeat readback does not match the journal.";
  const std::string childMismatch =
      "Z7HeartbeatExecutorException: Z7 final heartbeat child set does not match the journal.";
  using Change = std::function<void(ZelvaneZ7HeartbeatFinalReadback&)>;
  // Record-level fields and the number of children give the readback message, and differences
  // inside a child give the child set message. Removing a child therefore counts as a readback
  // mismatch. In the duplicate case the count is still right and each child taken alone matches
  // the journal, so only a check that no journal child is matched twice can reject it.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](ZelvaneZ7HeartbeatFinalReadback&) {}, "accepted"},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.operationId = other; }, readbackMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.idempotencyKey = other; }, readbackMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.ownerId = other; }, readbackMismatch},
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.expectedReleaseGeneration = 6; }, readbackMismatch},
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.ownerReleaseGeneration = 9; }, readbackMismatch},
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.heartbeatFrequencyDays = 31; }, readbackMismatch},
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.children.pop_back(); }, readbackMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].childOperationId = other; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].materialId = other; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].childIdempotencyKey = other; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1].stablePackId = other; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1].beneficiaryId = other; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].stablePackRootSha256 = digest; }, childMismatch},
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].stablePackByteSize = 4097; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[0].z7PackKeyEnvelopeSha256 = digest; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1].shareBCommitmentSha256 = digest; }, childMismatch},
      {[&](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1].beneficiaryKeyCommitmentSha256 = digest; },
       childMismatch},
      // Two readback children naming the same journal child.
      {[](ZelvaneZ7HeartbeatFinalReadback& r) { r.children[1] = r.children[0]; }, childMismatch},
  };
  int index = 0;
  for (const auto& [change, expected] : cases) {
    SCOPED_TRACE(index++);
    // A new readback for each case keeps the changes from adding up.
    ZelvaneZ7HeartbeatFinalReadback readback = readbackOf(record);
    change(readback);
    // Stays "accepted" when nothing is thrown. An exception that is not a ZelvaneException is not
    // caught here and fails the test.
    std::string outcome = "accepted";
    try {
      validateZ7FinalHeartbeatReadback(record, readback);
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, expected);
  }
}

// Crash cases: the first check-in is cut at a step, the executor and the
// world's in-flight state are dropped, the secure store and the fakes stay. A
// new executor settles the record at the probe times; then the next check-in.
TEST(Z7InterruptedHeartbeat, ACheckInCutAtAnyStepIsSettledAndTheNextOneCommits) {
  struct Probe {
    int seconds;
    std::string outcome;
  };
  struct Case {
    std::string name;
    Z7HeartbeatCut cut;
    // Cuts in the durability store instead of the world, which is why that case uses the cut value
    // none.
    bool cutAfterCommittedMarks;
    std::vector<Probe> probes;
    // The journal state right after the cut. It is compared again after each probe that is still
    // settling, because waiting must leave the record untouched.
    std::string stateAfterCut;
    // Replays summed over all probes and the closing check-in, not per probe.
    int recoverCalls;
  };
  // The probes sit on the limit for each state: 300 s for PREPARE_SENT, 600 s for the remote
  // states. When the Key Authority never got the commit, settling goes on until 1200 s, because
  // before that a missing receipt proves nothing. Its three replays fit the probes at 600, 1199
  // and 1200 s, with none at 599 s, inside the window. Where the server already committed, the
  // readback settles the record and no replay is needed, but the owner still waits out the 600 s.
  const std::vector<Case> cases = {
      {"after LOCAL_PREPARED", Z7HeartbeatCut::afterLocalPrepared, false, {{0, "ok"}}, "LOCAL_PREPARED", 0},
      {"after PREPARE_SENT",
       Z7HeartbeatCut::afterPrepareSent,
       false,
       {{299, kSettling}, {300, "ok"}},
       "PREPARE_SENT",
       0},
      {"after REMOTE_PREPARED",
       Z7HeartbeatCut::afterRemotePrepared,
       false,
       {{599, kSettling}, {600, "ok"}},
       "REMOTE_PREPARED",
       0},
      {"commit body journalled, the Key Authority never got it",
       Z7HeartbeatCut::afterCommitBodyJournaled,
       false,
       {{599, kSettling}, {600, kSettling}, {1199, kSettling}, {1200, "ok"}},
       "KEY_AUTHORITY_COMMIT_SENT",
       3},
      {"the Key Authority took the commit, the server did not",
       Z7HeartbeatCut::afterKeyAuthorityCommit,
       false,
       {{599, kSettling}, {600, "ok"}},
       "KEY_AUTHORITY_COMMIT_SENT",
       1},
      {"after the server commit",
       Z7HeartbeatCut::afterServerCommit,
       false,
       {{599, kSettling}, {600, "ok"}},
       "KEY_AUTHORITY_COMMIT_SENT",
       0},
      {"between the COMMITTED marks and the clearing",
       Z7HeartbeatCut::none,
       true,
       {{599, kSettling}, {600, "ok"}},
       "KEY_AUTHORITY_COMMIT_SENT",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world->cut = c.cut;
    h.durability->cutAfterCommittedMarks = c.cutAfterCommittedMarks;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), kCut);
    EXPECT_EQ(h.storedState(), c.stateAfterCut);
    // Revives the world as after a restart. The journal and the marks keep what the cut left, and
    // that is what the next check-in has to settle.
    h.world->dead = false;

    int serial = 2;
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(probe.seconds);
      h.at(probe.seconds);
      // The caller still passes generation 7, as an owner would who does not know whether the cut
      // check-in went through.
      EXPECT_EQ(h.run(h.checkIn(serial++, 7)), probe.outcome);
      if (probe.outcome == kSettling) {
        EXPECT_EQ(h.storedState(), c.stateAfterCut);
      }
    }
    EXPECT_EQ(h.world->recoverCalls, c.recoverCalls);
    // The next check-in, from the server's generation now.
    h.at(c.probes.back().seconds + 3600);
    EXPECT_EQ(h.run(h.checkIn(serial++, h.world->generation)), "ok");

    EXPECT_EQ(h.storedState(), "none");
    EXPECT_EQ(h.marks(), h.allMarks("COMMITTED"));
    // One generation step and one Key Authority commit per committed check-in.
    EXPECT_EQ(h.world->generation, 7 + static_cast<std::int64_t>(h.world->committed.size()));
    // Together with the generation check this catches a check-in committed twice or lost. If two
    // were committed, the generation must be 9 and the Key Authority must have taken exactly two
    // commits, so a replay of a commit it already holds may not count again.
    EXPECT_EQ(h.world->keyAuthorityCommits, static_cast<int>(h.world->committed.size()));
    // Counted per key, so a share delivered again under the same key by a replay or a later run
    // fails here.
    for (const auto& [key, count] : h.world->shareBDeliveries) EXPECT_EQ(count, 1) << key;
    // Exactly one disposal per plan, including the plan of the check-in that was cut: zero would
    // be a leak and two a double release.
    for (const auto& plan : h.plans->made) EXPECT_EQ(plan->disposeCalls(), 1);
  }
}

// The replay itself moves the server on, so the timer is reset even if the run after it fails. The
// failure then has to tell the owner so, instead of looking like a check-in that had no effect.
TEST(Z7InterruptedHeartbeat, AReplayedCommitWithoutReadbackResetsTheTimerOfTheNextRun) {
  for (bool nextRunFails : {false, true}) {
    SCOPED_TRACE(nextRunFails);
    Harness h;
    h.world->cut = Z7HeartbeatCut::afterKeyAuthorityCommit;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), kCut);
    h.world->dead = false;
    // At 600 s the record has just stopped settling and is already past the 420 s replay start, so
    // this single run gets as far as the replay.
    h.at(600);
    // Not committed yet; after the replay the readback still fails.
    h.world->finalReadFailures.push_back(
        std::make_exception_ptr(ZelvaneApiException(409, "Z7 heartbeat final readback is not committed", kPath)));
    // Used up by the read after the replay. There a failed read only means that no readback is
    // available, while the same kind of failure on the read before a replay is passed on, as the
    // "offline" case shows.
    h.world->finalReadFailures.push_back(std::make_exception_ptr(StateError("read failed")));
    if (nextRunFails)
      h.world->runScript = [](Z7HeartbeatRunRequest&) -> QCoro::Task<Z7HeartbeatExecutionResult> {
        // The lambda has no co_ keyword, so it is a plain function: the exception leaves the call
        // itself and no task is ever returned.
        throw StateError("boom");
      };
    const std::string outcome = h.run(h.checkIn(2, 7));
    // Has to stop the test on failure, because the next check reads the second run by index. The
    // first run is the one that was cut.
    ASSERT_GE(h.world->runs.size(), 2u);
    // The replay moved the server to 8; the next run starts from there.
    EXPECT_EQ(h.world->runs[1].expectedReleaseGeneration, 8);
    // One commit comes from the cut check-in, and replaying it adds none. The second appears only
    // when the next run goes through, which also takes the generation from 8 to 9.
    EXPECT_EQ(h.world->keyAuthorityCommits, nextRunFails ? 1 : 2);
    if (nextRunFails) {
      EXPECT_EQ(outcome, Z7HeartbeatInterruptedException(true).text());
      EXPECT_EQ(z7HeartbeatOutcomeKindOf(h.failure), Z7HeartbeatOutcomeKind::interruptedTimerReset);
    } else {
      EXPECT_EQ(outcome, "ok");
      EXPECT_EQ(h.world->generation, 9);
    }
  }
}

// The server's answers to the final readback of a pending record, read at
// 600 s for a KEY_AUTHORITY_COMMIT_SENT record whose commit reached nobody.
TEST(Z7InterruptedHeartbeat, TheServersAnswerDecidesTheDiscardReason) {
  // Wraps the answer as an exception_ptr, so one table can hold API answers next to a failure of
  // another type.
  const auto api = [](int status, const std::string& message) {
    return std::make_exception_ptr(ZelvaneApiException(status, message, kPath));
  };
  struct Case {
    std::string name;
    std::vector<std::exception_ptr> reads;
    std::string outcome;  // of the resolution
    std::string journal;
    std::string marks;
    int confirmations;
  };
  // "resolved" with an empty journal means the record was discarded; an error text means it was
  // passed on with journal and marks unchanged. The 409 answers leave the assets pending, while a
  // repeated 403 or a vanished operation holds them, since the server may still have the check-in.
  // The superseded message is padded with spaces to show that these do not matter. A first 403
  // leads to one more confirmation and a second read, hence the count of 2.
  const std::vector<Case> cases = {
      {"superseded", {api(409, " Z7 heartbeat operation was superseded ")}, "resolved", "none", "PENDING_HEARTBEAT", 1},
      {"source generation changed",
       {api(409, "Z7 heartbeat final source generation changed")},
       "resolved",
       "none",
       "PENDING_HEARTBEAT",
       1},
      {"source generation unavailable",
       {api(409, "Z7 heartbeat final source generation is unavailable")},
       "resolved",
       "none",
       "PENDING_HEARTBEAT",
       1},
      {"child set incomplete",
       {api(409, "Z7 heartbeat final child set is incomplete")},
       "resolved",
       "none",
       "PENDING_HEARTBEAT",
       1},
      {"two 403 in a row", {api(403, "forbidden"), api(403, "forbidden")}, "resolved", "none", "SAFETY_HOLD", 2},
      // The server no longer shows an operation it acknowledged.
      {"not found after the acknowledgement", {api(404, "heartbeat_not_found")}, "resolved", "none", "SAFETY_HOLD", 1},
      {"another 404 passes on",
       {api(404, "route_not_found")},
       ZelvaneApiException(404, "route_not_found", kPath).text(),
       "KEY_AUTHORITY_COMMIT_SENT",
       "PENDING_HEARTBEAT",
       1},
      {"another API answer passes on",
       {api(500, "HTTP 500")},
       ZelvaneApiException(500, "HTTP 500", kPath).text(),
       "KEY_AUTHORITY_COMMIT_SENT",
       "PENDING_HEARTBEAT",
       1},
      {"a failure that is not an API answer passes on",
       {std::make_exception_ptr(StateError("offline"))},
       "Bad state: offline",
       "KEY_AUTHORITY_COMMIT_SENT",
       "PENDING_HEARTBEAT",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world->cut = Z7HeartbeatCut::afterCommitBodyJournaled;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), kCut);
    h.world->dead = false;
    h.at(600);
    for (const auto& read : c.reads) h.world->finalReadFailures.push_back(read);
    const Z7HeartbeatJournalRecord record = *h.stored();
    std::string outcome = "resolved";
    try {
      // Calls the resolution without the executor, so no new check-in follows that would overwrite
      // the journal and the marks before they are checked.
      const Z7PendingHeartbeatResolution resolution = h.scheduler.runTaskUntilIdle(
          resolvePendingZ7Heartbeat(h.parts(), record, Z7HeartbeatRunCredentials{"session", "step-up", {}, {}}));
      EXPECT_FALSE(resolution.committedReadback);
      EXPECT_FALSE(resolution.replayedGeneration);
      // The resolution hands back the refreshed credentials, not the ones passed in, and the
      // caller has to go on with these.
      EXPECT_EQ(resolution.credentials.sessionToken, "session+");
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(h.storedState(), c.journal);
    EXPECT_EQ(h.marks(), h.allMarks(c.marks));
    EXPECT_EQ(h.world->confirmations, c.confirmations);
    // At 600 s a replay would already be allowed by time, so the zero shows that the server's
    // answer alone settled or stopped each case.
    EXPECT_EQ(h.world->recoverCalls, 0);
    // The session refresh asks for 120 s and no step-up minimum.
    ASSERT_FALSE(h.world->refreshes.empty());
    EXPECT_EQ(h.world->refreshes[0].minimumSession, std::chrono::seconds(120));
    EXPECT_EQ(h.world->refreshes[0].minimumStepUp, Duration::zero());
  }
}

// A single 403 is not final. The commit reached the server before the cut, so the second read,
// after a new confirmation, finds the readback and the record is completed instead of held.
TEST(Z7InterruptedHeartbeat, OneForbiddenReadThenAReadbackCompletesTheRecord) {
  Harness h;
  h.world->cut = Z7HeartbeatCut::afterServerCommit;
  EXPECT_EQ(h.run(h.checkIn(1, 7)), kCut);
  h.world->dead = false;
  h.at(600);
  h.world->finalReadFailures.push_back(std::make_exception_ptr(ZelvaneApiException(403, "forbidden", kPath)));
  EXPECT_EQ(h.run(h.checkIn(2, 7)), "ok");
  EXPECT_EQ(h.world->confirmations, 2);
  EXPECT_EQ(h.storedState(), "none");
  EXPECT_EQ(h.marks(), h.allMarks("COMMITTED"));
  // Only the cut check-in ever ran: the second one is answered by the earlier readback and starts
  // no run of its own.
  EXPECT_EQ(h.world->runs.size(), 1u);
}

// The replay of a journalled commit, from 600 s (not definitive) and from
// 1200 s (definitive), per failure of the Key Authority step.
TEST(Z7InterruptedHeartbeat, ReplayFailuresAreSettlingUntilTheAbsenceIsDefinitive) {
  struct Case {
    std::string name;
    std::exception_ptr failure;
    int seconds;
    std::string outcome;
    std::string journal;
  };
  const auto transport = [](std::optional<int> status) {
    // An empty status stands for a transport failure with no HTTP status, which says nothing about
    // whether the commit arrived.
    return std::make_exception_ptr(KeyAuthorityTransportException(status));
  };
  // Time alone does not end the wait. From 1200 s a 4xx, a block or a 403 is a clear refusal and
  // the record is abandoned, but a 5xx or a missing status leaves the commit's fate open and keeps
  // settling. Before 1200 s the block and the 403 are passed on as they are, whereas a transport
  // 4xx is reported as settling. A 500 API answer is passed on even at 1200 s.
  const std::vector<Case> cases = {
      {"4xx before 1200 s", transport(404), 600, kSettling, "KEY_AUTHORITY_COMMIT_SENT"},
      {"4xx from 1200 s: abandoned", transport(404), 1200, "resolved", "none"},
      {"no status from 1200 s is still settling", transport(std::nullopt), 1200, kSettling,
       "KEY_AUTHORITY_COMMIT_SENT"},
      {"5xx from 1200 s is still settling", transport(503), 1200, kSettling, "KEY_AUTHORITY_COMMIT_SENT"},
      {"blocked before 1200 s passes on", std::make_exception_ptr(Z7HeartbeatBlockedException()), 600,
       Z7HeartbeatBlockedException().text(), "KEY_AUTHORITY_COMMIT_SENT"},
      {"blocked from 1200 s: abandoned", std::make_exception_ptr(Z7HeartbeatBlockedException()), 1200, "resolved",
       "none"},
      {"403 before 1200 s passes on", std::make_exception_ptr(ZelvaneApiException(403, "forbidden", kPath)), 600,
       ZelvaneApiException(403, "forbidden", kPath).text(), "KEY_AUTHORITY_COMMIT_SENT"},
      {"403 from 1200 s: abandoned", std::make_exception_ptr(ZelvaneApiException(403, "forbidden", kPath)), 1200,
       "resolved", "none"},
      {"another API answer passes on", std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", kPath)), 1200,
       ZelvaneApiException(500, "HTTP 500", kPath).text(), "KEY_AUTHORITY_COMMIT_SENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // With this cut the server has no commit yet, so the read before the replay gives no readback
    // and the resolution goes on to the scripted failure.
    h.world->cut = Z7HeartbeatCut::afterKeyAuthorityCommit;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), kCut);
    h.world->dead = false;
    h.at(c.seconds);
    h.world->recoverFailures.push_back(c.failure);
    const Z7HeartbeatJournalRecord record = *h.stored();
    std::string outcome = "resolved";
    try {
      h.scheduler.runTaskUntilIdle(
          resolvePendingZ7Heartbeat(h.parts(), record, Z7HeartbeatRunCredentials{"session", "step-up", {}, {}}));
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(h.storedState(), c.journal);
    // One attempt per resolution, whatever the failure: a further replay has to come from a later
    // call.
    EXPECT_EQ(h.world->recoverCalls, 1);
    // Abandoned: given up as open at the server, the assets held.
    if (c.journal == "none") {
      EXPECT_EQ(h.marks(), h.allMarks("SAFETY_HOLD"));
    }
    // The replay refresh asks for 120 s of session and of step-up.
    ASSERT_GE(h.world->refreshes.size(), 2u);
    EXPECT_EQ(h.world->refreshes[1].minimumSession, std::chrono::seconds(120));
    EXPECT_EQ(h.world->refreshes[1].minimumStepUp, std::chrono::seconds(120));
  }
}

TEST(Z7InterruptedHeartbeat, AVersion1RecordIsNeverSettlingAndIsDiscardedOnceTheServerAnswers) {
  for (State state : {State::remotePrepared, State::localPrepared}) {
    SCOPED_TRACE(std::string(z7HeartbeatJournalStateWireValue(state)));
    Harness h;
    Z7HeartbeatJournalRecord::Fields f = journal_fixtures::preparedPlan().fields();
    // The fixture's owner is replaced, so that the record belongs to the owner whose journal the
    // harness reads.
    f.ownerId = kOwner;
    f.version = 1;
    f.state = state;
    const Z7HeartbeatJournalRecord record(std::move(f));
    // As an older build left it in the secure store.
    const std::string key = "zelvane.user." + std::string(kOwner) + ".vault.z7HeartbeatJournal.v1." + kOwner;
    // Written straight to the store, because no check-in in this test produces a version 1 record.
    h.scheduler.runTaskUntilIdle(h.store.write(key, writeJson(record.toJson())));
    // Proves that the journal finds and can read the seeded entry. Without this, a wrong key would
    // also end in "none" below and the test would pass for nothing.
    ASSERT_TRUE(h.stored().has_value());
    const Z7PendingHeartbeatResolution resolution = h.scheduler.runTaskUntilIdle(
        resolvePendingZ7Heartbeat(h.parts(), record, Z7HeartbeatRunCredentials{"session", "step-up", {}, {}}));
    EXPECT_FALSE(resolution.committedReadback);
    EXPECT_EQ(h.world->recoverCalls, 0);
    // The server is asked once even for LOCAL_PREPARED, so a version 1 record is not dropped on
    // its state alone.
    EXPECT_EQ(h.world->finalReads, 1);
    EXPECT_EQ(h.storedState(), "none");
    // Held only when the server acknowledged it (REMOTE_PREPARED for version 1).
    EXPECT_EQ(std::count(h.world->events.begin(), h.world->events.end(), "durability:safetyHold"),
              state == State::remotePrepared ? 1 : 0);
  }
}

}  // namespace
}  // namespace zelvane
