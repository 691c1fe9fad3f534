// One owner check-in pressed on the heartbeat screen, through the home
// shell's check-in and the root's check-in executor, re-sealing 10
// beneficiary packs of 2 packages each: the app server over loopback HTTP
// through the real API client, the fake Key Authority, the fake drand relay on
// loopback and the real time-lock library, in real time. The password comes
// from the dialog on the root navigator, which checks it first (the owner key
// an onboarding committed, opened live with one Argon2id and a factor lease);
// the run itself uses the stored CURRENT key.
//
//   home_shell_check_in_benchmark [check-ins]   (ZELVANE_TLOCK_LIBRARY names the library)
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/home_shell_controller.h"
#include "tests/support/rigs/home_shell_root_rig.h"

using zelvane::HeartbeatScreenController;
using zelvane::HomeShellController;
using zelvane::HomeShellInputs;
using zelvane::VaultReleaseHeartbeatExecution;
using zelvane::VaultReleaseHeartbeatRequest;
using zelvane::test::HomeShellRootRig;
using zelvane::test::RootCheckInRig;

namespace {

using Clock = std::chrono::steady_clock;
using Executor = std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)>;

// One executor call, its time added to `spent`.
QCoro::Task<VaultReleaseHeartbeatExecution> timedExecution(Executor executor, VaultReleaseHeartbeatRequest request,
                                                           Clock::duration* spent) {
  const auto started = Clock::now();
  VaultReleaseHeartbeatExecution result = co_await executor(std::move(request));
  *spent += Clock::now() - started;
  co_return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  if (std::getenv("ZELVANE_TLOCK_LIBRARY") == nullptr) {
    std::fprintf(stderr, "set ZELVANE_TLOCK_LIBRARY to the time-lock library\n");
    return 2;
  }
  const int checkIns = argc > 1 ? std::atoi(argv[1]) : 5;
  RootCheckInRig::Options options;
  // A real owner key, which the check-in's password check opens.
  options.onboarded = true;
  options.beneficiaries = 10;
  options.packagesEach = 2;
  options.withMessage = false;
  HomeShellRootRig world(options);

  // The executor is timed from the shell's side: what lies outside it is the
  // shell's own part (readbacks, the dialog and its password check, the commit
  // readback).
  Clock::duration inExecutor{};
  HomeShellInputs inputs = world.inputs();
  Executor executor = inputs.heartbeatExecutor;
  Clock::duration* spent = &inExecutor;
  inputs.heartbeatExecutor = [executor, spent](VaultReleaseHeartbeatRequest request) {
    return timedExecution(executor, std::move(request), spent);
  };
  HomeShellController shell(inputs);
  HeartbeatScreenController* screen = shell.heartbeat();

  std::size_t requestsBefore = world.rig.api->server.records().size();
  for (int i = 1; i <= checkIns; ++i) {
    inExecutor = {};
    const auto started = Clock::now();
    screen->recordHeartbeat();
    bool answered = false;
    const bool finished = world.runUntil([&] {
      if (!answered) answered = world.answerPassword(QString::fromUtf8(zelvane::test::kZ7FlowPassword));
      return screen->feedbackState() != HeartbeatScreenController::Feedback::loading;
    });
    const auto total = Clock::now() - started;
    if (!finished || screen->feedbackState() != HeartbeatScreenController::Feedback::success) {
      std::fprintf(stderr, "check-in %d failed: %s\n", i, screen->feedbackText().toStdString().c_str());
      return 1;
    }
    const std::size_t requests = world.rig.api->server.records().size();
    const double totalMs = std::chrono::duration<double, std::milli>(total).count();
    const double executorMs = std::chrono::duration<double, std::milli>(inExecutor).count();
    std::printf("check-in %d: G -> %lld, total %.1f ms, outside the executor %.1f ms, app-server requests %zu\n", i,
                static_cast<long long>(world.appState.ownerReleaseGeneration()), totalMs, totalMs - executorMs,
                requests - requestsBefore);
    requestsBefore = requests;
  }
  return 0;
}
