/*
 * Builds the home shell's surroundings on top of the check-in rig and drives its password dialog.
 * The constructor links app state, navigator and messenger to the root; inputs then reads the
 * shell's inputs from that root, and runUntil turns the event loop while a test waits for a dialog
 * or a result.
 */
#include "tests/support/rigs/home_shell_root_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/zelvane_app_root_state.h"

namespace zelvane::test {

HomeShellRootRig::HomeShellRootRig(RootCheckInRig::Options options) : rig(options) {
  rig.root().context().services.appState = &appState;
  rig.keyAuthorityHeartbeat = Json{{"status", "READY"},
                                   {"settle_until", nullptr},
                                   {"key_authority_ahead_suspected", false},
                                   {"release_coverage_gap", false}};
  // Uses the same release generation as the check-in rig, so the view model and the root agree on
  // it.
  appState.hydrateHeartbeat(30, std::nullopt, std::nullopt, RootCheckInRig::kReleaseGeneration);
  navigator = std::make_unique<RootNavigator>(routes, rig.base.frames);
  navigator->setMounted(true);
  navigator->push(RouteSettings{QStringLiteral("/"), {}});
  // The home route just pushed is kept because inputs hands it to the dialogs as the page they
  // open on.
  page = navigator->routes().back();
  rig.root().setNavigator(navigator.get());
  rig.root().setMessenger(&rig.base.messenger);
}

HomeShellInputs HomeShellRootRig::inputs() {
  ZelvaneDialogContext dialogs{navigator.get(), page, ZelvaneLocale(QStringLiteral("en"))};
  return homeShellInputsOf(rig.root(), dialogs);
}

OwnerAliveCheckPasswordDialogController* HomeShellRootRig::passwordDialog() const {
  for (const auto& route : navigator->routes()) {
    // A completed route may still be in the list, so it is passed over and only an open dialog is
    // returned.
    if (route->name() != QLatin1String(kOwnerAliveCheckPasswordDialogRoute) || route->isCompleted()) continue;
    return qobject_cast<OwnerAliveCheckPasswordDialogController*>(route->controller());
  }
  return nullptr;
}

bool HomeShellRootRig::answerPassword(const QString& password) {
  OwnerAliveCheckPasswordDialogController* dialog = passwordDialog();
  if (dialog == nullptr) return false;
  dialog->confirm(password);
  return true;
}

// The limit is real time from QElapsedTimer, since the scheduler is advanced by zero and its clock
// stands still. The condition is tested before the first turn and once more after the last, so one
// met just as the limit passes still counts.
bool HomeShellRootRig::runUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    rig.scheduler().advanceBy(Duration::zero());
  }
  return done();
}

}  // namespace zelvane::test
