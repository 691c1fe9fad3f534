// The home shell's channels and support destinations as the root builds
// them: each section's controller over the root's API client and session
// runtime, with the shell's locale and snack-bar messenger, made once per
// shell.
#pragma once

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The page of the channels destination (the verified channels section).
HomeShellPage channelsPageOf(ZelvaneAppRootState& root);
// The page of the support destination (the support tickets section).
HomeShellPage supportPageOf(ZelvaneAppRootState& root);

}  // namespace zelvane
