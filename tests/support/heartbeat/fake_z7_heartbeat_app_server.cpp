/*
 * Answers the app server's check-in routes from memory and judges progress by the fake Key
 * Authority it is given. A check-in goes through prepare, the commit once the authority has
 * advanced its release generation, one finalize for each death share, and the final readback;
 * operations links these steps by operation id. Release-head adoption is a separate pair of calls
 * linked by challenge id. Scripted routes begin with enter, which can delay or fail a call before
 * it acts, and end with leave, which can fail it after the state has changed.
 */
#include "tests/support/heartbeat/fake_z7_heartbeat_app_server.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane::test {

namespace {

std::string digestOfText(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

// Only builds the exception; the caller has to throw it.
ZelvaneApiException refusal(int status, const std::string& message, const std::string& path) {
  return ZelvaneApiException(status, message, path);
}

}  // namespace

FakeZ7HeartbeatAppServer::FakeZ7HeartbeatAppServer(FakeKeyAuthority& keyAuthority, std::string ownerId,
                                                   const Clock& clock, Scheduler& scheduler)
    : keyAuthority_(keyAuthority), ownerId_(std::move(ownerId)), clock_(clock), scheduler_(scheduler) {}

// Each entry serves one call, in order. A null failure lets its call through, so to fail only the
// second call, queue a null entry and then the failure.
void FakeZ7HeartbeatAppServer::script(Route route, std::exception_ptr failure, Duration delay) {
  scripts_[route].emplace_back(std::move(failure), delay);
}

// Stands for a reply lost on its way: the route has done its work, yet the client sees an error.
// Null entries let a call pass here too.
void FakeZ7HeartbeatAppServer::scriptAfterActing(Route route, std::exception_ptr failure) {
  afterActing_[route].push_back(std::move(failure));
}

// Must come after a route's state changes, or the scripted failure would not leave them behind. A
// route that refuses never gets here, so its entry stays queued for the next call that acts.
void FakeZ7HeartbeatAppServer::leave(Route route) {
  if (onCall) onCall(route, true);
  auto& queue = afterActing_[route];
  if (queue.empty()) return;
  std::exception_ptr failure = queue.front();
  queue.pop_front();
  if (failure) std::rethrow_exception(failure);
}

// Counts attempts, including those that were scripted to fail or were refused.
int FakeZ7HeartbeatAppServer::calls(Route route) const {
  auto it = calls_.find(route);
  return it == calls_.end() ? 0 : it->second;
}

QCoro::Task<void> FakeZ7HeartbeatAppServer::enter(Route route) {
  if (onCall) onCall(route, false);
  // Counted before the script runs, so a call that fails or is still waiting already shows.
  ++calls_[route];
  auto& queue = scripts_[route];
  if (queue.empty()) co_return;
  // Copied and removed before the wait, so another call that enters during the sleep takes the
  // next entry and not this one.
  auto [failure, delay] = queue.front();
  queue.pop_front();
  // The delay comes before the failure, so an entry with both acts as a slow call that then fails.
  if (delay > Duration(0)) co_await scheduler_.sleepFor(delay);
  if (failure) std::rethrow_exception(failure);
}

// Builds the context for a check-in and for each of its death shares; they differ in operation id
// and idempotency key but share the release generation.
ZelvaneZ7LifecycleContext FakeZ7HeartbeatAppServer::contextFor(const std::string& operationId,
                                                               const std::string& idempotencyKey,
                                                               std::int64_t releaseGeneration) const {
  ZelvaneZ7LifecycleContext c;
  c.operationId = operationId;
  c.idempotencyKey = idempotencyKey;
  c.ownerId = ownerId_;
  c.deviceId = kKaDeviceId;
  c.deviceGeneration = kKaDeviceGeneration;
  c.clientInstallId = kKaInstallId;
  c.authorityGeneration = keyAuthority_.owner(ownerId_).authorityGeneration;
  c.releaseGeneration = releaseGeneration;
  // Derived from the operation id alone, so preparing an operation again gives the same digests
  // and two operations get different ones.
  c.z7IntentSha256 = digestOfText("intent:" + operationId);
  c.authorityBindingSha256 = digestOfText("binding:" + operationId);
  c.stepUpPolicy = stepUpPolicy;
  // Other policies than mfa-aal2 get a confirmation 60 seconds old: at 1000 seconds the field says
  // 940. For mfa-aal2 it stays unset.
  if (stepUpPolicy != "mfa-aal2") c.emailConfirmedAt = UtcInstant::fromSeconds(clock_.now().secondsSinceEpoch() - 60);
  return c;
}

QCoro::Task<ZelvaneDeviceAuthorizationChallenge> FakeZ7HeartbeatAppServer::startKeyAuthorityChallenge(
    std::optional<ZelvaneKeyAuthorityAccessChain>, std::string, std::optional<std::string>, std::string userId) {
  co_await enter(Route::challenge);
  // Made for the user the caller names, not for ownerId_, and then parsed by the app's own
  // fromJson below.
  DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
  fields.expiresInSeconds = challengeSeconds;
  ZelvaneDeviceAuthorizationChallenge challenge =
      ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  leave(Route::challenge);
  co_return challenge;
}

QCoro::Task<std::string> FakeZ7HeartbeatAppServer::signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge,
                                                                                    std::string) {
  // The same 64 bytes for any challenge. This step has no Route, so it is neither counted nor
  // scriptable.
  co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
}

// With no co_await or co_return in it, this is a plain function: the error leaves the call itself,
// before there is a task to await. The same holds for the four stubs that follow.
QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> FakeZ7HeartbeatAppServer::authorizeZ7FactorLease(
    std::string, std::string, std::string, std::optional<DeviceEnrollmentTicket>, std::optional<std::string>,
    std::string, std::string, std::optional<std::string>, std::optional<Json>, std::string, std::optional<std::string>,
    std::string) {
  throw StateError("not a check-in route");
}
QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> FakeZ7HeartbeatAppServer::readZ7DeviceEnrollment(std::string,
                                                                                                std::string,
                                                                                                std::string,
                                                                                                std::string) {
  throw StateError("not a check-in route");
}
QCoro::Task<void> FakeZ7HeartbeatAppServer::acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string,
                                                                          std::optional<std::string>,
                                                                          DeviceEnrollmentTicket, std::string) {
  throw StateError("not a check-in route");
}
QCoro::Task<ZelvaneZ7PreparedLifecycleContext> FakeZ7HeartbeatAppServer::prepareZ7LifecycleContext(
    ZelvaneZ7LifecycleContextRequest, std::string, std::optional<std::string>, std::string) {
  throw StateError("not a check-in route");
}
QCoro::Task<ZelvaneZ7SagaTransition> FakeZ7HeartbeatAppServer::finalizeZ7CandidateLifecycle(
    std::string, ZelvaneZ7LifecycleReceiptEnvelope, std::string, std::optional<std::string>, std::optional<std::string>,
    std::string) {
  throw StateError("not a check-in route");
}

QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> FakeZ7HeartbeatAppServer::registerZ7LifecycleIntent(
    ZelvaneZ7LifecycleIntentRequest request, std::string, std::optional<std::string>, std::string) {
  co_await enter(Route::intent);
  // The action is part of the key, so one operation id can register once for each action.
  const std::string key = std::string(wireValue(request.action())) + ":" + request.operationId();
  for (const auto& seen : intents) {
    if (seen == key) throw refusal(409, "lifecycle_intent_exists", "/v1/key-authority/intents");
  }
  // Stored before leave: if the reply is then lost through scriptAfterActing, a retry meets the
  // 409 above, as it would with a server that had kept the intent.
  intents.push_back(key);
  leave(Route::intent);
  ZelvaneZ7LifecycleIntentRegistration registration{request.operationId(), request.action()};
  co_return registration;
}

QCoro::Task<ZelvaneZ7PreparedHeartbeat> FakeZ7HeartbeatAppServer::prepareZ7Heartbeat(
    ZelvaneZ7PrepareHeartbeatRequest request, std::string sessionToken, std::optional<std::string>, std::string) {
  // Noted before enter, so the token of a call that fails there is recorded as well.
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::prepare);
  const std::int64_t expected = request.expectedGeneration();
  // Creates the operation or takes up the one with this id; preparing again replaces its key,
  // expected generation, shares and manifest digest.
  Operation& op = operations[request.operationId()];
  op.idempotencyKey = request.idempotencyKey();
  op.expectedReleaseGeneration = expected;
  // Without this a repeated prepare would list each share twice and raise the expected material
  // count.
  op.shares.clear();
  std::string manifest;
  for (const auto& item : request.deathShareItems()) {
    ZelvaneZ7PreparedHeartbeatDeathShare share;
    // Each share runs under its own child operation, whose id finalizeZ7DeathShareB later looks
    // for.
    share.context = contextFor(item.childOperationId(), item.childIdempotencyKey(), expected + 1);
    share.materialId = item.materialId();
    share.stablePackId = item.stablePackId();
    share.beneficiaryId = item.beneficiaryId();
    share.stablePackRootSha256 = item.stablePackRootSha256();
    share.stablePackByteSize = item.stablePackByteSize();
    share.z7PackKeyEnvelopeSha256 = item.z7PackKeyEnvelopeSha256();
    share.shareBCommitmentSha256 = item.shareBCommitmentSha256();
    share.beneficiaryKeyCommitmentSha256 = item.beneficiaryKeyCommitmentSha256();
    op.shares.push_back(share);
    manifest += item.childOperationId() + ":" + item.materialId() + "\n";
  }
  // Covers one "child:material" line per share in request order, so the same shares in another
  // order give another digest. With no shares it is the digest of "manifest\n".
  op.manifestSha256 = digestOfText("manifest\n" + manifest);
  ZelvaneZ7PreparedHeartbeat prepared;
  prepared.operationId = request.operationId();
  // The check-in moves the owner one step on: expected generation 4 is prepared for release
  // generation 5.
  prepared.ownerReleaseGeneration = expected + 1;
  prepared.context = contextFor(request.operationId(), request.idempotencyKey(), expected + 1);
  prepared.expectedReleaseGeneration = expected;
  prepared.deathShareBManifestSha256 = op.manifestSha256;
  prepared.expectedMaterialCount = static_cast<std::int64_t>(op.shares.size());
  prepared.deathShares = op.shares;
  // Changes the reply only. The stored operation keeps the true values, and later routes judge by
  // those.
  if (tamperPrepared) tamperPrepared(prepared);
  leave(Route::prepare);
  co_return prepared;
}

QCoro::Task<ZelvaneZ7HeartbeatCommit> FakeZ7HeartbeatAppServer::finalizeZ7Heartbeat(
    std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope receipt, std::string sessionToken, std::string) {
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::finalize);
  auto it = operations.find(operationId);
  // The receipt must name the same operation as the call, so a receipt from another check-in gets
  // the same 404 as an unknown id.
  if (it == operations.end() || receipt.operationId() != operationId) {
    throw refusal(404, "heartbeat_not_found", "/v1/key-authority/heartbeats/commit");
  }
  Operation& op = it->second;
  // The authority has to commit first. For an operation prepared at 4 it must stand at exactly 5:
  // at 4 it has not committed, at 6 it has moved past this check-in, and both give 409. Repeating
  // the call while it stands at 5 succeeds again.
  if (keyAuthority_.owner(ownerId_).releaseGeneration != op.expectedReleaseGeneration + 1) {
    throw refusal(409, "key_authority_not_committed", "/v1/key-authority/heartbeats/commit");
  }
  // Opens the way for the death shares and the final readback, and stays set when leave throws.
  op.committed = true;
  leave(Route::finalize);
  ZelvaneZ7HeartbeatCommit commit{operationId, "GENERATION_COMMITTED", op.expectedReleaseGeneration + 1};
  if (tamperCommit) tamperCommit(commit);
  co_return commit;
}

QCoro::Task<ZelvaneZ7DeathShareCommit> FakeZ7HeartbeatAppServer::finalizeZ7DeathShareB(
    std::string childOperationId, std::string materialId, ZelvaneZ7LifecycleReceiptEnvelope, std::string sessionToken,
    std::string) {
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::shareBFinalize);
  // Operations are keyed by the parent's id and the caller has only the child's, so all of them
  // are searched. Child id and material id must match on the same share.
  for (auto& [id, op] : operations) {
    for (const auto& share : op.shares) {
      if (share.context.operationId != childOperationId || share.materialId != materialId) continue;
      // Two conditions: the parent check-in is committed here, and the authority holds the share
      // for this material.
      if (!op.committed || !keyAuthority_.owner(ownerId_).deathShares.contains(materialId)) {
        throw refusal(409, "death_share_not_ready", "/v1/key-authority/death-materials/share-b");
      }
      // A set, so finalizing the same material again does not count twice towards the complete
      // child set.
      op.finalizedMaterials.insert(materialId);
      leave(Route::shareBFinalize);
      ZelvaneZ7DeathShareCommit commit{childOperationId, materialId};
      co_return commit;
    }
  }
  throw refusal(404, "death_share_not_found", "/v1/key-authority/death-materials/share-b");
}

QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> FakeZ7HeartbeatAppServer::putZ7HeartbeatOnSafetyHold(
    std::string evidenceSha256, std::string, std::string operationId, std::string sessionToken,
    std::optional<std::string>, std::string) {
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::safetyHold);
  // Creates an entry for an unknown id, so a hold is accepted even when prepare never reached this
  // server.
  Operation& op = operations[operationId];
  // Kept for the test to inspect; the other routes here do not read it.
  op.held = true;
  op.heldEvidence = evidenceSha256;
  leave(Route::safetyHold);
  ZelvaneZ7HeartbeatSafetyHold hold{operationId, "SAFETY_HOLD"};
  co_return hold;
}

QCoro::Task<ZelvaneHeartbeatState> FakeZ7HeartbeatAppServer::getUserHeartbeat(std::string sessionToken, std::string) {
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::heartbeat);
  ZelvaneHeartbeatState state;
  // Read straight from the authority, so it already shows the new generation between the
  // authority's commit and finalizeZ7Heartbeat.
  state.ownerReleaseGeneration = keyAuthority_.owner(ownerId_).releaseGeneration;
  leave(Route::heartbeat);
  co_return state;
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> FakeZ7HeartbeatAppServer::getZ7HeartbeatFinalReadback(
    std::string operationId, std::string sessionToken, std::string) {
  sessionTokens.push_back(sessionToken);
  co_await enter(Route::readback);
  auto it = operations.find(operationId);
  if (it == operations.end()) throw refusal(404, "heartbeat_not_found", "/v1/key-authority/heartbeats");
  // An unknown id is a 404 and an uncommitted one a 409, which lets a client tell an absent
  // check-in from an unfinished one.
  if (!it->second.committed) {
    throw refusal(409, "Z7 heartbeat final readback is not committed", "/v1/key-authority/heartbeats");
  }
  // Comparing sizes is enough to find a missing share, as only materials of a prepared share enter
  // the set. With two shares and one finalized the answer is 409; with no shares the commit alone
  // completes it.
  if (it->second.finalizedMaterials.size() != it->second.shares.size()) {
    throw refusal(409, "Z7 heartbeat final child set is incomplete", "/v1/key-authority/heartbeats");
  }
  const Operation& op = it->second;
  ZelvaneZ7HeartbeatFinalReadback readback;
  readback.operationId = operationId;
  readback.idempotencyKey = op.idempotencyKey;
  readback.ownerId = ownerId_;
  readback.state = "COMMITTED";
  readback.authorityGeneration = keyAuthority_.owner(ownerId_).authorityGeneration;
  readback.expectedReleaseGeneration = op.expectedReleaseGeneration;
  // Taken from the stored operation and not from the authority's present head, so it stays right
  // for this check-in after later ones.
  readback.ownerReleaseGeneration = op.expectedReleaseGeneration + 1;
  readback.deathShareBManifestSha256 = op.manifestSha256;
  readback.expectedMaterialCount = static_cast<std::int64_t>(op.shares.size());
  readback.confirmedAt = clock_.now();
  // 24 * 30 is 720 hours, the 30 days given as the frequency below; the two must change together.
  readback.nextCheckInAt = clock_.now() + std::chrono::hours(24 * 30);
  readback.heartbeatFrequencyDays = 30;
  for (const auto& share : op.shares) {
    // The fields are filled by position, so their order must follow the child type's declaration.
    readback.children.push_back({share.context.operationId, share.context.idempotencyKey, share.materialId,
                                 share.stablePackId, share.beneficiaryId, share.stablePackRootSha256,
                                 share.stablePackByteSize, share.z7PackKeyEnvelopeSha256, share.shareBCommitmentSha256,
                                 share.beneficiaryKeyCommitmentSha256});
  }
  if (tamperReadback) tamperReadback(readback);
  leave(Route::readback);
  co_return readback;
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> FakeZ7HeartbeatAppServer::authorizeZ7ReleaseHeadAdoption(
    std::string, std::string challengeId, std::optional<std::string>, std::string idempotencyKey,
    std::string operationId, std::string, std::optional<std::string>, std::string userId) {
  co_await enter(Route::adoption);
  Json binding = Json::object();
  binding["owner_id"] = userId;
  binding["operation_id"] = operationId;
  binding["idempotency_key"] = idempotencyKey;
  binding["device_id"] = kKaDeviceId;
  binding["device_generation"] = kKaDeviceGeneration;
  binding["client_install_id"] = kKaInstallId;
  binding["authority_generation"] = keyAuthority_.owner(ownerId_).authorityGeneration;
  // The authority's head at this moment; finalizeZ7ReleaseHeadAdoption counts on from this value.
  binding["expected_release_generation"] = keyAuthority_.owner(ownerId_).releaseGeneration;
  binding["authorization_challenge_id"] = challengeId;
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  body["action"] = "adopt_heartbeat_release_head";
  body["binding"] = binding;
  body["step_up_policy"] = "mfa-aal2";
  body["email_confirmed_at"] = nullptr;
  Bytes bytes = bytesOf(writeJson(body));
  // A copy of the binding already written into the body, so the hook can make the authorization
  // and the body disagree.
  Json authorization = binding;
  // Runs before the digest is taken, so changed bytes still get a matching body_sha256 and the
  // mismatch under test lies in the content.
  if (tamperAdoptionAuthorization) tamperAdoptionAuthorization(authorization, bytes);
  const std::string digest = base64UrlEncodeUnpadded(sha256(bytes));
  // A digest set by the hook is kept, which lets a test hand out an authorization that does not
  // match the body.
  if (!authorization.contains("adoption_body_sha256")) authorization["adoption_body_sha256"] = digest;
  // Stored after the hook, so the finalize step works from the altered authorization as well.
  adoptions_[challengeId] = authorization;
  leave(Route::adoption);
  Json request = Json::object();
  request["body_base64url"] = base64UrlEncodeUnpadded(bytes);
  request["body_sha256"] = digest;
  ZelvaneZ7ReleaseHeadAdoptionAuthorization out{authorization,
                                                ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(request)};
  co_return out;
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> FakeZ7HeartbeatAppServer::finalizeZ7ReleaseHeadAdoption(
    std::string authorizationChallengeId, Json, std::string, std::optional<std::string>, std::string) {
  co_await enter(Route::adoptionFinalize);
  auto it = adoptions_.find(authorizationChallengeId);
  // Only a challenge id that was authorized here is known. The entry is not removed, so finalizing
  // again gives the same answer.
  if (it == adoptions_.end()) throw refusal(404, "adoption_not_found", "/v1/key-authority/release-head-adoptions");
  // Uses the generation noted at authorization, not the authority's present one: from 4 the reply
  // says 4 to 5, and the authority itself is not touched.
  const std::int64_t from = it->second["expected_release_generation"].get<std::int64_t>();
  ZelvaneZ7ReleaseHeadAdoption adoption{it->second["operation_id"].get<std::string>(), from, from + 1};
  // Alters only this reply, so a repeated call starts again from the stored authorization.
  if (tamperAdoption) tamperAdoption(adoption);
  leave(Route::adoptionFinalize);
  co_return adoption;
}

}  // namespace zelvane::test
