// The profile page's identity documents section as the root builds it: the
// section controller over the root's view model, API client, session runtime,
// hosted-auth client and session, the intent store, the browser and the
// root's attempt guard, clean-up, sign-out and snack bar.
#pragma once

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The identity documents section for the profile page (a view URL and its controller factory).
HomeShellPage identitySectionOf(ZelvaneAppRootState& root);

}  // namespace zelvane
