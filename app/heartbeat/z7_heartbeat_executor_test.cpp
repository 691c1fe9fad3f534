/*
 * Drives the check-in executor against a scripted remote world and compares what it leaves behind:
 * the outcome text, the stored journal state, the durability marks and the calls that reached the
 * world. The Harness supplies the clock through its scheduler, so settling windows, latch
 * lifetimes and timeouts pass without real waiting. Failures enter either as a run script that
 * throws after a chosen number of journal hooks or as a cut of the world midway. Cases about
 * interrupted runs then revive the world, advance the clock and check in again on the same
 * harness, so the second check-in meets the first one's record.
 */
#include "app/heartbeat/z7_heartbeat_executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/heartbeat/scripted_z7_heartbeat_world.h"
#include "tests/support/heartbeat/z7_heartbeat_executor_harness.h"

namespace zelvane {
namespace {

using test::fixedUuid;
using test::Harness;
using test::kOwner;
using test::kPath;
using test::kStart;
using test::ScriptedZ7HeartbeatPlanFactory;
using test::ScriptedZ7HeartbeatWorld;
using test::Z7HeartbeatCut;

// Packs an API answer into an exception_ptr, so the case tables can hold failures as data and a
// run can throw them later.
std::exception_ptr apiFailure(int status, const std::string& message) {
  return std::make_exception_ptr(ZelvaneApiException(status, message, kPath));
}

// Pins the order a clean run keeps. The journal moves to prepareSent before the prepare goes out
// and to commitSent before the Key Authority commit, so a cut in between leaves a record of a step
// that may have happened. At the end the marks turn COMMITTED before the record is cleared; the
// other way round, a cut could leave pending marks with no record to finish them from.
TEST(Z7HeartbeatExecutor, ASuccessfulCheckInJournalsEveryStepAndCommitsTheMarksBeforeClearing) {
  Harness h;
  EXPECT_EQ(h.run(h.checkIn(1, 7)), "ok");
  EXPECT_EQ(h.world->events, (std::vector<std::string>{"journal:prepared", "journal:prepareSent", "prepareSent",
                                                       "journal:remotePrepared", "remotePrepared", "journal:commitSent",
                                                       "commitBody", "keyAuthorityCommit", "serverCommit", "shareB",
                                                       "durability:committed", "journal:clear"}));
  // checkIn(1, 7) carries operation id fixedUuid(1002) and expects generation 7, so its commit has
  // to land on 8.
  EXPECT_EQ(h.result->finalReadback.operationId, fixedUuid(1002));
  EXPECT_EQ(h.result->finalReadback.ownerReleaseGeneration, 8);
  EXPECT_EQ(h.world->generation, 8);
  EXPECT_EQ(h.storedState(), "none");
  EXPECT_EQ(h.marks(), h.allMarks("COMMITTED"));
  ASSERT_EQ(h.plans->made.size(), 1u);
  EXPECT_EQ(h.plans->made[0]->disposeCalls(), 1);
  // Success releases the key material too: disposing the plan once must have disposed every Share
  // B buffer it made.
  for (const auto& buffer : h.plans->made[0]->shareBBuffers()) EXPECT_TRUE(buffer->isDisposed());
  // The run got the record's values and the step-up token as bearer.
  ASSERT_EQ(h.world->runs.size(), 1u);
  EXPECT_EQ(h.world->runs[0].expectedReleaseGeneration, 7);
  EXPECT_EQ(h.world->runs[0].heartbeatFrequencyDays, 30);
  EXPECT_EQ(h.world->runs[0].keyAuthorityAccessToken, "step-up");
  EXPECT_EQ(h.world->runs[0].plans.size(), 2u);
}

// A run script that goes as far as the given hooks, then fails.
using Script = std::function<QCoro::Task<Z7HeartbeatExecutionResult>(Z7HeartbeatRunRequest&)>;
// Builds a run that passes the given number of journal hooks in order and then throws: 0 leaves
// before any send, 1 after PREPARE_SENT, 2 after REMOTE_PREPARED, 3 after
// KEY_AUTHORITY_COMMIT_SENT. With commitWith set, the world also holds a committed readback, as if
// the commit went through but its answer was lost. The pointer is not owned and must outlive the
// run.
Script failAfter(int hooks, std::exception_ptr failure, ScriptedZ7HeartbeatWorld* commitWith = nullptr) {
  // The captures live in the closure and not in the coroutine frame, so the stored function must
  // stay alive until its task ends. Keeping it in the world's runScript does that; a temporary
  // would leave the coroutine reading dead captures after its first suspension.
  return [hooks, failure, commitWith](Z7HeartbeatRunRequest& request) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    if (hooks >= 1) co_await request.beforePrepareSend();
    if (hooks >= 2) {
      ZelvaneZ7PreparedHeartbeat prepared;
      co_await request.onPrepared(prepared);
    }
    if (hooks >= 3) {
      const std::string body = ScriptedZ7HeartbeatWorld::commitBodyOf(request.operationId);
      // The digest covers the decoded bytes of the body, not its base64url text.
      KeyAuthorityCanonicalBody canonical{body, zelvaneBodySha256Base64Url(*base64UrlDecodeCanonical(body))};
      co_await request.commitBody(canonical);
    }
    // Stored before the throw, so that a final readback made after the failure can already find
    // the commit.
    if (commitWith) commitWith->committed.insert_or_assign(request.operationId, commitWith->readbackOf(request));
    std::rethrow_exception(failure);
  };
}

// Each row fails one run on a fresh harness and checks the three things a later check-in or
// recovery depends on: the reported outcome, whether a journal record remains, and the state of
// the package marks. The plan must be disposed exactly once however the run ended.
TEST(Z7HeartbeatExecutor, EachWayARunFailsEndsWithItsOutcomeJournalAndMarks) {
  // Phase and cause are separate inputs. For a run the server had not prepared, the cause's status
  // and trimmed message choose the outcome, and a cause with no mapping is reported itself,
  // without the not-started wrapper.
  const auto notStarted = [](Z7HeartbeatNotStartedPhase phase, std::exception_ptr cause) {
    return std::make_exception_ptr(Z7HeartbeatNotStartedException(phase, cause));
  };
  using Phase = Z7HeartbeatNotStartedPhase;
  // The hooks field says how far the journal got before the failure. The journal and marks fields
  // say what is left afterwards, where "none" means no stored record.
  struct Case {
    std::string name;
    int hooks;
    std::exception_ptr failure;
    bool committedAtServer;
    std::string outcome;
    std::string journal;
    std::string marks;
  };
  const std::string settling = Z7HeartbeatSettlingException().text();
  // The same failure can end differently by progress. A held run after one or two hooks drops its
  // record, but after three it keeps KEY_AUTHORITY_COMMIT_SENT, since the journalled commit body
  // is what a later replay needs. StateError after one hook leaves the marks PENDING_HEARTBEAT,
  // after two SAFETY_HOLD, because by then the server had acknowledged the prepare. In the last
  // row the failure is overruled: the readback shows the commit, so the check-in ends "ok".
  const std::vector<Case> cases = {
      {"not started, settling, before any send", 0,
       notStarted(Phase::preSend, apiFailure(409, "Z7 heartbeat operation is settling")), false, settling, "none",
       "PENDING_HEARTBEAT"},
      {"not started, frequency locked", 1,
       notStarted(Phase::definitiveRejection, apiFailure(409, "heartbeat_frequency_locked;available_at=2027-01-01")),
       false, "Z7HeartbeatFrequencyChangedException", "none", "PENDING_HEARTBEAT"},
      {"not started, blocked refusal (trimmed)", 1,
       notStarted(Phase::definitiveRejection, apiFailure(409, "  Z7 heartbeat prepare was rejected\n")), false,
       Z7HeartbeatBlockedException().text(), "none", "PENDING_HEARTBEAT"},
      {"not started, outdated client", 1,
       notStarted(Phase::definitiveRejection, apiFailure(409, "Z7 heartbeat client is outdated")), false,
       Z7HeartbeatBlockedException().text(), "none", "PENDING_HEARTBEAT"},
      {"not started, stale", 1,
       notStarted(Phase::definitiveRejection, apiFailure(409, "Z7 heartbeat release generation is stale")), false,
       Z7HeartbeatStaleGenerationException().text(), "none", "PENDING_HEARTBEAT"},
      {"not started, another cause passes as it came", 1,
       notStarted(Phase::definitiveRejection, apiFailure(400, "bad request")), false,
       ZelvaneApiException(400, "bad request", kPath).text(), "none", "PENDING_HEARTBEAT"},
      {"not started, another 409 passes as it came", 0, notStarted(Phase::preSend, apiFailure(409, "something else")),
       false, ZelvaneApiException(409, "something else", kPath).text(), "none", "PENDING_HEARTBEAT"},
      {"not started after the server prepared goes through recovery", 2,
       notStarted(Phase::definitiveRejection, apiFailure(409, "Z7 heartbeat operation is settling")), false,
       "Z7HeartbeatNotStartedException(definitiveRejection)", "REMOTE_PREPARED", "SAFETY_HOLD"},
      {"held after the prepare", 2, std::make_exception_ptr(Z7HeartbeatHeldException()), false,
       Z7HeartbeatHeldException().text(), "none", "SAFETY_HOLD"},
      {"held after the prepare was sent", 1, std::make_exception_ptr(Z7HeartbeatHeldException()), false,
       Z7HeartbeatHeldException().text(), "none", "SAFETY_HOLD"},
      {"held with the commit body journalled keeps the record", 3, std::make_exception_ptr(Z7HeartbeatHeldException()),
       false, Z7HeartbeatHeldException().text(), "KEY_AUTHORITY_COMMIT_SENT", "SAFETY_HOLD"},
      {"interrupted", 3, std::make_exception_ptr(Z7HeartbeatInterruptedException(false)), false,
       Z7HeartbeatInterruptedException(false).text(), "KEY_AUTHORITY_COMMIT_SENT", "SAFETY_HOLD"},
      {"unexpected failure after the prepare", 2, std::make_exception_ptr(StateError("boom")), false, "Bad state: boom",
       "REMOTE_PREPARED", "SAFETY_HOLD"},
      {"unexpected failure after the send, nothing acknowledged", 1, std::make_exception_ptr(StateError("boom")), false,
       "Bad state: boom", "PREPARE_SENT", "PENDING_HEARTBEAT"},
      {"unexpected failure before any send", 0, std::make_exception_ptr(StateError("boom")), false, "Bad state: boom",
       "none", "PENDING_HEARTBEAT"},
      {"unexpected failure but the server committed", 3, std::make_exception_ptr(StateError("boom")), true, "ok",
       "none", "COMMITTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The world is handed over just for the row where the server committed; the others get null,
    // and no readback is stored for them.
    h.world->runScript = failAfter(c.hooks, c.failure, c.committedAtServer ? h.world.get() : nullptr);
    EXPECT_EQ(h.run(h.checkIn(1, 7)), c.outcome);
    EXPECT_EQ(h.storedState(), c.journal);
    EXPECT_EQ(h.marks(), h.allMarks(c.marks));
    ASSERT_EQ(h.plans->made.size(), 1u);
    EXPECT_EQ(h.plans->made[0]->disposeCalls(), 1);
  }
}

// The plan already exists when the first journal write fails, so the executor has to dispose it on
// this path as well. No run may start without a record, as nothing could then resolve it after a
// cut.
TEST(Z7HeartbeatExecutor, APlanWhoseJournalWriteFailsIsDisposedAndNothingIsSent) {
  Harness h;
  h.journal->failWritePrepared = true;
  EXPECT_EQ(h.run(h.checkIn(1, 7)), "Bad state: journal unavailable");
  EXPECT_TRUE(h.world->runs.empty());
  ASSERT_EQ(h.plans->made.size(), 1u);
  EXPECT_EQ(h.plans->made[0]->disposeCalls(), 1);
  EXPECT_TRUE(h.plans->made[0]->shareBBuffers()[0]->isDisposed());
}

// A run that returns normally is still checked against the journal. Here the readback says 31 days
// where the record says 30, so the check-in fails. The script passed one hook, which is why the
// record stays at PREPARE_SENT and the marks stay pending instead of COMMITTED.
TEST(Z7HeartbeatExecutor, AReadbackThatDoesNotMatchTheJournalFailsAndKeepsTheRecord) {
  Harness h;
  h.world->runScript = [&h](Z7HeartbeatRunRequest& request) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    co_await request.beforePrepareSend();
    ZelvaneZ7HeartbeatFinalReadback readback = h.world->readbackOf(request);
    readback.heartbeatFrequencyDays = 31;
    co_return Z7HeartbeatExecutionResult{readback};
  };
  EXPECT_EQ(h.run(h.checkIn(1, 7)),
            "Z7HeartbeatExecutorException: Z7 final heartbeat readback does not match the journal.");
  EXPECT_EQ(h.storedState(), "PREPARE_SENT");
  EXPECT_EQ(h.marks(), h.allMarks("PENDING_HEARTBEAT"));
  EXPECT_EQ(h.plans->made[0]->disposeCalls(), 1);
}

// The limit is inclusive: 600 s after the confirmation the earlier commit still answers the new
// check-in, at 601 s it does not. In both rows the interrupted record is completed first, so its
// marks end up COMMITTED and the journal empty.
TEST(Z7HeartbeatExecutor, ACommittedPendingReadbackAnswersUpTo600SecondsAfterItsConfirmation) {
  struct Case {
    int secondsAfterConfirmation;
    bool reused;
  };
  for (const Case& c : {Case{600, true}, Case{601, false}}) {
    SCOPED_TRACE(c.secondsAfterConfirmation);
    Harness h;
    // The cut falls after the server took the commit but before the executor could finish: the
    // server is at generation 8 while the journal still says KEY_AUTHORITY_COMMIT_SENT.
    h.world->cut = Z7HeartbeatCut::afterServerCommit;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), "Bad state: the process was cut");
    EXPECT_EQ(h.storedState(), "KEY_AUTHORITY_COMMIT_SENT");
    h.world->dead = false;
    h.scheduler.advanceBy(std::chrono::seconds(c.secondsAfterConfirmation));

    // This check-in still expects generation 7. It succeeds in both rows because resolving the old
    // record supplies the newer generation: reused, it sends nothing and stays at 8; otherwise it
    // runs with 8 as the expected generation and ends at 9.
    EXPECT_EQ(h.run(h.checkIn(2, 7)), "ok");
    EXPECT_EQ(h.storedState(), "none");
    EXPECT_EQ(h.marks(), h.allMarks("COMMITTED"));
    if (c.reused) {
      // The earlier check-in is this one's answer; nothing new was sent.
      EXPECT_EQ(h.world->runs.size(), 1u);
      EXPECT_EQ(h.result->finalReadback.operationId, fixedUuid(1002));
      EXPECT_EQ(h.world->generation, 8);
    } else {
      // A new check-in from the readback's generation.
      ASSERT_EQ(h.world->runs.size(), 2u);
      EXPECT_EQ(h.world->runs[1].expectedReleaseGeneration, 8);
      EXPECT_EQ(h.result->finalReadback.operationId, fixedUuid(1004));
      EXPECT_EQ(h.world->generation, 9);
    }
  }
}

// A new run must not share an identifier with the record just resolved, or the server could take
// it for the old operation. One match is enough to replace both: a retry with the old operation id
// and a fresh idempotency key still gets two new values.
TEST(Z7HeartbeatExecutor, IdentifiersOfAResolvedRecordAreReplacedBeforeTheNextRun) {
  struct Case {
    std::string name;
    bool sameOperation;
    bool sameIdempotency;
    bool replaced;
  };
  for (const Case& c : {Case{"same operation id", true, false, true}, Case{"same idempotency key", false, true, true},
                        Case{"fresh identifiers", false, false, false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world->cut = Z7HeartbeatCut::afterPrepareSent;
    EXPECT_EQ(h.run(h.checkIn(1, 7)), "Bad state: the process was cut");
    h.world->dead = false;
    // Without this wait the retry would meet a record that is still settling and be refused before
    // any second run.
    h.scheduler.advanceBy(std::chrono::seconds(300));
    Z7HeartbeatCheckIn retry = h.checkIn(2, 7);
    // checkIn(1, 7) used fixedUuid(1002) as operation id and fixedUuid(1003) as idempotency key,
    // so these lines recreate a clash with one of them at a time.
    if (c.sameOperation) retry.operationId = fixedUuid(1002);
    if (c.sameIdempotency) retry.idempotencyKey = fixedUuid(1003);
    const std::string operation = retry.operationId;
    const std::string idempotency = retry.idempotencyKey;
    EXPECT_EQ(h.run(retry), "ok");
    ASSERT_EQ(h.world->runs.size(), 2u);
    if (c.replaced) {
      // Generated identifiers count up from fixedUuid(1), the operation id being drawn before the
      // idempotency key.
      EXPECT_EQ(h.world->runs[1].operationId, fixedUuid(1));
      EXPECT_EQ(h.world->runs[1].idempotencyKey, fixedUuid(2));
    } else {
      // Without a clash the caller's own identifiers must reach the run unchanged.
      EXPECT_EQ(h.world->runs[1].operationId, operation);
      EXPECT_EQ(h.world->runs[1].idempotencyKey, idempotency);
    }
  }
}

// Covers the two-step restore. The first check-in finds the Key Authority BLOCKED, arms the latch
// for the user and stops before planning. The second, with a password and within the latch's
// lifetime, restores, adopts the release head and then runs, although the scripted status is still
// BLOCKED.
TEST(Z7HeartbeatExecutor, ABlockedKeyAuthorityArmsTheLatchAndTheNextCheckInWithAPasswordRestores) {
  Harness h;
  h.world->status = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
  EXPECT_EQ(h.run(h.checkIn(1, 7, "pw")), Z7HeartbeatRestoreRequiredException().text());
  EXPECT_TRUE(h.latch.hasEntry(kOwner));
  EXPECT_TRUE(h.world->runs.empty());
  EXPECT_TRUE(h.plans->made.empty());

  // Within 600 s, with the password: restore, refresh (480 s / 900 s), adopt.
  h.scheduler.advanceBy(std::chrono::seconds(599));
  h.world->adoption = ZelvaneZ7ReleaseHeadAdoption{"", 7, 8};
  // Emptied so that the indexes below count from the second check-in.
  h.world->events.clear();
  EXPECT_EQ(h.run(h.checkIn(2, 7, "pw")), "ok");
  EXPECT_EQ(h.restores, (std::vector<std::string>{"pw"}));
  EXPECT_FALSE(h.latch.hasEntry(kOwner));
  ASSERT_FALSE(h.world->refreshes.empty());
  EXPECT_EQ(h.world->refreshes[0].minimumSession, std::chrono::seconds(480));
  EXPECT_EQ(h.world->refreshes[0].minimumStepUp, std::chrono::seconds(900));
  // The adoption gets two freshly generated identifiers, not those of the check-in, whose
  // operation id is fixedUuid(1004).
  EXPECT_EQ(h.world->adoptionIds, (std::vector<std::string>{fixedUuid(1), fixedUuid(2)}));
  // The adoption moved the expected generation from 7 to 8.
  ASSERT_EQ(h.world->runs.size(), 1u);
  EXPECT_EQ(h.world->runs[0].expectedReleaseGeneration, 8);
  // The run must use the refreshed token, not the one the check-in came with.
  EXPECT_EQ(h.world->runs[0].sessionToken, "session+");
  EXPECT_EQ(h.world->events[0], "restore");
  EXPECT_EQ(h.world->events[1], "adopt");
}

// The restore itself succeeds in each row and the adoption after it fails. Failures that mean
// there is nothing to adopt let the run go on; the rest end the check-in before any run, either
// mapped to a heartbeat outcome or passed on as they came.
TEST(Z7HeartbeatExecutor, TheReleaseHeadAdoptionOfARestoreEndsPerItsFailure) {
  const auto transport = [](const std::string& code) {
    return std::make_exception_ptr(KeyAuthorityTransportException(409, code));
  };
  struct Case {
    std::string name;
    std::exception_ptr failure;
    std::string outcome;
  };
  // API messages are compared after trimming, as the padded "not required" row shows. The status
  // alone decides nothing: every row carries 409, and the code or message makes the difference.
  const std::vector<Case> cases = {
      {"no release head: the run goes on", transport("release_head_absent"), "ok"},
      {"release head mismatch", transport("release_head_mismatch"), Z7HeartbeatBlockedException().text()},
      {"adoption not required", apiFailure(409, " Z7 release head adoption is not required "), "ok"},
      {"adoption settling", apiFailure(409, "Z7 release head adoption is settling"),
       Z7HeartbeatSettlingException().text()},
      {"adoption stale", apiFailure(409, "Z7 release head adoption generation is stale"),
       Z7HeartbeatStaleGenerationException().text()},
      {"adoption blocked", apiFailure(409, "Z7 release head adoption is blocked"),
       Z7HeartbeatBlockedException().text()},
      {"another 409 passes as it came", apiFailure(409, "conflict"),
       ZelvaneApiException(409, "conflict", kPath).text()},
      {"another transport failure passes as it came", transport("other"),
       KeyAuthorityTransportException(409, "other").text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Armed directly, which stands for an earlier check-in that asked for the restore.
    h.latch.arm(kOwner);
    h.world->status = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
    h.world->adoptionFailure = c.failure;
    EXPECT_EQ(h.run(h.checkIn(1, 7, "pw")), c.outcome);
    EXPECT_EQ(h.restores.size(), 1u);
    EXPECT_EQ(h.world->runs.size(), c.outcome == "ok" ? 1u : 0u);
    if (c.outcome == "ok") {
      // With no adoption result there is no newer generation, so the run keeps the 7 it was given.
      EXPECT_EQ(h.world->runs[0].expectedReleaseGeneration, 7);
    }
    // The restore uses up the latch even when the adoption then fails; another restore has to be
    // asked for anew.
    EXPECT_FALSE(h.latch.hasEntry(kOwner));
  }
}

// The other side of the latch limit: at 599 s a check-in still restores, at exactly 600 s the
// entry has lapsed. The password is then not used for a restore, and the user is asked again.
TEST(Z7HeartbeatExecutor, ALatchArmed600SecondsAgoNoLongerRestores) {
  Harness h;
  h.latch.arm(kOwner);
  h.at(600);
  h.world->status = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
  EXPECT_EQ(h.run(h.checkIn(1, 7, "pw")), Z7HeartbeatRestoreRequiredException().text());
  EXPECT_TRUE(h.restores.empty());
  // Armed again by this check-in.
  EXPECT_TRUE(h.latch.hasEntry(kOwner));
}

// Without a password the status is not read at all, so even a BLOCKED one does not stop the run or
// change its failure. With a password, either BLOCKED or the ahead flag asks for a restore; READY
// without the flag, or no status, lets the run go on.
TEST(Z7HeartbeatExecutor, TheRestoreCheckDependsOnThePasswordAndTheLatch) {
  struct Case {
    std::string name;
    std::string password;
    std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status;
    bool armedBefore;
    bool failRun;
    std::string outcome;
    int statusReads;
    bool armedAfter;
  };
  const std::string restoreRequired = Z7HeartbeatRestoreRequiredException().text();
  const std::vector<Case> cases = {
      {"no password: no status read, no restore", "", ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false}, false,
       false, "ok", 0, false},
      {"no password: a failure stays as it is", "", ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false}, false, true,
       "Bad state: boom", 0, false},
      {"ahead flag asks for a restore", "pw", ZelvaneKeyAuthorityHeartbeatStatus{"READY", true}, false, false,
       restoreRequired, 1, true},
      {"ready: the run goes on", "pw", ZelvaneKeyAuthorityHeartbeatStatus{"READY", false}, false, false, "ok", 1,
       false},
      {"no status: the run goes on", "pw", std::nullopt, false, false, "ok", 1, false},
      {"armed latch, ready: restore attempted, a later failure unchanged", "pw",
       ZelvaneKeyAuthorityHeartbeatStatus{"READY", false}, true, true, "Bad state: boom", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world->status = c.status;
    if (c.armedBefore) h.latch.arm(kOwner);
    if (c.failRun) h.world->runScript = failAfter(0, std::make_exception_ptr(StateError("boom")));
    EXPECT_EQ(h.run(h.checkIn(1, 7, c.password)), c.outcome);
    // The row with an armed latch and a failing run expects one read, so its failure is reported
    // without a second look at the status.
    EXPECT_EQ(h.world->statusReads, c.statusReads);
    EXPECT_EQ(h.latch.hasEntry(kOwner), c.armedAfter);
    // No row gets as far as restoring, not even the one armed beforehand, whose status is READY.
    EXPECT_TRUE(h.restores.empty());
  }
}

// The status turns BLOCKED during the run, after the first read let it start. The failure triggers
// a second read, and its answer replaces "boom" with the request to restore, which also arms the
// latch.
TEST(Z7HeartbeatExecutor, AFailedRunWithAPasswordTurnsIntoRestoreRequiredWhenTheStatusIsBlocked) {
  Harness h;
  // With no co_await or co_return in its body this lambda is an ordinary function: the exception
  // leaves the call itself and not an awaited task.
  h.world->runScript = [&h](Z7HeartbeatRunRequest&) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    h.world->status = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
    throw StateError("boom");
  };
  EXPECT_EQ(h.run(h.checkIn(1, 7, "pw")), Z7HeartbeatRestoreRequiredException().text());
  EXPECT_EQ(h.world->statusReads, 2);
  EXPECT_TRUE(h.latch.hasEntry(kOwner));
}

// A status read that hangs must not block the check-in for good. After 60 s it counts like a
// missing status, and the run goes on.
TEST(Z7HeartbeatExecutor, TheStatusReadBeforeARunGivesUpAfter60Seconds) {
  Harness h;
  h.world->statusHangs = true;
  EXPECT_EQ(h.run(h.checkIn(1, 7, "pw")), "ok");
  EXPECT_EQ(h.world->statusReads, 1);
  EXPECT_GE(h.scheduler.elapsed(), std::chrono::seconds(60));
}

// Two executor objects are used on purpose: the waiting has to work per user and across instances,
// not just inside one object.
TEST(Z7HeartbeatExecutor, ASecondCheckInOfTheSameUserWaitsForTheFirstAndSeesItsOutcome) {
  Harness h;
  auto first = h.executor();
  auto second = h.executor();
  std::vector<std::string> outcomes;
  // Turns each task's end into a text in the shared list, so the list also records the order in
  // which the check-ins finished. The closure and the list must outlive both tasks.
  auto observe = [&outcomes](QCoro::Task<Z7HeartbeatExecutionResult> task) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
      outcomes.push_back("ok");
    } catch (const ZelvaneException& e) {
      outcomes.push_back(e.text());
    }
  };
  // QCoro tasks start running when they are called, so the first check-in is under way before the
  // second is created. The scheduler then carries both to their end.
  auto a = observe(first->execute(h.checkIn(1, 7)));
  auto b = observe(second->execute(h.checkIn(2, 7)));
  h.scheduler.runUntilIdle();
  // The second planned only after the first had cleared its journal, and
  // found generation 7 already taken.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", Z7HeartbeatStaleGenerationException().text()}));
  EXPECT_EQ(h.world->runs.size(), 1u);
  EXPECT_EQ(h.world->events.back(), "journal:clear");
  // The stale generation was noticed before a second plan was made, so no key material was
  // prepared for it.
  EXPECT_EQ(h.plans->made.size(), 1u);
}

// The user id is checked before any other effect, so a malformed one leaves no journal event and
// no plan behind.
TEST(Z7HeartbeatExecutor, AnInvalidUserIdFailsBeforeAnyLock) {
  Harness h;
  Z7HeartbeatCheckIn in = h.checkIn(1, 7);
  in.userId = "not a user id";
  EXPECT_EQ(h.run(in), "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
  EXPECT_TRUE(h.world->events.empty());
  EXPECT_TRUE(h.plans->made.empty());
}

// Sixteen random bytes become a UUID with six bits overwritten. Byte 6 keeps its low four bits
// under version 4, so ff becomes 4f; byte 8 keeps its low six bits under the variant, so ff
// becomes bf. The all-zero input shows the fixed bits alone: 40 and 80.
TEST(Z7HeartbeatExecutor, NewUuidsAreVersion4InCanonicalForm) {
  ScriptedSecureRandom random;
  random.push(Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xff, 0x77, 0xff, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  EXPECT_EQ(z7HeartbeatNewUuidV4(random), "00112233-4455-4f77-bf99-aabbccddeeff");
  random.push(Bytes(16, 0x00));
  EXPECT_EQ(z7HeartbeatNewUuidV4(random), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace zelvane
