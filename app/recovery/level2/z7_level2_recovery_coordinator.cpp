// The level-2 coordinator's first steps: this installation as the target of
// an intake or of a public claim link, the claim session pinned as the claim
// reservation checkpoint, the deterministic local identities behind the
// target device id and the candidate owner key id, and the two read-only
// questions the root and the screens ask before sign-in.
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"

#include <chrono>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"

namespace zelvane {
namespace {

// A completion counts as in flight for 48 hours after it entered authPrepared.
constexpr Duration kCompletionInFlightWindow = std::chrono::seconds(172800);
// The recipient key of a recovery target is that of the device's first generation.
constexpr std::int64_t kTargetDeviceGeneration = 1;

// Neither bound to a device nor past generation 0.
bool isUnbound(const ZelvaneClientDeviceIdentity& identity) {
  // Both conditions must hold: an identity with no device id but generation 1 is refused, and so
  // is one at generation 0 that already has a device id.
  return !identity.deviceId.has_value() && identity.generation == 0;
}

// The SHA-256 (unpadded base64url) of the bytes the signing public key text
// decodes to.
std::string signingKeyDigest(const std::string& publicKey) {
  // Has to come first, because the next line dereferences the decoded optional without testing it.
  requireCanonicalZelvaneBase64Url(publicKey, 32, "targetSigningPublicKey");
  // The digest is 32 bytes, so the result is 43 characters without padding. The same form goes
  // into the derived ids and into the record.
  return base64UrlEncodeUnpadded(sha256(*base64UrlDecodeCanonical(publicKey)));
}

// The values both local identities of a target are derived from, in order.
std::vector<std::string> localIdentityValues(const std::string& userId, const std::string& triggerId,
                                             const std::string& clientInstallId, std::int64_t currentGeneration,
                                             std::int64_t candidateGeneration, const std::string& signingDigest) {
  // Order and spelling are part of the derivation: swapping two entries, or writing a generation
  // other than in plain decimal, would give the same installation different ids on its next
  // attempt.
  return {
      userId,       triggerId, clientInstallId, std::to_string(currentGeneration), std::to_string(candidateGeneration),
      signingDigest};
}

// Builds the first journal stage of a recovery. `values` must be the list that `targetDeviceId`
// was derived from; both callers ensure this. No authorization id is set yet, so
// `hasResumablePreAuthRecovery` answers false for such a record.
Z7Level2RecoveryRecord targetPreparedRecord(const std::string& userId, const std::string& triggerId,
                                            const std::string& targetDeviceId, const std::string& clientInstallId,
                                            std::int64_t currentGeneration, std::int64_t candidateGeneration,
                                            const std::vector<std::string>& values, const std::string& signingDigest,
                                            const std::string& sealingDigest) {
  Z7Level2RecoveryRecord::Fields fields;
  fields.userId = userId;
  fields.triggerId = triggerId;
  fields.targetDeviceId = targetDeviceId;
  fields.targetClientInstallId = clientInstallId;
  fields.currentAuthorityGeneration = currentGeneration;
  fields.candidateGeneration = candidateGeneration;
  fields.stage = Z7Level2RecoveryStage::targetPrepared;
  // Same values as the target device id but another purpose label, which keeps the two ids apart
  // while both stay reproducible.
  fields.candidateAuthorityOwnerKeyId = z7Level2DeterministicUuid(kZ7Level2CandidateOwnerKeyPurpose, values);
  fields.signingKeySha256 = signingDigest;
  fields.sealingKeySha256 = sealingDigest;
  return Z7Level2RecoveryRecord(std::move(fields));
}

// Reports only whether the journal holds a capability for the phase and drops its value. The
// trigger id is taken by value so that it lives in the coroutine frame; the journal is a reference
// and must outlive the await.
QCoro::Task<bool> hasCapability(Z7Level2RecoveryJournal& journal, ZelvaneZ7Level2CapabilityPhase phase,
                                std::string triggerId) {
  std::optional<std::string> capability = co_await journal.readPhaseCapability(phase, std::move(triggerId));
  co_return capability.has_value();
}

}  // namespace

// Produces the exact text that gets hashed, so any change to it changes every derived id.
std::string z7Level2LocalIdentityText(std::string_view purpose, const std::vector<std::string>& values) {
  std::string text;
  text.append(kZ7Level2LocalIdentityLabel).push_back('\n');
  text.append("purpose:").append(purpose).push_back('\n');
  for (const std::string& value : values) {
    // The byte length before each value keeps lists distinct even when a value contains newlines.
    // The pair "a", "b" starts with value-length:1, whereas the single value
    // "a\nvalue-length:1\nvalue:b" starts with value-length:24.
    text.append("value-length:").append(std::to_string(value.size())).push_back('\n');
    text.append("value:").append(value).push_back('\n');
  }
  return text;
}

// Equal inputs give the same UUID with nothing stored, which lets a repeated attempt arrive at the
// same id.
std::string z7Level2DeterministicUuid(std::string_view purpose, const std::vector<std::string>& values) {
  Bytes digest = sha256(bytesOf(z7Level2LocalIdentityText(purpose, values)));
  // Keeps the first 16 of the 32 digest bytes, since a UUID is 128 bits.
  digest.resize(16);
  // Sets the version digit to 8, the UUID version for custom layouts, and keeps the low four bits:
  // 0x3C becomes 0x8C.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x80);
  // Sets the top two bits to binary 10, the standard UUID variant, and keeps the low six: 0xF1
  // becomes 0xB1.
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  const std::string hex = hexEncode(digest);
  // Groups of 8, 4, 4, 4 and 12 use up all 32 hex digits. Byte 6 starts at offset 12, so the
  // version digit leads the third group and the variant digit leads the fourth.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// The helpers at the end receive `delay_` and `completeOwnerKey_`, not the parameters, which have
// been moved from by then. Members are initialised in the order the class declares them, so
// whatever a helper takes must be declared ahead of that helper.
Z7Level2RecoveryCoordinator::Z7Level2RecoveryCoordinator(
    ZelvaneApiClient& api, ZelvaneSupabaseAuthClient& hostedAuth, ZelvaneDeviceBoundSessionRuntime& runtime,
    DeviceSigningKeyStore& signingKeys, KeyAuthorityDeviceEnrollmentBridge& bridge, CompleteOwnerKey completeOwnerKey,
    Z7Level2RecoveryJournal& journal, const Clock& clock, Delay delay)
    : api_(api),
      hostedAuth_(hostedAuth),
      runtime_(runtime),
      signingKeys_(signingKeys),
      bridge_(bridge),
      completeOwnerKey_(std::move(completeOwnerKey)),
      journal_(journal),
      clock_(clock),
      delay_(std::move(delay)),
      responseResume_(api, signingKeys, journal),
      passwordGrants_(hostedAuth, journal, responseResume_, clock, delay_),
      stageHandlers_(api, runtime, signingKeys, journal, clock, responseResume_, passwordGrants_, completeOwnerKey_) {}

// Writes nothing to the journal: the target and its matching record are returned together, and
// storing the record is left to the caller.
QCoro::Task<Z7Level2PreparedIntakeTarget> Z7Level2RecoveryCoordinator::prepareIntakeTarget(
    CurrentRecoveryContext context) {
  const ZelvaneClientDeviceIdentity identity = co_await runtime_.resolveClientDeviceIdentityForUser(context.userId);
  // Tested before the bridge is asked for a recipient key, so a bound installation is turned away
  // without that step.
  if (!isUnbound(identity)) {
    throw ZelvaneApiConfigurationException("Recovery requires an unbound installation signing key.");
  }
  const std::string signingDigest = signingKeyDigest(identity.publicKey);
  const std::vector<std::string> values =
      localIdentityValues(context.userId, context.reservedTriggerId, identity.clientInstallId,
                          context.currentAuthorityGeneration, context.candidateGeneration, signingDigest);
  const std::string targetDeviceId = z7Level2DeterministicUuid(kZ7Level2TargetDevicePurpose, values);
  // The recipient key is requested for the derived device id, so the derivation has to come first.
  const KeyAuthorityRecipientKey recipient = co_await bridge_.ensureRecipientKey(
      context.userId, targetDeviceId, kTargetDeviceGeneration, identity.clientInstallId);
  Z7Level2RecoveryTarget target(targetDeviceId, identity.clientInstallId, context.candidateGeneration,
                                identity.publicKey, recipient.targetSealingPublicJwk);
  // Round trip through the JSON form: the digest read back from the encoded target must equal the
  // bridge's thumbprint. Otherwise the record would carry a sealing digest that differs from the
  // key in the target.
  const CurrentRecoveryTarget decoded = CurrentRecoveryTarget::fromLevel2Json(target.toJson());
  if (decoded.sealingKeySha256() != recipient.thumbprint) {
    throw ZelvaneApiConfigurationException("Recovery recipient digest is inconsistent.");
  }
  Z7Level2RecoveryRecord record = targetPreparedRecord(
      context.userId, context.reservedTriggerId, targetDeviceId, identity.clientInstallId,
      context.currentAuthorityGeneration, context.candidateGeneration, values, signingDigest, recipient.thumbprint);
  co_return Z7Level2PreparedIntakeTarget{std::move(target), std::move(record)};
}

// The journal is written only at the end, after the preflight, any earlier record, the identity
// and the keys have all been found to agree. A throw on the way leaves the stored record as it
// was.
QCoro::Task<Z7Level2RecoveryTarget> Z7Level2RecoveryCoordinator::prepareClaimTarget(RecoveryPublicLinkRoute route) {
  const Z7Level2RecoveryPreflight preflight =
      co_await api_.preflightLevel2RecoveryClaim(route.handle, route.token, route.triggerId);
  // The record is looked up by the link's trigger and written under the
  // preflight's: a preflight that names another trigger could otherwise
  // replace that trigger's record unchecked.
  if (preflight.triggerId != route.triggerId) {
    throw ZelvaneApiConfigurationException("Z7 Level 2 recovery journal does not match preflight.");
  }
  const std::optional<Z7Level2RecoveryRecord> existing = co_await journal_.read(route.triggerId);
  // An earlier record may be continued only for the same user and the same pair of generations. A
  // record with candidate generation 4 is refused when the preflight says 5.
  if (existing && (existing->userId() != preflight.userId ||
                   existing->currentAuthorityGeneration() != preflight.currentAuthorityGeneration ||
                   existing->candidateGeneration() != preflight.candidateGeneration)) {
    throw ZelvaneApiConfigurationException("Z7 Level 2 recovery journal does not match preflight.");
  }
  const ZelvaneClientDeviceIdentity identity = co_await runtime_.resolveClientDeviceIdentityForUser(preflight.userId);
  if (!isUnbound(identity)) {
    throw ZelvaneApiConfigurationException("Z7 Level 2 recovery requires an unbound signing key.");
  }
  const std::string signingDigest = signingKeyDigest(identity.publicKey);
  const std::vector<std::string> values =
      localIdentityValues(preflight.userId, preflight.triggerId, identity.clientInstallId,
                          preflight.currentAuthorityGeneration, preflight.candidateGeneration, signingDigest);
  // An existing record keeps its target device, so a repeated claim start
  // reproduces the same target.
  std::string targetDeviceId;
  if (existing) {
    targetDeviceId = existing->targetDeviceId();
  } else {
    targetDeviceId = z7Level2DeterministicUuid(kZ7Level2TargetDevicePurpose, values);
  }
  const KeyAuthorityRecipientKey recipient = co_await bridge_.ensureRecipientKey(
      preflight.userId, targetDeviceId, kTargetDeviceGeneration, identity.clientInstallId);
  std::optional<Z7Level2RecoveryRecord> record = existing;
  if (!record) {
    record.emplace(targetPreparedRecord(preflight.userId, preflight.triggerId, targetDeviceId, identity.clientInstallId,
                                        preflight.currentAuthorityGeneration, preflight.candidateGeneration, values,
                                        signingDigest, recipient.thumbprint));
  }
  // A record built just above passes trivially; the test matters for an existing one. If the
  // installation id, signing key or sealing key has changed since it was written, the claim stops
  // here instead of pairing the old device id with new keys.
  if (record->targetClientInstallId() != identity.clientInstallId || record->signingKeySha256() != signingDigest ||
      record->sealingKeySha256() != recipient.thumbprint) {
    throw ZelvaneApiConfigurationException("Z7 Level 2 recovery journal changed its target key binding.");
  }
  // An existing record goes back exactly as read, stage included, so repeating the claim start
  // does not return a later stage to targetPrepared.
  co_await journal_.write(*record);
  co_return Z7Level2RecoveryTarget(targetDeviceId, identity.clientInstallId, record->candidateGeneration(),
                                   identity.publicKey, recipient.targetSealingPublicJwk);
}

// Needs the record that `prepareClaimTarget` wrote for the same trigger, and throws if there is
// none.
QCoro::Task<void> Z7Level2RecoveryCoordinator::persistClaimSession(RecoveryClaimSession session) {
  const std::optional<Z7Level2RecoveryRecord> record = co_await journal_.read(session.triggerId);
  if (!record) throw ZelvaneApiConfigurationException("Z7 Level 2 recovery journal is unavailable.");
  const Z7Level2RecoveryAuthorization& authorization = session.level2Recovery;
  // The authorization must name the device, installation and candidate generation prepared here; a
  // mismatch throws before anything is written.
  if (authorization.targetDeviceId != record->targetDeviceId() ||
      authorization.targetClientInstallId != record->targetClientInstallId() ||
      authorization.candidateGeneration != record->candidateGeneration()) {
    throw ZelvaneApiConfigurationException("Z7 Level 2 claim authorization does not match the prepared target.");
  }
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::claimReserved;
  change.authorizationId = authorization.authorizationId;
  change.operationId = authorization.operationId;
  change.idempotencyKey = authorization.idempotencyKey;
  change.authorityBindingSha256 = authorization.authorityBindingSha256;
  // The advanced record and the resume token go to the journal in one call.
  // `hasResumablePreAuthRecovery` later looks for both the authorization id and this token.
  co_await journal_.writeClaimReservation(record->copyWith(change), std::move(session.level2ResumeToken));
}

// Answers from the journal alone, by checking that what the recorded stage needs to continue is
// still stored. Journal exceptions reach the caller, unlike in `readLevel2CompletionInFlight`.
QCoro::Task<bool> Z7Level2RecoveryCoordinator::hasResumablePreAuthRecovery() {
  const std::optional<std::string> triggerId = co_await journal_.readActiveTriggerId();
  if (!triggerId) co_return false;
  const std::optional<Z7Level2RecoveryRecord> record = co_await journal_.read(*triggerId);
  if (!record || !record->authorizationId()) co_return false;
  using Phase = ZelvaneZ7Level2CapabilityPhase;
  switch (record->stage()) {
    case Z7Level2RecoveryStage::claimReserved: {
      // Either the resume token or a device registration capability is enough at this stage; the
      // capability is looked up only when the token is absent.
      const std::optional<std::string> resumeToken = co_await journal_.readResumeToken(*triggerId);
      if (resumeToken) co_return true;
      co_return co_await hasCapability(journal_, Phase::deviceRegistration, *triggerId);
    }
    // From here on the resume token no longer counts, only the capability does.
    case Z7Level2RecoveryStage::deviceAuthorized:
      co_return co_await hasCapability(journal_, Phase::deviceRegistration, *triggerId);
    case Z7Level2RecoveryStage::authPrepared: {
      // All three are required: the begin capability, the complete capability and the canonical
      // email. The first one missing ends the check.
      const bool canBegin = co_await hasCapability(journal_, Phase::authBegin, *triggerId);
      if (!canBegin) co_return false;
      const bool canComplete = co_await hasCapability(journal_, Phase::authComplete, *triggerId);
      if (!canComplete) co_return false;
      const std::optional<std::string> email = co_await journal_.readRecoveryCanonicalEmail(*triggerId);
      co_return email.has_value();
    }
    case Z7Level2RecoveryStage::passwordResetVerified:
    case Z7Level2RecoveryStage::authResetVerified: {
      // Past the password reset the begin capability is no longer asked for, but the child
      // authorization id is.
      if (!record->childAuthorizationId()) co_return false;
      const std::optional<std::string> email = co_await journal_.readRecoveryCanonicalEmail(*triggerId);
      if (!email) co_return false;
      co_return co_await hasCapability(journal_, Phase::authComplete, *triggerId);
    }
    case Z7Level2RecoveryStage::targetPrepared:
    case Z7Level2RecoveryStage::ownerKeyCommitted:
      co_return false;
  }
  // Every listed case returns, so this is reached only by a stage value outside them. Without it
  // the coroutine would run off its end with no value, which is undefined behaviour.
  co_return false;
}

QCoro::Task<std::optional<Z7Level2CompletionInFlight>> Z7Level2RecoveryCoordinator::readLevel2CompletionInFlight() {
  // A question, never a failure: anything that goes wrong answers none.
  try {
    const std::optional<std::string> triggerId = co_await journal_.readActiveTriggerId();
    if (!triggerId) co_return std::nullopt;
    const std::optional<Z7Level2RecoveryRecord> record = co_await journal_.read(*triggerId);
    // Without a recorded start time the window below cannot be measured, so the answer is none.
    if (!record || !record->inFlightStartedAt()) co_return std::nullopt;
    const Z7Level2RecoveryStage stage = record->stage();
    if (stage != Z7Level2RecoveryStage::authPrepared && stage != Z7Level2RecoveryStage::passwordResetVerified &&
        stage != Z7Level2RecoveryStage::authResetVerified) {
      co_return std::nullopt;
    }
    // The end of the window is exclusive: a start on Monday at 09:00 still counts on Wednesday at
    // 08:59:59 but not at 09:00:00.
    if (!(clock_.now() < *record->inFlightStartedAt() + kCompletionInFlightWindow)) co_return std::nullopt;
    std::optional<std::string> email = co_await journal_.readRecoveryCanonicalEmail(*triggerId);
    if (!email) co_return std::nullopt;
    co_return Z7Level2CompletionInFlight{std::move(*email), record->triggerId(), record->userId()};
  } catch (...) {
    // Covers journal failures as well, so a caller cannot tell an unreadable journal from one with
    // nothing in flight.
    co_return std::nullopt;
  }
}

}  // namespace zelvane
