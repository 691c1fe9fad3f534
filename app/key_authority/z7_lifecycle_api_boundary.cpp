/*
 * Translates between the app server's types and the Key Authority client's, and runs the server
 * calls that surround a protected step. A candidate step goes from a signed challenge to a
 * prepared context, then to a registered intent, and ends with the receipt handed back; the
 * onboarding acknowledgement has its own authorize and finalize pair. Both paths begin in
 * `authorize`, and its code becomes the first try of the e-mail step-up. The object holds nothing
 * but the server and the clock, so whatever links one step to the next, such as the challenge id,
 * signature and accepted code, travels through the caller.
 */
#include "app/key_authority/z7_lifecycle_api_boundary.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane {

std::optional<ZelvaneKeyAuthorityAccessChain> z7AccessChain(std::optional<ZelvaneAccessChainMode> mode,
                                                            ZelvaneKeyAuthorityChainScope scope) {
  if (!mode) return std::nullopt;
  return ZelvaneKeyAuthorityAccessChain{*mode, scope};
}

// Converts by way of the wire text, so the two enums may differ in order but must spell each
// action alike. An action added to one of them needs its counterpart in the other.
ZelvaneZ7LifecycleAction z7ApiLifecycleAction(KeyAuthorityLifecycleAction action) {
  return zelvaneZ7LifecycleActionFromWireValue(wireValue(action));
}

KeyAuthorityLifecycleContext z7KeyAuthorityLifecycleContext(const ZelvaneZ7LifecycleContext& context) {
  // Parsed before anything is copied, so an unknown policy yields no partly filled context.
  const std::optional<KeyAuthorityStepUpPolicy> policy = keyAuthorityStepUpPolicyFromWire(context.stepUpPolicy);
  if (!policy) throw FormatException("Unsupported Z7 lifecycle step-up policy.");
  // Apart from the policy, the fields are copied one by one and unchanged. A field added to both
  // structs must be added here too, or it keeps its default without any error.
  KeyAuthorityLifecycleContext converted;
  converted.operationId = context.operationId;
  converted.idempotencyKey = context.idempotencyKey;
  converted.ownerId = context.ownerId;
  converted.deviceId = context.deviceId;
  converted.deviceGeneration = context.deviceGeneration;
  converted.clientInstallId = context.clientInstallId;
  converted.authorityGeneration = context.authorityGeneration;
  converted.releaseGeneration = context.releaseGeneration;
  converted.z7IntentSha256 = context.z7IntentSha256;
  converted.authorityBindingSha256 = context.authorityBindingSha256;
  converted.stepUpPolicy = *policy;
  converted.emailConfirmedAt = context.emailConfirmedAt;
  return converted;
}

// Payload, digest and signature are passed on as received; nothing is recomputed or verified here.
ZelvaneZ7LifecycleReceiptEnvelope z7LifecycleReceiptEnvelope(const KeyAuthorityLifecycleReceipt& receipt,
                                                             std::optional<std::string> transitionRequestId) {
  return ZelvaneZ7LifecycleReceiptEnvelope(
      z7ApiLifecycleAction(receipt.action), receipt.operationId, std::move(transitionRequestId), receipt.receiptPayload,
      receipt.receiptPayloadSha256, receipt.receiptSignature, receipt.receiptSigningKeyVersion);
}

// Compares the digest before it parses, and takes it over the raw bytes: a body with the same JSON
// content but different spacing or member order fails on the digest.
void requireZ7CanonicalOnboardingBody(std::string_view action, const Json& binding, ByteView body,
                                      std::string_view digestKey, std::string_view label) {
  const auto digest = binding.is_object() ? binding.find(std::string(digestKey)) : binding.end();
  // The order of these tests matters: the string is read only once the binding is known to be an
  // object that has the member, and that member is known to be a string.
  if (!binding.is_object() || digest == binding.end() || !digest->is_string() ||
      digest->get<std::string>() != base64UrlEncodeUnpadded(sha256(body))) {
    throw FormatException(std::string(label) + " body digest does not match its binding.");
  }
  // Built ahead because it serves two failures, a body that doesn't parse and a parsed body with
  // the wrong version or action. For the label "Commit" and the action "commit" it reads "Commit
  // body is not the commit request."
  const std::string notTheRequest = std::string(label) + " body is not the " + std::string(action) + " request.";
  const Json decoded =
      parseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), notTheRequest);
  const auto version = decoded.is_object() ? decoded.find("version") : decoded.end();
  const auto named = decoded.is_object() ? decoded.find("action") : decoded.end();
  // Both members must be found before they are dereferenced. A version or action that isn't a
  // string simply compares unequal and ends in the same exception.
  if (!decoded.is_object() || version == decoded.end() || named == decoded.end() || *version != "z7-key-authority-v1" ||
      *named != action) {
    throw FormatException(notTheRequest);
  }
}

QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>
ZelvaneZ7LifecycleApiBoundary::authorizeOnboardingCommitAcknowledgement(
    std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::string operationId,
    Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto server = server_;
  // Captures by value because it runs after suspensions and may run several times: after a
  // rejected code the step-up calls it again with a new code, but with the same challenge id and
  // signature.
  std::function<QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>(Z7ChallengeAuthorization,
                                                                                   std::optional<std::string>)>
      post = [server, operationId, sessionToken, stepUpAccessToken, userId](Z7ChallengeAuthorization authorization,
                                                                            std::optional<std::string> code) {
        return server->authorizeZ7OnboardingCommitAcknowledgement(
            authorization.authorizationSignature, authorization.challenge.challengeId(), std::move(code), operationId,
            sessionToken, stepUpAccessToken, userId);
      };
  // The arguments can be moved here because `post` already holds its own copies of the tokens and
  // ids it needs.
  co_return co_await authorizeWithEmailOtp<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>(
      z7AccessChain(mode, ZelvaneKeyAuthorityChainScope::onboardingAcknowledgement), std::move(resolver), post,
      std::move(requireCurrentSession), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement>
ZelvaneZ7LifecycleApiBoundary::finalizeOnboardingCommitAcknowledgement(std::string authorizationChallengeId,
                                                                       KeyAuthorityLifecycleReceipt committedReceipt,
                                                                       Json receipt, std::string sessionToken,
                                                                       std::optional<std::string> stepUpAccessToken,
                                                                       std::string userId) const {
  auto server = server_;
  // Built by hand and not through z7LifecycleReceiptEnvelope, since that would add the action, the
  // operation id and the transition request id. The member names are part of the server's wire
  // format.
  Json committed = Json::object();
  committed["receipt_payload"] = committedReceipt.receiptPayload;
  committed["receipt_payload_sha256"] = committedReceipt.receiptPayloadSha256;
  committed["receipt_signature"] = committedReceipt.receiptSignature;
  committed["receipt_signing_key_version"] = committedReceipt.receiptSigningKeyVersion;
  co_return co_await server->finalizeZ7OnboardingCommitAcknowledgement(
      std::move(authorizationChallengeId), std::move(committed), std::move(receipt), std::move(sessionToken),
      std::move(stepUpAccessToken), std::move(userId));
}

// Starts a challenge, has it signed and then, if needed, gets one code. It neither tries the code
// nor looks at the expiry; the step-up that follows in this class's own callers does that with the
// clock.
QCoro::Task<Z7ChallengeAuthorization> ZelvaneZ7LifecycleApiBoundary::authorize(
    std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, ZelvaneEmailOtpResolver resolver,
    std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto server = server_;
  ZelvaneDeviceAuthorizationChallenge challenge =
      co_await server->startKeyAuthorityChallenge(std::move(accessChain), sessionToken, stepUpAccessToken, userId);
  // Signing comes before the prompt, so if it fails the owner isn't asked for a code.
  std::string signature = co_await server->signDeviceAuthorizationChallenge(challenge, userId);
  std::optional<std::string> code;
  // The resolver isn't called for a challenge that needs no confirmation, and `code` then stays
  // empty.
  if (challenge.emailConfirmationRequired()) {
    if (resolver) {
      std::optional<std::string> answered = co_await resolver(challenge);
      if (answered) code = trimZelvaneText(*answered);
    }
    // One exit for three cases: no resolver, a resolver that returned nothing, and a blank answer.
    // " 123456 " passes as "123456", while "   " is trimmed to nothing and throws.
    if (!code || code->empty()) throw ZelvaneApiConfigurationException(kZ7LifecycleEmailCodeRequired);
  }
  Z7ChallengeAuthorization authorization{std::move(challenge), std::move(signature), std::move(code)};
  co_return authorization;
}

QCoro::Task<Z7AuthorizedLifecycleContext> ZelvaneZ7LifecycleApiBoundary::prepareCandidateContext(
    std::optional<ZelvaneAccessChainMode> mode, ZelvaneZ7LifecycleAction action, ZelvaneEmailOtpResolver resolver,
    std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  // This copy keeps the server alive until the coroutine ends, but `clock_` is still read through
  // the object after the first suspension, so the boundary itself must outlive the call too.
  auto server = server_;
  // The resolver is copied and not moved, because the step-up below needs it again when the server
  // rejects the first code.
  const Z7ChallengeAuthorization authorization = co_await authorize(
      z7AccessChain(mode, ZelvaneKeyAuthorityChainScope::lifecycle), resolver, sessionToken, stepUpAccessToken, userId);
  std::function<QCoro::Task<ZelvaneZ7PreparedLifecycleContext>(std::optional<std::string>)> post =
      [server, action, operationId, authorization, sessionToken, stepUpAccessToken,
       userId](std::optional<std::string> code) {
        // Made anew for each try, since the request is moved into the server call; between tries
        // only the code differs.
        ZelvaneZ7LifecycleContextRequest request(action, operationId, authorization.challenge.challengeId(),
                                                 authorization.authorizationSignature, std::move(code));
        return server->prepareZ7LifecycleContext(std::move(request), sessionToken, stepUpAccessToken, userId);
      };
  // The code from `authorize` goes in as the initial one, so the owner isn't asked twice for the
  // first post. The empty braces mean that no session check runs here, unlike in
  // authorizeWithEmailOtp.
  Z7EmailStepUpResult<ZelvaneZ7PreparedLifecycleContext> stepUp =
      co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7PreparedLifecycleContext>(
          authorization.challenge, resolver, authorization.emailOtp, kZ7LifecycleEmailCodeRequired, post, {}, *clock_);
  // Carries the code the server accepted, which can differ from the one in `authorization`: if
  // 123450 was rejected and 123451 accepted, the later intent must send 123451. The conversion can
  // still throw for an unknown policy, although the server has prepared the context by then.
  Z7AuthorizedLifecycleContext authorized{z7KeyAuthorityLifecycleContext(stepUp.result.context),
                                          authorization.challenge.challengeId(), authorization.authorizationSignature,
                                          stepUp.acceptedEmailOtp};
  co_return authorized;
}

QCoro::Task<void> ZelvaneZ7LifecycleApiBoundary::registerIntent(
    KeyAuthorityLifecyclePreSend preSend, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId, std::optional<Z7AuthorizedLifecycleContext> authorization,
    std::optional<std::string> evidenceSha256, std::optional<std::string> transitionRequestId) const {
  auto server = server_;
  // Compares the identity of the operation, owner, device and installation. Authority and release
  // generations, the digests, the policy and the confirmation time aren't part of this comparison.
  if (authorization) {
    const KeyAuthorityLifecycleContext& fresh = authorization->context;
    const KeyAuthorityLifecycleContext& sent = preSend.context;
    if (fresh.operationId != sent.operationId || fresh.idempotencyKey != sent.idempotencyKey ||
        fresh.ownerId != sent.ownerId || fresh.deviceId != sent.deviceId ||
        fresh.deviceGeneration != sent.deviceGeneration || fresh.clientInstallId != sent.clientInstallId) {
      throw FormatException("Z7 lifecycle intent does not match its fresh authorization context.");
    }
  }
  ZelvaneZ7LifecycleIntentRequest::Fields fields;
  fields.action = z7ApiLifecycleAction(preSend.action);
  // Signature, challenge id and code are set together or not at all; without an authorization the
  // request goes out with none of the three.
  if (authorization) {
    fields.authorizationSignature = authorization->authorizationSignature;
    fields.challengeId = authorization->challengeId;
    fields.emailOtp = authorization->acceptedEmailOtp;
  }
  // Digest and body both come from `preSend` as they are, so the intent describes the same body
  // the caller is about to send to the Key Authority. The digest isn't recomputed here.
  fields.bodySha256 = preSend.bodySha256;
  fields.evidenceSha256 = std::move(evidenceSha256);
  fields.operationId = preSend.context.operationId;
  fields.publicRequest = preSend.body;
  fields.transitionRequestId = std::move(transitionRequestId);
  ZelvaneZ7LifecycleIntentRequest request(std::move(fields));
  co_await server->registerZ7LifecycleIntent(std::move(request), std::move(sessionToken), std::move(stepUpAccessToken),
                                             std::move(userId));
}

QCoro::Task<ZelvaneZ7SagaTransition> ZelvaneZ7LifecycleApiBoundary::finalizeCandidate(
    KeyAuthorityLifecycleReceipt receipt, std::string sessionToken, std::string userId,
    std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
    std::optional<std::string> transitionRequestId) const {
  auto server = server_;
  ZelvaneZ7LifecycleReceiptEnvelope envelope = z7LifecycleReceiptEnvelope(receipt, std::move(transitionRequestId));
  // The operation id is sent twice, on its own and inside the envelope, and both come from the
  // same receipt, so they can't disagree. The envelope only reads the receipt, which leaves the id
  // intact for this call.
  co_return co_await server->finalizeZ7CandidateLifecycle(
      receipt.operationId, std::move(envelope), std::move(sessionToken), std::move(stepUpAccessToken),
      std::move(terminalRetryContextChallengeId), std::move(userId));
}

}  // namespace zelvane
