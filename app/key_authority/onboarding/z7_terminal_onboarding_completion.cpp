/*
 * Carries out the exchanges that settle a held onboarding with both the Key Authority and the app
 * server. Two coroutines do the work: one replays a hold whose receipt is still pending, the other
 * completes an onboarding that expired. Both follow the same path: get an authorization from the
 * app server, check it against the held operation, send it to the Key Authority, then report the
 * receipt back to the app server. The free require functions sit between these steps and throw, so
 * a mismatch stops the flow before the next call is made. The mount function at the end checks the
 * account state first, then builds both coroutines' objects over one shared boundary, client and
 * runtime.
 */
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/z7_key_authority_callbacks.h"

namespace zelvane {

// Accepts just one account shape: a first onboarding that never produced an owner key, so
// generation 0 and no current key, with both the account and its active operation on safety hold.
// The terms are chained with &&, so op is dereferenced after op.has_value() has passed. A single
// failing term, such as currentGeneration == 1, gives the same exception as the others; the caller
// can't tell which one it was.
void requireZ7TerminalOnboardingHoldAuthority(const ZelvaneZ7RuntimeReadback& readback) {
  const auto& op = readback.activeOperation;
  const bool held = readback.runtimeState == ZelvaneZ7RuntimeState::ready && readback.protocolReady &&
                    readback.accountState == ZelvaneZ7AccountState::safetyHold &&
                    !readback.legacyCryptoMaterialPresent && !readback.legacyReleaseMaterialPresent &&
                    readback.currentGeneration == 0 && !readback.currentOwnerKeyId && op.has_value() &&
                    op->purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding &&
                    op->state == ZelvaneZ7OwnerKeyOperationState::safetyHold && op->revision >= 1;
  if (!held) throw ZelvaneApiConfigurationException(kZ7TerminalHoldAuthorityUnavailable);
}

QCoro::Task<Z7KeyAuthorityMountPreconditions> requireZ7TerminalCompletionMountPreconditions(
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    std::shared_ptr<DeviceSigningKeyStore> signingKeyStore, Z7ReceiptVerificationPins pins, std::string endpoint) {
  // Has to run before the co_await below, which moves readback away. It also means a wrong account
  // state is reported ahead of a problem with the session key.
  requireZ7TerminalOnboardingHoldAuthority(readback);
  // Optional because the result is assigned inside the try block and read after it. The
  // dereference at the end is reached when the await gave a value: a refused key throws first, and
  // other exceptions have already left the function.
  std::optional<Z7KeyAuthorityMountPreconditions> found;
  bool keyRefused = false;
  try {
    found = co_await requireZ7KeyAuthorityMountPreconditions(
        std::move(readback), std::move(session), std::move(signingKeyStore), std::move(pins), std::move(endpoint));
  } catch (const ZelvaneApiConfigurationException& e) {
    // The case is picked by message text, so this constant must stay equal to the one the general
    // precondition check throws. With a different text the exception would pass through unchanged
    // and callers would no longer see the retry-specific message.
    if (e.message() != kZ7SessionBoundKeyRequired) throw;
    keyRefused = true;
  }
  if (keyRefused) throw ZelvaneApiConfigurationException(kZ7TerminalRetrySessionKeyRequired);
  co_return *found;
}

// The replay sends the old body unchanged, so the fresh authorization has to describe the same
// operation, owner, device, generations and digests as that body. For example, a pending
// deviceGeneration of 3 against a fresh 4 throws here, before anything goes to the Key Authority.
// The pending owner is compared with the signed-in user too, which ties the fresh context to that
// user through the ownerId equality.
void requireZ7TerminalRetryContextMatch(const KeyAuthorityLifecycleContext& fresh,
                                        const KeyAuthorityLifecycleContext& pending, std::string_view userId) {
  const bool same =
      pending.ownerId == userId && fresh.operationId == pending.operationId &&
      fresh.idempotencyKey == pending.idempotencyKey && fresh.ownerId == pending.ownerId &&
      fresh.deviceId == pending.deviceId && fresh.deviceGeneration == pending.deviceGeneration &&
      fresh.clientInstallId == pending.clientInstallId && fresh.authorityGeneration == pending.authorityGeneration &&
      fresh.releaseGeneration == pending.releaseGeneration && fresh.z7IntentSha256 == pending.z7IntentSha256 &&
      fresh.authorityBindingSha256 == pending.authorityBindingSha256;
  if (!same) throw FormatException(kZ7FreshTerminalAuthorizationMismatch);
}

// Matching the operation and idempotency key is not enough: the receipt must also be for the
// safety hold action and show the resulting state. The state is compared as exact text, so
// "safety_hold" would be refused.
void requireZ7TerminalRetryReceipt(const KeyAuthorityLifecycleReceipt& receipt,
                                   const KeyAuthorityLifecycleContext& pending, std::string_view userId) {
  const bool same = receipt.operationId == pending.operationId && receipt.idempotencyKey == pending.idempotencyKey &&
                    receipt.ownerId == userId &&
                    receipt.action == KeyAuthorityLifecycleAction::putCandidateOnSafetyHold &&
                    receipt.state == "SAFETY_HOLD";
  if (!same) throw FormatException(kZ7TerminalRetryReceiptMismatch);
}

// Reads the commit time out of the receipt payload. A payload that is not an object, a missing or
// non-string committed_at and an unreadable time end in the same FormatException, so callers have
// one failure to handle.
UtcInstant z7TerminalRetryCommittedAt(const Json& receiptPayload) {
  if (!receiptPayload.is_object()) throw FormatException(kZ7TerminalRetryTimestampInvalid);
  const auto found = receiptPayload.find("committed_at");
  if (found == receiptPayload.end() || !found->is_string()) throw FormatException(kZ7TerminalRetryTimestampInvalid);
  // The reader refuses a text without "Z" or an offset unless local time is
  // allowed, which it is not here.
  const std::optional<UtcInstant> instant = parseIso8601(found->get<std::string>());
  if (!instant) throw FormatException(kZ7TerminalRetryTimestampInvalid);
  return *instant;
}

// Combines the two sides of the replay: the digests come from the request that was sent, the
// receipt fields from the answer. It can throw, because the commit time is parsed here.
Z7TerminalOnboardingSafetyHoldCompletionResult z7TerminalOnboardingSafetyHoldCompletionResult(
    std::string transitionRequestId, const KeyAuthorityPendingSafetyHoldReplayRequest& request,
    const KeyAuthorityLifecycleReceipt& receipt) {
  // The values are matched to the struct by position. The first six are strings, so swapping two
  // of them, or reordering the fields in the struct, would still compile and mix up the values.
  return {std::move(transitionRequestId),   request.bodySha256,
          request.evidenceSha256,           receipt.receiptId,
          receipt.receiptPayloadSha256,     receipt.receiptSignature,
          receipt.receiptSigningKeyVersion, z7TerminalRetryCommittedAt(receipt.receiptPayload)};
}

// Uses two messages: one for an answer with the wrong shape, the other for a well-formed answer
// that belongs to a different operation or user. The comparison uses the held operation and the
// body of its original Key Authority request.
Z7ExpiredOnboardingAuthorization requireZ7ExpiredOnboardingAuthorization(const Json& answer,
                                                                         const ZelvaneZ7OwnerKeyOperation& operation,
                                                                         std::string_view userId) {
  static constexpr std::string_view kAnswerKeys[] = {"version", "binding", "key_authority_request"};
  // The order of the terms matters. The object and key checks come before answer["version"] and
  // the other lookups, since operator[] on a const JSON object requires the key to exist.
  if (!answer.is_object() || !hasExactZ7Keys(answer, kAnswerKeys) ||
      answer["version"] != "z7-expired-onboarding-authorization-v1" || !answer["binding"].is_object() ||
      !answer["key_authority_request"].is_object()) {
    throw FormatException(kZ7TerminalAuthorizationInvalid);
  }
  const Json& binding = answer["binding"];
  Json body;
  // The expiry time is not taken from an operation field but from the original request body, so
  // that body is decoded and parsed here. A FormatException from either step is replaced by the
  // "differs" message. The string view borrows from bytes, which lives until the parse has
  // finished.
  try {
    const Bytes bytes = operation.keyAuthorityRequest.bodyBytes();
    body = parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     kZ7TerminalAuthorizationDiffers);
  } catch (const FormatException&) {
    throw FormatException(kZ7TerminalAuthorizationDiffers);
  }
  // Gives a JSON null for a missing key, so the typed checks below turn false for it instead of
  // dereferencing end(). The null is static because the lambda returns a reference.
  const auto member = [&binding](const char* key) -> const Json& {
    static const Json kMissing;
    const auto found = binding.find(key);
    return found == binding.end() ? kMissing : *found;
  };
  // The type is tested before get, which would throw a JSON type error on a non-string; that is
  // not the FormatException this function reports.
  const auto text = [&member](const char* key, std::string_view expected) {
    return member(key).is_string() && member(key).get<std::string>() == expected;
  };
  // Needs a JSON integer: for an expected 3, the value 3 passes, while 3.0 and "3" are refused.
  const auto integer = [&member](const char* key, std::int64_t expected) {
    return member(key).is_number_integer() && member(key).get<std::int64_t>() == expected;
  };
  // The size test closes the binding: with one member more or less the count is 13 or 11 and the
  // answer is refused. Ten of the twelve members are compared by name, and operation_id and
  // terminal_request_id must both equal the operation's id. body.contains comes before
  // body["expires_at"] because body is not const, and operator[] would insert a null for a missing
  // key.
  const bool same = body.is_object() && binding.size() == 12 && text("owner_id", userId) &&
                    text("operation_id", operation.operationId) && text("terminal_request_id", operation.operationId) &&
                    text("idempotency_key", operation.idempotencyKey) && text("device_id", operation.deviceId) &&
                    integer("device_generation", operation.deviceGeneration) &&
                    text("client_install_id", operation.clientInstallId) &&
                    text("original_body_sha256", operation.keyAuthorityRequest.bodySha256()) &&
                    body.contains("expires_at") &&
                    z7ExpiredOnboardingValuesEqual(member("original_expires_at"), body["expires_at"]) &&
                    integer("expected_revision", operation.revision);
  if (!same) throw FormatException(kZ7TerminalAuthorizationDiffers);
  // The binding is kept whole, as received, because complete() passes it on to the Key Authority
  // as the terminal context.
  return {binding, ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(answer["key_authority_request"])};
}

// Checks that the app server finalized this operation with the very receipt the Key Authority
// gave. A FormatException from requireOperation becomes a flag, so a wrong operation and a
// different receipt end in the same message; other exception types pass through.
void requireZ7ExpiredOnboardingCommitted(const ZelvaneZ7ExpiredOnboardingCompletion& finalized,
                                         const Json& keyAuthorityReceipt, const std::string& candidateOwnerKeyId,
                                         const ZelvaneZ7OwnerKeyOperation& operation, const std::string& userId) {
  bool fits = true;
  try {
    finalized.requireOperation(candidateOwnerKeyId, operation, userId);
  } catch (const FormatException&) {
    fits = false;
  }
  if (!fits || !z7ExpiredOnboardingValuesEqual(finalized.receipt(), keyAuthorityReceipt)) {
    throw FormatException(kZ7TerminalReceiptNotCommitted);
  }
}

// Compares the later read with the finalize answer as well as with the operation. Both can fit the
// operation and still differ: if finalize gave head revision 7 and the read gives 8, the state
// moved in between and this throws.
void requireZ7ExpiredOnboardingReadback(const ZelvaneZ7ExpiredOnboardingCompletion& readback,
                                        const ZelvaneZ7ExpiredOnboardingCompletion& finalized,
                                        const std::string& candidateOwnerKeyId,
                                        const ZelvaneZ7OwnerKeyOperation& operation, const std::string& userId) {
  bool fits = true;
  try {
    readback.requireOperation(candidateOwnerKeyId, operation, userId);
  } catch (const FormatException&) {
    fits = false;
  }
  if (!fits || !z7ExpiredOnboardingValuesEqual(readback.binding(), finalized.binding()) ||
      !z7ExpiredOnboardingValuesEqual(readback.receipt(), finalized.receipt()) ||
      readback.headRevision() != finalized.headRevision()) {
    throw FormatException(kZ7TerminalFinalReadbackChanged);
  }
}

namespace {

// Adapts the concrete client to the sender interface, so the completion depends on the interface
// and can be given another sender.
class ClientTerminalRetrySender final : public Z7TerminalRetrySender {
 public:
  explicit ClientTerminalRetrySender(std::shared_ptr<KeyAuthorityClient> client) : client_(std::move(client)) {}
  QCoro::Task<KeyAuthorityLifecycleReceipt> replayPendingOnboardingSafetyHold(
      std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string freshContextChallengeId) override {
    // The local copy lives in the coroutine frame and keeps the client alive while the call is
    // suspended, even if this adapter is destroyed meanwhile. The other adapters below copy their
    // client for the same reason.
    auto client = client_;
    KeyAuthorityLifecycleReceipt receipt = co_await client->replayPendingOnboardingSafetyHold(
        std::move(bearerToken), std::move(canonicalBody), std::move(canonicalBodySha256),
        std::move(freshContextChallengeId));
    co_return receipt;
  }

 private:
  std::shared_ptr<KeyAuthorityClient> client_;
};

}  // namespace

std::shared_ptr<Z7TerminalRetrySender> createZ7TerminalRetrySender(std::shared_ptr<KeyAuthorityClient> client) {
  return std::make_shared<ClientTerminalRetrySender>(std::move(client));
}

QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> Z7TerminalOnboardingSafetyHoldCompletion::completePending(
    Z7PendingHoldCompletionRequest request) const {
  // Checked first, so a malformed id stops the flow before an authorization is requested or the
  // hold is replayed. The id is not used until finalizeCandidate, the last remote step.
  requireZ7UuidV4(request.transitionRequestId, "transitionRequestId");
  // Copies of the members, so that later steps don't reach through this after a suspension.
  auto boundary = boundary_;
  auto sender = sender_;
  // May be empty, hence the test before each call. It returns nothing, so throwing is its one way
  // to stop the flow. It is repeated after each co_await because the session can change while the
  // coroutine is suspended.
  const auto check = request.requireCurrentSession;
  if (check) check();
  const Z7AuthorizedLifecycleContext fresh = co_await boundary->prepareCandidateContext(
      ZelvaneAccessChainMode::prefer, ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold, request.emailOtpResolver,
      request.request.context.operationId, request.sessionToken, request.stepUpAccessToken, request.userId);
  if (check) check();
  requireZ7TerminalRetryContextMatch(fresh.context, request.request.context, request.userId);
  // Body and digest come from the pending request, so the Key Authority gets the same bytes as
  // before; the challenge id is the new part. The context match above must come first, as it is
  // what ties that challenge to these bytes.
  KeyAuthorityLifecycleReceipt receipt = co_await sender->replayPendingOnboardingSafetyHold(
      request.stepUpAccessToken, request.request.canonicalBodyBase64Url(), request.request.bodySha256,
      fresh.challengeId);
  if (check) check();
  requireZ7TerminalRetryReceipt(receipt, request.request.context, request.userId);
  // Runs after the receipt check, so a receipt for another operation, action or state is not
  // reported to the app server. The receipt is passed without a move because the result below
  // still reads it.
  co_await boundary->finalizeCandidate(receipt, request.sessionToken, request.userId, request.stepUpAccessToken,
                                       fresh.challengeId, request.transitionRequestId);
  if (check) check();
  Z7TerminalOnboardingSafetyHoldCompletionResult result =
      z7TerminalOnboardingSafetyHoldCompletionResult(request.transitionRequestId, request.request, receipt);
  co_return result;
}

namespace {

// Forwards the three app server calls of an expired onboarding. Several neighbouring parameters
// are strings, so their order has to be kept by hand; the compiler would accept a swap.
class ApiExpiredOnboardingServer final : public Z7ExpiredOnboardingServer {
 public:
  explicit ApiExpiredOnboardingServer(std::shared_ptr<const ZelvaneApiClient> client) : client_(std::move(client)) {}
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string sessionToken,
                                               std::optional<std::string> stepUpAccessToken,
                                               std::string userId) override {
    auto client = client_;
    Json answer = co_await client->authorizeExpiredOnboarding(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), expectedRevision,
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
    co_return answer;
  }
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                              std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                              std::string userId) override {
    auto client = client_;
    Json answer = co_await client->finalizeExpiredOnboarding(std::move(authorizationChallengeId), std::move(receipt),
                                                             std::move(sessionToken), std::move(stepUpAccessToken),
                                                             std::move(userId));
    co_return answer;
  }
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                    std::optional<std::string> stepUpAccessToken,
                                                    std::string userId) override {
    auto client = client_;
    Json answer = co_await client->readExpiredOnboardingCompletion(std::move(operationId), std::move(sessionToken),
                                                                   std::move(stepUpAccessToken), std::move(userId));
    co_return answer;
  }

 private:
  std::shared_ptr<const ZelvaneApiClient> client_;
};

// Gives the expired completion a view of the Key Authority client reduced to the one call it
// needs.
class ClientExpiredOnboardingKeyAuthority final : public Z7ExpiredOnboardingKeyAuthority {
 public:
  explicit ClientExpiredOnboardingKeyAuthority(std::shared_ptr<KeyAuthorityClient> client)
      : client_(std::move(client)) {}
  QCoro::Task<Json> completeExpiredOnboardingCanonical(std::string bearerToken, Json terminalContext, Bytes body,
                                                       std::string bodySha256) override {
    auto client = client_;
    Json receipt = co_await client->completeExpiredOnboardingCanonical(
        std::move(bearerToken), std::move(terminalContext), std::move(body), std::move(bodySha256));
    co_return receipt;
  }

 private:
  std::shared_ptr<KeyAuthorityClient> client_;
};

}  // namespace

std::shared_ptr<Z7ExpiredOnboardingServer> createZ7ExpiredOnboardingServer(
    std::shared_ptr<const ZelvaneApiClient> client) {
  return std::make_shared<ApiExpiredOnboardingServer>(std::move(client));
}

std::shared_ptr<Z7ExpiredOnboardingKeyAuthority> createZ7ExpiredOnboardingKeyAuthority(
    std::shared_ptr<KeyAuthorityClient> client) {
  return std::make_shared<ClientExpiredOnboardingKeyAuthority>(std::move(client));
}

// Runs authorize, complete at the Key Authority, finalize at the app server, then read back. Each
// answer is checked before the next step uses it, and the session check runs before the first call
// and after each later one.
QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> Z7ExpiredOnboardingCompletion::complete(
    Z7ExpiredCompletionRequest request) const {
  auto boundary = boundary_;
  auto server = server_;
  auto keyAuthority = keyAuthority_;
  const auto check = request.requireCurrentSession;
  const ZelvaneZ7OwnerKeyOperation operation = request.operation;
  const std::string sessionToken = request.sessionToken;
  const std::optional<std::string> stepUp = request.stepUpAccessToken;
  const std::string userId = request.userId;

  if (check) check();
  // Called by the boundary once it has a signed challenge, with an email code if there is one. The
  // lambda is not a coroutine itself: it returns the server's task, and its own parameters may be
  // gone before that task ends. This works because authorizeExpiredOnboarding takes its arguments
  // by value. Passing operation.revision lets the later check require the same number as
  // expected_revision.
  std::function<QCoro::Task<Json>(Z7ChallengeAuthorization, std::optional<std::string>)> post =
      [server, operation, sessionToken, stepUp, userId](Z7ChallengeAuthorization authorization,
                                                        std::optional<std::string> code) {
        return server->authorizeExpiredOnboarding(
            authorization.authorizationSignature, authorization.challenge.challengeId(), std::move(code),
            operation.revision, operation.operationId, sessionToken, stepUp, userId);
      };
  const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
      z7AccessChain(ZelvaneAccessChainMode::prefer, ZelvaneKeyAuthorityChainScope::lifecycle);
  const Json answer = co_await boundary->authorizeWithEmailOtp<Json>(chain, request.emailOtpResolver, post, check,
                                                                     sessionToken, stepUp, userId);
  if (check) check();
  const Z7ExpiredOnboardingAuthorization authorization =
      requireZ7ExpiredOnboardingAuthorization(answer, operation, userId);
  // The body sent is the one from the authorization answer, not operation.keyAuthorityRequest,
  // which is the original request whose digest and expiry were compared above. The digest comes
  // from the same object as the bytes, so the two stay a pair.
  const Json keyAuthorityReceipt = co_await keyAuthority->completeExpiredOnboardingCanonical(
      request.stepUpAccessToken, authorization.binding, authorization.keyAuthorityRequest.bodyBytes(),
      authorization.keyAuthorityRequest.bodySha256());
  if (check) check();
  // The app server names its own challenge; an absent one is its to refuse.
  const auto challenge = authorization.binding.find("authorization_challenge_id");
  // A value that is not a string is handled like an absent one, since get would otherwise throw a
  // JSON type error here.
  const std::string authorizationChallengeId =
      challenge != authorization.binding.end() && challenge->is_string() ? challenge->get<std::string>() : "";
  const Json finalizedAnswer = co_await server->finalizeExpiredOnboarding(authorizationChallengeId, keyAuthorityReceipt,
                                                                          sessionToken, stepUp, userId);
  const ZelvaneZ7ExpiredOnboardingCompletion finalized =
      ZelvaneZ7ExpiredOnboardingCompletion::fromJson(finalizedAnswer);
  if (check) check();
  // Takes the same receipt object that was sent to finalize, so a server that stored or returned
  // another receipt is caught before the read.
  requireZ7ExpiredOnboardingCommitted(finalized, keyAuthorityReceipt, request.candidateOwnerKeyId, operation, userId);
  // A separate read by operation id shows what the server now holds, beyond what finalize
  // answered. This read, once it matches, is the value returned.
  const Json readAnswer =
      co_await server->readExpiredOnboardingCompletion(operation.operationId, sessionToken, stepUp, userId);
  const ZelvaneZ7ExpiredOnboardingCompletion readback = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(readAnswer);
  if (check) check();
  requireZ7ExpiredOnboardingReadback(readback, finalized, request.candidateOwnerKeyId, operation, userId);
  co_return readback;
}

QCoro::Task<std::shared_ptr<MountedZ7TerminalOnboardingSafetyHoldCompletion>>
mountZ7TerminalOnboardingSafetyHoldCompletion(Z7KeyAuthorityMountServices services,
                                              std::shared_ptr<Z7ExpiredOnboardingServer> expiredOnboardingServer,
                                              ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session) {
  // The services and the session are passed as copies because both are needed again below. Nothing
  // has been created yet, so an exception from here needs no cleanup.
  const Z7KeyAuthorityMountPreconditions found = co_await requireZ7TerminalCompletionMountPreconditions(
      readback, session, services.signingKeyStore, services.receiptPins, services.keyAuthorityEndpoint);

  // From this line on there is a runtime to dispose of, which is why the remaining steps run
  // inside a try block.
  std::shared_ptr<KeyAuthorityRuntime> runtime = createZ7MountedKeyAuthorityRuntime(services, found, session);

  std::exception_ptr failure;
  std::shared_ptr<MountedZ7TerminalOnboardingSafetyHoldCompletion> mounted;
  try {
    // The endpoint is the one the precondition check gave back, not services.keyAuthorityEndpoint
    // read a second time.
    std::shared_ptr<KeyAuthorityClient> client = runtime->createClient(found.endpoint, services.transportFactory());
    auto boundary = std::make_shared<ZelvaneZ7LifecycleApiBoundary>(services.appServer, *services.clock);
    auto terminal =
        std::make_shared<Z7TerminalOnboardingSafetyHoldCompletion>(boundary, createZ7TerminalRetrySender(client));
    auto expired = std::make_shared<Z7ExpiredOnboardingCompletion>(boundary, std::move(expiredOnboardingServer),
                                                                   createZ7ExpiredOnboardingKeyAuthority(client));
    // The runtime is copied into the mount, not moved: if the construction throws, the failure
    // branch still needs the pointer to dispose of it.
    mounted = std::make_shared<MountedZ7TerminalOnboardingSafetyHoldCompletion>(std::move(terminal), std::move(expired),
                                                                                runtime);
  } catch (...) {
    failure = std::current_exception();
  }
  // Disposes of the runtime before the original exception goes on, so a failed mount doesn't leave
  // it open with no owner. On success the runtime stays open and is handed over with the mount.
  if (failure) {
    runtime->dispose();
    std::rethrow_exception(failure);
  }
  co_return mounted;
}

}  // namespace zelvane
