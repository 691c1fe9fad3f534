// The level-2 response resume: the binding checks of the status challenge
// and of its result, the signed exchange, and the mapping of refusals before
// the password may have changed.
#include "app/recovery/level2/z7_level2_response_resume.h"

#include <chrono>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

// A recovery target is the first generation of its device.
constexpr std::int64_t kTargetDeviceGeneration = 1;
// A not-mature refusal can be resumed by the same attempt only when the share
// matures more than this before the resume window closes.
constexpr Duration kResumableMaturityMargin = std::chrono::seconds(30);

using Phase = ZelvaneZ7Level2CapabilityPhase;
using Status = Z7Level2ResponseResumeStatus;

// Pairs the phase whose capability was consumed with the status its resume has to report, so an
// answer built for another phase fails. A lost auth-begin answer (authBegin), for example, has to
// come back as authCompleteReissued. The return after the switch covers a value outside the
// enumerators, since control must not run off the end.
Status expectedStatus(Phase phase) {
  switch (phase) {
    case Phase::resume:
      return Status::deviceCapabilityReissued;
    case Phase::deviceRegistration:
      return Status::authBeginReissued;
    case Phase::authBegin:
      return Status::authCompleteReissued;
    case Phase::authComplete:
      return Status::authCompleteReadback;
  }
  return Status::authCompleteReadback;
}

// Gives the wire name of the phase the reissued capability is good for, one step after the
// consumed one: authBegin leads to "AUTH_COMPLETE". After authComplete no step is left, so its
// successor is the status readback.
std::string_view successorPhase(Phase phase) {
  switch (phase) {
    case Phase::resume:
      return "DEVICE_REGISTRATION";
    case Phase::deviceRegistration:
      return "AUTH_BEGIN";
    case Phase::authBegin:
      return "AUTH_COMPLETE";
    case Phase::authComplete:
      return "STATUS_READBACK";
  }
  return "";
}

// SHA-256 of the text's UTF-8 bytes, unpadded base64url.
std::string digestOf(std::string_view text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

[[noreturn]] void fail(const char* message) { throw ZelvaneApiConfigurationException(message); }

void require(bool holds, const char* message) {
  if (!holds) fail(message);
}

// An exception_ptr can be examined only by rethrowing it, so the type is found through the catch
// clauses. The pointer must not be null, because rethrowing a null one is undefined.
bool isApiException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Returns 0 for an error that is not an API exception. That is no HTTP status, so a comparison
// with 401 or 403 fails for it.
int apiStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& e) {
    return e.statusCode();
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The matching functions below dereference these optionals, so this has to run before them. The
// checks run in order and the first missing binding decides the message.
void requireZ7Level2ResumeRecordBindings(const Z7Level2RecoveryRecord& record) {
  require(record.authorizationId().has_value(), "Z7 Level 2 authorization binding is unavailable.");
  require(record.operationId().has_value(), "Z7 Level 2 operation binding is unavailable.");
  require(record.idempotencyKey().has_value(), "Z7 Level 2 idempotency binding is unavailable.");
  require(record.signingKeySha256().has_value(), "Z7 Level 2 signing-key binding is unavailable.");
  require(record.sealingKeySha256().has_value(), "Z7 Level 2 sealing-key binding is unavailable.");
}

// Folds the comparisons into one result, so a mismatch yields the same message whichever field
// differs. A field added to the challenge has to be added here too, or a change of it goes
// unnoticed.
void requireZ7Level2ResumeChallengeMatches(const Z7Level2RecoveryRecord& record, std::string_view capability,
                                           Phase phase, const Z7Level2ResponseResumeChallenge& challenge) {
  requireZ7Level2ResumeRecordBindings(record);
  // The challenge carries the digest of the consumed capability, not its text, so the held
  // capability is hashed for the comparison. The dereferences rely on the record check above.
  const bool matches = challenge.authorizationId() == *record.authorizationId() &&
                       challenge.userId() == record.userId() && challenge.triggerId() == record.triggerId() &&
                       challenge.sourcePhase() == phase && challenge.sourceCapabilitySha256() == digestOf(capability) &&
                       challenge.successorPhase() == successorPhase(phase) &&
                       challenge.targetDeviceId() == record.targetDeviceId() &&
                       challenge.targetClientInstallId() == record.targetClientInstallId() &&
                       challenge.targetDeviceGeneration() == kTargetDeviceGeneration &&
                       challenge.targetSigningKeySha256() == *record.signingKeySha256() &&
                       challenge.targetSealingKeySha256() == *record.sealingKeySha256() &&
                       challenge.operationId() == *record.operationId() &&
                       challenge.operationIdempotencyKey() == *record.idempotencyKey();
  require(matches, kZ7Level2ResumeChallengeChanged);
}

// Runs after the exchange, with the challenge that was signed, because the announced capability
// digest is known from there. The order of the checks decides which message a result with several
// differences gets.
void requireZ7Level2ResumeResultMatches(const Z7Level2RecoveryRecord& record, Phase phase, bool freshProofSent,
                                        const Z7Level2ResponseResumeChallenge& challenge,
                                        const Z7Level2ResponseResumeResult& result) {
  requireZ7Level2ResumeRecordBindings(record);
  // The recovery the result belongs to.
  const bool sameRecovery =
      result.authorizationId == *record.authorizationId() && result.userId == record.userId() &&
      result.triggerId == record.triggerId() && result.sourcePhase == phase && result.status == expectedStatus(phase) &&
      (!record.childAuthorizationId() || result.childAuthorizationId == record.childAuthorizationId());
  // The child authorization is compared only when the record already knows one. A record without a
  // child accepts whatever child the result names, which is the case when the lost answer was the
  // first to carry it.
  require(sameRecovery, kZ7Level2ResumeResultChanged);
  // The seal key opens a sealed session: only for a proven new password.
  if (result.sessionSealKey) {
    // Without a proof the mere presence of a key is refused, before its length is looked at. With
    // a proof the key must be canonical base64url of 32 bytes, so one of 31 bytes fails on the
    // next line.
    require(freshProofSent, kZ7Level2SealKeyNotRequested);
    requireCanonicalZelvaneBase64Url(*result.sessionSealKey, 32, "sessionSealKey");
  }
  // Auth-begin reissues the recovery token hash only to a request without a
  // proven new password (the password is not changed yet).
  if (phase == Phase::authBegin) {
    // The inequality demands exactly one of the two. A proof without a hash passes, as does a hash
    // without a proof; a proof with a hash and neither of them both fail.
    require(freshProofSent != result.supabaseRecoveryTokenHash.has_value(), kZ7Level2ResumeResultChanged);
  }
  // A record that holds no auth session yet has nothing to compare, so the session of the readback
  // is then accepted as it comes.
  if (phase == Phase::authComplete && record.authSessionId()) {
    require(result.authSessionId == record.authSessionId(), kZ7Level2ReadbackSessionChanged);
  }
  if (result.challenge) {
    // The target is checked first, then the link to the child authorization. The explicit
    // has_value matters because two empty optionals compare equal: a challenge and a result that
    // both name no child would otherwise pass as bound.
    requireZ7Level2DeviceChallengeMatches(record, *result.challenge);
    require(result.challenge->recoveryAuthorizationId().has_value() &&
                result.challenge->recoveryAuthorizationId() == result.childAuthorizationId,
            kZ7Level2ResumedChallengeChildChanged);
  }
  // Exactly the capability whose digest the signed challenge announced.
  const std::optional<std::string>& announced = challenge.successorCapabilitySha256();
  // Presence has to agree before the digests are compared, which also guarantees a value for the
  // dereference of the capability below. In the readback both are absent and the check ends here.
  require(announced.has_value() == result.capability.has_value(), kZ7Level2ResumeCapabilityChanged);
  if (announced) {
    require(z7Level2ConstantTimeDigestEquals(digestOf(*result.capability), *announced),
            kZ7Level2ResumeCapabilityChanged);
  }
}

// The presence of the signing-key digest is tested inside the chain, ahead of its dereference,
// because this function does not call the record check itself. A record without that digest fails
// with the same message as a changed target.
void requireZ7Level2DeviceChallengeMatches(const Z7Level2RecoveryRecord& record,
                                           const ZelvaneDeviceAuthorizationChallenge& challenge) {
  const bool matches = challenge.purpose() == ZelvaneDeviceChallengePurpose::registerRecovery &&
                       challenge.userId() == record.userId() && challenge.deviceId() == record.targetDeviceId() &&
                       challenge.clientInstallId() == record.targetClientInstallId() &&
                       challenge.generation() == kTargetDeviceGeneration && record.signingKeySha256().has_value() &&
                       challenge.candidatePublicKeySha256() == *record.signingKeySha256() &&
                       !challenge.authorizingDeviceId().has_value() &&
                       !challenge.authorizingDeviceGeneration().has_value() && !challenge.emailConfirmationRequired();
  require(matches, kZ7Level2DeviceChallengeChanged);
}

// Works on the decoded bytes, so a text with padding or another non-canonical form is unequal even
// to itself. The early return depends on whether a text decodes, not on where two digests differ.
bool z7Level2ConstantTimeDigestEquals(std::string_view a, std::string_view b) {
  std::optional<Bytes> left = base64UrlDecodeCanonical(a);
  std::optional<Bytes> right = base64UrlDecodeCanonical(b);
  if (!left || !right) return false;
  // The common prefix is always compared in full; the lengths are folded in
  // afterwards, so a length difference does not shorten the comparison.
  const std::size_t common = std::min(left->size(), right->size());
  // Taking the shorter length keeps both views inside their buffers. For 32 bytes against their
  // own first 31, the prefix is equal and the length result alone makes the answer false.
  const bool prefixEqual = constantTimeEquals(ByteView(left->data(), common), ByteView(right->data(), common));
  const bool lengthEqual = left->size() == right->size();
  // The single & combines two values that are already computed, with no short circuit that would
  // skip the second.
  return prefixEqual & lengthEqual;
}

Z7Level2ResponseResume::Z7Level2ResponseResume(const ZelvaneLevel2RecoveryEndpoints& api,
                                               DeviceSigningKeyStore& signingKeys, Z7Level2RecoveryJournal& journal)
    : api_(api), signingKeys_(signingKeys), journal_(journal) {}

// The parameters are taken by value because the coroutine frame then owns them across the
// suspensions; references to a caller's temporaries could dangle after the first co_await.
QCoro::Task<Z7Level2ResponseResumeResult> Z7Level2ResponseResume::resumeConsumedCapability(
    Z7Level2RecoveryRecord record, std::string capability, Phase phase,
    std::optional<std::string> freshPasswordProofAccessToken) {
  requireZ7Level2ResumeRecordBindings(record);
  const Z7Level2ResponseResumeChallenge challenge = co_await api_.startLevel2ResponseResumeChallenge(
      *record.authorizationId(), freshPasswordProofAccessToken, capability, phase, record.userId());
  // Has to stand before the signature: the device key must not sign a text whose fields name
  // another recovery, device or capability.
  requireZ7Level2ResumeChallengeMatches(record, capability, phase, challenge);
  const std::string signature = co_await signingKeys_.signActive(challenge.signingInput(), record.userId());
  // The proof token goes along with both requests, and the signature answers the challenge named
  // by its id. The capability itself is not sent a second time.
  Z7Level2ResponseResumeResult result =
      co_await api_.completeLevel2ResponseResume(challenge.challengeId(), freshPasswordProofAccessToken, signature);
  requireZ7Level2ResumeResultMatches(record, phase, freshPasswordProofAccessToken.has_value(), challenge, result);
  co_return result;
}

QCoro::Task<Z7Level2ResponseResumeResult> Z7Level2ResponseResume::resumeBeforeReset(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string capability, Phase phase) {
  // co_await is not allowed inside a catch handler, and the handling below has to await the
  // journal. The handler therefore only stores the exception, and the work happens after it.
  std::exception_ptr failure;
  try {
    co_return co_await resumeConsumedCapability(run->record, std::move(capability), phase, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  // Errors that did not come from the API are passed on before a refusal is considered, so they
  // leave the journal as it is.
  if (!isApiException(failure)) std::rethrow_exception(failure);
  // Throws if the refusal has a typed form, so the status test below sees only what this call did
  // not recognise.
  co_await throwIfRefusedBeforeIrreversible(run, failure);
  const int status = apiStatus(failure);
  // Two independent guards, the run's flag and the stage, must both say that the password is
  // unchanged. A 403 at authPrepared with the flag unset discards the trigger; with the flag set,
  // or at passwordResetVerified, the original error goes on to the caller.
  if (!run->passwordMayHaveChanged && stageIndex(run->record.stage()) < 4 && (status == 401 || status == 403)) {
    // The discard is awaited before the throw, so a caller that sees the expired window finds the
    // trigger already gone. If the discard fails, its own error comes out instead.
    co_await journal_.discardTrigger(run->record.triggerId());
    throw Z7Level2RecoveryWindowExpiredException();
  }
  std::rethrow_exception(failure);
}

// Taking the shared pointer by value keeps the run alive while the discard is awaited.
QCoro::Task<void> Z7Level2ResponseResume::throwIfRefusedBeforeIrreversible(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                           std::exception_ptr error) {
  if (isZ7Level2ClientUpdateRequiredError(error)) throw Z7Level2CompletionContractUnavailableException();
  if (std::optional<Z7Level2NotYetAvailableException> notYet = z7Level2NotYetAvailableFromApiError(error)) {
    const std::optional<UtcInstant>& maturesAt = notYet->maturesAt();
    const std::optional<UtcInstant>& resumeExpiresAt = notYet->resumeExpiresAt();
    // Both instants must be known, and the comparison is strict: a share maturing at 12:00:00 with
    // a window ending at 12:00:30 leaves exactly 30 seconds and cannot resume, while an end at
    // 12:00:31 can.
    const bool canResume = maturesAt && resumeExpiresAt && *resumeExpiresAt - *maturesAt > kResumableMaturityMargin;
    // Past claimReserved the trigger stays even when this attempt cannot resume; the caller learns
    // that from the flag in the exception.
    if (!canResume && run->record.stage() == Z7Level2RecoveryStage::claimReserved) {
      co_await journal_.discardTrigger(run->record.triggerId());
    }
    // A new exception is built because the decision made here, canResume, has to travel with the
    // instants read from the refusal.
    throw Z7Level2NotYetAvailableException(maturesAt, notYet->checkInDueAt(), resumeExpiresAt, canResume);
  }
  if (std::optional<Z7Level2DeadlineConflictException> conflict = z7Level2DeadlineConflictFromApiError(error)) {
    throw *conflict;
  }
}

}  // namespace zelvane
