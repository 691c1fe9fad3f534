// The owner's check-in from the heartbeat screen and the silent release seal
// the coordinator asks for, run on behalf of the home shell.
//
// A check-in keeps a pending attempt: its attempt key (the heartbeat screen's,
// reused when the owner retries), a fresh operation id, the owner release
// generation it expects and its frequency. A retry with the same key reuses
// them; a commit, a 409 refusal or a second frequency refusal ends the
// attempt. Check-ins and silent seals never overlap: a check-in waits for a
// seal in flight, a seal is refused while any check-in runs.
//
// The object is held by shared pointer; its coroutines hold it too, so a run
// that outlives the shell finishes safely and finds the shell unmounted
// through its generation checks.
#pragma once

#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/heartbeat/heartbeat_receipt.h"
#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_inputs.h"
#include "app/home/home_shell_unrecoverable_assets_dialog.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

class SecureVaultKeyStore;
class Z7HeartbeatRestoreLatch;

inline constexpr char kHomeShellNoDeviceSessionMessage[] = "Device session is required for remote heartbeat.";
inline constexpr char kHomeShellNoReleaseGenerationMessage[] =
    "Current owner release generation is required for remote heartbeat.";
inline constexpr char kHomeShellAttemptIncompleteMessage[] =
    "Heartbeat attempt generation or frequency is unavailable.";
inline constexpr char kHomeShellPasswordCancelledMessage[] = "Heartbeat password confirmation was cancelled.";
inline constexpr char kHomeShellReadbackMismatchMessage[] =
    "Z7 heartbeat readback does not match its committed generation.";
inline constexpr char kHomeShellLegacyNotAcceptedMessage[] = "Remote heartbeat sync was not accepted.";
inline constexpr char kHomeShellNoVaultKeyStoreMessage[] = "Vault key store is unavailable for remote heartbeat.";
inline constexpr char kHomeShellNoPasswordCheckMessage[] = "The check-in password cannot be checked.";

// What the check-in needs beside the shell's inputs.
struct HomeShellCheckInServices {
  // Shows the password and unrecoverable-assets dialogs over the shell (see
  // HomeShellDialogHost); none: no dialog can be shown, both answer none.
  HomeShellDialogHost dialogHost;
  // Where a legacy check-in stores the new vault key once the server accepted
  // it. Must outlive the check-in.
  SecureVaultKeyStore* vaultKeys = nullptr;
  // The restore latch; null: the process-wide one.
  Z7HeartbeatRestoreLatch* restoreLatch = nullptr;
};

class HomeShellCheckIn {
 public:
  static std::shared_ptr<HomeShellCheckIn> create(std::shared_ptr<HomeShellShared> shell,
                                                  HomeShellCheckInServices services = {});
  HomeShellCheckIn(const HomeShellCheckIn&) = delete;
  HomeShellCheckIn& operator=(const HomeShellCheckIn&) = delete;

  // One owner check-in (the heartbeat screen's callback): waits for a silent
  // seal in flight, then runs the attempt of `attemptKey`.
  QCoro::Task<HeartbeatReceipt> recordRemoteHeartbeat(std::string attemptKey);
  // The coordinator's silent seal: true when a seal was committed and read
  // back. Answers false at once while a check-in runs; once started it never
  // fails (a failure while the session is resolved reaches the caller).
  QCoro::Task<bool> trySilentReleaseSeal(ZelvaneZ7ReleaseSeal seal);
  // The account password typed in the check-in's password dialog, once the
  // shell's password check accepted it; none when cancelled or dismissed.
  // StateError kHomeShellNoPasswordCheckMessage without a password check.
  QCoro::Task<std::optional<std::string>> promptForHeartbeatPassword();
  // Asks whether the assets whose package keys no device holds may be
  // deleted so that the check-in can complete; false unless confirmed.
  QCoro::Task<bool> confirmUnrecoverableVaultAssetDeletion(std::set<std::string> assetRefs);

  // The remembered hosted-auth session's access token when it is that user's.
  std::optional<std::string> stepUpAccessTokenFor(const std::string& userId) const;

  void clearPendingHeartbeatAttempt();
  int heartbeatRunsInFlight() const { return heartbeatRunsInFlight_; }
  bool silentReleaseSealRunning() const { return silentReleaseSealRun_ != nullptr; }
  const std::optional<std::string>& pendingHeartbeatIdempotencyKey() const { return pendingIdempotencyKey_; }
  const std::optional<std::string>& pendingHeartbeatOperationId() const { return pendingOperationId_; }
  const std::optional<std::int64_t>& pendingHeartbeatExpectedGeneration() const { return pendingExpectedGeneration_; }
  const std::optional<std::int64_t>& pendingHeartbeatFrequencyDays() const { return pendingFrequencyDays_; }
  bool hasPendingLegacyRotationPayload() const { return pendingLegacyRotationPayload_ != nullptr; }

 private:
  // Completed once when a silent seal ends; every waiter then resumes.
  class CompletionSignal {
   public:
    // Awaited through a handle on the shared signal: the awaiter may be
    // copied on its way into the waiting coroutine, the signal must not.
    class Awaiter {
     public:
      explicit Awaiter(std::shared_ptr<CompletionSignal> signal) : signal_(std::move(signal)) {}
      bool await_ready() const noexcept { return signal_->completed_; }
      void await_suspend(std::coroutine_handle<> waiter) { signal_->waiters_.push_back(waiter); }
      void await_resume() const noexcept {}

     private:
      std::shared_ptr<CompletionSignal> signal_;
    };

    CompletionSignal() = default;
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;
    void complete();

   private:
    bool completed_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
  };

  // The values one executor run is made with.
  struct ExecutorRun {
    std::string sessionToken;
    std::string operationId;
    std::string idempotencyKey;
    std::int64_t expectedGeneration = 0;
    std::int64_t frequencyDays = 0;
  };

  HomeShellCheckIn(std::shared_ptr<HomeShellShared> shell, HomeShellCheckInServices services);

  static QCoro::Task<HeartbeatReceipt> record(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey);
  static QCoro::Task<HeartbeatReceipt> run(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey,
                                           std::int64_t generation);
  static QCoro::Task<HeartbeatReceipt> runSteps(std::shared_ptr<HomeShellCheckIn> self, std::string attemptKey,
                                                std::int64_t generation, ZelvaneRuntimeSession session);
  // The execution, or none when the server refused it because the frequency changed.
  static QCoro::Task<std::optional<VaultReleaseHeartbeatExecution>> executeUnlessFrequencyChanged(
      std::shared_ptr<HomeShellCheckIn> self, std::int64_t generation, ZelvaneRuntimeSession session,
      ExecutorRun executorRun, std::string password);
  static QCoro::Task<VaultReleaseHeartbeatExecution> execute(std::shared_ptr<HomeShellCheckIn> self,
                                                             std::int64_t generation, ZelvaneRuntimeSession session,
                                                             ExecutorRun executorRun, std::string password);
  static QCoro::Task<HeartbeatReceipt> commit(std::shared_ptr<HomeShellCheckIn> self, ZelvaneRuntimeSession session,
                                              ExecutorRun executorRun, VaultReleaseHeartbeatExecution execution);
  static QCoro::Task<bool> seal(std::shared_ptr<HomeShellCheckIn> self);
  static QCoro::Task<bool> sealSteps(std::shared_ptr<HomeShellCheckIn> self, std::int64_t generation,
                                     ZelvaneRuntimeSession session);
  static QCoro::Task<std::optional<std::string>> promptPassword(std::shared_ptr<HomeShellCheckIn> self);
  static QCoro::Task<bool> confirmDeletion(std::shared_ptr<HomeShellCheckIn> self, std::set<std::string> assetRefs);

  VaultReleaseHeartbeatRequest executorRequest(const ZelvaneRuntimeSession& session, const ExecutorRun& executorRun,
                                               const std::string& password) const;
  // The runtime's current session's token when it is the same user's as
  // `session`, else `session`'s own.
  std::string currentTokenFor(const ZelvaneRuntimeSession& session) const;
  // ZelvaneAuthenticationAttemptInvalidatedException unless `generation` is current.
  void requireCurrent(std::int64_t generation) const;
  QCoro::Task<ZelvaneHeartbeatState> readHeartbeat(std::string sessionToken, std::string userId) const;
  Z7HeartbeatRestoreLatch& restoreLatch() const;

  std::weak_ptr<HomeShellCheckIn> weakSelf_;
  std::shared_ptr<HomeShellShared> shell_;
  HomeShellCheckInServices services_;

  int heartbeatRunsInFlight_ = 0;
  std::shared_ptr<CompletionSignal> silentReleaseSealRun_;
  std::optional<std::string> pendingIdempotencyKey_;
  std::optional<std::string> pendingOperationId_;
  std::optional<std::int64_t> pendingExpectedGeneration_;
  std::optional<std::int64_t> pendingFrequencyDays_;
  std::shared_ptr<VaultReleaseHeartbeatRotationPayload> pendingLegacyRotationPayload_;
};

}  // namespace zelvane
