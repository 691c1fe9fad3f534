// The profile page's recovery-password group as the root builds it: the
// section controller over the root's hosted-auth client, its session and
// hand-over, the device-bound session runtime, the password-change
// transaction (which signs out once committed), the invalidated-attempt
// clean-up and the view model's release-materials flag. Made once per page and
// given fresh inputs at every rebuild of the shell.
#pragma once

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The group's view and controller, for the profile page to place.
HomeShellPage rekeySectionOf(ZelvaneAppRootState& root);

}  // namespace zelvane
