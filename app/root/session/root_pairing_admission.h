// The window's pairing admission as the root state sees it: the controller
// over the native channel and its connection, the checks that wait for a
// fresh security snapshot, the start of the session bootstrap once the
// window may show content, and the answers to the controller's change and
// loss callbacks. An ordinary activation loss is an ordinary background;
// every other loss locks the app and purges its runtime secrets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/core/async/shared_task.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class MethodChannel;

class RootPairingAdmission {
 public:
  explicit RootPairingAdmission(RootContext& context);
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

  // Drops the shared pairing snapshot and its generation.
  void clearWindowsSharedPairing();
  // Whether a shared pairing snapshot holds the session's token.
  bool windowsPairingHoldsSessionToken() const;
  // Ends the pairing in progress and cancels the admission; with
  // `hardInvalidation`, a held token starts the security purge.
  void cancelWindowsPairing(bool hardInvalidation = false, bool preservePublicRequest = false);

  void dispose();

 private:
  RootContext& context_;
  std::unique_ptr<WindowsPairingAdmissionController> windowsPairingAdmission_;
  std::optional<SharedTask<void>> windowsPairingAdmissionConnection_;
  std::function<QCoro::Task<void>()> unlockedSessionBootstrap_;
  bool sessionBootstrapStarted_ = false;
};

}  // namespace zelvane
