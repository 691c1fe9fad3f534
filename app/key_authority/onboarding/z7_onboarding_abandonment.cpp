/*
 * Takes an interrupted onboarding from a runtime readback to an abandonment recorded at the app
 * server. The mount function first checks the readback and the shared preconditions, and only then
 * builds a runtime, a client and the callbacks. A call on the callbacks gets an authorization
 * through the boundary, compares its binding with the caller's arguments, posts the canonical body
 * to the Key Authority and hands the returned receipt back to the boundary to finalize. The
 * challenge id taken from the binding links the first step to the last, and one deadline, counted
 * from the authorization, covers both retried posts.
 */
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"

#include <exception>
#include <span>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_lifecycle_api_boundary.h"

namespace zelvane {
namespace {

using State = ZelvaneZ7OwnerKeyOperationState;

// Adapts the shared API client to the port. It adds no checks or retries of its own; those belong
// to the boundary and the callbacks above it.
class ApiClientAbandonmentApi final : public Z7OnboardingAbandonmentApi {
 public:
  explicit ApiClientAbandonmentApi(std::shared_ptr<const ZelvaneApiClient> client) : client_(std::move(client)) {}

  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    // The coroutine frame holds its own reference, so the client outlives the suspension even if
    // this adapter is destroyed while the request is running.
    auto client = client_;
    co_return co_await client->authorizeZ7OnboardingAbandonment(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), expectedRevision,
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
  }

  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(
      std::string authorizationChallengeId, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7OnboardingAbandonment(std::move(authorizationChallengeId), std::move(receipt),
                                                               std::move(sessionToken), std::move(stepUpAccessToken),
                                                               std::move(userId));
  }

 private:
  std::shared_ptr<const ZelvaneApiClient> client_;
};

// Both halves count. Generation 0 with an owner key present is not fresh, and it is not an
// activated pair either, so such a readback is refused.
bool isFresh(const ZelvaneZ7RuntimeReadback& readback) {
  return readback.currentGeneration == 0 && !readback.currentOwnerKeyId;
}

// Exactly the onboarding candidate activated as generation 1.
bool isActivatedPair(const ZelvaneZ7RuntimeReadback& readback) {
  const auto& operation = readback.activeOperation;
  // The presence tests stand before the dereferences they guard. The state matters here, unlike
  // for a fresh account: generation 1 with the right key but an operation in authCommitted gives
  // false.
  return operation && readback.currentGeneration == 1 && readback.currentOwnerKeyId &&
         *readback.currentOwnerKeyId == operation->candidateOwnerKeyId &&
         (operation->state == State::hetznerActivated || operation->state == State::safetyHold);
}

// A missing key, a value that is not a string and a different text all give false, so callers get
// one answer for every kind of mismatch instead of a JSON type error.
bool isText(const Json& binding, const char* key, const std::string& expected) {
  const auto it = binding.find(key);
  return it != binding.end() && it->is_string() && it->get<std::string>() == expected;
}

}  // namespace

std::shared_ptr<Z7OnboardingAbandonmentApi> createZ7OnboardingAbandonmentApi(
    std::shared_ptr<const ZelvaneApiClient> client) {
  return std::make_shared<ApiClientAbandonmentApi>(std::move(client));
}

QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization>
Z7OnboardingAbandonmentBoundary::authorizeOnboardingAbandonment(
    std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::int64_t expectedRevision,
    std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto api = api_;
  // The lambda owns copies of its arguments and passes copies on, so it can run more than once and
  // send the same request each time. Only the signed challenge and the e-mail code change between
  // calls.
  std::function<QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization>(Z7ChallengeAuthorization,
                                                                         std::optional<std::string>)>
      post = [api, expectedRevision, operationId, sessionToken, stepUpAccessToken, userId](
                 Z7ChallengeAuthorization authorization, std::optional<std::string> code) {
        return api->authorizeZ7OnboardingAbandonment(
            authorization.authorizationSignature, authorization.challenge.challengeId(), std::move(code),
            expectedRevision, operationId, sessionToken, stepUpAccessToken, userId);
      };
  const ZelvaneZ7LifecycleApiBoundary lifecycle(server_, *clock_);
  const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
      z7AccessChain(mode, ZelvaneKeyAuthorityChainScope::onboardingAbandonment);
  // These moves come after post has captured its own copies of the tokens and the user id.
  // Building post later would capture moved-from strings.
  ZelvaneZ7OnboardingAbandonmentAuthorization authorization =
      co_await lifecycle.authorizeWithEmailOtp<ZelvaneZ7OnboardingAbandonmentAuthorization>(
          chain, std::move(resolver), post, std::move(requireCurrentSession), std::move(sessionToken),
          std::move(stepUpAccessToken), std::move(userId));
  co_return authorization;
}

QCoro::Task<ZelvaneZ7OnboardingAbandonment> Z7OnboardingAbandonmentBoundary::finalizeOnboardingAbandonment(
    std::string authorizationChallengeId, Json receipt, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto api = api_;
  co_return co_await api->finalizeZ7OnboardingAbandonment(std::move(authorizationChallengeId), std::move(receipt),
                                                          std::move(sessionToken), std::move(stepUpAccessToken),
                                                          std::move(userId));
}

std::shared_ptr<Z7OnboardingAbandonmentCallbacks> Z7OnboardingAbandonmentCallbacks::create(
    std::shared_ptr<Z7KeyAuthorityAppServer> server, std::shared_ptr<Z7OnboardingAbandonmentApi> api,
    std::shared_ptr<KeyAuthorityClient> keyAuthority, const Clock& clock, Scheduler& scheduler, Options options) {
  // The constructor is private, so std::make_shared cannot reach it. Handing the new object
  // straight to a shared_ptr also sets up the weak reference that shared_from_this needs.
  return std::shared_ptr<Z7OnboardingAbandonmentCallbacks>(new Z7OnboardingAbandonmentCallbacks(
      std::move(server), std::move(api), std::move(keyAuthority), clock, scheduler, std::move(options)));
}

QCoro::Task<ZelvaneZ7OnboardingAbandonment> Z7OnboardingAbandonmentCallbacks::abandonInterruptedOnboarding(
    ZelvaneEmailOtpResolver emailOtpResolver, std::int64_t expectedRevision, std::string idempotencyKey,
    std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) {
  // Keeps the callbacks, and with them boundary_ and keyAuthority_, alive across every suspension
  // below, even if the caller drops its last reference meanwhile.
  const std::shared_ptr<Z7OnboardingAbandonmentCallbacks> self = shared_from_this();
  // An empty callback means no session check. A result would be ignored, so only an exception from
  // the callback stops the work. The captured reference stays valid because the parameter lives in
  // the coroutine frame.
  const auto checkSession = [&requireCurrentSession] {
    if (requireCurrentSession) requireCurrentSession();
  };
  checkSession();
  // The arguments are copied, not moved, because the binding check, the finalize and the final
  // comparison still need them.
  const ZelvaneZ7OnboardingAbandonmentAuthorization authorization = co_await boundary_.authorizeOnboardingAbandonment(
      ZelvaneAccessChainMode::prefer, emailOtpResolver, expectedRevision, operationId, requireCurrentSession,
      sessionToken, stepUpAccessToken, userId);
  // Read once the authorization is back, so time spent waiting for an e-mail code does not use up
  // the retry window.
  const UtcInstant authorizedAt = clock_.now();
  checkSession();

  // The binding must be this operation's, and its body digest the digest of
  // the request that carries it, before the body is looked at.
  const Json binding = authorization.binding();
  const ZelvaneZ7KeyAuthorityCanonicalRequest& request = authorization.keyAuthorityRequest();
  const std::string bodySha256 = request.bodySha256();
  // The object test comes first so that size() counts fields. With exactly 12 required, an added
  // or dropped field fails even when the named ones match. The contains test precedes at(), so an
  // absent challenge id ends in the same FormatException. All this happens before anything is sent
  // to the Key Authority.
  if (!binding.is_object() || binding.size() != 12 || !isText(binding, "owner_id", userId) ||
      !isText(binding, "operation_id", operationId) || !isText(binding, "idempotency_key", idempotencyKey) ||
      !isText(binding, "abandonment_body_sha256", bodySha256) || !binding.contains("authorization_challenge_id") ||
      !binding.at("authorization_challenge_id").is_string()) {
    throw FormatException(kZ7OnboardingAbandonmentDiffers);
  }
  const std::string challengeId = binding.at("authorization_challenge_id").get<std::string>();
  // Both posts share this one deadline. With the 480 s window, an authorization received at
  // 10:00:00 leaves until 10:08:00 for the Key Authority post and the finalize together, so a slow
  // first post shortens the second.
  const UtcInstant deadline = authorizedAt + kZ7CanonicalRetryWindow;

  // A private copy of the body, zeroed however the post ends.
  const auto body = std::make_shared<Bytes>(request.bodyBytes());
  // Holds any error until the body has been wiped, so success and failure pass through the same
  // cleanup.
  std::exception_ptr failure;
  std::optional<Json> keyAuthorityReceipt;
  try {
    // Stands inside the try block so that a body refused here is wiped as well.
    requireZ7CanonicalOnboardingBody("abandon_onboarding_candidate", binding, *body, "abandonment_body_sha256",
                                     "Onboarding abandonment");
    const std::shared_ptr<KeyAuthorityClient> keyAuthority = keyAuthority_;
    const std::string bearer = stepUpAccessToken.value_or(std::string());
    // Each attempt passes a fresh copy of the same bytes with the same binding and digest, so a
    // retry repeats the request exactly. The buffer is shared with this lambda and must not be
    // wiped until the retries have ended.
    std::function<QCoro::Task<Json>()> attempt = [keyAuthority, bearer, binding, body, bodySha256] {
      return keyAuthority->abandonOnboardingCandidateCanonical(bearer, binding, Bytes(*body), bodySha256);
    };
    keyAuthorityReceipt.emplace(
        co_await retryCanonicalKeyAuthorityPost<Json>(deadline, requireCurrentSession, attempt, clock_, scheduler_));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(std::span<std::uint8_t>(body->data(), body->size()));
  // Runs after the wipe and before the rethrow, so the inspector sees the zeroed buffer at its
  // full length on the failure path too.
  if (options_.bodyCopyInspector) options_.bodyCopyInspector(ByteView(body->data(), body->size()));
  // The post's own error goes out before the session is checked again, so a session that ended
  // meanwhile does not hide it.
  if (failure) std::rethrow_exception(failure);
  checkSession();

  // The optional is filled whenever this line is reached, because a post that threw has already
  // left through the rethrow. The copy serves both the finalize and the comparison after it.
  const Json receipt = *keyAuthorityReceipt;
  const Z7OnboardingAbandonmentBoundary* boundary = &boundary_;
  // The boundary pointer points into this object, so the lambda also captures self to keep its
  // target alive.
  std::function<QCoro::Task<ZelvaneZ7OnboardingAbandonment>()> finalize = [self, boundary, challengeId, receipt,
                                                                           sessionToken, stepUpAccessToken, userId] {
    return boundary->finalizeOnboardingAbandonment(challengeId, receipt, sessionToken, stepUpAccessToken, userId);
  };
  ZelvaneZ7OnboardingAbandonment abandonment = co_await retryCanonicalZelvaneFinalize<ZelvaneZ7OnboardingAbandonment>(
      deadline, requireCurrentSession, finalize, clock_, scheduler_);
  checkSession();

  // Both servers have answered by now. A different operation id or receipt is reported as an
  // error, but throwing undoes nothing at either server.
  if (abandonment.operationId() != operationId || !z7ExpiredOnboardingValuesEqual(abandonment.receipt(), receipt)) {
    throw FormatException(kZ7OnboardingAbandonmentReceiptNotCommitted);
  }
  co_return abandonment;
}

void requireZ7OnboardingAbandonmentState(const ZelvaneZ7RuntimeReadback& readback) {
  if (readback.runtimeState != ZelvaneZ7RuntimeState::ready || !readback.protocolReady) {
    throw ZelvaneApiConfigurationException(kZ7OnboardingAbandonmentUnavailable);
  }
  const auto& operation = readback.activeOperation;
  // The operation's presence is tested before its purpose is read, and it is part of the result,
  // so the dereference after the next check has a value to work on.
  const bool interrupted = (readback.accountState == ZelvaneZ7AccountState::operationPending ||
                            readback.accountState == ZelvaneZ7AccountState::safetyHold) &&
                           !readback.legacyCryptoMaterialPresent && !readback.legacyReleaseMaterialPresent &&
                           (isFresh(readback) || isActivatedPair(readback)) && operation &&
                           operation->purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
  if (!interrupted) throw ZelvaneApiConfigurationException(kZ7OnboardingAbandonmentUnavailable);
  // Needed for the fresh case: generation 0 with a committed onboarding operation passes the test
  // above, since isFresh ignores the operation state. A committed operation at generation 1 has
  // already failed in isActivatedPair.
  if (operation->state == State::committed) {
    throw ZelvaneApiConfigurationException(kZ7OnboardingAbandonmentUnavailable);
  }
}

QCoro::Task<std::shared_ptr<MountedZ7OnboardingAbandonmentAuthority>> mountZ7OnboardingAbandonmentAuthority(
    Z7KeyAuthorityMountServices services, std::shared_ptr<Z7OnboardingAbandonmentApi> abandonmentApi,
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    Z7OnboardingAbandonmentCallbacks::Options options) {
  requireZ7OnboardingAbandonmentState(readback);
  // The checks every mount makes, so that the receipt key is pinned here
  // too; only the device-key refusal names the abandonment.
  std::optional<Z7KeyAuthorityMountPreconditions> checked;
  bool sessionKeyMissing = false;
  try {
    checked.emplace(co_await requireZ7KeyAuthorityMountPreconditions(
        readback, session, services.signingKeyStore, services.receiptPins, services.keyAuthorityEndpoint));
  } catch (const ZelvaneApiConfigurationException& error) {
    // Several preconditions fail with this same exception type, so the message tells them apart. A
    // pin or endpoint failure passes through unchanged.
    if (error.message() != kZ7SessionBoundKeyRequired) throw;
    sessionKeyMissing = true;
  }
  if (sessionKeyMissing) throw ZelvaneApiConfigurationException(kZ7OnboardingAbandonmentSessionKeyRequired);
  const Z7KeyAuthorityMountPreconditions found = std::move(*checked);

  // Stands outside the try block below: if this call throws, there is no runtime here to dispose.
  // Once it returns, every failure has to dispose it.
  std::shared_ptr<KeyAuthorityRuntime> runtime = createZ7MountedKeyAuthorityRuntime(services, found, session);

  std::exception_ptr failure;
  std::shared_ptr<MountedZ7OnboardingAbandonmentAuthority> mounted;
  try {
    std::shared_ptr<KeyAuthorityClient> client = runtime->createClient(found.endpoint, services.transportFactory());
    std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks =
        Z7OnboardingAbandonmentCallbacks::create(services.appServer, std::move(abandonmentApi), std::move(client),
                                                 *services.clock, *services.scheduler, std::move(options));
    // The runtime is shared with the handle, not moved into it, because the failure branch still
    // needs the pointer.
    mounted = std::make_shared<MountedZ7OnboardingAbandonmentAuthority>(std::move(callbacks), runtime);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No handle reaches the caller on this path, so the runtime has to be disposed here before the
    // error goes on.
    runtime->dispose();
    std::rethrow_exception(failure);
  }
  co_return mounted;
}

}  // namespace zelvane
