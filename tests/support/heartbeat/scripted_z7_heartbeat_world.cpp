/*
 * Plays the server, the Key Authority and the session in memory for heartbeat tests, and builds
 * the plans those tests run. A run passes through prepare, commit body, Key Authority receipt,
 * server commit and Share B in that order, logging events as it goes, and can be cut between
 * steps. Prepared requests, receipts and committed readbacks outlive a cut, so the recovery and
 * readback calls answer from exactly what the run had reached. The plan factory reads the world's
 * generation and refuses to plan for another one. Its ids and bytes are derived from counters, so
 * the same sequence of calls yields the same values.
 */
#include "tests/support/heartbeat/scripted_z7_heartbeat_world.h"

#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane::test {

namespace {

// Shared by the cut itself and by every later call on a dead world, so both look the same to the
// caller.
constexpr char kCutMessage[] = "the process was cut";

constexpr char kServerPath[] = "/v1/users/owner/key-authority/heartbeats";

std::string digestOfText(const std::string& text) { return zelvaneBodySha256Base64Url(bytesOf(text)); }

// Builds a UUID-shaped id from two counters: group 2, serial 4 gives
// 00000002-0000-4000-8000-000000000004. That is 36 characters and a terminator, which fits the
// 40-byte buffer.
std::string uuidOf(int group, int serial) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", group, serial);
  return text;
}

}  // namespace

// Simulates the process ending at this point. The flag is set before the throw, so code that
// catches the error and carries on is stopped again by requireAlive in its next call.
void ScriptedZ7HeartbeatWorld::die() {
  dead = true;
  events.push_back("cut");
  throw StateError(kCutMessage);
}

void ScriptedZ7HeartbeatWorld::requireAlive() const {
  if (dead) throw StateError(kCutMessage);
}

// Without a scheduler this returns at once, so a scripted hang only takes time when the world was
// given one.
QCoro::Task<void> ScriptedZ7HeartbeatWorld::sleep(Duration duration) {
  if (!scheduler_) co_return;
  co_await scheduler_->sleepFor(duration);
}

// The text depends on the operation id alone. Receipts are keyed by it, so a body journaled before
// a cut still finds its receipt during recovery.
std::string ScriptedZ7HeartbeatWorld::commitBodyOf(const std::string& operationId) {
  return base64UrlEncodeUnpadded(bytesOf("{\"kind\":\"commit\",\"operation\":\"" + operationId + "\"}"));
}

// Derives the committed answer from the request alone: a request expecting generation 4 reads back
// authority and owner generation 5. The times come from the clock at the moment of the call, and
// serverCommit stores the result, so later reads return the same confirmation time.
ZelvaneZ7HeartbeatFinalReadback ScriptedZ7HeartbeatWorld::readbackOf(const Z7HeartbeatRunRequest& request) const {
  ZelvaneZ7HeartbeatFinalReadback readback;
  readback.operationId = request.operationId;
  readback.idempotencyKey = request.idempotencyKey;
  readback.ownerId = request.userId;
  readback.state = kZelvaneZ7CommittedState;
  readback.authorityGeneration = request.expectedReleaseGeneration + 1;
  readback.expectedReleaseGeneration = request.expectedReleaseGeneration;
  readback.ownerReleaseGeneration = request.expectedReleaseGeneration + 1;
  readback.deathShareBManifestSha256 = digestOfText("manifest:" + request.operationId);
  readback.expectedMaterialCount = static_cast<std::int64_t>(request.plans.size());
  readback.confirmedAt = clock_.now();
  // The frequency is turned into hours, so 30 days is 720 hours after the confirmation.
  readback.nextCheckInAt = clock_.now() + std::chrono::hours(24 * request.heartbeatFrequencyDays);
  readback.heartbeatFrequencyDays = request.heartbeatFrequencyDays;
  for (const Z7HeartbeatDeathSharePlan& plan : request.plans) {
    const ZelvaneZ7PrepareHeartbeatDeathShareItem& item = plan.item;
    ZelvaneZ7HeartbeatFinalChildReadback child;
    child.childOperationId = item.childOperationId();
    child.childIdempotencyKey = item.childIdempotencyKey();
    child.materialId = item.materialId();
    child.stablePackId = item.stablePackId();
    child.beneficiaryId = item.beneficiaryId();
    child.stablePackRootSha256 = item.stablePackRootSha256();
    child.stablePackByteSize = item.stablePackByteSize();
    child.z7PackKeyEnvelopeSha256 = item.z7PackKeyEnvelopeSha256();
    child.shareBCommitmentSha256 = item.shareBCommitmentSha256();
    child.beneficiaryKeyCommitmentSha256 = item.beneficiaryKeyCommitmentSha256();
    readback.children.push_back(child);
  }
  return readback;
}

// Requires a prepared operation, since at() throws for an unknown id. The generation is set from
// the request rather than incremented, so committing the same operation twice leaves it at the
// same value.
void ScriptedZ7HeartbeatWorld::serverCommit(const std::string& operationId) {
  const Z7HeartbeatRunRequest& request = prepared_.at(operationId);
  generation = request.expectedReleaseGeneration + 1;
  committed.insert_or_assign(operationId, readbackOf(request));
  events.push_back("serverCommit");
}

// Plays one complete run. Each cut comes after the effects of its step and before those of the
// next, so moving a line across a cut changes what a restarted process finds.
QCoro::Task<Z7HeartbeatExecutionResult> ScriptedZ7HeartbeatWorld::runHeartbeat(Z7HeartbeatRunRequest request) {
  requireAlive();
  runs.push_back(request);
  if (runScript) {
    // The script is moved into a local and the member cleared first, so it serves one run and
    // stays alive while its coroutine is awaited. A scripted run returns before the cut is read,
    // leaving that cut for the next run.
    auto script = std::move(runScript);
    runScript = nullptr;
    co_return co_await script(request);
  }
  // The cut is consumed here, so it applies to this run only, even if the run fails before
  // reaching it.
  const Z7HeartbeatCut cutAt = cut;
  cut = Z7HeartbeatCut::none;

  if (cutAt == Z7HeartbeatCut::afterLocalPrepared) die();
  co_await request.beforePrepareSend();
  events.push_back("prepareSent");
  if (cutAt == Z7HeartbeatCut::afterPrepareSent) die();
  // The generation is compared only after the request counts as sent. A mismatch leaves nothing
  // new in prepared_, so a fresh operation refused here later reads back as 404.
  if (request.expectedReleaseGeneration != generation) {
    auto stale =
        std::make_exception_ptr(ZelvaneApiException(409, "Z7 heartbeat release generation is stale", kServerPath));
    throw Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::definitiveRejection, stale);
  }
  // Stored before the callback runs: if onPrepared throws, the server still knows the operation
  // and its readback answers 409 instead of 404.
  prepared_.insert_or_assign(request.operationId, request);
  ZelvaneZ7PreparedHeartbeat preparedHeartbeat;
  preparedHeartbeat.operationId = request.operationId;
  preparedHeartbeat.expectedReleaseGeneration = request.expectedReleaseGeneration;
  preparedHeartbeat.ownerReleaseGeneration = request.expectedReleaseGeneration + 1;
  co_await request.onPrepared(preparedHeartbeat);
  events.push_back("remotePrepared");
  if (cutAt == Z7HeartbeatCut::afterRemotePrepared) die();

  const std::string body = commitBodyOf(request.operationId);
  // The digest covers the decoded bytes, not the base64url text that carries them.
  KeyAuthorityCanonicalBody canonical{body, zelvaneBodySha256Base64Url(*base64UrlDecodeCanonical(body))};
  co_await request.commitBody(canonical);
  events.push_back("commitBody");
  if (cutAt == Z7HeartbeatCut::afterCommitBodyJournaled) die();

  ++keyAuthorityCommits;
  // The receipt exists before the server commits. A cut right after this step leaves a receipt
  // without a readback, the state that recoverKeyAuthorityHeartbeatCommit completes.
  receipts.insert_or_assign(body, request.operationId);
  events.push_back("keyAuthorityCommit");
  if (cutAt == Z7HeartbeatCut::afterKeyAuthorityCommit) die();

  serverCommit(request.operationId);
  if (cutAt == Z7HeartbeatCut::afterServerCommit) die();

  for (const Z7HeartbeatDeathSharePlan& plan : request.plans) {
    std::shared_ptr<Bytes> shareB = plan.shareB->takeShareB();
    // Counted per child operation and material, so a second delivery of the same share shows as 2.
    // The bytes are wiped once counted.
    ++shareBDeliveries[plan.item.childOperationId() + ":" + plan.item.materialId()];
    wipeBytes(*shareB);
  }
  events.push_back("shareB");
  co_return Z7HeartbeatExecutionResult{committed.at(request.operationId)};
}

QCoro::Task<Z7HeartbeatRunCredentials> ScriptedZ7HeartbeatWorld::resolveRunCredentials(
    Z7HeartbeatRunCredentials current, Duration minimumSessionValidity, Duration minimumStepUpValidity, std::string) {
  requireAlive();
  // Recorded before the scripted failure, so a refused refresh is visible too. The failure is
  // cleared and hits one call only.
  refreshes.push_back(Refresh{minimumSessionValidity, minimumStepUpValidity});
  if (refreshFailure) {
    auto failure = refreshFailure;
    refreshFailure = nullptr;
    std::rethrow_exception(failure);
  }
  // Each refresh leaves a visible mark: "tok" becomes "tok+", and after a second refresh "tok++".
  current.sessionToken += "+";
  co_return current;
}

QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>>
ScriptedZ7HeartbeatWorld::readKeyAuthorityHeartbeatStatus(std::string, std::string) {
  // Counted before the alive check, so reads attempted after a cut are included, unlike the
  // confirmation and final read counters.
  ++statusReads;
  requireAlive();
  if (statusHangs) co_await sleep(std::chrono::hours(1));
  co_return std::optional<ZelvaneKeyAuthorityHeartbeatStatus>(status);
}

QCoro::Task<void> ScriptedZ7HeartbeatWorld::confirmSessionIsCurrent(std::string, std::string) {
  requireAlive();
  ++confirmations;
  // This failure is not cleared, so it repeats on each call until the test resets it.
  if (confirmFailure) std::rethrow_exception(confirmFailure);
  co_return;
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> ScriptedZ7HeartbeatWorld::readFinalHeartbeat(std::string operationId,
                                                                                          std::string, std::string) {
  requireAlive();
  ++finalReads;
  // Queued failures are used up first, one per call and in order, before the stored state is
  // consulted.
  if (!finalReadFailures.empty()) {
    auto failure = finalReadFailures.front();
    finalReadFailures.pop_front();
    std::rethrow_exception(failure);
  }
  const auto found = committed.find(operationId);
  // An operation the server never prepared is not found; a prepared one is not committed yet.
  if (found == committed.end() && !prepared_.contains(operationId))
    throw ZelvaneApiException(404, "heartbeat_not_found", kServerPath);
  if (found == committed.end())
    throw ZelvaneApiException(409, "Z7 heartbeat final readback is not committed", kServerPath);
  co_return ZelvaneZ7HeartbeatFinalReadback(found->second);
}

QCoro::Task<bool> ScriptedZ7HeartbeatWorld::recoverKeyAuthorityHeartbeatCommit(std::string,
                                                                               std::string commitBodyBase64Url,
                                                                               std::string, std::string, std::string) {
  requireAlive();
  ++recoverCalls;
  events.push_back("recover");
  if (!recoverFailures.empty()) {
    auto failure = recoverFailures.front();
    recoverFailures.pop_front();
    std::rethrow_exception(failure);
  }
  // Looks the receipt up by the exact body text. After a cut at afterCommitBodyJournaled there is
  // none and the answer is false; after afterKeyAuthorityCommit there is one, the server commit is
  // made up and the answer is true. Share B is not delivered here and keyAuthorityCommits does not
  // rise.
  const auto found = receipts.find(commitBodyBase64Url);
  if (found == receipts.end()) co_return false;
  // The replay finds the receipt; the server commits it if it had not yet.
  if (committed.find(found->second) == committed.end()) serverCommit(found->second);
  co_return true;
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> ScriptedZ7HeartbeatWorld::adoptKeyAuthorityReleaseHead(
    ZelvaneEmailOtpResolver, std::string idempotencyKey, std::string operationId, std::string, std::string,
    std::string) {
  requireAlive();
  // The ids are kept even when the adoption fails, operation first and idempotency key second.
  adoptionIds = {operationId, idempotencyKey};
  events.push_back("adopt");
  if (adoptionFailure) std::rethrow_exception(adoptionFailure);
  // Only a scripted adoption moves the generation, after which plans and runs expecting the old
  // one are stale. Without one, a default answer is returned and the generation stays.
  if (adoption) generation = adoption->adoptedOwnerReleaseGeneration;
  co_return adoption.value_or(ZelvaneZ7ReleaseHeadAdoption{});
}

// Depends only on the child index, so every call returns the same packages and plans can share
// them. The modulo keeps the suffix to one digit, and the uuid still tells packages apart beyond
// ten.
std::vector<Z7HeartbeatJournalPackage> ScriptedZ7HeartbeatPlanFactory::packages() const {
  std::vector<Z7HeartbeatJournalPackage> out;
  for (int i = 0; i < childCount_; ++i) {
    const Bytes key(32, static_cast<std::uint8_t>(0x40 + i));
    out.emplace_back(uuidOf(70, i + 1), "z7.vaultpkg.v1." + std::string(63, 'b') + std::to_string(i % 10),
                     z7PackageKeyIdOf(key), base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(0x60 + i))),
                     1000 + i);
  }
  return out;
}

QCoro::Task<std::shared_ptr<Z7PreparedHeartbeatPlan>> ScriptedZ7HeartbeatPlanFactory::prepare(
    std::int64_t expectedGeneration, std::int64_t frequencyDays, std::string idempotencyKey, std::string operationId,
    std::string, std::string userId) {
  if (failure) {
    auto thrown = failure;
    failure = nullptr;
    std::rethrow_exception(thrown);
  }
  // Checked before the serial is taken, so a refused plan uses up no number.
  if (expectedGeneration != world_.generation) throw Z7HeartbeatStaleGenerationException();
  // The serial becomes the uuid group of the child ids, which stays apart from the fixed groups
  // 70, 80 and 90 while it is below 70.
  const int plan = ++serial_;
  const std::vector<Z7HeartbeatJournalPackage> bound = packages();
  std::vector<Z7HeartbeatDeathSharePlan> deathShares;
  std::vector<Z7HeartbeatJournalChild> children;
  std::vector<std::shared_ptr<SensitiveBytes>> buffers;
  for (int i = 0; i < childCount_; ++i) {
    // Envelope and Share B bytes vary with plan and child: plan 2, child 1 fills them with 0x21
    // and 0x91. Within a plan, Share B values stay distinct for up to 256 children, but a ninth
    // child would repeat the first child of the next plan.
    const Bytes envelope(64, static_cast<std::uint8_t>(plan * 16 + i));
    const Bytes shareB(32, static_cast<std::uint8_t>(0x80 + plan * 8 + i));
    const std::string envelopeText = base64UrlEncodeUnpadded(envelope);
    const std::string envelopeSha256 = zelvaneBodySha256Base64Url(envelope);
    const std::string shareBSha256 = zelvaneBodySha256Base64Url(shareB);
    const std::string keySha256 = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(plan + i)));
    const std::string root = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(0x20 + i)));
    const std::string context = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(0x30 + i)));
    const std::string lockText = base64UrlEncodeUnpadded(Bytes(80, 0xc7));
    const std::string wrapText = base64UrlEncodeUnpadded(Bytes(64, 0xd1));
    const UtcInstant notBefore = UtcInstant::fromSeconds(1800000000);

    ZelvaneZ7DeathShareARegistration::Fields shareA;
    shareA.materialGeneration = expectedGeneration + 1;
    shareA.timeLockRound = 1234567;
    shareA.timeLockNotBefore = notBefore;
    shareA.timeLockCiphertextBase64Url = lockText;
    shareA.beneficiaryPackWrapContextSha256 = context;
    shareA.beneficiaryPackWrapCiphertextBase64Url = wrapText;
    shareA.beneficiaryKeyCommitmentSha256 = keySha256;
    // Three consecutive serials per child keep the ids apart: child 0 takes 1 to 3, child 1 takes
    // 4 to 6. Groups 80 and 90 use the child index alone, so those ids recur in every plan.
    ZelvaneZ7PrepareHeartbeatDeathShareItem::Fields item{uuidOf(plan, 3 * i + 1),
                                                         uuidOf(plan, 3 * i + 2),
                                                         uuidOf(plan, 3 * i + 3),
                                                         uuidOf(80, i + 1),
                                                         uuidOf(90, i + 1),
                                                         root,
                                                         1000 + i,
                                                         envelopeSha256,
                                                         shareBSha256,
                                                         keySha256,
                                                         ZelvaneZ7PackEnvelopeRegistration(context, envelopeText),
                                                         ZelvaneZ7DeathShareARegistration(shareA)};
    // The journal child repeats the values of the request item, so both describe the same
    // material. It must be filled before the item is moved into the death share below.
    Z7HeartbeatJournalChild::Fields child;
    child.childOperationId = item.childOperationId;
    child.childIdempotencyKey = item.childIdempotencyKey;
    child.materialId = item.materialId;
    child.stablePackId = item.stablePackId;
    child.beneficiaryId = item.beneficiaryId;
    child.stablePackRootSha256 = root;
    child.stablePackByteSize = 1000 + i;
    child.packEnvelopeContextSha256 = context;
    child.packEnvelopeCiphertextBase64Url = envelopeText;
    child.packEnvelopeSha256 = envelopeSha256;
    child.shareBCommitmentSha256 = shareBSha256;
    child.beneficiaryKeyCommitmentSha256 = keySha256;
    child.materialGeneration = expectedGeneration + 1;
    child.timeLockRound = 1234567;
    child.timeLockNotBefore = notBefore;
    child.timeLockCiphertextBase64Url = lockText;
    child.beneficiaryPackWrapContextSha256 = context;
    child.beneficiaryPackWrapCiphertextBase64Url = wrapText;
    child.packages = {bound[static_cast<std::size_t>(i)]};
    children.emplace_back(std::move(child));

    // One buffer is held by both the plan and the Share B generator, so a wipe through either is
    // seen by the other.
    auto buffer = std::make_shared<SensitiveBytes>(shareB);
    buffers.push_back(buffer);
    deathShares.push_back(Z7HeartbeatDeathSharePlan{ZelvaneZ7PrepareHeartbeatDeathShareItem(std::move(item)),
                                                    std::make_shared<Z7PlanShareBGenerator>(buffer)});
  }
  Z7HeartbeatJournalRecord::Fields record;
  record.ownerId = userId;
  record.operationId = operationId;
  record.idempotencyKey = idempotencyKey;
  record.expectedGeneration = expectedGeneration;
  record.ownerReleaseGeneration = expectedGeneration + 1;
  record.frequencyDays = frequencyDays;
  record.state = Z7HeartbeatJournalState::localPrepared;
  record.children = std::move(children);
  auto made_ = std::make_shared<Z7PreparedHeartbeatPlan>(Z7HeartbeatJournalRecord(std::move(record)),
                                                         std::move(deathShares), std::move(buffers));
  // The test keeps the same plan object the caller receives, not a copy.
  made.push_back(made_);
  co_return made_;
}

}  // namespace zelvane::test
