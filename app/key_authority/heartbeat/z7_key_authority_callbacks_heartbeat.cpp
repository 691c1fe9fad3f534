// The check-in operations of the Key Authority callbacks: the heartbeat run,
// commit recovery, release-head adoption, the final readback and the run
// credentials.
//
// A step's attempt that was cut off by its 60 s limit runs on in the
// background. Every attempt therefore holds shared ownership of what it
// touches (the run's state, which holds the callbacks, the clients and the
// app-server boundary) and its own copy of Share B, which it zero-fills when
// it ends; the run zero-fills only its own copy. A stale attempt that wakes
// after the run has moved on meets its cancellation check before it can sign
// or send.
#include <chrono>
#include <exception>
#include <map>
#include <set>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/with_timeout.h"
#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_deadlines.h"
#include "app/key_authority/z7_key_authority_callbacks.h"

namespace zelvane {

using namespace std::chrono_literals;

// Joins the two ids into one lookup key, for example "op1" and "m1" give "op1:m1". runHeartbeat
// uses it to refuse duplicate plans and validateFinalHeartbeatReadback to pair children with
// plans, so both must build it here.
std::string z7HeartbeatPlanKey(const std::string& childOperationId, const std::string& materialId) {
  return childOperationId + ":" + materialId;
}

// Builds the exact text that is hashed as hold evidence. Every line ends in a newline, the last
// one included: generation 7 ends the text with "expected-release-generation:7\n". Changing any
// byte of the layout changes the digest.
std::string z7HeartbeatSafetyHoldEvidenceText(const std::string& operationId, const std::string& idempotencyKey,
                                              std::int64_t expectedReleaseGeneration) {
  return "zelvane:z7:heartbeat-safety-hold:v1\noperation-id:" + operationId + "\nidempotency-key:" + idempotencyKey +
         "\nexpected-release-generation:" + std::to_string(expectedReleaseGeneration) + "\n";
}

// Hashes the text and encodes the 32-byte digest as 43 base64url characters without padding. The
// same operation, key and generation give the same evidence, so a repeated hold request carries an
// identical value.
std::string z7HeartbeatSafetyHoldEvidence(const std::string& operationId, const std::string& idempotencyKey,
                                          std::int64_t expectedReleaseGeneration) {
  return base64UrlEncodeUnpadded(
      sha256(bytesOf(z7HeartbeatSafetyHoldEvidenceText(operationId, idempotencyKey, expectedReleaseGeneration))));
}

namespace {

// The least remaining lifetimes, 8 minutes for the session and 15 for the step-up, that
// refreshRunCredentials asks of the credentials resolver.
constexpr Duration kMinimumSessionValidity = 480s;
constexpr Duration kMinimumStepUpValidity = 900s;
constexpr Duration kIntentTimeout = 60s;
// Bounds each of the two waits in recoverKeyAuthorityHeartbeatCommit separately, so the replay and
// the finalize can together take up to 120 s.
constexpr Duration kRecoveryTimeout = 60s;

constexpr char kReadbackMismatch[] = "Z7 heartbeat final readback does not match the requested operation.";
constexpr char kChildSetMismatch[] = "Z7 heartbeat final child set does not match the request manifest.";
constexpr char kCommitAcknowledgementMismatch[] = "Z7 heartbeat commit does not match the committed operation.";
constexpr char kRecoveredCommitMismatch[] = "Recovered Z7 heartbeat commit does not match the journaled body.";

// The app server's acknowledgement of a generation commit, checked the same
// way by the live run and by the replay of a journalled commit: it names the
// operation and the release generation of the commit body's context, in a
// committed state. Nothing that relies on the commit (a Share B, the timer
// reset) goes on before it holds.
void requireZ7HeartbeatCommitAcknowledged(const ZelvaneZ7HeartbeatCommit& commit,
                                          const KeyAuthorityLifecycleContext& committed, const char* message) {
  // Either state name counts as committed, but the operation and generation must match as well: a
  // committed reply for generation 9 fails when the context says 8.
  if (commit.operationId != committed.operationId || commit.ownerReleaseGeneration != committed.releaseGeneration ||
      (commit.state != "GENERATION_COMMITTED" && commit.state != "COMMITTED")) {
    throw FormatException(message);
  }
}

// Zero-fills a Share B buffer when the holder ends, however it ends.
struct ShareBWipe {
  // The destructor clears the buffer itself, not just this reference, so everyone who shares the
  // pointer then sees zeros. Give a holder a buffer that nobody needs after it ends.
  std::shared_ptr<Bytes> bytes;
  ~ShareBWipe() {
    if (bytes) wipeBytes(*bytes);
  }
};

// Everything one run shares with its attempts.
struct HeartbeatRun {
  std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<KeyAuthorityClient> client;
  std::shared_ptr<Z7HeartbeatApiBoundary> api;
  // The clock and scheduler are plain pointers taken from the callbacks object in runHeartbeat;
  // the run does not own them.
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  Z7HeartbeatRunRequest request;

  // Starts with the request's tokens and is replaced by refreshRunCredentials. Steps after the
  // prepare must read the tokens here, because those in the request may be outdated.
  Z7HeartbeatRunCredentials credentials;
  // Empty until the prepare has returned. Readback validation skips its comparisons with the
  // prepared manifest while this is empty.
  std::optional<ZelvaneZ7PreparedHeartbeat> prepared;
  UtcInstant preparedAt;
  std::string keyAuthorityToken;
  KeyAuthorityLifecycleContext context;
  UtcInstant runDeadline;
  UtcInstant keyAuthorityDeadline;
  UtcInstant postReceiptDeadline;
  // Holds the floor until commitPreSend has timed an intent registration; the window check then
  // uses the measured value.
  Duration measuredDuration = kZ7HeartbeatMeasuredDurationFloor;
  // Set before the journal write starts and not cleared afterwards. It decides in runHeartbeat
  // whether a failed run is reported as interrupted or put on safety hold.
  bool commitMayHaveBeenSent = false;
  // Set just before the commit is sent. From then on requireWindowOpen no longer throws, because a
  // commit that may have arrived has to be followed up even after the window has closed.
  bool transportStarted = false;
  // Becomes true after the journal write has finished. As the intent is registered before that
  // write, it also proves that an earlier registration went through.
  bool commitBodyJournaled = false;
  // One write shared by the commit attempts: a retry waits for the write already begun instead of
  // journaling the body again.
  std::optional<SharedTask<void>> commitBodyWrite;
  // finalizeAttempt dereferences this without a check, so the commit step must have stored its
  // receipt first.
  std::optional<KeyAuthorityLifecycleReceipt> commitReceipt;
  bool timerReset = false;
  // Beneficiaries whose Share B intent is known to be registered, so that a later 409 for one of
  // them can be taken as done.
  std::set<std::string> registeredBeneficiaries;

  // Asks whether the Key Authority part still fits before the run deadline, given the number of
  // plans and the assumed duration of a child.
  bool keyAuthorityMayStart(Duration measured) const {
    return z7HeartbeatKeyAuthorityMayStart(clock->now(), preparedAt, runDeadline,
                                           static_cast<std::int64_t>(request.plans.size()), measured);
  }
  void requireWindowOpen() const {
    if (!transportStarted && !keyAuthorityMayStart(measuredDuration)) throw Z7HeartbeatKeyAuthorityWindowClosed();
  }
};

// Rethrows the stored exception to find its type. These three kinds leave runHeartbeat as they
// are, with no readback and no safety hold; anything else goes through its recovery steps.
bool passesThroughUnchanged(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Z7HeartbeatNotStartedException&) {
    return true;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return true;
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Registers the lifecycle intent of a pre-send, bounded by 60 s; a 409
// counts as done only when the caller says it was registered before.
QCoro::Task<void> registerHeartbeatIntent(std::shared_ptr<HeartbeatRun> run, KeyAuthorityLifecyclePreSend preSend,
                                          bool registeredBefore) {
  auto api = run->api;
  std::exception_ptr failure;
  try {
    co_await withTimeout(api->lifecycle().registerIntent(std::move(preSend), run->credentials.sessionToken,
                                                         std::optional<std::string>(run->credentials.stepUpAccessToken),
                                                         run->request.userId),
                         kIntentTimeout, *run->scheduler);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  bool conflict = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    // A 409 from the app server is the one failure that can be forgiven. A timeout or another
    // status is rethrown below.
    conflict = e.statusCode() == 409;
  } catch (...) {
  }
  if (conflict && registeredBefore) co_return;
  std::rethrow_exception(failure);
}

// Runs before the commit is sent: it registers the intent, times that call, checks the window and
// journals the body. The body must be in the journal before transport, since
// recoverKeyAuthorityHeartbeatCommit needs that text to replay a commit whose reply was lost.
QCoro::Task<void> commitPreSend(std::shared_ptr<HeartbeatRun> run,
                                std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation,
                                KeyAuthorityLifecyclePreSend preSend) {
  // Stops a stale attempt before it registers anything; the check is repeated after each wait
  // because the attempt can be cancelled while suspended.
  cancellation->check();
  const UtcInstant started = run->clock->now();
  co_await registerHeartbeatIntent(run, preSend, run->commitBodyJournaled);
  KeyAuthorityCanonicalBody body = keyAuthorityHeartbeatCommitCanonicalBody(preSend);
  cancellation->check();
  // The time just spent on registration serves as a sample for the duration of a child, so a slow
  // connection makes the window check that follows stricter or leaves it at the floor.
  run->measuredDuration = z7HeartbeatMeasuredChildDuration(run->clock->now() - started);
  run->requireWindowOpen();
  // Must come before the write begins. Once the journal may hold the body, a later replay could
  // commit it, so a failure from here on must not lead to a safety hold.
  run->commitMayHaveBeenSent = true;
  if (!run->commitBodyWrite) run->commitBodyWrite.emplace(run->request.commitBody(body));
  // A local copy of the shared task, which keeps it alive in this coroutine while the write is
  // awaited.
  const SharedTask<void> write = *run->commitBodyWrite;
  co_await write.get();
  run->commitBodyJournaled = true;
  // The write may have taken long enough for the attempt to be cancelled or the window to close,
  // so both are tested again before control returns to the client.
  cancellation->check();
  run->requireWindowOpen();
}

// Builds one commit request from the prepared manifest. The hooks capture the run and the
// cancellation by value, so they remain valid if this attempt outlives the step that started it.
QCoro::Task<KeyAuthorityLifecycleReceipt> commitAttempt(std::shared_ptr<HeartbeatRun> run,
                                                        std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation) {
  auto client = run->client;
  KeyAuthorityCommitHeartbeatRequest request;
  request.bearerToken = run->keyAuthorityToken;
  request.context = run->context;
  request.deathShareBManifestSha256 = run->prepared->deathShareBManifestSha256;
  request.expectedMaterialCount = run->prepared->expectedMaterialCount;
  request.expectedReleaseGeneration = run->prepared->expectedReleaseGeneration;
  request.preSend = [run, cancellation](KeyAuthorityLifecyclePreSend preSend) {
    return commitPreSend(run, cancellation, std::move(preSend));
  };
  request.checkNotCancelled = [cancellation] { cancellation->check(); };
  request.beforeTransport = [run] {
    // The last window test before sending. The flag is set after it, so a refused start does not
    // count as a started transport and the window still applies to the next attempt.
    run->requireWindowOpen();
    run->transportStarted = true;
  };
  co_return co_await client->commitHeartbeatGeneration(std::move(request));
}

// Registers the child's intent before Share B is sent. Unlike commitPreSend it journals nothing
// and does not test the start window; sharePolicy's deadline bounds the step instead.
QCoro::Task<void> shareBPreSend(std::shared_ptr<HeartbeatRun> run,
                                std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation,
                                KeyAuthorityLifecyclePreSend preSend, std::string beneficiaryId) {
  cancellation->check();
  co_await registerHeartbeatIntent(run, std::move(preSend), run->registeredBeneficiaries.contains(beneficiaryId));
  cancellation->check();
  // Recorded after the registration has returned and the attempt has proved to be live, so the set
  // does not vouch for an intent whose outcome is unknown.
  run->registeredBeneficiaries.insert(beneficiaryId);
}

// Sends one beneficiary's Share B to the Key Authority. The copy is made before the first
// suspension, while the run's buffer still holds the share.
QCoro::Task<KeyAuthorityLifecycleReceipt> shareBAttempt(std::shared_ptr<HeartbeatRun> run,
                                                        std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation,
                                                        ZelvaneZ7PreparedHeartbeatDeathShare share,
                                                        std::shared_ptr<const Bytes> runShareB) {
  auto client = run->client;
  // The attempt's own copy, zero-filled when the attempt ends.
  ShareBWipe own{std::make_shared<Bytes>(*runShareB)};
  KeyAuthorityPrepareDeathShareBRequest request;
  request.bearerToken = run->keyAuthorityToken;
  request.beneficiaryId = share.beneficiaryId;
  request.beneficiaryKeyCommitmentSha256 = share.beneficiaryKeyCommitmentSha256;
  request.checkNotCancelled = [cancellation] { cancellation->check(); };
  // Uses the child's own context, whose operation id is the child operation, and not the context
  // of the run's commit.
  request.context = z7KeyAuthorityLifecycleContext(share.context);
  request.deathShareBManifestSha256 = run->prepared->deathShareBManifestSha256;
  request.expectedMaterialCount = run->prepared->expectedMaterialCount;
  request.z7PackKeyEnvelopeSha256 = share.z7PackKeyEnvelopeSha256;
  request.materialId = share.materialId;
  const std::string beneficiaryId = share.beneficiaryId;
  request.preSend = [run, cancellation, beneficiaryId](KeyAuthorityLifecyclePreSend preSend) {
    return shareBPreSend(run, cancellation, std::move(preSend), beneficiaryId);
  };
  request.shareBCommitmentSha256 = share.shareBCommitmentSha256;
  request.shareB = own.bytes;
  request.stablePackByteSize = share.stablePackByteSize;
  request.stablePackId = share.stablePackId;
  request.stablePackRootSha256 = share.stablePackRootSha256;
  // The result is awaited into a local, so the share buffer lives in this frame until the client
  // has finished and is cleared after that.
  KeyAuthorityLifecycleReceipt receipt = co_await client->prepareDeathShareB(std::move(request));
  co_return receipt;
}

// Hands the Key Authority's commit receipt to the app server. The cancellation parameter is there
// to fit AttemptOperation and is not consulted; a retry sends the same receipt.
QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeAttempt(std::shared_ptr<HeartbeatRun> run,
                                                      std::shared_ptr<Z7HeartbeatAttemptCancellation>) {
  auto api = run->api;
  co_return co_await api->finalizeHeartbeat(*run->commitReceipt, run->credentials.sessionToken, run->request.userId);
}

// Takes the receipt by value, so each attempt can move its own copy while the caller keeps one for
// a retry.
QCoro::Task<ZelvaneZ7DeathShareCommit> shareBFinalizeAttempt(std::shared_ptr<HeartbeatRun> run,
                                                             std::shared_ptr<Z7HeartbeatAttemptCancellation>,
                                                             std::string materialId,
                                                             KeyAuthorityLifecycleReceipt receipt) {
  auto api = run->api;
  co_return co_await api->finalizeDeathShareB(std::move(materialId), std::move(receipt), run->credentials.sessionToken,
                                              run->request.userId);
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readbackAttempt(std::shared_ptr<HeartbeatRun> run,
                                                             std::shared_ptr<Z7HeartbeatAttemptCancellation>) {
  auto api = run->api;
  co_return co_await api->readFinalHeartbeat(run->request.operationId, run->credentials.sessionToken,
                                             run->request.userId);
}

// Called back from the prepare request. The new credentials are stored before beforePrepareSend
// runs, so they stay in the run even if that hook throws.
QCoro::Task<std::optional<Z7HeartbeatRunCredentials>> refreshRunCredentials(std::shared_ptr<HeartbeatRun> run) {
  auto callbacks = run->callbacks;
  Z7HeartbeatRunCredentials fresh = co_await callbacks->resolveHeartbeatRunCredentials(
      run->credentials, kMinimumSessionValidity, kMinimumStepUpValidity, run->request.userId);
  run->credentials = fresh;
  if (run->request.beforePrepareSend) co_await run->request.beforePrepareSend();
  co_return std::optional<Z7HeartbeatRunCredentials>(fresh);
}

template <typename T>
using AttemptOperation = std::function<QCoro::Task<T>(std::shared_ptr<Z7HeartbeatAttemptCancellation>)>;

// Carries out the check-in in a fixed order: prepare, commit, finalize the commit, prepare and
// finalize each Share B, then read back and validate. Any failure leaves as an exception for
// runHeartbeat to classify, using the flags the steps have set in the run.
QCoro::Task<Z7HeartbeatExecutionResult> runSteps(std::shared_ptr<HeartbeatRun> run, bool keyAuthorityTokenIsStepUp) {
  const Z7HeartbeatRunRequest& request = run->request;
  Z7HeartbeatPrepareRequest prepare;
  prepare.accessChainMode = request.accessChainMode;
  // The lambda calls a coroutine and passes the run as a parameter, which the coroutine frame
  // copies. If the lambda were itself a coroutine, its captures would end with the lambda object.
  prepare.credentialRefresher = [run]() { return refreshRunCredentials(run); };
  for (const auto& plan : request.plans) prepare.deathShareItems.push_back(plan.item);
  prepare.emailOtpResolver = request.emailOtpResolver;
  prepare.expectedReleaseGeneration = request.expectedReleaseGeneration;
  prepare.heartbeatFrequencyDays = request.heartbeatFrequencyDays;
  prepare.idempotencyKey = request.idempotencyKey;
  prepare.operationId = request.operationId;
  prepare.sessionToken = request.sessionToken;
  prepare.stepUpAccessToken = request.stepUpAccessToken;
  prepare.userId = request.userId;
  auto api = run->api;
  ZelvaneZ7PreparedHeartbeat prepared = co_await api->prepareHeartbeat(std::move(prepare));

  // Taken after the reply, so the deadlines below do not count the time the prepare itself took.
  run->preparedAt = run->clock->now();
  run->prepared = prepared;
  if (request.onPrepared) co_await request.onPrepared(prepared);
  const auto planCount = static_cast<std::int64_t>(request.plans.size());
  // Both the declared count and the actual list must match: three plans need an
  // expectedMaterialCount of 3 and three shares. This runs before the commit, so a wrong manifest
  // stops the run with nothing committed.
  if (prepared.expectedMaterialCount != planCount ||
      static_cast<std::int64_t>(prepared.deathShares.size()) != planCount) {
    throw FormatException("Prepared Z7 heartbeat manifest count does not match the request.");
  }
  // When the request used its step-up token for the Key Authority too, the refreshed step-up token
  // takes over here; a separate Key Authority token is used as given.
  run->keyAuthorityToken =
      keyAuthorityTokenIsStepUp ? run->credentials.stepUpAccessToken : request.keyAuthorityAccessToken;
  run->context = z7KeyAuthorityLifecycleContext(prepared.context);
  const std::optional<UtcInstant> email = z7HeartbeatEarliestEmailConfirmedAt(prepared);
  // The three deadlines build on one another: the run deadline feeds the Key Authority deadline,
  // which feeds the post-receipt deadline. Keep this order.
  run->runDeadline = z7HeartbeatRunDeadline(run->credentials, email, run->preparedAt, run->context.stepUpPolicy);
  run->keyAuthorityDeadline =
      z7HeartbeatKeyAuthorityDeadline(run->credentials, email, run->runDeadline, run->context.stepUpPolicy);
  run->postReceiptDeadline = z7HeartbeatPostReceiptDeadline(run->credentials, run->keyAuthorityDeadline);

  const Clock& clock = *run->clock;
  Scheduler& scheduler = *run->scheduler;

  AttemptOperation<KeyAuthorityLifecycleReceipt> commit = [run](std::shared_ptr<Z7HeartbeatAttemptCancellation> c) {
    return commitAttempt(run, std::move(c));
  };
  // The callable lets a commit that has started transport go on regardless of the window. Before
  // that it tests the window with the floor, while the checks inside an attempt use the measured
  // duration.
  Z7HeartbeatStepPolicy commitPolicy{
      run->keyAuthorityDeadline, true, false,
      [run] { return run->transportStarted || run->keyAuthorityMayStart(kZ7HeartbeatMeasuredDurationFloor); }};
  KeyAuthorityLifecycleReceipt receipt =
      co_await retryZ7HeartbeatStep<KeyAuthorityLifecycleReceipt>(clock, scheduler, commit, commitPolicy);
  // Must be stored before the finalize step starts, because finalizeAttempt reads the receipt from
  // the run.
  run->commitReceipt = receipt;

  AttemptOperation<ZelvaneZ7HeartbeatCommit> finalize = [run](std::shared_ptr<Z7HeartbeatAttemptCancellation> c) {
    return finalizeAttempt(run, std::move(c));
  };
  // Shared by the commit finalize, the Share B finalizes and the readback, so these app-server
  // steps draw on one deadline and not a fresh one each.
  const Z7HeartbeatStepPolicy postReceipt{run->postReceiptDeadline, false, true, {}};
  const ZelvaneZ7HeartbeatCommit acknowledgement =
      co_await retryZ7HeartbeatStep<ZelvaneZ7HeartbeatCommit>(clock, scheduler, finalize, postReceipt);
  requireZ7HeartbeatCommitAcknowledged(acknowledgement, run->context, kCommitAcknowledgementMismatch);
  // Set after the acknowledgement has been checked, so that Z7HeartbeatInterruptedException
  // reports a reset which the app server has confirmed.
  run->timerReset = true;

  // Shares go one at a time, each finalized before the next is sent. If the second of three fails,
  // the first is already finalized and the third has not been taken from its plan.
  for (const auto& plan : request.plans) {
    const ZelvaneZ7PreparedHeartbeatDeathShare* match = nullptr;
    int matches = 0;
    // Scans the whole list instead of stopping at the first hit, so a duplicate is refused just
    // like a missing child.
    for (const auto& share : prepared.deathShares) {
      if (share.context.operationId == plan.item.childOperationId() && share.materialId == plan.item.materialId()) {
        match = &share;
        ++matches;
      }
    }
    if (matches != 1) throw FormatException("Prepared Z7 heartbeat child context is missing.");
    // Copied because the attempts need a share that does not depend on the local manifest once
    // this function has ended.
    const ZelvaneZ7PreparedHeartbeatDeathShare share = *match;
    // Taken only now, after the commit is acknowledged and the child is matched. The buffer is
    // cleared at the end of this iteration, also when a step throws.
    ShareBWipe runCopy{plan.shareB ? plan.shareB->takeShareB() : nullptr};
    if (!runCopy.bytes) throw FormatException("Z7 heartbeat Share B is missing.");
    // A read-only view of the same buffer, not a second copy. A late attempt may keep the memory
    // alive, but the run's bytes are zero by then.
    std::shared_ptr<const Bytes> shareB = runCopy.bytes;
    AttemptOperation<KeyAuthorityLifecycleReceipt> prepareShare =
        [run, share, shareB](std::shared_ptr<Z7HeartbeatAttemptCancellation> c) {
          return shareBAttempt(run, std::move(c), share, shareB);
        };
    const Z7HeartbeatStepPolicy sharePolicy{run->keyAuthorityDeadline, true, false, {}};
    KeyAuthorityLifecycleReceipt shareReceipt =
        co_await retryZ7HeartbeatStep<KeyAuthorityLifecycleReceipt>(clock, scheduler, prepareShare, sharePolicy);
    const std::string materialId = share.materialId;
    AttemptOperation<ZelvaneZ7DeathShareCommit> finalizeShare =
        [run, materialId, shareReceipt](std::shared_ptr<Z7HeartbeatAttemptCancellation> c) {
          return shareBFinalizeAttempt(run, std::move(c), materialId, shareReceipt);
        };
    // The returned commit is not inspected here; the child's fields are compared with the plan in
    // the final readback.
    co_await retryZ7HeartbeatStep<ZelvaneZ7DeathShareCommit>(clock, scheduler, finalizeShare, postReceipt);
  }

  AttemptOperation<ZelvaneZ7HeartbeatFinalReadback> readback =
      [run](std::shared_ptr<Z7HeartbeatAttemptCancellation> c) { return readbackAttempt(run, std::move(c)); };
  ZelvaneZ7HeartbeatFinalReadback finalReadback =
      co_await retryZ7HeartbeatStep<ZelvaneZ7HeartbeatFinalReadback>(clock, scheduler, readback, postReceipt);
  // Validation is outside the retried step, so a mismatch is not retried here. It throws, and
  // runHeartbeat then makes its own single readback.
  Z7KeyAuthorityCallbacks::validateFinalHeartbeatReadback(finalReadback, request.plans,
                                                          request.expectedReleaseGeneration, request.idempotencyKey,
                                                          run->prepared, request.userId);
  Z7HeartbeatExecutionResult result{std::move(finalReadback)};
  co_return result;
}

// Reads back with whatever the run knows so far. If the prepare did not complete, the manifest is
// empty and the comparison rests on the request alone.
QCoro::Task<std::optional<ZelvaneZ7HeartbeatFinalReadback>> tryReadback(std::shared_ptr<HeartbeatRun> run) {
  auto callbacks = run->callbacks;
  co_return co_await callbacks->tryReadFinalHeartbeat(
      run->request.plans, run->request.expectedReleaseGeneration, run->request.idempotencyKey, run->request.operationId,
      run->prepared, run->credentials.sessionToken, run->request.userId);
}

}  // namespace

// Makes a new boundary on every call, so the caller must hold the pointer for as long as its calls
// are running.
std::shared_ptr<Z7HeartbeatApiBoundary> Z7KeyAuthorityCallbacks::heartbeatApi() const {
  return std::make_shared<Z7HeartbeatApiBoundary>(appServer_, clock_, scheduler_);
}

// Runs the steps and turns a failure into one of several outcomes. A valid readback counts as
// success; otherwise a commit that may have been sent gives an interrupted error, an accepted hold
// gives a held error, and failing those the first failure is rethrown.
QCoro::Task<Z7HeartbeatExecutionResult> Z7KeyAuthorityCallbacks::runHeartbeat(Z7HeartbeatRunRequest request) const {
  auto run = std::make_shared<HeartbeatRun>();
  // Needs this object to be owned by a shared_ptr; otherwise shared_from_this throws.
  run->callbacks = shared_from_this();
  run->client = keyAuthorityClient_;
  run->api = heartbeatApi();
  run->clock = &clock_;
  run->scheduler = &scheduler_;
  // The tokens must be copied before the request is moved on the next statement.
  run->credentials =
      Z7HeartbeatRunCredentials{request.sessionToken, request.stepUpAccessToken, std::nullopt, std::nullopt};
  run->request = std::move(request);

  // These manifest checks stand outside the try block, so a refused request causes neither a
  // readback nor a safety hold.
  std::set<std::string> keys;
  for (const auto& plan : run->request.plans) {
    if (!keys.insert(z7HeartbeatPlanKey(plan.item.childOperationId(), plan.item.materialId())).second) {
      throw FormatException("Z7 heartbeat requires a unique death-share manifest.");
    }
  }
  // Exactly kZ7HeartbeatMaxPlans plans are still accepted; one more is refused before anything is
  // sent.
  if (run->request.plans.size() > static_cast<std::size_t>(kZ7HeartbeatMaxPlans)) {
    throw Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::preSend,
                                         std::make_exception_ptr(ZelvaneApiConfigurationException(
                                             "Z7 heartbeat has too many beneficiary packages for one check-in.")));
  }
  const bool keyAuthorityTokenIsStepUp = run->request.keyAuthorityAccessToken == run->request.stepUpAccessToken;

  // The exception is kept in a variable because C++ does not allow co_await inside a catch
  // handler, and the recovery below has to wait for calls.
  std::exception_ptr failure;
  try {
    Z7HeartbeatExecutionResult result = co_await runSteps(run, keyAuthorityTokenIsStepUp);
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  if (passesThroughUnchanged(failure)) std::rethrow_exception(failure);
  // The step that failed may still have taken effect, for instance when its reply was lost. A
  // readback that validates therefore outweighs the failure.
  std::optional<ZelvaneZ7HeartbeatFinalReadback> committed = co_await tryReadback(run);
  if (committed) {
    Z7HeartbeatExecutionResult result{std::move(*committed)};
    co_return result;
  }
  // Comes before the safety hold on purpose: the hold is requested only while the commit has not
  // reached its journal write.
  if (run->commitMayHaveBeenSent) throw Z7HeartbeatInterruptedException(run->timerReset, failure);
  const std::string evidence = z7HeartbeatSafetyHoldEvidence(run->request.operationId, run->request.idempotencyKey,
                                                             run->request.expectedReleaseGeneration);
  // An error from the hold request is dropped, so the caller later receives the failure that
  // stopped the run and not this secondary one.
  bool held = false;
  try {
    auto api = run->api;
    co_await api->putHeartbeatOnSafetyHold(evidence, run->request.idempotencyKey, run->request.operationId,
                                           run->credentials.sessionToken, run->credentials.stepUpAccessToken,
                                           run->request.userId);
    held = true;
  } catch (...) {
  }
  if (held) throw Z7HeartbeatHeldException(failure);
  // A failed hold does not tell whether the operation has completed in the meantime, so its state
  // is read once more before giving up.
  std::optional<ZelvaneZ7HeartbeatFinalReadback> late = co_await tryReadback(run);
  if (late) {
    Z7HeartbeatExecutionResult result{std::move(*late)};
    co_return result;
  }
  std::rethrow_exception(failure);
}

QCoro::Task<Z7HeartbeatRunCredentials> Z7KeyAuthorityCallbacks::resolveHeartbeatRunCredentials(
    Z7HeartbeatRunCredentials current, Duration minimumSessionValidity, Duration minimumStepUpValidity,
    std::string userId) const {
  auto self = shared_from_this();
  std::shared_ptr<Z7HeartbeatRunCredentialsResolver> resolver = options_.heartbeatRunCredentialsResolver;
  // Without a resolver the current credentials are returned unchanged and the minimum lifetimes
  // are not tested here.
  if (!resolver) co_return current;
  co_return co_await resolver->resolve(std::move(userId), std::move(current), minimumSessionValidity,
                                       minimumStepUpValidity);
}

// Returns silently if the readback describes the requested check-in and throws FormatException
// otherwise. It works from its arguments alone, so both the live run and tryReadFinalHeartbeat can
// use it.
void Z7KeyAuthorityCallbacks::validateFinalHeartbeatReadback(const ZelvaneZ7HeartbeatFinalReadback& readback,
                                                             const std::vector<Z7HeartbeatDeathSharePlan>& plans,
                                                             std::int64_t expectedReleaseGeneration,
                                                             const std::string& idempotencyKey,
                                                             const std::optional<ZelvaneZ7PreparedHeartbeat>& prepared,
                                                             const std::string& userId) {
  const auto planCount = static_cast<std::int64_t>(plans.size());
  // A completed check-in moves the owner's generation on by exactly one: a request that expected 7
  // must read back 7 as expected and 8 as the owner's generation.
  if (readback.ownerId != userId || readback.idempotencyKey != idempotencyKey ||
      readback.expectedReleaseGeneration != expectedReleaseGeneration ||
      readback.ownerReleaseGeneration != expectedReleaseGeneration + 1 || readback.expectedMaterialCount != planCount ||
      static_cast<std::int64_t>(readback.children.size()) != planCount) {
    throw FormatException(kReadbackMismatch);
  }
  if (prepared && (readback.authorityGeneration != prepared->context.authorityGeneration ||
                   readback.ownerReleaseGeneration != prepared->ownerReleaseGeneration ||
                   readback.deathShareBManifestSha256 != prepared->deathShareBManifestSha256 ||
                   readback.expectedMaterialCount != prepared->expectedMaterialCount)) {
    throw FormatException(kReadbackMismatch);
  }
  // The map points into the plans, so it must not outlive them.
  std::map<std::string, const ZelvaneZ7PrepareHeartbeatDeathShareItem*> byKey;
  for (const auto& plan : plans)
    byKey[z7HeartbeatPlanKey(plan.item.childOperationId(), plan.item.materialId())] = &plan.item;
  // The order of the children does not matter, since each is looked up by key. A child with no
  // plan, or one differing in any compared field, fails the whole readback.
  for (const auto& child : readback.children) {
    auto it = byKey.find(z7HeartbeatPlanKey(child.childOperationId, child.materialId));
    if (it == byKey.end()) throw FormatException(kChildSetMismatch);
    const ZelvaneZ7PrepareHeartbeatDeathShareItem& item = *it->second;
    if (child.childIdempotencyKey != item.childIdempotencyKey() || child.stablePackId != item.stablePackId() ||
        child.beneficiaryId != item.beneficiaryId() || child.stablePackRootSha256 != item.stablePackRootSha256() ||
        child.stablePackByteSize != item.stablePackByteSize() ||
        child.z7PackKeyEnvelopeSha256 != item.z7PackKeyEnvelopeSha256() ||
        child.shareBCommitmentSha256 != item.shareBCommitmentSha256() ||
        child.beneficiaryKeyCommitmentSha256 != item.beneficiaryKeyCommitmentSha256()) {
      throw FormatException(kChildSetMismatch);
    }
  }
}

// One readback without retries. An empty result means that completion could not be shown, whether
// the call failed or the content did not match; it is no proof that nothing was committed.
QCoro::Task<std::optional<ZelvaneZ7HeartbeatFinalReadback>> Z7KeyAuthorityCallbacks::tryReadFinalHeartbeat(
    std::vector<Z7HeartbeatDeathSharePlan> plans, std::int64_t expectedReleaseGeneration, std::string idempotencyKey,
    std::string operationId, std::optional<ZelvaneZ7PreparedHeartbeat> prepared, std::string sessionToken,
    std::string userId) const {
  auto self = shared_from_this();
  auto api = heartbeatApi();
  std::optional<ZelvaneZ7HeartbeatFinalReadback> readback;
  try {
    // userId is copied and not moved, because the validation below still needs it.
    ZelvaneZ7HeartbeatFinalReadback read =
        co_await api->readFinalHeartbeat(std::move(operationId), std::move(sessionToken), userId);
    validateFinalHeartbeatReadback(read, plans, expectedReleaseGeneration, idempotencyKey, prepared, userId);
    readback.emplace(std::move(read));
  } catch (...) {
    readback.reset();
  }
  co_return readback;
}

// Replays a journaled commit and finalizes it. True means the app server acknowledged it; false
// means the body is unusable, belongs to another owner or has no receipt at the Key Authority.
// Other failures are thrown, so an unclear outcome is not mistaken for false.
QCoro::Task<bool> Z7KeyAuthorityCallbacks::recoverKeyAuthorityHeartbeatCommit(std::string keyAuthorityAccessToken,
                                                                              std::string bodyText,
                                                                              std::string bodySha256,
                                                                              std::string sessionToken,
                                                                              std::string userId) const {
  auto self = shared_from_this();
  auto client = keyAuthorityClient_;
  auto api = heartbeatApi();
  std::optional<KeyAuthorityHeartbeatCommitReplayRequest> replay;
  try {
    // Parsing comes first, while bodyText is intact; the text is moved into the replay call later,
    // and the parsed context remains for the final check.
    replay.emplace(KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(bodyText, bodySha256));
  } catch (const KeyAuthorityProtocolException&) {
    replay.reset();
  }
  if (!replay) co_return false;
  // A body from another account is turned down before any network call is made with this user's
  // tokens.
  if (replay->context.ownerId != userId) co_return false;

  std::optional<KeyAuthorityLifecycleReceipt> receipt;
  std::exception_ptr failure;
  try {
    receipt.emplace(
        co_await withTimeout(client->replayHeartbeatGenerationCommit(std::move(keyAuthorityAccessToken),
                                                                     std::move(bodyText), std::move(bodySha256)),
                             kRecoveryTimeout, scheduler_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool absent = false;
    try {
      std::rethrow_exception(failure);
    } catch (const KeyAuthorityTransportException& e) {
      // This one error code says that the Key Authority holds no receipt for the commit. Other
      // transport errors leave the question open and are rethrown.
      absent = e.errorCode() == "heartbeat_receipt_absent";
    } catch (...) {
    }
    if (absent) co_return false;
    std::rethrow_exception(failure);
  }

  std::optional<ZelvaneZ7HeartbeatCommit> commit;
  try {
    commit.emplace(co_await withTimeout(api->finalizeHeartbeat(*receipt, std::move(sessionToken), std::move(userId)),
                                        kRecoveryTimeout, scheduler_));
  } catch (...) {
    // The variable can be reused because it is still null here: a failure of the replay has
    // already left the function.
    failure = std::current_exception();
  }
  if (failure) {
    bool conflict = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException& e) {
      // A 409 at this point becomes Z7HeartbeatBlockedException, so the caller can tell a refused
      // receipt from a failure such as a timeout.
      conflict = e.statusCode() == 409;
    } catch (...) {
    }
    if (conflict) throw Z7HeartbeatBlockedException(failure);
    std::rethrow_exception(failure);
  }
  requireZ7HeartbeatCommitAcknowledged(*commit, replay->context, kRecoveredCommitMismatch);
  co_return true;
}

namespace {

constexpr char kAdoptionDiffers[] = "Release head adoption authorization differs from the requested operation.";

// Gives nothing for a missing member or one that is not a string. An empty optional is unequal to
// any string, so the comparisons below treat such a member as a mismatch.
std::optional<std::string> textMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Obtains an authorization from the app server, checks that it belongs to this operation, posts
// its exact body to the Key Authority and finalizes with the receipt. The checks must stay ahead
// of the post, which sends the step-up token and the body.
QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> Z7KeyAuthorityCallbacks::adoptKeyAuthorityReleaseHead(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  auto client = keyAuthorityClient_;
  auto api = heartbeatApi();
  const Z7RequireCurrentSession noCheck = [] {};
  ZelvaneZ7ReleaseHeadAdoptionAuthorization authorization =
      co_await api->authorizeReleaseHeadAdoption(ZelvaneAccessChainMode::prefer, emailOtpResolver, idempotencyKey,
                                                 operationId, noCheck, sessionToken, stepUpAccessToken, userId);
  const UtcInstant authorizedAt = clock_.now();
  const Json binding = authorization.binding;
  const std::string requestDigest = authorization.keyAuthorityRequest.bodySha256();
  // The binding must have exactly ten members, so an additional one is refused as well as a
  // missing one. The object test comes first, before any member is looked up.
  if (!binding.is_object() || binding.size() != 10 || textMember(binding, "owner_id") != userId ||
      textMember(binding, "operation_id") != operationId || textMember(binding, "idempotency_key") != idempotencyKey ||
      textMember(binding, "adoption_body_sha256") != requestDigest) {
    throw FormatException(kAdoptionDiffers);
  }
  const std::optional<std::string> challengeId = textMember(binding, "authorization_challenge_id");
  auto expectedIt = binding.find("expected_release_generation");
  if (!challengeId || expectedIt == binding.end() || !expectedIt->is_number_integer()) {
    throw FormatException(kAdoptionDiffers);
  }
  const std::int64_t expectedReleaseGeneration = expectedIt->get<std::int64_t>();
  // One deadline covers both the post and the finalize, so time spent retrying the first is no
  // longer available to the second.
  const UtcInstant deadline = authorizedAt + kZ7CanonicalRetryWindow;

  auto body = std::make_shared<Bytes>(authorization.keyAuthorityRequest.bodyBytes());
  ShareBWipe bodyWipe{body};
  // The digest was matched with the binding above; hashing the bytes ties the body that will be
  // sent to that same digest.
  if (base64UrlEncodeUnpadded(sha256(*body)) != requestDigest) {
    throw FormatException("Release head adoption body digest does not match its binding.");
  }
  const std::optional<Json> decoded =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  // A matching digest does not show what the body asks for, so its version and action are read
  // too. A body that does not parse fails the same test.
  const bool isAdoption = decoded && decoded->is_object() && textMember(*decoded, "version") == "z7-key-authority-v1" &&
                          textMember(*decoded, "action") == "adopt_heartbeat_release_head";
  if (!isAdoption) throw FormatException("Release head adoption body is not the adoption request.");

  // Every retry posts the same bytes and digest, so the Key Authority sees a repeat of one request
  // and not a new one.
  std::function<QCoro::Task<Json>()> post = [client, stepUpAccessToken, binding, body, requestDigest]() {
    return client->adoptHeartbeatReleaseHeadCanonical(stepUpAccessToken, binding, *body, requestDigest);
  };
  std::optional<Json> receipt;
  std::exception_ptr failure;
  try {
    receipt.emplace(co_await retryCanonicalKeyAuthorityPost<Json>(deadline, {}, post, clock_, scheduler_));
  } catch (...) {
    failure = std::current_exception();
  }
  // Clears the body on success and failure alike, before the finalize retries begin; waiting for
  // bodyWipe would keep it in memory until the function ends.
  wipeBytes(*body);
  if (failure) std::rethrow_exception(failure);

  const std::string challenge = *challengeId;
  const Json keyAuthorityReceipt = *receipt;
  // Captures the receipt by value, so a retry of the finalize repeats the same receipt and does
  // not post to the Key Authority again.
  std::function<QCoro::Task<ZelvaneZ7ReleaseHeadAdoption>()> finalize = [api, challenge, keyAuthorityReceipt,
                                                                         sessionToken, stepUpAccessToken, userId]() {
    return api->finalizeReleaseHeadAdoption(challenge, keyAuthorityReceipt, sessionToken, stepUpAccessToken, userId);
  };
  ZelvaneZ7ReleaseHeadAdoption adoption =
      co_await retryCanonicalZelvaneFinalize<ZelvaneZ7ReleaseHeadAdoption>(deadline, {}, finalize, clock_, scheduler_);
  // The result must name the requested operation and start from the authorized generation: with 7
  // in the binding, an adoption from 6 is refused.
  if (adoption.operationId != operationId || adoption.fromOwnerReleaseGeneration != expectedReleaseGeneration) {
    throw FormatException("Zelvane committed a different release head adoption than authorized.");
  }
  co_return adoption;
}

}  // namespace zelvane
