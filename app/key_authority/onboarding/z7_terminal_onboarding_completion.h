// The two Key Authority conversations that end a held first onboarding, and
// the narrow mount they run on:
//  - the replay of a pending hold: the device authorizes afresh, sends the
//    registered put_candidate_on_safety_hold bytes again as a terminal retry
//    and has the receipt finalized at the app server;
//  - the completion of an expired onboarding: the app server authorizes it,
//    the device forwards the server-authored request to the Key Authority,
//    hands the receipt back and reads the result back.
// The ordinary mount refuses an account in SAFETY_HOLD; the terminal mount
// accepts exactly an account whose only protected state is a held first
// onboarding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/key_authority/z7_lifecycle_api_boundary.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

inline constexpr char kZ7TerminalHoldAuthorityUnavailable[] =
    "Z7 terminal onboarding SAFETY_HOLD authority is unavailable.";
inline constexpr char kZ7TerminalRetrySessionKeyRequired[] =
    "Z7 terminal retry requires the active session-bound Z2 signing key.";
inline constexpr char kZ7TerminalRetryRequiresExactSession[] =
    "Z7 terminal retry requires the current exact Z2 session.";
inline constexpr char kZ7FreshTerminalAuthorizationMismatch[] =
    "Fresh Z7 terminal authorization does not match the pending request.";
inline constexpr char kZ7TerminalRetryReceiptMismatch[] =
    "Z7 terminal retry receipt does not match the pending operation.";
inline constexpr char kZ7TerminalRetryTimestampInvalid[] = "Z7 terminal retry receipt timestamp is invalid.";
inline constexpr char kZ7TerminalAuthorizationInvalid[] = "Terminal authorization response is invalid.";
inline constexpr char kZ7TerminalAuthorizationDiffers[] =
    "Terminal authorization differs from the immutable held operation.";
inline constexpr char kZ7TerminalReceiptNotCommitted[] =
    "Zelvane did not commit the exact Key Authority terminal receipt.";
inline constexpr char kZ7TerminalFinalReadbackChanged[] = "Terminal final readback changed.";

// ZelvaneApiConfigurationException "Z7 terminal onboarding SAFETY_HOLD
// authority is unavailable." unless the readback shows a ready protocol, an
// account in SAFETY_HOLD without legacy material, generation 0 without a
// current owner key, and an active onboarding in SAFETY_HOLD at revision >= 1.
void requireZ7TerminalOnboardingHoldAuthority(const ZelvaneZ7RuntimeReadback& readback);

// The terminal mount's checks in order: the held-onboarding authority, then
// those every mount makes (receipt pin, session-bound device key, endpoint);
// the device-key refusal reads "Z7 terminal retry requires the active
// session-bound Z2 signing key.".
QCoro::Task<Z7KeyAuthorityMountPreconditions> requireZ7TerminalCompletionMountPreconditions(
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    std::shared_ptr<DeviceSigningKeyStore> signingKeyStore, Z7ReceiptVerificationPins pins, std::string endpoint);

// FormatException "Fresh Z7 terminal authorization does not match the
// pending request." unless the pending context is the user's and the fresh
// one names the same operation, device, installation, generations and
// digests. Step-up policy and e-mail time may differ.
void requireZ7TerminalRetryContextMatch(const KeyAuthorityLifecycleContext& fresh,
                                        const KeyAuthorityLifecycleContext& pending, std::string_view userId);

// FormatException "Z7 terminal retry receipt does not match the pending
// operation." unless the receipt is the user's put_candidate_on_safety_hold
// of the pending operation, in SAFETY_HOLD.
void requireZ7TerminalRetryReceipt(const KeyAuthorityLifecycleReceipt& receipt,
                                   const KeyAuthorityLifecycleContext& pending, std::string_view userId);

// The payload's "committed_at": an ISO-8601 date and time with "Z" or a
// numeric offset, taken as UTC. FormatException "Z7 terminal retry receipt
// timestamp is invalid." for a missing member, another type, an unparseable
// text or one without zone designator.
UtcInstant z7TerminalRetryCommittedAt(const Json& receiptPayload);

// The result of a replay, from the pending request and its receipt.
Z7TerminalOnboardingSafetyHoldCompletionResult z7TerminalOnboardingSafetyHoldCompletionResult(
    std::string transitionRequestId, const KeyAuthorityPendingSafetyHoldReplayRequest& request,
    const KeyAuthorityLifecycleReceipt& receipt);

// The app server's authorization of an expired-onboarding completion,
// checked against the held operation.
struct Z7ExpiredOnboardingAuthorization {
  Json binding;
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;
};

// FormatException "Terminal authorization response is invalid." for an
// answer that is not exactly {"version", "binding", "key_authority_request"}
// of version "z7-expired-onboarding-authorization-v1" with two objects;
// "Terminal authorization differs from the immutable held operation." for a
// binding of other than twelve members or one that does not describe the
// held operation; the canonical request's own refusals.
Z7ExpiredOnboardingAuthorization requireZ7ExpiredOnboardingAuthorization(const Json& answer,
                                                                         const ZelvaneZ7OwnerKeyOperation& operation,
                                                                         std::string_view userId);

// The finalize answer must fit the operation and carry exactly the Key
// Authority's receipt ("Zelvane did not commit the exact Key Authority
// terminal receipt.").
void requireZ7ExpiredOnboardingCommitted(const ZelvaneZ7ExpiredOnboardingCompletion& finalized,
                                         const Json& keyAuthorityReceipt, const std::string& candidateOwnerKeyId,
                                         const ZelvaneZ7OwnerKeyOperation& operation, const std::string& userId);

// The read-back completion must fit the operation and repeat the finalize
// answer's binding, receipt and head revision ("Terminal final readback
// changed.").
void requireZ7ExpiredOnboardingReadback(const ZelvaneZ7ExpiredOnboardingCompletion& readback,
                                        const ZelvaneZ7ExpiredOnboardingCompletion& finalized,
                                        const std::string& candidateOwnerKeyId,
                                        const ZelvaneZ7OwnerKeyOperation& operation, const std::string& userId);

class KeyAuthorityClient;

// The Key Authority call of a replay: the registered bytes sent again as a
// terminal retry under the fresh context's challenge, answered with the
// verified lifecycle receipt.
class Z7TerminalRetrySender {
 public:
  virtual ~Z7TerminalRetrySender() = default;
  virtual QCoro::Task<KeyAuthorityLifecycleReceipt> replayPendingOnboardingSafetyHold(
      std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
      std::string freshContextChallengeId) = 0;
};

// The sender over a mount's Key Authority client, which it shares.
std::shared_ptr<Z7TerminalRetrySender> createZ7TerminalRetrySender(std::shared_ptr<KeyAuthorityClient> client);

class Z7TerminalOnboardingSafetyHoldCompletion {
 public:
  Z7TerminalOnboardingSafetyHoldCompletion(std::shared_ptr<ZelvaneZ7LifecycleApiBoundary> boundary,
                                           std::shared_ptr<Z7TerminalRetrySender> sender)
      : boundary_(std::move(boundary)), sender_(std::move(sender)) {}

  // Replays a pending hold: a fresh "prefer" authorization for
  // put_candidate_on_safety_hold that must name the pending request, the
  // registered bytes sent again with the step-up token as bearer, the
  // receipt checked and finalized at the app server under the fresh
  // challenge. FormatException "transitionRequestId must be a canonical UUID
  // v4." before anything else for another id.
  QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> completePending(
      Z7PendingHoldCompletionRequest request) const;

 private:
  std::shared_ptr<ZelvaneZ7LifecycleApiBoundary> boundary_;
  std::shared_ptr<Z7TerminalRetrySender> sender_;
};

class ZelvaneApiClient;

// The app server's three calls of an expired-onboarding completion; each
// answers the server's JSON object as it came.
class Z7ExpiredOnboardingServer {
 public:
  virtual ~Z7ExpiredOnboardingServer() = default;
  virtual QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                                       std::optional<std::string> emailOtp,
                                                       std::int64_t expectedRevision, std::string operationId,
                                                       std::string sessionToken,
                                                       std::optional<std::string> stepUpAccessToken,
                                                       std::string userId) = 0;
  virtual QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                                      std::string sessionToken,
                                                      std::optional<std::string> stepUpAccessToken,
                                                      std::string userId) = 0;
  virtual QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                            std::optional<std::string> stepUpAccessToken,
                                                            std::string userId) = 0;
};

// The calls over the app's API client, which it shares.
std::shared_ptr<Z7ExpiredOnboardingServer> createZ7ExpiredOnboardingServer(
    std::shared_ptr<const ZelvaneApiClient> client);

// The Key Authority's side: the server-authored complete_expired_onboarding
// request forwarded, answered with the terminal receipt (not verified here).
class Z7ExpiredOnboardingKeyAuthority {
 public:
  virtual ~Z7ExpiredOnboardingKeyAuthority() = default;
  virtual QCoro::Task<Json> completeExpiredOnboardingCanonical(std::string bearerToken, Json terminalContext,
                                                               Bytes body, std::string bodySha256) = 0;
};

std::shared_ptr<Z7ExpiredOnboardingKeyAuthority> createZ7ExpiredOnboardingKeyAuthority(
    std::shared_ptr<KeyAuthorityClient> client);

class Z7ExpiredOnboardingCompletion {
 public:
  Z7ExpiredOnboardingCompletion(std::shared_ptr<ZelvaneZ7LifecycleApiBoundary> boundary,
                                std::shared_ptr<Z7ExpiredOnboardingServer> server,
                                std::shared_ptr<Z7ExpiredOnboardingKeyAuthority> keyAuthority)
      : boundary_(std::move(boundary)), server_(std::move(server)), keyAuthority_(std::move(keyAuthority)) {}

  // Authorizes the completion at the app server ("prefer" chain, lifecycle
  // scope, inside the e-mail step-up), checks the authorization against the
  // held operation, forwards the Key Authority request, hands the receipt
  // back, and gives the completion read back; see the checks above for the
  // refusals.
  QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> complete(Z7ExpiredCompletionRequest request) const;

 private:
  std::shared_ptr<ZelvaneZ7LifecycleApiBoundary> boundary_;
  std::shared_ptr<Z7ExpiredOnboardingServer> server_;
  std::shared_ptr<Z7ExpiredOnboardingKeyAuthority> keyAuthority_;
};

// One terminal completion mount: both conversations over one runtime, which
// the handle owns. The caller disposes it once after the work, on success
// and on failure.
class MountedZ7TerminalOnboardingSafetyHoldCompletion {
 public:
  MountedZ7TerminalOnboardingSafetyHoldCompletion(std::shared_ptr<Z7TerminalOnboardingSafetyHoldCompletion> terminal,
                                                  std::shared_ptr<Z7ExpiredOnboardingCompletion> expired,
                                                  std::shared_ptr<KeyAuthorityRuntime> runtime)
      : terminal_(std::move(terminal)), expired_(std::move(expired)), runtime_(std::move(runtime)) {}

  const std::shared_ptr<Z7TerminalOnboardingSafetyHoldCompletion>& terminalCompletion() const { return terminal_; }
  const std::shared_ptr<Z7ExpiredOnboardingCompletion>& expiredCompletion() const { return expired_; }
  const std::shared_ptr<KeyAuthorityRuntime>& runtime() const { return runtime_; }

  // Disposes the runtime (a second call does nothing more).
  void dispose() { runtime_->dispose(); }

 private:
  std::shared_ptr<Z7TerminalOnboardingSafetyHoldCompletion> terminal_;
  std::shared_ptr<Z7ExpiredOnboardingCompletion> expired_;
  std::shared_ptr<KeyAuthorityRuntime> runtime_;
};

// The terminal mount: its preconditions (above), then one runtime over a new
// native bridge, the Key Authority client over a new transport, the
// lifecycle boundary over the services' app server, and both completions.
// A failure after the runtime exists disposes it before it passes on.
QCoro::Task<std::shared_ptr<MountedZ7TerminalOnboardingSafetyHoldCompletion>>
mountZ7TerminalOnboardingSafetyHoldCompletion(Z7KeyAuthorityMountServices services,
                                              std::shared_ptr<Z7ExpiredOnboardingServer> expiredOnboardingServer,
                                              ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session);

}  // namespace zelvane
