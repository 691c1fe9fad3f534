// The window's pairing admission as the root state sees it: the controller
// over the native channel and its connection, the checks that wait for a
// fresh security snapshot, the start of the session bootstrap once the
// window may show content, and the answers to the controller's change and
// loss callbacks. An ordinary activation loss is an ordinary background;
// every other loss locks the app and purges its runtime secrets.
//
// It also keeps the root's pairing state. Every completing step of a pairing
// runs under a shared pairing snapshot: who is signed in (user and hosted-auth
// session identity), which installation key is bound and until when the step
// may run. The snapshot is taken only while the admission is intact, checked
// again against freshly restored credentials before the step runs, and its
// deadline timer locks the app and purges its runtime secrets if the pairing
// is still open when the deadline passes. Beside it: the new device's held
// candidate request, the credential-reopen marker, the held renewal session,
// the resumed-restore hold, the pending Key Authority completion and the
// open pairing observations. All of it lives in memory only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <QCoroTask>

#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/root/session/root_context.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

class MethodChannel;
class RootHostedAuthSession;
class ZelvaneSupabaseAuthSession;
class ZelvaneAuthFlowObservation;
class ZelvanePairingObservationOwner;
using ZelvaneAuthFlowObservationPtr = std::shared_ptr<ZelvaneAuthFlowObservation>;
enum class ZelvaneAuthFlowStage;
enum class ZelvaneAuthFlowErrorCategory;

// The identity of one hold (credential reopen, resumed restore): compared by
// address, never by value.
struct RootPairingHoldToken {};
using RootPairingHold = std::shared_ptr<const RootPairingHoldToken>;
inline RootPairingHold makeRootPairingHold() { return std::make_shared<const RootPairingHoldToken>(); }

// The new device's held candidate request and the user it was prepared for.
struct WindowsPairingCandidate {
  std::string userId;
  DevicePairingCandidateRequest request;
};

// Set by the app lock's password path while it signs out to reopen
// credentials for the held candidate of that epoch.
struct WindowsCredentialReopen {
  std::int64_t candidateEpoch = 0;
  RootPairingHold token;
};

struct HeldRenewalSession {
  ZelvaneRuntimeSession session;
  std::int64_t generation = 0;
};

struct PendingKeyAuthorityCompletion {
  DeviceKeyAuthorityCompletionRequest request;
  std::int64_t generation = 0;
  std::string hostedAuthSessionId;
};

// The category a pairing stage's failure line names.
ZelvaneAuthFlowErrorCategory pairingBoundaryErrorCategory(const std::exception_ptr& error) noexcept;
// The HTTP status of a server refusal, else none.
std::optional<std::int64_t> pairingBoundaryHttpStatus(const std::exception_ptr& error) noexcept;

class RootPairingAdmission {
 public:
  // The device access check of a pairing step: (hosted-auth session
  // identity, generation, runtime session, vault-locked sessions allowed);
  // fails when the access is no longer current.
  using DeviceAccessAttemptCheck =
      std::function<void(const std::string&, std::int64_t, const ZelvaneRuntimeSession&, bool)>;

  // Takes over the hosted-auth session's replacement hook: a newly
  // remembered or published session ends a pairing of another identity.
  RootPairingAdmission(RootContext& context, RootHostedAuthSession& hostedAuthSession);
  ~RootPairingAdmission();
  RootPairingAdmission(const RootPairingAdmission&) = delete;
  RootPairingAdmission& operator=(const RootPairingAdmission&) = delete;

  // Creates the admission over `channel` (which outlives the root state),
  // starts its connection, makes the attempt checks ask it whether it is
  // presentable, and starts the bootstrap once it is (no native session
  // security on this platform).
  void startWindowsPairingAdmission(MethodChannel& channel, WindowsPairingProgressRecorder recorder,
                                    std::optional<std::uint32_t> controllerNumber = std::nullopt);
  WindowsPairingAdmissionController* windowsPairingAdmission() const { return windowsPairingAdmission_.get(); }

  // Waits for the admission's connection, checks the attempt, waits for a
  // fresh security check and checks the attempt again.
  QCoro::Task<void> awaitWindowsSessionSecurity(std::int64_t generation);

  // The bootstrap that runs once the window is admitted; unset, nothing runs.
  void setUnlockedSessionBootstrap(std::function<QCoro::Task<void>()> bootstrap) {
    unlockedSessionBootstrap_ = std::move(bootstrap);
  }
  // Starts the bootstrap the first time only.
  void startSessionBootstrap();
  bool sessionBootstrapStarted() const { return sessionBootstrapStarted_; }

  // The controller's callbacks.
  QCoro::Task<void> handleWindowsPairingLoss(WindowsPairingLoss loss);
  void windowsPairingChanged();
  QCoro::Task<void> startAfterWindowsSecuritySnapshot();
  // Locks the app and purges its runtime secrets; fails with
  // WindowsPairingInvalidated when the purge failed.
  QCoro::Task<void> purgeForWindowsSecurityFailure();

  // Runs one completing step of a pairing under a shared pairing snapshot:
  // waits for a fresh security check, takes the snapshot (only a Key
  // Authority completion of a held enrolment renewal may replace one),
  // stores it with its deadline timer, checks it again against freshly
  // restored credentials and runs `step`. A failing step clears the snapshot
  // it stored; a successful one leaves it stored.
  template <typename T>
  QCoro::Task<T> withWindowsSharedPairing(WindowsPairingInput input, std::int64_t generation,
                                          std::function<QCoro::Task<T>()> step);
  // The snapshot of `input` for `generation`, its deadline no later than
  // `deadlineCap`; WindowsPairingInvalidated for every mismatch.
  QCoro::Task<WindowsPairingIntent> snapshotWindowsSharedPairingInput(WindowsPairingInput input,
                                                                      std::int64_t generation,
                                                                      std::optional<UtcInstant> deadlineCap);
  // Checks `intent` again against the hosted-auth session restored afresh,
  // the key metadata and (for a Key Authority completion) the reloaded
  // runtime session.
  QCoro::Task<void> revalidateWindowsSharedPairingInput(WindowsPairingIntent intent);
  const std::shared_ptr<const WindowsPairingIntent>& windowsSharedPairing() const { return windowsSharedPairing_; }
  std::optional<std::int64_t> windowsSharedPairingGeneration() const { return windowsSharedPairingGeneration_; }
  // Whether the deadline timer of the stored snapshot is running.
  bool windowsSharedPairingTimerPending() const { return windowsSharedPairingTimer_.isPending(); }

  // Cancels the deadline timer and drops the snapshot and its generation.
  void clearWindowsSharedPairing();
  // Whether a shared pairing snapshot or a held renewal session holds the
  // session's token.
  bool windowsPairingHoldsSessionToken() const;
  // Ends the pairing in progress and cancels the admission: the candidate
  // is discarded unless `preservePublicRequest`; the snapshot, the held
  // renewal session and the resumed-restore hold are dropped; with
  // `hardInvalidation`, a held token starts the security purge.
  void cancelWindowsPairing(bool hardInvalidation = false, bool preservePublicRequest = false);
  // A newly remembered hosted-auth session: a candidate of another user is
  // discarded; a snapshot of another user or identity is cancelled hard.
  void cancelWindowsPairingForAuthReplacement(const ZelvaneSupabaseAuthSession& session);

  // The new device's candidate, set by its pairing preparation.
  void setWindowsCandidate(std::optional<WindowsPairingCandidate> candidate, std::optional<std::int64_t> generation) {
    windowsCandidate_ = std::move(candidate);
    windowsCandidateGeneration_ = generation;
  }
  // Moves the candidate to `generation` (a step-up session of its user was recorded).
  void setWindowsCandidateGeneration(std::optional<std::int64_t> generation) {
    windowsCandidateGeneration_ = generation;
  }
  const std::optional<WindowsPairingCandidate>& windowsCandidate() const { return windowsCandidate_; }
  std::int64_t windowsCandidateEpoch() const { return windowsCandidateEpoch_; }
  std::optional<std::int64_t> windowsCandidateGeneration() const { return windowsCandidateGeneration_; }
  // Advances the candidate epoch and drops the candidate, its generation and
  // the credential-reopen marker.
  void discardWindowsCandidate();
  void setWindowsCredentialReopen(std::optional<WindowsCredentialReopen> reopen) {
    windowsCredentialReopen_ = std::move(reopen);
  }
  const std::optional<WindowsCredentialReopen>& windowsCredentialReopen() const { return windowsCredentialReopen_; }
  // True when a candidate is held and the reopen marker carries the current epoch.
  bool isWindowsCandidateReopening() const;

  void setHeldRenewalSession(std::optional<HeldRenewalSession> held) { heldRenewalSession_ = std::move(held); }
  const std::optional<HeldRenewalSession>& heldRenewalSession() const { return heldRenewalSession_; }
  // True when the held renewal session is of the current generation and
  // holds the very token instance of `session`.
  bool isDeviceEnrollmentRenewalHeld(const ZelvaneRuntimeSession& session) const;
  void setWindowsResumedRestoreHold(RootPairingHold hold) { windowsResumedRestoreHold_ = std::move(hold); }
  const RootPairingHold& windowsResumedRestoreHold() const { return windowsResumedRestoreHold_; }
  // Drops the hold when `hold` is the current one, then rebuilds the view.
  void releaseWindowsResumedRestoreHold(const RootPairingHold& hold);
  void setPendingKeyAuthorityCompletion(std::optional<PendingKeyAuthorityCompletion> pending) {
    pendingKeyAuthorityCompletion_ = std::move(pending);
  }
  const std::optional<PendingKeyAuthorityCompletion>& pendingKeyAuthorityCompletion() const {
    return pendingKeyAuthorityCompletion_;
  }
  // Unset, every device access check fails closed.
  void setDeviceAccessAttemptCheck(DeviceAccessAttemptCheck check) { requireDeviceAccessAttempt_ = std::move(check); }

  // Runs one observed pairing stage: a `start` line, then `success`, or the
  // failure line and the failure passed on. The lines never fail the stage.
  template <typename T>
  QCoro::Task<T> observePairingBoundary(std::function<QCoro::Task<T>()> body, std::optional<std::int64_t> generation,
                                        ZelvaneAuthFlowObservationPtr observation, ZelvaneAuthFlowStage stage);
  // The failure line of a stage: its error category, the HTTP status of a
  // server refusal and, for an invalidated attempt of a known generation,
  // whether the generation changed.
  void emitPairingBoundaryFailure(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneAuthFlowStage stage,
                                  const std::exception_ptr& error, std::optional<std::int64_t> generation) const;
  // The identity a pairing observation owner of this root state is made with.
  const void* pairingObservationRoot() const { return &context_; }
  // The pairing screen's owner opened or closed; owners of another root
  // state are ignored, one opening after disposal is closed at once.
  void handlePairingObservationOwnerChanged(ZelvanePairingObservationOwner& owner, bool open);
  const std::set<ZelvanePairingObservationOwner*>& pairingObservationOwners() const {
    return pairingObservationOwners_;
  }

  void dispose();

 private:
  // Steps 1 to 6 of the guarded run up to the step itself: the stored snapshot.
  QCoro::Task<std::shared_ptr<const WindowsPairingIntent>> enterWindowsSharedPairing(WindowsPairingInput input,
                                                                                     std::int64_t generation);
  void storeWindowsSharedPairing(std::shared_ptr<const WindowsPairingIntent> intent, std::int64_t generation);
  void clearWindowsSharedPairingIfStill(const std::shared_ptr<const WindowsPairingIntent>& intent);
  void windowsSharedPairingDeadlineReached(const std::shared_ptr<const WindowsPairingIntent>& intent);
  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readDeviceKeyMetadata(std::string userId,
                                                                             std::int64_t generation);
  void requireDeviceAccessAttempt(const std::string& hostedAuthSessionId, std::int64_t generation,
                                  const ZelvaneRuntimeSession& session) const;
  // The `start` (or, with `succeeded`, the `success`) line of a stage.
  static void emitPairingBoundaryProgress(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneAuthFlowStage stage,
                                          bool succeeded);

  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  std::unique_ptr<WindowsPairingAdmissionController> windowsPairingAdmission_;
  std::optional<SharedTask<void>> windowsPairingAdmissionConnection_;
  std::function<QCoro::Task<void>()> unlockedSessionBootstrap_;
  bool sessionBootstrapStarted_ = false;

  std::optional<WindowsPairingCandidate> windowsCandidate_;
  std::int64_t windowsCandidateEpoch_ = 0;
  std::optional<std::int64_t> windowsCandidateGeneration_;
  std::optional<WindowsCredentialReopen> windowsCredentialReopen_;
  std::shared_ptr<const WindowsPairingIntent> windowsSharedPairing_;
  std::optional<std::int64_t> windowsSharedPairingGeneration_;
  ScheduledCall windowsSharedPairingTimer_;
  std::optional<HeldRenewalSession> heldRenewalSession_;
  RootPairingHold windowsResumedRestoreHold_;
  std::optional<PendingKeyAuthorityCompletion> pendingKeyAuthorityCompletion_;
  std::set<ZelvanePairingObservationOwner*> pairingObservationOwners_;
  DeviceAccessAttemptCheck requireDeviceAccessAttempt_;
};

namespace detail {

// Awaits `body`; when it fails, `onFailure` hears of it before the failure
// passes on.
template <typename T>
QCoro::Task<T> awaitTellingFailure(std::function<QCoro::Task<T>()> body,
                                   std::function<void(const std::exception_ptr&)> onFailure) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await body();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      onFailure(failure);
      std::rethrow_exception(failure);
    }
    co_return;
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await body());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      onFailure(failure);
      std::rethrow_exception(failure);
    }
    T result = std::move(*value);
    co_return result;
  }
}

}  // namespace detail

template <typename T>
QCoro::Task<T> RootPairingAdmission::withWindowsSharedPairing(WindowsPairingInput input, std::int64_t generation,
                                                              std::function<QCoro::Task<T>()> step) {
  auto alive = context_.alive;
  const std::shared_ptr<const WindowsPairingIntent> stored =
      co_await enterWindowsSharedPairing(std::move(input), generation);
  // A failing step ends the snapshot it ran under.
  std::function<void(const std::exception_ptr&)> clearOnFailure = [this, alive, stored](const std::exception_ptr&) {
    if (alive->isAlive()) clearWindowsSharedPairingIfStill(stored);
  };
  if constexpr (std::is_void_v<T>) {
    co_await detail::awaitTellingFailure<T>(std::move(step), std::move(clearOnFailure));
    co_return;
  } else {
    T result = co_await detail::awaitTellingFailure<T>(std::move(step), std::move(clearOnFailure));
    co_return result;
  }
}

template <typename T>
QCoro::Task<T> RootPairingAdmission::observePairingBoundary(std::function<QCoro::Task<T>()> body,
                                                            std::optional<std::int64_t> generation,
                                                            ZelvaneAuthFlowObservationPtr observation,
                                                            ZelvaneAuthFlowStage stage) {
  auto alive = context_.alive;
  emitPairingBoundaryProgress(observation, stage, false);
  std::function<void(const std::exception_ptr&)> writeFailure = [this, alive, observation, stage,
                                                                 generation](const std::exception_ptr& error) {
    if (alive->isAlive()) emitPairingBoundaryFailure(observation, stage, error, generation);
  };
  if constexpr (std::is_void_v<T>) {
    co_await detail::awaitTellingFailure<T>(std::move(body), std::move(writeFailure));
    emitPairingBoundaryProgress(observation, stage, true);
    co_return;
  } else {
    T result = co_await detail::awaitTellingFailure<T>(std::move(body), std::move(writeFailure));
    emitPairingBoundaryProgress(observation, stage, true);
    co_return result;
  }
}

}  // namespace zelvane
