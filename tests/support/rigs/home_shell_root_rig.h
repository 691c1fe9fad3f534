// The home shell as the root's home route builds it, over the check-in rig:
// the view model in the root's services (at the rig's release generation,
// the Key Authority READY), a root navigator with the home page the shell's
// dialogs open on, and the root's message host.
#pragma once

#include <QString>

#include <memory>

#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_inputs.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_check_in_rig.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane::test {

class HomeShellRootRig {
 public:
  explicit HomeShellRootRig(RootCheckInRig::Options options);

  // The shell's inputs from the root now (its generation, its operations).
  HomeShellInputs inputs();
  // Types `password` into the check-in's password dialog when one is shown;
  // false when none is.
  bool answerPassword(const QString& password);
  // The check-in's password dialog while it is open, else null.
  OwnerAliveCheckPasswordDialogController* passwordDialog() const;
  // Turns the event loop (virtual time standing) until `done` holds or the
  // limit passes; whether it holds.
  bool runUntil(const std::function<bool()>& done, int limitMs = 60000);

  RootCheckInRig rig;
  ZelvaneAppState appState{rig.scheduler().clock()};
  PathRouteFactory routes;
  std::unique_ptr<RootNavigator> navigator;
  std::shared_ptr<NavigatorRoute> page;
};

}  // namespace zelvane::test
