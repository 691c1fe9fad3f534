// The claim start of a recovery e-mail link and the identity-verification
// notice, two operations of the current-recovery coordinator. A claim for an
// intake this installation pinned is signed by its device key over the
// pinned target; a link that names no intake starts the public level-2 claim
// with a target the level-2 coordinator prepares.
#include <optional>
#include <string>
#include <utility>

#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/api/recovery/current_recovery_target.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/current/current_recovery_journal.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

bool present(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

bool holdsText(const Json& object, const char* key, const std::string& expected) {
  return object.contains(key) && object[key].is_string() && object[key].get<std::string>() == expected;
}

bool holdsInteger(const Json& object, const char* key, std::int64_t expected) {
  return object.contains(key) && isJsonInteger(object[key]) && object[key].get<std::int64_t>() == expected;
}

// The preflight names the pinned intake of this installation: same intake,
// account, trigger, both generations and target.
void requirePreflightMatchesIntake(const Json& preflight, const CurrentRecoveryIntakeRecord& record,
                                   const std::string& triggerId) {
  if (!record.context() || !record.target() || !record.intakeId()) throw CurrentRecoveryWrongInstallationException();
  const CurrentRecoveryContext& context = *record.context();
  const bool same = holdsText(preflight, "intake_id", *record.intakeId()) &&
                    holdsText(preflight, "user_id", context.userId) && holdsText(preflight, "trigger_id", triggerId) &&
                    holdsInteger(preflight, "current_authority_generation", context.currentAuthorityGeneration) &&
                    holdsInteger(preflight, "candidate_generation", context.candidateGeneration) &&
                    preflight.contains("target") && preflight["target"].is_object();
  if (!same) throw CurrentRecoveryWrongInstallationException();
  // A target that does not decode fails with the decoder's own message.
  const CurrentRecoveryTarget target = CurrentRecoveryTarget::fromReceiptJson(preflight["target"]);
  if (!target.matches(*record.target())) throw CurrentRecoveryWrongInstallationException();
}

// {"token" | "handle": <credential>, "level2": <pinned target>}, compact UTF-8.
Bytes pinnedClaimBody(const RecoveryPublicLinkRoute& route, const CurrentRecoveryTarget& target) {
  Json body = Json::object();
  if (present(route.token)) {
    body["token"] = *route.token;
  } else {
    body["handle"] = *route.handle;
  }
  body["level2"] = target.toJson();
  return bytesOf(writeJson(body));
}

}  // namespace

QCoro::Task<RecoveryClaimSession> CurrentRecoveryCoordinator::startClaimInChain(RecoveryPublicLinkRoute route) {
  const Json preflight = co_await api_.currentRecoveryClaimPreflight(route.handle, route.token, route.triggerId);
  if (!preflight.is_object() || !preflight.contains("intake_id")) {
    // Not tied to a current intake: the journal of current recoveries is
    // neither read nor written.
    const Z7Level2RecoveryTarget target = co_await level2_.prepareClaimTarget(route);
    co_return co_await api_.startRecoveryClaimSessionWithToken(route.handle, target, route.token, route.triggerId);
  }

  const std::optional<CurrentRecoveryIntakeRecord> pinned = co_await journal_.readForTrigger(route.triggerId);
  if (!pinned || pinned->isTerminal()) throw CurrentRecoveryWrongInstallationException();
  requirePreflightMatchesIntake(preflight, *pinned, route.triggerId);

  CurrentRecoveryIntakeRecord record = *pinned;
  if (!record.receipt()) {
    record = co_await progress(record);
    if (record.isTerminal() || record.state() != kCurrentRecoveryGrace) {
      throw StateError("Recovery is not ready for its claim.");
    }
  }
  // An early identity verification has to be restarted before any claim.
  if (record.receipt() && record.receipt()->restart()) throw StateError("Recovery is not ready for its claim.");
  co_await promote(record);

  if (present(route.token) == present(route.handle)) throw FormatException("Recovery claim credential is invalid.");
  const Bytes body = pinnedClaimBody(route, *record.target());
  const std::string action(kCurrentRecoveryClaimStartAction);
  const CurrentRecoveryChallenge challenge =
      co_await api_.currentRecoveryActionChallenge(action, body, *record.intakeId());
  const std::string signature = co_await signAction(record, challenge, action, body, false);
  co_return co_await api_.startPinnedCurrentRecoveryClaim(body, challenge.nonceId(), signature, route.triggerId);
}

QCoro::Task<bool> CurrentRecoveryCoordinator::hasProvenKycRecoveryNoticeInChain() {
  remembered_.reset();
  const std::optional<CurrentRecoveryIntakeRecord> active = co_await journal_.readActive();
  if (!active || !active->context() || !active->target() || !active->receipt()) co_return false;
  const bool awaiting = co_await claimAwaitingKyc(*active);
  if (!awaiting) co_return false;
  const CurrentRecoveryIntakeRecord progressed = co_await progress(*active);
  const bool reported = progressed.receipt() && (progressed.receipt()->kycOutcome() || progressed.receipt()->restart());
  if (!reported) co_return false;
  const bool stillAwaiting = co_await claimAwaitingKyc(progressed);
  if (!stillAwaiting) co_return false;
  remembered_ = progressed;
  co_return true;
}

QCoro::Task<bool> CurrentRecoveryCoordinator::claimAwaitingKyc(CurrentRecoveryIntakeRecord record) {
  if (!record.context() || !record.target() || !record.candidateOwnerKeyId()) co_return false;
  const CurrentRecoveryContext& context = *record.context();
  const std::optional<std::string> activeTrigger = co_await level2Journal_.readActiveTriggerId();
  if (activeTrigger != context.reservedTriggerId) co_return false;
  const std::optional<Z7Level2RecoveryRecord> level2 = co_await level2Journal_.read(context.reservedTriggerId);
  if (!level2 || level2->stage() != Z7Level2RecoveryStage::claimReserved || !level2->authorizationId()) {
    co_return false;
  }
  if (!level2RecordAgrees(*level2, record)) co_return false;
  // A key bound to a device is past the claim: the recovery went on elsewhere
  // or already completed here.
  const std::optional<DeviceSigningKeyMetadata> metadata = co_await signingKeys_.readMetadata(context.userId);
  co_return metadata.has_value() && (!metadata->deviceId || metadata->generation <= 0);
}

}  // namespace zelvane
