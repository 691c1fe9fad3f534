// The level-2 recovery journal over the secure store: per trigger the public
// record, the write-once claim checkpoint, the phase capabilities, the
// recovery e-mail, the sealed auth session and the candidate continuation;
// the hosted-auth tokens only in memory. Every account-bound read and write
// runs under the owner's account-closure lock and answers nothing (reads) or
// fails (writes) once the account is closed on this device.
#include "app/recovery/level2/z7_level2_recovery_journal.h"

#include <array>
#include <exception>
#include <span>
#include <utility>

#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/level2/z7_level2_continuation_record.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

// Two kinds of failure carry these messages. A text of the wrong shape, or a record bound to
// another owner or claim, raises FormatException; a step refused because of what the journal holds
// now, such as a closed account or a checkpoint already pinned to other bytes, raises StateError.
constexpr char kJournalNotAnObject[] = "Z7 Level 2 journal must be an object.";
constexpr char kCheckpointNotAnObject[] = "Z7 Level 2 claim reservation checkpoint must be an object.";
constexpr char kCheckpointImmutable[] = "Z7 Level 2 claim reservation checkpoint is immutable.";
constexpr char kCheckpointNotRetained[] = "Z7 Level 2 claim reservation checkpoint was not retained.";
constexpr char kTargetUnavailable[] = "Z7 Level 2 claim reservation target is unavailable.";
constexpr char kTargetChanged[] = "Z7 Level 2 claim reservation target changed.";
constexpr char kOwnerChanged[] = "Z7 Level 2 journal trigger owner changed.";
constexpr char kNoAccountBoundRecord[] = "Z7 Level 2 journal write has no account-bound recovery record.";
constexpr char kPurged[] = "Z7 Level 2 journal was purged for account closure.";
constexpr char kResumeTokenChanged[] = "Z7 Level 2 resume token changed across journal checkpoints.";
constexpr char kSealedSessionNotAnObject[] = "Z7 Level 2 sealed session must be an object.";
constexpr char kIntentNotAnObject[] = "Z7 Level 2 password change intent must be an object.";
constexpr char kContinuationNotAnObject[] = "Z7 Level 2 candidate continuation must be an object.";
constexpr char kContinuationMismatch[] = "Z7 Level 2 candidate continuation does not match the journal.";
constexpr char kContinuationImmutable[] = "Z7 Level 2 candidate continuation is immutable.";
constexpr char kClosureJournalNotAnObject[] = "Z7 Level 2 account-closure journal must be an object.";
constexpr char kClosureBindingInvalid[] = "Z7 Level 2 account-closure journal binding is invalid.";
constexpr char kFenceNotRetained[] = "Z7 Level 2 account-closure fence was not retained.";
constexpr char kPurgeIncomplete[] = "Z7 Level 2 journal purge did not complete.";

// The clearing steps walk this list to delete the stored capabilities. A phase missing here would
// keep its key in the store after a commit, a discard and an account closure.
constexpr std::array<ZelvaneZ7Level2CapabilityPhase, 4> kPhases = {
    ZelvaneZ7Level2CapabilityPhase::resume,
    ZelvaneZ7Level2CapabilityPhase::deviceRegistration,
    ZelvaneZ7Level2CapabilityPhase::authBegin,
    ZelvaneZ7Level2CapabilityPhase::authComplete,
};

std::string prefix() { return kZ7Level2RecoveryKeyPrefix; }

// P + "." + part + "." + trigger id.
std::string keyOf(std::string_view part, const std::string& triggerId) {
  return prefix() + "." + std::string(part) + "." + triggerId;
}

// The listing for an account closure strips exactly this prefix to get the trigger id back out of
// a key, so it has to stay equal to what keyOf builds for "record", the final dot included.
std::string recordPrefix() { return prefix() + ".record."; }
std::string recordKey(const std::string& triggerId) { return keyOf("record", triggerId); }
std::string activeTriggerKey() { return prefix() + ".active-trigger"; }
std::string checkpointKey(const std::string& triggerId) { return keyOf("claim-reservation", triggerId); }
std::string emailKey(const std::string& triggerId) { return keyOf("recovery-canonical-email", triggerId); }
std::string sealedSessionKey(const std::string& triggerId) { return keyOf("sealed-auth-session", triggerId); }
std::string continuationKey(const std::string& triggerId) { return keyOf("candidate-continuation", triggerId); }
std::string passwordChangeIntentKey(const std::string& triggerId) { return keyOf("password-change-intent", triggerId); }
std::string resumeTokenKey(const std::string& triggerId) { return keyOf("resume-token", triggerId); }
std::string legacyCapabilityKey(const std::string& triggerId) { return keyOf("capability", triggerId); }
// This key and the two after it are only ever removed in this file: the values themselves live in
// the in-memory maps, and a copy found under these keys is deleted, not used.
std::string tokenHashKey(const std::string& triggerId) { return keyOf("recovery-token-hash", triggerId); }
std::string sessionAccessTokenKey(const std::string& triggerId) {
  return keyOf("recovery-session-access-token", triggerId);
}
std::string freshAccessTokenKey(const std::string& triggerId) {
  return keyOf("fresh-supabase-access-token", triggerId);
}

// P + ".capability." + the phase's wire value in lower case + "." + trigger id.
std::string phaseCapabilityKey(ZelvaneZ7Level2CapabilityPhase phase, const std::string& triggerId) {
  // Lower-cases ASCII letters only, so the key does not depend on the locale: 'C' is 2 past 'A'
  // and becomes 'a' + 2 = 'c', while digits and underscores stay as they are. A changed result
  // would orphan the capabilities already stored.
  std::string name(wireValue(phase));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return keyOf("capability." + name, triggerId);
}

// Text that is no JSON and JSON of another type fail alike: "[1]" parses, but is refused with the
// same message as a cut-off text.
Json parseObjectOrFail(const std::string& text, const char* message) {
  std::optional<Json> json = tryParseJson(text);
  if (!json || !json->is_object()) throw FormatException(message);
  return std::move(*json);
}

// The object stored under `key` read as a Record, or none; a text that is no
// object fails with `notAnObject`.
template <typename Record>
QCoro::Task<std::optional<Record>> readObjectFrom(ZelvaneSecureStorage& storage, std::string key,
                                                  const char* notAnObject) {
  const std::optional<std::string> text = co_await storage.read(std::move(key));
  if (!text) co_return std::nullopt;
  co_return Record::fromJson(parseObjectOrFail(*text, notAnObject));
}

// The keys come by value so that the list lives in the coroutine's frame while it waits on the
// store. Removal runs one key at a time, and a failing removal leaves the later keys in place.
QCoro::Task<void> removeKeys(ZelvaneSecureStorage& storage, std::vector<std::string> keys) {
  for (const std::string& key : keys) co_await storage.remove(key);
}

// Overwrites the characters in place and keeps the length, so it has to run before the string is
// erased or assigned to; after that the old buffer can no longer be reached.
void wipeText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// Both records name the same claim: identity, target, generations and key
// digests, and the candidate owner key when the first names one.
void requireSameClaimTarget(const Z7Level2RecoveryRecord& first, const Z7Level2RecoveryRecord& second) {
  // The order of the arguments matters for the last clause. A first record without a candidate
  // owner key accepts any second one, which lets a claim add the key; a first record naming K1
  // refuses a second that names K2 or none. Callers therefore pass the public record first.
  const bool same = first.userId() == second.userId() && first.triggerId() == second.triggerId() &&
                    first.targetDeviceId() == second.targetDeviceId() &&
                    first.targetClientInstallId() == second.targetClientInstallId() &&
                    first.currentAuthorityGeneration() == second.currentAuthorityGeneration() &&
                    first.candidateGeneration() == second.candidateGeneration() &&
                    first.signingKeySha256() == second.signingKeySha256() &&
                    first.sealingKeySha256() == second.sealingKeySha256() &&
                    (!first.candidateAuthorityOwnerKeyId() ||
                     first.candidateAuthorityOwnerKeyId() == second.candidateAuthorityOwnerKeyId());
  if (!same) throw FormatException(kTargetChanged);
}

// Strictly past: a record at claimReserved itself gives false and still defers to the checkpoint,
// while one at deviceAuthorized gives true.
bool isPastClaimReserved(const Z7Level2RecoveryRecord& record) {
  return stageIndex(record.stage()) > stageIndex(Z7Level2RecoveryStage::claimReserved);
}

bool continuationMatches(const Z7Level2RecoveryRecord& record, const Z7Level2CandidateContinuation& continuation) {
  // All seven fields must agree, so a continuation made for an earlier operation or another
  // generation of the same user's keys is not attached to this recovery.
  const auto& c = continuation.fields();
  return record.userId() == c.userId && record.authorizationId() == c.recoveryAuthorizationId &&
         record.operationId() == c.operationId && record.idempotencyKey() == c.idempotencyKey &&
         record.candidateAuthorityOwnerKeyId() == c.candidateAuthorityOwnerKeyId &&
         record.currentAuthorityGeneration() == c.currentGeneration &&
         record.candidateGeneration() == c.candidateGeneration;
}

}  // namespace

Z7Level2RecoveryJournal::Z7Level2RecoveryJournal(ZelvaneSecureStorage& storage, std::shared_ptr<NamedLocks> locks)
    : storage_(storage), locks_(std::move(locks)), fence_(storage) {}

Z7Level2RecoveryJournal::~Z7Level2RecoveryJournal() {
  // Destroying the maps would free the token strings without overwriting them, so the text in each
  // of the four maps is wiped first.
  for (auto* tokens :
       {&recoveryTokenHashes_, &recoverySessionAccessTokens_, &freshAccessTokens_, &freshRefreshTokens_}) {
    for (auto& [triggerId, token] : *tokens) wipeText(token);
  }
}

// Callers use this as a check and go on with the id they were given. It runs before the id becomes
// part of a storage key, so that a malformed id cannot name some other entry.
std::string Z7Level2RecoveryJournal::requireTrigger(const std::string& triggerId) {
  return requireCanonicalZelvaneUuid(triggerId, "triggerId");
}

// ---- Owners and fences

std::optional<std::string> Z7Level2RecoveryJournal::knownOwner(const std::string& triggerId) const {
  const auto found = triggerOwners_.find(triggerId);
  if (found == triggerOwners_.end()) return std::nullopt;
  return found->second;
}

void Z7Level2RecoveryJournal::bindOwner(const std::string& triggerId, const std::string& userId) {
  // emplace leaves an existing entry alone, so the first owner sticks: binding trigger T to user A
  // twice is fine, binding T to B afterwards throws. The owner decides which account's closure
  // lock is taken, so it must not change while the trigger is known.
  const auto [found, inserted] = triggerOwners_.emplace(triggerId, userId);
  if (!inserted && found->second != userId) throw FormatException(kOwnerChanged);
}

QCoro::Task<bool> Z7Level2RecoveryJournal::isAccountFenced(std::string userId) {
  // The in-memory set is asked first. A purge fills it before it writes the durable fence, so this
  // journal treats the account as closed even when that write fails.
  if (purgedUsers_.contains(userId)) co_return true;
  co_return co_await fence_.isFenced(userId);
}

// ---- Stored forms and the snapshot

QCoro::Task<std::optional<Z7Level2RecoveryRecord>> Z7Level2RecoveryJournal::readPublicRecord(std::string triggerId) {
  // Reads the public record alone, without lock, fence check or checkpoint. Callers that need the
  // state of the recovery go through snapshot instead.
  const std::optional<std::string> text = co_await storage_.read(recordKey(triggerId));
  if (!text) co_return std::nullopt;
  co_return Z7Level2RecoveryRecord::fromJson(parseObjectOrFail(*text, kJournalNotAnObject));
}

QCoro::Task<std::optional<Z7Level2ClaimReservationCheckpoint>> Z7Level2RecoveryJournal::readCheckpoint(
    std::string triggerId) {
  std::optional<std::string> text = co_await storage_.read(checkpointKey(triggerId));
  if (!text) co_return std::nullopt;
  const Json object = parseObjectOrFail(*text, kCheckpointNotAnObject);
  // The text contains the resume token, so this copy is overwritten as soon as it is parsed.
  wipeText(*text);
  co_return Z7Level2ClaimReservationCheckpoint::fromJson(object);
}

// Merges the two stored forms of a trigger into the record that callers see. With only one of them
// present that one is the answer; with both, they must name the same claim, and the public record
// wins once it is past claimReserved. It takes no lock, so steps that already hold the account's
// closure lock can call it.
QCoro::Task<std::optional<Z7Level2RecoveryRecord>> Z7Level2RecoveryJournal::snapshot(std::string triggerId) {
  std::optional<Z7Level2RecoveryRecord> published = co_await readPublicRecord(triggerId);
  const std::optional<Z7Level2ClaimReservationCheckpoint> checkpoint = co_await readCheckpoint(triggerId);
  if (!checkpoint) co_return published;
  if (!published) co_return checkpoint->record;
  requireSameClaimTarget(*published, checkpoint->record);
  // A process that died between writing the advanced record and removing the checkpoint leaves
  // both behind. Preferring the public record here keeps the recovery from falling back to
  // claimReserved.
  if (isPastClaimReserved(*published)) co_return published;
  // The claim is reserved but the public record still says so only through
  // the checkpoint: take the checkpoint's record with what the public one
  // added since.
  Z7Level2RecoveryRecordChange change;
  change.completionContract = published->completionContract();
  change.inFlightStartedAt = published->inFlightStartedAt();
  co_return checkpoint->record.copyWith(change);
}

// ---- read

QCoro::Task<std::optional<Z7Level2RecoveryRecord>> Z7Level2RecoveryJournal::read(std::string triggerId) {
  requireTrigger(triggerId);
  std::optional<std::string> owner = knownOwner(triggerId);
  if (!owner) {
    // This first look runs without the lock and serves only to learn whose lock to take. Its
    // record is not returned: the account may close while the lock is awaited, so readLocked reads
    // everything again.
    const std::optional<Z7Level2RecoveryRecord> found = co_await snapshot(triggerId);
    if (!found) co_return std::nullopt;
    bindOwner(found->triggerId(), found->userId());
    owner = found->userId();
  }
  // The lambda is no coroutine itself; it passes its captures by value to one. The owner and the
  // id are thus copied into the frame of readLocked and do not depend on the lambda's lifetime.
  auto locked = [this, owner = *owner, triggerId]() { return readLocked(owner, triggerId); };
  co_return co_await fence_.synchronized(locked, *owner);
}

QCoro::Task<std::optional<Z7Level2RecoveryRecord>> Z7Level2RecoveryJournal::readLocked(std::string owner,
                                                                                       std::string triggerId) {
  const bool fenced = co_await isAccountFenced(owner);
  if (fenced) {
    // A closed account answers like an unknown trigger, and its bearer material goes on the way.
    // The record is left in place here; removing it is the work of the purge.
    co_await clearBearerMaterial(triggerId);
    co_return std::nullopt;
  }
  std::optional<Z7Level2RecoveryRecord> found = co_await snapshot(triggerId);
  if (!found) co_return std::nullopt;
  bindOwner(found->triggerId(), found->userId());
  co_return found;
}

// ---- Account-bound reads and writes

template <typename Value>
QCoro::Task<std::optional<Value>> Z7Level2RecoveryJournal::accountBoundRead(std::string triggerId,
                                                                            ReadStep<Value> readStep,
                                                                            Step cleanupStep) {
  // The common path of the secret reads: find the owner, take that account's closure lock, check
  // the fence, then run the read step. The owner comes from memory or, for example after a
  // restart, from the record.
  std::optional<std::string> owner = knownOwner(triggerId);
  if (!owner) {
    const std::optional<Z7Level2RecoveryRecord> found = co_await read(triggerId);
    if (found) owner = found->userId();
  }
  if (!owner) {
    // Without a readable record the secret belongs to no recovery, so it is deleted instead of
    // returned. Asking for a capability of a trigger that has no record therefore changes the
    // store. An account already closed ends here too when its owner was not known, because read
    // answers none for it.
    co_await cleanupStep();
    co_return std::nullopt;
  }
  auto locked = [this, owner = *owner, readStep, cleanupStep]() {
    return accountBoundReadLocked<Value>(owner, readStep, cleanupStep);
  };
  co_return co_await fence_.synchronized(locked, *owner);
}

template <typename Value>
QCoro::Task<std::optional<Value>> Z7Level2RecoveryJournal::accountBoundReadLocked(std::string owner,
                                                                                  ReadStep<Value> readStep,
                                                                                  Step cleanupStep) {
  // The fence is checked only once the lock is held. Checked earlier, an account closed during the
  // wait would still give out its secret.
  const bool fenced = co_await isAccountFenced(owner);
  if (fenced) {
    co_await cleanupStep();
    co_return std::nullopt;
  }
  co_return co_await readStep();
}

QCoro::Task<void> Z7Level2RecoveryJournal::accountBoundWrite(std::string triggerId, Step writeStep) {
  // Finds the owner in memory, then in the public record, then in the checkpoint. Unlike a read, a
  // write with no owner to be found fails and stores nothing, so no secret can land under a
  // trigger that has no record.
  std::optional<std::string> owner = knownOwner(triggerId);
  if (!owner) {
    const std::optional<Z7Level2RecoveryRecord> published = co_await readPublicRecord(triggerId);
    if (published) owner = published->userId();
  }
  if (!owner) {
    const std::optional<Z7Level2ClaimReservationCheckpoint> checkpoint = co_await readCheckpoint(triggerId);
    if (checkpoint) owner = checkpoint->record.userId();
  }
  // The two reads above suspend, and another task may have bound the owner in the meantime, so
  // memory is asked once more before giving up.
  if (!owner) owner = knownOwner(triggerId);
  if (!owner) throw StateError(kNoAccountBoundRecord);
  requireCanonicalZelvaneUuid(triggerId, "triggerId");
  requireCanonicalZelvaneUuid(*owner, "userId");
  bindOwner(triggerId, *owner);
  auto locked = [this, owner = *owner, writeStep]() { return accountBoundWriteLocked(owner, writeStep); };
  co_await fence_.synchronized(locked, *owner);
}

QCoro::Task<void> Z7Level2RecoveryJournal::accountBoundWriteLocked(std::string owner, Step writeStep) {
  const bool fenced = co_await isAccountFenced(owner);
  // A write must not bring back an entry that a purge has just removed. A write that waited for
  // the lock while the account was closing ends here and leaves the store unchanged.
  if (fenced) throw StateError(kPurged);
  co_await writeStep();
}

QCoro::Task<void> Z7Level2RecoveryJournal::underClaimReservationLock(std::string triggerId, Step action) {
  // The trigger id is part of the lock's name, so writes of one trigger's public record and
  // checkpoint exclude each other while other triggers go on.
  std::string name = std::string(kZ7Level2ClaimReservationLockPrefix) + triggerId;
  // The lambda copies the name before the next line moves it away; swapping the two lines would
  // leave it with a moved-from string.
  auto inside = [name, action]() { return UncoordinatedDeviceIdentityLock{}.synchronized(name, action); };
  co_await locks_->runExclusive(std::move(name), std::move(inside));
}

// ---- write

QCoro::Task<void> Z7Level2RecoveryJournal::write(Z7Level2RecoveryRecord record) {
  // Binding comes before the lock: a record that names another user for a known trigger fails
  // before anything is stored.
  bindOwner(record.triggerId(), record.userId());
  const std::string owner = record.userId();
  auto locked = [this, record]() { return writeLocked(record); };
  co_await fence_.synchronized(locked, owner);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeLocked(Z7Level2RecoveryRecord record) {
  const bool fenced = co_await isAccountFenced(record.userId());
  if (fenced) throw StateError(kPurged);
  const std::string triggerId = record.triggerId();
  const Step store = [this, record]() { return storePublicRecord(record); };
  // The claim lock is taken inside the account's closure lock, here and in claimReservationLocked.
  // Taking the two in the opposite order elsewhere could make two tasks wait for each other.
  co_await underClaimReservationLock(triggerId, store);
}

QCoro::Task<void> Z7Level2RecoveryJournal::storePublicRecord(Z7Level2RecoveryRecord record) {
  const std::string triggerId = record.triggerId();
  // The record is stored before the pointer to it. A death between the two writes leaves a record
  // that is not active yet, never a new pointer to a record that was not written.
  co_await storage_.write(recordKey(triggerId), writeJson(record.toJson()));
  co_await storage_.write(activeTriggerKey(), triggerId);
  // Past the claim the public record carries everything the checkpoint
  // pinned; the checkpoint would only shadow it.
  if (isPastClaimReserved(record)) co_await storage_.remove(checkpointKey(triggerId));
}

// ---- writeClaimReservation

QCoro::Task<void> Z7Level2RecoveryJournal::writeClaimReservation(Z7Level2RecoveryRecord record,
                                                                 std::string resumeToken) {
  // Pins the reserved claim together with its resume token in one entry, so a restart finds both
  // or neither. The public record is not advanced here; until a later write moves it on, snapshot
  // reports the claim from the checkpoint.
  bindOwner(record.triggerId(), record.userId());
  const std::string owner = record.userId();
  auto locked = [this, record, resumeToken]() { return claimReservationLocked(record, resumeToken); };
  co_await fence_.synchronized(locked, owner);
}

QCoro::Task<void> Z7Level2RecoveryJournal::claimReservationLocked(Z7Level2RecoveryRecord record,
                                                                  std::string resumeToken) {
  const bool fenced = co_await isAccountFenced(record.userId());
  if (fenced) throw StateError(kPurged);
  const std::string triggerId = record.triggerId();
  const Step store = [this, record, resumeToken]() { return storeClaimReservation(record, resumeToken); };
  co_await underClaimReservationLock(triggerId, store);
}

QCoro::Task<void> Z7Level2RecoveryJournal::storeClaimReservation(Z7Level2RecoveryRecord record,
                                                                 std::string resumeToken) {
  requireCompleteClaimReservation(record);
  const std::string triggerId = record.triggerId();
  const std::optional<Z7Level2RecoveryRecord> published = co_await readPublicRecord(triggerId);
  // A claim can only be pinned onto a prepared target. With no public record there is nothing to
  // compare it with, and a record already past claimReserved no longer needs a checkpoint.
  if (!published || isPastClaimReserved(*published)) throw StateError(kTargetUnavailable);
  requireSameClaimTarget(*published, record);

  const Z7Level2ClaimReservationCheckpoint checkpoint{record, requireZ7Level2CanonicalSecret(resumeToken)};
  std::string text = writeJson(checkpoint.toJson());
  const std::string key = checkpointKey(triggerId);
  std::optional<std::string> stored = co_await storage_.read(key);
  if (stored) {
    // Write-once is decided on the serialized text. Repeating the call with the same record and
    // token passes and stores the same bytes again; a different token or any changed field is
    // refused, and the stored checkpoint stays as it was.
    const bool same = *stored == text;
    wipeText(*stored);
    if (!same) {
      wipeText(text);
      throw StateError(kCheckpointImmutable);
    }
  }
  co_await storage_.write(key, text);
  // The write is read back and compared, so success is reported only when the store returns
  // exactly these bytes. Both copies are wiped before the result is judged, so the failing path
  // does not skip that.
  std::optional<std::string> readBack = co_await storage_.read(key);
  const bool retained = readBack && *readBack == text;
  if (readBack) wipeText(*readBack);
  wipeText(text);
  if (!retained) throw StateError(kCheckpointNotRetained);

  // The public record may have gone or moved on while the checkpoint was
  // written: a checkpoint without its record, or behind it, is removed again.
  const std::optional<Z7Level2RecoveryRecord> after = co_await readPublicRecord(triggerId);
  if (!after) {
    co_await storage_.remove(key);
    throw StateError(kTargetUnavailable);
  }
  // When this check fails the checkpoint stays stored, but snapshot makes the same comparison and
  // fails as well, so the mismatch is not taken for a claim.
  requireSameClaimTarget(*after, record);
  if (isPastClaimReserved(*after)) co_await storage_.remove(key);
}

// ---- The active trigger

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readActiveTriggerId() {
  // Only the pointer is read, with no owner, lock or fence involved. An id returned here does not
  // prove that the trigger has a record or that its account is still open; read settles both.
  const std::optional<std::string> value = co_await storage_.read(activeTriggerKey());
  if (!value) co_return std::nullopt;
  co_return requireCanonicalZelvaneUuid(*value, "activeTriggerId");
}

// ---- Stored secrets

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readStoredSecret(std::string key) {
  std::optional<std::string> value = co_await storage_.read(key);
  if (!value) co_return std::nullopt;
  // The stored value has to pass the same check as on writing, so a damaged entry fails the read
  // instead of being passed on as a secret.
  co_return requireZ7Level2CanonicalSecret(*value);
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readResumeToken(std::string triggerId) {
  requireTrigger(triggerId);
  ReadStep<std::string> readStep = [this, triggerId]() { return readResumeTokenStep(triggerId); };
  // The checkpoint carries a copy of the resume token, so both keys go when the trigger has no
  // readable record or its account is closed.
  Step cleanup = [this, triggerId]() {
    return removeKeys(storage_, {resumeTokenKey(triggerId), checkpointKey(triggerId)});
  };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readResumeTokenStep(std::string triggerId) {
  std::optional<std::string> stored = co_await readStoredSecret(resumeTokenKey(triggerId));
  const std::optional<Z7Level2ClaimReservationCheckpoint> checkpoint = co_await readCheckpoint(triggerId);
  // The token may be stored under its own key, in the checkpoint, or in both. Two different values
  // mean that the entries belong to different claims, and choosing one silently could continue the
  // wrong one.
  if (stored && checkpoint && *stored != checkpoint->resumeToken) throw StateError(kResumeTokenChanged);
  if (stored) co_return stored;
  if (checkpoint) co_return checkpoint->resumeToken;
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readPhaseCapability(
    ZelvaneZ7Level2CapabilityPhase phase, std::string triggerId) {
  requireTrigger(triggerId);
  const std::string key = phaseCapabilityKey(phase, triggerId);
  ReadStep<std::string> readStep = [this, key]() { return readStoredSecret(key); };
  Step cleanup = [this, key]() { return storage_.remove(key); };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writePhaseCapability(ZelvaneZ7Level2CapabilityPhase phase,
                                                                std::string triggerId, std::string capability) {
  requireTrigger(triggerId);
  const std::string secret = requireZ7Level2CanonicalSecret(capability);
  const std::string key = phaseCapabilityKey(phase, triggerId);
  const Step write = [this, key, secret]() { return storage_.write(key, secret); };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readRecoveryCanonicalEmail(std::string triggerId) {
  requireTrigger(triggerId);
  const std::string key = emailKey(triggerId);
  ReadStep<std::string> readStep = [this, key]() { return readStoredSecret(key); };
  Step cleanup = [this, key]() { return storage_.remove(key); };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeRecoverySession(std::string accessToken, std::string canonicalEmail,
                                                                std::string triggerId) {
  requireTrigger(triggerId);
  const std::string token = requireZ7Level2CanonicalSecret(accessToken);
  const std::string email = requireZ7Level2CanonicalSecret(canonicalEmail);
  // Token and e-mail are handled in one step under a single fence check, so an account closing in
  // between cannot let one through and refuse the other.
  const Step write = [this, triggerId, token, email]() { return writeRecoverySessionStep(triggerId, token, email); };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeRecoverySessionStep(std::string triggerId, std::string accessToken,
                                                                    std::string canonicalEmail) {
  const std::optional<std::string> legacyKey = sessionAccessTokenKey(triggerId);
  // The token stays in memory and is lost with the process, while the e-mail is stored and
  // survives a restart. The e-mail is also what an in-flight completion is reported with: once its
  // entry is gone, none is reported.
  co_await keepMemoryToken(&recoverySessionAccessTokens_, triggerId, std::move(accessToken), legacyKey);
  co_await storage_.write(emailKey(triggerId), std::move(canonicalEmail));
}

// ---- In-memory bearer material

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::memoryTokenOrDropLegacy(
    std::map<std::string, std::string>* tokens, std::string triggerId, std::optional<std::string> legacyKey) {
  const auto found = tokens->find(triggerId);
  if (found != tokens->end()) {
    // QCoro's promise moves from any non-const lvalue it is given: hand it a
    // copy, the held token stays.
    std::string token = found->second;
    co_return token;
  }
  // With no token in memory, a stored copy is deleted and the answer is none. After a restart the
  // caller therefore has to obtain a new token, even if an old one was still in the store.
  if (legacyKey) co_await storage_.remove(*legacyKey);
  co_return std::nullopt;
}

QCoro::Task<void> Z7Level2RecoveryJournal::keepMemoryToken(std::map<std::string, std::string>* tokens,
                                                           std::string triggerId, std::string token,
                                                           std::optional<std::string> legacyKey) {
  const auto found = tokens->find(triggerId);
  // The old text is wiped before the assignment on the next line, which may free its buffer
  // unwiped. Replacing a token thus leaves no readable copy of the previous one in the map.
  if (found != tokens->end()) wipeText(found->second);
  (*tokens)[triggerId] = std::move(token);
  if (legacyKey) co_await storage_.remove(*legacyKey);
}

QCoro::Task<void> Z7Level2RecoveryJournal::dropMemoryToken(std::map<std::string, std::string>* tokens,
                                                           std::string triggerId) {
  const auto found = tokens->find(triggerId);
  if (found != tokens->end()) {
    wipeText(found->second);
    tokens->erase(found);
  }
  // There is nothing to wait for here, but co_return makes the function a coroutine, so its task
  // fits where a cleanup step is expected.
  co_return;
}

void Z7Level2RecoveryJournal::dropBearerMemory(const std::string& triggerId) {
  // Runs without suspending, so no other task on this thread sees a state where some of the four
  // tokens are gone and others are still held.
  for (auto* tokens :
       {&recoveryTokenHashes_, &recoverySessionAccessTokens_, &freshAccessTokens_, &freshRefreshTokens_}) {
    const auto found = tokens->find(triggerId);
    if (found == tokens->end()) continue;
    wipeText(found->second);
    tokens->erase(found);
  }
}

QCoro::Task<void> Z7Level2RecoveryJournal::clearBearerMaterial(std::string triggerId) {
  // Memory goes first: if one of the store removals below fails, the tokens held by this process
  // are gone already. The phase capabilities, the e-mail and the record are not touched.
  dropBearerMemory(triggerId);
  co_await storage_.remove(tokenHashKey(triggerId));
  co_await storage_.remove(sessionAccessTokenKey(triggerId));
  co_await storage_.remove(freshAccessTokenKey(triggerId));
  co_await storage_.remove(sealedSessionKey(triggerId));
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readRecoverySessionAccessToken(std::string triggerId) {
  requireTrigger(triggerId);
  ReadStep<std::string> readStep = [this, triggerId]() {
    return memoryTokenOrDropLegacy(&recoverySessionAccessTokens_, triggerId, sessionAccessTokenKey(triggerId));
  };
  Step cleanup = [this, triggerId]() { return clearBearerMaterial(triggerId); };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeRecoveryTokenHash(std::string triggerId, std::string tokenHash) {
  requireTrigger(triggerId);
  const std::string secret = requireZ7Level2CanonicalSecret(tokenHash);
  const Step write = [this, triggerId, secret]() {
    return keepMemoryToken(&recoveryTokenHashes_, triggerId, secret, tokenHashKey(triggerId));
  };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeFreshSupabaseAccessToken(std::string triggerId,
                                                                         std::string accessToken) {
  requireTrigger(triggerId);
  const std::string secret = requireZ7Level2CanonicalSecret(accessToken);
  const Step write = [this, triggerId, secret]() {
    return keepMemoryToken(&freshAccessTokens_, triggerId, secret, freshAccessTokenKey(triggerId));
  };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readFreshSupabaseAccessToken(std::string triggerId) {
  requireTrigger(triggerId);
  ReadStep<std::string> readStep = [this, triggerId]() {
    return memoryTokenOrDropLegacy(&freshAccessTokens_, triggerId, freshAccessTokenKey(triggerId));
  };
  Step cleanup = [this, triggerId]() { return clearBearerMaterial(triggerId); };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeFreshSupabaseRefreshToken(std::string triggerId,
                                                                          std::string refreshToken) {
  requireTrigger(triggerId);
  const std::string secret = requireZ7Level2CanonicalSecret(refreshToken);
  const Step write = [this, triggerId, secret]() {
    // The refresh token is given no storage key: this journal never stores it, so there is no old
    // copy to remove.
    return keepMemoryToken(&freshRefreshTokens_, triggerId, secret, std::nullopt);
  };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readFreshSupabaseRefreshToken(std::string triggerId) {
  requireTrigger(triggerId);
  ReadStep<std::string> readStep = [this, triggerId]() {
    return memoryTokenOrDropLegacy(&freshRefreshTokens_, triggerId, std::nullopt);
  };
  // Only the refresh token is dropped here, whereas the cleanup of either access token read clears
  // all bearer material of the trigger, the sealed session included.
  Step cleanup = [this, triggerId]() { return dropMemoryToken(&freshRefreshTokens_, triggerId); };
  co_return co_await accountBoundRead<std::string>(triggerId, readStep, cleanup);
}

// ---- Stored objects

// An object stored under `key`, read under the account's closure lock: none
// when the trigger has no record or its account is closed (the key is then
// deleted), a failure when the text is no such object.
template <typename Record>
QCoro::Task<std::optional<Record>> Z7Level2RecoveryJournal::readStoredObject(std::string triggerId, std::string key,
                                                                             const char* notAnObject) {
  // The message pointer is captured as it is, not copied, so callers have to pass text that
  // outlives the read, as the constants at the top of the file do.
  ReadStep<Record> readStep = [this, key, notAnObject]() { return readObjectFrom<Record>(storage_, key, notAnObject); };
  Step cleanup = [this, key]() { return storage_.remove(key); };
  co_return co_await accountBoundRead<Record>(triggerId, readStep, cleanup);
}

// Stores the text under `key` under the account's closure lock; fails once
// the account is closed.
QCoro::Task<void> Z7Level2RecoveryJournal::writeStoredText(std::string triggerId, std::string key, std::string text) {
  const Step write = [this, key, text]() { return storage_.write(key, text); };
  co_await accountBoundWrite(triggerId, write);
}

// ---- Sealed auth session

QCoro::Task<void> Z7Level2RecoveryJournal::writeSealedAuthSession(Z7Level2SealedAuthSession session,
                                                                  std::string triggerId) {
  requireTrigger(triggerId);
  // A later session simply replaces the stored one; there is no write-once check as for the
  // continuation.
  co_await writeStoredText(triggerId, sealedSessionKey(triggerId), writeJson(session.toJson()));
}

QCoro::Task<std::optional<Z7Level2SealedAuthSession>> Z7Level2RecoveryJournal::readSealedAuthSession(
    std::string triggerId) {
  requireTrigger(triggerId);
  co_return co_await readStoredObject<Z7Level2SealedAuthSession>(triggerId, sealedSessionKey(triggerId),
                                                                 kSealedSessionNotAnObject);
}

// ---- Password change intent

QCoro::Task<void> Z7Level2RecoveryJournal::writePasswordChangeIntent(std::string triggerId,
                                                                     Z7Level2PasswordChangeIntent intent) {
  requireTrigger(triggerId);
  // The drive stores this before it changes the account's password. After a death, a stored intent
  // therefore means that the change may have happened, and a resume with another password is
  // refused. Written after the change, it would leave a gap in which a changed password looks
  // unchanged.
  co_await writeStoredText(triggerId, passwordChangeIntentKey(triggerId), writeJson(intent.toJson()));
}

QCoro::Task<std::optional<Z7Level2PasswordChangeIntent>> Z7Level2RecoveryJournal::readPasswordChangeIntent(
    std::string triggerId) {
  requireTrigger(triggerId);
  co_return co_await readStoredObject<Z7Level2PasswordChangeIntent>(triggerId, passwordChangeIntentKey(triggerId),
                                                                    kIntentNotAnObject);
}

// ---- Candidate continuation

QCoro::Task<std::optional<Z7Level2CandidateContinuation>> Z7Level2RecoveryJournal::readCandidateContinuation(
    std::string triggerId) {
  requireTrigger(triggerId);
  co_return co_await readStoredObject<Z7Level2CandidateContinuation>(triggerId, continuationKey(triggerId),
                                                                     kContinuationNotAnObject);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeCandidateContinuation(std::string triggerId,
                                                                      Z7Level2CandidateContinuation continuation) {
  requireTrigger(triggerId);
  const Step write = [this, triggerId, continuation]() {
    return writeCandidateContinuationStep(triggerId, continuation);
  };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<void> Z7Level2RecoveryJournal::writeCandidateContinuationStep(std::string triggerId,
                                                                          Z7Level2CandidateContinuation continuation) {
  // The record comes from snapshot and not from read, because this step already runs under the
  // account's closure lock, which read would ask for again.
  const std::optional<Z7Level2RecoveryRecord> record = co_await snapshot(triggerId);
  // The continuation is checked against the record as it stands under the lock. Without a record,
  // or with a single field differing, nothing is stored.
  if (!record || !continuationMatches(*record, continuation)) throw StateError(kContinuationMismatch);
  const std::string text = writeJson(continuation.toJson());
  const std::string key = continuationKey(triggerId);
  const std::optional<std::string> stored = co_await storage_.read(key);
  if (stored) {
    // Written once: the same bytes again are a no-op, anything else a refusal.
    if (*stored != text) throw StateError(kContinuationImmutable);
    co_return;
  }
  co_await storage_.write(key, text);
}

// ---- Clearing and discarding

QCoro::Task<void> Z7Level2RecoveryJournal::clearSecrets(std::string triggerId) {
  // Clears the secrets and keeps the public record, which is how a committed recovery can still
  // answer its completion later. It goes through the write path, so it fails for a closed account;
  // discarding and purging call the steps directly.
  requireTrigger(triggerId);
  const Step write = [this, triggerId]() { return clearSecretsSteps(triggerId); };
  co_await accountBoundWrite(triggerId, write);
}

QCoro::Task<void> Z7Level2RecoveryJournal::clearSecretsSteps(std::string triggerId) {
  dropBearerMemory(triggerId);
  // Any new per-trigger secret needs its key in this list, or it outlives commit, discard and
  // purge alike. The drive test counts the store writes and removals of a whole drive, 47 at
  // present, so an added removal shows up there.
  std::vector<std::string> keys = {sealedSessionKey(triggerId), resumeTokenKey(triggerId), checkpointKey(triggerId),
                                   legacyCapabilityKey(triggerId)};
  for (ZelvaneZ7Level2CapabilityPhase phase : kPhases) keys.push_back(phaseCapabilityKey(phase, triggerId));
  keys.push_back(tokenHashKey(triggerId));
  keys.push_back(sessionAccessTokenKey(triggerId));
  keys.push_back(emailKey(triggerId));
  keys.push_back(freshAccessTokenKey(triggerId));
  keys.push_back(continuationKey(triggerId));
  keys.push_back(passwordChangeIntentKey(triggerId));
  for (const std::string& key : keys) co_await storage_.remove(key);
  // The pointer goes last. A death among the removals above leaves the trigger active, so the next
  // drive finds it and clears the rest.
  const std::optional<std::string> active = co_await readActiveTriggerForCleanup();
  // Only this trigger's own pointer is removed. With T2 active, clearing T1 leaves the pointer
  // alone, and with no active trigger the comparison is simply false.
  if (active == triggerId) co_await storage_.remove(activeTriggerKey());
}

QCoro::Task<std::optional<std::string>> Z7Level2RecoveryJournal::readActiveTriggerForCleanup() {
  auto active = std::make_shared<std::optional<std::string>>();
  // This lambda is a coroutine and reaches its capture through the lambda object, so that object
  // is a named local which lives until the inspection below has finished. The value leaves through
  // a shared slot, as the callback returns nothing.
  const ZelvaneSecureStorage::Inspector inspector = [active](std::optional<std::string> value) -> QCoro::Task<void> {
    if (value) *active = *value;
    co_return;
  };
  co_await storage_.zelvaneStorageInspectValueForCleanup(inspector, activeTriggerKey());
  if (!*active) co_return std::nullopt;
  co_return requireCanonicalZelvaneUuid(**active, "activeTriggerId");
}

QCoro::Task<void> Z7Level2RecoveryJournal::discardTrigger(std::string triggerId) {
  requireTrigger(triggerId);
  std::optional<std::string> owner = knownOwner(triggerId);
  if (!owner) {
    try {
      // snapshot is used because read would answer none for a closed account, and the trigger
      // would then look ownerless and be removed outside the account's lock.
      const std::optional<Z7Level2RecoveryRecord> found = co_await snapshot(triggerId);
      if (found) owner = found->userId();
    } catch (const ZelvaneException&) {
      // A record that cannot be read has no owner to ask; it is discarded
      // all the same.
    }
  }
  if (!owner) {
    co_await clearSecretsSteps(triggerId);
    co_await storage_.remove(recordKey(triggerId));
    co_return;
  }
  bindOwner(triggerId, *owner);
  auto locked = [this, owner = *owner, triggerId]() { return discardLocked(owner, triggerId); };
  co_await fence_.synchronized(locked, *owner);
  // Reached only when the locked part did not throw. Forgetting the owner lets the same id be
  // bound afresh; after a failure the binding stays, so a second attempt knows whose lock to take.
  triggerOwners_.erase(triggerId);
}

QCoro::Task<void> Z7Level2RecoveryJournal::discardLocked(std::string owner, std::string triggerId) {
  const bool fenced = co_await isAccountFenced(owner);
  // For an account that is already closed this changes nothing and reports no failure: the entries
  // are left to the purge.
  if (fenced) co_return;
  co_await clearSecretsSteps(triggerId);
  // The record is removed after the secrets because it names the owner. If a removal fails or the
  // process dies midway, the next discard can still find the right account lock.
  co_await storage_.remove(recordKey(triggerId));
}

QCoro::Task<void> Z7Level2RecoveryJournal::deleteLegacySupabaseBearerKeys(std::string triggerId) {
  requireTrigger(triggerId);
  // Deletes stored copies only, without owner, lock or fence check, and leaves the tokens held in
  // memory usable.
  co_await storage_.remove(tokenHashKey(triggerId));
  co_await storage_.remove(sessionAccessTokenKey(triggerId));
  co_await storage_.remove(freshAccessTokenKey(triggerId));
}

// ---- Account closure

QCoro::Task<void> Z7Level2RecoveryJournal::purgeForAccountClosure(std::string userId) {
  // Waits for the account's closure lock, so reads and writes already under way for this user
  // finish before the purge starts, and those that come later meet the fence.
  requireCanonicalZelvaneUuid(userId, "userId");
  auto locked = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(locked, userId);
}

// The record keys whose stored record belongs to the user. Every record key
// is checked on the way: a key that names no trigger, a text that is not a
// record or a record stored under another trigger's key fails the listing.
QCoro::Task<std::vector<std::string>> Z7Level2RecoveryJournal::listRecordKeysOf(std::string userId) {
  // The callback runs inside the store's own walk, so a failure is kept here and rethrown once the
  // walk is over. The slot is shared because the store may copy the callback.
  auto failure = std::make_shared<std::exception_ptr>();
  const std::string records = recordPrefix();
  const ZelvaneSecureStorage::EntryPredicate belongs = [userId, failure, records](const std::string& key,
                                                                                  const std::string& value) {
    // After the first failure no further entry is examined. Keys of other kinds are passed over
    // without parsing, since their values are not records.
    if (*failure || !key.starts_with(records)) return false;
    try {
      const std::string triggerId = requireCanonicalZelvaneUuid(key.substr(records.size()), "triggerId");
      const Z7Level2RecoveryRecord record =
          Z7Level2RecoveryRecord::fromJson(parseObjectOrFail(value, kClosureJournalNotAnObject));
      // The trigger id in the key must equal the one inside the record. A record for T2 stored
      // under T1's key would otherwise make the purge clear T1's secrets and leave those of T2.
      if (record.triggerId() != triggerId) throw FormatException(kClosureBindingInvalid);
      return record.userId() == userId;
    } catch (...) {
      *failure = std::current_exception();
      return false;
    }
  };
  std::vector<std::string> keys = co_await storage_.zelvaneStorageMatchingKeysForCleanup(belongs);
  if (*failure) std::rethrow_exception(*failure);
  co_return keys;
}

QCoro::Task<void> Z7Level2RecoveryJournal::purgeLocked(std::string userId) {
  // The account is marked closed in memory and then in the store before anything is listed or
  // removed. Should the listing fail on a damaged record, the account still stays closed for reads
  // and writes.
  purgedUsers_.insert(userId);
  co_await fence_.markFenced(userId);
  const std::vector<std::string> keys = co_await listRecordKeysOf(userId);
  std::set<std::string> triggers;
  for (const std::string& key : keys) triggers.insert(key.substr(recordPrefix().size()));
  for (const std::string& triggerId : triggers) {
    bindOwner(triggerId, userId);
    // Calls the steps directly: the closure lock is already held, and clearSecrets would refuse
    // because the account is fenced by now.
    co_await clearSecretsSteps(triggerId);
    co_await storage_.remove(recordKey(triggerId));
    dropBearerMemory(triggerId);
    triggerOwners_.erase(triggerId);
  }
  // Bearer material held for the user's other known triggers goes too.
  for (const auto& [triggerId, owner] : triggerOwners_) {
    // Covers triggers that were bound in this process but had no record in the listing. The loop
    // does not suspend, so no other task can change the map while it is walked.
    if (owner == userId) dropBearerMemory(triggerId);
  }
  const std::optional<std::string> active = co_await readActiveTriggerForCleanup();
  // The pointer is removed only when it names one of the purged triggers; a recovery of another
  // user stays active.
  if (active && triggers.contains(*active)) co_await storage_.remove(activeTriggerKey());

  // The result is checked against the store, not assumed from the removals. The purge counts as
  // done only if the fence reads back as set and a second listing finds no record of this user;
  // one remaining record is enough to fail it.
  const std::vector<std::string> left = co_await listRecordKeysOf(userId);
  const bool fenced = co_await fence_.isFencedForCleanup(userId);
  if (!fenced) throw StateError(kFenceNotRetained);
  if (!left.empty()) throw StateError(kPurgeIncomplete);
}

}  // namespace zelvane
