// The compact trace of one authentication attempt at a time. Each traced step
// writes one line "ZELVANE_AUTH_FLOW " followed by a JSON object naming the
// stage, its outcome and a few classified facts: member names, an HTTP status
// and a flag, never a token, an id, an address or a message text.
//
// One observation is current at a time (a process-wide slot); each may write
// at most 64 lines, and a step holding an observation that is no longer
// current writes nothing. Nothing here ever throws to its caller. Everything
// runs on the UI thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {

// The application root's failure for work whose authentication attempt has
// been replaced (sign-out, background purge, a new sign-in). It has no fields.
class ZelvaneAuthenticationAttemptInvalidatedException : public ZelvaneException {
 public:
  ZelvaneAuthenticationAttemptInvalidatedException()
      : ZelvaneException("ZelvaneAuthenticationAttemptInvalidatedException") {}
};

// The line carries each member's name exactly as written here.
enum class ZelvaneAuthFlowStage {
  // sign-in
  login,
  awaitOriginalError,
  emailDialog,
  emailResolver,
  challengeSignature,
  z2BootstrapPost,
  // app and platform events
  lifecycle,
  backgroundPurge,
  nativeAuthenticationInvalidation,
  nativeSecurityInvalidation,
  // device pairing
  pairingCompletion,
  pairingOnPaired,
  pairingRouteScrub,
  pairingVaultPassword,
  pairingVaultUnlock,
  pairingAuthorityMount,
  pairingAuthorityReadback,
  pairingKeyAuthorityCompletion,
  pairingTicketStage,
  // Key Authority requests
  z7ChallengeProof,
  z7ChallengePost,
  z7OperationProof,
  z7OperationPost,
  z7FactorProof,
  z7FactorPost,
  // sealed-factor reservation
  z7ReserveSigning,
  z7ReserveSend,
  z7ReserveParse,
  z7ReserveBinding,
  z7ReserveValidation,
  // candidate completion
  z7CompletionSigning,
  z7CompletionSend,
  z7CompletionValidation,
  // recipient key and sealed-factor opening
  z7RecipientReadKey,
  z7RecipientOpen,
  z7RecipientEnvelopeDecode,
  z7RecipientExpiry,
  z7RecipientBinding,
  z7RecipientEcdh,
  z7RecipientHkdf,
  z7RecipientAad,
  z7RecipientGcm,
  z7RecipientPlaintextValidation,
  // owner-key wrapper and journal
  z7WrapperPrepare,
  z7JournalPersist,
  // time-locked share A
  z7ShareAPrepare,
  z7ShareADrand,
  z7ShareAFfiOpen,
  z7ShareAEncrypt,
  z7ShareADecode,
};

enum class ZelvaneAuthFlowOutcome {
  start,
  ready,
  sent,
  response,
  success,
  failure,
  finished,
  cancelled,
  supplied,
  changed,
  staleSession,
  authorizationRequired,
  missingMaterials,
};

enum class ZelvaneAuthFlowErrorCategory {
  api,
  authentication,
  configuration,
  format,
  invalidated,
  other,
  platform,
  protocol,
  state,
  superseded,
  timeout,
  transport,
};

enum class ZelvaneAuthFlowZ2RequestFamily { deviceChallenge, deviceRegistration, sessionChallenge, sessionIssue };

enum class ZelvaneAuthFlowZ2Purpose {
  registerInitial,
  pairDevice,
  rebind,
  registerRecovery,
  issueSession,
  passwordRekey,
  keyAuthority,
  unknown,
};

enum class ZelvaneAuthFlowZ2ErrorCode {
  forbidden,
  mfaRequired,
  emailConfirmationRejected,
  emailConfirmationLocked,
  level2RecoveryRequired,
  accountClosureInProgress,
  unknown,
};

enum class ZelvaneAuthFlowEmailOtpFailure { unavailable, cancelled, invalid, expired, attemptsExhausted };

enum class ZelvaneAuthFlowDialogExit { submitAction, cancelAction, routeClosed };

enum class ZelvaneAuthFlowLifecycle { resumed, inactive, hidden, paused, detached };

// The member names as the line writes them.
std::string_view authFlowName(ZelvaneAuthFlowStage stage);
std::string_view authFlowName(ZelvaneAuthFlowOutcome outcome);
std::string_view authFlowName(ZelvaneAuthFlowErrorCategory category);
std::string_view authFlowName(ZelvaneAuthFlowZ2RequestFamily family);
std::string_view authFlowName(ZelvaneAuthFlowZ2Purpose purpose);
std::string_view authFlowName(ZelvaneAuthFlowZ2ErrorCode code);
std::string_view authFlowName(ZelvaneAuthFlowEmailOtpFailure failure);
std::string_view authFlowName(ZelvaneAuthFlowDialogExit exit);
std::string_view authFlowName(ZelvaneAuthFlowLifecycle lifecycle);

// The member with exactly that name, or none.
std::optional<ZelvaneAuthFlowStage> zelvaneAuthFlowStageFromName(std::string_view name);
std::optional<ZelvaneAuthFlowOutcome> zelvaneAuthFlowOutcomeFromName(std::string_view name);

class ZelvanePairingObservationOwner;

// One observed attempt: its remaining line budget and, for a pairing flow,
// the owner that began it.
class ZelvaneAuthFlowObservation {
 public:
  static constexpr int initialLineBudget = 64;

  int remainingLines() const { return remainingLines_; }
  ZelvanePairingObservationOwner* pairingOwner() const { return pairingOwner_; }

 private:
  friend struct ZelvaneAuthFlowObservationAccess;
  ZelvaneAuthFlowObservation() = default;

  int remainingLines_ = initialLineBudget;
  ZelvanePairingObservationOwner* pairingOwner_ = nullptr;
};

using ZelvaneAuthFlowObservationPtr = std::shared_ptr<ZelvaneAuthFlowObservation>;

// A new observation with a budget of 64 lines; it becomes the current one,
// replacing any other.
ZelvaneAuthFlowObservationPtr beginZelvaneAuthFlowObservation();
// The current observation, or none.
ZelvaneAuthFlowObservationPtr currentZelvaneAuthFlowObservation();
// Clears the current slot when it still holds `observation`; nothing otherwise.
void endZelvaneAuthFlowObservation(const ZelvaneAuthFlowObservationPtr& observation);

// The optional keys of a line; each is written only when set. Callers name
// the ones they give: {.httpStatus = 403, .requestFamily = ...}.
struct ZelvaneAuthFlowDiagnosticDetails {
  std::optional<ZelvaneAuthFlowErrorCategory> errorCategory = std::nullopt;
  std::optional<std::int64_t> httpStatus = std::nullopt;  // written only from 100 to 599
  std::optional<bool> generationChanged = std::nullopt;
  std::optional<ZelvaneAuthFlowLifecycle> lifecycle = std::nullopt;
  std::optional<ZelvaneAuthFlowZ2RequestFamily> requestFamily = std::nullopt;
  std::optional<ZelvaneAuthFlowZ2Purpose> purpose = std::nullopt;
  std::optional<ZelvaneAuthFlowZ2ErrorCode> errorCode = std::nullopt;
  std::optional<ZelvaneAuthFlowEmailOtpFailure> emailOtpFailure = std::nullopt;
  std::optional<ZelvaneAuthFlowDialogExit> dialogExit = std::nullopt;
};

// Writes one line for `observation` when it is the current one and has budget
// left (the line counts even when writing it fails). Never fails.
void emitZelvaneAuthFlowDiagnostic(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneAuthFlowOutcome outcome,
                                   ZelvaneAuthFlowStage stage,
                                   const ZelvaneAuthFlowDiagnosticDetails& details = {}) noexcept;

// Where the lines go: by default the app's debug output (qInfo), one whole
// line per call. Tests install their own writer; an empty one restores the
// default. Answers the writer it replaces.
using ZelvaneAuthFlowLineWriter = std::function<void(std::string_view line)>;
ZelvaneAuthFlowLineWriter setZelvaneAuthFlowLineWriter(ZelvaneAuthFlowLineWriter writer);

// The category a failure falls in when the reporter is given none:
// invalidated attempt, platform channel, format, state, time-out, else other.
ZelvaneAuthFlowErrorCategory zelvaneAuthFlowErrorCategoryOf(const std::exception_ptr& error) noexcept;
ZelvaneAuthFlowErrorCategory zelvaneAuthFlowErrorCategoryOf(const std::exception& error) noexcept;

// Reports the first failure of a multi-step operation, under the step the
// operation had reached. A caller moves the stage forward before each step.
class ZelvaneAuthFlowFailureObserver {
 public:
  ZelvaneAuthFlowFailureObserver(ZelvaneAuthFlowObservationPtr observation, ZelvaneAuthFlowStage stage);

  ZelvaneAuthFlowStage stage() const { return stage_; }
  void setStage(ZelvaneAuthFlowStage stage) { stage_ = stage; }
  bool hasReported() const { return reported_; }
  const ZelvaneAuthFlowObservationPtr& observation() const { return observation_; }

  // A new reporter for the same observation at `stage`, not yet reported.
  ZelvaneAuthFlowFailureObserver forStage(ZelvaneAuthFlowStage stage) const;

  // Writes at most one line per reporter: outcome `failure` at the current
  // stage, with the given category or the one derived from `error`, and the
  // given HTTP status. Never fails.
  void report(const std::exception_ptr& error, std::optional<ZelvaneAuthFlowErrorCategory> errorCategory = std::nullopt,
              std::optional<std::int64_t> httpStatus = std::nullopt) noexcept;
  void report(const std::exception& error, std::optional<ZelvaneAuthFlowErrorCategory> errorCategory = std::nullopt,
              std::optional<std::int64_t> httpStatus = std::nullopt) noexcept;

 private:
  void write(ZelvaneAuthFlowErrorCategory category, std::optional<std::int64_t> httpStatus) noexcept;

  ZelvaneAuthFlowObservationPtr observation_;
  ZelvaneAuthFlowStage stage_;
  bool reported_ = false;
};

// The owner of a device-pairing flow's observation: construction begins a new
// observation (which becomes current) and ties it back to the owner; `close`
// ends it. The root state is kept only as the identity the root compares.
class ZelvanePairingObservationOwner {
 public:
  explicit ZelvanePairingObservationOwner(const void* rootState);
  ~ZelvanePairingObservationOwner();
  ZelvanePairingObservationOwner(const ZelvanePairingObservationOwner&) = delete;
  ZelvanePairingObservationOwner& operator=(const ZelvanePairingObservationOwner&) = delete;

  const void* rootState() const { return rootState_; }
  const ZelvaneAuthFlowObservationPtr& observation() const { return observation_; }
  bool isClosed() const { return closed_; }

  // The first call marks the owner closed and, when its observation is still
  // the current one, clears the current slot; later calls do nothing.
  void close();

 private:
  const void* rootState_;
  ZelvaneAuthFlowObservationPtr observation_;
  bool closed_ = false;
};

// The native authentication lifecycle's diagnostic callback: writes the named
// stage and outcome for the observation current at the time of the call;
// names that are not members are dropped.
AuthFlowDiagnosticSink zelvaneAuthFlowDiagnosticSink();

}  // namespace zelvane
