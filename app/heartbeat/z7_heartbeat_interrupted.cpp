/*
 * Settles a check-in whose journal record outlived its run, by asking the server what became of
 * the operation. The resolver first waits out the settling window, then reads the final heartbeat:
 * a committed one is validated, its marks are committed and the record cleared, while other known
 * answers lead to a replay of the journalled Key Authority commit or to discarding the record.
 * Where assets may be in use remotely, their marks go to safety hold before the record is dropped.
 * An exception before that point leaves the record in place, so a later check-in can try again.
 */
#include "app/heartbeat/z7_heartbeat_interrupted.h"

#include <exception>
#include <map>
#include <string_view>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

namespace zelvane {

namespace {

// These texts are compared for equality with the trimmed message of an API answer, so they must
// match the server's wording exactly. An answer with any other text is passed on as a failure and
// the record stays.
constexpr char kNotCommitted[] = "Z7 heartbeat final readback is not committed";
constexpr char kSuperseded[] = "Z7 heartbeat operation was superseded";
constexpr char kSourceGenerationChanged[] = "Z7 heartbeat final source generation changed";
constexpr char kSourceGenerationUnavailable[] = "Z7 heartbeat final source generation is unavailable";
constexpr char kChildSetIncomplete[] = "Z7 heartbeat final child set is incomplete";
constexpr char kNotFound[] = "heartbeat_not_found";

// The two states in which the server is known to have acknowledged the prepare; they share the
// longer-running remote steps' settling window.
bool isRemoteState(Z7HeartbeatJournalState state) {
  return state == Z7HeartbeatJournalState::remotePrepared || state == Z7HeartbeatJournalState::keyAuthorityCommitSent;
}

// Elapsed time since the last progress, or none without one.
std::optional<Duration> elapsedOf(const Z7HeartbeatJournalRecord& record, UtcInstant now) {
  if (!record.lastProgressAt()) return std::nullopt;
  return now - *record.lastProgressAt();
}

// Parameters are taken by value because a coroutine keeps copies of them in its frame; references
// could dangle once it suspends. The objects that parts points to must still outlive the task.
QCoro::Task<void> discardRecord(Z7HeartbeatSettlementParts parts, Z7HeartbeatJournalRecord record,
                                Z7HeartbeatJournalDiscardReason reason) {
  co_await parts.journal->discard(record.operationId(), reason, record.ownerId());
}

}  // namespace

std::string toString(Z7CommitRecovery recovery) {
  switch (recovery) {
    case Z7CommitRecovery::recovered:
      return "Z7CommitRecovery.recovered";
    case Z7CommitRecovery::receiptAbsent:
      return "Z7CommitRecovery.receiptAbsent";
    case Z7CommitRecovery::abandoned:
      return "Z7CommitRecovery.abandoned";
  }
  return "Z7CommitRecovery.?";
}

// Tells whether the interrupted run may still be taking effect remotely, so that it is too early
// to judge it. The window depends on the state and its end is exclusive: once the elapsed time
// equals the window, the record can be resolved. Version 1 records, records without a progress
// time and the remaining states do not settle.
bool z7HeartbeatIsSettling(const Z7HeartbeatJournalRecord& record, UtcInstant now) {
  if (record.version() == 1) return false;
  const std::optional<Duration> elapsed = elapsedOf(record, now);
  // A progress time in the future (the clock moved back) does not settle.
  if (!elapsed || *elapsed < Duration::zero()) return false;
  if (record.state() == Z7HeartbeatJournalState::prepareSent) return *elapsed < kZ7HeartbeatPrepareSettling;
  if (isRemoteState(record.state())) return *elapsed < kZ7HeartbeatRemoteSettling;
  return false;
}

// A record without a progress time gives false here, so its commit is not replayed and the
// resolver reports settling. The limit is inclusive.
bool z7HeartbeatCommitReplayMayStart(const Z7HeartbeatJournalRecord& record, UtcInstant now) {
  const std::optional<Duration> elapsed = elapsedOf(record, now);
  return elapsed && *elapsed >= kZ7HeartbeatCommitReplayStart;
}

// Until this holds, a missing receipt may just mean that the commit is still on its way, so it
// must not be taken as proof that nothing was committed. Without a progress time it does not hold.
bool z7HeartbeatCommitReceiptAbsenceIsDefinitive(const Z7HeartbeatJournalRecord& record, UtcInstant now) {
  const std::optional<Duration> elapsed = elapsedOf(record, now);
  return elapsed && *elapsed >= kZ7HeartbeatReceiptAbsenceDefinitive;
}

// Throws unless the readback describes exactly the journalled check-in. Comparing the child counts
// first matters: with equal counts and each journal child usable once, a full pass over the
// readback proves that the sets are the same, in whatever order the children come.
void validateZ7FinalHeartbeatReadback(const Z7HeartbeatJournalRecord& record,
                                      const ZelvaneZ7HeartbeatFinalReadback& readback) {
  if (readback.operationId != record.operationId() || readback.idempotencyKey != record.idempotencyKey() ||
      readback.ownerId != record.ownerId() || readback.expectedReleaseGeneration != record.expectedGeneration() ||
      readback.ownerReleaseGeneration != record.ownerReleaseGeneration() ||
      readback.heartbeatFrequencyDays != record.frequencyDays() || readback.children.size() != record.children().size())
    throw Z7HeartbeatExecutorException(kZ7FinalReadbackMismatch);
  // Keyed by operation and material id together. Should the journal repeat a key, the map holds
  // fewer entries than the readback has children, and the check fails.
  std::map<std::string, const Z7HeartbeatJournalChild*> journalled;
  for (const Z7HeartbeatJournalChild& child : record.children())
    journalled.emplace(child.childOperationId() + ":" + child.materialId(), &child);
  for (const ZelvaneZ7HeartbeatFinalChildReadback& child : readback.children) {
    const auto found = journalled.find(child.childOperationId + ":" + child.materialId);
    if (found == journalled.end()) throw Z7HeartbeatExecutorException(kZ7FinalChildSetMismatch);
    // Read before the erase below, which removes the map entry but not the journal child it points
    // to.
    const Z7HeartbeatJournalChild::Fields& mine = found->second->fields();
    // Each journal child answers one readback child: a repeated one leaves another unmatched.
    journalled.erase(found);
    if (child.childIdempotencyKey != mine.childIdempotencyKey || child.stablePackId != mine.stablePackId ||
        child.beneficiaryId != mine.beneficiaryId || child.stablePackRootSha256 != mine.stablePackRootSha256 ||
        child.stablePackByteSize != mine.stablePackByteSize ||
        child.z7PackKeyEnvelopeSha256 != mine.packEnvelopeSha256 ||
        child.shareBCommitmentSha256 != mine.shareBCommitmentSha256 ||
        child.beneficiaryKeyCommitmentSha256 != mine.beneficiaryKeyCommitmentSha256)
      throw Z7HeartbeatExecutorException(kZ7FinalChildSetMismatch);
  }
}

QCoro::Task<void> completeZ7CommittedHeartbeat(Z7HeartbeatSettlementParts parts, Z7HeartbeatJournalRecord record,
                                               ZelvaneZ7HeartbeatFinalReadback readback) {
  // Validation comes first, so a mismatch throws with marks and record untouched.
  validateZ7FinalHeartbeatReadback(record, readback);
  // The marks are committed before the record goes: a cut in between leaves
  // a record whose readback completes it again.
  co_await parts.durability->markHeartbeatCommitted(record.children(), record.operationId(),
                                                    record.ownerReleaseGeneration(), record.ownerId());
  co_await parts.journal->clear(record.operationId(), record.ownerId());
}

// Callers that go on to discard the record must await this first: the children to hold are known
// from the record, and a cut between the two steps then leaves it for another try.
QCoro::Task<void> markZ7HeartbeatDurabilitySafetyHold(Z7HeartbeatSettlementParts parts,
                                                      Z7HeartbeatJournalRecord record) {
  co_await parts.durability->markHeartbeatSafetyHold(record.children(), record.operationId(),
                                                     record.ownerReleaseGeneration(), record.ownerId());
}

// The forgiving form of the read: a failed request and a readback that does not match the record
// both come back as none, so the caller cannot tell them apart.
QCoro::Task<std::optional<ZelvaneZ7HeartbeatFinalReadback>> tryReadZ7CommittedHeartbeat(
    Z7HeartbeatSettlementParts parts, Z7HeartbeatJournalRecord record, std::string sessionToken) {
  std::optional<ZelvaneZ7HeartbeatFinalReadback> readback;
  try {
    readback.emplace(co_await parts.port->readFinalHeartbeat(record.operationId(), sessionToken, record.ownerId()));
    validateZ7FinalHeartbeatReadback(record, *readback);
  } catch (...) {
    // Needed because a readback that failed validation is already stored at this point.
    readback.reset();
  }
  co_return readback;
}

// Replays the journalled commit body and sorts the answer. Acceptance gives recovered and a
// missing receipt receiptAbsent. A refusal gives abandoned once the absence window has passed;
// before that it is thrown, as settling for transport failures and as it came for the others.
QCoro::Task<Z7CommitRecovery> recoverZ7HeartbeatKeyAuthorityCommit(Z7HeartbeatSettlementParts parts, std::string body,
                                                                   std::string digest,
                                                                   Z7HeartbeatRunCredentials credentials,
                                                                   Z7HeartbeatJournalRecord record) {
  // Kept outside the handler because C++ does not allow co_await inside a catch block, and the 403
  // path below has to await.
  std::exception_ptr failure;
  try {
    const bool accepted = co_await parts.port->recoverKeyAuthorityHeartbeatCommit(
        credentials.stepUpAccessToken, body, digest, credentials.sessionToken, record.ownerId());
    co_return accepted ? Z7CommitRecovery::recovered : Z7CommitRecovery::receiptAbsent;
  } catch (...) {
    failure = std::current_exception();
  }
  // The clock is read after the replay, so the time the call took counts towards the window.
  const bool definitive = z7HeartbeatCommitReceiptAbsenceIsDefinitive(record, parts.clock->now());
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& e) {
    const std::optional<int> status = e.statusCode();
    // A 404 after the window gives abandoned; the same 404 before it, a 503 at any time or a
    // failure without a status gives settling, with the cause nested.
    if (status && *status >= 400 && *status <= 499 && definitive) co_return Z7CommitRecovery::abandoned;
    std::throw_with_nested(Z7HeartbeatSettlingException());
  } catch (const Z7HeartbeatBlockedException&) {
    if (definitive) co_return Z7CommitRecovery::abandoned;
    throw;
  } catch (const ZelvaneApiException& e) {
    // Just a 403 falls through to the session check below. Other API failures, and exception types
    // not caught here, leave unchanged.
    if (e.statusCode() != 403) throw;
  }
  // A 403: the session is confirmed first (its failure passes on).
  co_await parts.port->confirmSessionIsCurrent(credentials.sessionToken, record.ownerId());
  if (definitive) co_return Z7CommitRecovery::abandoned;
  std::rethrow_exception(failure);
}

// Returns the credentials to go on with, the readback if the old check-in turned out committed,
// and a generation if the commit was recovered but could not be read back. Throwing means the
// record is not settled and the new check-in must not start.
QCoro::Task<Z7PendingHeartbeatResolution> resolvePendingZ7Heartbeat(Z7HeartbeatSettlementParts parts,
                                                                    Z7HeartbeatJournalRecord record,
                                                                    Z7HeartbeatRunCredentials credentials) {
  // Nothing was sent in this state, so the record can go without asking the server. Version 1
  // records do not get this shortcut and are looked up like the rest.
  if (record.version() >= 2 && record.state() == Z7HeartbeatJournalState::localPrepared) {
    co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::neverSent);
    co_return Z7PendingHeartbeatResolution{credentials, std::nullopt, std::nullopt};
  }
  if (z7HeartbeatIsSettling(record, parts.clock->now())) throw Z7HeartbeatSettlingException();

  // Reading needs a live session but no step-up, hence the zero validity.
  const Z7HeartbeatRunCredentials current = co_await parts.port->resolveRunCredentials(
      credentials, kZ7HeartbeatPendingResolutionSessionValidity, Duration::zero(), record.ownerId());
  // Done before the read so that a refusal there says something about the operation and not about
  // an expired session. If it fails, the record stays.
  co_await parts.port->confirmSessionIsCurrent(current.sessionToken, record.ownerId());

  bool forbiddenOnce = false;
  // Runs at most twice: the first 403 is the one path that continues, the others return or throw.
  while (true) {
    std::optional<ZelvaneZ7HeartbeatFinalReadback> readback;
    std::exception_ptr failure;
    try {
      readback.emplace(
          co_await parts.port->readFinalHeartbeat(record.operationId(), current.sessionToken, record.ownerId()));
    } catch (...) {
      failure = std::current_exception();
    }
    if (readback) {
      // Outside the try on purpose: a readback that does not match must reach the caller as an
      // error, with the record kept, and not be sorted as a failed read.
      co_await completeZ7CommittedHeartbeat(parts, record, *readback);
      co_return Z7PendingHeartbeatResolution{current, readback, std::nullopt};
    }
    int status = 0;
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException& e) {
      status = e.statusCode();
      message = trimZelvaneText(e.message());
    }
    // Anything that is not an API answer passed on from the catch above.

    if (status == 403) {
      // The first 403 may come from a session that has just ended, so the session is confirmed and
      // the read repeated. A second 403 with a confirmed session means that this session cannot
      // see the operation, and the record is given up.
      if (!forbiddenOnce) {
        forbiddenOnce = true;
        co_await parts.port->confirmSessionIsCurrent(current.sessionToken, record.ownerId());
        continue;
      }
      if (record.isAcknowledged()) co_await markZ7HeartbeatDurabilitySafetyHold(parts, record);
      co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::notVisibleToSession);
      co_return Z7PendingHeartbeatResolution{current, std::nullopt, std::nullopt};
    }
    if (status == 409 && message == kNotCommitted) {
      // A replay needs the exact body and digest from the journal, so without either of them the
      // record is treated as an operation the server still holds open.
      const bool replayable = record.version() >= 2 &&
                              record.state() == Z7HeartbeatJournalState::keyAuthorityCommitSent &&
                              record.keyAuthorityCommitBodyBase64Url() && record.keyAuthorityCommitBodySha256();
      if (replayable) {
        // Too early for a replay: the original commit may still arrive.
        if (!z7HeartbeatCommitReplayMayStart(record, parts.clock->now())) throw Z7HeartbeatSettlingException();
        // Unlike the read, the commit needs a step-up token, so the credentials are resolved again
        // with both validities.
        const Z7HeartbeatRunCredentials replay = co_await parts.port->resolveRunCredentials(
            current, kZ7HeartbeatReplaySessionValidity, kZ7HeartbeatReplayStepUpValidity, record.ownerId());
        const Z7CommitRecovery recovery = co_await recoverZ7HeartbeatKeyAuthorityCommit(
            parts, *record.keyAuthorityCommitBodyBase64Url(), *record.keyAuthorityCommitBodySha256(), replay, record);
        if (recovery == Z7CommitRecovery::recovered) {
          const std::optional<ZelvaneZ7HeartbeatFinalReadback> committed =
              co_await tryReadZ7CommittedHeartbeat(parts, record, replay.sessionToken);
          if (committed) {
            co_await completeZ7CommittedHeartbeat(parts, record, *committed);
            co_return Z7PendingHeartbeatResolution{replay, committed, std::nullopt};
          }
          // The commit was accepted but cannot be shown, so the marks are held instead of
          // committed. The generation is handed back so the next run starts from it: a record that
          // expected 7 gives 8.
          co_await markZ7HeartbeatDurabilitySafetyHold(parts, record);
          co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::keyAuthorityCommitRecovered);
          co_return Z7PendingHeartbeatResolution{replay, std::nullopt, record.ownerReleaseGeneration()};
        }
        // An absent receipt inside the window keeps the record for later. After the window, or
        // when the replay was abandoned, control goes on to the discard below.
        if (recovery == Z7CommitRecovery::receiptAbsent &&
            !z7HeartbeatCommitReceiptAbsenceIsDefinitive(record, parts.clock->now()))
          throw Z7HeartbeatSettlingException();
      }
      if (record.isAcknowledged()) co_await markZ7HeartbeatDurabilitySafetyHold(parts, record);
      co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::serverOpen);
      co_return Z7PendingHeartbeatResolution{current, std::nullopt, std::nullopt};
    }
    if (status == 404 && message == kNotFound) {
      // The server does not know the operation. Before it acknowledged the
      // prepare, that prepare never reached it: the record goes, and its marks
      // stay PENDING_HEARTBEAT for the package staging recovery. An operation
      // it acknowledged but no longer shows is given up as one this session
      // cannot see, its assets held first.
      if (record.isAcknowledged()) {
        co_await markZ7HeartbeatDurabilitySafetyHold(parts, record);
        co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::notVisibleToSession);
      } else {
        // Version 1 records get a reason of their own here, since their state is not judged by the
        // settling rules of later versions.
        co_await discardRecord(parts, record,
                               record.version() == 1 ? Z7HeartbeatJournalDiscardReason::serverTerminal
                                                     : Z7HeartbeatJournalDiscardReason::definitiveRejection);
      }
      co_return Z7PendingHeartbeatResolution{current, std::nullopt, std::nullopt};
    }
    if (status == 409 && message == kSuperseded) {
      // The server has closed this operation in favour of another, so there is nothing to replay.
      // The marks are not touched here.
      co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::serverTerminal);
      co_return Z7PendingHeartbeatResolution{current, std::nullopt, std::nullopt};
    }
    if (status == 409 && (message == kSourceGenerationChanged || message == kSourceGenerationUnavailable ||
                          message == kChildSetIncomplete)) {
      // For these three answers the record is dropped as committed elsewhere, without a readback
      // to complete it and without changing the marks.
      co_await discardRecord(parts, record, Z7HeartbeatJournalDiscardReason::committedElsewhere);
      co_return Z7PendingHeartbeatResolution{current, std::nullopt, std::nullopt};
    }
    // An answer not listed above, such as a 500 or a 409 with another text, proves nothing about
    // the operation, so it is passed on and the record stays.
    std::rethrow_exception(failure);
  }
}

}  // namespace zelvane
