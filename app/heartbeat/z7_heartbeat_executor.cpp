/*
 * Serialises check-ins per user and carries each one through settling, an optional restore,
 * planning, journalling and the remote run, in that order. execute copies the check-in into a
 * shared Run and enters the lock; executeLocked brings that Run's credentials, generation and
 * identifiers up to date before prepareAndRun hands a plan to runPrepared. Progress is kept both
 * in the journal and in Run::remotePrepared, and the failure paths weigh the two to choose between
 * discarding the record, reading back a commit and leaving the record for the next run. Failures
 * leave their handlers as exception_ptr because C++ forbids co_await inside a catch block.
 */
#include "app/heartbeat/z7_heartbeat_executor.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/async/with_timeout.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

namespace zelvane {

namespace {

// Matched as a prefix, since the text after the equals sign varies; that value is not read here.
constexpr char kFrequencyLockedPrefix[] = "heartbeat_frequency_locked;available_at=";
// Compared for exact equality with the trimmed message, so a changed word on the server side turns
// a blocked outcome into a plain API failure. The count must equal the number of texts: a larger
// one leaves an empty entry, which would match an empty message.
constexpr std::array<std::string_view, 7> kBlockedRefusals = {
    "Z7 heartbeat prepare was rejected",
    "Z7 death Share A registration was rejected",
    "Z7 pack envelope registration was rejected",
    "Z7 heartbeat idempotency binding changed",
    "Z7 heartbeat request reconstruction failed",
    "current Z7 owner-key authority is unavailable",
    "Z7 heartbeat client is outdated",
};

// An absent status counts as no restore needed, so a status read that failed or timed out does not
// stop a check-in.
bool needsRestore(const std::optional<ZelvaneKeyAuthorityHeartbeatStatus>& status) {
  return status && (status->status == "BLOCKED" || status->keyAuthorityAheadSuspected);
}

// Rethrowing is the way to ask an exception_ptr for its type; derived types match E too. The
// pointer must not be null.
template <typename E>
bool isA(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isTimerResetInterruption(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatInterruptedException& e) {
    return e.timerReset();
  } catch (...) {
    return false;
  }
}

// Disposal must not hide how the run ended.
void disposePlan(const std::shared_ptr<Z7PreparedHeartbeatPlan>& plan) {
  try {
    plan->dispose();
  } catch (...) {
  }
}

}  // namespace

std::string z7HeartbeatNewUuidV4(SecureRandom& random) {
  std::array<std::uint8_t, 16> bytes{};
  // The two masks overwrite only the version and variant bits: a random byte 6 of 0xab becomes
  // 0x4b, and a byte 8 of 0xff becomes 0xbf. The other 122 bits stay random.
  random.fill(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go in front of bytes 4, 6, 8 and 10, that is after 8, 12, 16 and 20 hex digits; 32
    // digits and 4 dashes fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

void throwZ7HeartbeatNotStartedOutcome(const Z7HeartbeatNotStartedException& notStarted) {
  const std::exception_ptr cause = notStarted.cause();
  // Without a cause there is nothing to translate, so the not-started exception itself goes out.
  if (!cause) throw notStarted;
  try {
    // A cause that is not a ZelvaneApiException matches no handler and leaves this function as it
    // is.
    std::rethrow_exception(cause);
  } catch (const ZelvaneApiException& e) {
    if (e.statusCode() != 409) throw;
    const std::string message = trimZelvaneText(e.message());
    // rfind with position 0 tests only the start of the text, which makes it a starts-with check.
    if (message.rfind(kFrequencyLockedPrefix, 0) == 0) throw Z7HeartbeatFrequencyChangedException();
    if (message == "Z7 heartbeat release generation is stale") throw Z7HeartbeatStaleGenerationException();
    if (message == "Z7 heartbeat operation is settling") throw Z7HeartbeatSettlingException();
    for (std::string_view refusal : kBlockedRefusals)
      if (message == refusal) throw Z7HeartbeatBlockedException(cause);
    throw;
  }
}

// Mutable state of one check-in, shared by the coroutine steps and the port callbacks. checkIn
// keeps what the caller sent, while the fields beside it move on as the run learns more.
struct Z7ProductionHeartbeatExecutor::Run {
  Z7HeartbeatCheckIn checkIn;
  Z7HeartbeatRunCredentials credentials;
  std::string keyAuthorityBearer;
  // Starts as the caller's value and is replaced when a settled commit, a replay or a release head
  // adoption shows that the generation has moved on.
  std::int64_t expectedGeneration = 0;
  std::string operationId;
  std::string idempotencyKey;
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  bool hasPassword = false;
  // Set once an armed latch has been consumed, even if the status then asked for no restore; it
  // stops a later failure from being turned into another restore request.
  bool restoreAttempted = false;
  bool timerReset = false;
  // True as soon as the port reports the prepare, whether or not the journal write that follows
  // succeeds.
  bool remotePrepared = false;
};

std::shared_ptr<Z7ProductionHeartbeatExecutor> Z7ProductionHeartbeatExecutor::create(
    std::shared_ptr<Z7AssetDurabilityStore> durability, std::shared_ptr<Z7HeartbeatAuthorityPort> port,
    std::shared_ptr<Z7HeartbeatOperationJournal> journal, std::shared_ptr<Z7HeartbeatPlanFactory> planFactory,
    Z7HeartbeatRestoreCallback restore, Environment environment) {
  // The clock, scheduler and latch are raw pointers that the executor does not own, so they must
  // outlive it and any check-in still running.
  if (!durability || !port || !journal || !planFactory || !restore || !environment.clock || !environment.scheduler ||
      !environment.newUuid || !environment.restoreLatch)
    throw ArgumentError("executor", "Every part of the heartbeat executor is required.");
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because execute calls shared_from_this.
  return std::shared_ptr<Z7ProductionHeartbeatExecutor>(
      new Z7ProductionHeartbeatExecutor(std::move(durability), std::move(port), std::move(journal),
                                        std::move(planFactory), std::move(restore), std::move(environment)));
}

Z7ProductionHeartbeatExecutor::Z7ProductionHeartbeatExecutor(std::shared_ptr<Z7AssetDurabilityStore> durability,
                                                             std::shared_ptr<Z7HeartbeatAuthorityPort> port,
                                                             std::shared_ptr<Z7HeartbeatOperationJournal> journal,
                                                             std::shared_ptr<Z7HeartbeatPlanFactory> planFactory,
                                                             Z7HeartbeatRestoreCallback restore,
                                                             Environment environment)
    : durability_(std::move(durability)),
      port_(std::move(port)),
      journal_(std::move(journal)),
      planFactory_(std::move(planFactory)),
      restore_(std::move(restore)),
      environment_(std::move(environment)) {
  // The settlement functions get the same store, port, journal and clock as the executor, so both
  // act on one journal record.
  settlement_.durability = durability_;
  settlement_.port = port_;
  settlement_.journal = journal_;
  settlement_.clock = environment_.clock;
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::execute(Z7HeartbeatCheckIn checkIn) {
  auto run = std::make_shared<Run>();
  run->accessChainMode = checkIn.accessChainMode;
  // A mode given by the caller wins; a password alone selects prefer, and with neither the mode
  // stays empty.
  if (!run->accessChainMode && !checkIn.password.empty()) run->accessChainMode = ZelvaneAccessChainMode::prefer;
  run->credentials =
      Z7HeartbeatRunCredentials{checkIn.sessionToken, checkIn.stepUpAccessToken, std::nullopt, std::nullopt};
  run->expectedGeneration = checkIn.expectedGeneration;
  run->operationId = checkIn.operationId;
  run->idempotencyKey = checkIn.idempotencyKey;
  // The move comes last because the lines above still read from checkIn.
  run->checkIn = std::move(checkIn);
  auto self = shared_from_this();
  // The lambda only starts executeLocked, which holds its own references to the run and the
  // executor, so nothing in the running coroutine depends on the lambda's captures.
  std::function<QCoro::Task<Z7HeartbeatExecutionResult>()> locked =
      [self, run]() -> QCoro::Task<Z7HeartbeatExecutionResult> { return self->executeLocked(run); };
  co_return co_await fence_.synchronized<Z7HeartbeatExecutionResult>(run->checkIn.userId, locked);
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::executeLocked(std::shared_ptr<Run> run) {
  auto self = shared_from_this();
  const Z7HeartbeatCheckIn& checkIn = run->checkIn;
  run->hasPassword = !checkIn.password.empty();

  // The journal is read inside the lock and before anything new is prepared. If settling the old
  // record throws, the check-in ends here and no new plan is built.
  const std::optional<Z7HeartbeatJournalRecord> pending = co_await journal_->read(checkIn.userId);
  if (pending) {
    const Z7PendingHeartbeatResolution resolution =
        co_await resolvePendingZ7Heartbeat(settlement_, *pending, run->credentials);
    run->credentials = resolution.credentials;
    if (resolution.committedReadback) {
      // The age limit is inclusive: with the clock at 1000 s, a readback confirmed at 400 s is
      // returned as the result, while one confirmed at 399 s lets the run go on to a new
      // heartbeat.
      const ZelvaneZ7HeartbeatFinalReadback& readback = *resolution.committedReadback;
      // The pending check-in is this check-in's answer while it is recent.
      if (!(readback.confirmedAt < environment_.clock->now() - kZ7HeartbeatCommittedReadbackReuse))
        co_return Z7HeartbeatExecutionResult{readback};
      // The generation moves only if the caller expected the same one as the settled record. With
      // both at 7 and a readback of 8, the run continues with 8; a caller that expected 9 keeps 9.
      if (pending->expectedGeneration() == run->expectedGeneration)
        run->expectedGeneration = readback.ownerReleaseGeneration;
    }
    if (resolution.replayedGeneration) {
      // From here on a failure has to report that the timer was already reset;
      // prepareAndRunRecovering reads this flag.
      run->timerReset = true;
      if (pending->expectedGeneration() == run->expectedGeneration)
        run->expectedGeneration = *resolution.replayedGeneration;
    }
    // A resolved record's identifiers are never sent again.
    const auto reused = [&pending](const std::string& id) {
      return id == pending->operationId() || id == pending->idempotencyKey();
    };
    // Each new identifier is checked against both old ones, and a single match replaces the pair.
    if (reused(run->operationId) || reused(run->idempotencyKey)) {
      run->operationId = environment_.newUuid();
      run->idempotencyKey = environment_.newUuid();
    }
  }

  if (run->hasPassword) {
    // An earlier run arms the latch just before it throws Z7HeartbeatRestoreRequiredException. The
    // next check-in with a password finds it armed and carries out the restore.
    const bool armed = environment_.restoreLatch->consume(checkIn.userId);
    if (armed) {
      // Unlike the probe in the other branch, this read has no time limit and its failure ends the
      // check-in.
      const std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status =
          co_await port_->readKeyAuthorityHeartbeatStatus(run->credentials.sessionToken, checkIn.userId);
      if (needsRestore(status)) {
        co_await restore_(checkIn.userId, run->credentials, checkIn.password, checkIn.emailOtpResolver);
        // The order matters: the restore runs first, then the credentials are renewed, and the
        // adoption below uses the renewed ones.
        run->credentials = co_await port_->resolveRunCredentials(run->credentials, kZ7HeartbeatRestoreSessionValidity,
                                                                 kZ7HeartbeatRestoreStepUpValidity, checkIn.userId);
        const std::optional<ZelvaneZ7ReleaseHeadAdoption> adoption = co_await adoptReleaseHead(run);
        if (adoption && adoption->fromOwnerReleaseGeneration == run->expectedGeneration)
          run->expectedGeneration = adoption->adoptedOwnerReleaseGeneration;
      }
      run->restoreAttempted = true;
    } else {
      const std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status =
          co_await tryReadRestoreStatus(run->credentials.sessionToken, checkIn.userId);
      if (needsRestore(status)) {
        // The latch must be armed before the throw, or the owner's next attempt would only ask for
        // a restore again.
        environment_.restoreLatch->arm(checkIn.userId);
        throw Z7HeartbeatRestoreRequiredException();
      }
    }
  }

  // The comparison uses the tokens as the caller sent them, because run->credentials may have been
  // renewed by now. It must come after the settling and restore steps to pick up the latest
  // step-up token.
  run->keyAuthorityBearer =
      checkIn.bearerToken == checkIn.stepUpAccessToken ? run->credentials.stepUpAccessToken : checkIn.bearerToken;

  std::exception_ptr failure;
  try {
    co_return co_await prepareAndRunRecovering(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // These outcomes already tell the caller what happened, so they are not replaced by a restore
  // request.
  const bool passesUnchanged = isA<ZelvaneAuthenticationAttemptInvalidatedException>(failure) ||
                               isA<Z7HeartbeatSettlingException>(failure) ||
                               isA<Z7HeartbeatRestoreRequiredException>(failure) ||
                               isA<Z7HeartbeatHeldException>(failure) || isTimerResetInterruption(failure);
  if (run->hasPassword && !run->restoreAttempted && !passesUnchanged) {
    const std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status =
        co_await tryReadRestoreStatus(run->credentials.sessionToken, checkIn.userId);
    if (needsRestore(status)) {
      environment_.restoreLatch->arm(checkIn.userId);
      // throw_with_nested attaches the exception being handled at that moment, so the failure is
      // rethrown first to keep it reachable inside the restore request.
      try {
        std::rethrow_exception(failure);
      } catch (...) {
        std::throw_with_nested(Z7HeartbeatRestoreRequiredException());
      }
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::prepareAndRunRecovering(
    std::shared_ptr<Run> run) {
  if (!run->timerReset) co_return co_await prepareAndRun(run);
  std::exception_ptr failure;
  try {
    co_return co_await prepareAndRun(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // The replayed commit already reset the owner's timer: the owner is told so.
  if (isA<ZelvaneAuthenticationAttemptInvalidatedException>(failure) || isTimerResetInterruption(failure))
    std::rethrow_exception(failure);
  // Once the timer was reset, even a settling or blocked outcome is wrapped. executeLocked
  // recognises the wrapper through isTimerResetInterruption and passes it on unchanged.
  throw Z7HeartbeatInterruptedException(true, failure);
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::prepareAndRun(std::shared_ptr<Run> run) {
  const std::shared_ptr<Z7PreparedHeartbeatPlan> plan =
      co_await planFactory_->prepare(run->expectedGeneration, run->checkIn.frequencyDays, run->idempotencyKey,
                                     run->operationId, run->credentials.sessionToken, run->checkIn.userId);
  std::exception_ptr failure;
  try {
    // The record must be stored before any remote step, otherwise a crash would leave the next run
    // nothing to settle. If the write fails, the plan is disposed here because runPrepared, which
    // normally does so, is not reached.
    co_await journal_->writePrepared(plan->record(), environment_.clock->now());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    disposePlan(plan);
    std::rethrow_exception(failure);
  }
  co_return co_await runPrepared(run, plan);
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::runPrepared(
    std::shared_ptr<Run> run, std::shared_ptr<Z7PreparedHeartbeatPlan> plan) {
  // A copy, because the record is still needed after the plan has been disposed.
  const Z7HeartbeatJournalRecord record = plan->record();
  auto journal = journal_;
  const Clock* clock = environment_.clock;
  const std::string operationId = record.operationId();
  const std::string userId = record.ownerId();

  Z7HeartbeatRunRequest request;
  request.accessChainMode = run->accessChainMode;
  request.keyAuthorityAccessToken = run->keyAuthorityBearer;
  // The callbacks are coroutines that read their captures from the closure object, so the request
  // must stay alive until each has finished. This one moves the record past localPrepared, the
  // state that recoverInCallFailure takes as a sign that nothing was sent.
  request.beforePrepareSend = [journal, clock, operationId, userId]() -> QCoro::Task<void> {
    co_await journal->markPrepareSent(clock->now(), operationId, userId);
  };
  request.onPrepared = [run, journal, clock, operationId, userId](ZelvaneZ7PreparedHeartbeat) -> QCoro::Task<void> {
    // The flag is set before the journal write, so that a failed write cannot make a prepared
    // heartbeat look unsent.
    run->remotePrepared = true;
    co_await journal->markRemotePrepared(clock->now(), operationId, userId);
  };
  request.commitBody = [journal, clock, operationId, userId](KeyAuthorityCanonicalBody body) -> QCoro::Task<void> {
    co_await journal->markKeyAuthorityCommitSent(clock->now(), body.bodyBase64Url, body.bodySha256, operationId,
                                                 userId);
  };
  request.plans = plan->deathSharePlans();
  request.emailOtpResolver = run->checkIn.emailOtpResolver;
  // Generation, frequency and identifiers come from the record, not the run, so that what is sent
  // agrees with what was journalled.
  request.expectedReleaseGeneration = record.expectedGeneration();
  request.heartbeatFrequencyDays = record.frequencyDays();
  request.idempotencyKey = record.idempotencyKey();
  request.operationId = record.operationId();
  request.sessionToken = run->credentials.sessionToken;
  request.stepUpAccessToken = run->credentials.stepUpAccessToken;
  request.userId = userId;

  std::optional<Z7HeartbeatExecutionResult> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await port_->runHeartbeat(std::move(request)));
    // Completion is inside the same try, so result tells the two failures apart: empty means the
    // port failed, filled means completion did.
    co_await completeZ7CommittedHeartbeat(settlement_, record, result->finalReadback);
  } catch (...) {
    failure = std::current_exception();
  }
  disposePlan(plan);
  if (!failure) co_return std::move(*result);
  if (result) std::rethrow_exception(failure);  // the readback did not match the journal

  // The kinds are 0 for recovery, 1 for not started, 2 for held and 3 for interrupted. The
  // handlers only set the number, and the awaiting work follows after them.
  int kind = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatNotStartedException&) {
    // A not-started failure is believed only if no prepare was reported; otherwise the outcome is
    // uncertain and goes to recovery.
    kind = run->remotePrepared ? 0 : 1;
  } catch (const Z7HeartbeatHeldException&) {
    kind = 2;
  } catch (const Z7HeartbeatInterruptedException&) {
    kind = 3;
  } catch (...) {
  }
  if (kind == 1) {
    co_await discardNotStartedJournal(record);
    try {
      std::rethrow_exception(failure);
    } catch (const Z7HeartbeatNotStartedException& notStarted) {
      // Does not return, so control cannot run on into the cases below.
      throwZ7HeartbeatNotStartedOutcome(notStarted);
    }
  }
  if (kind == 2) {
    // The hold is marked before the record is discarded; if marking throws, the record is still
    // there for the next run.
    co_await markZ7HeartbeatDurabilitySafetyHold(settlement_, record);
    co_await tryDiscard(record, Z7HeartbeatJournalDiscardReason::holdConfirmed);
    std::rethrow_exception(failure);
  }
  if (kind == 3) {
    // The record is kept on purpose here, since the next run has to find out how the interrupted
    // heartbeat ended.
    co_await markZ7HeartbeatDurabilitySafetyHold(settlement_, record);
    std::rethrow_exception(failure);
  }
  co_return co_await recoverInCallFailure(run, failure, record);
}

QCoro::Task<Z7HeartbeatExecutionResult> Z7ProductionHeartbeatExecutor::recoverInCallFailure(
    std::shared_ptr<Run> run, std::exception_ptr failure, Z7HeartbeatJournalRecord record) {
  // Stays empty if the journal cannot be read or holds another operation's record. Both count as
  // possibly sent below, which rules out a discard.
  std::optional<Z7HeartbeatJournalRecord> stored;
  try {
    stored = co_await journal_->read(record.ownerId());
  } catch (...) {
    stored.reset();
  }
  if (stored && stored->operationId() != record.operationId()) stored.reset();

  // Any single doubt is enough. Only a readable record of this operation, not of version 1, still
  // in localPrepared and without a reported prepare, is discarded as never sent.
  const bool mayHaveReachedServer = run->remotePrepared || !stored || stored->version() == 1 ||
                                    stored->state() != Z7HeartbeatJournalState::localPrepared;
  if (!mayHaveReachedServer) {
    co_await tryDiscard(record, Z7HeartbeatJournalDiscardReason::neverSent);
    std::rethrow_exception(failure);
  }

  std::exception_ptr refreshFailure;
  try {
    run->credentials = co_await port_->resolveRunCredentials(run->credentials, kZ7HeartbeatRecoverySessionValidity,
                                                             Duration::zero(), record.ownerId());
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    refreshFailure = std::current_exception();
  } catch (const ZelvaneVaultSessionSupersededException&) {
    refreshFailure = std::current_exception();
  } catch (...) {
    // Any other refresh failure: go on with the credentials in hand.
  }
  if (!refreshFailure) {
    const std::optional<ZelvaneZ7HeartbeatFinalReadback> committed =
        co_await tryReadZ7CommittedHeartbeat(settlement_, record, run->credentials.sessionToken);
    // A commit found on the server turns the failed call into a success: the record is completed
    // and the original failure is dropped.
    if (committed) {
      co_await completeZ7CommittedHeartbeat(settlement_, record, *committed);
      co_return Z7HeartbeatExecutionResult{*committed};
    }
  }
  // Reached without a confirmed commit. The hold is marked only if the server is known to have
  // answered, by the flag or by the stored record.
  if (run->remotePrepared || (stored && stored->isAcknowledged()))
    co_await markZ7HeartbeatDurabilitySafetyHold(settlement_, record);
  // An invalidated or superseded session outranks the original failure, because it also prevented
  // the readback.
  std::rethrow_exception(refreshFailure ? refreshFailure : failure);
}

QCoro::Task<void> Z7ProductionHeartbeatExecutor::discardNotStartedJournal(Z7HeartbeatJournalRecord record) {
  try {
    const std::optional<Z7HeartbeatJournalRecord> stored = co_await journal_->read(record.ownerId());
    if (!stored || stored->operationId() != record.operationId() || stored->version() == 1) co_return;
    // The reason follows the stored state: localPrepared means never sent, prepareSent means the
    // server refused. A record in any other state, of version 1 or of another operation is left
    // alone.
    if (stored->state() == Z7HeartbeatJournalState::localPrepared)
      co_await journal_->discard(record.operationId(), Z7HeartbeatJournalDiscardReason::neverSent, record.ownerId());
    else if (stored->state() == Z7HeartbeatJournalState::prepareSent)
      co_await journal_->discard(record.operationId(), Z7HeartbeatJournalDiscardReason::definitiveRejection,
                                 record.ownerId());
  } catch (...) {
    // Left for the next run to settle.
  }
}

QCoro::Task<void> Z7ProductionHeartbeatExecutor::tryDiscard(Z7HeartbeatJournalRecord record,
                                                            Z7HeartbeatJournalDiscardReason reason) {
  try {
    co_await journal_->discard(record.operationId(), reason, record.ownerId());
  } catch (...) {
    // A reason the journal refuses for the state keeps the record for the next run.
  }
}

QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> Z7ProductionHeartbeatExecutor::tryReadRestoreStatus(
    std::string sessionToken, std::string userId) {
  std::optional<ZelvaneKeyAuthorityHeartbeatStatus> status;
  try {
    // Bounded to 60 seconds, and both a timeout and an error give an empty status, so this probe
    // cannot itself fail a check-in or hide the failure being handled.
    status = co_await withTimeout(port_->readKeyAuthorityHeartbeatStatus(sessionToken, userId),
                                  kZ7HeartbeatRestoreStatusLimit, *environment_.scheduler);
  } catch (...) {
    status.reset();
  }
  co_return status;
}

QCoro::Task<std::optional<ZelvaneZ7ReleaseHeadAdoption>> Z7ProductionHeartbeatExecutor::adoptReleaseHead(
    std::shared_ptr<Run> run) {
  // The adoption is an operation of its own and gets fresh identifiers, leaving the run's pair for
  // the heartbeat.
  const std::string operationId = environment_.newUuid();
  const std::string idempotencyKey = environment_.newUuid();
  std::exception_ptr failure;
  try {
    co_return co_await port_->adoptKeyAuthorityReleaseHead(run->checkIn.emailOtpResolver, idempotencyKey, operationId,
                                                           run->credentials.sessionToken,
                                                           run->credentials.stepUpAccessToken, run->checkIn.userId);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& e) {
    // An empty result is not an error: the caller keeps its expected generation and goes on to
    // prepare.
    if (e.errorCode() == "release_head_absent") co_return std::nullopt;
    if (e.errorCode() == "release_head_mismatch") throw Z7HeartbeatBlockedException(failure);
    throw;
  } catch (const ZelvaneApiException& e) {
    // Only a 409 is translated, and only for the exact texts below; everything else goes out as it
    // came.
    if (e.statusCode() != 409) throw;
    const std::string message = trimZelvaneText(e.message());
    if (message == "Z7 release head adoption is not required") co_return std::nullopt;
    if (message == "Z7 release head adoption is settling") throw Z7HeartbeatSettlingException();
    if (message == "Z7 release head adoption generation is stale") throw Z7HeartbeatStaleGenerationException();
    if (message == "Z7 release head adoption is blocked") throw Z7HeartbeatBlockedException(failure);
    throw;
  }
}

}  // namespace zelvane
