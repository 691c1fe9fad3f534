// The current-recovery coordinator: the intake operations (start, e-mail
// verification, target and signed request, progress, withdrawal, restarts)
// and the private steps that the claim start shares
// (current_recovery_claim_start.cpp).
#include "app/recovery/current/current_recovery_coordinator.h"

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/platform/http_client.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

// The compact UTF-8 body {"intake_id": <intake>} of "progress" and "withdraw".
Bytes intakeActionBody(const std::string& intakeId) {
  // Callers build this body once and hand the same bytes to the challenge request, the signing
  // input and the action call. Building it again with another layout for one of the three would
  // break the match between what is signed and what is sent.
  Json body = Json::object();
  body["intake_id"] = intakeId;
  return bytesOf(writeJson(body));
}

// {"intake_id": <intake>, "intent": "restart"} of the restart withdrawal.
Bytes restartActionBody(const std::string& intakeId) {
  // The restart travels under the withdraw action too; the extra "intent" field is all that sets
  // its body apart from a plain withdrawal.
  Json body = Json::object();
  body["intake_id"] = intakeId;
  body["intent"] = "restart";
  return bytesOf(writeJson(body));
}

// The restart withdrawal is sent a second time only when the first one may
// not have reached the server or the server failed on its side: a
// connection failure, a time-out, or an answer of status 500 or above.
bool restartWithdrawalMayBeResent(const std::exception_ptr& failure) {
  // The connection case is asked first, and only then is the failure rethrown to look at its type.
  // An API answer of 503 gives true, one of 409 gives false, and a FormatException gives false
  // because an answer did arrive.
  if (isServerUnreachable(failure)) return true;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& api) {
    return api.statusCode() >= 500;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The collaborators come in by reference, while the lock set comes as a shared pointer, so other
// holders can use the same locks.
CurrentRecoveryCoordinator::CurrentRecoveryCoordinator(ZelvaneApiClient& api, DeviceSigningKeyStore& signingKeys,
                                                       KeyAuthorityExistingRecipientBridge& bridge,
                                                       Z7Level2RecoveryCoordinator& level2,
                                                       Z7Level2RecoveryJournal& level2Journal,
                                                       CurrentRecoveryJournal& journal, const Clock& clock,
                                                       SecureRandom& random, std::shared_ptr<NamedLocks> locks)
    : api_(api),
      signingKeys_(signingKeys),
      bridge_(bridge),
      level2_(level2),
      level2Journal_(level2Journal),
      journal_(journal),
      clock_(clock),
      random_(random),
      locks_(std::move(locks)) {}

// ---------------------------------------------------------------------------
// Public operations: each one waits for its turn on the chain.

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::start(std::string email) {
  // The lambda owns the e-mail text, because the step may run only after earlier steps have ended.
  // It calls the InChain twin directly. InChain methods must not go back through the public
  // operations: a step that waits for its turn behind itself would never finish.
  auto step = [this, email = std::move(email)] { return startInChain(email); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::verifyEmail(std::string emailProof) {
  auto step = [this, emailProof = std::move(emailProof)] { return verifyEmailInChain(emailProof); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::confirmPrepared() {
  auto step = [this] { return confirmPreparedInChain(); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::withdraw() {
  auto step = [this] { return withdrawInChain(); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::refreshPage() {
  auto step = [this] { return refreshPageInChain(); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::reopen() {
  auto step = [this] { return reopenInChain(); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::restartAfterTerminal(
    std::string startId) {
  // The start id names the intake the caller means to leave. It is compared inside the chain,
  // since an earlier step may have replaced or cleared the active intake by then.
  auto step = [this, startId = std::move(startId)] { return restartAfterTerminalInChain(startId); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::restartAfterEarlyKyc(
    CurrentRecoveryIntakeRecord shown) {
  // The caller passes in the record it displays, since the restart challenge it carries is not
  // kept in the journal.
  auto step = [this, shown = std::move(shown)] { return restartAfterEarlyKycInChain(shown); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<RecoveryClaimSession> CurrentRecoveryCoordinator::startClaim(RecoveryPublicLinkRoute route) {
  auto step = [this, route = std::move(route)] { return startClaimInChain(route); };
  co_return co_await serialized(std::move(step));
}

QCoro::Task<bool> CurrentRecoveryCoordinator::hasProvenKycRecoveryNotice() {
  auto step = [this] { return hasProvenKycRecoveryNoticeInChain(); };
  co_return co_await serialized(std::move(step));
}

// ---------------------------------------------------------------------------
// The intake operations.

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::startInChain(std::string email) {
  // There are three ways on from here: a known intake id leads to a reissue, an older record with
  // neither intake id nor capability tries a reissue before a start, and everything else sends the
  // start. An ended intake is refused and has to be cleared by one of the restart operations
  // first.
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  if (active && active->isTerminal()) throw StateError("Recovery intake is terminal.");
  const bool created = !active.has_value();
  CurrentRecoveryIntakeRecord record = active ? *active : newIntakeRecord();
  // Journaled before any request goes out, so that after a failure the next call finds the same
  // start id instead of making a second intake.
  co_await journal_.write(record);
  const std::optional<std::string> stored = co_await journal_.readCapability(record.startId());
  // An intake id means that the server has already answered for this intake, so only a new e-mail
  // is needed. The stored capability plays no part on this path.
  if (record.intakeId()) co_return co_await reissueEmail(record, email);
  // A record created just now skips this block, as the server cannot know its start id. A record
  // with a stored capability skips it too and repeats the start with that capability.
  if (!created && !stored) {
    // No intake id and no capability: either the capability was lost after
    // the start reached the server, and the reissue by start key finds the
    // intake, or an earlier start ended between the record and the
    // capability write, so the server never heard of this start key (404)
    // and the start is sent now.
    try {
      co_return co_await reissueEmail(record, email);
    } catch (const ZelvaneApiException& refusal) {
      // Only 404 falls through to the start below. Other statuses, and failures that are not API
      // answers, leave the method, because they do not show that the start key is unknown.
      if (refusal.statusCode() != 404) throw;
    }
    // The reissue attempt worked on its own copy and journaled new reissue and verification ids.
    // Without reading them back, the write at the end would put the older record over them.
    const std::optional<CurrentRecoveryIntakeRecord> reread = co_await journal_.read(record.startId());
    if (!reread) throw StateError("Recovery intake is unavailable.");
    record = *reread;
  }

  // A capability goes to the secure store before the server learns it, so a
  // repeated start resumes with the same one.
  const std::string capability = stored ? *stored : newCapability();
  co_await journal_.writeCapability(record.startId(), capability);
  const std::string intakeId =
      co_await api_.startCurrentRecoveryIntake(capability, trimZelvaneText(email), record.startId());
  // The state is left alone here: having an intake id does not mean that the mailbox is verified.
  CurrentRecoveryIntakeChange change;
  change.intakeId = intakeId;
  CurrentRecoveryIntakeRecord updated = record.copyWith(change);
  co_await journal_.write(updated);
  co_return updated;
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::reissueEmail(CurrentRecoveryIntakeRecord record,
                                                                                  std::string email) {
  // The record is taken by value, so the ids set below reach the caller only through the returned
  // record or the journal.
  if (record.isTerminal()) throw StateError("Recovery intake is terminal.");
  // An unacknowledged reissue keeps both ids, so a retried reissue is
  // idempotent; after an acknowledged one the next e-mail is a new reissue
  // with a new verification.
  if (!record.reissueId() || record.reissueAcknowledged()) {
    // Example: the first call makes ids A and the request fails, so the flag stays false. The next
    // call finds A unacknowledged and sends A again. Once that succeeds the flag is true, and a
    // further call makes ids B.
    CurrentRecoveryIntakeChange change;
    change.reissueId = newUuid();
    change.verificationId = newUuid();
    change.reissueAcknowledged = false;
    record = record.copyWith(change);
  }
  // The ids must be in the journal before the request leaves; otherwise a crash in between would
  // lose them and the retry would count as another reissue.
  co_await journal_.write(record);
  // The intake id may still be empty here, in which case the start id identifies the intake. The
  // answer supplies the intake id, which is how a record whose start answer was lost gets it back.
  const std::string intakeId = co_await api_.reissueCurrentRecoveryEmail(trimZelvaneText(email), record.intakeId(),
                                                                         *record.reissueId(), record.startId());
  CurrentRecoveryIntakeChange acknowledged;
  acknowledged.intakeId = intakeId;
  acknowledged.reissueAcknowledged = true;
  CurrentRecoveryIntakeRecord updated = record.copyWith(acknowledged);
  co_await journal_.write(updated);
  co_return updated;
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::verifyEmailInChain(std::string emailProof) {
  const CurrentRecoveryIntakeRecord record = co_await activeRecord();
  if (record.isTerminal() || !record.intakeId()) throw StateError("Recovery email verification is unavailable.");
  // A missing capability is replaced here rather than refused, since the e-mail proof lets a new
  // one be presented. This is the way out for confirmPrepared and for an early withdrawal, which
  // both stop without one. It is stored before the server sees it, as in the start.
  const std::optional<std::string> stored = co_await journal_.readCapability(record.startId());
  const std::string capability = stored ? *stored : newCapability();
  co_await journal_.writeCapability(record.startId(), capability);
  const CurrentRecoveryContext context = co_await api_.verifyCurrentRecoveryEmail(
      capability, trimZelvaneText(emailProof), *record.intakeId(), record.startId(), record.verificationId());
  // A second verification may confirm the pinned context but not change it. The check comes before
  // the write, so a differing context leaves the journal as it was.
  if (record.context() && !record.context()->matches(context)) throw FormatException("Recovery context changed.");
  CurrentRecoveryIntakeChange change;
  change.context = context;
  // With a target already pinned the state stays as it is; setting it here would move a prepared
  // intake back a step.
  if (!record.target()) change.state = kCurrentRecoveryEmailVerified;
  const CurrentRecoveryIntakeRecord verified = record.copyWith(change);
  co_await journal_.write(verified);
  // Verification runs straight on into preparation and request. If that part fails, the verified
  // record is already journaled and confirmPrepared can resume from it.
  co_return co_await prepareAndRequest(verified, capability);
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::confirmPreparedInChain() {
  const CurrentRecoveryIntakeRecord record = co_await activeRecord();
  // Resumes without a new e-mail proof, so it depends on the stored capability. The remaining
  // preconditions are checked in prepareAndRequest.
  const std::optional<std::string> capability = co_await journal_.readCapability(record.startId());
  if (!capability) throw StateError("Recovery needs fresh email verification.");
  co_return co_await prepareAndRequest(record, *capability);
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::prepareAndRequest(
    CurrentRecoveryIntakeRecord record, std::string capability) {
  if (record.isTerminal() || !record.context() || !record.intakeId()) {
    throw StateError("Recovery preparation context is unavailable.");
  }
  // A receipt means that the request was already accepted, so a repeated call asks for its
  // progress instead of submitting a second request.
  if (record.receipt()) co_return co_await progress(record);

  // The target is prepared once and journaled before the server hears of it. A retry after a
  // failed request skips this block and offers the same target again.
  if (!record.target()) {
    const Z7Level2PreparedIntakeTarget prepared = co_await level2_.prepareIntakeTarget(*record.context());
    CurrentRecoveryIntakeChange change;
    // Read back through the level-2 form, which computes both key digests.
    change.target = CurrentRecoveryTarget::fromLevel2Json(prepared.target.toJson());
    // Kept so that promote can later compare it with the owner key id in the level-2 journal.
    change.candidateOwnerKeyId = prepared.record.candidateAuthorityOwnerKeyId();
    change.state = kCurrentRecoveryTargetPrepared;
    record = record.copyWith(change);
    co_await journal_.write(record);
  }
  // Needed on a retry as well: the target may come from the journal, and the keys on this
  // installation must still be the ones it names.
  co_await requireLocalTarget(record);

  // These references point into the local record, which was reassigned above. It must not be
  // assigned again while they are in use.
  const CurrentRecoveryContext& context = *record.context();
  const CurrentRecoveryTarget& target = *record.target();
  const std::string& intakeId = *record.intakeId();
  const CurrentRecoveryChallenge challenge =
      co_await api_.prepareCurrentRecoveryTarget(capability, intakeId, record.requestId(), target.target());
  // The bytes to sign are derived from the challenge together with the locally pinned context,
  // target and request id, and the clock. Signing comes after this call, so a challenge that it
  // rejects never gets a signature.
  const Bytes signingInput =
      challenge.validateRequest(capability, context, intakeId, clock_.now(), record.requestId(), target);
  const std::string signature = co_await signingKeys_.signActive(signingInput, context.userId);
  const CurrentRecoveryReceipt receipt =
      co_await api_.submitCurrentRecoveryRequest(*challenge.requestBody(), capability, intakeId, signature);
  // False marks this receipt as the answer to a request and not to a signed action, which changes
  // how rememberReceipt writes it and treats an ended intake.
  co_return co_await rememberReceipt(record, receipt, false);
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::withdrawInChain() {
  const CurrentRecoveryIntakeRecord record = co_await activeRecord();
  // Once a receipt exists this path is closed. Before that, the proof depends on how far the
  // intake got: the capability while there is no target, a signature by the target's key
  // afterwards.
  if (record.receipt()) throw StateError("Recovery withdrawal requires the owner email cancellation link.");
  if (!record.intakeId()) throw StateError("Recovery intake response is not yet reconciled.");
  const std::string& intakeId = *record.intakeId();
  if (!record.target()) {
    // Before the target exists nothing is signed: the capability proves the mailbox.
    const std::optional<std::string> capability = co_await journal_.readCapability(record.startId());
    if (!capability) throw StateError("Recovery needs fresh mailbox verification.");
    co_await api_.withdrawUnpreparedCurrentRecovery(*capability, intakeId);
  } else {
    // The challenge is fetched for this very action and body, and signAction checks the local keys
    // before signing. An installation without the target's keys therefore cannot withdraw at this
    // stage.
    const Bytes body = intakeActionBody(intakeId);
    const std::string action(kCurrentRecoveryWithdrawAction);
    const CurrentRecoveryChallenge challenge = co_await api_.currentRecoveryActionChallenge(action, body, intakeId);
    const std::string signature = co_await signAction(record, challenge, action, body, false);
    const Json answer = co_await api_.currentRecoveryAction(action, body, intakeId, challenge.nonceId(), signature);
    // The answer must name this intake and the withdrawn state. Each contains call stands before
    // its lookup, since operator[] on a const Json must not be used with a missing key.
    const bool confirmed = answer.is_object() && answer.contains("intake_id") && answer["intake_id"] == intakeId &&
                           answer.contains("state") && answer["state"] == kCurrentRecoveryWithdrawn;
    if (!confirmed) throw FormatException("Recovery withdrawal receipt is invalid.");
  }
  // Reached only after the server accepted the withdrawal. A failure above leaves the record
  // active, so the withdrawal can be tried again.
  CurrentRecoveryIntakeChange change;
  change.state = kCurrentRecoveryWithdrawn;
  const CurrentRecoveryIntakeRecord withdrawn = record.copyWith(change);
  co_await journal_.write(withdrawn);
  co_return withdrawn;
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::refreshPageInChain() {
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  // Progress has to be signed by the target's key, so without a target the stored record is
  // returned unchanged, and an empty result means that there is no active intake.
  if (!active || !active->target()) co_return active;
  co_return co_await progress(*active);
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::reopenInChain() {
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  // Moving out of an optional leaves it holding a moved-from value, hence the reset. The
  // remembered record is used up by this call even if it turns out not to match.
  const std::optional<CurrentRecoveryIntakeRecord> remembered = std::move(remembered_);
  remembered_.reset();
  if (!active || !active->target()) co_return active;
  // The remembered record carries what a progress answer said but the
  // journal does not keep (the identity-verification outcome, the restart).
  if (remembered && sameReceiptBinding(*active, *remembered)) co_return remembered;

  std::exception_ptr failure;
  try {
    co_return co_await progress(*active);
  } catch (...) {
    failure = std::current_exception();
  }
  // An ended intake can be shown from the journal when the progress call fails, for instance a
  // withdrawn one while offline. A stale one may still have a final state to learn, so its failure
  // is passed on, as it is for an intake still running.
  if (active->isTerminal() && active->state() != kCurrentRecoveryStale) co_return active;
  std::rethrow_exception(failure);
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::restartAfterTerminalInChain(
    std::string startId) {
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  // With another intake active, or none, there is nothing to clear and the current state is
  // returned. A repeated call for an intake that is already gone therefore does no harm.
  if (!active || active->startId() != startId) co_return active;
  // Stale counts as terminal, but with a receipt a progress answer can still move it to its final
  // state. Clearing it now would lose that outcome.
  const bool staleWithReceipt = active->state() == kCurrentRecoveryStale && active->receipt().has_value();
  if (!active->isTerminal() || staleWithReceipt) {
    throw StateError("Refresh the signed recovery state before restarting.");
  }
  co_await clearTerminalRestart(*active);
  co_return std::nullopt;
}

QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> CurrentRecoveryCoordinator::restartAfterEarlyKycInChain(
    CurrentRecoveryIntakeRecord shown) {
  const std::optional<CurrentRecoveryIntakeRecord> stored = co_await journal_.readActive();
  if (!stored || stored->startId() != shown.startId()) co_return stored;
  CurrentRecoveryIntakeRecord active = *stored;
  // An earlier call may have journaled the cancellation and ended before the clean-up. Only that
  // clean-up is left, so no request is sent.
  if (active.state() == kCurrentRecoveryCancelled) {
    co_await clearTerminalRestart(active);
    co_return std::nullopt;
  }
  // The shown record comes from the caller, so its restart is used only if its receipt agrees with
  // the one in the journal.
  const bool shownHasRestart = shown.receipt() && shown.receipt()->restart();
  if (!shownHasRestart || !sameReceiptBinding(active, shown)) {
    throw StateError("Recovery restart no longer matches this intake.");
  }
  std::optional<CurrentRecoveryChallenge> challenge = shown.receipt()->restart()->challenge;
  bool fresh = true;
  // Expiry is reported by an exception. It is turned into a flag because co_await is not allowed
  // inside a catch handler, and the refresh below needs it.
  try {
    challenge->requireFresh(clock_.now());
  } catch (const FormatException&) {
    fresh = false;
  }
  if (!fresh) {
    // The shown restart expired: a signed progress call fetches a new one.
    CurrentRecoveryIntakeRecord progressed = co_await progress(active);
    // The server no longer offers a restart, so nothing is withdrawn and the caller gets the newer
    // record to show.
    if (!progressed.receipt() || !progressed.receipt()->restart()) co_return progressed;
    challenge = progressed.receipt()->restart()->challenge;
    // The later steps must sign for and compare against the refreshed record, not the one read at
    // the beginning.
    active = std::move(progressed);
  }

  const std::string intakeId = *active.intakeId();
  const Bytes body = restartActionBody(intakeId);
  const std::string action(kCurrentRecoveryWithdrawAction);
  // Signed once, before the first attempt. The nonce and signature are kept so that a second
  // attempt carries exactly the same request and not a new action.
  const std::string signature = co_await signAction(active, *challenge, action, body, false);
  const std::string nonceId = challenge->nonceId();
  std::optional<Json> answer;
  std::exception_ptr firstFailure;
  try {
    answer = co_await api_.currentRecoveryAction(action, body, intakeId, nonceId, signature);
  } catch (...) {
    // Only remembered here, since the second attempt has to co_await and cannot do so in the
    // handler.
    firstFailure = std::current_exception();
  }
  if (!answer) {
    // A status of 409 ends the operation at this point, while a 502 or a time-out goes on to the
    // second attempt.
    if (!restartWithdrawalMayBeResent(firstFailure)) std::rethrow_exception(firstFailure);
    // The identical request once more; its failure is final.
    answer = co_await api_.currentRecoveryAction(action, body, intakeId, nonceId, signature);
  }

  const CurrentRecoveryReceipt receipt = CurrentRecoveryReceipt::fromJson(*answer);
  if (receipt.state() != kCurrentRecoveryCancelled) throw FormatException("Recovery restart receipt is invalid.");
  const CurrentRecoveryIntakeRecord result = co_await rememberReceipt(active, receipt, true);
  // rememberReceipt can hand back the older record when that one had already ended in another
  // state. The intake is then not cleared, as its state is not the cancellation just received.
  if (result.state() != kCurrentRecoveryCancelled) throw StateError("Recovery restart changed the active state.");
  co_await clearTerminalRestart(result);
  co_return std::nullopt;
}

// ---------------------------------------------------------------------------
// Private steps.

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::activeRecord() {
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  if (!active) throw StateError("Recovery intake is unavailable.");
  co_return *active;
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::progress(CurrentRecoveryIntakeRecord record) {
  // This call also establishes that context, target and intake id are present, so it has to stay
  // ahead of the dereferences below.
  co_await requireLocalTarget(record);
  const std::string intakeId = *record.intakeId();
  const Bytes body = intakeActionBody(intakeId);
  const std::string action(kCurrentRecoveryProgressAction);
  const CurrentRecoveryChallenge challenge = co_await api_.currentRecoveryActionChallenge(action, body, intakeId);
  // The restart view is switched on for progress, unlike for the withdrawals, and becomes part of
  // the signed input.
  const std::string signature = co_await signAction(record, challenge, action, body, true);
  const Json answer = co_await api_.currentRecoveryAction(action, body, intakeId, challenge.nonceId(), signature, true);
  if (!answer.is_object() || !answer.contains("intake_id") || answer["intake_id"] != intakeId) {
    throw FormatException("Recovery progress changed intake.");
  }
  // The presence of a trigger id decides how the answer is read: with it as a receipt, without it
  // as a bare state.
  if (answer.contains("trigger_id")) {
    const CurrentRecoveryReceipt receipt = CurrentRecoveryReceipt::fromJson(answer, true, true);
    co_return co_await rememberReceipt(record, receipt, true);
  }

  // An answer without receipt: the intake has not been requested (yet).
  if (!answer.contains("state") || !answer["state"].is_string()) {
    throw FormatException("Recovery progress state is missing.");
  }
  const std::string state = answer["state"].get<std::string>();
  // Since the record already has a target, the only running state accepted without a receipt is
  // "target prepared", and the answer must repeat the pinned context and target. An answer of
  // "e-mail verified" is rejected. A terminal state needs no such repetition.
  if (!currentRecoveryStateIsTerminal(state)) {
    bool pinned = state == kCurrentRecoveryTargetPrepared && answer.contains("context") &&
                  answer["context"].is_object() && answer.contains("target") && answer["target"].is_object();
    if (pinned) {
      try {
        const CurrentRecoveryContext context = CurrentRecoveryContext::fromJson(answer["context"]);
        const CurrentRecoveryTarget target = CurrentRecoveryTarget::fromLevel2Json(answer["target"]);
        pinned = context.matches(*record.context()) && target.matches(*record.target());
      } catch (const ZelvaneException&) {
        // A context or target that cannot be parsed counts as a mismatch, so the caller sees one
        // error for both cases.
        pinned = false;
      }
    }
    if (!pinned) throw FormatException("Recovery preparation progress differs from pinned target.");
  }
  CurrentRecoveryIntakeChange change;
  change.state = state;
  const CurrentRecoveryIntakeRecord updated = record.copyWith(change);
  co_await journal_.write(updated, true);
  co_return updated;
}

QCoro::Task<CurrentRecoveryIntakeRecord> CurrentRecoveryCoordinator::rememberReceipt(CurrentRecoveryIntakeRecord record,
                                                                                     CurrentRecoveryReceipt receipt,
                                                                                     bool fromProgress) {
  // The order matters: the presence checks guard the dereferences after them. The receipt must
  // belong to this intake, carry the trigger id reserved in the context and name the pinned
  // target.
  bool bound = record.context() && record.target() && record.intakeId() && receipt.intakeId() == *record.intakeId() &&
               receipt.triggerId() == record.context()->reservedTriggerId && receipt.target().matches(*record.target());
  // A later receipt must repeat the digest, the request time and the grace deadline of the first.
  // The state is not compared, because it is what may move on.
  if (bound && record.receipt()) {
    const CurrentRecoveryReceipt& pinned = *record.receipt();
    bound = pinned.receiptDigest() == receipt.receiptDigest() && pinned.requestedAt() == receipt.requestedAt() &&
            pinned.recoveryGraceDeadlineAt() == receipt.recoveryGraceDeadlineAt();
  }
  if (!bound) throw FormatException("Recovery receipt changed binding.");

  CurrentRecoveryIntakeChange change;
  change.receipt = receipt;
  change.state = receipt.state();
  const CurrentRecoveryIntakeRecord updated = record.copyWith(change);

  // A signed progress answer does not reopen an ended intake; only a stale
  // one with a receipt may still learn its final state.
  if (fromProgress && record.isTerminal() && record.state() != receipt.state()) {
    // Example with a stale record that has a receipt: an answer of cancelled goes on to the write,
    // one that is still running without a restart returns the old record, and one with a restart
    // is returned but not journaled. That last case leaves the journal stale while the caller
    // holds a newer state, which sameReceiptBinding allows for.
    if (record.state() != kCurrentRecoveryStale || !record.receipt()) co_return record;
    if (receipt.restart()) co_return updated;
    if (!receipt.isTerminal()) co_return record;
  }
  co_await journal_.write(updated, fromProgress);
  // The level-2 record is made only for a running recovery with neither a KYC outcome nor a
  // restart. The intake is written first; if promote then fails, the next progress answer of this
  // kind runs it again.
  if (!updated.isTerminal() && !receipt.kycOutcome() && !receipt.restart()) co_await promote(updated);
  co_return updated;
}

QCoro::Task<void> CurrentRecoveryCoordinator::promote(CurrentRecoveryIntakeRecord record) {
  co_await requireLocalTarget(record);
  const CurrentRecoveryContext& context = *record.context();
  const CurrentRecoveryTarget& target = *record.target();
  // The journal is read first so that repeated progress answers do not overwrite a level-2 record.
  // An existing one must agree with the intake, but its stage is not compared, so one that has
  // moved past targetPrepared is left as it is.
  const std::optional<Z7Level2RecoveryRecord> existing = co_await level2Journal_.read(context.reservedTriggerId);
  if (existing) {
    if (!level2RecordAgrees(*existing, record))
      throw FormatException("Recovery Z7 journal differs from pinned intake.");
    co_return;
  }
  // The record is filled from the pinned context and target, not from the receipt, so it agrees
  // with the same intake when level2RecordAgrees checks it later.
  Z7Level2RecoveryRecord::Fields fields;
  fields.userId = context.userId;
  fields.triggerId = context.reservedTriggerId;
  fields.targetDeviceId = target.target().targetDeviceId();
  fields.targetClientInstallId = target.target().targetClientInstallId();
  fields.currentAuthorityGeneration = context.currentAuthorityGeneration;
  fields.candidateGeneration = context.candidateGeneration;
  fields.stage = Z7Level2RecoveryStage::targetPrepared;
  fields.candidateAuthorityOwnerKeyId = record.candidateOwnerKeyId();
  fields.signingKeySha256 = target.signingKeySha256();
  fields.sealingKeySha256 = target.sealingKeySha256();
  const Z7Level2RecoveryRecord level2(std::move(fields));
  co_await level2Journal_.write(level2);
}

QCoro::Task<void> CurrentRecoveryCoordinator::requireLocalTarget(CurrentRecoveryIntakeRecord record) {
  // Missing parts raise the same exception as foreign keys: either way this installation cannot
  // act for the intake.
  if (!record.context() || !record.target() || !record.intakeId()) throw CurrentRecoveryWrongInstallationException();
  const CurrentRecoveryContext& context = *record.context();
  const CurrentRecoveryTarget& pinned = *record.target();
  const Z7Level2RecoveryTarget& target = pinned.target();

  const std::optional<DeviceSigningKeyMetadata> metadata = co_await signingKeys_.readMetadata(context.userId);
  if (!metadata) throw CurrentRecoveryWrongInstallationException();
  // Install id and public key must both match; the right key under another install id is refused.
  if (metadata->clientInstallId != target.targetClientInstallId() ||
      metadata->publicKeyBase64Url != target.targetSigningPublicKey()) {
    throw CurrentRecoveryWrongInstallationException();
  }
  // A key already bound to a device is the target only as its first generation.
  if (metadata->deviceId && metadata->generation > 0 &&
      (*metadata->deviceId != target.targetDeviceId() || metadata->generation != 1)) {
    // Example: a key bound to the target device but at generation 2 is refused. A key without a
    // device id, or at generation 0, skips this test because it is not bound yet.
    throw CurrentRecoveryWrongInstallationException();
  }

  std::optional<KeyAuthorityRecipientKey> recipient;
  try {
    // Generation 1 is asked for, in line with the signing-key rule above. A failed read is treated
    // like a missing key and ends in the wrong-installation exception, so the cause of the failure
    // is not passed on.
    recipient =
        co_await bridge_.readRecipientKey(context.userId, target.targetDeviceId(), 1, target.targetClientInstallId());
  } catch (...) {
    recipient.reset();
  }
  if (!recipient || recipient->thumbprint != pinned.sealingKeySha256())
    throw CurrentRecoveryWrongInstallationException();
  bool same = false;
  try {
    // The target is built again with the sealing key just read, and the whole is compared with the
    // pinned one, so the match does not rest on the thumbprint alone.
    const CurrentRecoveryTarget rebuilt(
        Z7Level2RecoveryTarget(target.targetDeviceId(), target.targetClientInstallId(), target.candidateGeneration(),
                               target.targetSigningPublicKey(), recipient->targetSealingPublicJwk));
    same = rebuilt.matches(pinned);
  } catch (const ZelvaneException&) {
    same = false;
  }
  if (!same) throw CurrentRecoveryWrongInstallationException();
}

QCoro::Task<std::string> CurrentRecoveryCoordinator::signAction(CurrentRecoveryIntakeRecord record,
                                                                CurrentRecoveryChallenge challenge, std::string action,
                                                                Bytes body, bool restartView) {
  // Freshness is checked at signing time against the current clock, as a challenge may have waited
  // since it was fetched. The local target is checked next, which also guarantees the optional
  // values read below.
  challenge.requireFresh(clock_.now());
  co_await requireLocalTarget(record);
  const CurrentRecoveryContext& context = *record.context();
  const std::string& intakeId = *record.intakeId();
  // The path is part of the signed input, so it must be the one the action is sent to. The claim
  // start is addressed by trigger id; other actions sit below the intake's own path.
  const std::string path = action == kCurrentRecoveryClaimStartAction
                               ? "/v1/recovery-requests/" + context.reservedTriggerId + "/claim/start"
                               : currentRecoveryIntakePath(intakeId, "/" + action);
  CurrentRecoverySigningOptions options;
  options.action = action;
  options.restartView = restartView;
  // The body must be the very bytes that the caller sends afterwards, together with the nonce of
  // this same challenge.
  const Bytes input = currentRecoverySigningInput(body, challenge, context, intakeId, path, record.requestId(),
                                                  *record.target(), options);
  co_return co_await signingKeys_.signActive(input, context.userId);
}

QCoro::Task<void> CurrentRecoveryCoordinator::clearTerminalRestart(CurrentRecoveryIntakeRecord record) {
  // A cancelled recovery frees its trigger: nothing of it may be resumed.
  if (record.state() == kCurrentRecoveryCancelled && record.receipt()) {
    // The discard comes before the intake is cleared. If it fails, the intake stays active with
    // its trigger id still known, and the restart can be repeated.
    co_await level2Journal_.discardTrigger(record.receipt()->triggerId());
  }
  co_await journal_.clearActiveIfTerminal(record.startId());
}

bool CurrentRecoveryCoordinator::sameReceiptBinding(const CurrentRecoveryIntakeRecord& a,
                                                    const CurrentRecoveryIntakeRecord& b) {
  // The arguments are not interchangeable: the first is the journal's record, the second the one
  // shown or remembered. Two records without receipts do not match, even with equal start ids.
  if (!a.receipt() || !b.receipt() || a.startId() != b.startId()) return false;
  const CurrentRecoveryReceipt& ra = *a.receipt();
  const CurrentRecoveryReceipt& rb = *b.receipt();
  if (ra.intakeId() != rb.intakeId() || ra.triggerId() != rb.triggerId() || ra.receiptDigest() != rb.receiptDigest()) {
    return false;
  }
  // Different states are accepted in one case: the journal says stale and the other record carries
  // a restart, as rememberReceipt returns it without writing. With the arguments swapped the same
  // pair would fail.
  return a.state() == b.state() || (a.state() == kCurrentRecoveryStale && rb.restart().has_value());
}

bool CurrentRecoveryCoordinator::level2RecordAgrees(const Z7Level2RecoveryRecord& level2,
                                                    const CurrentRecoveryIntakeRecord& intake) {
  // Context and target must be present; promote makes sure of that through requireLocalTarget. The
  // trigger id is not compared, because the level-2 record was looked up by it.
  const CurrentRecoveryContext& context = *intake.context();
  const CurrentRecoveryTarget& target = *intake.target();
  // The digests are compared as optionals, so a level-2 record without one does not agree.
  return level2.userId() == context.userId &&
         level2.currentAuthorityGeneration() == context.currentAuthorityGeneration &&
         level2.candidateGeneration() == context.candidateGeneration &&
         level2.targetDeviceId() == target.target().targetDeviceId() &&
         level2.targetClientInstallId() == target.target().targetClientInstallId() &&
         level2.signingKeySha256() == std::optional<std::string>(target.signingKeySha256()) &&
         level2.sealingKeySha256() == std::optional<std::string>(target.sealingKeySha256()) &&
         level2.candidateAuthorityOwnerKeyId() == intake.candidateOwnerKeyId();
}

CurrentRecoveryIntakeRecord CurrentRecoveryCoordinator::newIntakeRecord() {
  CurrentRecoveryIntakeRecord::Fields fields;
  // The ids are drawn separately because they live differently: the start id keys the journal and
  // the capability, the verification id is replaced with each new reissue, and the request id goes
  // into the challenge and the signing input.
  fields.startId = newUuid();
  fields.verificationId = newUuid();
  fields.requestId = newUuid();
  fields.state = kCurrentRecoveryPendingEmail;
  return CurrentRecoveryIntakeRecord(std::move(fields));
}

std::string CurrentRecoveryCoordinator::newUuid() { return generateUuidV4(random_); }

std::string CurrentRecoveryCoordinator::newCapability() {
  // 32 random bytes make 43 characters of unpadded base64url (256 bits at 6 per character, rounded
  // up). The raw bytes are wiped once encoded; the returned string still holds the secret, and its
  // handling is up to the caller.
  Bytes bytes = random_.bytes(32);
  std::string capability = base64UrlEncodeUnpadded(bytes);
  wipeBytes(bytes);
  return capability;
}

}  // namespace zelvane
