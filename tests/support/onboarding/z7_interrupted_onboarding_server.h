// The onboarding flow's app server with the calls that resume, hold,
// complete as expired or abandon an interrupted onboarding, agreeing with the
// fake Key Authority behind the flow:
//
//   - the resume answers the server's clock (`serverNow`, seconds) when set,
//     `sessionReplaced`, and the terminal readback of a hold;
//   - an intent to put the candidate on safety hold registered while the
//     operation is RESERVED holds it there (revision + 1, origin RESERVED,
//     "reserved_no_authority_receipt");
//   - a rebind answers the operation in its state and revision and clears
//     `sessionReplaced`;
//   - an expired completion is authorized for the held operation with a
//     server-authored Key Authority body, finalized with the Key Authority's
//     receipt as it came and read back unchanged;
//   - an abandonment is authorized for the operation at its revision with a
//     server-authored Key Authority body and finalized with the receipt; the
//     operation is then gone.
// Every body and binding is written here from literal member names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"

namespace zelvane::test {

// Extends the onboarding flow's scripted server so that an operation can stop partway and then be
// resumed, held, completed as expired or abandoned. The calls work on the inherited `operation`
// JSON, and the flags and stored JSON below add what it does not hold: whether the session was
// replaced, how a hold ended, the last completion and whether the operation was abandoned. Expired
// completion and abandonment each take two steps: the authorize call builds a body and keeps its
// binding, and the finalize call returns that binding with the receipt. A reservation comes first,
// because the later calls read fields it writes.
class Z7InterruptedOnboardingServer : public Z7OnboardingFlowServer, public Z7OnboardingAbandonmentApi {
 public:
  // The two ids differ only in the last digit, so a finalize call given the other flow's challenge
  // fails its comparison and answers 409.
  static constexpr char kExpiredChallenge[] = "7a000000-0000-4000-8000-0000000000d1";
  static constexpr char kAbandonChallenge[] = "7a000000-0000-4000-8000-0000000000d2";

  explicit Z7InterruptedOnboardingServer(const KeyAuthorityHarness& h) : Z7OnboardingFlowServer(h), h_(h) {}

  // A new reservation starts a new operation: nothing of the earlier one is
  // answered for it.
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string sessionToken,
                                                                     std::optional<std::string> stepUp,
                                                                     std::string userId) override {
    // The resume attaches a candidate whenever this text is non-empty, so leaving it would show
    // the earlier operation's wrapper under the new reservation.
    wrapperText.clear();
    terminal = nullptr;
    completion = nullptr;
    abandoned = false;
    sessionReplaced = false;
    // A test that wants its own server time has to set it after reserving, because each
    // reservation drops it.
    serverNow.reset();
    // Cleared before the base call, because the base parses the whole `operation` into a record
    // and would otherwise carry over the origin of an earlier hold.
    operation["safety_hold_from_state"] = nullptr;
    // The base writes the operation and its request body. Its returned record is dropped because
    // the body is stamped again below.
    co_await Z7OnboardingFlowServer::reserveZ7OwnerKeyOperation(request, sessionToken, stepUp, userId);
    // The body is valid for ten minutes from now, as the server's clock goes.
    Json body = reservedBody();
    // Read once, so that the two times are exactly 600 seconds apart: a clock at 1000 gives
    // issued_at 1000 and expires_at 1600.
    const std::int64_t now = h_.scheduler.clock().now().secondsSinceEpoch();
    body["issued_at"] = now;
    body["expires_at"] = now + 600;
    const Bytes bytes = bytesOf(writeJson(body));
    // Text and digest are both replaced from the same new bytes. Changing the times alone would
    // leave `body_sha256` describing the base's body.
    operation["key_authority_request"] =
        Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", z7FlowDigestOf(bytes)}};
    // Parsed again from `operation`, so the caller gets the newly stamped body and not the one the
    // base returned.
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(operation);
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string operationId,
                                                                             std::string sessionToken,
                                                                             std::optional<std::string> stepUp,
                                                                             std::string userId,
                                                                             bool includeFinalAdvance) override {
    // Checked before the base is asked, because `operation` still holds the abandoned operation's
    // fields and the base could answer from them.
    if (abandoned) {
      enter("resume");
      throw ZelvaneApiException(404, "operation_not_found", "/v1/resume");
    }
    ZelvaneZ7OwnerKeyOperationResume resume = co_await Z7OnboardingFlowServer::getZ7OwnerKeyOperationResume(
        operationId, sessionToken, stepUp, userId, includeFinalAdvance);
    // Without a test value, the time the base put in the resume stays as it is.
    if (serverNow) resume.serverNow = UtcInstant::fromSeconds(*serverNow);
    resume.resumeSessionReplaced = sessionReplaced;
    // Tested for null first, so the terminal parser runs only when a hold has been recorded.
    if (!terminal.is_null()) resume.safetyHoldTerminal = zelvaneZ7SafetyHoldTerminalReadbackFromJson(terminal);
    co_return resume;
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest request,
                                                                              std::string sessionToken,
                                                                              std::optional<std::string> stepUp,
                                                                              std::string userId) override {
    // The base registers the intent first and its registration is returned unchanged; the hold
    // below shows only in `operation` and in later resumes. The request is passed as a copy
    // because its action is read again afterwards.
    ZelvaneZ7LifecycleIntentRegistration registration =
        co_await ScriptedZ7CandidateServer::registerZ7LifecycleIntent(request, sessionToken, stepUp, userId);
    // Only a RESERVED operation is held at registration. Once the state is SAFETY_HOLD, a repeated
    // intent fails this test and does not raise the revision again.
    if (request.action() == ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold && operation["state"] == "RESERVED") {
      operation["state"] = "SAFETY_HOLD";
      operation["safety_hold_from_state"] = "RESERVED";
      // An operation reserved at revision 1 is held at revision 2, so a caller must resume to
      // learn the new number before a rebind or an abandonment, which both compare it.
      operation["revision"] = operation["revision"].get<std::int64_t>() + 1;
      terminal = Json{{"status", "reserved_no_authority_receipt"}};
    }
    co_return registration;
  }
  // A hold of a prepared candidate is answered with the Key Authority's
  // receipt attached.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUp, std::optional<std::string> keyAuthorityToken, std::string userId) override {
    // The origin comes from the receipt and not from `operation`, whose state may already read
    // SAFETY_HOLD once the base has finalized.
    const std::string from = envelope.receiptPayload().at("from_state").get<std::string>();
    ZelvaneZ7SagaTransition transition = co_await ScriptedZ7CandidateServer::finalizeZ7CandidateLifecycle(
        operationId, envelope, sessionToken, stepUp, keyAuthorityToken, userId);
    // Other lifecycle steps pass through here too. Only one that leaves the operation held records
    // an origin and a terminal.
    if (operation["state"] == "SAFETY_HOLD") {
      operation["safety_hold_from_state"] = from;
      terminal = Z7OperationFixtures::attachedReadback(from, 1);
    }
    co_return transition;
  }
  QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindZ7OnboardingOperationSession(std::int64_t expectedRevision,
                                                                                   std::string operationId, std::string,
                                                                                   std::optional<std::string>,
                                                                                   std::string) override {
    enter("rebind");
    // Both the id and the revision must match exactly. On a mismatch the call throws before the
    // flag is cleared, so the next resume still reports the replaced session.
    if (operationId != operation["operation_id"] || expectedRevision != operation["revision"]) {
      throw ZelvaneApiException(409, "Z7 onboarding session rebind is not available", "/v1/rebind");
    }
    // The revision is left alone, so a caller that rebinds at revision 2 can go on using 2 as its
    // expected revision.
    sessionReplaced = false;
    co_return ZelvaneZ7OnboardingSessionRebind::fromJson(Json{{"version", "z7-onboarding-session-rebind-v1"},
                                                              {"operation_id", operationId},
                                                              {"state", operation["state"]},
                                                              {"revision", operation["revision"]},
                                                              {"replayed", false}});
  }

  // ----- expired completion -----
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string, std::string, std::optional<std::string>,
                                               std::int64_t expectedRevision, std::string operationId, std::string,
                                               std::optional<std::string>, std::string userId) override {
    enter("expiredAuthorize");
    // The original expiry is known only inside the encoded reservation body, so that body is
    // decoded to copy it into the binding.
    const Json reserved = reservedBody();
    Json binding = Json::object();
    binding["owner_id"] = userId;
    binding["operation_id"] = operationId;
    // The operation id also serves as the terminal request id, so authorizing the same operation
    // again gives the same value.
    binding["terminal_request_id"] = operationId;
    binding["idempotency_key"] = operation["idempotency_key"];
    binding["device_id"] = operation["device_id"];
    binding["device_generation"] = operation["device_generation"];
    binding["client_install_id"] = operation["client_install_id"];
    // This digest ties the completion to the exact bytes of the reservation, as stamped by the
    // latest reserve call.
    binding["original_body_sha256"] = operation["key_authority_request"]["body_sha256"];
    binding["original_expires_at"] = reserved["expires_at"];
    binding["expected_revision"] = expectedRevision;
    binding["authorization_challenge_id"] = kExpiredChallenge;
    Json body = Json::object();
    body["version"] = "z7-key-authority-v1";
    body["action"] = "complete_expired_onboarding";
    body["binding"] = binding;
    // Serialized while the binding still lacks `terminal_body_sha256`, since a body cannot contain
    // its own digest.
    const Bytes bytes = bytesOf(writeJson(body));
    expiredBody = bytes;
    // Added only after the body has taken its copy of the binding. The binding returned to the
    // client therefore has one member more than the one inside the body.
    binding["terminal_body_sha256"] = z7FlowDigestOf(bytes);
    expiredBinding = binding;
    co_return Json{{"version", "z7-expired-onboarding-authorization-v1"},
                   {"binding", binding},
                   {"key_authority_request",
                    {{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", z7FlowDigestOf(bytes)}}}};
  }
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string challengeId, Json receipt, std::string,
                                              std::optional<std::string>, std::string) override {
    enter("expiredFinalize");
    // The challenge is compared before anything is stored, so a refused call leaves `completion`
    // as it was and a later read still gives the earlier answer.
    if (challengeId != kExpiredChallenge) throw ZelvaneApiException(409, "challenge_mismatch", "/v1/expired");
    // The answer is built once and kept, so the later read returns the same receipt and binding.
    // `operation` itself is not advanced: at revision 2 the head revision reported is 3, while a
    // resume still shows 2.
    completion = Json{{"version", "z7-expired-onboarding-completion-v1"},
                      {"state", "COMPLETED"},
                      {"binding", expiredBinding},
                      {"receipt", receipt},
                      {"head_revision", operation["revision"].get<std::int64_t>() + 1},
                      {"candidate_owner_key_id", reservation.at("candidate_owner_key_id")}};
    co_return Json(completion);  // a copy: QCoro moves from what it returns
  }
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string, std::string, std::optional<std::string>,
                                                    std::string) override {
    enter("expiredRead");
    // `completion` is null until a finalize succeeds, and becomes null again with the next
    // reservation.
    if (completion.is_null()) throw ZelvaneApiException(404, "completion_not_found", "/v1/expired");
    co_return Json(completion);  // a copy: QCoro moves from what it returns
  }

  // ----- abandonment -----
  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string, std::string, std::optional<std::string>, std::int64_t expectedRevision, std::string operationId,
      std::string, std::optional<std::string>, std::string userId) override {
    enter("abandonAuthorize");
    // An operation already abandoned is refused even at the right revision, as is a caller whose
    // revision is out of date, for example 1 after a hold moved it to 2.
    if (abandoned || operationId != operation["operation_id"] || expectedRevision != operation["revision"]) {
      throw ZelvaneApiException(409, "Z7 onboarding abandonment is not available", "/v1/abandon");
    }
    Json binding = Json::object();
    binding["owner_id"] = userId;
    binding["operation_id"] = operationId;
    binding["idempotency_key"] = operation["idempotency_key"];
    // The abandoned device and the acting device below are filled from the same fields: here the
    // installation that reserved the operation is also the one that abandons it.
    binding["abandoned_device_id"] = operation["device_id"];
    binding["abandoned_device_generation"] = operation["device_generation"];
    binding["abandoned_client_install_id"] = operation["client_install_id"];
    binding["original_body_sha256"] = operation["key_authority_request"]["body_sha256"];
    binding["device_id"] = operation["device_id"];
    binding["device_generation"] = operation["device_generation"];
    binding["client_install_id"] = operation["client_install_id"];
    binding["authorization_challenge_id"] = kAbandonChallenge;
    Json body = Json::object();
    body["version"] = "z7-key-authority-v1";
    body["action"] = "abandon_onboarding_candidate";
    body["binding"] = binding;
    body["step_up_policy"] = "mfa-aal2";
    body["email_confirmed_at"] = nullptr;
    const Bytes bytes = bytesOf(writeJson(body));
    // As with the expired completion, the digest joins the binding after the body was serialized,
    // so it is in the answer but not in the body.
    binding["abandonment_body_sha256"] = z7FlowDigestOf(bytes);
    abandonmentBinding = binding;
    co_return ZelvaneZ7OnboardingAbandonmentAuthorization::fromJson(
        Json{{"version", "z7-onboarding-abandonment-authorization-v1"},
             {"binding", binding},
             {"key_authority_request",
              {{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", z7FlowDigestOf(bytes)}}}});
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(std::string challengeId, Json receipt,
                                                                              std::string, std::optional<std::string>,
                                                                              std::string) override {
    enter("abandonFinalize");
    // A wrong challenge throws before `abandoned` is set, so the operation can still be resumed.
    if (challengeId != kAbandonChallenge) throw ZelvaneApiException(409, "challenge_mismatch", "/v1/abandon");
    // From here a resume answers 404 and a new authorization 409, until the next reservation
    // clears the flag.
    abandoned = true;
    abandonmentReceipt = receipt;
    // The outcome is taken from the Key Authority's receipt and not chosen here, so the answer and
    // the receipt it carries cannot disagree.
    const Json outcome = receipt.at("payload").at("outcome");
    co_return ZelvaneZ7OnboardingAbandonment::fromJson(
        Json{{"version", "z7-onboarding-abandonment-v1"},
             {"state", "ABANDONED"},
             {"operation_id", operation["operation_id"]},
             {"outcome", outcome},
             {"binding", abandonmentBinding},
             {"receipt", receipt},
             {"head_revision", operation["revision"].get<std::int64_t>() + 1},
             {"candidate_owner_key_id", reservation.at("candidate_owner_key_id")},
             {"replayed", false}});
  }

  // The reserve_candidate body the server authored for the operation.
  Json reservedBody() const {
    // Needs a `key_authority_request` in `operation`: this method is const, so the lookup cannot
    // create a missing member.
    const Bytes bytes = z7FlowDecoded(operation["key_authority_request"]["body_base64url"].get<std::string>());
    return parseJson(std::string(bytes.begin(), bytes.end()), "the reserved body is not JSON");
  }

  std::optional<std::int64_t> serverNow;
  bool sessionReplaced = false;
  // The resume's "safety_hold_terminal"; null while the operation is not held.
  Json terminal;
  // Written by the authorize call and read by the finalize call. It includes the body digest,
  // which `expiredBody` does not contain.
  Json expiredBinding;
  // The Key Authority body the expired completion was authorized with.
  Bytes expiredBody;
  Json completion;
  Json abandonmentBinding;
  Json abandonmentReceipt;
  bool abandoned = false;

 private:
  // The base's own reference is private, so this class keeps a second one. The harness must
  // outlive the server.
  const KeyAuthorityHarness& h_;
};

}  // namespace zelvane::test
