// A base for scripted app servers of the owner-key saga's tests: every call
// of the Key Authority callbacks' server port fails with StateError
// "unused"; a test overrides the calls its scenario makes.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane::test {

// The overrides have no co_await or co_return, so they are plain functions rather than coroutines:
// the StateError leaves the call itself, before a task exists. In the scripted subclass the bodies
// are coroutines, and a failure reaches the caller when it awaits the task.
class UnusedZ7AppServer : public Z7KeyAuthorityAppServer {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain>, std::string, std::optional<std::string>, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string, std::string, std::optional<DeviceEnrollmentTicket>, std::optional<std::string>,
      std::string, std::string, std::optional<std::string>, std::optional<Json>, std::string,
      std::optional<std::string>, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string, std::string, std::string,
                                                                        std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string, std::optional<std::string>,
                                                  DeviceEnrollmentTicket, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest,
                                                                              std::string, std::optional<std::string>,
                                                                              std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(std::string, ZelvaneZ7LifecycleReceiptEnvelope,
                                                                    std::string, std::optional<std::string>,
                                                                    std::optional<std::string>, std::string) override {
    throw StateError("unused");
  }
};

// The app server of one owner-key candidate, scripted for the callbacks'
// lifecycle steps and the candidate commit. It holds the server operation of
// the Key Authority harness's operation (onboarding, generation 0 -> 1,
// RESERVED until a test sets another state) and moves it to the state each
// finalized receipt reports; it records every call by route name, with the
// Key Authority's post count at that moment, and answers each route from its
// own literal members. A failure queued for a route is thrown by its next
// call instead of the answer. Each step's lifecycle context carries an
// idempotency key of its own state (the fake Key Authority answers a key it
// saw with another body as a conflict); the final step's is the operation's,
// which the committed receipt and the acknowledgement name.
class ScriptedZ7CandidateServer : public UnusedZ7AppServer {
 public:
  static constexpr char kAckChallenge[] = "7a000000-0000-4000-8000-0000000000c1";
  // Only the default of the factorReference member; a test that assigns another value there
  // changes what the acknowledgement binds, not this constant.
  static constexpr char kFactorReference[] = "7a000000-0000-4000-8000-0000000000f1";

  // Keeps a reference to the fake Key Authority, which must outlive this server because each
  // recorded call reads its posts. The fixture operation gets the harness's ids here, so that
  // answers built from `operation` and answers built from the kKa constants name the same
  // operation and device.
  explicit ScriptedZ7CandidateServer(const FakeKeyAuthority& keyAuthority) : keyAuthority_(keyAuthority) {
    operation = Z7OperationFixtures::operation();
    operation["operation_id"] = kKaOperationId;
    operation["idempotency_key"] = kKaIdempotencyKey;
    operation["device_id"] = kKaDeviceId;
    operation["device_generation"] = kKaDeviceGeneration;
    operation["client_install_id"] = kKaInstallId;
  }

  // The post count places a call among the Key Authority's posts: a "finalize" with
  // keyAuthorityPosts 2 was entered after the second post and before a third.
  struct Call {
    std::string route;
    std::size_t keyAuthorityPosts = 0;
  };
  // Names stand in call order with repeats kept. A call that ended in a queued failure is listed
  // too, since it is recorded before the failure is thrown.
  std::vector<std::string> routes() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.route);
    return names;
  }
  // Failures queue up per route, first in, first out: after two calls for "read" the next two
  // reads throw and the third answers. The name must equal the one the route passes to enter,
  // otherwise the failure stays queued; the pointer must not be null, as it is rethrown as is.
  void failNext(const std::string& route, std::exception_ptr failure) { failures[route].push_back(failure); }
  // Sets both members together so that a hold names its origin and any other state has a null one.
  // The revision is left alone; the finalize routes raise it themselves. A test that needs a hold
  // from another origin sets safety_hold_from_state after this call.
  void setState(const std::string& state) {
    operation["state"] = state;
    operation["safety_hold_from_state"] = state == "SAFETY_HOLD" ? Json("KA_CANDIDATE_PREPARED") : Json(nullptr);
  }

  // The one server-side record the routes share: finalizes change it, and the context, read,
  // resume and acknowledgement answers are built from its value at that moment. Tests may edit it
  // directly between calls.
  Json operation;
  std::vector<Call> calls;
  std::map<std::string, std::deque<std::exception_ptr>> failures;
  // One entry for each challenge that got past enter, with an absent chain kept as nullopt, so
  // positions match the answered challenges. The request lists below are filled after enter as
  // well and can therefore be shorter than the matching entries in `calls`.
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  std::vector<Json> contextRequests;
  std::vector<Json> intents;
  std::vector<Json> finalizes;
  // The acknowledgement finalize's committed receipt and acknowledgement receipt.
  std::vector<std::pair<Json, Json>> acknowledgementFinalizes;
  // Changes the binding of the next acknowledgement authorizations before the body is written.
  std::function<void(Json&)> tamperAcknowledgementBinding;
  // The operation the acknowledgement finalize names; the operation's own when empty.
  std::string acknowledgedOperationId;
  // The candidate's factor reference, which the acknowledgement binds.
  std::string factorReference = kFactorReference;
  // Finalized receipts move the operation to their to-state unless false.
  bool moveOnFinalize = true;
  // Every operation readback as answered.
  std::vector<Json> reads;
  std::vector<Json> shareARegistrations;
  // The receipt's ciphertext digest; the digest of the registration's ciphertext when empty.
  std::string shareACiphertextSha256;
  // Reported by the resume route only when the caller asks for the final advance.
  bool finalAdvanceRegistered = false;
  // The current owner-key material the server answers with ("material").
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> currentMaterial;
  // Called with each route's name as it is entered.
  std::function<void(const std::string&)> onCall;

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string userId) override {
    // Entering comes before recording and answering, so a queued failure leaves an entry in
    // `calls` but none in `chains`, and the operation is untouched.
    enter("challenge");
    chains.push_back(chain);
    DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }
  // A fixed 64-byte value whatever the challenge. This call does not go through enter: it adds
  // nothing to `calls`, does not reach onCall and cannot be failed with failNext.
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override {
    enter("context");
    contextRequests.push_back(request.toJson());
    ZelvaneZ7LifecycleContext c;
    c.operationId = operation["operation_id"].get<std::string>();
    const std::string state = operation["state"].get<std::string>();
    // The key depends only on the current state, so a step repeated before its receipt moves the
    // operation gets the same key again. From HETZNER_ACTIVATED it is the operation's own key, the
    // one the acknowledgement authorization also puts in its binding.
    c.idempotencyKey =
        state == "HETZNER_ACTIVATED" ? operation["idempotency_key"].get<std::string>() : stepIdempotencyKey(state);
    c.ownerId = kKaOwnerId;
    c.deviceId = kKaDeviceId;
    c.deviceGeneration = kKaDeviceGeneration;
    c.clientInstallId = kKaInstallId;
    // Taken from the operation rather than a constant, so a test that changes current_generation
    // sees it in the next context.
    c.authorityGeneration = operation["current_generation"].get<std::int64_t>();
    c.releaseGeneration = 0;
    c.z7IntentSha256 = kaDigest("intent");
    c.authorityBindingSha256 = kaDigest("binding");
    c.stepUpPolicy = "mfa-aal2";
    // Action and challenge id are echoed from the request, so the answer always belongs to the
    // step that asked.
    co_return ZelvaneZ7PreparedLifecycleContext{request.action(), c, request.challengeId()};
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest request,
                                                                              std::string, std::optional<std::string>,
                                                                              std::string) override {
    enter("intent");
    intents.push_back(request.toJson());
    co_return ZelvaneZ7LifecycleIntentRegistration{request.operationId(), request.action()};
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(std::string operationId,
                                                                    ZelvaneZ7LifecycleReceiptEnvelope envelope,
                                                                    std::string, std::optional<std::string>,
                                                                    std::optional<std::string>, std::string) override {
    enter("finalize");
    finalizes.push_back(envelope.toJson(true));
    // The target state comes from the receipt, not from a table of allowed steps; this server
    // accepts a move from any state to any other.
    const std::string to = envelope.receiptPayload().at("to_state").get<std::string>();
    // With moveOnFinalize false the answer still reports the receipt's state and the revision
    // still grows. From RESERVED at revision 1, a receipt to KA_CANDIDATE_PREPARED is answered
    // with that state at revision 2, while the next read shows RESERVED at revision 2.
    if (moveOnFinalize) setState(to);
    operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
    Json transition = Json::object();
    transition["operation_id"] = operationId;
    transition["state"] = to;
    transition["revision"] = operation["revision"];
    transition["replayed"] = false;
    co_return ZelvaneZ7SagaTransition::fromJson(transition);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string, std::string, std::string) override {
    enter("read");
    // Stores a copy, so later moves of the operation do not alter earlier readbacks.
    reads.push_back(operation);
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
  }
  QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> registerZ7OwnerRecoveryShareA(
      std::optional<std::string>, ZelvaneZ7OwnerRecoveryShareARegistration registration, std::string,
      std::optional<std::string>, std::string) override {
    enter("shareA");
    shareARegistrations.push_back(registration.toJson());
    std::string digest = shareACiphertextSha256;
    if (digest.empty()) {
      // The digest covers the decoded ciphertext bytes, not their base64url text. Text that does
      // not decode canonically is hashed as empty bytes instead of failing the route. A test sets
      // shareACiphertextSha256 to answer with a digest that differs from the registration's.
      const std::optional<Bytes> ciphertext =
          base64UrlDecodeCanonical(registration.fields().timeLockCiphertextBase64Url);
      digest = base64UrlEncodeUnpadded(sha256(ciphertext.value_or(Bytes{})));
    }
    Json receipt = Json::object();
    receipt["registration_id"] = registration.registrationId();
    receipt["authority_generation"] = registration.authorityGeneration();
    receipt["ciphertext_sha256"] = digest;
    receipt["replayed"] = false;
    co_return ZelvaneZ7OwnerRecoveryShareAReceipt::fromJson(receipt);
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    enter("material");
    // Thrown after the call is recorded, and with its own message, so a test can tell unset
    // material from a route that is not scripted.
    if (!currentMaterial) throw StateError("no current material");
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(*currentMaterial);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool includeFinalAdvance) override {
    enter("resume");
    // A bare resume: the current operation with its optional parts empty and the harness's start
    // time as the server's clock.
    ZelvaneZ7OwnerKeyOperationResume resume{ZelvaneZ7OwnerKeyOperation::fromJson(operation),
                                            std::nullopt,
                                            false,
                                            std::nullopt,
                                            UtcInstant::fromSeconds(kKaStart),
                                            std::nullopt};
    // Left empty when the caller did not ask, which keeps "not asked" distinct from an explicit
    // false.
    if (includeFinalAdvance) resume.finalAdvanceRegistered = finalAdvanceRegistered;
    co_return resume;
  }
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization> authorizeZ7OnboardingCommitAcknowledgement(
      std::string, std::string, std::optional<std::string>, std::string, std::string, std::optional<std::string>,
      std::string) override {
    enter("ackAuthorize");
    Json binding = Json::object();
    binding["owner_id"] = kKaOwnerId;
    binding["operation_id"] = operation["operation_id"];
    binding["idempotency_key"] = operation["idempotency_key"];
    binding["device_id"] = kKaDeviceId;
    binding["device_generation"] = kKaDeviceGeneration;
    binding["client_install_id"] = kKaInstallId;
    binding["authority_generation"] = 0;
    binding["factor_reference"] = factorReference;
    binding["authorization_challenge_id"] = kAckChallenge;
    // Runs before the binding is copied into the body, so a changed member appears in the body and
    // in the outer binding alike, and the body digest still matches. It applies to each
    // authorization while it is set.
    if (tamperAcknowledgementBinding) tamperAcknowledgementBinding(binding);
    Json body = Json::object();
    body["version"] = "z7-key-authority-v1";
    body["action"] = "acknowledge_onboarding_commit";
    body["binding"] = binding;
    body["step_up_policy"] = "mfa-aal2";
    body["email_confirmed_at"] = nullptr;
    // Serialized once; the digest and the base64url text both come from these bytes, so they
    // cannot disagree.
    const Bytes bytes = bytesOf(writeJson(body));
    const std::string digest = base64UrlEncodeUnpadded(sha256(bytes));
    // Added only after the body is written, because a body cannot contain its own digest.
    // Untampered, the binding inside the body has nine members and the outer one ten.
    binding["acknowledgement_body_sha256"] = digest;
    Json authorization = Json::object();
    authorization["version"] = "z7-onboarding-commit-acknowledgement-authorization-v1";
    authorization["binding"] = binding;
    authorization["key_authority_request"] =
        Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", digest}};
    co_return ZelvaneZ7OnboardingCommitAcknowledgementAuthorization::fromJson(authorization);
  }
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeZ7OnboardingCommitAcknowledgement(
      std::string, Json committedReceipt, Json receipt, std::string, std::optional<std::string>, std::string) override {
    enter("ackFinalize");
    acknowledgementFinalizes.emplace_back(committedReceipt, receipt);
    // Moves to COMMITTED whatever moveOnFinalize says, and without comparing the two receipts,
    // which are only recorded for the test to check.
    setState("COMMITTED");
    operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
    Json answer = Json::object();
    answer["version"] = "z7-onboarding-commit-acknowledgement-v1";
    // Changes only the id in the answer; the operation keeps its own, so later reads still name
    // it.
    answer["operation_id"] =
        acknowledgedOperationId.empty() ? operation["operation_id"] : Json(acknowledgedOperationId);
    answer["state"] = "COMMITTED";
    answer["revision"] = operation["revision"];
    answer["replayed"] = false;
    co_return ZelvaneZ7OnboardingCommitAcknowledgement::fromJson(answer);
  }

 protected:
  // Records the call and throws the route's next queued failure.
  void enter(const std::string& route) {
    calls.push_back({route, keyAuthority_.posts().size()});
    // Runs before the failure lookup and before the answer is built, so the callback can queue a
    // failure for this very call or change the operation that the answer will show.
    if (onCall) onCall(route);
    auto it = failures.find(route);
    // Both tests are needed: a route whose failures are used up keeps an empty queue in the map.
    if (it == failures.end() || it->second.empty()) return;
    // Copied out before the pop, which destroys the queued element; popping before the throw makes
    // each failure count once, so a retry gets the next one or the answer.
    std::exception_ptr failure = it->second.front();
    it->second.pop_front();
    std::rethrow_exception(failure);
  }

 private:
  // The position in the list becomes the last character: RESERVED gives a key ending in b0,
  // KA_ACTIVATED one ending in b5. States not listed, such as SAFETY_HOLD, share the key ending in
  // bf.
  static std::string stepIdempotencyKey(const std::string& state) {
    static const char* const kStates[] = {
        "RESERVED",       "KA_CANDIDATE_PREPARED", "HETZNER_CANDIDATE_VERIFIED", "AUTH_COMMIT_REQUIRED",
        "AUTH_COMMITTED", "KA_ACTIVATED"};
    // The bound must equal the length of kStates. Positions must stay single digits, or the key
    // grows by a character and loses its UUID length.
    for (int i = 0; i < 6; ++i) {
      if (state == kStates[i]) return "7a000000-0000-4000-8000-0000000000b" + std::to_string(i);
    }
    return "7a000000-0000-4000-8000-0000000000bf";
  }
  const FakeKeyAuthority& keyAuthority_;
};

}  // namespace zelvane::test
